// The on-disk header block, classification table and extended header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid9/header.h"
#include "platform/status.h"

namespace grid9 {

constexpr std::uint32_t kHeaderBlockSize = 4416;
constexpr std::uint32_t kClassTableSize = 130560;
constexpr std::uint32_t kExtendedHeaderSize = 24;
constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;

// Decodes the header of a file of `length` bytes mapped at view. Reads only
// inside those bytes. False, leaving header untouched, for a file shorter
// than the block, a wrong id text, a compression code above 3, a colour count
// outside 0 … 255, a class code other than 1 or 2, or a classified grid whose
// table does not fit. A damaged extended header, or one outside the file,
// reads as none. On failure *problem (when given) says why, worded to
// follow a file's name: "is not a grid file (no Grid9 id text)".
bool DecodeHeaderBlock(const void* view, std::size_t length, GridHeader& header, const char** problem = nullptr);

// The same for a file of fileLength bytes that is not in memory whole: its
// first `length` bytes are at view (the header block, and the classification
// table of a classified grid), and the 24 bytes of its extended header, read
// from ExtendedHeaderOffset(view), at extended (null when they lie outside
// the file).
bool DecodeHeaderParts(const void* view, std::size_t length, const void* extended, std::uint64_t fileLength,
                       GridHeader& header, const char** problem = nullptr);

// The kind of a problem that DecodeHeaderBlock or DecodeHeaderParts gave:
// kNotAGrid for bytes that are no grid header at all (too short, no id
// text), kDamaged for a grid header that does not hold together. Known by
// the problem's own constant, not by its words.
StatusCode HeaderProblemCode(const char* problem);
// Where the header block at `block` places the extended header; 0 for none.
std::uint32_t ExtendedHeaderOffset(const void* block);

// Encodes header into view (length bytes): the block, the table for
// classified grids, and the extended header at OffsetToHeaderEx() when
// withExtended is true and the offset is set. False, writing nothing, when
// any of them would not fit.
bool EncodeHeaderBlock(const GridHeader& header, bool withExtended, void* view, std::size_t length);

}  // namespace grid9
