// What GDAL asks of every raster driver, checked the way GDAL's own driver
// tests do: the checksum after open and after a reopen, CreateCopy and
// Create for each band type with their geotransform, SRS and min/max, the
// Set* calls surviving a reopen, Delete leaving nothing, and the creation
// option list as valid XML of the documented form.
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"
#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

using grid9::testing::TempDir;
using testing::MakeDem;
using testing::MakeTiff;
using testing::OpenQuietly;

using testing::DatasetPtr;

GDALDriver* Driver() { return GetGDALDriverManager()->GetDriverByName("GRID9"); }

DatasetPtr Open(const std::string& path, GDALAccess access = GA_ReadOnly) {
  std::string error;
  DatasetPtr ds(OpenQuietly(path, &error, access));
  EXPECT_NE(ds, nullptr) << path << ": " << error;
  return ds;
}

// True when a file descriptor of this process refers to path.
bool OpenInThisProcess(const std::string& path) {
  char** fds = VSIReadDir("/proc/self/fd");
  bool found = false;
  for (int i = 0; fds != nullptr && fds[i] != nullptr; ++i) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::string(fds[i])).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n) == path) found = true;
  }
  CSLDestroy(fds);
  return found;
}

int Checksum(GDALDataset& ds) {
  GDALRasterBand* band = ds.GetRasterBand(1);
  return GDALChecksumImage(band, 0, 0, band->GetXSize(), band->GetYSize());
}

void MinMax(GDALDataset& ds, double out[2]) { ds.GetRasterBand(1)->ComputeRasterMinMax(FALSE, out); }

// A Byte-sized pattern every band type holds exactly.
double Pattern(int x, int y) { return (x * 7 + y * 13) % 251; }

const double kUtm[6] = {440720, 60, 0, 3751320, 0, -60};

// Open: the checksum, the geotransform and the SRS a GeoTIFF gives, and the
// header's min/max, on a real DEM in every storage kind.
TEST(Grid9Contract, OpenGivesTheSourcesChecksumGeotransformAndSrs) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  DatasetPtr src = Open(tif);
  ASSERT_NE(src, nullptr);
  double srcGt[6];
  ASSERT_EQ(src->GetGeoTransform(srcGt), CE_None);
  double srcMinMax[2];
  MinMax(*src, srcMinMax);
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    const std::string grid = dir.File(std::string(storage) + ".grid9");
    ASSERT_TRUE(testing::Translate(tif, grid, {"-of", "GRID9", "-co", std::string("STORAGE=") + storage}));
    DatasetPtr ds = Open(grid);
    ASSERT_NE(ds, nullptr);
    // The cells without a value read as -2147483648, not as -32768: the
    // checksum is taken against the source with its nulls mapped.
    DatasetPtr mapped(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 95, 90, 1, GDT_Int32, nullptr));
    std::vector<double> cells = testing::ReadBand(*src, 1);
    for (double& v : cells)
      if (v == -32768) v = -2147483648.0;
    ASSERT_EQ(mapped->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 95, 90, cells.data(), 95, 90, GDT_Float64, 0, 0,
                                                 nullptr),
              CE_None);
    EXPECT_EQ(Checksum(*ds), Checksum(*mapped));
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(gt[i], srcGt[i], std::fabs(srcGt[1]) / 100) << i;
    ASSERT_NE(ds->GetSpatialRef(), nullptr);
    EXPECT_TRUE(ds->GetSpatialRef()->IsSame(src->GetSpatialRef()));
    EXPECT_EQ(ds->GetRasterBand(1)->GetMinimum(), srcMinMax[0]);
    EXPECT_EQ(ds->GetRasterBand(1)->GetMaximum(), srcMinMax[1]);
    double minMax[2];
    MinMax(*ds, minMax);
    EXPECT_EQ(minMax[0], srcMinMax[0]);
    EXPECT_EQ(minMax[1], srcMinMax[1]);
    double want[4], got[4];
    ASSERT_EQ(src->GetRasterBand(1)->ComputeStatistics(FALSE, &want[0], &want[1], &want[2], &want[3], nullptr,
                                                        nullptr),
              CE_None);
    ASSERT_EQ(ds->GetRasterBand(1)->ComputeStatistics(FALSE, &got[0], &got[1], &got[2], &got[3], nullptr, nullptr),
              CE_None);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "statistic " << i;
    // Closed means closed: no descriptor of the process still names the file.
    ds.reset();
    EXPECT_FALSE(OpenInThisProcess(grid)) << grid;
  }
}

// CreateCopy and Create for every type Create accepts: the checksum and
// min/max on the still-open dataset and after a reopen, the geotransform and
// SRS of the copy, and Delete removing every file.
TEST(Grid9Contract, CreateCopyAndCreateKeepChecksumMinMaxGeotransformAndSrs) {
  TempDir dir;
  for (GDALDataType type : {GDT_Byte, GDT_Int16, GDT_UInt16, GDT_Int32, GDT_Float32, GDT_Float64}) {
    SCOPED_TRACE(GDALGetDataTypeName(type));
    const std::string tif = dir.File("src.tif");
    MakeTiff(tif, 21, 17, type, Pattern, "EPSG:26711", kUtm, nullptr);
    DatasetPtr src = Open(tif);
    ASSERT_NE(src, nullptr);
    const int checksum = Checksum(*src);
    double minMax[2];
    MinMax(*src, minMax);

    for (int strict : {0, 1}) {
      const std::string copy = dir.File("copy.grid9");
      {
        DatasetPtr out(Driver()->CreateCopy(copy.c_str(), src.get(), strict, nullptr, nullptr, nullptr));
        ASSERT_NE(out, nullptr) << CPLGetLastErrorMsg();
        EXPECT_STREQ(out->GetDriver()->GetDescription(), "GRID9");
        EXPECT_EQ(Checksum(*out), checksum);
      }
      DatasetPtr again = Open(copy);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(Checksum(*again), checksum);
      double got[2];
      MinMax(*again, got);
      EXPECT_EQ(got[0], minMax[0]);
      EXPECT_EQ(got[1], minMax[1]);
      double gt[6];
      ASSERT_EQ(again->GetGeoTransform(gt), CE_None);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(gt[i], kUtm[i], 1e-8) << i;
      ASSERT_NE(again->GetSpatialRef(), nullptr);
      EXPECT_TRUE(again->GetSpatialRef()->IsSame(src->GetSpatialRef()));
      again.reset();
      EXPECT_EQ(Driver()->Delete(copy.c_str()), CE_None);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"src.tif"});
    }

    const std::string made = dir.File("made.grid9");
    std::vector<double> cells = testing::ReadBand(*src, 1);
    {
      DatasetPtr out(Driver()->Create(made.c_str(), 21, 17, 1, type, nullptr));
      ASSERT_NE(out, nullptr) << CPLGetLastErrorMsg();
      ASSERT_EQ(out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 21, 17, cells.data(), 21, 17, GDT_Float64, 0, 0,
                                                nullptr),
                CE_None);
      EXPECT_EQ(Checksum(*out), checksum);
      double got[2];
      MinMax(*out, got);
      EXPECT_EQ(got[0], minMax[0]);
      EXPECT_EQ(got[1], minMax[1]);
    }
    DatasetPtr again = Open(made);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Checksum(*again), checksum);
    again.reset();
    EXPECT_EQ(Driver()->Delete(made.c_str()), CE_None);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"src.tif"});
    src.reset();
    VSIUnlink(tif.c_str());
  }
}

// The Set* calls on a dataset made by Create, each read back after a
// reopen: geotransform and projection into the header; metadata, the band's
// description and unit type beside it, as GDAL keeps them for every format.
// The no-data value is the one exception: the file's is fixed.
TEST(Grid9Contract, SetCallsSurviveAReopen) {
  TempDir dir;
  const std::string path = dir.File("set.grid9");
  // A challenging SRS: non-metre linear units.
  const char kOhio[] =
      "PROJCS[\"NAD83 / Ohio South\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS 1980\","
      "6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
      "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",40.0333333333333],"
      "PARAMETER[\"standard_parallel_2\",38.7333333333333],PARAMETER[\"latitude_of_origin\",38],"
      "PARAMETER[\"central_meridian\",-82.5],PARAMETER[\"false_easting\",1968500],PARAMETER[\"false_northing\",0],"
      "UNIT[\"US survey foot\",0.304800609601219]]";
  OGRSpatialReference ohio;
  ASSERT_EQ(ohio.importFromWkt(kOhio), OGRERR_NONE);
  double gt[6] = {123.0, 1.18, 0.0, 456.0, 0.0, -1.18};
  {
    DatasetPtr ds(Driver()->Create(path.c_str(), 20, 20, 1, GDT_Byte, nullptr));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->SetGeoTransform(gt), CE_None);
    EXPECT_EQ(ds->SetSpatialRef(&ohio), CE_None);
    EXPECT_EQ(ds->SetMetadataItem("TEST_KEY", "TestValue"), CE_None);
    ds->GetRasterBand(1)->SetDescription("Description test string");
    EXPECT_EQ(ds->GetRasterBand(1)->SetUnitType("mg/m3"), CE_None);
    EXPECT_EQ(ds->GetRasterBand(1)->SetNoDataValue(130), CE_None);
    EXPECT_EQ(ds->GetRasterBand(1)->GetNoDataValue(), 130);
  }
  DatasetPtr ds = Open(path);
  ASSERT_NE(ds, nullptr);
  double got[6];
  ASSERT_EQ(ds->GetGeoTransform(got), CE_None);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], gt[i], 1e-8) << i;
  ASSERT_NE(ds->GetSpatialRef(), nullptr);
  EXPECT_TRUE(ds->GetSpatialRef()->IsSame(&ohio)) << ds->GetMetadataItem("GRID9_COORDSYS");
  EXPECT_STREQ(ds->GetMetadataItem("TEST_KEY"), "TestValue");
  EXPECT_STREQ(ds->GetRasterBand(1)->GetDescription(), "Description test string");
  EXPECT_STREQ(ds->GetRasterBand(1)->GetUnitType(), "mg/m3");
  // Read-only, the file's own no-data value; in update mode the writer's.
  EXPECT_EQ(ds->GetRasterBand(1)->GetNoDataValue(), -2147483648.0);
  ds.reset();
  DatasetPtr update = Open(path, GA_Update);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->GetRasterBand(1)->GetNoDataValue(), 130);
  EXPECT_EQ(update->GetRasterBand(1)->DeleteNoDataValue(), CE_None);
  EXPECT_EQ(update->GetRasterBand(1)->GetNoDataValue(), -2147483648.0);
}

// The driver's metadata: the creation data types are GDAL type names, and
// the creation option list is XML of the documented form.
TEST(Grid9Contract, DriverMetadataAndCreationOptionXmlAreValid) {
  GDALDriver* driver = Driver();
  ASSERT_NE(driver, nullptr);
  EXPECT_STREQ(driver->GetMetadataItem(GDAL_DCAP_RASTER), "YES");
  EXPECT_STREQ(driver->GetMetadataItem(GDAL_DMD_EXTENSION), "grid9");
  ASSERT_NE(driver->GetMetadataItem(GDAL_DMD_LONGNAME), nullptr);
  const CPLStringList types(CSLTokenizeString(driver->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES)));
  ASSERT_GT(types.size(), 0);
  for (int i = 0; i < types.size(); ++i) EXPECT_NE(GDALGetDataTypeByName(types[i]), GDT_Unknown) << types[i];

  const char* list = driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
  ASSERT_NE(list, nullptr);
  CPLXMLNode* root = CPLParseXMLString(list);
  ASSERT_NE(root, nullptr) << list;
  EXPECT_STREQ(root->pszValue, "CreationOptionList");
  const std::set<std::string> kTypes = {"int", "integer", "unsigned int", "float", "boolean", "string-select",
                                        "string"};
  std::set<std::string> names;
  for (CPLXMLNode* option = root->psChild; option != nullptr; option = option->psNext) {
    if (option->eType != CXT_Element) continue;
    EXPECT_STREQ(option->pszValue, "Option");
    const char* name = CPLGetXMLValue(option, "name", nullptr);
    ASSERT_NE(name, nullptr);
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    const char* type = CPLGetXMLValue(option, "type", nullptr);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(kTypes.count(type)) << type;
    EXPECT_NE(CPLGetXMLValue(option, "description", nullptr), nullptr);
    const char* defaultValue = CPLGetXMLValue(option, "default", nullptr);
    std::set<std::string> values;
    for (CPLXMLNode* v = option->psChild; v != nullptr; v = v->psNext)
      if (v->eType == CXT_Element && EQUAL(v->pszValue, "Value")) values.insert(CPLGetXMLValue(v, "", ""));
    if (EQUAL(type, "string-select")) {
      EXPECT_FALSE(values.empty());
      if (defaultValue != nullptr) {
        EXPECT_TRUE(values.count(defaultValue)) << defaultValue;
      }
    } else {
      EXPECT_TRUE(values.empty());
    }
    if (EQUAL(type, "boolean") && defaultValue != nullptr) {
      EXPECT_TRUE(EQUAL(defaultValue, "YES") || EQUAL(defaultValue, "NO")) << defaultValue;
    }
  }
  CPLDestroyXMLNode(root);
  EXPECT_EQ(names, (std::set<std::string>{"STORAGE", "CELL_TYPE", "COLOR_RAMP", "NULL_COLOR", "DROP_LONG_CRS"}));
  // GDAL's own validation of options against the list.
  const char* good[] = {"STORAGE=rle", "CELL_TYPE=auto", nullptr};
  EXPECT_TRUE(GDALValidateCreationOptions(driver, const_cast<char**>(good)));
}

}  // namespace
}  // namespace grid9_gdal
