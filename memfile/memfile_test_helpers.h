// Small helpers shared by the uncompressed grid tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid9/memfile.h"
#include "testing/grid_cells.h"

namespace grid9 {
namespace testing {

inline RGBQUAD NoColor() {
  RGBQUAD c = {0, 0, 0, 0};
  return c;
}

// A new uncompressed grid file at path (not yet written back).
inline std::unique_ptr<MemFileGrid> NewMemFileGrid(const std::string& path, GridPosition size,
                                                   CellFormat format = kLongCells,
                                                   GridClass gridClass = kContinuous) {
  return std::unique_ptr<MemFileGrid>(new MemFileGrid(path.c_str(), size, -5.0, 500.0, format, gridClass,
                                                      "utm 33", 1.0, 2.0, 3.0, 4.0, nullptr, 0, NoColor()));
}

// Creates and closes a grid whose cell i (in walk order) holds 10 * i + 1.
inline void MakeFilledFile(const std::string& path, GridPosition size, CellFormat format = kLongCells,
                           GridClass gridClass = kContinuous) {
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, size, format, gridClass);
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  std::int32_t i = 0;
  for (it->First(); !it->IsDone(); it->Next()) it->SetItem(10 * i++ + 1);
}

}  // namespace testing
}  // namespace grid9
