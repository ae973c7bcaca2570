// Uncompressed grid files, mapped whole, and their griderators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "grid9/export.h"
#include "grid9/grid.h"
#include "grid9/detail/stored_walk.h"
#include "grid9/iterator.h"

namespace grid9 {

enum FileMode {
  ReadOnly = 1,   // read, shared with other readers
  ReadWrite = 2,  // read and write, held exclusively
};

class MemFileLongGriderator;
class MemFileDoubleGriderator;

class GRID9_EXPORT MemFileGrid : public WriteGrid, public HillshadeGrid {
 public:
  // Opens an existing file. forHillshade maps it read-write and makes room
  // for the extended header and the hillshade layer.
  MemFileGrid(const char* path, bool forHillshade, FileMode mode);
  // Creates a new file. It is written under a temporary name beside path
  // and takes path's name (keeping an old file's permissions) only when the
  // grid is deleted, so an old file stays whole until then.
  MemFileGrid(const char* path, GridPosition size, double minVal, double maxVal, CellFormat format,
              GridClass gridClass, const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
              const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor);
  MemFileGrid(const MemFileGrid&) = delete;
  MemFileGrid& operator=(const MemFileGrid&) = delete;
  ~MemFileGrid() override;

  ReadGriderator* GetReadIterator(const GridRect& rect) override;
  ReadGriderator* GetReadIterator() override;
  WriteGriderator* GetWriteIterator(const GridRect& rect) override;
  WriteGriderator* GetWriteIterator() override;

  // The file, its mapping and its names; the library's own business and no
  // part of this class's size.
  struct Impl;

 private:
  friend class MemFileLongGriderator;
  friend class MemFileDoubleGriderator;

  char* pData() const { return data; }
  std::int32_t CellOffset(const GridPosition& pos) const { return pos.y * header.size.x + pos.x; }
  void SetHeader(const GridHeader& h) { header = h; }
  std::int64_t SizeofGridData() const;
  std::int64_t SizeofFile() const;
  bool OpenMemFile(FileMode openMode, bool openExisting, std::int64_t size, bool forHillshade);
  bool Open(FileMode openMode, bool forHillshade) { return OpenMemFile(openMode, true, 0, forHillshade); }
  bool Create(const GridPosition& size, double minVal, double maxVal, CellFormat format, GridClass gridClass,
              const char* coordSys, double mbr0, double mbr1, double mbr2, double mbr3,
              const ColorInflections* colors, unsigned char nullTransparent, const RGBQUAD& nullColor);
  void Close();
  // Takes the grid's path into the private part; false when there is none
  // or the path does not fit.
  bool TakePath(const char* p);
  // True when the cells of a rectangle all lie inside the grid.
  bool Contains(const GridRect& rect);

  std::unique_ptr<Impl> impl;
  char* data = nullptr;  // cell (0, 0) in the mapped view, null when none
  FileMode mode;
  bool hillshadeMode;
};

// Reads and writes the 32-bit integer cells of an uncompressed grid. Reads
// and writes fail once the walk is done (a read then gives 0 and costs no
// test; a write touches nothing).
class GRID9_EXPORT MemFileLongGriderator final : public StoredWalk<kStoredInt32, true> {
 public:
  explicit MemFileLongGriderator(MemFileGrid& g);
  // Over rect; a rect that leaves the grid gives a griderator that is done
  // at once and whose moves, reads and writes fail.
  MemFileLongGriderator(MemFileGrid& g, const GridRect& rect);
  ~MemFileLongGriderator() override;

  ReadGriderator* Clone() override;

 private:
  MemFileGrid* grid;
};

}  // namespace grid9
