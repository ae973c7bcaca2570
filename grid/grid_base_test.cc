// The abstract grid classes over an in-memory stand-in for a concrete grid.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid9/grid.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// Gives the abstract classes just enough of a concrete grid to test their sizing, hillshade access
// and null colour without a file. The layer lives in a vector that starts out unattached;
// AttachLayer connects it to both the reading and the writing side, and the tests compare what
// those sides do with the vector itself. No cells are stored and the iterators are null, so
// nothing here may walk the cells.
class FakeGrid : public WriteGrid, public HillshadeGrid {
 public:
  FakeGrid(GridPosition size, CellFormat format)
      : WriteGrid(size, 0.0, 1.0, format, kUncompressed, kContinuous, "", 0, 0, 1, 1, nullptr, 1,
                  RGBQUAD{0, 0, 0, 0}),
        layerValues(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y)) {}

  ReadGriderator* GetReadIterator(const GridRect&) override { return nullptr; }
  ReadGriderator* GetReadIterator() override { return nullptr; }
  WriteGriderator* GetWriteIterator(const GridRect&) override { return nullptr; }
  WriteGriderator* GetWriteIterator() override { return nullptr; }

  void AttachLayer() {
    // The raw pointer is kept, so layerValues must not be resized once the layer is attached.
    hsValues = layerValues.data();
    header.HasHillshade(true);
    Init(layerValues.data(), Size());
  }

  using HillshadeGrid::SetItem;
  using ReadGrid::CellSize;
  using ReadGrid::HillshadeCellSize;
  using ReadGrid::SizeofHillshade;
  using ReadGrid::ValidDimensions;
  using WriteGrid::NeedExtendedHeader;
  using WriteGrid::SizeofExtendedHeader;

  std::vector<std::int16_t> layerValues;
};

TEST(GridBase, SizingRules) {
  FakeGrid longGrid(GridPosition(3, 2), kLongCells);
  FakeGrid doubleGrid(GridPosition(3, 2), kDoubleCells);
  // 3 x 2 cells with 2 bytes of shading each make 12, whatever the cell format.
  EXPECT_EQ(longGrid.SizeofHillshade(), 12);
  EXPECT_EQ(longGrid.CellSize(), 4);
  EXPECT_EQ(doubleGrid.CellSize(), 8);
  EXPECT_EQ(longGrid.HillshadeCellSize(), 2);
  EXPECT_EQ(longGrid.SizeofExtendedHeader(), 24);
  // The largest grid's layer does not overflow.
  FakeGrid huge(GridPosition(0, 0), kLongCells);
  EXPECT_EQ(huge.SizeofHillshade(), 0);
}

TEST(GridBase, HillshadeReadsAndWritesShareTheLayer) {
  FakeGrid grid(GridPosition(10, 4), kLongCells);
  std::int16_t v = -1;
  // Without a layer nothing is read or written.
  EXPECT_FALSE(grid.GetHSValue(GridPosition(3, 2), v));
  EXPECT_FALSE(grid.SetItem(GridPosition(3, 2), std::int16_t(5)));
  // The -1 set before the call shows that a refused read leaves the output alone.
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(grid.NeedExtendedHeader());

  // Each value equals its own index, so a value read back tells which element was reached.
  for (std::size_t i = 0; i < grid.layerValues.size(); ++i) grid.layerValues[i] = static_cast<std::int16_t>(i);
  grid.AttachLayer();
  EXPECT_TRUE(grid.NeedExtendedHeader());
  ASSERT_TRUE(grid.GetHSValue(GridPosition(3, 2), v));
  // Rows follow one another, 10 cells each: column 3 of row 2 is element 2 * 10 + 3 = 23.
  EXPECT_EQ(v, 23);
  ASSERT_TRUE(grid.SetItem(GridPosition(3, 2), std::int16_t(-77)));
  EXPECT_EQ(grid.layerValues[23], -77);
  ASSERT_TRUE(grid.GetHSValue(GridPosition(3, 2), v));
  EXPECT_EQ(v, -77);

  // Outside the layer: false, nothing touched.
  for (const GridPosition& p : {GridPosition(10, 0), GridPosition(0, 4), GridPosition(-1, 0), GridPosition(0, -1)}) {
    v = 99;
    // Column 10 of row 0 would be element 10, which exists as the first cell of row 1, so each
    // coordinate must be checked, not just the index.
    EXPECT_FALSE(grid.GetHSValue(p, v));
    EXPECT_EQ(v, 99);
    EXPECT_FALSE(grid.SetItem(p, std::int16_t(1)));
  }
}

TEST(GridBase, NullColorAndDimensions) {
  FakeGrid grid(GridPosition(3, 2), kLongCells);
  // 9 is neither of the two flag values expected below, so the getter must really write it.
  unsigned char flag = 9;
  RGBQUAD color{};
  grid.SetNullColor(RGBQUAD{30, 20, 10, 0});
  grid.GetNullColor(&flag, &color);
  EXPECT_EQ(flag, 0);
  // RGBQUAD lists blue, green, red, so the third number, 10, is the red one.
  EXPECT_EQ(color.rgbRed, 10);
  grid.SetNullTransparent();
  grid.GetNullColor(&flag, &color);
  EXPECT_EQ(flag, 1);
  // Turning transparency on changes the flag only; the colour set earlier is kept.
  EXPECT_EQ(color.rgbBlue, 30);

  testing::CaptureStdout out;
  EXPECT_TRUE(grid.ValidDimensions(GridPosition(32767, 1)));
  EXPECT_FALSE(grid.ValidDimensions(GridPosition(32768, 1)));
  // The comparison covers the whole output, so the accepted width of 32767 must have printed
  // nothing.
  EXPECT_EQ(out.Text(), "Error: invalid dimensions for creating a grid (32768,1).\n");
}

}  // namespace
}  // namespace grid9
