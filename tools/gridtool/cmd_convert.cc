// gridtool convert: a grid rewritten in another storage kind.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "cell_buffer.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool convert IN OUT --storage plain|rle|scaled [--type int|float]\n"
    "                        [--threads N]\n"
    "\n"
    "Rewrites a grid file in another storage kind, keeping its header (size,\n"
    "range, bounds, coordinate system, colours or classes, null colour) and its\n"
    "hillshade layer.\n"
    "\n"
    "  --storage  plain, rle (run-length integers) or scaled (run-length codes of\n"
    "             floating-point values between the header's minimum and maximum;\n"
    "             the range is widened when cells lie outside it)\n"
    "  --type     int or float; default: the type of IN. int rounds values to the\n"
    "             nearest integer. Without --type, rle takes floating-point values\n"
    "             that are not all whole numbers as scaled.\n"
    "  --threads  threads that encode the chunks of rle and scaled output (default:\n"
    "             $GRIDTOOL_THREADS, else the cores, at most 16); the file is the\n"
    "             same with any number\n";

struct Scan {
  bool allWhole = true;
  bool any = false;
  double lo = 0, hi = 0;
};

Scan ScanCells(grid9::ReadGrid& grid, const std::string& path) {
  Scan s;
  grid9::ReadGrideratorPtr cells(ReadCells(grid, path));
  const grid9::GridPosition size = grid.Size();
  std::vector<double> row(static_cast<std::size_t>(size.x));
  Progress progress("convert: checking", static_cast<std::int64_t>(size.x) * size.y);
  cells->First();
  for (std::int32_t y = 0; y < size.y; ++y) {
    if (grid9::ReadRun(*cells, row.data(), size.x) != size.x) FailRead(path);
    for (const double v : row) {
      if (IsNoValue(v)) continue;
      if (!s.any || v < s.lo) s.lo = v;
      if (!s.any || v > s.hi) s.hi = v;
      s.any = true;
      if (v != std::floor(v) || v < -2147483647.0 || v > 2147483647.0) s.allWhole = false;
    }
    progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
  }
  return s;
}

// Rows of a band of the copy: about 1 MiB of cells.
std::int32_t CopyBandRows(std::int32_t width) {
  return std::clamp<std::int32_t>((1 << 18) / std::max<std::int32_t>(width, 1), 16, 1024);
}

// Copies rows [first, last) from `from` to `to`, both standing on the
// first of them: integers as they are between integer cells, else as
// doubles, rounded to the nearest integer for integer cells. Returns the
// cells without a value. When `copy` is set (the grid `to` writes), the
// rows it has left are said to be written every band of rows, so that a
// run-length copy encodes them while the rest is copied.
std::int64_t CopyRows(grid9::ReadGriderator& from, const std::string& in, grid9::WriteGriderator& to,
                      const std::string& out, std::int32_t first, std::int32_t last, std::int32_t width,
                      bool sourceIntegers, bool integers, Progress* progress, grid9::WriteGrid* copy = nullptr) {
  const std::int32_t band = CopyBandRows(width);
  std::int32_t told = first;
  std::vector<std::int32_t> whole(integers ? static_cast<std::size_t>(width) : 0);
  std::vector<double> values(integers && sourceIntegers ? 0 : static_cast<std::size_t>(width));
  std::int64_t nulls = 0;
  for (std::int32_t y = first; y < last; ++y) {
    std::int32_t written;
    if (integers && sourceIntegers) {
      if (grid9::ReadRun(from, whole.data(), width) != width) FailRead(in);
      nulls += std::count(whole.begin(), whole.end(), INT32_MIN);
      written = grid9::WriteRun(to, whole.data(), width);
    } else {
      if (grid9::ReadRun(from, values.data(), width) != width) FailRead(in);
      nulls += std::count(values.begin(), values.end(), kNoValue);
      if (integers) {
        RoundToIntegerCells(values.data(), whole.data(), width, width, static_cast<std::int64_t>(y) * width);
        written = grid9::WriteRun(to, whole.data(), width);
      } else {
        written = grid9::WriteRun(to, values.data(), width);
      }
    }
    if (written != width) Fail("cannot write the cells of " + out + ": " + LibraryReason("a cell was refused"));
    if (progress != nullptr) progress->Update(static_cast<std::int64_t>(y + 1) * width);
    // The walk stands on the next row now: the rows before it are done.
    if (copy != nullptr && y + 1 - told >= band) {
      grid9::RowsWritten(*copy, told, y + 1);
      told = y + 1;
    }
  }
  return nulls;
}

// Copies the cells. A plain input is read in bands of rows on up to
// kCopiers threads, each band through griderators of its own on both grids
// (a created grid takes rows from several threads); the copy is the same
// however the rows are shared out. Past a few threads the new file's pages,
// taken under the system's locks, only make the threads wait. The bands go
// about front to back, and each is said to be written once its griderator
// is gone, so that a run-length copy encodes its chunks during the copy.
std::int64_t CopyCells(grid9::ReadGrid& grid, const std::string& in, grid9::WriteGrid& copy, const std::string& out,
                       bool sourceIntegers, bool integers, int threads) {
  constexpr int kCopiers = 4;
  const grid9::GridPosition size = grid.Size();
  if (threads > 1 && grid.Compression() == grid9::kUncompressed) {
    std::mutex lock;
    std::atomic<std::int64_t> nulls{0};
    ForEachRowBandInOrder(size.y, std::min(threads, kCopiers), CopyBandRows(size.x), [&](std::int32_t first,
                                                                                        std::int32_t last) {
      StopIfInterrupted();
      const grid9::GridRect rows(grid9::GridPosition(0, first), grid9::GridPosition(size.x, last - first));
      {
        grid9::ReadGriderator* reader = nullptr;
        grid9::WriteGriderator* writer = nullptr;
        {
          std::lock_guard<std::mutex> hold(lock);
          reader = grid.GetReadIterator(rows);
          writer = copy.GetWriteIterator(rows);
        }
        grid9::ReadGrideratorPtr from(reader);
        grid9::WriteGrideratorPtr to(writer);
        if (from.operator->() == nullptr) Fail("cannot read the cells of " + in);
        if (to.operator->() == nullptr) Fail("cannot write the cells of " + out);
        from->First();
        to->First();
        nulls += CopyRows(*from, in, *to, out, first, last, size.x, sourceIntegers, integers, nullptr);
      }
      grid9::RowsWritten(copy, first, last);
    });
    return nulls;
  }
  grid9::ReadGrideratorPtr from(ReadCells(grid, in));
  grid9::WriteGrideratorPtr to(copy.GetWriteIterator());
  if (to.operator->() == nullptr) Fail("cannot write the cells of " + out);
  Progress progress("convert", static_cast<std::int64_t>(size.x) * size.y);
  from->First();
  to->First();
  return CopyRows(*from, in, *to, out, 0, size.y, size.x, sourceIntegers, integers, &progress, &copy);
}

// The header of an open grid, for the copy's: its descriptions point into
// the grid and stay valid while it is open.
grid9::GridHeader HeaderOf(grid9::ReadGrid& grid) {
  double mbr[4];
  grid.GetMBR(mbr[0], mbr[1], mbr[2], mbr[3]);
  char coordSys[256];
  grid.GetCoordSys(coordSys, sizeof coordSys);
  double lo = 0, hi = 0;
  grid.GetMinVal(lo);
  grid.GetMaxVal(hi);
  grid9::ColorInflections colors = {};
  grid.GetColors(&colors);
  unsigned char transparent = 0;
  grid9::RGBQUAD nullColor = {0, 0, 0, 0};
  grid.GetNullColor(&transparent, &nullColor);
  const Layout layout{grid.DataFormat(), grid.Compression()};
  grid9::GridHeader h =
      MakeHeader(grid.Size(), lo, hi, layout, grid.Class(), coordSys, mbr, &colors, transparent, nullColor);
  h.HasHillshade(grid.HasHillshade());
  return h;
}

// Copies the hillshade layer of grid into the grid file at path.
void CopyLayer(grid9::ReadGrid& grid, const std::string& in, const std::string& path, const std::string& out) {
  grid9::HillshadeGrid* layer = nullptr;
  OpenedGrid shaded = AddHillshadeOrFail(path, out, &layer);
  const grid9::GridPosition size = grid.Size();
  std::vector<std::int16_t> shades(static_cast<std::size_t>(size.x));
  Progress progress("convert: hillshade", static_cast<std::int64_t>(size.x) * size.y);
  for (std::int32_t y = 0; y < size.y; ++y) {
    const grid9::GridPosition start(0, y);
    if (!grid.GetHSValues(start, shades.data(), size.x)) FailRead(in);
    if (!layer->SetItems(start, shades.data(), size.x))
      Fail("cannot write the hillshade layer of " + out + ": " + LibraryReason("a value was refused"));
    progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
  }
  CloseOrFail(std::move(shaded), out);
}

}  // namespace

int RunConvert(const Arguments& arguments) {
  Args args("convert", arguments, {{"storage", true}, {"type", true}, {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "IN OUT");
  if (!args.Has("storage")) args.Usage("--storage is required");
  const std::string storage = args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  if (args.Has("type")) args.Choice("type", "int", {"int", "float"});
  // The library encodes a compressed copy's chunks on the threads as the
  // copy is closed; the cells are read and written through one grid each.
  const int threads = ThreadCount(args);
  grid9::SetEncodingThreads(threads);
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  RefuseSameFile(in, out);

  // The input is opened once; its header comes from the open grid.
  OpenedGrid grid = OpenOrFail(in);
  grid9::GridHeader source = HeaderOf(*grid);
  const bool sourceIntegers = IntegerCells(source);
  Scan scan;
  const bool needScan = storage == "scaled" || (storage == "rle" && !sourceIntegers && !args.Has("type"));
  if (needScan) scan = ScanCells(*grid, in);
  const Layout layout = ChooseLayout(args, grid9::kUncompressed, sourceIntegers || (needScan && scan.allWhole));
  const bool integers = IntegerCells(layout);

  grid9::GridHeader target = source;  // shares the class descriptions, which stay alive with `grid`
  target.DataFormat(layout.format);
  target.Compression(layout.compression);
  target.HasHillshade(false);
  if (layout.compression == grid9::kScaledRunLength && scan.any) {
    if (scan.lo < target.minVal) target.minVal = scan.lo;
    if (scan.hi > target.maxVal) target.maxVal = scan.hi;
  }
  if (integers && !sourceIntegers) {
    target.minVal = std::nearbyint(target.minVal);
    target.maxVal = std::nearbyint(target.maxVal);
  }

  std::int64_t nulls = 0;
  if (!source.HasHillshade()) {
    // The library writes beside the file the output names and renames over
    // it once complete: the one replacement.
    const std::string file = ReplaceableTarget(out);
    CreatedGrid copy = CreateOrFail(file, out, target);
    nulls = CopyCells(*grid, in, *copy, out, sourceIntegers, integers, threads);
    StopIfInterrupted();
    copy.Close();
  } else {
    // A layer is added to a grid once it is made, so the whole grid is made
    // under a temporary name and takes the output's name with its layer.
    PendingOutput output(out);
    {
      CreatedGrid copy = CreateOrFail(output.TempPath(), out, target);
      nulls = CopyCells(*grid, in, *copy, out, sourceIntegers, integers, threads);
      copy.Close();
    }
    CopyLayer(*grid, in, output.TempPath(), out);
    output.Commit();
  }
  ReportWritten(out, target.Size(), layout, target.minVal, target.maxVal, nulls);
  return 0;
}

}  // namespace gridtool
