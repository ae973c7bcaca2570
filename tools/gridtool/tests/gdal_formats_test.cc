// import and export through GDAL's formats: GeoTIFF round trips cell for
// cell with the CRS and no-data, the .prj beside a text grid, CRS names in
// info, and formats gridtool cannot write refused. Without GDAL, the tool
// says it was built without it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

#ifdef GRIDTOOL_TEST_WITH_GDAL
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#endif

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

#ifdef GRIDTOOL_TEST_WITH_GDAL

struct Raster {
  int columns = 0, rows = 0;
  GDALDataType type = GDT_Int16;
  double gt[6] = {0, 1, 0, 0, 0, -1};
  int epsg = 0;
  bool hasNodata = false;
  double nodata = 0;
  std::vector<double> values;  // row 0 (north) first
};

void WriteTiff(const std::string& path, const Raster& r) {
  GDALAllRegister();
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  ASSERT_NE(drv, nullptr);
  GDALDataset* ds = drv->Create(path.c_str(), r.columns, r.rows, 1, r.type, nullptr);
  ASSERT_NE(ds, nullptr);
  ds->SetGeoTransform(const_cast<double*>(r.gt));
  if (r.epsg) {
    OGRSpatialReference srs;
    srs.importFromEPSG(r.epsg);
    ds->SetSpatialRef(&srs);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (r.hasNodata) band->SetNoDataValue(r.nodata);
  std::vector<double> v = r.values;
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, r.columns, r.rows, v.data(), r.columns, r.rows, GDT_Float64, 0, 0, nullptr),
            CE_None);
  GDALClose(ds);
}

Raster ReadRaster(const std::string& path) {
  GDALAllRegister();
  Raster r;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (ds == nullptr) return r;
  r.columns = ds->GetRasterXSize();
  r.rows = ds->GetRasterYSize();
  ds->GetGeoTransform(r.gt);
  GDALRasterBand* band = ds->GetRasterBand(1);
  r.type = band->GetRasterDataType();
  int has = 0;
  r.nodata = band->GetNoDataValue(&has);
  r.hasNodata = has != 0;
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    const char* code = srs->GetAuthorityCode(nullptr);
    if (code != nullptr) r.epsg = std::atoi(code);
  }
  r.values.resize(static_cast<std::size_t>(r.columns) * r.rows);
  if (band->RasterIO(GF_Read, 0, 0, r.columns, r.rows, r.values.data(), r.columns, r.rows, GDT_Float64, 0, 0,
                     nullptr) != CE_None)
    r.values.clear();
  GDALClose(ds);
  return r;
}

// A 7 x 5 DEM in UTM zone 31N of 30 m cells, holes where no-data is.
Raster Dem(GDALDataType type, bool nanNodata) {
  Raster r;
  r.columns = 7;
  r.rows = 5;
  r.type = type;
  const double gt[6] = {500000, 30, 0, 4650000, 0, -30};
  std::copy(gt, gt + 6, r.gt);
  r.epsg = 32631;
  r.hasNodata = true;
  r.nodata = nanNodata ? NAN : -32768;
  for (int i = 0; i < 35; ++i) r.values.push_back(i % 6 == 5 ? r.nodata : 100 + i * (type == GDT_Float32 ? 0.5 : 3));
  return r;
}

TEST(GdalFormats, GeoTiffRoundTripKeepsCellsCrsAndNoData) {
  struct Case {
    const char* name;
    GDALDataType type;
    bool nanNodata;
    grid9::CellFormat format;
  };
  const Case cases[] = {{"Int16, -32768 no-data", GDT_Int16, false, grid9::kLongCells},
                        {"Float32, NaN no-data", GDT_Float32, true, grid9::kDoubleCells}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Raster source = Dem(c.type, c.nanNodata);
    WriteTiff(dir.File("in.tif"), source);
    ToolResult r = RunTool({"import", dir.File("in.tif"), dir.File("g.grid9")});
    ASSERT_EQ(r.status, 0) << r.err;
    GridContents g = ReadGrid(dir.File("g.grid9"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.header.DataFormat(), c.format);
    EXPECT_STREQ(g.header.coordSys, "EPSG:32631");
    const double mbr[4] = {500000, 4650000 - 150, 500000 + 210, 4650000};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(g.header.mbr[i], mbr[i]) << i;
    ASSERT_EQ(g.values.size(), source.values.size());
    for (std::size_t i = 0; i < g.values.size(); ++i) {
      if (i % 6 == 5) {
        EXPECT_EQ(g.values[i], kNoValue) << i;
      } else {
        EXPECT_EQ(g.values[i], source.values[i]) << i;
      }
    }

    r = RunTool({"info", dir.File("g.grid9")});
    EXPECT_NE(r.out.find("coordinate system: EPSG:32631 (WGS 84 / UTM zone 31N)"), std::string::npos) << r.out;

    for (const std::vector<std::string>& how : {std::vector<std::string>{dir.File("out.tif")},
                                                std::vector<std::string>{dir.File("out.gtiff"), "--format", "GTiff"}}) {
      std::vector<std::string> args = {"export", dir.File("g.grid9")};
      args.insert(args.end(), how.begin(), how.end());
      r = RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Raster back = ReadRaster(how[0]);
      EXPECT_EQ(back.columns, 7);
      EXPECT_EQ(back.rows, 5);
      EXPECT_EQ(back.epsg, 32631);
      EXPECT_TRUE(back.hasNodata);
      for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(back.gt[i], source.gt[i]) << i;
      ASSERT_EQ(back.values.size(), source.values.size());
      for (std::size_t i = 0; i < back.values.size(); ++i) {
        if (i % 6 == 5) {
          EXPECT_EQ(back.values[i], back.nodata) << i;
        } else {
          EXPECT_EQ(back.values[i], source.values[i]) << i;
        }
      }
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"g.grid9", "in.tif", "out.gtiff", "out.tif"}));
  }
}

TEST(GdalFormats, PrjBesideATextGridGivesItsCrs) {
  TempDir dir;
  WriteText(dir.File("dem.asc"), "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n");
  // The ESRI flavour of WKT that .prj files hold: longer than the format's
  // 255 characters, it becomes its EPSG code.
  OGRSpatialReference srs;
  srs.importFromEPSG(32631);
  srs.morphToESRI();
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  const std::string prj = wkt;
  CPLFree(wkt);
  ASSERT_GT(prj.size(), 255u);
  WriteText(dir.File("dem.prj"), prj + "\n");
  ToolResult r = RunTool({"import", dir.File("dem.asc"), dir.File("g.grid9")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_STREQ(ReadGrid(dir.File("g.grid9")).header.coordSys, "EPSG:32631");
  // --coordsys wins over the .prj.
  ASSERT_EQ(RunTool({"import", dir.File("dem.asc"), dir.File("h.grid9"), "--coordsys", "local"}).status, 0);
  EXPECT_STREQ(ReadGrid(dir.File("h.grid9")).header.coordSys, "local");
  // A .prj that names nothing is an error, and no output is made.
  WriteText(dir.File("dem.prj"), "not a coordinate system\n");
  r = RunTool({"import", dir.File("dem.asc"), dir.File("i.grid9")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "dem.prj names no coordinate system")) << r.err;
  EXPECT_FALSE(grid9::testing::Exists(dir.File("i.grid9")));
}

TEST(GdalFormats, FormatsGridtoolCannotWriteAreRefused) {
  TempDir dir;
  GridRecipe g;
  g.columns = 2;
  g.rows = 2;
  g.maxVal = 4;
  g.mbr[2] = g.mbr[3] = 2;
  g.values = {1, 2, 3, 4};
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), g));
  struct Case {
    std::vector<std::string> out;
    const char* part;
  };
  const std::vector<Case> cases = {
      {{"x.qqq"}, "cannot tell which format to write for '.qqq'"},
      {{"x.dat", "--format", "NoSuchFormat"}, "GDAL has no raster format 'NoSuchFormat'"},
      {{"x.adf", "--format", "AIG"}, "the GDAL format AIG cannot write files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out[0]);
    std::vector<std::string> args = {"export", dir.File("g.grid9"), dir.File(c.out[0])};
    args.insert(args.end(), c.out.begin() + 1, c.out.end());
    ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, c.part)) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
  }
}

#else  // built without GDAL

TEST(GdalFormats, WithoutGdalTiffIsRefusedNotWrittenAsText) {
  TempDir dir;
  GridRecipe g;
  g.columns = g.rows = 1;
  g.mbr[2] = g.mbr[3] = 1;
  g.values = {1};
  ASSERT_TRUE(MakeGrid(dir.File("g.grid9"), g));
  ToolResult r = RunTool({"export", dir.File("g.grid9"), dir.File("x.tif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(OneErrorLine(r.err, "built without GDAL")) << r.err;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
}

#endif

}  // namespace
}  // namespace gridtool_test
