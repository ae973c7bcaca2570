#include "shading.h"

#include <algorithm>
#include <cmath>

namespace gridtool {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::int16_t HornShade(const double w[3][3], double cellWidth, double cellHeight, const Sun& sun) {
  // a b c / d e f / g h i, north row first.
  const double a = w[0][0], b = w[0][1], c = w[0][2];
  const double d = w[1][0], f = w[1][2];
  const double g = w[2][0], h = w[2][1], i = w[2][2];
  const double dzdx = ((c + 2 * f + i) - (a + 2 * d + g)) / (8 * cellWidth);
  const double dzdy = ((g + 2 * h + i) - (a + 2 * b + c)) / (8 * cellHeight);
  const double slope = std::atan(sun.zFactor * std::sqrt(dzdx * dzdx + dzdy * dzdy));
  double aspect = std::atan2(dzdy, -dzdx);
  if (aspect < 0) aspect += 2 * kPi;
  const double zenith = (90.0 - sun.altitudeDegrees) * kPi / 180.0;
  double azimuthMath = 360.0 - sun.azimuthDegrees + 90.0;
  if (azimuthMath >= 360.0) azimuthMath -= 360.0;
  const double azimuth = azimuthMath * kPi / 180.0;
  const double shade = 255.0 * (std::cos(zenith) * std::cos(slope) +
                                std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect));
  return static_cast<std::int16_t>(std::lround(std::clamp(shade, 0.0, 255.0)));
}

EdgeClampedShape::EdgeClampedShape(std::int32_t radius, grid9::GridPosition size)
    : window(radius, radius), gridSize(size) {}

void EdgeClampedShape::SetCenter(const grid9::GridPosition& c) {
  grid9::HoodShape::SetCenter(c);
  window.SetCenter(c);
  FirstPos();
}

grid9::GridPosition EdgeClampedShape::NearestCell(const grid9::GridPosition& p) {
  return grid9::GridPosition(std::clamp(p.x, 0, gridSize.x - 1), std::clamp(p.y, 0, gridSize.y - 1));
}

const grid9::GridPosition& EdgeClampedShape::FirstPos() {
  current = NearestCell(window.FirstPos());
  return current;
}

const grid9::GridPosition& EdgeClampedShape::NextPos() {
  current = NearestCell(window.NextPos());
  return current;
}

bool EdgeClampedShape::IsDone() { return window.IsDone(); }

}  // namespace gridtool
