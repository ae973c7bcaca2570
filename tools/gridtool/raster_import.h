// gridtool import of a raster GDAL reads, streamed in bands of rows through
// row runs; memory follows one band a thread, never the raster. An integer
// band whose cell type the options fix is read once (StreamRaster): the
// range is found as the cells are written and set before the grid closes;
// so is a float band when --type fixes the cell type.
// Otherwise a first pass over the source finds the value range and whether
// every value is a whole number (the cell type, scaled codes and classes
// need them before any cell is written), and a second pass reads the bands
// again and writes them.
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

// The one pass, for a source of an IntegerKind() or a band whose cell type
// the options fixed (--type): every cell into the new grid (integer cells
// when integerCells, else doubles), on up to `threads` threads for an
// integer band into a plain grid (each with its own handle on the source
// and its own griderator over its rows), else on one, so that a failure
// naming a cell (infinite, or out of integer cells' range) names the first.
// Returns the range (0 .. 0 without values), the nulls and allIntegers
// (true for an integer band); the caller sets the range in the header.
AsciiGridSummary StreamRaster(GdalSource& source, CreatedGrid& grid, bool integerCells, int threads,
                              const std::string& shown);

}  // namespace gridtool
