// The chunk index block, read and written in place. The block is in the
// file's byte order, little-endian: every number of it goes through the
// little-endian helpers here, nowhere else.
#include "header/byte_order.h"
#include "grid9/compressed.h"

namespace grid9 {

namespace {
constexpr std::size_t kEntriesAt = 8;
constexpr std::size_t kEntrySize = 8;
}  // namespace

GridIndex::GridIndex(void* b) : block(static_cast<unsigned char*>(b)) {}

GridIndex::~GridIndex() = default;

GridIndex& GridIndex::operator=(const GridIndex& o) {
  block = o.block;
  return *this;
}

std::uint16_t GridIndex::NumChunks() const { return le::LoadU16(block); }
void GridIndex::NumChunks(std::uint16_t n) { le::StoreU16(block, n); }
std::uint16_t GridIndex::RowsPerChunk() const { return le::LoadU16(block + 2); }
void GridIndex::RowsPerChunk(std::uint16_t k) { le::StoreU16(block + 2, k); }

std::int32_t GridIndex::Offset(std::uint16_t i) const {
  return le::LoadI32(block + kEntriesAt + kEntrySize * i);
}
std::int32_t GridIndex::Length(std::uint16_t i) const {
  return le::LoadI32(block + kEntriesAt + kEntrySize * i + 4);
}
void GridIndex::SetEntry(std::uint16_t i, std::int32_t offset, std::int32_t length) {
  unsigned char* entry = block + kEntriesAt + kEntrySize * i;
  le::StoreI32(entry, offset);
  le::StoreI32(entry + 4, length);
}

std::uint16_t GridIndex::DefaultRowsPerChunk(GridPosition) { return 4; }

}  // namespace grid9
