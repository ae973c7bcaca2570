// Neighbourhood shapes and the iterator that reads a window over a grid.
#include "grid9/hood.h"

#include <algorithm>
#include <cstdint>

#include "analysis/exact_type.h"
#include "grid9/memfile.h"

namespace grid9 {

HoodShape::~HoodShape() = default;

const std::int32_t RectHoodShape::kMaxRadius;

RectHoodShape::RectHoodShape(std::int32_t xr, std::int32_t yr)
    : xRadius(detail::ClampRadius(xr, kMaxRadius)), yRadius(detail::ClampRadius(yr, kMaxRadius)) {
  RectHoodShape::SetCenter(GridPosition(0, 0));
}

RectHoodShape::~RectHoodShape() = default;

GridPosition RectHoodShape::NearestCell(const GridPosition& p) {
  const std::int64_t lastX = detail::AxisLast(window.start.x, window.size.x);
  const std::int64_t lastY = detail::AxisLast(window.start.y, window.size.y);
  if (detail::WithinAxis(p.x, window.start.x, lastX) && detail::WithinAxis(p.y, window.start.y, lastY)) return p;
  return GridPosition(detail::ClampIntoAxis(p.x, window.start.x, lastX), detail::ClampIntoAxis(p.y, window.start.y, lastY));
}

Hood::Hood(ReadGrid& grid, HoodShape& s) : BaseGriderator(GridPosition(0, 0)), inner(grid.GetReadIterator()) {
  Settle(s);
}

Hood::Hood(ReadGriderator& it, HoodShape& s) : BaseGriderator(GridPosition(0, 0)), inner(it.Clone()) { Settle(s); }

// The inner griderator's extent and class, and the shape's class, never
// change after construction: they are looked at once, here, without touching
// the shape's state.
void Hood::Settle(HoodShape& s) {
  shape = &s;
  rectShape = nullptr;
  storage = nullptr;
  cells = nullptr;
  storedCells = nullptr;
  stride = 0;
  decodesRows = false;
  readableFrom = 1;
  readableTo = 0;
  ReadGriderator* it = inner.operator->();
  if (it == nullptr) return;
  innerExtent = it->Extent();
  if (detail::IsExactly<RectHoodShape>(s)) rectShape = static_cast<RectHoodShape*>(&s);
  storage = dynamic_cast<StorageGriderator*>(it);
  if (storage == nullptr || storage->Stored() != kStoredInt32 || storage->Cells() == nullptr) return;
  // Rows decoded on demand are known only for the library's own shape, whose
  // window is a rectangle of rows.
  decodesRows = storage->DecodesRows();
  if (decodesRows && rectShape == nullptr) return;
  storedCells = reinterpret_cast<const std::int32_t*>(storage->Cells());
  stride = storage->RowBytes() / 4;
  if (!decodesRows) cells = storedCells;
}

void Hood::DecodeWindowRows() {
  const GridRect& w = rectShape->window;
  const std::int64_t from = std::max<std::int64_t>(w.start.y, innerExtent.start.y);
  const std::int64_t to = std::min<std::int64_t>(detail::AxisLast(w.start.y, w.size.y),
                                                 detail::AxisLast(innerExtent.start.y, innerExtent.size.y));
  cells = nullptr;
  for (std::int64_t y = from; y <= to; ++y) {
    if (y >= readableFrom && y <= readableTo) continue;
    const char* row = storage->RowCells(static_cast<std::int32_t>(y));
    if (row != reinterpret_cast<const char*>(storedCells + y * stride)) return;  // damaged, or held elsewhere
  }
  cells = storedCells;
  if (from > to) return;  // a window beside the grid's rows reads zeros only
  // The rows known readable stay one range: the window's rows join it when
  // they meet it, else replace it.
  if (readableFrom <= readableTo && from <= readableTo + 1 && to + 1 >= readableFrom) {
    readableFrom = std::min(readableFrom, from);
    readableTo = std::max(readableTo, to);
  } else {
    readableFrom = from;
    readableTo = to;
  }
}

Hood::~Hood() = default;

template <typename T>
std::int32_t Hood::WalkWindow(T* out, std::int32_t capacity) {
  std::int32_t n = 0;
  for (First(); n < capacity && !IsDone(); Next()) {
    if (!GetItem(out[n])) break;
    ++n;
  }
  return n;
}

// The window's rows straight from the grid's cells: zeros left and right of
// the grid and on rows outside it, one copy for the part inside.
template <typename T>
std::int32_t Hood::CopyWindow(T* out, std::int32_t capacity) {
  if (decodesRows) CheckWindowRows();
  const GridRect w = rectShape->window;
  if (cells == nullptr || w.size.x <= 0 || w.size.y <= 0 ||
      static_cast<std::int64_t>(w.size.x) * w.size.y > capacity) {
    return WalkWindow(out, capacity);
  }
  const std::int64_t firstX = w.start.x;
  const std::int64_t lastX = detail::AxisLast(w.start.x, w.size.x);
  const std::int64_t firstY = w.start.y;
  const std::int64_t lastY = detail::AxisLast(w.start.y, w.size.y);
  const std::int64_t gridFirstX = innerExtent.start.x;
  const std::int64_t gridLastX = detail::AxisLast(innerExtent.start.x, innerExtent.size.x);
  const std::int64_t gridFirstY = innerExtent.start.y;
  const std::int64_t gridLastY = detail::AxisLast(innerExtent.start.y, innerExtent.size.y);
  T* at = out;
  if (firstX >= gridFirstX && lastX <= gridLastX && firstY >= gridFirstY && lastY <= gridLastY) {
    // Inside the grid, as nearly every window is: rows copied as they lie.
    const std::int32_t* row = cells + firstY * stride + firstX;
    for (std::int32_t r = 0; r < w.size.y; ++r, row += stride) {
      for (std::int32_t i = 0; i < w.size.x; ++i) at[i] = static_cast<T>(row[i]);
      at += w.size.x;
    }
  } else {
    const std::int64_t from = std::max(firstX, gridFirstX);
    const std::int64_t to = std::min(lastX, gridLastX);
    for (std::int64_t y = firstY; y <= lastY; ++y) {
      if (y < gridFirstY || y > gridLastY || from > to) {
        std::fill_n(at, w.size.x, T(0));
        at += w.size.x;
        continue;
      }
      for (std::int64_t x = firstX; x < from; ++x) *at++ = T(0);
      const std::int32_t* row = cells + y * stride;
      for (std::int64_t x = from; x <= to; ++x) *at++ = static_cast<T>(row[x]);
      for (std::int64_t x = to + 1; x <= lastX; ++x) *at++ = T(0);
    }
  }
  // Where a walk over the whole window leaves the shape and the hood: on the
  // row after the last one (wrapping as the shape's own step does).
  GridPosition past(w.start.x, w.start.y);
  past.IncY(w.size.y);
  rectShape->current = past;
  CopyCursor(past);
  return static_cast<std::int32_t>(at - out);
}

std::int32_t Hood::ReadWindowSlowly(std::int32_t* out, std::int32_t capacity) {
  if (out == nullptr || capacity <= 0 || inner.operator->() == nullptr) return 0;
  return rectShape != nullptr ? CopyWindow(out, capacity) : WalkWindow(out, capacity);
}

std::int32_t Hood::ReadWindowSlowly(double* out, std::int32_t capacity) {
  if (out == nullptr || capacity <= 0 || inner.operator->() == nullptr) return 0;
  return rectShape != nullptr ? CopyWindow(out, capacity) : WalkWindow(out, capacity);
}

// A hood without an inner griderator (its source gave none) is an empty walk.
void Hood::FirstThroughShape() {
  if (inner.operator->() == nullptr) return;
  CopyCursor(shape->FirstPos());
}

void Hood::NextThroughShape() {
  if (inner.operator->() == nullptr) return;
  CopyCursor(shape->NextPos());
}

bool Hood::IsDoneThroughShape() const { return inner.operator->() == nullptr || shape->IsDone(); }

bool Hood::GetThroughInner(double& v) const {
  if (inner.operator->() == nullptr) return false;
  if (!innerExtent.Within(position)) {
    v = 0.0;
    return true;
  }
  return inner->GetItem(position, v);
}

bool Hood::GetThroughInner(std::int32_t& v) const {
  if (inner.operator->() == nullptr) return false;
  if (!innerExtent.Within(position)) {
    v = 0;
    return true;
  }
  return inner->GetItem(position, v);
}

HoodPtr::~HoodPtr() { delete hood; }

}  // namespace grid9
