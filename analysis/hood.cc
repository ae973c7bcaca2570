// Neighbourhood shapes and the iterator that reads a window over a grid.
#include "grid9/hood.h"

#include <cstdint>

#include "analysis/exact_type.h"
#include "analysis/window_math.h"
#include "grid9/memfile.h"

namespace grid9 {

HoodShape::~HoodShape() = default;

void HoodShape::SetCenter(const GridPosition& c) { center = c; }

const std::int32_t RectHoodShape::kMaxRadius;

RectHoodShape::RectHoodShape(std::int32_t xr, std::int32_t yr)
    : xRadius(detail::ClampRadius(xr, kMaxRadius)), yRadius(detail::ClampRadius(yr, kMaxRadius)) {
  RectHoodShape::SetCenter(GridPosition(0, 0));
}

RectHoodShape::~RectHoodShape() = default;

void RectHoodShape::SetCenter(const GridPosition& c) {
  HoodShape::SetCenter(c);
  // Computed in 64 bits so that no centre can make the window wrap.
  const detail::WindowAxis ax = detail::MakeWindowAxis(center.x, xRadius);
  const detail::WindowAxis ay = detail::MakeWindowAxis(center.y, yRadius);
  window = GridRect(GridPosition(ax.start, ay.start), GridPosition(ax.size, ay.size));
  FirstPos();
}

GridPosition RectHoodShape::NearestCell(const GridPosition& p) {
  const std::int64_t lastX = detail::AxisLast(window.start.x, window.size.x);
  const std::int64_t lastY = detail::AxisLast(window.start.y, window.size.y);
  if (detail::WithinAxis(p.x, window.start.x, lastX) && detail::WithinAxis(p.y, window.start.y, lastY)) return p;
  return GridPosition(detail::ClampIntoAxis(p.x, window.start.x, lastX), detail::ClampIntoAxis(p.y, window.start.y, lastY));
}

const GridPosition& RectHoodShape::FirstPos() {
  current = window.start;
  return current;
}

const GridPosition& RectHoodShape::NextPos() {
  if (current.x < detail::AxisLast(window.start.x, window.size.x)) {
    current.IncX(1);
  } else {
    current.x = window.start.x;
    current.IncY(1);  // wraps only past a window at the very top of the range, which is then done
  }
  return current;
}

bool RectHoodShape::IsDone() {
  return !(detail::WithinAxis(current.x, window.start.x, detail::AxisLast(window.start.x, window.size.x)) &&
           detail::WithinAxis(current.y, window.start.y, detail::AxisLast(window.start.y, window.size.y)));
}

namespace {

// Reads the cell at p as ReadGriderator::GetItem does (move, then read), with
// the final class's inline operations. The move is handed a local copy, so
// that its check against copying onto itself folds away.
template <typename T>
bool ReadMemFile(MemFileLongGriderator& m, const GridPosition& p, T& v) {
  const GridPosition at(p.x, p.y);
  return m.MoveTo(at) && m.GetItem(v);
}

}  // namespace

// The inner griderator's extent and class never change after its
// construction, so they are kept here rather than asked for at every cell.
Hood::Hood(ReadGrid& grid, HoodShape& s)
    : BaseGriderator(GridPosition(0, 0)), inner(grid.GetReadIterator()), shape(&s), memInner(false) {
  if (inner.operator->() != nullptr) {
    innerExtent = inner->Extent();
    memInner = detail::IsExactly<MemFileLongGriderator>(*inner);
  }
}

Hood::Hood(ReadGriderator& it, HoodShape& s)
    : BaseGriderator(GridPosition(0, 0)), inner(it.Clone()), shape(&s), memInner(false) {
  if (inner.operator->() != nullptr) {
    innerExtent = inner->Extent();
    memInner = detail::IsExactly<MemFileLongGriderator>(*inner);
  }
}

Hood::~Hood() = default;

// A hood without an inner griderator (its source gave none) is an empty walk.
void Hood::First() {
  if (inner.operator->() == nullptr) return;
  CopyCursor(shape->FirstPos());
}

void Hood::Next() {
  if (inner.operator->() == nullptr) return;
  CopyCursor(shape->NextPos());
}

// Copies the shape's cursor field by field: a whole-object copy right after
// the shape stored one field stalls on store forwarding.
void Hood::CopyCursor(const GridPosition& c) {
  position.x = c.x;
  position.y = c.y;
}

bool Hood::IsDone() const { return inner.operator->() == nullptr || shape->IsDone(); }

bool Hood::GetItem(double& v) const {
  if (inner.operator->() == nullptr) return false;
  if (!innerExtent.Within(position)) {
    v = 0.0;
    return true;
  }
  if (memInner) return ReadMemFile(*static_cast<MemFileLongGriderator*>(inner.operator->()), position, v);
  return inner->GetItem(position, v);
}

bool Hood::GetItem(std::int32_t& v) const {
  if (inner.operator->() == nullptr) return false;
  if (!innerExtent.Within(position)) {
    v = 0;
    return true;
  }
  if (memInner) return ReadMemFile(*static_cast<MemFileLongGriderator*>(inner.operator->()), position, v);
  return inner->GetItem(position, v);
}

void Hood::Reposition(const GridPosition& c) { shape->SetCenter(c); }

HoodPtr::~HoodPtr() { delete hood; }

}  // namespace grid9
