// The grid read from a source of bytes (see grid9/source.h).
#pragma once

#include <cstddef>
#include <memory>

#include "grid9/grid.h"
#include "grid9/source.h"

namespace grid9 {

// Opens the grid whose bytes `source` gives, keeping at most cacheBytes of
// decoded cells (see SourceOpenOptions). Null, with the reason, on failure.
ReadGrid* OpenSourceGrid(std::unique_ptr<ByteSource> source, std::size_t cacheBytes);

// The bytes of decoded cells a grid opened from a source holds now; 0 for
// any other grid.
std::size_t SourceCacheBytes(ReadGrid& grid);

}  // namespace grid9
