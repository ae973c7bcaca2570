// GDAL's Create on the GRID9 driver: a plain grid written block by block,
// its bounds, CRS and value range taken into the header at the close.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

using grid9::testing::TempDir;
using testing::MakeDem;
using testing::OpenQuietly;
using testing::ReadBand;

using testing::DatasetPtr;

GDALDriver* Grid9Driver() {
  GDALAllRegister();
  return GetGDALDriverManager()->GetDriverByName("GRID9");
}

// GDAL's Create, errors silenced into *error.
GDALDataset* CreateQuietly(const std::string& path, int width, int height, int bands, GDALDataType type,
                           const std::vector<const char*>& options, std::string* error) {
  std::vector<const char*> list = options;
  list.push_back(nullptr);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
  GDALDataset* ds = Grid9Driver()->Create(path.c_str(), width, height, bands, type, const_cast<char**>(list.data()));
  *error = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  return ds;
}

// gdalwarp, which makes its output through Create.
bool Warp(const std::string& src, const std::string& dst, const std::vector<std::string>& args) {
  CPLStringList argv;
  for (const std::string& a : args) argv.AddString(a.c_str());
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.List(), nullptr);
  GDALDatasetH in = GDALOpen(src.c_str(), GA_ReadOnly);
  int usageError = FALSE;
  GDALDatasetH out = GDALWarp(dst.c_str(), nullptr, 1, &in, options, &usageError);
  GDALWarpAppOptionsFree(options);
  GDALClose(in);
  if (out == nullptr) return false;
  CPLErrorReset();
  GDALClose(out);
  return CPLGetLastErrorType() != CE_Failure;
}

// gdalwarp to GRID9 gives the DEM's cells (no-data as the grid's code), its
// georeferencing and CRS, and a header with the cells' value range.
TEST(Grid9Create, GdalwarpWritesAPlainGrid) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), out = dir.File("warped.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Warp(tif, out, {"-of", "GRID9"}));
  std::string error;
  DatasetPtr src(OpenQuietly(tif, &error));
  DatasetPtr ds(OpenQuietly(out, &error));
  ASSERT_NE(src, nullptr);
  ASSERT_NE(ds, nullptr) << error;
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_STORAGE"), "plain");
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_COORDSYS"), "EPSG:4326");
  double want[6], got[6];
  ASSERT_EQ(src->GetGeoTransform(want), CE_None);
  ASSERT_EQ(ds->GetGeoTransform(got), CE_None);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;

  const std::vector<double> cells = ReadBand(*ds, 1), source = ReadBand(*src, 1);
  ASSERT_EQ(cells.size(), source.size());
  double lo = 1e300, hi = -1e300;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (source[i] == -32768) {
      EXPECT_EQ(cells[i], -2147483648.0) << i;
      continue;
    }
    EXPECT_EQ(cells[i], source[i]) << i;
    lo = std::min(lo, source[i]);
    hi = std::max(hi, source[i]);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  EXPECT_EQ(band->GetRasterDataType(), GDT_Int32);
  EXPECT_EQ(band->GetMinimum(), lo);
  EXPECT_EQ(band->GetMaximum(), hi);
  // No temporary stays beside it (GDAL may keep its own .aux.xml).
  for (const std::string& name : dir.Entries())
    EXPECT_TRUE(name == "dem.tif" || name == "warped.grid9" || name == "warped.grid9.aux.xml") << name;
}

// Written directly: a floating-point type becomes double cells, the
// writer's no-data value and NaN become cells without a value, and the
// geotransform and CRS set after the cells reach the header.
TEST(Grid9Create, BlocksThenGeoreferencingThenClose) {
  TempDir dir;
  const std::string path = dir.File("new.grid9");
  std::string error;
  {
    DatasetPtr ds(CreateQuietly(path, 4, 3, 1, GDT_Float32, {"COLOR_RAMP=0:#000000,10:#ffffff"}, &error));
    ASSERT_NE(ds, nullptr) << error;
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float64);
    ASSERT_EQ(band->SetNoDataValue(-9999), CE_None);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> cells = {0.5, 1, 2, 3, 4, -9999, nan, 7, 8, 9, 10, -2.25};
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, 4, 3, cells.data(), 4, 3, GDT_Float64, 0, 0, nullptr), CE_None);
    double gt[6] = {500000, 30, 0, 4100000, 0, -30};
    ASSERT_EQ(ds->SetGeoTransform(gt), CE_None);
    OGRSpatialReference utm;
    ASSERT_EQ(utm.importFromEPSG(32631), OGRERR_NONE);
    ASSERT_EQ(ds->SetSpatialRef(&utm), CE_None);
    EXPECT_EQ(dir.Entries().size(), 1u);  // the grid beside its target, under another name
  }
  // The writer's no-data value is kept beside the grid for later updates.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"new.grid9", "new.grid9.aux.xml"}));
  DatasetPtr ds(OpenQuietly(path, &error));
  ASSERT_NE(ds, nullptr) << error;
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_COORDSYS"), "EPSG:32631");
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_CELL_FORMAT"), "float64");
  EXPECT_STREQ(ds->GetMetadataItem("COLOR_RAMP"), "0:#000000,10:#ffffff");
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(gt[0], 500000);
  EXPECT_EQ(gt[3], 4100000);
  EXPECT_EQ(gt[1], 30);
  EXPECT_EQ(gt[5], -30);
  const std::vector<double> want = {0.5, 1, 2, 3, 4, -2147483648.0, -2147483648.0, 7, 8, 9, 10, -2.25};
  EXPECT_EQ(ReadBand(*ds, 1), want);
  EXPECT_EQ(ds->GetRasterBand(1)->GetMinimum(), -2.25);
  EXPECT_EQ(ds->GetRasterBand(1)->GetMaximum(), 10);
}

// What Create refuses, each with a clear message and no file left; and the
// georeferencing a grid cannot hold.
TEST(Grid9Create, RefusalsAreClear) {
  TempDir dir;
  const std::string path = dir.File("no.grid9");
  struct Case {
    int width, height, bands;
    GDALDataType type;
    std::vector<const char*> options;
    const char* message;
  };
  const Case cases[] = {
      {4, 4, 2, GDT_Int32, {}, "a grid of one band, not 2"},
      {4, 4, 1, GDT_Int32, {"STORAGE=zip"}, "STORAGE must be plain, rle or scaled, not \"zip\""},
      {4, 4, 1, GDT_Int32, {"STORAGE=scaled", "CELL_TYPE=int"}, "STORAGE=scaled stores floating-point values"},
      {4, 4, 1, GDT_UInt32, {}, "UInt32 does not fit either without loss"},
      {32768, 1, 1, GDT_Int32, {}, "1 to 32767 columns and rows, not 32768 x 1"},
      {4, 4, 1, GDT_Int32, {"CELL_TYPE=big"}, "CELL_TYPE must be auto, int or float"},
      {4, 4, 1, GDT_Int32, {"NULL_COLOR=red"}, "NULL_COLOR must be #rrggbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string error;
    EXPECT_EQ(CreateQuietly(path, c.width, c.height, c.bands, c.type, c.options, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  EXPECT_TRUE(dir.Entries().empty());

  std::string error;
  {
    DatasetPtr ds(CreateQuietly(path, 4, 4, 1, GDT_Int32, {}, &error));
    ASSERT_NE(ds, nullptr) << error;
    double rotated[6] = {0, 1, 0.5, 10, 0, -1};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_EQ(ds->SetGeoTransform(rotated), CE_Failure);
    OGRSpatialReference longCrs;
    ASSERT_EQ(longCrs.SetFromUserInput("+proj=omerc +lat_0=4.12345678901 +lonc=102.250000000001 "
                                       "+alpha=323.025796466667 +gamma=323.130102361111 +k=0.999840000000001 "
                                       "+x_0=804671.123456789 +y_0=0.123456789 +ellps=GRS80 "
                                       "+towgs84=-533.41234,669.21234,-52.51234,0.0000011234,4.281234,-9.41234,"
                                       "-0.56723451234 +units=m +no_defs"),
              OGRERR_NONE);
    CPLErrorReset();
    EXPECT_EQ(ds->SetSpatialRef(&longCrs), CE_Failure);
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("DROP_LONG_CRS=YES"), std::string::npos);
    CPLPopErrorHandler();
  }
  // Refused georeferencing leaves the grid without it.
  DatasetPtr ds(OpenQuietly(path, &error));
  ASSERT_NE(ds, nullptr) << error;
  EXPECT_EQ(ds->GetSpatialRef(), nullptr);
  EXPECT_EQ(ds->GetMetadataItem("GRID9_COORDSYS"), nullptr);
  EXPECT_EQ(ReadBand(*ds, 1), std::vector<double>(16, 0.0));
}

}  // namespace
}  // namespace grid9_gdal
