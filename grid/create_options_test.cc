// CreateGridFile with named options makes the same file as the positional
// form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// Creates grids through the positional and the named-options form of CreateGridFile and compares
// the resulting files or their headers. Fill writes the values 0 to 16 over and over in iterator
// order, so two grids of one size get equal cells. It also reports a grid that could not be
// created, and its iterator is gone by the time the caller closes the grid.
void Fill(WriteGrid* grid) {
  ASSERT_NE(grid, nullptr) << LastError();
  WriteGrideratorPtr cells(grid->GetWriteIterator());
  std::int32_t i = 0;
  for (cells->First(); !cells->IsDone(); cells->Next()) cells->SetItem(i++ % 17);
}

TEST(CreateGridOptionsTest, NamedOptionsMakeTheSameFileAsThePositionalForm) {
  testing::TempDir dir;
  // Starts all zero, so the first colour and the unused entries have known values in both files.
  ColorInflections ramp = {};
  ramp.count = 2;
  ramp.values[0] = 0;
  ramp.values[1] = 16;
  ramp.colors[1] = RGBQUAD{255, 0, 0, 0};
  for (CellCompression kind : {kUncompressed, kRunLength, kScaledRunLength}) {
    SCOPED_TRACE(kind);
    const std::string positional = dir.File("positional" + std::to_string(kind));
    const std::string named = dir.File("named" + std::to_string(kind));
    const RGBQUAD grey = {9, 9, 9, 0};
    WriteGrid* a = CreateGridFile(positional.c_str(), GridPosition(7, 9), 0.0, 16.0, kLongCells, kind, kContinuous,
                                  "EPSG:32633", 500.0, 600.0, 570.0, 690.0, &ramp, 0, grey);
    Fill(a);
    ASSERT_TRUE(CloseGrid(a));

    // The minimum, the cell format and the last of the three kinds are not set here. Their
    // defaults must therefore equal the 0.0, kLongCells and kContinuous passed above, or the files
    // would differ.
    CreateGridOptions o;
    o.size = GridPosition(7, 9);
    o.maxVal = 16.0;
    o.compression = kind;
    o.coordSys = "EPSG:32633";
    o.mbr[0] = 500.0;
    o.mbr[1] = 600.0;
    o.mbr[2] = 570.0;
    o.mbr[3] = 690.0;
    o.colors = &ramp;
    o.nullTransparent = 0;
    o.nullColor = grey;
    WriteGrid* b = CreateGridFile(named.c_str(), o);
    Fill(b);
    ASSERT_TRUE(CloseGrid(b));
    // Compares whole files, so a difference in any header field shows as well as one in the cells.
    EXPECT_EQ(testing::ReadBytes(named), testing::ReadBytes(positional));
  }
}

TEST(CreateGridOptionsTest, DefaultsMakeAPlainIntegerGridAndRefusalsAreTheSame) {
  testing::TempDir dir;
  CreateGridOptions o;
  o.size = GridPosition(3, 2);
  // A null coordinate system must be accepted.
  o.coordSys = nullptr;
  std::unique_ptr<WriteGrid> grid(CreateGridFile(dir.File("g").c_str(), o));
  ASSERT_NE(grid, nullptr) << LastError();
  EXPECT_EQ(grid->DataFormat(), kLongCells);
  EXPECT_EQ(grid->Compression(), kUncompressed);
  grid.reset();
  o.compression = kScaledRunLength;
  // An unbounded maximum must be refused for scaled codes, with null and an error code, as in the
  // positional form.
  o.maxVal = HUGE_VAL;
  EXPECT_EQ(CreateGridFile(dir.File("h").c_str(), o), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorInvalidArgument);
}

// A range set after the cells are written is the one the closed file
// records; a grid of scaled codes keeps the range it was made with.
TEST(CreateGridOptionsTest, ARangeSetWhileWritingIsWrittenAtTheClose) {
  testing::TempDir dir;
  for (CellCompression kind : {kUncompressed, kRunLength, kScaledRunLength}) {
    SCOPED_TRACE(kind);
    const std::string path = dir.File("g" + std::to_string(kind));
    CreateGridOptions o;
    o.size = GridPosition(7, 9);
    o.minVal = 0.0;
    o.maxVal = 16.0;
    o.compression = kind;
    WriteGrid* grid = CreateGridFile(path.c_str(), o);
    Fill(grid);
    // The result says whether the new range was taken. For scaled codes it is false, and the
    // header read below must still say 0 to 16.
    EXPECT_EQ(grid->SetValueRange(-3.0, 40.0), kind != kScaledRunLength);
    ASSERT_TRUE(CloseGrid(grid));
    GridHeader h;
    ASSERT_TRUE(ReadGridHeader(path.c_str(), h));
    EXPECT_EQ(h.minVal, kind == kScaledRunLength ? 0.0 : -3.0);
    EXPECT_EQ(h.maxVal, kind == kScaledRunLength ? 16.0 : 40.0);
  }
}

}  // namespace
}  // namespace grid9
