// The out-of-line half of the storage walk: entering rows that must be
// decoded first, and runs of cells copied a stretch of a row at a time.
#include "grid9/detail/storage_walk.h"

#include <algorithm>
#include <cstring>

#include "header/byte_order.h"
#include "platform/diagnostics.h"
#include "platform/file_sync.h"

namespace grid9 {

namespace {

// Where the cell pointer stands when there is no cell (a walk that is done
// or has no cells): reads of the plain griderators need no test, they read
// zeros here and return false; writes test `readable` and never come here.
alignas(8) const char kNoCell[8] = {};

}  // namespace

RowSource::~RowSource() = default;

bool RowSource::ReadOnlyRow(std::int32_t y, const char** row, std::int32_t* hold) {
  char* held = nullptr;
  const bool ok = HoldRow(y, &held, hold);
  *row = held;
  return ok;
}

StorageGriderator::StorageGriderator(const GridRect& rect, bool holds, char* b, std::ptrdiff_t rb, StoredCells s,
                                     RowSource* r)
    : WriteGriderator(rect),
      base(b),
      rowBytes(rb),
      cellBytes(s == kStoredDouble ? 8 : 4),
      stored(s),
      rows(r) {
  cell = const_cast<char*>(kNoCell);
  const bool hasCells = SettleExtent(holds && (base != nullptr || rows != nullptr), extent, position, &lastX, &lastY);
  lastColumn = lastX;
  if (hasCells) StartWalk();
}

void StorageGriderator::EnterRowSlowly() {
  pending = false;
  if (position.y > lastY || position.y < extent.start.y) {
    // Past the walk's end (or on an empty one): nothing to read or write,
    // no row is decoded, and Next no longer moves.
    readable = false;
    lastX = INT32_MIN;
    cell = const_cast<char*>(kNoCell);
    return;
  }
  if (rows == nullptr) {
    EnterRow();
    return;
  }
  char* row = nullptr;
  readable = rows->HoldRow(position.y, &row, &hold);
  rowStart = row;
  cell = rowStart + static_cast<std::ptrdiff_t>(position.x) * cellBytes;
}

bool StorageGriderator::EnterPendingRow() const {
  if (!pending) return false;
  StorageGriderator* self = const_cast<StorageGriderator*>(this);
  self->lastX = lastColumn;
  self->EnterRowSlowly();
  return readable;
}

// Next() on a row not yet entered: the row is entered, then the step taken.
void StorageGriderator::StepOnPendingRow() {
  EnterPendingRow();
  if (position.x < lastX) {
    ++position.x;
    cell += cellBytes;
  } else {
    NextRow();
  }
}

// A read run finished the current row: the walk goes on to the next one
// without entering it, so that a row read only by runs never has to be
// made writable (for a compressed grid: decoded into the cache).
void StorageGriderator::LeaveRowUnentered() {
  if (rows == nullptr || position.y >= lastY) {
    pending = false;  // the walk's end: nothing is entered there
    NextRow();
    return;
  }
  position.x = extent.start.x;
  ++position.y;
  StandUnentered();
}

void StorageGriderator::StandUnentered() {
  pending = true;
  readable = false;
  lastX = INT32_MIN;
  cell = const_cast<char*>(kNoCell);
}

bool StorageGriderator::MoveToForReading(const GridPosition& pos) {
  // A grid mapped whole, or the row the walk has entered: as MoveTo.
  if (rows == nullptr || (pos.y == position.y && !pending)) return MoveTo(pos);
  if (pos.x < extent.start.x || pos.x > lastColumn || pos.y < extent.start.y || pos.y > lastY) return false;
  position.x = pos.x;
  position.y = pos.y;
  StandUnentered();
  return true;
}

void StorageGriderator::LetGoRows() {
  rows->LetGo(hold);
  rows->LetGo(rowCellsHold);
  hold = rowCellsHold = -1;
}

bool StorageGriderator::Refuse() const {
  if (IsDone() || rows == nullptr) {
    return detail::Fail(StatusCode::kInvalidArgument, "the griderator stands on no cell (its walk is done or its rectangle left the grid)");
  }
  return rows->FailRow(position.y);
}

const char* StorageGriderator::RowCells(std::int32_t y) {
  if (y < extent.start.y || y > lastY) return nullptr;
  if (rows == nullptr) return base + static_cast<std::ptrdiff_t>(y) * rowBytes;
  // A row read at another position than the griderator's own leaves the
  // griderator as it was: it is held apart from the walk's row.
  char* row = nullptr;
  return rows->HoldRow(y, &row, &rowCellsHold) ? row : nullptr;
}

namespace {

// One stretch of a row, from the stored cells to the caller's buffer.
void Load(const char* from, StoredCells stored, const ScaledCodes* scaled,
          std::int32_t* out, std::int32_t k) {
  switch (stored) {
    case kStoredInt32:
      std::memcpy(out, from, 4 * static_cast<std::size_t>(k));
      return;
    case kStoredDouble:
      for (std::int32_t i = 0; i < k; ++i) out[i] = detail::TruncateToInt32(le::LoadF64(from + 8 * i));
      return;
    case kStoredScaled:
      for (std::int32_t i = 0; i < k; ++i) out[i] = detail::TruncateToInt32(scaled->Unscale(le::LoadI32(from + 4 * i)));
      return;
  }
}

void Load(const char* from, StoredCells stored, const ScaledCodes* scaled, double* out,
          std::int32_t k) {
  switch (stored) {
    case kStoredInt32:
      for (std::int32_t i = 0; i < k; ++i) out[i] = le::LoadI32(from + 4 * i);
      return;
    case kStoredDouble:
      std::memcpy(out, from, 8 * static_cast<std::size_t>(k));
      return;
    case kStoredScaled:
      for (std::int32_t i = 0; i < k; ++i) out[i] = scaled->Unscale(le::LoadI32(from + 4 * i));
      return;
  }
}

void Save(char* to, StoredCells stored, const ScaledCodes* scaled, const std::int32_t* in,
          std::int32_t k) {
  switch (stored) {
    case kStoredInt32:
      std::memcpy(to, in, 4 * static_cast<std::size_t>(k));
      return;
    case kStoredDouble:
      for (std::int32_t i = 0; i < k; ++i) le::StoreF64(to + 8 * i, static_cast<double>(in[i]));
      return;
    case kStoredScaled:
      for (std::int32_t i = 0; i < k; ++i) le::StoreI32(to + 4 * i, scaled->Scale(static_cast<double>(in[i])));
      return;
  }
}

void Save(char* to, StoredCells stored, const ScaledCodes* scaled, const double* in,
          std::int32_t k) {
  switch (stored) {
    case kStoredInt32:
      for (std::int32_t i = 0; i < k; ++i) le::StoreI32(to + 4 * i, detail::TruncateToInt32(in[i]));
      return;
    case kStoredDouble:
      std::memcpy(to, in, 8 * static_cast<std::size_t>(k));
      return;
    case kStoredScaled:
      for (std::int32_t i = 0; i < k; ++i) le::StoreI32(to + 4 * i, scaled->Scale(in[i]));
      return;
  }
}

}  // namespace

// A run takes the rest of the current row (or what is left of n) at once,
// then steps to the next row as Next() would, until n cells are done, the
// walk ends, or a row cannot be read (the griderator then stands on it, and
// the reason is set). `stretch(cell, done, k)` moves k cells. A read run
// (ReadOnly) reads a row it has not entered through the row source's
// read-only rows and leaves each row it finishes for the next without
// entering it; a row that cannot be read that way is entered.
template <bool ReadOnly, typename Stretch>
std::int32_t StorageGriderator::Run(std::int32_t n, const Stretch& stretch) {
  std::int32_t done = 0;
  while (done < n && position.y <= lastY) {
    if (!readable) {
      if constexpr (ReadOnly) {
        const char* row = nullptr;
        if (pending && rows->ReadOnlyRow(position.y, &row, &hold)) {
          const std::int32_t k = static_cast<std::int32_t>(
              std::min<std::int64_t>(n - done, static_cast<std::int64_t>(lastColumn) - position.x + 1));
          stretch(row + static_cast<std::ptrdiff_t>(position.x) * cellBytes, done, k);
          done += k;
          if (static_cast<std::int64_t>(position.x) + k > lastColumn) {
            LeaveRowUnentered();
          } else {
            position.x += k;
          }
          continue;
        }
      }
      if (!EnterPendingRow()) {
        Refuse();
        break;
      }
    }
    const std::int32_t k = static_cast<std::int32_t>(
        std::min<std::int64_t>(n - done, static_cast<std::int64_t>(lastX) - position.x + 1));
    stretch(cell, done, k);
    done += k;
    if (static_cast<std::int64_t>(position.x) + k > lastX) {
      if constexpr (ReadOnly) {
        LeaveRowUnentered();
      } else {
        NextRow();
      }
    } else {
      position.x += k;
      cell += static_cast<std::ptrdiff_t>(k) * cellBytes;
    }
  }
  return done;
}

template <typename T>
std::int32_t StorageGriderator::Copy(T* out, std::int32_t n) {
  return Run<true>(n, [&](const char* from, std::int32_t done, std::int32_t k) { Load(from, stored, codes, out + done, k); });
}

template <typename T>
std::int32_t StorageGriderator::Store(const T* in, std::int32_t n) {
  if (rows != nullptr && !rows->RowsWritable()) {
    detail::Fail(StatusCode::kReadOnly, "the grid was opened for reading only: its cells cannot be written");
    return 0;
  }
  if (writebackBase == nullptr) {
    return Run<false>(n, [&](char* to, std::int32_t done, std::int32_t k) { Save(to, stored, codes, in + done, k); });
  }
  const std::int32_t done = Run<false>(n, [&](char* to, std::int32_t from, std::int32_t k) {
    Save(to, stored, codes, in + from, k);
    NoteWritten(to, k);
  });
  // The walk's last cell is written: the rest of its stretch goes too.
  if (position.y > lastY) KickWriteback();
  return done;
}

// A walk over whole rows writes one unbroken stretch of the file; its
// writeback is started every few MiB (platform/file_sync.h).
void StorageGriderator::NoteWritten(const char* to, std::int32_t cells) {
  WrittenStretch stretch{writtenStart, writtenEnd, writebackBase, writebackFlush};
  grid9::NoteWritten(writebackFile, &stretch, static_cast<std::uint64_t>(to - writebackBase),
                     static_cast<std::uint64_t>(cells) * static_cast<std::uint64_t>(cellBytes));
  writtenStart = stretch.start;
  writtenEnd = stretch.end;
}

void StorageGriderator::KickWriteback() {
  WrittenStretch stretch{writtenStart, writtenEnd, writebackBase, writebackFlush};
  FinishWritten(writebackFile, &stretch);
  writtenStart = stretch.start;
  writtenEnd = stretch.end;
}

std::int32_t StorageGriderator::ReadCells(std::int32_t* out, std::int32_t n) { return Copy(out, n); }
std::int32_t StorageGriderator::ReadCells(double* out, std::int32_t n) { return Copy(out, n); }
std::int32_t StorageGriderator::WriteCells(const std::int32_t* in, std::int32_t n) { return Store(in, n); }
std::int32_t StorageGriderator::WriteCells(const double* in, std::int32_t n) { return Store(in, n); }

}  // namespace grid9
