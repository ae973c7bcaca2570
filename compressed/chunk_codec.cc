#include "compressed/chunk_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compressed/compressed_impl.h"
#include "grid9/compressed.h"
#include "header/byte_order.h"
#include "platform/diagnostics.h"
#include "platform/mapped_file.h"

namespace grid9 {
namespace codec {

std::int64_t ChunkCellCount(std::int64_t chunk, std::int64_t k, std::int64_t rows, std::int64_t cols) {
  if (chunk < 0 || k <= 0 || rows <= 0 || cols <= 0) return 0;
  const std::int64_t rowsLeft = rows - chunk * k;
  return std::clamp<std::int64_t>(rowsLeft, 0, k) * cols;
}

std::int64_t EncodeCells(const std::uint32_t* cells, std::int64_t n, unsigned char* out) {
  std::int64_t words = 0;
  auto put = [&](std::uint32_t w) {
    le::StoreU32(out + 4 * words, w);
    ++words;
  };
  std::int64_t i = 0;
  while (i < n) {
    // A stretch of cells that each differ from the next and do not look like
    // a run header: literal words, stored at once.
    std::int64_t e = i;
    while (e + 1 < n && cells[e] != cells[e + 1] && (cells[e] & kRunFlag) != kRunFlag) ++e;
    if (e + 1 == n && (cells[e] & kRunFlag) != kRunFlag) ++e;
    if (e > i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      for (std::int64_t c = i; c < e; ++c) put(cells[c]);
#else
      std::memcpy(out + 4 * words, cells + i, 4 * static_cast<std::size_t>(e - i));
      words += e - i;
#endif
      i = e;
      continue;
    }
    const std::uint32_t v = cells[i];
    std::int64_t j = i + 1;
    // A run never holds more cells than a header can count.
    while (j < n && cells[j] == v && j - i < static_cast<std::int64_t>(kCountMask)) ++j;
    const std::int64_t run = j - i;
    if (run >= 2) {
      put(kRunFlag | static_cast<std::uint32_t>(run));
      put(v);
    } else if ((v & kRunFlag) != kRunFlag) {
      put(v);
    } else {
      put(kRunFlag | 1u);
      put(v);
    }
    i = j;
  }
  return words;
}

namespace {

// Words decoded a block at a time by the fast loop of DecodeCells.
constexpr std::int64_t kBlock = 8;

// Bit j set when word j of the kBlock words at p is a run header (its three
// top bits set: bit 31 of w & w << 1 & w << 2).
inline unsigned HeaderMask(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i ha = _mm_and_si128(_mm_and_si128(a, _mm_slli_epi32(a, 1)), _mm_slli_epi32(a, 2));
  const __m128i hb = _mm_and_si128(_mm_and_si128(b, _mm_slli_epi32(b, 1)), _mm_slli_epi32(b, 2));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ha)) | (_mm_movemask_ps(_mm_castsi128_ps(hb)) << 4));
#else
  unsigned mask = 0;
  for (int j = 0; j < kBlock; ++j) {
    if ((le::LoadU32(p + 4 * j) & kRunFlag) == kRunFlag) mask |= 1u << j;
  }
  return mask;
#endif
}

inline int LowestBit(unsigned mask) {
#if defined(__GNUC__)
  return __builtin_ctz(mask);
#else
  int j = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++j;
  }
  return j;
#endif
}

}  // namespace

bool DecodeCells(const unsigned char* in, std::int64_t words, std::uint32_t* cells, std::int64_t n,
                 std::int64_t* described) {
  std::int64_t read = 0;
  std::int64_t filled = 0;  // cells the words describe, also past the n-th

  // While a block of words (and the value after it) is left and a block of
  // cells fits, the block is stored whole and the words up to its first run
  // header kept; the cells stored past them are overwritten by what comes
  // next. A short run is stored as a block of its value the same way.
  while (read + kBlock < words && filled + kBlock <= n) {
    const unsigned char* at = in + 4 * read;
    const unsigned mask = HeaderMask(at);
    std::memcpy(cells + filled, at, 4 * kBlock);  // cells in the host's order, which is little-endian
    if (mask == 0) {
      read += kBlock;
      filled += kBlock;
      continue;
    }
    const int literals = LowestBit(mask);
    read += literals;
    filled += literals;
    const std::int64_t count = le::LoadU32(in + 4 * read) & kCountMask;
    const std::uint32_t value = le::LoadU32(in + 4 * read + 4);
    read += 2;
    if (count <= kBlock && filled + kBlock <= n) {
      std::fill_n(cells + filled, kBlock, value);
    } else {
      std::fill_n(cells + filled, std::min(count, n - filled), value);
    }
    filled += count;
  }

  // The rest word by word, exactly: stretches of literals, copied while
  // there is room (past the n-th cell only counted), and runs.
  bool valueMissing = false;
  while (read < words) {
    std::int64_t end = read;
    const std::int64_t copyEnd = std::min(words, read + (filled < n ? n - filled : 0));
    std::uint32_t* out = cells + std::min(filled, n);
    while (end < copyEnd) {
      const std::uint32_t w = le::LoadU32(in + 4 * end);
      if ((w & kRunFlag) == kRunFlag) break;
      out[end - read] = w;
      ++end;
    }
    if (end == copyEnd) {
      while (end < words && (le::LoadU32(in + 4 * end) & kRunFlag) != kRunFlag) ++end;
    }
    if (end > read) {
      filled += end - read;
      read = end;
      continue;
    }
    const std::uint32_t w = le::LoadU32(in + 4 * read);
    ++read;
    if (read >= words) {  // a header without its value
      valueMissing = true;
      break;
    }
    const std::int64_t count = w & kCountMask;
    const std::uint32_t value = le::LoadU32(in + 4 * read);
    ++read;
    if (filled < n) std::fill_n(cells + filled, std::min(count, n - filled), value);
    filled += count;
  }
  // Cells the words do not reach (what the fast loop stored there included)
  // become zero.
  if (filled < n) std::fill(cells + filled, cells + n, 0u);
  if (described != nullptr) *described = valueMissing ? -1 : filled;
  return !valueMissing && filled == n;
}

}  // namespace codec

// The cache holds cells in memory order; the griderators read and write them
// as 32-bit integers in place.

std::int64_t CompressedMemFileGrid::CompressChunk(std::int16_t chunk, unsigned char* out, std::uint32_t* staging) {
  if (impl == nullptr || impl->outputHead.empty() || cacheData == nullptr || out == nullptr) return 0;
  if (header.DataFormat() != kLongCells) return 0;
  const GridIndex index(impl->outputHead.data() + header.OffsetToIndex());
  const std::uint16_t n = index.NumChunks();
  const std::uint16_t k = index.RowsPerChunk();
  if (chunk < 0 || chunk >= n || k == 0) return 0;
  const std::int64_t cols = header.size.x;
  const std::int64_t cells = codec::ChunkCellCount(chunk, k, header.size.y, cols);
  if (cells == 0) return 0;
  const std::int64_t first = static_cast<std::int64_t>(chunk) * k * cols;
  const std::uint32_t* source = impl->CellsToEncode(first, cells, cols, staging);
  return codec::EncodeCells(source != nullptr ? source : reinterpret_cast<const std::uint32_t*>(cacheData) + first,
                            cells, out);
}

using codec::kBadEntry;
using codec::kLost;
using codec::kRunWithoutValue;
using codec::kPastFileEnd;
using codec::kSound;
using codec::kWrongCount;

std::uint8_t CompressedMemFileGrid::DecodeChunk(std::int16_t chunk, std::uint32_t* cells, std::int64_t count,
                                                std::int64_t* described) const {
  const Impl& m = *impl;
  // The chunk's words: only those inside the mapped file are decoded.
  const unsigned char* view = reinterpret_cast<const unsigned char*>(m.inputView);
  const unsigned char* words = nullptr;
  std::int64_t wordCount = 0;
  const GridIndex index(m.inputView + header.OffsetToIndex());
  const std::int32_t offset = index.Offset(static_cast<std::uint16_t>(chunk));
  const std::int32_t length = index.Length(static_cast<std::uint16_t>(chunk));
  const std::int64_t start = static_cast<std::int64_t>(header.OffsetToData()) + 4 * static_cast<std::int64_t>(offset);
  const std::int64_t mapped = static_cast<std::int64_t>(m.inputMapping);
  std::uint8_t fault = kSound;
  if (offset < 0 || length < 0) {
    fault = kBadEntry;
  } else if (length > 0) {
    if (start < mapped) {
      words = view + start;
      wordCount = std::min<std::int64_t>(length, (mapped - start) / 4);
    }
    if (wordCount < length) fault = kPastFileEnd;
  }
  // Cells the words do not reach (all of them when there are none) are 0.
  *described = 0;
  if (words == nullptr) {
    std::fill(cells, cells + count, 0u);
  } else {
    codec::DecodeCells(words, wordCount, cells, count, described);
  }
  if (fault == kSound && *described != count) fault = *described < 0 ? kRunWithoutValue : kWrongCount;
  return fault;
}

void CompressedMemFileGrid::DecompressChunk(std::int16_t chunk) {
  if (!hasInput || impl == nullptr || cacheData == nullptr) return;
  Impl& m = *impl;
  if (m.inputView == nullptr || chunk < 0 || chunk >= m.inputChunks || m.chunkLoaded.size() < m.inputChunks ||
      header.DataFormat() != kLongCells) {
    return;
  }
  // Set first: a chunk found damaged or lost is not tried again. From now
  // on the cache holds the chunk's cells.
  m.chunkLoaded[chunk] = 1;
  m.DropReadOnly(chunk);

  const std::int64_t cols = header.size.x;
  const std::int64_t cells = codec::ChunkCellCount(chunk, m.inputRowsPerChunk, header.size.y, cols);
  if (cells == 0) return;

  const std::int64_t first = static_cast<std::int64_t>(chunk) * m.inputRowsPerChunk * cols;
  std::int64_t described = 0;
  std::uint8_t fault = kSound;
  std::uint32_t* buffer = m.FileBuffer(cells);
  if (buffer != nullptr) {
    fault = DecodeChunk(chunk, buffer, cells, &described);
    if (!m.WriteFileBuffer(first, cells)) buffer = nullptr;
  }
  if (buffer == nullptr) {
    // The chunk's cells are decoded in the view once the cache lies in
    // memory, also when it has no words: its cells may be written later.
    // Until then it counts as lost: its pages hold nothing worth copying.
    m.chunkFault[chunk] = kLost;
    if (!m.MoveCacheToMemory(SizeofRawData(), cols)) return;
    fault = DecodeChunk(chunk, reinterpret_cast<std::uint32_t*>(cacheData) + first, cells, &described);
  }
  m.chunkFault[chunk] = fault;
  m.chunkCells[chunk] = described;
}

const std::uint32_t* CompressedMemFileGrid::ReadOnlyChunk(std::int32_t chunk) {
  if (!hasInput || impl == nullptr || cacheData == nullptr) return nullptr;
  Impl& m = *impl;
  if (m.inputView == nullptr || chunk < 0 || chunk >= m.inputChunks || m.chunkLoaded.size() < m.inputChunks ||
      m.chunkLoaded[chunk] || header.DataFormat() != kLongCells) {
    return nullptr;
  }
  for (std::uint8_t s = 0; s < 2; ++s) {
    if (m.readOnlyChunks[s].chunk == chunk) {
      m.lastReadOnly = s;
      return m.readOnlyChunks[s].cells.data();
    }
  }
  const std::uint8_t s = m.lastReadOnly == 0 ? 1 : 0;
  Impl::ReadOnlyChunk& slot = m.readOnlyChunks[s];
  slot.chunk = -1;
  const std::int64_t cells = codec::ChunkCellCount(chunk, m.inputRowsPerChunk, header.size.y, header.size.x);
  if (cells == 0) return nullptr;
  try {
    slot.cells.resize(static_cast<std::size_t>(cells));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::int64_t described = 0;
  // A chunk that is not sound is left to the cache, which records its fault.
  if (DecodeChunk(static_cast<std::int16_t>(chunk), slot.cells.data(), cells, &described) != kSound) return nullptr;
  slot.chunk = chunk;
  m.lastReadOnly = s;
  return slot.cells.data();
}

bool CompressedMemFileGrid::ReadOnlyRow(std::int32_t y, const char** row, std::int32_t* hold) {
  const Impl* m = impl.get();
  if (m != nullptr && hasInput && m->inputRowsPerChunk != 0 && y >= 0 && y < header.size.y) {
    const std::int32_t chunk = y / m->inputRowsPerChunk;
    if (const std::uint32_t* cells = ReadOnlyChunk(chunk)) {
      const std::int64_t firstRow = static_cast<std::int64_t>(chunk) * m->inputRowsPerChunk;
      *row = reinterpret_cast<const char*>(cells + (y - firstRow) * header.size.x);
      return true;
    }
  }
  // A created grid's rows, a chunk in the cache, and one that is not sound
  // are held as the walk holds them.
  char* held = nullptr;
  const bool ok = HoldRow(y, &held, hold);
  *row = held;
  return ok;
}

bool CompressedMemFileGrid::LoadRowFromInput(std::int32_t row) {
  if (impl == nullptr) return false;
  Impl& m = *impl;
  if (m.chunkLoaded.empty() || m.inputRowsPerChunk == 0 || row < 0 || row >= header.size.y) return false;
  const std::int32_t chunk = row / m.inputRowsPerChunk;
  if (chunk >= m.inputChunks) return false;
  if (!m.chunkLoaded[chunk]) DecompressChunk(static_cast<std::int16_t>(chunk));
  m.NoteRow(row);
  return m.chunkLoaded[chunk] && m.chunkFault[chunk] == kSound;
}

bool CompressedMemFileGrid::FailRow(std::int32_t row) const {
  if (impl == nullptr || impl->chunkFault.empty() || impl->inputRowsPerChunk == 0 || row < 0 ||
      row >= header.size.y) {
    return detail::Fail(StatusCode::kInvalidArgument, "row %d has no cells that can be used", static_cast<int>(row));
  }
  const Impl& m = *impl;
  const std::int32_t chunk = row / m.inputRowsPerChunk;
  const long long cells =
      static_cast<long long>(codec::ChunkCellCount(chunk, m.inputRowsPerChunk, header.size.y, header.size.x));
  const long long described = chunk < m.inputChunks ? static_cast<long long>(m.chunkCells[chunk]) : 0;
  const int c = static_cast<int>(chunk);
  switch (chunk < m.inputChunks ? m.chunkFault[chunk] : static_cast<std::uint8_t>(kBadEntry)) {
    case kLost:
      return detail::Fail(StatusCode::kNoMemory, "chunk %d is lost (the cache could hold it neither on disk nor in memory)", c);
    case kBadEntry:
      return detail::Fail(StatusCode::kDamaged, "chunk %d is damaged (its index entry is not valid)", c);
    case kPastFileEnd:
      return detail::Fail(StatusCode::kDamaged, "chunk %d is damaged (its words run past the end of the file)", c);
    case kRunWithoutValue:
      return detail::Fail(StatusCode::kDamaged, "chunk %d is damaged (its last run has no value)", c);
    case kWrongCount:
      return detail::Fail(StatusCode::kDamaged, "chunk %d is damaged (its words describe %lld of %lld cells)", c, described, cells);
    default:
      return detail::Fail(StatusCode::kIo, "chunk %d cannot be read", c);
  }
}

}  // namespace grid9
