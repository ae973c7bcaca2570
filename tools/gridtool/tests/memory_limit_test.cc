// gridtool under a limit on its address space (ulimit -v): threads that
// cannot start leave their share of the work to the others, and a command
// that runs out of memory fails with one line and leaves no file behind.
//
// The sanitizers reserve terabytes of address space for their shadow
// memory, so under them these tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;

constexpr long long kMiB = 1024 * 1024;

bool Sanitized() { return grid9::testing::kSanitized; }

// Standard error is one line, "gridtool: ..." (the library's own
// diagnostic lines are shown only on request, which these runs do not make).
bool OneToolLine(const std::string& err) {
  return err.rfind("gridtool: ", 0) == 0 && err.find('\n') + 1 == err.size();
}

// A grid in metres whose cells are a smooth surface with a hole.
GridRecipe Surface(std::int32_t columns, std::int32_t rows, grid9::CellCompression compression) {
  GridRecipe s;
  s.columns = columns;
  s.rows = rows;
  s.compression = compression;
  s.mbr[2] = 30.0 * columns;
  s.mbr[3] = 30.0 * rows;
  s.coordSys = "grid";
  s.minVal = 0;
  s.maxVal = 2000;
  s.values.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < columns; ++x) {
      const double v = 1000 + 600 * std::sin(x * 0.05) * std::cos(y * 0.04);
      const bool hole = x > columns / 3 && x < columns / 2 && y > rows / 3 && y < rows / 2;
      s.values[static_cast<std::size_t>(y) * columns + x] = hole ? kNoValue : std::floor(v);
    }
  }
  return s;
}

// Names in dir other than the ones given.
std::vector<std::string> Others(const TempDir& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> others;
  for (const std::string& e : dir.Entries()) {
    if (std::find(keep.begin(), keep.end(), e) == keep.end()) others.push_back(e);
  }
  return others;
}

// One command that splits its work over threads, asked for 16 of them.
struct Threaded {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the input, "%" for the output
  bool inPlace;                   // the command changes the input; the output is a copy of it
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  std::vector<std::string> expanded;
  for (const std::string& a : args) {
    if (a == "@") {
      expanded.push_back(in);
    } else if (a == "%") {
      expanded.push_back(out);
    } else if (a == "A=@") {
      expanded.push_back("A=" + in);
    } else {
      expanded.push_back(a);
    }
  }
  return expanded;
}

// With the address space too small for 16 threads' stacks and heaps, but
// large enough for the work itself, each command does its work on the
// threads that could start, down to the calling thread alone, and writes
// what it writes with one thread; with less it fails with one line.
TEST(MemoryLimit, ThreadsThatCannotStartLeaveTheirWorkToOthers) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  unsetenv("GRIDTOOL_VERBOSE");
  TempDir dir;
  const std::string in = dir.File("in.grid9");
  ASSERT_TRUE(MakeGrid(in, Surface(600, 400, grid9::kUncompressed)));
  const std::vector<Threaded> commands = {
      {"focal", {"focal", "@", "%", "--stat", "max", "--radius", "2"}, false},
      {"calc", {"calc", "%", "--expr", "A * 2 - 1", "A=@"}, false},
      {"hillshade", {"hillshade", "%"}, true},
      {"render", {"render", "@", "%"}, false},
  };
  for (const Threaded& c : commands) {
    SCOPED_TRACE(c.name);
    const std::string expected = dir.File("expected"), out = dir.File("out");
    auto prepare = [&](const std::string& target) {
      if (c.inPlace) grid9::testing::WriteBytes(target, ReadBytes(in));
    };
    prepare(expected);
    std::vector<std::string> one = Expand(c.args, c.inPlace ? expected : in, expected);
    one.insert(one.end(), {"--threads", "1"});
    ToolResult reference = RunTool(one);
    ASSERT_EQ(reference.status, 0) << reference.err;

    // 240 MiB and more hold the work on one thread; 16 threads would need
    // well over 1 GiB (a stack and a heap arena each).
    for (long long limit : {200 * kMiB, 240 * kMiB, 320 * kMiB}) {
      SCOPED_TRACE(limit / kMiB);
      std::remove(out.c_str());
      prepare(out);
      std::vector<std::string> many = Expand(c.args, c.inPlace ? out : in, out);
      many.insert(many.end(), {"--threads", "16"});
      ToolResult r = RunToolWithMemoryLimit(many, limit);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
      if (r.status == 1) {
        EXPECT_TRUE(OneToolLine(r.err)) << r.err;
        EXPECT_TRUE(c.inPlace || !grid9::testing::Exists(out));
        EXPECT_EQ(limit, 200 * kMiB) << "fails with room for one thread: " << r.err;
      } else {
        EXPECT_EQ(ReadBytes(out), ReadBytes(expected));
      }
      EXPECT_EQ(Others(dir, {"in.grid9", "expected", "out"}), std::vector<std::string>{});
    }
    std::remove(expected.c_str());
    std::remove(out.c_str());
  }
}

// ---- every command on an 8000 x 8000 grid, from 100 MB to 2 GB ------------


constexpr std::int32_t kSide = 8000;

// The inputs, made once for the suite: a plain grid written row by row
// through the library, its run-length copy, and its text grid (and GeoTIFF).
class MemoryLimitSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Sanitized()) return;
    inputs = new TempDir;
    const std::string plain = inputs->File("plain.grid9");
    {
      const grid9::RGBQUAD black = {0, 0, 0, 0};
      std::unique_ptr<grid9::WriteGrid> grid(grid9::CreateGridFile(
          plain.c_str(), grid9::GridPosition(kSide, kSide), 0, 99, grid9::kLongCells, grid9::kUncompressed,
          grid9::kContinuous, "EPSG:32633", 500000, 5000000, 500000 + 10.0 * kSide, 5000000 + 10.0 * kSide, nullptr,
          1, black));
      ASSERT_NE(grid, nullptr) << grid9::LastError();
      grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
      std::vector<std::int32_t> row(kSide);
      for (std::int32_t y = 0; y < kSide; ++y) {
        for (std::int32_t x = 0; x < kSide; ++x) {
          const bool hole = (x / 500 + y / 500) % 7 == 3;
          row[static_cast<std::size_t>(x)] = hole ? INT32_MIN : (x / 64 + y / 40) % 100;
        }
        ASSERT_TRUE(cells->MoveTo(grid9::GridPosition(0, y)));
        ASSERT_EQ(grid9::WriteRun(*cells, row.data(), kSide), kSide);
      }
    }
    ASSERT_EQ(RunTool({"convert", plain, inputs->File("rle.grid9"), "--storage", "rle"}).status, 0);
    ASSERT_EQ(RunTool({"export", plain, inputs->File("big.asc")}).status, 0);
#ifdef GRIDTOOL_TEST_WITH_GDAL
    ASSERT_EQ(RunTool({"export", inputs->File("rle.grid9"), inputs->File("big.tif")}).status, 0);
#endif
  }
  static void TearDownTestSuite() {
    delete inputs;
    inputs = nullptr;
  }
  static TempDir* inputs;
};

TempDir* MemoryLimitSweep::inputs = nullptr;

// Each command either does its work or fails with one line and status 1,
// and leaves no file behind: neither beside its output nor beside its
// inputs (where compressed grids keep their cache files). The outputs are
// run-length grids where a command may choose, to keep the disk work small.
TEST_F(MemoryLimitSweep, EveryCommandSucceedsOrFailsWithOneLineAndLeavesNothing) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
  unsetenv("GRIDTOOL_VERBOSE");
  ASSERT_NE(inputs, nullptr);
  const std::vector<std::string> inputNames = inputs->Entries();
  auto in = [&](const char* name) { return inputs->File(name); };
  TempDir work;
  auto out = [&](const char* name) { return work.File(name); };
  struct Command {
    std::vector<std::string> args;
    const char* inPlace;  // the input it changes: a copy in `work` of this one; null for none
  };
  const std::vector<Command> commands = {
      {{"version"}, nullptr},
      {{"info", in("plain.grid9")}, nullptr},
      {{"info", in("rle.grid9"), "--stats"}, nullptr},
      {{"info", in("plain.grid9"), "--stats", "--json"}, nullptr},
      {{"import", in("big.asc"), out("o.grid9"), "--storage", "rle"}, nullptr},
      {{"export", in("plain.grid9"), out("o.asc")}, nullptr},
      {{"convert", in("plain.grid9"), out("o.grid9"), "--storage", "rle"}, nullptr},
      {{"convert", in("rle.grid9"), out("o.grid9"), "--storage", "scaled"}, nullptr},
      {{"hillshade", out("rle.grid9")}, "rle.grid9"},
      {{"colors", out("rle.grid9"), "--ramp", "gray"}, "rle.grid9"},
      {{"render", in("rle.grid9"), out("o.png")}, nullptr},
      {{"focal", in("plain.grid9"), out("o.grid9"), "--stat", "max", "--storage", "rle"}, nullptr},
      {{"calc", out("o.grid9"), "--expr", "A * 2 + B", "A=" + in("plain.grid9"), "B=" + in("rle.grid9"), "--storage",
        "rle"},
       nullptr},
      {{"demo", out("demo")}, nullptr},
#ifdef GRIDTOOL_TEST_WITH_GDAL
      {{"import", in("big.tif"), out("o.grid9"), "--storage", "rle"}, nullptr},
      {{"export", in("rle.grid9"), out("o.tif")}, nullptr},
#endif
  };
  for (long long limit : {100 * kMiB, 300 * kMiB, 1024 * kMiB, 2048 * kMiB}) {
    SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB");
    for (const Command& c : commands) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back());
      if (c.inPlace != nullptr) grid9::testing::WriteBytes(work.File(c.inPlace), ReadBytes(in(c.inPlace)));
      ToolResult r = RunToolWithMemoryLimit(c.args, limit);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err.substr(0, 500);
      std::vector<std::string> left = work.Entries();
      if (r.status == 1) {
        EXPECT_TRUE(OneToolLine(r.err)) << r.err.substr(0, 500);
        const std::vector<std::string> expected =
            c.inPlace != nullptr ? std::vector<std::string>{c.inPlace} : std::vector<std::string>{};
        EXPECT_EQ(left, expected) << r.err.substr(0, 500);
      } else {
        // The outputs, and no temporary beside them.
        for (const std::string& name : left) {
          EXPECT_FALSE(name[0] == '.' || name.rfind("dcm", 0) == 0 || name.rfind("rvx", 0) == 0) << name;
        }
      }
      EXPECT_EQ(inputs->Entries(), inputNames);
      for (const std::string& name : left) std::filesystem::remove_all(work.File(name));
    }
  }
}

}  // namespace
}  // namespace gridtool_test
