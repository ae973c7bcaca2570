// gridtool render: a PNG picture of a grid.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "atomic_output.h"
#include "colour_file.h"
#include "colouring.h"
#include "commands.h"
#include "errors.h"
#include "grid_io.h"
#include "interrupt.h"
#include "parallel.h"
#include "png_writer.h"
#include "progress.h"
#include "ramps.h"
#include "shading.h"

namespace gridtool {

namespace {

// The picture is always a PNG: an output named for another format (a .jpg,
// a .tif) would hold a PNG under the wrong name, so it is refused. Names
// without an extension, "-", FIFOs and devices are written as they are.
void RefuseOtherPictureFormat(const Args& args, const std::string& out) {
  // Only the last path component is searched for a dot, so a directory such as maps.v2/ does not
  // lend its dot to the file name.
  const std::size_t slash = out.find_last_of('/');
  const std::string name = out.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place belongs to a hidden file's name and starts no extension: .out passes,
  // while .out.jpg is checked as jpg.
  if (dot == std::string::npos || dot == 0) return;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "png") return;
  // The file system is asked only once the extension is known to be another one. A path that does
  // not exist fails stat and is refused with the rest; a FIFO or character device passes.
  struct stat st;
  if (stat(out.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return;
  args.Usage(out + " names a ." + extension + " file, but render writes PNG pictures: name it .png");
}

const char kHelp[] =
    "usage: gridtool render FILE OUT.png [--width N] [--square] [--no-hillshade]\n"
    "                       [--ramp NAME | --colors COLORFILE] [--threads N]\n"
    "\n"
    "Draws the grid as an RGBA PNG picture, row 0 (north) at the top; each pixel\n"
    "shows the cell under its centre. Cells keep the shape the bounds give them:\n"
    "a grid of 7.5 x 10.7 m cells is drawn 7.5 wide to 10.7 high. A grid in\n"
    "degrees (a geographic coordinate system, or none and bounds that fit the\n"
    "globe) is drawn with the ground's proportions at its middle latitude: a\n"
    "degree east-west counts cos(latitude) of a degree north-south. Without\n"
    "--width, one pixel per column (per row for cells wider than high), and the\n"
    "other side follows.\n"
    "- Continuous grids: the header's colour ramp, interpolated linearly between\n"
    "  its entries (gray from minimum to maximum when it has none), or the ramp\n"
    "  that --ramp or --colors give.\n"
    "- Classified grids: the cell value is the class index; its class colour.\n"
    "- Cells without a value: transparent, or the null colour when the header\n"
    "  says so (or the nv colour of --colors).\n"
    "- The hillshade layer, when present, darkens each colour channel by the\n"
    "  factor 0.3 + 0.7 x shade / 255.\n"
    "OUT.png may be - for standard output, or a FIFO or device, which is written\n"
    "directly.\n"
    "\n"
    "  --width N        picture width in pixels (1..32767; the height follows)\n"
    "  --square         draw every cell square, whatever its shape (a grid in\n"
    "                   degrees as plate carree)\n"
    "  --no-hillshade   leave the hillshade layer out\n"
    "  --ramp NAME      a built-in ramp over the header's value range in place of\n"
    "                   the header's: terrain, gray, heat, ocean, viridis, rainbow\n"
    "  --colors FILE    a colour file of gdaldem color-relief in place of the\n"
    "                   header's ramp: lines 'VALUE RED GREEN BLUE [ALPHA]', VALUE\n"
    "                   a number, a percentage of the header's range (50%) or nv\n"
    "                   (cells without a value); # starts a comment\n"
    "  --threads N      threads to use (default: $GRIDTOOL_THREADS, else the\n"
    "                   cores, at most 16); the picture is the same with any number\n";

// 1 GiB of doubles: a compressed grid up to this size is read whole first.
constexpr std::int64_t kMostCellsInMemory = std::int64_t{1} << 27;

// The colour table of --ramp or --colors; false when neither is given.
bool ChosenColours(const Args& args, grid9::GridHeader& header, const std::string& in, ColourTable* table) {
  if (args.Has("ramp") && args.Has("colors")) args.Usage("--ramp and --colors exclude each other");
  if (!args.Has("ramp") && !args.Has("colors")) return false;
  const std::string rampName = args.Has("ramp") ? args.Choice("ramp", RampNames()[0], RampNames()) : "";
  // Checked before any colours are made, so a colour file is not even opened for a classified
  // grid. Colouring ignores a table for such a grid, so without this the options would be dropped
  // silently.
  if (header.Class() == grid9::kClassified)
    Fail(in + " is a classified grid, drawn in its class colours; --ramp and --colors are for continuous grids");
  if (!rampName.empty()) {
    grid9::ColorInflections ramp;
    MakeRamp(rampName, header.minVal, header.maxVal, &ramp);
    for (int i = 0; i < ramp.count; ++i) {
      const grid9::RGBQUAD& q = ramp.colors[i];
      table->stops.push_back({ramp.values[i], Rgba{q.rgbRed, q.rgbGreen, q.rgbBlue, 255}});
    }
  } else {
    *table = ReadColourFile(args.Text("colors", ""), header.minVal, header.maxVal);
  }
  return true;
}

// Reads cell rows and their hillshade values for one thread: through a
// griderator of its own, or from rows read into memory before.
class CellRows {
 public:
  // An empty allValues is what selects reading from the grid, and only then are a griderator and
  // row buffers made. The grid, path and both vectors are held by reference, so they must outlive
  // this object, and the vectors must be filled before it is built and not resized afterwards,
  // since Load hands out pointers into them.
  CellRows(grid9::ReadGrid& grid, const std::string& path, bool shaded, const std::vector<double>& allValues,
           const std::vector<std::int16_t>& allShades)
      : grid(grid), path(path), width(grid.Size().x), shaded(shaded), allValues(allValues), allShades(allShades) {
    if (allValues.empty()) {
      cells.reset(ReadCells(grid, path));
      values.resize(static_cast<std::size_t>(width));
      if (shaded) shades.resize(static_cast<std::size_t>(width));
    }
  }

  // Makes row y current.
  void Load(std::int32_t y) {
    // Neighbouring picture rows share a cell row when the picture is taller than the grid, so a
    // repeated request costs nothing. loaded starts at -1, which no row has, so the first call
    // reads.
    if (y == loaded) return;
    loaded = y;
    const std::size_t at = static_cast<std::size_t>(y) * width;
    if (!allValues.empty()) {
      rowValues = &allValues[at];
      rowShades = shaded ? &allShades[at] : nullptr;
      return;
    }
    if (!grid9::ReadRow(*cells, y, values.data(), width)) FailRead(path);
    if (shaded && !grid.GetHSValues(grid9::GridPosition(0, y), shades.data(), width)) FailRead(path);
    rowValues = values.data();
    rowShades = shaded ? shades.data() : nullptr;
  }

  // Both pointers are null before the first Load and hold good only until the next one, which may
  // overwrite the row buffers. Shades stays null for a picture without hillshade, and drawRow
  // takes that as its sign to skip shading.
  const double* Values() const { return rowValues; }
  const std::int16_t* Shades() const { return rowShades; }

 private:
  grid9::ReadGrid& grid;
  const std::string& path;
  std::int32_t width;
  bool shaded;
  const std::vector<double>& allValues;
  const std::vector<std::int16_t>& allShades;
  std::unique_ptr<grid9::ReadGriderator> cells;
  std::vector<double> values;
  std::vector<std::int16_t> shades;
  std::int32_t loaded = -1;
  const double* rowValues = nullptr;
  const std::int16_t* rowShades = nullptr;
};

}  // namespace

int RunRender(const Arguments& arguments) {
  Args args("render", arguments,
            {{"width", true},
             {"no-hillshade", false},
             {"square", false},
             {"ramp", true},
             {"colors", true},
             {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "FILE OUT.png");
  const std::int64_t requestedWidth = args.Integer("width", 0, 1, 32767);
  const int threads = ThreadCount(args);
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  if (out != "-") RefuseSameFile(in, out);
  RefuseOtherPictureFormat(args, out);

  grid9::GridHeader header = ReadHeaderOrFail(in);
  ColourTable table;
  const bool chosen = ChosenColours(args, header, in, &table);
  OpenedGrid grid = OpenOrFail(in);
  const grid9::GridPosition size = grid->Size();

  // The shape of a cell from the bounds; cells square within a relative
  // 1e-9 (or without bounds) are drawn square.
  double mbr[4];
  grid->GetMBR(mbr[0], mbr[1], mbr[2], mbr[3]);
  double cellWidth = std::fabs(mbr[2] - mbr[0]) / size.x;
  const double cellHeight = std::fabs(mbr[3] - mbr[1]) / size.y;
  // A degree of longitude is cos(latitude) of a degree of latitude on the
  // ground: cells in degrees are drawn with the ground's proportions at the
  // middle latitude, as hillshade shades them.
  char coordSys[256];
  grid->GetCoordSys(coordSys, sizeof coordSys);
  if (cellWidth > 0 && cellHeight > 0 && std::isfinite(cellWidth) && std::isfinite(cellHeight) &&
      (GeographicCoordSys(coordSys) || (coordSys[0] == '\0' && BoundsLookLikeDegrees(mbr, cellWidth, cellHeight)))) {
    // At 60 degrees the cosine is 0.5, so cells of 0.01 by 0.01 degrees count as 0.005 wide to
    // 0.01 high. The floor of 1e-3 keeps the width well above zero at the poles, where the cosine
    // all but vanishes and pictureHeight, which divides by the width, would explode.
    const double latitude = (mbr[1] + mbr[3]) / 2;
    cellWidth *= std::max(1e-3, std::cos(latitude * 3.14159265358979323846 / 180));
  }
  // Bounds that give zero, infinite or NaN sides fall back to square cells, so when square is
  // false both sides are finite and above zero and the divisions below hold.
  const bool square = args.Has("square") || !(cellWidth > 0) || !(cellHeight > 0) || !std::isfinite(cellWidth) ||
                      !std::isfinite(cellHeight) ||
                      std::fabs(cellWidth - cellHeight) <= 1e-9 * std::max(cellWidth, cellHeight);
  std::int64_t width = requestedWidth;
  // Cells wider than high stretch the width so that a row still gets about one pixel: 1000 columns
  // of 20 x 10 cells make 2000 pixels. Cells higher than wide keep one pixel per column and gain
  // height instead.
  if (width == 0) {
    width = size.x;
    if (!square && cellWidth > cellHeight)
      width = std::min<std::int64_t>(32767, std::llround(size.x * (cellWidth / cellHeight)));
  }
  const double pictureHeight = square ? static_cast<double>(width) * size.y / size.x
                                      : static_cast<double>(width) * (size.y * cellHeight) / (size.x * cellWidth);
  // A long, flat grid can round to no rows at all: 10000 x 10 square cells at --width 100 come to
  // 0.1, which is raised to 1.
  const std::int64_t height = std::max<std::int64_t>(1, std::llround(pictureHeight));
  if (height > 32767) Fail(Format("the picture would be %lld pixels high; choose a smaller --width", static_cast<long long>(height)));
  const bool shaded = grid->HasHillshade() && !args.Has("no-hillshade");
  const Colouring colouring(header, chosen ? &table : nullptr);

  // The cell column under each pixel column, and the cell row under each
  // pixel row.
  std::vector<std::int32_t> columnOf(static_cast<std::size_t>(width));
  // The centre of pixel px lies at (px + 0.5) / width of the way across, doubled here to stay in
  // whole 64-bit numbers. With 10 columns on 4 pixels the cells are 1, 3, 6 and 8.
  for (std::int64_t px = 0; px < width; ++px)
    columnOf[px] = static_cast<std::int32_t>(std::min<std::int64_t>(size.x - 1, (2 * px + 1) * size.x / (2 * width)));
  std::vector<std::int32_t> rowOf(static_cast<std::size_t>(height));
  for (std::int64_t py = 0; py < height; ++py)
    rowOf[py] = static_cast<std::int32_t>(std::min<std::int64_t>(size.y - 1, (2 * py + 1) * size.y / (2 * height)));

  StreamOutput output(out);
  PngEncoder png(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));

  // A compressed grid is read once, whole, on this thread (the library
  // works on one grid from one thread at a time); one too large for that
  // is drawn on this thread alone.
  std::vector<double> allValues;
  std::vector<std::int16_t> allShades;
  const bool compressed = grid->Compression() != grid9::kUncompressed;
  const bool inMemory = compressed && static_cast<std::int64_t>(size.x) * size.y <= kMostCellsInMemory;
  if (inMemory) {
    const std::size_t cells = static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y);
    allValues.resize(cells);
    grid9::ReadGrideratorPtr it(ReadCells(*grid, in));
    // size.x * size.y stays within 32 bits here because inMemory caps it at 2^27 cells.
    if (grid9::ReadRun(*it, allValues.data(), size.x * size.y) != size.x * size.y) FailRead(in);
    if (shaded) {
      allShades.resize(cells);
      for (std::int32_t y = 0; y < size.y; ++y) {
        if (!grid->GetHSValues(grid9::GridPosition(0, y), &allShades[static_cast<std::size_t>(y) * size.x], size.x))
          FailRead(in);
      }
    }
  }

  Progress progress("render", height);
  std::atomic<std::int64_t> done{0};
  const std::size_t rowBytes = png.RowBytes();
  // Work is shared out by PNG segment, not by row, so a band encodes whole segments of its own;
  // s0..s1 is a half-open range. The vectors, the colouring and the pixel-to-cell tables are only
  // read in here, and done is atomic, so the bands need no lock for these.
  ForEachRowBand(png.Segments(), compressed && !inMemory ? 1 : threads, 1, [&](std::int32_t s0, std::int32_t s1) {
    CellRows rows(*grid, in, shaded, allValues, allShades);
    auto drawRow = [&](std::int64_t py, std::uint8_t* p) {
      rows.Load(rowOf[py]);
      const double* values = rows.Values();
      const std::int16_t* shades = rows.Shades();
      for (std::int64_t px = 0; px < width; ++px, p += 4) {
        const std::int32_t cx = columnOf[px];
        Rgba c;
        // Colour returns false for a cell drawn without a value, and the shade is then not
        // applied, so the null colour stays the same across the picture.
        if (colouring.Colour(values[cx], &c) && shades != nullptr) c = Shade(c, shades[cx]);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
      }
    };
    std::vector<std::uint8_t> previous(rowBytes), segment;
    for (std::int32_t s = s0; s < s1; ++s) {
      const std::int32_t first = png.FirstRow(s), end = png.EndRow(s);
      // The encoder is given the row above a segment, as PNG filters may refer to it. For a band's
      // first segment that row belongs to another band, which may not have drawn it yet, so it is
      // drawn again here; the picture's top row has none, and nullptr is passed.
      if (s == s0 && first > 0) drawRow(first - 1, previous.data());
      segment.resize(static_cast<std::size_t>(end - first) * rowBytes);
      for (std::int32_t py = first; py < end; ++py) drawRow(py, &segment[static_cast<std::size_t>(py - first) * rowBytes]);
      png.Encode(s, first > 0 ? previous.data() : nullptr, segment.data());
      // Saved before the next round overwrites segment: the last row of this segment is the row
      // above the next. This needs segments of at least one row.
      std::copy(segment.end() - static_cast<std::ptrdiff_t>(rowBytes), segment.end(), previous.begin());
      const std::int64_t finished = done += end - first;
      // Only the band that starts at segment 0 touches progress, which keeps it on one thread; the
      // others just look for an interrupt.
      if (s0 == 0) {
        progress.Update(finished);
      } else {
        StopIfInterrupted();
      }
    }
  });
  // Last look for an interrupt before the picture is written. Commit comes after Write, so a Write
  // that throws leaves this function with the output uncommitted.
  StopIfInterrupted();
  png.Write(output.File(), out);
  output.Commit();
  return 0;
}

}  // namespace gridtool
