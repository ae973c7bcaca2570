// gridtool --version and gridtool version: the version and whether GDAL
// support is built in.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tool_test_util.h"

namespace gridtool_test {
namespace {

// Runs the tool once per spelling and requires identical standard output, so the format is checked
// on the dashed run alone. The help text and the rejection of an extra argument are checked
// afterwards.
TEST(Version, BothSpellingsPrintTheVersionAndTheGdalSupport) {
  ToolResult dashed = RunTool({"--version"});
  ToolResult word = RunTool({"version"});
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(dashed.err, "");
  EXPECT_EQ(word.status, 0);
  EXPECT_EQ(word.out, dashed.out);
  // regex_match must consume the whole output, so a third line or a missing final newline fails.
  // Either form of the GDAL line passes, whichever way the tool was built.
  EXPECT_TRUE(std::regex_match(dashed.out, std::regex("gridtool [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                      "GDAL support: (no \\(.+\\)|yes \\(GDAL [0-9][^,\n]*, module "
                                                      "/.+/gridtool_gdal\\.so\\))\n")))
      << dashed.out;

  ToolResult help = RunTool({"--help"});
  EXPECT_NE(help.out.find("\n  version "), std::string::npos) << help.out;
  ToolResult own = RunTool({"version", "--help"});
  EXPECT_EQ(own.status, 0);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(own.out.rfind("usage: gridtool version", 0), 0u) << own.out;
  ToolResult extra = RunTool({"--version", "now"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_TRUE(OneErrorLine(extra.err, "version: unexpected argument 'now'")) << extra.err;
}

}  // namespace
}  // namespace gridtool_test
