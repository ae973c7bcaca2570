// Construction and the out-of-line operations of the uncompressed
// griderators; the walk and the value operations are inline.
#include "grid9/memfile.h"
#include "iter/walk_bounds.h"
#include "memfile/memfile_double_griderator.h"

namespace grid9 {

namespace {

GridRect WholeGrid(MemFileGrid& g) { return GridRect(GridPosition(0, 0), g.Size()); }

}  // namespace

// A rectangle that is empty or leaves the grid (or a grid with nothing
// mapped) gives an empty extent: the griderator is done at once, every move
// fails, and it never points at a cell.

MemFileLongGriderator::MemFileLongGriderator(MemFileGrid& g) : MemFileLongGriderator(g, WholeGrid(g)) {}

MemFileLongGriderator::MemFileLongGriderator(MemFileGrid& g, const GridRect& rect)
    : WriteGriderator(rect), grid(&g), cell(nullptr), lastX(0), lastY(-1) {
  if (!g.Contains(rect)) {
    extent = GridRect();
    position = extent.start;
  }
  WalkBounds(extent, &lastX, &lastY);
  if (extent.size.x > 0 && extent.size.y > 0) First();
}

MemFileLongGriderator::~MemFileLongGriderator() = default;

ReadGriderator* MemFileLongGriderator::Clone() { return grid->GetReadIterator(); }

MemFileDoubleGriderator::MemFileDoubleGriderator(MemFileGrid& g) : MemFileDoubleGriderator(g, WholeGrid(g)) {}

MemFileDoubleGriderator::MemFileDoubleGriderator(MemFileGrid& g, const GridRect& rect)
    : WriteGriderator(rect), grid(&g), cell(nullptr), lastX(0), lastY(-1) {
  if (!g.Contains(rect)) {
    extent = GridRect();
    position = extent.start;
  }
  WalkBounds(extent, &lastX, &lastY);
  if (extent.size.x > 0 && extent.size.y > 0) First();
}

MemFileDoubleGriderator::~MemFileDoubleGriderator() = default;

ReadGriderator* MemFileDoubleGriderator::Clone() { return grid->GetReadIterator(); }

CellFormat MemFileDoubleGriderator::DataFormat() { return grid->DataFormat(); }

}  // namespace grid9
