#include <algorithm>
#include <cstring>
#include <new>

#include <cerrno>
#include <cstdio>

#include "compressed/chunk_codec.h"
#include "compressed/failure_reason.h"
#include "grid9/compressed.h"
#include "grid9/errors.h"
#include "header/byte_order.h"
#include "header/colors.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"
#include "platform/file_checks.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"
#include "platform/private_memory.h"

namespace grid9 {

namespace {

// Offsets and sizes in the format are 32-bit: no file of ours passes this.
constexpr std::int64_t kMaxFileSize = kMaxGridFileBytes;
constexpr char kCachePrefix[] = "dcm";
constexpr char kOutputPrefix[] = "rvx";

bool CompressedKind(CellCompression c) { return c == kRunLength || c == kScaledRunLength; }

// The dimension check of an opened file: silent, unlike that of creation.
bool DimensionsInRange(const GridPosition& size) {
  return size.x >= 0 && size.y >= 0 && size.x <= 32767 && size.y <= 32767;
}

std::uint64_t RoundUpToPage(std::uint64_t bytes) {
  const std::uint64_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

CompressedMemFileGrid::CompressedMemFileGrid(const char* p, CellCompression compression, bool forHillshade)
    : WriteGrid(GridPosition(0, 0), 0.0, 0.0, kLongCells, compression, kContinuous, "", 0.0, 0.0, 0.0, 0.0, nullptr,
                1, RgbQuad(0, 0, 0)),
      HillshadeGrid(),
      mode(ReadOnly),
      hasInput(true),
      hillshadeMode(forHillshade) {
  if (!CopyPath(p, path)) {
    detail::Fail("the path is missing or longer than %d characters", static_cast<int>(kMaxPath - 1));
  } else {
    isOpen = Open(forHillshade);
  }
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
  if (!CopyPath(p, path)) {
    detail::Fail("the path is missing or longer than %d characters", static_cast<int>(kMaxPath - 1));
  } else {
    isOpen = Create(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                    nullTransparent, nullColor, compression);
  }
  // A failed creation leaves no temporary file and never touches the target.
  if (!isOpen) Close();
}

CompressedMemFileGrid::~CompressedMemFileGrid() {
  Close();
  delete[] chunkLoaded;
  delete[] chunkFault;
  delete[] chunkCells;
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
    {
      ReasonScope step;
      if (!ReadHeader(view, length, header)) return step.Fail(0, "the file is not a grid file");
    }
    const GridPosition size = header.size;
    if (!DimensionsInRange(size)) {
      return detail::Fail("%s claims %d x %d cells: a grid holds 0 to 32767 each way", path, size.x, size.y);
    }
    if (size.x == 0 || size.y == 0) return detail::Fail("%s has no cells", path);  // no cells, no cache
    if (header.DataFormat() != kLongCells || !CompressedKind(header.Compression())) {
      return detail::Fail("%s is not a run-length grid of 32-bit cells", path);
    }
    if (header.OffsetToIndex() < 0) return detail::Fail("%s has no chunk index", path);
    const std::uint64_t at = static_cast<std::uint32_t>(header.OffsetToIndex());
    if (at + codec::kIndexFixedSize > length) return detail::Fail("%s: its chunk index lies outside the file", path);
    const unsigned char* block = static_cast<const unsigned char*>(view) + at;
    const std::uint16_t n = le::LoadU16(block);
    const std::uint16_t k = le::LoadU16(block + 2);
    if (k == 0) return detail::Fail("%s: its chunk index has zero rows per chunk", path);
    if (at + static_cast<std::uint64_t>(GridIndex::CalcIndexSize(n)) > length) {
      return detail::Fail("%s: its chunk index of %u entries lies outside the file", path, static_cast<unsigned>(n));
    }
    if (static_cast<std::int64_t>(n) * k <= size.y) {
      return detail::Fail("%s: too few chunks (%u of %u rows) for its %d rows", path, static_cast<unsigned>(n),
                          static_cast<unsigned>(k), size.y);
    }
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
      if (offset < 0 || count < 0) {
        return detail::Fail("%s cannot take a hillshade layer: the index entry of chunk %u is not valid", path,
                            static_cast<unsigned>(i));
      }
      words = std::max<std::uint64_t>(words, static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count));
    }
    // An index block longer than the header's entry count says reaches into
    // the data area; the layer goes after it too.
    const std::uint64_t indexEnd = static_cast<std::uint64_t>(header.OffsetToIndex()) +
                                   static_cast<std::uint64_t>(GridIndex::CalcIndexSize(inputChunks));
    const std::uint64_t end = std::max(header.OffsetToData() + 4 * words, indexEnd);
    if (end + SizeofExtendedHeader() + SizeofHillshade() > length) {
      return detail::Fail("%s cannot take a hillshade layer: its chunk words reach past the room for it", path);
    }
    *place = end;
    return true;
  };

  std::uint32_t error = 0;
  std::uint64_t mapSize = 0;
  std::uint64_t length = 0;
  if (forHillshade) {
    // Looked at read-only first, so that a file that cannot take a layer is
    // refused before it is lengthened.
    FileHandle file = kInvalidFile;
    MappingHandle mapping = 0;
    void* view = nullptr;
    {
      ReasonScope step;
      if (!OpenMappedFile(path, kMapReadOnly, true, &file, &mapping, &view, 0, &error)) {
        char what[kMaxPath + 16];
        std::snprintf(what, sizeof what, "cannot open %s", path);
        return step.Fail(error, what);
      }
    }
    std::uint64_t place = 0;
    length = mapping;
    bool ok = check(view, mapping);
    if (ok) {
      mapSize = std::max<std::uint64_t>(static_cast<std::uint64_t>(SizeofFile(true)), mapping);
      if (mapSize > static_cast<std::uint64_t>(kMaxFileSize)) {
        ok = detail::Fail("%s with a hillshade layer would be %llu bytes, more than a grid file holds (%lld)", path,
                          static_cast<unsigned long long>(mapSize), static_cast<long long>(kMaxFileSize));
      }
      // Lengthening past the file size limit would raise SIGXFSZ.
      if (ok && mapSize > mapping && mapSize > FileSizeLimit()) {
        ok = detail::Fail("%s with a hillshade layer would be %llu bytes, more than the file size limit (%llu)", path,
                          static_cast<unsigned long long>(mapSize),
                          static_cast<unsigned long long>(FileSizeLimit()));
      }
      // Every chunk's words must lie inside the file as it is: lengthening
      // the file would otherwise make a cut-off word readable.
      if (ok) ok = layerPlace(view, mapSize, &place);
      if (ok && place > mapping) {
        ok = detail::Fail("%s cannot take a hillshade layer: its chunk words run past the end of the file", path);
      }
    }
    CloseMappedFile(&file, &mapping, &view, &error);
    if (!ok) return false;
  }

  void* view = nullptr;
  if (forHillshade) {
    // Lengthened as a hole: the room the format keeps for the largest
    // possible chunk words is never written, so it gets no disk blocks. Only
    // the extended header and the layer are allocated (below).
    ReasonScope step;
    if (!OpenSparseMappedFile(path, &inputFile, &inputMapping, &view, mapSize, 0, &error)) {
      char what[kMaxPath + 16];
      std::snprintf(what, sizeof what, "cannot open %s", path);
      return step.Fail(error, what);
    }
    inputLength = length;
    inputMapping = static_cast<std::size_t>(mapSize);  // the file's bytes; the unmapping covers the same pages
  } else {
    ReasonScope step;
    if (!OpenMappedFile(path, kMapReadOnly, true, &inputFile, &inputMapping, &view, 0, &error)) {
      char what[kMaxPath + 16];
      std::snprintf(what, sizeof what, "cannot open %s", path);
      return step.Fail(error, what);
    }
  }
  inputView = static_cast<char*>(view);
  // Checked again: this is the mapping the grid works on.
  if (!check(inputView, inputMapping)) return false;

  if (forHillshade) {
    std::uint64_t place = 0;
    if (!layerPlace(inputView, inputMapping, &place)) return false;
    {
      ReasonScope step;
      const std::uint64_t layer = static_cast<std::uint64_t>(SizeofExtendedHeader()) + SizeofHillshade();
      if (!AllocateFileRange(inputFile, place, layer, &error)) {
        char what[kMaxPath + 64];
        std::snprintf(what, sizeof what, "no room for the hillshade layer of %s", path);
        // The layer's place says more than the platform's "cannot allocate".
        step.Keep();
        return detail::FailErrno(static_cast<int>(error), what);
      }
    }
    header.OffsetToHeaderEx(static_cast<std::uint32_t>(place));
    header.OffsetToHillshade(static_cast<std::uint32_t>(place + SizeofExtendedHeader()));
    header.HasHillshade(true);
  }

  inputIndex = new (std::nothrow) GridIndex(inputView + header.OffsetToIndex());
  chunkLoaded = new (std::nothrow) bool[inputChunks]();
  chunkFault = new (std::nothrow) std::uint8_t[inputChunks]();
  chunkCells = new (std::nothrow) std::int64_t[inputChunks]();
  if (inputIndex == nullptr || chunkLoaded == nullptr || chunkFault == nullptr || chunkCells == nullptr) {
    return detail::Fail("out of memory for the chunk index of %s", path);
  }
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
  // The fallback inside a failed step: its reason is dropped when memory
  // holds the cache, and memory's own reason kept when it cannot.
  auto InMemoryWithin = [this](ReasonScope& step) {
    const bool held = OpenCacheInMemory();
    if (!held) step.Keep();
    return held;
  };
  const std::int64_t bytes = SizeofRawData();
  if (bytes < 0 || bytes > kMaxFileSize) {
    return detail::Fail("a cache of %lld bytes is more than a grid file holds (%lld)", static_cast<long long>(bytes),
                        static_cast<long long>(kMaxFileSize));
  }
  // An opened grid's cache is a cache: when its file cannot be had (a
  // read-only directory, a full disk, a file size limit below it), private
  // memory holds it instead, and nothing is said.
  if (hasInput && static_cast<std::uint64_t>(bytes) > FileSizeLimit()) return OpenCacheInMemory();
  {
    ReasonScope step;
    if (!MakeTempFileBeside(path, kCachePrefix, cachePath)) {
      const std::uint32_t error = static_cast<std::uint32_t>(errno);
      cachePath[0] = '\0';
      if (hasInput) return InMemoryWithin(step);
      char what[kMaxPath + 48];
      std::snprintf(what, sizeof what, "cannot make a cache file beside %s", path);
      return step.Fail(error, what);
    }
  }
  void* view = nullptr;
  std::uint32_t error = 0;
  // A created grid will write every cell: its whole cache is allocated now,
  // so that a full disk fails the creation. An opened grid decodes only the
  // chunks it is asked for: its cache stays sparse and each chunk's pages are
  // written (and so given their disk space) as it is decoded.
  ReasonScope step;
  const bool mapped =
      hasInput ? OpenSparseMappedFile(cachePath, &cacheFile, &cacheMapping, &view, static_cast<std::uint64_t>(bytes),
                                      0, &error)
               : OpenMappedFile(cachePath, kMapReadWrite, true, &cacheFile, &cacheMapping, &view,
                                static_cast<std::uint64_t>(bytes), &error);
  if (!mapped) {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
    if (hasInput) return InMemoryWithin(step);
    char what[kMaxPath + 64];
    std::snprintf(what, sizeof what, "cannot make the %lld-byte cache file beside %s", static_cast<long long>(bytes),
                  path);
    return step.Fail(error, what);
  }
  cacheView = static_cast<char*>(view);
  cacheData = cacheView;
  return true;
}

bool CompressedMemFileGrid::OpenCacheInMemory() {
  ReasonScope step;
  std::uint32_t error = 0;
  const std::size_t length = static_cast<std::size_t>(RoundUpToPage(static_cast<std::uint64_t>(SizeofRawData())));
  void* view = MapPrivateMemory(length, &error);
  if (view == nullptr) {
    char what[kMaxPath + 64];
    std::snprintf(what, sizeof what, "no file and no memory can hold the cache of %s", path);
    return step.Fail(error, what);
  }
  cacheFile = kInvalidFile;
  cacheMapping = length;
  cacheView = static_cast<char*>(view);
  cacheData = cacheView;
  cacheInMemory = true;
  return true;
}

// The fallback when the cache file cannot take a chunk: the whole view goes
// to private memory, and it keeps its address, so griderators' cell pointers
// stay valid. Pages that hold cells of chunks already written to the file
// are copied; all others become zero pages unread, because the file system
// may be unable to supply them (reading them is what would fault). False,
// with the view as it was, when no memory can be had: the chunk is then lost.
bool CompressedMemFileGrid::MoveCacheToMemory() {
  if (cacheInMemory) return true;
  if (cacheView == nullptr || chunkLoaded == nullptr || chunkFault == nullptr) return false;
  const std::int64_t raw = SizeofRawData();
  const std::int64_t viewEnd = static_cast<std::int64_t>(RoundUpToPage(static_cast<std::uint64_t>(raw)));
  const std::int64_t page = static_cast<std::int64_t>(PageSize());
  const std::int64_t chunkBytes = 4 * static_cast<std::int64_t>(inputRowsPerChunk) * header.size.x;

  // Page ranges that hold cells already in the file: the decoded chunks,
  // neighbours merged. Chunks come one after another in the cache.
  std::vector<std::pair<std::int64_t, std::int64_t>> written;
  try {
    for (std::int64_t c = 0; c < inputChunks && c * chunkBytes < raw; ++c) {
      if (!chunkLoaded[c] || chunkFault[c] == codec::kLost) continue;
      const std::int64_t begin = c * chunkBytes / page * page;
      const std::int64_t end =
          std::min<std::int64_t>(viewEnd, (std::min(raw, (c + 1) * chunkBytes) + page - 1) / page * page);
      if (!written.empty() && begin <= written.back().second) {
        written.back().second = std::max(written.back().second, end);
      } else {
        written.emplace_back(begin, end);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }

  // The rest first: once every page that was never written is memory, any
  // store through the view is safe, whether the copies below succeed or not.
  std::uint32_t error = 0;
  std::int64_t at = 0;
  for (std::size_t i = 0; i <= written.size(); ++i) {
    const std::int64_t gapEnd = i < written.size() ? written[i].first : viewEnd;
    if (gapEnd > at &&
        !ZeroWithPrivateMemory(cacheView + at, static_cast<std::size_t>(gapEnd - at), &error)) {
      return false;
    }
    if (i < written.size()) at = written[i].second;
  }
  cacheInMemory = true;
  bool copied = true;
  for (const auto& range : written) {
    if (!ReplaceWithPrivateMemory(cacheView + range.first, static_cast<std::size_t>(range.second - range.first),
                                  &error)) {
      copied = false;  // these pages stay in the file, which holds them already
    }
  }
  // With every page in memory the cache file is of no more use: its disk
  // space goes back at once.
  if (copied && cacheFile != kInvalidFile) {
    MappingHandle none = 0;
    void* noView = nullptr;
    CloseMappedFile(&cacheFile, &none, &noView, &error);
    RemoveFile(cachePath);
    cachePath[0] = '\0';
  }
  return true;
}

bool CompressedMemFileGrid::Create(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                                   GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                                   double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                                   const RGBQUAD& nullColor, CellCompression compression) {
  // The codec keeps 32-bit cells only: other formats would lose their cells.
  if (format != kLongCells) return detail::Fail("a run-length grid holds 32-bit integer cells only");
  if (!CompressedKind(compression)) {
    return detail::Fail("compression %d is not a run-length kind", static_cast<int>(compression));
  }
  {
    ReasonScope step;
    if (!ValidDimensions(size)) {
      char what[96];
      std::snprintf(what, sizeof what, "%d x %d cells: a grid holds 0 to 32767 each way", size.x, size.y);
      return step.Fail(0, what);
    }
  }

  // Both temporary files must stay within 32-bit sizes; refused before any
  // file is touched.
  const std::uint16_t k = GridIndex::DefaultRowsPerChunk(size);
  const std::int64_t n = (static_cast<std::int64_t>(size.y) + k) / k;
  const std::int64_t indexAt = kHeaderBlockSize + (gridClass == kClassified ? kClassTableSize : 0);
  const std::int64_t raw = 4 * static_cast<std::int64_t>(size.x) * size.y;
  const std::int64_t output = indexAt + GridIndex::CalcIndexSize(static_cast<std::uint16_t>(n)) +
                              SizeofExtendedHeader() + 2 * raw;
  if (n > 0xFFFF || raw > kMaxFileSize || output > kMaxFileSize) {
    return detail::Fail(
        "a %d x %d run-length grid needs an output file of %lld bytes while it is encoded, more than a grid file "
        "holds (%lld)",
        size.x, size.y, static_cast<long long>(output), static_cast<long long>(kMaxFileSize));
  }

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
  // An existing target must be a regular file that may be written; it keeps
  // its contents until the grid is closed. Nothing is made at its name: that
  // the directory can take the new file shows when the output is made there.
  {
    ReasonScope step;
    bool exists = false;
    std::uint32_t error = 0;
    if (!CheckReplaceableTarget(path, &exists, &error)) {
      if (exists && error == EINVAL) {
        step.Keep();
        return detail::Fail("%s is not a regular file", path);
      }
      char what[kMaxPath + 32];
      std::snprintf(what, sizeof what, "cannot write %s", path);
      return step.Fail(error, what);
    }
  }

  const std::uint16_t k = GridIndex::DefaultRowsPerChunk(size);
  const std::uint16_t n = static_cast<std::uint16_t>((size.y + k) / k);
  SetHeader(GridHeader(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                       nullTransparent, nullColor, n));

  const std::int64_t bytes = SizeofFile(false);
  if (bytes > kMaxFileSize) {
    return detail::Fail("the output file of %s would be %lld bytes, more than a grid file holds (%lld)", path,
                        static_cast<long long>(bytes), static_cast<long long>(kMaxFileSize));
  }
  ReasonScope step;
  if (!MakeTempFileBeside(path, kOutputPrefix, outputPath)) {
    const std::uint32_t error = static_cast<std::uint32_t>(errno);
    outputPath[0] = '\0';
    char what[kMaxPath + 48];
    std::snprintf(what, sizeof what, "cannot make the output file beside %s", path);
    return step.Fail(error, what);
  }
  void* view = nullptr;
  std::uint32_t error = 0;
  if (!OpenMappedFile(outputPath, kMapReadWrite, true, &outputFile, &outputMapping, &view,
                      static_cast<std::uint64_t>(bytes), &error)) {
    RemoveFile(outputPath);
    outputPath[0] = '\0';
    char what[kMaxPath + 64];
    std::snprintf(what, sizeof what, "cannot make the %lld-byte output file beside %s", static_cast<long long>(bytes),
                  path);
    return step.Fail(error, what);
  }
  outputView = static_cast<char*>(view);
  outputIndex = new (std::nothrow) GridIndex(outputView + header.OffsetToIndex());
  if (outputIndex == nullptr) return step.Fail(0, "out of memory for the output index");
  outputIndex->NumChunks(n);
  outputIndex->RowsPerChunk(k);
  outputData = outputView + header.OffsetToData();
  return true;
}

void CompressedMemFileGrid::Close() {
  std::uint32_t error = 0;
  // A close of an open grid that fails is reported through the reason and
  // the close mark; the first failure's reason is kept.
  const bool wasOpen = isOpen;
  bool failed = false;
  auto closeFailed = [&](const char* format, const char* name, std::uint32_t err) {
    if (failed || !wasOpen) return;
    failed = true;
    char what[kMaxPath + 96];
    std::snprintf(what, sizeof what, format, name);
    if (err != 0) {
      detail::FailErrno(static_cast<int>(err), what);
    } else {
      detail::Fail("%s", what);
    }
    detail::MarkCloseFailed();
  };

  // A created grid that is open encodes every chunk and writes its header;
  // only then may the output replace the target. An abandoned one does
  // none of it.
  const bool commit = mode == ReadWrite && isOpen && !abandoned && outputIndex != nullptr && outputView != nullptr;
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
    if (end > outputMapping) {
      ok = false;
      closeFailed("the encoded cells of %s passed the room of the output file", path, 0);
    } else if (!WriteHeader(outputView, outputMapping)) {
      ok = false;
      closeFailed("cannot write the header of %s", path, 0);
    } else if (!SyncMappedView(outputView, outputMapping)) {
      ok = false;
      closeFailed("cannot write the output file of %s to disk", path, static_cast<std::uint32_t>(errno));
    }
  }

  // A grid opened for a hillshade layer records the layer in its header;
  // one that is abandoned, or failed to open, gets its old length back.
  if (mode == ReadOnly && hillshadeMode && isOpen && !abandoned && inputView != nullptr) {
    if (!WriteHeader(inputView, inputMapping)) closeFailed("cannot write the header of %s", path, 0);
  }
  if (mode == ReadOnly && hillshadeMode && (abandoned || !isOpen) && inputLength != 0 && inputFile != kInvalidFile) {
    SetFileLength(inputFile, inputLength);
  }

  if (inputFile != kInvalidFile || inputView != nullptr) {
    void* view = inputView;
    if (!CloseMappedFile(&inputFile, &inputMapping, &view, &error)) closeFailed("cannot close %s", path, error);
  }
  inputView = nullptr;
  inputData = nullptr;
  inputLength = 0;
  hsValues = nullptr;
  Init(nullptr, GridPosition(0, 0));

  if (cacheFile != kInvalidFile || cacheView != nullptr) {
    void* view = cacheView;
    CloseMappedFile(&cacheFile, &cacheMapping, &view, &error);
  }
  cacheView = nullptr;
  cacheData = nullptr;
  cacheInMemory = false;
  if (cachePath[0] != '\0') {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
  }

  if (outputView != nullptr) {
    // Unmapped first, with the file kept open so that it can be cut.
    FileHandle keepOpen = kInvalidFile;
    void* view = outputView;
    if (!CloseMappedFile(&keepOpen, &outputMapping, &view, &error) && ok) {
      ok = false;
      closeFailed("cannot unmap the output file of %s", path, error);
    }
    outputMapping = 0;
  }
  outputView = nullptr;
  outputData = nullptr;
  if (outputFile != kInvalidFile) {
    if (ok && !(SetFileLength(outputFile, end) && SyncFile(outputFile))) {
      ok = false;
      closeFailed("cannot finish the output file of %s", path, static_cast<std::uint32_t>(errno));
    }
    MappingHandle none = 0;
    void* noView = nullptr;
    if (!CloseMappedFile(&outputFile, &none, &noView, &error) && ok) {
      ok = false;
      closeFailed("cannot close the output file of %s", path, error);
    }
  }
  if (outputPath[0] != '\0') {
    // One rename replaces the target; on any failure the target keeps its
    // old contents and the output goes.
    if (ok) {
      ReasonScope step;
      ok = RenameFile(outputPath, path);
      if (ok) {
        SyncDirectoryOf(path);
      } else {
        const std::uint32_t err = static_cast<std::uint32_t>(errno);
        if (LastError()[0] != '\0' && wasOpen && !failed) {
          failed = true;  // the platform layer gave the reason
          step.Keep();
          detail::MarkCloseFailed();
        } else {
          closeFailed("cannot replace %s", path, err);
          step.Keep();
        }
      }
    }
    if (!ok) RemoveFile(outputPath);
    outputPath[0] = '\0';
  }

  delete outputIndex;
  outputIndex = nullptr;
  delete inputIndex;
  inputIndex = nullptr;
  isOpen = false;
}

}  // namespace grid9
