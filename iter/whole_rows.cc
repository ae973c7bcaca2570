// Whole rows through runs: the one place that moves a griderator to a row
// and checks that it got there before the run.
#include "grid9/rows.h"
#include "grid9/detail/storage_walk.h"
#include "platform/diagnostics.h"

namespace grid9 {

namespace {

// Moves to the first cell of row y; false, with the reason, when the row is
// not one of the extent's or the buffer is not as wide as the extent. A row
// moved to for reading is read by the run that follows as it likes best
// (StorageGriderator::MoveToForReading).
bool MoveToRow(ReadGriderator& cells, std::int32_t y, std::int32_t width, bool forReading) {
  const GridRect& extent = cells.Extent();
  if (width <= 0 || width != extent.Size().x) {
    return detail::Fail(StatusCode::kInvalidArgument, "a row of %d cells was given for an extent %d cells wide",
                        static_cast<int>(width), static_cast<int>(extent.Size().x));
  }
  const GridPosition first(extent.Start().x, y);
  auto* own = forReading ? dynamic_cast<StorageGriderator*>(&cells) : nullptr;
  if (!extent.Within(first) || !(own != nullptr ? own->MoveToForReading(first) : cells.MoveTo(first))) {
    return detail::Fail(StatusCode::kInvalidArgument, "row %d lies outside the griderator's rows %d to %d",
                        static_cast<int>(y), static_cast<int>(extent.Start().y),
                        static_cast<int>(extent.Start().y + extent.Size().y - 1));
  }
  return true;
}

// A run that stops short leaves the griderator on the cell it could not
// use; asking for that cell once more makes the grid state why (a damaged
// chunk names itself) when the run itself gave no reason.
template <typename Cells>
bool StoppedShort(const Cells& cells) {
  if (!cells.IsDone()) {
    std::int32_t unused = 0;
    cells.GetItem(unused);
  }
  return false;
}

template <typename T>
bool ReadWholeRow(ReadGriderator& cells, std::int32_t y, T* out, std::int32_t width) {
  if (out == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no buffer given for row %d", static_cast<int>(y));
  if (!MoveToRow(cells, y, width, true)) return false;
  return ReadRun(cells, out, width) == width || StoppedShort(cells);
}

template <typename T>
bool WriteWholeRow(WriteGriderator& cells, std::int32_t y, const T* in, std::int32_t width) {
  if (in == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no buffer given for row %d", static_cast<int>(y));
  if (!MoveToRow(cells, y, width, false)) return false;
  return WriteRun(cells, in, width) == width || StoppedShort(cells);
}

}  // namespace

bool ReadRow(ReadGriderator& cells, std::int32_t y, std::int32_t* out, std::int32_t width) {
  return ReadWholeRow(cells, y, out, width);
}
bool ReadRow(ReadGriderator& cells, std::int32_t y, double* out, std::int32_t width) {
  return ReadWholeRow(cells, y, out, width);
}
bool WriteRow(WriteGriderator& cells, std::int32_t y, const std::int32_t* in, std::int32_t width) {
  return WriteWholeRow(cells, y, in, width);
}
bool WriteRow(WriteGriderator& cells, std::int32_t y, const double* in, std::int32_t width) {
  return WriteWholeRow(cells, y, in, width);
}

}  // namespace grid9
