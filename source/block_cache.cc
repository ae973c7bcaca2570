#include "source/block_cache.h"

#include <new>

namespace grid9 {

BlockCache::BlockCache(std::int32_t count, std::size_t b) : blocks(static_cast<std::size_t>(count)), bound(b) {}

char* BlockCache::Find(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.cells == nullptr) return nullptr;
  order.splice(order.begin(), order, block.used);
  return block.cells.get();
}

// A dropped block of the size wanted gives its memory to the new one: its
// pages are in place already, where new memory would fault them in again.
void BlockCache::Evict(std::size_t room, std::unique_ptr<char[]>* reuse) {
  auto it = order.end();
  while (bytes + room > bound && it != order.begin()) {
    --it;
    Block& block = blocks[static_cast<std::size_t>(*it)];
    if (block.holders > 0) continue;
    bytes -= block.size;
    if (block.size == room && *reuse == nullptr) {
      *reuse = std::move(block.cells);
    } else {
      block.cells.reset();
    }
    block.size = 0;
    it = order.erase(it);
  }
}

char* BlockCache::Make(std::int32_t b, std::size_t size) {
  std::unique_ptr<char[]> reuse;
  Evict(size, &reuse);
  Block& block = blocks[static_cast<std::size_t>(b)];
  try {
    order.push_front(b);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (reuse != nullptr) {
    block.cells = std::move(reuse);
  } else {
    block.cells.reset(new (std::nothrow) char[size > 0 ? size : 1]);
  }
  if (block.cells == nullptr) {
    order.pop_front();
    return nullptr;
  }
  block.used = order.begin();
  block.size = size;
  bytes += size;
  return block.cells.get();
}

void BlockCache::Drop(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.cells == nullptr) return;
  bytes -= block.size;
  order.erase(block.used);
  block.cells.reset();
  block.size = 0;
}

void BlockCache::Hold(std::int32_t b) { ++blocks[static_cast<std::size_t>(b)].holders; }

void BlockCache::LetGo(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.holders > 0) --block.holders;
}

}  // namespace grid9
