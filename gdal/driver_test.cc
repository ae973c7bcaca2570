// The GRID9 driver through GDAL's API: what gdalinfo shows for each storage
// kind, round trips through gdal_translate, update mode, damaged files.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <grid9/grid9.h>

#include "test_support.h"
#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

using grid9::testing::TempDir;
using testing::MakeDem;
using testing::MakeTiff;
using testing::OpenQuietly;
using testing::ReadBand;
using testing::Translate;

using testing::DatasetPtr;

// Drives the GRID9 driver through GDAL's public calls and compares what comes back with the source
// raster. The usual path is a small GeoTIFF in a temporary directory, a translation to grid9, a
// reopening through this helper, and a comparison of whole bands read as doubles. Datasets that
// write are closed, often by an inner block, before the same file is opened again. A failed open
// is recorded here as a test failure but still returns null, so callers assert on the pointer
// before they use it.
DatasetPtr Open(const std::string& path) {
  std::string error;
  DatasetPtr ds(OpenQuietly(path, &error));
  EXPECT_NE(ds, nullptr) << path << ": " << error;
  return ds;
}

// Reads the code at the root of the CRS, as text such as "4326". A dataset without a CRS and a CRS
// without a code both give the empty string, so comparing with a code fails cleanly instead of
// dereferencing null.
std::string EpsgOf(GDALDataset& ds) {
  const OGRSpatialReference* srs = ds.GetSpatialRef();
  if (srs == nullptr) return "";
  const char* code = srs->GetAuthorityCode(nullptr);
  return code != nullptr ? code : "";
}

// For the tests that run in processes of their own: the DEM they start
// from, made when terra's elev.tif is not installed.
TEST(Grid9Sample, MakesTheSampleDemWhenAsked) {
  const char* path = std::getenv("GRID9_GDAL_SAMPLE");
  if (path == nullptr) GTEST_SKIP() << "GRID9_GDAL_SAMPLE names no file to make";
  // A file that is already there is kept as it is, so repeated runs share one sample.
  if (grid9::testing::Exists(path)) return;
  MakeDem(path);
  EXPECT_TRUE(grid9::testing::Exists(path));
}

// A DEM in every storage kind shows the same size, georeferencing, CRS and
// no-data; the band type and block shape follow the storage kind.
TEST(Grid9Info, EveryStorageKindShowsSizeBoundsCrsAndNoData) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  DatasetPtr src = Open(tif);
  ASSERT_NE(src, nullptr);
  double srcGt[6];
  ASSERT_EQ(src->GetGeoTransform(srcGt), CE_None);

  struct Case {
    const char* storage;
    GDALDataType type;
    int blockRows;
  };
  // The block height shows how cells are fetched: one row at a time for plain, four for the
  // others. With 90 rows, four-row blocks leave a last block of two rows (22 * 4 = 88), so reading
  // the whole band also covers a partial block. Scaled grids report Float64 although the source
  // holds whole numbers.
  for (const Case& c : {Case{"plain", GDT_Int32, 1}, Case{"rle", GDT_Int32, 4}, Case{"scaled", GDT_Float64, 4}}) {
    SCOPED_TRACE(c.storage);
    const std::string out = dir.File(std::string(c.storage) + ".grid9");
    ASSERT_TRUE(Translate(tif, out, {"-of", "GRID9", "-co", std::string("STORAGE=") + c.storage}));
    DatasetPtr ds = Open(out);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetDriver()->GetDescription(), "GRID9");
    EXPECT_EQ(ds->GetRasterXSize(), 95);
    EXPECT_EQ(ds->GetRasterYSize(), 90);
    EXPECT_EQ(ds->GetRasterCount(), 1);
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    // The tolerance lets rounding in the last digits of the origin and cell size pass, but no real
    // shift of the grid.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(gt[i], srcGt[i], 1e-9) << "geotransform " << i;
    EXPECT_EQ(EpsgOf(*ds), "4326");
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_COORDSYS"), "EPSG:4326");
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_STORAGE"), c.storage);
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_CLASS"), "continuous");
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), c.type);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    EXPECT_EQ(bx, 95);
    EXPECT_EQ(by, c.blockRows);
    int hasNodata = FALSE;
    // The value is the smallest 32-bit integer, which a double holds exactly, so plain equality
    // works for the Int32 and the Float64 bands alike.
    EXPECT_EQ(band->GetNoDataValue(&hasNodata), -2147483648.0);
    EXPECT_TRUE(hasNodata);

    // The cells: equal to the source's, no-data where it has none (scaled
    // values within the scaling step).
    const std::vector<double> want = ReadBand(*src, 1);
    const std::vector<double> got = ReadBand(*ds, 1);
    ASSERT_EQ(got.size(), want.size());
    int nulls = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The source marks empty cells with -32768 and the grid with its own no-data value, so these
      // cells are checked for the translated marker and not for equality.
      if (want[i] == -32768) {
        ++nulls;
        EXPECT_EQ(got[i], -2147483648.0) << "cell " << i;
      } else {
        EXPECT_NEAR(got[i], want[i], 1e-6) << "cell " << i;
      }
    }
    // Without an empty cell in the DEM the no-data branch above would never run and the test would
    // pass without checking it.
    EXPECT_GT(nulls, 0);
  }
}

// gdalinfo -json, as a user sees it, on a run-length grid.
TEST(Grid9Info, GdalInfoJsonNamesTheDriverAndTheCrs) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), out = dir.File("dem.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, out, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  DatasetPtr ds = Open(out);
  ASSERT_NE(ds, nullptr);
  CPLStringList args;
  args.AddString("-json");
  // The options are built from the same arguments the command line takes and belong to the caller,
  // who frees them once GDALInfo has returned.
  GDALInfoOptions* options = GDALInfoOptionsNew(args.List(), nullptr);
  char* json = GDALInfo(GDALDataset::ToHandle(ds.get()), options);
  GDALInfoOptionsFree(options);
  ASSERT_NE(json, nullptr);
  // GDALInfo returns a string the caller must free. Copying it first lets the buffer go at once,
  // and the checks below can print the whole text on failure.
  const std::string text = json;
  CPLFree(json);
  EXPECT_NE(text.find("\"driverShortName\":\"GRID9\""), std::string::npos) << text;
  // This matches the exact line breaks and indents of GDAL's JSON writer, so a change in its
  // layout fails here even if the size is right.
  EXPECT_NE(text.find("\"size\":[\n    95,\n    90\n  ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"noDataValue\":-2147483648.0"), std::string::npos) << text;
  // The WKT sits inside a JSON string, so its quotes are escaped there: the text searched for is
  // ID[\"EPSG\",4326] with the backslashes included.
  EXPECT_NE(text.find("ID[\\\"EPSG\\\",4326]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"GRID9_STORAGE\":\"rle\""), std::string::npos) << text;
}

// GeoTIFF -> GRID9 -> GeoTIFF gives the source back cell for cell, with the
// same EPSG code, for integer and floating-point rasters.
TEST(Grid9RoundTrip, GeoTiffThroughGrid9AndBack) {
  TempDir dir;
  // North-up grid of 30-unit cells with its top left corner at (500000, 4100000). The row step is
  // negative because rows run southwards.
  const double utm[6] = {500000, 30, 0, 4100000, 0, -30};
  const double floatNodata = -9999.5;
  const std::string dem = dir.File("dem.tif"), floats = dir.File("floats.tif"), nan = dir.File("nan.tif");
  MakeDem(dem);
  // Cell values are multiples of 0.25, and the no-data value ends in .5, so Float32 holds all of
  // them exactly and the round trip can be compared without a tolerance. One cell, column 3 of row
  // 4, has no data.
  MakeTiff(floats, 33, 17, GDT_Float32,
           [](int x, int y) { return x == 3 && y == 4 ? -9999.5 : 0.25 * x - 1.5 * y; }, "EPSG:32631", utm,
           &floatNodata);
  // Values near 1e10 with steps of 0.001 need double precision: neighbouring Float32 values are
  // 1024 apart there, so a detour through Float32 would show. The diagonal is NaN, and no no-data
  // value is declared, so NaN alone has to mark the nine empty cells.
  MakeTiff(nan, 9, 10, GDT_Float64, [](int x, int y) { return x == y ? NAN : 1e10 + x * 1e-3 + y; },
           "EPSG:32631", utm, nullptr);
  struct Case {
    std::string source;
    std::vector<std::string> options;
    const char* epsg;
  };
  const std::vector<Case> cases = {{dem, {}, "4326"},
                                   {dem, {"-co", "STORAGE=rle"}, "4326"},
                                   {floats, {}, "32631"},
                                   {nan, {}, "32631"}};
  int n = 0;
  for (const Case& c : cases) {
    // When a case has options, the first is "-co" and the second holds the setting, which is the
    // part worth showing in the trace.
    SCOPED_TRACE(c.source + (c.options.empty() ? "" : " " + c.options[1]));
    const std::string grid = dir.File("g" + std::to_string(n) + ".grid9");
    // The counter moves on here, after the grid's name was made with the same number, so g0 pairs
    // with b0, g1 with b1.
    const std::string back = dir.File("b" + std::to_string(n++) + ".tif");
    std::vector<std::string> args = {"-of", "GRID9"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string error;
    ASSERT_TRUE(Translate(c.source, grid, args, &error)) << error;
    ASSERT_TRUE(Translate(grid, back, {"-of", "GTiff"}, &error)) << error;
    DatasetPtr src = Open(c.source), out = Open(back);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(EpsgOf(*out), c.epsg);
    double a[6], b[6];
    ASSERT_EQ(src->GetGeoTransform(a), CE_None);
    ASSERT_EQ(out->GetGeoTransform(b), CE_None);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
    int srcHas = FALSE;
    const double srcNodata = src->GetRasterBand(1)->GetNoDataValue(&srcHas);
    const std::vector<double> want = ReadBand(*src, 1), got = ReadBand(*out, 1);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // NaN never equals anything, itself included, so it needs its own test. The declared no-data
      // value counts only when the source really has one.
      const bool none = std::isnan(want[i]) || (srcHas && want[i] == srcNodata);
      // Whatever marked an empty cell in the source, NaN, -32768 or -9999.5, it comes back as the
      // grid's own no-data value, so the trip keeps the emptiness of a cell but not its original
      // marker.
      if (none) EXPECT_EQ(got[i], -2147483648.0) << "cell " << i;
      else EXPECT_EQ(got[i], want[i]) << "cell " << i;
    }
  }
}

// A source band with category names and a colour table becomes a classified
// grid: its classes read back as category names and a colour table.
TEST(Grid9Classes, CategoriesAndColourTableSurviveTheCopy) {
  TempDir dir;
  const std::string tif = dir.File("classes.tif"), out = dir.File("classes.grid9");
  // Integer division gives patches 4 columns wide and 3 rows high, numbered 0 to 2. Cell (8, 3),
  // for example, is (2 + 1) % 3 = 0. These numbers are the indexes into the names and colours set
  // below.
  MakeTiff(tif, 12, 9, GDT_Byte, [](int x, int y) { return (x / 4 + y / 3) % 3 * 1.0; }, "EPSG:32631", nullptr,
           nullptr);
  {
    // The GeoTIFF is opened for update in a block of its own, so the table and the names are on
    // disk before the translation opens the file by name.
    DatasetPtr ds(GDALDataset::FromHandle(GDALOpen(tif.c_str(), GA_Update)));
    ASSERT_NE(ds, nullptr);
    GDALColorTable table;
    const GDALColorEntry colours[3] = {{0, 128, 0, 255}, {0, 0, 255, 255}, {200, 200, 200, 255}};
    for (int i = 0; i < 3; ++i) table.SetColorEntry(i, &colours[i]);
    ASSERT_EQ(ds->GetRasterBand(1)->SetColorTable(&table), CE_None);
    CPLStringList names;
    names.AddString("forest");
    names.AddString("water");
    names.AddString("built-up");
    ASSERT_EQ(ds->GetRasterBand(1)->SetCategoryNames(names.List()), CE_None);
  }
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    std::string error;
    // Both passes write the same path, so the second replaces the grid of the first. The datasets
    // of a pass are closed at its end, before that happens.
    ASSERT_TRUE(Translate(tif, out, {"-of", "GRID9", "-co", std::string("STORAGE=") + storage}, &error)) << error;
    DatasetPtr ds = Open(out);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_CLASS"), "classified");
    GDALRasterBand* band = ds->GetRasterBand(1);
    char** names = band->GetCategoryNames();
    // CSLCount gives 0 for a null list, so a band without names stops here and the indexing below
    // is not reached.
    ASSERT_EQ(CSLCount(names), 3);
    EXPECT_STREQ(names[0], "forest");
    EXPECT_STREQ(names[1], "water");
    EXPECT_STREQ(names[2], "built-up");
    GDALColorTable* table = band->GetColorTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetColorEntryCount(), 3);
    // Entry 1 is water, whose third component is blue at 255; entry 0 is forest, whose second is
    // green at 128. Checking different components of different entries would catch swapped
    // channels or shifted classes.
    EXPECT_EQ(table->GetColorEntry(1)->c3, 255);
    EXPECT_EQ(table->GetColorEntry(0)->c2, 128);
    EXPECT_EQ(band->GetColorInterpretation(), GCI_PaletteIndex);
    DatasetPtr src = Open(tif);
    EXPECT_EQ(ReadBand(*ds, 1), ReadBand(*src, 1));
  }
}

// A grid with a hillshade layer opens as one band of cells and names the
// layer's subdataset in its metadata: Int16, described as "hillshade", masked where the
// cells have no value. Copies to grid9 keep the layer, from the grid itself
// and from a GeoTIFF whose band 2 is described as "hillshade".
TEST(Grid9Hillshade, LayerIsASubdatasetAndSurvivesCopies) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), grid = dir.File("dem.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, grid, {"-of", "GRID9"}));
  {
    // The layer is reached through a plain pointer that is not freed here, while the grid is held
    // by the unique_ptr. The block ends that ownership before GDAL opens the same path.
    grid9::HillshadeGrid* layer = nullptr;
    std::unique_ptr<grid9::ReadGrid> g(grid9::AddHillshadeToGridFile(grid.c_str(), &layer));
    ASSERT_NE(g, nullptr) << grid9::LastError();
    // Each layer value is column plus row, at most 94 + 89 = 183, which fits Int16. The sum is
    // easy to check at a single cell later.
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 95; ++x) layer->SetItem(grid9::GridPosition(x, y), static_cast<std::int16_t>(x + y));
  }
  DatasetPtr ds = Open(grid);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(ds->GetRasterCount(), 1);
  // The quotes keep the path apart from the colons around it. The same string serves as metadata
  // value and as a name that can be opened.
  const std::string name = "GRID9:\"" + grid + "\":hillshade";
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_HILLSHADE"), name.c_str());
  // The layer is announced by the driver's own item alone; the standard subdataset list stays
  // empty even though the layer can be opened.
  EXPECT_EQ(ds->GetMetadata("SUBDATASETS"), nullptr);
  DatasetPtr shaded = Open(name);
  ASSERT_NE(shaded, nullptr);
  ASSERT_EQ(shaded->GetRasterCount(), 1);
  GDALRasterBand* shade = shaded->GetRasterBand(1);
  EXPECT_EQ(shade->GetRasterDataType(), GDT_Int16);
  EXPECT_STREQ(shade->GetDescription(), "hillshade");
  const std::vector<double> values = ReadBand(*shaded, 1);
  ASSERT_EQ(values.size(), 95u * 90u);
  // Index 3 * 95 + 7 is row 3, column 7, so the value is 7 + 3 = 10. It confirms that rows and
  // columns were not exchanged.
  EXPECT_EQ(values[3 * 95 + 7], 10);
  // The mask follows the cells without a value.
  EXPECT_EQ(shade->GetMaskFlags(), GMF_PER_DATASET);
  const std::vector<double> cells = ReadBand(*ds, 1);
  std::vector<std::uint8_t> mask(95 * 90);
  ASSERT_EQ(shade->GetMaskBand()->RasterIO(GF_Read, 0, 0, 95, 90, mask.data(), 95, 90, GDT_Byte, 0, 0, nullptr),
            CE_None);
  int masked = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A mask byte is 0 where the main grid has no value and 255 elsewhere. The layer is thus
    // checked against the cells of the other dataset, not against a no-data value of its own.
    EXPECT_EQ(mask[i], cells[i] == -2147483648.0 ? 0 : 255) << i;
    masked += mask[i] == 0;
  }
  // At least one masked cell is needed for the comparison above to mean anything.
  EXPECT_GT(masked, 0);

  // The layer copied on its own is a grid of its values, without a layer.
  const std::string alone = dir.File("alone.grid9");
  // The subdataset name is used as the source here, so the layer becomes the main band of the new
  // grid.
  ASSERT_TRUE(Translate(name, alone, {"-of", "GRID9"}));
  DatasetPtr aloneDs = Open(alone);
  ASSERT_NE(aloneDs, nullptr);
  EXPECT_EQ(aloneDs->GetMetadataItem("GRID9_HILLSHADE"), nullptr);
  EXPECT_EQ(ReadBand(*aloneDs, 1), values);

  // grid9 to grid9 (rle) keeps the layer.
  const std::string copied = dir.File("copied.grid9");
  ASSERT_TRUE(Translate(grid, copied, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  DatasetPtr copy = Open("GRID9:\"" + copied + "\":hillshade");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadBand(*copy, 1), values);

  // A GeoTIFF with the cells and the layer as bands 1 and 2, and back.
  const std::string back = dir.File("back.tif"), again = dir.File("again.grid9");
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    // The bands of a GeoTIFF share one data type, so the Int16 layer is widened to Int32 to sit
    // beside the cells. Copying to grid9 has to bring the layer's values back unchanged.
    DatasetPtr out(gtiff->Create(back.c_str(), 95, 90, 2, GDT_Int32, nullptr));
    ASSERT_NE(out, nullptr);
    // RasterIO takes a writable buffer even for writing to a file, hence a copy that leaves the
    // expected values untouched. It serves both bands in turn, and doubles hold all 32-bit
    // integers exactly.
    std::vector<double> both = cells;
    ASSERT_EQ(out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 95, 90, both.data(), 95, 90, GDT_Float64, 0, 0, nullptr),
              CE_None);
    out->GetRasterBand(1)->SetNoDataValue(-2147483648.0);
    both = values;
    ASSERT_EQ(out->GetRasterBand(2)->RasterIO(GF_Write, 0, 0, 95, 90, both.data(), 95, 90, GDT_Float64, 0, 0, nullptr),
              CE_None);
    // The description is what tells the driver that band 2 is a layer. The dataset is closed at
    // the end of this block, before the file is translated.
    out->GetRasterBand(2)->SetDescription("hillshade");
  }
  ASSERT_TRUE(Translate(back, again, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  DatasetPtr fromTiff = Open("GRID9:\"" + again + "\":hillshade");
  ASSERT_NE(fromTiff, nullptr);
  EXPECT_EQ(ReadBand(*fromTiff, 1), values);
  // The main cells are compared as well, since a copy could keep the layer and still mix up the
  // two bands.
  DatasetPtr againCells = Open(again);
  ASSERT_NE(againCells, nullptr);
  EXPECT_EQ(ReadBand(*againCells, 1), cells);
}

// gdaldem hillshade reads a grid9 input.
TEST(Grid9Tools, GdaldemHillshadeRunsOnAGrid9Input) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), grid = dir.File("dem.grid9"), shade = dir.File("shade.tif");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, grid, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  DatasetPtr ds = Open(grid);
  ASSERT_NE(ds, nullptr);
  CPLStringList args;
  args.AddString("-q");
  GDALDEMProcessingOptions* options = GDALDEMProcessingOptionsNew(args.List(), nullptr);
  int usageError = FALSE;
  DatasetPtr out(GDALDataset::FromHandle(
      GDALDEMProcessing(shade.c_str(), GDALDataset::ToHandle(ds.get()), "hillshade", nullptr, options, &usageError)));
  // The options are freed before the assertion, which would leave the function early on failure.
  GDALDEMProcessingOptionsFree(options);
  ASSERT_NE(out, nullptr);
  const std::vector<double> values = ReadBand(*out, 1);
  ASSERT_EQ(values.size(), 95u * 90u);
  int lit = 0;
  // gdaldem writes 0 where it can't compute a shade, such as along the edge, so the test counts
  // lit cells instead of expecting them all. The floor of 1000 is well below the 8550 cells of the
  // raster.
  for (double v : values) lit += v > 0 && v <= 255;
  EXPECT_GT(lit, 1000);
}

// The colour ramp of a continuous grid is metadata, and a copy keeps it.
TEST(Grid9Colours, RampOptionBecomesMetadataAndIsCopied) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), a = dir.File("a.grid9"), b = dir.File("b.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, a,
                        {"-of", "GRID9", "-co", "COLOR_RAMP=141:#000000,547:#ffffff", "-co", "NULL_COLOR=#ff0000"}));
  // No colour options are given for the second copy, so whatever colours it shows must have come
  // from the first grid.
  ASSERT_TRUE(Translate(a, b, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  for (const std::string& path : {a, b}) {
    DatasetPtr ds = Open(path);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetMetadataItem("COLOR_RAMP"), "141:#000000,547:#ffffff");
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_NULL_COLOR"), "#ff0000");
  }
  std::string error;
  // A named colour is refused: the part after the colon has to be a hash and six hex digits, and
  // the error text says so.
  EXPECT_FALSE(Translate(tif, dir.File("bad.grid9"), {"-of", "GRID9", "-co", "COLOR_RAMP=1:red"}, &error));
  EXPECT_NE(error.find("is not value:#rrggbb"), std::string::npos) << error;
}

// gdalwarp creates the grid and then copies the source's metadata: the
// colour items reach the header (unless Create's options named them), and
// the items that describe the source file are not stored beside the new one.
TEST(Grid9Colours, CopiedMetadataReachesTheHeaderAndFactsAreNotStored) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), src = dir.File("src.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, src, {"-of", "GRID9", "-co", "STORAGE=rle", "-co", "COLOR_RAMP=141:#000000,547:#ffffff",
                                   "-co", "NULL_COLOR=#ff0000"}));
  // Runs gdalwarp on the source and tells whether a dataset came out. The source is held in a
  // local because the handle passed on doesn't keep it open. The output is declared later and
  // therefore closed first, so the file is complete when the caller inspects it.
  auto warp = [&](const std::string& dst, std::vector<std::string> args) {
    CPLStringList argv;
    for (const std::string& a : args) argv.AddString(a.c_str());
    DatasetPtr in = Open(src);
    GDALDatasetH handle = GDALDataset::ToHandle(in.get());
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.List(), nullptr);
    DatasetPtr out(GDALDataset::FromHandle(GDALWarp(dst.c_str(), nullptr, 1, &handle, options, nullptr)));
    GDALWarpAppOptionsFree(options);
    return out != nullptr;
  };
  // The first two cases name no ramp and expect the source's; the third names one and must keep it
  // against the copied metadata. Storage is not inherited: the source is rle, yet the cases
  // without a STORAGE option come out plain.
  struct Case {
    std::vector<std::string> args;
    const char* ramp;
    const char* storage;
  } cases[] = {
      {{"-of", "GRID9"}, "141:#000000,547:#ffffff", "plain"},
      {{"-of", "GRID9", "-co", "STORAGE=rle"}, "141:#000000,547:#ffffff", "rle"},
      {{"-of", "GRID9", "-co", "COLOR_RAMP=0:#0000ff,600:#00ff00"}, "0:#0000ff,600:#00ff00", "plain"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dst = dir.File("w" + std::to_string(n++) + ".grid9");
    ASSERT_TRUE(warp(dst, c.args)) << dst;
    // GDAL keeps metadata a format can't hold in a side file with this suffix. Its absence shows
    // that nothing was diverted there.
    EXPECT_FALSE(std::filesystem::exists(dst + ".aux.xml")) << dst;
    grid9::GridHeader header;
    ASSERT_TRUE(grid9::ReadGridHeader(dst.c_str(), header)) << dst;
    // The header is read with the library itself, so this check doesn't depend on what the driver
    // reports. With a null colour copied in, the transparent flag is expected to be off.
    EXPECT_EQ(header.nullTransparent, 0) << dst;
    DatasetPtr ds = Open(dst);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->GetMetadataItem("COLOR_RAMP"), c.ramp) << dst;
    // No case names a null colour, so it has to arrive by the copied metadata in all three, even
    // where the ramp was set by an option.
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_NULL_COLOR"), "#ff0000") << dst;
    EXPECT_STREQ(ds->GetMetadataItem("GRID9_STORAGE"), c.storage) << dst;
  }
}

// In update mode the colour items are written into the header; a malformed
// value, or a read-only dataset, fails with the reason.
TEST(Grid9Colours, UpdateModeWritesTheRampOrFails) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), path = dir.File("u.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, path, {"-of", "GRID9"}));
  std::string error;
  {
    DatasetPtr ds(OpenQuietly(path, &error, GA_Update));
    ASSERT_NE(ds, nullptr) << error;
    EXPECT_EQ(ds->SetMetadataItem("COLOR_RAMP", "100:#102030,200:#405060"), CE_None);
    EXPECT_EQ(ds->SetMetadataItem("GRID9_NULL_COLOR", "#010203"), CE_None);
    // The next two calls are meant to fail, so their messages are silenced. The values set just
    // before must survive them, which the reopened dataset shows below.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Ramp values have to ascend; 200 before 100 is refused although each pair is well formed.
    EXPECT_EQ(ds->SetMetadataItem("COLOR_RAMP", "200:#000000,100:#ffffff"), CE_Failure);
    EXPECT_EQ(ds->SetMetadataItem("GRID9_NULL_COLOR", "red"), CE_Failure);
    CPLPopErrorHandler();
  }
  DatasetPtr ds(OpenQuietly(path, &error));
  ASSERT_NE(ds, nullptr) << error;
  EXPECT_STREQ(ds->GetMetadataItem("COLOR_RAMP"), "100:#102030,200:#405060");
  EXPECT_STREQ(ds->GetMetadataItem("GRID9_NULL_COLOR"), "#010203");
  // Clearing the last error makes sure the message read below comes from the refused write and not
  // from an earlier call.
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  EXPECT_EQ(ds->SetMetadataItem("COLOR_RAMP", "0:#000000,1:#ffffff"), CE_Failure);
  CPLPopErrorHandler();
  EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("open it for update"), std::string::npos) << CPLGetLastErrorMsg();
}

// Plain grids open for update; the other storage kinds refuse it.
TEST(Grid9Update, PlainGridsTakeWrittenCellsOthersRefuse) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), plain = dir.File("p.grid9"), rle = dir.File("r.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, plain, {"-of", "GRID9"}));
  ASSERT_TRUE(Translate(tif, rle, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  {
    std::string error;
    DatasetPtr ds(OpenQuietly(plain, &error, GA_Update));
    ASSERT_NE(ds, nullptr) << error;
    // One full row of 95 cells is written as values 1000 to 1094. On a plain grid this is exactly
    // one block.
    std::int32_t row[95];
    for (int x = 0; x < 95; ++x) row[x] = 1000 + x;
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 7, 95, 1, row, 95, 1, GDT_Int32, 0, 0, nullptr), CE_None);
  }
  DatasetPtr ds = Open(plain);
  ASSERT_NE(ds, nullptr);
  const std::vector<double> cells = ReadBand(*ds, 1);
  // Row 7 starts at index 7 * 95 = 665 and ends at 759, so the two checks cover its first and last
  // cell after the file was closed and reopened.
  EXPECT_EQ(cells[7 * 95 + 0], 1000);
  EXPECT_EQ(cells[7 * 95 + 94], 1094);

  std::string error;
  DatasetPtr refused(OpenQuietly(rle, &error, GA_Update));
  EXPECT_EQ(refused, nullptr);
  EXPECT_NE(error.find("only plain grids open for update"), std::string::npos) << error;
}

// CreateCopy's refusals: each leaves no file behind, temporaries included.
TEST(Grid9CreateCopy, RefusalsAreClearAndLeaveNoFile) {
  TempDir dir;
  // The third number is the shift in x per row. Being 0.5 and not 0, it tilts the grid, which the
  // first case expects to be refused.
  const double rotated[6] = {0, 1, 0.5, 10, 0, -1};
  const double utm[6] = {500000, 30, 0, 4100000, 0, -30};
  const std::string rot = dir.File("rotated.tif"), frac = dir.File("frac.tif");
  MakeTiff(rot, 4, 4, GDT_Int16, [](int x, int) { return 1.0 * x; }, nullptr, rotated, nullptr);
  // Odd columns hold halves such as 0.5 and 1.5, so the cells can't be stored as integers without
  // loss.
  MakeTiff(frac, 4, 4, GDT_Float32, [](int x, int) { return 0.5 * x; }, "EPSG:32631", utm, nullptr);
  struct Case {
    std::string source;
    std::vector<std::string> options;
    const char* message;
  };
  // The last case uses the rotated raster but expects the message about its options, so
  // contradictory options have to be reported before the geotransform is.
  const std::vector<Case> cases = {
      {rot, {}, "rotated or flipped"},
      {frac, {"-co", "CELL_TYPE=int"}, "not whole 32-bit numbers"},
      {frac, {"-co", "STORAGE=zip"}, "STORAGE must be plain, rle or scaled"},
      {rot, {"-co", "STORAGE=scaled", "-co", "CELL_TYPE=int"}, "STORAGE=scaled stores floating-point values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-of", "GRID9"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string error;
    EXPECT_FALSE(Translate(c.source, dir.File("out.grid9"), args, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // The two sources must be the whole content of the directory after four refusals, so a partial
  // grid, a temporary or a side file would fail here.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"frac.tif", "rotated.tif"}));
}

// A made-up oblique Mercator with a datum shift: no EPSG code, and neither
// its WKT nor its PROJ string fits 255 characters.
const char kLongCrs[] =
    "+proj=omerc +lat_0=4.12345678901 +lonc=102.250000000001 +alpha=323.025796466667 +gamma=323.130102361111 "
    "+k=0.999840000000001 +x_0=804671.123456789 +y_0=0.123456789 +ellps=GRS80 "
    "+towgs84=-533.41234,669.21234,-52.51234,0.0000011234,4.281234,-9.41234,-0.56723451234 +units=m +no_defs";

// A CRS no text of which fits 255 characters is an error, unless the
// creation option drops it.
TEST(Grid9CreateCopy, LongCrsIsRefusedUnlessDropped) {
  TempDir dir;
  const std::string tif = dir.File("long.tif"), out = dir.File("long.grid9");
  const double gt[6] = {0, 1, 0, 10, 0, -1};
  {
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    DatasetPtr ds(gtiff->Create(tif.c_str(), 4, 4, 1, GDT_Int16, nullptr));
    ASSERT_NE(ds, nullptr);
    // The setter takes a pointer to non-const doubles, hence the cast.
    ds->SetGeoTransform(const_cast<double*>(gt));
    OGRSpatialReference srs;
    ASSERT_EQ(srs.SetFromUserInput(kLongCrs), OGRERR_NONE);
    ds->SetSpatialRef(&srs);
  }
  std::string error;
  EXPECT_FALSE(Translate(tif, out, {"-of", "GRID9"}, &error));
  EXPECT_NE(error.find("does not fit the 255 characters"), std::string::npos) << error;
  // The message has to name the option that gets past the refusal, so a user can act on it without
  // looking elsewhere.
  EXPECT_NE(error.find("DROP_LONG_CRS=YES"), std::string::npos) << error;
  ASSERT_TRUE(Translate(tif, out, {"-of", "GRID9", "-co", "DROP_LONG_CRS=YES"}, &error)) << error;
  DatasetPtr ds = Open(out);
  ASSERT_NE(ds, nullptr);
  // The dropped CRS reads back as none at all, not as a shortened text that might describe
  // something else.
  EXPECT_EQ(ds->GetSpatialRef(), nullptr);
}

// An interrupted copy leaves neither the target nor a temporary file.
TEST(Grid9CreateCopy, InterruptedCopyLeavesNothing) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  DatasetPtr src = Open(tif);
  ASSERT_NE(src, nullptr);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GRID9");
  for (const char* storage : {"STORAGE=plain", "STORAGE=rle"}) {
    // Counts progress calls and is passed to the callback as its data. It starts at 0 for each
    // storage kind, so both copies are stopped by the same rule.
    int calls = 0;
    const char* options[] = {storage, nullptr};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // The callback stops the copy at the first call that is at least the third and reports half or
    // more done. A third call at 0.3 lets it go on; a later one at 0.6 ends it, well after the
    // start of the work.
    GDALDataset* out = driver->CreateCopy(
        dir.File("out.grid9").c_str(), src.get(), FALSE, const_cast<char**>(options),
        [](double done, const char*, void* data) { return ++*static_cast<int*>(data) < 3 || done < 0.5 ? TRUE : FALSE; },
        &calls);
    CPLPopErrorHandler();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"dem.tif"}) << storage;
  }
}

// Damaged grid9 files give a GDAL error carrying the library's reason, and
// no crash, whatever the damage; a file cut anywhere opens or fails cleanly.
TEST(Grid9Damaged, DamagedFilesGiveGdalErrors) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), plain = dir.File("plain.grid9"), rle = dir.File("rle.grid9");
  MakeDem(tif);
  ASSERT_TRUE(Translate(tif, plain, {"-of", "GRID9"}));
  ASSERT_TRUE(Translate(tif, rle, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  const std::vector<std::uint8_t> plainBytes = grid9::testing::ReadBytes(plain);
  const std::vector<std::uint8_t> rleBytes = grid9::testing::ReadBytes(rle);

  // Cut short: the reason names the sizes.
  const std::string cut = dir.File("cut.grid9");
  // The cells alone take 95 * 90 * 4 = 34200 bytes in a plain Int32 grid, so a file of 5000 bytes
  // can't hold them.
  grid9::testing::WriteBytes(cut, std::vector<std::uint8_t>(plainBytes.begin(), plainBytes.begin() + 5000));
  // The library is asked first, and its reason is copied before GDAL opens the file, so that the
  // driver's error can be compared with it.
  ASSERT_EQ(grid9::OpenGridFile(cut.c_str()), nullptr);
  const std::string reason = grid9::LastError();
  std::string error;
  EXPECT_EQ(OpenQuietly(cut, &error), nullptr);
  EXPECT_NE(error.find(cut + ": "), std::string::npos) << error;
  // More than ten characters beyond the path means that the error says something besides the file
  // name, even when the library gave no reason.
  EXPECT_GT(error.size(), cut.size() + 10) << error;
  if (!reason.empty()) {
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }

  // A damaged chunk (chunk 1, rows 4 to 7, given no words): its block is a
  // GDAL error naming the chunk, the blocks around it read as before.
  {
    std::vector<std::uint8_t> damaged = rleBytes;
    // The entry starts at byte 4432 and the loop below clears bytes 4436 to 4439, the word count
    // of chunk 1. The assertion keeps that write inside the file.
    const std::size_t entry1 = 4416 + 8 + 8;
    ASSERT_GT(damaged.size(), entry1 + 8);
    for (std::size_t i = entry1 + 4; i < entry1 + 8; ++i) damaged[i] = 0;
    grid9::testing::WriteBytes(cut, damaged);
    // Opening is expected to succeed: the damage comes to light when the chunk is read, and the
    // rest of the grid stays usable.
    DatasetPtr ds = Open(cut);
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    std::vector<std::int32_t> rows(95 * 4);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    // Rows 4 to 7 are exactly one block, so this request touches the damaged chunk and no other.
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 4, 95, 4, rows.data(), 95, 4, GDT_Int32, 0, 0, nullptr), CE_Failure);
    // The message is copied at once, because later GDAL calls can replace it.
    const std::string message = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    // The reason may name the file again: a grid read from a source names its source.
    EXPECT_NE(message.find("row 4 cannot be read: "), std::string::npos) << message;
    EXPECT_NE(message.find("chunk 1 is damaged"), std::string::npos) << message;
    DatasetPtr good = Open(rle);
    ASSERT_NE(good, nullptr);
    const std::vector<double> expected = ReadBand(*good, 1);
    // Rows 0 to 3 and 8 to 11 are the chunks on either side. Reading them through the same band
    // after the failure also shows that the error doesn't stick to the dataset.
    for (int y : {0, 8}) {
      ASSERT_EQ(band->RasterIO(GF_Read, 0, y, 95, 4, rows.data(), 95, 4, GDT_Int32, 0, 0, nullptr), CE_None);
      for (int i = 0; i < 95 * 4; ++i) ASSERT_EQ(rows[i], expected[y * 95 + i]) << y << " " << i;
    }
  }

  // Cut at many lengths, or with header fields overwritten: open and read
  // everything that opens.
  auto tryFile = [&](const std::vector<std::uint8_t>& bytes) {
    grid9::testing::WriteBytes(cut, bytes);
    std::string why;
    GDALDataset* ds = OpenQuietly(cut, &why);
    if (ds == nullptr) {
      EXPECT_FALSE(why.empty());
      return;
    }
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (int b = 1; b <= ds->GetRasterCount(); ++b) ReadBand(*ds, b);
    CPLPopErrorHandler();
    GDALClose(ds);
  };
  for (const std::vector<std::uint8_t>* bytes : {&plainBytes, &rleBytes}) {
    // The lengths start at 0, an empty file, and grow by 97 up to 4559, the first one past 4500,
    // then by 331. The start of the file is thus cut more finely than the rest.
    for (std::size_t n = 0; n < bytes->size(); n += n < 4500 ? 97 : 331)
      tryFile(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + n));
    const std::size_t fields[] = {56, 58, 60, 62, 64, 68, 70, 72, 74, 92, 4416, 4424, 4500};
    for (std::size_t at : fields) {
      // Four equal bytes give zero, a very large positive number and, read as a signed 32-bit
      // integer, -1. Together they try counts and offsets that are empty, far too big or negative.
      for (std::uint8_t value : {std::uint8_t(0), std::uint8_t(0x7f), std::uint8_t(0xff)}) {
        // Each try starts from a fresh copy, so one overwritten place never adds to another.
        std::vector<std::uint8_t> damaged = *bytes;
        // The run-length file may be shorter than some offsets. Those are skipped, and the loop
        // below stops at the end of the data.
        if (at >= damaged.size()) continue;
        for (std::size_t i = at; i < at + 4 && i < damaged.size(); ++i) damaged[i] = value;
        tryFile(damaged);
      }
    }
  }
}

}  // namespace
}  // namespace grid9_gdal
