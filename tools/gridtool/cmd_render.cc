// gridtool render: a PNG picture of a grid.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "colouring.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "png_writer.h"
#include "progress.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool render FILE OUT.png [--width N] [--no-hillshade]\n"
    "\n"
    "OUT.png may be - for standard output, or a FIFO or device, which is written\n"
    "directly.\n"
    "Draws the grid as an RGBA PNG picture, row 0 (north) at the top, one pixel\n"
    "per cell unless --width is given (cells are drawn square; each pixel shows\n"
    "the cell under its centre).\n"
    "- Continuous grids: the header's colour ramp, interpolated linearly between\n"
    "  its entries (gray from minimum to maximum when it has none).\n"
    "- Classified grids: the cell value is the class index; its class colour.\n"
    "- Cells without a value: transparent, or the null colour when the header\n"
    "  says so.\n"
    "- The hillshade layer, when present, darkens each colour channel by the\n"
    "  factor 0.3 + 0.7 x shade / 255.\n"
    "\n"
    "  --width N        picture width in pixels (1..32767; the height follows)\n"
    "  --no-hillshade   leave the hillshade layer out\n";

}  // namespace

int RunRender(const Arguments& arguments) {
  Args args("render", arguments, {{"width", true}, {"no-hillshade", false}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "FILE OUT.png");
  const std::int64_t requestedWidth = args.Integer("width", 0, 1, 32767);
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  if (out != "-") RefuseSameFile(in, out);

  grid9::GridHeader header = ReadHeaderOrFail(in);
  OpenedGrid grid = OpenOrFail(in);
  const grid9::GridPosition size = grid->Size();
  const std::int64_t width = requestedWidth > 0 ? requestedWidth : size.x;
  const std::int64_t height =
      std::max<std::int64_t>(1, std::llround(static_cast<double>(width) * size.y / size.x));
  if (height > 32767) Fail(Format("the picture would be %lld pixels high; choose a smaller --width", static_cast<long long>(height)));
  const bool shaded = grid->HasHillshade() && !args.Has("no-hillshade");
  const Colouring colouring(header);

  // The cell column under each pixel column.
  std::vector<std::int32_t> columnOf(static_cast<std::size_t>(width));
  for (std::int64_t px = 0; px < width; ++px)
    columnOf[px] = static_cast<std::int32_t>(std::min<std::int64_t>(size.x - 1, (2 * px + 1) * size.x / (2 * width)));

  StreamOutput output(out);
  {
    grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
    PngWriter png(output.File(), out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::vector<double> values(static_cast<std::size_t>(size.x));
    std::vector<std::int16_t> shades(static_cast<std::size_t>(size.x));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    std::int32_t loadedRow = -1;
    Progress progress("render", height);
    for (std::int64_t py = 0; py < height; ++py) {
      const std::int32_t cy = static_cast<std::int32_t>(std::min<std::int64_t>(size.y - 1, (2 * py + 1) * size.y / (2 * height)));
      if (cy != loadedRow) {
        if (!cells->MoveTo(grid9::GridPosition(0, cy))) Fail("cannot read the cells of " + in);
        for (std::int32_t x = 0; x < size.x; ++x, cells->Next()) {
          if (!cells->GetItem(values[x])) FailRead(in);
          if (shaded && !grid->GetHSValue(grid9::GridPosition(x, cy), shades[x])) FailRead(in);
        }
        loadedRow = cy;
      }
      for (std::int64_t px = 0; px < width; ++px) {
        const std::int32_t cx = columnOf[px];
        Rgba c;
        if (colouring.Colour(values[cx], &c) && shaded) c = Shade(c, shades[cx]);
        std::uint8_t* p = &row[static_cast<std::size_t>(px) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
      }
      png.WriteRow(row.data());
      progress.Update(py + 1);
    }
    png.Finish();
  }
  output.Commit();
  return 0;
}

}  // namespace gridtool
