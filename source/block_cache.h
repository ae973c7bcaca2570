// Blocks of rows held in memory up to a bound: the cache of a grid opened
// from a source of bytes. Blocks are dropped least recently used first, and
// never while someone holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace grid9 {

class BlockCache {
 public:
  // `count` blocks, numbered 0 to count - 1, of at most `bound` bytes in all.
  // Blocks of at most slotBytes bytes (0: none) take their memory from one
  // region of slots, as many as the bound holds (at most count), mapped in
  // large pages where the system has them; the others, and blocks beyond
  // the slots, from the heap.
  BlockCache(std::int32_t count, std::size_t bound, std::size_t slotBytes = 0);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The cells of block b, marked as just used; null when it is not held.
  char* Find(std::int32_t b);
  // Room for block b (not in the cache) of `bytes` bytes, made after
  // dropping the least recently used blocks nobody holds until the new one
  // fits the bound (or none is left to drop). Null when memory runs out.
  char* Make(std::int32_t b, std::size_t bytes);
  // Forgets block b (its cells could not be had).
  void Drop(std::int32_t b);
  // Holders of a block keep it from being dropped.
  void Hold(std::int32_t b);
  void LetGo(std::int32_t b);

  std::size_t Bytes() const { return bytes; }
  std::size_t Bound() const { return bound; }
  // Slots of the region, and how many no block holds (for tests).
  std::size_t Slots() const { return slotCount; }
  std::size_t FreeSlots() const { return freeSlots.size(); }

 private:
  struct Block {
    char* cells = nullptr;
    std::unique_ptr<char[]> heap;  // the cells when they are not in a slot
    std::int32_t slot = -1;
    std::size_t size = 0;
    std::int32_t holders = 0;
    std::list<std::int32_t>::iterator used;
  };
  void Evict(std::size_t room, std::unique_ptr<char[]>* reuse);
  void Release(Block& block);

  std::vector<Block> blocks;
  std::list<std::int32_t> order;  // most recently used first
  std::size_t bound;
  std::size_t bytes = 0;

  char* region = nullptr;  // slotCount slots of slotBytes bytes
  std::size_t regionBytes = 0;
  std::size_t slotBytes = 0;
  std::size_t slotCount = 0;
  std::vector<std::int32_t> freeSlots;
};

}  // namespace grid9
