// Every cell access of the GDAL driver goes through these functions: whole
// rows in and out of a griderator, and rows of the hillshade layer.
#pragma once

#include <cstdint>

#include <grid9/grid9.h>

namespace grid9_gdal {

// Reads the `width` cells of `row` (from column 0) into out. False, with
// nothing read, when the row does not lie in the griderator's extent.
bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, std::int32_t* out);
bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, double* out);

// Writes the `width` cells of `row` from in. False when the row does not lie
// in the griderator's extent.
bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const std::int32_t* in);
bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const double* in);

// One row of the hillshade layer; false when the grid has no layer or the
// row lies outside it.
bool ReadHillshadeRowInto(grid9::ReadGrid& grid, std::int32_t row, std::int32_t width, std::int16_t* out);
bool WriteHillshadeRowFrom(grid9::HillshadeGrid& layer, std::int32_t row, std::int32_t width,
                           const std::int16_t* in);

}  // namespace grid9_gdal
