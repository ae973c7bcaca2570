// Rasters in the formats GDAL reads and writes (GeoTIFF first), and
// coordinate systems by name. Without GDAL at build time every function
// still exists: the raster ones then fail saying so.
#pragma once

#include <string>

#include <grid9/grid9.h>

#include "ascii_grid.h"

namespace gridtool {

class CellBuffer;

// True when gridtool was built with GDAL.
bool WithGdal();

// The coordinate-system text of a grid file for a CRS given as text (the
// WKT of a .prj file, a PROJ string, "EPSG:n"): the shortest text that names
// it and fits 255 characters ("EPSG:n" when GDAL knows a code). Without
// GDAL the text itself, trimmed, when it fits. Fails naming `source`.
std::string CoordSysFromText(const std::string& text, const std::string& source);

// The name of the CRS a grid file's text names ("WGS 84 / UTM zone 31N");
// "" when it names none or gridtool was built without GDAL.
std::string CoordSysName(const std::string& coordSys);

// Reads band 1 of a raster that GDAL opens: its size and bounds into the
// summary's header, every cell into *cells (no-data, NaN and -2147483648 as
// cells without a value), its CRS as the grid file's text into *coordSys
// ("" when it has none; not asked for when coordSys is null). A CRS that
// has no text within 255 characters is a Failure. check is called once the
// size is known, before any cell is read.
AsciiGridSummary ReadGdalRaster(const std::string& path, CellBuffer* cells, const AsciiHeaderCheck& check,
                                std::string* coordSys);

// The GDAL driver that writes files named like path ("GTiff" for .tif and
// .tiff; any driver that can create and claims the extension), or "".
std::string GdalDriverForPath(const std::string& path);

// Writes the grid file `in` as `out` in the GDAL format `driver`: 32-bit
// integer or 64-bit float cells, the bounds as the geotransform, the CRS,
// and -2147483648 as no-data. The file (and any file beside it the format
// makes) appears complete or not at all.
void WriteGdalRaster(const std::string& in, const std::string& out, const std::string& driver);

}  // namespace gridtool
