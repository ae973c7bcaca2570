// render's picture shape, hillshade in degrees and multidirectional, and the
// same outputs with one thread and with many (and as before the work was
// split: the shading and the pixels of a fixed grid are pinned by hashes).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

constexpr double kPi = 3.14159265358979323846;

std::uint64_t Fnv(const void* data, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A hilly surface with holes, columns x rows cells of cell x cell units.
GridRecipe Hills(std::int32_t columns, std::int32_t rows, double cell, grid9::CellCompression compression) {
  GridRecipe s;
  s.columns = columns;
  s.rows = rows;
  s.compression = compression;
  s.mbr[0] = 500000;
  s.mbr[1] = 4000000;
  s.mbr[2] = 500000 + columns * cell;
  s.mbr[3] = 4000000 + rows * cell;
  s.minVal = 0;
  s.maxVal = 2000;
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < columns; ++x) {
      const bool hole = (x * 7 + y * 13) % 97 == 0 || (x > columns / 2 && y < 5);
      s.values.push_back(hole ? kNoValue
                              : std::round(1000 + 600 * std::sin(x * 0.05) * std::cos(y * 0.07) + (x * y) % 23));
    }
  }
  return s;
}

TEST(Pictures, RenderDrawsTheCellsShape) {
  const struct {
    double cellWidth, cellHeight;
    std::vector<std::string> options;
    std::uint32_t width, height;
  } cases[] = {
      {7.5, 10.7, {}, 4, 3},              // tall cells: 4 x 21.4 / 30 rows
      {7.5, 10.7, {"--square"}, 4, 2},    // as before
      {10.7, 7.5, {}, 6, 2},              // wide cells: a pixel per row, 4 x 10.7 / 7.5 columns
      {10.7, 7.5, {"--width", "40"}, 40, 14},
      {5, 5, {"--width", "40"}, 40, 20},  // square cells: as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cellWidth << " x " << c.cellHeight);
    TempDir dir;
    GridRecipe s;
    s.columns = 4;
    s.rows = 2;
    s.values = {1, 2, 3, 4, 5, 6, 7, 8};
    s.minVal = 1;  // gray from 1 (black) to 8 (white)
    s.maxVal = 8;
    s.mbr[0] = 100;
    s.mbr[1] = 200;
    s.mbr[2] = 100 + 4 * c.cellWidth;
    s.mbr[3] = 200 + 2 * c.cellHeight;
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), s));
    std::vector<std::string> args = {"render", dir.File("g.grid9"), dir.File("g.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Picture p = ReadPng(dir.File("g.png"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    // Each pixel shows the cell under its centre: the bottom-right pixel
    // the bottom-right cell, the top-left pixel the top-left cell.
    EXPECT_EQ(p.At(0, 0)[0], 0);
    EXPECT_EQ(p.At(p.width - 1, p.height - 1)[0], 255);
  }
}

TEST(Pictures, OneThreadAndManyGiveTheSameFiles) {
  for (auto compression : {grid9::kUncompressed, grid9::kRunLength}) {
    SCOPED_TRACE(compression);
    TempDir dir;
    ASSERT_TRUE(MakeGrid(dir.File("a.grid9"), Hills(301, 703, 10, compression)));
    ASSERT_TRUE(MakeGrid(dir.File("b.grid9"), Hills(301, 703, 10, compression)));
    ASSERT_EQ(RunTool({"hillshade", dir.File("a.grid9"), "--threads", "1"}).status, 0);
    ASSERT_EQ(RunTool({"hillshade", dir.File("b.grid9"), "--threads", "7", "--multidirectional"}).status, 0);
    ASSERT_EQ(RunTool({"hillshade", dir.File("b.grid9"), "--threads", "7"}).status, 0);
    EXPECT_EQ(grid9::testing::ReadBytes(dir.File("a.grid9")), grid9::testing::ReadBytes(dir.File("b.grid9")));
    for (const char* width : {"301", "1000"}) {
      ASSERT_EQ(RunTool({"render", dir.File("a.grid9"), dir.File("1.png"), "--threads", "1", "--width", width}).status, 0);
      ASSERT_EQ(RunTool({"render", dir.File("a.grid9"), dir.File("9.png"), "--threads", "9", "--width", width}).status, 0);
      const auto one = grid9::testing::ReadBytes(dir.File("1.png"));
      EXPECT_EQ(one, grid9::testing::ReadBytes(dir.File("9.png"))) << width;
      EXPECT_GT(one.size(), 1000u);
    }
  }
}

// The hashes were taken from the tool before it read rows and used threads.
TEST(Pictures, ShadingAndPixelsAreAsBeforeWithTodaysOptions) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), Hills(257, 203, 25, grid9::kUncompressed)));
  ASSERT_EQ(RunTool({"hillshade", dir.File("g.grid9"), "--azimuth", "300", "--altitude", "40", "--z", "2"}).status, 0);
  const GridContents g = ReadGrid(dir.File("g.grid9"));
  ASSERT_EQ(g.shades.size(), 257u * 203u);
  EXPECT_EQ(Fnv(g.shades.data(), g.shades.size() * 2), 10737701064449188138ull);
  ASSERT_EQ(RunTool({"render", dir.File("g.grid9"), dir.File("g.png"), "--width", "500"}).status, 0);
  const Picture p = ReadPng(dir.File("g.png"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.height, 395u);
  EXPECT_EQ(Fnv(p.rgba.data(), p.rgba.size()), 16573122716899529299ull);
}

// The same hills in metres (UTM-like) and in degrees at 45 degrees north.
TEST(Pictures, HillshadeOfADegreeGridMatchesTheSameGridInMetres) {
  TempDir dir;
  const GridRecipe metres = Hills(120, 90, 30, grid9::kUncompressed);
  ASSERT_TRUE(MakeGrid(dir.File("m.grid9"), metres));
  ASSERT_EQ(RunTool({"hillshade", dir.File("m.grid9")}).status, 0);
  const std::vector<std::int16_t> reference = ReadGrid(dir.File("m.grid9")).shades;

  const double dy = 30 / 111120.0, dx = dy / std::cos(45 * kPi / 180);
  GridRecipe degrees = metres;
  degrees.mbr[0] = 2;
  degrees.mbr[2] = 2 + 120 * dx;
  degrees.mbr[1] = 45 - 45 * dy;
  degrees.mbr[3] = 45 + 45 * dy;
  const struct {
    const char* name;
    const char* coordSys;
    std::vector<std::string> options;
    int tolerance;  // of every cell's shading against the metre grid
  } cases[] = {
      {"EPSG:4326", "EPSG:4326", {}, 1},
      {"WKT", "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]]", {}, 1},
      {"no coordinate system, bounds in degrees", "", {}, 1},
      // gdaldem's -s: the same factor both ways, so the cells are 1.41 times
      // too wide; still close to the metre grid.
      {"--scale", "EPSG:4326", {"--scale", "111120"}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    degrees.coordSys = c.coordSys;
    ASSERT_TRUE(MakeGrid(dir.File("d.grid9"), degrees));
    std::vector<std::string> args = {"hillshade", dir.File("d.grid9")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("cells in degrees") != std::string::npos, c.options.empty()) << r.out;
    const std::vector<std::int16_t> shades = ReadGrid(dir.File("d.grid9")).shades;
    ASSERT_EQ(shades.size(), reference.size());
    int worst = 0;
    for (std::size_t i = 0; i < shades.size(); ++i) worst = std::max(worst, std::abs(shades[i] - reference[i]));
    EXPECT_LE(worst, c.tolerance);
  }
  // Without the factor a degree is taken as a metre: shades near 0 or 255.
  degrees.coordSys = "EPSG:4326";
  ASSERT_TRUE(MakeGrid(dir.File("d.grid9"), degrees));
  ASSERT_EQ(RunTool({"hillshade", dir.File("d.grid9"), "--scale", "1"}).status, 0);
  int extreme = 0;
  for (std::int16_t s : ReadGrid(dir.File("d.grid9")).shades) extreme += s < 10 || s > 245;
  EXPECT_GT(extreme, 120 * 90 / 2);
}

// A plane facing west, lit from 225, 270, 315 and 360 degrees: the light
// from 270 meets it head on and counts fully, the one from 360 not at all,
// those from 225 and 315 by half; the sum is halved.
TEST(Pictures, MultidirectionalWeighsTheFourLights) {
  TempDir dir;
  GridRecipe s;
  s.columns = 5;
  s.rows = 5;
  s.format = grid9::kDoubleCells;
  s.mbr[2] = 5;
  s.mbr[3] = 5;
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) s.values.push_back(0.8 * x);  // rises to the east
  }
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), s));
  ASSERT_EQ(RunTool({"hillshade", dir.File("g.grid9"), "--multidirectional", "--altitude", "40"}).status, 0);
  const double slope = std::atan(0.8), zenith = 50 * kPi / 180, facing = 270 * kPi / 180;
  auto lit = [&](double azimuth) {
    return std::max(0.0, std::cos(zenith) * std::cos(slope) +
                             std::sin(zenith) * std::sin(slope) * std::cos(azimuth * kPi / 180 - facing));
  };
  const double expected = 255 * (lit(270) + 0.5 * lit(225) + 0.5 * lit(315)) / 2;
  EXPECT_NEAR(ReadGrid(dir.File("g.grid9")).shades[2 * 5 + 2], expected, 0.5 + 1e-9);
  ToolResult both = RunTool({"hillshade", dir.File("g.grid9"), "--multidirectional", "--azimuth", "90"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(RunTool({"hillshade", dir.File("g.grid9"), "--scale", "0"}).status, 2);
}

}  // namespace
}  // namespace gridtool_test
