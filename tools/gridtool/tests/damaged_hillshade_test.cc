// A grid file whose hillshade layer does not lie inside it (cut inside the
// layer, or a layer offset past the end): every command that reads it says
// so in the same one line and writes nothing, in place of drawing or
// copying the grid without its layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;
using grid9::testing::U32At;
using grid9::testing::WriteBytes;

TEST(DamagedHillshade, EveryReaderRefusesTheFileAlike) {
  TempDir dir;
  const std::string sound = dir.File("sound.grid9");
  GridRecipe s;
  s.columns = 40;
  s.rows = 30;
  s.mbr[2] = 400;
  s.mbr[3] = 300;
  s.minVal = 0;
  s.maxVal = 100;
  for (int i = 0; i < 40 * 30; ++i) s.values.push_back(i % 40 + i / 40);
  ASSERT_TRUE(MakeGrid(sound, s));
  ToolResult shaded = RunTool({"hillshade", sound});
  ASSERT_EQ(shaded.status, 0) << shaded.err;
  const std::vector<std::uint8_t> bytes = ReadBytes(sound);
  const std::uint32_t ex = U32At(bytes, 92);
  ASSERT_GT(ex, 0u);

  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 100);
  std::vector<std::uint8_t> past = bytes;
  const std::uint32_t beyond = static_cast<std::uint32_t>(bytes.size() + 10);
  for (int i = 0; i < 4; ++i) past[ex + 16 + i] = static_cast<std::uint8_t>(beyond >> (8 * i));
  const struct {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
  } damages[] = {{"cut inside the layer", cut}, {"layer offset past the end", past}};

  const std::string in = dir.File("in.grid9");
  const std::vector<std::vector<std::string>> readers = {
      {"info", in},
      {"info", in, "--json"},
      {"export", in, dir.File("out.asc")},
#ifdef GRIDTOOL_TEST_WITH_GDAL
      {"export", in, dir.File("out.tif")},
#endif
      {"render", in, dir.File("out.png")},
      {"convert", in, dir.File("out.grid9"), "--storage", "rle"},
      {"calc", dir.File("out.grid9"), "--expr", "A + 1", "A=" + in},
      {"focal", in, dir.File("out.grid9"), "--stat", "mean"},
      {"hillshade", in},
      {"colors", in, "--ramp", "gray"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    WriteBytes(in, d.bytes);
    std::string first;
    for (const auto& args : readers) {
      SCOPED_TRACE(args[0] + " " + args.back());
      ToolResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(OneErrorLine(r.err, "in.grid9 is " + std::to_string(d.bytes.size()) +
                                          " bytes, its hillshade layer needs"))
          << r.err;
      if (first.empty()) first = r.err;
      EXPECT_EQ(r.err, first);  // the same words from every command
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_EQ(ReadBytes(in), d.bytes);
      EXPECT_EQ(dir.Entries().size(), 2u);  // sound.grid9 and in.grid9
    }
  }
}

}  // namespace
}  // namespace gridtool_test
