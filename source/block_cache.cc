#include "source/block_cache.h"

#include <algorithm>
#include <new>

#include "platform/mapped_file.h"
#include "platform/private_memory.h"

namespace grid9 {

BlockCache::BlockCache(std::int32_t count, std::size_t b, std::size_t slot)
    : blocks(static_cast<std::size_t>(count)), bound(b) {
  if (slot == 0 || count <= 0) return;
  const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(count), std::max<std::size_t>(1, bound / slot));
  const std::size_t page = PageSize();
  if (slots > (SIZE_MAX - page) / slot) return;
  const std::size_t length = (slots * slot + page - 1) / page * page;
  void* view = nullptr;
  try {
    freeSlots.reserve(slots);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Without the region every block comes from the heap, as it would anyway.
  if (!MapPrivateMemoryInLargePages(length, &view).ok()) return;
  region = static_cast<char*>(view);
  regionBytes = length;
  slotBytes = slot;
  slotCount = slots;
  for (std::size_t i = slots; i-- > 0;) freeSlots.push_back(static_cast<std::int32_t>(i));  // slot 0 first
}

BlockCache::~BlockCache() {
  if (region == nullptr) return;
  FileHandle none = kInvalidFile;
  MappingHandle length = regionBytes;
  void* view = region;
  (void)CloseMappedFile(&none, &length, &view);
}

char* BlockCache::Find(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.cells == nullptr) return nullptr;
  order.splice(order.begin(), order, block.used);
  return block.cells;
}

void BlockCache::Release(Block& block) {
  if (block.slot >= 0) freeSlots.push_back(block.slot);  // room reserved for every slot
  block.slot = -1;
  block.heap.reset();
  block.cells = nullptr;
  block.size = 0;
}

// A dropped block gives its memory to the new one: its slot goes back to
// the free ones, and heap memory of the size wanted is kept for it. Its
// pages are in place already, where new memory would fault them in again.
void BlockCache::Evict(std::size_t room, std::unique_ptr<char[]>* reuse) {
  auto it = order.end();
  while (bytes + room > bound && it != order.begin()) {
    --it;
    Block& block = blocks[static_cast<std::size_t>(*it)];
    if (block.holders > 0) continue;
    bytes -= block.size;
    if (block.slot < 0 && block.size == room && *reuse == nullptr) *reuse = std::move(block.heap);
    Release(block);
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
  if (size <= slotBytes && !freeSlots.empty()) {
    block.slot = freeSlots.back();
    freeSlots.pop_back();
    block.cells = region + static_cast<std::size_t>(block.slot) * slotBytes;
  } else {
    if (reuse != nullptr) {
      block.heap = std::move(reuse);
    } else {
      block.heap.reset(new (std::nothrow) char[size > 0 ? size : 1]);
    }
    block.cells = block.heap.get();
  }
  if (block.cells == nullptr) {
    order.pop_front();
    return nullptr;
  }
  block.used = order.begin();
  block.size = size;
  bytes += size;
  return block.cells;
}

void BlockCache::Drop(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.cells == nullptr) return;
  bytes -= block.size;
  order.erase(block.used);
  Release(block);
}

void BlockCache::Hold(std::int32_t b) { ++blocks[static_cast<std::size_t>(b)].holders; }

void BlockCache::LetGo(std::int32_t b) {
  Block& block = blocks[static_cast<std::size_t>(b)];
  if (block.holders > 0) --block.holders;
}

}  // namespace grid9
