// The GDAL driver as a writer. Each input builds an in-memory dataset (MEM
// driver): its size, band types and count, geotransform, CRS, no-data value,
// values (NaN and infinities among them), colour table, category names and
// metadata, and the creation options. It then goes through the driver three
// ways: CreateCopy; Create followed by RasterIO writes of windows in other
// buffer types; and an update of the result. Whatever the driver accepts
// must close into a file that CheckGridFile passes and that, read back
// through the library itself, holds the size, values, value range, classes,
// bounds and hillshade layer it was given. What it refuses must say why and
// leave no file behind.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_frmts.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "dataset.h"
#include "fuzz/fuzz_util.h"
#include "grid9/grid9.h"

extern "C" void GDALRegister_GRID9();

namespace {

using grid9::fuzz::Fail;

constexpr double kNoValue = -2147483648.0;

const GDALDataType kSourceTypes[] = {GDT_Byte,  GDT_UInt16, GDT_Int16,  GDT_UInt32, GDT_Int32,  GDT_Float32,
                                     GDT_Float64, GDT_Int64, GDT_UInt64, GDT_CInt16, GDT_CFloat64};
const GDALDataType kBufferTypes[] = {GDT_Byte, GDT_Int16, GDT_UInt16, GDT_Int32, GDT_UInt32, GDT_Float32, GDT_Float64};

template <typename T, std::size_t N>
T Pick(FuzzedDataProvider& in, const T (&choices)[N]) {
  return choices[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// A value that is often one of the edges: NaN, the infinities, the no-data
// code and its neighbours, the ends of the 32-bit range, huge and tiny.
double Value(FuzzedDataProvider& in, double nodata) {
  static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    0.0,
                                    -0.0,
                                    kNoValue,
                                    -2147483647.0,
                                    2147483647.0,
                                    2147483648.0,
                                    -2147483649.0,
                                    0.5,
                                    -1.5,
                                    1e300,
                                    -1e300,
                                    std::numeric_limits<double>::denorm_min(),
                                    3.4028235e38,
                                    65535.0,
                                    255.0};
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return Pick(in, kSpecial);
    case 1: return nodata;
    case 2: return in.ConsumeFloatingPoint<double>();
    case 3: return in.ConsumeIntegralInRange<std::int64_t>(-3000000000LL, 3000000000LL);
    default: return in.ConsumeIntegralInRange(-5, 300);
  }
}

// Cells from a small palette of values, in runs, so that an input of a few
// bytes still fills a grid and long stretches compress.
std::vector<double> Values(FuzzedDataProvider& in, std::size_t n, double nodata) {
  double palette[8];
  const int k = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < k; ++i) palette[i] = Value(in, nodata);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n;) {
    const double x = palette[in.ConsumeIntegralInRange(0, k - 1)];
    const std::size_t run = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, n - i) : 1;
    for (std::size_t r = 0; r < run; ++r) v[i++] = x;
  }
  return v;
}

double Coordinate(FuzzedDataProvider& in) {
  static const double kSpecial[] = {0.0, 1.0, -1.0, 1e-300, 1e300, -1e308, std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(), 500000.0, 0.000277777777778};
  return in.ConsumeBool() ? Pick(in, kSpecial) : in.ConsumeFloatingPoint<double>();
}

void Transform(FuzzedDataProvider& in, double t[6]) {
  if (in.ConsumeBool()) {
    // North-up, as most rasters are.
    t[0] = in.ConsumeIntegralInRange(-200000, 200000) * 0.5;
    t[1] = in.ConsumeIntegralInRange(1, 1000) * 0.25;
    t[2] = 0;
    t[3] = in.ConsumeIntegralInRange(-200000, 200000) * 0.5;
    t[4] = 0;
    t[5] = -in.ConsumeIntegralInRange(1, 1000) * 0.25;
    return;
  }
  for (int i = 0; i < 6; ++i) t[i] = in.ConsumeBool() && (i == 2 || i == 4) ? 0.0 : Coordinate(in);
}

bool SetCrs(FuzzedDataProvider& in, GDALDataset& ds) {
  OGRSpatialReference srs;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return false;
    case 1: {
      static const int kCodes[] = {4326, 3857, 32633, 2056, 27700};
      if (srs.importFromEPSG(Pick(in, kCodes)) != OGRERR_NONE) return false;
      break;
    }
    default:
      // A local system with a name from the input: long names do not fit.
      srs.SetLocalCS(in.ConsumeRandomLengthString(400).c_str());
      break;
  }
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return ds.SetSpatialRef(&srs) == CE_None;
}

// A ramp text as COLOR_RAMP takes it, or any text at all.
std::string RampText(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(300);
  std::string text;
  const int n = in.ConsumeIntegralInRange(0, 300);
  for (int i = 0; i < n; ++i) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s%g:#%06x", i > 0 ? "," : "", Value(in, 0),
                  in.ConsumeIntegral<unsigned>() & 0xFFFFFF);
    text += entry;
  }
  return text;
}

std::string ColourText(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(20);
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", in.ConsumeIntegral<unsigned>() & 0xFFFFFF);
  return text;
}

// The creation options.
CPLStringList Options(FuzzedDataProvider& in, bool forCopy) {
  CPLStringList options;
  static const char* const kStorage[] = {"plain", "PLAIN", "rle", "scaled", "zip"};
  static const char* const kCellType[] = {"auto", "int", "FLOAT", "float", "short"};
  if (in.ConsumeBool()) options.SetNameValue("STORAGE", forCopy || in.ConsumeBool() ? Pick(in, kStorage) : "plain");
  if (in.ConsumeBool()) options.SetNameValue("CELL_TYPE", Pick(in, kCellType));
  if (in.ConsumeIntegralInRange(0, 3) == 0) options.SetNameValue("COLOR_RAMP", RampText(in).c_str());
  if (in.ConsumeIntegralInRange(0, 3) == 0) options.SetNameValue("NULL_COLOR", ColourText(in).c_str());
  if (in.ConsumeBool()) options.SetNameValue("DROP_LONG_CRS", in.ConsumeBool() ? "YES" : "NO");
  return options;
}

// Every value of band 1 (or any band) as doubles.
std::vector<double> ReadAll(GDALRasterBand& band, GDALDataType as = GDT_Float64) {
  const int w = band.GetXSize(), h = band.GetYSize();
  std::vector<double> cells(static_cast<std::size_t>(w) * h);
  if (as == GDT_Float64) {
    if (band.RasterIO(GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Float64, 0, 0, nullptr) != CE_None)
      Fail("a band of the new grid cannot be read back");
    return cells;
  }
  std::vector<std::int16_t> shorts(cells.size());
  if (band.RasterIO(GF_Read, 0, 0, w, h, shorts.data(), w, h, GDT_Int16, 0, 0, nullptr) != CE_None)
    Fail("a band cannot be read as Int16");
  std::copy(shorts.begin(), shorts.end(), cells.begin());
  return cells;
}

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A refusal says why, and leaves nothing in the scratch directory.
void ExpectCleanRefusal(const char* what) {
  if (CPLGetLastErrorType() != CE_Failure || CPLGetLastErrorMsg()[0] == '\0') Fail(what);
  grid9::fuzz::ExpectScratchHolds({}, "a refused write left a file behind");
}

GDALDataset* OpenGrid(const std::string& path, GDALAccess access) {
  const char* const drivers[] = {"GRID9", nullptr};
  return GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | (access == GA_Update ? GDAL_OF_UPDATE : 0), drivers);
}

// What the file holds, read through the library: the header, every cell as
// a double (-2147483648 for a cell without a value) and the hillshade layer.
struct Stored {
  grid9::GridHeader header;
  std::vector<double> cells;
  std::vector<double> layer;  // empty without one
  bool scaled = false;
};

// The file passes CheckGridFile and reads whole, with the size given.
Stored ReadStored(const std::string& path, int width, int height) {
  if (!grid9::CheckGridFile(path.c_str())) {
    std::fprintf(stderr, "CheckGridFile: %s\n", grid9::LastError());
    Fail("the written grid fails CheckGridFile");
  }
  Stored s;
  std::unique_ptr<grid9::ReadGrid> grid(grid9::OpenGridFile(path.c_str()));
  if (grid == nullptr || !grid9::ReadGridHeader(path.c_str(), s.header)) Fail("the written grid does not open");
  if (grid->Size().x != width || grid->Size().y != height) Fail("the grid holds another size");
  s.scaled = s.header.Compression() == grid9::kScaledRunLength;
  std::unique_ptr<grid9::ReadGriderator> cells(grid->GetReadIterator());
  s.cells.resize(static_cast<std::size_t>(width) * height);
  std::vector<std::int16_t> shade(grid->HasHillshade() ? width : 0);
  for (int y = 0; y < height; ++y) {
    double* row = s.cells.data() + static_cast<std::size_t>(y) * width;
    if (!cells->MoveTo(grid9::GridPosition(0, y)) || grid9::ReadRun(*cells, row, width) != width)
      Fail("a row of the written grid cannot be read");
    if (!grid->HasHillshade()) continue;
    if (!grid->GetHSValues(grid9::GridPosition(0, y), shade.data(), width)) Fail("the hillshade layer cannot be read");
    s.layer.insert(s.layer.end(), shade.begin(), shade.end());
  }
  return s;
}

// The header's range is the range of the cells that have a value (0 .. 0
// for none); a scaled grid's codes are spread over it, so its ends need not
// be cells.
void ExpectRange(const Stored& s) {
  bool any = false;
  double lo = 0, hi = 0;
  for (double v : s.cells) {
    if (std::isnan(v) || v == kNoValue) continue;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  if (s.scaled) return;
  if (!Same(s.header.minVal, lo) || !Same(s.header.maxVal, hi)) {
    std::fprintf(stderr, "range %.17g .. %.17g, header %.17g .. %.17g\n", lo, hi, s.header.minVal, s.header.maxVal);
    Fail("the header's value range is not the range of the cells");
  }
}

// Each stored cell against the value written: exact, or for scaled codes
// close to it within the range; a null where a null was written.
// Where orNull is given and true, a cell without a value is taken too.
void ExpectCells(const Stored& s, const std::vector<double>& want, const char* what,
                 const std::vector<bool>* orNull = nullptr) {
  double lo = 0, hi = 0;
  bool any = false;
  for (double v : want) {
    if (v == kNoValue || std::isnan(v) || std::isinf(v)) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double got = s.cells[i];
    if (orNull != nullptr && (*orNull)[i] && got == kNoValue) continue;
    if (!s.scaled) {
      if (Same(got, want[i])) continue;
      std::fprintf(stderr, "cell %zu: %.17g, written %.17g\n", i, got, want[i]);
      Fail(what);
    }
    if (want[i] == kNoValue) {
      if (got != kNoValue) Fail("a scaled cell written without a value reads back as one");
      continue;
    }
    if (std::isinf(want[i]) || got == kNoValue) continue;  // infinities have no code; said when written
    const double span = hi - lo;
    const double slack = std::isfinite(span) ? span * 1e-6 + 1e-300 : std::numeric_limits<double>::infinity();
    if (!(std::fabs(got - want[i]) <= slack)) {
      std::fprintf(stderr, "cell %zu: %.17g, written %.17g (range %.17g .. %.17g)\n", i, got, want[i], lo, hi);
      Fail("a scaled cell reads back far from its value");
    }
  }
}

// North-up bounds whose cells have a size are kept in the header.
void ExpectBounds(const grid9::GridHeader& h, const double* t, int width, int height) {
  if (!std::all_of(t, t + 6, [](double v) { return std::isfinite(v); }) || !std::isnormal(t[1]) ||
      !std::isnormal(t[5]))
    return;
  const double want[4] = {t[0], t[3] + height * t[5], t[0] + width * t[1], t[3]};
  if (!std::all_of(want, want + 4, [](double v) { return std::isfinite(v); })) return;
  const double scale = std::max({std::fabs(want[0]), std::fabs(want[1]), std::fabs(want[2]), std::fabs(want[3]), 1e-300});
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(h.mbr[i] - want[i]) <= scale * 1e-12)) {
      std::fprintf(stderr, "bound %d: %.17g, the geotransform gives %.17g\n", i, h.mbr[i], want[i]);
      Fail("the grid's bounds are not the geotransform's");
    }
  }
}

// The source: a MEM dataset built from the input.
struct Source {
  std::unique_ptr<GDALDataset> ds;
  bool hillshade = false;
  bool hasTransform = false;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  bool hasNodata = false;
  double nodata = 0;
  int classes = 0;  // named categories with a colour table
};

Source BuildSource(FuzzedDataProvider& in, GDALDriver& mem) {
  Source s;
  int width = in.ConsumeIntegralInRange(1, 40), height = in.ConsumeIntegralInRange(1, 40);
  if (in.ConsumeIntegralInRange(0, 31) == 0) {
    // At and past the largest grid.
    width = in.ConsumeBool() ? 32767 : 32768;
    height = in.ConsumeIntegralInRange(1, 2);
    if (in.ConsumeBool()) std::swap(width, height);
  }
  const int bands = in.ConsumeIntegralInRange(1, 3);
  const GDALDataType type = Pick(in, kSourceTypes);
  s.ds.reset(mem.Create("", width, height, bands, type, nullptr));
  if (s.ds == nullptr) Fail("MEM cannot make the source");
  GDALRasterBand& band = *s.ds->GetRasterBand(1);

  if (in.ConsumeBool()) {
    s.hasNodata = true;
    s.nodata = Value(in, 0);
    band.SetNoDataValue(s.nodata);
    s.nodata = band.GetNoDataValue();  // as the band keeps it
  }
  if (bands >= 2 && in.ConsumeBool()) {
    s.ds->GetRasterBand(2)->SetDescription(in.ConsumeBool() ? "hillshade" : "HillShade");
    s.hillshade = true;
  }
  if (in.ConsumeBool()) {
    Transform(in, s.transform);
    s.hasTransform = s.ds->SetGeoTransform(s.transform) == CE_None;
  }
  SetCrs(in, *s.ds);

  if (in.ConsumeBool()) {
    GDALColorTable table;
    const int n = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 12) : in.ConsumeIntegralInRange(0, 300);
    for (int i = 0; i < n; ++i) {
      // GDAL's colour components run from 0 to 255.
      const GDALColorEntry e = {in.ConsumeIntegralInRange<short>(0, 255), in.ConsumeIntegralInRange<short>(0, 255),
                                in.ConsumeIntegralInRange<short>(0, 255), in.ConsumeIntegralInRange<short>(0, 255)};
      table.SetColorEntry(i, &e);
    }
    band.SetColorTable(&table);
  }
  if (in.ConsumeBool()) {
    CPLStringList names;
    const int n = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 12) : in.ConsumeIntegralInRange(0, 300);
    for (int i = 0; i < n; ++i) {
      const std::string name = in.ConsumeBool() ? "class " + std::to_string(i)
                                                : in.ConsumeRandomLengthString(in.ConsumeBool() ? 16 : 700);
      names.AddString(name.c_str());
    }
    band.SetCategoryNames(names.List());
  }
  if (in.ConsumeIntegralInRange(0, 3) == 0) s.ds->SetMetadataItem("COLOR_RAMP", RampText(in).c_str());
  if (in.ConsumeIntegralInRange(0, 3) == 0) s.ds->SetMetadataItem("GRID9_NULL_COLOR", ColourText(in).c_str());

  // The values last: the facts above take few bytes each.
  for (int b = 1; b <= bands; ++b) {
    const std::vector<double> v = Values(in, static_cast<std::size_t>(width) * height, s.nodata);
    if (s.ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, width, height, const_cast<double*>(v.data()), width, height,
                                         GDT_Float64, 0, 0, nullptr) != CE_None) {
      Fail("MEM cannot take the source values");
    }
  }
  char** names = band.GetCategoryNames();
  if (names != nullptr && band.GetColorTable() != nullptr) {
    for (int i = 0; names[i] != nullptr; ++i)
      if (names[i][0] != '\0') s.classes = i + 1;
  }
  return s;
}

// What the source's band 1 becomes: no-data and NaN turn into the grid's
// code for a cell without a value.
double Cleaned(const Source& s, GDALDataType type, double v) {
  if (std::isnan(v)) return kNoValue;
  if (s.hasNodata && (v == s.nodata || (type == GDT_Float32 && static_cast<float>(v) == static_cast<float>(s.nodata))))
    return kNoValue;
  return v;
}

void CheckCopy(const Source& s, const std::string& path) {
  const int width = s.ds->GetRasterXSize(), height = s.ds->GetRasterYSize();
  GDALRasterBand& srcBand = *s.ds->GetRasterBand(1);
  const Stored stored = ReadStored(path, width, height);

  std::vector<double> want = ReadAll(srcBand);
  for (double& v : want) v = Cleaned(s, srcBand.GetRasterDataType(), v);
  ExpectCells(stored, want, "a copied cell reads back another value");
  ExpectRange(stored);

  if (s.hillshade != !stored.layer.empty()) Fail("the copy's hillshade layer is not the source's band 2");
  if (s.hillshade && stored.layer != ReadAll(*s.ds->GetRasterBand(2), GDT_Int16))
    Fail("the hillshade layer reads back other values");

  // Classes keep their names (up to 511 characters) and colours.
  const grid9::GridHeader& h = stored.header;
  if ((h.gridClass == grid9::kClassified) != (s.classes > 0)) Fail("the copy is classified or not, unlike its source");
  if (s.classes > 0) {
    char** names = srcBand.GetCategoryNames();
    const GDALColorTable* table = srcBand.GetColorTable();
    if (h.inflections.count != s.classes) Fail("the copy has another number of classes");
    for (int i = 0; i < s.classes; ++i) {
      const char* text = h.inflections.descriptions[i];
      if (std::string(text != nullptr ? text : "") != std::string(names[i]).substr(0, 511)) Fail("a class name changed");
      GDALColorEntry e = {0, 0, 0, 255};
      if (i < table->GetColorEntryCount()) table->GetColorEntryAsRGB(i, &e);
      const grid9::RGBQUAD& c = h.inflections.colors[i];
      if (c.rgbRed != e.c1 || c.rgbGreen != e.c2 || c.rgbBlue != e.c3) Fail("a class colour changed");
    }
  }
  if (s.hasTransform) ExpectBounds(h, s.transform, width, height);
}

// Applies the same windows of values to the grid's band and to a MEM band
// of the grid's cell type; rows written are marked.
void WriteWindows(FuzzedDataProvider& in, GDALRasterBand& grid, GDALRasterBand& mirror, std::vector<bool>* rows,
                  double nodata) {
  const int width = grid.GetXSize(), height = grid.GetYSize();
  const int writes = in.ConsumeIntegralInRange(0, 4);
  for (int k = 0; k < writes; ++k) {
    const int x = in.ConsumeIntegralInRange(0, width - 1), y = in.ConsumeIntegralInRange(0, height - 1);
    const int w = in.ConsumeIntegralInRange(1, width - x), h = in.ConsumeIntegralInRange(1, height - y);
    const GDALDataType type = Pick(in, kBufferTypes);
    const std::vector<double> v = Values(in, static_cast<std::size_t>(w) * h, nodata);
    // The values in the buffer's type, as GDAL makes them.
    std::vector<std::uint8_t> buffer(v.size() * GDALGetDataTypeSizeBytes(type));
    GDALCopyWords64(v.data(), GDT_Float64, 8, buffer.data(), type, GDALGetDataTypeSizeBytes(type),
                    static_cast<GPtrDiff_t>(v.size()));
    CPLErrorReset();
    if (grid.RasterIO(GF_Write, x, y, w, h, buffer.data(), w, h, type, 0, 0, nullptr) != CE_None)
      Fail("a window inside a writable grid cannot be written");
    if (mirror.RasterIO(GF_Write, x, y, w, h, buffer.data(), w, h, type, 0, 0, nullptr) != CE_None)
      Fail("MEM cannot take a window");
    for (int r = y; r < y + h; ++r) (*rows)[r] = true;
  }
}

// Create, a CRS and a geotransform perhaps, writes, the close; then an
// update of the result.
void CreateAndWrite(FuzzedDataProvider& in, GDALDriver& driver, GDALDriver& mem, const std::string& path) {
  const int width = in.ConsumeIntegralInRange(1, 40), height = in.ConsumeIntegralInRange(1, 40);
  const int bands = in.ConsumeIntegralInRange(0, 7) == 0 ? 2 : 1;
  const GDALDataType type = Pick(in, kSourceTypes);
  CPLStringList options = Options(in, false);
  const bool thenUpdate = in.ConsumeBool();
  CPLErrorReset();
  GDALDataset* made = driver.Create(path.c_str(), width, height, bands, type, options.List());
  if (made == nullptr) {
    ExpectCleanRefusal("a refused Create gives no reason");
    return;
  }
  std::unique_ptr<GDALDataset> ds(made);
  GDALRasterBand& band = *ds->GetRasterBand(1);
  const GDALDataType cellType = band.GetRasterDataType();
  if (cellType != GDT_Int32 && cellType != GDT_Float64) Fail("a created band is neither Int32 nor Float64");

  bool hasNodata = false;
  double nodata = 0;
  if (in.ConsumeBool()) {
    nodata = Value(in, 0);
    if (band.SetNoDataValue(nodata) != CE_None) Fail("a new grid refuses a no-data value");
    hasNodata = nodata != kNoValue;
  }
  double t[6];
  bool hasTransform = false;
  if (in.ConsumeBool()) {
    Transform(in, t);
    hasTransform = ds->SetGeoTransform(t) == CE_None;
  }
  SetCrs(in, *ds);

  std::unique_ptr<GDALDataset> mirrorDs(mem.Create("", width, height, 1, cellType, nullptr));
  GDALRasterBand& mirror = *mirrorDs->GetRasterBand(1);
  std::vector<bool> rows(height, false);
  WriteWindows(in, band, mirror, &rows, nodata);

  CPLErrorReset();
  const CPLErr closed = static_cast<grid9_gdal::Grid9Dataset*>(ds.get())->Close();
  ds.reset();
  if (closed != CE_None) {
    ExpectCleanRefusal("a failed close gives no reason");
    return;
  }

  // Rows GDAL wrote had the writer's no-data value and NaN made cells
  // without a value; rows never written read as zeros.
  // Unwritten cells of a compressed grid, encoded from its staged cells at
  // the close, may take the writer's no-data value (0) as a null.
  std::vector<double> expected = ReadAll(mirror);
  std::vector<bool> orNull(expected.size(), false);
  for (int y = 0; y < height; ++y) {
    if (!rows[y]) {
      if (hasNodata && nodata == 0) std::fill_n(orNull.begin() + static_cast<std::ptrdiff_t>(y) * width, width, true);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      double& v = expected[static_cast<std::size_t>(y) * width + x];
      if ((cellType == GDT_Float64 && std::isnan(v)) || (hasNodata && v == nodata)) v = kNoValue;
    }
  }
  const Stored made1 = ReadStored(path, width, height);
  ExpectCells(made1, expected, "a cell written through Create reads back another value", &orNull);
  ExpectRange(made1);
  if (hasTransform) ExpectBounds(made1.header, t, width, height);

  // Update, plain grids only: windows written in place; NaN in floating-point
  // cells becomes a cell without a value, every other value is kept.
  if (!thenUpdate || made1.header.compression != grid9::kUncompressed) return;
  std::unique_ptr<GDALDataset> update(OpenGrid(path, GA_Update));
  if (update == nullptr) Fail("a plain grid made by Create does not open for update");
  if (mirror.RasterIO(GF_Write, 0, 0, width, height, const_cast<double*>(made1.cells.data()), width, height,
                      GDT_Float64, 0, 0, nullptr) != CE_None)
    Fail("MEM cannot take the grid's cells");
  std::vector<bool> touched(height, false);
  WriteWindows(in, *update->GetRasterBand(1), mirror, &touched, nodata);
  CPLErrorReset();
  const CPLErr done = static_cast<grid9_gdal::Grid9Dataset*>(update.get())->Close();
  update.reset();
  if (done != CE_None) {
    std::fprintf(stderr, "close: %s\n", CPLGetLastErrorMsg());
    Fail("an update of a plain grid fails to close");
  }
  std::vector<double> want = ReadAll(mirror);
  for (int y = 0; y < height; ++y) {
    if (!touched[y]) continue;
    for (int x = 0; x < width; ++x) {
      double& v = want[static_cast<std::size_t>(y) * width + x];
      if (std::isnan(v)) v = kNoValue;
    }
  }
  const Stored updated = ReadStored(path, width, height);
  ExpectCells(updated, want, "a cell written in update mode reads back another value");
  ExpectRange(updated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static GDALDriver* grid9Driver = nullptr;
  static GDALDriver* memDriver = nullptr;
  static const bool ready = [] {
    // No .aux.xml beside the files, a small block cache, errors kept quiet
    // (their texts are still recorded for the checks). The grids are
    // scratch files: nothing needs to reach the disk.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLSetConfigOption("GDAL_CACHEMAX", "64");
    CPLSetErrorHandler(CPLQuietErrorHandler);
    grid9::SetDurableWrites(false);
    GDALRegister_MEM();
    GDALRegister_GRID9();
    grid9Driver = GetGDALDriverManager()->GetDriverByName("GRID9");
    memDriver = GetGDALDriverManager()->GetDriverByName("MEM");
    return grid9Driver != nullptr && memDriver != nullptr;
  }();
  if (!ready) Fail("the GRID9 and MEM drivers are not registered");

  FuzzedDataProvider in(data, size);
  const std::string path = grid9::fuzz::ScratchFile("out.grid9");
  if (in.ConsumeBool()) {
    CPLStringList options = Options(in, true);
    const bool strict = in.ConsumeBool();
    Source source = BuildSource(in, *memDriver);
    CPLErrorReset();
    GDALDataset* copy = grid9Driver->CreateCopy(path.c_str(), source.ds.get(), strict, options.List(), nullptr,
                                                nullptr);
    if (copy == nullptr) {
      ExpectCleanRefusal("a refused CreateCopy gives no reason");
    } else {
      std::unique_ptr<GDALDataset> hold(copy);
      CheckCopy(source, path);
    }
  } else {
    CreateAndWrite(in, *grid9Driver, *memDriver, path);
  }
  ::unlink(path.c_str());
  grid9::fuzz::ExpectScratchHolds({}, "a write left a file behind");
  return 0;
}
