// focal and calc split their rows over threads: the files they write are
// the same to the byte with one thread and with many, and focal's window
// sums are those of a walk over the window, to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;

// Runs the tool on small made-up grids and compares what it writes or prints, byte for byte,
// between thread counts and band sizes. The inputs come from one generator whose cells round
// differently when added in another order, so that a change in the order of work shows in the
// output. A run with one thread serves as the reference for the runs after it. Focal's results are
// also held against a direct walk over each window.
constexpr int kColumns = 61;
constexpr int kRows = 101;

// Values whose sums round differently in another order, with holes.
GridRecipe Awkward(grid9::CellFormat format, grid9::CellCompression compression) {
  GridRecipe s;
  s.columns = kColumns;
  s.rows = kRows;
  s.format = format;
  s.compression = compression;
  s.mbr[2] = kColumns;
  s.mbr[3] = kRows;
  s.coordSys = "grid";
  s.minVal = -1000;
  s.maxVal = 1000;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const int i = y * kColumns + x;
      double v = std::fmod(i * 0.7310585786300049, 1.0) * 1000 - 500 + 1.0 / (1 + i % 7);
      // Integer cells have to be whole numbers: cell 1, about 231.56, becomes 231. The scaled
      // storage keeps its fractions.
      if (format == grid9::kLongCells && compression != grid9::kScaledRunLength) v = std::floor(v);
      // Holes come singly, at i = 3, 14, 25 and so on, and as four whole rows, 41 to 44. A window
      // of radius 1 around row 42 or 43 therefore holds no value at all, which gives the no-data
      // result a place to appear.
      if (i % 11 == 3 || (y > 40 && y < 45)) v = kNoValue;
      s.values.push_back(v);
    }
  }
  return s;
}

// The statistic of the window around (x, y), its cells taken row by row
// and along each row.
double Walk(const std::vector<double>& v, int x, int y, int r, const std::string& stat) {
  double acc = 0;
  int n = 0;
  for (int wy = std::max(0, y - r); wy <= std::min(kRows - 1, y + r); ++wy) {
    for (int wx = std::max(0, x - r); wx <= std::min(kColumns - 1, x + r); ++wx) {
      const double c = v[static_cast<std::size_t>(wy) * kColumns + wx];
      if (c == kNoValue) continue;
      // The first value is taken as it is. Starting from 0 would make min give 0 in a window of
      // positive cells, and would turn a lone -0.0 into 0.0, which the bitwise comparison tells
      // apart.
      if (n == 0) {
        acc = c;
      } else if (stat == "min") {
        acc = std::min(acc, c);
      } else if (stat == "max") {
        acc = std::max(acc, c);
      } else {
        acc += c;
      }
      ++n;
    }
  }
  if (n == 0) return kNoValue;
  return stat == "mean" ? acc / n : acc;
}

// Focal runs with three threads here, so a match shows both that the sums keep the walk's order
// and that splitting the rows does not disturb it. The expected values come from the recipe in
// memory, not from the stored grid.
TEST(FocalRows, WindowStatisticsAreThoseOfAWalkOverTheWindowToTheLastBit) {
  TempDir dir;
  const struct {
    const char* name;
    grid9::CellFormat format;
    grid9::CellCompression compression;
  } kinds[] = {
      {"double", grid9::kDoubleCells, grid9::kUncompressed},
      {"int", grid9::kLongCells, grid9::kUncompressed},
      {"rle", grid9::kLongCells, grid9::kRunLength},
  };
  for (const auto& k : kinds) {
    const std::string in = dir.File(std::string(k.name) + ".grid9");
    const GridRecipe recipe = Awkward(k.format, k.compression);
    ASSERT_TRUE(MakeGrid(in, recipe));
    for (const char* stat : {"mean", "sum", "min", "max"}) {
      // 40: windows wider than the grid.
      for (int r : {1, 3, 40}) {
        // At radius 40 the walk visits up to 81 rows by 61 columns for each of 6161 cells, so only
        // sum and max are run there. From column 20 to column 40 such a window covers the full
        // width of the grid.
        if (r == 40 && std::string(stat) != "sum" && std::string(stat) != "max") continue;
        SCOPED_TRACE(std::string(k.name) + " " + stat + " radius " + std::to_string(r));
        const std::string out = dir.File("out.grid9");
        ToolResult t = RunTool({"focal", in, out, "--stat", stat, "--radius", std::to_string(r), "--type", "float",
                                "--storage", "plain", "--threads", "3"});
        ASSERT_EQ(t.status, 0) << t.err;
        GridContents g = ReadGrid(out);
        ASSERT_EQ(g.values.size(), recipe.values.size());
        int wrong = 0;
        for (int y = 0; y < kRows; ++y) {
          for (int x = 0; x < kColumns; ++x) {
            const double want = Walk(recipe.values, x, y, r, stat);
            const double got = g.values[static_cast<std::size_t>(y) * kColumns + x];
            // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal. The count
            // goes up only on a mismatch, since && stops early; the first three are printed and
            // the total is checked below.
            if (std::memcmp(&want, &got, sizeof want) != 0 && ++wrong <= 3)
              ADD_FAILURE() << "cell " << x << "," << y << ": " << got << " not " << want;
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

// The single-thread file is the reference for the other three. 101 rows cannot be shared out
// evenly among 2, 7 or 64 threads.
TEST(FocalRows, OneThreadAndManyWriteTheSameBytes) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("d.grid9"), Awkward(grid9::kDoubleCells, grid9::kUncompressed)));
  ASSERT_TRUE(MakeGrid(dir.File("r.grid9"), Awkward(grid9::kLongCells, grid9::kRunLength)));
  for (const char* in : {"d.grid9", "r.grid9"}) {
    for (const char* stat : {"mean", "max"}) {
      SCOPED_TRACE(std::string(in) + " " + stat);
      std::vector<std::vector<std::uint8_t>> files;
      for (const char* threads : {"1", "2", "7", "64"}) {
        const std::string out = dir.File(std::string("t") + threads + ".grid9");
        ToolResult t = RunTool({"focal", dir.File(in), out, "--stat", stat, "--radius", "2", "--threads", threads});
        ASSERT_EQ(t.status, 0) << t.err;
        // The bytes are read at once, because the next statistic writes to the same four names.
        files.push_back(ReadBytes(out));
      }
      for (std::size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(files[i] == files[0]) << i;
    }
  }
}

TEST(CalcRows, OneThreadAndManyWriteTheSameBytes) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("d.grid9"), Awkward(grid9::kDoubleCells, grid9::kUncompressed)));
  ASSERT_TRUE(MakeGrid(dir.File("r.grid9"), Awkward(grid9::kLongCells, grid9::kRunLength)));
  const std::vector<std::vector<std::string>> commands = {
      {"--expr", "if(isnull(D), R, D * 2 - sqrt(abs(R)))", "D=" + dir.File("d.grid9"), "R=" + dir.File("r.grid9")},
      {"--op", "mean", "--skip-nodata", dir.File("d.grid9"), dir.File("r.grid9")},
      {"--op", "sum", "--storage", "rle", dir.File("r.grid9"), dir.File("r.grid9")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* threads : {"1", "3", "16"}) {
      const std::string out = dir.File(std::string("t") + threads + ".grid9");
      // Calc takes its output before its inputs, so the parts that vary from command to command
      // can simply be appended.
      std::vector<std::string> args = {"calc", out, "--threads", threads};
      args.insert(args.end(), command.begin(), command.end());
      ToolResult t = RunTool(args);
      ASSERT_EQ(t.status, 0) << t.err;
      files.push_back(ReadBytes(out));
    }
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(files[i] == files[0]) << i;
  }
}

// Every command that takes --threads: the file it writes (or what it
// prints) with one thread and with many, on a plain and a run-length grid
// (and, with GDAL, on their GeoTIFF exports, read in bands of 7 rows so that
// the import's threads share them).
TEST(ThreadedCommands, OneThreadAndManyGiveTheSameOutput) {
  TempDir dir;
  ASSERT_TRUE(MakeGrid(dir.File("d.grid9"), Awkward(grid9::kDoubleCells, grid9::kUncompressed)));
  ASSERT_TRUE(MakeGrid(dir.File("r.grid9"), Awkward(grid9::kLongCells, grid9::kRunLength)));
  // IN is the input (a copy, for the commands that change it), OUT the output;
  // without OUT what the command prints is compared.
  const std::vector<std::vector<std::string>> commands = {
      {"hillshade", "IN", "--z", "3"},
      {"hillshade", "IN", "--multidirectional", "--altitude", "30"},
      {"info", "IN", "--stats", "--json"},
      {"focal", "IN", "OUT", "--stat", "mean", "--radius", "1"},
      {"focal", "IN", "OUT", "--stat", "sum", "--radius", "5", "--storage", "rle", "--type", "int"},
      {"focal", "IN", "OUT", "--stat", "min", "--radius", "40", "--storage", "scaled"},
      {"calc", "OUT", "--expr", "A * 2 + 1", "A=IN"},
      {"render", "IN", "OUT"},
      {"convert", "IN", "OUT", "--storage", "rle"},
      {"convert", "IN", "OUT", "--storage", "scaled"},
#ifdef GRIDTOOL_TEST_WITH_GDAL
      {"import", "TIF", "OUT"},
      {"import", "TIF", "OUT", "--type", "float"},
      {"import", "TIF", "OUT", "--storage", "rle"},
#endif
  };
#ifdef GRIDTOOL_TEST_WITH_GDAL
  for (const char* name : {"d", "r"}) {
    ToolResult t = RunTool({"export", dir.File(std::string(name) + ".grid9"), dir.File(std::string(name) + ".tif")});
    ASSERT_EQ(t.status, 0) << t.err;
  }
#endif
  for (const char* input : {"d.grid9", "r.grid9"}) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(input) + ": " + command[0] + " " + command[2]);
      const std::string tif = dir.File(std::string(input).substr(0, 1) + ".tif");
      // Null for the other commands, which then run with the default bands. With 7 rows to a band
      // the 101 rows make 15 bands, the last of 3 rows. The object lives through all three thread
      // counts.
      std::unique_ptr<ScopedEnv> bands(command[1] == "TIF" ? new ScopedEnv("GRIDTOOL_BAND_ROWS", "7") : nullptr);
      std::vector<std::string> outputs;
      for (const char* threads : {"1", "3", "16"}) {
        const std::string in = dir.File("in.grid9");
        // Some commands change their input, so each run starts from a new copy; otherwise the
        // second hillshade would begin with the result of the first.
        grid9::testing::WriteBytes(in, ReadBytes(dir.File(input)));
        // The names are the same for each thread count, so a path in the printed text cannot make
        // two runs differ.
        const std::string out = dir.File(command[0] == "render" ? "out.png" : "out.grid9");
        std::vector<std::string> args;
        bool writes = false;
        for (const std::string& a : command) {
          if (a == "OUT") writes = true;
          args.push_back(a == "IN" ? in : a == "TIF" ? tif : a == "OUT" ? out : a == "A=IN" ? "A=" + in : a);
        }
        args.insert(args.end(), {"--threads", threads});
        ToolResult t = RunTool(args);
        ASSERT_EQ(t.status, 0) << t.err;
        const std::vector<std::uint8_t> bytes = ReadBytes(writes ? out : in);
        // Hillshade names no output and changes its input, so the input's bytes are compared
        // there; info contributes only its text.
        outputs.push_back((writes || command[0] == "hillshade" ? std::string(bytes.begin(), bytes.end()) : "") +
                          t.out);
      }
      for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i] == outputs[0]) << "run " << i;
    }
  }
}

// Bands of a few rows, and results computed once more as they are written:
// the bytes of the default run, whatever the threads.
TEST(BandRows, SmallBandsWriteTheSameBytesAsOneBand) {
  TempDir dir;
  const std::string r = dir.File("r.grid9");
  ASSERT_TRUE(MakeGrid(r, Awkward(grid9::kLongCells, grid9::kRunLength)));
  const std::vector<std::vector<std::string>> commands = {
      {"focal", r, "OUT", "--stat", "mean", "--radius", "1", "--storage", "rle", "--type", "int"},
      {"focal", r, "OUT", "--stat", "sum", "--radius", "7", "--storage", "rle"},
      {"focal", r, "OUT", "--stat", "max", "--radius", "2", "--storage", "scaled"},
      {"calc", "OUT", "--op", "sum", "--storage", "rle", r, r},
      {"calc", "OUT", "--expr", "A * 3 - B", "--storage", "rle", "A=" + r, "B=" + r},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[3]);
    auto run = [&](const std::string& name, const char* threads) {
      std::vector<std::string> args = command;
      std::replace(args.begin(), args.end(), std::string("OUT"), dir.File(name));
      args.push_back("--threads");
      args.push_back(threads);
      ToolResult t = RunTool(args);
      // An expectation and not an assertion, since a fatal assertion returns without a value and
      // this lambda has to return the bytes.
      EXPECT_EQ(t.status, 0) << t.err;
      return ReadBytes(dir.File(name));
    };
    // This run has to come before the band setting below is made, so that it uses the default
    // bands.
    const std::vector<std::uint8_t> whole = run("whole.grid9", "1");
    // Five rows to a band split 101 rows into 21 bands, the last a single row. The windows of
    // radius 7 span 15 rows and can reach past the neighbouring band.
    ScopedEnv rows("GRIDTOOL_BAND_ROWS", "5");
    for (const char* keep : {"0", "100000000"}) {
      ScopedEnv kept("GRIDTOOL_KEEP_BYTES", keep);
      for (const char* threads : {"1", "4"}) {
        EXPECT_TRUE(run("bands.grid9", threads) == whole) << "keep " << keep << ", threads " << threads;
      }
    }
  }
}

// Bands are written while later ones are computed: a result beyond 32-bit
// cells found in a later band, after earlier ones were written, still fails
// with one line and leaves no file, as one in the first band does.
TEST(BandRows, IntegerOverflowInAnyBandLeavesNoFile) {
  TempDir dir;
  const std::string in = dir.File("in.grid9"), out = dir.File("out.grid9");
  GridRecipe g = Awkward(grid9::kLongCells, grid9::kUncompressed);
  for (int y = 0; y < kRows; ++y) {
    // Rows 0 to 59 fill the first twelve bands with 1, and row 60 opens the thirteenth with
    // 1000000. Every cell is replaced, the holes included.
    for (int x = 0; x < kColumns; ++x) g.values[static_cast<std::size_t>(y) * kColumns + x] = y < 60 ? 1 : 1000000;
  }
  g.minVal = 1;
  g.maxVal = 1000000;
  ASSERT_TRUE(MakeGrid(in, g));
  ScopedEnv rows("GRIDTOOL_BAND_ROWS", "5");
  // Times 5000 the early rows give 5000, which fits, and row 60 gives 5000000000, past 2147483647,
  // so the failure comes in the thirteenth band. Times 5000000000 the very first cell is already
  // too large.
  for (const char* expr : {"A * 5000", "A * 5000000000"}) {
    SCOPED_TRACE(expr);
    ToolResult t = RunTool({"calc", out, "--expr", expr, "--type", "int", "--threads", "3", "A=" + in});
    EXPECT_EQ(t.status, 1) << t.err;
    EXPECT_TRUE(OneErrorLine(t.err, "beyond 32-bit integer cells (use --type float)")) << t.err;
    EXPECT_FALSE(grid9::testing::Exists(out));
    // The listing also catches a leftover under another name, which the check for the output would
    // miss.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.grid9"});
  }
}

}  // namespace
}  // namespace gridtool_test
