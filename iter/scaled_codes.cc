#include "grid9/detail/scaled_codes.h"

#include <cstring>

namespace grid9 {

namespace {

// Both ends finite while their distance is not: only then are the halves used.
bool WideRange(double minValue, double maxValue, double valueSpan) {
  return !std::isfinite(valueSpan) && std::isfinite(minValue) && std::isfinite(maxValue);
}

}  // namespace

// Codes: -2147483648 is a cell without a value, -2147483647 is minValue and
// 2147483647 is maxValue. NaN has no code of its own and is stored as a cell
// without a value. Values beyond the range, infinities included, are clamped
// to the code of the nearer end; with an empty range (minValue = maxValue)
// that is the side of minValue that the value lies on.
std::int32_t ScaledCodes::Scale(double v) const {
  static const double kNoValue = -2147483648.0;
  if (std::memcmp(&v, &kNoValue, sizeof v) == 0 || std::isnan(v)) return INT32_MIN;
  if (v == minValue) return -2147483647;
  if (v == maxValue) return INT32_MAX;  // what the formula gives, also for an infinite maximum
  if (valueSpan == 0.0) return v > minValue ? INT32_MAX : -2147483647;
  // A span that overflows (say -1.7e308 to 1.7e308) is taken in halves:
  // the quotient is the same and every term stays finite.
  const double t = WideRange(minValue, maxValue, valueSpan)
                       ? (v / 2 - minValue / 2) / (maxValue / 2 - minValue / 2) * longSpan - 2147483647.0
                       : (v - minValue) / valueSpan * longSpan - 2147483647.0;
  if (std::isnan(t)) return INT32_MIN;  // a range that is itself not a number
  if (t <= -2147483647.0) return -2147483647;
  if (t >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(t);
}

double ScaledCodes::UnscaleWide(std::int32_t c) const {
  const double fraction = (static_cast<double>(c) - (-2147483647.0)) / longSpan;
  if (!WideRange(minValue, maxValue, valueSpan)) return fraction * valueSpan + minValue;
  // The value's half lies between minValue / 2 and maxValue / 2; doubling it
  // stays finite. The top code gives maxValue exactly.
  if (c == INT32_MAX) return maxValue;
  return (minValue / 2 + fraction * (maxValue / 2 - minValue / 2)) * 2;
}

}  // namespace grid9
