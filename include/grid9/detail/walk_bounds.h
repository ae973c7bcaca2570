// The bounds a row-by-row walk over an extent keeps at hand.
#pragma once

#include <cstdint>

#include "grid9/geometry.h"

namespace grid9 {

// The extent's last column and last row. A walk stands inside its extent
// until it steps past the last row, so "done" is one comparison of the row.
// An extent without cells gets a last row above its start: done at once.
inline void WalkBounds(const GridRect& extent, std::int32_t* lastX, std::int32_t* lastY) {
  const GridPosition last = extent.Last();
  *lastX = last.x;
  *lastY = (extent.size.x > 0 && extent.size.y > 0) ? last.y : extent.start.y - 1;
}

// Settles the extent of a griderator built over a grid: a rectangle the grid
// does not hold becomes the empty GridRect() (done at once, every move fails,
// no cell is ever pointed at), and the walk's bounds are set. True when the
// walk has cells, so that the griderator positions itself on the first.
inline bool SettleExtent(bool gridHoldsRect, GridRect& extent, GridPosition& position, std::int32_t* lastX,
                         std::int32_t* lastY) {
  if (!gridHoldsRect) {
    extent = GridRect();
    position = extent.start;
  }
  WalkBounds(extent, lastX, lastY);
  return extent.size.x > 0 && extent.size.y > 0;
}

}  // namespace grid9
