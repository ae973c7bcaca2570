// Writing through GDAL keeps the file's promises: cells without a value are
// -2147483648 whatever the writer used, the header's range and
// georeferencing are what the dataset said at the close, and nothing is
// reported as done that was not.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include "grid_name.h"
#include "test_support.h"
#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

using grid9::testing::TempDir;
using testing::MakeTiff;
using testing::OpenQuietly;
using testing::ReadBand;
using testing::Translate;

using testing::DatasetPtr;

constexpr double kNull = -2147483648.0;
const double kUtm[6] = {500000, 30, 0, 4100000, 0, -30};

DatasetPtr Open(const std::string& path, GDALAccess access = GA_ReadOnly) {
  std::string error;
  DatasetPtr ds(OpenQuietly(path, &error, access));
  EXPECT_NE(ds, nullptr) << path << ": " << error;
  return ds;
}

// Runs call with GDAL's messages collected: the last error's text.
template <typename F>
std::string Quietly(F call) {
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  call();
  const std::string message = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  return message;
}

CPLErr WriteRow(GDALDataset& ds, int row, std::vector<double> values) {
  return ds.GetRasterBand(1)->RasterIO(GF_Write, 0, row, static_cast<int>(values.size()), 1, values.data(),
                                       static_cast<int>(values.size()), 1, GDT_Float64, 0, 0, nullptr);
}

// A small float grid (4 x 3, one cell NaN in its source) open for update.
std::string MakeFloatGrid(TempDir& dir) {
  const std::string tif = dir.File("f.tif"), grid = dir.File("f.grid9");
  MakeTiff(tif, 4, 3, GDT_Float64, [](int x, int y) { return x == 1 && y == 1 ? NAN : x + 10.0 * y; }, "EPSG:32631",
           kUtm, nullptr);
  EXPECT_TRUE(Translate(tif, grid, {"-of", "GRID9"}));
  return grid;
}

// NaN and the writer's no-data value become nulls, in update mode as in
// Create; the range follows at the close; cells that held the value before
// the session make SetNoDataValue fail instead of turning into nulls.
TEST(Grid9Update, NoDataWritesBecomeNullsAndTheRangeFollows) {
  TempDir dir;
  const std::string grid = MakeFloatGrid(dir);
  {
    DatasetPtr ds = Open(grid, GA_Update);
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    // Cell (2, 0) holds 2 from before the session: 2 cannot be the no-data value.
    std::string why = Quietly([&] { EXPECT_EQ(band->SetNoDataValue(2), CE_Failure); });
    EXPECT_NE(why.find("1 cells hold 2"), std::string::npos) << why;
    // Written this session, then named: the session's own cells become nulls.
    ASSERT_EQ(WriteRow(*ds, 2, {-9999, 500, NAN, 21}), CE_None);
    ASSERT_EQ(band->SetNoDataValue(-9999), CE_None);
    ASSERT_EQ(WriteRow(*ds, 0, {-9999, -7.5, 2, 3}), CE_None);
    // Until the close the writer reads its own value back.
    EXPECT_EQ(ReadBand(*ds, 1)[8], -9999);
    EXPECT_EQ(band->GetNoDataValue(), -9999);
  }
  DatasetPtr ds = Open(grid);
  ASSERT_NE(ds, nullptr);
  const std::vector<double> want = {kNull, -7.5, 2, 3, 10, kNull, 12, 13, kNull, 500, kNull, 21};
  EXPECT_EQ(ReadBand(*ds, 1), want);
  EXPECT_EQ(ds->GetRasterBand(1)->GetNoDataValue(), kNull);
  EXPECT_EQ(ds->GetRasterBand(1)->GetMinimum(), -7.5);
  EXPECT_EQ(ds->GetRasterBand(1)->GetMaximum(), 500);
  ds.reset();

  // A later update session keeps treating -9999 as no value (rioxarray
  // writes each chunk in a session of its own).
  {
    DatasetPtr again = Open(grid, GA_Update);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(WriteRow(*again, 1, {-9999, 1, 1, 1}), CE_None);
  }
  EXPECT_EQ(ReadBand(*Open(grid), 1)[4], kNull);
}

// Georeferencing set in update mode reaches the header, what the header
// cannot hold fails with the reason, and a read-only dataset refuses rather
// than keep the change aside.
TEST(Grid9Update, GeoreferencingReachesTheHeaderOrFails) {
  TempDir dir;
  const std::string grid = MakeFloatGrid(dir);
  OGRSpatialReference utm32;
  ASSERT_EQ(utm32.importFromEPSG(32632), OGRERR_NONE);
  {
    DatasetPtr ds = Open(grid);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {1, 1, 0, 10, 0, -1};
    std::string why = Quietly([&] { EXPECT_EQ(ds->SetGeoTransform(gt), CE_Failure); });
    EXPECT_NE(why.find("open read-only"), std::string::npos) << why;
    why = Quietly([&] { EXPECT_EQ(ds->SetSpatialRef(&utm32), CE_Failure); });
    EXPECT_NE(why.find("open read-only"), std::string::npos) << why;
  }
  {
    DatasetPtr ds = Open(grid, GA_Update);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {600000, 10, 0, 5000000, 0, -10};
    EXPECT_EQ(ds->SetGeoTransform(gt), CE_None);
    EXPECT_EQ(ds->SetSpatialRef(&utm32), CE_None);
    double flipped[6] = {0, 10, 0, 0, 0, 10};
    const std::string why = Quietly([&] { EXPECT_EQ(ds->SetGeoTransform(flipped), CE_Failure); });
    EXPECT_NE(why.find("north-up"), std::string::npos) << why;
  }
  DatasetPtr ds = Open(grid);
  ASSERT_NE(ds, nullptr);
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(gt[0], 600000);
  EXPECT_EQ(gt[1], 10);
  EXPECT_EQ(gt[3], 5000000);
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_COORDSYS"), "EPSG:32632");
}

// A valid cell written as -2147483648 while the writer named another no-data
// value cannot be told from a null: the close says so.
TEST(Grid9Update, ReservedValueWrittenAsACellIsReported) {
  TempDir dir;
  const std::string grid = MakeFloatGrid(dir);
  const std::string message = Quietly([&] {
    DatasetPtr ds = Open(grid, GA_Update);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(ds->GetRasterBand(1)->SetNoDataValue(-1), CE_None);
    ASSERT_EQ(WriteRow(*ds, 0, {kNull, kNull, 5, 6}), CE_None);
  });
  EXPECT_NE(message.find("2 cells were written as -2147483648"), std::string::npos) << message;
}

// Create with STORAGE=rle or scaled: blocks in any order, encoded at the
// close into the storage asked for; the staging grid leaves no file.
TEST(Grid9Create, CompressedStorageIsEncodedAtTheClose) {
  TempDir dir;
  struct Case {
    const char* storage;
    GDALDataType type;
    const char* stored;
  };
  for (const Case& c : {Case{"rle", GDT_Int16, "rle"}, Case{"scaled", GDT_Float32, "scaled"},
                        Case{"rle", GDT_Float64, "scaled"}}) {
    SCOPED_TRACE(std::string(c.storage) + " " + GDALGetDataTypeName(c.type));
    const std::string path = dir.File("c.grid9");
    const char* options[] = {nullptr, nullptr};
    const std::string storage = std::string("STORAGE=") + c.storage;
    options[0] = storage.c_str();
    {
      DatasetPtr ds(GetGDALDriverManager()->GetDriverByName("GRID9")->Create(path.c_str(), 5, 9, 1, c.type,
                                                                             const_cast<char**>(options)));
      ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
      EXPECT_STREQ(ds->GetMetadataItem("GRID9_STORAGE"), c.stored == std::string("rle") ? "rle" : c.storage);
      // NaN for the float types; an integer band takes the null itself.
      const double none = GDALDataTypeIsFloating(c.type) ? NAN : kNull;
      for (int y = 8; y >= 0; --y) ASSERT_EQ(WriteRow(*ds, y, {1.0 * y, 2, 3, y == 4 ? none : 4, 5}), CE_None);
      ds->SetGeoTransform(const_cast<double*>(kUtm));
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"c.grid9"});
    DatasetPtr ds = Open(path);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_STORAGE"), c.stored);
    const std::vector<double> cells = ReadBand(*ds, 1);
    ASSERT_EQ(cells.size(), 45u);
    EXPECT_EQ(cells[4 * 5 + 3], kNull);
    EXPECT_NEAR(cells[8 * 5 + 0], 8, 1e-6);
    EXPECT_NEAR(cells[2 * 5 + 4], 5, 1e-6);
    EXPECT_EQ(ds->GetRasterBand(1)->GetMaximum(), 8);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    EXPECT_EQ(gt[0], kUtm[0]);
    ds.reset();
    VSIUnlink(path.c_str());
  }
}

// The names the driver opens: plain paths and GRID9:"path":hillshade.
TEST(Grid9Names, SubdatasetNamesParse) {
  struct Case {
    const char* name;
    bool ok;
    const char* path;
    Layer layer;
  };
  const Case cases[] = {
      {"/d/e.grid9", true, "/d/e.grid9", Layer::kCells},
      {"GRID9:\"/d/e.grid9\":hillshade", true, "/d/e.grid9", Layer::kHillshade},
      {"GRID9:\"C:/a:b.grid9\":hillshade", true, "C:/a:b.grid9", Layer::kHillshade},
      {"GRID9:/d/e.grid9:hillshade", true, "/d/e.grid9", Layer::kHillshade},
      {"GRID9:\"/d/e.grid9\":cells", false, "", Layer::kCells},
      {"GRID9:\"/d/e.grid9\"", false, "", Layer::kCells},
      {"GRID9::hillshade", false, "", Layer::kCells},
      {"GRID9:nothing", false, "", Layer::kCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridName name;
    std::string why;
    ASSERT_EQ(ParseGridName(c.name, &name, &why), c.ok) << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(name.path, c.path);
    EXPECT_EQ(name.layer, c.layer);
  }
  GridName back;
  std::string why;
  ASSERT_TRUE(ParseGridName(HillshadeName("/x/y.grid9").c_str(), &back, &why));
  EXPECT_EQ(back.path, "/x/y.grid9");
}

}  // namespace
}  // namespace grid9_gdal

namespace grid9_gdal {
namespace {

// CELL_TYPE=auto decides by the band type, never by the values: tiles of one
// float source (one all null, one of whole numbers) get the same cells.
TEST(Grid9CreateCopy, AutoCellTypeFollowsTheBandTypeAlone) {
  TempDir dir;
  struct Case {
    GDALDataType type;
    double (*value)(int, int);
    const char* storage;
    GDALDataType band;
  };
  const double nodata = -9999;
  const Case cases[] = {
      {GDT_Float32, [](int, int) { return -9999.0; }, "rle", GDT_Float64},
      {GDT_Float32, [](int x, int y) { return 1.0 * x + y; }, "rle", GDT_Float64},
      {GDT_Float64, [](int x, int y) { return 1.0 * x + y; }, "plain", GDT_Float64},
      {GDT_Float64, [](int, int) { return -9999.0; }, "plain", GDT_Float64},
      {GDT_Int16, [](int, int) { return -9999.0; }, "rle", GDT_Int32},
      {GDT_UInt16, [](int x, int y) { return 1.0 * x + y; }, "plain", GDT_Int32},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GDALGetDataTypeName(c.type)) + " " + c.storage + " case " + std::to_string(n));
    const std::string tif = dir.File("t" + std::to_string(n) + ".tif");
    const std::string grid = dir.File("t" + std::to_string(n++) + ".grid9");
    MakeTiff(tif, 8, 8, c.type, c.value, "EPSG:32631", kUtm, &nodata);
    ASSERT_TRUE(Translate(tif, grid, {"-of", "GRID9", "-co", std::string("STORAGE=") + c.storage}));
    DatasetPtr ds = Open(grid);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), c.band);
  }
}

}  // namespace
}  // namespace grid9_gdal
