// The pages a compressed grid's cache holds follow the rows in use: reading
// or writing a grid much larger than the budget keeps the process small,
// and cells whose pages went back to the system read back exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};
constexpr std::int32_t kCols = 4096;
constexpr std::int32_t kRows = 8192;  // 128 MiB of cells, twice the budget

// The process's resident memory in bytes.
std::int64_t Resident() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

std::int32_t Cell(std::int32_t x, std::int32_t y) { return (x / 64) * 31 + (y / 64) * 7 + (x == y ? 1 : 0); }

std::int64_t SumByRows(ReadGrid& grid, std::int64_t* peak) {
  ReadGrideratorPtr cells(grid.GetReadIterator());
  std::vector<std::int32_t> row(kCols);
  std::int64_t sum = 0;
  for (std::int32_t y = 0; y < kRows; ++y) {
    EXPECT_EQ(ReadRun(*cells, row.data(), kCols), kCols);
    for (std::int32_t x = 0; x < kCols; ++x) sum += row[x] == Cell(x, y) ? row[x] : -1000000;
    if (y % 512 == 0) *peak = std::max(*peak, Resident());
  }
  return sum;
}

TEST(ResidentCacheTest, MemoryFollowsTheRowsInUse) {
  testing::TempDir dir;
  const std::string path = dir.File("big.grid9");
  const std::int64_t before = Resident();
  std::int64_t peak = before;
  {
    WriteGrid* grid = CreateGridFile(path.c_str(), GridPosition(kCols, kRows), 0.0, 1e6, kLongCells, kRunLength,
                                     kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
    ASSERT_NE(grid, nullptr);
    {
      WriteGrideratorPtr cells(grid->GetWriteIterator());
      std::vector<std::int32_t> row(kCols);
      for (std::int32_t y = 0; y < kRows; ++y) {
        for (std::int32_t x = 0; x < kCols; ++x) row[x] = Cell(x, y);
        ASSERT_EQ(WriteRun(*cells, row.data(), kCols), kCols);
        if (y % 512 == 0) peak = std::max(peak, Resident());
      }
    }
    ASSERT_TRUE(CloseGrid(grid)) << LastError();
  }
  std::int64_t expected = 0;
  for (std::int32_t y = 0; y < kRows; ++y)
    for (std::int32_t x = 0; x < kCols; ++x) expected += Cell(x, y);

  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr);
  // Twice: the second walk reads cells whose pages went back to the system.
  EXPECT_EQ(SumByRows(*grid, &peak), expected);
  EXPECT_EQ(SumByRows(*grid, &peak), expected);
  // The cache's budget is 64 MiB; the grid's cells are 128 MiB. Sanitizers
  // add their own memory, so only the growth is judged, generously.
  EXPECT_LT(peak - before, std::int64_t{110} << 20) << "resident memory grew by " << ((peak - before) >> 20) << " MiB";
}

}  // namespace
}  // namespace grid9
