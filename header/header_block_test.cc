// The on-disk header block, classification table and extended header, and
// reading a file's header by name.
#include "header/header_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid9/header.h"
#include "platform/mapped_file.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::F64At;
using testing::U16At;
using testing::U32At;

// The same bit pattern as kNoOffset, written out here so that a change to that constant makes the
// expectations fail instead of moving along with it.
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// Patches a little-endian field of an encoded block, low byte first. at() throws on an offset
// outside the buffer, so a mistyped offset ends the test instead of writing to stray memory.
void PutU16(Bytes& b, std::size_t off, std::uint16_t v) {
  b.at(off) = static_cast<std::uint8_t>(v);
  b.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Shifting by 8 * i stores the low byte first on any host: 24416 (0x5F60) becomes the bytes 60 5F
// 00 00.
void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Clears the whole record, so entries beyond those a test fills in hold zero values and null
// descriptions. Tests that look for zeros past the used entries depend on this.
std::unique_ptr<ColorInflections> ZeroColors() {
  std::unique_ptr<ColorInflections> c(new ColorInflections);
  std::memset(c.get(), 0, sizeof *c);
  return c;
}

// A continuous 100 x 50 grid of integers with three colour entries.
GridHeader ContinuousHeader(CellCompression compression = kUncompressed, std::uint32_t indexEntries = 0) {
  std::unique_ptr<ColorInflections> colors = ZeroColors();
  // Only the first three entries count. The lowest and highest values equal the grid's minimum and
  // maximum given below.
  colors->count = 3;
  colors->values[0] = -10.5;
  colors->values[1] = 0.0;
  colors->values[2] = 250.75;
  // RGBQUAD lists blue, green, red, reserved, so {3, 2, 1, 0} is red 1, green 2, blue 3. The file
  // stores the colour as red, green, blue, and the three channels differ in each entry, so swapped
  // channels are noticed.
  colors->colors[0] = RGBQUAD{3, 2, 1, 0};
  colors->colors[1] = RGBQUAD{0x30, 0x20, 0x10, 0};
  colors->colors[2] = RGBQUAD{0xFF, 0x80, 0x01, 0};
  return GridHeader(GridPosition(100, 50), -10.5, 250.75, kLongCells, compression, kContinuous,
                    "+proj=utm +zone=33", 500000.0, 4649776.25, 510000.0, 4654776.5, colors.get(), 0,
                    RGBQUAD{30, 20, 10, 0}, indexEntries);
}

// Encodes into a buffer of exactly `length` bytes that starts as zeros. A zero in the result may
// therefore be a byte the encoder skipped; tests that must prove nothing was written fill their
// own buffer with 0xEE. The check is EXPECT because the ASSERT macros need a function that returns
// void.
Bytes Encode(const GridHeader& h, std::size_t length, bool withExtended = false) {
  Bytes b(length, 0);
  EXPECT_TRUE(EncodeHeaderBlock(h, withExtended, b.data(), b.size()));
  return b;
}

// A header that a failed decode must leave as it was.
GridHeader Sentinel() {
  // Size, text, format, compression and index count all differ from ContinuousHeader's, so a
  // decode that copied even some of these fields before failing would leave a visible trace.
  return GridHeader(GridPosition(3, 4), 1, 2, kDoubleCells, kRunLength, kContinuous, "sentinel", 0, 0, 0, 0, nullptr,
                    1, RGBQUAD{0, 0, 0, 0}, 7);
}

// Samples three separate parts of the header: the size, the coordinate text and the index count.
// Size and text differ from those of every header that the refusal tests feed in.
void ExpectSentinel(GridHeader& h) {
  EXPECT_EQ(h.Size(), GridPosition(3, 4));
  EXPECT_STREQ(h.coordSys, "sentinel");
  EXPECT_EQ(h.NumIndexEntries(), 7u);
}

// Without a layer the flag is off and both offsets read as all bits, not as 0. On disk the absence
// of an extended header is the opposite, a 0 at offset 92.
void ExpectNoHillshade(const GridHeader& h) {
  EXPECT_FALSE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHeaderEx(), kAllBits);
  EXPECT_EQ(h.OffsetToHillshade(), kAllBits);
}

TEST(HeaderBlockTest, ContinuousHeaderWritesEveryFieldInPlace) {
  // A continuous grid needs no classification table, so a buffer of exactly the block's 4416 bytes
  // is enough.
  const Bytes b = Encode(ContinuousHeader(), kHeaderBlockSize);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{'G', 'r', 'i', 'd', '9', 0, 0, 0}));
  EXPECT_EQ(F64At(b, 8), -10.5);
  EXPECT_EQ(F64At(b, 16), 250.75);
  EXPECT_EQ(F64At(b, 24), 500000.0);
  EXPECT_EQ(F64At(b, 32), 4649776.25);
  EXPECT_EQ(F64At(b, 40), 510000.0);
  EXPECT_EQ(F64At(b, 48), 4654776.5);
  // Width comes before height, and the number of index entries follows at 64; it is 0 for an
  // uncompressed grid.
  EXPECT_EQ(U32At(b, 56), 100u);
  EXPECT_EQ(U32At(b, 60), 50u);
  EXPECT_EQ(U32At(b, 64), 0u);
  // The four 16-bit fields from 68 on are cell format (1 for integer cells), compression (1 for
  // none), class (1 for continuous) and colour count.
  EXPECT_EQ(U16At(b, 68), 1);
  EXPECT_EQ(U16At(b, 70), 1);
  EXPECT_EQ(U16At(b, 72), 1);
  EXPECT_EQ(U16At(b, 74), 3);
  // The flag for a transparent null colour takes one byte, and the colour's red, green and blue
  // fill the rest of that 4-byte group.
  EXPECT_EQ(b[76], 0);
  EXPECT_EQ((Bytes{b[77], b[78], b[79]}), (Bytes{10, 20, 30}));
  // Colour entries: value, then red, green, blue, then zeros.
  const double values[3] = {-10.5, 0.0, 250.75};
  const Bytes rgb[3] = {{1, 2, 3}, {0x10, 0x20, 0x30}, {0x01, 0x80, 0xFF}};
  for (std::size_t i = 0; i < 3; ++i) {
    // Entries are 16 bytes each from offset 80: entry 2 starts at 80 + 32 = 112, with its value at
    // 112 and its colour at 120 to 122.
    const std::size_t e = 80 + 16 * i;
    EXPECT_EQ(F64At(b, e), values[i]) << i;
    EXPECT_EQ((Bytes{b[e + 8], b[e + 9], b[e + 10]}), rgb[i]) << i;
    // For entry 0 this range covers offsets 92 to 95, where the extended header's offset would
    // stand. Zero there means the file has none.
    for (std::size_t k = e + 11; k < e + 16; ++k) EXPECT_EQ(b[k], 0) << k;
  }
  // The table has room for 255 entries, since 80 + 16 * 255 = 4160, where the coordinate text
  // begins. The 252 unused ones must be zero. ASSERT stops at the first wrong byte instead of
  // reporting thousands.
  for (std::size_t k = 80 + 16 * 3; k < 4160; ++k) ASSERT_EQ(b[k], 0) << k;
  const std::string cs = "+proj=utm +zone=33";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4160])), cs);
  // Starts at the byte right after the 18 characters, so the terminating NUL is checked together
  // with the padding up to the end of the block.
  for (std::size_t k = 4160 + cs.size(); k < 4416; ++k) ASSERT_EQ(b[k], 0) << k;
}

TEST(HeaderBlockTest, ContinuousHeaderReadsBackUnchanged) {
  GridHeader written = ContinuousHeader();
  const Bytes b = Encode(written, kHeaderBlockSize);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_STREQ(h.IdString(), "Grid9");
  EXPECT_EQ(h.Size(), GridPosition(100, 50));
  EXPECT_EQ(h.DataFormat(), kLongCells);
  EXPECT_EQ(h.Compression(), kUncompressed);
  EXPECT_EQ(h.Class(), kContinuous);
  EXPECT_EQ(h.minVal, -10.5);
  EXPECT_EQ(h.maxVal, 250.75);
  // Exact comparison is right here: the doubles are stored as their eight bytes, with no
  // conversion that could round them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.mbr[i], written.mbr[i]) << i;
  EXPECT_STREQ(h.coordSys, "+proj=utm +zone=33");
  EXPECT_EQ(h.nullTransparent, 0);
  // Compares all four bytes, including the reserved one, which the file does not store and which
  // must come back as 0.
  EXPECT_EQ(std::memcmp(&h.nullColor, &written.nullColor, sizeof h.nullColor), 0);
  EXPECT_EQ(h.inflections.count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.inflections.values[i], written.inflections.values[i]) << i;
    EXPECT_EQ(std::memcmp(&h.inflections.colors[i], &written.inflections.colors[i], sizeof(RGBQUAD)), 0) << i;
  }
  // The first entry past the count must read as zero, not as leftover memory.
  EXPECT_EQ(h.inflections.values[3], 0.0);
  // With neither table nor index, the cells start right after the block. The index offset is then
  // -1, so callers must test for it before using it as a position.
  EXPECT_EQ(h.OffsetToData(), 4416u);
  EXPECT_EQ(h.OffsetToIndex(), -1);
  EXPECT_EQ(h.NumIndexEntries(), 0u);
  ExpectNoHillshade(h);
  EXPECT_EQ(U32At(b, 92), 0u);
}

TEST(HeaderBlockTest, FormatCompressionAndIndexRoundTrip) {
  // The extremes lie far outside the range of a float or a 32-bit integer, so narrowing them
  // anywhere on the way would show.
  GridHeader written(GridPosition(9, 17), -1e300, 1e300, kDoubleCells, kScaledRunLength, kContinuous, "", 0, 0, 0,
                     0, nullptr, 1, RGBQUAD{0, 0, 0, 0}, 5);
  const Bytes b = Encode(written, kHeaderBlockSize);
  EXPECT_EQ(U16At(b, 68), 2);
  EXPECT_EQ(U16At(b, 70), 3);
  EXPECT_EQ(U32At(b, 64), 5u);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_EQ(h.DataFormat(), kDoubleCells);
  EXPECT_EQ(h.Compression(), kScaledRunLength);
  EXPECT_EQ(h.NumIndexEntries(), 5u);
  EXPECT_EQ(h.OffsetToIndex(), 4416);
  // The index sits between block and cells: 8 bytes of its own header and 8 per entry, so five
  // entries put the data at 4416 + 48 = 4464.
  EXPECT_EQ(h.OffsetToData(), 4416u + 8 + 8 * 5);
  EXPECT_EQ(h.minVal, -1e300);
  EXPECT_EQ(h.nullTransparent, 1);
}

TEST(HeaderBlockTest, StoredCompressionCodesMapToCellCompression) {
  // One valid block is patched in place for each case, so nothing but the 16-bit code at offset 70
  // differs between decodes. Code 0 is accepted on reading, although the encoder writes 1 for
  // uncompressed grids.
  Bytes b = Encode(ContinuousHeader(), kHeaderBlockSize);
  const struct {
    std::uint16_t code;
    CellCompression read;
  } cases[] = {{0, kUncompressed}, {1, kUncompressed}, {2, kRunLength}, {3, kScaledRunLength}};
  for (const auto& c : cases) {
    PutU16(b, 70, c.code);
    GridHeader h;
    ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h)) << c.code;
    EXPECT_EQ(h.Compression(), c.read) << c.code;
  }
  // Format codes other than 1 read as double cells.
  PutU16(b, 68, 7);
  // The block still carries compression code 3 from the last case, which has no bearing on how the
  // cell format is read.
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_EQ(h.DataFormat(), kDoubleCells);
}

// A classified grid with three classes whose descriptions the host supplies.
class ClassifiedBlockTest : public ::testing::Test {
 protected:
  // The entries hold pointers to the fixture's own arrays, so those arrays must stay alive as long
  // as the record is used to build headers.
  ClassifiedBlockTest() : colors(ZeroColors()) {
    colors->count = 3;
    colors->descriptions[0] = water;
    colors->descriptions[1] = forest;
    colors->descriptions[2] = town;
    colors->colors[0] = RGBQUAD{200, 0, 0, 0};
    colors->colors[1] = RGBQUAD{0, 150, 0, 0};
    colors->colors[2] = RGBQUAD{9, 8, 7, 0};
  }
  GridHeader Header() {
    return GridHeader(GridPosition(20, 30), 0, 2, kLongCells, kUncompressed, kClassified, "local", 0, 0, 20, 30,
                      colors.get(), 1, RGBQUAD{0, 0, 0, 0}, 0);
  }

  // Each array has room for its NUL. Having them as members gives the tests addresses to compare
  // with those in a decoded header.
  char water[6] = "water";
  char forest[7] = "forest";
  char town[5] = "town";
  std::unique_ptr<ColorInflections> colors;
};

TEST_F(ClassifiedBlockTest, WritesCountColoursAndTheTable) {
  // The smallest buffer that holds a classified grid's header: 4416 + 130560 = 134976 bytes. The
  // table takes its full size however few classes there are.
  const Bytes b = Encode(Header(), kHeaderBlockSize + kClassTableSize);
  EXPECT_EQ(U16At(b, 72), 2);
  EXPECT_EQ(U16At(b, 74), 3);
  const Bytes rgb[3] = {{0, 0, 200}, {0, 150, 0}, {7, 8, 9}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t e = 80 + 16 * i;
    // The value bytes stay zero: the record holds pointers, not values.
    for (std::size_t k = e; k < e + 8; ++k) EXPECT_EQ(b[k], 0) << k;
    EXPECT_EQ((Bytes{b[e + 8], b[e + 9], b[e + 10]}), rgb[i]) << i;
  }
  // Descriptions stand in fixed slots of 512 bytes, 255 of them (255 * 512 = 130560), so class i
  // is found at 4416 + 512 * i without scanning the earlier texts.
  const char* table = reinterpret_cast<const char*>(&b[4416]);
  EXPECT_STREQ(table, "water");
  EXPECT_STREQ(table + 512, "forest");
  EXPECT_STREQ(table + 1024, "town");
  // The unused slots run from 4416 + 1536 = 5952 to the end of the table and must be empty.
  for (std::size_t k = 4416 + 3 * 512; k < b.size(); ++k) ASSERT_EQ(b[k], 0) << k;
}

TEST_F(ClassifiedBlockTest, ReadsBackWithItsOwnDescriptions) {
  const Bytes b = Encode(Header(), kHeaderBlockSize + kClassTableSize);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_EQ(h.Class(), kClassified);
  // The cells follow the whole table, 4416 + 130560, and not just the three slots in use.
  EXPECT_EQ(h.OffsetToData(), 134976u);
  EXPECT_EQ(h.OffsetToIndex(), -1);
  ASSERT_EQ(h.inflections.count, 3);
  const char* expected[3] = {"water", "forest", "town"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(h.inflections.descriptions[i], nullptr) << i;
    EXPECT_STREQ(h.inflections.descriptions[i], expected[i]);
    EXPECT_EQ(std::memcmp(&h.inflections.colors[i], &colors->colors[i], sizeof(RGBQUAD)), 0) << i;
  }
  // The texts belong to the header, not to the host or the buffer.
  EXPECT_NE(h.inflections.descriptions[0], water);
  const char* inBuffer = reinterpret_cast<const char*>(b.data());
  // A pointer into the buffer would dangle once the file is unmapped, so the decoded text must lie
  // outside the buffer's whole range.
  EXPECT_FALSE(h.inflections.descriptions[0] >= inBuffer && h.inflections.descriptions[0] < inBuffer + b.size());

  // Reading into a header that already holds descriptions replaces them.
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_STREQ(h.inflections.descriptions[2], "town");
}

TEST_F(ClassifiedBlockTest, ATableThatDoesNotFitIsRefused) {
  const Bytes b = Encode(Header(), kHeaderBlockSize + kClassTableSize);
  GridHeader h = Sentinel();
  // The buffer really holds the full table, but the decoder has to go by the length it is given,
  // which is one byte too few.
  EXPECT_FALSE(DecodeHeaderBlock(b.data(), kHeaderBlockSize + kClassTableSize - 1, h));
  ExpectSentinel(h);
  // 0xEE appears in neither the padding nor the texts, so a single byte written before the size
  // check fails would be seen. The block alone would have fitted here; it must not be written
  // without its table.
  Bytes small(kHeaderBlockSize + kClassTableSize - 1, 0xEE);
  EXPECT_FALSE(EncodeHeaderBlock(Header(), false, small.data(), small.size()));
  EXPECT_EQ(small, Bytes(small.size(), 0xEE));
}

TEST(HeaderBlockTest, IdentificationTextMustBeExactlyGrid9) {
  const Bytes good = Encode(ContinuousHeader(), kHeaderBlockSize);
  std::vector<Bytes> bad;
  for (std::size_t i = 0; i < 5; ++i) {
    Bytes b = good;
    // Flipping bit 0x20 changes the case of the four letters and turns '9' into another byte, so
    // this covers both a case-insensitive comparison and one that skips a position.
    b[i] = static_cast<std::uint8_t>(b[i] ^ 0x20);
    bad.push_back(b);
  }
  Bytes sixth = good;
  // Replaces the NUL, so a comparison of just the first five characters would wrongly accept it.
  sixth[5] = '0';  // "Grid90"
  bad.push_back(sixth);
  Bytes shortId = good;
  // Ends the text early, so a comparison that stops at the end of the shorter text would wrongly
  // accept it.
  shortId[4] = 0;  // "Grid"
  bad.push_back(shortId);
  Bytes empty = good;
  empty[0] = 0;
  bad.push_back(empty);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    GridHeader h = Sentinel();
    EXPECT_FALSE(DecodeHeaderBlock(bad[i].data(), bad[i].size(), h)) << i;
    ExpectSentinel(h);
  }
  // Bytes after the NUL do not matter.
  Bytes trailing = good;
  trailing[6] = 'x';
  trailing[7] = 'y';
  GridHeader h;
  EXPECT_TRUE(DecodeHeaderBlock(trailing.data(), trailing.size(), h));
  // Nor does a file one byte short of the block.
  GridHeader s = Sentinel();
  EXPECT_FALSE(DecodeHeaderBlock(good.data(), kHeaderBlockSize - 1, s));
  ExpectSentinel(s);
}

TEST(HeaderBlockTest, ChangedIdStringStillWritesGrid9) {
  GridHeader written = ContinuousHeader();
  // The id text in a GridHeader can be changed by its holder, but the encoder writes the fixed
  // text. Otherwise the file it produced could not be decoded again.
  written.IdString("Other");
  const Bytes b = Encode(written, kHeaderBlockSize);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{'G', 'r', 'i', 'd', '9', 0, 0, 0}));
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_STREQ(h.IdString(), "Grid9");
}

TEST(HeaderBlockTest, NullColourBytesAreRedGreenBlue) {
  GridHeader written = ContinuousHeader();
  written.SetNullColor(RGBQUAD{30, 20, 10, 0});  // blue 30, green 20, red 10
  const Bytes b = Encode(written, kHeaderBlockSize);
  EXPECT_EQ(b[76], 0);
  EXPECT_EQ(b[77], 10);
  EXPECT_EQ(b[78], 20);
  EXPECT_EQ(b[79], 30);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_EQ(h.nullColor.rgbRed, 10);
  EXPECT_EQ(h.nullColor.rgbGreen, 20);
  EXPECT_EQ(h.nullColor.rgbBlue, 30);
  EXPECT_EQ(h.nullColor.rgbReserved, 0);
  EXPECT_EQ(h.nullTransparent, 0);
}

// A 100 x 50 integer grid with its extended header right after the cells and
// its hillshade layer right after that.
class ExtendedHeaderTest : public ::testing::Test {
 protected:
  // The cells take 4 bytes each: 4416 + 20000 = 24416.
  static constexpr std::uint32_t kE = 4416 + 100 * 50 * 4;
  // The extended header is 24 bytes long, which puts the layer at 24440.
  static constexpr std::uint32_t kLayer = kE + 24;
  // The layer takes 2 bytes a cell, 10000 in all, so the file is 34440 bytes and ends exactly with
  // the layer.
  static constexpr std::size_t kLength = kLayer + 100 * 50 * 2;

  GridHeader WithHillshade() {
    GridHeader h = ContinuousHeader();
    // Both offsets and the flag are set before encoding: the encoder takes the extended header's
    // place from OffsetToHeaderEx() and does not choose one itself.
    h.OffsetToHeaderEx(kE);
    h.OffsetToHillshade(kLayer);
    h.HasHillshade(true);
    return h;
  }
};

TEST_F(ExtendedHeaderTest, HillshadeIsRecordedAndReadBack) {
  const Bytes b = Encode(WithHillshade(), kLength, true);
  // The offset occupies the last four bytes of colour entry 0 (80 + 12), which are otherwise
  // padding.
  EXPECT_EQ(U32At(b, 92), kE);
  // The tag fills eight bytes. After it come the size at 8, the version at 12 and the layer's
  // offset at 16, counted from the start of the extended header.
  EXPECT_EQ(Bytes(b.begin() + kE, b.begin() + kE + 8), (Bytes{'H', 'D', 'R', ' ', 'E', 'X', 0, 0}));
  EXPECT_EQ(U32At(b, kE + 8), 8u);
  EXPECT_EQ(U16At(b, kE + 12), 1);
  EXPECT_EQ(U16At(b, kE + 14), 0);
  EXPECT_EQ(U32At(b, kE + 16), kLayer);
  EXPECT_EQ(U32At(b, kE + 20), 0u);
  // Colour entry 0 keeps its colour beside the offset.
  EXPECT_EQ((Bytes{b[88], b[89], b[90], b[91]}), (Bytes{1, 2, 3, 0}));

  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_TRUE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHeaderEx(), kE);
  EXPECT_EQ(h.OffsetToHillshade(), kLayer);
  EXPECT_EQ(h.inflections.colors[0].rgbRed, 1);
}

TEST_F(ExtendedHeaderTest, NothingIsWrittenWithoutAHillshadeLayer) {
  // No extended header asked for, or none placed: 0 at offset 92 and no tag.
  GridHeader placed = WithHillshade();
  GridHeader unplaced = ContinuousHeader();
  // The two buffers cover the two conditions one at a time: here the offset is set but
  // withExtended is false, next it is the other way round.
  const Bytes a = Encode(placed, kLength, false);
  const Bytes b = Encode(unplaced, kLength, true);
  for (const Bytes* bytes : {&a, &b}) {
    EXPECT_EQ(U32At(*bytes, 92), 0u);
    for (std::size_t k = kHeaderBlockSize; k < bytes->size(); ++k) ASSERT_EQ((*bytes)[k], 0) << k;
    GridHeader h;
    ASSERT_TRUE(DecodeHeaderBlock(bytes->data(), bytes->size(), h));
    ExpectNoHillshade(h);
  }
}

TEST_F(ExtendedHeaderTest, AnExtendedHeaderThatDoesNotFitIsNotWritten) {
  // One byte short of the 24 the extended header needs. The block would fit, so an encoder that
  // wrote it first and checked afterwards would disturb the 0xEE bytes.
  Bytes b(kE + 23, 0xEE);
  EXPECT_FALSE(EncodeHeaderBlock(WithHillshade(), true, b.data(), b.size()));
  EXPECT_EQ(b, Bytes(b.size(), 0xEE));
  Bytes tiny(kHeaderBlockSize - 1, 0xEE);
  EXPECT_FALSE(EncodeHeaderBlock(ContinuousHeader(), false, tiny.data(), tiny.size()));
  EXPECT_EQ(tiny, Bytes(tiny.size(), 0xEE));
}

TEST_F(ExtendedHeaderTest, DamagedExtendedHeadersReadAsNone) {
  const Bytes good = Encode(WithHillshade(), kLength, true);
  // One field to overwrite: `width` is its size in bytes and picks the way `value` is stored.
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    int width;
  };
  const Case cases[] = {
      {"version 2", kE + 12, 2, 2},
      {"version 0", kE + 12, 0, 2},
      {"wrong tag", kE + 4, 'Y', 1},
      {"tag without NUL", kE + 6, 'X', 1},
      {"offset past the end", 92, static_cast<std::uint32_t>(kLength), 4},
      {"offset straddling the end", 92, static_cast<std::uint32_t>(kLength - 23), 4},
      {"offset near 4 GiB", 92, 0xFFFFFFF0u, 4},
      {"offset all bits", 92, kAllBits, 4},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    if (c.width == 1) b[c.offset] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) PutU16(b, c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) PutU32(b, c.offset, c.value);
    GridHeader h;
    // The decode must still succeed: a bad extended header costs the grid its hillshade layer, not
    // its readability. The offset is dropped as well, so a caller cannot follow it to the damaged
    // bytes. At kLength - 23 just 23 of the 24 bytes are left, and 0xFFFFFFF0 + 24 would wrap to 8
    // in 32 bits and seem to fit.
    ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h)) << c.what;
    EXPECT_FALSE(h.HasHillshade()) << c.what;
    EXPECT_EQ(h.OffsetToHeaderEx(), kAllBits) << c.what;
    EXPECT_EQ(h.OffsetToHillshade(), kAllBits) << c.what;
  }
  // A sound extended header without a layer keeps its own offset.
  Bytes noLayer = good;
  // All bits in the layer field means no layer, while tag and version stay valid, so this differs
  // from the damaged cases in keeping the extended header's offset.
  PutU32(noLayer, kE + 16, kAllBits);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(noLayer.data(), noLayer.size(), h));
  EXPECT_FALSE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHeaderEx(), kE);
  EXPECT_EQ(h.OffsetToHillshade(), kAllBits);
  // The size field is not checked.
  Bytes otherSize = good;
  PutU32(otherSize, kE + 8, 99);
  ASSERT_TRUE(DecodeHeaderBlock(otherSize.data(), otherSize.size(), h));
  EXPECT_TRUE(h.HasHillshade());
  // A layer that would reach past the end of the file is not taken.
  GridHeader s;
  // The extended header itself still lies inside the shortened length; what fails is the layer's
  // end, 24440 + 10000, which is now one byte beyond it.
  ASSERT_TRUE(DecodeHeaderBlock(good.data(), kLength - 1, s));
  EXPECT_FALSE(s.HasHillshade());
}

TEST(HeaderBlockTest, DamagedHeadersAreRefused) {
  const Bytes good = Encode(ContinuousHeader(), kHeaderBlockSize);
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
  };
  // The count is tested as a signed 16-bit number: 0xFFFF and 0x8000 are negative, and 256 is one
  // above the limit. Each case changes a single field of a sound block, so the refusal can be
  // traced to that field.
  const Case cases[] = {
      {"compression code 4", 70, 4},
      {"compression code 65535", 70, 0xFFFF},
      {"colour count 256", 74, 256},
      {"colour count -1", 74, 0xFFFF},
      {"colour count -32768", 74, 0x8000},
      {"class code 0", 72, 0},
      {"class code 3", 72, 3},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    PutU16(b, c.offset, c.value);
    GridHeader h = Sentinel();
    EXPECT_FALSE(DecodeHeaderBlock(b.data(), b.size(), h)) << c.what;
    ExpectSentinel(h);
  }
  // A classified header in a file holding only the block.
  Bytes classified = good;
  // Class code 2 calls for 134976 bytes, and the buffer has 4416.
  PutU16(classified, 72, 2);
  GridHeader h = Sentinel();
  EXPECT_FALSE(DecodeHeaderBlock(classified.data(), classified.size(), h));
  ExpectSentinel(h);
  // The largest count is accepted.
  Bytes full = good;
  // With 255 entries the colour table ends exactly at 4160, where the coordinate text starts; one
  // more would overlap it.
  PutU16(full, 74, 255);
  EXPECT_TRUE(DecodeHeaderBlock(full.data(), full.size(), h));
  EXPECT_EQ(h.inflections.count, 255);
  // A null view is refused even though the length given would be enough.
  EXPECT_FALSE(DecodeHeaderBlock(nullptr, kHeaderBlockSize, h));
}

TEST(HeaderBlockTest, CoordinateTextWithoutNulIsCut) {
  Bytes b = Encode(ContinuousHeader(), kHeaderBlockSize);
  // Fills all 256 bytes of the field, leaving no NUL. The reader keeps 255 characters and ends the
  // text itself.
  std::memset(&b[4160], 'w', 256);
  GridHeader h;
  ASSERT_TRUE(DecodeHeaderBlock(b.data(), b.size(), h));
  EXPECT_EQ(std::string(h.coordSys), std::string(255, 'w'));

  // Written texts are cut to 255 characters and end with a NUL.
  GridHeader longCs = ContinuousHeader();
  std::memset(longCs.coordSys, 'k', sizeof longCs.coordSys);  // no NUL at all
  const Bytes w = Encode(longCs, kHeaderBlockSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w[4160]), 255), std::string(255, 'k'));
  // The last byte of the block stays NUL, so what was written can be read as a C string without
  // running past the block into the data that follows.
  EXPECT_EQ(w[4415], 0);
}

TEST(HeaderBlockTest, OverlargeColourCountsAreWrittenAsReadable) {
  GridHeader h = ContinuousHeader();
  h.inflections.count = 300;
  // The count is limited to the range a decode accepts, so 300 is stored as 255 and the file stays
  // readable.
  const Bytes b = Encode(h, kHeaderBlockSize);
  EXPECT_EQ(U16At(b, 74), 255);
  GridHeader r;
  EXPECT_TRUE(DecodeHeaderBlock(b.data(), b.size(), r));
  h.inflections.count = -5;
  const Bytes n = Encode(h, kHeaderBlockSize);
  EXPECT_EQ(U16At(n, 74), 0);
  // A negative count is stored as 0 and no entry is written, although the record still holds three
  // filled ones.
  for (std::size_t k = 80; k < 4160; ++k) ASSERT_EQ(n[k], 0) << k;
}

// ReadGridHeader on files.
class ReadGridHeaderTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(ReadGridHeaderTest, ReadsTheHeaderOfAFile) {
  const std::string path = dir.File("a.grd");
  Bytes b = Encode(ContinuousHeader(), kHeaderBlockSize + 100 * 50 * 4);
  testing::WriteBytes(path, b);
  GridHeader h;
  // Captures standard output to check that the function reports through its return value alone and
  // prints nothing.
  testing::CaptureStdout out;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), h));
  EXPECT_EQ(h.Size(), GridPosition(100, 50));
  EXPECT_STREQ(h.coordSys, "+proj=utm +zone=33");
  EXPECT_EQ(h.inflections.count, 3);
  EXPECT_EQ(out.Text(), "");
  // The file is released again: it can be held exclusively.
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  // This open would fail if ReadGridHeader had left its own open or lock behind.
  EXPECT_TRUE(OpenMappedFile(path.c_str(), kMapReadWrite, true, &file, &mapping, &view, 0).ok());
  EXPECT_TRUE(CloseMappedFile(&file, &mapping, &view).ok());
}

TEST_F(ReadGridHeaderTest, RefusesMissingShortAndForeignFiles) {
  const Bytes good = Encode(ContinuousHeader(), kHeaderBlockSize);
  {
    GridHeader h = Sentinel();
    testing::CaptureStdout out;
    EXPECT_FALSE(ReadGridHeader(dir.File("missing.grd").c_str(), h));
    EXPECT_EQ(out.Text(), "");
    ExpectSentinel(h);
  }
  {
    const std::string path = dir.File("short.grd");
    // 4415 bytes, one fewer than the block, with every byte that is present correct.
    testing::WriteBytes(path, Bytes(good.begin(), good.end() - 1));
    GridHeader h = Sentinel();
    testing::CaptureStdout out;
    EXPECT_FALSE(ReadGridHeader(path.c_str(), h));
    EXPECT_EQ(out.Text(), "");
    ExpectSentinel(h);
  }
  {
    const std::string path = dir.File("foreign.grd");
    Bytes b = good;
    // The length is right and a single letter has the wrong case, so the refusal comes from the id
    // text alone.
    b[0] = 'g';
    testing::WriteBytes(path, b);
    GridHeader h = Sentinel();
    testing::CaptureStdout out;
    EXPECT_FALSE(ReadGridHeader(path.c_str(), h));
    EXPECT_EQ(out.Text(), "");
    ExpectSentinel(h);
  }
  {
    const std::string path = dir.File("empty.grd");
    testing::WriteBytes(path, {});
    GridHeader h = Sentinel();
    testing::CaptureStdout out;
    EXPECT_FALSE(ReadGridHeader(path.c_str(), h));
    ExpectSentinel(h);
  }
  GridHeader h;
  // A directory exists under its name but is not a file whose header can be read.
  EXPECT_FALSE(ReadGridHeader(dir.path().c_str(), h));
}

TEST_F(ReadGridHeaderTest, ReadsClassifiedAndHillshadedFiles) {
  std::unique_ptr<ColorInflections> colors = ZeroColors();
  char text[] = "only class";
  colors->count = 1;
  colors->descriptions[0] = text;
  GridHeader classified(GridPosition(2, 2), 0, 1, kLongCells, kUncompressed, kClassified, "", 0, 0, 0, 0,
                        colors.get(), 1, RGBQUAD{0, 0, 0, 0}, 0);
  // The four integer cells take 16 bytes after the table, so the extended header stands at 134992
  // and the layer at 135016.
  const std::uint32_t e = 134976 + 16;
  classified.OffsetToHeaderEx(e);
  classified.OffsetToHillshade(e + 24);
  classified.HasHillshade(true);
  const std::string path = dir.File("classified.grd");
  // The layer's 2 * 2 cells of 2 bytes add 8, for a file of 135024 bytes. Any shorter and the
  // layer would be dropped on reading.
  testing::WriteBytes(path, Encode(classified, e + 24 + 8, true));
  GridHeader h;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), h));
  ASSERT_NE(h.inflections.descriptions[0], nullptr);
  EXPECT_STREQ(h.inflections.descriptions[0], "only class");
  EXPECT_EQ(h.OffsetToData(), 134976u);
  EXPECT_TRUE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHillshade(), e + 24);

  // The same file cut inside its table is refused.
  const std::string cut = dir.File("cut.grd");
  const Bytes whole = testing::ReadBytes(path);
  // The first 100000 bytes contain the block and the slot of the only class in use. The file is
  // refused all the same, because the whole table must be present.
  testing::WriteBytes(cut, Bytes(whole.begin(), whole.begin() + 100000));
  GridHeader c = Sentinel();
  EXPECT_FALSE(ReadGridHeader(cut.c_str(), c));
  ExpectSentinel(c);
}

TEST_F(ReadGridHeaderTest, ReadersShareAndAWriterExcludes) {
  const std::string path = dir.File("held.grd");
  testing::WriteBytes(path, Encode(ContinuousHeader(), kHeaderBlockSize));
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  GridHeader h;

  // A separate open holds its own lock, as another process would.
  ASSERT_TRUE(OpenMappedFile(path.c_str(), kMapReadOnly, true, &file, &mapping, &view, 0).ok());
  // Reading works beside another read-only holder, so ReadGridHeader must open the file in a mode
  // that shares with readers.
  EXPECT_TRUE(ReadGridHeader(path.c_str(), h));
  ASSERT_TRUE(CloseMappedFile(&file, &mapping, &view).ok());

  ASSERT_TRUE(OpenMappedFile(path.c_str(), kMapReadWrite, true, &file, &mapping, &view, 0).ok());
  GridHeader s = Sentinel();
  // While a writer holds the file its header may be half changed, so the read is refused and the
  // caller's header stays as it was.
  EXPECT_FALSE(ReadGridHeader(path.c_str(), s));
  ExpectSentinel(s);
  ASSERT_TRUE(CloseMappedFile(&file, &mapping, &view).ok());
  // Success after the writer closes shows that the refusal came from the lock and not from any
  // change to the file.
  EXPECT_TRUE(ReadGridHeader(path.c_str(), h));
}

}  // namespace
}  // namespace grid9
