// Reads an opened grid every way a host can, checking the promises of the
// read interface on the way. Used by the targets that open fuzzed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"

namespace grid9 {
namespace fuzz {

// Cells visited by the walks are capped so that a header claiming a huge
// grid over a small file costs a bounded time.
constexpr std::int64_t kCellBudget = std::int64_t(1) << 15;

// The first cells of a grid in walk order, as integers and as the bits of
// the doubles: what a second opening must read again.
struct CellRecord {
  std::vector<std::int32_t> ints;
  std::vector<std::uint64_t> doubleBits;
};

// Header getters, a full walk (within the budget) recorded into *record
// when given, positional reads and moves at random positions, a walk over a
// random rectangle, a clone, a 3 × 3 Hood at many centres and GetHSValue.
void ExerciseGrid(ReadGrid& grid, Rng& rng, CellRecord* record);

// Writes a hillshade layer through hs over the grid (within the budget) and
// reads it back with GetHSValue; the values written are given by HsValueAt.
void WriteHillshade(ReadGrid& grid, HillshadeGrid& hs, Rng& rng);
std::int16_t HsValueAt(const GridPosition& p);
// Every value written by WriteHillshade reads back from a reopened grid.
void ExpectHillshade(ReadGrid& grid);

// The whole session over the file `name` in the scratch directory, which
// holds the bytes data[0, size): ReadGridHeader, OpenGridFile and
// ExerciseGrid (the cells it walked go to *firstRead); then
// AddHillshadeToGridFile, WriteHillshade, and OpenGridFile again, which
// must read the layer and the same cells. Reading must not change the file,
// a failed hillshade opening must not either, and no temporary file may
// stay. Returns whether the first OpenGridFile opened the file.
bool OpenReadAndShade(const std::string& name, const std::uint8_t* data, std::size_t size, Rng& rng,
                      CellRecord* firstRead);

}  // namespace fuzz
}  // namespace grid9
