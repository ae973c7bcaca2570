// A copy made through the driver is as durable as the library's own grids:
// gdal_translate, traced with strace, syncs the new grid before it takes the
// target's name and the folder after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "testing/syscall_trace.h"
#include "testing/test_util.h"

namespace {

using grid9::testing::Describe;
using grid9::testing::FileEvent;
using grid9::testing::Find;
using grid9_gdal::testing::MakeTiff;

double Ramp(int x, int y) { return x * 7 + y; }

TEST(Grid9Durable, CreateCopySyncsTheGridThenItsFolderAfterTheRename) {
  if (grid9::testing::kSanitized)
    GTEST_SKIP() << "gdal_translate, built without the sanitizers, cannot load the sanitized plugin";
  std::string why;
  if (!grid9::testing::CanTrace(&why)) GTEST_SKIP() << why;
  grid9::testing::TempDir dir;
  const std::string source = dir.File("src.tif"), target = dir.File("copy.grid9");
  MakeTiff(source, 40, 30, GDT_Int32, Ramp, "EPSG:32631", nullptr, nullptr);

  std::vector<FileEvent> events;
  int status = -1;
  ASSERT_TRUE(grid9::testing::TraceFileEvents({"gdal_translate", "-q", "-of", "GRID9", source, target}, &events,
                                              &status));
  ASSERT_EQ(status, 0) << Describe(events);
  const int named = Find(events, FileEvent::kRename, "", target);
  ASSERT_GE(named, 0) << Describe(events);
  // The library wrote the grid under its own temporary name and gave it the
  // driver's, synced; the driver's rename then gives it the target's.
  const std::vector<FileEvent> before(events.begin(), events.begin() + named);
  const int made = Find(before, FileEvent::kRename, "", events[named].path);
  const std::string written = made >= 0 ? before[made].path : events[named].path;
  const std::vector<FileEvent> writing(before.begin(), made >= 0 ? before.begin() + made : before.end());
  EXPECT_TRUE(grid9::testing::SyncsCover(writing, written, 0, grid9::testing::FileSize(target))) << Describe(events);
  const std::vector<FileEvent> after(events.begin() + named, events.end());
  EXPECT_GE(Find(after, FileEvent::kSync, dir.path()), 0) << Describe(events);
}

}  // namespace
