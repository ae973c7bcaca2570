#include "row_output.h"

#include <cmath>
#include <map>
#include <mutex>

#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"

namespace gridtool {

namespace {

struct BandSummary {
  bool any = false;
  double lo = 0, hi = 0;
  std::int64_t nulls = 0;
};

}  // namespace

ComputedGrid::ComputedGrid(grid9::GridPosition s)
    : size(s), cells(new double[static_cast<std::size_t>(s.x) * static_cast<std::size_t>(s.y)]) {}

void ComputedGrid::Compute(int threads, bool integers, const std::string& label, const MakeBandRows& make) {
  std::mutex lock;
  std::map<std::int32_t, BandSummary> bands;  // by first row
  // Every thread opens its own grids; they count as one open grid here.
  OpenGridMark open;
  ForEachRowBand(size.y, threads, 8, [&](std::int32_t first, std::int32_t last) {
    std::unique_ptr<BandRows> work = make(first, last);
    // The calling thread runs the first band and shows its progress.
    std::unique_ptr<Progress> progress;
    if (first == 0) progress.reset(new Progress(label, static_cast<std::int64_t>(last - first) * size.x));
    BandSummary s;
    for (std::int32_t y = first; y < last; ++y) {
      StopIfInterrupted();
      double* row = cells.get() + static_cast<std::size_t>(y) * size.x;
      work->Row(y, row);
      for (std::int32_t x = 0; x < size.x; ++x) {
        double v = row[x];
        if (IsNoValue(v)) {
          ++s.nulls;
          continue;
        }
        if (integers) row[x] = v = std::nearbyint(v);
        if (!s.any || v < s.lo) s.lo = v;
        if (!s.any || v > s.hi) s.hi = v;
        s.any = true;
      }
      if (progress) progress->Update(static_cast<std::int64_t>(y - first + 1) * size.x);
    }
    std::lock_guard<std::mutex> hold(lock);
    bands[first] = s;
  });
  // In row order, so that the range is the one a single pass finds.
  for (const auto& band : bands) {
    const BandSummary& s = band.second;
    nulls += s.nulls;
    if (!s.any) continue;
    if (!any || s.lo < lo) lo = s.lo;
    if (!any || s.hi > hi) hi = s.hi;
    any = true;
  }
}

void ComputedGrid::Write(CreatedGrid& grid, bool integers, const std::string& shown) const {
  grid9::WriteGrideratorPtr out(grid->GetWriteIterator());
  if (out.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  std::vector<std::int32_t> whole(integers ? static_cast<std::size_t>(size.x) : 0);
  Progress progress("writing", static_cast<std::int64_t>(size.x) * size.y);
  out->First();
  for (std::int32_t y = 0; y < size.y; ++y) {
    const double* row = cells.get() + static_cast<std::size_t>(y) * size.x;
    std::int32_t written;
    if (integers) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        const double v = row[x];
        if (!IsNoValue(v) && !(v >= -2147483647.0 && v <= 2147483647.0))
          Fail(Format("the value %g at column %d, row %d does not fit a 32-bit integer cell (use --type float)", v, x,
                      y));
        whole[static_cast<std::size_t>(x)] = IsNoValue(v) ? INT32_MIN : static_cast<std::int32_t>(v);
      }
      written = grid9::WriteRun(*out, whole.data(), size.x);
    } else {
      written = grid9::WriteRun(*out, row, size.x);
    }
    if (written != size.x) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a cell was refused"));
    progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
  }
}

}  // namespace gridtool
