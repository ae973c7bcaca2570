// info, the demo, and the command-line conventions every command shares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// Runs the tool through RunTool and checks what a user or script sees: exit status, standard
// output, standard error and the files left on disk. Status 0 is success, 1 a command that failed
// at its work and 2 a command line that was refused. The command-line tests are driven by tables
// of arguments, the info tests share a fixture that builds a small grid with known statistics, and
// the demo tests read back what the command wrote. Files go into a TempDir, so each test starts
// with an empty directory.
const char* const kCommands[] = {"info",  "import", "export", "convert", "hillshade",
                                 "render", "focal", "calc",   "colors",  "demo"};

// Help is read in a terminal: no line wider than 90 columns.
void ExpectLinesFit(const std::string& text, const std::string& what) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, 90u) << what << ": " << text.substr(start, end - start);
    // Steps over the newline. After a last line without one, end is the text size, so start passes
    // it and the loop ends: "ab\ncd" gives 0..2, then 3..5, then start is 6. Lengths are in bytes,
    // so a non-ASCII character counts more than once.
    start = end + 1;
  }
}

TEST(Cli, EveryCommandHasHelp) {
  for (const char* c : kCommands) {
    ToolResult r = RunTool({c, "--help"});
    EXPECT_EQ(r.status, 0) << c;
    // A reverse search from position 0 can match only at 0, so this means "starts with".
    EXPECT_EQ(r.out.rfind(std::string("usage: gridtool ") + c, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    ExpectLinesFit(r.out, c);
  }
  ToolResult top = RunTool({"--help"});
  EXPECT_EQ(top.status, 0);
  // The spaces on both sides make the name match as a whole word in the list, not as part of a
  // longer one.
  for (const char* c : kCommands) EXPECT_NE(top.out.find(std::string("  ") + c + " "), std::string::npos) << c;
  ExpectLinesFit(top.out, "gridtool --help");
}

TEST(Cli, UsageErrorsExitWithTwoAndOneLine) {
  // None of the files named here is made by the test, so status 2 rather than 1 also shows that
  // arguments are checked before a file is opened.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a", "b"},
      {"info", "a", "--colour"},
      {"info", "a", "--stats", "--stats"},
      {"info", "a", "--json=yes"},
      {"import", "in.asc", "out", "--ramp", "plaid"},
      {"import", "in.asc", "out", "--null-color", "blue"},
      {"focal", "a", "b"},
      {"focal", "a", "b", "--stat", "median"},
      {"focal", "a", "b", "--stat", "sum", "--radius", "-1"},
      {"calc", "out", "--op", "product", "a"},
  };
  for (const auto& args : cases) {
    ToolResult r = RunTool(args);
    // The first case has no arguments, so args[0] must not be touched for it.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(OneErrorLine(r.err, "")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, FailuresExitWithOneAndOneLine) {
  TempDir dir;
  grid9::testing::WriteBytes(dir.File("short"), {1, 2, 3});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"info", dir.File("missing.grid9")}, "cannot open"},
      {{"info", dir.File("short")}, "is not a grid9 grid file"},
      {{"info", dir.path()}, "is a directory"},
      {{"export", dir.File("short"), dir.File("x.asc")}, "is not a grid9 grid file"},
      {{"import", dir.File("missing.asc"), dir.File("x.grid9")}, "cannot open"},
      {{"focal", dir.File("short"), dir.File("x.grid9"), "--stat", "sum"}, "is not a grid9 grid file"},
  };
  for (const auto& c : cases) {
    ToolResult r = RunTool(c.first);
    EXPECT_EQ(r.status, 1) << c.first[0];
    EXPECT_TRUE(OneErrorLine(r.err, c.second)) << r.err;
  }
  // The input is the sole entry left: a failed export, import or focal leaves neither its output
  // nor a temporary file.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"short"});
}

// Builds a fresh grid for each test; the figures the tests expect follow from the recipe in SetUp.
class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GridRecipe s;
    s.columns = 4;
    s.rows = 9;
    // The first row of four cells has no value. The other 32 hold four 0s, eight each of 1, 2 and
    // 3, and four 4s: their sum is 64, so the mean is 2, and the variance is 48 / 32 = 1.5, whose
    // root is 1.22474.
    for (int i = 0; i < 36; ++i) s.values.push_back(i < 4 ? kNoValue : i / 8);  // runs compress well
    s.minVal = 0;
    s.maxVal = 4;
    s.compression = grid9::kRunLength;
    // The order is least x, least y, greatest x, greatest y. The width 4 over 4 columns and the
    // height 18 over 9 rows give the cell size 1 x 2.
    s.mbr[0] = -1;
    s.mbr[1] = -2;
    s.mbr[2] = 3;
    s.mbr[3] = 16;
    s.coordSys = "EPSG:4326";
    s.colors.count = 1;
    s.colors.values[0] = 2;
    // The bytes run blue, green, red, so this colour prints as #112233.
    s.colors.colors[0] = {0x33, 0x22, 0x11, 0};
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), s));
  }
  TempDir dir;
};

TEST_F(InfoTest, TextShowsTheHeaderAndStats) {
  const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(dir.File("g.grid9"));
  ToolResult r = RunTool({"info", dir.File("g.grid9"), "--stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline after the mean rules out trailing digits such as 2.0001.
  for (const char* part : {"4 x 9 cells (36)", "32-bit integer (1)", "rle (run-length chunks) (2)", "chunks:            3",
                           "compression ratio: ", "continuous (1)", "value range:       0 .. 4",
                           "x -1 .. 3, y -2 .. 16 (cells 1 x 2)", "EPSG:4326", "1 entries", "2              #112233",
                           "transparent", "hillshade layer:   no", "32 of 36 (4 without a value)",
                           "real minimum:      0", "real maximum:      4", "mean:              2\n", "std deviation:     1.22474"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // Reading must not alter the grid, even when --stats goes through its cells.
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("g.grid9")), before);
  // Only the header is read without --stats; nothing is left beside the file.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
}

TEST_F(InfoTest, JsonIsOneObject) {
  ToolResult r = RunTool({"info", dir.File("g.grid9"), "--json", "--stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
  // These fragments fix key order and spacing as well as values; the deviation is cut short so
  // that its later digits are free.
  for (const char* part :
       {"\"columns\": 4, \"rows\": 9", "\"storage\": \"rle\"", "\"chunks\": 3", "\"compression_ratio\": ",
        "\"bounds\": [-1, -2, 3, 16]", "\"coordsys\": \"EPSG:4326\"", "\"colors\": [{\"value\": 2, \"color\": \"#112233\"}]",
        "\"null_transparent\": true", "\"hillshade\": false", "\"stats\": {\"cells\": 36, \"nulls\": 4, \"min\": 0, \"max\": 4, \"mean\": 2, \"stddev\": 1.2247"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST(Demo, MakesEveryFileAndAPicture) {
  TempDir dir;
  // Neither directory level exists yet, so the command has to create both.
  const std::string where = dir.File("demo/nested");
  ToolResult r = RunTool({"demo", where});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("The files are in " + where), std::string::npos);
  EXPECT_NE(r.out.find("storage:           rle"), std::string::npos);
  Picture p = ReadPng(where + "/demo.png");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, 480u);
  EXPECT_EQ(p.height, 320u);
  GridContents plain = ReadGrid(where + "/terrain-plain.grid9");
  GridContents rle = ReadGrid(where + "/terrain-rle.grid9");
  // Grids that could not be read might compare as equal, so both reads must succeed first.
  ASSERT_TRUE(plain.ok && rle.ok);
  EXPECT_EQ(plain.values, rle.values);
  EXPECT_EQ(plain.shades, rle.shades);
  // Without this, two grids lacking a hillshade layer would pass the comparison above.
  EXPECT_FALSE(plain.shades.empty());
}

// A demo that fails takes back the files it wrote, and leaves what was
// there before it.
TEST(Demo, AFailedDemoTakesBackTheFilesItWrote) {
  TempDir dir;
  const std::string where = dir.path();
  // This has the name of a file the demo makes, so cleaning up by name alone would delete it.
  grid9::testing::WriteBytes(dir.File("demo.png"), {1, 2, 3});
  // The run-length grid cannot take its name: the demo fails after writing
  // the text grid and the plain grid.
  ASSERT_EQ(mkdir(dir.File("terrain-rle.grid9").c_str(), 0777), 0);
  ToolResult r = RunTool({"demo", where});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err.rfind("gridtool: ", 0), 0u) << r.err;
  // The text grid and the plain grid are gone, while the picture and the directory that were there
  // before remain.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"demo.png", "terrain-rle.grid9"}));
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("demo.png")), (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace gridtool_test
