#include <algorithm>
#include <cstring>
#include <new>

#include "compressed/chunk_codec.h"
#include "grid9/compressed.h"
#include "header/byte_order.h"
#include "header/colors.h"
#include "header/header_block.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// Offsets and sizes in the format are 32-bit: no file of ours passes this.
constexpr std::int64_t kMaxFileSize = 2147483647;
constexpr char kCachePrefix[] = "dcm";
constexpr char kOutputPrefix[] = "rvx";

bool CompressedKind(CellCompression c) { return c == kRunLength || c == kScaledRunLength; }

}  // namespace

CompressedMemFileGrid::CompressedMemFileGrid(const char* p, CellCompression compression, bool forHillshade)
    : WriteGrid(GridPosition(0, 0), 0.0, 0.0, kLongCells, compression, kContinuous, "", 0.0, 0.0, 0.0, 0.0, nullptr,
                1, RgbQuad(0, 0, 0)),
      HillshadeGrid(),
      mode(ReadOnly),
      hasInput(true),
      hillshadeMode(forHillshade) {
  isOpen = CopyPath(p, path) && Open(forHillshade);
  if (!isOpen) {
    // Released now: a grid that failed to open may never be destroyed.
    Close();
    return;
  }
  if (forHillshade) Init(hsValues, Size());
}

CompressedMemFileGrid::CompressedMemFileGrid(const char* p, GridPosition size, double minVal, double maxVal,
                                             CellFormat format, GridClass gridClass, const char* coordSys,
                                             double mbr0, double mbr1, double mbr2, double mbr3,
                                             const ColorInflections* colors, unsigned char nullTransparent,
                                             const RGBQUAD& nullColor, CellCompression compression)
    : WriteGrid(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                nullTransparent, nullColor),
      HillshadeGrid(),
      mode(ReadWrite) {
  isOpen = CopyPath(p, path) && Create(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3,
                                        colors, nullTransparent, nullColor, compression);
  // A failed creation leaves no temporary file and never touches the target.
  if (!isOpen) Close();
}

CompressedMemFileGrid::~CompressedMemFileGrid() {
  Close();
  delete[] chunkLoaded;
  delete[] chunkLost;
}

ReadGriderator* CompressedMemFileGrid::GetReadIterator(const GridRect& rect) { return GetWriteIterator(rect); }

ReadGriderator* CompressedMemFileGrid::GetReadIterator() { return GetWriteIterator(); }

WriteGriderator* CompressedMemFileGrid::GetWriteIterator(const GridRect& rect) {
  if (!isOpen || cacheData == nullptr) return nullptr;
  switch (header.Compression()) {
    case kRunLength:
      return new (std::nothrow) CompressedMemFileLongGriderator(*this, rect);
    case kScaledRunLength:
      return new (std::nothrow) ScaledCompressedMemFileLongGriderator(*this, header.minVal, header.maxVal, rect);
    default:
      return nullptr;
  }
}

WriteGriderator* CompressedMemFileGrid::GetWriteIterator() {
  if (!isOpen || cacheData == nullptr) return nullptr;
  switch (header.Compression()) {
    case kRunLength:
      return new (std::nothrow) CompressedMemFileLongGriderator(*this);
    case kScaledRunLength:
      return new (std::nothrow) ScaledCompressedMemFileLongGriderator(*this, header.minVal, header.maxVal);
    default:
      return nullptr;
  }
}

std::int64_t CompressedMemFileGrid::SizeofRawData() const {
  return static_cast<std::int64_t>(CellSize()) * header.size.x * header.size.y;
}

std::int64_t CompressedMemFileGrid::SizeofFile(bool withHillshade) const {
  return static_cast<std::int64_t>(header.OffsetToData()) + SizeofExtendedHeader() + 2 * SizeofRawData() +
         (withHillshade ? SizeofHillshade() : 0);
}

bool CompressedMemFileGrid::Contains(const GridRect& rect) {
  const GridPosition size = Size();
  return rect.size.x > 0 && rect.size.y > 0 && rect.start.x >= 0 && rect.start.y >= 0 &&
         static_cast<std::int64_t>(rect.start.x) + rect.size.x <= size.x &&
         static_cast<std::int64_t>(rect.start.y) + rect.size.y <= size.y;
}

bool CompressedMemFileGrid::Open(bool forHillshade) { return OpenCompressedInputFile(forHillshade) && OpenCache(); }

bool CompressedMemFileGrid::OpenCompressedInputFile(bool forHillshade) {
  // Takes the header of a mapped file and checks everything the decoder and
  // the griderators rely on: a compressed grid of 32-bit cells whose index
  // lies inside the file and has a chunk for every row up to one past the last.
  auto check = [this](const void* view, std::size_t length) -> bool {
    if (!ReadHeader(view, length, header)) return false;
    if (!ValidDimensions(header.size)) return false;
    if (header.size.x == 0 || header.size.y == 0) return false;  // no cells, no cache
    if (header.DataFormat() != kLongCells || !CompressedKind(header.Compression())) return false;
    if (header.OffsetToIndex() < 0) return false;
    const std::uint64_t at = static_cast<std::uint32_t>(header.OffsetToIndex());
    if (at + codec::kIndexFixedSize > length) return false;
    const unsigned char* block = static_cast<const unsigned char*>(view) + at;
    const std::uint16_t n = le::LoadU16(block);
    const std::uint16_t k = le::LoadU16(block + 2);
    if (k == 0 || at + static_cast<std::uint64_t>(GridIndex::CalcIndexSize(n)) > length) return false;
    if (static_cast<std::int64_t>(n) * k <= header.size.y) return false;
    inputChunks = n;
    inputRowsPerChunk = k;
    return true;
  };
  // Where the extended header goes: right after the encoded words. In files
  // of this library that is the end of the last chunk; a file whose chunks
  // are out of order may hold words past it, so the end of the furthest chunk
  // is taken, and the layer never covers a chunk's words or the index. It and
  // the extended header must fit in `length` bytes.
  auto layerPlace = [this](const void* view, std::size_t length, std::uint64_t* place) -> bool {
    const unsigned char* block = static_cast<const unsigned char*>(view) + header.OffsetToIndex();
    std::uint64_t words = 0;
    for (std::size_t i = 0; i < inputChunks; ++i) {
      std::int32_t offset = 0;
      std::int32_t count = 0;
      codec::LoadIndexEntry(block, i, &offset, &count);
      if (offset < 0 || count < 0) return false;
      words = std::max<std::uint64_t>(words, static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count));
    }
    // An index block longer than the header's entry count says reaches into
    // the data area; the layer goes after it too.
    const std::uint64_t indexEnd = static_cast<std::uint64_t>(header.OffsetToIndex()) +
                                   static_cast<std::uint64_t>(GridIndex::CalcIndexSize(inputChunks));
    const std::uint64_t end = std::max(header.OffsetToData() + 4 * words, indexEnd);
    if (end + SizeofExtendedHeader() + SizeofHillshade() > length) return false;
    *place = end;
    return true;
  };

  std::uint32_t error = 0;
  std::uint64_t mapSize = 0;
  if (forHillshade) {
    // Looked at read-only first, so that a file that cannot take a layer is
    // refused before it is lengthened.
    FileHandle file = kInvalidFile;
    MappingHandle mapping = 0;
    void* view = nullptr;
    if (!OpenMappedFile(path, kMapReadOnly, true, &file, &mapping, &view, 0, &error)) return false;
    std::uint64_t place = 0;
    bool ok = check(view, mapping);
    if (ok) {
      mapSize = std::max<std::uint64_t>(static_cast<std::uint64_t>(SizeofFile(true)), mapping);
      // Every chunk's words must lie inside the file as it is: lengthening
      // the file would otherwise make a cut-off word readable.
      ok = mapSize <= static_cast<std::uint64_t>(kMaxFileSize) && layerPlace(view, mapSize, &place) &&
           place <= mapping;
    }
    CloseMappedFile(&file, &mapping, &view, &error);
    if (!ok) return false;
  }

  void* view = nullptr;
  if (!OpenMappedFile(path, forHillshade ? kMapReadWrite : kMapReadOnly, true, &inputFile, &inputMapping, &view,
                      mapSize, &error)) {
    return false;
  }
  inputView = static_cast<char*>(view);
  // Checked again: this is the mapping the grid works on.
  if (!check(inputView, inputMapping)) return false;

  if (forHillshade) {
    std::uint64_t place = 0;
    if (!layerPlace(inputView, inputMapping, &place)) return false;
    header.OffsetToHeaderEx(static_cast<std::uint32_t>(place));
    header.OffsetToHillshade(static_cast<std::uint32_t>(place + SizeofExtendedHeader()));
    header.HasHillshade(true);
  }

  inputIndex = new (std::nothrow) GridIndex(inputView + header.OffsetToIndex());
  chunkLoaded = new (std::nothrow) bool[inputChunks]();
  chunkLost = new (std::nothrow) bool[inputChunks]();
  if (inputIndex == nullptr || chunkLoaded == nullptr || chunkLost == nullptr) return false;
  if (header.OffsetToData() <= inputMapping) inputData = inputView + header.OffsetToData();

  if (header.HasHillshade()) {
    const std::uint64_t at = header.OffsetToHillshade();
    if (at + static_cast<std::uint64_t>(SizeofHillshade()) <= inputMapping) {
      hsValues = reinterpret_cast<std::int16_t*>(inputView + at);
    }
  }
  return true;
}

bool CompressedMemFileGrid::OpenCache() {
  const std::int64_t bytes = SizeofRawData();
  if (bytes < 0 || bytes > kMaxFileSize) return false;
  if (!MakeTempFileBeside(path, kCachePrefix, cachePath)) {
    cachePath[0] = '\0';
    return false;
  }
  void* view = nullptr;
  std::uint32_t error = 0;
  // A created grid will write every cell: its whole cache is allocated now,
  // so that a full disk fails the creation. An opened grid decodes only the
  // chunks it is asked for: its cache stays sparse and each chunk's pages are
  // written (and so given their disk space) as it is decoded, with private
  // memory and then a spare row of memory for the chunks the disk cannot hold.
  const std::uint64_t spare = hasInput ? 4 * static_cast<std::uint64_t>(header.size.x) : 0;
  const bool mapped =
      hasInput ? OpenSparseMappedFile(cachePath, &cacheFile, &cacheMapping, &view, static_cast<std::uint64_t>(bytes),
                                      spare, &error)
               : OpenMappedFile(cachePath, kMapReadWrite, true, &cacheFile, &cacheMapping, &view,
                                static_cast<std::uint64_t>(bytes), &error);
  if (!mapped) {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
    return false;
  }
  cacheView = static_cast<char*>(view);
  cacheData = cacheView;
  const std::int64_t page = static_cast<std::int64_t>(PageSize());
  spareCell = static_cast<std::int32_t>((bytes + page - 1) / page * page / 4);
  return true;
}

// The fallback when writing a chunk into the cache file failed: its bytes,
// widened to whole pages, get disk blocks, else private memory (a page at
// either end may hold cells of a neighbouring chunk, which both steps keep
// as they are), else the chunk is lost.
bool CompressedMemFileGrid::BackChunk(std::int32_t chunk, std::int64_t cells) {
  if (chunkLost == nullptr || cacheView == nullptr) return false;
  const std::int64_t page = static_cast<std::int64_t>(PageSize());
  const std::int64_t raw = SizeofRawData();
  const std::int64_t first = 4 * static_cast<std::int64_t>(chunk) * inputRowsPerChunk * header.size.x;
  const std::int64_t begin = first / page * page;
  const std::int64_t end = std::min((first + 4 * cells + page - 1) / page * page, (raw + page - 1) / page * page);
  // Blocks only up to the file's end: the rest of its last page holds no cell.
  const std::int64_t fileEnd = std::min(end, raw);
  std::uint32_t error = 0;
  if (AllocateFileRange(cacheFile, static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(fileEnd - begin),
                        &error)) {
    return true;
  }
  cacheInMemory = true;  // from now on chunks are decoded in the view, not written to the file
  if (ReplaceWithPrivateMemory(cacheView + begin, static_cast<std::size_t>(end - begin), &error)) return true;
  chunkLost[chunk] = true;
  anyChunkLost = true;
  return false;
}

std::int32_t CompressedMemFileGrid::LostAwareCellOffset(const GridPosition& pos) const {
  if (chunkLost != nullptr && inputRowsPerChunk != 0 && pos.y >= 0) {
    const std::int32_t chunk = pos.y / inputRowsPerChunk;
    if (chunk < inputChunks && chunkLost[chunk]) return spareCell + pos.x;
  }
  return pos.y * header.size.x + pos.x;
}

bool CompressedMemFileGrid::Create(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                                   GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                                   double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                                   const RGBQUAD& nullColor, CellCompression compression) {
  // The codec keeps 32-bit cells only: other formats would lose their cells.
  if (format != kLongCells || !CompressedKind(compression)) return false;
  if (!ValidDimensions(size)) return false;

  // Both temporary files must stay within 32-bit sizes; refused before any
  // file is touched.
  const std::uint16_t k = GridIndex::DefaultRowsPerChunk(size);
  const std::int64_t n = (static_cast<std::int64_t>(size.y) + k) / k;
  const std::int64_t indexAt = kHeaderBlockSize + (gridClass == kClassified ? kClassTableSize : 0);
  const std::int64_t raw = 4 * static_cast<std::int64_t>(size.x) * size.y;
  const std::int64_t output = indexAt + GridIndex::CalcIndexSize(static_cast<std::uint16_t>(n)) +
                              SizeofExtendedHeader() + 2 * raw;
  if (n > 0xFFFF || raw > kMaxFileSize || output > kMaxFileSize) return false;

  if (!OpenCache()) return false;
  if (!OpenCompressedOutputFile(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                                nullTransparent, nullColor, compression)) {
    Close();
    return false;
  }
  return true;
}

bool CompressedMemFileGrid::OpenCompressedOutputFile(const GridPosition& size, double minVal, double maxVal,
                                                     CellFormat format, GridClass gridClass, const char* coordSys,
                                                     double mbr0, double mbr1, double mbr2, double mbr3,
                                                     const ColorInflections* colors, unsigned char nullTransparent,
                                                     const RGBQUAD& nullColor, CellCompression compression) {
  // The target must be writable; an existing one keeps its contents until
  // the grid is closed.
  bool created = false;
  if (!TouchForWriting(path, &created)) return false;
  targetCreated = created;

  const std::uint16_t k = GridIndex::DefaultRowsPerChunk(size);
  const std::uint16_t n = static_cast<std::uint16_t>((size.y + k) / k);
  SetHeader(GridHeader(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                       nullTransparent, nullColor, n));

  const std::int64_t bytes = SizeofFile(false);
  if (bytes > kMaxFileSize) return false;
  if (!MakeTempFileBeside(path, kOutputPrefix, outputPath)) {
    outputPath[0] = '\0';
    return false;
  }
  void* view = nullptr;
  std::uint32_t error = 0;
  if (!OpenMappedFile(outputPath, kMapReadWrite, true, &outputFile, &outputMapping, &view,
                      static_cast<std::uint64_t>(bytes), &error)) {
    RemoveFile(outputPath);
    outputPath[0] = '\0';
    return false;
  }
  outputView = static_cast<char*>(view);
  outputIndex = new (std::nothrow) GridIndex(outputView + header.OffsetToIndex());
  if (outputIndex == nullptr) return false;
  outputIndex->NumChunks(n);
  outputIndex->RowsPerChunk(k);
  outputData = outputView + header.OffsetToData();
  return true;
}

void CompressedMemFileGrid::Close() {
  std::uint32_t error = 0;

  // A created grid that is open encodes every chunk and writes its header;
  // only then may the output replace the target.
  const bool commit = mode == ReadWrite && isOpen && outputIndex != nullptr && outputView != nullptr;
  bool ok = commit;
  std::uint64_t end = 0;
  if (commit) {
    unsigned char* block = reinterpret_cast<unsigned char*>(outputIndex->numChunks);
    const std::uint16_t n = outputIndex->NumChunks();
    std::int32_t offset = 0;
    std::int32_t length = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
      offset += length;
      codec::StoreIndexEntry(block, i, offset, 0);
      length = CompressChunk(static_cast<std::int16_t>(i));
      codec::StoreIndexEntry(block, i, offset, length);
    }
    end = header.OffsetToData() + 4 * (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length));
    ok = end <= outputMapping && WriteHeader(outputView, outputMapping) &&
         SyncMappedView(outputView, outputMapping);
  }

  // A grid opened for a hillshade layer records the layer in its header.
  if (mode == ReadOnly && hillshadeMode && isOpen && inputView != nullptr) WriteHeader(inputView, inputMapping);

  if (inputFile != kInvalidFile || inputView != nullptr) {
    void* view = inputView;
    CloseMappedFile(&inputFile, &inputMapping, &view, &error);
  }
  inputView = nullptr;
  inputData = nullptr;
  hsValues = nullptr;
  Init(nullptr, GridPosition(0, 0));

  if (cacheFile != kInvalidFile || cacheView != nullptr) {
    void* view = cacheView;
    CloseMappedFile(&cacheFile, &cacheMapping, &view, &error);
  }
  cacheView = nullptr;
  cacheData = nullptr;
  if (cachePath[0] != '\0') {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
  }

  if (outputView != nullptr) {
    // Unmapped first, with the file kept open so that it can be cut.
    FileHandle keepOpen = kInvalidFile;
    void* view = outputView;
    if (!CloseMappedFile(&keepOpen, &outputMapping, &view, &error)) ok = false;
    outputMapping = 0;
  }
  outputView = nullptr;
  outputData = nullptr;
  if (outputFile != kInvalidFile) {
    if (ok) ok = SetFileLength(outputFile, end) && SyncFile(outputFile);
    MappingHandle none = 0;
    void* noView = nullptr;
    if (!CloseMappedFile(&outputFile, &none, &noView, &error)) ok = false;
  }
  if (outputPath[0] != '\0') {
    // One rename replaces the target; on any failure the target keeps its
    // old contents and the output goes.
    if (ok) {
      ok = RenameFile(outputPath, path);
      if (ok) SyncDirectoryOf(path);
    }
    if (!ok) RemoveFile(outputPath);
    outputPath[0] = '\0';
  }
  // An empty target that this grid made is not left behind by a failure.
  if (targetCreated && !(commit && ok)) RemoveFile(path);
  targetCreated = false;

  delete outputIndex;
  outputIndex = nullptr;
  delete inputIndex;
  inputIndex = nullptr;
  isOpen = false;
}

}  // namespace grid9
