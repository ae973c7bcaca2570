// The 32-bit codes of a scaled grid: doubles spread evenly between a minimum
// (code -2147483647) and a maximum (code 2147483647); -2147483648 stands for
// the value -2147483648.0, a cell without a value.
#pragma once

#include <cmath>
#include <cstdint>

#include "grid9/export.h"

namespace grid9 {

class GRID9_EXPORT ScaledCodes {
 public:
  ScaledCodes(double minV, double maxV)
      : minValue(minV), maxValue(maxV), longSpan(4294967294.0), valueSpan(maxV - minV) {}

  // The code of a value and the value of a code.
  std::int32_t Scale(double v) const;
  double Unscale(std::int32_t c) const {
    if (c == INT32_MIN) return -2147483648.0;
    if (c == -2147483647) return minValue;
    if (!std::isfinite(valueSpan)) return UnscaleWide(c);  // max - min overflows
    return (static_cast<double>(c) - (-2147483647.0)) / longSpan * valueSpan + minValue;
  }
  // Unscale for a range whose span overflows a double: the same formula in
  // halves of the values, which stay finite.
  double UnscaleWide(std::int32_t c) const;

 private:
  double minValue;
  double maxValue;
  double longSpan;
  double valueSpan;
};

}  // namespace grid9
