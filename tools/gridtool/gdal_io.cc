/*
 * Moves rasters between GDAL and grid files through the function table of a module that may be
 * absent. For reading, GdalSource opens a file, checks its shape, turns its geotransform into grid
 * bounds and hands out bands of rows in the grid's order. For writing, WriteGdalRaster goes over
 * the grid twice: Survey finds the range that decides band type and no-data value, then the cells
 * go into a sink, which is finished under a temporary name and renamed into place. Coordinate
 * system texts and driver names are resolved here too, with fallbacks for some cases when there is
 * no module.
 */
#include "gdal_io.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>

#include "atomic_output.h"
#include "crs_names.h"
#include "errors.h"
#include "gdal_module.h"
#include "grid_io.h"
#include "parallel.h"
#include "progress.h"
#include "text_format.h"

namespace gridtool {

namespace {

std::string Trimmed(const std::string& text) {
  const char* spaces = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(spaces);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "maps.v2/dem" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// About this many cells are read from a source at a time.
constexpr std::int64_t kBandCells = 1 << 20;

}  // namespace

std::string CoordSysFromText(const std::string& text, const std::string& source) {
  const std::string t = Trimmed(text);
  if (t.empty()) return "";
  std::string why;
  const GridtoolGdalApi* api = GdalModule(&why);
  if (api == nullptr) {
    // Without GDAL the text is kept as it stands, so all that can be checked is whether it fits
    // the 255 characters of a grid file.
    if (t.size() > 255)
      Fail(Format("%s holds a coordinate system of %zu characters, more than the 255 a grid file holds; shortening "
                  "it needs GDAL, and %s (give --coordsys)",
                  source.c_str(), t.size(), why.c_str()));
    return t;
  }
  // 255 characters and the terminating NUL.
  char out[256];
  if (!api->CoordSysFromText(t.c_str(), out, sizeof out)) {
    const std::string reason = api->LastError();
    // A reason that begins this way continues the sentence started by the source's name, so it is
    // joined without a colon and without the hint.
    if (reason.rfind("names no", 0) == 0) Fail(source + " " + reason);
    Fail(source + ": " + reason + " (give --coordsys to set another)");
  }
  return out;
}

std::string CoordSysName(const std::string& coordSys) {
  if (coordSys.empty()) return "";
  // Trying the built-in names first keeps common systems from loading the module. A system that
  // cannot be named gives "", not a failure.
  const std::string known = BuiltInCrsName(coordSys);
  if (!known.empty()) return known;
  const GridtoolGdalApi* api = GdalModule();
  char name[512];
  if (api == nullptr || !api->CoordSysName(coordSys.c_str(), name, sizeof name)) return "";
  return name;
}

std::string CoordSysPrjText(const std::string& coordSys) {
  if (coordSys.empty()) return "";
  if (const GridtoolGdalApi* api = GdalModule()) {
    std::vector<char> wkt(1 << 16);
    return api->CoordSysPrj(coordSys.c_str(), wkt.data(), static_cast<int>(wkt.size())) ? wkt.data() : "";
  }
  // Without the module the text cannot be converted, so it is returned unchanged if it starts like
  // an EPSG code or one of these WKT forms, and "" is returned otherwise.
  for (const char* start : {"EPSG:", "PROJCS[", "GEOGCS[", "PROJCRS[", "GEOGCRS["}) {
    if (coordSys.compare(0, std::strlen(start), start) == 0) return coordSys;
  }
  return "";
}

std::string GdalDriverForPath(const std::string& path) {
  const std::string ext = LowerExtension(path);
  // TIFF is answered without the module. Other extensions need it and fail if it cannot be had,
  // while "" means that there is no extension or no driver for it.
  if (ext == "tif" || ext == "tiff") return "GTiff";
  if (ext.empty()) return "";
  const GridtoolGdalApi& api = GdalModuleOrFail("writing " + path);
  char name[64];
  return api.DriverForExtension(ext.c_str(), name, sizeof name) ? name : "";
}

// ---- reading -------------------------------------------------------------

GdalSource::GdalSource(const std::string& path_, bool wantCoordSys) : GdalSource(path_, wantCoordSys ? 1 : 0, true) {}

GdalSource::GdalSource(const std::string& path_, int wantCoordSys, bool warn)
    : api(GdalModuleOrFail("reading " + path_)), path(path_) {
  source = api.OpenSource(path.c_str(), wantCoordSys, &info);
  if (source == nullptr) Fail("cannot read " + path + ": " + api.LastError());
  // A constructor that throws does not get its destructor run, so the handle has to be closed by
  // hand in the catch below.
  try {
    const int columns = info.columns, rows = info.rows;
    if (columns < 1 || rows < 1 || columns > 32767 || rows > 32767)
      Fail(Format("%s: %d x %d cells is not a size a grid can have (1 to 32767 each way)", path.c_str(), columns,
                  rows));
    // With 100 rows the top edge is at y = 100 and rows go down by 1, so the bounds come out as 0
    // .. 100.
    double gt[6] = {0, 1, 0, static_cast<double>(rows), 0, -1};  // no geotransform: pixels, row 0 at the top
    if (info.hasGeoTransform) std::memcpy(gt, info.geoTransform, sizeof gt);
    if (gt[2] != 0 || gt[4] != 0)
      Fail(path + " is rotated or sheared; grid cells run along the axes (gdalwarp it to a north-up raster first)");
    // Written as a negation so that a NaN cell width is refused too. The cell height may have
    // either sign, because a positive one marks a file stored from south to north.
    if (!(gt[1] > 0) || !(gt[5] != 0) || !std::isfinite(gt[0]) || !std::isfinite(gt[3]))
      Fail(path + " has a geotransform without a usable cell size");
    header.columns = columns;
    header.rows = rows;
    header.sizeLine = 0;
    header.cellWidth = gt[1];
    header.cellHeight = std::fabs(gt[5]);
    header.xMin = gt[0];
    southUp = gt[5] > 0;
    // gt[3] is the outer edge of the file's first row. With gt[3] = 500, a step of -10 and 20
    // rows, yMin is 500 - 200 = 300; in a south-up file that first edge is already the lowest.
    header.yMin = southUp ? gt[3] : gt[3] + gt[5] * rows;
    if (!std::isfinite(header.XMax()) || !std::isfinite(header.YMax()))
      Fail(path + ": the bounds are out of range");
    coordSys = info.coordSys;
    // Whole rows of blocks of the source, about kBandCells cells; rows of
    // very tall blocks (which GDAL's cache then holds) a few at a time.
    const std::int32_t block = info.blockRows > 0 ? info.blockRows : 1;
    std::int64_t want = std::max<std::int64_t>(1, kBandCells / columns);
    // Rounds up to whole blocks, so that a block is not split between two bands. With 1000 columns
    // and blocks of 256 rows, want goes from 1048 to 1280. Blocks of more than 4 * kBandCells
    // cells are left unrounded, which keeps the band buffer small.
    if (static_cast<std::int64_t>(block) * columns <= 4 * kBandCells) want = (want + block - 1) / block * block;
    if (std::getenv("GRIDTOOL_BAND_ROWS") != nullptr) want = RowsPerBand(columns, 1);
    // A small raster is read as one band, so bandRows does not exceed the number of rows.
    bandRows = static_cast<std::int32_t>(std::min<std::int64_t>(want, rows));

    if (!warn) return;
    if (!info.hasGeoTransform && coordSys.empty())
      std::fprintf(stderr,
                   "gridtool: warning: %s has no georeferencing: the grid's bounds are its pixels (0 .. %d by "
                   "0 .. %d) and it has no coordinate system\n",
                   path.c_str(), columns, rows);
    else if (!info.hasGeoTransform)
      std::fprintf(stderr, "gridtool: warning: %s has no geotransform: the grid's bounds are its pixels (0 .. %d by "
                   "0 .. %d)\n", path.c_str(), columns, rows);
    if (info.bands > 1)
      std::fprintf(stderr, "gridtool: warning: %s has %d bands; only band 1 is kept%s\n", path.c_str(), info.bands,
                   info.bands >= 3 ? " (its red, for a colour picture)" : "");
  } catch (...) {
    api.CloseSource(source);
    throw;
  }
}

GdalSource::~GdalSource() { api.CloseSource(source); }

std::unique_ptr<GdalSource> GdalSource::Reopen() const {
  // Opened for its cells alone and without repeating the warnings. The bounds in its header are
  // therefore not to be relied on.
  std::unique_ptr<GdalSource> other(new GdalSource(path, GRIDTOOL_GDAL_CELLS_ONLY, false));
  // It knows no georeferencing: the rows run as this handle's do.
  other->southUp = southUp;
  const GridtoolGdalSourceInfo& o = other->info;
  // A NaN no-data value differs from itself, so two NaNs are accepted as the same by a test of
  // their own.
  const bool sameNodata = o.hasNodata == info.hasNodata &&
                          (!info.hasNodata || o.nodata == info.nodata || (o.nodata != o.nodata && info.nodata != info.nodata));
  // A second handle is useful only if its bands can be mixed with this one's, so size, cell kind,
  // no-data value and block height must agree.
  if (o.columns != info.columns || o.rows != info.rows || o.integerKind != info.integerKind || !sameNodata ||
      o.blockRows != info.blockRows)
    Fail(path + " changed while it was read (it no longer holds the same raster)");
  return other;
}

std::vector<GridtoolGdalClass> GdalSource::Palette() const {
  std::vector<GridtoolGdalClass> entries(static_cast<std::size_t>(info.classCount));
  for (int i = 0; i < info.classCount; ++i) {
    // The first class that cannot be read fails the whole palette, so the caller does not get a
    // partly filled list.
    if (!api.SourceClass(source, i, &entries[i])) Fail("cannot read " + path + ": " + api.LastError());
  }
  return entries;
}

template <typename ReadFile>
void GdalSource::ReadOrdered(std::int32_t first, std::int32_t count, std::size_t cellBytes, void* out,
                             ReadFile read) {
  // South-up files hold the grid's rows in the other order.
  if (!southUp) {
    if (!read(first, out)) Fail("cannot read " + path + ": " + api.LastError());
    return;
  }
  const std::size_t rowBytes = cellBytes * static_cast<std::size_t>(header.columns);
  // The scratch buffer belongs to the object, so one handle cannot serve two reads at a time.
  flipped.resize(rowBytes * count);
  // With 10 rows, grid rows 0 to 2 are file rows 7 to 9; the loop below then puts file row 9
  // first.
  if (!read(header.rows - first - count, flipped.data())) Fail("cannot read " + path + ": " + api.LastError());
  unsigned char* to = static_cast<unsigned char*>(out);
  for (std::int32_t i = 0; i < count; ++i)
    std::memcpy(to + rowBytes * i, flipped.data() + rowBytes * (count - 1 - i), rowBytes);
}

void GdalSource::Read(std::int32_t first, std::int32_t count, double* out) {
  ReadOrdered(first, count, sizeof(double), out, [&](std::int32_t fileFirst, void* to) {
    return api.ReadRows(source, fileFirst, count, static_cast<double*>(to)) != 0;
  });
  const std::size_t n = static_cast<std::size_t>(count) * header.columns;
  const bool hasNodata = info.hasNodata != 0;
  const double nodata = info.nodata;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = out[i];
    // NaN is tested separately because a NaN no-data value would not match through ==. Afterwards
    // kNoValue is the one mark of a missing cell.
    if (std::isnan(v) || v == kNoValue || (hasNodata && v == nodata)) out[i] = kNoValue;
  }
}

void GdalSource::ReadNative(std::int32_t first, std::int32_t count, void* out) {
  // The cell size must match what ReadNativeRows stores for this kind, because a flip copies rows
  // by their byte length. Cells equal to the no-data value are left as stored, unlike in Read;
  // IntegerNodata tells which code that is.
  std::size_t bytes = 4;
  if (info.integerKind == GRIDTOOL_GDAL_UINT8 || info.integerKind == GRIDTOOL_GDAL_INT8) bytes = 1;
  if (info.integerKind == GRIDTOOL_GDAL_UINT16 || info.integerKind == GRIDTOOL_GDAL_INT16) bytes = 2;
  ReadOrdered(first, count, bytes, out, [&](std::int32_t fileFirst, void* to) {
    return api.ReadNativeRows(source, fileFirst, count, to) != 0;
  });
}

bool GdalSource::IntegerNodata(std::int32_t* code) const {
  const double nodata = info.nodata;
  // The range is checked before the cast, since converting a double outside the int32 range is
  // undefined. NaN fails the negated comparison, and a fraction such as -0.5 can equal no integer
  // cell. On false the output is left untouched.
  if (!info.hasNodata || !(nodata >= -2147483648.0 && nodata <= 2147483647.0) || nodata != std::floor(nodata))
    return false;
  *code = static_cast<std::int32_t>(nodata);
  return true;
}

// ---- writing -------------------------------------------------------------

namespace {

struct TypeFacts {
  // The names are what the sink receives as its type and what ParseBandType accepts, so they have
  // to be spelled as GDAL spells them.
  BandType type;
  const char* name;
  double lo, hi;  // the values it holds (for integers)
  bool integer;
};

const TypeFacts kTypes[] = {
    {BandType::kByte, "Byte", 0, 255, true},
    {BandType::kUInt16, "UInt16", 0, 65535, true},
    {BandType::kInt16, "Int16", -32768, 32767, true},
    {BandType::kInt32, "Int32", -2147483648.0, 2147483647.0, true},
    {BandType::kFloat32, "Float32", -3.4028234663852886e38, 3.4028234663852886e38, false},
    {BandType::kFloat64, "Float64", -1.7976931348623157e308, 1.7976931348623157e308, false},
};

const TypeFacts& Facts(BandType type) {
  for (const TypeFacts& t : kTypes) {
    if (t.type == type) return t;
  }
  // The last entry, Float64, answers for a value not in the table; the index depends on the
  // table's order.
  return kTypes[5];
}

// What the cells hold, from a pass over them.
struct CellRange {
  bool any = false;
  // These mean nothing while any is false; the first cell with a value sets both.
  double lo = 0, hi = 0;
  bool whole = true;       // every value a whole number
  bool float32 = true;     // every value the same as a 32-bit float
};

CellRange Survey(const std::string& in, grid9::GridPosition size) {
  CellRange r;
  OpenedGrid grid = OpenOrFail(in);
  grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
  std::vector<double> row(size.x);
  Progress progress("export: checking", static_cast<std::int64_t>(size.x) * size.y);
  for (std::int32_t y = 0; y < size.y; ++y) {
    if (!grid9::ReadRow(*cells, y, row.data(), size.x)) FailRead(in);
    for (double v : row) {
      if (IsNoValue(v)) continue;
      // The test of r.any lets the first value replace both zeros; without it a grid of 5 .. 9
      // would report a low of 0.
      if (!r.any || v < r.lo) r.lo = v;
      if (!r.any || v > r.hi) r.hi = v;
      r.any = true;
      if (r.whole && v != std::floor(v)) r.whole = false;
      // A value survives if the round trip through a float gives it back exactly: 0.5 does, 0.1
      // does not.
      if (r.float32 && static_cast<double>(static_cast<float>(v)) != v) r.float32 = false;
    }
    progress.Update(static_cast<std::int64_t>(y + 1) * size.x);
  }
  return r;
}

// A no-data value of an integer type that no cell holds (and, for classes,
// that no class has: above every class); false when the type has none.
bool IntegerNull(const TypeFacts& t, const CellRange& r, std::int32_t classes, double* null) {
  // A grid without values counts as 0 .. 0, so that the smallest type can still offer a no-data
  // value.
  const double lo = r.any ? r.lo : 0, hi = r.any ? r.hi : 0;
  // For values 0 .. 200 Byte offers 255, and for 1 .. 255 it offers 0. For 0 .. 255 no code is
  // free and the answer is false, while Int16 then offers -32768. The output is written only when
  // true is returned.
  if (r.any && (!r.whole || lo < t.lo || hi > t.hi)) return false;
  const bool signedType = t.lo < 0;
  // Signed types take their lowest value, unsigned ones their highest.
  if (signedType && lo > t.lo && classes == 0) {
    *null = t.lo;
    return true;
  }
  if (hi < t.hi && t.hi >= classes) {
    *null = t.hi;
    return true;
  }
  if (!signedType && lo > t.lo && classes == 0) {
    *null = t.lo;
    return true;
  }
  return false;
}

}  // namespace

const char* BandTypeName(BandType type) { return Facts(type).name; }

bool ParseBandType(const std::string& name, BandType* type) {
  for (const TypeFacts& t : kTypes) {
    // The lengths must agree before letters are compared, so "int16" matches Int16 and "Int"
    // matches nothing. The type is left alone when no name matches.
    if (name.size() != std::strlen(t.name)) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(t.name[i]));
    if (same) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

void WriteGdalRaster(const std::string& in, const std::string& out, const std::string& driverName,
                     const BandType* asked) {
  const GridtoolGdalApi& api = GdalModuleOrFail("writing " + out);
  grid9::GridHeader header = ReadHeaderOrFail(in);
  const grid9::GridPosition size = header.Size();
  // mbr holds x min, y min, x max, y max. The negated comparisons below also catch NaN bounds.
  const double cw = (header.mbr[2] - header.mbr[0]) / size.x, ch = (header.mbr[3] - header.mbr[1]) / size.y;
  if (!(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch))
    Fail(in + " has no usable bounds (x max must exceed x min and y max exceed y min)");
  const bool classified = header.Class() == grid9::kClassified;
  const ClassTable classes = classified ? ClassTableOf(header) : ClassTable();
  const std::int32_t classCount = classified ? classes.Count() : 0;

  // The band type and its no-data value.
  const CellRange range = Survey(in, size);
  // Starting from NaN matters: the floating types keep it as their no-data value, because
  // IntegerNull changes it only when it succeeds.
  BandType type = BandType::kFloat64;
  double null = std::numeric_limits<double>::quiet_NaN();
  if (asked != nullptr) {
    type = *asked;
    const TypeFacts& t = Facts(type);
    if (t.integer) {
      // Checked before IntegerNull, which would refuse fractions as well but could not say why.
      if (!range.whole)
        Fail(Format("--type %s holds whole numbers, and %s holds fractions (%s .. %s)", t.name, in.c_str(),
                    ShortestNumber(range.lo).c_str(), ShortestNumber(range.hi).c_str()));
      if (!IntegerNull(t, range, classCount, &null))
        Fail(Format("--type %s cannot hold the values of %s (%s .. %s) and a no-data value besides", t.name,
                    in.c_str(), ShortestNumber(range.lo).c_str(), ShortestNumber(range.hi).c_str()));
    } else if (range.any && (range.lo < t.lo || range.hi > t.hi)) {
      Fail(Format("--type %s cannot hold the values of %s (%s .. %s)", t.name, in.c_str(),
                  ShortestNumber(range.lo).c_str(), ShortestNumber(range.hi).c_str()));
    }
  } else if (IntegerCells(header) || classified) {
    bool found = false;
    // The first type in this order that leaves a code free is taken: -5 .. 100 becomes Int16 with
    // -32768 as no-data, as Byte has no negatives. If none fits, the choice falls to a floating
    // type below.
    for (BandType candidate : {BandType::kByte, BandType::kInt16, BandType::kUInt16, BandType::kInt32}) {
      if (IntegerNull(Facts(candidate), range, classCount, &null)) {
        type = candidate;
        found = true;
        break;
      }
    }
    if (!found) type = range.float32 ? BandType::kFloat32 : BandType::kFloat64;
  } else {
    type = range.float32 ? BandType::kFloat32 : BandType::kFloat64;
  }
  const TypeFacts& facts = Facts(type);

  // Classes go with the band types that carry a colour table.
  std::vector<GridtoolGdalClass> entries;
  if (classified && (type == BandType::kByte || type == BandType::kUInt16)) {
    for (std::int32_t i = 0; i < classCount; ++i) {
      const grid9::RGBQUAD& c = classes.colours[i];
      // The entry borrows the name's characters, so the class table must stay unchanged while the
      // sink uses the entries.
      entries.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue, 255, classes.names[i].c_str()});
    }
  }

  char coordSys[256];
  header.GetCoordSys(coordSys, sizeof coordSys);
  GridtoolGdalSinkShape shape = {};
  shape.driver = driverName.c_str();
  shape.columns = size.x;
  shape.rows = size.y;
  shape.type = facts.name;
  // The origin is the top left corner and the row step is negative, which gives a north-up raster
  // whose first row is the grid's row 0.
  const double gt[6] = {header.mbr[0], cw, 0, header.mbr[3], 0, -ch};
  std::memcpy(shape.geoTransform, gt, sizeof gt);
  shape.coordSys = coordSys;
  shape.hasNodata = 1;
  shape.nodata = null;
  shape.classCount = static_cast<int>(entries.size());
  shape.classes = entries.data();
  struct CloseSink {
    const GridtoolGdalApi* api;
    void operator()(GridtoolGdalSink* s) const { api->CloseSink(s); }
  };
  // Owned from here on, so a Fail while the rows are being copied still closes the sink.
  std::unique_ptr<GridtoolGdalSink, CloseSink> sink(api.CreateSink(&shape), CloseSink{&api});
  if (!sink) Fail(api.LastError());

  {
    OpenedGrid grid = OpenOrFail(in);
    grid9::ReadGrideratorPtr cells(ReadCells(*grid, in));
    // For 4000 columns this is 262 rows; a grid wider than kBandCells would still get one.
    const std::int32_t band = static_cast<std::int32_t>(std::max<std::int64_t>(1, kBandCells / size.x));
    std::vector<double> rows(static_cast<std::size_t>(std::min(band, size.y)) * size.x);
    Progress progress("export", static_cast<std::int64_t>(size.x) * size.y);
    for (std::int32_t y = 0; y < size.y; y += band) {
      const std::int32_t n = std::min(band, size.y - y);
      for (std::int32_t i = 0; i < n; ++i) {
        double* row = rows.data() + static_cast<std::size_t>(i) * size.x;
        if (!grid9::ReadRow(*cells, y + i, row, size.x)) FailRead(in);
        for (std::int32_t x = 0; x < size.x; ++x) {
          // The sink was told that null marks missing cells, so kNoValue must be replaced before
          // the rows are handed over.
          if (IsNoValue(row[x])) row[x] = null;
        }
      }
      if (!api.WriteRows(sink.get(), y, n, rows.data()))
        Fail("cannot hold " + in + " in memory: " + std::string(api.LastError()));
      progress.Update(static_cast<std::int64_t>(y + n) * size.x);
    }
  }

  // The output is not opened until the sink has taken in the rows, so a failed read of the grid
  // leaves no temporary file.
  PendingOutput output(out);
  const std::string temp = output.TempPath();
  char* list = nullptr;
  const bool written = api.FinishSink(sink.get(), temp.c_str(), &list) != 0;
  // The reason is copied into a string at once, before further calls to the module.
  const std::string failure = written ? "" : api.LastError();
  std::vector<std::string> files;
  // The list has one path a line, and the last may lack its newline. An empty or null list adds no
  // files.
  for (const char* p = list; p != nullptr && *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    if (end == nullptr) end = p + std::strlen(p);
    files.emplace_back(p, end);
    p = *end == '\n' ? end + 1 : end;
  }
  api.FreeText(list);
  // GDAL's side file of metadata (category names, for one) is written at close.
  struct stat st;
  const std::string aux = temp + ".aux.xml";
  // The search avoids listing the file twice, because the second rename would fail once the first
  // had moved it.
  if (stat(aux.c_str(), &st) == 0 && std::find(files.begin(), files.end(), aux) == files.end()) files.push_back(aux);

  // Files the format makes beside the main one, named after it.
  std::vector<std::pair<std::string, std::string>> beside;
  const std::string tempStem = temp.substr(0, temp.find_last_of('.'));
  const std::string resolved = ResolveLinks(out);
  const std::size_t outDot = resolved.find_last_of('.');
  const std::size_t outSlash = resolved.find_last_of('/');
  // The dot counts only after the last slash, so an output without an extension in a dotted
  // directory keeps its full path as its stem.
  const std::string outStem =
      outDot != std::string::npos && (outSlash == std::string::npos || outDot > outSlash) ? resolved.substr(0, outDot)
                                                                                           : resolved;
  for (const std::string& f : files) {
    if (f == temp) continue;
    // The full name is tested before the stem, since it begins with the stem too. If the temporary
    // file is x.tif and the output a.tif, x.tif.aux.xml becomes a.tif.aux.xml and x.prj becomes
    // a.prj.
    if (f.compare(0, temp.size(), temp) == 0) {
      beside.emplace_back(f, resolved + f.substr(temp.size()));
    } else if (f.compare(0, tempStem.size(), tempStem) == 0) {
      beside.emplace_back(f, outStem + f.substr(tempStem.size()));
    }
  }
  const auto removeBeside = [&] {
    for (const auto& b : beside) std::remove(b.first.c_str());
  };
  if (!written) {
    // The side files go here because a failed write may have left some behind.
    removeBeside();
    Fail("cannot write " + out + " as " + driverName + ": " + failure);
  }
  for (const auto& b : beside) {
    if (std::rename(b.first.c_str(), b.second.c_str()) != 0) {
      // Saved first, because the removals that follow can overwrite errno.
      const int error = errno;
      removeBeside();
      Fail(Format("cannot write %s: %s", b.second.c_str(), ErrnoText(error).c_str()));
    }
  }
  // The main file comes last, so that it does not appear under its final name before the files
  // beside it are in place.
  output.Commit();
}

}  // namespace gridtool
