// The GRID9 driver on GDAL's virtual file systems: grids read and written
// through /vsimem/, what Identify claims, byte ranges read through a VSI
// handle, and writes that cannot reach their target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "testing/test_util.h"
#include "vsi_source.h"

namespace grid9_gdal {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;
using testing::MakeDem;
using testing::OpenQuietly;
using testing::ReadBand;
using testing::Translate;

using testing::DatasetPtr;

// The bytes of a /vsimem/ file; empty when there is none.
std::vector<std::uint8_t> MemBytes(const std::string& path) {
  vsi_l_offset size = 0;
  const GByte* data = VSIGetMemFileBuffer(path.c_str(), &size, FALSE);
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

void PutMem(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  GByte* copy = static_cast<GByte*>(CPLMalloc(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  VSIFCloseL(VSIFileFromMemBuffer(path.c_str(), copy, bytes.size(), TRUE));
}

// Points CPL_TMPDIR, where writes to virtual paths are staged, at a folder
// of the test's own for as long as it lives.
class StagingDir {
 public:
  StagingDir() { CPLSetConfigOption("CPL_TMPDIR", dir.path().c_str()); }
  ~StagingDir() { CPLSetConfigOption("CPL_TMPDIR", nullptr); }
  std::vector<std::string> Entries() const { return dir.Entries(); }

 private:
  TempDir dir;
};

// Every storage kind written to /vsimem/ (CreateCopy) is the same file, byte
// for byte, as the one written to the disk, and reads back the same cells;
// so does a grid made by Create (gdalwarp). Nothing stays in the staging folder.
TEST(Grid9Virtual, ReadsAndWritesThroughVsimem) {
  TempDir dir;
  StagingDir staging;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"plain", {"-of", "GRID9", "-co", "STORAGE=plain"}},
      {"rle", {"-of", "GRID9", "-co", "STORAGE=rle"}},
      {"scaled", {"-of", "GRID9", "-co", "STORAGE=scaled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = dir.File(std::string(c.name) + ".grid9");
    const std::string mem = std::string("/vsimem/vsi_test/") + c.name + ".grid9";
    std::string error;
    ASSERT_TRUE(Translate(tif, local, c.args, &error)) << error;
    ASSERT_TRUE(Translate(tif, mem, c.args, &error)) << error;
    EXPECT_EQ(MemBytes(mem), ReadBytes(local));
    DatasetPtr fromDisk(OpenQuietly(local, &error));
    DatasetPtr fromMem(OpenQuietly(mem, &error));
    ASSERT_NE(fromMem, nullptr) << error;
    ASSERT_NE(fromDisk, nullptr);
    EXPECT_STREQ(fromMem->GetDriverName(), "GRID9");
    const std::vector<double> want = ReadBand(*fromDisk, 1);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ReadBand(*fromMem, 1), want);
    double a[6], b[6];
    ASSERT_EQ(fromMem->GetGeoTransform(a), CE_None);
    ASSERT_EQ(fromDisk->GetGeoTransform(b), CE_None);
    EXPECT_EQ(std::vector<double>(a, a + 6), std::vector<double>(b, b + 6));
    VSIUnlink(mem.c_str());
  }

  // Create, block by block, through gdalwarp: a plain grid written in
  // place, and a run-length one staged and encoded at the close.
  for (const char* storage : {"STORAGE=plain", "STORAGE=rle"}) {
    SCOPED_TRACE(storage);
    const std::string local = dir.File("warped.grid9");
    const std::string mem = "/vsimem/vsi_test/warped.grid9";
    CPLStringList argv;
    for (const char* arg : {"-overwrite", "-of", "GRID9", "-co", storage}) argv.AddString(arg);
    for (const std::string& target : {local, mem}) {
      GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.List(), nullptr);
      GDALDatasetH in = GDALOpen(tif.c_str(), GA_ReadOnly);
      ASSERT_NE(in, nullptr);
      CPLErrorReset();
      GDALDatasetH out = GDALWarp(target.c_str(), nullptr, 1, &in, options, nullptr);
      GDALWarpAppOptionsFree(options);
      GDALClose(in);
      ASSERT_NE(out, nullptr) << target;
      GDALClose(out);
      EXPECT_NE(CPLGetLastErrorType(), CE_Failure) << CPLGetLastErrorMsg();
    }
    const std::vector<std::uint8_t> written = MemBytes(mem);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, ReadBytes(local));
    std::string error;
    DatasetPtr back(OpenQuietly(mem, &error));
    ASSERT_NE(back, nullptr) << error;
    EXPECT_STREQ(back->GetMetadataItem("GRID9_STORAGE"), storage + std::strlen("STORAGE="));
    back.reset();
    VSIUnlink(mem.c_str());
    std::remove(local.c_str());
  }
  EXPECT_TRUE(staging.Entries().empty());
}

// A target the copy cannot reach fails the write with an error and leaves
// no file in the staging folder, whether it is refused at the start (a
// read-only file system) or only at the close (a missing folder).
TEST(Grid9Virtual, AWriteThatCannotReachItsTargetFailsAndLeavesNothing) {
  TempDir dir;
  StagingDir staging;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  const std::string missing = "/vsizip/" + dir.File("no/such/folder/a.zip") + "/dem.grid9";
  for (const std::string& target : {std::string("/vsicurl/http://127.0.0.1:9/dem.grid9"), missing}) {
    SCOPED_TRACE(target);
    std::string error;
    EXPECT_FALSE(Translate(tif, target, {"-of", "GRID9", "-co", "STORAGE=rle"}, &error));
    EXPECT_NE(error.find("dem.grid9"), std::string::npos) << error;
    EXPECT_TRUE(staging.Entries().empty());

    // Create: refused at once, or failing at the close.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GRID9");
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    GDALDataset* ds = driver->Create(target.c_str(), 10, 10, 1, GDT_Int32, nullptr);
    if (ds != nullptr) {
      std::vector<std::int32_t> cells(100, 7);
      EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 10, 10, cells.data(), 10, 10, GDT_Int32, 0, 0,
                                               nullptr),
                CE_None);
      GDALClose(ds);
    }
    EXPECT_EQ(CPLGetLastErrorType(), CE_Failure);
    CPLPopErrorHandler();
    EXPECT_TRUE(staging.Entries().empty());
  }
}

// Identify claims a header it can open, and none whose fields the driver
// would refuse, so that GDAL goes on to other drivers for those.
TEST(Grid9Identify, ClaimsOnlyHeadersItCanOpen) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  const std::string grid = dir.File("dem.grid9");
  ASSERT_TRUE(Translate(tif, grid, {"-of", "GRID9", "-co", "STORAGE=rle"}));
  const std::vector<std::uint8_t> good = ReadBytes(grid);
  struct Case {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    bool claimed;
  };
  const std::vector<Case> cases = {
      {"the grid as written", 0, {}, true},
      {"another id text", 4, {'8'}, false},
      {"a sixth id character", 5, {'x'}, false},
      {"no columns", 56, {0, 0, 0, 0}, false},
      {"32768 rows", 60, {0, 0x80, 0, 0}, false},
      {"negative rows", 60, {0xff, 0xff, 0xff, 0xff}, false},
      {"compression code 4", 70, {4, 0}, false},
      {"compressed 64-bit cells", 68, {2, 0}, false},
      {"class code 3", 72, {3, 0}, false},
      {"256 colours", 74, {0, 1}, false},
  };
  GDALDriverH driver = GDALGetDriverByName("GRID9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    const std::string path = "/vsimem/vsi_test/identify.grid9";
    PutMem(path, bytes);
    const char* const only[] = {"GRID9", nullptr};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_EQ(GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, only, nullptr) == driver, c.claimed);
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER, only, nullptr, nullptr);
    CPLPopErrorHandler();
    EXPECT_EQ(ds != nullptr, c.claimed);
    if (ds != nullptr) GDALClose(ds);
    VSIUnlink(path.c_str());
  }
}

// A grid cut short or with a chunk index pointing outside it, read through a
// VSI handle: the open fails or the rows read fail, with GDAL errors naming
// the file, and nothing crashes.
TEST(Grid9Virtual, DamagedGridsThroughVsimemFailCleanly) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif");
  MakeDem(tif);
  for (const char* storage : {"plain", "rle"}) {
    SCOPED_TRACE(storage);
    const std::string grid = dir.File(std::string(storage) + ".grid9");
    ASSERT_TRUE(Translate(tif, grid, {"-of", "GRID9", "-co", std::string("STORAGE=") + storage}));
    const std::vector<std::uint8_t> good = ReadBytes(grid);
    std::string error;
    DatasetPtr whole(OpenQuietly(grid, &error));
    ASSERT_NE(whole, nullptr) << error;
    // A plain grid keeps room for a hillshade layer after its cells; a
    // compressed one ends with its last chunk.
    const std::size_t cellsEnd = std::string(storage) == "plain"
                                     ? 4416 + 4 * static_cast<std::size_t>(whole->GetRasterXSize()) *
                                                  static_cast<std::size_t>(whole->GetRasterYSize())
                                     : good.size();
    whole.reset();
    // The cut lengths: inside the header, inside the index (or first row),
    // and in the last chunk (or row).
    for (std::size_t length : {std::size_t{1000}, std::size_t{4500}, cellsEnd - 3}) {
      SCOPED_TRACE(length);
      const std::string path = "/vsimem/vsi_test/cut.grid9";
      PutMem(path, std::vector<std::uint8_t>(good.begin(), good.begin() + length));
      DatasetPtr ds(OpenQuietly(path, &error));
      if (ds == nullptr) {
        EXPECT_NE(error.find("cut.grid9"), std::string::npos) << error;
      } else {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        EXPECT_TRUE(ReadBand(*ds, 1).empty());
        CPLPopErrorHandler();
      }
      ds.reset();
      VSIUnlink(path.c_str());
    }
  }
}

// The source reads single ranges and batches of them at their offsets, and
// refuses any range that reaches past the end of the file.
TEST(VsiSource, ReadsRangesAtTheirOffsetsAndRefusesOnesOutsideTheFile) {
  const std::string path = "/vsimem/vsi_test/bytes.bin";
  std::vector<std::uint8_t> bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  PutMem(path, bytes);
  std::unique_ptr<VsiSource> source(VsiSource::Open(path.c_str()));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Size(), bytes.size());
  EXPECT_STREQ(source->Name(), path.c_str());

  std::vector<std::uint8_t> a(10), b(5000), c(1), none;
  std::vector<grid9::ByteRange> ranges = {{65000, b.size(), b.data()}, {3, a.size(), a.data()},
                                          {bytes.size() - 1, c.size(), c.data()}, {bytes.size(), 0, nullptr}};
  ASSERT_TRUE(source->ReadRanges(ranges.data(), ranges.size()));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bytes.begin() + 3));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), bytes.begin() + 65000));
  EXPECT_EQ(c[0], bytes.back());
  ASSERT_TRUE(source->ReadAt(100, a.data(), a.size()));
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bytes.begin() + 100));

  EXPECT_FALSE(source->ReadAt(bytes.size() - 4, a.data(), a.size()));
  EXPECT_FALSE(source->ReadAt(UINT64_MAX - 2, a.data(), a.size()));
  ranges.push_back({bytes.size() - 1, 2, a.data()});
  EXPECT_FALSE(source->ReadRanges(ranges.data(), ranges.size()));
  source.reset();
  VSIUnlink(path.c_str());
  EXPECT_EQ(VsiSource::Open("/vsimem/vsi_test/none.bin"), nullptr);
}

}  // namespace
}  // namespace grid9_gdal
