// gridtool focal: a moving-window statistic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "parallel.h"
#include "ramps.h"
#include "row_input.h"
#include "row_output.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool focal IN OUT --stat mean|min|max|sum [--radius R]\n"
    "                      [--storage plain|rle|scaled] [--type int|float] [--threads N]\n"
    "\n"
    "Writes, for every cell, the statistic of the (2R + 1) x (2R + 1) window\n"
    "around it. Cells without a value and cells beyond the edge are left out; a\n"
    "window without any value gives a cell without a value. OUT keeps the size,\n"
    "bounds, coordinate system and null colour of IN, with the real range of the\n"
    "results and IN's colour ramp moved onto it (terrain when IN has none).\n"
    "\n"
    "  --stat     mean, min, max or sum\n"
    "  --radius   R, the cells on each side of the centre (default 1)\n"
    "  --storage  default: the storage of IN (scaled in place of rle for mean)\n"
    "  --type     default: float for mean, else the type of IN; int rounds\n"
    "  --threads  threads to use (default: GRIDTOOL_THREADS, else the cores)\n";

enum class Stat { kMean, kMin, kMax, kSum };

// The rows of one band. Source rows come in once each (plus the halo of the
// band's edges) and are kept in a ring of the window's rows, padded with
// cells without a value beyond the left and right edges.
class FocalRows : public BandRows {
 public:
  FocalRows(const RowInput& input, Stat s, std::int32_t rx, std::int32_t ry, bool exactSums, std::int32_t first)
      : reader(input),
        stat(s),
        width(input.Size().x),
        height(input.Size().y),
        xr(rx),
        yr(ry),
        sums(exactSums && (s == Stat::kSum || s == Stat::kMean)),
        ringRows(sums ? std::min(2 * ry + 2, height + 1) : std::min(2 * ry + 1, height)),
        nextSource(std::max(0, first - ry)),
        acc(static_cast<std::size_t>(width)),
        count(static_cast<std::size_t>(width)) {
    if (sums) {
      rowSums.assign(static_cast<std::size_t>(ringRows) * width, 0);
      rowCounts.assign(static_cast<std::size_t>(ringRows) * width, 0);
      prefixSum.resize(static_cast<std::size_t>(width) + 1);
      prefixCount.resize(static_cast<std::size_t>(width) + 1);
      windowSum.assign(static_cast<std::size_t>(width), 0);
      windowCount.assign(static_cast<std::size_t>(width), 0);
    } else {
      padded.assign(static_cast<std::size_t>(ringRows) * (width + 2 * xr), kNoValue);
    }
  }

  void Row(std::int32_t y, double* out) override {
    const std::int32_t top = std::max(0, y - yr);
    const std::int32_t bottom = std::min(height - 1, y + yr);
    if (sums) {
      SumRow(y, top, bottom, out);
    } else {
      WindowRow(top, bottom, out);
    }
  }

 private:
  // Brings the source rows up to `last` into the ring.
  void LoadThrough(std::int32_t last) {
    for (; nextSource <= last; ++nextSource) {
      const double* cells = reader.Row(nextSource);
      const std::size_t slot = static_cast<std::size_t>(nextSource % ringRows);
      if (sums) {
        RowSums(cells, rowSums.data() + slot * width, rowCounts.data() + slot * width);
      } else {
        std::copy(cells, cells + width, padded.data() + slot * (width + 2 * xr) + xr);
      }
    }
  }

  // Integer cells: the sums of each row's horizontal windows, exactly (in
  // 64-bit integers), from running sums along the row.
  void RowSums(const double* cells, std::int64_t* rowSum, std::int32_t* rowCount) {
    prefixSum[0] = 0;
    prefixCount[0] = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      const bool valid = !IsNoValue(cells[x]);
      prefixSum[x + 1] = prefixSum[x] + (valid ? static_cast<std::int64_t>(cells[x]) : 0);
      prefixCount[x + 1] = prefixCount[x] + (valid ? 1 : 0);
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t from = std::max(0, x - xr);
      const std::int32_t to = std::min(width, x + xr + 1);
      rowSum[x] = prefixSum[to] - prefixSum[from];
      rowCount[x] = prefixCount[to] - prefixCount[from];
    }
  }

  // The window's column of row sums runs down the band: the row entering
  // it is added, the row leaving it taken away.
  void SumRow(std::int32_t y, std::int32_t top, std::int32_t bottom, double* out) {
    LoadThrough(bottom);
    if (!started) {
      for (std::int32_t sy = top; sy <= bottom; ++sy) AddRow(sy, 1);
      started = true;
    } else {
      if (y + yr <= height - 1) AddRow(y + yr, 1);
      if (y - yr - 1 >= 0) AddRow(y - yr - 1, -1);
    }
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t n = windowCount[static_cast<std::size_t>(x)];
      const double sum = static_cast<double>(windowSum[static_cast<std::size_t>(x)]);
      out[x] = n == 0 ? kNoValue : stat == Stat::kMean ? sum / static_cast<double>(n) : sum;
    }
  }

  void AddRow(std::int32_t sy, int sign) {
    const std::size_t slot = static_cast<std::size_t>(sy % ringRows) * width;
    for (std::int32_t x = 0; x < width; ++x) {
      windowSum[static_cast<std::size_t>(x)] += sign * rowSums[slot + x];
      windowCount[static_cast<std::size_t>(x)] += sign * rowCounts[slot + x];
    }
  }

  // Any cells: every cell of the window in turn, row by row and along each
  // row, as a walk over the window would take them (the same sums to the
  // last bit), over the whole row at once.
  void WindowRow(std::int32_t top, std::int32_t bottom, double* out) {
    LoadThrough(bottom);
    const double start = stat == Stat::kMin   ? std::numeric_limits<double>::infinity()
                         : stat == Stat::kMax ? -std::numeric_limits<double>::infinity()
                                              : -0.0;  // -0.0 + v is v, for every v
    std::fill(acc.begin(), acc.end(), start);
    std::fill(count.begin(), count.end(), 0);
    double* a = acc.data();
    std::int32_t* n = count.data();
    const std::size_t stride = static_cast<std::size_t>(width + 2 * xr);
    for (std::int32_t sy = top; sy <= bottom; ++sy) {
      const double* row = padded.data() + static_cast<std::size_t>(sy % ringRows) * stride;
      for (std::int32_t dx = 0; dx <= 2 * xr; ++dx) {
        const double* q = row + dx;  // q[x] is the cell at x + dx - xr
        switch (stat) {
          case Stat::kMin:
            for (std::int32_t x = 0; x < width; ++x) {
              const bool valid = !IsNoValue(q[x]);
              a[x] = valid && q[x] < a[x] ? q[x] : a[x];
              n[x] += valid;
            }
            break;
          case Stat::kMax:
            for (std::int32_t x = 0; x < width; ++x) {
              const bool valid = !IsNoValue(q[x]);
              a[x] = valid && a[x] < q[x] ? q[x] : a[x];
              n[x] += valid;
            }
            break;
          default:
            for (std::int32_t x = 0; x < width; ++x) {
              const bool valid = !IsNoValue(q[x]);
              a[x] += valid ? q[x] : -0.0;
              n[x] += valid;
            }
            break;
        }
      }
    }
    for (std::int32_t x = 0; x < width; ++x)
      out[x] = n[x] == 0 ? kNoValue : stat == Stat::kMean ? a[x] / static_cast<double>(n[x]) : a[x];
  }

  RowReader reader;
  Stat stat;
  std::int32_t width, height, xr, yr;
  bool sums;
  std::int32_t ringRows;
  std::int32_t nextSource;
  bool started = false;
  std::vector<double> padded;
  std::vector<std::int64_t> rowSums, prefixSum, windowSum;
  std::vector<std::int32_t> rowCounts, prefixCount, windowCount;
  std::vector<double> acc;
  std::vector<std::int32_t> count;
};

}  // namespace

int RunFocal(const Arguments& arguments) {
  Args args("focal", arguments,
            {{"stat", true}, {"radius", true}, {"storage", true}, {"type", true}, {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "IN OUT");
  if (!args.Has("stat")) args.Usage("--stat is required");
  const std::string statName = args.Choice("stat", "mean", {"mean", "min", "max", "sum"});
  const Stat stat = statName == "mean" ? Stat::kMean : statName == "min" ? Stat::kMin : statName == "max" ? Stat::kMax : Stat::kSum;
  const std::int64_t radius = args.Integer("radius", 1, 0, 32767);
  args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  if (args.Has("type")) args.Choice("type", "int", {"int", "float"});
  const int threads = ThreadCount(args);
  grid9::SetEncodingThreads(threads);  // a run-length output's chunks
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  RefuseSameFile(in, out);

  grid9::GridHeader source = ReadHeaderOrFail(in);
  const bool integerValues = stat != Stat::kMean && IntegerCells(source);
  const Layout layout = ChooseLayout(args, source.Compression(), integerValues);
  const bool integers = IntegerCells(layout);

  std::unique_ptr<RowInput> input(new RowInput(in, threads));
  const grid9::GridPosition size = input->Size();
  // A window reaching past the grid adds no cells.
  const std::int32_t rx = static_cast<std::int32_t>(std::min<std::int64_t>(radius, size.x));
  const std::int32_t ry = static_cast<std::int32_t>(std::min<std::int64_t>(radius, size.y));
  const bool exactSums = IntegerCells(source);
  // A band of rows needs the window's rows above and below it as well.
  ComputedGrid results(
      size, threads, std::max<std::int32_t>(RowsPerBand(size.x, 1), ry), integers, "focal",
      [&](std::int32_t first, std::int32_t last) { input->Load(first - ry, last + ry); },
      [&](std::int32_t first, std::int32_t) {
        return std::unique_ptr<BandRows>(new FocalRows(*input, stat, rx, ry, exactSums, first));
      });
  grid9::GridHeader target = source;
  target.DataFormat(layout.format);
  target.Compression(layout.compression);
  target.Class(grid9::kContinuous);

  // The library writes beside the file the output names and renames over
  // it once complete: the one replacement (and the one directory sync).
  results.ComputeInto(
      ReplaceableTarget(out), out, target,
      [&](grid9::GridHeader& header, double lo, double hi) {
        header.minVal = lo;
        header.maxVal = hi;
        header.SetColors(DerivedRamp(source, lo, hi, RampNames()[0]));
      },
      [&](double v) {
        return Format("the %s values reach %g, beyond 32-bit integer cells (use --type float)", statName.c_str(), v);
      });
  input.reset();
  ReportWritten(out, size, layout, results.Lo(), results.Hi(), results.Nulls());
  return 0;
}

}  // namespace gridtool
