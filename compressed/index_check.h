// The checks of a compressed grid's header and chunk index that every
// reader makes before it trusts them: the path-based open, the open from a
// source of bytes and CheckGridFile give the same reasons.
#pragma once

#include <cstdint>

#include "grid9/header.h"

namespace grid9 {

// The chunk count N and rows per chunk K of a compressed grid's index.
struct ChunkIndexShape {
  std::uint16_t chunks = 0;
  std::uint16_t rowsPerChunk = 0;
};

// Checks the header of the compressed grid `name` (a file of `length`
// bytes) against its chunk index, whose fixed part (8 bytes at
// header.OffsetToIndex()) is at `fixed`, null when those bytes lie outside
// the file. Refused, with the reason: cells other than 32-bit integers,
// no rows or columns, an index outside the file, K = 0, an index count
// other than the header's (offset 64, which places the data), and
// N × K <= rows (a row without a chunk). True, with the shape, otherwise.
bool CheckChunkIndex(const char* name, const GridHeader& header, std::uint64_t length, const unsigned char* fixed,
                     ChunkIndexShape* shape);

// Where the fixed part of the index lies: its 8 bytes from the header's
// index offset, inside a file of `length` bytes.
bool ChunkIndexInFile(const GridHeader& header, std::uint64_t length);

}  // namespace grid9
