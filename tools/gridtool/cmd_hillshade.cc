// gridtool hillshade: the shading of each cell, written into the file.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "progress.h"
#include "row_input.h"
#include "shading.h"

namespace gridtool {

namespace {

// Shades one grid file by opening it twice. The first opening gives the size, bounds and
// coordinate system, from which the cell size in elevation units is worked out; it ends before the
// second opening adds the hillshade layer. Rows then move in bands: the calling thread loads them,
// worker threads shade them into one shared buffer, and the calling thread writes that buffer to
// the layer. An exception during this work abandons the layer and is passed on, so only a complete
// run reaches the final close.
const char kHelp[] =
    "usage: gridtool hillshade FILE [--azimuth 315] [--altitude 45] [--z 1] [--scale S]\n"
    "                               [--multidirectional] [--threads N]\n"
    "\n"
    "Computes the shading of every cell from its 3 x 3 neighbourhood by the method\n"
    "of Horn (1981), as GIS hillshade tools do, and writes it into FILE as its\n"
    "hillshade layer (replacing one it has): 0 is fully shaded, 255 fully lit.\n"
    "The cell size comes from the bounds and the size (1 map unit when the bounds\n"
    "are empty). Neighbours beyond the edge read as the nearest cell of the grid;\n"
    "neighbours without a value read as the centre cell; cells without a value\n"
    "get 0. FILE is the only file changed, and only once the shading is computed.\n"
    "\n"
    "A grid in degrees (a geographic coordinate system such as EPSG:4326, or no\n"
    "coordinate system and bounds that look like longitudes and latitudes) is\n"
    "shaded as if its values were metres: without --scale, a degree counts as\n"
    "111120 m north-south and 111120 m x the cosine of the middle latitude\n"
    "east-west (a line on standard output says so).\n"
    "\n"
    "  --azimuth   direction of the light, degrees clockwise from north (0..360)\n"
    "  --altitude  height of the light above the horizon, degrees (0..90)\n"
    "  --z         factor applied to the cell values (elevation units per map unit)\n"
    "  --scale     elevation units in one map unit, as gdaldem -s (111120 for\n"
    "              degrees and metres, 370400 for degrees and feet); both sides\n"
    "              of a cell are multiplied by it\n"
    "  --multidirectional  light from 225, 270, 315 and 360 degrees at once, each\n"
    "              weighted by the squared cosine of its angle to the direction\n"
    "              the slope faces, as gdaldem -multidirectional; no --azimuth\n"
    "  --threads   threads to use (default: $GRIDTOOL_THREADS, else the cores,\n"
    "              at most 16); the layer is the same with any number\n";

constexpr double kPi = 3.14159265358979323846;
}  // namespace

int RunHillshade(const Arguments& arguments) {
  Args args("hillshade", arguments,
            {{"azimuth", true},
             {"altitude", true},
             {"z", true},
             {"scale", true},
             {"multidirectional", false},
             {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(1, 1, "FILE");
  Sun sun;
  sun.azimuthDegrees = args.Number("azimuth", 315, 0, 360);
  sun.altitudeDegrees = args.Number("altitude", 45, 0, 90);
  // A negative factor is accepted: it turns hills into hollows.
  sun.zFactor = args.Number("z", 1, -1e12, 1e12);
  sun.multidirectional = args.Has("multidirectional");
  if (sun.multidirectional && args.Has("azimuth"))
    args.Usage("--multidirectional lights from four directions; it takes no --azimuth");
  const double scale = args.Number("scale", 1, 1e-12, 1e12);
  // The negated comparison also catches NaN, which scale <= 0 would let through.
  if (args.Has("scale") && !(scale > 0)) args.Usage("--scale must be above 0");
  const int threads = ThreadCount(args);
  const std::string path = args.Positional()[0];

  // The light and the cell size come from the grid as it is read.
  grid9::GridPosition size;
  double cellWidth = 1, cellHeight = 1;
  bool damageWouldMixLayers = false;
  {
    OpenedGrid grid = OpenOrFail(path);
    size = grid->Size();
    double mbr[4];
    grid->GetMBR(mbr[0], mbr[1], mbr[2], mbr[3]);
    // The bounds are x min, y min, x max, y max. The division is in floating point, so a zero size
    // gives infinity or NaN, which the next check catches, instead of stopping the program.
    cellWidth = (mbr[2] - mbr[0]) / size.x;
    cellHeight = (mbr[3] - mbr[1]) / size.y;
    const bool bounded = cellWidth > 0 && cellHeight > 0 && std::isfinite(cellWidth) && std::isfinite(cellHeight);
    // Both sides are reset even if one was usable, so that a cell never mixes map units with the
    // fallback.
    if (!bounded) cellWidth = cellHeight = 1;
    char coordSys[256];
    grid->GetCoordSys(coordSys, sizeof coordSys);
    // The bounds are consulted only when the coordinate-system text is empty. The fallback cell of
    // 1 x 1 never counts as degrees.
    const bool degrees = bounded && (GeographicCoordSys(coordSys) ||
                                     (coordSys[0] == '\0' && BoundsLookLikeDegrees(mbr, cellWidth, cellHeight)));
    if (args.Has("scale")) {
      cellWidth *= scale;
      cellHeight *= scale;
    } else if (degrees) {
      const double latitude = (mbr[1] + mbr[3]) / 2;
      // East-west degrees shrink with latitude: at 60 the cosine is 0.5, so a cell counts as half
      // as wide. At a pole the floor of 0.001 keeps the width from reaching zero.
      const double cosine = std::max(1e-3, std::cos(latitude * kPi / 180));
      cellWidth *= kMetresPerDegree * cosine;
      cellHeight *= kMetresPerDegree;
      std::printf("%s: cells in degrees, shaded as %g m north-south and %g m east-west a degree (latitude %.6g); "
                  "--scale sets another factor\n",
                  path.c_str(), kMetresPerDegree, kMetresPerDegree * cosine, latitude);
    }
    // The layer is written as it is computed, in place: a compressed grid
    // with a layer already is checked first, so that a damaged chunk cannot
    // stop the work with the old layer partly replaced.
    damageWouldMixLayers = grid->Compression() != grid9::kUncompressed && grid->HasHillshade();
  }
  if (damageWouldMixLayers && !grid9::CheckGridFile(path.c_str())) FailRead(path);

  StopIfInterrupted();
  const Shader shader(sun, cellWidth, cellHeight);
  grid9::HillshadeGrid* layer = nullptr;
  OpenedGrid grid = AddHillshadeOrFail(path, path, &layer);
  try {
    // Bands of rows are read on this thread (the library works on one grid
    // from one thread at a time), shaded over the threads and written.
    RowInput rows(path, *grid);
    const std::int32_t bandRows = RowsPerBand(size.x, 1);
    const std::size_t width = static_cast<std::size_t>(size.x);
    // Sized for the largest band and reused by the rest: 10 rows with bands of 64 need only 10
    // rows of shades. The casts come before the multiplication, so the product is not formed in 32
    // bits.
    std::vector<std::int16_t> shades(static_cast<std::size_t>(std::min(bandRows, size.y)) * width);
    Progress progress("hillshade", size.y);
    for (std::int32_t first = 0; first < size.y; first += bandRows) {
      const std::int32_t last = std::min(size.y, first + bandRows);
      // A cell needs the rows above and below it, so the band is widened by one row at each end.
      // At the grid's edges this range reaches outside the grid.
      rows.Load(first - 1, last + 1);
      // The range passed in counts from the start of the band, not of the grid. Each row writes
      // only its own slice of shades, so the threads need no lock.
      ForEachRowBand(last - first, threads, 8, [&](std::int32_t from, std::int32_t to) {
        for (std::int32_t y = first + from; y < first + to; ++y) {
          StopIfInterrupted();
          // Row 0 stands in for the row above itself, and the last row for the one below, so Row
          // is never asked for a row outside the grid. In a grid of one row all three are the same
          // row.
          shader.ShadeRow(rows.Row(y > 0 ? y - 1 : 0), rows.Row(y), rows.Row(y + 1 < size.y ? y + 1 : size.y - 1),
                          size.x, &shades[static_cast<std::size_t>(y - first) * width]);
        }
      });
      for (std::int32_t y = first; y < last; ++y) {
        if (!layer->SetItems(grid9::GridPosition(0, y), &shades[static_cast<std::size_t>(y - first) * width], size.x))
          Fail("cannot write the hillshade layer of " + path + ": " + LibraryReason("a value was refused"));
      }
      progress.Update(last);
    }
  } catch (...) {
    // A layer stopped midway is not recorded in the file.
    if (auto* written = dynamic_cast<grid9::WriteGrid*>(grid.get())) written->Abandon();
    throw;
  }
  // Kept outside the try block because grid is moved from here, and the handler would find nothing
  // left to abandon.
  CloseOrFail(std::move(grid), path);
  return 0;
}

}  // namespace gridtool
