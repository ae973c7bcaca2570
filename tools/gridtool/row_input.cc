#include "row_input.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "errors.h"
#include "interrupt.h"
#include "parallel.h"

namespace gridtool {

// A grid and its griderator, opened by a reading thread.
struct RowInput::Reader {
  OpenedGrid grid;
  std::unique_ptr<grid9::ReadGriderator> cells;  // gone before its grid
};

RowInput::RowInput(const std::string& p, int t) : path(p), threads(t), grid(OpenOrFail(p)), source(grid.get()) {
  size = source->Size();
  cells.reset(ReadCells(*source, path));
}

RowInput::~RowInput() = default;

bool RowInput::OpenReaders(std::size_t wanted) {
  // Each reader maps the file once more: under a limit on the address
  // space (ulimit -v) the input is read through its one grid instead.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return false;
  while (!readersFailed && opened.size() < wanted) {
    NoteGridOpened();
    OpenedGrid extra(grid9::OpenGridFile(path.c_str()));
    if (!extra) NoteGridClosed();
    grid9::ReadGriderator* its = extra ? extra->GetReadIterator() : nullptr;
    if (its == nullptr) {
      // Short of something (memory, descriptors): fewer readers do.
      readersFailed = true;
      break;
    }
    opened.push_back(std::unique_ptr<Reader>(new Reader{std::move(extra), std::unique_ptr<grid9::ReadGriderator>(its)}));
    free.push_back(opened.back()->cells.get());
  }
  return !opened.empty();
}

grid9::ReadGriderator* RowInput::TakeReader() {
  std::lock_guard<std::mutex> hold(readersLock);
  grid9::ReadGriderator* r = free.back();
  free.pop_back();
  return r;
}

void RowInput::GiveBack(grid9::ReadGriderator* reader) {
  std::lock_guard<std::mutex> hold(readersLock);
  free.push_back(reader);
}

void RowInput::Read(grid9::ReadGriderator& cells, std::int32_t first, std::int32_t last) {
  const std::size_t width = static_cast<std::size_t>(size.x);
  if (!cells.MoveTo(grid9::GridPosition(0, first))) FailRead(path);
  // One run per step of rows whose cells a 32-bit count can hold.
  const std::int32_t step = std::max<std::int32_t>(1, INT32_MAX / size.x);
  for (std::int32_t y = first; y < last; y += step) {
    StopIfInterrupted();
    const std::int32_t n = std::min(step, last - y) * size.x;
    if (grid9::ReadRun(cells, rows.get() + static_cast<std::size_t>(y - from) * width, n) != n) FailRead(path);
  }
}

RowInput::RowInput(const std::string& p, grid9::ReadGrid& open) : path(p), source(&open) {
  size = source->Size();
  cells.reset(ReadCells(*source, path));
}

void RowInput::Load(std::int32_t first, std::int32_t last) {
  first = std::max<std::int32_t>(first, 0);
  last = std::min<std::int32_t>(last, size.y);
  if (last <= first) {
    from = to = first;
    return;
  }
  const std::size_t width = static_cast<std::size_t>(size.x);
  const std::size_t needed = static_cast<std::size_t>(last - first) * width;
  // Rows already held from `first` on move to the front; the rest are read.
  const std::int32_t kept = first >= from && first < to ? std::min(to, last) - first : 0;
  const std::size_t keptBytes = static_cast<std::size_t>(kept) * width * sizeof(double);
  const double* keptRows = rows.get() + static_cast<std::size_t>(kept > 0 ? first - from : 0) * width;
  if (held < needed) {
    // Not zeroed first: the threads that read the rows touch its pages first,
    // sharing out their faults.
    std::unique_ptr<double[]> grown(new double[needed]);
    if (kept > 0) std::memcpy(grown.get(), keptRows, keptBytes);
    rows = std::move(grown);
    held = needed;
  } else if (kept > 0) {
    std::memmove(rows.get(), keptRows, keptBytes);
  }
  const std::int32_t read = first + kept;
  from = first;
  to = read;
  if (read < last) {
    StopIfInterrupted();
    // Bands of at least 32 rows, each read through a grid of its own: the
    // readers are opened here, on the calling thread, and the input's own
    // grid is one of them.
    constexpr std::int32_t kReadRows = 32;
    const std::int32_t bands = std::min<std::int32_t>(threads, (last - read) / kReadRows);
    if (bands > 1 && OpenReaders(static_cast<std::size_t>(bands - 1))) {
      const std::int32_t start = read;
      free.push_back(cells.get());
      ForEachRowBand(last - read, static_cast<int>(free.size()), kReadRows, [&](std::int32_t a, std::int32_t b) {
        grid9::ReadGriderator* reader = TakeReader();
        try {
          Read(*reader, start + a, start + b);
        } catch (...) {
          GiveBack(reader);
          throw;
        }
        GiveBack(reader);
      });
      free.erase(std::find(free.begin(), free.end(), cells.get()));
    } else {
      Read(*cells, read, last);
    }
    to = last;
  }
}

const double* RowInput::Row(std::int32_t y) const {
  if (y < from || y >= to) Fail(Format("row %d of %s was asked for but not read", y, path.c_str()));
  return rows.get() + static_cast<std::size_t>(y - from) * size.x;
}

}  // namespace gridtool
