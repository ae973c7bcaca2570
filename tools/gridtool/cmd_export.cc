// gridtool export: a grid file as an ASCII text grid.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "args.h"
#include "ascii_grid.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "progress.h"
#include "text_format.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool export FILE OUT.asc\n"
    "\n"
    "Writes the cells of a grid file as an ASCII text grid: ncols, nrows,\n"
    "xllcorner and yllcorner from the bounds, cellsize (dx and dy when the cells\n"
    "are not square), NODATA_value, then one line per row from the north.\n"
    "Cells without a value are written as NODATA_value: -9999, or the first of\n"
    "-99999, -999999, ... that no cell holds. 'gridtool import' of the result\n"
    "gives back the same cells and bounds. OUT.asc may be - for standard output,\n"
    "or a FIFO or device, which is written directly.\n";

}  // namespace

int RunExport(const Arguments& arguments) {
  Args args("export", arguments, {});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "FILE OUT.asc");
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  if (out != "-") RefuseSameFile(in, out);
  grid9::GridHeader header = ReadHeaderOrFail(in);
  const grid9::GridPosition size = header.Size();
  AsciiGridHeader ah;
  ah.columns = size.x;
  ah.rows = size.y;
  ah.xMin = header.mbr[0];
  ah.yMin = header.mbr[1];
  ah.cellWidth = (header.mbr[2] - header.mbr[0]) / size.x;
  ah.cellHeight = (header.mbr[3] - header.mbr[1]) / size.y;
  if (!(ah.cellWidth > 0) || !(ah.cellHeight > 0) || !std::isfinite(ah.cellWidth) || !std::isfinite(ah.cellHeight))
    Fail(in + " has no usable bounds (x max must exceed x min and y max exceed y min)");
  const bool integers = IntegerCells(header);

  OpenedGrid grid = OpenOrFail(in);
  grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
  const std::int64_t total = static_cast<std::int64_t>(size.x) * size.y;

  // A NODATA_value that no cell holds.
  double candidates[] = {-9999, -99999, -999999, -9999999, -99999999, -999999999};
  bool taken[6] = {};
  double lowest = 0;
  bool any = false;
  {
    Progress progress("export: checking", total);
    std::int64_t done = 0;
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      double v = 0;
      if (!cells->GetItem(v)) FailRead(in);
      if (!IsNoValue(v)) {
        for (int i = 0; i < 6; ++i) taken[i] = taken[i] || v == candidates[i];
        if (!any || v < lowest) lowest = v;
        any = true;
      }
      progress.Update(++done);
    }
  }
  ah.hasNodata = true;
  ah.nodata = std::floor(lowest) - 1;
  for (int i = 5; i >= 0; --i) {
    if (!taken[i]) ah.nodata = candidates[i];
  }

  StreamOutput output(out);
  std::FILE* file = output.File();
  WriteAsciiHeader(file, ah);
  {
    Progress progress("export", total);
    std::int64_t done = 0;
    const std::string nodataText = ShortestNumber(ah.nodata);
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      double v = 0;
      if (!cells->GetItem(v)) FailRead(in);
      const bool last = cells->CurrentPosition().x == size.x - 1;
      if (IsNoValue(v)) {
        std::fputs(nodataText.c_str(), file);
      } else if (integers) {
        std::fprintf(file, "%.0f", v);
      } else {
        std::fputs(ShortestNumber(v).c_str(), file);
      }
      std::fputc(last ? '\n' : ' ', file);
      progress.Update(++done);
    }
  }
  output.Commit();
  return 0;
}

}  // namespace gridtool
