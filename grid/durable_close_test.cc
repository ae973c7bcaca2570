// What reaches the disk before a close returns, seen in the system calls of
// a helper (testing/tools/durable_steps.cc) traced with strace: a created
// grid's file is synced before its rename and its directory after it; a
// hillshade layer and a header written in place are synced, only where
// they were written, before the close returns, the header last. Grids of
// more than a few MiB start the writeback of their cells while they are
// written, before the rename and never after it. With durable writes off,
// nothing is synced and no writeback is started.
#include <gtest/gtest.h>

#include <cerrno>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grid9/grid9.h"
#include "platform/file_sync.h"
#include "testing/grid_cells.h"
#include "testing/syscall_trace.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::Between;
using testing::BytesSynced;
using testing::Describe;
using testing::FileEvent;
using testing::Find;
using testing::SyncsCover;

std::vector<FileEvent> TraceSteps(const char* mode, const std::string& dir) {
  std::vector<FileEvent> events;
  int status = -1;
  EXPECT_TRUE(testing::TraceFileEvents({GRID9_DURABLE_STEPS, mode, dir}, &events, &status));
  EXPECT_EQ(status, 0);
  return events;
}

// A created grid's close: the rename of a temporary file beside the target
// over it, its data synced before, the directory after.
void ExpectDurableCreation(const std::vector<FileEvent>& step, const std::string& target, const std::string& dir) {
  SCOPED_TRACE("creating " + target + ":\n" + Describe(step));
  const int rename = Find(step, FileEvent::kRename, "", target);
  ASSERT_GE(rename, 0);
  const std::string temp = step[rename].path;
  // The close's own syncs, on the thread that closes: a sync started early,
  // on a thread of its own, may have run before the last cells were written.
  std::vector<FileEvent> before;
  for (int i = 0; i < rename; ++i)
    if (step[i].thread == step[rename].thread) before.push_back(step[i]);
  const std::vector<FileEvent> after(step.begin() + rename + 1, step.end());
  EXPECT_TRUE(SyncsCover(before, temp, 0, testing::FileSize(target)));
  EXPECT_GE(Find(before, FileEvent::kSync, temp), 0);
  EXPECT_GE(Find(after, FileEvent::kSync, dir), 0);
  EXPECT_LT(Find(before, FileEvent::kSync, dir), 0) << "the directory is synced once the name has changed";
}

// A layer written in place: synced before the close returns, and nothing renamed.
void ExpectLayerSynced(const std::vector<FileEvent>& step, const std::string& path) {
  SCOPED_TRACE("a hillshade layer in " + path + ":\n" + Describe(step));
  GridHeader header;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), header));
  ASSERT_TRUE(header.HasHillshade());
  const std::uint64_t layer = 2ull * header.Size().x * header.Size().y;
  // The header that names the layer is synced last, once the layer is on disk.
  int headerSync = -1;
  for (std::size_t i = 0; i < step.size(); ++i) {
    const FileEvent& e = step[i];
    if (e.kind == FileEvent::kSync && e.path == path && e.offset == 0 && e.length >= 4416) headerSync = int(i);
  }
  ASSERT_GE(headerSync, 0);
  const std::vector<FileEvent> first(step.begin(), step.begin() + headerSync);
  EXPECT_TRUE(SyncsCover(first, path, header.OffsetToHillshade(), layer));
  EXPECT_LT(Find(step, FileEvent::kRename, ""), 0);
}

// A big created grid's writeback starts as it is written: whole pages of
// the new file, before its rename; afterwards nothing of it is started.
void ExpectEarlyWriteback(const std::vector<FileEvent>& step, const std::string& target) {
  SCOPED_TRACE("writing " + target + ":\n" + Describe(step));
  const int rename = Find(step, FileEvent::kRename, "", target);
  ASSERT_GE(rename, 0);
  const std::string temp = step[rename].path;
  const int first = Find(step, FileEvent::kWriteback, temp);
  ASSERT_GE(first, 0);
  EXPECT_LT(first, rename);
  const std::uint64_t size = testing::FileSize(target);
  for (std::size_t i = 0; i < step.size(); ++i) {
    const FileEvent& e = step[i];
    if (e.kind != FileEvent::kWriteback) continue;
    EXPECT_LT(int(i), rename) << "a writeback after the rename: " << Describe(e);
    EXPECT_EQ(e.path, temp);
    EXPECT_EQ(e.offset % 4096, 0u);
    EXPECT_EQ(e.length % 4096, 0u);
    EXPECT_LE(e.offset + e.length, size);
  }
  // The file is synced while it is written too, on other threads, and every
  // such sync has ended before the rename (and so before the file is closed).
  int early = 0;
  for (std::size_t i = 0; i < step.size(); ++i) {
    const FileEvent& e = step[i];
    if (e.kind != FileEvent::kSync || e.thread == step[rename].thread) continue;
    ++early;
    EXPECT_EQ(e.path, temp);
    EXPECT_LT(int(i), rename) << "a sync after the rename: " << Describe(e);
  }
  EXPECT_GT(early, 0);
}

TEST(DurableCloseTest, SyncsPrecedeTheRenameAndTheReturnUnlessTurnedOff) {
  std::string why;
  if (!testing::CanTrace(&why)) GTEST_SKIP() << why;
  testing::TempDir dir;
  const std::string plain = dir.File("plain.grid9");
  const std::string rle = dir.File("rle.grid9");
  // Durable writes are on unless the host turns them off.
  const std::vector<FileEvent> on = TraceSteps("default", dir.path());

  ExpectDurableCreation(Between(on, "start", "created"), plain, dir.path());
  ExpectDurableCreation(Between(on, "recoloured", "compressed"), rle, dir.path());

  // The plain file was made with room for the layer: its length stays, so
  // the msync of the written pages is all it needs.
  ExpectLayerSynced(Between(on, "created", "shaded"), plain);
  ExpectLayerSynced(Between(on, "shaded", "reshaded"), plain);
  // The compressed one grows for its layer: its new length is synced too.
  const std::vector<FileEvent> compressedLayer = Between(on, "compressed", "compressed shaded");
  ExpectLayerSynced(compressedLayer, rle);
  EXPECT_GE(Find(compressedLayer, FileEvent::kSync, rle), 0);
  bool lengthSynced = false;
  for (const FileEvent& e : compressedLayer) lengthSynced |= e.path == rle && e.call == "fdatasync";
  EXPECT_TRUE(lengthSynced) << Describe(compressedLayer);

  // A new colour ramp rewrites the header only: the cells' pages are not
  // synced (the extended header sits after them, so two ranges, a page each).
  const std::vector<FileEvent> recolour = Between(on, "reshaded", "recoloured");
  EXPECT_TRUE(SyncsCover(recolour, plain, 0, 4416)) << Describe(recolour);
  EXPECT_GT(BytesSynced(recolour, plain), 0u);
  EXPECT_LE(BytesSynced(recolour, plain), 3u * 4096) << Describe(recolour);
  EXPECT_LT(Find(recolour, FileEvent::kRename, ""), 0);

  // Writebacks started early change nothing of the syncs: the new file is
  // still synced whole before its rename.
  const std::string big = dir.File("big.grid9");
  const std::string bigRle = dir.File("bigrle.grid9");
  for (const auto& [step, target] : {std::make_pair(Between(on, "compressed shaded", "big"), big),
                                     std::make_pair(Between(on, "big", "big compressed"), bigRle)}) {
    ExpectEarlyWriteback(step, target);
    ExpectDurableCreation(step, target, dir.path());
    // Pages whose writeback started early (and that left the writer's
    // page tables for it) hold what was written.
    std::unique_ptr<ReadGrid> grid(OpenGridFile(target.c_str()));
    ASSERT_NE(grid, nullptr) << LastError();
    const std::vector<std::int32_t> cells = testing::ReadCells(*grid);
    const GridPosition size = grid->Size();
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(size.x) * size.y);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
      wrong += cells[i] != static_cast<std::int32_t>((i % size.x * 7 + i / size.x * 3) % 1000);
    EXPECT_EQ(wrong, 0u) << target;
  }
  EXPECT_LT(Find(Between(on, "", "compressed shaded"), FileEvent::kWriteback, ""), 0) << "small grids start none";

  // Off: the same steps, the same renames, no sync at all.
  testing::TempDir scratch;
  const std::vector<FileEvent> off = TraceSteps("off", scratch.path());
  EXPECT_GE(Find(off, FileEvent::kRename, "", scratch.File("plain.grid9")), 0) << Describe(off);
  EXPECT_GE(Find(off, FileEvent::kRename, "", scratch.File("rle.grid9")), 0) << Describe(off);
  EXPECT_GE(Find(off, FileEvent::kRename, "", scratch.File("bigrle.grid9")), 0) << Describe(off);
  EXPECT_LT(Find(off, FileEvent::kSync, ""), 0) << Describe(off);
  EXPECT_LT(Find(off, FileEvent::kWriteback, ""), 0) << Describe(off);
  EXPECT_TRUE(CheckGridFile(scratch.File("plain.grid9").c_str())) << LastError();
  EXPECT_TRUE(CheckGridFile(scratch.File("rle.grid9").c_str())) << LastError();
}

// The file of a big grid is also synced while it is written; a sync there
// that fails is reported by the close (the system reports a failed write
// once), and the target is not made.
TEST(DurableCloseTest, ASyncThatFailsWhileTheCellsAreWrittenFailsTheClose) {
  struct Restore {
    ~Restore() {
      FailEarlySyncsForTesting(0);
      SetDurableWrites(false);
    }
  } restore;
  SetDurableWrites(true);
  FailEarlySyncsForTesting(EIO);
  testing::TempDir dir;
  const GridPosition size(2048, 1280);  // 10 MiB of cells that do not compress
  for (const CellCompression compression : {kUncompressed, kRunLength}) {
    const std::string path = dir.File(compression == kUncompressed ? "plain.grid9" : "rle.grid9");
    SCOPED_TRACE(path);
    WriteGrid* grid = CreateGridFile(path.c_str(), size, 0, 1000, kLongCells, compression, kContinuous, "", 0, 0,
                                     1, 1, nullptr, 1, RGBQUAD{0, 0, 0, 0});
    ASSERT_NE(grid, nullptr) << LastError();
    {
      std::unique_ptr<WriteGriderator> cells(grid->GetWriteIterator());
      std::vector<std::int32_t> row(size.x);
      for (std::int32_t y = 0; y < size.y; ++y) {
        for (std::int32_t x = 0; x < size.x; ++x) row[x] = (x * 7 + y * 3) % 1000;
        ASSERT_EQ(WriteRun(*cells, row.data(), size.x), size.x);
      }
    }
    EXPECT_FALSE(CloseGrid(grid));
    EXPECT_NE(std::string(LastError()).find("to disk"), std::string::npos) << LastError();
    EXPECT_FALSE(testing::Exists(path));
  }
  EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
}  // namespace grid9
