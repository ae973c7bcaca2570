/*
 * Rounds doubles into integer cells and manages the storage of CellBuffer, which changes from
 * integers to doubles at most once and never back.
 */
#include "cell_buffer.h"

#include <algorithm>
#include <cmath>

#include "errors.h"

namespace gridtool {

void RoundToIntegerCells(const double* in, std::int32_t* out, std::int32_t n, std::int32_t columns,
                         std::int64_t first) {
  for (std::int32_t i = 0; i < n; ++i) {
    // With first 10, i 3 and 5 columns, cell 13 is named as column 3, row 2.
    if (!RoundToCell(in[i], &out[i]))
      Fail(Format("the value %g at column %lld, row %lld does not fit a 32-bit integer cell (use --type float)", in[i],
                  static_cast<long long>((first + i) % columns), static_cast<long long>((first + i) / columns)));
  }
}

void CellBuffer::Reserve(std::int64_t n) {
  reserved = n;
  if (integers) {
    ints.reserve(static_cast<std::size_t>(n));
  } else {
    doubles.reserve(static_cast<std::size_t>(n));
  }
}

void CellBuffer::ToDoubles() {
  integers = false;
  doubles.reserve(static_cast<std::size_t>(std::max<std::int64_t>(reserved, static_cast<std::int64_t>(ints.size()))));
  for (std::int32_t v : ints) doubles.push_back(static_cast<double>(v));
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<std::int32_t>().swap(ints);
}

}  // namespace gridtool
