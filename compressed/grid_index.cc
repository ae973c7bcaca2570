#include "header/byte_order.h"
#include "grid9/compressed.h"

namespace grid9 {

GridIndex::GridIndex(void* block)
    : numChunks(static_cast<std::uint16_t*>(block)),
      rowsPerChunk(block == nullptr ? nullptr : reinterpret_cast<std::uint16_t*>(static_cast<char*>(block) + 2)),
      entries(block == nullptr ? nullptr : reinterpret_cast<IndexEntry*>(static_cast<char*>(block) + 8)) {}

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

std::uint16_t GridIndex::DefaultRowsPerChunk(GridPosition) { return 4; }

}  // namespace grid9
