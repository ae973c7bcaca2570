/*
 * Splits the string GDAL is asked to open into a file path and a layer, and builds the matching
 * string for a hillshade layer. A name without the prefix passes through whole as a path, so
 * parsing can fail only for prefixed names. *out is written only on success and *why only on
 * failure.
 */
#include "grid_name.h"

#include <cstring>

namespace grid9_gdal {

namespace {

constexpr char kPrefix[] = "GRID9:";
// sizeof counts the closing NUL, so this is 7 - 1 = 6.
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;

}  // namespace

bool IsSubdatasetName(const char* name) { return name != nullptr && std::strncmp(name, kPrefix, kPrefixLength) == 0; }

bool ParseGridName(const char* name, GridName* out, std::string* why) {
  if (!IsSubdatasetName(name)) {
    out->path = name != nullptr ? name : "";
    out->layer = Layer::kCells;
    return true;
  }
  const std::string rest = name + kPrefixLength;
  std::string path, layer;
  if (!rest.empty() && rest[0] == '"') {
    const std::size_t close = rest.find('"', 1);
    // Colons between the quotes stay in the path: "C:/a:b.grid9":hillshade gives C:/a:b.grid9.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      *why = std::string(name) + ": expected GRID9:\"path\":hillshade";
      return false;
    }
    path = rest.substr(1, close - 1);
    layer = rest.substr(close + 2);
  } else {
    // Without quotes the last colon splits the name.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
      *why = std::string(name) + ": expected GRID9:\"path\":hillshade";
      return false;
    }
    path = rest.substr(0, colon);
    layer = rest.substr(colon + 1);
  }
  if (path.empty()) {
    *why = std::string(name) + ": names no file";
    return false;
  }
  if (layer != "hillshade") {
    *why = std::string(name) + ": a grid9 file's only subdataset is \"hillshade\", not \"" + layer + "\"";
    return false;
  }
  out->path = path;
  out->layer = Layer::kHillshade;
  return true;
}

std::string HillshadeName(const std::string& path) { return std::string(kPrefix) + "\"" + path + "\":hillshade"; }

}  // namespace grid9_gdal
