// render: small known grids checked pixel by pixel in the PNG read back.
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

Pixel At(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* v = p.At(x, y);
  return {v[0], v[1], v[2], v[3]};
}

grid9::RGBQUAD Rgb(int r, int g, int b) {
  return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 0};
}

// 3 x 2 cells, ramp 0 -> black, 100 -> (200, 100, 40), 200 -> (0, 255, 255).
GridRecipe RampGrid() {
  GridRecipe s;
  s.columns = 3;
  s.rows = 2;
  s.values = {-10, 50, 100, 25, kNoValue, 150};
  s.minVal = -10;
  s.maxVal = 150;
  s.mbr[2] = 3;
  s.mbr[3] = 2;
  s.colors.count = 3;
  s.colors.values[0] = 0;
  s.colors.colors[0] = Rgb(0, 0, 0);
  s.colors.values[1] = 200;  // entries need not be in order
  s.colors.colors[1] = Rgb(0, 255, 255);
  s.colors.values[2] = 100;
  s.colors.colors[2] = Rgb(200, 100, 40);
  return s;
}

const Pixel kRampPixels[6] = {
    {0, 0, 0, 255},        // -10: below the first entry
    {100, 50, 20, 255},    // 50: half way from 0 to 100
    {200, 100, 40, 255},   // 100: an entry
    {50, 25, 10, 255},     // 25
    {0, 0, 0, 0},          // no value, transparent
    {100, 178, 148, 255},  // 150: half way from 100 to 200, rounded
};

TEST(Render, ContinuousGridFollowsTheRampPixelByPixel) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), RampGrid()));
  ToolResult r = RunTool({"render", dir.File("g.grid9"), dir.File("g.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  Picture p = ReadPng(dir.File("g.png"));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.width, 3u);
  ASSERT_EQ(p.height, 2u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(At(p, i % 3, i / 3), kRampPixels[i]) << "pixel " << i;
}

TEST(Render, WidthScalesByNearestCell) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), RampGrid()));
  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("big.png"), "--width", "6"}).status, 0);
  Picture big = ReadPng(dir.File("big.png"));
  ASSERT_TRUE(big.ok);
  ASSERT_EQ(big.width, 6u);
  ASSERT_EQ(big.height, 4u);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(At(big, x, y), kRampPixels[(y / 2) * 3 + x / 2]) << x << "," << y;
  }
  // Two pixels across three cells: each shows the cell under its centre.
  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("small.png"), "--width", "2"}).status, 0);
  Picture small = ReadPng(dir.File("small.png"));
  ASSERT_TRUE(small.ok);
  ASSERT_EQ(small.width, 2u);
  ASSERT_EQ(small.height, 1u);
  EXPECT_EQ(At(small, 0, 0), kRampPixels[3]);
  EXPECT_EQ(At(small, 1, 0), kRampPixels[5]);
}

TEST(Render, HillshadeLayerDarkensAndNullColourIsOpaque) {
  TempDir dir;
  GridRecipe recipe = RampGrid();
  recipe.nullTransparent = 0;
  recipe.nullColor = Rgb(9, 8, 7);
  recipe.compression = grid9::kRunLength;  // any storage renders alike
  recipe.values[1] = 60;                   // whole values for rle
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), recipe));
  {
    grid9::HillshadeGrid* layer = nullptr;
    std::unique_ptr<grid9::ReadGrid> grid(grid9::AddHillshadeToGridFile(dir.File("g.grid9").c_str(), &layer));
    ASSERT_TRUE(grid);
    const std::int16_t shades[6] = {255, 51, 0, 255, 0, 300};
    for (int i = 0; i < 6; ++i) layer->SetItem(grid9::GridPosition(i % 3, i / 3), shades[i]);
  }
  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("shaded.png")}).status, 0);
  Picture p = ReadPng(dir.File("shaded.png"));
  ASSERT_TRUE(p.ok);
  // Each channel times 0.3 + 0.7 x shade / 255, rounded; alpha kept.
  EXPECT_EQ(At(p, 0, 0), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(At(p, 1, 0), (Pixel{53, 26, 11, 255}));  // 60 -> (120, 60, 24), x 0.44
  EXPECT_EQ(At(p, 2, 0), (Pixel{60, 30, 12, 255}));  // shade 0: x 0.3
  EXPECT_EQ(At(p, 0, 1), kRampPixels[3]);            // shade 255: unchanged
  EXPECT_EQ(At(p, 1, 1), (Pixel{9, 8, 7, 255}));     // no value: the null colour, never shaded
  EXPECT_EQ(At(p, 2, 1), kRampPixels[5]);            // shade above 255 counts as 255

  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("plain.png"), "--no-hillshade"}).status, 0);
  Picture q = ReadPng(dir.File("plain.png"));
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(At(q, 1, 0), (Pixel{120, 60, 24, 255}));
  EXPECT_EQ(At(q, 2, 0), kRampPixels[2]);
}

TEST(Render, ClassifiedGridUsesClassColours) {
  TempDir dir;
  GridRecipe s;
  s.columns = 2;
  s.rows = 2;
  s.values = {0, 1, 2, kNoValue};
  s.gridClass = grid9::kClassified;
  s.maxVal = 1;
  s.colors.count = 2;
  s.colors.descriptions[0] = const_cast<char*>("water");
  s.colors.descriptions[1] = const_cast<char*>("forest");
  s.colors.colors[0] = Rgb(0, 0, 255);
  s.colors.colors[1] = Rgb(0, 128, 0);
  s.nullTransparent = 0;
  s.nullColor = Rgb(255, 0, 255);
  ASSERT_TRUE(MakeGrid(dir.File("c.grid9"), s));
  ASSERT_EQ(RunTool({"render", dir.File("c.grid9"), dir.File("c.png")}).status, 0);
  Picture p = ReadPng(dir.File("c.png"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(At(p, 0, 0), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(At(p, 1, 0), (Pixel{0, 128, 0, 255}));
  EXPECT_EQ(At(p, 0, 1), (Pixel{255, 0, 255, 255}));  // 2 names no class: drawn as no value
  EXPECT_EQ(At(p, 1, 1), (Pixel{255, 0, 255, 255}));
  // info lists the classes.
  ToolResult info = RunTool({"info", dir.File("c.grid9")});
  EXPECT_NE(info.out.find("#008000  forest"), std::string::npos) << info.out;
}

TEST(Render, FailuresLeaveNoPicture) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), RampGrid()));
  grid9::testing::WriteBytes(dir.File("junk.grid9"), std::vector<std::uint8_t>(5000, 7));
  ToolResult junk = RunTool({"render", dir.File("junk.grid9"), dir.File("a.png")});
  EXPECT_EQ(junk.status, 1);
  EXPECT_TRUE(OneErrorLine(junk.err, "is not a grid9 grid file")) << junk.err;
  ToolResult width = RunTool({"render", dir.File("g.grid9"), dir.File("a.png"), "--width", "0"});
  EXPECT_EQ(width.status, 2);
  ToolResult dirOut = RunTool({"render", dir.File("g.grid9"), dir.File("nowhere/a.png")});
  EXPECT_EQ(dirOut.status, 1);
  EXPECT_TRUE(OneErrorLine(dirOut.err, "cannot write")) << dirOut.err;
  // The picture is a PNG: a name for another format would mislabel it.
  for (const char* name : {"a.jpg", "a.TIF", "x.png.gif"}) {
    ToolResult other = RunTool({"render", dir.File("g.grid9"), dir.File(name)});
    EXPECT_EQ(other.status, 2) << name;
    EXPECT_TRUE(OneErrorLine(other.err, "render writes PNG pictures: name it .png")) << other.err;
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"g.grid9", "junk.grid9"}));
  // An upper-case .PNG and a name without an extension are pictures as asked.
  for (const char* name : {"b.PNG", "c"}) {
    EXPECT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File(name)}).status, 0) << name;
  }
}

}  // namespace
}  // namespace gridtool_test
