// gridtool keeps the library's durable writes on: traced with strace, an
// import's new grid is synced before each rename and its directory after
// the last, and hillshade and colors sync the layer and the header they
// write in place before the command exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/syscall_trace.h"
#include "testing/test_util.h"
#include "tool_test_util.h"

namespace gridtool_test {
namespace {

using grid9::testing::Describe;
using grid9::testing::FileEvent;
using grid9::testing::Find;
using grid9::testing::SyncsCover;

std::vector<FileEvent> TraceTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<FileEvent> events;
  int status = -1;
  EXPECT_TRUE(grid9::testing::TraceFileEvents(argv, &events, &status));
  EXPECT_EQ(status, 0) << args[0];
  return events;
}

TEST(DurableTest, ImportHillshadeAndColorsSyncWhatTheyWrite) {
  std::string why;
  if (!grid9::testing::CanTrace(&why)) GTEST_SKIP() << why;
  grid9::testing::TempDir dir;
  std::string text = "ncols 60\nnrows 40\nxllcorner 0\nyllcorner 0\ncellsize 10\n";
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) text += std::to_string(x * 3 + y * y) + " ";
    text += "\n";
  }
  WriteText(dir.File("in.asc"), text);
  const std::string grid = dir.File("out.grid9");

  // The library's file is synced and renamed to the tool's temporary name,
  // which is renamed to the target; the directory is synced after that.
  const std::vector<FileEvent> import = TraceTool({"import", dir.File("in.asc"), grid});
  const int last = Find(import, FileEvent::kRename, "", grid);
  ASSERT_GE(last, 0) << Describe(import);
  const int first = Find(import, FileEvent::kRename, "", import[last].path);
  ASSERT_GE(first, 0) << Describe(import);
  const std::vector<FileEvent> made(import.begin(), import.begin() + first);
  EXPECT_TRUE(SyncsCover(made, import[first].path, 0, grid9::testing::FileSize(grid))) << Describe(import);
  const std::vector<FileEvent> named(import.begin() + last, import.end());
  EXPECT_GE(Find(named, FileEvent::kSync, dir.path()), 0) << Describe(import);

  const std::vector<FileEvent> shade = TraceTool({"hillshade", grid});
  grid9::GridHeader header;
  ASSERT_TRUE(grid9::ReadGridHeader(grid.c_str(), header));
  ASSERT_TRUE(header.HasHillshade());
  EXPECT_TRUE(SyncsCover(shade, grid, header.OffsetToHillshade(), 2ull * 60 * 40)) << Describe(shade);
  EXPECT_TRUE(SyncsCover(shade, grid, 0, 4416)) << Describe(shade);

  const std::vector<FileEvent> colours = TraceTool({"colors", grid, "--ramp", "gray"});
  EXPECT_TRUE(SyncsCover(colours, grid, 0, 4416)) << Describe(colours);
  EXPECT_LT(Find(colours, FileEvent::kRename, ""), 0) << Describe(colours);
}

}  // namespace
}  // namespace gridtool_test
