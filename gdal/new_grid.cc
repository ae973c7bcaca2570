/*
 * Both constructors only forward to the library's in-memory grid: a new one starts with zeros for
 * its range and bounds, to be set before the close, and an existing one opens for reading and
 * writing.
 */
#include "new_grid.h"

namespace grid9_gdal {

PlainGrid::PlainGrid(const char* path, grid9::GridPosition size, grid9::CellFormat format,
                     const grid9::ColorInflections& colours, unsigned char nullTransparent,
                     const grid9::RGBQUAD& nullColour)
    : grid9::MemFileGrid(path, size, 0, 0, format, grid9::kContinuous, "", 0, 0, 0, 0, &colours, nullTransparent,
                         nullColour) {}

PlainGrid::PlainGrid(const char* path) : grid9::MemFileGrid(path, false, grid9::ReadWrite) {}

}  // namespace grid9_gdal
