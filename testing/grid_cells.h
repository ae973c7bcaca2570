// Reading a whole grid's cells in the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "grid9/grid.h"

namespace grid9 {
namespace testing {

// Every cell of the grid, read as integers in walk order.
inline std::vector<std::int32_t> ReadCells(ReadGrid& grid) {
  std::vector<std::int32_t> values;
  std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
  for (it->First(); !it->IsDone(); it->Next()) {
    std::int32_t v = 0;
    it->GetItem(v);
    values.push_back(v);
  }
  return values;
}

}  // namespace testing
}  // namespace grid9
