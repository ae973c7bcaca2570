// A grid file cut inside its hillshade layer, or whose layer offset lies past
// its end: the driver refuses it, read-only and for update, with the reason
// the library and gridtool give, and gdal_translate writes nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <grid9/grid9.h>

#include "test_support.h"
#include "testing/test_util.h"

namespace grid9_gdal {
namespace {

using grid9::testing::ReadBytes;
using grid9::testing::TempDir;
using grid9::testing::WriteBytes;

// Both damaged copies are made from the same sound bytes and overwrite the grid in turn under its
// own name, so neither case builds on the other.
TEST(Grid9DamagedHillshade, RefusedForReadingAndUpdate) {
  TempDir dir;
  const std::string tif = dir.File("dem.tif"), grid = dir.File("dem.grid9");
  testing::MakeDem(tif);
  ASSERT_TRUE(testing::Translate(tif, grid, {"-of", "GRID9"}));
  {
    // The inner scope destroys the grid before ReadBytes runs below, so the bytes are taken with
    // the layer added and the file let go.
    grid9::HillshadeGrid* layer = nullptr;
    std::unique_ptr<grid9::ReadGrid> g(grid9::AddHillshadeToGridFile(grid.c_str(), &layer));
    ASSERT_NE(g, nullptr) << grid9::LastError();
  }
  const std::vector<std::uint8_t> sound = ReadBytes(grid);
  // The value at byte 92 serves as the position of a block whose bytes 16 to 19 hold the layer
  // offset.
  const std::uint32_t ex = grid9::testing::U32At(sound, 92);
  std::vector<std::uint8_t> cut(sound.begin(), sound.end() - 10);
  std::vector<std::uint8_t> past = sound;
  const std::uint32_t beyond = static_cast<std::uint32_t>(sound.size() + 10);
  // The offset is stored low byte first: 0x00012345 becomes 45 23 01 00.
  for (int i = 0; i < 4; ++i) past[ex + 16 + i] = static_cast<std::uint8_t>(beyond >> (8 * i));

  const struct {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
  } damages[] = {{"cut inside the layer", cut}, {"layer offset past the end", past}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    WriteBytes(grid, d.bytes);
    // The message starts with the damaged file's own size, ten bytes less than the sound one in
    // the first case and unchanged in the second.
    const std::string expected = grid + " is " + std::to_string(d.bytes.size()) + " bytes, its hillshade layer needs";
    for (GDALAccess access : {GA_ReadOnly, GA_Update}) {
      std::string error;
      GDALDataset* ds = testing::OpenQuietly(grid, &error, access);
      EXPECT_EQ(ds, nullptr);
      if (ds != nullptr) GDALClose(ds);
      EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
    const std::string out = dir.File("out.tif");
    std::string error;
    EXPECT_FALSE(testing::Translate(grid, out, {"-of", "GTiff"}, &error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_FALSE(grid9::testing::Exists(out));
    // A refused update must leave the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(grid), d.bytes);
  }
}

}  // namespace
}  // namespace grid9_gdal
