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

namespace {

// Write griderators of the new grid for rows of their own, one per part of a
// band: the grid makes and deletes them on one thread at a time, and they
// write on as many as there are.
class PartWriter {
 public:
  PartWriter(CreatedGrid& g, std::mutex& l, std::int32_t first, std::int32_t last, std::int32_t width,
             const std::string& shown)
      : lock(l) {
    std::lock_guard<std::mutex> hold(lock);
    cells = g->GetWriteIterator(grid9::GridRect(grid9::GridPosition(0, first), grid9::GridPosition(width, last - first)));
    if (cells == nullptr) Fail("cannot write the cells of " + shown);
    cells->First();
  }
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;
  ~PartWriter() {
    std::lock_guard<std::mutex> hold(lock);
    grid9::WriteGrideratorPtr gone(cells);
  }
  grid9::WriteGriderator& operator*() const { return *cells; }

 private:
  std::mutex& lock;
  grid9::WriteGriderator* cells = nullptr;
};

}  // namespace

void ComputedGrid::ComputeBand(std::int32_t first, std::int32_t last, double* out, bool computed, CreatedGrid* grid,
                               const std::string& shown, Summary* summary) {
  if (!computed) load(first, last);
  std::mutex lock;
  std::map<std::int32_t, Summary> parts;  // by first row
  const std::size_t width = static_cast<std::size_t>(size.x);
  ForEachRowBand(last - first, threads, 8, [&](std::int32_t from, std::int32_t to) {
    std::unique_ptr<BandRows> work = computed ? nullptr : make(first + from, first + to);
    std::unique_ptr<PartWriter> cells(grid ? new PartWriter(*grid, lock, first + from, first + to, size.x, shown) : nullptr);
    std::vector<double> own(out ? 0 : width);
    std::vector<std::int32_t> whole;
    Summary s;
    for (std::int32_t y = first + from; y < first + to; ++y) {
      StopIfInterrupted();
      double* row = out ? out + static_cast<std::size_t>(y - first) * width : own.data();
      if (!computed) {
        work->Row(y, row);
        Summarize(row, &s);
      }
      // A row that cannot be written is reported once the band is done, the
      // first in row order: its part goes on finding the range.
      if (cells && s.refused.empty()) s.refused = WriteRow(**cells, row, y, whole, shown);
    }
    std::lock_guard<std::mutex> hold(lock);
    parts[from] = s;
  });
  // In row order, so that the range is the one a single pass finds.
  for (const auto& part : parts) {
    const Summary& s = part.second;
    if (summary->refused.empty()) summary->refused = s.refused;
    summary->nulls += s.nulls;
    if (!s.any) continue;
    if (!summary->any || s.lo < summary->lo) summary->lo = s.lo;
    if (!summary->any || s.hi > summary->hi) summary->hi = s.hi;
    summary->any = true;
  }
  // Written here: a run-length output encodes the band's chunks while the
  // next bands are made.
  if (grid != nullptr && summary->refused.empty()) grid9::RowsWritten(**grid, first, last);
}

void ComputedGrid::Summarize(double* row, Summary* s) const {
  for (std::int32_t x = 0; x < size.x; ++x) {
    double v = row[x];
    if (IsNoValue(v)) {
      ++s->nulls;
      continue;
    }
    if (integers) row[x] = v = std::nearbyint(v);
    if (!s->any || v < s->lo) s->lo = v;
    if (!s->any || v > s->hi) s->hi = v;
    s->any = true;
  }
}

void ComputedGrid::Compute() {
  const std::size_t width = static_cast<std::size_t>(size.x);
  const std::int64_t cells = static_cast<std::int64_t>(size.x) * size.y;
  const bool keep = cells <= KeptResultBytes() / static_cast<std::int64_t>(sizeof(double));
  if (keep) kept = KeptCells(static_cast<std::size_t>(cells));
  Summary all;
  Progress progress(label, cells);
  for (std::int32_t first = 0; first < size.y; first += bandRows) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    // Results that are not kept are only summed up, a row at a time.
    ComputeBand(first, last, keep ? kept.get() + static_cast<std::size_t>(first) * width : nullptr, false, nullptr,
                std::string(), &all);
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  any = all.any;
  lo = all.lo;
  hi = all.hi;
  nulls = all.nulls;
}

std::string ComputedGrid::WriteRow(grid9::WriteGriderator& out, const double* row, std::int32_t y,
                                   std::vector<std::int32_t>& whole, const std::string& shown) const {
  std::int32_t written;
  if (integers) {
    whole.resize(static_cast<std::size_t>(size.x));
    for (std::int32_t x = 0; x < size.x; ++x) {
      const double v = row[x];
      if (!IsNoValue(v) && !(v >= -2147483647.0 && v <= 2147483647.0))
        return Format("the value %s at column %d, row %d does not fit a 32-bit integer cell (use --type float)",
                      ShortestNumber(v).c_str(), x, y);
      whole[static_cast<std::size_t>(x)] = IsNoValue(v) ? INT32_MIN : static_cast<std::int32_t>(v);
    }
    written = grid9::WriteRun(out, whole.data(), size.x);
  } else {
    written = grid9::WriteRun(out, row, size.x);
  }
  if (written != size.x) Fail("cannot write the cells of " + shown + ": " + LibraryReason("a cell was refused"));
  return std::string();
}

void ComputedGrid::Write(CreatedGrid& grid, const std::string& shown) {
  const std::size_t width = static_cast<std::size_t>(size.x);
  Progress progress("writing", static_cast<std::int64_t>(size.x) * size.y);
  for (std::int32_t first = 0; first < size.y; first += bandRows) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    // Kept results are written as they are, the others computed once more.
    Summary written;
    ComputeBand(first, last, kept ? kept.get() + static_cast<std::size_t>(first) * width : nullptr, kept != nullptr,
                &grid, shown, &written);
    if (!written.refused.empty()) Fail(written.refused);
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  kept.reset();
}

namespace {

// A thread that writes a band into the new grid while later bands are
// computed. Joined before it goes, also when the work fails, and its
// failure is thrown by Join.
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
  Summary all;
  Progress progress(label, static_cast<std::int64_t>(size.x) * size.y);
  const std::size_t width = static_cast<std::size_t>(size.x);
  // With one thread each band is written as it is computed. With more, the
  // threads compute a band into memory and a writing thread takes it while
  // the next bands are computed, each band through a griderator of its own:
  // one unbroken stretch of the file, whose writeback the library starts as
  // the band is done (many small stretches, one per part, would leave the
  // whole file to the close's sync). Two writers at once keep up with the
  // threads that compute; more only take their cores.
  const int writers = std::min(threads - 1, 2);
  // Declared before the writers, which are joined as they go and use them.
  std::mutex lock;  // the grid makes and deletes griderators on one thread at a time
  const std::size_t slots = static_cast<std::size_t>(std::max(writers, 0)) + 1;
  // Not zeroed first: the threads that compute a band touch its pages first.
  std::vector<std::unique_ptr<double[]>> rows(slots);
  std::vector<std::unique_ptr<BandWriter>> writing;
  for (std::size_t i = 0; i < slots; ++i) writing.emplace_back(new BandWriter);
  // Waits for every band's writer, the oldest first.
  std::size_t slot = 0;
  auto joinAll = [&] {
    for (std::size_t i = 0; i < writing.size(); ++i) writing[(slot + i) % writing.size()]->Join();
  };
  for (std::int32_t first = 0; first < size.y; first += bandRows, slot = (slot + 1) % writing.size()) {
    const std::int32_t last = std::min(size.y, first + bandRows);
    if (writers <= 0) {
      ComputeBand(first, last, nullptr, false, &grid, shown, &all);
    } else {
      writing[slot]->Join();
      if (!rows[slot]) rows[slot].reset(new double[static_cast<std::size_t>(std::min(bandRows, size.y)) * width]);
      ComputeBand(first, last, rows[slot].get(), false, nullptr, shown, &all);
    }
    if (integers && all.any && (all.lo < -2147483647.0 || all.hi > 2147483647.0)) {
      joinAll();
      Fail(beyond(all.lo < -2147483647.0 ? all.lo : all.hi));
    }
    if (!all.refused.empty()) Fail(all.refused);
    if (writers > 0) {
      const double* band = rows[slot].get();
      writing[slot]->Start([&, band, first, last] {
        {
          PartWriter cells(grid, lock, first, last, size.x, shown);
          std::vector<std::int32_t> whole;
          for (std::int32_t y = first; y < last; ++y) {
            const std::string refused =
                WriteRow(*cells, band + static_cast<std::size_t>(y - first) * width, y, whole, shown);
            if (!refused.empty()) Fail(refused);
          }
        }
        // A run-length output encodes the band's chunks while the next are made.
        grid9::RowsWritten(*grid, first, last);
      });
    }
    progress.Update(static_cast<std::int64_t>(last) * size.x);
  }
  joinAll();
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
