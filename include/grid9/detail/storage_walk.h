// The walk that the griderators of every storage kind share: one cursor over
// a grid's cells as they lie in memory, row after row, whatever the cells'
// type and whether the rows are mapped from the file or decoded into a cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid9/detail/row_source.h"
#include "grid9/detail/scaled_codes.h"
#include "grid9/detail/walk_bounds.h"
#include "grid9/export.h"
#include "grid9/iterator.h"

namespace grid9 {

class EarlyFlush;  // internal: a grid's syncs of its file while it is written

// How a storage griderator's cells are held: 32-bit integers, doubles (both
// little-endian, as in the file), or the 32-bit codes of a scaled grid.
enum StoredCells { kStoredInt32 = 1, kStoredDouble = 2, kStoredScaled = 3 };

// The shared part of the library's own griderators. Hosts meet it only as
// a base of MemFileLongGriderator and the compressed griderators; runs of
// cells (grid9/rows.h), Hood and the pile iterators read through it. Its
// cells lie either in one piece (a grid mapped whole: every row at base,
// rowBytes apart) or come row by row from a RowSource.
class GRID9_EXPORT StorageGriderator : public WriteGriderator {
 public:
  // Touches the grid only when the walk holds one of its rows: a
  // griderator whose grid holds nothing for it may outlive the grid.
  ~StorageGriderator() override {
    if ((hold & rowCellsHold) != -1) LetGoRows();
  }
  StorageGriderator(const StorageGriderator&) = delete;
  StorageGriderator& operator=(const StorageGriderator&) = delete;

  bool IsDone() const override { return position.y > lastY; }
  bool MoveTo(const GridPosition& pos) override {
    // extent.Within(pos), against the walk's bounds kept at hand (an extent
    // without cells has its last row above its start: nothing is within).
    if (pos.x < extent.start.x || pos.x > lastColumn || pos.y < extent.start.y || pos.y > lastY) return false;
    position.x = pos.x;  // field by field: pos was most likely just stored so
    if (pos.y != position.y || pending) {
      // A new row, or the row after a finished walk: the walk goes on here.
      lastX = lastColumn;
      position.y = pos.y;
      EnterRow();
    } else {
      cell = rowStart + static_cast<std::ptrdiff_t>(pos.x) * cellBytes;
    }
    return true;
  }

  // MoveTo for a read run that follows (ReadRow): on a grid whose rows come
  // from a row source, a row the walk has not entered is not entered now,
  // so that the run can read it without making it writable.
  bool MoveToForReading(const GridPosition& pos);

  StoredCells Stored() const { return stored; }
  // Cell (0, 0) of the grid in memory and the distance between rows: every
  // cell of a grid mapped whole lies there; a grid whose rows are decoded on
  // demand (DecodesRows) holds a row there only once RowCells returned it,
  // and one whose rows lie apart has none (null).
  const char* Cells() const { return base; }
  std::ptrdiff_t RowBytes() const { return rowBytes; }
  bool DecodesRows() const { return rows != nullptr; }
  // The current cell read as GetItem reads it, without a call, when the
  // cells are 32-bit integers (Stored() == kStoredInt32), right after
  // MoveTo (which enters the row a run left the walk on).
  // Needs no test: where there is no cell, it reads zeros.
  template <typename T>
  bool ReadStoredInt32(T& v) const {
    v = *reinterpret_cast<const std::int32_t*>(cell);
    return readable;
  }
  // The cells of row y of the grid from column 0 on, in memory, with the
  // row's chunk decoded first; null when y is outside the extent or the row
  // cannot be read (a damaged chunk). Valid while the grid is open when
  // Cells() is set; otherwise until the next RowCells call.
  const char* RowCells(std::int32_t y);

  // Runs along the walk (see grid9/rows.h).
  std::int32_t ReadCells(std::int32_t* out, std::int32_t n);
  std::int32_t ReadCells(double* out, std::int32_t n);
  std::int32_t WriteCells(const std::int32_t* in, std::int32_t n);
  std::int32_t WriteCells(const double* in, std::int32_t n);

 protected:
  // Over rect of a grid whose cell (0, 0) is at base, rows rowBytes apart;
  // rows come from `rows` when it is set (base may then be null). A rect
  // the grid does not hold (holds false) gives a walk that is done at once.
  StorageGriderator(const GridRect& rect, bool holds, char* base, std::ptrdiff_t rowBytes, StoredCells stored,
                    RowSource* rows);
  // The codes of scaled cells (Stored() == kStoredScaled), for runs.
  void UseCodes(const ScaledCodes* c) { codes = c; }
  // Runs written into a grid mapped whole start the writeback of what they
  // wrote as they go (see WriteCells): `file` is the mapped file, whose
  // byte 0 lies at fileStart in memory, and `flush` the grid's syncs of it
  // while it is written.
  void StartWritebackOf(int file, char* fileStart, EarlyFlush* flush) {
    writebackFile = file;
    writebackBase = fileStart;
    writebackFlush = flush;
  }

  // Sets the cursor on (position.x, position.y): the row's chunk decoded,
  // readable false past the walk's end and on a row that cannot be read.
  void EnterRow() {
    if (rows == nullptr && position.y <= lastY) {
      rowStart = base + static_cast<std::ptrdiff_t>(position.y) * rowBytes;
      cell = rowStart + static_cast<std::ptrdiff_t>(position.x) * cellBytes;
      readable = true;
    } else {
      EnterRowSlowly();
    }
  }
  void EnterRowSlowly();
  // On a row a read run left the walk on without entering it (see Run):
  // enters it as EnterRow would; true when its cells can now be used.
  // False at once on any other walk. Const for the const reads; the walk
  // is never a const object.
  bool EnterPendingRow() const;
  void LetGoRows();
  // Leaves the current row for the next one; a walk that is done stays.
  void NextRow() {
    if (pending) {
      StepOnPendingRow();
      return;
    }
    if (position.y > lastY) return;
    position.x = extent.start.x;
    ++position.y;
    EnterRow();
  }
  void StartWalk() {
    lastX = lastColumn;
    position.x = extent.start.x;
    position.y = extent.start.y;
    EnterRow();
  }
  // Why the current cell cannot be used: the reason is set, false returned.
  bool Refuse() const;

  // The current cell; where there is none, eight bytes of zeros that are
  // never written, so that a read needs no test of its own.
  char* cell = nullptr;
  char* rowStart = nullptr;  // column 0 of the current row; null before any row
  std::int32_t lastX = 0;    // extent's last column, kept for the walk (INT32_MIN once done)
  std::int32_t lastColumn = 0;  // extent's last column, always
  std::int32_t lastY = -1;   // extent's last row (above its start when it has no cells)
  bool readable = false;     // the current cell may be read and written
  // The walk stands on a row it has not entered: readable is false, cell
  // reads zeros and lastX is INT32_MIN, so that every step or read takes a
  // slow path, which enters the row first.
  bool pending = false;
  const ScaledCodes* codes = nullptr;  // set for scaled cells

 private:
  template <bool ReadOnly, typename Stretch>
  std::int32_t Run(std::int32_t n, const Stretch& stretch);
  void StepOnPendingRow();
  void LeaveRowUnentered();
  void StandUnentered();
  template <typename T>
  std::int32_t Copy(T* out, std::int32_t n);
  template <typename T>
  std::int32_t Store(const T* in, std::int32_t n);
  void NoteWritten(const char* to, std::int32_t cells);
  void KickWriteback();

  char* base;
  std::ptrdiff_t rowBytes;
  std::int32_t cellBytes;
  StoredCells stored;
  RowSource* rows;                        // null for a grid mapped whole
  std::int32_t hold = -1;                 // what the walk holds of `rows`
  std::int32_t rowCellsHold = -1;         // what RowCells holds of `rows`
  int writebackFile = -1;                 // StartWritebackOf: the file, when set
  char* writebackBase = nullptr;          // StartWritebackOf: its byte 0 in memory
  EarlyFlush* writebackFlush = nullptr;   // StartWritebackOf: the grid's early syncs
  std::uint64_t writtenStart = 0;         // the unbroken stretch of the file the
  std::uint64_t writtenEnd = 0;           // runs wrote since its last kick
};

// The walk's steps, for a cell width known at compile time.
template <int Width>
class GRID9_EXPORT StorageWalk : public StorageGriderator {
 public:
  void First() override { StartWalk(); }
  void Next() override {
    if (position.x < lastX) {
      ++position.x;
      cell += Width;
    } else {
      NextRow();
    }
  }

 protected:
  using StorageGriderator::StorageGriderator;
};

}  // namespace grid9
