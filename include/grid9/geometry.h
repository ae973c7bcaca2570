// Cell positions, grid sizes and rectangles of cells.
#pragma once

#include <cstdint>

#include "grid9/export.h"

namespace grid9 {

namespace detail {
// Signed 32-bit arithmetic that wraps instead of overflowing.
inline std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
}  // namespace detail

// A cell position (column x, row y), a size (width x, height y) or an offset.
class GRID9_EXPORT GridPosition {
 public:
  std::int32_t x;
  std::int32_t y;

  GridPosition() : x(0), y(0) {}
  GridPosition(std::int32_t px, std::int32_t py) : x(px), y(py) {}
  GridPosition(const GridPosition& other) : x(other.x), y(other.y) {}
  // Inline so that temporaries in hot loops cost no call.
  virtual ~GridPosition() {}

  std::int32_t X() const { return x; }
  std::int32_t Y() const { return y; }
  std::int32_t X(std::int32_t v) { return x = v; }
  std::int32_t Y(std::int32_t v) { return y = v; }
  std::int32_t IncX(std::int32_t d) { return x = detail::WrapAdd(x, d); }
  std::int32_t IncY(std::int32_t d) { return y = detail::WrapAdd(y, d); }
  std::int32_t DecX(std::int32_t d) { return x = detail::WrapSub(x, d); }
  std::int32_t DecY(std::int32_t d) { return y = detail::WrapSub(y, d); }

  GridPosition& operator+=(const GridPosition& o) {
    x = detail::WrapAdd(x, o.x);
    y = detail::WrapAdd(y, o.y);
    return *this;
  }
  GridPosition& operator-=(const GridPosition& o) {
    x = detail::WrapSub(x, o.x);
    y = detail::WrapSub(y, o.y);
    return *this;
  }
  const GridPosition& operator=(const GridPosition& o) {
    if (this != &o) {
      x = o.x;
      y = o.y;
    }
    return *this;
  }

  // True for sizes of 0 to 32767 in each direction; otherwise prints
  // "Error: invalid dimensions for creating a grid (x,y)." and returns false.
  bool ValidDimensions() const;
};

inline GridPosition operator+(const GridPosition& a, const GridPosition& b) {
  return GridPosition(detail::WrapAdd(a.x, b.x), detail::WrapAdd(a.y, b.y));
}
inline GridPosition operator-(const GridPosition& a, const GridPosition& b) {
  return GridPosition(detail::WrapSub(a.x, b.x), detail::WrapSub(a.y, b.y));
}
inline bool operator==(const GridPosition& a, const GridPosition& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const GridPosition& a, const GridPosition& b) { return !(a == b); }

// A rectangle of cells: a start cell and a size; bounds inclusive.
class GRID9_EXPORT GridRect {
 public:
  GridPosition start;
  GridPosition size;

  GridRect() {}
  GridRect(GridPosition s, GridPosition sz) : start(s), size(sz) {}
  // The first and the last cell, both inclusive.
  GridRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
      : start(x1, y1),
        size(detail::WrapAdd(detail::WrapSub(x2, x1), 1), detail::WrapAdd(detail::WrapSub(y2, y1), 1)) {}
  GridRect(const GridRect& o) : start(o.start), size(o.size) {}
  virtual ~GridRect() {}

  GridRect& operator=(const GridRect& o) {
    start = o.start;
    size = o.size;
    return *this;
  }

  const GridPosition& Start() const { return start; }
  const GridPosition& Size() const { return size; }
  const GridPosition Last() const { return start + size - GridPosition(1, 1); }
  bool Within(const GridPosition& p) const {
    const std::int32_t lastX = detail::WrapSub(detail::WrapAdd(start.x, size.x), 1);
    const std::int32_t lastY = detail::WrapSub(detail::WrapAdd(start.y, size.y), 1);
    return p.x >= start.x && p.x <= lastX && p.y >= start.y && p.y <= lastY;
  }
};

inline bool operator==(const GridRect& a, const GridRect& b) {
  return a.start.x == b.start.x && a.start.y == b.start.y && a.size.x == b.size.x && a.size.y == b.size.y;
}
inline bool operator!=(const GridRect& a, const GridRect& b) { return !(a == b); }

}  // namespace grid9
