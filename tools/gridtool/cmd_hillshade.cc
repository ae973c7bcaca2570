// gridtool hillshade: the shading of each cell, written into the file.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "progress.h"
#include "shading.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool hillshade FILE [--azimuth 315] [--altitude 45] [--z 1]\n"
    "\n"
    "Computes the shading of every cell from its 3 x 3 neighbourhood by the method\n"
    "of Horn (1981), as GIS hillshade tools do, and writes it into FILE as its\n"
    "hillshade layer (replacing one it has): 0 is fully shaded, 255 fully lit.\n"
    "The cell size comes from the bounds and the size (1 map unit when the bounds\n"
    "are empty). Neighbours beyond the edge read as the nearest cell of the grid;\n"
    "neighbours without a value read as the centre cell; cells without a value\n"
    "get 0. FILE is the only file changed, and only once the shading is computed.\n"
    "\n"
    "  --azimuth   direction of the light, degrees clockwise from north (0..360)\n"
    "  --altitude  height of the light above the horizon, degrees (0..90)\n"
    "  --z         factor applied to the cell values (elevation units per map unit)\n";

}  // namespace

int RunHillshade(const Arguments& arguments) {
  Args args("hillshade", arguments, {{"azimuth", true}, {"altitude", true}, {"z", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(1, 1, "FILE");
  Sun sun;
  sun.azimuthDegrees = args.Number("azimuth", 315, 0, 360);
  sun.altitudeDegrees = args.Number("altitude", 45, 0, 90);
  sun.zFactor = args.Number("z", 1, -1e12, 1e12);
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
    if (!(cellWidth > 0) || !(cellHeight > 0) || !std::isfinite(cellWidth) || !std::isfinite(cellHeight))
      cellWidth = cellHeight = 1;
    shades.assign(static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y), 0);
    EdgeClampedShape shape(1, size);
    grid9::Hood hood(*grid, shape);
    Progress progress("hillshade", static_cast<std::int64_t>(size.x) * size.y);
    std::int64_t done = 0;
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        hood.Reposition(grid9::GridPosition(x, y));
        double w[3][3];
        int k = 0;
        for (hood.First(); !hood.IsDone() && k < 9; hood.Next(), ++k) {
          if (!hood.GetItem(w[k / 3][k % 3])) FailRead(path);
        }
        if (k != 9) Fail("cannot read the cells of " + path);
        const double centre = w[1][1];
        std::int16_t shade = 0;
        if (!IsNoValue(centre)) {
          for (auto& row : w) {
            for (double& v : row) {
              if (IsNoValue(v)) v = centre;
            }
          }
          shade = HornShade(w, cellWidth, cellHeight, sun);
        }
        shades[static_cast<std::size_t>(y) * size.x + x] = shade;
        progress.Update(++done);
      }
    }
  }

  StopIfInterrupted();
  grid9::HillshadeGrid* layer = nullptr;
  OpenedGrid grid = AddHillshadeOrFail(path, path, &layer);
  for (std::int32_t y = 0; y < size.y; ++y) {
    for (std::int32_t x = 0; x < size.x; ++x) {
      if (!layer->SetItem(grid9::GridPosition(x, y), shades[static_cast<std::size_t>(y) * size.x + x]))
        Fail("cannot write the hillshade layer of " + path + ": " + LibraryReason("a value was refused"));
    }
  }
  CloseOrFail(std::move(grid), path);
  return 0;
}

}  // namespace gridtool
