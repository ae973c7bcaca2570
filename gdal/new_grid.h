// A plain grid being created through GDAL's Create: the cells are written
// first, the header facts GDAL gives afterwards (bounds, coordinate system)
// and the value range found in the cells are set before the close, which
// writes the header and gives the file its name.
#pragma once

#include <grid9/grid9.h>

namespace grid9_gdal {

class NewPlainGrid final : public grid9::MemFileGrid {
 public:
  // A continuous grid of size cells, without bounds or coordinate system yet.
  NewPlainGrid(const char* path, grid9::GridPosition size, grid9::CellFormat format,
               const grid9::ColorInflections& colours, unsigned char nullTransparent,
               const grid9::RGBQUAD& nullColour);

  // Bounds as (x min, y min, x max, y max).
  void SetBounds(double xMin, double yMin, double xMax, double yMax) { header.SetMBR(xMin, yMin, xMax, yMax); }
  // At most 255 characters are kept.
  void SetCoordSys(const char* text) { header.SetCoordSys(text); }
  void SetRange(double lo, double hi) {
    header.SetMinVal(lo);
    header.SetMaxVal(hi);
  }
};

}  // namespace grid9_gdal
