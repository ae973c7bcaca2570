// hillshade: planes of known slope and aspect against the hillshade formula,
// edges read as the nearest cell, every storage kind, option errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// Runs the hillshade command on small planes and, where it is installed, on a real elevation
// raster, then compares the stored shades with values computed here. PlaneGrid turns a Plane into
// a grid recipe, SunOptions hands the same sun to the command, and ExpectedShade gives the answer
// from the known gradient. The command writes its layer into the grid file it is given, so a test
// reads that same file back. AngleShade works from a 3 x 3 window of heights instead, for terrain
// whose gradient is not known beforehand.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;

// z = east * dzEast + north * dzNorth in map units, on columns x rows cells
// of cellWidth x cellHeight, the south-west corner at (1000, 2000).
struct Plane {
  double dzEast, dzNorth;
  // In degrees, azimuth runs clockwise from north and altitude upwards from the horizon. zFactor
  // multiplies the gradient before the slope angle is taken.
  double azimuth, altitude, zFactor;
  double cellWidth, cellHeight;
};

constexpr int kColumns = 6;
constexpr int kRows = 5;

GridRecipe PlaneGrid(const Plane& p, grid9::CellCompression compression) {
  GridRecipe s;
  s.columns = kColumns;
  s.rows = kRows;
  // Compressed recipes get integer cells, so a plane passed with a compression needs whole heights
  // at its cell centres.
  s.format = compression == grid9::kUncompressed ? grid9::kDoubleCells : grid9::kLongCells;
  s.compression = compression;
  s.mbr[0] = 1000;
  s.mbr[1] = 2000;
  s.mbr[2] = 1000 + kColumns * p.cellWidth;
  s.mbr[3] = 2000 + kRows * p.cellHeight;
  s.minVal = 1e300;
  s.maxVal = -1e300;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      // Heights belong to cell centres, and row 0 is the northernmost. With 1 x 1 cells, cell (0,
      // 0) lies 0.5 east and 4.5 north of the corner.
      const double east = (x + 0.5) * p.cellWidth, north = (kRows - y - 0.5) * p.cellHeight;
      const double z = east * p.dzEast + north * p.dzNorth;
      s.values.push_back(z);
      s.minVal = std::min(s.minVal, z);
      s.maxVal = std::max(s.maxVal, z);
    }
  }
  return s;
}

// The shading of a surface with this gradient, from its slope and the
// compass direction it faces (downhill), lit from azimuth / altitude.
double ExpectedShade(double dzEast, double dzNorth, const Plane& p) {
  const double slope = std::atan(p.zFactor * std::hypot(dzEast, dzNorth));
  // Negating both parts points downhill, and east goes before north to start the angle at north. A
  // gradient of (r, -r) gives -45 degrees, the same direction as 315.
  const double facing = std::atan2(-dzEast, -dzNorth);  // clockwise from north
  const double zenith = (90 - p.altitude) * kRad;
  // The bracket is the cosine of the angle between surface normal and sun. Level ground under a
  // sun 45 degrees up gives 255 * 0.7071 = 180.3, rounded to 180.
  const double s = 255 * (std::cos(zenith) * std::cos(slope) +
                          std::sin(zenith) * std::sin(slope) * std::cos(p.azimuth * kRad - facing));
  return std::round(std::max(0.0, s));
}

std::vector<std::string> SunOptions(const Plane& p) {
  return {"--azimuth", std::to_string(p.azimuth), "--altitude", std::to_string(p.altitude), "--z",
          std::to_string(p.zFactor)};
}

TEST(Hillshade, PlanesMatchTheFormulaInsideAndAtTheEdges) {
  const double r = std::sqrt(0.5);
  const struct {
    const char* name;
    Plane plane;
    double tolerance;
  } cases[] = {
      // 45 degrees facing north-west, straight into the default sun: fully lit.
      {"facing the sun", {r, -r, 315, 45, 1, 1, 1}, 0},
      // The same slope facing away: fully shaded.
      {"facing away", {-r, r, 315, 45, 1, 1, 1}, 0},
      {"flat", {0, 0, 315, 45, 1, 1, 1}, 0},
      // 30 degrees facing east, sun in the east 30 degrees up.
      {"east facing", {-std::tan(30 * kRad), 0, 90, 30, 1, 1, 1}, 1},
      // Cells of 5 x 2 map units, a z factor, an arbitrary sun.
      {"general", {0.3, 0.2, 200, 35, 2, 5, 2}, 1},
      {"south facing, steep", {0, 3, 180, 60, 1, 10, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), PlaneGrid(c.plane, grid9::kUncompressed)));
    std::vector<std::string> args = {"hillshade", dir.File("g.grid9")};
    for (const std::string& o : SunOptions(c.plane)) args.push_back(o);
    ToolResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    GridContents g = ReadGrid(dir.File("g.grid9"));
    ASSERT_TRUE(g.header.HasHillshade());
    ASSERT_EQ(g.shades.size(), static_cast<std::size_t>(kColumns * kRows));
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kColumns; ++x) {
        // At an edge the missing neighbours repeat the edge cell, which
        // halves the gradient across that edge.
        const double dzEast = c.plane.dzEast * (x == 0 || x == kColumns - 1 ? 0.5 : 1);
        // In row 0 the cell's own height replaces the northern one, so the difference spans one
        // cell while the divisor still stands for two. A corner cell has both parts halved.
        const double dzNorth = c.plane.dzNorth * (y == 0 || y == kRows - 1 ? 0.5 : 1);
        EXPECT_NEAR(g.shades[y * kColumns + x], ExpectedShade(dzEast, dzNorth, c.plane), c.tolerance)
            << "cell " << x << "," << y;
      }
    }
  }
}

TEST(Hillshade, CompressedGridsAndCellsWithoutValue) {
  // A plane of integer heights in rle storage, with one null cell inside.
  const Plane plane = {2, 0, 270, 45, 1, 1, 1};  // rises to the east, faces west, sun in the west
  for (auto compression : {grid9::kRunLength, grid9::kScaledRunLength}) {
    SCOPED_TRACE(compression);
    TempDir dir;
    // The heights are 1, 3, 5, 7, 9 and 11 from west to east, whole as integer cells need. The
    // cell made null held 7, so the minimum and maximum from PlaneGrid still hold.
    GridRecipe recipe = PlaneGrid(plane, compression);
    recipe.values[2 * kColumns + 3] = kNoValue;
    ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), recipe));
    std::vector<std::string> args = {"hillshade", dir.File("g.grid9")};
    for (const std::string& o : SunOptions(plane)) args.push_back(o);
    ASSERT_EQ(RunTool(args).status, 0);
    GridContents g = ReadGrid(dir.File("g.grid9"));
    ASSERT_EQ(g.shades.size(), static_cast<std::size_t>(kColumns * kRows));
    EXPECT_EQ(g.shades[2 * kColumns + 3], 0);                              // no value: 0
    // The window around column 1 ends at column 2, so the null in column 3 cannot reach it. A
    // slope of 2 facing this sun gives 255 * 0.9487, rounded to 242.
    EXPECT_EQ(g.shades[1 * kColumns + 1], ExpectedShade(2, 0, plane));     // away from the null cell
    EXPECT_EQ(g.values[2 * kColumns + 3], kNoValue);                        // cells unchanged
    EXPECT_NEAR(g.values[0], recipe.values[0], 1e-6);
  }
}

TEST(Hillshade, ASecondRunReplacesTheLayer) {
  TempDir dir;
  const Plane plane = {1, 0, 315, 45, 1, 1, 1};
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), PlaneGrid(plane, grid9::kUncompressed)));
  // Altitude and z factor are left out, so the value expected at the end relies on their defaults
  // being 45 and 1.
  ASSERT_EQ(RunTool({"hillshade", dir.File("g.grid9"), "--azimuth", "90"}).status, 0);
  const std::uint64_t size = grid9::testing::FileSize(dir.File("g.grid9"));
  ASSERT_EQ(RunTool({"hillshade", dir.File("g.grid9"), "--azimuth", "270"}).status, 0);
  EXPECT_EQ(grid9::testing::FileSize(dir.File("g.grid9")), size);
  const Plane west = {1, 0, 270, 45, 1, 1, 1};
  // Index 8 is column 2 of row 1, an inner cell with the full gradient. Light from the east gives
  // it 0 and from the west 255, so a stale layer would fail.
  EXPECT_EQ(ReadGrid(dir.File("g.grid9")).shades[kColumns + 2], ExpectedShade(1, 0, west));
}

// The shading as it was first computed, from the slope and aspect angles:
// the reference that the trigonometry-free shading is held to.
double AngleShade(const double w[3][3], double cellWidth, double cellHeight, double azimuth, double altitude,
                  double zFactor, bool multidirectional) {
  // The 1-2-1 weights add up to 4 and the outer columns lie two cells apart, hence the 8. Heights
  // rising 1 per cell of width 1 give 8 / 8 = 1.
  const double dzdx = ((w[0][2] + 2 * w[1][2] + w[2][2]) - (w[0][0] + 2 * w[1][0] + w[2][0])) / (8 * cellWidth);
  const double dzdy = ((w[2][0] + 2 * w[2][1] + w[2][2]) - (w[0][0] + 2 * w[0][1] + w[0][2])) / (8 * cellHeight);
  const double slope = std::atan(zFactor * std::sqrt(dzdx * dzdx + dzdy * dzdy));
  // The downhill direction, counter-clockwise from east. Row 0 of the window is north, so dzdy
  // grows southwards and needs no change of sign.
  double aspect = std::atan2(dzdy, -dzdx);
  if (aspect < 0) aspect += 2 * kPi;
  const double zenith = (90 - altitude) * kRad;
  // Turns a compass bearing into a counter-clockwise angle from east: 315 becomes 135, and 90
  // becomes 360, which wraps to 0.
  auto mathAzimuth = [](double compass) { return std::fmod(450 - compass, 360) * kRad; };
  double shade;
  if (!multidirectional) {
    shade = 255 * (std::cos(zenith) * std::cos(slope) +
                   std::sin(zenith) * std::sin(slope) * std::cos(mathAzimuth(azimuth) - aspect));
  } else {
    double sum = 0;
    for (double light : {225.0, 270.0, 315.0, 360.0}) {
      const double cw = std::cos(mathAzimuth(light) - aspect);
      // Each light is cut off at 0 before it is added, so one behind the slope takes nothing from
      // the others.
      sum += cw * cw * std::max(0.0, std::cos(zenith) * std::cos(slope) + std::sin(zenith) * std::sin(slope) * cw);
    }
    // For four lights 45 degrees apart the squared cosines add up to 2 whatever the aspect, so
    // this is a weighted mean. Level ground gets 255 * cos(zenith), as with one light.
    shade = 255 * sum / 2;
  }
  return std::round(std::clamp(shade, 0.0, 255.0));
}

TEST(Hillshade, AgreesWithTheAngleFormulaWithinOneOnARealDem) {
  const std::string elev = "/usr/lib/R/site-library/terra/ex/elev.tif";
  if (!grid9::testing::Exists(elev)) GTEST_SKIP() << "terra's elev.tif is not installed";
  TempDir dir;
  const std::string dem = dir.File("elev.grid9");
  ToolResult imported = RunTool({"import", elev, dem, "--type", "float"});
  if (imported.status != 0) GTEST_SKIP() << "cannot import a GeoTIFF here: " << imported.err;
  const GridContents source = ReadGrid(dem);
  ASSERT_TRUE(source.ok);
  const int cols = source.header.size.x, rows = source.header.size.y;
  // Degrees times the scale: cells of about 900 x 900 m.
  const double scale = 111120;
  // The bounds are in degrees, and the command gets the same factor through --scale, so both sides
  // work with equal cell sizes.
  const double cellWidth = (source.header.mbr[2] - source.header.mbr[0]) / cols * scale;
  const double cellHeight = (source.header.mbr[3] - source.header.mbr[1]) / rows * scale;
  const struct {
    double azimuth, altitude, z;
    bool multidirectional;
  } suns[] = {{315, 45, 1, false}, {100, 20, 3, false}, {200, 70, -2, false}, {315, 45, 1, true}, {315, 10, 5, true}};
  for (const auto& sun : suns) {
    SCOPED_TRACE(std::to_string(sun.azimuth) + " " + std::to_string(sun.altitude) + " z " + std::to_string(sun.z) +
                 (sun.multidirectional ? " multi" : ""));
    const std::string shaded = dir.File("shaded.grid9");
    // Hillshade writes into its input, so each sun gets a fresh copy and dem itself stays
    // unshaded.
    grid9::testing::WriteBytes(shaded, grid9::testing::ReadBytes(dem));
    std::vector<std::string> args = {"hillshade", shaded, "--altitude", std::to_string(sun.altitude), "--z",
                                     std::to_string(sun.z), "--scale", std::to_string(scale), "--threads", "3"};
    if (sun.multidirectional) {
      args.push_back("--multidirectional");
    } else {
      args.insert(args.end(), {"--azimuth", std::to_string(sun.azimuth)});
    }
    ToolResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const GridContents g = ReadGrid(shaded);
    ASSERT_EQ(g.shades.size(), source.values.size());
    int compared = 0, off = 0;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        const double centre = source.values[static_cast<std::size_t>(y) * cols + x];
        if (centre == kNoValue) continue;
        double w[3][3];
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) {
            const int wy = std::clamp(y + r - 1, 0, rows - 1), wx = std::clamp(x + c - 1, 0, cols - 1);
            const double v = source.values[static_cast<std::size_t>(wy) * cols + wx];
            // A null neighbour takes the centre's height, which keeps the no-value number out of
            // the gradient.
            w[r][c] = v == kNoValue ? centre : v;
          }
        }
        const double want =
            AngleShade(w, cellWidth, cellHeight, sun.azimuth, sun.altitude, sun.z, sun.multidirectional);
        const int got = g.shades[static_cast<std::size_t>(y) * cols + x];
        ++compared;
        if (std::fabs(got - want) > 1 && ++off <= 3) ADD_FAILURE() << "cell " << x << "," << y << ": " << got << " not " << want;
      }
    }
    EXPECT_EQ(off, 0);
    // Null cells are skipped above, so without this a source read as nearly all null would pass
    // with hardly anything compared.
    EXPECT_GT(compared, cols * rows / 2);
  }
}

TEST(Hillshade, BadOptionsAreUsageErrorsAndChangeNothing) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), PlaneGrid({1, 0, 0, 0, 1, 1, 1}, grid9::kUncompressed)));
  const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(dir.File("g.grid9"));
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--altitude", "91"}, {"--azimuth", "north"}, {"--z"}, {"--sun", "1"}}) {
    std::vector<std::string> args = {"hillshade", dir.File("g.grid9")};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 2) << extra[0];
    EXPECT_TRUE(OneErrorLine(r.err, "hillshade --help")) << r.err;
  }
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("g.grid9")), before);
  ToolResult missing = RunTool({"hillshade", dir.File("none.grid9")});
  // Status 1 is a valid command line that fails on its file; 2 is a wrong command line.
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(OneErrorLine(missing.err, "cannot open")) << missing.err;
}

}  // namespace
}  // namespace gridtool_test
