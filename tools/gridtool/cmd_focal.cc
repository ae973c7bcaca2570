// gridtool focal: a moving-window statistic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "progress.h"
#include "ramps.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool focal IN OUT --stat mean|min|max|sum [--radius R]\n"
    "                      [--storage plain|rle|scaled] [--type int|float]\n"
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
    "  --type     default: float for mean, else the type of IN; int rounds\n";

enum class Stat { kMean, kMin, kMax, kSum };

}  // namespace

int RunFocal(const Arguments& arguments) {
  Args args("focal", arguments, {{"stat", true}, {"radius", true}, {"storage", true}, {"type", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "IN OUT");
  if (!args.Has("stat")) args.Usage("--stat is required");
  const std::string statName = args.Choice("stat", "mean", {"mean", "min", "max", "sum"});
  const Stat stat = statName == "mean" ? Stat::kMean : statName == "min" ? Stat::kMin : statName == "max" ? Stat::kMax : Stat::kSum;
  std::int64_t radius = args.Integer("radius", 1, 0, 32767);
  args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  if (args.Has("type")) args.Choice("type", "int", {"int", "float"});
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  RefuseSameFile(in, out);

  grid9::GridHeader source = ReadHeaderOrFail(in);
  const bool integerValues = stat != Stat::kMean && IntegerCells(source);
  const Layout layout = ChooseLayout(args, source.Compression(), integerValues);
  const bool integers = IntegerCells(layout);

  OpenedGrid grid = OpenOrFail(in);
  const grid9::GridPosition size = grid->Size();
  // A window wider than the grid adds no cells.
  radius = std::min<std::int64_t>(radius, std::max(size.x, size.y));
  std::vector<double> results(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y), kNoValue);
  double lo = 0, hi = 0;
  bool any = false;
  {
    grid9::RectHoodShape shape(static_cast<std::int32_t>(radius), static_cast<std::int32_t>(radius));
    grid9::Hood hood(*grid, shape);
    const grid9::GridRect inside(grid9::GridPosition(0, 0), size);
    Progress progress("focal", static_cast<std::int64_t>(size.x) * size.y);
    std::int64_t done = 0;
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        hood.Reposition(grid9::GridPosition(x, y));
        double acc = 0;
        std::int64_t n = 0;
        for (hood.First(); !hood.IsDone(); hood.Next()) {
          if (!inside.Within(hood.CurrentPosition())) continue;
          double v = 0;
          if (!hood.GetItem(v)) FailRead(in);
          if (IsNoValue(v)) continue;
          if (n == 0) {
            acc = v;
          } else if (stat == Stat::kMin) {
            acc = std::min(acc, v);
          } else if (stat == Stat::kMax) {
            acc = std::max(acc, v);
          } else {
            acc += v;
          }
          ++n;
        }
        if (n > 0) {
          if (stat == Stat::kMean) acc /= static_cast<double>(n);
          if (integers) acc = std::nearbyint(acc);
          if (!any || acc < lo) lo = acc;
          if (!any || acc > hi) hi = acc;
          any = true;
          results[static_cast<std::size_t>(y) * size.x + x] = acc;
        }
        progress.Update(++done);
      }
    }
  }
  if (integers && (lo < -2147483647.0 || hi > 2147483647.0))
    Fail(Format("the %s values reach %g, beyond 32-bit integer cells (use --type float)", statName.c_str(),
                lo < -2147483647.0 ? lo : hi));

  grid9::GridHeader target = source;
  target.DataFormat(layout.format);
  target.Compression(layout.compression);
  target.minVal = lo;
  target.maxVal = hi;
  target.SetColors(DerivedRamp(source, lo, hi, RampNames()[0]));
  target.Class(grid9::kContinuous);

  PendingOutput output(out);
  {
    CreatedGrid result = CreateOrFail(output.TempPath(), out, target);
    {
      grid9::WriteGrideratorPtr cells(result->GetWriteIterator());
      if (cells.operator->() == nullptr) Fail("cannot write the cells of " + out);
      Progress progress("focal: writing", static_cast<std::int64_t>(size.x) * size.y);
      std::size_t i = 0;
      for (cells->First(); !cells->IsDone(); cells->Next()) {
        StoreCell(*cells, results[i++], integers);
        progress.Update(static_cast<std::int64_t>(i));
      }
    }
    result.Close();
  }
  output.Commit();
  ReportWritten(out, size, layout, lo, hi, static_cast<std::int64_t>(std::count(results.begin(), results.end(), kNoValue)));
  return 0;
}

}  // namespace gridtool
