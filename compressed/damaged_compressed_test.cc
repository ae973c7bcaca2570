// Compressed files that this library did not write whole: they are refused
// when the damage shows up front, and decoded as far as they are sound
// otherwise. Either way nothing outside the file or the chunk is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compressed/chunk_codec.h"
#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "grid9/rows.h"
#include "grid9/errors.h"
#include "header/byte_order.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kIndexAt = 4416;
constexpr int kCols = 3;
constexpr int kRows = 9;  // chunks of rows 0-3, 4-7 and 8
constexpr std::size_t kDataAt = kIndexAt + 8 + 8 * 3;

std::int32_t Original(int x, int y) {
  if (y % 2 == 0) return 5;
  if (y == 8) return -1;
  return x + 3 * y - 20;  // negative ones need run headers
}

struct Outcome {
  bool open = false;
  std::vector<std::int32_t> cells;  // row-major, when open
  std::vector<bool> readable;       // whether each cell's read succeeded
};

class DamagedCompressedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("g.grd");
    std::vector<std::int32_t> values;
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kCols; ++x) values.push_back(Original(x, y));
    }
    testing::WriteCompressedFile(path, GridPosition(kCols, kRows), values);
    good = testing::ReadBytes(path);
    ASSERT_EQ(testing::U16At(good, kIndexAt), 3);
  }

  // The words [offset, offset + length) of chunk c in `good`.
  void Entry(int c, std::uint32_t* offset, std::uint32_t* length) const {
    *offset = testing::U32At(good, kIndexAt + 8 + 8 * c);
    *length = testing::U32At(good, kIndexAt + 12 + 8 * c);
  }

  // Opens `bytes` written to the grid's path, decodes the chunks from the
  // last to the first (so that a chunk running over the next would show),
  // walks every cell, then reads, writes and reads hillshade values at
  // random places in and around the grid. Leaves no temporary file.
  Outcome Exercise(const Bytes& bytes, bool forHillshade) {
    testing::WriteBytes(path, bytes);
    Outcome out;
    {
      testing::CaptureStdout quiet;
      CompressedMemFileGrid grid(path.c_str(), kRunLength, forHillshade);
      out.open = grid.IsOpen();
      if (!out.open) {
        EXPECT_EQ(grid.GetReadIterator(), nullptr);
      } else {
        const GridPosition size = grid.Size();
        std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
        for (int y = size.y - 1; y >= 0; --y) EXPECT_TRUE(it->MoveTo(GridPosition(0, y)));
        for (it->First(); !it->IsDone(); it->Next()) {
          std::int32_t v = 0;
          double d = 0.0;
          const bool read = it->GetItem(v);
          EXPECT_EQ(it->GetItem(d), read);
          out.cells.push_back(v);
          out.readable.push_back(read);
        }
        EXPECT_EQ(out.cells.size(), static_cast<std::size_t>(size.x) * size.y);
        for (int i = 0; i < 24; ++i) {
          const GridPosition p(static_cast<std::int32_t>(rng() % (size.x + 4)) - 2,
                               static_cast<std::int32_t>(rng() % (size.y + 4)) - 2);
          std::int32_t v = 0;
          it->GetItem(p, v);
          it->SetItem(p, std::int32_t{1});
          std::int16_t h = 0;
          grid.GetHSValue(p, h);
          if (forHillshade) static_cast<HillshadeGrid&>(grid).SetItem(p, std::int16_t{3});
        }
      }
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
    return out;
  }

  // Cells of chunks that `damaged` leaves as they were read as in the good
  // file. A chunk either reads whole or refuses every cell.
  void ExpectIntactChunks(const Outcome& out, const std::vector<bool>& damaged) {
    ASSERT_EQ(out.cells.size(), static_cast<std::size_t>(kCols * kRows));
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kCols; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * kCols + x);
        ASSERT_EQ(out.readable[i], out.readable[static_cast<std::size_t>(y / 4 * 4 * kCols)]) << x << "," << y;
        if (damaged[y / 4]) continue;
        ASSERT_TRUE(out.readable[i]) << x << "," << y;
        ASSERT_EQ(out.cells[i], Original(x, y)) << x << "," << y;
      }
    }
  }

  testing::TempDir dir;
  std::string path;
  Bytes good;
  std::mt19937 rng{20240607};
};

TEST_F(DamagedCompressedTest, TheGoodFileReadsBack) {
  const Outcome out = Exercise(good, false);
  ASSERT_TRUE(out.open);
  ExpectIntactChunks(out, {false, false, false});
}

TEST_F(DamagedCompressedTest, FilesCutAtEveryLength) {
  // Every length from just before the index on; inside the header block,
  // which refuses every cut the same way, a sample of lengths.
  for (std::size_t length = 0; length < good.size(); length += length < kIndexAt - 16 ? 61 : 1) {
    SCOPED_TRACE(length);
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    const Outcome out = Exercise(cut, false);
    // The header and the whole index must be there; chunks may be cut.
    EXPECT_EQ(out.open, length >= kDataAt);
    if (!out.open) continue;
    std::vector<bool> damaged;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t offset = 0;
      std::uint32_t words = 0;
      Entry(c, &offset, &words);
      damaged.push_back(kDataAt + 4 * (offset + words) > length);
    }
    ExpectIntactChunks(out, damaged);
    if (length % 8 == 0) Exercise(cut, true);
  }
}

TEST_F(DamagedCompressedTest, IndexBytesAltered) {
  const std::uint8_t patterns[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
  for (std::size_t at = kIndexAt; at < kDataAt; ++at) {
    for (std::uint8_t pattern : patterns) {
      SCOPED_TRACE(::testing::Message() << at << " " << int{pattern});
      Bytes bytes = good;
      bytes[at] = pattern == 0x01 ? static_cast<std::uint8_t>(bytes[at] ^ 0x01) : pattern;
      const Outcome out = Exercise(bytes, false);
      if (at >= kIndexAt + 8) {
        // N and K untouched: the file opens, and the other chunks are intact.
        ASSERT_TRUE(out.open);
        std::vector<bool> damaged(3, false);
        damaged[(at - kIndexAt - 8) / 8] = true;
        ExpectIntactChunks(out, damaged);
      }
      Exercise(bytes, true);
    }
  }
}

TEST_F(DamagedCompressedTest, RunWordsAltered) {
  const std::uint32_t patterns[] = {0xE0000000, 0xE0000001, 0xE0000010, 0xFFFFFFFF, 0xDFFFFFFF, 0x00000000};
  const std::size_t words = (good.size() - kDataAt) / 4;
  for (std::size_t w = 0; w < words; ++w) {
    int chunk = 0;
    for (int c = 0; c < 3; ++c) {
      std::uint32_t offset = 0;
      std::uint32_t length = 0;
      Entry(c, &offset, &length);
      if (w >= offset && w < offset + length) chunk = c;
    }
    for (std::uint32_t pattern : patterns) {
      SCOPED_TRACE(::testing::Message() << "word " << w << " = " << std::hex << pattern);
      Bytes bytes = good;
      le::StoreU32(bytes.data() + kDataAt + 4 * w, pattern);
      const Outcome out = Exercise(bytes, false);
      ASSERT_TRUE(out.open);
      std::vector<bool> damaged(3, false);
      damaged[chunk] = true;
      ExpectIntactChunks(out, damaged);
      if (w % 3 == 0) Exercise(bytes, true);
    }
  }
}

TEST_F(DamagedCompressedTest, ChunkCountsAndRowsPerChunkAltered) {
  const std::uint16_t counts[] = {0, 1, 2, 3, 4, 10, 65535};
  const std::uint16_t rowsPerChunk[] = {0, 1, 2, 3, 4, 5, 9, 10, 65535};
  for (std::uint16_t n : counts) {
    for (std::uint16_t k : rowsPerChunk) {
      SCOPED_TRACE(::testing::Message() << "N " << n << " K " << k);
      Bytes bytes = good;
      le::StoreU16(bytes.data() + kIndexAt, n);
      le::StoreU16(bytes.data() + kIndexAt + 2, k);
      // The header's count (3) rules: an index that counts otherwise is refused.
      const bool sound = n == 3 && k > 0 && n * static_cast<std::int64_t>(k) > kRows;
      const Outcome out = Exercise(bytes, false);
      EXPECT_EQ(out.open, sound);
      if (sound && k == 4) ExpectIntactChunks(out, {false, false, false});
      Exercise(bytes, true);
    }
  }
}

TEST_F(DamagedCompressedTest, HeadersThatAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"no id text", 0, {'G', 'r', 'i', 'd', '8'}},
      {"double cells", 68, {2, 0}},
      {"uncompressed kind", 70, {1, 0}},
      {"compression code 0", 70, {0, 0}},
      {"no index entries", 64, {0, 0, 0, 0}},
      {"no rows", 60, {0, 0, 0, 0}},
      {"no columns", 56, {0, 0, 0, 0}},
      {"negative rows", 60, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"too many columns", 56, {0x00, 0x80, 0, 0}},
      {"rows the index does not cover", 60, {12, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_FALSE(Exercise(bytes, false).open);
    // Refused before the file is lengthened for a hillshade layer.
    EXPECT_FALSE(Exercise(bytes, true).open);
    EXPECT_EQ(testing::ReadBytes(path), bytes);
  }
}

// The header's chunk count places the data; an index block that counts
// otherwise is refused at the open, with both counts in the reason.
TEST_F(DamagedCompressedTest, HeaderAndIndexThatCountChunksOtherwiseAreRefused) {
  for (std::uint32_t headerCount : {2u, 4u, 65535u}) {
    SCOPED_TRACE(headerCount);
    Bytes bytes = good;
    le::StoreU32(bytes.data() + 64, headerCount);
    EXPECT_FALSE(Exercise(bytes, false).open);
    EXPECT_NE(std::string(LastError()).find("its header counts " + std::to_string(headerCount) +
                                            " chunks, its chunk index 3"),
              std::string::npos)
        << LastError();
    EXPECT_FALSE(Exercise(bytes, true).open);
    EXPECT_EQ(testing::ReadBytes(path), bytes);
  }
}

// A damaged chunk refuses its cells, reads and writes alike, and says which
// chunk and what is wrong; the sound chunks around it read as ever.
TEST_F(DamagedCompressedTest, DamagedChunksRefuseTheirCellsWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* reason;
  };
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  Entry(1, &offset, &length);
  const std::size_t entry1 = kIndexAt + 8 + 8;
  const std::size_t words1 = kDataAt + 4 * offset;
  const Case cases[] = {
      {"word count cut by one", [&](Bytes& b) { le::StoreU32(b.data() + entry1 + 4, length - 1); },
       "chunk 1 is damaged (its words describe 11 of 12 cells)"},
      {"a run header as the last word", [&](Bytes& b) { le::StoreU32(b.data() + words1 + 4 * (length - 1), 0xE0000002); },
       "chunk 1 is damaged (its last run has no value)"},
      {"a run made shorter", [&](Bytes& b) { le::StoreU32(b.data() + words1, 0xE0000001); },
       "chunk 1 is damaged (its words describe 10 of 12 cells)"},
      {"a run made longer", [&](Bytes& b) { le::StoreU32(b.data() + words1, 0xE0000010); },
       "chunk 1 is damaged (its words describe 25 of 12 cells)"},
      {"no words", [&](Bytes& b) { le::StoreU32(b.data() + entry1 + 4, 0); },
       "chunk 1 is damaged (its words describe 0 of 12 cells)"},
      {"negative offset", [&](Bytes& b) { le::StoreU32(b.data() + entry1, 0xFFFFFFFF); },
       "chunk 1 is damaged (its index entry is not valid)"},
      {"words past the end", [&](Bytes& b) { le::StoreU32(b.data() + entry1 + 4, 4000); },
       "chunk 1 is damaged (its words run past the end of the file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.damage(bytes);
    testing::WriteBytes(path, bytes);
    CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
    ASSERT_TRUE(grid.IsOpen());
    std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
    std::int32_t v = 0;
    double d = 0.0;
    ASSERT_TRUE(it->MoveTo(GridPosition(1, 5)));
    EXPECT_FALSE(it->GetItem(v));
    EXPECT_STREQ(LastError(), c.reason);
    EXPECT_FALSE(it->GetItem(d));
    EXPECT_FALSE(it->SetItem(std::int32_t{9}));
    EXPECT_FALSE(it->SetItem(9.0));
    EXPECT_FALSE(it->GetItem(GridPosition(2, 7), v));
    EXPECT_TRUE(it->GetItem(GridPosition(2, 3), v));
    EXPECT_EQ(v, Original(2, 3));
    EXPECT_TRUE(it->GetItem(GridPosition(0, 8), v));
    EXPECT_EQ(v, Original(0, 8));
    // A run stops at the damaged chunk's first cell, with the reason.
    ASSERT_TRUE(it->MoveTo(GridPosition(0, 3)));
    std::int32_t run[12] = {};
    EXPECT_EQ(ReadRun(*it, run, 12), 3);
    EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 4));
    EXPECT_STREQ(LastError(), c.reason);
    EXPECT_EQ(WriteRun(*it, run, 3), 0);
  }
}

TEST_F(DamagedCompressedTest, HillshadeLayerOutsideTheFileIsNotRead) {
  // An extended header naming a layer that does not fit in the file.
  Bytes bytes = good;
  const std::size_t ex = bytes.size();
  bytes.resize(ex + 24 + 4, 0);
  le::StoreU32(bytes.data() + 92, static_cast<std::uint32_t>(ex));
  std::copy_n("HDR EX", 7, bytes.begin() + static_cast<std::ptrdiff_t>(ex));
  le::StoreU32(bytes.data() + ex + 8, 8);
  le::StoreU16(bytes.data() + ex + 12, 1);
  le::StoreU32(bytes.data() + ex + 16, static_cast<std::uint32_t>(ex + 24));
  testing::WriteBytes(path, bytes);
  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  std::int16_t h = 0;
  EXPECT_FALSE(grid.GetHSValue(GridPosition(0, 0), h));
}

}  // namespace
}  // namespace grid9
