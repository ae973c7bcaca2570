// gridtool import of a raster GDAL reads, streamed: a first pass over the
// source in bands of rows finds the value range and whether every value is
// a whole number (the grid's header and cell type need them before any
// cell is written); a second pass reads the bands again and writes them
// through row runs. Memory follows one band, never the raster.
#pragma once

#include <cstdint>
#include <string>

#include "ascii_grid.h"
#include "gdal_io.h"

namespace gridtool {

class CreatedGrid;

struct RasterSurvey {
  AsciiGridSummary summary;
  // For each whole value 0..254: the first cell (row * columns + column)
  // holding it, or -1. Class values are checked against these.
  std::int64_t firstAt[255];
  // The first cell holding any other value, and that value; -1 for none.
  std::int64_t otherAt = -1;
  double other = 0;
};

// The first pass; infinite values are a Failure naming their cell.
// firstAt and otherAt are found only when wantValues.
RasterSurvey SurveyRaster(GdalSource& source, bool wantValues);

// The second pass: every cell into the new grid (rounded to the nearest
// integer for integer cells; a value out of their range is a Failure). A
// source whose range, nulls or whole numbers differ from the first pass's
// survey changed meanwhile: a Failure, so that no grid is made of it.
void CopyRaster(GdalSource& source, const AsciiGridSummary& survey, CreatedGrid& grid, bool integerCells,
                const std::string& shown);

}  // namespace gridtool
