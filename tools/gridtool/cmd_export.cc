// gridtool export: a grid file as an ASCII text grid, or in a format GDAL
// writes.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "ascii_grid.h"
#include "atomic_output.h"
#include "class_table.h"
#include "commands.h"
#include "errors.h"
#include "gdal_io.h"
#include "grid_io.h"
#include "progress.h"
#include "text_format.h"

namespace gridtool {

namespace {

// Checks the options of the export command and sends the grid down one of two paths: the tool's
// own text grid, or a raster written through a GDAL driver. An empty driver name stands for the
// text grid from the choice of format onwards. The text path reads the cells twice, since the
// header comes first in the file and has to name a no-data value that only a full pass can settle.
// A class table, when asked for, is taken from the header before any output is made and written
// after the grid.
const char kHelp[] =
    "usage: gridtool export FILE OUT [--format NAME] [--type TYPE] [--classes FILE.csv]\n"
    "\n"
    "Writes the cells of a grid file as an ASCII text grid (OUT.asc): ncols,\n"
    "nrows, xllcorner and yllcorner from the bounds, cellsize (dx and dy when the\n"
    "cells are not square), NODATA_value, then one line per row from the north.\n"
    "Cells without a value are written as NODATA_value: -9999, or the first of\n"
    "-99999, -999999, ... that no cell holds. 'gridtool import' of the result\n"
    "gives back the same cells and bounds. OUT may be - for standard output, or a\n"
    "FIFO or device, which is written directly.\n"
    "\n"
    "With GDAL, OUT.tif (or .tiff) is written as GeoTIFF, and --format NAME writes\n"
    "any format a GDAL driver creates (gdalinfo --formats): the bounds, the\n"
    "coordinate system, and a no-data value that no cell holds. The band has the\n"
    "narrowest type that holds the grid's values and that no-data value (Byte,\n"
    "Int16, UInt16, Int32; Float32 when every value is exactly a 32-bit float,\n"
    "else Float64, with NaN as no-data). A classified grid becomes a Byte (or\n"
    "UInt16) band with its classes as the colour table and category names, and\n"
    "no-data above every class. A name gridtool cannot tell the format of is\n"
    "refused.\n"
    "\n"
    "  --format   asc (the text grid) or a GDAL format name (GTiff, ...)\n"
    "  --type     the GDAL band type: Byte, Int16, UInt16, Int32, Float32 or\n"
    "             Float64; refused when it cannot hold the values and a no-data\n"
    "             value (Float32 rounds values to 32-bit floats)\n"
    "  --classes  also write the class table of a classified grid to FILE.csv\n"
    "             (value,name,colour), as 'gridtool import --classes' reads it\n";

// Gives the lower-case extension without its dot, so "out/Map.TIF" gives "tif". The result is
// empty when the last dot belongs to a folder ("v1.2/map"), ends the path, or starts the file name
// (".asc").
std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return "";
  std::string ext = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// stat follows symbolic links, so a link to a FIFO or character device counts too. A path that
// does not exist yet is not a stream.
bool IsStream(const std::string& path) {
  struct stat st;
  return path == "-" || (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
}

// The GDAL driver for OUT, or "" for the tool's own text grid; a Failure
// for a name whose format gridtool cannot write.
std::string ChooseFormat(const Args& args, const std::string& out) {
  // An explicit --format wins over everything the name suggests. The driver name is passed on as
  // typed.
  if (args.Has("format")) {
    const std::string f = args.Text("format", "");
    if (f == "asc" || f == "ascii") return "";
    return f;
  }
  // Tested before the extension, so a FIFO named x.tif gets the text grid unless --format says
  // otherwise.
  if (IsStream(out)) return "";
  const std::string ext = Extension(out);
  if (ext.empty() || ext == "asc" || ext == "txt") return "";
  const std::string driver = GdalDriverForPath(out);
  if (!driver.empty()) return driver;
  Fail("gridtool cannot tell which format to write for '." + ext + "' (" + out +
       "): name it .asc or .tif, or give --format NAME");
}

// Writes the text grid, with a .prj beside it when there is a coordinate system to give. The
// header supplies size, bounds and cell kind; the cells come from a grid opened here.
void WriteText(const std::string& in, const std::string& out, grid9::GridHeader& header) {
  const grid9::GridPosition size = header.Size();
  AsciiGridHeader ah;
  ah.columns = size.x;
  ah.rows = size.y;
  ah.xMin = header.mbr[0];
  ah.yMin = header.mbr[1];
  ah.cellWidth = (header.mbr[2] - header.mbr[0]) / size.x;
  ah.cellHeight = (header.mbr[3] - header.mbr[1]) / size.y;
  // The negated comparisons also catch NaN, which a plain "<= 0" would let through.
  if (!(ah.cellWidth > 0) || !(ah.cellHeight > 0) || !std::isfinite(ah.cellWidth) || !std::isfinite(ah.cellHeight))
    Fail(in + " has no usable bounds (x max must exceed x min and y max exceed y min)");
  const bool integers = IntegerCells(header);

  OpenedGrid grid = OpenOrFail(in);
  grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
  const std::int64_t total = static_cast<std::int64_t>(size.x) * size.y;
  std::vector<double> row(size.x);
  const auto readRow = [&](std::int32_t y) {
    if (!grid9::ReadRow(*cells, y, row.data(), size.x)) FailRead(in);
  };

  // A NODATA_value that no cell holds.
  double candidates[] = {-9999, -99999, -999999, -9999999, -99999999, -999999999};
  // taken[i] is set once a cell equals candidates[i], so the two arrays must keep the same length
  // and order.
  bool taken[6] = {};
  double lowest = 0;
  bool any = false;
  {
    Progress progress("export: checking", total);
    for (std::int32_t y = 0; y < size.y; ++y) {
      readRow(y);
      for (double v : row) {
        if (IsNoValue(v)) continue;
        // No candidate lies above -9999, so higher values skip the six comparisons.
        if (v <= -9999) {
          for (int i = 0; i < 6; ++i) taken[i] = taken[i] || v == candidates[i];
        }
        // `any` makes the first value count whatever it is; without it, a grid whose smallest
        // value is 12 would keep the initial 0.
        if (!any || v < lowest) lowest = v;
        any = true;
      }
      progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
    }
  }
  ah.hasNodata = true;
  // The fallback for when all six candidates are taken: a whole number below the lowest cell. A
  // lowest value of -1000000000.5 gives -1000000002.
  ah.nodata = std::floor(lowest) - 1;
  // Runs backwards so that the last assignment, and so the result, is the earliest free candidate.
  // With -9999 and -99999 both held by cells, it ends on -999999.
  for (int i = 5; i >= 0; --i) {
    if (!taken[i]) ah.nodata = candidates[i];
  }

  StreamOutput output(out);
  std::FILE* file = output.File();
  WriteAsciiHeader(file, ah);
  {
    Progress progress("export", total);
    const std::string nodataText = ShortestNumber(ah.nodata);
    std::string line;
    // A 64-bit integer needs at most 20 characters, so to_chars cannot run out of room and its
    // error code is not looked at.
    char number[32];
    for (std::int32_t y = 0; y < size.y; ++y) {
      readRow(y);
      line.clear();
      for (std::int32_t x = 0; x < size.x; ++x) {
        const double v = row[x];
        if (IsNoValue(v)) {
          line += nodataText;
        } else if (integers) {
          // Integer cells hold whole numbers of 32 bits: the text "%.0f" gives.
          const std::to_chars_result r = std::to_chars(number, number + sizeof number, static_cast<std::int64_t>(v));
          line.append(number, r.ptr);
        } else {
          line += ShortestNumber(v);
        }
        line += x == size.x - 1 ? '\n' : ' ';
      }
      std::fwrite(line.data(), 1, line.size(), file);
      progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
    }
  }
  // The coordinate system in a .prj file beside the text grid, as GDAL's
  // AAIGrid driver writes it and 'gridtool import' reads it.
  char coordSys[256];
  header.GetCoordSys(coordSys, sizeof coordSys);
  // A stream has no file beside it, so it gets no .prj.
  const std::string prj = IsStream(out) ? "" : CoordSysPrjText(coordSys);
  std::unique_ptr<PendingOutput> prjOutput;
  if (!prj.empty()) {
    const std::string ext = Extension(out);
    // The extension is cut off together with its dot: "out/dem.asc" loses four characters and
    // becomes "out/dem.prj", while "out/dem" is only added to.
    const std::string prjPath = out.substr(0, out.size() - (ext.empty() ? 0 : ext.size() + 1)) + ".prj";
    // The .prj name is derived here, so the check of IN against OUT made earlier does not cover
    // it.
    RefuseSameFile(in, prjPath);
    prjOutput.reset(new PendingOutput(prjPath));
    std::FILE* f = std::fopen(prjOutput->TempPath().c_str(), "wb");
    if (f == nullptr) Fail(Format("cannot write %s: %s", prjPath.c_str(), ErrnoText(errno).c_str()));
    const bool written = std::fwrite(prj.data(), 1, prj.size(), f) == prj.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // errors that show only when buffered data is flushed.
    if (std::fclose(f) != 0 || !written) Fail(Format("cannot write %s: %s", prjPath.c_str(), ErrnoText(errno).c_str()));
  }
  // Both files are complete before either is committed, so a failure while writing the .prj ends
  // the command before this point.
  output.Commit();
  if (prjOutput) prjOutput->Commit();
}

}  // namespace

int RunExport(const Arguments& arguments) {
  Args args("export", arguments, {{"format", true}, {"type", true}, {"classes", true}});
  if (args.HelpRequested()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  args.RequirePositional(2, 2, "FILE OUT");
  const std::string in = args.Positional()[0];
  const std::string out = args.Positional()[1];
  // "-" means standard output here, not a file that could be the input.
  if (out != "-") RefuseSameFile(in, out);
  const std::string classesOut = args.Text("classes", "");
  if (args.Has("classes")) {
    if (classesOut == "-" || classesOut == out) args.Usage("--classes needs a file of its own");
    RefuseSameFile(in, classesOut);
  }
  // The initial value is never used as a default: without --type a null pointer is passed on
  // instead.
  BandType type = BandType::kFloat64;
  if (args.Has("type") && !ParseBandType(args.Text("type", ""), &type))
    args.Usage("--type must be Byte, Int16, UInt16, Int32, Float32 or Float64");
  const std::string driver = ChooseFormat(args, out);
  if (driver.empty() && args.Has("type")) args.Usage("--type is for the GDAL formats; a text grid has no band type");
  if (!driver.empty() && IsStream(out)) Fail("the " + driver + " format is written to files only, not to " + out);
  grid9::GridHeader header = ReadHeaderOrFail(in);
  ClassTable classes;
  // Done before any cells are written, so asking for the classes of an unclassified grid fails
  // without producing OUT.
  if (args.Has("classes")) {
    if (header.Class() != grid9::kClassified) Fail(in + " is not a classified grid: it has no class table");
    classes = ClassTableOf(header);
  }
  if (driver.empty()) {
    WriteText(in, out, header);
  } else {
    WriteGdalRaster(in, out, driver, args.Has("type") ? &type : nullptr);
  }
  // Opened only after the grid is written, so a failed export does not get as far as the class
  // file.
  if (args.Has("classes")) {
    StreamOutput table(classesOut);
    WriteClassTable(table.File(), classes);
    table.Commit();
  }
  return 0;
}

}  // namespace gridtool
