// An error is one line: the library's own diagnostic lines are shown only on
// request, and a failure for want of memory says that memory ran out rather
// than blaming the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(OneLine, LibraryLinesAreShownOnlyOnRequest) {
  TempDir dir;
  const std::string empty = dir.File("empty.grid9");
  WriteText(empty, "");
  const std::vector<std::vector<std::string>> commands = {
      {"info", empty},
      {"export", empty, dir.File("out.asc")},
      {"render", empty, dir.File("out.png")},
      {"convert", empty, dir.File("out.grid9"), "--storage", "rle"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const ToolResult quiet = RunTool(args);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_TRUE(OneErrorLine(quiet.err, "empty")) << quiet.err;
    EXPECT_EQ(quiet.out.find("File map could not be opened."), std::string::npos) << quiet.out;

    // Asked for, by option or environment, the library's lines come first.
    std::vector<std::string> verbose = {"--verbose"};
    verbose.insert(verbose.end(), args.begin(), args.end());
    const ToolResult shown = RunTool(verbose);
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.err.find("File map could not be opened.\n"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.substr(shown.err.find("gridtool: ")), quiet.err);
    {
      ScopedEnv env("GRIDTOOL_VERBOSE", "1");
      EXPECT_NE(RunTool(args).err.find("File map could not be opened.\n"), std::string::npos);
    }
    ScopedEnv off("GRIDTOOL_VERBOSE", "0");
    EXPECT_EQ(Lines(RunTool(args).err), 1u);
  }
}

TEST(OneLine, MemoryRunningOutIsSaidAsSuch) {
  if (grid9::testing::kSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits below";
  TempDir dir;
  const std::string path = dir.File("big-rle.grid9");
  {
    // 4000 x 4000 cells compress to a few kilobytes, but reading them needs
    // a cache of 64 MiB.
    const grid9::RGBQUAD black = {0, 0, 0, 0};
    std::unique_ptr<grid9::WriteGrid> grid(grid9::CreateGridFile(
        path.c_str(), grid9::GridPosition(4000, 4000), 0, 10, grid9::kLongCells, grid9::kRunLength,
        grid9::kContinuous, "", 0, 0, 4000, 4000, nullptr, 1, black));
    ASSERT_NE(grid, nullptr) << grid9::LastError();
    {
      grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
      const std::vector<std::int32_t> row(4000, 7);
      for (std::int32_t y = 0; y < 4000; ++y) ASSERT_TRUE(grid9::WriteRow(*cells, y, row.data(), 4000));
    }
    ASSERT_TRUE(grid9::CloseGrid(grid.release())) << grid9::LastError();
  }
  // Under some of these limits the cache cannot be had; every one either
  // works or says that memory ran out, never that the file is at fault.
  int ranOut = 0;
  for (long long mib : {24, 32, 40, 48, 56}) {
    SCOPED_TRACE(mib);
    const ToolResult r = RunToolWithMemoryLimit({"info", path, "--stats"}, mib * 1024 * 1024);
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(OneErrorLine(r.err, "memory ran out")) << r.err;
    EXPECT_EQ(r.err.find("not a grid9 grid file"), std::string::npos) << r.err;
    ++ranOut;
  }
  EXPECT_GT(ranOut, 0);
}

}  // namespace
}  // namespace gridtool_test
