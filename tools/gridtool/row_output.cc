#include "row_output.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Room for every result, straight from the system and in large pages where
// it has them: a page fault per 4 KiB of results would cost more than
// computing them. Its pages are first touched by the threads that compute
// into them, so that their zeroing is shared out too.
std::unique_ptr<double[], ComputedGrid::Unmap> KeptCells(std::size_t cells) {
  const std::size_t bytes = std::max<std::size_t>(cells, 1) * sizeof(double);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without large pages, small ones do
#endif
  return std::unique_ptr<double[], ComputedGrid::Unmap>(static_cast<double*>(p), ComputedGrid::Unmap{bytes});
}

}  // namespace

void ComputedGrid::Unmap::operator()(double* p) const {
  if (p != nullptr) munmap(p, bytes);
}

ComputedGrid::ComputedGrid(grid9::GridPosition s, int t, std::int32_t rows, bool ints, std::string l, LoadBand ld,
                           MakeBandRows mk)
    : size(s),
      threads(t),
      bandRows(std::max<std::int32_t>(rows, 1)),
      integers(ints),
      label(std::move(l)),
      load(std::move(ld)),
      make(std::move(mk)) {}

void ComputedGrid::ComputeBand(std::int32_t first, std::int32_t last, double* out, Summary* summary) {
  load(first, last);
  std::mutex lock;
  std::map<std::int32_t, Summary> parts;  // by first row
  const std::size_t width = static_cast<std::size_t>(size.x);
  ForEachRowBand(last - first, threads, 8, [&](std::int32_t from, std::int32_t to) {
    std::unique_ptr<BandRows> work = make(first + from, first + to);
    Summary s;
    for (std::int32_t y = first + from; y < first + to; ++y) {
      StopIfInterrupted();
      double* row = out + static_cast<std::size_t>(y - first) * width;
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
    }
    std::lock_guard<std::mutex> hold(lock);
    parts[from] = s;
  });
  // In row order, so that the range is the one a single pass finds.
  for (const auto& part : parts) {
    const Summary& s = part.second;
    summary->nulls += s.nulls;
    if (!s.any) continue;
    if (!summary->any || s.lo < summary->lo) summary->lo = s.lo;
    if (!summary->any || s.hi > summary->hi) summary->hi = s.hi;
    summary->any = true;
  }
}

void ComputedGrid::Compute() {
  const std::size_t width = static_cast<std::size_t>(size.x);
  const std::int64_t cells = static_cast<std::int64_t>(size.x) * size.y;
  const bool keep = cells <= KeptResultBytes() / static_cast<std::int64_t>(sizeof(double));
  std::vector<double> band;
  if (keep) {
    kept = KeptCells(static_cast<std::size_t>(cells));
  } else {
    band.resize(static_cast<std::size_t>(bandRows) * width);
  }
  Summary all;
  Progress progress(label, cells);
  for (std::int32_t first = 0; first < size.y; first += bandRows) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    ComputeBand(first, last, keep ? kept.get() + static_cast<std::size_t>(first) * width : band.data(), &all);
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  any = all.any;
  lo = all.lo;
  hi = all.hi;
  nulls = all.nulls;
}

void ComputedGrid::WriteRows(grid9::WriteGriderator& out, const double* rows, std::int32_t first, std::int32_t last,
                             std::vector<std::int32_t>& whole, const std::string& shown) const {
  const std::size_t width = static_cast<std::size_t>(size.x);
  whole.resize(integers ? width : 0);
  for (std::int32_t y = first; y < last; ++y) {
    const double* row = rows + static_cast<std::size_t>(y - first) * width;
    std::int32_t written;
    if (integers) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        const double v = row[x];
        if (!IsNoValue(v) && !(v >= -2147483647.0 && v <= 2147483647.0))
          Fail(Format("the value %s at column %d, row %d does not fit a 32-bit integer cell (use --type float)",
                      ShortestNumber(v).c_str(), x, y));
        whole[static_cast<std::size_t>(x)] = IsNoValue(v) ? INT32_MIN : static_cast<std::int32_t>(v);
      }
      written = grid9::WriteRun(out, whole.data(), size.x);
    } else {
      written = grid9::WriteRun(out, row, size.x);
    }
    if (written != size.x) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a cell was refused"));
  }
}

void ComputedGrid::Write(CreatedGrid& grid, const std::string& shown) {
  grid9::WriteGrideratorPtr out(grid->GetWriteIterator());
  if (out.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  const std::size_t width = static_cast<std::size_t>(size.x);
  std::vector<std::int32_t> whole;
  std::vector<double> band(!kept ? static_cast<std::size_t>(bandRows) * width : 0);
  Progress progress("writing", static_cast<std::int64_t>(size.x) * size.y);
  out->First();
  for (std::int32_t first = 0; first < size.y; first += bandRows) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    const double* rows = kept ? kept.get() + static_cast<std::size_t>(first) * width : nullptr;
    if (!kept) {
      Summary ignored;
      ComputeBand(first, last, band.data(), &ignored);
      rows = band.data();
    }
    WriteRows(*out, rows, first, last, whole, shown);
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  kept.reset();
}

namespace {

// The one thread that writes a band into the new grid while the next band
// is computed: only it uses the grid until it is joined. Joined before it
// goes, also when the work fails, and its failure is thrown by Join.
class BandWriter {
 public:
  BandWriter() = default;
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;
  ~BandWriter() {
    if (thread.joinable()) thread.join();
  }
  // Runs write on the writing thread, or here when no thread can be started.
  void Start(std::function<void()> write) {
    Join();
    job = std::move(write);
    try {
      thread = std::thread([this] {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      job();
    }
  }
  void Join() {
    if (thread.joinable()) thread.join();
    if (failure) {
      std::exception_ptr f = failure;
      failure = nullptr;
      std::rethrow_exception(f);
    }
  }

 private:
  std::function<void()> job;
  std::thread thread;
  std::exception_ptr failure;
};

}  // namespace

void ComputedGrid::ComputeAndWrite(CreatedGrid& grid, const std::string& shown,
                                   const std::function<std::string(double)>& beyond) {
  grid9::WriteGrideratorPtr out(grid->GetWriteIterator());
  if (out.operator->() == nullptr) Fail("cannot write the cells of " + shown);
  const std::size_t width = static_cast<std::size_t>(size.x);
  std::vector<double> bands[2];
  for (auto& band : bands) band.resize(static_cast<std::size_t>(std::min(bandRows, size.y)) * width);
  std::vector<std::int32_t> whole;
  Summary all;
  Progress progress(label, static_cast<std::int64_t>(size.x) * size.y);
  out->First();
  BandWriter writer;
  int next = 0;
  for (std::int32_t first = 0; first < size.y; first += bandRows, next ^= 1) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    double* rows = bands[next].data();
    ComputeBand(first, last, rows, &all);
    if (integers && all.any && (all.lo < -2147483647.0 || all.hi > 2147483647.0)) {
      writer.Join();
      Fail(beyond(all.lo < -2147483647.0 ? all.lo : all.hi));
    }
    writer.Start([&, rows, first, last] { WriteRows(*out, rows, first, last, whole, shown); });
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  writer.Join();
  any = all.any;
  lo = all.lo;
  hi = all.hi;
  nulls = all.nulls;
}

void ComputedGrid::ComputeInto(const std::string& path, const std::string& shown, grid9::GridHeader& target,
                               const Finish& finish, const std::function<std::string(double)>& beyond) {
  if (target.Compression() == grid9::kScaledRunLength) {
    Compute();
    if (integers && any && (lo < -2147483647.0 || hi > 2147483647.0)) Fail(beyond(lo < -2147483647.0 ? lo : hi));
    finish(target, lo, hi);
    CreatedGrid grid = CreateOrFail(path, shown, target);
    Write(grid, shown);
    StopIfInterrupted();
    grid.Close();
    return;
  }
  finish(target, 0, 0);
  CreatedGrid grid = CreateOrFail(path, shown, target);
  ComputeAndWrite(grid, shown, beyond);
  finish(target, lo, hi);
  if (!grid->SetValueRange(target.minVal, target.maxVal)) Fail("cannot write the header of " + shown);
  grid->SetColors(target.inflections);
  StopIfInterrupted();  // the close may replace the target: not once interrupted
  grid.Close();
}

}  // namespace gridtool
