// A plain grid whose header facts the driver sets before the close: the
// bounds and coordinate system GDAL gives (at any time, in Create and in
// update mode alike) and the value range found in the cells (SetValueRange).
// The close writes the header (and, for a new grid, gives the file its name).
#pragma once

#include <grid9/grid9.h>

namespace grid9_gdal {

class PlainGrid final : public grid9::MemFileGrid {
 public:
  // A new continuous grid of size cells, without bounds or coordinate system yet.
  PlainGrid(const char* path, grid9::GridPosition size, grid9::CellFormat format,
            const grid9::ColorInflections& colours, unsigned char nullTransparent, const grid9::RGBQUAD& nullColour);
  // An existing plain grid, opened for update.
  explicit PlainGrid(const char* path);

  // Bounds as (x min, y min, x max, y max).
  void SetBounds(double xMin, double yMin, double xMax, double yMax) { header.SetMBR(xMin, yMin, xMax, yMax); }
  // At most 255 characters are kept.
  void SetCoordSys(const char* text) { header.SetCoordSys(text); }
};

}  // namespace grid9_gdal
