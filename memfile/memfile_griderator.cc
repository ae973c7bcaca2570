// Construction and the out-of-line operations of the uncompressed
// griderators; the walk and the value operations are inline.
#include "grid9/memfile.h"
#include "grid9/detail/walk_bounds.h"
#include "memfile/memfile_double_griderator.h"
#include "memfile/memfile_impl.h"
#include "platform/file_sync.h"

namespace grid9 {

namespace {

GridRect WholeGrid(MemFileGrid& g) { return GridRect(GridPosition(0, 0), g.Size()); }

}  // namespace

// A rectangle that is empty or leaves the grid (or a grid with nothing
// mapped) gives an empty extent (SettleExtent). With durable writes on, the
// runs a griderator writes start their pages' writeback as they go, so that
// the close's sync waits for the last of them only.

MemFileLongGriderator::MemFileLongGriderator(MemFileGrid& g) : MemFileLongGriderator(g, WholeGrid(g)) {}

MemFileLongGriderator::MemFileLongGriderator(MemFileGrid& g, const GridRect& rect)
    : StoredWalk(rect, g.Contains(rect), g.pData(), 4 * static_cast<std::ptrdiff_t>(g.Size().x), kStoredInt32,
                     nullptr),
      grid(&g) {
  if (Syncing() && g.impl->view != nullptr) StartWritebackOf(g.impl->file, g.impl->view, &g.impl->flush);
}

MemFileLongGriderator::~MemFileLongGriderator() = default;

ReadGriderator* MemFileLongGriderator::Clone() { return grid->GetReadIterator(); }

MemFileDoubleGriderator::MemFileDoubleGriderator(MemFileGrid& g) : MemFileDoubleGriderator(g, WholeGrid(g)) {}

MemFileDoubleGriderator::MemFileDoubleGriderator(MemFileGrid& g, const GridRect& rect)
    : StoredWalk(rect, g.Contains(rect), g.pData(), 8 * static_cast<std::ptrdiff_t>(g.Size().x), kStoredDouble,
                     nullptr),
      grid(&g) {
  if (Syncing() && g.impl->view != nullptr) StartWritebackOf(g.impl->file, g.impl->view, &g.impl->flush);
}

MemFileDoubleGriderator::~MemFileDoubleGriderator() = default;

ReadGriderator* MemFileDoubleGriderator::Clone() { return grid->GetReadIterator(); }

}  // namespace grid9
