// A file whose hillshade layer does not lie inside it: its header still
// reads (without the layer, the place kept), and OpenGridFile refuses it
// with the reason CheckGridFile gives, for every storage kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// Damages the hillshade layer of a sound file in two ways and compares what ReadGridHeader,
// OpenGridFile and CheckGridFile make of it. MakeShaded supplies the sound bytes, and damaged
// copies are then written over the same path. The places to change are found by following the
// offsets in the file itself. Each round ends by adding a layer to a damaged file, which must make
// it pass and open again.
const RGBQUAD kBlack = {0, 0, 0, 0};

// A shaded 20 x 10 grid; returns the file's bytes.
std::vector<std::uint8_t> MakeShaded(const std::string& path, CellCompression compression) {
  WriteGrid* g = CreateGridFile(path.c_str(), GridPosition(20, 10), 0.0, 100.0, kLongCells, compression, kContinuous,
                                "", 0.0, 0.0, 20.0, 10.0, nullptr, 1, kBlack);
  EXPECT_NE(g, nullptr) << LastError();
  // ASSERT cannot be used in a function that returns a value, so a failure returns no bytes and
  // the caller stops on the empty result.
  if (g == nullptr) return {};
  {
    // The iterator must be gone before CloseGrid ends the grid.
    WriteGrideratorPtr it(g->GetWriteIterator());
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(std::int32_t{it->CurrentPosition().x % 7});
  }
  EXPECT_TRUE(CloseGrid(g)) << LastError();
  HillshadeGrid* layer = nullptr;
  ReadGrid* h = AddHillshadeToGridFile(path.c_str(), &layer);
  EXPECT_NE(h, nullptr) << LastError();
  if (h == nullptr) return {};
  for (std::int32_t y = 0; y < 10; ++y) {
    for (std::int32_t x = 0; x < 20; ++x) layer->SetItem(GridPosition(x, y), static_cast<std::int16_t>(x + y));
  }
  EXPECT_TRUE(CloseGrid(h)) << LastError();
  // Read only after the close, when the layer is complete in the file.
  return testing::ReadBytes(path);
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) { return testing::U32At(b, at); }

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(DamagedHillshade, HeaderReadsAndOpeningIsRefused) {
  testing::TempDir dir;
  for (CellCompression compression : {kUncompressed, kRunLength}) {
    SCOPED_TRACE(compression);
    const std::string path = dir.File("shaded.grid9");
    const std::vector<std::uint8_t> sound = MakeShaded(path, compression);
    ASSERT_FALSE(sound.empty());
    // The word at 92 leads to the extended header, and the word 16 bytes into that leads to the
    // layer.
    const std::uint32_t ex = U32(sound, 92);
    const std::uint32_t layerAt = U32(sound, ex + 16);
    GridHeader header;
    ASSERT_TRUE(ReadGridHeader(path.c_str(), header));
    EXPECT_FALSE(DamagedHillshade(header));

    std::vector<std::uint8_t> cut(sound.begin(), sound.end() - 3);  // the layer's last value, and one byte more
    std::vector<std::uint8_t> past = sound;
    // The file keeps its length and only the stored offset is wrong, now 1000 bytes past the end.
    PutU32(past, ex + 16, static_cast<std::uint32_t>(sound.size() + 1000));
    // The entries refer to the vectors above rather than copying them. A layer of 0 means that the
    // offset is not compared.
    const struct {
      const char* what;
      const std::vector<std::uint8_t>& bytes;
      std::uint32_t layer;
    } cases[] = {{"cut inside the layer", cut, layerAt}, {"layer past the end", past, 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      testing::WriteBytes(path, c.bytes);
      ASSERT_TRUE(ReadGridHeader(path.c_str(), header)) << LastError();
      EXPECT_FALSE(header.HasHillshade());
      // This is what tells a lost layer from a grid that never had one, as HasHillshade is false
      // for both.
      EXPECT_TRUE(DamagedHillshade(header));
      if (c.layer != 0) {
        EXPECT_EQ(header.OffsetToHillshade(), c.layer);
      }
      EXPECT_EQ(OpenGridFile(path.c_str()), nullptr);
      // Copied, because CheckGridFile below records its own reason and the two texts must be
      // equal.
      const std::string reason = LastError();
      EXPECT_NE(reason.find("its hillshade layer needs"), std::string::npos) << reason;
      EXPECT_FALSE(CheckGridFile(path.c_str()));
      EXPECT_EQ(reason, LastError());
      EXPECT_EQ(testing::ReadBytes(path), c.bytes);  // refused, not changed
    }
    // Adding a layer is still possible: it is written where it belongs.
    testing::WriteBytes(path, past);
    HillshadeGrid* layer = nullptr;
    ReadGrid* again = AddHillshadeToGridFile(path.c_str(), &layer);
    ASSERT_NE(again, nullptr) << LastError();
    EXPECT_TRUE(CloseGrid(again)) << LastError();
    // Passes only if the wrong offset in the extended header was replaced, since CheckGridFile
    // reads it from there.
    EXPECT_TRUE(CheckGridFile(path.c_str())) << LastError();
    ReadGrid* opened = OpenGridFile(path.c_str());
    ASSERT_NE(opened, nullptr) << LastError();
    EXPECT_TRUE(opened->HasHillshade());
    // Lets go of the file before the next round creates a new grid under the same path.
    delete opened;
  }
}

}  // namespace
}  // namespace grid9
