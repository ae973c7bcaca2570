// The input of the chunk decoder target: a few numbers that shape a
// compressed grid file, its index entries and its encoded words. Shared by
// the target and by the seed generator, which turns files written by the
// library into such inputs.
//
// Layout of an input (little-endian; missing bytes read as zero):
//   0   u16  columns (taken modulo 256)
//   2   u16  rows (taken modulo 256)
//   4   u8   flags:
//              1   compression 3 (else 2)
//              2   classified grid (a classification table before the index)
//              4   the header's number of index entries E is the u16 at 5
//                  (else rows / 4 + 1)
//              8   the index block's chunk count N is the u16 at 7 (else E)
//              16  the index block's rows per chunk K is the u16 at 9 (else 4)
//              32  entries are raw pairs (i32 offset, i32 length); else each
//                  is a u16 length, the offsets following one another
//   5   u16  E, 7 u16 N, 9 u16 K
//   11  E entries, then the encoded words: the rest of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace grid9 {
namespace fuzz {

enum ChunkInputFlags : std::uint8_t {
  kScaled = 1,
  kClassifiedGrid = 2,
  kEntryCount = 4,
  kChunkCount = 8,
  kRowsPerChunk = 16,
  kRawEntries = 32,
};

struct ChunkFile {
  std::int32_t cols = 0;
  std::int32_t rows = 0;
  bool scaled = false;
  std::uint32_t indexAt = 0;  // OffsetToIndex
  std::uint32_t dataAt = 0;   // OffsetToData
  std::vector<std::uint8_t> bytes;
};

// The grid file an input describes.
ChunkFile BuildChunkFile(const std::uint8_t* data, std::size_t size);

// The input that rebuilds `file`, a compressed grid file as the library
// writes it (at most 255 columns and rows). False for anything else.
bool ChunkInputFromFile(const std::vector<std::uint8_t>& file, bool rawEntries, std::vector<std::uint8_t>* input);

}  // namespace fuzz
}  // namespace grid9
