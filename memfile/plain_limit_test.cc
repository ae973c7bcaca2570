// The size limit of a plain grid: its file holds the cells, the room for the
// extended header and 2 bytes a cell for the hillshade layer, and stays
// within 2147483647 bytes. Beyond it a creation is refused before any file is
// touched, naming the largest size that fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "grid9/rows.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

WriteGrid* CreatePlain(const std::string& path, GridPosition size, CellFormat format, GridClass gridClass) {
  return CreateGridFile(path.c_str(), size, 0.0, 1.0, format, kUncompressed, gridClass, "", 0.0, 0.0, 1.0, 1.0,
                        nullptr, 1, kBlack);
}

TEST(PlainLimit, BeyondTheLimitTheReasonNamesTheLargestSizeThatFits) {
  struct Case {
    GridPosition size;
    CellFormat format;
    GridClass gridClass;
    const char* reason;
  };
  const Case cases[] = {
      {GridPosition(18919, 18919), kLongCells, kContinuous,
       "a 18919 x 18919 plain grid of integer cells needs 2147575806 bytes, more than a grid file holds "
       "(2147483647): the largest that fits is 18918 x 18918, or 18919 x 18918"},
      {GridPosition(32767, 32767), kDoubleCells, kContinuous,
       "the largest that fits is 14654 x 14654, or 32767 x 6553"},
      {GridPosition(14655, 14655), kDoubleCells, kContinuous, "the largest that fits is 14654 x 14654, or 14655 x 14653"},
      {GridPosition(32767, 10923), kLongCells, kClassified, "the largest that fits is 18918 x 18918, or 32767 x 10922"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::TempDir dir;
    const std::string path = dir.File("g.grid9");
    EXPECT_EQ(CreatePlain(path, c.size, c.format, c.gridClass), nullptr);
    EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << LastError();
    EXPECT_TRUE(dir.Entries().empty());
  }
}

// The largest square integer grid is made, takes a hillshade layer in the
// room its file keeps, and reads back. Slow (a 2 GiB file).
TEST(PlainLimitLong, TheLargestSquareIntegerGridIsMadeAndShaded) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  const GridPosition size(18918, 18918);
  std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
  for (std::int32_t x = 0; x < size.x; ++x) row[static_cast<std::size_t>(x)] = x * 3 - 7;
  {
    WriteGrid* grid = CreatePlain(path, size, kLongCells, kContinuous);
    ASSERT_NE(grid, nullptr) << LastError();
    {
      WriteGrideratorPtr cells(grid->GetWriteIterator());
      ASSERT_TRUE(cells->MoveTo(GridPosition(0, size.y - 1)));
      ASSERT_EQ(WriteRun(*cells, row.data(), size.x), size.x);
    }
    ASSERT_TRUE(CloseGrid(grid)) << LastError();
  }
  EXPECT_EQ(testing::FileSize(path), 4416u + 6ull * 18918 * 18918 + 24);
  {
    HillshadeGrid* layer = nullptr;
    ReadGrid* grid = AddHillshadeToGridFile(path.c_str(), &layer);
    ASSERT_NE(grid, nullptr) << LastError();
    const std::vector<std::int16_t> shade(static_cast<std::size_t>(size.x), 77);
    ASSERT_TRUE(layer->SetItems(GridPosition(0, size.y - 1), shade.data(), size.x));
    ASSERT_TRUE(CloseGrid(grid)) << LastError();
  }
  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr) << LastError();
  std::int16_t v = 0;
  ASSERT_TRUE(grid->GetHSValue(GridPosition(size.x - 1, size.y - 1), v));
  EXPECT_EQ(v, 77);
  ReadGrideratorPtr cells(grid->GetReadIterator());
  std::vector<std::int32_t> back(static_cast<std::size_t>(size.x));
  ASSERT_TRUE(cells->MoveTo(GridPosition(0, size.y - 1)));
  ASSERT_EQ(ReadRun(*cells, back.data(), size.x), size.x);
  EXPECT_EQ(back, row);
}

}  // namespace
}  // namespace grid9
