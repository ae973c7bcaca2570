/*
 * Checks a compressed grid's header and the fixed part of its chunk index, and reports the index's
 * shape. The checks build on one another: the size and format come first, then the index's place,
 * then the counts read from it, and last the room for its entries and the rows they cover. The
 * first that fails ends the call with a kDamaged reason, and `shape` is written only when all have
 * passed. The entries' own offsets and lengths are not examined here.
 */
#include "compressed/index_check.h"

#include "compressed/chunk_codec.h"
#include "grid9/compressed.h"
#include "header/byte_order.h"
#include "platform/diagnostics.h"

namespace grid9 {

// Covers the fixed part alone, because the room the entries need depends on a count stored in it.
bool ChunkIndexInFile(const GridHeader& h, std::uint64_t length) {
  return h.OffsetToIndex() >= 0 &&
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(h.OffsetToIndex())) + codec::kIndexFixedSize <= length;
}

bool CheckChunkIndex(const char* name, const GridHeader& h, std::uint64_t length, const unsigned char* fixed,
                     ChunkIndexShape* shape) {
  const GridPosition size = h.size;
  if (size.x < 0 || size.y < 0 || size.x > 32767 || size.y > 32767) {
    return detail::Fail(StatusCode::kDamaged, "%s claims %d x %d cells: a grid holds 0 to 32767 each way", name, size.x, size.y);
  }
  if (h.dataFormat != kLongCells || (h.compression != kRunLength && h.compression != kScaledRunLength)) {
    return detail::Fail(StatusCode::kDamaged, "%s is not a run-length grid of 32-bit cells", name);
  }
  if (size.x == 0 || size.y == 0) return detail::Fail(StatusCode::kDamaged, "%s has no cells", name);  // no cells, no cache
  if (h.OffsetToIndex() < 0) return detail::Fail(StatusCode::kDamaged, "%s has no chunk index", name);
  if (fixed == nullptr || !ChunkIndexInFile(h, length)) {
    return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes: its chunk index lies outside the file", name,
                        static_cast<unsigned long long>(length));
  }
  const std::uint16_t n = le::LoadU16(fixed);
  const std::uint16_t k = le::LoadU16(fixed + 2);
  if (k == 0) return detail::Fail(StatusCode::kDamaged, "%s: its chunk index has zero rows per chunk", name);
  // The header's count places the data; an index that counts otherwise
  // would have its entries read over the chunks' words, or short of them.
  const std::uint16_t headerCount = static_cast<std::uint16_t>(h.NumIndexEntries());
  if (headerCount != n) {
    return detail::Fail(StatusCode::kDamaged, "%s: its header counts %u chunks, its chunk index %u", name,
                        static_cast<unsigned>(h.NumIndexEntries()), static_cast<unsigned>(n));
  }
  const std::uint64_t at = static_cast<std::uint32_t>(h.OffsetToIndex());
  // Now that the count is known, the entries must fit too: 3 chunks need 32 bytes from `at`. An
  // index ending exactly at the file's end passes.
  if (at + static_cast<std::uint64_t>(GridIndex::CalcIndexSize(n)) > length) {
    return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes: its chunk index of %u entries lies outside the file", name,
                        static_cast<unsigned long long>(length), static_cast<unsigned>(n));
  }
  // Equality is refused as well: 8 rows at 4 per chunk need 3 chunks, the last empty, though 2
  // would cover them. The product is taken in 64 bits because two 16-bit counts can overflow an
  // int.
  if (static_cast<std::int64_t>(n) * k <= size.y) {
    return detail::Fail(StatusCode::kDamaged, "%s: too few chunks (%u of %u rows) for its %d rows", name, static_cast<unsigned>(n),
                        static_cast<unsigned>(k), size.y);
  }
  shape->chunks = n;
  shape->rowsPerChunk = k;
  return true;
}

}  // namespace grid9
