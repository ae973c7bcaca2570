// render --colors / --ramp and the colors command: gdaldem colour files
// (values, percentages, nv, separators), the header's ramp rewritten in
// place with cells and hillshade layer kept, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;
using Pixel = std::array<int, 4>;

// Widens the four bytes, alpha last, to int, so a failed comparison prints numbers instead of
// characters.
Pixel At(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* v = p.At(x, y);
  return {v[0], v[1], v[2], v[3]};
}

// 4 x 1 cells 0, 50, 100 and none, range 0..100, a header ramp of one red entry.
GridRecipe FourCells() {
  GridRecipe s;
  s.columns = 4;
  s.rows = 1;
  s.values = {0, 50, 100, kNoValue};
  s.maxVal = 100;
  s.mbr[2] = 4;
  s.mbr[3] = 1;
  s.colors.count = 1;
  // The bytes stand in the order blue, green, red, reserved, so this is red and renders as 255, 0,
  // 0.
  s.colors.colors[0] = {0, 0, 255, 0};
  return s;
}

TEST(Colours, RenderTakesAColourFileOrARampInPlaceOfTheHeaders) {
  // Cell 50 shows the interpolation: halfway between 0 and 255 is 127.5, which rounds to 128, both
  // for the alpha of the first case and for gray. In the third case the entries are at 25 and 75,
  // so cells 0 and 100 lie outside them and take the nearest end colour, while cell 50 gets (10 +
  // 90) / 2 = 50. Without an nv line the empty cell is fully transparent.
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* file;  // the colour file, when the options name one
    Pixel expected[4];
  } cases[] = {
      {"values with alpha", {"--colors"}, "0 0 0 0 0\n100 200 100 50 255\n",
       {{0, 0, 0, 0}, {100, 50, 25, 128}, {200, 100, 50, 255}, {0, 0, 0, 0}}},
      {"percentages, out of order", {"--colors"}, "100% 200 100 50\n0% 0 0 0\n",
       {{0, 0, 0, 255}, {100, 50, 25, 255}, {200, 100, 50, 255}, {0, 0, 0, 0}}},
      {"nv, comments, commas, colons, tabs, CRLF", {"--colors"},
       "# elevation colours\r\n\r\n25,10,20,30  # low\r\n75:90:80:70\r\nnv\t1\t2\t3\t4\r\n",
       {{10, 20, 30, 255}, {50, 50, 50, 255}, {90, 80, 70, 255}, {1, 2, 3, 4}}},
      {"built-in ramp over the header's range", {"--ramp", "gray"}, nullptr,
       {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}}},
      {"the header's own ramp", {}, nullptr,
       {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), FourCells()));
    std::vector<std::string> args = {"render", dir.File("g.grid9"), dir.File("g.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The path is added last as the value of --colors, so a case with a file must have --colors as
    // its final option.
    if (c.file != nullptr) {
      WriteText(dir.File("colours.txt"), c.file);
      args.push_back(dir.File("colours.txt"));
    }
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Picture p = ReadPng(dir.File("g.png"));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.width, 4u);
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(At(p, x, 0), c.expected[x]) << "cell " << x;
  }
}

TEST(Colours, BadColourFilesAndOptionsAreRefused) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), FourCells()));
  const struct {
    const char* file;
    const char* reason;
  } files[] = {
      {"0 0 0 0\n100 0 0\n", "line 2"},
      {"0 0 0 256\n", "'256' is not a colour component"},
      {"low 1 2 3\n", "'low' is not a value"},
      {"x% 1 2 3\n", "'x%' is not a percentage"},
      {"# only nv\nnv 0 0 0 0\n", "holds no colour for a value"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    WriteText(dir.File("bad.txt"), f.file);
    // Both commands must refuse a file with the same reason. Only render takes an output path, as
    // colors works on the grid itself.
    for (const char* command : {"render", "colors"}) {
      std::vector<std::string> args = {command, dir.File("g.grid9")};
      if (std::string(command) == "render") args.push_back(dir.File("g.png"));
      args.insert(args.end(), {"--colors", dir.File("bad.txt")});
      ToolResult r = RunTool(args);
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_TRUE(OneErrorLine(r.err, f.reason)) << r.err;
    }
  }
  // These four are faults in the command line and give status 2: two sources of colour at once, an
  // unknown ramp, or no source at all. A colour file that cannot be opened, below, is a fault in
  // the data and gives 1.
  EXPECT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("g.png"), "--ramp", "gray", "--colors", "x"}).status, 2);
  EXPECT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("g.png"), "--ramp", "pink"}).status, 2);
  EXPECT_EQ(RunTool({"colors", dir.File("g.grid9")}).status, 2);
  EXPECT_EQ(RunTool({"colors", dir.File("g.grid9"), "--ramp", "gray", "--colors", "x"}).status, 2);
  ToolResult missing = RunTool({"colors", dir.File("g.grid9"), "--colors", dir.File("none.txt")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(OneErrorLine(missing.err, "cannot open")) << missing.err;

  GridRecipe classes;
  classes.columns = classes.rows = 1;
  classes.values = {0};
  classes.gridClass = grid9::kClassified;
  classes.colors.count = 1;
  // The descriptions are non-const pointers, hence the cast. The literal must not be written
  // through it.
  classes.colors.descriptions[0] = const_cast<char*>("water");
  ASSERT_TRUE(MakeGrid(dir.File("c.grid9"), classes));
  const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(dir.File("c.grid9"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"render", dir.File("c.grid9"), dir.File("c.png"), "--ramp", "gray"},
           {"colors", dir.File("c.grid9"), "--ramp", "gray"}}) {
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, "is a classified grid")) << r.err;
  }
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("c.grid9")), before);
  // Neither g.png nor c.png is in the list: no refused render left an image, and no temporary file
  // stayed behind.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bad.txt", "c.grid9", "g.grid9"}));
}

TEST(Colours, ColorsCommandRewritesTheRampAndKeepsCellsAndHillshade) {
  for (auto compression : {grid9::kUncompressed, grid9::kRunLength, grid9::kScaledRunLength}) {
    SCOPED_TRACE(compression);
    TempDir dir;
    GridRecipe recipe;
    recipe.columns = 5;
    recipe.rows = 9;  // more than two chunks of four rows
    recipe.compression = compression;
    recipe.format = grid9::kLongCells;
    recipe.minVal = -3;
    recipe.maxVal = 97;
    recipe.mbr[2] = 5;
    recipe.mbr[3] = 9;
    recipe.coordSys = "EPSG:32631";
    // Every seventh cell, from cell 3 on, is empty. Scaled storage gets fractions, up to 44 * 2.2
    // - 3 = 93.8, and the other two kinds get whole numbers up to 85. All of them lie within the
    // header's -3 to 97.
    for (int i = 0; i < 45; ++i) recipe.values.push_back(i % 7 == 3 ? kNoValue : (compression == grid9::kScaledRunLength ? i * 2.2 - 3 : i * 2 - 3));
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), recipe));
    // The layer must exist before the colours change, or there would be nothing to show that it is
    // kept.
    ASSERT_EQ(RunTool({"hillshade", dir.File("g.grid9")}).status, 0);
    const GridContents before = ReadGrid(dir.File("g.grid9"));
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(before.shades.size(), 45u);

    // The entries are out of order, and the percentage is taken over the header's range: 50% of -3
    // to 97 is -3 + 0.5 * 100 = 47.
    WriteText(dir.File("c.txt"), "50% 10 20 30 128\n-3 1 2 3\n97 250 240 230\nnv 9 8 7\n");
    ToolResult r = RunTool({"colors", dir.File("g.grid9"), "--colors", dir.File("c.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents after = ReadGrid(dir.File("g.grid9"));
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.values, before.values);  // every cell, scaled codes included
    EXPECT_EQ(after.shades, before.shades);
    EXPECT_EQ(after.header.Compression(), compression);
    EXPECT_EQ(after.header.minVal, -3);
    EXPECT_EQ(after.header.maxVal, 97);
    const grid9::ColorInflections& ramp = after.header.inflections;
    ASSERT_EQ(ramp.count, 3);  // sorted by value
    EXPECT_EQ(ramp.values[0], -3);
    EXPECT_EQ(ramp.values[1], 47);
    EXPECT_EQ(ramp.values[2], 97);
    EXPECT_EQ(ramp.colors[1].rgbRed, 10);
    EXPECT_EQ(ramp.colors[1].rgbGreen, 20);
    EXPECT_EQ(ramp.colors[1].rgbBlue, 30);
    // The nv line gives no alpha, so empty cells become opaque and take its colour.
    EXPECT_EQ(after.header.nullTransparent, 0);
    EXPECT_EQ(after.header.nullColor.rgbRed, 9);
    EXPECT_EQ(after.header.nullColor.rgbBlue, 7);
    char coordSys[256];
    after.header.GetCoordSys(coordSys, sizeof coordSys);
    EXPECT_STREQ(coordSys, "EPSG:32631");

    // A built-in ramp over the header's range; nothing left beside the file.
    ASSERT_EQ(RunTool({"colors", dir.File("g.grid9"), "--ramp", "gray"}).status, 0);
    after = ReadGrid(dir.File("g.grid9"));
    // The second rewrite replaces the three entries with two, at the ends of the range. Cells and
    // shades are still compared with the state before the first rewrite, so a loss in either step
    // shows.
    ASSERT_EQ(after.header.inflections.count, 2);
    EXPECT_EQ(after.header.inflections.values[0], -3);
    EXPECT_EQ(after.header.inflections.values[1], 97);
    EXPECT_EQ(after.header.inflections.colors[1].rgbGreen, 255);
    EXPECT_EQ(after.values, before.values);
    EXPECT_EQ(after.shades, before.shades);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"c.txt", "g.grid9"}));
  }
}

}  // namespace
}  // namespace gridtool_test
