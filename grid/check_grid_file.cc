// CheckGridFile: every byte a reader of the grid file would rely on, checked
// on a read-only mapping of the file.
#include <cstdint>
#include <vector>

#include "compressed/chunk_codec.h"
#include "compressed/index_check.h"
#include "grid9/compressed.h"
#include "grid9/gridfile.h"
#include "header/byte_order.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// Where the extended header keeps the offset of the hillshade layer.
constexpr std::uint32_t kExLayerOffset = 16;

// The header reads a layer that lies outside the file as none; its extended
// header still names it.
bool CheckHillshade(const char* path, const GridHeader& h, const unsigned char* file, std::uint64_t length,
                    std::uint64_t cells) {
  // Takes the decoded offset when the header accepted the layer, otherwise the raw one from the
  // extended header, so that a layer dropped while decoding is still found and reported. Runs only
  // after DecodeHeaderBlock has accepted the header.
  std::uint32_t layer = h.hasHillshade ? h.offsetToHillshade : kNoOffset;
  if (!h.hasHillshade && h.offsetToHeaderEx != kNoOffset) layer = le::LoadU32(file + h.offsetToHeaderEx + kExLayerOffset);
  if (layer == kNoOffset) return true;
  // A layer value takes 2 bytes. The sum is made in 64 bits, since a 32-bit offset plus the layer
  // of a large grid can pass 4 GB.
  const std::uint64_t end = static_cast<std::uint64_t>(layer) + 2 * cells;
  if (end > length) {
    return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes, its hillshade layer needs %llu", path,
                        static_cast<unsigned long long>(length), static_cast<unsigned long long>(end));
  }
  return true;
}

// Works out where the last cell ends and compares that with the file's length. A 20 x 10 grid of
// 4-byte cells whose data starts at 4416 needs 4416 + 800 = 5216 bytes.
bool CheckPlain(const char* path, const GridHeader& h, const unsigned char* file, std::uint64_t length) {
  if (h.dataFormat != kLongCells && h.dataFormat != kDoubleCells)
    return detail::Fail(StatusCode::kDamaged, "%s has a damaged header (its cell format is neither 1 nor 2)", path);
  const std::uint64_t cells = static_cast<std::uint64_t>(h.size.x) * static_cast<std::uint64_t>(h.size.y);
  const std::uint64_t need = h.offsetToData + cells * (h.dataFormat == kDoubleCells ? 8 : 4);
  // Only a shorter file fails; a longer one is normal, as a hillshade layer may follow the cells.
  if (need > length) {
    return detail::Fail(StatusCode::kDamaged, "%s is %llu bytes, its cells need %llu", path, static_cast<unsigned long long>(length),
                        static_cast<unsigned long long>(need));
  }
  return CheckHillshade(path, h, file, length, cells);
}

// Goes from the index to its entries to the words of each chunk. The order matters: each step
// shows that the bytes the next one reads lie inside the mapping.
bool CheckCompressed(const char* path, const GridHeader& h, const unsigned char* file, std::uint64_t length) {
  ChunkIndexShape shape;
  const bool fits = ChunkIndexInFile(h, length);
  // An index that does not fit is passed as null, so no address beyond the mapping is made for it.
  // The shape is used only after this check succeeds.
  if (!CheckChunkIndex(path, h, length, fits ? file + h.offsetToIndex : nullptr, &shape)) return false;
  const std::uint16_t n = shape.chunks, k = shape.rowsPerChunk;
  const unsigned char* block = file + static_cast<std::uint32_t>(h.offsetToIndex);
  const std::int64_t rows = h.size.y, cols = h.size.x;
  std::vector<std::uint32_t> cells;
  const GridIndex index(const_cast<unsigned char*>(block));  // read only
  for (std::uint16_t c = 0; c < n; ++c) {
    const std::int32_t offset = index.Offset(c), words = index.Length(c);
    // Must come before the casts below, which would turn a negative entry into a huge unsigned
    // number.
    if (offset < 0 || words < 0)
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %u is damaged (its index entry is not valid)", path, static_cast<unsigned>(c));
    // Entries count 4-byte words from the start of the data: with data at 5000, offset 10 and
    // length 5 mean bytes 5040 to 5060.
    const std::uint64_t start = h.offsetToData + 4 * static_cast<std::uint64_t>(offset);
    const std::uint64_t end = start + 4 * static_cast<std::uint64_t>(words);
    // The end is one past the last byte, so a chunk may end exactly where the file does.
    // DecodeCells reads these words, so this has to be settled first.
    if (end > length) {
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %u is damaged (its words end at byte %llu of a file of %llu)", path,
                          static_cast<unsigned>(c), static_cast<unsigned long long>(end),
                          static_cast<unsigned long long>(length));
    }
    const std::int64_t count = codec::ChunkCellCount(c, k, rows, cols);
    if (count == 0) continue;  // a chunk past the last row holds nothing to read
    // One buffer serves all chunks. The decoded values are thrown away; only whether the words
    // decode to the expected number of cells counts.
    cells.resize(static_cast<std::size_t>(count));
    std::int64_t described = 0;
    if (!codec::DecodeCells(file + start, words, cells.data(), count, &described)) {
      // A negative count is the decoder's sign for a run without its value; otherwise it is the
      // number of cells the words describe.
      if (described < 0)
        return detail::Fail(StatusCode::kDamaged, "%s: chunk %u is damaged (its last run has no value)", path, static_cast<unsigned>(c));
      return detail::Fail(StatusCode::kDamaged, "%s: chunk %u is damaged (its words describe %lld of %lld cells)", path,
                          static_cast<unsigned>(c), static_cast<long long>(described), static_cast<long long>(count));
    }
  }
  return CheckHillshade(path, h, file, length, static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols));
}

}  // namespace

// Once the file is mapped, every outcome goes through ok to the single exit, so the mapping is
// closed whether the checks pass or fail.
bool CheckGridFile(const char* path) {
  if (path == nullptr || *path == '\0') return detail::Fail(StatusCode::kInvalidArgument, "the path is missing");
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  Status opened = OpenMappedFile(path, kMapReadOnly, true, &file, &mapping, &view, 0);
  if (!opened.ok()) return detail::Fail(opened);
  // The mapping handle doubles as the length of the file in bytes.
  const std::uint64_t length = mapping;
  GridHeader h;
  const char* problem = "";
  bool ok = false;
  if (!DecodeHeaderBlock(view, static_cast<std::size_t>(length), h, &problem)) {
    ok = detail::Fail(HeaderProblemCode(problem), "%s %s", path, problem);
  } else if (h.size.x < 0 || h.size.y < 0 || h.size.x > 32767 || h.size.y > 32767) {
    // Both checks below multiply the sides as unsigned numbers and rely on this range.
    ok = detail::Fail(StatusCode::kDamaged, "%s has a damaged header (%d x %d cells: a grid holds 0 to 32767 each way)", path, h.size.x,
                      h.size.y);
  } else if (h.compression == kUncompressed) {
    ok = CheckPlain(path, h, static_cast<const unsigned char*>(view), length);
  } else {
    ok = CheckCompressed(path, h, static_cast<const unsigned char*>(view), length);
  }
  Status closed = CloseMappedFile(&file, &mapping, &view);
  // A failed close is reported only if the checks passed; otherwise it would replace the reason
  // already recorded.
  if (!closed.ok() && ok) ok = detail::Fail(closed, path);
  return ok;
}

}  // namespace grid9
