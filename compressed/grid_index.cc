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

GridIndex::GridIndex(void* block)
    : numChunks(static_cast<std::uint16_t*>(block)),
      rowsPerChunk(block == nullptr ? nullptr : reinterpret_cast<std::uint16_t*>(static_cast<char*>(block) + 2)),
      entries(block == nullptr ? nullptr : reinterpret_cast<IndexEntry*>(static_cast<char*>(block) + kEntriesAt)) {}

GridIndex::~GridIndex() = default;

GridIndex& GridIndex::operator=(const GridIndex& o) {
  numChunks = o.numChunks;
  rowsPerChunk = o.rowsPerChunk;
  entries = o.entries;
  return *this;
}

std::uint16_t GridIndex::NumChunks() const { return le::LoadU16(numChunks); }
void GridIndex::NumChunks(std::uint16_t n) { le::StoreU16(numChunks, n); }
std::uint16_t GridIndex::RowsPerChunk() const { return le::LoadU16(rowsPerChunk); }
void GridIndex::RowsPerChunk(std::uint16_t k) { le::StoreU16(rowsPerChunk, k); }

std::int32_t GridIndex::Offset(std::uint16_t i) const {
  return le::LoadI32(reinterpret_cast<const char*>(entries) + kEntrySize * i);
}
std::int32_t GridIndex::Length(std::uint16_t i) const {
  return le::LoadI32(reinterpret_cast<const char*>(entries) + kEntrySize * i + 4);
}
void GridIndex::SetEntry(std::uint16_t i, std::int32_t offset, std::int32_t length) {
  char* entry = reinterpret_cast<char*>(entries) + kEntrySize * i;
  le::StoreI32(entry, offset);
  le::StoreI32(entry + 4, length);
}

std::uint16_t GridIndex::DefaultRowsPerChunk(GridPosition) { return 4; }

}  // namespace grid9
