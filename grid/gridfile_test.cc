// The entry points over every storage kind: create, reopen, hillshade.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid9/compressed.h"
#include "grid9/gridfile.h"
#include "grid9/memfile.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// The three channels differ, so the red check after reopening would notice channels stored in
// another order.
const RGBQUAD kNullColor = {30, 20, 10, 0};

struct Kind {
  const char* name;
  CellCompression compression;
  CellFormat format;
  GridClass gridClass;
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

// A value for each cell that every storage kind keeps exactly.
double CellValue(const Kind& kind, std::int32_t x, std::int32_t y) {
  // Only the two ends of the range given at creation are used, in a checkerboard: (0,0) is -10 and
  // (1,0) is 10. Values in between might not survive scaling exactly.
  if (kind.compression == kScaledRunLength) return (x + y) % 2 == 0 ? -10.0 : 10.0;
  // Steps of 1.5 and 0.25 are exact in binary, so equality can be tested: (3,2) gives 4.5 - 0.5 =
  // 4.
  if (kind.format == kDoubleCells) return x * 1.5 - y * 0.25;
  // With y below 9 no two cells are equal, since 7 * 8 = 56 stays under the step of 100 in x. The
  // values also leave the declared range: (6,8) gives 544.
  return static_cast<double>(x * 100 - y * 7);
}

class EntryPoints : public ::testing::TestWithParam<Kind> {
 protected:
  testing::TempDir dir;
  ColorInflections colors{};
  // SetUp points colors.descriptions into these buffers, so they must live as long as colors is in
  // use.
  char descriptions[3][16] = {"water", "forest", "rock"};

  void SetUp() override {
    std::memset(&colors, 0, sizeof colors);
    colors.count = 3;
    for (int i = 0; i < 3; ++i) {
      // Classified grids label their three colours with text; the others place them at -10, 0 and
      // 10, spanning the range given to CreateGridFile.
      if (GetParam().gridClass == kClassified) {
        colors.descriptions[i] = descriptions[i];
      } else {
        colors.values[i] = -10.0 + 10.0 * i;
      }
      colors.colors[i] = RGBQUAD{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                                 static_cast<std::uint8_t>(3 * i), 0};
    }
  }

  // Returns the path once the grid is finished. Both pointers are local and die in reverse order,
  // the iterator before the grid it came from, so a test can reopen the file straight away.
  std::string CreateFilled(const GridPosition& size) {
    const Kind& kind = GetParam();
    const std::string path = dir.File("grid.g9");
    std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), size, -10.0, 10.0, kind.format, kind.compression,
                                                   kind.gridClass, "UTM 33N", 1.0, 2.0, 3.0, 4.0, &colors, 0,
                                                   kNullColor));
    // ASSERT_NE would need a void function, so the failure is recorded here and the null grid is
    // avoided by hand.
    EXPECT_NE(grid, nullptr);
    if (grid == nullptr) return path;
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) {
      const GridPosition& p = cells->CurrentPosition();
      EXPECT_TRUE(cells->SetItem(CellValue(kind, p.x, p.y)));
    }
    return path;
  }
};

TEST_P(EntryPoints, RoundTripKeepsHeaderAndCells) {
  const Kind& kind = GetParam();
  const GridPosition size(7, 9);
  const std::string path = CreateFilled(size);

  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->Size(), size);
  EXPECT_EQ(grid->Compression(), kind.compression);
  EXPECT_EQ(grid->DataFormat(), kind.format);
  EXPECT_EQ(grid->Class(), kind.gridClass);
  // Exactly one of these two classes must be behind the ReadGrid, chosen by the compression the
  // file was created with.
  EXPECT_EQ(dynamic_cast<MemFileGrid*>(grid.get()) != nullptr, kind.compression == kUncompressed);
  EXPECT_EQ(dynamic_cast<CompressedMemFileGrid*>(grid.get()) != nullptr, kind.compression != kUncompressed);
  double lo = 0, hi = 0, a = 0, b = 0, c = 0, d = 0;
  grid->GetMinVal(lo);
  grid->GetMaxVal(hi);
  grid->GetMBR(a, b, c, d);
  // The range comes back as declared, not as found in the cells: PlainLong holds 544, yet its
  // maximum reads 10.
  EXPECT_EQ(lo, -10.0);
  EXPECT_EQ(hi, 10.0);
  EXPECT_EQ(std::vector<double>({a, b, c, d}), std::vector<double>({1.0, 2.0, 3.0, 4.0}));
  char cs[32];
  grid->GetCoordSys(cs, sizeof cs);
  EXPECT_STREQ(cs, "UTM 33N");
  ColorInflections read{};
  grid->GetColors(&read);
  ASSERT_EQ(read.count, 3);
  for (int i = 0; i < 3; ++i) {
    if (kind.gridClass == kClassified) {
      EXPECT_STREQ(read.descriptions[i], descriptions[i]);
    } else {
      EXPECT_EQ(read.values[i], colors.values[i]);
    }
    EXPECT_EQ(read.colors[i].rgbGreen, 2 * i);
  }
  // Starts at 9 so that reading 0 proves the call wrote the flag.
  unsigned char flag = 9;
  RGBQUAD nullColor{};
  grid->GetNullColor(&flag, &nullColor);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(nullColor.rgbRed, kNullColor.rgbRed);
  EXPECT_FALSE(grid->HasHillshade());

  ReadGrideratorPtr cells(grid->GetReadIterator());
  int visited = 0;
  for (cells->First(); !cells->IsDone(); cells->Next(), ++visited) {
    const GridPosition& p = cells->CurrentPosition();
    double v = 0;
    ASSERT_TRUE(cells->GetItem(v));
    ASSERT_EQ(v, CellValue(kind, p.x, p.y)) << p.x << "," << p.y;
  }
  EXPECT_EQ(visited, 63);
}

TEST_P(EntryPoints, HillshadeLayerAddedAfterwards) {
  const Kind& kind = GetParam();
  const GridPosition size(5, 6);
  const std::string path = CreateFilled(size);
  {
    // The grid lives only in this block, so it is destroyed before the file is opened again below.
    HillshadeGrid* layer = nullptr;
    std::unique_ptr<ReadGrid> grid(AddHillshadeToGridFile(path.c_str(), &layer));
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(layer, nullptr);
    // dynamic_cast to void* gives the address of the complete object. Equal addresses mean that
    // layer and grid are one object, so the unique_ptr alone owns it and layer must not be
    // deleted.
    EXPECT_EQ(dynamic_cast<void*>(layer), dynamic_cast<void*>(grid.get()));
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        // y stays below 10, so each cell gets its own value: (4,5) holds 45.
        ASSERT_TRUE(layer->SetItem(GridPosition(x, y), static_cast<std::int16_t>(x * 10 + y)));
      }
    }
  }
  std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->HasHillshade());
  for (std::int32_t y = 0; y < size.y; ++y) {
    for (std::int32_t x = 0; x < size.x; ++x) {
      std::int16_t v = -1;
      ASSERT_TRUE(grid->GetHSValue(GridPosition(x, y), v));
      EXPECT_EQ(v, x * 10 + y);
    }
  }
  // The cells are untouched by the layer.
  ReadGrideratorPtr cells(grid->GetReadIterator());
  for (cells->First(); !cells->IsDone(); cells->Next()) {
    double v = 0;
    cells->GetItem(v);
    EXPECT_EQ(v, CellValue(kind, cells->CurrentPosition().x, cells->CurrentPosition().y));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, EntryPoints,
    ::testing::Values(Kind{"PlainLong", kUncompressed, kLongCells, kContinuous},
                      Kind{"PlainDouble", kUncompressed, kDoubleCells, kContinuous},
                      Kind{"PlainClassified", kUncompressed, kLongCells, kClassified},
                      Kind{"RunLength", kRunLength, kLongCells, kContinuous},
                      Kind{"RunLengthClassified", kRunLength, kLongCells, kClassified},
                      Kind{"Scaled", kScaledRunLength, kLongCells, kContinuous}),
    KindName);

TEST(EntryPointFailures, CreateRefusesUnknownKindsAndBadSizes) {
  testing::TempDir dir;
  const std::string path = dir.File("x.g9");
  // 0 and 4 lie just outside the values 1 to 3 used below.
  for (int compression : {0, 4}) {
    EXPECT_EQ(CreateGridFile(path.c_str(), GridPosition(3, 2), 0, 1, kLongCells, CellCompression(compression),
                             kContinuous, "", 0, 0, 1, 1, nullptr, 1, kNullColor),
              nullptr);
    EXPECT_FALSE(testing::Exists(path));
  }
  // Each known compression must refuse the width, print the line exactly once and leave nothing
  // behind, temporary files included.
  for (int compression : {1, 2, 3}) {
    testing::CaptureStdout out;
    EXPECT_EQ(CreateGridFile(path.c_str(), GridPosition(40000, 10), 0, 1, kLongCells, CellCompression(compression),
                             kContinuous, "", 0, 0, 1, 1, nullptr, 1, kNullColor),
              nullptr);
    EXPECT_EQ(out.Text(), "Error: invalid dimensions for creating a grid (40000,10).\n");
    EXPECT_TRUE(dir.Entries().empty());
  }
  // Double cells cannot be run-length encoded.
  EXPECT_EQ(CreateGridFile(path.c_str(), GridPosition(3, 2), 0, 1, kDoubleCells, kRunLength, kContinuous, "", 0, 0,
                           1, 1, nullptr, 1, kNullColor),
            nullptr);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(EntryPointFailures, OpenRefusesMissingShortAndForeignFiles) {
  testing::TempDir dir;
  {
    testing::CaptureStdout out;
    EXPECT_EQ(OpenGridFile(dir.File("missing").c_str()), nullptr);
    EXPECT_EQ(out.Text(), "");
  }
  // One byte short of the 4416-byte header.
  testing::WriteBytes(dir.File("short"), std::vector<std::uint8_t>(4415, 0));
  EXPECT_EQ(OpenGridFile(dir.File("short").c_str()), nullptr);

  // Long enough for a header, so only the content can be the reason for refusing it.
  std::vector<std::uint8_t> foreign(5000, 0);
  std::memcpy(foreign.data(), "Grid8", 5);
  testing::WriteBytes(dir.File("foreign"), foreign);
  EXPECT_EQ(OpenGridFile(dir.File("foreign").c_str()), nullptr);

  // A marker that is never dereferenced; finding it unchanged shows that this failed call leaves
  // the out parameter alone.
  HillshadeGrid* untouched = reinterpret_cast<HillshadeGrid*>(0x1);
  EXPECT_EQ(AddHillshadeToGridFile(dir.File("foreign").c_str(), &untouched), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<HillshadeGrid*>(0x1));
  EXPECT_EQ(testing::ReadBytes(dir.File("foreign")), foreign);
}

}  // namespace
}  // namespace grid9
