// Runs of cells along a walk. The library's own griderators are served from
// their rows (StorageGriderator); every other griderator cell by cell.
#include "grid9/rows.h"

#include "grid9/detail/storage_walk.h"

namespace grid9 {

namespace {

// Steps only after a successful read, so a failing cell is neither counted nor passed: the
// griderator stays on it. T selects the GetItem overload, which does the conversion.
template <typename T>
std::int32_t ReadCellByCell(ReadGriderator& cells, T* out, std::int32_t n) {
  std::int32_t done = 0;
  while (done < n && !cells.IsDone()) {
    if (!cells.GetItem(out[done])) break;
    ++done;
    cells.Next();
  }
  return done;
}

// Keeps the same order as ReadCellByCell: the count and the step follow a successful SetItem.
template <typename T>
std::int32_t WriteCellByCell(WriteGriderator& cells, const T* in, std::int32_t n) {
  std::int32_t done = 0;
  while (done < n && !cells.IsDone()) {
    if (!cells.SetItem(in[done])) break;
    ++done;
    cells.Next();
  }
  return done;
}

// A null buffer or a count of zero or less returns before the griderator is touched. The cast asks
// for the object's real type, so a host's griderator falls through to the cell loop.
template <typename T>
std::int32_t Read(ReadGriderator& cells, T* out, std::int32_t n) {
  if (out == nullptr || n <= 0) return 0;
  if (auto* own = dynamic_cast<StorageGriderator*>(&cells)) return own->ReadCells(out, n);
  return ReadCellByCell(cells, out, n);
}

template <typename T>
std::int32_t Write(WriteGriderator& cells, const T* in, std::int32_t n) {
  if (in == nullptr || n <= 0) return 0;
  if (auto* own = dynamic_cast<StorageGriderator*>(&cells)) return own->WriteCells(in, n);
  return WriteCellByCell(cells, in, n);
}

}  // namespace

// T is deduced from the buffer, so each overload reaches the matching GetItem or SetItem
// conversion.
std::int32_t ReadRun(ReadGriderator& cells, std::int32_t* out, std::int32_t n) { return Read(cells, out, n); }
std::int32_t ReadRun(ReadGriderator& cells, double* out, std::int32_t n) { return Read(cells, out, n); }
std::int32_t WriteRun(WriteGriderator& cells, const std::int32_t* in, std::int32_t n) { return Write(cells, in, n); }
std::int32_t WriteRun(WriteGriderator& cells, const double* in, std::int32_t n) { return Write(cells, in, n); }

}  // namespace grid9
