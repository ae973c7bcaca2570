// Rasters in the formats GDAL reads and writes (GeoTIFF first), and
// coordinate systems by name, through gridtool's GDAL module: nothing here
// loads GDAL until a call needs it. Without the module every function
// still exists: the raster ones then fail with one line saying so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

#include "ascii_grid.h"
#include "class_table.h"
#include "gdal_module_api.h"

namespace gridtool {

// The coordinate-system text of a grid file for a CRS given as text (the
// WKT of a .prj file, a PROJ string, "EPSG:n"): the shortest text that names
// it and fits 255 characters ("EPSG:n" when GDAL knows a code). Without
// the module the text itself, trimmed, when it fits. Fails naming `source`.
std::string CoordSysFromText(const std::string& text, const std::string& source);

// The name of the CRS a grid file's text names ("WGS 84 / UTM zone 31N"):
// built in for the common EPSG codes, else through the module; "" when it
// names none or there is no module.
std::string CoordSysName(const std::string& coordSys);

// The text of a .prj file for a grid file's coordinate system: ESRI WKT
// through the module; without it the text itself when it is WKT or
// "EPSG:n" (which import reads back); "" when there is nothing to write.
std::string CoordSysPrjText(const std::string& coordSys);

// The GDAL driver that writes files named like path ("GTiff" for .tif and
// .tiff; any driver that can create and claims the extension), or "" when
// none does. A Failure when that needs the module and it is missing.
std::string GdalDriverForPath(const std::string& path);

// A raster GDAL reads, band 1 read in bands of rows.
class GdalSource {
 public:
  // Opens path (a Failure "cannot read PATH: why"); its CRS is turned into
  // a grid file's text when wantCoordSys. Warns when the raster has no
  // georeferencing (bounds in pixels) or more bands than the one kept.
  GdalSource(const std::string& path, bool wantCoordSys);
  ~GdalSource();
  // Another handle on the same raster, for a thread of its own: it warns of
  // nothing and reads no CRS. A Failure when the file no longer holds a
  // raster of the same size, type and no-data.
  std::unique_ptr<GdalSource> Reopen() const;
  GdalSource(const GdalSource&) = delete;
  GdalSource& operator=(const GdalSource&) = delete;

  // Size and bounds; rotated or sheared rasters are refused.
  const AsciiGridHeader& Header() const { return header; }
  const std::string& Path() const { return path; }
  const std::string& CoordSys() const { return coordSys; }
  // Rows a band holds (whole blocks of the source, about a million cells;
  // GRIDTOOL_BAND_ROWS sets another number). Bands that start at a
  // multiple of BlockRows() read whole blocks.
  std::int32_t BlockRows() const { return info.blockRows > 0 ? info.blockRows : 1; }
  std::int32_t BandRows() const { return bandRows; }
  // Band 1's type when it fits 32-bit integers (GRIDTOOL_GDAL_UINT8 ...),
  // which ReadNative reads; else 0.
  int IntegerKind() const { return info.integerKind; }
  // The no-data value as a whole 32-bit number; false when there is none
  // (or it is no such number, which then matches no cell of an integer band).
  bool IntegerNodata(std::int32_t* code) const;

  // The colour table of a paletted band with its category names (entry i
  // describes the cells holding i); empty for other bands.
  std::vector<GridtoolGdalClass> Palette() const;
  bool HasPalette() const { return info.classCount > 0; }

  // Grid rows [first, first + count) (row 0 at the north) into out, row
  // after row: no-data, NaN and -2147483648 become kNoValue.
  void Read(std::int32_t first, std::int32_t count, double* out);
  // The same, for a band of an IntegerKind(), in the band's own type and
  // as it is stored (no-data not replaced).
  void ReadNative(std::int32_t first, std::int32_t count, void* out);

 private:
  // wantCoordSys as the module's OpenSource takes it.
  GdalSource(const std::string& path, int wantCoordSys, bool warn);

  // Reads the file's rows for grid rows [first, first + count) through
  // read(fileFirst, buffer), in the grid's order.
  template <typename ReadFile>
  void ReadOrdered(std::int32_t first, std::int32_t count, std::size_t cellBytes, void* out, ReadFile read);

  const GridtoolGdalApi& api;
  std::string path;
  GridtoolGdalSourceInfo info;
  GridtoolGdalSource* source = nullptr;
  AsciiGridHeader header;
  std::string coordSys;
  bool southUp = false;  // row 0 of the file is the south
  std::int32_t bandRows = 1;
  std::vector<unsigned char> flipped;
};

// Band types for export, narrowest first.
enum class BandType { kByte, kUInt16, kInt16, kInt32, kFloat32, kFloat64 };

// "Byte", "UInt16", ... as GDAL names them.
const char* BandTypeName(BandType type);

// The type named (case ignored); false for another name.
bool ParseBandType(const std::string& name, BandType* type);

// Writes the grid file `in` as `out` in the GDAL format `driver`: band 1
// of `type` (nullptr: the narrowest that holds the grid's values and a
// no-data value), the bounds as the geotransform, the CRS, and a no-data
// value that no cell holds (NaN for floats). A classified grid also gives
// its classes as a colour table and category names. The file (and any
// file beside it the format makes) appears complete or not at all.
void WriteGdalRaster(const std::string& in, const std::string& out, const std::string& driver,
                     const BandType* type);

}  // namespace gridtool
