// import and export: the text grid round trip, the choice of cell type, and
// every malformed input reported by line with no output file left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// Drives the import and export commands on files in a temporary directory and reads the resulting
// grids back to check cells, bounds, cell type and compression. This text mixes fractions, an
// exponent and a null; the round trip, the type and storage options and the intact-output test all
// import it. Round trips go from text to grid to text to grid, so a loss in either command shows.
// Failing cases check the files as well, since a failed run must neither leave a new output nor
// alter an old one.
const char kFloatText[] =
    "ncols 4\n"
    "nrows 3\n"
    "xllcenter 100.5\n"
    "yllcenter 200.5\n"
    "cellsize 1\n"
    "NODATA_value -9999\n"
    "1.25 2.5 -9999 4\n"
    "5 6.125 7 8\n"
    "-0.5 10 11 1e3\n";

TEST(ImportExport, RoundTripKeepsCellsBoundsAndNulls) {
  TempDir dir;
  WriteText(dir.File("in.asc"), kFloatText);
  ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("a.grid9"), "--coordsys", "local"}).status, 0);
  GridContents a = ReadGrid(dir.File("a.grid9"));
  ASSERT_TRUE(a.ok);
  // Not all whole numbers: plain double cells by default.
  EXPECT_EQ(a.header.DataFormat(), grid9::kDoubleCells);
  EXPECT_EQ(a.header.Compression(), grid9::kUncompressed);
  // -9999 is the declared NODATA_value, so the third cell is null, and 1e3 reads as 1000.
  const std::vector<double> expected = {1.25, 2.5, kNoValue, 4, 5, 6.125, 7, 8, -0.5, 10, 11, 1000};
  EXPECT_EQ(a.values, expected);
  // Centres given: the corner is half a cell further out; row 0 is north.
  EXPECT_DOUBLE_EQ(a.header.mbr[0], 100.0);
  // yllcenter 200.5 less half the cell size of 1 gives 200, and three rows then reach 203.
  EXPECT_DOUBLE_EQ(a.header.mbr[1], 200.0);
  EXPECT_DOUBLE_EQ(a.header.mbr[2], 104.0);
  EXPECT_DOUBLE_EQ(a.header.mbr[3], 203.0);
  // The null is left out of the range; otherwise the minimum would be -9999.
  EXPECT_EQ(a.header.minVal, -0.5);
  EXPECT_EQ(a.header.maxVal, 1000);
  EXPECT_GT(a.header.inflections.count, 1);
  EXPECT_EQ(a.header.inflections.values[0], -0.5);
  EXPECT_EQ(a.header.inflections.values[a.header.inflections.count - 1], 1000);
  EXPECT_STREQ(a.header.coordSys, "local");
  EXPECT_EQ(a.header.nullTransparent, 1);

  ASSERT_EQ(RunTool({"export", dir.File("a.grid9"), dir.File("out.asc")}).status, 0);
  // No --type is given, so the double cells checked below must follow from the exported text
  // alone.
  ASSERT_EQ(RunTool({"import", dir.File("out.asc"), dir.File("b.grid9")}).status, 0);
  GridContents b = ReadGrid(dir.File("b.grid9"));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.values, a.values);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(b.header.mbr[i], a.header.mbr[i]) << i;
  EXPECT_EQ(b.header.DataFormat(), grid9::kDoubleCells);
}

TEST(ImportExport, WholeNumbersGiveIntegerCellsInEveryIntegerStorage) {
  TempDir dir;
  // -9999 is a real value here, so export must pick another NODATA_value.
  WriteText(dir.File("in.asc"),
            "NCOLS 3\r\nNROWS 2\r\nXLLCORNER -10\r\nYLLCORNER 5\r\nDX 2\r\nDY 0.5\r\nnodata_value 7\r\n"
            "-9999 0 7\r\n2147483647 -2147483647 3\r\n");
  // 7 is the declared NODATA_value here, so the third cell is the null. The two large numbers are
  // the ends of what an integer cell can hold, as -2147483648 is the code of no value.
  const std::vector<double> expected = {-9999, 0, kNoValue, 2147483647, -2147483647, 3};
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    const std::string grid = dir.File(std::string(storage) + ".grid9");
    ASSERT_EQ(RunTool({"import", dir.File("in.asc"), grid, "--storage", storage}).status, 0);
    GridContents a = ReadGrid(grid);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.header.DataFormat(), grid9::kLongCells);
    EXPECT_EQ(a.values, expected);
    EXPECT_DOUBLE_EQ(a.header.mbr[2], -4.0);  // 3 cells of dx 2
    EXPECT_DOUBLE_EQ(a.header.mbr[3], 6.0);   // 2 cells of dy 0.5

    const std::string text = dir.File(std::string(storage) + ".asc");
    ASSERT_EQ(RunTool({"export", grid, text}).status, 0);
    const std::vector<std::uint8_t> bytes = grid9::testing::ReadBytes(text);
    const std::string exported(bytes.begin(), bytes.end());
    // -9999 is taken by a real cell, so export moves on to -99999. The cells are not square, so
    // one cellsize could not describe them and dx and dy are written.
    EXPECT_NE(exported.find("dx 2\ndy 0.5\nNODATA_value -99999\n"), std::string::npos) << exported;
    const std::string again = dir.File(std::string(storage) + "-again.grid9");
    ASSERT_EQ(RunTool({"import", text, again, "--storage", storage}).status, 0);
    // Had export used -9999 for its nulls, the first cell would come back as a null here.
    EXPECT_EQ(ReadGrid(again).values, expected);
  }
}

TEST(ImportExport, TypeAndStorageOptions) {
  TempDir dir;
  WriteText(dir.File("in.asc"), kFloatText);
  // --type int rounds to the nearest integer.
  ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("i.grid9"), "--type", "int"}).status, 0);
  GridContents i = ReadGrid(dir.File("i.grid9"));
  EXPECT_EQ(i.header.DataFormat(), grid9::kLongCells);
  // The halves 2.5 and -0.5 come out as 2 and 0, so a rule that rounds halves away from zero would
  // fail here.
  EXPECT_EQ(i.values, (std::vector<double>{1, 2, kNoValue, 4, 5, 6, 7, 8, -0, 10, 11, 1000}));
  // Scaled keeps floating-point values to within the code step.
  ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("s.grid9"), "--storage", "scaled"}).status, 0);
  GridContents s = ReadGrid(dir.File("s.grid9"));
  EXPECT_EQ(s.header.Compression(), grid9::kScaledRunLength);
  const std::vector<double> expected = {1.25, 2.5, kNoValue, 4, 5, 6.125, 7, 8, -0.5, 10, 11, 1000};
  ASSERT_EQ(s.values.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(s.values[k], expected[k], 1e-6) << k;
  // rle holds integers only: values that are not whole become scaled codes.
  ToolResult r = RunTool({"import", dir.File("in.asc"), dir.File("r.grid9"), "--storage", "rle"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("scaled float"), std::string::npos) << r.out;
  EXPECT_EQ(ReadGrid(dir.File("r.grid9")).header.Compression(), grid9::kScaledRunLength);
  ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("ri.grid9"), "--storage", "rle", "--type", "int"}).status,
            0);
  // Run-length storage must give the same integers as the plain cells read above.
  EXPECT_EQ(ReadGrid(dir.File("ri.grid9")).values, i.values);
  // A value that rounds to -2147483648, the code of no value, does not fit.
  WriteText(dir.File("low.asc"), "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 -2147483647.6\n");
  // -2147483647.6 is nearer to -2147483648 than to -2147483647. Stored as that code, a real value
  // would read back as a null.
  const ToolResult low = RunTool({"import", dir.File("low.asc"), dir.File("low.grid9"), "--type", "int"});
  EXPECT_EQ(low.status, 1);
  EXPECT_TRUE(OneErrorLine(low.err, "does not fit a 32-bit integer cell")) << low.err;
  EXPECT_FALSE(grid9::testing::Exists(dir.File("low.grid9")));
}

// One bad text grid. The test writes text to in.asc, so error begins with that name and the number
// of the line at fault, and it may stop short of the full message.
struct Malformed {
  const char* name;
  const char* text;
  const char* error;  // expected in the one error line
};

const Malformed kMalformed[] = {
    {"missing ncols", "nrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n5\n", "in.asc:5: the header has no 'ncols'"},
    {"missing cellsize", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\n5\n", "in.asc:5: the header has no 'cellsize'"},
    {"missing corner", "ncols 1\nnrows 1\nyllcorner 0\ncellsize 1\n5\n", "in.asc:5: the header has no 'xllcorner'"},
    {"too few values", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3\n",
     "in.asc:7: too few values: 2 columns x 2 rows make 4, found 3"},
    {"too many values", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3\n",
     "in.asc:7: too many values"},
    {"value not a number", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 x4\n",
     "in.asc:7: 'x4' is not a number"},
    {"value not finite", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n\n-inf\n",
     "in.asc:7: '-inf' is not a number"},
    {"key value not a number", "ncols 2\nnrows two\n", "in.asc:2: the value of 'nrows' is not a number: 'two'"},
    {"key without value", "ncols 2\nnrows\n4 5\n", "in.asc:2: 'nrows' has no value"},
    {"unknown key", "ncols 1\ncolour red\n", "in.asc:2: unknown key 'colour'"},
    {"key twice", "ncols 1\nNCOLS 1\n", "in.asc:2: 'NCOLS' is given twice"},
    {"too many columns", "ncols 40000\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n",
     "in.asc:1: ncols is 40000, more than a grid holds (32767)"},
    {"no columns", "ncols 0\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n", "in.asc:1: ncols must be a whole number"},
    {"fractional rows", "ncols 1\nnrows 1.5\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n",
     "in.asc:2: nrows must be a whole number"},
    {"grid too large for a file", "ncols 32767\nnrows 32767\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n",
     "in.asc:1: 32767 x 32767 integer cells need"},
    {"zero cell size", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 0\n1\n",
     "in.asc:5: the cell size must be greater than 0"},
    {"empty file", "", "in.asc:1: the header has no 'ncols'"},
};

TEST(ImportExport, MalformedTextNamesTheLineAndLeavesNoOutput) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    // A new directory for each case, so the listing below cannot show files from an earlier one.
    TempDir dir;
    WriteText(dir.File("in.asc"), m.text);
    ToolResult r = RunTool({"import", dir.File("in.asc"), dir.File("out.grid9")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, m.error)) << r.err;
    // Listing the directory also catches a temporary file left under another name.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.asc"});
  }
}

TEST(ImportExport, FailureKeepsAnExistingOutputIntact) {
  TempDir dir;
  WriteText(dir.File("good.asc"), kFloatText);
  ASSERT_EQ(RunTool({"import", dir.File("good.asc"), dir.File("out.grid9")}).status, 0);
  const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(dir.File("out.grid9"));
  // The header is valid and asks for 12 cells but only 3 follow, so the failure comes from the
  // values and not from the header.
  WriteText(dir.File("bad.asc"), "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n");
  EXPECT_EQ(RunTool({"import", dir.File("bad.asc"), dir.File("out.grid9")}).status, 1);
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("out.grid9")), before);
  // Catches a partly written file beside the output, which comparing out.grid9 alone would miss.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bad.asc", "good.asc", "out.grid9"}));
}

TEST(ImportExport, ExportRefusesAGridWithoutBounds) {
  TempDir dir;
  GridRecipe recipe;
  recipe.columns = 2;
  recipe.rows = 1;
  recipe.values = {1, 2};
  // The recipe sets no mbr, yet building the grid succeeds, so the refusal below comes from
  // export.
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), recipe));
  ToolResult r = RunTool({"export", dir.File("g.grid9"), dir.File("g.asc")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "has no usable bounds")) << r.err;
  EXPECT_FALSE(grid9::testing::Exists(dir.File("g.asc")));
}

}  // namespace
}  // namespace gridtool_test
