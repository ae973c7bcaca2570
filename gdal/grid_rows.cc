#include "grid_rows.h"

#include <grid9/rows.h>

namespace grid9_gdal {

namespace {

// A row is read or written whole when it starts the extent's columns and
// spans them exactly; anything else is refused before a cell is touched.
bool RowFits(const grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width) {
  const grid9::GridRect& extent = cells.Extent();
  return extent.Start().x == 0 && width == extent.Size().x && width > 0 && extent.Within(grid9::GridPosition(0, row));
}

// One run of the row's cells: the library's griderators copy the row from
// the mapped file or from the decoded chunk in one go.
// A run that stops short leaves the griderator on the cell it could not
// use; reading that cell once more makes the grid state why (a damaged
// chunk names itself) for the caller's message.
bool StateWhyRunStopped(const grid9::ReadGriderator& cells) {
  std::int32_t unused = 0;
  cells.GetItem(unused);
  return false;
}

template <typename T>
bool ReadRow(grid9::ReadGriderator& cells, std::int32_t row, std::int32_t width, T* out) {
  if (!RowFits(cells, row, width) || !cells.MoveTo(grid9::GridPosition(0, row))) return false;
  return grid9::ReadRun(cells, out, width) == width || StateWhyRunStopped(cells);
}

template <typename T>
bool WriteRow(grid9::WriteGriderator& cells, std::int32_t row, std::int32_t width, const T* in) {
  if (!RowFits(cells, row, width) || !cells.MoveTo(grid9::GridPosition(0, row))) return false;
  return grid9::WriteRun(cells, in, width) == width || StateWhyRunStopped(cells);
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
  return grid.GetHSValues(grid9::GridPosition(0, row), out, width);
}

bool WriteHillshadeRowFrom(grid9::HillshadeGrid& layer, std::int32_t row, std::int32_t width,
                           const std::int16_t* in) {
  return layer.SetItems(grid9::GridPosition(0, row), in, width);
}

}  // namespace grid9_gdal
