// Writing the buffered cells into a grid: the part of the buffer that needs
// the tool's grid helpers, kept out of the ASCII parser's library.
#include "cell_buffer.h"

#include "errors.h"
#include "grid_io.h"
#include "progress.h"

namespace gridtool {

namespace {
constexpr std::int32_t kRowsWrittenStep = 64;
}  // namespace

void CellBuffer::WriteTo(grid9::WriteGrid& grid, std::int32_t columns, std::int32_t rows, bool integerCells,
                         const std::string& shown) const {
  grid9::WriteGrideratorPtr cells(grid.GetWriteIterator());
  if (cells.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  Progress progress("import", static_cast<std::int64_t>(columns) * rows);
  std::vector<std::int32_t> intRow(integerCells && !integers ? columns : 0);
  std::vector<double> doubleRow(!integerCells && integers ? columns : 0);
  cells->First();
  std::int32_t told = 0;  // rows said to be written
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::int64_t start = static_cast<std::int64_t>(y) * columns;
    std::int32_t written = 0;
    if (integerCells && integers) {
      written = grid9::WriteRun(*cells, ints.data() + start, columns);
    } else if (integerCells) {
      RoundToIntegerCells(doubles.data() + start, intRow.data(), columns, columns, start);
      written = grid9::WriteRun(*cells, intRow.data(), columns);
    } else if (integers) {
      const std::int32_t* in = ints.data() + start;
      for (std::int32_t x = 0; x < columns; ++x) doubleRow[x] = static_cast<double>(in[x]);
      written = grid9::WriteRun(*cells, doubleRow.data(), columns);
    } else {
      written = grid9::WriteRun(*cells, doubles.data() + start, columns);
    }
    if (written != columns) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a row was refused"));
    // The walk stands on the next row: a run-length grid encodes the rows
    // before it while the rest are written.
    if (y + 1 - told >= kRowsWrittenStep || y + 1 == rows) {
      grid9::RowsWritten(grid, told, y + 1);
      told = y + 1;
    }
    progress.Update(start + columns);
  }
}

}  // namespace gridtool
