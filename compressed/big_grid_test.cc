// Run-length grids at the largest sizes the format holds: a 32767 x 32767
// grid is made, read and reopened; a hillshade layer is added where it fits
// and refused where it does not; an encoding that passes what a grid file
// holds is refused at close. Slow (gigabytes of cache): the suite's name
// ends in Long, so that `ctest -R Long` or `-E Long` tells them apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "grid9/rows.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

// Constant 64 x 64 blocks; neighbouring blocks differ.
std::int32_t BlockValue(std::int32_t x, std::int32_t y) { return (x / 64 * 7 + y / 64 * 131) % 1009; }

WriteGrid* CreateRunLength(const std::string& path, GridPosition size) {
  return CreateGridFile(path.c_str(), size, 0.0, 1008.0, kLongCells, kRunLength, kContinuous, "", 0.0, 0.0, 1.0, 1.0,
                        nullptr, 1, kBlack);
}

// Creates the grid of blocks at path, writing it a row per call.
void MakeBlockGrid(const std::string& path, GridPosition size) {
  WriteGrid* grid = CreateRunLength(path, size);
  ASSERT_NE(grid, nullptr) << LastError();
  {
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    ASSERT_TRUE(cells.operator->() != nullptr);
    std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
      if (y % 64 == 0) {
        for (std::int32_t x = 0; x < size.x; ++x) row[static_cast<std::size_t>(x)] = BlockValue(x, y);
      }
      ASSERT_EQ(WriteRun(*cells, row.data(), size.x), size.x) << y;
    }
  }
  ASSERT_TRUE(CloseGrid(grid)) << LastError();
}

// Reads row y whole and a sample of single cells, against the blocks.
void ExpectBlocks(ReadGrid& grid, std::int32_t y, int samples) {
  const GridPosition size = grid.Size();
  ReadGrideratorPtr cells(grid.GetReadIterator());
  ASSERT_TRUE(cells.operator->() != nullptr);
  std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
  ASSERT_TRUE(cells->MoveTo(GridPosition(0, y)));
  ASSERT_EQ(ReadRun(*cells, row.data(), size.x), size.x) << LastError();
  for (std::int32_t x = 0; x < size.x; ++x) ASSERT_EQ(row[static_cast<std::size_t>(x)], BlockValue(x, y)) << x;
  std::mt19937 random(12345);
  for (int i = 0; i < samples; ++i) {
    const GridPosition p(static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size.x)),
                         static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(size.y)));
    std::int32_t v = -1;
    ASSERT_TRUE(cells->GetItem(p, v)) << p.x << " " << p.y << ": " << LastError();
    ASSERT_EQ(v, BlockValue(p.x, p.y)) << p.x << " " << p.y;
  }
}

// A file's length and a hash of its bytes.
struct Fingerprint {
  std::uint64_t length = 0;
  std::uint64_t hash = 1469598103934665603ull;
  bool operator==(const Fingerprint& o) const { return length == o.length && hash == o.hash; }
};

Fingerprint FingerprintOf(const std::string& path) {
  Fingerprint f;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t word = 0;
      for (std::size_t j = i; j < i + 8 && j < n; ++j) word = word << 8 | static_cast<unsigned char>(buffer[j]);
      f.hash = (f.hash ^ word) * 1099511628211ull;
    }
    f.length += n;
  }
  return f;
}

TEST(BigGridLong, TheLargestRunLengthGridIsMadeReadAndReopened) {
  testing::TempDir dir;
  const std::string path = dir.File("big.grid9");
  const GridPosition size(32767, 32767);
  MakeBlockGrid(path, size);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.grid9"});
  // Each 4-row chunk holds 4 x 512 runs of two words.
  const std::uint64_t encoded = testing::FileSize(path);
  EXPECT_LT(encoded, 200u << 20);

  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr) << LastError();
    EXPECT_EQ(grid->Size().x, 32767);
    EXPECT_EQ(grid->Size().y, 32767);
    ExpectBlocks(*grid, size.y - 1, 5000);
  }

  // 2 bytes a cell do not fit beside the encoded cells: the layer is refused
  // before the file is touched, saying where it would end.
  const Fingerprint before = FingerprintOf(path);
  HillshadeGrid* layer = nullptr;
  {
    testing::CaptureStdout quiet;
    std::unique_ptr<ReadGrid> shaded(AddHillshadeToGridFile(path.c_str(), &layer));
    EXPECT_EQ(shaded, nullptr);
  }
  EXPECT_EQ(layer, nullptr);
  const std::string reason = LastError();
  EXPECT_NE(reason.find(path + " with a hillshade layer would be " +
                        std::to_string(encoded + 24 + 2ull * 32767 * 32767) + " bytes"),
            std::string::npos)
      << reason;
  EXPECT_NE(reason.find("more than a grid file holds (2147483647)"), std::string::npos) << reason;
  EXPECT_TRUE(FingerprintOf(path) == before);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.grid9"});

  std::unique_ptr<ReadGrid> again(OpenGridFile(path.c_str()));
  ASSERT_NE(again, nullptr) << LastError();
  EXPECT_FALSE(again->HasHillshade());
  ExpectBlocks(*again, 0, 1000);
}

// Past 14700 x 14700 cells a layer used to be refused for the room the
// output once kept for its worst case; what counts is where it lands.
TEST(BigGridLong, AHillshadeLayerFitsBesideALargeRunLengthGrid) {
  testing::TempDir dir;
  const std::string path = dir.File("big.grid9");
  const GridPosition size(23170, 23170);
  MakeBlockGrid(path, size);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint64_t encoded = testing::FileSize(path);

  auto shade = [](std::int32_t x, std::int32_t y) { return static_cast<std::int16_t>((x - 3 * y) % 30000); };
  {
    HillshadeGrid* layer = nullptr;
    ReadGrid* grid = AddHillshadeToGridFile(path.c_str(), &layer);
    ASSERT_NE(grid, nullptr) << LastError();
    std::vector<std::int16_t> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) row[static_cast<std::size_t>(x)] = shade(x, y);
      ASSERT_TRUE(layer->SetItems(GridPosition(0, y), row.data(), size.x)) << y << ": " << LastError();
    }
    ASSERT_TRUE(CloseGrid(grid)) << LastError();
  }
  EXPECT_EQ(testing::FileSize(path), encoded + 24 + 2ull * 23170 * 23170);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.grid9"});

  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr) << LastError();
  ASSERT_TRUE(grid->HasHillshade());
  EXPECT_EQ(grid->OffsetToHillshade(), encoded + 24);
  std::vector<std::int16_t> row(static_cast<std::size_t>(size.x));
  for (const std::int32_t y : {0, 11111, size.y - 1}) {
    ASSERT_TRUE(grid->GetHSValues(GridPosition(0, y), row.data(), size.x));
    for (std::int32_t x = 0; x < size.x; ++x) ASSERT_EQ(row[static_cast<std::size_t>(x)], shade(x, y)) << x;
  }
  ExpectBlocks(*grid, size.y - 1, 1000);
}

// 23200 x 23200 cells that all differ encode to a word each: 2153 MB, past
// what a grid file holds. The grid is made, and its close is refused.
TEST(BigGridLong, AnEncodingPastTheLimitIsRefusedAtClose) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  MakeBlockGrid(path, GridPosition(300, 200));
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::uint8_t> old = testing::ReadBytes(path);

  const GridPosition size(23200, 23200);
  WriteGrid* grid = CreateRunLength(path, size);
  ASSERT_NE(grid, nullptr) << LastError();
  {
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    std::vector<std::int32_t> row(static_cast<std::size_t>(size.x));
    std::uint32_t state = 2463534242u;
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t& v : row) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = static_cast<std::int32_t>(state & 0x1FFFFFFFu);  // a literal word each
      }
      ASSERT_EQ(WriteRun(*cells, row.data(), size.x), size.x);
    }
  }
  EXPECT_FALSE(CloseGrid(grid));
  const std::string reason = LastError();
  EXPECT_NE(reason.find("the encoded cells of " + path + " pass 2147483647 bytes"), std::string::npos) << reason;
  EXPECT_EQ(testing::ReadBytes(path), old);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
}

}  // namespace
}  // namespace grid9
