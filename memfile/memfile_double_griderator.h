// The griderator over the 64-bit floating-point cells of an uncompressed
// grid. Internal: only MemFileGrid's factories create it.
#pragma once

#include <cstdint>

#include "grid9/memfile.h"

namespace grid9 {

class MemFileDoubleGriderator final : public StoredWalk<kStoredDouble, true> {
 public:
  explicit MemFileDoubleGriderator(MemFileGrid& g);
  // Over rect; a rect that leaves the grid gives a griderator that is done
  // at once and whose moves, reads and writes fail.
  MemFileDoubleGriderator(MemFileGrid& g, const GridRect& rect);
  ~MemFileDoubleGriderator() override;

  ReadGriderator* Clone() override;

 private:
  MemFileGrid* grid;
};

}  // namespace grid9
