/*
 * Runs the workloads through GDAL on one-band Int32 GeoTIFF files, with sums taken by the same
 * SumCells and PileChecksum as the plain-array baseline. The reading and writing functions
 * register the drivers, open their datasets, pass cells through Io and close the datasets before
 * returning, so no handle outlives a call. Several walk the raster in strips, which bounds the
 * memory they need. Without GRID9_BENCH_GDAL the same functions still link, but report that
 * nothing is available.
 */
#include "gdal_side.h"

#ifdef GRID9_BENCH_GDAL

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>

#include <algorithm>
#include <vector>

namespace bench {
namespace gdal {

namespace {

// Rows handed to GDAL per request when a file is walked strip by strip.
constexpr std::int32_t kStripRows = 64;

void RegisterOnce() {
  // A function-local static is initialised once, even with several threads, so later calls skip
  // the registration.
  static const bool registered = [] {
    GDALAllRegister();
    return true;
  }();
  (void)registered;
}

// Returns null when the driver is missing or the file cannot be created; otherwise the caller must
// close the dataset.
GDALDatasetH Create(const std::string& path, std::int32_t cols, std::int32_t rows, bool lzw) {
  RegisterOnce();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) return nullptr;
  char** options = nullptr;
  // CSLSetNameValue may reallocate the list, so its result has to replace options. Starting from
  // null makes a new list.
  if (lzw) options = CSLSetNameValue(options, "COMPRESS", "LZW");
  // Files of the large grid pass 4 GB uncompressed.
  options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), cols, rows, 1, GDT_Int32, options);
  // The list belongs to this function and is freed whether or not GDALCreate succeeded.
  CSLDestroy(options);
  return ds;
}

// GDALRasterIO takes a writable buffer also for writing; it only reads it then.
bool Io(GDALRasterBandH band, GDALRWFlag flag, std::int32_t x, std::int32_t y, std::int32_t cols, std::int32_t rows,
        void* cells) {
  // Buffer and window have the same size, so nothing is resampled. The two zeros mean tightly
  // packed cells: a window 100 columns wide takes 400 bytes per row.
  return GDALRasterIO(band, flag, x, y, cols, rows, cells, cols, rows, GDT_Int32, 0, 0) == CE_None;
}

}  // namespace

bool Available() { return true; }

std::string Describe() {
  RegisterOnce();
  return std::string("GDAL ") + GDALVersionInfo("RELEASE_NAME");
}

bool WriteTiff(const std::string& path, const std::int32_t* cells, std::int32_t cols, std::int32_t rows, bool lzw) {
  GDALDatasetH ds = Create(path, cols, rows, lzw);
  if (ds == nullptr) return false;
  const bool ok = Io(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, cols, rows, const_cast<std::int32_t*>(cells));
  // Closing writes out blocks still in GDAL's cache, so the file is complete only after this call.
  // It also runs after a failed write, to release the handle.
  GDALClose(ds);
  return ok;
}

bool WriteTiffGenerated(const std::string& path, DataKind kind, std::int32_t cols, std::int32_t rows, bool lzw) {
  GDALDatasetH ds = Create(path, cols, rows, lzw);
  if (ds == nullptr) return false;
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  // One buffer serves all strips; cols is widened before the multiplication.
  std::vector<std::int32_t> strip(static_cast<std::size_t>(cols) * kStripRows);
  bool ok = true;
  for (std::int32_t y0 = 0; ok && y0 < rows; y0 += kStripRows) {
    // The last strip may be short: 150 rows are written as 64, 64 and 22.
    const std::int32_t n = std::min(kStripRows, rows - y0);
    std::size_t i = 0;
    for (std::int32_t y = y0; y < y0 + n; ++y) {
      // Filled row by row from CellValue, so the file holds the same cells as WriteTiff given the
      // output of MakeCells.
      for (std::int32_t x = 0; x < cols; ++x) strip[i++] = CellValue(kind, x, y);
    }
    ok = Io(band, GF_Write, 0, y0, cols, n, strip.data());
  }
  GDALClose(ds);
  return ok;
}

// Once the file has opened, *sum is set even if a later read fails, so it counts only when true is
// returned. If the open fails, it is left untouched.
bool ReadSum(const std::string& path, std::int64_t* sum) {
  RegisterOnce();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  const std::int32_t cols = GDALGetRasterXSize(ds);
  const std::int32_t rows = GDALGetRasterYSize(ds);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  std::vector<std::int32_t> strip(static_cast<std::size_t>(cols) * kStripRows);
  std::int64_t total = 0;
  bool ok = true;
  for (std::int32_t y0 = 0; ok && y0 < rows; y0 += kStripRows) {
    const std::int32_t n = std::min(kStripRows, rows - y0);
    ok = Io(band, GF_Read, 0, y0, cols, n, strip.data());
    // Only n rows are summed, because after a short last strip the buffer's tail still holds rows
    // of the strip before.
    total += SumCells(strip.data(), static_cast<std::size_t>(cols) * n);
  }
  GDALClose(ds);
  *sum = total;
  return ok;
}

bool ReadRowSum(const std::string& path, std::int32_t row, std::int32_t count, std::int64_t* sum) {
  RegisterOnce();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  // A positive count reads that many cells from column 0; zero or less reads the whole row.
  const std::int32_t cols = count > 0 ? count : GDALGetRasterXSize(ds);
  std::vector<std::int32_t> cells(static_cast<std::size_t>(cols));
  const bool ok = Io(GDALGetRasterBand(ds, 1), GF_Read, 0, row, cols, 1, cells.data());
  GDALClose(ds);
  *sum = SumCells(cells.data(), cells.size());
  return ok;
}

bool ReadAll(const std::string& path, std::int32_t* buffer, std::int32_t cols, std::int32_t rows) {
  RegisterOnce();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  // The size must match exactly. For a larger file the read would otherwise succeed with just its
  // top left part. The buffer must hold cols × rows cells.
  const bool ok = GDALGetRasterXSize(ds) == cols && GDALGetRasterYSize(ds) == rows &&
                  Io(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, cols, rows, buffer);
  GDALClose(ds);
  return ok;
}

// Expects four paths to rasters covering at least cols × rows cells; a smaller one makes its read
// fail.
bool PileSum(const std::string* paths, std::int32_t cols, std::int32_t rows, std::int64_t* sum) {
  RegisterOnce();
  GDALDatasetH ds[4] = {nullptr, nullptr, nullptr, nullptr};
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    // All four opens are attempted even after a failure; the closing loop skips the null handles.
    ds[k] = GDALOpen(paths[k].c_str(), GA_ReadOnly);
    ok = ok && ds[k] != nullptr;
  }
  std::int64_t total = 0;
  if (ok) {
    const std::size_t stripCells = static_cast<std::size_t>(cols) * kStripRows;
    // One allocation is cut into four strips. With cols = 100 a strip has 6400 cells, so they
    // start at 0, 6400, 12800 and 19200. The vector is never resized, which keeps the pointers in
    // arrays valid.
    std::vector<std::int32_t> strips(4 * stripCells);
    const std::int32_t* arrays[4];
    for (int k = 0; k < 4; ++k) arrays[k] = strips.data() + k * stripCells;
    for (std::int32_t y0 = 0; ok && y0 < rows; y0 += kStripRows) {
      const std::int32_t n = std::min(kStripRows, rows - y0);
      for (int k = 0; ok && k < 4; ++k) {
        ok = Io(GDALGetRasterBand(ds[k], 1), GF_Read, 0, y0, cols, n, strips.data() + k * stripCells);
      }
      // Cells are combined by position, so all four strips must cover the same rows before this
      // call.
      total += PileChecksum(arrays, static_cast<std::size_t>(cols) * n);
    }
  }
  for (int k = 0; k < 4; ++k) {
    if (ds[k] != nullptr) GDALClose(ds[k]);
  }
  *sum = total;
  return ok;
}

}  // namespace gdal
}  // namespace bench

#else  // built without GDAL

namespace bench {
namespace gdal {

bool Available() { return false; }
std::string Describe() { return "GDAL not found at configure time"; }
bool WriteTiff(const std::string&, const std::int32_t*, std::int32_t, std::int32_t, bool) { return false; }
bool WriteTiffGenerated(const std::string&, DataKind, std::int32_t, std::int32_t, bool) { return false; }
bool ReadSum(const std::string&, std::int64_t*) { return false; }
bool ReadRowSum(const std::string&, std::int32_t, std::int32_t, std::int64_t*) { return false; }
bool ReadAll(const std::string&, std::int32_t*, std::int32_t, std::int32_t) { return false; }
bool PileSum(const std::string*, std::int32_t, std::int32_t, std::int64_t*) { return false; }

}  // namespace gdal
}  // namespace bench

#endif
