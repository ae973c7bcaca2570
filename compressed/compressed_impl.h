// What a compressed grid keeps besides its header: the file it reads, the
// output it writes, the cache of decoded cells and what became of each
// chunk. Internal; the installed header only names it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "compressed/early_encoder.h"
#include "compressed/output_writer.h"
#include "grid9/compressed.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/mapped_file.h"

namespace grid9 {

struct CompressedMemFileGrid::Impl {
  // The library's way into a grid's private state (a member of the class,
  // Impl may use it); null when the grid has none.
  static Impl* Of(const CompressedMemFileGrid& g) { return g.impl.get(); }
  static bool LoadRow(CompressedMemFileGrid& g, std::int32_t row) { return g.LoadRow(row); }
  static std::int64_t SizeofRawData(const CompressedMemFileGrid& g) { return g.SizeofRawData(); }
  static std::int64_t CellOffset(const CompressedMemFileGrid& g, const GridPosition& p) { return g.CellOffset(p); }

  char path[kMaxPath] = {};

  // The file read (an opened grid), mapped whole; for a hillshade layer
  // lengthened to where the layer ends.
  FileHandle inputFile = kInvalidFile;
  MappingHandle inputMapping = 0;  // mapped length, 0 when none
  char* inputView = nullptr;
  std::uint64_t inputLength = 0;        // the file's length before a hillshade layer lengthened it
  std::uint16_t inputRowsPerChunk = 0;  // K of the input index, checked at opening
  std::uint16_t inputChunks = 0;        // N of the input index, checked at opening

  // Per chunk of an opened grid: decoded yet, what became of it (sound,
  // damaged: its words do not describe its cells, or lost: the cache could
  // hold it nowhere), and for a damaged chunk how many cells its words
  // describe, for the reason given when its cells are asked for. The cells
  // of a chunk that is not sound can be neither read nor written.
  std::vector<std::uint8_t> chunkLoaded;
  std::vector<std::uint8_t> chunkFault;
  std::vector<std::int64_t> chunkCells;

  // The cache: a file beside the grid, mapped. An opened grid's cache file
  // is sparse and its chunks' pages are written as they are decoded; when
  // the file cannot take a chunk (or none can be made), the whole cache
  // lives in private memory instead. A created grid's cache file has all
  // its blocks from the start.
  FileHandle cacheFile = kInvalidFile;
  MappingHandle cacheMapping = 0;
  char* cacheView = nullptr;
  char cachePath[kMaxPath] = {};
  bool cacheInMemory = false;
  std::vector<std::uint32_t> decodeBuffer;  // one chunk's cells, on their way to the cache file

  // Chunks decoded for reads only, outside the cache: a walk that only
  // reads rows need not decode them into it. The last two such chunks are
  // kept (chunk -1: none); one is dropped when its chunk enters the cache,
  // which from then on holds its cells (and any written ones).
  struct ReadOnlyChunk {
    std::int32_t chunk = -1;
    std::vector<std::uint32_t> cells;
  };
  ReadOnlyChunk readOnlyChunks[2];
  std::uint8_t lastReadOnly = 0;  // the slot used last
  void DropReadOnly(std::int32_t chunk);

  // The output of a created grid: a file beside the target, written chunk
  // after chunk as it is encoded, then its header and index; it replaces
  // the target at close.
  FileHandle outputFile = kInvalidFile;
  char outputPath[kMaxPath] = {};
  std::vector<unsigned char> outputHead;  // header block, class table and index: the output's first bytes

  // The output's writing, begun by the first chunk taken (before the close
  // when the early encoder takes it) and ended by the close: the words of
  // the data area taken so far, where it starts in the file, and the index
  // in outputHead. TakeChunk fills the chunk's index entry and passes its
  // words on; false with the reason when they cannot be written, or pass
  // what a grid file holds.
  std::unique_ptr<EarlyFlush> outputFlush;
  std::unique_ptr<detail::OutputWriter> outputWriter;
  std::uint64_t outputWords = 0;
  std::uint64_t dataAt = 0;
  std::size_t indexAt = 0;
  bool StartOutput(std::size_t room, bool threaded);
  bool TakeChunk(std::uint16_t chunk, const unsigned char* words, std::int64_t length);
  // Ends the early encoder and the output's writing threads, if any.
  void StopOutput();

  // A created grid's chunks encoded as the host says their rows are written
  // (RowsWritten), with encoding threads only: made at the first such word,
  // under bandsLock, which NoteRow holds when it counts a row's entry.
  std::unique_ptr<detail::EarlyEncoder> earlyEncoder;
  bool earlyTried = false;
  static void RowsWritten(CompressedMemFileGrid& g, std::int32_t first, std::int32_t last);

  // The bands of rows of a file-backed cache that the process holds pages
  // of, oldest first. Past kResidentBytes the oldest band's pages go back to
  // the system: its cells stay in the cache file and come back from there
  // when used again, so memory follows the rows in use, not the grid.
  static constexpr std::int64_t kResidentBytes = 64 << 20;
  static constexpr std::int32_t kBandRows = 16;
  std::deque<std::int32_t> residentBands;
  std::vector<std::uint8_t> bandResident;
  std::int64_t bandBytes = 0;
  std::size_t maxBands = 0;
  // A created grid's rows may be written by griderators on several threads
  // at once (disjoint rows each): the bands above are kept under this lock.
  std::mutex bandsLock;
  void SetUpBands(std::int64_t rows, std::int64_t cols);
  void NoteRow(std::int32_t row);
  // Hands back the pages of cache bytes [from, from + length) when the cache
  // is file-backed.
  void ReleaseCache(std::int64_t from, std::int64_t length);

  // The `cells` cells from cell `first` on, of rows of `cols` cells, for
  // encoding: read into `staging` from the cache file when they lie in
  // bands whose pages the process does not hold, so that encoding maps no
  // page of the cache; null when they are to be read in the view.
  const std::uint32_t* CellsToEncode(std::int64_t first, std::int64_t cells, std::int64_t cols,
                                     std::uint32_t* staging);

  // Opening the cache, for a grid of `bytes` bytes of cells.
  bool OpenCache(std::int64_t bytes, bool sparse);
  bool OpenCacheInMemory(std::int64_t bytes);
  // Room for a chunk of `cells` cells on their way to the cache file; null
  // when there is none or the cache is in memory already.
  std::uint32_t* FileBuffer(std::int64_t cells);
  // Those cells into the cache file at their place; false when the file
  // cannot take them.
  bool WriteFileBuffer(std::int64_t first, std::int64_t cells);
  // The fallback when the cache file cannot take a chunk: see the definition.
  bool MoveCacheToMemory(std::int64_t rawBytes, std::int64_t cols);
  void CloseCache();
};

}  // namespace grid9
