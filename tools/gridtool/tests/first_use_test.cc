// What a new user meets first: a grid in degrees rendered with the ground's
// proportions, a text grid exported with its .prj, and a file of another
// format named as such with the command that imports it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::Exists;
using grid9::testing::TempDir;

// 20 x 20 cells over 5..6 east, 59.5..60.5 north: at 60 degrees a degree
// of longitude is half a degree of latitude on the ground.
GridRecipe Northern(const std::string& coordSys) {
  GridRecipe g;
  g.columns = g.rows = 20;
  g.mbr[0] = 5;
  g.mbr[1] = 59.5;
  g.mbr[2] = 6;
  g.mbr[3] = 60.5;
  g.minVal = 0;
  g.maxVal = 399;
  g.coordSys = coordSys;
  for (int i = 0; i < 400; ++i) g.values.push_back(i);
  return g;
}

TEST(FirstUse, RenderDrawsDegreesWithTheGroundsProportions) {
  TempDir dir;
  const struct {
    const char* what;
    std::string coordSys;
    std::vector<std::string> options;
    std::uint32_t width, height;
  } cases[] = {
      {"EPSG:4326", "EPSG:4326", {}, 20, 40},
      {"no coordinate system, bounds in degrees", "", {}, 20, 40},
      {"--square", "EPSG:4326", {"--square"}, 20, 20},
      {"--width", "EPSG:4326", {"--width", "50"}, 50, 100},
      {"metres", "EPSG:32633", {}, 20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string grid = dir.File("g.grid9"), png = dir.File("g.png");
    ASSERT_TRUE(MakeGrid(grid, Northern(c.coordSys)));
    std::vector<std::string> args = {"render", grid, png};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Picture p = ReadPng(png);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FirstUse, ExportOfATextGridWritesItsPrjBesideIt) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("wgs.grid9"), Northern("EPSG:4326")));
  ToolResult r = RunTool({"export", dir.File("wgs.grid9"), dir.File("wgs.asc")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prj = ReadText(dir.File("wgs.prj"));
#ifdef GRIDTOOL_TEST_WITH_GDAL
  EXPECT_EQ(prj.rfind("GEOGCS[\"GCS_WGS_1984\"", 0), 0u) << prj;  // as GDAL's AAIGrid driver writes it
#else
  EXPECT_EQ(prj, "EPSG:4326");
#endif
  // Read back by import, so the coordinate system makes the round trip.
  r = RunTool({"import", dir.File("wgs.asc"), dir.File("back.grid9")});
  ASSERT_EQ(r.status, 0) << r.err;
  GridContents back = ReadGrid(dir.File("back.grid9"));
  EXPECT_STREQ(back.header.coordSys, "EPSG:4326");

  // Nothing to write without a coordinate system, nor beside a stream.
  ASSERT_TRUE(MakeGrid(dir.File("local.grid9"), Northern("")));
  ASSERT_EQ(RunTool({"export", dir.File("local.grid9"), dir.File("local.asc")}).status, 0);
  EXPECT_FALSE(Exists(dir.File("local.prj")));
  ASSERT_EQ(RunTool({"export", dir.File("wgs.grid9"), "-"}).status, 0);
  EXPECT_FALSE(Exists(dir.File("-.prj")));
  EXPECT_FALSE(Exists(dir.File(".prj")));
}

TEST(FirstUse, AFileOfAnotherFormatIsNamedWithTheCommandThatImportsIt) {
  TempDir dir;
  WriteText(dir.File("elev.tif"), std::string("II*\0", 4) + std::string(5000, 'x'));
  ToolResult r = RunTool({"info", dir.File("elev.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "elev.tif is not a grid9 grid file (it does not begin with the Grid9 id text); "
                                  "to make one from it: gridtool import " +
                                      dir.File("elev.tif") + " elev.grid9"))
      << r.err;
  EXPECT_EQ(r.err.find("not a grid file"), std::string::npos) << r.err;  // said once
}

}  // namespace
}  // namespace gridtool_test
