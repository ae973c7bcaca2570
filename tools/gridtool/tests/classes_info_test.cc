// Classified grids from a class table, honest info on damaged files, nan as
// NODATA_value, square cells in export, and compressed grids read from a
// read-only mount.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// Reads the whole file in binary mode, so line ends reach the comparison as they are on disk. A
// file that cannot be opened gives an empty string rather than a failure here, so a missing export
// shows up in the caller's own check.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Eight cells in two rows: class 0 twice, 2 twice, 5 three times and one no-data cell. The class
// counts in the info check come from these rows.
const char kClassText[] =
    "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -1\n"
    "0 2 2 -1\n5 5 5 0\n";
// The export is compared with this text byte for byte, so it also fixes the form of an exported
// table: the heading line, ascending values, lower-case hex, and quotes only around the name that
// holds a comma. Values 1, 3 and 4 are left out on purpose of the checks on gaps.
const char kClassTable[] =
    "value,name,colour\n"
    "0,Water,#0000ff\n"
    "2,\"Forest, mixed\",#00aa00\n"
    "5,Town,#808080\n";

TEST(Classes, RoundTripThroughImportInfoAndExport) {
  TempDir dir;
  WriteText(dir.File("in.asc"), kClassText);
  WriteText(dir.File("classes.csv"), kClassTable);
  // The storage name goes into the grid, text and table names, so the two passes do not share
  // those files. Only again.grid9 is written twice.
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    const std::string grid = dir.File(std::string(storage) + ".grid9");
    ToolResult r = RunTool({"import", dir.File("in.asc"), grid, "--classes", dir.File("classes.csv"), "--storage", storage});
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(grid);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.header.Class(), grid9::kClassified);
    EXPECT_EQ(g.values, (std::vector<double>{0, 2, 2, kNoValue, 5, 5, 5, 0}));
    // The highest value in the table is 5, so there are six entries, 0 to 5, with unnamed ones at
    // 1, 3 and 4.
    ASSERT_EQ(g.header.inflections.count, 6);  // class i describes the cells holding i
    EXPECT_STREQ(g.header.inflections.descriptions[2], "Forest, mixed");
    // EXPECT_STREQ tells a null pointer from an empty string, so a gap in the table must read back
    // as a real, empty description.
    EXPECT_STREQ(g.header.inflections.descriptions[1], "");
    EXPECT_EQ(g.header.inflections.colors[5].rgbRed, 0x80);

    r = RunTool({"info", grid, "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The class lines are searched only from this heading on, so a similar line earlier in the
    // report cannot satisfy them. The assert must come first, because substr throws when given
    // npos.
    const std::size_t at = r.out.find("cells by class:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string counts = r.out.substr(at);
    // Class 1 is in the list too: a gap in the table is still reported, with 0 cells and an empty
    // name after the two spaces.
    for (const char* line : {"    0             2  Water\n", "    2             2  Forest, mixed\n",
                             "    5             3  Town\n", "    1             0  \n"})
      EXPECT_NE(counts.find(line), std::string::npos) << line << counts;
    r = RunTool({"info", grid, "--stats", "--json"});
    EXPECT_NE(r.out.find("{\"class\": 5, \"cells\": 3}"), std::string::npos) << r.out;

    const std::string table = dir.File(std::string(storage) + ".csv");
    r = RunTool({"export", grid, dir.File(std::string(storage) + ".asc"), "--classes", table});
    ASSERT_EQ(r.status, 0) << r.err;
    // Byte equality also shows that the gaps the grid stores at 1, 3 and 4 are not written out as
    // rows.
    EXPECT_EQ(ReadText(table), kClassTable);
    // The exported cells and table import to the same grid.
    ASSERT_EQ(RunTool({"import", dir.File(std::string(storage) + ".asc"), dir.File("again.grid9"), "--classes", table})
                  .status,
              0);
    EXPECT_EQ(ReadGrid(dir.File("again.grid9")).values, g.values);
  }
}

// A refusal must give the right exit status, a single error line and no output file. Status 1
// stands for bad data in the table or grid, 2 for options that do not go together.
TEST(Classes, RefusalsLeaveNoOutput) {
  TempDir dir;
  WriteText(dir.File("in.asc"), kClassText);
  WriteText(dir.File("classes.csv"), kClassTable);
  struct Case {
    const char* name;
    std::string table;  // "" keeps classes.csv
    std::vector<std::string> extra;
    int status;
    const char* part;
  };
  // These tables have no heading line, so the number after bad.csv counts from 1 at the first
  // entry. Columns and rows count from 0: the first row of the grid is 0 2 2 -1, so with class 2
  // missing the first cell at fault is column 1, row 0.
  const std::vector<Case> cases = {
      {"a value without a class", "0,Water,#0000ff\n5,Town,#808080\n", {}, 1, "the value 2 at column 1, row 0 has no class"},
      {"a value out of range", "0,Water,#0000ff\n300,Town,#808080\n", {}, 1, "bad.csv:2: the value '300'"},
      {"a bad colour", "0,Water,blue\n", {}, 1, "bad.csv:1: the colour 'blue'"},
      {"a value twice", "0,Water,#0000ff\n0,Sea,#0000ff\n", {}, 1, "bad.csv:2: the value 0 is given twice"},
      {"a missing field", "0,Water\n", {}, 1, "bad.csv:1: expected value,name,colour"},
      {"with --ramp", "", {"--ramp", "gray"}, 2, "--classes gives the colours"},
      {"with scaled storage", "", {"--storage", "scaled"}, 2, "--storage plain or rle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // bad.csv is rewritten for each case that brings its own table. The two option cases use the
    // good table, so only the options can cause their refusal.
    const std::string table = c.table.empty() ? dir.File("classes.csv") : dir.File("bad.csv");
    if (!c.table.empty()) WriteText(table, c.table);
    std::vector<std::string> args = {"import", dir.File("in.asc"), dir.File("out.grid9"), "--classes", table};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(OneErrorLine(r.err, c.part)) << r.err;
    // The directory is shared by the whole loop and nothing in it creates out.grid9 on purpose, so
    // a file left by one case would fail this check.
    EXPECT_FALSE(grid9::testing::Exists(dir.File("out.grid9")));
  }
  // A continuous grid has no table to export.
  ASSERT_EQ(RunTool({"import", dir.File("in.asc"), dir.File("plain.grid9")}).status, 0);
  ToolResult r = RunTool({"export", dir.File("plain.grid9"), dir.File("x.asc"), "--classes", dir.File("x.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "is not a classified grid")) << r.err;
}

// A 20 x 10 grid with two halves of runs, in the given storage.
GridRecipe Recipe(grid9::CellCompression compression) {
  GridRecipe g;
  g.columns = 20;
  g.rows = 10;
  g.compression = compression;
  g.maxVal = 100;
  g.mbr[2] = 20;
  g.mbr[3] = 10;
  // Rows 0 to 4 are one long run of 7. From cell 100 on the values count up and wrap, 26 to 36 and
  // then 0 again at cell 111, so neighbours differ. Run-length storage thus meets both its best
  // and its worst kind of data.
  for (int i = 0; i < 200; ++i) g.values.push_back(i < 100 ? 7 : i % 37);
  return g;
}

// Overwrites four bytes in place, lowest byte first: 5000000 is 0x4C4B40 and is stored as 40 4B 4C
// 00. The vector must already reach at + 4 bytes, since it is not grown.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Info, CutAndDamagedFilesExitOneWithTheReason) {
  struct Case {
    const char* name;
    grid9::CellCompression compression;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Their
    // auto& parameter is fixed to the byte vector by this type.
    void (*damage)(std::vector<std::uint8_t>&);
    const char* reason;
  };
  // The plain file needs 5216 bytes: 4416 before the cells, then 200 cells of 4 bytes. Cutting at
  // 4416 therefore leaves not one cell. The last two cases keep the file's length and change a
  // single index field, at byte 4432 or 4436, so only a check of the index against the file can
  // find them.
  const Case cases[] = {
      {"plain cut after its header", grid9::kUncompressed, [](auto& b) { b.resize(4416); },
       "is 4416 bytes, its cells need 5216"},
      {"rle cut after its header", grid9::kRunLength, [](auto& b) { b.resize(4416); },
       "its chunk index lies outside the file"},
      {"rle index entry past the end", grid9::kRunLength, [](auto& b) { PutU32(b, 4416 + 8 + 8, 5000000); },
       "chunk 1 is damaged (its words end at byte"},
      {"rle index entry of too few words", grid9::kRunLength, [](auto& b) { PutU32(b, 4416 + 8 + 8 + 4, 1); },
       "chunk 1 is damaged (its "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("g.grid9");
    ASSERT_TRUE(MakeGrid(path, Recipe(c.compression)));
    // The file must pass before it is damaged. Otherwise a fault in making the grid could pass for
    // the refusal expected below.
    ASSERT_EQ(RunTool({"info", path}).status, 0);
    std::vector<std::uint8_t> bytes = grid9::testing::ReadBytes(path);
    c.damage(bytes);
    grid9::testing::WriteBytes(path, bytes);
    // The empty string stands for no option and is not passed on. The damage must be found by
    // plain info as well, not only when --stats has to read the cells.
    for (const char* stats : {"", "--stats"}) {
      std::vector<std::string> args = {"info", path};
      if (*stats) args.push_back(stats);
      ToolResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      // Nothing may reach standard output before the refusal, so a reader of the output never sees
      // half a report.
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(OneErrorLine(r.err, c.reason)) << r.err;
    }
  }
}

TEST(ImportExport, NanAsNodataValue) {
  TempDir dir;
  // GDAL writes floating-point rasters whose no-data is NaN this way.
  WriteText(dir.File("in.asc"),
            "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value nan\nnan 1.5 -NaN\n");
  ToolResult r = RunTool({"import", dir.File("in.asc"), dir.File("g.grid9")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both nan and -NaN become no-data: neither the sign nor the letter case matters.
  EXPECT_EQ(ReadGrid(dir.File("g.grid9")).values, (std::vector<double>{kNoValue, 1.5, kNoValue}));
  // Without a nan NODATA_value, nan is no number.
  WriteText(dir.File("bad.asc"), "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnan\n");
  r = RunTool({"import", dir.File("bad.asc"), dir.File("b.grid9")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "bad.asc:6: 'nan' is not a number")) << r.err;
}

TEST(ImportExport, WordsAcrossReadBlocksAndAtTheVeryEnd) {
  // The text is read in blocks of a few megabytes: words that straddle a
  // block's end, and a last value with no line end after it, read whole.
  struct Case {
    const char* name;
    int columns, rows;
    const char* end;
  };
  // The large case has 1.5 million values of about 13 bytes with their separator, some 19 MB of
  // text, so words fall across the ends of several blocks.
  const Case cases[] = {{"small, no line end", 3, 2, ""},
                        {"small, spaces at the end", 3, 2, "  \t"},
                        {"several blocks, no line end", 1500, 1000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string text = "ncols " + std::to_string(c.columns) + "\nnrows " + std::to_string(c.rows) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
    std::vector<double> expected;
    for (int i = 0; i < c.columns * c.rows; ++i) {
      // The product is formed in 64 bits, since 1499999 * 7919 is about 11.9 billion and overflows
      // an int. The quarter is exact in binary and in the six decimals of to_string, so the values
      // can be compared for equality: cell 1 is 7919.25.
      const double v = static_cast<double>(static_cast<long long>(i) * 7919 % 100003) + 0.25;
      expected.push_back(v);
      text += std::to_string(v);
      // No separator follows the last value, so what ends the file is exactly c.end. With 3
      // columns the line breaks after cell 2, and cell 5 gets nothing.
      if (i + 1 < c.columns * c.rows) text += (i + 1) % c.columns ? " " : "\n";
    }
    WriteText(dir.File("in.asc"), text + c.end);
    ToolResult r = RunTool({"import", dir.File("in.asc"), dir.File("g.grid9")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadGrid(dir.File("g.grid9")).values, expected);
  }
}

TEST(ImportExport, CellsSquareWithinToleranceExportAsCellsize) {
  struct Case {
    double width, height;
    bool square;
  };
  // 95 x 90 cells of 1/120 degree, as a geographic DEM's bounds give them.
  const Case cases[] = {{0.008333333333, 0.00833333333300001, true},
                        {30, 30, true},
                        {0.008333333333, 0.00833333, false},
                        {2, 0.5, false}};
  // The first pair differs by about 1e-17 and must count as square. The third differs by about
  // 3e-9, some 4 parts in 10 million, and must not, so the tolerance has to lie between the two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TempDir dir;
    GridRecipe g;
    g.columns = 95;
    g.rows = 90;
    g.maxVal = 1;
    g.mbr[0] = 5.741666666667;
    g.mbr[1] = 49.441666666667;
    // The far corners are rounded when the origin is added, so a width and height worked back from
    // the bounds can differ in their last digits even where the input sizes are equal.
    g.mbr[2] = g.mbr[0] + c.width * g.columns;
    g.mbr[3] = g.mbr[1] + c.height * g.rows;
    g.values.assign(95 * 90, 1);
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), g));
    ASSERT_EQ(RunTool({"export", dir.File("g.grid9"), dir.File("g.asc")}).status, 0);
    const std::string text = ReadText(dir.File("g.asc"));
    // The leading newline ties the match to the start of a line. Together with the next check it
    // demands exactly one of the two forms, cellsize or dx.
    EXPECT_EQ(text.find("\ncellsize ") != std::string::npos, c.square) << text.substr(0, 120);
    EXPECT_EQ(text.find("\ndx ") != std::string::npos, !c.square) << text.substr(0, 120);
  }
}

// The names are sorted because readdir promises no order. Names starting with a dot are kept apart
// from the two directory links, so a hidden temporary file shows too. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadOnlyData, CompressedGridOnAReadOnlyMountReadsAndStaysUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  TempDir dir;
  const std::string mnt = dir.File("ro");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The destructor also runs when a failed ASSERT leaves the test early. Being declared after dir,
  // it runs before dir is destroyed, so the mount is gone by then. MNT_DETACH lets go of the mount
  // even while it is busy.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string grid = mnt + "/g.grid9";
  for (grid9::CellCompression c : {grid9::kRunLength, grid9::kScaledRunLength}) {
    ASSERT_TRUE(MakeGrid(grid, Recipe(c)));
    const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(grid);
    // Root passes over file permission bits, so a read-only mount is what really stops writes
    // here. The grid has to be made before this step.
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m"), 0);
    ToolResult r = RunTool({"info", grid, "--stats"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cells with values: 200 of 200"), std::string::npos) << r.out;
    r = RunTool({"export", grid, dir.File("out.asc")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(grid9::testing::ReadBytes(grid), before);
    // The listing catches a side file, such as an unpacked copy, that the byte comparison of the
    // grid would miss.
    EXPECT_EQ(Entries(mnt), std::vector<std::string>{"g.grid9"});
    // Leaving out MS_RDONLY makes the mount writable again, which the removal below and the next
    // pass's MakeGrid both need.
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
    ASSERT_EQ(std::remove(grid.c_str()), 0);
  }
}

}  // namespace
}  // namespace gridtool_test
