// The cache of a compressed grid: its cells decoded, in the plain layout,
// in a file beside the grid or, when no file can hold it, in private memory.
// The cache is never part of a grid file: its size is bounded by memory and
// the directory's space, not by the format's 32-bit offsets.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "compressed/chunk_codec.h"
#include "compressed/compressed_impl.h"
#include "compressed/failure_reason.h"
#include "platform/diagnostics.h"
#include "platform/file_read.h"
#include "platform/private_memory.h"

namespace grid9 {

namespace {

constexpr char kCachePrefix[] = "dcm";

std::uint64_t RoundUpToPage(std::uint64_t bytes) {
  const std::uint64_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

// A created grid will write every cell: its whole cache is allocated now,
// so that a full disk fails the creation. An opened grid (sparse) decodes
// only the chunks it is asked for: its cache stays sparse and each chunk's
// pages are written (and so given their disk space) as it is decoded; when
// its file cannot be had (a read-only directory, a full disk, a file size
// limit below it), private memory holds it instead, and nothing is said.
bool CompressedMemFileGrid::Impl::OpenCache(std::int64_t bytes, bool sparse) {
  // The fallback inside a failed step: its reason is dropped when memory
  // holds the cache, and memory's own reason kept when it cannot.
  auto InMemoryWithin = [this, bytes](ReasonScope& step) {
    const bool held = OpenCacheInMemory(bytes);
    if (!held) step.Keep();
    return held;
  };
  if (bytes < 0 || static_cast<std::uint64_t>(bytes) > kMaxSparseSize) {
    return detail::Fail(StatusCode::kTooLarge, "a cache of %lld bytes cannot be had", static_cast<long long>(bytes));
  }
  if (sparse && static_cast<std::uint64_t>(bytes) > FileSizeLimit()) return OpenCacheInMemory(bytes);
  {
    ReasonScope step;
    if (!MakeTempFileBeside(path, kCachePrefix, cachePath)) {  // it gives the reason
      cachePath[0] = '\0';
      if (sparse) return InMemoryWithin(step);
      step.Keep();
      return false;
    }
  }
  void* view = nullptr;
  ReasonScope step;
  // A grid without cells maps an empty cache, which fails as the mapping
  // of any empty file does.
  Status mapped = bytes == 0 ? OpenMappedFile(cachePath, kMapReadWrite, true, &cacheFile, &cacheMapping, &view, 0)
                             : OpenSparseMappedFile(cachePath, &cacheFile, &cacheMapping, &view,
                                                    static_cast<std::uint64_t>(bytes), 0);
  if (mapped.ok() && !sparse) {
    mapped = AllocateFileRange(cacheFile, 0, static_cast<std::uint64_t>(bytes));
    if (!mapped.ok()) (void)CloseMappedFile(&cacheFile, &cacheMapping, &view);
  }
  if (!mapped.ok()) {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
    if (sparse) return InMemoryWithin(step);
    char what[kMaxPath + 64];
    std::snprintf(what, sizeof what, "cannot make the %lld-byte cache file beside %s", static_cast<long long>(bytes),
                  path);
    step.Keep();
    return detail::Fail(mapped, what);
  }
  cacheView = static_cast<char*>(view);
  return true;
}

// In large pages where the system has them: a whole grid's cache then
// faults in a few steps, not one a page.
bool CompressedMemFileGrid::Impl::OpenCacheInMemory(std::int64_t bytes) {
  const std::size_t length = static_cast<std::size_t>(RoundUpToPage(static_cast<std::uint64_t>(bytes)));
  void* view = nullptr;
  Status mapped = MapPrivateMemoryInLargePages(length, &view);
  if (!mapped.ok()) {
    char what[kMaxPath + 64];
    std::snprintf(what, sizeof what, "no file and no memory can hold the cache of %s", path);
    return detail::Fail(mapped, what);
  }
  cacheFile = kInvalidFile;
  cacheMapping = length;
  cacheView = static_cast<char*>(view);
  cacheInMemory = true;
  return true;
}

// A chunk is decoded into a buffer and written into the cache file at its
// place. The write puts the pages in the page cache with their disk space
// claimed (a full disk fails it cleanly), without a fault per page; the view
// then shows them. Not once the cache lies in private memory.
std::uint32_t* CompressedMemFileGrid::Impl::FileBuffer(std::int64_t cells) {
  if (cacheInMemory || cacheFile == kInvalidFile) return nullptr;
  try {
    decodeBuffer.resize(static_cast<std::size_t>(cells));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return decodeBuffer.data();
}

bool CompressedMemFileGrid::Impl::WriteFileBuffer(std::int64_t first, std::int64_t cells) {
  return WriteFileRange(cacheFile, 4 * static_cast<std::uint64_t>(first), decodeBuffer.data(),
                        4 * static_cast<std::size_t>(cells))
      .ok();
}

// Called on the encoding threads at close, when no griderator is left to
// change which bands are held.
const std::uint32_t* CompressedMemFileGrid::Impl::CellsToEncode(std::int64_t first, std::int64_t cells,
                                                                std::int64_t cols, std::uint32_t* staging) {
  if (staging == nullptr || cacheInMemory || cacheFile == kInvalidFile || cells <= 0 || cols <= 0) return nullptr;
  const std::int64_t firstBand = first / cols / kBandRows;
  const std::int64_t lastBand = (first + cells - 1) / cols / kBandRows;
  bool held = true;
  for (std::int64_t b = firstBand; b <= lastBand && held; ++b) {
    held = b < static_cast<std::int64_t>(bandResident.size()) && bandResident[static_cast<std::size_t>(b)] != 0;
  }
  if (held) return nullptr;
  return ReadFileAt(cacheFile, 4 * static_cast<std::uint64_t>(first), staging, 4 * static_cast<std::size_t>(cells),
                    cachePath)
                 .ok()
             ? staging
             : nullptr;
}

void CompressedMemFileGrid::Impl::DropReadOnly(std::int32_t chunk) {
  for (ReadOnlyChunk& slot : readOnlyChunks) {
    if (slot.chunk == chunk) slot.chunk = -1;
  }
}

// The whole view goes to private memory, and it keeps its address, so
// griderators' cell pointers stay valid. Pages that hold cells of chunks
// already written to the file are copied; all others become zero pages
// unread, because the file system may be unable to supply them (reading them
// is what would fault). False, with the view as it was, when no memory can
// be had: the chunk is then lost.
bool CompressedMemFileGrid::Impl::MoveCacheToMemory(std::int64_t raw, std::int64_t cols) {
  if (cacheInMemory) return true;
  if (cacheView == nullptr || chunkLoaded.size() < inputChunks || chunkFault.size() < inputChunks) return false;
  const std::int64_t viewEnd = static_cast<std::int64_t>(RoundUpToPage(static_cast<std::uint64_t>(raw)));
  const std::int64_t page = static_cast<std::int64_t>(PageSize());
  const std::int64_t chunkBytes = 4 * static_cast<std::int64_t>(inputRowsPerChunk) * cols;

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
  std::int64_t at = 0;
  for (std::size_t i = 0; i <= written.size(); ++i) {
    const std::int64_t gapEnd = i < written.size() ? written[i].first : viewEnd;
    if (gapEnd > at && !ZeroWithPrivateMemory(cacheView + at, static_cast<std::size_t>(gapEnd - at)).ok()) {
      return false;
    }
    if (i < written.size()) at = written[i].second;
  }
  cacheInMemory = true;
  bool copied = true;
  for (const auto& range : written) {
    if (!ReplaceWithPrivateMemory(cacheView + range.first, static_cast<std::size_t>(range.second - range.first))
             .ok()) {
      copied = false;  // these pages stay in the file, which holds them already
    }
  }
  // With every page in memory the cache file is of no more use: its disk
  // space goes back at once.
  if (copied && cacheFile != kInvalidFile) {
    MappingHandle none = 0;
    void* noView = nullptr;
    (void)CloseMappedFile(&cacheFile, &none, &noView);
    RemoveFile(cachePath);
    cachePath[0] = '\0';
  }
  return true;
}

void CompressedMemFileGrid::Impl::CloseCache() {
  if (cacheFile != kInvalidFile || cacheView != nullptr) {
    void* view = cacheView;
    (void)CloseMappedFile(&cacheFile, &cacheMapping, &view);
  }
  cacheView = nullptr;
  cacheMapping = 0;
  cacheInMemory = false;
  if (cachePath[0] != '\0') {
    RemoveFile(cachePath);
    cachePath[0] = '\0';
  }
  std::vector<std::uint32_t>().swap(decodeBuffer);
  for (ReadOnlyChunk& slot : readOnlyChunks) {
    slot.chunk = -1;
    std::vector<std::uint32_t>().swap(slot.cells);
  }
}

}  // namespace grid9

namespace grid9 {

void CompressedMemFileGrid::Impl::SetUpBands(std::int64_t rows, std::int64_t cols) {
  bandBytes = 4 * kBandRows * cols;
  maxBands = static_cast<std::size_t>(std::max<std::int64_t>(4, kResidentBytes / std::max<std::int64_t>(bandBytes, 1)));
  residentBands.clear();
  bandResident.assign(static_cast<std::size_t>((rows + kBandRows - 1) / kBandRows), 0);
}

void CompressedMemFileGrid::Impl::NoteRow(std::int32_t row) {
  if (row < 0 || cacheInMemory) return;
  const std::size_t band = static_cast<std::size_t>(row / kBandRows);
  std::lock_guard<std::mutex> hold(bandsLock);
  if (earlyEncoder != nullptr) earlyEncoder->RowEntered(row);
  if (band >= bandResident.size() || bandResident[band] != 0) return;
  bandResident[band] = 1;
  residentBands.push_back(static_cast<std::int32_t>(band));
  if (residentBands.size() <= maxBands) return;
  const std::int32_t oldest = residentBands.front();
  residentBands.pop_front();
  bandResident[static_cast<std::size_t>(oldest)] = 0;
  ReleaseCache(oldest * bandBytes, bandBytes);
}

void CompressedMemFileGrid::Impl::ReleaseCache(std::int64_t from, std::int64_t length) {
  // Private memory holds the only copy of its cells: it is never handed back.
  if (cacheInMemory || cacheFile == kInvalidFile || cacheView == nullptr) return;
  ReleaseMappedPages(cacheView, cacheMapping, static_cast<std::size_t>(from), static_cast<std::size_t>(length));
}

}  // namespace grid9
