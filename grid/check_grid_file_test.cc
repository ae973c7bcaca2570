// CheckGridFile: sound files of every storage kind pass; each way a file can
// be cut short or damaged fails with its own reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// Makes real grid files, changes their bytes and looks at what CheckGridFile says, both its result
// and the text and code left in LastError and LastErrorCode. Make writes each file that gets
// damaged, and the damage is done to a copy of its bytes in memory that is then written back. The
// grids are all 20 x 10, so the tests can use fixed places: plain integer cells fill bytes 4416 to
// 5216, and a compressed file has its chunk index at 4416.
const RGBQUAD kBlack = {0, 0, 0, 0};

// A 20 x 10 grid of varied cells (runs and literals alike).
void Make(const std::string& path, CellFormat format, CellCompression compression, bool hillshade = false) {
  WriteGrid* g = CreateGridFile(path.c_str(), GridPosition(20, 10), 0.0, 100.0, format, compression, kContinuous, "",
                                0.0, 0.0, 20.0, 10.0, nullptr, 1, kBlack);
  // A failed ASSERT leaves only Make, not the test that called it.
  ASSERT_NE(g, nullptr) << LastError();
  {
    // The inner block ends the iterator's life before CloseGrid takes the grid away.
    WriteGrideratorPtr it(g->GetWriteIterator());
    for (it->First(); !it->IsDone(); it->Next()) {
      const GridPosition p = it->CurrentPosition();
      // Rows 0 to 4 are one run of 100 sevens. Below them neighbours in a row differ, for example
      // 5, 8, 11 at the start of row 5.
      it->SetItem(static_cast<std::int32_t>(p.y < 5 ? 7 : (p.x * 3 + p.y) % 50));
    }
  }
  ASSERT_TRUE(CloseGrid(g)) << LastError();
  if (!hillshade) return;
  HillshadeGrid* layer = nullptr;
  // No layer value is set, since the check only asks where the layer ends.
  ReadGrid* h = AddHillshadeToGridFile(path.c_str(), &layer);
  ASSERT_NE(h, nullptr) << LastError();
  ASSERT_TRUE(CloseGrid(h)) << LastError();
}

// Entries start 8 bytes into the index and take 8 bytes each, the offset first and the length 4
// bytes later. Chunk 1 has its offset at 4432 and its length at 4436.
std::uint32_t IndexEntryOffset(int chunk) { return 4416 + 8 + 8 * chunk; }

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // Lowest byte first, as the file stores its numbers: 1000000 becomes 40 42 0F 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(CheckGridFile, SoundFilesOfEveryKindPass) {
  testing::TempDir dir;
  struct Kind {
    const char* name;
    CellFormat format;
    CellCompression compression;
    bool hillshade;
  };
  // One plain and one compressed kind carry a layer, so the hillshade check is reached from both
  // paths. The double grid also covers 8-byte cells.
  const Kind kinds[] = {{"plain int", kLongCells, kUncompressed, false},
                        {"plain double", kDoubleCells, kUncompressed, true},
                        {"rle", kLongCells, kRunLength, true},
                        {"scaled", kLongCells, kScaledRunLength, false}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.File(std::string(k.name) + ".grid9");
    Make(path, k.format, k.compression, k.hillshade);
    EXPECT_TRUE(CheckGridFile(path.c_str())) << LastError();
  }
}

TEST(CheckGridFile, EachFaultHasItsReason) {
  struct Case {
    const char* name;
    CellCompression compression;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string reason;
  };
  // The plain cuts go down to a single missing byte, 5215 of 5216. The index of 3 entries ends at
  // 4416 + 8 + 24 = 4448, so a cut at 4430 falls inside it. 0xFFFFFFF0 reads as -16, a negative
  // length. Bytes 60 and 64 hold the row count and the chunk count.
  const std::vector<Case> cases = {
      {"plain cut after its header", kUncompressed, [](auto& b) { b.resize(4416); },
       "is 4416 bytes, its cells need 5216"},
      {"plain cut in its cells", kUncompressed, [](auto& b) { b.resize(5000); }, "is 5000 bytes, its cells need 5216"},
      {"plain cut one byte into its last cell", kUncompressed, [](auto& b) { b.resize(5215); },
       "is 5215 bytes, its cells need 5216"},
      {"rle cut after its header", kRunLength, [](auto& b) { b.resize(4416); }, "chunk index lies outside the file"},
      {"rle cut in its index", kRunLength, [](auto& b) { b.resize(4430); }, "index of 3 entries lies outside"},
      {"rle cut in its chunks", kRunLength, [](auto& b) { b.resize(b.size() - 8); }, "is damaged (its words end at"},
      {"rle entry past the end", kRunLength, [](auto& b) { PutU32(b, IndexEntryOffset(1), 1000000); },
       "chunk 1 is damaged (its words end at"},
      {"rle negative entry", kRunLength, [](auto& b) { PutU32(b, IndexEntryOffset(2) + 4, 0xFFFFFFF0u); },
       "chunk 2 is damaged (its index entry is not valid)"},
      {"rle chunk of too few words", kRunLength, [](auto& b) { PutU32(b, IndexEntryOffset(1) + 4, 3); },
       "chunk 1 is damaged (its words describe"},
      {"not a grid", kUncompressed, [](auto& b) { b[0] = 'X'; }, "not a grid file"},
      // 3 chunks of 4 rows: 12 rows leave the last without a chunk past it,
      // 11 rows pass that rule and the last chunk then holds too few words.
      {"rle of exactly N x K rows", kRunLength, [](auto& b) { PutU32(b, 60, 12); },
       "too few chunks (3 of 4 rows) for its 12 rows"},
      {"rle of one row less", kRunLength, [](auto& b) { PutU32(b, 60, 11); }, "chunk 2 is damaged (its words describe"},
      {"rle whose header counts another chunk", kRunLength, [](auto& b) { PutU32(b, 64, 4); },
       "its header counts 4 chunks, its chunk index 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.File("g.grid9");
    Make(path, kLongCells, c.compression);
    std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
    c.damage(bytes);
    testing::WriteBytes(path, bytes);
    EXPECT_FALSE(CheckGridFile(path.c_str()));
    // Only a part of the message is compared, because the path stands in front of it and some byte
    // counts depend on how the cells were packed.
    EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << LastError();
    EXPECT_NE(std::string(LastError()).find(path), std::string::npos) << LastError();
    // Losing the file's opening bytes makes it no grid at all, which has its own code; the other
    // cases are damaged grids.
    EXPECT_EQ(LastErrorCode(), c.reason == "not a grid file" ? kErrorNotAGrid : kErrorDamaged) << c.name;
  }
}

// The other side of the cut: a plain file that ends right after its last
// cell (no layer, so no room kept for one) is whole.
TEST(CheckGridFile, APlainFileEndingAtItsLastCellPasses) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  Make(path, kLongCells, kUncompressed);
  std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  // The length now equals what the cells need, and CheckPlain refuses only a smaller one.
  bytes.resize(5216);
  testing::WriteBytes(path, bytes);
  EXPECT_TRUE(CheckGridFile(path.c_str())) << LastError();
}

TEST(CheckGridFile, MissingFileAndHillshadeOutsideTheFile) {
  testing::TempDir dir;
  // A file that cannot be opened fails before any header is read, and the message must still name
  // it.
  EXPECT_FALSE(CheckGridFile(dir.File("none.grid9").c_str()));
  EXPECT_NE(std::string(LastError()).find("none.grid9"), std::string::npos) << LastError();

  const std::string path = dir.File("h.grid9");
  Make(path, kLongCells, kUncompressed, true);
  std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  // The layer takes 2 x 200 = 400 bytes, so this cut leaves the cells whole and only the layer
  // check can fail.
  bytes.resize(bytes.size() - 100);  // into the layer
  testing::WriteBytes(path, bytes);
  EXPECT_FALSE(CheckGridFile(path.c_str()));
  EXPECT_NE(std::string(LastError()).find("its hillshade layer needs"), std::string::npos) << LastError();
}

}  // namespace
}  // namespace grid9
