// gridtool import: an ASCII text grid into a grid file.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "ascii_grid.h"
#include "atomic_output.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "progress.h"
#include "ramps.h"
#include "text_format.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool import IN.asc OUT [--storage plain|rle|scaled] [--type int|float]\n"
    "                       [--coordsys TEXT] [--ramp NAME] [--null-color #rrggbb]\n"
    "\n"
    "Reads an ASCII text grid (ncols, nrows, xllcorner or xllcenter, yllcorner or\n"
    "yllcenter, cellsize or dx and dy, optional NODATA_value, then the values row\n"
    "by row from the north) and writes a grid file with its bounds, the real\n"
    "value range and a colour ramp over that range. NODATA_value cells (and the\n"
    "value -2147483648) become cells without a value. Malformed text is reported\n"
    "with its line, and no output file is made.\n"
    "\n"
    "  --storage  plain (default), rle (run-length integers) or scaled (run-length\n"
    "             codes of floating-point values between the minimum and maximum)\n"
    "  --type     int or float. Default: int when every value is a whole number,\n"
    "             else float: 64-bit double cells for plain, scaled for rle (which\n"
    "             holds integers only). --type int rounds values to the nearest\n"
    "             integer; --type float is for plain or scaled.\n"
    "  --coordsys the coordinate-system text (at most 255 characters)\n"
    "  --ramp     colour ramp over the value range: terrain (default), gray, heat,\n"
    "             ocean, viridis, rainbow\n"
    "  --null-color  draw cells without a value in this colour (default: transparent)\n";

}  // namespace

int RunImport(const Arguments& arguments) {
  Args args("import", arguments,
            {{"storage", true}, {"type", true}, {"coordsys", true}, {"ramp", true}, {"null-color", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "IN.asc OUT");
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  const std::string coordSys = args.Text("coordsys", "");
  if (coordSys.size() > 255) args.Usage("--coordsys holds at most 255 characters");
  const std::string rampName = args.Choice("ramp", RampNames()[0], RampNames());
  grid9::RGBQUAD nullColor = {0, 0, 0, 0};
  unsigned char nullTransparent = 1;
  if (args.Has("null-color")) {
    if (!ParseColour(args.Text("null-color", ""), &nullColor)) args.Usage("--null-color must look like #rrggbb");
    nullTransparent = 0;
  }
  // Options first, so that a usage error never waits for a large file.
  if (args.Has("type")) ChooseLayout(args, grid9::kUncompressed, true);
  RefuseSameFile(in, out);

  // First pass: check the text and learn the range and the kind of values.
  // The size is checked as soon as the header is read, with the most compact
  // cells the options allow. Text that cannot be read twice (a FIFO, a pipe)
  // is kept in memory; a regular file is read again and must not change.
  const std::string storageName = args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  const Layout smallest = {storageName == "plain" && args.Text("type", "") == "float" ? grid9::kDoubleCells
                                                                                      : grid9::kLongCells,
                           storageName == "plain" ? grid9::kUncompressed : grid9::kRunLength};
  auto checkSize = [&](const AsciiGridHeader& h) {
    const double mbr[4] = {0, 0, 0, 0};
    grid9::GridHeader probe = MakeHeader(grid9::GridPosition(h.columns, h.rows), 0, 0, smallest, grid9::kContinuous,
                                         "", mbr, nullptr, 1, nullColor);
    const std::string problem = GridSizeProblem(probe);
    if (!problem.empty()) Fail(Format("%s:%d: %s", in.c_str(), h.sizeLine, problem.c_str()));
  };
  AsciiGridSummary summary;
  std::vector<double> kept;
  bool keep = false;
  {
    std::unique_ptr<Progress> checking;
    std::int64_t read = 0;
    summary = ReadAsciiGrid(
        in,
        [&](double v) {  // the header check has made `checking`
          if (keep) kept.push_back(v);
          checking->Update(++read);
        },
        [&](const AsciiGridHeader& h) {
          checkSize(h);
          keep = !h.regularFile;
          checking.reset(new Progress("import: checking", static_cast<std::int64_t>(h.columns) * h.rows));
        });
  }
  const AsciiGridHeader& ah = summary.header;
  const Layout layout = ChooseLayout(args, grid9::kUncompressed, summary.allIntegers);
  const bool integers = IntegerCells(layout);
  double lo = summary.minValue, hi = summary.maxValue;
  if (integers) {
    lo = std::nearbyint(lo);
    hi = std::nearbyint(hi);
  }
  grid9::ColorInflections ramp;
  MakeRamp(rampName, lo, hi, &ramp);
  const double mbr[4] = {ah.xMin, ah.yMin, ah.XMax(), ah.YMax()};
  grid9::GridHeader header = MakeHeader(grid9::GridPosition(ah.columns, ah.rows), lo, hi, layout, grid9::kContinuous,
                                        coordSys, mbr, &ramp, nullTransparent, nullColor);
  const std::string problem = GridSizeProblem(header);
  if (!problem.empty()) Fail(Format("%s:%d: %s", in.c_str(), ah.sizeLine, problem.c_str()));

  // The cells: from memory, or from a second pass checked against the first.
  PendingOutput output(out);
  {
    CreatedGrid grid = CreateOrFail(output.TempPath(), out, header);
    {
      grid9::WriteGrideratorPtr cells(grid->GetWriteIterator());
      if (cells.operator->() == nullptr) Fail("cannot write the cells of " + out);
      Progress progress("import", static_cast<std::int64_t>(ah.columns) * ah.rows);
      std::int64_t done = 0;
      const auto changed = [&] { Fail(in + " changed while it was read; read it from a file that stays as it is"); };
      const auto store = [&](double v) {
        if (cells->IsDone()) changed();  // never past the grid's last cell
        StoreCell(*cells, v, integers);
        cells->Next();
        progress.Update(++done);
      };
      cells->First();
      if (keep) {
        for (double v : kept) store(v);
      } else {
        ReadAsciiGrid(in, store, nullptr, &summary);
      }
      if (!cells->IsDone()) changed();
    }
    grid.Close();
  }
  output.Commit();
  ReportWritten(out, header.Size(), layout, lo, hi, summary.nulls);
  return 0;
}

}  // namespace gridtool
