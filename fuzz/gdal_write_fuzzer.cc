// The GDAL driver as a writer. Each input builds an in-memory dataset (MEM
// driver): its size, band types and count, geotransform, CRS, no-data value,
// values (NaN and infinities among them), colour table, category names and
// metadata, and the creation options. It then goes through the driver three
// ways: CreateCopy; Create followed by RasterIO writes of windows in other
// buffer types; and an update of the result. Whatever the driver accepts
// must close into a file that CheckGridFile passes and that reopens with the
// size, values, classes, bounds and hillshade layer it was given. What it
// refuses must say why and leave no file behind.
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

// The file passes CheckGridFile, and reopens with size and bands.
std::unique_ptr<GDALDataset> CheckAndReopen(const std::string& path, int width, int height, int bands) {
  if (!grid9::CheckGridFile(path.c_str())) {
    std::fprintf(stderr, "CheckGridFile: %s\n", grid9::LastError());
    Fail("the written grid fails CheckGridFile");
  }
  std::unique_ptr<GDALDataset> ds(OpenGrid(path, GA_ReadOnly));
  if (ds == nullptr) Fail("the written grid does not reopen");
  if (ds->GetRasterXSize() != width || ds->GetRasterYSize() != height) Fail("the grid reopens with another size");
  if (ds->GetRasterCount() != bands) Fail("the grid reopens with another number of bands");
  return ds;
}

void ExpectRange(GDALRasterBand& band, const std::vector<double>& cells, bool scaled) {
  bool any = false;
  double lo = 0, hi = 0;
  for (double v : cells) {
    if (std::isnan(v) || v == kNoValue) continue;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  if (scaled) return;  // codes spread over the range: the ends are not stored exactly
  if (!Same(band.GetMinimum(), lo) || !Same(band.GetMaximum(), hi)) {
    std::fprintf(stderr, "range %.17g .. %.17g, header %.17g .. %.17g\n", lo, hi, band.GetMinimum(),
                 band.GetMaximum());
    Fail("the header's value range is not the range of the cells");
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

void CheckCopy(const Source& s, GDALDataset& copy, const std::string& path) {
  const int width = s.ds->GetRasterXSize(), height = s.ds->GetRasterYSize();
  GDALRasterBand& srcBand = *s.ds->GetRasterBand(1);
  std::unique_ptr<GDALDataset> back = CheckAndReopen(path, width, height, s.hillshade ? 2 : 1);
  GDALRasterBand& band = *back->GetRasterBand(1);
  const char* storage = back->GetMetadataItem("GRID9_STORAGE");
  const bool scaled = storage != nullptr && std::strcmp(storage, "scaled") == 0;

  std::vector<double> expected = ReadAll(srcBand);
  for (double& v : expected) v = Cleaned(s, srcBand.GetRasterDataType(), v);
  const std::vector<double> got = ReadAll(band);
  double lo = 0, hi = 0;
  bool any = false;
  for (double v : expected) {
    if (v == kNoValue) continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double want = expected[i];
    if (!scaled) {
      if (!Same(got[i], want)) {
        std::fprintf(stderr, "cell %zu: %.17g, the source holds %.17g\n", i, got[i], want);
        Fail("a copied cell reads back another value");
      }
      continue;
    }
    // A scaled code lands on the range, close to the value.
    if ((want == kNoValue) != (got[i] == kNoValue)) Fail("a scaled copy lost or made a cell without a value");
    if (want == kNoValue) continue;
    const double clamped = std::min(std::max(want, lo), hi);
    const double span = hi - lo;
    const double slack = std::isfinite(span) ? span * 1e-6 + 1e-300 : std::numeric_limits<double>::max();
    if (!(std::fabs(got[i] - clamped) <= slack) && !(got[i] == clamped)) {
      if (!std::isfinite(lo) || !std::isfinite(hi)) continue;  // an infinite end leaves no span to spread codes over
      std::fprintf(stderr, "cell %zu: %.17g, the source holds %.17g (range %.17g .. %.17g)\n", i, got[i], want, lo, hi);
      Fail("a scaled cell reads back far from its value");
    }
  }
  ExpectRange(band, got, scaled);

  if (s.hillshade) {
    const std::vector<double> want = ReadAll(*s.ds->GetRasterBand(2), GDT_Int16);
    if (ReadAll(*back->GetRasterBand(2), GDT_Int16) != want) Fail("the hillshade layer reads back other values");
  }

  // Classes keep their names (up to 511 characters) and colours.
  char** names = band.GetCategoryNames();
  if (s.classes > 0) {
    char** srcNames = srcBand.GetCategoryNames();
    if (CSLCount(names) != s.classes) Fail("the copy has another number of classes");
    const GDALColorTable* table = band.GetColorTable();
    const GDALColorTable* srcTable = srcBand.GetColorTable();
    for (int i = 0; i < s.classes; ++i) {
      if (std::string(names[i]) != std::string(srcNames[i]).substr(0, 511)) Fail("a class name changed");
      GDALColorEntry want = {0, 0, 0, 255}, have;
      if (i < srcTable->GetColorEntryCount()) srcTable->GetColorEntryAsRGB(i, &want);
      table->GetColorEntryAsRGB(i, &have);
      if (want.c1 != have.c1 || want.c2 != have.c2 || want.c3 != have.c3) Fail("a class colour changed");
    }
  } else if (names != nullptr) {
    Fail("a copy without classes reads back classes");
  }

  // North-up bounds whose cells have a size come back.
  double t[6];
  const double* st = s.transform;
  const bool representable = s.hasTransform && std::all_of(st, st + 6, [](double v) { return std::isfinite(v); }) &&
                             std::isfinite(st[0] + width * st[1]) && std::isfinite(st[3] + height * st[5]) &&
                             std::isfinite(width * st[1]) && std::isfinite(height * st[5]);
  if (representable && back->GetGeoTransform(t) == CE_None && std::isnormal(st[1]) && std::isnormal(st[5])) {
    for (int i = 0; i < 6; ++i) {
      const double scale = std::max({std::fabs(st[0]) + std::fabs(width * st[1]),
                                     std::fabs(st[3]) + std::fabs(height * st[5]), 1e-300});
      if (!(std::fabs(t[i] - st[i]) <= scale * 1e-9)) {
        std::fprintf(stderr, "geotransform[%d]: %.17g, the source has %.17g\n", i, t[i], st[i]);
        Fail("the copy's geotransform moved");
      }
    }
  }
  (void)copy;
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
  std::vector<double> expected = ReadAll(mirror);
  for (int y = 0; y < height; ++y) {
    if (!rows[y]) continue;
    for (int x = 0; x < width; ++x) {
      double& v = expected[static_cast<std::size_t>(y) * width + x];
      if ((cellType == GDT_Float64 && std::isnan(v)) || (hasNodata && v == nodata)) v = kNoValue;
    }
  }
  {
    std::unique_ptr<GDALDataset> back = CheckAndReopen(path, width, height, 1);
    const std::vector<double> got = ReadAll(*back->GetRasterBand(1));
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (!Same(got[i], expected[i])) {
        std::fprintf(stderr, "cell %zu: %.17g, written %.17g\n", i, got[i], expected[i]);
        Fail("a cell written through Create reads back another value");
      }
    }
    ExpectRange(*back->GetRasterBand(1), got, false);
    double bt[6];
    if (hasTransform && std::all_of(t, t + 6, [](double v) { return std::isfinite(v); }) &&
        std::isnormal(t[1]) && std::isnormal(t[5]) && std::isfinite(width * t[1]) && std::isfinite(height * t[5]) &&
        std::isfinite(t[0] + width * t[1]) && std::isfinite(t[3] + height * t[5]) &&
        back->GetGeoTransform(bt) == CE_None) {
      const double scale = std::max({std::fabs(t[0]) + std::fabs(width * t[1]),
                                     std::fabs(t[3]) + std::fabs(height * t[5]), 1e-300});
      for (int i = 0; i < 6; ++i)
        if (!(std::fabs(bt[i] - t[i]) <= scale * 1e-9)) Fail("the geotransform set on Create moved");
    }
  }

  // Update: windows written in place, values taken as they are.
  if (!thenUpdate) return;
  std::unique_ptr<GDALDataset> update(OpenGrid(path, GA_Update));
  if (update == nullptr) Fail("a plain grid made by Create does not open for update");
  if (mirror.RasterIO(GF_Write, 0, 0, width, height, expected.data(), width, height, GDT_Float64, 0, 0, nullptr) !=
      CE_None)
    Fail("MEM cannot take the grid's cells");
  std::vector<bool> touched(height, false);
  WriteWindows(in, *update->GetRasterBand(1), mirror, &touched, nodata);
  CPLErrorReset();
  const CPLErr done = static_cast<grid9_gdal::Grid9Dataset*>(update.get())->Close();
  update.reset();
  if (done != CE_None) Fail("an update of a plain grid fails to close");
  std::unique_ptr<GDALDataset> back = CheckAndReopen(path, width, height, 1);
  const std::vector<double> want = ReadAll(mirror);
  const std::vector<double> got = ReadAll(*back->GetRasterBand(1));
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!Same(got[i], want[i])) {
      std::fprintf(stderr, "cell %zu: %.17g, written %.17g\n", i, got[i], want[i]);
      Fail("a cell written in update mode reads back another value");
    }
  }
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
      CheckCopy(source, *copy, path);
    }
  } else {
    CreateAndWrite(in, *grid9Driver, *memDriver, path);
  }
  ::unlink(path.c_str());
  grid9::fuzz::ExpectScratchHolds({}, "a write left a file behind");
  return 0;
}
