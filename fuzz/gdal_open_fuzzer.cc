// The GDAL driver over arbitrary file bytes: GDALOpenEx with the GRID9
// driver alone, then everything gdalinfo and a full read would ask for:
// the metadata, geotransform, CRS, colour table, categories, no-data and
// every block of the band and of the hillshade layer (within a budget of
// cells). A file the driver claims and refuses, and a block that fails,
// must say why through GDAL's error; reading must not change the file nor
// leave another file behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "fuzz/fuzz_util.h"
#include "identify.h"

extern "C" void GDALRegister_GRID9();

namespace {

// Cells read per band: a header claiming a huge grid over a small file
// costs a bounded time.
constexpr std::int64_t kCellBudget = std::int64_t(1) << 18;

void Touch(const char* text) {
  if (text != nullptr) (void)std::strlen(text);
}

void ReadHeaderFacts(GDALDatasetH ds) {
  for (char** item = GDALGetMetadata(ds, nullptr); item != nullptr && *item != nullptr; ++item) Touch(*item);
  Touch(GDALGetMetadataItem(ds, "GRID9_COORDSYS", nullptr));
  double transform[6];
  (void)GDALGetGeoTransform(ds, transform);
  if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
    char* wkt = nullptr;
    if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE) Touch(wkt);
    CPLFree(wkt);
    Touch(OSRGetName(srs));
  }
}

void ReadBandFacts(GDALRasterBandH band) {
  int has = 0;
  (void)GDALGetRasterNoDataValue(band, &has);
  (void)GDALGetRasterMinimum(band, &has);
  (void)GDALGetRasterMaximum(band, &has);
  Touch(GDALGetDescription(band));
  (void)GDALGetRasterColorInterpretation(band);
  for (char** name = GDALGetRasterCategoryNames(band); name != nullptr && *name != nullptr; ++name) Touch(*name);
  if (GDALColorTableH table = GDALGetRasterColorTable(band)) {
    const int n = GDALGetColorEntryCount(table);
    if (n < 0 || n > 256) grid9::fuzz::Fail("colour table with more than 256 entries");
    for (int i = 0; i < n; ++i) {
      GDALColorEntry entry;
      if (!GDALGetColorEntryAsRGB(table, i, &entry)) grid9::fuzz::Fail("colour table entry that cannot be read");
    }
  }
}

// Every block of the band, first to last, until the budget is spent; then
// the last block, and one past the end, which must fail.
void ReadBlocks(GDALRasterBandH band) {
  const GDALDataType type = GDALGetRasterDataType(band);
  int bx = 0, by = 0;
  GDALGetBlockSize(band, &bx, &by);
  const int width = GDALGetRasterBandXSize(band), height = GDALGetRasterBandYSize(band);
  if (bx != width || by < 1 || by > 4) grid9::fuzz::Fail("blocks are not whole rows or four-row chunks");
  std::vector<std::uint8_t> block(static_cast<std::size_t>(bx) * by * GDALGetDataTypeSizeBytes(type));
  const int blocks = (height + by - 1) / by;
  const std::int64_t blockCells = static_cast<std::int64_t>(bx) * by;
  auto read = [&](int y) {
    CPLErrorReset();
    if (GDALReadBlock(band, 0, y, block.data()) != CE_None && CPLGetLastErrorMsg()[0] == '\0') {
      grid9::fuzz::Fail("a block failed without a GDAL error");
    }
  };
  std::int64_t spent = 0;
  for (int y = 0; y < blocks && spent < kCellBudget; ++y, spent += blockCells) read(y);
  if (blocks > 0) read(blocks - 1);
  CPLErrorReset();
  if (GDALReadBlock(band, 0, blocks, block.data()) == CE_None) grid9::fuzz::Fail("a block past the end read");
  // Through RasterIO too: rows in the band's own type (read straight from
  // the grid) and converted to another (through the block cache).
  const int rows = static_cast<int>(std::min<std::int64_t>(height, std::max<std::int64_t>(1, kCellBudget / width)));
  std::vector<std::uint8_t> own(static_cast<std::size_t>(width) * rows * GDALGetDataTypeSizeBytes(type));
  CPLErrorReset();
  if (GDALRasterIO(band, GF_Read, 0, height - rows, width, rows, own.data(), width, rows, type, 0, 0) != CE_None &&
      CPLGetLastErrorMsg()[0] == '\0') {
    grid9::fuzz::Fail("rows failed without a GDAL error");
  }
  std::vector<double> row(static_cast<std::size_t>(width));
  (void)GDALRasterIO(band, GF_Read, 0, height - 1, width, 1, row.data(), width, 1, GDT_Float64, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    // No .aux.xml beside the file, a small block cache, errors kept quiet
    // (their texts are still recorded for the checks).
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLSetConfigOption("GDAL_CACHEMAX", "64");
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALRegister_GRID9();
    return true;
  }();
  (void)ready;

  static const std::string name = "in.grid9";
  const std::string path = grid9::fuzz::ScratchFile(name);
  grid9::fuzz::WriteFileBytes(path, data, size);
  const char* const drivers[] = {"GRID9", nullptr};
  CPLErrorReset();
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  if (ds == nullptr) {
    // A file the driver claims but then refuses says why.
    if (grid9_gdal::LooksLikeGrid(data, size) && CPLGetLastErrorMsg()[0] == '\0') {
      grid9::fuzz::Fail("a grid9 file was refused without a GDAL error");
    }
  } else {
    if (GDALGetRasterCount(ds) != 1) grid9::fuzz::Fail("a grid9 dataset has one band");
    const GDALDataType cells = GDALGetRasterDataType(GDALGetRasterBand(ds, 1));
    if (cells != GDT_Int32 && cells != GDT_Float64 && cells != GDT_Byte && cells != GDT_UInt16) {
      grid9::fuzz::Fail("band 1 is none of Int32, Float64 (continuous), Byte and UInt16 (classified)");
    }
    ReadHeaderFacts(ds);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    ReadBandFacts(band);
    ReadBlocks(band);
    // The hillshade layer, a dataset of its own named in the metadata.
    if (const char* layer = GDALGetMetadataItem(ds, "GRID9_HILLSHADE", nullptr)) {
      const std::string layerName = layer;
      CPLErrorReset();
      GDALDatasetH shade = GDALOpenEx(layerName.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
      if (shade == nullptr) {
        if (CPLGetLastErrorMsg()[0] == '\0') grid9::fuzz::Fail("a hillshade layer was refused without a GDAL error");
      } else {
        if (GDALGetRasterCount(shade) != 1 || GDALGetRasterDataType(GDALGetRasterBand(shade, 1)) != GDT_Int16) {
          grid9::fuzz::Fail("the hillshade layer is not one Int16 band");
        }
        ReadBandFacts(GDALGetRasterBand(shade, 1));
        ReadBlocks(GDALGetRasterBand(shade, 1));
        GDALClose(shade);
      }
    }
    GDALClose(ds);
  }
  grid9::fuzz::ExpectFileBytes(path, data, size, "reading through GDAL changed the file");
  grid9::fuzz::ExpectScratchHolds({name}, "reading through GDAL left a file behind");
  return 0;
}
