// focal and calc: moving-window statistics with cells without a value left
// out, and grids combined cell by cell, with size mismatches refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// Each test builds small integer grids in a fresh temporary directory, runs the tool on them as a
// command and reads the result back, comparing cells and header fields with values worked out by
// hand. Small supplies the inputs: its bounds make each cell one unit square, and its declared
// range of -100 to 100 is deliberately wider than the values used. The focal tests share kNine,
// whose middle cell has no value, while the calc tests combine 2 x 2 grids. Exit status 1 marks
// grids or paths that are refused, and 2 a command without inputs.
GridRecipe Small(std::vector<double> values, int columns, int rows) {
  GridRecipe s;
  s.columns = columns;
  s.rows = rows;
  s.values = std::move(values);
  s.mbr[0] = 0;
  s.mbr[1] = 0;
  s.mbr[2] = columns;
  s.mbr[3] = rows;
  s.coordSys = "grid";
  s.minVal = -100;
  s.maxVal = 100;
  return s;
}

// 1 2 3
// 4 . 6
// 7 8 9
const std::vector<double> kNine = {1, 2, 3, 4, kNoValue, 6, 7, 8, 9};

// With no --radius given the window is 3 x 3, clipped at the edge. The top left cell sees 1, 2 and
// 4, so its sum is 7 and its mean 7/3. The empty middle cell still gets a result from its eight
// neighbours: sum 40, mean 40/8.
TEST(Focal, StatisticsOverTheWindowLeaveOutNullsAndTheEdge) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), Small(kNine, 3, 3)));
  const struct {
    const char* stat;
    std::vector<double> expected;
  } cases[] = {
      {"sum", {7, 16, 11, 22, 40, 28, 19, 34, 23}},
      {"min", {1, 1, 2, 1, 1, 2, 4, 4, 6}},
      {"max", {4, 6, 6, 8, 9, 9, 8, 9, 9}},
      {"mean", {7.0 / 3, 16.0 / 5, 11.0 / 3, 22.0 / 5, 40.0 / 8, 28.0 / 5, 19.0 / 3, 34.0 / 5, 23.0 / 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    const std::string out = dir.File(std::string(c.stat) + ".grid9");
    ToolResult r = RunTool({"focal", dir.File("g.grid9"), out, "--stat", c.stat});
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(out);
    // Must stop the test on a wrong size, because the loop below indexes nine values.
    ASSERT_EQ(g.values.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(g.values[i], c.expected[i]) << i;
    // Integer input stays integer except for mean, whose quotients need not be whole.
    EXPECT_EQ(g.header.DataFormat(), std::string(c.stat) == "mean" ? grid9::kDoubleCells : grid9::kLongCells);
    // The input declares -100 to 100, so this holds only if the range comes from the output cells,
    // such as 7 to 40 for sum.
    EXPECT_DOUBLE_EQ(g.header.minVal, *std::min_element(c.expected.begin(), c.expected.end()));
    EXPECT_DOUBLE_EQ(g.header.maxVal, *std::max_element(c.expected.begin(), c.expected.end()));
    EXPECT_STREQ(g.header.coordSys, "grid");
    EXPECT_EQ(g.header.mbr[2], 3);
  }
}

TEST(Focal, RadiusZeroKeepsNullsAndRadiusTwoCoversAll) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), Small(kNine, 3, 3)));
  // A window of one cell has nothing to fill the gap from, so max returns the input, empty middle
  // included.
  ASSERT_EQ(RunTool({"focal", dir.File("g.grid9"), dir.File("r0.grid9"), "--stat", "max", "--radius", "0"}).status, 0);
  EXPECT_EQ(ReadGrid(dir.File("r0.grid9")).values, kNine);
  // Radius 2 reaches two cells each way, so even from a corner the window spans the whole 3 x 3
  // grid and every sum is 40.
  ASSERT_EQ(RunTool({"focal", dir.File("g.grid9"), dir.File("r2.grid9"), "--stat", "sum", "--radius", "2",
                     "--storage", "rle"})
                .status,
            0);
  GridContents g = ReadGrid(dir.File("r2.grid9"));
  EXPECT_EQ(g.header.Compression(), grid9::kRunLength);
  EXPECT_EQ(g.values, std::vector<double>(9, 40));
  // mean of an rle grid goes to scaled storage.
  ASSERT_EQ(RunTool({"focal", dir.File("r2.grid9"), dir.File("m.grid9"), "--stat", "mean"}).status, 0);
  EXPECT_EQ(ReadGrid(dir.File("m.grid9")).header.Compression(), grid9::kScaledRunLength);
}

TEST(Calc, OperationsGiveNoValueWhereAnInputHasNoneUnlessSkipped) {
  TempDir dir;
  // Across the three grids, cells 0 and 1 have a value everywhere, cell 2 lacks one only here, and
  // cell 3 lacks one in all.
  ASSERT_TRUE(MakeGrid(dir.File("a.grid9"), Small({1, 5, kNoValue, kNoValue}, 2, 2)));
  GridRecipe b = Small({3, -2, 4, kNoValue}, 2, 2);
  b.compression = grid9::kRunLength;  // members of any storage kind
  ASSERT_TRUE(MakeGrid(dir.File("b.grid9"), b));
  ASSERT_TRUE(MakeGrid(dir.File("c.grid9"), Small({2, 0, 10, kNoValue}, 2, 2)));
  // In cell 2 skipping leaves 4 and 10, so the mean is 14/2 = 7: the divisor counts only inputs
  // with a value. Cell 3 stays empty even when skipping.
  const struct {
    const char* op;
    bool skip;
    std::vector<double> expected;
  } cases[] = {
      {"sum", false, {6, 3, kNoValue, kNoValue}},  {"min", false, {1, -2, kNoValue, kNoValue}},
      {"max", false, {3, 5, kNoValue, kNoValue}},  {"mean", false, {2, 1, kNoValue, kNoValue}},
      {"sum", true, {6, 3, 14, kNoValue}},         {"min", true, {1, -2, 4, kNoValue}},
      {"max", true, {3, 5, 10, kNoValue}},         {"mean", true, {2, 1, 7, kNoValue}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.skip ? " --skip-nodata" : ""));
    const std::string out = dir.File(std::string(c.op) + (c.skip ? "-skip" : "") + ".out");
    std::vector<std::string> args = {"calc", out, "--op", c.op, dir.File("a.grid9"), dir.File("b.grid9"),
                                     dir.File("c.grid9")};
    if (c.skip) args.push_back("--skip-nodata");
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(out);
    // Exact comparison works because every expected mean is a whole number.
    EXPECT_EQ(g.values, c.expected);
    EXPECT_EQ(g.header.DataFormat(), std::string(c.op) == "mean" ? grid9::kDoubleCells : grid9::kLongCells);
    EXPECT_STREQ(g.header.coordSys, "grid");
  }
}

TEST(Calc, RefusesGridsOfDifferentSizes) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("a.grid9"), Small({1, 2, 3, 4}, 2, 2)));
  ASSERT_TRUE(MakeGrid(dir.File("b.grid9"), Small({1, 2, 3}, 3, 1)));
  ToolResult r = RunTool({"calc", dir.File("out.grid9"), "--op", "sum", dir.File("a.grid9"), dir.File("b.grid9")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "b.grid9 is 3 x 1 cells but")) << r.err;
  EXPECT_FALSE(grid9::testing::Exists(dir.File("out.grid9")));

  ToolResult noInputs = RunTool({"calc", dir.File("out.grid9"), "--op", "sum"});
  EXPECT_EQ(noInputs.status, 2);
  ToolResult self = RunTool({"calc", dir.File("a.grid9"), "--op", "sum", dir.File("a.grid9")});
  EXPECT_EQ(self.status, 1);
  EXPECT_TRUE(OneErrorLine(self.err, "is also an input")) << self.err;
}

}  // namespace
}  // namespace gridtool_test
