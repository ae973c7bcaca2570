// Grids of every storage kind for the analysis tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "grid9/gridfile.h"

namespace grid9 {
namespace testing {

// One way of storing cells. Every kind reads integer values back exactly:
// the scaled kind uses the range -2147483647 … 2147483647, over which each
// stored code is an integer value.
struct GridKind {
  const char* name;
  CellCompression compression;
  CellFormat format;
  double minVal;
  double maxVal;
};

inline const GridKind kGridKinds[] = {
    {"Uncompressed", kUncompressed, kLongCells, 0.0, 100.0},
    {"UncompressedDouble", kUncompressed, kDoubleCells, 0.0, 100.0},
    {"Compressed", kRunLength, kLongCells, 0.0, 100.0},
    {"Scaled", kScaledRunLength, kLongCells, -2147483647.0, 2147483647.0},
};

inline void PrintTo(const GridKind& kind, std::ostream* os) { *os << kind.name; }

inline std::string GridKindName(const ::testing::TestParamInfo<GridKind>& info) { return info.param.name; }

using CellValue = std::function<double(std::int32_t x, std::int32_t y)>;

// Creates the grid file `path` of the given kind and size with cell (x, y)
// holding value(x, y) (written as a double; integer cells truncate it).
inline ::testing::AssertionResult MakeGrid(const std::string& path, const GridKind& kind, GridPosition size,
                                           const CellValue& value) {
  const RGBQUAD none = {0, 0, 0, 0};
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), size, kind.minVal, kind.maxVal, kind.format,
                                                 kind.compression, kContinuous, "", 0.0, 0.0, size.x, size.y,
                                                 nullptr, 0, none));
  if (!grid) return ::testing::AssertionFailure() << "CreateGridFile failed for " << path;
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  if (!it) return ::testing::AssertionFailure() << "no write griderator for " << path;
  for (it->First(); !it->IsDone(); it->Next()) {
    const GridPosition& p = it->CurrentPosition();
    if (!it->SetItem(value(p.x, p.y))) return ::testing::AssertionFailure() << "SetItem failed";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing
}  // namespace grid9
