// The ASCII grid parser over arbitrary text, then the library: text that
// parses is written into a grid file of a storage kind chosen from the
// input, through whole rows, and read back.
//
// Checked besides crashes and sanitizer reports: the parser hands out as
// many values as the grid holds, failing text fails with a message (never
// any other way), and a grid written from the values opens with the text's
// size and, for the exact storage kinds, holds the values the parser read.
// Only the parser's own library (gridtool_ascii's sources) is compiled in,
// not the tool's commands.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ascii_grid.h"
#include "cell_buffer.h"
#include "errors.h"
#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"

using namespace grid9;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string inName = "in.asc";
  static const std::string outName = "out.grid9";
  static const std::string in = fuzz::ScratchFile(inName);
  static const std::string out = fuzz::ScratchFile(outName);
  fuzz::WriteFileBytes(in, data, size);
  fuzz::Rng rng(data, size);

  gridtool::CellBuffer values;
  gridtool::AsciiGridSummary summary;
  try {
    summary = gridtool::ReadAsciiGrid(in, &values);
  } catch (const gridtool::Failure& f) {
    if (f.message.empty()) fuzz::Fail("text that does not parse fails without a message");
    return 0;
  }
  const GridPosition gridSize(summary.header.columns, summary.header.rows);
  const std::int64_t cells = static_cast<std::int64_t>(gridSize.x) * gridSize.y;
  if (values.Count() != cells) fuzz::Fail("the parser handed out a different number of values than the grid holds");
  if (cells > 1 << 20) return 0;  // large grids cost time, not coverage

  // Integer cells only for whole values; scaled cells over the values' range.
  const int kind = static_cast<int>(rng.Range(0, summary.allIntegers ? 3 : 1));
  const CellCompression compression = kind == 1 ? kScaledRunLength : kind == 3 ? kRunLength : kUncompressed;
  const CellFormat format = kind == 0 ? kDoubleCells : kLongCells;
  const bool integers = format == kLongCells && compression != kScaledRunLength;
  const RGBQUAD black = {0, 0, 0, 0};
  {
    std::unique_ptr<WriteGrid> grid(CreateGridFile(out.c_str(), gridSize, summary.minValue, summary.maxValue, format,
                                                   compression, kContinuous, "", 0, 0, 1, 1, nullptr, 1, black));
    if (grid == nullptr) fuzz::Fail("a grid of a parsed text's size cannot be created");
    std::unique_ptr<WriteGriderator> to(grid->GetWriteIterator());
    std::vector<double> row(static_cast<std::size_t>(gridSize.x));
    std::vector<std::int32_t> whole(row.size());
    for (std::int32_t y = 0; y < gridSize.y; ++y) {
      for (std::int32_t x = 0; x < gridSize.x; ++x) row[x] = values.At(static_cast<std::int64_t>(y) * gridSize.x + x);
      bool written;
      if (integers) {
        gridtool::RoundToIntegerCells(row.data(), whole.data(), gridSize.x, gridSize.x, 0);
        written = WriteRow(*to, y, whole.data(), gridSize.x);
      } else {
        written = WriteRow(*to, y, row.data(), gridSize.x);
      }
      if (!written) fuzz::Fail("a row of parsed values is refused");
    }
    to.reset();
    if (!CloseGrid(grid.release())) fuzz::Fail("a grid of parsed values does not close");
  }
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(out.c_str()));
    if (grid == nullptr) fuzz::Fail("a written grid does not open");
    if (grid->Size() != gridSize) fuzz::Fail("a written grid has another size");
    ReadGrideratorPtr from(grid->GetReadIterator());
    std::vector<double> row(static_cast<std::size_t>(gridSize.x));
    for (std::int32_t y = 0; y < gridSize.y; ++y) {
      if (!ReadRow(*from, y, row.data(), gridSize.x)) fuzz::Fail("a written row does not read");
      if (compression == kScaledRunLength) continue;  // scaled cells only approximately
      for (std::int32_t x = 0; x < gridSize.x; ++x) {
        const double v = values.At(static_cast<std::int64_t>(y) * gridSize.x + x);
        if (row[x] != (integers ? std::nearbyint(v) : v)) fuzz::Fail("a written cell holds another value");
      }
    }
  }
  ::unlink(out.c_str());
  fuzz::ExpectScratchHolds({inName}, "reading a written grid left a file behind");
  return 0;
}
