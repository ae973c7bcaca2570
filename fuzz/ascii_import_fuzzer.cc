// gridtool import over arbitrary text, in-process: the command itself
// (RunImport, with a storage kind chosen from the input) turns the text
// into a grid file or fails with a message.
//
// Checked besides crashes and sanitizer reports: a failed import leaves no
// output and no temporary file; a successful one leaves a grid file that
// opens with the size of the text grid and, for the exact storage kinds,
// holds the values that the text parser read.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ascii_grid.h"
#include "commands.h"
#include "errors.h"
#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"

using namespace grid9;

namespace {

// True when the import succeeded; a failure that the command reports (with
// its message, not kept here) gives false.
bool Import(const std::vector<std::string>& arguments) {
  try {
    return gridtool::RunImport(arguments) == 0;
  } catch (const gridtool::Failure&) {
    return false;
  } catch (const gridtool::UsageFailure&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The command reports what it wrote on standard output: not wanted here.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string inName = "in.asc";
  static const std::string outName = "out.grid9";
  static const std::string in = fuzz::ScratchFile(inName);
  static const std::string out = fuzz::ScratchFile(outName);
  fuzz::WriteFileBytes(in, data, size);
  fuzz::Rng rng(data, size);
  const char* storages[] = {"plain", "rle", "scaled"};
  const std::string storage = storages[rng.Range(0, 2)];

  const bool ok = Import({in, out, "--storage", storage});
  if (!ok) {
    fuzz::ExpectScratchHolds({inName}, "a failed import left a file behind");
    return 0;
  }
  fuzz::ExpectScratchHolds({inName, outName}, "an import left a temporary file behind");

  // What the parser reads from the same text.
  std::vector<double> values;
  gridtool::AsciiGridSummary summary;
  try {
    summary = gridtool::ReadAsciiGrid(in, [&](double v) { values.push_back(v); });
  } catch (const gridtool::Failure&) {
    fuzz::Fail("text that imported does not parse");
  }
  const GridPosition gridSize(summary.header.columns, summary.header.rows);
  if (static_cast<std::int64_t>(values.size()) != static_cast<std::int64_t>(gridSize.x) * gridSize.y) {
    fuzz::Fail("the parser handed out a different number of values than the grid holds");
  }

  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(out.c_str()));
    if (grid == nullptr) fuzz::Fail("an imported grid does not open");
    if (grid->Size() != gridSize) fuzz::Fail("an imported grid has another size");
    ReadGrideratorPtr cells(grid->GetReadIterator());
    if (cells.operator->() == nullptr) fuzz::Fail("an imported grid gives no griderator");
    // Integer cells hold the values rounded; double cells hold them as they
    // are; scaled cells only approximately, and are not compared.
    const bool exact = grid->Compression() != kScaledRunLength;
    const bool integers = grid->DataFormat() == kLongCells;
    std::size_t i = 0;
    for (cells->First(); !cells->IsDone(); cells->Next(), ++i) {
      double v = 0;
      if (!cells->GetItem(v)) fuzz::Fail("an imported cell does not read");
      if (!exact) continue;
      const double want = integers ? std::nearbyint(values[i]) : values[i];
      if (v != want) fuzz::Fail("an imported cell holds another value than the text");
    }
    if (i != values.size()) fuzz::Fail("an imported grid walks another number of cells");
  }
  ::unlink(out.c_str());
  fuzz::ExpectScratchHolds({inName}, "reading an imported grid left a file behind");
  return 0;
}
