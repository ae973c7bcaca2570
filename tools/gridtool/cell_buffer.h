// The cells of a whole grid held in memory, row 0 (north) first, as an
// import reads them: 32-bit integers while every value is a whole number
// that fits a cell (half the memory of doubles), doubles from the first
// value that is not.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

// One value as an integer cell: kNoValue stays a cell without a value
// (INT32_MIN), any other value is rounded to the nearest integer (halves
// to even). False, with *out untouched, when the rounded value does not fit
// a cell (-2147483647 .. 2147483647; INT32_MIN is the code for no value)
// or is not a number.
inline bool RoundToCell(double v, std::int32_t* out) {
  if (v == grid9::kNoValueDouble) {
    *out = INT32_MIN;
    return true;
  }
  const double r = std::nearbyint(v);
  if (!(r >= -2147483647.0 && r <= 2147483647.0)) return false;
  *out = static_cast<std::int32_t>(r);
  return true;
}

// Rounds n values to integer cells (kNoValue stays a cell without a
// value); a value out of their range is a Failure naming its cell, counted
// from cell `first` of a grid of `columns` columns.
void RoundToIntegerCells(const double* in, std::int32_t* out, std::int32_t n, std::int32_t columns,
                         std::int64_t first);

class CellBuffer {
 public:
  // Room for n values, so that adding them never moves the buffer.
  void Reserve(std::int64_t n);

  // Adds one value; grid9::kNoValueDouble is a cell without a value.
  void Add(double v) {
    if (integers) {
      if (v >= -2147483648.0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<std::int32_t>(v)) &&
          (v != 0 || !std::signbit(v))) {
        ints.push_back(static_cast<std::int32_t>(v));
        return;
      }
      ToDoubles();
    }
    doubles.push_back(v);
  }

  // True while every value added is a whole number in the 32-bit range
  // (cells without a value included).
  bool Integers() const { return integers; }
  std::int64_t Count() const { return integers ? static_cast<std::int64_t>(ints.size()) : static_cast<std::int64_t>(doubles.size()); }
  double At(std::int64_t i) const { return integers ? static_cast<double>(ints[i]) : doubles[i]; }

  // Writes the cells into a new grid of columns x rows through runs of whole
  // rows: rounded to the nearest integer for integer cells (a value out of
  // their range is a Failure naming the cell), as they are otherwise.
  void WriteTo(grid9::WriteGrid& grid, std::int32_t columns, std::int32_t rows, bool integerCells,
               const std::string& shown) const;

 private:
  void ToDoubles();

  bool integers = true;
  std::int64_t reserved = 0;
  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
};

}  // namespace gridtool
