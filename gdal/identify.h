// Whether the first bytes of a file are those of a grid9 header that the
// driver can open, without reading further.
#pragma once

#include <cstddef>

namespace grid9_gdal {

// True when bytes (the first `count` of a file) begin a grid9 header block
// with the id text, 1 to 32767 columns and rows, a known compression code
// and class code, at most 255 colours, and 32-bit cells if compressed.
// A file cut short after these bytes is still claimed: opening it then
// reports the damage.
bool LooksLikeGrid(const unsigned char* bytes, std::size_t count);

}  // namespace grid9_gdal
