#include <iostream>

#include "grid9/geometry.h"

namespace grid9 {

bool GridPosition::ValidDimensions() const {
  if (x >= 0 && x <= 0x7FFF && y >= 0 && y <= 0x7FFF) return true;
  std::cout << "Error: invalid dimensions for creating a grid (" << x << "," << y << ")." << std::endl;
  return false;
}

}  // namespace grid9
