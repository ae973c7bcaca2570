#include "source/block_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace grid9 {
namespace {

// Blocks in slots and on the heap: every block held keeps its own bytes,
// whatever was dropped and made in between; the bound holds unless every
// block is held.
TEST(BlockCacheTest, SlotsAreReusedAndHeldBlocksSpillToTheHeap) {
  const std::size_t slot = 1000;
  BlockCache cache(10, 3 * slot, slot);
  ASSERT_EQ(cache.Slots(), 3u);  // as many as the bound holds
  EXPECT_EQ(cache.FreeSlots(), 3u);

  std::vector<char*> cells(10, nullptr);
  auto make = [&](std::int32_t b, std::size_t size) {
    cells[b] = cache.Make(b, size);
    if (cells[b] != nullptr) std::memset(cells[b], 'a' + b, size);
    return cells[b];
  };
  auto intact = [&](std::int32_t b, std::size_t size) {
    const char* c = cache.Find(b);
    if (c == nullptr) return false;
    for (std::size_t i = 0; i < size; ++i) {
      if (c[i] != 'a' + b) return false;
    }
    return true;
  };

  ASSERT_NE(make(0, slot), nullptr);
  ASSERT_NE(make(1, slot), nullptr);
  ASSERT_NE(make(2, 400), nullptr);  // a shorter last block takes a slot too
  EXPECT_EQ(cache.FreeSlots(), 0u);
  EXPECT_EQ(cache.Bytes(), 2 * slot + 400);

  // Block 0 is the least recently used one: it goes, and its slot serves 3.
  ASSERT_NE(make(3, slot), nullptr);
  EXPECT_EQ(cache.Find(0), nullptr);
  EXPECT_TRUE(intact(1, slot) && intact(2, 400) && intact(3, slot));
  EXPECT_LE(cache.Bytes(), 3 * slot);

  // With every block held nothing can go: the new ones come from the heap,
  // past the bound, and a block larger than a slot always does.
  for (std::int32_t b : {1, 2, 3}) cache.Hold(b);
  ASSERT_NE(make(4, slot), nullptr);
  cache.Hold(4);
  ASSERT_NE(make(5, 3 * slot), nullptr);
  EXPECT_EQ(cache.Bytes(), 6 * slot + 400);
  for (std::int32_t b : {1, 3}) EXPECT_TRUE(intact(b, slot)) << b;
  EXPECT_TRUE(intact(2, 400) && intact(4, slot) && intact(5, 3 * slot));

  // Let go, the next block drops the heap ones and the old ones, least
  // recently used first, until it fits.
  for (std::int32_t b : {1, 2, 3, 4}) cache.LetGo(b);
  ASSERT_NE(make(6, slot), nullptr);
  EXPECT_LE(cache.Bytes(), 3 * slot);
  EXPECT_TRUE(intact(6, slot));

  // A dropped block gives its slot back.
  const std::size_t freeBefore = cache.FreeSlots();
  cache.Drop(6);
  EXPECT_EQ(cache.Find(6), nullptr);
  EXPECT_EQ(cache.FreeSlots(), freeBefore + 1);
}

TEST(BlockCacheTest, WithoutSlotsEveryBlockIsOnTheHeap) {
  BlockCache cache(4, 100);
  EXPECT_EQ(cache.Slots(), 0u);
  char* a = cache.Make(0, 60);
  ASSERT_NE(a, nullptr);
  std::memset(a, 7, 60);
  ASSERT_NE(cache.Make(1, 60), nullptr);  // block 0 goes to make room
  EXPECT_EQ(cache.Find(0), nullptr);
  EXPECT_EQ(cache.Bytes(), 60u);
}

}  // namespace
}  // namespace grid9
