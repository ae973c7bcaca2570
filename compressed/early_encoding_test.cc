// Rows said to be written (RowsWritten) are encoded before the close, on a
// thread of their own: the file is the one a close-time encode makes, to
// the byte, in whatever order the rows are said to be written, and when
// rows are written again once their chunks were encoded; a write of those
// early chunks that fails fails the close. Other grids ignore the word.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/grid9.h"
#include "platform/mapped_file.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::ReadBytes;
using testing::TempDir;

const GridPosition kSize(2048, 700);  // 176 chunks, about 5 MiB of words

struct EncodingThreadsFor {
  explicit EncodingThreadsFor(int n) { SetEncodingThreads(n); }
  ~EncodingThreadsFor() { SetEncodingThreads(1); }
};

// Row y's cells, hardly compressible; `again` gives other cells.
std::vector<std::int32_t> Row(std::int32_t y, bool again = false) {
  std::vector<std::int32_t> row(static_cast<std::size_t>(kSize.x));
  for (std::int32_t x = 0; x < kSize.x; ++x)
    row[static_cast<std::size_t>(x)] = (x * 7919 + y * 104729 + (again ? 31 : 0)) % 65521;
  return row;
}

std::unique_ptr<WriteGrid> Create(const std::string& path) {
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), kSize, 0, 65520, kLongCells, kRunLength, kContinuous,
                                                 "", 0, 0, 1, 1, nullptr, 1, RGBQUAD{0, 0, 0, 0}));
  EXPECT_NE(grid, nullptr) << LastError();
  return grid;
}

// Writes rows [first, last) through a griderator of their own.
void WriteRows(WriteGrid& grid, std::int32_t first, std::int32_t last, bool again = false) {
  WriteGrideratorPtr cells(grid.GetWriteIterator());
  for (std::int32_t y = first; y < last; ++y) ASSERT_TRUE(WriteRow(*cells, y, Row(y, again).data(), kSize.x));
}

bool Close(std::unique_ptr<WriteGrid> grid) { return CloseGrid(grid.release()); }

// The file a close-time encode makes: every row, rows 5 and 600 written
// again when `rewritten`.
std::vector<std::uint8_t> Reference(const std::string& path, bool rewritten) {
  std::unique_ptr<WriteGrid> grid = Create(path);
  WriteRows(*grid, 0, kSize.y);
  if (rewritten) {
    WriteRows(*grid, 5, 6, true);
    WriteRows(*grid, 600, 601, true);
  }
  EXPECT_TRUE(Close(std::move(grid))) << LastError();
  return ReadBytes(path);
}

CompressedMemFileGrid& Compressed(WriteGrid& grid) { return dynamic_cast<CompressedMemFileGrid&>(grid); }

// Waits (up to 20 s) until `done` holds.
template <typename Done>
bool WaitFor(const Done& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(EarlyEncodingTest, TheFileIsTheOneACloseTimeEncodeMakes) {
  TempDir dir;
  const std::vector<std::uint8_t> plain = Reference(dir.File("plain.grid9"), false);
  const std::vector<std::uint8_t> rewritten = Reference(dir.File("rewritten.grid9"), true);
  ASSERT_GT(plain.size(), std::size_t{5} << 20);
  EncodingThreadsFor threads(6);

  // Rows said written every 37 rows (chunks end inside the steps), the
  // lower half first, from two threads, and all at once at the end.
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    const std::string path = dir.File("early.grid9");
    std::unique_ptr<WriteGrid> grid = Create(path);
    ASSERT_NE(grid, nullptr);
    if (order == 0) {
      for (std::int32_t y = 0; y < kSize.y; y += 37) {
        const std::int32_t last = std::min(y + 37, kSize.y);
        WriteRows(*grid, y, last);
        RowsWritten(*grid, y, last);
      }
    } else if (order == 1) {
      auto half = [&](std::int32_t first, std::int32_t last) {
        WriteRows(*grid, first, last);
        RowsWritten(*grid, first, last);
      };
      std::thread lower(half, 350, 700);
      lower.join();
      std::thread upper(half, 0, 350);
      upper.join();
    } else {
      WriteRows(*grid, 0, kSize.y);
      RowsWritten(*grid, 0, kSize.y);
    }
    EXPECT_TRUE(Close(std::move(grid))) << LastError();
    EXPECT_TRUE(ReadBytes(path) == plain);
  }

  // Rows written again once the encoder took every chunk: the close
  // encodes again from the first of them.
  const std::string path = dir.File("again.grid9");
  std::unique_ptr<WriteGrid> grid = Create(path);
  ASSERT_NE(grid, nullptr);
  WriteRows(*grid, 0, kSize.y);
  RowsWritten(*grid, 0, kSize.y);
  const int chunks = kSize.y / 4 + 1;
  ASSERT_TRUE(WaitFor([&] { return CompressedGridTestAccess::EarlyChunksTaken(Compressed(*grid)) == chunks; }));
  WriteRows(*grid, 600, 601, true);
  WriteRows(*grid, 5, 6, true);
  EXPECT_TRUE(Close(std::move(grid))) << LastError();
  EXPECT_TRUE(ReadBytes(path) == rewritten);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"again.grid9", "early.grid9", "plain.grid9", "rewritten.grid9"}));
}

// An early chunk whose write failed is lost from the file: the close fails,
// even once the disk has room again, and leaves nothing. Abandoned, a grid
// with chunks encoded early leaves nothing either.
TEST(EarlyEncodingTest, AFailedEarlyWriteFailsTheCloseAndAnAbandonedGridLeavesNothing) {
  TempDir dir;
  EncodingThreadsFor threads(6);
  {
    std::unique_ptr<WriteGrid> grid = Create(dir.File("failed.grid9"));
    ASSERT_NE(grid, nullptr);
    WriteRows(*grid, 0, kSize.y);
    FailFileRangeAllocationForTesting(ENOSPC, std::uint64_t{1} << 20);
    RowsWritten(*grid, 0, kSize.y);
    const bool ended = WaitFor([&] { return CompressedGridTestAccess::EarlyEncoderEnded(Compressed(*grid)); });
    FailFileRangeAllocationForTesting(0);
    ASSERT_TRUE(ended);
    EXPECT_LT(CompressedGridTestAccess::EarlyChunksTaken(Compressed(*grid)), kSize.y / 4 + 1);
    EXPECT_FALSE(Close(std::move(grid)));
    EXPECT_NE(std::string(LastError()).find("cannot write the output file of"), std::string::npos) << LastError();
  }
  {
    std::unique_ptr<WriteGrid> grid = Create(dir.File("abandoned.grid9"));
    ASSERT_NE(grid, nullptr);
    WriteRows(*grid, 0, kSize.y);
    RowsWritten(*grid, 0, kSize.y);
    grid->Abandon();
    (void)Close(std::move(grid));
  }
  EXPECT_TRUE(dir.Entries().empty());
}

// A plain grid, a grid opened from a file, one thread, and rows outside
// the grid: nothing is encoded early, and nothing changes.
TEST(EarlyEncodingTest, OtherGridsAndOtherRowsAreLeftAsTheyAre) {
  TempDir dir;
  const std::string path = dir.File("g.grid9");
  {
    std::unique_ptr<WriteGrid> grid = Create(path);
    ASSERT_NE(grid, nullptr);
    WriteRows(*grid, 0, kSize.y);
    RowsWritten(*grid, 0, kSize.y);  // one encoding thread
    EXPECT_EQ(CompressedGridTestAccess::EarlyChunksTaken(Compressed(*grid)), -1);
    ASSERT_TRUE(Close(std::move(grid))) << LastError();
  }
  const std::vector<std::uint8_t> before = ReadBytes(path);
  EncodingThreadsFor threads(6);
  {
    std::unique_ptr<ReadGrid> opened(OpenGridFile(path.c_str()));
    ASSERT_NE(opened, nullptr);
    auto* writable = dynamic_cast<WriteGrid*>(opened.get());
    ASSERT_NE(writable, nullptr);
    RowsWritten(*writable, 0, kSize.y);
    EXPECT_EQ(CompressedGridTestAccess::EarlyChunksTaken(Compressed(*writable)), -1);
  }
  EXPECT_EQ(ReadBytes(path), before);
  std::unique_ptr<WriteGrid> grid = Create(dir.File("rows.grid9"));
  ASSERT_NE(grid, nullptr);
  WriteRows(*grid, 0, kSize.y);
  RowsWritten(*grid, -5, 0);
  RowsWritten(*grid, kSize.y, kSize.y + 9);
  RowsWritten(*grid, 40, 20);
  EXPECT_EQ(CompressedGridTestAccess::EarlyChunksTaken(Compressed(*grid)), 0);
  EXPECT_TRUE(Close(std::move(grid))) << LastError();
  EXPECT_EQ(ReadBytes(dir.File("rows.grid9")), before);
  std::unique_ptr<WriteGrid> plain(CreateGridFile(dir.File("plain.grid9").c_str(), kSize, 0, 65520, kLongCells,
                                                  kUncompressed, kContinuous, "", 0, 0, 1, 1, nullptr, 1,
                                                  RGBQUAD{0, 0, 0, 0}));
  ASSERT_NE(plain, nullptr);
  RowsWritten(*plain, 0, kSize.y);
  EXPECT_TRUE(Close(std::move(plain))) << LastError();
}

}  // namespace
}  // namespace grid9
