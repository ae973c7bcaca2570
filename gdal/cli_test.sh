#!/bin/sh
# GDAL's own command-line tools with the plugin installed under a prefix:
# GDAL_DRIVER_PATH names the prefix's lib/gdalplugins, and the plugin finds
# libgrid9.so through its RPATH alone.
# usage: cli_test.sh PREFIX LIBDIR SOURCE.tif SCRATCH
set -eu
prefix=$1 libdir=$2 source=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch"
export GDAL_DRIVER_PATH="$prefix/$libdir/gdalplugins"
unset LD_LIBRARY_PATH || true

gdalinfo --format GRID9 | grep -q 'Long Name: grid9 raster grid'
gdal_translate -q -of GTiff "$source" "$scratch/dem.tif"
gdal_translate -q -of GRID9 -co STORAGE=rle "$scratch/dem.tif" "$scratch/dem.grid9"
gdalinfo -json "$scratch/dem.grid9" > "$scratch/info.json"
grep -q '"driverShortName":"GRID9"' "$scratch/info.json"
grep -q '"GRID9_STORAGE":"rle"' "$scratch/info.json"
gdal_translate -q -of GTiff "$scratch/dem.grid9" "$scratch/back.tif"
gdaldem hillshade -q "$scratch/dem.grid9" "$scratch/shade.tif"
test -s "$scratch/shade.tif"
# gdalwarp makes its output through Create: a plain grid with the CRS.
gdalwarp -q -of GRID9 "$scratch/dem.tif" "$scratch/warped.grid9"
gdalinfo "$scratch/warped.grid9" | grep -q 'GRID9_COORDSYS=EPSG:4326'

# A damaged file: a one-line GDAL error, exit status 1, no crash.
gdal_translate -q -of GRID9 "$scratch/dem.tif" "$scratch/plain.grid9"
head -c 5000 "$scratch/plain.grid9" > "$scratch/cut.grid9"
status=0
gdalinfo "$scratch/cut.grid9" > "$scratch/out.txt" 2> "$scratch/err.txt" || status=$?
test "$status" -eq 1
grep -q "ERROR .*cut.grid9: " "$scratch/err.txt"
rm -rf "$scratch"
echo "GDAL's tools read and write grid9 files through the installed plugin"
