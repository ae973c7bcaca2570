/*
 * Gathers a grid's figures at three levels: RowPart reduces a row to a Part, each worker joins its
 * rows into one Part per block of 32 rows, and WalkCells joins the blocks once the threads are
 * done. The block limits depend on the grid's height alone, so the floating-point sums run in one
 * order for any thread count. The workers share just the vector of parts, where each block has its
 * own slot, and an atomic count of finished rows.
 */
#include "cell_stats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"

namespace gridtool {

namespace {

// Rows in a block: the unit of work, and of the order the figures join in.
constexpr std::int32_t kBlockRows = 32;

// While values is 0, the fields lo, hi, mean and m2 are placeholders and not figures, so Join
// looks at values before it uses them.
struct Part {
  std::int64_t values = 0;  // cells with a value
  std::int64_t nulls = 0;
  double lo = 0, hi = 0, mean = 0, m2 = 0;
  long double sum = 0;  // for the reported mean, which should be exact
  std::vector<std::int64_t> classCells;
  std::int64_t unclassified = 0;

  // Joins the figures of the cells that follow (Chan, Golub and LeVeque's
  // pairwise update of the mean and the squared deviations).
  void Join(const Part& b) {
    // An empty part must not touch the range: its lo of 0 would pull the minimum of cells holding
    // 5 to 9 down to 0. Its nulls still count below.
    if (b.values > 0) {
      if (values == 0) {
        lo = b.lo;
        hi = b.hi;
        mean = b.mean;
        m2 = b.m2;
      } else {
        const double n = static_cast<double>(values + b.values);
        const double delta = b.mean - mean;
        lo = std::min(lo, b.lo);
        hi = std::max(hi, b.hi);
        mean += delta * (static_cast<double>(b.values) / n);
        // Joining {8} to {1, 3}: the mean is 2, m2 is 2, delta is 6 and n is 3. The mean becomes 2
        // + 6 * 1/3 = 4 and m2 becomes 2 + 0 + 36 * 2/3 = 26, which is 9 + 1 + 16. The count is
        // raised only afterwards, as both formulas need the old one.
        m2 += b.m2 + delta * delta * (static_cast<double>(values) * static_cast<double>(b.values) / n);
      }
      values += b.values;
      sum += b.sum;
    }
    nulls += b.nulls;
    unclassified += b.unclassified;
    for (std::size_t i = 0; i < classCells.size() && i < b.classCells.size(); ++i) classCells[i] += b.classCells[i];
  }
};

// The figures of one row: its values first compacted, then their sum and
// mean, and the squared deviations from that mean in a second pass (four
// running sums, always added in the same order).
Part RowPart(const double* row, std::int32_t n, int classes, std::vector<double>& values) {
  Part p;
  std::int32_t m = 0;
  for (std::int32_t x = 0; x < n; ++x) {
    // Every cell is stored at m, but m moves on only past a value, so the next cell overwrites a
    // null: 4, null, 7 leaves 4, 7 and m = 2. The buffer needs room for n entries.
    values[static_cast<std::size_t>(m)] = row[x];
    m += !IsNoValue(row[x]);
  }
  p.nulls = n - m;
  p.values = m;
  if (classes > 0) p.classCells.assign(static_cast<std::size_t>(classes), 0);
  // Without a value, v[0] would be a null and sum / m would divide by zero.
  if (m == 0) return p;
  const double* v = values.data();
  double lo = v[0], hi = v[0];
  long double sum = 0;
  for (std::int32_t i = 0; i < m; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
    sum += v[i];
  }
  const double mean = static_cast<double>(sum / m);
  double s[4] = {0, 0, 0, 0};
  std::int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double d = v[i + k] - mean;
      s[k] += d * d;
    }
  }
  for (; i < m; ++i) {
    const double d = v[i] - mean;
    s[0] += d * d;
  }
  p.lo = lo;
  p.hi = hi;
  p.sum = sum;
  p.mean = mean;
  p.m2 = (s[0] + s[1]) + (s[2] + s[3]);
  if (classes > 0) {
    for (std::int32_t j = 0; j < m; ++j) {
      const double c = v[j];
      // The range is tested before the cast, so the index fits classCells; the floor test sends
      // 2.5 to unclassified and not to class 2.
      if (c >= 0 && c < classes && c == std::floor(c)) {
        ++p.classCells[static_cast<std::size_t>(c)];
      } else {
        ++p.unclassified;
      }
    }
  }
  return p;
}

}  // namespace

double CellStats::StdDev() const {
  // Divides by the number of values, not by one less, and gives 0 when every cell is null.
  return cells > nulls ? std::sqrt(m2 / static_cast<double>(cells - nulls)) : 0;
}

CellStats WalkCells(const std::string& path, int classes, int threads) {
  grid9::GridPosition size;
  {
    OpenedGrid grid = OpenOrFail(path);
    size = grid->Size();
  }
  // Rounded up to count a short last block: 70 rows make 3 blocks, of 32, 32 and 6 rows.
  const std::int32_t blocks = (size.y + kBlockRows - 1) / kBlockRows;
  std::vector<Part> parts(static_cast<std::size_t>(blocks));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::int64_t> rowsDone{0};
  Progress progress("stats", size.y);
  // The bands are ranges of blocks, not of rows, so the loop multiplies by kBlockRows to find its
  // rows.
  ForEachRowBand(blocks, threads, 1, [&](std::int32_t first, std::int32_t last) {
    OpenedGrid grid = OpenOrFail(path);
    grid9::ReadGrideratorPtr cells(ReadCells(*grid, path));
    std::vector<double> row(static_cast<std::size_t>(size.x)), values(row.size());
    for (std::int32_t b = first; b < last; ++b) {
      Part block;
      if (classes > 0) block.classCells.assign(static_cast<std::size_t>(classes), 0);
      const std::int32_t top = b * kBlockRows, bottom = std::min(size.y, top + kBlockRows);
      for (std::int32_t y = top; y < bottom; ++y) {
        StopIfInterrupted();
        if (!grid9::ReadRow(*cells, y, row.data(), size.x)) FailRead(path);
        block.Join(RowPart(row.data(), size.x, classes, values));
      }
      parts[static_cast<std::size_t>(b)] = std::move(block);
      const std::int64_t done = rowsDone += bottom - top;
      if (std::this_thread::get_id() == caller) progress.Update(done);
    }
  });
  Part all;
  if (classes > 0) all.classCells.assign(static_cast<std::size_t>(classes), 0);
  for (const Part& p : parts) all.Join(p);
  CellStats s;
  s.cells = static_cast<std::int64_t>(size.x) * size.y;
  s.nulls = all.nulls;
  s.minValue = all.lo;
  s.maxValue = all.hi;
  s.m2 = all.m2;
  s.classCells = std::move(all.classCells);
  s.unclassified = all.unclassified;
  // Taken from the long double sum, not from the mean carried through the joins. With no values
  // the mean, minimum and maximum stay 0.
  if (all.values > 0) s.mean = static_cast<double>(all.sum / static_cast<long double>(all.values));
  return s;
}

}  // namespace gridtool
