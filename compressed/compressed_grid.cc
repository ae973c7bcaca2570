#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdio>

#include "compressed/chunk_codec.h"
#include "compressed/compressed_impl.h"
#include "compressed/encode_threads.h"
#include "compressed/failure_reason.h"
#include "compressed/index_check.h"
#include "compressed/output_writer.h"
#include "grid9/compressed.h"
#include "grid9/errors.h"
#include "grid9/threads.h"
#include "header/byte_order.h"
#include "header/colors.h"
#include "header/header_block.h"
#include "platform/diagnostics.h"
#include "platform/file_checks.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/mapped_file.h"

namespace grid9 {

namespace {

// Offsets and sizes in the format are 32-bit: no file of ours passes this.
constexpr std::int64_t kMaxFileSize = kMaxGridFileBytes;
constexpr char kOutputPrefix[] = "rvx";

bool CompressedKind(CellCompression c) { return c == kRunLength || c == kScaledRunLength; }

}  // namespace

CompressedMemFileGrid::CompressedMemFileGrid(const char* p, CellCompression compression, bool forHillshade)
    : WriteGrid(GridPosition(0, 0), 0.0, 0.0, kLongCells, compression, kContinuous, "", 0.0, 0.0, 0.0, 0.0, nullptr,
                1, RgbQuad(0, 0, 0)),
      HillshadeGrid(),
      impl(new (std::nothrow) Impl),
      mode(ReadOnly),
      hasInput(true),
      hillshadeMode(forHillshade) {
  if (TakePath(p)) isOpen = Open(forHillshade);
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
      impl(new (std::nothrow) Impl),
      mode(ReadWrite) {
  if (TakePath(p)) {
    isOpen = Create(size, minVal, maxVal, format, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                    nullTransparent, nullColor, compression);
  }
  // A failed creation leaves no temporary file and never touches the target.
  if (!isOpen) Close();
}

CompressedMemFileGrid::~CompressedMemFileGrid() { Close(); }

bool CompressedMemFileGrid::TakePath(const char* p) {
  if (impl == nullptr) return detail::Fail(StatusCode::kNoMemory, "out of memory for a compressed grid");
  if (CopyPath(p, impl->path)) return true;
  return detail::Fail(StatusCode::kInvalidArgument, "the path is missing or longer than %d characters", static_cast<int>(kMaxPath - 1));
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

bool CompressedMemFileGrid::Contains(const GridRect& rect) {
  const GridPosition size = Size();
  return rect.size.x > 0 && rect.size.y > 0 && rect.start.x >= 0 && rect.start.y >= 0 &&
         static_cast<std::int64_t>(rect.start.x) + rect.size.x <= size.x &&
         static_cast<std::int64_t>(rect.start.y) + rect.size.y <= size.y;
}

bool CompressedMemFileGrid::Open(bool forHillshade) { return OpenCompressedInputFile(forHillshade) && OpenCache(); }

bool CompressedMemFileGrid::OpenCompressedInputFile(bool forHillshade) {
  Impl& m = *impl;
  const char* path = m.path;
  // Takes the header of a mapped file and checks everything the decoder and
  // the griderators rely on: a compressed grid of 32-bit cells whose index
  // lies inside the file and has a chunk for every row up to one past the last.
  auto check = [this, &m, path](const void* view, std::size_t length) -> bool {
    {
      ReasonScope step;
      if (!ReadHeader(view, length, header)) return step.Fail(StatusCode::kNotAGrid, "the file is not a grid file");
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(view);
    ChunkIndexShape shape;
    const bool fits = ChunkIndexInFile(header, length);
    if (!CheckChunkIndex(path, header, length, fits ? bytes + header.OffsetToIndex() : nullptr, &shape)) return false;
    const std::uint16_t n = shape.chunks;
    const std::uint16_t k = shape.rowsPerChunk;
    m.inputChunks = n;
    m.inputRowsPerChunk = k;
    return true;
  };
  // Where the extended header goes: right after the encoded words. In files
  // of this library that is the end of the last chunk; a file whose chunks
  // are out of order may hold words past it, so the end of the furthest chunk
  // is taken, and the layer never covers a chunk's words or the index. Every
  // chunk's words must lie inside the file's `length` bytes as they are:
  // lengthening the file would otherwise make a cut-off word readable.
  auto layerPlace = [this, &m, path](const void* view, std::uint64_t length, std::uint64_t* place) -> bool {
    const GridIndex index(static_cast<char*>(const_cast<void*>(view)) + header.OffsetToIndex());
    std::uint64_t words = 0;
    for (std::uint16_t i = 0; i < m.inputChunks; ++i) {
      const std::int32_t offset = index.Offset(i);
      const std::int32_t count = index.Length(i);
      if (offset < 0 || count < 0) {
        return detail::Fail(StatusCode::kDamaged, "%s cannot take a hillshade layer: the index entry of chunk %u is not valid", path,
                            static_cast<unsigned>(i));
      }
      words = std::max<std::uint64_t>(words, static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count));
    }
    // An index block longer than the header's entry count says reaches into
    // the data area; the layer goes after it too.
    const std::uint64_t indexEnd = static_cast<std::uint64_t>(header.OffsetToIndex()) +
                                   static_cast<std::uint64_t>(GridIndex::CalcIndexSize(m.inputChunks));
    const std::uint64_t end = std::max(header.OffsetToData() + 4 * words, indexEnd);
    if (end > length) {
      return detail::Fail(StatusCode::kDamaged, "%s cannot take a hillshade layer: its chunk words run past the end of the file", path);
    }
    *place = end;
    return true;
  };

  std::uint64_t mapSize = 0;
  std::uint64_t place = 0;
  if (forHillshade) {
    // Looked at read-only first, so that a file that cannot take a layer is
    // refused before it is lengthened.
    FileHandle file = kInvalidFile;
    MappingHandle mapping = 0;
    void* view = nullptr;
    {
      Status opened = OpenMappedFile(path, kMapReadOnly, true, &file, &mapping, &view, 0);
      if (!opened.ok()) return detail::Fail(opened);
    }
    m.inputLength = mapping;
    bool ok = check(view, mapping) && layerPlace(view, mapping, &place);
    if (ok) {
      // What counts is where the layer lands: right after the chunks' words.
      const std::uint64_t layerEnd =
          place + static_cast<std::uint64_t>(SizeofExtendedHeader()) + static_cast<std::uint64_t>(SizeofHillshade());
      mapSize = std::max<std::uint64_t>(layerEnd, mapping);
      if (layerEnd > static_cast<std::uint64_t>(kMaxFileSize)) {
        ok = detail::Fail(StatusCode::kTooLarge, 
            "%s with a hillshade layer would be %llu bytes (its cells end at %llu, the layer needs %lld), more than "
            "a grid file holds (%lld)",
            path, static_cast<unsigned long long>(layerEnd), static_cast<unsigned long long>(place),
            static_cast<long long>(SizeofExtendedHeader() + SizeofHillshade()), static_cast<long long>(kMaxFileSize));
      }
      // Lengthening past the file size limit would raise SIGXFSZ.
      if (ok && mapSize > mapping && mapSize > FileSizeLimit()) {
        ok = detail::Fail(StatusCode::kTooLarge, "%s with a hillshade layer would be %llu bytes, more than the file size limit (%llu)", path,
                          static_cast<unsigned long long>(mapSize),
                          static_cast<unsigned long long>(FileSizeLimit()));
      }
    }
    (void)CloseMappedFile(&file, &mapping, &view);
    if (!ok) return false;
  }

  void* view = nullptr;
  if (forHillshade) {
    // Lengthened as a hole; only the extended header and the layer are
    // given disk blocks (below).
    Status opened = OpenSparseMappedFile(path, &m.inputFile, &m.inputMapping, &view, mapSize, 0);
    if (!opened.ok()) return detail::Fail(opened);
    m.inputMapping = static_cast<std::size_t>(mapSize);  // the file's bytes; the unmapping covers the same pages
  } else {
    Status opened = OpenMappedFile(path, kMapReadOnly, true, &m.inputFile, &m.inputMapping, &view, 0);
    if (!opened.ok()) return detail::Fail(opened);
  }
  m.inputView = static_cast<char*>(view);
  // Checked again: this is the mapping the grid works on, and the file may
  // have changed in between.
  if (!check(m.inputView, m.inputMapping)) return false;

  if (forHillshade) {
    std::uint64_t again = 0;
    if (!layerPlace(m.inputView, m.inputLength, &again)) return false;
    const std::uint64_t layer = static_cast<std::uint64_t>(SizeofExtendedHeader()) + SizeofHillshade();
    if (again != place || again + layer > m.inputMapping) {
      return detail::Fail(StatusCode::kIo, "%s changed while it was opened for a hillshade layer", path);
    }
    {
      Status allocated = AllocateFileRange(m.inputFile, place, layer);
      if (!allocated.ok()) {
        char what[kMaxPath + 64];
        std::snprintf(what, sizeof what, "no room for the hillshade layer of %s", path);
        // The layer's place says more than the platform's "cannot allocate".
        return detail::Fail(allocated, what);
      }
    }
    header.OffsetToHeaderEx(static_cast<std::uint32_t>(place));
    header.OffsetToHillshade(static_cast<std::uint32_t>(place + SizeofExtendedHeader()));
    header.HasHillshade(true);
  }

  try {
    m.chunkLoaded.assign(m.inputChunks, 0);
    m.chunkFault.assign(m.inputChunks, 0);
    m.chunkCells.assign(m.inputChunks, 0);
  } catch (const std::bad_alloc&) {
    return detail::Fail(StatusCode::kNoMemory, "out of memory for the chunk index of %s", path);
  }

  if (header.HasHillshade()) {
    const std::uint64_t at = header.OffsetToHillshade();
    if (at + static_cast<std::uint64_t>(SizeofHillshade()) <= m.inputMapping) {
      hsValues = reinterpret_cast<std::int16_t*>(m.inputView + at);
    }
  }
  return true;
}

bool CompressedMemFileGrid::OpenCache() {
  if (!impl->OpenCache(SizeofRawData(), hasInput)) return false;
  cacheData = impl->cacheView;
  impl->SetUpBands(header.size.y, header.size.x);
  return true;
}

bool CompressedMemFileGrid::NoteRow(std::int32_t row) {
  if (impl != nullptr) impl->NoteRow(row);
  return true;
}

bool CompressedMemFileGrid::Create(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                                   GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                                   double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                                   const RGBQUAD& nullColor, CellCompression compression) {
  // The codec keeps 32-bit cells only: other formats would lose their cells.
  if (format != kLongCells) return detail::Fail(StatusCode::kInvalidArgument, "a run-length grid holds 32-bit integer cells only");
  if (!CompressedKind(compression)) {
    return detail::Fail(StatusCode::kInvalidArgument, "compression %d is not a run-length kind", static_cast<int>(compression));
  }
  {
    ReasonScope step;
    if (!ValidDimensions(size)) {
      char what[96];
      std::snprintf(what, sizeof what, "%d x %d cells: a grid holds 0 to 32767 each way", size.x, size.y);
      return step.Fail(StatusCode::kInvalidArgument, what);
    }
  }
  // The output grows as its chunks are encoded; only the encoded file
  // decides, at close, whether it fits a grid file. The cache is no grid
  // file: memory and the directory's space bound it.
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
  Impl& m = *impl;
  const char* path = m.path;
  // An existing target must be a regular file that may be written; it keeps
  // its contents until the grid is closed. Nothing is made at its name: that
  // the directory can take the new file shows when the output is made there.
  {
    bool exists = false;
    Status replaceable = CheckReplaceableTarget(path, &exists);
    if (!replaceable.ok()) {
      if (replaceable.code() == StatusCode::kNotRegularFile) return detail::Fail(replaceable);
      char what[kMaxPath + 32];
      std::snprintf(what, sizeof what, "cannot write %s", path);
      return detail::Fail(replaceable, what);
    }
  }

  const std::uint16_t k = GridIndex::DefaultRowsPerChunk(size);
  const std::uint16_t n = static_cast<std::uint16_t>((size.y + k) / k);
  SetHeader(GridHeader(size, minVal, maxVal, format, compression, gridClass, coordSys, mbr0, mbr1, mbr2, mbr3, colors,
                       nullTransparent, nullColor, n));
  try {
    m.outputHead.assign(header.OffsetToData(), 0);
  } catch (const std::bad_alloc&) {
    return detail::Fail(StatusCode::kNoMemory, "out of memory for the index of %s", path);
  }
  m.indexAt = header.OffsetToIndex();
  m.dataAt = header.OffsetToData();
  GridIndex index(m.outputHead.data() + m.indexAt);
  index.NumChunks(n);
  index.RowsPerChunk(k);

  // MakeTempFileBeside gives the reason when it fails.
  if (!MakeTempFileBeside(path, kOutputPrefix, m.outputPath)) {
    m.outputPath[0] = '\0';
    return false;
  }
  Status opened = OpenLockedFile(m.outputPath, &m.outputFile);
  if (!opened.ok()) {
    RemoveFile(m.outputPath);
    m.outputPath[0] = '\0';
    return detail::Fail(opened);
  }
  return true;
}

// Encodes every chunk of the cache into the output file, in chunk order
// (on the encoding threads, taken by this one as they come), then the
// header and the index in front of them; chunks the early encoder took
// stay, up to the first whose rows were entered again since. The words are
// written a few hundred KiB at a time, on a thread of their own when there
// are encoding threads, and with durable writes on their writeback starts
// every few MiB, so that the close's sync waits for the tail only. False,
// with the reason, when the file would pass what a grid file holds or
// cannot be written.
bool CompressedMemFileGrid::WriteOutput(std::uint64_t* end) {
  Impl& m = *impl;
  GridIndex index(m.outputHead.data() + m.indexAt);
  const std::uint16_t n = index.NumChunks();
  const std::uint16_t k = index.RowsPerChunk();
  const std::size_t cells = static_cast<std::size_t>(k) * static_cast<std::size_t>(header.size.x);
  // Each encoding thread's room: two words a cell at most, then the chunk's
  // cells when they are read from the cache file.
  const std::size_t words = 8 * cells;
  const std::size_t room = words + 4 * cells;

  int from = 0;  // the first chunk encoded here
  if (m.earlyEncoder != nullptr) {
    // No griderator is left: nothing else touches the encoder now.
    from = m.earlyEncoder->Stop();
    m.earlyEncoder.reset();
  }
  if (m.outputWriter == nullptr) {
    if (!m.StartOutput(words, EncodingThreads() > 1)) return false;
  } else {
    const std::uint16_t last = static_cast<std::uint16_t>(from - 1);
    m.outputWords = from == 0 ? 0
                              : static_cast<std::uint64_t>(index.Offset(last)) +
                                    static_cast<std::uint64_t>(index.Length(last));
    m.outputWriter->Rewind(m.dataAt + 4 * m.outputWords);
  }
  bool outOfMemory = false;
  const bool encoded = detail::EncodeInOrder(
      n - from, EncodingThreads(), room,
      [this, words, from](int c, unsigned char* out) {
        return CompressChunk(static_cast<std::int16_t>(c + from), out, reinterpret_cast<std::uint32_t*>(out + words));
      },
      [&m, from](int c, const unsigned char* encoded, std::int64_t length) {
        return m.TakeChunk(static_cast<std::uint16_t>(c + from), encoded, length);
      },
      &outOfMemory);
  if (outOfMemory) return detail::Fail(StatusCode::kNoMemory, "out of memory to encode %s", m.path);
  if (!encoded || !m.outputWriter->Finish()) return false;
  // Synced while it was written, too: waited for (and its failure
  // reported) here, so before the close's own sync.
  if (!m.outputFlush->Finish(m.outputPath)) return false;
  *end = m.dataAt + 4 * m.outputWords;
  if (!WriteHeader(m.outputHead.data(), m.outputHead.size())) return false;
  Status head = WriteFileRange(m.outputFile, 0, m.outputHead.data(), m.outputHead.size());
  if (!head.ok()) return detail::Fail(head, (std::string("cannot write the output file of ") + m.path).c_str());
  return true;
}

void CompressedMemFileGrid::Close() {
  if (impl == nullptr) return;
  Impl& m = *impl;
  const char* path = m.path;
  // A close of an open grid that fails records its reason (which CloseGrid
  // reports); the first failure's reason is kept.
  const bool wasOpen = isOpen;
  bool failed = false;
  auto closeFailed = [&](const char* format, const char* name, const Status& why) {
    if (failed || !wasOpen) return;
    failed = true;
    char what[kMaxPath + 96];
    std::snprintf(what, sizeof what, format, name);
    detail::Fail(why, what);
  };

  // A created grid that is open encodes every chunk and writes its header;
  // only then may the output replace the target. An abandoned one does
  // none of it.
  const bool commit = mode == ReadWrite && isOpen && !abandoned && m.outputFile != kInvalidFile &&
                      !m.outputHead.empty() && cacheData != nullptr;
  bool ok = commit;
  if (commit) {
    std::uint64_t end = 0;
    ok = WriteOutput(&end);
    // With encoding threads, the cache (every cell, no longer needed) is
    // given back on a thread of its own while the output is synced: both
    // wait for the system.
    std::thread cacheCloser;
    if (ok && EncodingThreads() > 1) {
      try {
        cacheCloser = std::thread([&m] { m.CloseCache(); });
      } catch (const std::system_error&) {
        // Closed below, after the sync.
      }
    }
    if (ok && !(SetFileLength(m.outputFile, end) && SyncWrittenFile(m.outputFile, m.outputPath))) {
      ok = false;
      closeFailed("cannot write the output file of %s to disk", path, Status::FromErrno(errno, ""));
    }
    if (cacheCloser.joinable()) cacheCloser.join();
    if (!ok && !failed) failed = true;  // WriteOutput gave the reason
  }
  // Before the cache and the output go: the early encoder reads the one
  // and writes the other.
  m.StopOutput();

  // A grid opened for a hillshade layer records the layer in its header;
  // one that is abandoned, or failed to open, gets its old length back.
  if (mode == ReadOnly && hillshadeMode && isOpen && !abandoned && m.inputView != nullptr) {
    // The layer reaches the disk before the header that names it.
    const SyncRange layer = {header.OffsetToHillshade(), static_cast<std::uint64_t>(SizeofHillshade())};
    const SyncRange named[] = {{0, header.OffsetToData()},
                               {header.OffsetToHeaderEx(), static_cast<std::uint64_t>(SizeofExtendedHeader())}};
    const auto reason = [] { return Status::Error(detail::LastCode(), "%s", detail::LastMessage()); };
    if (!SyncMappedRanges(m.inputFile, m.inputView, m.inputMapping, &layer, 1, m.inputMapping > m.inputLength,
                          path)) {
      closeFailed("cannot write the hillshade layer of %s to disk", path, reason());
    } else if (!WriteHeader(m.inputView, m.inputMapping)) {
      closeFailed("cannot write the header of %s", path, reason());
    } else if (!SyncMappedRanges(m.inputFile, m.inputView, m.inputMapping, named, 2, false, path)) {
      closeFailed("cannot write the header of %s to disk", path, reason());
    }
  }
  if (mode == ReadOnly && hillshadeMode && (abandoned || !isOpen) && m.inputLength != 0 &&
      m.inputFile != kInvalidFile) {
    SetFileLength(m.inputFile, m.inputLength);
  }

  if (m.inputFile != kInvalidFile || m.inputView != nullptr) {
    void* view = m.inputView;
    Status closed = CloseMappedFile(&m.inputFile, &m.inputMapping, &view);
    if (!closed.ok()) closeFailed("cannot close %s", path, closed);
  }
  m.inputView = nullptr;
  m.inputLength = 0;
  hsValues = nullptr;
  Init(nullptr, GridPosition(0, 0));

  m.CloseCache();
  cacheData = nullptr;

  if (m.outputFile != kInvalidFile) {
    MappingHandle none = 0;
    void* noView = nullptr;
    Status closed = CloseMappedFile(&m.outputFile, &none, &noView);
    if (!closed.ok() && ok) {
      ok = false;
      closeFailed("cannot close the output file of %s", path, closed);
    }
  }
  if (m.outputPath[0] != '\0') {
    // One rename replaces the target; on any failure the target keeps its
    // old contents and the output goes.
    if (ok) {
      ok = CommitRename(m.outputPath, path);  // it records the reason when it fails
    }
    if (!ok) RemoveFile(m.outputPath);
    m.outputPath[0] = '\0';
  }
  std::vector<unsigned char>().swap(m.outputHead);
  isOpen = false;
}

}  // namespace grid9
