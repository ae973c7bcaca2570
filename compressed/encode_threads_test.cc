// Chunks encoded on threads at close: the file is the one a single thread
// writes, to the byte, for run-length and scaled grids of many chunks; the
// chunks reach the writer in order, and a writer that fails stops the
// encoding there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compressed/encode_threads.h"
#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::ReadBytes;
using testing::TempDir;

std::vector<std::uint8_t> Written(const std::string& path, CellCompression compression, int threads) {
  SetEncodingThreads(threads);
  const GridPosition size(37, 1203);  // 301 chunks of 4 rows
  WriteGrid* grid = CreateGridFile(path.c_str(), size, -50, 1000, kLongCells, compression, kContinuous, "", 0, 0, 37,
                                   1203, nullptr, 1, RGBQUAD{0, 0, 0, 0});
  EXPECT_NE(grid, nullptr);
  if (grid == nullptr) return {};
  {
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
      // Runs, literals and cells without a value, different in every chunk.
      for (std::int32_t x = 0; x < size.x; ++x)
        row[static_cast<std::size_t>(x)] = (x + y) % 13 == 0 ? INT32_MIN : x < y % 29 ? y % 7 : (x * y) % 997;
      EXPECT_EQ(WriteRun(*cells, row.data(), size.x), size.x);
    }
  }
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

}  // namespace
}  // namespace grid9
