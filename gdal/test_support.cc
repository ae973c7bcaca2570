/*
 * Sets up GDAL once for the whole test program and gives the tests rasters to work on. MakeDem
 * builds its raster through Translate or MakeTiff, while Translate and OpenQuietly run GDAL with
 * its messages silenced and hand back the last one as text. Each of those two clears GDAL's error
 * state first, so an older failure is not mistaken for its own.
 */
#include "test_support.h"

#include <cstdlib>
#include <cstring>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace grid9_gdal {
namespace testing {

namespace {

// GDAL with every driver and the plugin from the build tree.
class GdalEnvironment : public ::testing::Environment {
 public:
  // The plugin folder must be set before GDALAllRegister, which loads the plugins. A
  // GDAL_DRIVER_PATH already in the environment wins over the build tree's.
  void SetUp() override {
    if (std::getenv("GDAL_DRIVER_PATH") == nullptr) CPLSetConfigOption("GDAL_DRIVER_PATH", GRID9_GDAL_PLUGIN_DIR);
    GDALAllRegister();
    ASSERT_NE(GDALGetDriverByName("GRID9"), nullptr) << "the GRID9 plugin was not loaded from "
                                                      << CPLGetConfigOption("GDAL_DRIVER_PATH", "");
  }
};

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// owns the object and deletes it.
const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GdalEnvironment);

const char kElev[] = "/usr/lib/R/site-library/terra/ex/elev.tif";

double SyntheticDem(int x, int y) {
  // A disc around (20, 70): (26, 70) gives 36 and is inside, (27, 70) gives 49 and is outside.
  if ((x - 20) * (x - 20) + (y - 70) * (y - 70) < 40) return -32768;  // a patch without values
  // Valid cells lie between 141 and 540, well away from the no-data value.
  return 141 + (x * 7 + y * 3) % 400;
}

}  // namespace

void MakeDem(const std::string& path) {
  if (access(kElev, R_OK) == 0) {
    ASSERT_TRUE(Translate(kElev, path, {"-of", "GTiff"}));
    return;
  }
  const double gt[6] = {5.741666666666666, 0.008333333333333, 0, 50.191666666666663, 0, -0.008333333333333};
  const double nodata = -32768;
  MakeTiff(path, 95, 90, GDT_Int16, SyntheticDem, "EPSG:4326", gt, &nodata);
}

// A failed ASSERT returns from this function only; the calling test goes on unless it checks for
// the failure itself. crs, geoTransform and nodata may each be null, which leaves that property
// unset.
void MakeTiff(const std::string& path, int width, int height, GDALDataType type, double (*value)(int, int),
              const char* crs, const double* geoTransform, const double* nodata) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  ASSERT_NE(gtiff, nullptr);
  GDALDataset* ds = gtiff->Create(path.c_str(), width, height, 1, type, nullptr);
  ASSERT_NE(ds, nullptr);
  if (crs != nullptr) {
    OGRSpatialReference srs;
    ASSERT_EQ(srs.SetFromUserInput(crs), OGRERR_NONE);
    ds->SetSpatialRef(&srs);
  }
  if (geoTransform != nullptr) ds->SetGeoTransform(const_cast<double*>(geoTransform));
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (nodata != nullptr) band->SetNoDataValue(*nodata);
  std::vector<double> row(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[x] = value(x, y);
    ASSERT_EQ(band->RasterIO(GF_Write, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0, nullptr), CE_None);
  }
  // The close flushes what GDAL still holds in its cache, so the file is ready to be opened once
  // this returns.
  GDALClose(ds);
}

bool Translate(const std::string& src, const std::string& dst, const std::vector<std::string>& args,
               std::string* error) {
  CPLStringList argv;
  for (const std::string& a : args) argv.AddString(a.c_str());
  argv.AddString("-q");
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH in = GDALOpen(src.c_str(), GA_ReadOnly);
  GDALDatasetH out = nullptr;
  if (in != nullptr) {
    GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.List(), nullptr);
    out = GDALTranslate(dst.c_str(), in, options, nullptr);
    GDALTranslateOptionsFree(options);
  }
  bool ok = out != nullptr;
  if (out != nullptr) {
    // A driver may do its real writing at the close, so a non-null output is not yet a success.
    // The error state is looked at only after the file is closed.
    GDALClose(out);
    ok = CPLGetLastErrorType() != CE_Failure;
  }
  // Copied before the source is closed, since that could record another message.
  if (error != nullptr) *error = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  if (in != nullptr) GDALClose(in);
  return ok;
}

std::vector<double> ReadBand(GDALDataset& ds, int band) {
  const int w = ds.GetRasterXSize(), h = ds.GetRasterYSize();
  // Widened before the multiplication, so a large raster's cell count does not overflow int.
  std::vector<double> cells(static_cast<std::size_t>(w) * h);
  if (ds.GetRasterBand(band)->RasterIO(GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Float64, 0, 0, nullptr) !=
      CE_None)
    return {};
  return cells;
}

// The caller owns the result and must close it. error must not be null here, unlike in Translate;
// it ends up empty when GDAL reported nothing.
GDALDataset* OpenQuietly(const std::string& path, std::string* error, GDALAccess access) {
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDataset* ds = GDALDataset::FromHandle(GDALOpen(path.c_str(), access));
  *error = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  return ds;
}

}  // namespace testing
}  // namespace grid9_gdal
