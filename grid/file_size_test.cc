// The size of a grid file from its header alone, against the files that
// CreateGridFile makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

TEST(GridFileSizeTest, PlainFilesAreAsLongAsTheirHeaderSays) {
  const struct {
    GridPosition size;
    CellFormat format;
    GridClass gridClass;
    std::int64_t bytes;
  } cases[] = {
      // header 4416, cells, extended header 24, 2 bytes of shading per cell
      {GridPosition(3, 2), kLongCells, kContinuous, 4416 + 4 * 6 + 24 + 2 * 6},
      {GridPosition(3, 2), kDoubleCells, kContinuous, 4416 + 8 * 6 + 24 + 2 * 6},
      // classified: the class table of 130560 bytes follows the header
      {GridPosition(7, 5), kLongCells, kClassified, 4416 + 130560 + 4 * 35 + 24 + 2 * 35},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.File("g");
    GridHeader h(c.size, 0.0, 1.0, c.format, kUncompressed, c.gridClass, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack, 0);
    EXPECT_EQ(GridFileSize(h), c.bytes);
    std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), c.size, 0.0, 1.0, c.format, kUncompressed,
                                                   c.gridClass, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack));
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(CloseGrid(grid.release()));
    HillshadeGrid* layer = nullptr;
    ASSERT_TRUE(CloseGrid(AddHillshadeToGridFile(path.c_str(), &layer)));
    EXPECT_EQ(static_cast<std::int64_t>(testing::FileSize(path)), c.bytes);
  }
}

TEST(GridFileSizeTest, CompressedFilesStartWithTheirHeaderAndIndex) {
  testing::TempDir dir;
  const std::string path = dir.File("g");
  const GridPosition size(9, 10);  // 10 rows of 4-row chunks: 3 chunks, and one past the last row
  GridHeader h(size, 0.0, 1.0, kLongCells, kRunLength, kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack, 0);
  EXPECT_EQ(GridFileSize(h), 4416 + 8 + 8 * 3);
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), size, 0.0, 1.0, kLongCells, kRunLength, kContinuous,
                                                 "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack));
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(CloseGrid(grid.release()));
  GridHeader read;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), read));
  EXPECT_EQ(static_cast<std::int64_t>(read.OffsetToData()), GridFileSize(h));
  EXPECT_GT(static_cast<std::int64_t>(testing::FileSize(path)), GridFileSize(h));
}

}  // namespace
}  // namespace grid9
