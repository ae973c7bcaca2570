// GDAL only when needed: gridtool loads its GDAL module for the commands
// that meet a raster GDAL reads or writes or a coordinate system to name,
// and for nothing else; without the module those commands fail with one
// line, and the common coordinate systems keep their names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/gridtool/crs_names.h"
#include "testing/test_util.h"
#include "tool_test_util.h"

#ifdef GRIDTOOL_TEST_WITH_GDAL
#include <ogr_spatialref.h>
#endif

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

void MakeSmallGrid(const std::string& path, const std::string& coordSys) {
  GridRecipe g;
  g.columns = g.rows = 2;
  g.maxVal = 4;
  g.mbr[2] = g.mbr[3] = 2;
  g.values = {1, 2, 3, 4};
  g.coordSys = coordSys;
  ASSERT_TRUE(MakeGrid(path, g));
}

// The libraries and modules the dynamic loader opened for a run, as
// LD_DEBUG=files reports them on standard error.
ToolResult RunTracingLoads(const std::vector<std::string>& args) {
  ScopedEnv trace("LD_DEBUG", "files");
  return RunTool(args);
}

bool LoadedGdal(const ToolResult& r) {
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t file = line.find("file=");
    if (file == std::string::npos) continue;
    const std::string name = line.substr(file, line.find(' ', file) - file);
    if (name.find("libgdal") != std::string::npos || name.find("gridtool_gdal.so") != std::string::npos) return true;
  }
  return false;
}

TEST(GdalModule, OnlyCommandsThatNeedGdalLoadIt) {
  TempDir dir;
  MakeSmallGrid(dir.File("utm.grid9"), "EPSG:32633");
  MakeSmallGrid(dir.File("local.grid9"), "");
  WriteText(dir.File("t.asc"), "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n");
  // None of these meets a raster of GDAL's or a name GDAL must give (a text
  // grid of a grid without a coordinate system needs no .prj).
  const std::vector<std::vector<std::string>> without = {
      {"version"},
      {"info", dir.File("utm.grid9")},
      {"import", dir.File("t.asc"), dir.File("t.grid9")},
      {"export", dir.File("local.grid9"), dir.File("u.asc")},
      {"render", dir.File("utm.grid9"), dir.File("u.png")},
  };
  for (const std::vector<std::string>& args : without) {
    SCOPED_TRACE(args[0]);
    ToolResult r = RunTracingLoads(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(LoadedGdal(r)) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("libgrid9"), std::string::npos) << "LD_DEBUG reports nothing here";
  }
#ifdef GRIDTOOL_TEST_WITH_GDAL
  MakeSmallGrid(dir.File("swiss.grid9"), "EPSG:2056");
  ToolResult r = RunTracingLoads({"export", dir.File("utm.grid9"), dir.File("u.tif")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(LoadedGdal(r));
  // The .prj beside a text grid is GDAL's WKT.
  r = RunTracingLoads({"export", dir.File("utm.grid9"), dir.File("utm.asc")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(LoadedGdal(r));
  EXPECT_TRUE(grid9::testing::Exists(dir.File("utm.prj")));
  // A name that is not built in is asked of GDAL.
  r = RunTracingLoads({"info", dir.File("swiss.grid9")});
  EXPECT_TRUE(LoadedGdal(r));
  EXPECT_NE(r.out.find("coordinate system: EPSG:2056 (CH1903+ / LV95)"), std::string::npos) << r.out;
#endif
}

TEST(GdalModule, WithoutTheModuleTheCommandsThatNeedItSayItInOneLine) {
  TempDir dir;
  MakeSmallGrid(dir.File("utm.grid9"), "EPSG:32631");
  MakeSmallGrid(dir.File("swiss.grid9"), "EPSG:2056");
  WriteText(dir.File("in.tif"), "II*\0not really a tiff");
  ScopedEnv missing("GRIDTOOL_GDAL_MODULE", dir.File("no-such-module.so"));

  ToolResult r = RunTool({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("GDAL support: no ("), std::string::npos) << r.out;

  struct Case {
    std::vector<std::string> args;
    std::string part;
  };
  const std::vector<Case> cases = {
      {{"import", dir.File("in.tif"), dir.File("g.grid9")}, "reading " + dir.File("in.tif") + " needs GDAL"},
      {{"export", dir.File("utm.grid9"), dir.File("o.tif")}, "writing " + dir.File("o.tif") + " needs GDAL"},
      {{"export", dir.File("utm.grid9"), dir.File("o.img")}, "needs GDAL"},
      {{"export", dir.File("utm.grid9"), dir.File("o.x"), "--format", "HFA"}, "needs GDAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    r = RunTool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, c.part)) << r.err;
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.tif", "swiss.grid9", "utm.grid9"}));

  // info still names the common coordinate systems, and shows the others' text.
  r = RunTool({"info", dir.File("utm.grid9")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("coordinate system: EPSG:32631 (WGS 84 / UTM zone 31N)\n"), std::string::npos) << r.out;
  r = RunTool({"info", dir.File("swiss.grid9")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("coordinate system: EPSG:2056\n"), std::string::npos) << r.out;
}

#ifdef GRIDTOOL_TEST_WITH_GDAL
TEST(GdalModule, BuiltInCrsNamesAreGdals) {
  int count = 0;
  const int* codes = gridtool::BuiltInCrsCodes(&count);
  ASSERT_GT(count, 100);
  for (int i = 0; i < count; ++i) {
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromEPSG(codes[i]), OGRERR_NONE) << codes[i];
    EXPECT_EQ(gridtool::BuiltInCrsName("EPSG:" + std::to_string(codes[i])), srs.GetName()) << codes[i];
  }
  for (const char* other : {"EPSG:2056", "EPSG:", "EPSG:04326", "epsg:4326", "EPSG:4326 ", "ESRI:4326", ""})
    EXPECT_EQ(gridtool::BuiltInCrsName(other), "") << other;
}
#endif

}  // namespace
}  // namespace gridtool_test
