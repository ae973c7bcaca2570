// import and export through GDAL's formats: GeoTIFF round trips cell for
// cell with the CRS and no-data, the .prj beside a text grid, CRS names in
// info, and formats gridtool cannot write refused. Without GDAL, the tool
// says it was built without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "tool_test_util.h"

#ifdef GRIDTOOL_TEST_WITH_GDAL
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#endif

namespace gridtool_test {
namespace {

using grid9::testing::TempDir;

#ifdef GRIDTOOL_TEST_WITH_GDAL

// Carries rasters between GDAL and the tool in both directions and checks that cells,
// georeferencing, no-data, colours and class names survive. A raster is described in memory,
// written through GDAL, imported or exported by running the tool, and then read back as a grid or
// through GDAL again for comparison with the description. Refusals are checked by exit status, by
// a single error line and by a directory that holds nothing but the input. A build without GDAL
// replaces all of this with one check that a GeoTIFF export is refused.
struct Raster {
  int columns = 0, rows = 0, bands = 1;
  GDALDataType type = GDT_Int16;
  // GDAL's order: left edge, cell width, a skew, top edge, a skew, cell height. A negative height
  // means that the rows run from north to south.
  double gt[6] = {0, 1, 0, 0, 0, -1};
  bool georeferenced = true;
  int epsg = 0;
  bool hasNodata = false;
  double nodata = 0;
  std::vector<double> values;  // band 1, row 0 (the file's first) first
  std::vector<GDALColorEntry> palette;
  std::vector<std::string> categories;
};

// Writes r through `driver` (a copy of a raster in memory, so that formats
// without Create work too) with creation options.
void WriteRaster(const std::string& path, const Raster& r, const char* driver = "GTiff",
                 std::vector<const char*> options = {}) {
  GDALAllRegister();
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(driver);
  ASSERT_NE(drv, nullptr);
  GDALDataset* ds = mem->Create("", r.columns, r.rows, r.bands, r.type, nullptr);
  ASSERT_NE(ds, nullptr);
  if (r.georeferenced) ds->SetGeoTransform(const_cast<double*>(r.gt));
  if (r.epsg) {
    OGRSpatialReference srs;
    srs.importFromEPSG(r.epsg);
    ds->SetSpatialRef(&srs);
  }
  for (int b = 1; b <= r.bands; ++b) {
    GDALRasterBand* band = ds->GetRasterBand(b);
    if (r.hasNodata) band->SetNoDataValue(r.nodata);
    std::vector<double> v = r.values;
    // Further bands are band 1 shifted by the band's number, so that reading the wrong one shows:
    // 1 becomes 3 in band 2 and 4 in band 3. NaN is the one value unequal to itself and is left as
    // it is.
    for (double& x : v) x = b == 1 || x != x ? x : x + b;
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, r.columns, r.rows, v.data(), r.columns, r.rows, GDT_Float64, 0, 0,
                             nullptr),
              CE_None);
  }
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (!r.palette.empty()) {
    GDALColorTable table;
    for (std::size_t i = 0; i < r.palette.size(); ++i) table.SetColorEntry(static_cast<int>(i), &r.palette[i]);
    band->SetColorTable(&table);
    band->SetColorInterpretation(GCI_PaletteIndex);
  }
  if (!r.categories.empty()) {
    CPLStringList names;
    for (const std::string& n : r.categories) names.AddString(n.c_str());
    band->SetCategoryNames(names.List());
  }
  // GDAL reads the options up to a null pointer. The vector is this function's own copy, so the
  // caller's list stays unchanged.
  options.push_back(nullptr);
  // FALSE asks for a copy that is not strict, so a driver may leave out what its format cannot
  // hold instead of failing.
  GDALDataset* out = drv->CreateCopy(path.c_str(), ds, FALSE, const_cast<char**>(options.data()), nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  // Closing the copy writes out what GDAL still buffers, which must happen before the tool opens
  // the file.
  GDALClose(out);
  GDALClose(ds);
}

void WriteTiff(const std::string& path, const Raster& r) { WriteRaster(path, r); }

// Describes a file in the form WriteRaster takes, for comparison field by field. A file that does
// not open gives an empty raster with 0 columns, so it is the caller's check of the sizes that
// fails.
Raster ReadRaster(const std::string& path) {
  GDALAllRegister();
  Raster r;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (ds == nullptr) return r;
  r.columns = ds->GetRasterXSize();
  r.rows = ds->GetRasterYSize();
  r.bands = ds->GetRasterCount();
  ds->GetGeoTransform(r.gt);
  GDALRasterBand* band = ds->GetRasterBand(1);
  r.type = band->GetRasterDataType();
  int has = 0;
  r.nodata = band->GetNoDataValue(&has);
  r.hasNodata = has != 0;
  // The spatial reference, the colour table and the category names belong to the dataset, so what
  // is needed of them is copied before the dataset is closed.
  if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
    const char* code = srs->GetAuthorityCode(nullptr);
    if (code != nullptr) r.epsg = std::atoi(code);
  }
  if (const GDALColorTable* table = band->GetColorTable()) {
    for (int i = 0; i < table->GetColorEntryCount(); ++i) r.palette.push_back(*table->GetColorEntry(i));
  }
  for (char** n = band->GetCategoryNames(); n != nullptr && *n != nullptr; ++n) r.categories.push_back(*n);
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
  // The origin is the top left corner, so the raster reaches 7 x 30 = 210 m east of 500000 and 5 x
  // 30 = 150 m south of 4650000.
  const double gt[6] = {500000, 30, 0, 4650000, 0, -30};
  std::copy(gt, gt + 6, r.gt);
  r.epsg = 32631;
  r.hasNodata = true;
  r.nodata = nanNodata ? NAN : -32768;
  // Cells 5, 11, 17, 23 and 29 are holes. The float heights go up by 0.5, so 100.5 rules out
  // integer cells. The whole ones go up by 30 to 1120 at i = 34, too high for Byte and within
  // Int16, so that the export arrives at the source's type again.
  for (int i = 0; i < 35; ++i) r.values.push_back(i % 6 == 5 ? r.nodata : 100 + i * (type == GDT_Float32 ? 0.5 : 30));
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
      // The source's own type comes back; a float's no-data is NaN.
      EXPECT_EQ(back.type, c.type);
      EXPECT_TRUE(back.hasNodata);
      if (c.nanNodata) {
        EXPECT_TRUE(std::isnan(back.nodata));
      } else {
        EXPECT_EQ(back.nodata, -32768);
      }
      for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(back.gt[i], source.gt[i]) << i;
      ASSERT_EQ(back.values.size(), source.values.size());
      for (std::size_t i = 0; i < back.values.size(); ++i) {
        if (i % 6 == 5) {
          // NaN never equals itself, so a hole whose no-data value is NaN has to be tested with
          // isnan on both sides.
          EXPECT_TRUE(back.values[i] == back.nodata || (std::isnan(back.nodata) && std::isnan(back.values[i]))) << i;
        } else {
          EXPECT_EQ(back.values[i], source.values[i]) << i;
        }
      }
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"g.grid9", "in.tif", "out.gtiff", "out.tif"}));
  }
}

// Three imports of the same text grid: with a usable .prj, with the option against it, and with a
// .prj that cannot be understood. The output name changes each time, so a grid left by an earlier
// import cannot pass for the result of a later one.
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
  // exportToWkt allocates the text, so it is copied into a string before it is given back with
  // CPLFree.
  const std::string prj = wkt;
  CPLFree(wkt);
  // Text of 255 characters or fewer would fit the format as it stands, and the case would no
  // longer show that long text has to become a code.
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

// A grid of these values (row 0 north), 1 column per value, plain cells of
// the given format.
void MakeRow(const std::string& path, const std::vector<double>& values, grid9::CellFormat format) {
  GridRecipe g;
  g.columns = static_cast<std::int32_t>(values.size());
  g.rows = 1;
  g.format = format;
  g.values = values;
  g.mbr[2] = g.columns;
  g.mbr[3] = 1;
  g.coordSys = "EPSG:32631";
  // The first value that is not no-data sets both limits, whatever they were before, and later
  // ones widen them. For {0, 200, kNoValue} that gives 0 and 200; the no-data marker must stay out
  // of the range.
  bool any = false;
  for (double v : values) {
    if (v == kNoValue) continue;
    g.minVal = any ? std::min(g.minVal, v) : v;
    g.maxVal = any ? std::max(g.maxVal, v) : v;
    any = true;
  }
  ASSERT_TRUE(MakeGrid(path, g));
}

// The range, the need for fractions and a free value for the null decide the type together. 0 and
// 200 leave 255 free and stay Byte; 0 and 255 use up the value Byte would give to the null, so
// Int16 is taken. When -32768 is held, Int16 turns to 32767 for its null. 40000 is beyond Int16
// and -1 is beyond UInt16, hence Int32.
TEST(GdalFormats, ExportWritesTheNarrowestTypeWithANullNoCellHolds) {
  const double nan = NAN;
  struct Case {
    const char* name;
    std::vector<double> values;
    grid9::CellFormat format;
    const char* type;  // --type, or "" for the default
    GDALDataType want;
    double nodata;
  };
  // 0.5 and -1.25 are exact in 32 bits and 0.1 is not, so only the latter needs Float64. The last
  // case also has the type's name accepted in lower case.
  const std::vector<Case> cases = {
      {"bytes", {0, 200, kNoValue}, grid9::kLongCells, "", GDT_Byte, 255},
      {"a DEM's heights", {141, 547, kNoValue}, grid9::kLongCells, "", GDT_Int16, -32768},
      {"every byte: no null left", {0, 255}, grid9::kLongCells, "", GDT_Int16, -32768},
      {"Int16's lowest taken", {-32768, 5}, grid9::kLongCells, "", GDT_Int16, 32767},
      {"past Int16", {0, 65534}, grid9::kLongCells, "", GDT_UInt16, 65535},
      {"past both 16-bit types", {-1, 40000}, grid9::kLongCells, "", GDT_Int32, -2147483648.0},
      {"32-bit floats", {0.5, -1.25, kNoValue}, grid9::kDoubleCells, "", GDT_Float32, nan},
      {"doubles", {0.1, 2}, grid9::kDoubleCells, "", GDT_Float64, nan},
      {"--type widens", {1, 2}, grid9::kLongCells, "Int32", GDT_Int32, -2147483648.0},
      {"--type float of integers", {1, 2}, grid9::kLongCells, "float64", GDT_Float64, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeRow(dir.File("g.grid9"), c.values, c.format);
    std::vector<std::string> args = {"export", dir.File("g.grid9"), dir.File("o.tif")};
    if (*c.type) args.insert(args.end(), {"--type", c.type});
    ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Raster back = ReadRaster(dir.File("o.tif"));
    EXPECT_EQ(back.type, c.want) << GDALGetDataTypeName(back.type);
    ASSERT_TRUE(back.hasNodata);
    if (std::isnan(c.nodata)) {
      EXPECT_TRUE(std::isnan(back.nodata)) << back.nodata;
    } else {
      EXPECT_EQ(back.nodata, c.nodata);
    }
    EXPECT_EQ(back.epsg, 32631);
    ASSERT_EQ(back.values.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      if (c.values[i] == kNoValue) {
        EXPECT_TRUE(back.values[i] == back.nodata || (std::isnan(back.values[i]) && std::isnan(back.nodata))) << i;
      } else {
        EXPECT_EQ(back.values[i], c.values[i]) << i;
      }
    }
  }

  // A type that cannot hold the values (and a null) is refused, and no file is left.
  const struct {
    std::vector<double> values;
    grid9::CellFormat format;
    const char* type;
    const char* part;
  } refused[] = {
      {{0, 300}, grid9::kLongCells, "Byte", "--type Byte cannot hold the values"},
      {{0, 255}, grid9::kLongCells, "byte", "--type Byte cannot hold the values"},
      {{0.5}, grid9::kDoubleCells, "Int16", "--type Int16 holds whole numbers"},
      {{1e300}, grid9::kDoubleCells, "Float32", "--type Float32 cannot hold the values"},
  };
  // 300 is past Byte's 255, while 0 and 255 fit but leave no room for a null, which is asked for
  // even though the grid has no holes. 0.5 is no whole number, and 1e300 is beyond the 3.4e38 or
  // so that a 32-bit float reaches.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    MakeRow(dir.File("g.grid9"), c.values, c.format);
    ToolResult r = RunTool({"export", dir.File("g.grid9"), dir.File("o.tif"), "--type", c.type});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneErrorLine(r.err, c.part)) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
  }
  TempDir dir;
  MakeRow(dir.File("g.grid9"), {1}, grid9::kLongCells);
  // These end with status 2 instead of 1: the option itself is not accepted, be it a type that is
  // not on offer or a type given for a text grid, whatever the cells hold.
  EXPECT_EQ(RunTool({"export", dir.File("g.grid9"), dir.File("o.tif"), "--type", "Int64"}).status, 2);
  EXPECT_EQ(RunTool({"export", dir.File("g.grid9"), dir.File("o.asc"), "--type", "Int16"}).status, 2);
}

// The classes go from a CSV into a grid, from there into a GeoTIFF's colour table and category
// names, and back. An entry is found by the cell value it belongs to, so value 1, which has no
// class, leaves a gap that must survive as an empty name.
TEST(GdalFormats, ClassesCrossToGeoTiffAndBack) {
  TempDir dir;
  WriteText(dir.File("lc.asc"), "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -1\n"
                                "0 2 2 -1\n3 3 0 2\n");
  WriteText(dir.File("lc.csv"), "value,name,colour\n0,Water,#1f78b4\n2,\"Forest, mixed\",#33a02c\n3,Town,#e31a1c\n");
  ToolResult r = RunTool({"import", dir.File("lc.asc"), dir.File("lc.grid9"), "--classes", dir.File("lc.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool({"export", dir.File("lc.grid9"), dir.File("lc.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // A Byte band, a no-data value above every class, the colours and names.
  const Raster tif = ReadRaster(dir.File("lc.tif"));
  EXPECT_EQ(tif.type, GDT_Byte);
  ASSERT_TRUE(tif.hasNodata);
  EXPECT_EQ(tif.nodata, 255);
  EXPECT_EQ(tif.values, (std::vector<double>{0, 2, 2, 255, 3, 3, 0, 2}));
  ASSERT_GE(tif.palette.size(), 4u);
  EXPECT_EQ(tif.palette[2].c1, 0x33);
  EXPECT_EQ(tif.palette[2].c2, 0xa0);
  EXPECT_EQ(tif.palette[2].c3, 0x2c);
  EXPECT_EQ(tif.palette[3].c1, 0xe3);
  ASSERT_GE(tif.categories.size(), 4u);
  EXPECT_EQ(tif.categories[0], "Water");
  EXPECT_EQ(tif.categories[1], "");
  EXPECT_EQ(tif.categories[2], "Forest, mixed");
  EXPECT_EQ(tif.categories[3], "Town");

  // And back: the paletted GeoTIFF makes a classified grid of the same classes.
  r = RunTool({"import", dir.File("lc.tif"), dir.File("back.grid9")});
  ASSERT_EQ(r.status, 0) << r.err;
  GridContents a = ReadGrid(dir.File("lc.grid9")), b = ReadGrid(dir.File("back.grid9"));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(b.header.Class(), grid9::kClassified);
  EXPECT_EQ(b.values, a.values);
  ASSERT_EQ(b.header.inflections.count, a.header.inflections.count);
  for (int i = 0; i < a.header.inflections.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(b.header.inflections.descriptions[i], a.header.inflections.descriptions[i]);
    // An entry without a name belongs to no class, so its colour is not compared.
    if (*a.header.inflections.descriptions[i] == '\0') continue;
    EXPECT_EQ(b.header.inflections.colors[i].rgbRed, a.header.inflections.colors[i].rgbRed);
    EXPECT_EQ(b.header.inflections.colors[i].rgbGreen, a.header.inflections.colors[i].rgbGreen);
    EXPECT_EQ(b.header.inflections.colors[i].rgbBlue, a.header.inflections.colors[i].rgbBlue);
  }

  // A colour table without category names: each value held is a class.
  Raster p;
  p.columns = 3;
  p.rows = 1;
  p.type = GDT_Byte;
  p.gt[3] = 1;
  p.values = {1, 4, 1};
  // An entry's position is the cell value it colours: 1 is 10, 20, 30 and 4 is 200, 100, 50. No
  // cell holds 0, 2 or 3, so those entries count towards the five but get no class name.
  p.palette = {{0, 0, 0, 255}, {10, 20, 30, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {200, 100, 50, 255}};
  WriteTiff(dir.File("pal.tif"), p);
  r = RunTool({"import", dir.File("pal.tif"), dir.File("pal.grid9")});
  ASSERT_EQ(r.status, 0) << r.err;
  GridContents g = ReadGrid(dir.File("pal.grid9"));
  EXPECT_EQ(g.header.Class(), grid9::kClassified);
  ASSERT_EQ(g.header.inflections.count, 5);
  EXPECT_STREQ(g.header.inflections.descriptions[1], "class 1");
  EXPECT_STREQ(g.header.inflections.descriptions[2], "");
  EXPECT_STREQ(g.header.inflections.descriptions[4], "class 4");
  EXPECT_EQ(g.header.inflections.colors[4].rgbRed, 200);
  EXPECT_EQ(g.header.inflections.colors[4].rgbBlue, 50);
  // --ramp asks for continuous values.
  ASSERT_EQ(RunTool({"import", dir.File("pal.tif"), dir.File("ramp.grid9"), "--ramp", "gray"}).status, 0);
  EXPECT_EQ(ReadGrid(dir.File("ramp.grid9")).header.Class(), grid9::kContinuous);
}

// Each warning is a line of its own, in a fixed order, and the import still succeeds. A case with
// an empty list demands silence on the error stream.
TEST(GdalFormats, ImportWarnsOfPixelBoundsAndOfBandsLeftOut) {
  struct Case {
    const char* name;
    const char* file;
    const char* driver;
    bool georeferenced;
    int bands;
    std::vector<std::string> warnings;  // parts, one line each
  };
  const std::vector<Case> cases = {
      {"a PNG without georeferencing", "elev.png", "PNG", false, 1, {"has no georeferencing: the grid's bounds are its "
                                                                     "pixels (0 .. 3 by 0 .. 2) and it has no coordinate system"}},
      {"an RGB picture", "logo.tif", "GTiff", true, 3, {"has 3 bands; only band 1 is kept"}},
      {"both", "rgb.png", "PNG", false, 3, {"has no georeferencing", "has 3 bands; only band 1 is kept"}},
      {"a georeferenced band", "dem.tif", "GTiff", true, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Raster r;
    r.columns = 3;
    r.rows = 2;
    r.bands = c.bands;
    r.type = GDT_Byte;
    r.georeferenced = c.georeferenced;
    r.epsg = c.georeferenced ? 32631 : 0;
    // With two rows of height 1, a top edge at 2 puts the georeferenced raster at 0 .. 2, the same
    // bounds that the pixels alone give, so one check of the limits serves every case.
    r.gt[3] = 2;
    r.values = {1, 2, 3, 4, 5, 6};
    WriteRaster(dir.File(c.file), r, c.driver);
    ToolResult t = RunTool({"import", dir.File(c.file), dir.File("g.grid9")});
    ASSERT_EQ(t.status, 0) << t.err;
    std::vector<std::string> lines;
    std::istringstream err(t.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.warnings.size()) << t.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("gridtool: warning: " + dir.File(c.file) + " ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
    }
    GridContents g = ReadGrid(dir.File("g.grid9"));
    EXPECT_EQ(g.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_DOUBLE_EQ(g.header.mbr[2], 3);
    EXPECT_DOUBLE_EQ(g.header.mbr[3], 2);
  }
}

// Sources larger than the bands of rows the import reads at a time: the
// cells, their order and the cell type come out as one read would give.
TEST(GdalFormats, ImportReadsInBandsCellForCell) {
  struct Case {
    const char* name;
    GDALDataType type;
    std::vector<const char*> options;
    bool southUp;
    bool lastIsFraction;  // only the very last cell is not a whole number
    grid9::CellFormat want;
    double nodata, offset, modulus;  // cells offset + i % modulus, every 977th no-data
  };
  // With modulus 30011 the values do not repeat for about 20 rows, so rows put in the wrong place
  // show. In the UInt16 case the cells run from 35000 to 65010, short of the 65535 that marks
  // no-data. The fraction in the last cell cannot be known before the end of the band has been
  // read, and still makes the whole grid float.
  const std::vector<Case> cases = {
      {"striped Float32 of whole numbers", GDT_Float32, {}, false, false, grid9::kLongCells, -999, 0, 30011},
      {"tiled, a fraction in the last cell", GDT_Float32, {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"}, false,
       true, grid9::kDoubleCells, -999, 0, 30011},
      {"south up, compressed strips", GDT_Int16, {"COMPRESS=DEFLATE", "BLOCKYSIZE=100"}, true, false,
       grid9::kLongCells, -999, 0, 30011},
      {"Byte, no-data 0", GDT_Byte, {}, false, false, grid9::kLongCells, 0, 1, 200},
      {"UInt16 past Int16, no-data at the top", GDT_UInt16, {}, false, false, grid9::kLongCells, 65535, 35000, 30011},
      {"Int32, no-data inside the range", GDT_Int32, {"TILED=YES"}, false, false, grid9::kLongCells, 100007, 100000,
       30011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Raster r;
    r.columns = 1500;
    r.rows = 1100;
    r.type = c.type;
    r.hasNodata = true;
    r.nodata = c.nodata;
    // The area is 5000 .. 7200 in y either way. North up, the first row starts at 7200 and the
    // rows go down by 2; south up, they start at 5000 and go up.
    const double gt[6] = {1000, 2, 0, c.southUp ? 5000.0 : 5000.0 + 2 * 1100, 0, c.southUp ? 2.0 : -2.0};
    std::copy(gt, gt + 6, r.gt);
    r.values.resize(static_cast<std::size_t>(r.columns) * r.rows);
    for (std::size_t i = 0; i < r.values.size(); ++i)
      r.values[i] = i % 977 == 0 ? c.nodata : c.offset + static_cast<double>(i % static_cast<std::size_t>(c.modulus));
    // 0.5 lies inside the range of the other cells, so the limits checked below do not move.
    if (c.lastIsFraction) r.values.back() = 0.5;
    WriteRaster(dir.File("in.tif"), r, "GTiff", c.options);
    ToolResult t = RunTool({"import", dir.File("in.tif"), dir.File("g.grid9")});
    ASSERT_EQ(t.status, 0) << t.err;
    GridContents g = ReadGrid(dir.File("g.grid9"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.header.DataFormat(), c.want);
    EXPECT_DOUBLE_EQ(g.header.mbr[1], 5000);
    EXPECT_DOUBLE_EQ(g.header.mbr[3], 5000 + 2 * 1100);
    EXPECT_EQ(g.header.maxVal, c.offset + c.modulus - 1);
    // Cell 0 is no-data, but with modulus 30011 the remainder 0 comes again at i = 30011, which
    // 977 does not divide, so the offset is still held by a cell. A no-data value of -999 must not
    // become the lowest.
    EXPECT_EQ(g.header.minVal, c.offset);
    ASSERT_EQ(g.values.size(), r.values.size());
    std::size_t wrong = 0;
    for (std::int32_t y = 0; y < r.rows; ++y) {
      // Grid rows run from north to south. In a south-up file row 0 is the southernmost, so grid
      // row 0 is file row 1099.
      const std::int32_t fileRow = c.southUp ? r.rows - 1 - y : y;
      for (std::int32_t x = 0; x < r.columns; ++x) {
        const double want = r.values[static_cast<std::size_t>(fileRow) * r.columns + x];
        const double got = g.values[static_cast<std::size_t>(y) * r.columns + x];
        // A cell whose ordinary value happens to equal the no-data value is a hole as well: in the
        // Int32 case 100007 turns up at i = 7, inside the range 100000 .. 130010. The first five
        // mismatches are printed and the rest only counted.
        if (got != (want == c.nodata ? kNoValue : want) && wrong++ < 5) ADD_FAILURE() << x << "," << y << ": " << got;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A float band read once (--type fixes the cell type) or twice refuses an
// infinite cell, and integer cells a value beyond their range, naming the
// first such cell, and leaves no output.
TEST(GdalFormats, ImportOfBadFloatsNamesTheFirstCellAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    double bad;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"infinite, two passes", {}, INFINITY, "the cell at column 3, row 601 is infinite"},
      {"infinite, one pass", {"--type", "float"}, -INFINITY, "the cell at column 3, row 601 is infinite"},
      {"infinite, one pass into integers", {"--type", "int", "--storage", "rle"}, INFINITY,
       "the cell at column 3, row 601 is infinite"},
      {"beyond integer cells, one pass", {"--type", "int"}, 3e9, "column 3, row 601"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Raster r;
    r.columns = 1500;
    r.rows = 1100;
    r.type = GDT_Float64;
    // 2.5 keeps an import that picks its own cell type from choosing integers. It does not itself
    // stop an import into integers, since the error there is expected at row 601 and not at the
    // first cell.
    r.values.assign(static_cast<std::size_t>(r.columns) * r.rows, 2.5);
    r.values[601 * 1500 + 3] = c.bad;
    // A second bad cell further down. The message has to name the one at 601 x 1500 + 3, the first
    // in row order, and stay a single line.
    r.values[900 * 1500 + 7] = c.bad;
    WriteRaster(dir.File("in.tif"), r);
    std::vector<std::string> args = {"import", dir.File("in.tif"), dir.File("g.grid9")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolResult t = RunTool(args);
    EXPECT_EQ(t.status, 1);
    EXPECT_TRUE(OneErrorLine(t.err, c.says)) << t.err;
    // In a single pass, rows above 601 may already have been handled when the bad cell is met, so
    // the listing checks that nothing of them stays behind.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.tif"});
  }
}

#else  // built without GDAL

// The .tif ending is recognised even though the format cannot be written, so the export fails with
// status 1 and does not fall back on a text grid under that name.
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
