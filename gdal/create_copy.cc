#include "create_copy.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <unistd.h>

#include <grid9/grid9.h>

#include "colour_text.h"
#include "crs_text.h"
#include "dataset.h"
#include "grid_rows.h"
#include "reason.h"

namespace grid9_gdal {

const char kCreationOptions[] =
    "<CreationOptionList>"
    "<Option name='STORAGE' type='string-select' default='plain' description='How the cells are stored'>"
    "<Value>plain</Value><Value>rle</Value><Value>scaled</Value></Option>"
    "<Option name='CELL_TYPE' type='string-select' default='auto' "
    "description='int: 32-bit integer cells; float: 64-bit (plain) or scaled (compressed) values; "
    "auto: by the band type alone, int for Byte to Int32 (with STORAGE=rle for every integer type), float otherwise'>"
    "<Value>auto</Value><Value>int</Value><Value>float</Value></Option>"
    "<Option name='COLOR_RAMP' type='string' "
    "description='Colour ramp of a continuous grid: value:#rrggbb entries separated by commas'/>"
    "<Option name='NULL_COLOR' type='string' "
    "description='#rrggbb: cells without a value are drawn in this colour (default: transparent)'/>"
    "<Option name='DROP_LONG_CRS' type='boolean' default='NO' "
    "description='Write no coordinate system when none of its texts fits 255 characters'/>"
    "</CreationOptionList>";

namespace {

constexpr double kNoValue = -2147483648.0;
constexpr int kMaxCells = 32767;

bool IsIntegerType(GDALDataType t) {
  switch (t) {
    case GDT_Byte:
    case GDT_UInt16:
    case GDT_Int16:
    case GDT_UInt32:
    case GDT_Int32:
    case GDT_UInt64:
    case GDT_Int64:
      return true;
    default:
      return false;
  }
}

// The source's no-data value (and NaN) become the grid's code for a cell
// without a value.
class NoDataMap {
 public:
  explicit NoDataMap(GDALRasterBand& band) {
    int has = FALSE;
    nodata = band.GetNoDataValue(&has);
    hasNodata = has != FALSE;
    asFloat = band.GetRasterDataType() == GDT_Float32;
  }
  // True for a cell the source marks as having no value.
  bool IsNull(double v) const {
    return std::isnan(v) ||
           (hasNodata && (v == nodata || (asFloat && static_cast<float>(v) == static_cast<float>(nodata))));
  }
  double operator()(double v) const { return IsNull(v) ? kNoValue : v; }

 private:
  double nodata = 0;
  bool hasNodata = false;
  bool asFloat = false;
};

// What the first pass learns about the values.
struct Scan {
  bool any = false;
  double lo = 0, hi = 0;  // of the finite values
  bool allWhole = true;   // every value a whole number in the 32-bit range
  std::int64_t positiveInfinities = 0, negativeInfinities = 0;
  std::int64_t reserved = 0;  // valid cells holding -2147483648, the code of a null
  std::int64_t inexact = 0;   // integers beyond 2^53, which a double may round

  void Take(double v) {
    if (std::isinf(v)) {
      ++(v > 0 ? positiveInfinities : negativeInfinities);
      allWhole = false;
      return;
    }
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
    if (allWhole && !(v == std::floor(v) && v >= -2147483647.0 && v <= 2147483647.0)) allWhole = false;
    if (std::fabs(v) > 9007199254740992.0) ++inexact;
  }
};

// Integer cells hold the narrow integer types whole; wider ones (and every
// other type) take floating-point cells. The choice follows the type alone,
// so that every tile of one source gets the same kind of cells.
bool NarrowIntegerType(GDALDataType t) {
  return IsIntegerType(t) && t != GDT_UInt32 && GDALGetDataTypeSizeBits(t) <= 32;
}

// A loss the copy can take only when it is not strict: refused with the
// reason when strict, a warning otherwise. True when the copy goes on.
bool Lossy(const char* path, int strict, const std::string& what) {
  if (strict) {
    CPLError(CE_Failure, CPLE_NotSupported, "%s: %s (a non-strict copy, such as gdal_translate's, goes on with a "
             "warning)", path, what.c_str());
    return false;
  }
  CPLError(CE_Warning, CPLE_AppDefined, "%s: %s", path, what.c_str());
  return true;
}

// Reads the source band strip by strip as doubles.
class StripReader {
 public:
  StripReader(GDALRasterBand& band) : band(band), width(band.GetXSize()), height(band.GetYSize()) {
    int bx = 0, by = 0;
    band.GetBlockSize(&bx, &by);
    const std::int64_t budget = std::max<std::int64_t>(1, (8 << 20) / (8 * static_cast<std::int64_t>(width)));
    rows = static_cast<int>(std::clamp<std::int64_t>(by, 1, std::min<std::int64_t>(budget, height)));
    buffer.resize(static_cast<std::size_t>(rows) * width);
  }
  int Rows() const { return rows; }
  // Reads rows first .. first + count - 1 (count <= Rows()).
  bool Read(int first, int count) {
    return band.RasterIO(GF_Read, 0, first, width, count, buffer.data(), width, count, GDT_Float64, 0, 0,
                         nullptr) == CE_None;
  }
  double* Row(int i) { return buffer.data() + static_cast<std::size_t>(i) * width; }

 private:
  GDALRasterBand& band;
  int width, height;
  int rows;
  std::vector<double> buffer;
};

struct Layout {
  grid9::CellFormat format;
  grid9::CellCompression compression;
};

// A file name beside the target, created exclusively so that no other
// process can hold it; the grid is written there and renamed at the end.
std::string ReserveTempBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = path + ".g9tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    VSILFILE* f = VSIFOpenL(candidate.c_str(), "wbx");
    if (f != nullptr) {
      VSIFCloseL(f);
      return candidate;
    }
    VSIStatBufL st;
    if (VSIStatL(candidate.c_str(), &st) != 0) break;  // not a name clash: the folder is not writable
  }
  return "";
}

// Everything CreateCopy needs to undo on failure.
class PendingGrid {
 public:
  explicit PendingGrid(std::string temp) : temp(std::move(temp)) {}
  ~PendingGrid() {
    if (grid != nullptr) {
      grid->Abandon();
      grid9::CloseGrid(grid);
    }
    if (!committed) VSIUnlink(temp.c_str());
  }
  const std::string temp;
  grid9::WriteGrid* grid = nullptr;
  bool committed = false;
};

bool Fail(const char* path, const std::string& why) {
  CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", path, why.c_str());
  return false;
}

// The library syncs the new grid before its close returns; the rename that
// gives it the target's name is made durable by syncing the directory, as
// the library does for the grids it renames itself. True where there is
// nothing to sync (durable writes turned off, a path GDAL handles).
bool SyncDirectoryOf(const std::string& path) {
  if (!grid9::DurableWrites() || path.compare(0, 4, "/vsi") == 0) return true;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int why = errno;
  close(fd);
  errno = why;
  return synced;
}

}  // namespace

bool CopyIntoGridFile(const char* path, GDALDataset* source, int strict, char** options, GDALProgressFunc progress,
                      void* progressData) {
  if (progress == nullptr) progress = GDALDummyProgress;
  if (source->GetRasterCount() < 1) {
    Fail(path, "the source has no raster band");
    return false;
  }
  if (STARTS_WITH(path, "/vsi")) {
    Fail(path, "grid9 files are written to the file system only");
    return false;
  }
  const int width = source->GetRasterXSize();
  const int height = source->GetRasterYSize();
  if (width < 1 || height < 1 || width > kMaxCells || height > kMaxCells) {
    Fail(path, "a grid9 grid has 1 to 32767 columns and rows; the source is " + std::to_string(width) + " x " +
                   std::to_string(height));
    return false;
  }
  GDALRasterBand& band = *source->GetRasterBand(1);
  const GDALDataType sourceType = band.GetRasterDataType();
  if (GDALDataTypeIsComplex(sourceType) &&
      !Lossy(path, strict,
             std::string("grid9 cells hold real numbers; the source band is ") + GDALGetDataTypeName(sourceType) +
                 ", of which only the real part is copied"))
    return false;

  // Band 2 is taken as the hillshade layer when it says it is one.
  GDALRasterBand* hillshade = nullptr;
  for (int b = 2; b <= source->GetRasterCount(); ++b) {
    GDALRasterBand* other = source->GetRasterBand(b);
    if (b == 2 && EQUAL(other->GetDescription(), "hillshade")) {
      hillshade = other;
      continue;
    }
    if (strict) {
      Fail(path, "a grid9 file holds one band of cells (and a hillshade layer); the source has " +
                     std::to_string(source->GetRasterCount()) + " bands");
      return false;
    }
    CPLError(CE_Warning, CPLE_NotSupported, "%s: only band 1 (and a band 2 described as \"hillshade\") is copied",
             path);
    break;
  }
  // A grid9 source keeps its hillshade layer as a subdataset.
  std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> shadeSource(nullptr, [](GDALDataset* d) { GDALClose(d); });
  if (Grid9Dataset* grid = dynamic_cast<Grid9Dataset*>(source)) {
    const std::string layer = grid->HillshadeLayerName();
    if (hillshade == nullptr && !layer.empty()) {
      shadeSource.reset(GDALDataset::Open(layer.c_str(), GDAL_OF_RASTER));
      if (shadeSource == nullptr) return false;
      hillshade = shadeSource->GetRasterBand(1);
    }
  }

  // Options.
  // Values in any case: rasterio, for one, passes them in capitals.
  const std::string storage = CPLString(CSLFetchNameValueDef(options, "STORAGE", "plain")).tolower();
  const std::string cellType = CPLString(CSLFetchNameValueDef(options, "CELL_TYPE", "auto")).tolower();
  if (storage != "plain" && storage != "rle" && storage != "scaled") {
    Fail(path, "STORAGE must be plain, rle or scaled, not \"" + storage + "\"");
    return false;
  }
  if (cellType != "auto" && cellType != "int" && cellType != "float") {
    Fail(path, "CELL_TYPE must be auto, int or float, not \"" + cellType + "\"");
    return false;
  }
  if (storage == "scaled" && cellType == "int") {
    Fail(path, "STORAGE=scaled stores floating-point values; use CELL_TYPE=float or another storage kind");
    return false;
  }
  const bool dropLongCrs = CPLFetchBool(options, "DROP_LONG_CRS", false);

  // Bounds: north-up only; row 0 is the northern edge.
  double mbr[4] = {0, 0, 0, 0};
  double gt[6];
  if (source->GetGeoTransform(gt) == CE_None) {
    if (gt[2] != 0 || gt[4] != 0 || !(gt[1] > 0) || !(gt[5] < 0)) {
      Fail(path, "grid9 grids are north-up with row 0 at the north; the source's geotransform is rotated or "
                 "flipped");
      return false;
    }
    mbr[0] = gt[0];
    mbr[1] = gt[3] + height * gt[5];
    mbr[2] = gt[0] + width * gt[1];
    mbr[3] = gt[3];
  }

  // Coordinate system.
  std::string coordSys;
  if (const OGRSpatialReference* srs = source->GetSpatialRef()) {
    std::string why;
    if (!CrsToGridText(*srs, &coordSys, &why)) {
      if (!dropLongCrs) {
        Fail(path, why + " (creation option DROP_LONG_CRS=YES writes the grid without it)");
        return false;
      }
      CPLError(CE_Warning, CPLE_AppDefined, "%s: %s; written without a coordinate system", path, why.c_str());
      coordSys.clear();
    }
  }

  // Classes: a colour table with category names.
  grid9::ColorInflections colours;
  std::memset(&colours, 0, sizeof colours);
  std::vector<std::string> descriptions;  // alive until the grid is closed
  char** names = band.GetCategoryNames();
  GDALColorTable* table = band.GetColorTable();
  int classes = 0;
  if (names != nullptr && table != nullptr) {
    const int n = CSLCount(names);
    for (int i = 0; i < n; ++i)
      if (names[i][0] != '\0') classes = i + 1;
  }
  const bool classified = classes > 0;
  if (classified) {
    if (classes > 255) {
      Fail(path, "a grid9 file holds at most 255 classes; the source names " + std::to_string(classes));
      return false;
    }
    for (int i = 0; i < classes; ++i) descriptions.push_back(std::string(names[i]).substr(0, 511));
    colours.count = static_cast<std::int16_t>(classes);
    for (int i = 0; i < classes; ++i) {
      colours.descriptions[i] = const_cast<char*>(descriptions[i].c_str());
      GDALColorEntry entry = {0, 0, 0, 255};
      if (i < table->GetColorEntryCount()) table->GetColorEntryAsRGB(i, &entry);
      colours.colors[i] = {static_cast<std::uint8_t>(entry.c3), static_cast<std::uint8_t>(entry.c2),
                           static_cast<std::uint8_t>(entry.c1), 0};
    }
    if (storage == "scaled") {
      Fail(path, "a classified grid holds class numbers, which STORAGE=scaled cannot store");
      return false;
    }
  } else {
    const char* ramp = CSLFetchNameValue(options, "COLOR_RAMP");
    if (ramp == nullptr) ramp = source->GetMetadataItem("COLOR_RAMP");
    std::string why;
    if (ramp != nullptr && !ParseRamp(ramp, &colours, &why)) {
      Fail(path, why);
      return false;
    }
  }
  unsigned char nullTransparent = 1;
  grid9::RGBQUAD nullColour = {0, 0, 0, 0};
  const char* nullText = CSLFetchNameValue(options, "NULL_COLOR");
  if (nullText == nullptr) nullText = source->GetMetadataItem("GRID9_NULL_COLOR");
  if (nullText != nullptr && !EQUAL(nullText, "transparent")) {
    if (!grid9::ParseColorText(nullText, &nullColour)) {
      Fail(path, std::string("NULL_COLOR must be #rrggbb, not \"") + nullText + "\"");
      return false;
    }
    nullTransparent = 0;
  }

  // First pass: the value range, and whether the values fit integer cells.
  const NoDataMap clean(band);
  StripReader strips(band);
  Scan scan;
  for (int first = 0; first < height; first += strips.Rows()) {
    const int count = std::min(strips.Rows(), height - first);
    if (!strips.Read(first, count)) return false;  // GDAL has reported the reason
    for (int i = 0; i < count; ++i) {
      const double* row = strips.Row(i);
      for (int x = 0; x < width; ++x) {
        if (clean.IsNull(row[x])) continue;
        if (row[x] == kNoValue) ++scan.reserved;
        else scan.Take(row[x]);
      }
    }
    if (!progress(0.5 * (first + count) / height, nullptr, progressData)) {
      CPLError(CE_Failure, CPLE_UserInterrupt, "%s: interrupted", path);
      return false;
    }
  }

  // The layout, by the storage kind, the cell type and the source's type.
  bool integers;
  if (classified || cellType == "int") integers = true;
  else if (cellType == "float" || storage == "scaled") integers = false;
  else if (storage == "rle") integers = IsIntegerType(sourceType);
  else integers = NarrowIntegerType(sourceType);
  if (integers && !scan.allWhole) {
    Fail(path, classified           ? "a classified grid's cells are class numbers, and the source holds other values"
               : cellType == "int" ? "CELL_TYPE=int: the source holds values that are not whole 32-bit numbers"
                                   : "STORAGE=rle stores 32-bit integers, and the source holds values beyond them "
                                     "(CELL_TYPE=float stores them scaled)");
    return false;
  }
  // Said once in the documentation rather than for every tile of a mosaic.
  if (!integers && storage == "rle" && cellType == "auto")
    CPLDebug("GRID9", "%s: the source band is %s; its values are stored as scaled codes", path,
             GDALGetDataTypeName(sourceType));
  Layout layout;
  if (storage == "plain") layout = {integers ? grid9::kLongCells : grid9::kDoubleCells, grid9::kUncompressed};
  else layout = {grid9::kLongCells, integers ? grid9::kRunLength : grid9::kScaledRunLength};
  const bool scaled = layout.compression == grid9::kScaledRunLength;

  // What the cells cannot hold as they are.
  const std::int64_t infinities = scan.positiveInfinities + scan.negativeInfinities;
  if (scaled && infinities > 0 &&
      !Lossy(path, strict,
             std::to_string(infinities) + " cells are infinite, which scaled storage cannot hold; they become cells "
                                          "without a value"))
    return false;
  if (!integers && scan.inexact > 0 &&
      !Lossy(path, strict,
             std::to_string(scan.inexact) + " cells hold integers beyond 2^53, which 64-bit floating-point cells "
                                            "round"))
    return false;
  if (scan.reserved > 0 &&
      !Lossy(path, strict,
             std::to_string(scan.reserved) + " cells hold -2147483648, which grid9 keeps for cells without a value; "
                                             "they become cells without a value"))
    return false;
  const bool finite = scan.any;
  if (!scan.any) scan.lo = scan.hi = 0;
  if (!scaled) {
    // Plain double cells hold infinities; the header's range says so.
    if (scan.negativeInfinities > 0) scan.lo = -HUGE_VAL;
    if (scan.positiveInfinities > 0) scan.hi = HUGE_VAL;
    // Without a finite value the range is that of the infinities alone.
    if (!finite && scan.negativeInfinities == 0) scan.lo = scan.hi;
    if (!finite && scan.positiveInfinities == 0) scan.hi = scan.lo;
  }

  // Second pass: the cells, into a grid made beside the target.
  const std::string temp = ReserveTempBeside(path);
  if (temp.empty()) {
    Fail(path, std::string("cannot create a file beside it: ") + VSIStrerror(errno));
    return false;
  }
  PendingGrid pending(temp);
  pending.grid = grid9::CreateGridFile(temp.c_str(), grid9::GridPosition(width, height), scan.lo, scan.hi,
                                       layout.format, layout.compression,
                                       classified ? grid9::kClassified : grid9::kContinuous, coordSys.c_str(),
                                       mbr[0], mbr[1], mbr[2], mbr[3], &colours, nullTransparent, nullColour);
  if (pending.grid == nullptr) {
    Fail(path, LibraryReason("the grid file cannot be created"));
    return false;
  }
  {
    std::unique_ptr<grid9::WriteGriderator> cells(pending.grid->GetWriteIterator());
    if (cells == nullptr) {
      Fail(path, "the new grid gives no griderator to write its cells");
      return false;
    }
    std::vector<std::int32_t> ints(integers ? width : 0);
    for (int first = 0; first < height; first += strips.Rows()) {
      const int count = std::min(strips.Rows(), height - first);
      if (!strips.Read(first, count)) return false;
      for (int i = 0; i < count; ++i) {
        double* row = strips.Row(i);
        for (int x = 0; x < width; ++x) row[x] = scaled && std::isinf(row[x]) ? kNoValue : clean(row[x]);
        bool ok;
        if (integers) {
          for (int x = 0; x < width; ++x) ints[x] = static_cast<std::int32_t>(row[x]);
          ok = WriteRowFrom(*cells, first + i, width, ints.data());
        } else {
          ok = WriteRowFrom(*cells, first + i, width, row);
        }
        if (!ok) {
          Fail(path, "row " + std::to_string(first + i) + " cannot be written");
          return false;
        }
      }
      if (!progress(0.5 + 0.45 * (first + count) / height, nullptr, progressData)) {
        CPLError(CE_Failure, CPLE_UserInterrupt, "%s: interrupted", path);
        return false;
      }
    }
  }
  grid9::WriteGrid* done = pending.grid;
  pending.grid = nullptr;
  if (!grid9::CloseGrid(done)) {
    Fail(path, LibraryReason("the grid file could not be completed"));
    return false;
  }

  if (hillshade != nullptr) {
    grid9::HillshadeGrid* layer = nullptr;
    std::unique_ptr<grid9::ReadGrid> shaded(grid9::AddHillshadeToGridFile(temp.c_str(), &layer));
    if (shaded == nullptr) {
      Fail(path, LibraryReason("the hillshade layer cannot be added"));
      return false;
    }
    std::vector<std::int16_t> row(width);
    for (int y = 0; y < height; ++y) {
      if (hillshade->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Int16, 0, 0, nullptr) != CE_None)
        return false;
      if (!WriteHillshadeRowFrom(*layer, y, width, row.data())) {
        Fail(path, "hillshade row " + std::to_string(y) + " cannot be written");
        return false;
      }
    }
    if (!grid9::CloseGrid(shaded.release())) {
      Fail(path, LibraryReason("the hillshade layer could not be completed"));
      return false;
    }
  }

  if (VSIRename(temp.c_str(), path) != 0) {
    Fail(path, std::string("cannot move the new grid into place: ") + VSIStrerror(errno));
    return false;
  }
  pending.committed = true;
  if (!SyncDirectoryOf(path)) {
    Fail(path, std::string("the new grid has its name, but its folder cannot be synced: ") + VSIStrerror(errno));
    return false;
  }
  progress(1.0, nullptr, progressData);
  return true;
}

GDALDataset* CreateCopy(const char* requested, GDALDataset* source, int strict, char** options,
                        GDALProgressFunc progress, void* progressData) {
  const std::string path = AbsolutePath(requested);
  if (!CopyIntoGridFile(path.c_str(), source, strict, options, progress, progressData)) return nullptr;
  GDALOpenInfo info(path.c_str(), GA_ReadOnly);
  return Grid9Dataset::Open(&info);
}

}  // namespace grid9_gdal
