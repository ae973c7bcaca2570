/*
 * Builds griderators for compressed grids whose cells hold scaled codes. The derived class keeps
 * one converter made from minV and maxV, lends it to its base through UseCodes and forwards its
 * own conversions to it.
 */
#include "grid9/compressed.h"

namespace grid9 {

ReadGriderator* CompressedMemFileLongGriderator::Clone() { return grid->GetReadIterator(); }

ScaledCompressedMemFileLongGriderator::ScaledCompressedMemFileLongGriderator(CompressedMemFileGrid& g,
                                                                             double minV, double maxV)
    : ScaledCompressedMemFileLongGriderator(g, minV, maxV, GridRect(GridPosition(0, 0), g.Size())) {}

ScaledCompressedMemFileLongGriderator::ScaledCompressedMemFileLongGriderator(CompressedMemFileGrid& g,
                                                                             double minV, double maxV,
                                                                             const GridRect& rect)
    : CompressedMemFileLongGriderator(g, rect, kStoredScaled), scale(minV, maxV) {
  // The base is constructed before the member scale, so its address is handed over here, once the
  // converter exists.
  UseCodes(&scale);
}

ScaledCompressedMemFileLongGriderator::~ScaledCompressedMemFileLongGriderator() = default;

std::int32_t ScaledCompressedMemFileLongGriderator::Scale(double v) const { return scale.Scale(v); }

double ScaledCompressedMemFileLongGriderator::UnscaleWide(std::int32_t c) const { return scale.UnscaleWide(c); }

}  // namespace grid9
