#include "grid_rows.h"

#include <grid9/rows.h>

namespace grid9_gdal {

// The library's whole-row helpers move to the row, check that they got
// there, and read or write it in one run.
bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, std::int32_t* out) {
  return grid9::ReadRow(cells, row, out, width);
}

bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, double* out) {
  return grid9::ReadRow(cells, row, out, width);
}

bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const std::int32_t* in) {
  return grid9::WriteRow(cells, row, in, width);
}

bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const double* in) {
  return grid9::WriteRow(cells, row, in, width);
}

bool ReadHillshadeRowInto(grid9::ReadGrid& grid, std::int32_t row, std::int32_t width, std::int16_t* out) {
  return grid.GetHSValues(grid9::GridPosition(0, row), out, width);
}

bool WriteHillshadeRowFrom(grid9::HillshadeGrid& layer, std::int32_t row, std::int32_t width,
                           const std::int16_t* in) {
  return layer.SetItems(grid9::GridPosition(0, row), in, width);
}

}  // namespace grid9_gdal
