// gridtool import: an ASCII text grid, or any raster GDAL reads, into a grid
// file.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <memory>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "args.h"
#include "ascii_grid.h"
#include "atomic_output.h"
#include "cell_buffer.h"
#include "class_table.h"
#include "commands.h"
#include "errors.h"
#include "gdal_io.h"
#include "grid_io.h"
#include "parallel.h"
#include "ramps.h"
#include "raster_import.h"
#include "text_format.h"

namespace gridtool {

namespace {

const char kHelp[] =
    "usage: gridtool import IN OUT [--storage plain|rle|scaled] [--type int|float]\n"
    "                       [--coordsys TEXT] [--ramp NAME] [--null-color #rrggbb]\n"
    "                       [--classes FILE.csv] [--threads N]\n"
    "\n"
    "Reads an ASCII text grid (ncols, nrows, xllcorner or xllcenter, yllcorner or\n"
    "yllcenter, cellsize or dx and dy, optional NODATA_value, then the values row\n"
    "by row from the north) and writes a grid file with its bounds, the real\n"
    "value range and a colour ramp over that range. NODATA_value cells (and the\n"
    "value -2147483648) become cells without a value; NODATA_value may be nan.\n"
    "The coordinate system comes from the .prj file beside IN.asc when there is\n"
    "one. With gridtool's GDAL module, IN may also be any raster GDAL reads\n"
    "(GeoTIFF and others): its first band, bounds, coordinate system and no-data\n"
    "are taken, with a warning when it has no georeferencing (its bounds are then\n"
    "its pixels) or more bands than the one kept. A paletted band becomes a\n"
    "classified grid of its colour table and category names, unless --ramp or\n"
    "--type float asks for values. Malformed text is reported with its line, and\n"
    "no output file is made.\n"
    "\n"
    "  --storage  plain (default), rle (run-length integers) or scaled (run-length\n"
    "             codes of floating-point values between the minimum and maximum)\n"
    "  --type     int or float. Default: int when every value is a whole number,\n"
    "             else float: 64-bit double cells for plain, scaled for rle (which\n"
    "             holds integers only). --type int rounds values to the nearest\n"
    "             integer; --type float is for plain or scaled.\n"
    "  --coordsys the coordinate-system text (at most 255 characters), in place\n"
    "             of the one the input carries\n"
    "  --ramp     colour ramp over the value range: terrain (default), gray, heat,\n"
    "             ocean, viridis, rainbow\n"
    "  --null-color  draw cells without a value in this colour (default: transparent)\n"
    "  --classes  make a classified grid: FILE.csv lists value,name,colour (#rrggbb)\n"
    "             a line; cells hold their class's value, a whole number from 0 to\n"
    "             254, and every cell with a value must have a class\n"
    "  --threads  threads that read a raster's integer band into plain cells, each\n"
    "             its own rows (default 2: more cost CPU time and, on a disk, save\n"
    "             no time)\n";

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

// Text grids go through the tool's own reader: .asc and .txt files,
// streams, and files whose first word is a key of the text header.
bool IsTextGrid(const std::string& path) {
  if (EndsWithNoCase(path, ".asc") || EndsWithNoCase(path, ".txt")) return true;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  std::ifstream in(path, std::ios::binary);
  std::string word;
  if (!(in >> std::setw(16) >> word)) return true;
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* key : {"ncols", "nrows", "xllcorner", "xllcenter", "yllcorner", "yllcenter", "cellsize", "dx",
                          "dy", "nodata_value"}) {
    if (word == key) return true;
  }
  return false;
}

// The coordinate system in the .prj file beside a text grid, or "".
std::string CoordSysBeside(const std::string& in) {
  const std::size_t slash = in.find_last_of('/');
  const std::size_t dot = in.find_last_of('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? in.substr(0, dot) : in;
  for (const char* ext : {".prj", ".PRJ"}) {
    const std::string prj = stem + ext;
    struct stat st;
    if (stat(prj.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size > 1 << 20) Fail(prj + " is too large to be a coordinate-system file");
    std::ifstream file(prj, std::ios::binary);
    if (!file) Fail(Format("cannot open %s: %s", prj.c_str(), ErrnoText(errno).c_str()));
    std::ostringstream text;
    text << file.rdbuf();
    return CoordSysFromText(text.str(), prj);
  }
  return "";
}

// The classes of a paletted raster: every entry with a category name, and
// every value the raster holds (named "class N" when it has no name).
ClassTable PaletteClasses(const std::vector<GridtoolGdalClass>& palette, const RasterSurvey& survey) {
  ClassTable t;
  int count = 0;
  for (int i = 0; i < 255; ++i) {
    const bool named = i < static_cast<int>(palette.size()) && palette[i].name != nullptr && palette[i].name[0] != '\0';
    if (named || survey.firstAt[i] >= 0) count = i + 1;
  }
  for (int i = 0; i < count; ++i) {
    const bool inTable = i < static_cast<int>(palette.size());
    std::string name = inTable && palette[i].name != nullptr ? std::string(palette[i].name).substr(0, 511) : "";
    if (name.empty() && survey.firstAt[i] >= 0) name = "class " + std::to_string(i);
    t.names.push_back(name);
    grid9::RGBQUAD c = {0, 0, 0, 0};
    if (inTable) c = {palette[i].blue, palette[i].green, palette[i].red, 0};
    t.colours.push_back(c);
  }
  return t;
}

// Threads for a raster's one pass: --threads N, else two (one when
// GRIDTOOL_THREADS or the machine gives one). Past two, the threads'
// page faults on the new file, and the writeback the library starts as it
// is written, cost more CPU time than they save wall time on a disk.
int ImportThreads(const Args& args) { return args.Has(kThreadsOption) ? ThreadCount(args) : std::min(2, ThreadCount(args)); }

}  // namespace

int RunImport(const Arguments& arguments) {
  Args args("import", arguments,
            {{"storage", true},
             {"type", true},
             {"coordsys", true},
             {"ramp", true},
             {"null-color", true},
             {"classes", true},
             {kThreadsOption, true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "IN OUT");
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  const std::string coordSysOption = args.Text("coordsys", "");
  if (coordSysOption.size() > 255) args.Usage("--coordsys holds at most 255 characters");
  const std::string rampName = args.Choice("ramp", RampNames()[0], RampNames());
  grid9::RGBQUAD nullColor = {0, 0, 0, 0};
  unsigned char nullTransparent = 1;
  if (args.Has("null-color")) {
    if (!grid9::ParseColorText(args.Text("null-color", ""), &nullColor)) args.Usage("--null-color must look like #rrggbb");
    nullTransparent = 0;
  }
  bool classified = args.Has("classes");
  if (classified) {
    if (args.Has("ramp")) args.Usage("--classes gives the colours; it takes no --ramp");
    if (args.Text("type", "int") != "int") args.Usage("--classes makes integer cells; it takes no --type float");
    if (args.Text("storage", "plain") == "scaled") args.Usage("--classes holds class values: --storage plain or rle");
  }
  // Options first, so that a usage error never waits for a large file.
  if (args.Has("type")) ChooseLayout(args, grid9::kUncompressed, true);
  RefuseSameFile(in, out);
  ClassTable classes;
  if (classified) classes = ReadClassTable(args.Text("classes", ""));

  // The size is checked as soon as it is known, with the most compact cells
  // the options allow.
  const std::string storageName = args.Choice("storage", "plain", {"plain", "rle", "scaled"});
  const Layout smallest = {storageName == "plain" && args.Text("type", "") == "float" ? grid9::kDoubleCells
                                                                                      : grid9::kLongCells,
                           storageName == "plain" ? grid9::kUncompressed : grid9::kRunLength};
  const auto where = [&](const AsciiGridHeader& h) {
    return h.sizeLine > 0 ? Format("%s:%d", in.c_str(), h.sizeLine) : in;
  };
  auto checkSize = [&](const AsciiGridHeader& h) {
    const double mbr[4] = {0, 0, 0, 0};
    grid9::GridHeader probe = MakeHeader(grid9::GridPosition(h.columns, h.rows), 0, 0, smallest, grid9::kContinuous,
                                         "", mbr, nullptr, 1, nullColor);
    const std::string problem = GridSizeProblem(probe);
    if (!problem.empty()) Fail(where(h) + ": " + problem);
  };

  // A text grid is read once, into memory. A raster GDAL reads is read in
  // bands of rows: once when its cell type is fixed (an integer band, or
  // --type) and needs no check of class values (its range is found as it
  // is written), else twice (its range first, then its cells).
  const bool text = IsTextGrid(in);
  CellBuffer cells;
  std::unique_ptr<GdalSource> raster;
  RasterSurvey survey;
  AsciiGridSummary summary;
  bool streamed = false;
  std::string coordSys = coordSysOption;
  const bool wantCoordSys = !args.Has("coordsys");
  if (text) {
    if (wantCoordSys) coordSys = CoordSysBeside(in);
    summary = ReadAsciiGrid(in, &cells, checkSize);
  } else {
    raster = std::make_unique<GdalSource>(in, wantCoordSys);
    checkSize(raster->Header());
    if (wantCoordSys) coordSys = raster->CoordSys();
    // Class values are looked for only where classes may come.
    const bool mayClassify = classified || (!args.Has("ramp") && args.Text("type", "int") == "int" &&
                                            storageName != "scaled" && raster->HasPalette());
    // The cell type is fixed by an integer band or by --type; scaled codes
    // need the range before the first cell.
    streamed = (raster->IntegerKind() != 0 || args.Has("type")) && !mayClassify &&
               ChooseLayout(args, grid9::kUncompressed, true).compression != grid9::kScaledRunLength;
    if (streamed) {
      summary.header = raster->Header();
      summary.allIntegers = true;
    } else {
      survey = SurveyRaster(*raster, mayClassify);
      summary = survey.summary;
    }
  }
  const AsciiGridHeader& ah = summary.header;
  // A paletted raster becomes a classified grid, unless the options ask
  // for continuous values.
  if (!classified && raster && !args.Has("ramp") && args.Text("type", "int") == "int" && storageName != "scaled") {
    const std::vector<GridtoolGdalClass> palette = raster->Palette();
    if (!palette.empty()) {
      if (survey.otherAt >= 0) {
        std::fprintf(stderr,
                     "gridtool: warning: %s has a colour table, but holds %s (classes are whole numbers from 0 to "
                     "254): it becomes a grid of continuous values\n",
                     in.c_str(), ShortestNumber(survey.other).c_str());
      } else {
        classes = PaletteClasses(palette, survey);
        classified = classes.Count() > 0;
      }
    }
  }
  if (classified) {
    const std::string tableName = args.Has("classes") ? args.Text("classes", "") : in + "'s colour table";
    const auto noClass = [&](double v, std::int64_t at) {
      Fail(Format("%s: the value %s at column %lld, row %lld has no class in %s", in.c_str(),
                  ShortestNumber(v).c_str(), static_cast<long long>(at % ah.columns),
                  static_cast<long long>(at / ah.columns), tableName.c_str()));
    };
    if (text) {
      for (std::int64_t i = 0; i < cells.Count(); ++i) {
        const double v = cells.At(i);
        if (!IsNoValue(v) && !classes.Has(v)) noClass(v, i);
      }
    } else {
      std::int64_t first = survey.otherAt;
      double value = survey.other;
      for (int v = 0; v < 255; ++v) {
        const std::int64_t at = survey.firstAt[v];
        if (at >= 0 && !classes.Has(v) && (first < 0 || at < first)) {
          first = at;
          value = v;
        }
      }
      if (first >= 0) noClass(value, first);
    }
  }
  const Layout layout = ChooseLayout(args, grid9::kUncompressed, summary.allIntegers);
  const bool integers = IntegerCells(layout);
  double lo = summary.minValue, hi = summary.maxValue;
  if (integers) {
    lo = std::nearbyint(lo);
    hi = std::nearbyint(hi);
  }
  grid9::ColorInflections colours;
  if (classified) {
    colours = classes.Inflections();
  } else {
    MakeRamp(rampName, lo, hi, &colours);
  }
  const double mbr[4] = {ah.xMin, ah.yMin, ah.XMax(), ah.YMax()};
  grid9::GridHeader header =
      MakeHeader(grid9::GridPosition(ah.columns, ah.rows), lo, hi, layout,
                 classified ? grid9::kClassified : grid9::kContinuous, coordSys, mbr, &colours, nullTransparent, nullColor);
  const std::string problem = GridSizeProblem(header);
  if (!problem.empty()) Fail(where(ah) + ": " + problem);

  // A run-length output's chunks are encoded on the cores as its rows come.
  grid9::SetEncodingThreads(ThreadCount(args));
  PendingOutput output(out);
  {
    CreatedGrid grid = CreateOrFail(output.TempPath(), out, header);
    if (streamed) {
      summary = StreamRaster(*raster, grid, integers, ImportThreads(args), out);
      lo = integers ? std::nearbyint(summary.minValue) : summary.minValue;
      hi = integers ? std::nearbyint(summary.maxValue) : summary.maxValue;
      MakeRamp(rampName, lo, hi, &colours);
      if (!grid->SetValueRange(lo, hi)) Fail("cannot write the header of " + out);
      grid->SetColors(colours);
    } else if (raster) {
      CopyRaster(*raster, survey.summary, grid, integers, out);
    } else {
      cells.WriteTo(*grid, ah.columns, ah.rows, integers, out);
    }
    grid.Close();
  }
  output.Commit();
  ReportWritten(out, header.Size(), layout, lo, hi, summary.nulls);
  return 0;
}

}  // namespace gridtool
