// Hillshading by the method of Horn (1981), as GIS hillshade tools do it.
#pragma once

#include <cstdint>

#include <grid9/grid9.h>

namespace gridtool {

struct Sun {
  double azimuthDegrees = 315;  // clockwise from north
  double altitudeDegrees = 45;  // above the horizon
  double zFactor = 1;           // multiplies the cell values
};

// The shading 0 (fully shaded) to 255 (fully lit) of the centre of a 3 x 3
// window of values w[row][column], row 0 to the north, whose cells are
// cellWidth by cellHeight map units.
std::int16_t HornShade(const double w[3][3], double cellWidth, double cellHeight, const Sun& sun);

// A rectangular window whose cells outside the grid are replaced by the
// nearest cell inside it, so that a Hood over it reads edge neighbours as
// the nearest cell of the grid.
class EdgeClampedShape : public grid9::HoodShape {
 public:
  EdgeClampedShape(std::int32_t radius, grid9::GridPosition gridSize);
  void SetCenter(const grid9::GridPosition& c) override;
  // The cell of the grid nearest to p.
  grid9::GridPosition NearestCell(const grid9::GridPosition& p) override;
  const grid9::GridPosition& FirstPos() override;
  const grid9::GridPosition& NextPos() override;
  bool IsDone() override;

 private:
  grid9::RectHoodShape window;  // walks the window itself
  grid9::GridPosition gridSize;
};

}  // namespace gridtool
