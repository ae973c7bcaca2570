#include "grid_rows.h"

namespace grid9_gdal {

namespace {

// A row is read or written whole when it starts the extent's columns and
// spans them exactly; anything else is refused before a cell is touched.
bool RowFits(const grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width) {
  const grid9::GridRect& extent = cells.Extent();
  return extent.Start().x == 0 && width == extent.Size().x && width > 0 && extent.Within(grid9::GridPosition(0, row));
}

// The walk: MoveTo the row's first cell, then Next along it. The library's
// griderators load a compressed row's chunk when they enter the row.
template <typename T>
bool ReadRow(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, T* out) {
  if (!RowFits(cells, row, width) || !cells.MoveTo(grid9::GridPosition(0, row))) return false;
  for (std::int32_t x = 0; x < width; ++x) {
    if (x > 0) cells.Next();
    cells.GetItem(out[x]);
  }
  return true;
}

template <typename T>
bool WriteRow(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const T* in) {
  if (!RowFits(cells, row, width) || !cells.MoveTo(grid9::GridPosition(0, row))) return false;
  for (std::int32_t x = 0; x < width; ++x) {
    if (x > 0) cells.Next();
    if (!cells.SetItem(in[x])) return false;
  }
  return true;
}

}  // namespace

bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, std::int32_t* out) {
  return ReadRow(cells, row, width, out);
}

bool ReadRowInto(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, double* out) {
  return ReadRow(cells, row, width, out);
}

bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const std::int32_t* in) {
  return WriteRow(cells, row, width, in);
}

bool WriteRowFrom(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const double* in) {
  return WriteRow(cells, row, width, in);
}

bool ReadHillshadeRowInto(grid9::ReadGrid& grid, std::int32_t row, std::int32_t width, std::int16_t* out) {
  if (!grid.HasHillshade()) return false;
  for (std::int32_t x = 0; x < width; ++x) {
    if (!grid.GetHSValue(grid9::GridPosition(x, row), out[x])) return false;
  }
  return true;
}

bool WriteHillshadeRowFrom(grid9::HillshadeGrid& layer, std::int32_t row, std::int32_t width,
                           const std::int16_t* in) {
  for (std::int32_t x = 0; x < width; ++x) {
    if (!layer.SetItem(grid9::GridPosition(x, row), in[x])) return false;
  }
  return true;
}

}  // namespace grid9_gdal
