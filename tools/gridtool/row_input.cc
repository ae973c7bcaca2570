#include "row_input.h"

#include "errors.h"
#include "interrupt.h"

namespace gridtool {

RowInput::RowInput(const std::string& p) : path(p), grid(OpenOrFail(p)) {
  size = grid->Size();
  if (grid->Compression() == grid9::kUncompressed) return;
  grid9::ReadGrideratorPtr it(ReadCells(*grid, path));
  decoded.resize(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y));
  it->First();
  for (std::int32_t y = 0; y < size.y; ++y) {
    if (grid9::ReadRun(*it, decoded.data() + static_cast<std::size_t>(y) * size.x, size.x) != size.x) FailRead(path);
    StopIfInterrupted();
  }
  isDecoded = true;
}

RowReader::RowReader(const RowInput& in) : input(in) {
  if (input.isDecoded) return;
  // The library sets the reason of a failure on this thread.
  own.reset(grid9::OpenGridFile(input.path.c_str()));
  if (!own) Fail("cannot open " + input.path + ": " + LibraryReason("the file is damaged, or another program is writing it"));
  cells.reset(own->GetReadIterator());
  if (!cells) Fail("cannot read the cells of " + input.path);
  buffer.resize(static_cast<std::size_t>(input.size.x));
}

const double* RowReader::Row(std::int32_t y) {
  if (input.isDecoded) return input.decoded.data() + static_cast<std::size_t>(y) * input.size.x;
  cells->MoveTo(grid9::GridPosition(0, y));
  if (grid9::ReadRun(*cells, buffer.data(), input.size.x) != input.size.x) FailRead(input.path);
  return buffer.data();
}

}  // namespace gridtool
