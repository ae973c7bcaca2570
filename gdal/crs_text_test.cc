#include "crs_text.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

OGRSpatialReference Crs(const char* text) {
  OGRSpatialReference srs;
  EXPECT_EQ(srs.SetFromUserInput(text), OGRERR_NONE) << text;
  return srs;
}

std::string Text(const OGRSpatialReference& srs) {
  std::string text, error;
  EXPECT_TRUE(CrsToGridText(srs, &text, &error)) << error;
  return text;
}

// The shortest text: a code when the CRS carries one or GDAL recognises it,
// else WKT or PROJ text within 255 characters, and it reads back the same.
TEST(CrsText, ShortestTextThatNamesTheCrs) {
  char* wkt = nullptr;
  Crs("EPSG:32631").exportToWkt(&wkt);
  const std::string utmWkt = wkt;
  CPLFree(wkt);
  // WKT1 without authority codes, as in a .prj file: GDAL recognises it.
  const char* prj =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

  EXPECT_EQ(Text(Crs("EPSG:4326")), "EPSG:4326");
  EXPECT_EQ(Text(Crs(utmWkt.c_str())), "EPSG:32631");
  EXPECT_EQ(Text(Crs(prj)), "EPSG:4326");
  EXPECT_EQ(Text(OGRSpatialReference()), "");

  const OGRSpatialReference custom =
      Crs("+proj=tmerc +lat_0=0 +lon_0=9.5 +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs");
  const std::string text = Text(custom);
  EXPECT_LE(text.size(), 255u);
  OGRSpatialReference back;
  ASSERT_TRUE(GridTextToCrs(text.c_str(), &back));
  const char* same[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT", nullptr};
  EXPECT_TRUE(back.IsSame(&custom, same)) << text;
}

TEST(CrsText, TooLongForTheFieldIsAnError) {
  const OGRSpatialReference srs = Crs(
      "+proj=omerc +lat_0=4.12345678901 +lonc=102.250000000001 +alpha=323.025796466667 +gamma=323.130102361111 "
      "+k=0.999840000000001 +x_0=804671.123456789 +y_0=0.123456789 +ellps=GRS80 "
      "+towgs84=-533.41234,669.21234,-52.51234,0.0000011234,4.281234,-9.41234,-0.56723451234 +units=m +no_defs");
  std::string text = "untouched", error;
  EXPECT_FALSE(CrsToGridText(srs, &text, &error));
  EXPECT_EQ(text, "untouched");
  EXPECT_NE(error.find("does not fit the 255 characters"), std::string::npos) << error;
}

// Texts from a file: codes, WKT and PROJ strings name a CRS with GIS axis
// order; anything else, and names of files, name none.
TEST(CrsText, GridTextToCrs) {
  OGRSpatialReference srs;
  ASSERT_TRUE(GridTextToCrs("EPSG:32631", &srs));
  EXPECT_EQ(CrsName(srs), "WGS 84 / UTM zone 31N");
  ASSERT_TRUE(GridTextToCrs("EPSG:4326", &srs));
  EXPECT_EQ(srs.GetDataAxisToSRSAxisMapping(), (std::vector<int>{2, 1}));
  ASSERT_TRUE(GridTextToCrs("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", &srs));
  EXPECT_TRUE(srs.IsProjected());

  grid9::testing::TempDir dir;
  const std::string prj = dir.File("crs.prj");
  std::ofstream(prj) << "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  for (const std::string& text : {std::string(""), std::string("not a coordinate system"), prj,
                                  std::string("http://127.0.0.1:1/crs")}) {
    SCOPED_TRACE(text);
    OGRSpatialReference none;
    EXPECT_FALSE(GridTextToCrs(text.c_str(), &none));
    EXPECT_TRUE(none.IsEmpty());
  }
}

}  // namespace
}  // namespace grid9_gdal
