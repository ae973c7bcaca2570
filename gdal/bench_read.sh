#!/usr/bin/env bash
# Reading a run-length grid9 file through the GDAL driver against copying
# the same cells from an uncompressed GeoTIFF, both with gdal_translate to
# an uncompressed GeoTIFF. A benchmark, not a test: it prints the median
# wall time of a few runs of each.
#
#   gdal/bench_read.sh [plugin folder] [work folder] [runs]
#
# The plugin folder defaults to build/gdal/plugins, the work folder to a new
# one under $TMPDIR (removed afterwards), runs to 7. The DEM is terra's
# elev.tif resampled to 6000 x 8000 cells (Int32, no-data kept); set
# GRID9_BENCH_DEM to start from another raster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
plugins=$(cd "${1:-$root/build/gdal/plugins}" && pwd)
runs=${3:-7}
source_dem=${GRID9_BENCH_DEM:-/usr/lib/R/site-library/terra/ex/elev.tif}
[ -f "$plugins/gdal_GRID9.so" ] || { echo "bench_read.sh: no gdal_GRID9.so in $plugins"; exit 1; }
[ -f "$source_dem" ] || { echo "bench_read.sh: no DEM at $source_dem (set GRID9_BENCH_DEM)"; exit 1; }
export GDAL_DRIVER_PATH="$plugins"

if [ -n "${2:-}" ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/grid9-gdal-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

tif="$work/dem.tif"
grid="$work/dem.grid9"
if [ ! -f "$tif" ]; then
  # No-data as the grid's code for a cell without a value, so that both copies
  # hold the same cells.
  gdalwarp -q -overwrite -ts 6000 8000 -ot Int32 -dstnodata -2147483648 -co TILED=NO -co COMPRESS=NONE \
    "$source_dem" "$tif"
fi
if [ ! -f "$grid" ]; then
  gdal_translate -q -of GRID9 -co STORAGE=rle "$tif" "$grid"
fi

# Wall time of one run of the command, in seconds; the output is removed first.
timed() {
  local out=$1
  shift
  rm -f "$out"
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }

# One warm-up read of each file, so that both come from the page cache; the
# two copies then take turns, so that the writing back of earlier outputs
# slows both alike.
cat "$tif" "$grid" >/dev/null
grid_times=()
tif_times=()
for _ in $(seq "$runs"); do
  grid_times+=("$(timed "$work/from_grid9.tif" gdal_translate -q -of GTiff -co COMPRESS=NONE "$grid" "$work/from_grid9.tif")")
  tif_times+=("$(timed "$work/from_tif.tif" gdal_translate -q -of GTiff -co COMPRESS=NONE "$tif" "$work/from_tif.tif")")
done
from_grid=$(printf '%s\n' "${grid_times[@]}" | median)
from_tif=$(printf '%s\n' "${tif_times[@]}" | median)

# The two copies hold the same cells.
checksum() { gdalinfo -checksum "$1" | sed -n 's/.*Checksum=//p'; }
if [ "$(checksum "$work/from_grid9.tif")" = "$(checksum "$work/from_tif.tif")" ]; then same=yes; else same=NO; fi

size() { stat -c %s "$1" | awk '{ printf "%.1f MB", $1 / 1e6 }'; }
echo "DEM: 6000 x 8000 Int32 cells from $source_dem; medians of $runs runs"
printf '  %-44s %8s s   (source %s)\n' "gdal_translate run-length grid9 -> GeoTIFF" "$from_grid" "$(size "$grid")"
printf '  %-44s %8s s   (source %s)\n' "gdal_translate uncompressed GeoTIFF -> GeoTIFF" "$from_tif" "$(size "$tif")"
echo "  same cells: $same"
