// The cache of an opened compressed grid: sparse when opened, given blocks
// chunk by chunk as they are decoded, and kept in memory for the chunks that
// the disk cannot hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "grid9/errors.h"
#include "platform/mapped_file.h"
#include "testing/grid_cells.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::TempDir;
using Access = CompressedGridTestAccess;

// 1000 columns: a chunk of 4 rows is 16000 bytes, so neighbouring chunks
// share a page of the cache.
const GridPosition kSize(1000, 400);
constexpr std::int64_t kChunkBytes = 4 * 4 * 1000;
constexpr std::int64_t kRawBytes = 4 * 1000 * 400;

std::int32_t Value(std::int32_t x, std::int32_t y) { return (x / 3) * 11 - y * 1000 + (y % 5 == 0 ? -7 : 0); }

std::vector<std::int32_t> Values(std::int32_t (*f)(std::int32_t, std::int32_t)) {
  std::vector<std::int32_t> v;
  for (std::int32_t y = 0; y < kSize.y; ++y) {
    for (std::int32_t x = 0; x < kSize.x; ++x) v.push_back(f(x, y));
  }
  return v;
}

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Reads the cells of rows [first, last] through a griderator over them.
std::vector<std::int32_t> ReadRows(CompressedMemFileGrid& grid, std::int32_t first, std::int32_t last) {
  std::unique_ptr<ReadGriderator> it(grid.GetReadIterator(GridRect(0, first, kSize.x - 1, last)));
  std::vector<std::int32_t> v;
  for (it->First(); !it->IsDone(); it->Next()) {
    std::int32_t c = 0;
    it->GetItem(c);
    v.push_back(c);
  }
  return v;
}

std::vector<std::int32_t> Slice(const std::vector<std::int32_t>& all, std::int32_t first, std::int32_t last) {
  return std::vector<std::int32_t>(all.begin() + first * kSize.x, all.begin() + (last + 1) * kSize.x);
}

// Test hooks of the platform layer, set for the scope only.
struct FailingBacking {
  FailingBacking(int allocation, int memory) {
    FailFileRangeAllocationForTesting(allocation);
    FailPrivateMemoryForTesting(memory);
  }
  ~FailingBacking() {
    FailFileRangeAllocationForTesting(0);
    FailPrivateMemoryForTesting(0);
  }
};

class LazyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("g.grid9");
    values = Values(Value);
    testing::WriteCompressedFile(path, kSize, values);
  }
  TempDir dir;
  std::string path;
  std::vector<std::int32_t> values;
};

TEST_F(LazyCacheTest, OpenedCacheIsSparseAndGetsBlocksAsChunksAreDecoded) {
  for (const bool forHillshade : {false, true}) {
    SCOPED_TRACE(forHillshade ? "opened for a hillshade layer" : "opened for reading");
    CompressedMemFileGrid grid(path.c_str(), kRunLength, forHillshade);
    ASSERT_TRUE(grid.IsOpen());
    const std::string cache = Access::CachePath(grid);
    EXPECT_EQ(testing::FileSize(cache), static_cast<std::uint64_t>(kRawBytes));
    EXPECT_LT(AllocatedBytes(cache), 16 * 1024);

    // Row 5 lies in chunk 1: only that chunk is decoded and given blocks.
    EXPECT_EQ(ReadRows(grid, 5, 5), Slice(values, 5, 5));
    std::vector<bool> loaded(Access::InputChunks(grid), false);
    loaded[1] = true;
    EXPECT_EQ(Access::Loaded(grid), loaded);
    EXPECT_GE(AllocatedBytes(cache), kChunkBytes);
    EXPECT_LT(AllocatedBytes(cache), 4 * kChunkBytes);

    // A walk over everything writes and reads back every cell.
    {
      std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
      for (it->First(); !it->IsDone(); it->Next()) {
        std::int32_t c = 0;
        it->GetItem(c);
        it->SetItem(c ^ 0x5A5A);
      }
    }
    std::vector<std::int32_t> changed = values;
    for (std::int32_t& c : changed) c ^= 0x5A5A;
    EXPECT_EQ(testing::ReadCells(grid), changed);
    EXPECT_GE(AllocatedBytes(cache), kRawBytes);
  }
  // Neither opening wrote its cells back.
  CompressedMemFileGrid reopened(path.c_str(), kRunLength, false);
  EXPECT_EQ(testing::ReadCells(reopened), values);
}

TEST_F(LazyCacheTest, CreatedCacheIsAllocatedWhole) {
  std::unique_ptr<CompressedMemFileGrid> grid = testing::CreateCompressed(dir.File("new.grid9"), kSize);
  ASSERT_TRUE(grid->IsOpen());
  EXPECT_GE(AllocatedBytes(Access::CachePath(*grid)), kRawBytes);
}

TEST_F(LazyCacheTest, ChunksTheDiskCannotHoldMoveTheCacheToMemory) {
  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  // Chunk 1 is decoded while the disk has room, and its last cell changed:
  // that cell lies in the page that chunk 2 shares with it.
  std::vector<std::int32_t> expected = values;
  std::unique_ptr<WriteGriderator> held(grid.GetWriteIterator(GridRect(0, 4, kSize.x - 1, 7)));
  ASSERT_TRUE(held->MoveTo(GridPosition(kSize.x - 1, 7)));
  ASSERT_TRUE(held->SetItem(std::int32_t{-424242}));
  expected[8 * kSize.x - 1] = -424242;

  // The next chunk cannot be written: the whole cache moves to memory, and
  // its file goes at once.
  FailingBacking diskFull(ENOSPC, 0);
  EXPECT_EQ(testing::ReadCells(grid), expected);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
  {
    std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
    std::size_t i = 0;
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(expected[i++] * 3);
  }
  for (std::int32_t& c : expected) c *= 3;
  EXPECT_EQ(testing::ReadCells(grid), expected);
  // A griderator made before the move still stands on its cell.
  std::int32_t c = 0;
  ASSERT_TRUE(held->GetItem(c));
  EXPECT_EQ(c, -424242 * 3);
}

TEST_F(LazyCacheTest, ChunksThatCanBeHeldNowhereAreLostAndRefuseTheirCells) {
  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  // Chunks 0 and 1 are decoded before the failures.
  ASSERT_EQ(ReadRows(grid, 0, 7), Slice(values, 0, 7));

  FailingBacking nothingLeft(ENOSPC, ENOMEM);
  std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
  std::int32_t c = 0;
  ASSERT_TRUE(it->MoveTo(GridPosition(10, 9)));
  EXPECT_FALSE(it->GetItem(c));
  EXPECT_STREQ(LastError(), "chunk 2 is lost (the cache could hold it neither on disk nor in memory)");
  EXPECT_FALSE(it->SetItem(std::int32_t{77}));
  double d = 0.0;
  EXPECT_FALSE(it->GetItem(GridPosition(0, kSize.y - 1), d));
  EXPECT_NE(std::string(LastError()).find("is lost"), std::string::npos);
  EXPECT_EQ(Access::Loaded(grid)[2], true);  // tried once
  // Chunk 1 kept its cells, also those in the page it shares with chunk 2.
  ASSERT_TRUE(it->MoveTo(GridPosition(kSize.x - 1, 7)) && it->GetItem(c));
  EXPECT_EQ(c, Value(kSize.x - 1, 7));
}

}  // namespace
}  // namespace grid9
