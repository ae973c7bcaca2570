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
  BlockCache(std::int32_t count, std::size_t bound);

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

 private:
  struct Block {
    std::unique_ptr<char[]> cells;
    std::size_t size = 0;
    std::int32_t holders = 0;
    std::list<std::int32_t>::iterator used;
  };
  void Evict(std::size_t room, std::unique_ptr<char[]>* reuse);

  std::vector<Block> blocks;
  std::list<std::int32_t> order;  // most recently used first
  std::size_t bound;
  std::size_t bytes = 0;
};

}  // namespace grid9
