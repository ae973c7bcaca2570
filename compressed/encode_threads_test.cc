// Chunks encoded on threads at close: the file is the one a single thread
// writes, to the byte, for run-length and scaled grids of many chunks; the
// chunks reach the writer in order, and a writer that fails stops the
// encoding there.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "compressed/encode_threads.h"
#include "platform/mapped_file.h"
#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::ReadBytes;
using testing::TempDir;

// Cells of row y: runs, literals and cells without a value, different in
// every chunk; `noisy` rows hardly compress, so that their words fill many
// of the output's writes.
void FillRow(std::vector<std::int32_t>& row, std::int32_t y, bool noisy) {
  const std::int32_t width = static_cast<std::int32_t>(row.size());
  for (std::int32_t x = 0; x < width; ++x) {
    row[static_cast<std::size_t>(x)] = noisy                ? (x * 7919 + y * 104729) % 65521
                                       : (x + y) % 13 == 0 ? INT32_MIN
                                       : x < y % 29        ? y % 7
                                                           : (x * y) % 997;
  }
}

WriteGrid* CreateWritten(const std::string& path, CellCompression compression, GridPosition size, bool noisy) {
  WriteGrid* grid = CreateGridFile(path.c_str(), size, -50, 70000, kLongCells, compression, kContinuous, "", 0, 0,
                                   size.x, size.y, nullptr, 1, RGBQUAD{0, 0, 0, 0});
  EXPECT_NE(grid, nullptr) << LastError();
  if (grid == nullptr) return nullptr;
  WriteGrideratorPtr cells(grid->GetWriteIterator());
  std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
  for (std::int32_t y = 0; y < size.y; ++y) {
    FillRow(row, y, noisy);
    EXPECT_EQ(WriteRun(*cells, row.data(), size.x), size.x);
  }
  return grid;
}

std::vector<std::uint8_t> Written(const std::string& path, CellCompression compression, int threads,
                                  GridPosition size = GridPosition(37, 1203), bool noisy = false) {
  SetEncodingThreads(threads);
  WriteGrid* grid = CreateWritten(path, compression, size, noisy);
  if (grid == nullptr) return {};
  EXPECT_TRUE(CloseGrid(grid)) << LastError();
  SetEncodingThreads(1);
  return ReadBytes(path);
}

TEST(EncodingThreadsTest, ManyThreadsWriteTheFileOneThreadWrites) {
  TempDir dir;
  for (CellCompression compression : {kRunLength, kScaledRunLength}) {
    SCOPED_TRACE(static_cast<int>(compression));
    const std::vector<std::uint8_t> one = Written(dir.File("one.grid9"), compression, 1);
    ASSERT_FALSE(one.empty());
    for (int threads : {2, 5, 64, 1000}) {
      EXPECT_TRUE(Written(dir.File("many.grid9"), compression, threads) == one) << threads;
    }
  }
  // An output of many writes (about 5 MiB), made on the writing thread.
  const GridPosition big(2048, 700);
  const std::vector<std::uint8_t> one = Written(dir.File("one.grid9"), kRunLength, 1, big, true);
  ASSERT_GT(one.size(), std::size_t{5} << 20);
  EXPECT_TRUE(Written(dir.File("many.grid9"), kRunLength, 6, big, true) == one);
  EXPECT_EQ(EncodingThreads(), 1);
  SetEncodingThreads(0);
  EXPECT_EQ(EncodingThreads(), 1);
  SetEncodingThreads(1000);
  EXPECT_EQ(EncodingThreads(), 64);
  SetEncodingThreads(1);
}

// Chunk c's words are c + 1 words of value c * 3.
std::int64_t FakeEncode(int c, unsigned char* out) {
  std::uint32_t* words = reinterpret_cast<std::uint32_t*>(out);
  for (int i = 0; i <= c % 50; ++i) words[i] = static_cast<std::uint32_t>(c * 3);
  return c % 50 + 1;
}

TEST(EncodingThreadsTest, ChunksReachTheWriterInOrderAndAFailedWriteStopsThem) {
  for (int threads : {1, 2, 7, 40}) {
    SCOPED_TRACE(threads);
    std::vector<int> seen;
    bool outOfMemory = true;
    const auto take = [&](int c, const unsigned char* words, std::int64_t n) {
      seen.push_back(c);
      const std::uint32_t* w = reinterpret_cast<const std::uint32_t*>(words);
      return n == c % 50 + 1 && w[0] == static_cast<std::uint32_t>(c * 3) && w[n - 1] == w[0];
    };
    EXPECT_TRUE(detail::EncodeInOrder(500, threads, 4 * 50, FakeEncode, take, &outOfMemory));
    EXPECT_FALSE(outOfMemory);
    ASSERT_EQ(seen.size(), 500u);
    for (int c = 0; c < 500; ++c) ASSERT_EQ(seen[static_cast<std::size_t>(c)], c);

    seen.clear();
    const auto failAt37 = [&](int c, const unsigned char*, std::int64_t) {
      seen.push_back(c);
      return c != 37;
    };
    EXPECT_FALSE(detail::EncodeInOrder(500, threads, 4 * 50, FakeEncode, failAt37, &outOfMemory));
    EXPECT_FALSE(outOfMemory);
    EXPECT_EQ(seen.size(), 38u) << "chunks were taken after the failed one";
  }
}

// A write of the output's cells that fails, on the writing thread or on
// the one that closes, fails the close with its reason, though the header's
// write then succeeds; neither the target nor a temporary file stays.
TEST(EncodingThreadsTest, AFailedWriteOfTheOutputFailsTheClose) {
  for (int threads : {1, 6}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    SetEncodingThreads(threads);
    WriteGrid* grid = CreateWritten(dir.File("g.grid9"), kRunLength, GridPosition(2048, 700), true);
    ASSERT_NE(grid, nullptr);
    FailFileRangeAllocationForTesting(ENOSPC, std::uint64_t{3} << 20);
    const bool closed = CloseGrid(grid);
    FailFileRangeAllocationForTesting(0);
    SetEncodingThreads(1);
    EXPECT_FALSE(closed);
    EXPECT_NE(std::string(LastError()).find("cannot write the output file of"), std::string::npos) << LastError();
    EXPECT_TRUE(dir.Entries().empty());
  }
}

}  // namespace
}  // namespace grid9
