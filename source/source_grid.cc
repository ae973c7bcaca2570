// A grid read from a source of bytes: its header and chunk index read at the
// open, its cells block by block as rows are asked for, into a bounded cache.
// A block is a chunk of a run-length grid, or a band of rows of a plain one.
#include "source/source_grid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compressed/chunk_codec.h"
#include "compressed/failure_reason.h"
#include "compressed/index_check.h"
#include "grid9/detail/stored_walk.h"
#include "grid9/errors.h"
#include "header/byte_order.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"
#include "source/block_cache.h"

namespace grid9 {

namespace {

// A band of a plain grid's rows read at once.
constexpr std::size_t kPlainBlockBytes = std::size_t{256} << 10;
// A chunk read from the source brings up to this many chunks after it (and
// encoded words) along in the same request, as long as they are not held yet.
constexpr std::int32_t kReadAheadChunks = 8;
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{4} << 20;
// Besides codec::ChunkFault: a block whose bytes the source could not give
// (asked again when its rows are next read).
constexpr std::uint8_t kUnreadable = 0xFF;

unsigned long long Bytes(std::uint64_t n) { return static_cast<unsigned long long>(n); }

class SourceGrid;

// The read-only griderator of a grid opened from a source, for each way of
// holding the cells.
template <StoredCells S>
class SourceCells final : public StoredWalk<S, false> {
 public:
  SourceCells(ReadGrid& g, RowSource* rows, const GridRect& rect, bool holds, std::ptrdiff_t rowBytes,
              const ScaledCodes& c)
      : StoredWalk<S, false>(rect, holds, nullptr, rowBytes, S, rows), grid(&g), scale(c) {
    this->UseCodes(&scale);
  }

  using WriteGriderator::SetItem;
  bool SetItem(const double&) override { return ReadOnly(); }
  bool SetItem(const std::int32_t&) override { return ReadOnly(); }
  ReadGriderator* Clone() override { return grid->GetReadIterator(); }

 private:
  static bool ReadOnly() {
    return detail::Fail(StatusCode::kReadOnly, "the grid was opened for reading only: its cells cannot be written");
  }

  ReadGrid* grid;
  ScaledCodes scale;
};

class SourceGrid final : public ReadGrid, private RowSource {
 public:
  SourceGrid(std::unique_ptr<ByteSource> s, std::size_t bound)
      : source(std::move(s)), name(source->Name() != nullptr ? source->Name() : "(a source)"), cacheBound(bound) {}

  bool Open();

  ReadGriderator* GetReadIterator(const GridRect& rect) override;
  ReadGriderator* GetReadIterator() override { return GetReadIterator(GridRect(GridPosition(0, 0), header.size)); }

  std::size_t CacheBytes() const { return cache != nullptr ? cache->Bytes() : 0; }

 protected:
  bool ReadHSValues(const GridPosition& start, std::int16_t* values, std::int32_t n) const override;

 private:
  bool HoldRow(std::int32_t y, char** row, std::int32_t* hold) override;
  void LetGo(std::int32_t hold) override {
    if (hold >= 0) cache->LetGo(hold);
  }
  bool FailRow(std::int32_t y) const override;
  bool RowsWritable() const override { return false; }

  // The source's reads; on failure `why` keeps what the source said.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    const ByteRange range{offset, n, out};
    return Read(&range, 1);
  }
  bool Read(const ByteRange* ranges, std::size_t count) const;
  bool ReadHeaderAndIndex();
  char* Load(std::int32_t block);
  char* LoadBand(std::int32_t block);
  char* LoadChunks(std::int32_t chunk);
  // Where chunk c's words lie; false (its fault set) when its entry is
  // damaged.
  bool ChunkWords(std::int32_t c, std::uint64_t* at, std::uint64_t* words);
  std::int64_t BlockCells(std::int32_t b) const {
    return codec::ChunkCellCount(b, rowsPerBlock, header.size.y, header.size.x);
  }

  std::unique_ptr<ByteSource> source;
  std::string name;
  std::size_t cacheBound;
  std::uint64_t length = 0;
  bool compressed = false;
  std::int32_t cellBytes = 4;
  std::ptrdiff_t rowBytes = 0;
  std::int32_t rowsPerBlock = 1;
  std::int32_t blocks = 0;
  std::vector<unsigned char> entries;  // the chunk index's entries, as in the file
  std::vector<std::uint8_t> faults;    // per block: codec::ChunkFault or kUnreadable
  std::vector<std::int64_t> described;  // per damaged chunk: the cells its words describe
  std::vector<char> deadRow;           // zeros, where a row that cannot be read points
  std::vector<unsigned char> words;    // encoded words on their way to the cache
  std::unique_ptr<BlockCache> cache;
  mutable std::string why;  // what the source said of its last failed read
};

bool SourceGrid::Read(const ByteRange* ranges, std::size_t count) const {
  ReasonScope step;  // the source's own reason, if it gives one, and none older
  const bool ok = count == 1 ? source->ReadAt(ranges[0].offset, ranges[0].out, ranges[0].size)
                             : source->ReadRanges(ranges, count);
  if (ok) return true;
  why = LastError()[0] != '\0' ? LastError() : "the source gave no reason";
  step.Keep();
  return false;
}

bool SourceGrid::Open() {
  if (!ReadHeaderAndIndex()) return false;
  const std::int64_t cells = static_cast<std::int64_t>(header.size.x) * header.size.y;
  cellBytes = header.dataFormat == kDoubleCells ? 8 : 4;
  rowBytes = static_cast<std::ptrdiff_t>(cellBytes) * header.size.x;
  if (!compressed) {
    // Bands of rows of about kPlainBlockBytes, at most half the cache.
    const std::size_t bandBytes = std::min(kPlainBlockBytes, cacheBound / 2);
    const std::int64_t rowSize = std::max<std::int64_t>(rowBytes, 1);
    rowsPerBlock = static_cast<std::int32_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(header.size.y, static_cast<std::int64_t>(bandBytes) / rowSize)));
  }
  blocks = cells == 0 ? 0 : static_cast<std::int32_t>((header.size.y + rowsPerBlock - 1) / rowsPerBlock);
  try {
    faults.assign(static_cast<std::size_t>(blocks), codec::kSound);
    described.assign(static_cast<std::size_t>(blocks), 0);
    deadRow.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(rowBytes, 8)), 0);
    // Every block but the last has the first one's size.
    const std::size_t slot = blocks == 0 ? 0 : static_cast<std::size_t>(BlockCells(0)) * static_cast<std::size_t>(cellBytes);
    cache.reset(new BlockCache(blocks, cacheBound, slot));
  } catch (const std::bad_alloc&) {
    return detail::Fail(StatusCode::kNoMemory, "out of memory opening %s", name.c_str());
  }
  isOpen = true;
  return true;
}

bool SourceGrid::ReadHeaderAndIndex() {
  const char* n = name.c_str();
  length = source->Size();
  if (length < kHeaderBlockSize) {
    return detail::Fail(StatusCode::kNotAGrid, "%s is %llu bytes, shorter than a grid header (4416)", n, Bytes(length));
  }
  // The header area: the block, and the classification table a classified
  // grid's block names.
  std::vector<unsigned char> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeaderBlockSize + kClassTableSize)));
  if (!ReadAt(0, head.data(), head.size())) {
    return detail::Fail(StatusCode::kIo, "%s: its header cannot be read (%s)", n, why.c_str());
  }
  unsigned char ex[kExtendedHeaderSize];
  const void* extended = nullptr;
  const std::uint64_t e = ExtendedHeaderOffset(head.data());
  if (e != 0 && e + kExtendedHeaderSize <= length) {
    if (e + kExtendedHeaderSize <= head.size()) {
      extended = head.data() + e;
    } else if (ReadAt(e, ex, sizeof ex)) {
      extended = ex;
    } else {
      return detail::Fail(StatusCode::kIo, "%s: its extended header cannot be read (%s)", n, why.c_str());
    }
  }
  const char* problem = "";
  if (!DecodeHeaderParts(head.data(), head.size(), extended, length, header, &problem)) {
    return detail::Fail(HeaderProblemCode(problem), "%s %s", n, problem);
  }

  // A layer the header names but the file is too short for is refused, as
  // the path open refuses it.
  if (!header.HasHillshade() && header.OffsetToHillshade() != kNoOffset) {
    const std::uint64_t end = static_cast<std::uint64_t>(header.OffsetToHillshade()) +
                              2 * static_cast<std::uint64_t>(std::max(header.size.x, 0)) *
                                  static_cast<std::uint64_t>(std::max(header.size.y, 0));
    return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes, its hillshade layer needs %llu", n, Bytes(length),
                        Bytes(end));
  }
  compressed = header.compression != kUncompressed;
  if (!compressed) {
    const GridPosition size = header.size;
    if (header.dataFormat != kLongCells && header.dataFormat != kDoubleCells) {
      return detail::Fail(StatusCode::kDamaged, "%s has a damaged header (its cell format is neither 1 nor 2)", n);
    }
    if (size.x < 0 || size.y < 0 || size.x > 32767 || size.y > 32767) {
      return detail::Fail(StatusCode::kDamaged, "%s has a damaged header (%d x %d cells: a grid holds 0 to 32767 each way)", n, size.x,
                          size.y);
    }
    const std::uint64_t need = header.OffsetToData() + static_cast<std::uint64_t>(header.dataFormat == kDoubleCells ? 8 : 4) *
                                                            static_cast<std::uint64_t>(size.x) *
                                                            static_cast<std::uint64_t>(size.y);
    if (need > length) return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes, its cells need %llu", n, Bytes(length), Bytes(need));
    return true;
  }

  unsigned char fixed[codec::kIndexFixedSize];
  const bool fits = ChunkIndexInFile(header, length);
  const std::uint64_t at = static_cast<std::uint32_t>(header.OffsetToIndex());
  if (fits && !ReadAt(at, fixed, sizeof fixed)) {
    return detail::Fail(StatusCode::kIo, "%s: its chunk index cannot be read (%s)", n, why.c_str());
  }
  ChunkIndexShape shape;
  if (!CheckChunkIndex(n, header, length, fits ? fixed : nullptr, &shape)) return false;
  rowsPerBlock = shape.rowsPerChunk;
  try {
    entries.resize(codec::kIndexEntrySize * shape.chunks);
  } catch (const std::bad_alloc&) {
    return detail::Fail(StatusCode::kNoMemory, "out of memory for the chunk index of %s", n);
  }
  if (!entries.empty() && !ReadAt(at + codec::kIndexFixedSize, entries.data(), entries.size())) {
    return detail::Fail(StatusCode::kIo, "%s: its chunk index cannot be read (%s)", n, why.c_str());
  }
  return true;
}

ReadGriderator* SourceGrid::GetReadIterator(const GridRect& rect) {
  if (!isOpen) return nullptr;
  const GridPosition size = header.size;
  const bool holds = rect.size.x > 0 && rect.size.y > 0 && rect.start.x >= 0 && rect.start.y >= 0 &&
                     static_cast<std::int64_t>(rect.start.x) + rect.size.x <= size.x &&
                     static_cast<std::int64_t>(rect.start.y) + rect.size.y <= size.y;
  const ScaledCodes codes(header.minVal, header.maxVal);
  RowSource* rows = this;
  if (header.compression == kScaledRunLength) {
    return new (std::nothrow) SourceCells<kStoredScaled>(*this, rows, rect, holds, rowBytes, codes);
  }
  if (header.dataFormat == kDoubleCells) {
    return new (std::nothrow) SourceCells<kStoredDouble>(*this, rows, rect, holds, rowBytes, codes);
  }
  return new (std::nothrow) SourceCells<kStoredInt32>(*this, rows, rect, holds, rowBytes, codes);
}

bool SourceGrid::HoldRow(std::int32_t y, char** row, std::int32_t* hold) {
  const std::int32_t b = y / rowsPerBlock;
  if (*hold != b && *hold >= 0) {
    cache->LetGo(*hold);
    *hold = -1;
  }
  char* cells = y >= 0 && y < header.size.y ? cache->Find(b) : nullptr;
  if (cells == nullptr && y >= 0 && y < header.size.y) cells = Load(b);
  if (cells == nullptr) {
    *row = deadRow.data();
    return false;
  }
  if (*hold != b) {
    cache->Hold(b);
    *hold = b;
  }
  *row = cells + static_cast<std::ptrdiff_t>(y - b * rowsPerBlock) * rowBytes;
  return true;
}

char* SourceGrid::Load(std::int32_t b) {
  const std::uint8_t fault = faults[static_cast<std::size_t>(b)];
  // A chunk found damaged stays so; one the source or memory failed is
  // asked for again.
  if (fault != codec::kSound && fault != kUnreadable && fault != codec::kLost) return nullptr;
  return compressed ? LoadChunks(b) : LoadBand(b);
}

char* SourceGrid::LoadBand(std::int32_t b) {
  const std::int64_t first = static_cast<std::int64_t>(b) * rowsPerBlock;
  const std::size_t bytes = static_cast<std::size_t>(BlockCells(b)) * static_cast<std::size_t>(cellBytes);
  char* cells = cache->Make(b, bytes);
  if (cells == nullptr) {
    faults[static_cast<std::size_t>(b)] = codec::kLost;
    return nullptr;
  }
  if (!ReadAt(header.OffsetToData() + static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(rowBytes),
                      cells, bytes)) {
    cache->Drop(b);
    faults[static_cast<std::size_t>(b)] = kUnreadable;
    return nullptr;
  }
  faults[static_cast<std::size_t>(b)] = codec::kSound;
  return cells;
}

bool SourceGrid::ChunkWords(std::int32_t c, std::uint64_t* at, std::uint64_t* count) {
  const unsigned char* entry = entries.data() + codec::kIndexEntrySize * static_cast<std::size_t>(c);
  const std::int32_t offset = le::LoadI32(entry);
  const std::int32_t n = le::LoadI32(entry + 4);
  if (offset < 0 || n < 0) {
    faults[static_cast<std::size_t>(c)] = codec::kBadEntry;
    return false;
  }
  *at = header.OffsetToData() + 4 * static_cast<std::uint64_t>(offset);
  *count = static_cast<std::uint64_t>(n);
  if (*at + 4 * *count > length) {
    faults[static_cast<std::size_t>(c)] = codec::kPastFileEnd;
    return false;
  }
  return true;
}

// Reads chunk c's words, with those of up to kReadAheadChunks chunks after
// it that are not held yet in the same request, and decodes each into the
// cache. The chunks read along take at most half the cache, so that they
// never push out the one asked for.
char* SourceGrid::LoadChunks(std::int32_t c) {
  struct Want {
    std::int32_t chunk;
    std::uint64_t at, words, into;
  };
  Want wants[kReadAheadChunks + 1];
  std::size_t count = 0;
  std::uint64_t wordBytes = 0;
  std::uint64_t cellBytesAll = 0;
  for (std::int32_t k = c; k < blocks && count <= static_cast<std::size_t>(kReadAheadChunks); ++k) {
    const bool asked = k == c;
    if (!asked && (faults[static_cast<std::size_t>(k)] != codec::kSound || cache->Find(k) != nullptr)) break;
    std::uint64_t at = 0, n = 0;
    if (!ChunkWords(k, &at, &n)) {
      if (asked) return nullptr;
      faults[static_cast<std::size_t>(k)] = codec::kSound;  // said when its rows are read
      break;
    }
    const std::uint64_t cells = 4 * static_cast<std::uint64_t>(BlockCells(k));
    if (!asked && (wordBytes + 4 * n > kReadAheadBytes || cellBytesAll + cells > cacheBound / 2)) break;
    wants[count++] = Want{k, at, n, wordBytes};
    wordBytes += 4 * n;
    cellBytesAll += cells;
  }
  ByteRange ranges[kReadAheadChunks + 1];
  try {
    words.resize(static_cast<std::size_t>(wordBytes));
  } catch (const std::bad_alloc&) {
    faults[static_cast<std::size_t>(c)] = codec::kLost;
    return nullptr;
  }
  std::size_t rangeCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (wants[i].words == 0) continue;
    ranges[rangeCount++] = ByteRange{wants[i].at, static_cast<std::size_t>(4 * wants[i].words), words.data() + wants[i].into};
  }
  if (rangeCount > 0 && !Read(ranges, rangeCount)) {
    faults[static_cast<std::size_t>(c)] = kUnreadable;
    return nullptr;
  }
  // The chunks read along first, the one asked for last: it is then the
  // most recently used.
  char* result = nullptr;
  for (std::size_t j = count; j-- > 0;) {
    const Want& w = wants[j];
    const std::size_t f = static_cast<std::size_t>(w.chunk);
    const std::int64_t cells = BlockCells(w.chunk);
    char* out = cache->Make(w.chunk, 4 * static_cast<std::size_t>(cells));
    if (out == nullptr) {
      if (w.chunk == c) faults[f] = codec::kLost;
      continue;
    }
    std::int64_t got = 0;
    codec::DecodeCells(words.data() + w.into, static_cast<std::int64_t>(w.words), reinterpret_cast<std::uint32_t*>(out),
                       cells, &got);
    if (got != cells) {
      cache->Drop(w.chunk);
      faults[f] = got < 0 ? codec::kRunWithoutValue : codec::kWrongCount;
      described[f] = got;
      continue;
    }
    faults[f] = codec::kSound;
    if (w.chunk == c) result = out;
  }
  return result;
}

bool SourceGrid::FailRow(std::int32_t y) const {
  const char* n = name.c_str();
  if (y < 0 || y >= header.size.y) return detail::Fail(StatusCode::kInvalidArgument, "%s: row %d has no cells that can be used", n, y);
  const std::int32_t b = y / rowsPerBlock;
  const std::size_t f = static_cast<std::size_t>(b);
  if (!compressed) {
    const int last = static_cast<int>(std::min<std::int64_t>(header.size.y, static_cast<std::int64_t>(b + 1) * rowsPerBlock) - 1);
    if (faults[f] == codec::kLost) return detail::Fail(StatusCode::kNoMemory, "%s: out of memory for rows %d to %d", n, b * rowsPerBlock, last);
    return detail::Fail(StatusCode::kIo, "%s: rows %d to %d cannot be read (%s)", n, b * rowsPerBlock, last, why.c_str());
  }
  switch (faults[f]) {
    case codec::kLost:
      return detail::Fail(StatusCode::kNoMemory, "%s: out of memory for chunk %d", n, b);
    case codec::kBadEntry:
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %d is damaged (its index entry is not valid)", n, b);
    case codec::kPastFileEnd:
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %d is damaged (its words run past the end of the file)", n, b);
    case codec::kRunWithoutValue:
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %d is damaged (its last run has no value)", n, b);
    case codec::kWrongCount:
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %d is damaged (its words describe %lld of %lld cells)", n, b,
                          static_cast<long long>(described[f]), static_cast<long long>(BlockCells(b)));
    default:
      return detail::Fail(StatusCode::kIo, "%s: chunk %d cannot be read (%s)", n, b, why.c_str());
  }
}

bool SourceGrid::ReadHSValues(const GridPosition& start, std::int16_t* values, std::int32_t n) const {
  if (!header.HasHillshade()) return false;
  const std::uint64_t at = header.OffsetToHillshade() +
                           2 * (static_cast<std::uint64_t>(start.y) * static_cast<std::uint64_t>(header.size.x) +
                                static_cast<std::uint64_t>(start.x));
  if (!ReadAt(at, values, 2 * static_cast<std::size_t>(n))) {
    return detail::Fail(StatusCode::kIo, "%s: its hillshade layer cannot be read (%s)", name.c_str(), why.c_str());
  }
  for (std::int32_t i = 0; i < n; ++i) values[i] = le::LoadI16(values + i);
  return true;
}

}  // namespace

ReadGrid* OpenSourceGrid(std::unique_ptr<ByteSource> source, std::size_t cacheBytes) {
  std::unique_ptr<SourceGrid> grid(new SourceGrid(std::move(source), cacheBytes));
  if (!grid->Open()) return nullptr;
  return grid.release();
}

std::size_t SourceCacheBytes(ReadGrid& grid) {
  const SourceGrid* g = dynamic_cast<const SourceGrid*>(&grid);
  return g != nullptr ? g->CacheBytes() : 0;
}

}  // namespace grid9
