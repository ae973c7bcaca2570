// gridtool hillshade: the shading of each cell, written into the file.
#include <atomic>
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
#include "shading.h"

namespace gridtool {

namespace {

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
// 1 GiB of doubles.
constexpr std::int64_t kMostCellsInMemory = std::int64_t{1} << 27;

// Reads rows of a grid for one band of work: through a griderator of its
// own over a plain grid, or from the cells already read into memory.
class RowReader {
 public:
  RowReader(grid9::ReadGrid& grid, const std::string& path, const std::vector<double>& all)
      : path(path), width(grid.Size().x), all(all) {
    if (all.empty()) {
      cells.reset(ReadCells(grid, path));
      buffers.assign(3, std::vector<double>(static_cast<std::size_t>(width)));
    }
  }

  // Row y, valid until three more rows have been asked for.
  const double* Row(std::int32_t y) {
    if (!all.empty()) return &all[static_cast<std::size_t>(y) * width];
    for (int i = 0; i < 3; ++i) {
      if (loaded[i] == y) return buffers[i].data();
    }
    const int slot = next;
    next = (next + 1) % 3;
    if (!cells->MoveTo(grid9::GridPosition(0, y))) Fail("cannot read the cells of " + path);
    if (grid9::ReadRun(*cells, buffers[slot].data(), width) != width) FailRead(path);
    loaded[slot] = y;
    return buffers[slot].data();
  }

 private:
  const std::string& path;
  std::int32_t width;
  const std::vector<double>& all;
  std::unique_ptr<grid9::ReadGriderator> cells;
  std::vector<std::vector<double>> buffers;
  std::int32_t loaded[3] = {-1, -1, -1};
  int next = 0;
};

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
  sun.zFactor = args.Number("z", 1, -1e12, 1e12);
  sun.multidirectional = args.Has("multidirectional");
  if (sun.multidirectional && args.Has("azimuth"))
    args.Usage("--multidirectional lights from four directions; it takes no --azimuth");
  const double scale = args.Number("scale", 1, 1e-12, 1e12);
  if (args.Has("scale") && !(scale > 0)) args.Usage("--scale must be above 0");
  const int threads = ThreadCount(args);
  const std::string path = args.Positional()[0];

  // Compute while the file is only read; write the layer at the end.
  std::vector<std::int16_t> shades;
  grid9::GridPosition size;
  {
    OpenedGrid grid = OpenOrFail(path);
    size = grid->Size();
    double mbr[4];
    grid->GetMBR(mbr[0], mbr[1], mbr[2], mbr[3]);
    double cellWidth = (mbr[2] - mbr[0]) / size.x, cellHeight = (mbr[3] - mbr[1]) / size.y;
    const bool bounded = cellWidth > 0 && cellHeight > 0 && std::isfinite(cellWidth) && std::isfinite(cellHeight);
    if (!bounded) cellWidth = cellHeight = 1;
    char coordSys[256];
    grid->GetCoordSys(coordSys, sizeof coordSys);
    const bool degrees = bounded && (GeographicCoordSys(coordSys) ||
                                     (coordSys[0] == '\0' && BoundsLookLikeDegrees(mbr, cellWidth, cellHeight)));
    if (args.Has("scale")) {
      cellWidth *= scale;
      cellHeight *= scale;
    } else if (degrees) {
      const double latitude = (mbr[1] + mbr[3]) / 2;
      const double cosine = std::max(1e-3, std::cos(latitude * kPi / 180));
      cellWidth *= kMetresPerDegree * cosine;
      cellHeight *= kMetresPerDegree;
      std::printf("%s: cells in degrees, shaded as %g m north-south and %g m east-west a degree (latitude %.6g); "
                  "--scale sets another factor\n",
                  path.c_str(), kMetresPerDegree, kMetresPerDegree * cosine, latitude);
    }
    const Shader shader(sun, cellWidth, cellHeight);
    shades.assign(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y), 0);

    // A compressed grid is read once, whole, on this thread (the library
    // works on one grid from one thread at a time); one too large for that
    // is shaded on this thread alone, row by row.
    std::vector<double> all;
    const bool compressed = grid->Compression() != grid9::kUncompressed;
    const bool inMemory = compressed && static_cast<std::int64_t>(size.x) * size.y <= kMostCellsInMemory;
    if (inMemory) {
      all.resize(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y));
      grid9::ReadGrideratorPtr cells(ReadCells(*grid, path));
      if (grid9::ReadRun(*cells, all.data(), size.x * size.y) != size.x * size.y) FailRead(path);
    }

    Progress progress("hillshade", size.y);
    std::atomic<std::int64_t> done{0};
    ForEachRowBand(size.y, compressed && !inMemory ? 1 : threads, 32, [&](std::int32_t first, std::int32_t last) {
      RowReader rows(*grid, path, all);
      for (std::int32_t y = first; y < last; ++y) {
        const double* north = rows.Row(y > 0 ? y - 1 : 0);
        const double* row = rows.Row(y);
        const double* south = rows.Row(y + 1 < size.y ? y + 1 : size.y - 1);
        shader.ShadeRow(north, row, south, size.x, &shades[static_cast<std::size_t>(y) * size.x]);
        const std::int64_t finished = ++done;
        if (first == 0) {
          progress.Update(finished);
        } else {
          StopIfInterrupted();
        }
      }
    });
  }

  StopIfInterrupted();
  grid9::HillshadeGrid* layer = nullptr;
  OpenedGrid grid = AddHillshadeOrFail(path, path, &layer);
  for (std::int32_t y = 0; y < size.y; ++y) {
    if (!layer->SetItems(grid9::GridPosition(0, y), &shades[static_cast<std::size_t>(y) * size.x], size.x))
      Fail("cannot write the hillshade layer of " + path + ": " + LibraryReason("a value was refused"));
  }
  CloseOrFail(std::move(grid), path);
  return 0;
}

}  // namespace gridtool
