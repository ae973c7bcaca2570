// The names GDAL opens grid9 files by: a file's path for its cells, and
// GRID9:"path":hillshade for its hillshade layer, listed among the file's
// subdatasets.
#pragma once

#include <string>

namespace grid9_gdal {

enum class Layer { kCells, kHillshade };

struct GridName {
  std::string path;
  Layer layer = Layer::kCells;
};

// True when name starts with the driver's prefix "GRID9:".
bool IsSubdatasetName(const char* name);

// A plain path names the cells; GRID9:"path":hillshade (or GRID9:path:hillshade
// when the path holds no colon) the hillshade layer. False, with the reason in
// *why, for a GRID9: name that names no layer this driver knows.
bool ParseGridName(const char* name, GridName* out, std::string* why);

// The subdataset name of path's hillshade layer.
std::string HillshadeName(const std::string& path);

}  // namespace grid9_gdal
