/*
 * Writes a small grid through the row functions, closes it, reopens the file and reads it back,
 * once for each of two storage kinds. The written cells run from 0 to 84, so a buffer filled with
 * -1 shows whether a refused read touched it.
 */
#include "grid_rows.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

// A 5 x 9 grid whose cell (x, y) holds 10 y + x, in each storage kind;
// rows read in any order give those cells, rows outside the grid nothing.
TEST(GridRows, RowsReadInAnyOrderInEveryStorageKind) {
  grid9::testing::TempDir dir;
  const grid9::RGBQUAD black = {0, 0, 0, 0};
  for (grid9::CellCompression kind : {grid9::kUncompressed, grid9::kRunLength}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.File("g" + std::to_string(kind) + ".grid9");
    {
      // The inner scope destroys the griderator and then the grid, so the file is complete before
      // it is opened again below.
      std::unique_ptr<grid9::WriteGrid> grid(grid9::CreateGridFile(path.c_str(), grid9::GridPosition(5, 9), 0, 84,
                                                                   grid9::kLongCells, kind, grid9::kContinuous, "",
                                                                   0, 0, 5, 9, nullptr, 1, black));
      ASSERT_NE(grid, nullptr);
      std::unique_ptr<grid9::WriteGriderator> cells(grid->GetWriteIterator());
      for (int y = 0; y < 9; ++y) {
        std::int32_t row[5];
        for (int x = 0; x < 5; ++x) row[x] = 10 * y + x;
        ASSERT_TRUE(WriteRowFrom(*cells, y, 5, row));
      }
      // The rows are 0 to 8, so row 9 is the first one past the end.
      EXPECT_FALSE(WriteRowFrom(*cells, 9, 5, std::vector<std::int32_t>(5).data()));
    }
    std::unique_ptr<grid9::ReadGrid> grid(grid9::OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr);
    std::unique_ptr<grid9::ReadGriderator> cells(grid->GetReadIterator());
    // The order jumps back, forward and one step back, so a reader that could only move forward
    // would fail here.
    for (int y : {8, 0, 5, 4, 1}) {
      std::int32_t ints[5];
      double doubles[5];
      ASSERT_TRUE(ReadRowInto(*cells, y, 5, ints));
      ASSERT_TRUE(ReadRowInto(*cells, y, 5, doubles));
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(ints[x], 10 * y + x);
        EXPECT_EQ(doubles[x], 10 * y + x);
      }
    }
    std::int32_t row[5] = {-1, -1, -1, -1, -1};
    EXPECT_FALSE(ReadRowInto(*cells, -1, 5, row));
    EXPECT_FALSE(ReadRowInto(*cells, 9, 5, row));
    EXPECT_FALSE(ReadRowInto(*cells, 0, 4, row));  // not the whole row
    // Still -1 after the three refused reads: they left the buffer alone.
    EXPECT_EQ(row[0], -1);
    std::int16_t shade[5];
    EXPECT_FALSE(ReadHillshadeRowInto(*grid, 0, 5, shade));  // no layer
  }
}

}  // namespace
}  // namespace grid9_gdal
