// What the parsers of gridtool's inputs (colour files, class tables, ASCII
// grids, expressions, options) say about hostile input: one line of
// readable length, whatever the size of the token, with control characters
// and NUL bytes escaped rather than printed or cutting the line; a class
// table with a byte-order mark reads; info escapes class names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

const char kClassGrid[] =
    "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -1\n"
    "0 2 2 -1\n5 5 5 0\n";

TEST(ParserMessages, HostileTokensGiveOneShortWholeLine) {
  TempDir dir;
  const std::string grid = dir.File("g.grid9"), asc = dir.File("g.asc");
  WriteText(asc, kClassGrid);
  ASSERT_EQ(RunTool({"import", asc, grid}).status, 0);
  const std::string huge(10 << 20, '7');
  const std::string big(100000, 'x');
  const std::string nul = std::string("1") + '\0' + "2x";
  const struct {
    const char* what;
    std::string file;  // written to dir/in before the command, "" for none
    std::vector<std::string> args;
    int status;
    std::string part;  // what the line says
  } cases[] = {
      {"a 10 MB token in a colour file", "0 0 0 0\n1" + huge + "q 1 2 3\n",
       {"render", grid, dir.File("o.png"), "--colors", "@"}, 1, "(10485762 bytes) is not a value"},
      {"a NUL byte in a colour file", nul + " 0 0 0\n", {"render", grid, dir.File("o.png"), "--colors", "@"}, 1,
       "'1\\x002x' is not a value, a percentage or nv"},
      {"an escape character in a colour file", "5 0 0 \x1b[31m\n",
       {"render", grid, dir.File("o.png"), "--colors", "@"}, 1, "'\\x1b[31m' is not a colour component"},
      {"a 10 MB colour in a class table", "0,Water,#" + huge + "\n", {"import", asc, dir.File("o.grid9"), "--classes", "@"},
       1, "(10485761 bytes) does not look like #rrggbb"},
      {"a 10 MB token in an ASCII grid", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n" + huge + "z\n",
       {"import", "@", dir.File("o.grid9")}, 1, "(10485761 bytes) is not a number"},
      {"an escape character in an ASCII grid", "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\x1b" "2\n",
       {"import", "@", dir.File("o.grid9")}, 1, "'1\\x1b2' is not a number"},
      {"a 100 kB name in an expression", "", {"calc", dir.File("o.grid9"), "--expr", big, "A=" + grid}, 2,
       "(100000 bytes) (the inputs are A)"},
      {"a newline in an expression", "", {"calc", dir.File("o.grid9"), "--expr", "A\n+ \x07", "A=" + grid}, 2,
       "column 5: unexpected character"},
      {"a 100 kB option", "", {"info", grid, "--" + big}, 2, "unknown option '--xxxx"},
      {"a 100 kB option value", "", {"render", grid, dir.File("o.png"), "--width", big}, 2,
       "(100000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    if (!c.file.empty()) {
      WriteText(dir.File("in"), c.file);
      for (std::string& a : args) {
        if (a == "@") a = dir.File("in");
      }
    }
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(OneErrorLine(r.err, c.part)) << r.err.substr(0, 400);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
    EXPECT_FALSE(grid9::testing::Exists(dir.File("o.png")) || grid9::testing::Exists(dir.File("o.grid9")));
  }
}

TEST(ParserMessages, ClassTableWithAByteOrderMarkAndNamesWithControlCharacters) {
  TempDir dir;
  WriteText(dir.File("in.asc"), kClassGrid);
  // As a spreadsheet program saves it: a byte-order mark, then the column names.
  WriteText(dir.File("bom.csv"), "\xEF\xBB\xBFvalue,name,colour\n0,Water,#0000ff\n2,Forest,#00aa00\n5,Town,#808080\n");
  ToolResult r = RunTool({"import", dir.File("in.asc"), dir.File("a.grid9"), "--classes", dir.File("bom.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  ToolResult info = RunTool({"info", dir.File("a.grid9")});
  EXPECT_NE(info.out.find("classes:           6"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Water"), std::string::npos) << info.out;
  // Without a line of column names, the mark is no part of the first value.
  WriteText(dir.File("bare.csv"), "\xEF\xBB\xBF" "0,Water,#0000ff\n2,Forest,#00aa00\n5,Town,#808080\n");
  r = RunTool({"import", dir.File("in.asc"), dir.File("b.grid9"), "--classes", dir.File("bare.csv")});
  ASSERT_EQ(r.status, 0) << r.err;

  WriteText(dir.File("ctl.csv"), "0,\"Wa\x1b[2Jter\",#0000ff\n2,\"Two\rlines\",#00aa00\n5,Town,#808080\n");
  r = RunTool({"import", dir.File("in.asc"), dir.File("c.grid9"), "--classes", dir.File("ctl.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  info = RunTool({"info", dir.File("c.grid9"), "--stats"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(info.out.find('\r'), std::string::npos);
  EXPECT_NE(info.out.find("Wa\\x1b[2Jter"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Two\\rlines"), std::string::npos) << info.out;
  // JSON has its own escapes.
  ToolResult json = RunTool({"info", dir.File("c.grid9"), "--json"});
  EXPECT_NE(json.out.find("Wa\\u001b[2Jter"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace gridtool_test
