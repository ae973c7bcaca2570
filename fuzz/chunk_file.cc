/*
 * Converts in both directions between a compact fuzzer input and a compressed grid file.
 * BuildChunkFile takes the fields from the input through a bounded reader, lets a GridHeader
 * decide where index and data lie, and then lays header, index and words into one buffer.
 * ChunkInputFromFile takes a file apart and emits the same fields in the same order. The two must
 * agree on field order and width, so a change to one needs the matching change in the other.
 */
#include "fuzz/chunk_file.h"

#include <cstring>

#include "grid9/grid9.h"
#include "header/byte_order.h"
#include "header/header_block.h"

namespace grid9 {
namespace fuzz {

namespace {

class Reader {
 public:
  // Reads past the end give 0 and do not advance, so `at` never exceeds `size` and the subtraction
  // in Rest cannot wrap.
  Reader(const std::uint8_t* d, std::size_t n) : data(d), size(n), at(0) {}
  std::uint8_t U8() { return at < size ? data[at++] : 0; }
  std::uint16_t U16() {
    // The low byte is read in a statement of its own because the operands of | have no fixed
    // evaluation order. Bytes 34 12 (hex) give 0x1234.
    const std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | (U8() << 8));
  }
  std::uint32_t U32() {
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  // Points into the caller's input without copying or advancing; the length may be 0.
  const std::uint8_t* Rest(std::size_t* n) {
    *n = size - at;
    return data + at;
  }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

ChunkFile BuildChunkFile(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  ChunkFile f;
  f.cols = r.U16() % 256;
  f.rows = r.U16() % 256;
  const std::uint8_t flags = r.U8();
  // All three numbers are read whatever the flags say, so the entries start at byte 11 in every
  // input.
  const std::uint16_t e16 = r.U16();
  const std::uint16_t n16 = r.U16();
  const std::uint16_t k16 = r.U16();
  f.scaled = (flags & kScaled) != 0;
  // With 4 rows per chunk, 10 rows give 3 entries (4 + 4 + 2 rows); 8 rows also give 3, one more
  // than they need.
  const std::uint32_t entries = (flags & kEntryCount) ? e16 : static_cast<std::uint32_t>(f.rows / 4 + 1);
  const std::uint16_t n = (flags & kChunkCount) ? n16 : static_cast<std::uint16_t>(entries);
  const std::uint16_t k = (flags & kRowsPerChunk) ? k16 : 4;

  const RGBQUAD black = {0, 0, 0, 0};
  const GridHeader h(GridPosition(f.cols, f.rows), -100.0, 100.0, kLongCells,
                     f.scaled ? kScaledRunLength : kRunLength, (flags & kClassifiedGrid) ? kClassified : kContinuous,
                     "fuzz", 0.0, 0.0, f.cols, f.rows, nullptr, 1, black, entries);
  // A header without index entries places no index: the data follow the
  // header area, and the library must refuse the file.
  f.dataAt = h.OffsetToData();
  f.indexAt = h.OffsetToIndex() < 0 ? f.dataAt : static_cast<std::uint32_t>(h.OffsetToIndex());

  // An 8-byte head, with the chunk count at 0, rows per chunk at 2 and the rest zero, followed by
  // 8 bytes for each entry.
  std::vector<std::uint8_t> index(8 + 8 * static_cast<std::size_t>(entries), 0);
  le::StoreU16(index.data(), n);
  le::StoreU16(index.data() + 2, k);
  std::int64_t next = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint8_t* entry = index.data() + 8 + 8 * static_cast<std::size_t>(i);
    if (flags & kRawEntries) {
      le::StoreU32(entry, r.U32());
      le::StoreU32(entry + 4, r.U32());
    } else {
      const std::uint16_t length = r.U16();
      // Offsets count 32-bit words from the start of the data, not bytes: lengths 3, 5 and 2 get
      // offsets 0, 3 and 8.
      le::StoreI32(entry, static_cast<std::int32_t>(next));
      le::StoreI32(entry + 4, length);
      next += length;
    }
  }
  std::size_t wordBytes = 0;
  const std::uint8_t* words = r.Rest(&wordBytes);

  f.bytes.assign(f.dataAt + wordBytes, 0);
  EncodeHeaderBlock(h, false, f.bytes.data(), f.bytes.size());
  if (h.OffsetToIndex() >= 0) std::memcpy(f.bytes.data() + f.indexAt, index.data(), index.size());
  if (wordBytes > 0) std::memcpy(f.bytes.data() + f.dataAt, words, wordBytes);
  return f;
}

// Returns false for a file whose numbers do not fit the input's fields. `*input` is untouched if
// the header or index checks fail, but is left partly filled if an entry's length is refused.
bool ChunkInputFromFile(const std::vector<std::uint8_t>& file, bool rawEntries, std::vector<std::uint8_t>* input) {
  GridHeader h;
  if (!DecodeHeaderBlock(file.data(), file.size(), h)) return false;
  if (h.Compression() == kUncompressed || h.OffsetToIndex() < 0) return false;
  const GridPosition size = h.Size();
  if (size.x < 0 || size.y < 0 || size.x >= 256 || size.y >= 256 || h.NumIndexEntries() > 0xFFFF) return false;
  const std::size_t indexAt = static_cast<std::size_t>(h.OffsetToIndex());
  if (indexAt + 8 + 8 * static_cast<std::size_t>(h.NumIndexEntries()) > file.size()) return false;

  std::vector<std::uint8_t>& out = *input;
  out.clear();
  Put16(out, static_cast<std::uint16_t>(size.x));
  Put16(out, static_cast<std::uint16_t>(size.y));
  // These three flags make BuildChunkFile use the counts copied from the file instead of its
  // defaults.
  std::uint8_t flags = kEntryCount | kChunkCount | kRowsPerChunk;
  if (h.Compression() == kScaledRunLength) flags |= kScaled;
  if (h.Class() == kClassified) flags |= kClassifiedGrid;
  if (rawEntries) flags |= kRawEntries;
  out.push_back(flags);
  Put16(out, static_cast<std::uint16_t>(h.NumIndexEntries()));
  Put16(out, le::LoadU16(file.data() + indexAt));
  Put16(out, le::LoadU16(file.data() + indexAt + 2));
  for (std::uint32_t i = 0; i < h.NumIndexEntries(); ++i) {
    const std::uint8_t* entry = file.data() + indexAt + 8 + 8 * static_cast<std::size_t>(i);
    if (rawEntries) {
      Put32(out, le::LoadU32(entry));
      Put32(out, le::LoadU32(entry + 4));
    } else {
      // The offset is dropped here, so this form relies on chunks lying back to back from offset 0
      // in entry order; raw entries keep the offsets.
      const std::int32_t length = le::LoadI32(entry + 4);
      if (length < 0 || length > 0xFFFF) return false;
      Put16(out, static_cast<std::uint16_t>(length));
    }
  }
  out.insert(out.end(), file.begin() + h.OffsetToData(), file.end());
  return true;
}

}  // namespace fuzz
}  // namespace grid9
