// Colour ramps of continuous grids as text, for GDAL metadata and creation
// options: entries "value:#rrggbb" separated by commas, values ascending.
#pragma once

#include <string>

#include <grid9/grid9.h>

namespace grid9_gdal {

// The first `count` entries of a continuous grid's ramp; "" when it has none.
std::string RampText(const grid9::ColorInflections& ramp);
// Fills ramp (zeroed first) from text; false, with the reason in *error, for
// a malformed entry, more than 255 entries or values out of order.
bool ParseRamp(const std::string& text, grid9::ColorInflections* ramp, std::string* error);

}  // namespace grid9_gdal
