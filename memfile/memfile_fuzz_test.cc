// Cut and damaged uncompressed grid files: opening them, walking every cell
// and reading the hillshade layer must stay inside the mapping. Run under
// the sanitizers, this is where a read past the file would show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid9/memfile.h"
#include "header/byte_order.h"
#include "memfile/memfile_test_helpers.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::CaptureStdout;
using testing::MakeFilledFile;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct BaseFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t headerEx;  // where the extended header lies or would lie
};

// A plain integer grid, a classified floating-point grid and an integer grid
// that carries a hillshade layer.
std::vector<BaseFile> MakeBaseFiles(const TempDir& dir) {
  std::vector<BaseFile> files;
  const std::string plain = dir.File("plain.grd");
  MakeFilledFile(plain, GridPosition(3, 2));
  files.push_back({"plain", ReadBytes(plain), 4416 + 24});

  const std::string classified = dir.File("classified.grd");
  MakeFilledFile(classified, GridPosition(3, 2), kDoubleCells, kClassified);
  files.push_back({"classified", ReadBytes(classified), 134976 + 48});

  const std::string shaded = dir.File("shaded.grd");
  MakeFilledFile(shaded, GridPosition(4, 3));
  {
    MemFileGrid grid(shaded.c_str(), true, ReadOnly);
    for (std::int16_t i = 0; i < 12; ++i) grid.HillshadeGrid::SetItem(GridPosition(i % 4, i / 4), i);
  }
  files.push_back({"shaded", ReadBytes(shaded), 4416 + 48});
  return files;
}

// Opens path read-only and, when it opens, reads every cell both ways and
// the hillshade layer at its corners and just outside them. True when the
// file opened.
bool Exercise(const std::string& path) {
  MemFileGrid grid(path.c_str(), false, ReadOnly);
  if (!grid.IsOpen()) return false;
  const GridPosition size = grid.Size();
  EXPECT_GE(size.x, 0);
  EXPECT_GE(size.y, 0);
  std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
  if (it == nullptr) {
    ADD_FAILURE() << "no read griderator on an open grid";
    return true;
  }
  std::int64_t cells = 0;
  for (it->First(); !it->IsDone(); it->Next()) {
    std::int32_t v = 0;
    double d = 0;
    it->GetItem(v);
    it->GetItem(d);
    ++cells;
  }
  EXPECT_EQ(cells, static_cast<std::int64_t>(size.x) * size.y);
  const GridPosition probes[] = {GridPosition(0, 0),          GridPosition(size.x - 1, size.y - 1),
                                 GridPosition(size.x - 1, 0), GridPosition(size.x, 0),
                                 GridPosition(0, size.y),     GridPosition(-1, 0)};
  for (const GridPosition& p : probes) {
    std::int16_t v = 0;
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y;
    const bool read = grid.GetHSValue(p, v);
    EXPECT_EQ(read, inside && grid.HasHillshade());
  }
  return true;
}

// Opens path to add a layer and writes the layer's corners.
void ExerciseHillshade(const std::string& path) {
  MemFileGrid grid(path.c_str(), true, ReadOnly);
  if (!grid.IsOpen()) return;
  const GridPosition size = grid.Size();
  HillshadeGrid& layer = grid;
  layer.SetItem(GridPosition(0, 0), 1);
  layer.SetItem(GridPosition(size.x - 1, size.y - 1), 2);
  layer.SetItem(GridPosition(size.x, size.y - 1), 3);
}

class MemFileCutTest : public ::testing::TestWithParam<int> {};

// Every length from the full file down to nothing: the file is cut shorter
// step by step in place.
TEST_P(MemFileCutTest, EveryCutOfAValidFileIsSafe) {
  TempDir dir;
  const BaseFile f = MakeBaseFiles(dir)[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(f.name);
  const std::string path = dir.File("cut.grd");
  WriteBytes(path, f.bytes);
  CaptureStdout out;
  for (std::size_t len = f.bytes.size() + 1; len-- > 0;) {
    // The classified file is 135 kB: its cuts are tried byte by byte
    // through the block and around the cells, and sampled in the table.
    if (len > 4600 && len + 200 < f.bytes.size() && len % 509 != 0) continue;
    SCOPED_TRACE(len);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(len)), 0);
    // Only a file that holds every cell opens.
    EXPECT_EQ(Exercise(path), len >= f.headerEx);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainClassifiedShaded, MemFileCutTest, ::testing::Values(0, 1, 2));

struct Damage {
  const char* field;
  std::size_t offset;  // from the start of the file; see headerExRelative
  int width;           // 2 or 4 bytes
  std::uint32_t value;
  bool headerExRelative;  // offset counts from the extended header
};

TEST(MemFileFuzzTest, DamagedHeaderFieldsAreSafe) {
  TempDir dir;
  const std::vector<BaseFile> files = MakeBaseFiles(dir);
  std::vector<Damage> damages;
  const std::uint32_t sizes[] = {0, 1, 2, 4, 100, 32767, 32768, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
  for (std::uint32_t v : sizes) damages.push_back({"columns", 56, 4, v, false});
  for (std::uint32_t v : sizes) damages.push_back({"rows", 60, 4, v, false});
  for (std::uint32_t v : {1u, 0xFFFFu, 0xFFFFFFFFu}) damages.push_back({"index entries", 64, 4, v, false});
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 0xFFFFu}) damages.push_back({"format", 68, 2, v, false});
  for (std::uint32_t v : {0u, 2u, 3u, 4u}) damages.push_back({"compression", 70, 2, v, false});
  for (std::uint32_t v : {0u, 1u, 2u, 3u}) damages.push_back({"class", 72, 2, v, false});
  for (std::uint32_t v : {0xFFFFu, 0u, 255u, 256u, 0x7FFFu}) damages.push_back({"count", 74, 2, v, false});
  for (std::uint32_t v : {0u, 1u, 4416u, 4463u, 4465u, 4476u, 4488u, 4489u, 4500u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    damages.push_back({"extended header offset", 92, 4, v, false});
  }
  for (std::uint32_t v : {0u, 1u, 4487u, 4489u, 4500u, 4511u, 4512u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    damages.push_back({"hillshade offset", 16, 4, v, true});
  }
  damages.push_back({"extended header version", 12, 2, 2, true});
  damages.push_back({"extended header tag", 0, 4, 0x20524448u, true});  // "HDR " without "EX"

  const std::string path = dir.File("damaged.grd");
  for (const BaseFile& f : files) {
    SCOPED_TRACE(f.name);
    for (const Damage& d : damages) {
      SCOPED_TRACE(::testing::Message() << d.field << " = " << d.value);
      std::vector<std::uint8_t> b = f.bytes;
      const std::size_t at = d.offset + (d.headerExRelative ? f.headerEx : 0);
      if (d.width == 2) {
        le::StoreU16(&b[at], static_cast<std::uint16_t>(d.value));
      } else {
        le::StoreU32(&b[at], d.value);
      }
      CaptureStdout out;
      WriteBytes(path, b);
      Exercise(path);
      ExerciseHillshade(path);
      Exercise(path);  // and again after a layer may have been added
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A smaller grid than the file holds, and a layer placed by hand at an odd
// offset, both open and read safely.
TEST(MemFileFuzzTest, PlausibleVariantsOpenAndReadInside) {
  TempDir dir;
  const std::vector<BaseFile> files = MakeBaseFiles(dir);
  const std::string path = dir.File("variant.grd");

  std::vector<std::uint8_t> smaller = files[0].bytes;
  le::StoreU32(&smaller[56], 1);
  le::StoreU32(&smaller[60], 1);
  WriteBytes(path, smaller);
  {
    MemFileGrid grid(path.c_str(), false, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_EQ(testing::ReadCells(grid), std::vector<std::int32_t>{1});
  }

  std::vector<std::uint8_t> odd = files[2].bytes;  // shaded: layer at 4488
  le::StoreU32(&odd[4464 + 16], 4489);             // 4489 + 24 = 4513 > 4512 bytes
  WriteBytes(path, odd);
  {
    MemFileGrid grid(path.c_str(), false, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_FALSE(grid.HasHillshade());
  }
  le::StoreU32(&odd[4464 + 16], 4487);  // odd but inside
  WriteBytes(path, odd);
  {
    MemFileGrid grid(path.c_str(), false, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    ASSERT_TRUE(grid.HasHillshade());
    std::int16_t v = 0;
    EXPECT_TRUE(grid.GetHSValue(GridPosition(3, 2), v));
  }
}

}  // namespace
}  // namespace grid9
