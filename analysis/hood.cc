// Neighbourhood shapes and the iterator that reads a window over a grid.
#include "grid9/hood.h"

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
  cells = nullptr;
  stride = 0;
  ReadGriderator* it = inner.operator->();
  if (it == nullptr) return;
  innerExtent = it->Extent();
  if (detail::IsExactly<RectHoodShape>(s)) rectShape = static_cast<RectHoodShape*>(&s);
  if (detail::IsExactly<MemFileLongGriderator>(*it)) {
    MemFileLongGriderator& m = *static_cast<MemFileLongGriderator*>(it);
    cells = m.Address(GridPosition(0, 0));
    stride = m.grid->Size().x;
  }
}

Hood::~Hood() = default;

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
