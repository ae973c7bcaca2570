/*
 * Accepts a position as grid dimensions when x and y both lie in 0 to 32767, and reports others.
 */
#include "grid9/geometry.h"
#include "platform/diagnostics.h"

namespace grid9 {

bool GridPosition::ValidDimensions() const {
  if (x >= 0 && x <= 0x7FFF && y >= 0 && y <= 0x7FFF) return true;
  detail::Diagnostic("Error: invalid dimensions for creating a grid (%d,%d).", static_cast<int>(x), static_cast<int>(y));
  return false;
}

}  // namespace grid9
