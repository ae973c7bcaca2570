// The run-length code of compressed grid files, on plain memory.
//
// A chunk is a sequence of little-endian 32-bit words. A word whose three top
// bits are set is a run header: its low 29 bits are a repeat count and the
// next word is the value. Any other word is a literal, one cell of that
// value. Values with the three top bits set are always written as runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grid9 {
namespace codec {

constexpr std::uint32_t kRunFlag = 0xE0000000u;
constexpr std::uint32_t kCountMask = 0x1FFFFFFFu;

// Size in bytes of an index block entry, and of the block's fixed part
// (N, K and four reserved bytes).
constexpr std::size_t kIndexEntrySize = 8;
constexpr std::size_t kIndexFixedSize = 8;

// Cells of chunk c when every chunk covers k rows of cols cells: k rows for
// the chunks that lie inside the grid, fewer for the one that reaches its
// last row, none for chunks past it.
std::int64_t ChunkCellCount(std::int64_t chunk, std::int64_t k, std::int64_t rows, std::int64_t cols);

// Encodes n cells (in memory order) into out, which must have room for
// 2 × n words. Returns the number of words written.
std::int64_t EncodeCells(const std::uint32_t* cells, std::int64_t n, unsigned char* out);

// Decodes up to `words` words from in into at most n cells. Stops at a run
// header without its value (*described is then -1) and at a run that would
// pass the n-th cell (that run is cut at it, and the words past it are still
// counted into *described); cells the words do not reach are set to 0. True
// when the words described exactly n cells. described may be null.
bool DecodeCells(const unsigned char* in, std::int64_t words, std::uint32_t* cells, std::int64_t n,
                 std::int64_t* described = nullptr);

// What can be wrong with a chunk of an opened grid once it is decoded.
enum ChunkFault : std::uint8_t {
  kSound = 0,
  kLost,         // the cache could hold it neither in the file nor in memory
  kBadEntry,     // its index entry has a negative offset or length
  kPastFileEnd,  // its words run past the end of the file
  kRunWithoutValue,  // its last word is a run header without its value
  kWrongCount,   // its words describe more or fewer cells than it holds
};

}  // namespace codec
}  // namespace grid9
