// Window arithmetic for the neighbourhood shapes, done in 64 bits so that no
// centre or radius makes a start, last cell or size overflow.
#pragma once

#include <cstdint>
#include <limits>

namespace grid9 {
namespace detail {

// One axis of a window: its first cell and its size (negative when the
// radius is negative, which makes an empty window).
struct WindowAxis {
  std::int32_t start;
  std::int32_t size;
};

inline std::int32_t ClampToInt32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Radii are kept within -limit … limit; the sign (empty walk or not) stays.
inline std::int32_t ClampRadius(std::int32_t r, std::int32_t limit) {
  if (r > limit) return limit;
  if (r < -limit) return -limit;
  return r;
}

// The window centre - radius … centre + radius. A window reaching past the
// 32-bit range is cut at its end, so it holds only representable cells. A
// negative radius keeps its size of 2 × radius + 1 (below zero): an empty
// window starting at centre - radius.
inline WindowAxis MakeWindowAxis(std::int32_t centre, std::int32_t radius) {
  const std::int64_t lo = static_cast<std::int64_t>(centre) - radius;
  const std::int64_t hi = static_cast<std::int64_t>(centre) + radius;
  WindowAxis a;
  a.start = ClampToInt32(lo);
  if (radius >= 0) {
    a.size = static_cast<std::int32_t>(static_cast<std::int64_t>(ClampToInt32(hi)) - a.start + 1);
  } else {
    a.size = static_cast<std::int32_t>(2 * static_cast<std::int64_t>(radius) + 1);
  }
  return a;
}

// The last cell of an axis (below start for an empty one), without wrapping.
inline std::int64_t AxisLast(std::int32_t start, std::int32_t size) {
  return static_cast<std::int64_t>(start) + size - 1;
}

inline bool WithinAxis(std::int32_t p, std::int32_t start, std::int64_t last) { return p >= start && p <= last; }

// Lower bound first, then upper bound, as NearestCell compares them; this
// also fixes the result for an empty window.
inline std::int32_t ClampIntoAxis(std::int32_t p, std::int32_t start, std::int64_t last) {
  if (p < start) return start;
  if (p > last) return ClampToInt32(last);
  return p;
}

}  // namespace detail
}  // namespace grid9
