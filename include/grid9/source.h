// Grids read from a source of bytes instead of a path: a file's bytes read at
// offsets, wherever they live (a local file, memory, a network store). Such a
// grid is read-only, reads only the parts of the file its rows need, keeps
// what it decoded in a bounded memory cache, and makes no file anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid9/export.h"
#include "grid9/grid.h"

namespace grid9 {

// One read of a list: `size` bytes from `offset` into `out`.
struct ByteRange {
  std::uint64_t offset;
  std::size_t size;
  void* out;
};

// A file's bytes, read at offsets. A grid opened from a source calls it
// from the thread that uses the grid; it needs no locking of its own unless
// the host shares it elsewhere.
class GRID9_EXPORT ByteSource {
 public:
  virtual ~ByteSource();
  // The length of the file in bytes. Asked once, when the grid opens.
  virtual std::uint64_t Size() = 0;
  // Reads exactly n bytes from offset into out; false on a short read or an
  // error (out may then hold anything).
  virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t n) = 0;
  // Reads every range of the list; false when any of them fails. The
  // default reads them one ReadAt each, in order; sources that can fetch
  // several ranges in one request (HTTP, object stores) override it.
  virtual bool ReadRanges(const ByteRange* ranges, std::size_t count);
  // A name for messages ("tile_12.grid9", "/vsicurl/http://...").
  virtual const char* Name() const = 0;
};

// The default bound of the memory a grid opened from a source keeps of its
// decoded cells: 64 MiB.
constexpr std::size_t kDefaultSourceCacheBytes = std::size_t{64} << 20;

struct SourceOpenOptions {
  // The most memory kept of decoded cells. Chunks (run-length grids) or
  // bands of rows (plain grids) are dropped least recently used first once
  // it is reached. Each griderator in use keeps the block of rows it stands
  // on, so the cache may pass the bound by one block per griderator; one
  // block is kept whatever the bound.
  std::size_t cacheBytes = kDefaultSourceCacheBytes;
};

// Opens a grid read-only from its bytes, making no file anywhere. Takes
// ownership of source: it is deleted with the grid, or at once when the open
// fails (a null source is refused). Null on failure, with the reason in
// LastError(). The grid gives read griderators (never write ones), its
// header through ReadGrid's getters and, when the file has one, its
// hillshade layer through GetHSValue and GetHSValues. The file's header
// and chunk index are read at the open; the cells when their rows are
// first read. A damaged chunk fails its rows' reads with the reason, as for
// a grid opened by path. Delete the grid's griderators before the grid: they
// hold the rows they stand on in its cache.
GRID9_EXPORT ReadGrid* OpenGridSource(ByteSource* source, const SourceOpenOptions* options = nullptr);

// A source over the local file at path, read with pread and locked shared
// as OpenGridFile's readers are (a writer holding the file refuses it).
// Null, with the reason, when the file cannot be opened or is not regular.
GRID9_EXPORT ByteSource* OpenFileSource(const char* path);

}  // namespace grid9
