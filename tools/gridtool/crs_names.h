// Names of the most common coordinate systems, known without GDAL, so that
// `info` of a grid in WGS 84, UTM or ETRS89 starts at once. Every other
// text is named through the GDAL module.
#pragma once

#include <string>

namespace gridtool {

// The name of the CRS "EPSG:n" names when n is one of the built-in codes
// (WGS 84 and its UTM zones, Pseudo-Mercator, ETRS89 and its UTM zones and
// LAEA Europe, NAD83 and its UTM zones); "" otherwise.
std::string BuiltInCrsName(const std::string& coordSys);

// Every built-in code, for checking the names against GDAL's.
const int* BuiltInCrsCodes(int* count);

}  // namespace gridtool
