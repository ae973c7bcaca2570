// convert: every storage kind to every other, keeping cells, header and the
// hillshade layer, and never touching the input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

// A small grid with nulls, a ramp, bounds, a coordinate system, an opaque
// null colour and a hillshade layer.
class ConvertTest : public ::testing::Test {
 protected:
  // Writes plain.grid9, adds its hillshade layer and reads it back as the reference for the tests.
  // The reading must come last, so that original holds the layer too. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    GridRecipe recipe;
    recipe.columns = 7;
    recipe.rows = 5;
    // Every sixth cell is empty and the others are whole numbers, which run-length storage can
    // hold exactly. The first part gives -5 to 17 and the last adds 0, 3, 6 or 9, so nothing
    // leaves the range -5 to 26. Cell 10 is 370 % 23 - 5 + 3 = 0.
    for (int i = 0; i < 35; ++i) recipe.values.push_back(i % 6 == 0 ? kNoValue : (i * 37) % 23 - 5 + (i / 9) * 3);
    recipe.minVal = -5;
    recipe.maxVal = 26;
    recipe.mbr[0] = 10;
    recipe.mbr[1] = 20;
    recipe.mbr[2] = 17;
    recipe.mbr[3] = 25;
    recipe.coordSys = "EPSG:3035";
    recipe.colors.count = 2;
    recipe.colors.values[0] = -5;
    recipe.colors.colors[0] = {10, 20, 30, 0};
    recipe.colors.values[1] = 26;
    recipe.colors.colors[1] = {200, 210, 220, 0};
    // An opaque null colour other than black makes a conversion that drops these fields visible.
    recipe.nullTransparent = 0;
    recipe.nullColor = {1, 2, 3, 0};
    ASSERT_TRUE(MakeGrid(dir.File("plain.grid9"), recipe));
    ASSERT_EQ(RunTool({"hillshade", dir.File("plain.grid9")}).status, 0);
    original = ReadGrid(dir.File("plain.grid9"));
    ASSERT_TRUE(original.ok);
    ASSERT_EQ(original.shades.size(), 35u);
  }

  // Compares what a conversion must carry over. Compression and cell format are left out because
  // they change on purpose; the callers check them.
  void ExpectSameHeader(grid9::GridHeader& h) {
    grid9::GridHeader& o = original.header;
    EXPECT_EQ(h.Size(), o.Size());
    EXPECT_EQ(h.minVal, o.minVal);
    EXPECT_EQ(h.maxVal, o.maxVal);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.mbr[i], o.mbr[i]);
    EXPECT_STREQ(h.coordSys, o.coordSys);
    EXPECT_EQ(h.Class(), o.Class());
    // The loop indexes both ramps by the original's count, so a mismatch must stop here. The
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(h.inflections.count, o.inflections.count);
    for (int i = 0; i < o.inflections.count; ++i) {
      EXPECT_EQ(h.inflections.values[i], o.inflections.values[i]);
      // Compares the raw bytes of the colour, the reserved one included.
      EXPECT_EQ(0, std::memcmp(&h.inflections.colors[i], &o.inflections.colors[i], sizeof(grid9::RGBQUAD)));
    }
    EXPECT_EQ(h.nullTransparent, o.nullTransparent);
    EXPECT_EQ(0, std::memcmp(&h.nullColor, &o.nullColor, sizeof(grid9::RGBQUAD)));
    EXPECT_TRUE(h.HasHillshade());
  }

  // The fixture is built anew for each test, so files written by one test are not seen by another.
  TempDir dir;
  GridContents original;
};

TEST_F(ConvertTest, ThroughEveryStorageKindAndBack) {
  // plain -> rle -> scaled -> plain -> scaled -> rle -> plain
  struct Step {
    // The name of plain.grid9 or of a file made by an earlier step, so the steps depend on their
    // order.
    const char* from;
    const char* to;
    const char* storage;
    grid9::CellCompression compression;
    // False allows a difference of 1e-6, for values that have passed through scaled codes.
    bool exact;
    const char* type;
  };
  const Step steps[] = {
      {"plain.grid9", "rle.grid9", "rle", grid9::kRunLength, true, nullptr},
      {"rle.grid9", "scaled.grid9", "scaled", grid9::kScaledRunLength, false, nullptr},
      {"scaled.grid9", "plain2.grid9", "plain", grid9::kUncompressed, false, nullptr},
      {"plain.grid9", "scaled2.grid9", "scaled", grid9::kScaledRunLength, false, nullptr},
      // Scaled values are close to the integers; --type int rounds them back.
      {"scaled2.grid9", "rle2.grid9", "rle", grid9::kRunLength, true, "int"},
      {"rle2.grid9", "plain3.grid9", "plain", grid9::kUncompressed, true, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.to);
    // The input is read before the tool runs and compared afterwards, which catches a change to
    // any byte and not only to the cells.
    const std::vector<std::uint8_t> input = grid9::testing::ReadBytes(dir.File(s.from));
    std::vector<std::string> args = {"convert", dir.File(s.from), dir.File(s.to), "--storage", s.storage};
    if (s.type != nullptr) args.insert(args.end(), {"--type", s.type});
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(grid9::testing::ReadBytes(dir.File(s.from)), input);
    GridContents c = ReadGrid(dir.File(s.to));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.header.Compression(), s.compression);
    ExpectSameHeader(c.header);
    EXPECT_EQ(c.shades, original.shades);
    ASSERT_EQ(c.values.size(), original.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      // Empty cells must match exactly even in the inexact steps: a value merely close to kNoValue
      // would no longer be an empty cell.
      if (s.exact || original.values[i] == kNoValue) {
        EXPECT_EQ(c.values[i], original.values[i]) << i;
      } else {
        EXPECT_NEAR(c.values[i], original.values[i], 1e-6) << i;
      }
    }
  }
  // A scaled source stays floating point in plain storage unless asked.
  EXPECT_EQ(ReadGrid(dir.File("plain2.grid9")).header.DataFormat(), grid9::kDoubleCells);
  // The source here was run-length storage with whole numbers, so plain storage goes back to
  // integer cells without being asked.
  EXPECT_EQ(ReadGrid(dir.File("plain3.grid9")).header.DataFormat(), grid9::kLongCells);
}

TEST_F(ConvertTest, FloatCellsGoToRleWhenWholeAndToScaledOtherwise) {
  ASSERT_EQ(RunTool({"convert", dir.File("plain.grid9"), dir.File("f.grid9"), "--storage", "plain", "--type", "float"})
                .status,
            0);
  EXPECT_EQ(ReadGrid(dir.File("f.grid9")).header.DataFormat(), grid9::kDoubleCells);
  // Whole values in double cells: rle takes them.
  ASSERT_EQ(RunTool({"convert", dir.File("f.grid9"), dir.File("r.grid9"), "--storage", "rle"}).status, 0);
  EXPECT_EQ(ReadGrid(dir.File("r.grid9")).values, original.values);

  GridRecipe recipe;
  recipe.columns = 2;
  recipe.rows = 1;
  // One fraction is enough to rule out whole-number run lengths. The request for rle then succeeds
  // with scaled codes instead of being refused, as the checks below show.
  recipe.values = {0.5, 1};
  recipe.format = grid9::kDoubleCells;
  recipe.maxVal = 1;
  ASSERT_TRUE(MakeGrid(dir.File("half.grid9"), recipe));
  ASSERT_EQ(RunTool({"convert", dir.File("half.grid9"), dir.File("half-rle.grid9"), "--storage", "rle"}).status, 0);
  GridContents half = ReadGrid(dir.File("half-rle.grid9"));
  EXPECT_EQ(half.header.Compression(), grid9::kScaledRunLength);
  EXPECT_EQ(half.values, recipe.values);  // the ends of the range are exact codes
}

TEST_F(ConvertTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"convert", dir.File("plain.grid9"), dir.File("x.grid9")},                                  // no --storage
      {"convert", dir.File("plain.grid9"), dir.File("x.grid9"), "--storage", "zip"},               // unknown kind
      {"convert", dir.File("plain.grid9"), dir.File("x.grid9"), "--storage", "rle", "--type", "float"},
      {"convert", dir.File("plain.grid9"), dir.File("x.grid9"), "--storage", "scaled", "--type", "int"},
      {"convert", dir.File("plain.grid9"), "--storage", "rle"},                                    // no OUT
  };
  // All five cases must end with status 2 and one line that points to the command's help. Since
  // x.grid9 is checked once after the loop, a file written by any of them would be found.
  for (const auto& c : cases) {
    ToolResult r = RunTool(c);
    EXPECT_EQ(r.status, 2) << c.back();
    EXPECT_TRUE(OneErrorLine(r.err, "convert --help")) << r.err;
  }
  EXPECT_FALSE(grid9::testing::Exists(dir.File("x.grid9")));
}

TEST_F(ConvertTest, RefusesToOverwriteItsInput) {
  const std::vector<std::uint8_t> before = grid9::testing::ReadBytes(dir.File("plain.grid9"));
  // The options are valid, so this is status 1 and not a usage error. The byte comparison below
  // shows that the refusal comes before anything is written to the shared path.
  ToolResult r = RunTool({"convert", dir.File("plain.grid9"), dir.File("plain.grid9"), "--storage", "rle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "is also an input")) << r.err;
  EXPECT_EQ(grid9::testing::ReadBytes(dir.File("plain.grid9")), before);
}

// The input is opened at most twice and the output takes its name by one
// rename, the library's: counted by strace where it is installed.
TEST(ConvertTrips, OpensTheInputAtMostTwiceAndRenamesOnce) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  GridRecipe recipe;
  recipe.columns = 40;
  recipe.rows = 30;
  for (int i = 0; i < 1200; ++i) recipe.values.push_back(i % 9 == 0 ? kNoValue : i % 37);
  recipe.maxVal = 36;
  ASSERT_TRUE(MakeGrid(dir.File("in.grid9"), recipe));
  // Makes the compressed input for the last two cases outside the trace, so its own opens and
  // renames are not counted.
  ASSERT_EQ(RunTool({"convert", dir.File("in.grid9"), dir.File("rle.grid9"), "--storage", "rle"}).status, 0);
  const struct {
    const char* from;
    const char* storage;
  } cases[] = {{"in.grid9", "rle"}, {"in.grid9", "scaled"}, {"rle.grid9", "plain"}, {"rle.grid9", "scaled"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.storage);
    const std::string log = dir.File("trace.txt");
    const std::string out = dir.File("out.grid9");
    WriteText(out, "an older file");  // replaced, not written into
    // LeakSanitizer cannot run under a tracer: off for a sanitized build.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(strace) + " -f -qq -e trace=open,openat,rename,renameat,renameat2 -o " +
                                log + " " + ToolPath() + " convert " + dir.File(c.from) + " " + out + " --storage " +
                                c.storage + " --threads 4 >/dev/null 2>&1";
    // strace passes on the exit status of the program it runs, so 0 means that the conversion
    // itself succeeded under the trace.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::uint8_t> traced = grid9::testing::ReadBytes(log);
    std::istringstream lines(std::string(traced.begin(), traced.end()));
    int opens = 0, renames = 0;
    std::string line, renamed;
    // strace prints paths in quotes. Keeping both quotes in the search stops a longer path that
    // merely contains this one from being counted.
    const std::string input = "\"" + dir.File(c.from) + "\"";
    while (std::getline(lines, line)) {
      if (line.find(" = -1 ") != std::string::npos) continue;  // a call that failed did nothing
      if (line.find("open") != std::string::npos && line.find(input) != std::string::npos) ++opens;
      if (line.find("rename") != std::string::npos) {
        ++renames;
        renamed = line;
      }
    }
    // The lower bound guards the search itself: if the path never matched a line of the log, the
    // count would be 0 and the upper bound would pass without proving anything.
    EXPECT_GE(opens, 1);
    EXPECT_LE(opens, 2);
    EXPECT_EQ(renames, 1) << renamed;
    // The one rename must name the output, so the older file is replaced in a single step.
    EXPECT_NE(renamed.find("\"" + out + "\""), std::string::npos) << renamed;
    GridContents g = ReadGrid(out);
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.values.size(), recipe.values.size());
    // Checks the cells as well, so a low count of calls cannot come from a conversion that skipped
    // work. The tolerance is for the scaled cases.
    for (std::size_t i = 0; i < g.values.size(); ++i) ASSERT_NEAR(g.values[i], recipe.values[i], 1e-6) << i;
  }
}

}  // namespace
}  // namespace gridtool_test
