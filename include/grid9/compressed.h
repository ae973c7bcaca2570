// Run-length compressed grid files, their chunk index and griderators.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "grid9/detail/row_source.h"
#include "grid9/detail/scaled_codes.h"
#include "grid9/detail/stored_walk.h"
#include "grid9/detail/walk_bounds.h"
#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/iterator.h"
#include "grid9/memfile.h"

namespace grid9 {

// One chunk's place among the encoded words: `offset` counts 4-byte words
// from the start of the data area, `length` is the number of encoded words.
struct IndexEntry {
  std::int32_t offset;
  std::int32_t length;
};

// A view over a chunk index block in memory (little-endian, as in the file).
// It owns nothing.
class GRID9_EXPORT GridIndex {
 public:
  explicit GridIndex(void* block);
  ~GridIndex();
  GridIndex& operator=(const GridIndex& o);

  // Entry i in place, as the host's order holds it. Offset, Length and
  // SetEntry read and store it in the file's order (little-endian) on any
  // host: the library reads and writes the block through them only.
  IndexEntry& Entry(std::uint16_t i) { return reinterpret_cast<IndexEntry*>(block + 8)[i]; }
  std::int32_t Offset(std::uint16_t i) const;
  std::int32_t Length(std::uint16_t i) const;
  void SetEntry(std::uint16_t i, std::int32_t offset, std::int32_t length);
  std::uint16_t NumChunks() const;
  void NumChunks(std::uint16_t n);
  std::uint16_t RowsPerChunk() const;
  void RowsPerChunk(std::uint16_t k);

  // 8 + 8 × numEntries: the size in bytes of an index block.
  static std::int32_t CalcIndexSize(std::uint16_t numEntries) { return 8 + 8 * static_cast<std::int32_t>(numEntries); }
  static std::uint16_t DefaultRowsPerChunk(GridPosition size);

 private:
  unsigned char* block;  // N, K, four reserved bytes, then the entries
};

class CompressedMemFileLongGriderator;
class ScaledCompressedMemFileLongGriderator;

class GRID9_EXPORT CompressedMemFileGrid : public WriteGrid, public HillshadeGrid, private RowSource {
 public:
  // Opens an existing compressed file; its chunks are decoded into a cache
  // file beside it as griderators reach them.
  CompressedMemFileGrid(const char* path, CellCompression compression, bool forHillshade);
  // Creates a compressed file: cells go to a cache file, and closing encodes
  // them into a temporary output that then replaces the target.
  CompressedMemFileGrid(const char* path, GridPosition size, double minVal, double maxVal, CellFormat format,
                        GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                        double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                        const RGBQUAD& nullColor, CellCompression compression);
  CompressedMemFileGrid(const CompressedMemFileGrid&) = delete;
  CompressedMemFileGrid& operator=(const CompressedMemFileGrid&) = delete;
  ~CompressedMemFileGrid() override;

  ReadGriderator* GetReadIterator(const GridRect& rect) override;
  ReadGriderator* GetReadIterator() override;
  WriteGriderator* GetWriteIterator(const GridRect& rect) override;
  WriteGriderator* GetWriteIterator() override;

  // The files, the cache and the chunk bookkeeping; its layout is the
  // library's own business and no part of this class's size.
  struct Impl;

 private:
  friend class CompressedMemFileLongGriderator;
  friend class ScaledCompressedMemFileLongGriderator;

  char* pData() const { return cacheData; }
  std::int64_t CellOffset(const GridPosition& pos) const {
    return static_cast<std::int64_t>(pos.y) * header.size.x + pos.x;
  }
  std::int64_t SizeofRawData() const;
  void SetHeader(const GridHeader& h) { header = h; }
  bool OpenCompressedInputFile(bool forHillshade);
  bool OpenCompressedOutputFile(const GridPosition& size, double minVal, double maxVal, CellFormat format,
                                GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2,
                                double mbr3, const ColorInflections* colors, unsigned char nullTransparent,
                                const RGBQUAD& nullColor, CellCompression compression);
  bool OpenCache();
  // Takes the grid's path into the private part; false, with the reason,
  // when there is no private part or the path does not fit.
  bool TakePath(const char* p);
  bool Open(bool forHillshade);
  bool Create(const GridPosition& size, double minVal, double maxVal, CellFormat format, GridClass gridClass,
              const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
              const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor,
              CellCompression compression);
  bool WriteOutput(std::uint64_t* end);
  void Close();
  bool Contains(const GridRect& rect);

  // The codec: one chunk of the cache into `out` (room for two words a
  // cell; `staging`, room for the chunk's cells, may be used to read them),
  // and one chunk of the input file into the cache.
  std::int64_t CompressChunk(std::int16_t chunk, unsigned char* out, std::uint32_t* staging);
  void DecompressChunk(std::int16_t chunk);
  // Decodes chunk's words from the input into its `count` cells; returns
  // what is wrong with the chunk (codec::ChunkFault), *described as
  // codec::DecodeCells gives it.
  std::uint8_t DecodeChunk(std::int16_t chunk, std::uint32_t* cells, std::int64_t count,
                           std::int64_t* described) const;
  // The cells of a sound chunk not in the cache, decoded for reading only
  // (one of the last two so decoded); null when it is not sound.
  const std::uint32_t* ReadOnlyChunk(std::int32_t chunk);
  // Makes sure the row's chunk is in the cache; true when its cells can be
  // read and written (false for a damaged or lost chunk of an opened grid).
  bool LoadRow(std::int32_t row) { return hasInput ? LoadRowFromInput(row) : NoteRow(row); }
  bool LoadRowFromInput(std::int32_t row);
  // Keeps the pages the process holds of the cache to a band of rows around
  // the rows in use (see Impl::NoteRow); true.
  bool NoteRow(std::int32_t row);
  // Sets the reason why the cells of the row cannot be used; returns false.
  bool FailRow(std::int32_t row) const override;
  // The walk's rows: every decoded chunk stays in the cache at its place,
  // so nothing needs holding.
  bool HoldRow(std::int32_t y, char** row, std::int32_t* /*hold*/) override {
    *row = cacheData + 4 * static_cast<std::ptrdiff_t>(CellOffset(GridPosition(0, y)));
    return LoadRow(y);
  }
  void LetGo(std::int32_t /*hold*/) override {}
  // A row of a chunk in the cache is read there (it may hold written
  // cells); one of a chunk not yet decoded is decoded apart from the cache.
  bool ReadOnlyRow(std::int32_t y, const char** row, std::int32_t* hold) override;
  bool RowsWritable() const override { return true; }

  std::unique_ptr<Impl> impl;
  char* cacheData = nullptr;  // cell (0, 0) of the cache, null when there is none
  FileMode mode = ReadOnly;
  bool hasInput = false;
  bool hillshadeMode = false;
};

// Reads and writes the 32-bit integer cells of a compressed grid's cache.
// Reads and writes fail, touching nothing, once the walk is done and on the
// cells of a chunk that cannot be read (LastError says which).
class GRID9_EXPORT CompressedMemFileLongGriderator : public StoredWalk<kStoredInt32, false> {
 public:
  // Made and destroyed inline as well: a griderator on a host's stack is
  // then seen whole by the compiler, which can keep the walk in registers.
  explicit CompressedMemFileLongGriderator(CompressedMemFileGrid& g)
      : CompressedMemFileLongGriderator(g, GridRect(GridPosition(0, 0), g.Size())) {}
  // Over rect; a rect that leaves the grid (or a grid without a cache) gives
  // a griderator that is done at once, whose moves, reads and writes fail and
  // which never asks for a chunk.
  CompressedMemFileLongGriderator(CompressedMemFileGrid& g, const GridRect& rect)
      : CompressedMemFileLongGriderator(g, rect, kStoredInt32) {}
  ~CompressedMemFileLongGriderator() override {}

  ReadGriderator* Clone() override;

 protected:
  CompressedMemFileLongGriderator(CompressedMemFileGrid& g, const GridRect& rect, StoredCells stored)
      : StoredWalk(rect, g.pData() != nullptr && g.Contains(rect), g.pData(),
                   4 * static_cast<std::ptrdiff_t>(g.Size().x), stored, static_cast<RowSource*>(&g)),
        grid(&g) {}

  CompressedMemFileGrid* grid;
};

// Stores doubles as 32-bit codes spread evenly between a minimum (code
// -2147483647) and a maximum (code 2147483647); -2147483648 stands for the
// value -2147483648.0, a cell without a value.
class GRID9_EXPORT ScaledCompressedMemFileLongGriderator final : public CompressedMemFileLongGriderator {
 public:
  ScaledCompressedMemFileLongGriderator(CompressedMemFileGrid& g, double minValue, double maxValue);
  ScaledCompressedMemFileLongGriderator(CompressedMemFileGrid& g, double minValue, double maxValue,
                                        const GridRect& rect);
  ~ScaledCompressedMemFileLongGriderator() override;

  using CompressedMemFileLongGriderator::GetItem;
  using CompressedMemFileLongGriderator::SetItem;

  // The scaled grid's cell operations, in place of the integer ones.
  bool GetItem(double& v) const override {
    if (!readable && !EnterPendingRow()) return Refuse();
    v = StoredValue<kStoredScaled>::Get(cell, &scale);
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    if (!readable && !EnterPendingRow()) return Refuse();
    v = StoredValue<kStoredScaled>::GetInt(cell, &scale);
    return true;
  }
  bool SetItem(const double& v) override {
    if (!readable && !EnterPendingRow()) return Refuse();
    StoredValue<kStoredScaled>::Set(cell, v, &scale);
    return true;
  }
  bool SetItem(const std::int32_t& v) override {
    if (!readable && !EnterPendingRow()) return Refuse();
    StoredValue<kStoredScaled>::Set(cell, v, &scale);
    return true;
  }

  // The code of a value and the value of a code (see ScaledCodes).
  std::int32_t Scale(double v) const;
  double Unscale(std::int32_t c) const { return scale.Unscale(c); }
  double UnscaleWide(std::int32_t c) const;

 private:
  ScaledCodes scale;
};

}  // namespace grid9
