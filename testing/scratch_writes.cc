// The library's tests write scratch grids only: they turn durable writes off
// for the whole test program, so that their closes leave the writing to the
// system and do not hold up other tests running beside them. What the syncs
// do is shown by DurableCloseTest, which traces a program of its own that
// keeps the default.
#include "grid9/gridfile.h"

namespace {

const bool kScratchGrids = (grid9::SetDurableWrites(false), true);

}  // namespace
