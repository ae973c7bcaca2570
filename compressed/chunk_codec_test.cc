/*
 * Checks the run-length encoder and decoder against fixed tables, against each other and against a
 * plain reference decoder. Small helpers turn words into little-endian bytes and back and surround
 * the buffers with guard values, so that a wrong result and a write out of bounds both show as
 * failed expectations. The randomized test encodes generated cells, decodes them back, then
 * damages the words and requires the same cells, verdict and described count as the reference. The
 * remaining tests fix by hand what damaged or truncated words must give.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compressed/chunk_codec.h"
#include "header/byte_order.h"

namespace grid9 {
namespace {

using Words = std::vector<std::uint32_t>;

Words Encode(const Words& cells) {
  // Eight bytes a cell is the worst case of two words each. The 8 spare bytes keep the guard at
  // out[4 * n] inside the buffer even then: one cell 0xFFFFFFFF gives n = 2, and the guard read is
  // out[8] of 16.
  std::vector<unsigned char> out(8 * cells.size() + 8, 0xCC);
  const std::int64_t n = codec::EncodeCells(cells.data(), static_cast<std::int64_t>(cells.size()), out.data());
  Words words;
  for (std::int64_t i = 0; i < n; ++i) words.push_back(le::LoadU32(out.data() + 4 * i));
  // Nothing is written past the words counted.
  EXPECT_EQ(out[4 * n], 0xCC);
  return words;
}

std::vector<unsigned char> Bytes(const Words& words) {
  // The extra byte keeps the vector from being empty, so data() points at real storage even when
  // there are no words.
  std::vector<unsigned char> bytes(4 * words.size() + 1);
  for (std::size_t i = 0; i < words.size(); ++i) le::StoreU32(bytes.data() + 4 * i, words[i]);
  return bytes;
}

// Decodes into n cells that start as `fill`, with guard cells on both sides.
bool Decode(const Words& words, std::int64_t n, Words* cells, std::uint32_t fill = 0) {
  const std::vector<unsigned char> bytes = Bytes(words);
  // One guard on each side of the n cells. With n = 0 the decoder is handed the address of the
  // back guard, so even a single stored cell would show.
  Words buffer(static_cast<std::size_t>(n) + 2, fill);
  buffer.front() = buffer.back() = 0x5A5A5A5A;
  const bool intact =
      codec::DecodeCells(bytes.data(), static_cast<std::int64_t>(words.size()), buffer.data() + 1, n);
  EXPECT_EQ(buffer.front(), 0x5A5A5A5Au);
  EXPECT_EQ(buffer.back(), 0x5A5A5A5Au);
  cells->assign(buffer.begin() + 1, buffer.end() - 1);
  return intact;
}

TEST(ChunkCodecTest, EncodesAndDecodesTheTable) {
  struct Case {
    Words cells;
    Words words;
  };
  // Each row is checked in both directions. Two equal cells already become a run, and a value with
  // the three top bits set gets a header even when it stands alone, so -5 (0xFFFFFFFB) takes two
  // words.
  const Case cases[] = {
      {{7, 7, 7, 0xFFFFFFFF, 12}, {0xE0000003, 7, 0xE0000001, 0xFFFFFFFF, 12}},
      {{4, 4, 4, 4}, {0xE0000004, 4}},
      {{3, 3}, {0xE0000002, 3}},
      {{1, 1, 2}, {0xE0000002, 1, 2}},
      {{1, 2, 2}, {1, 0xE0000002, 2}},
      {{1, 2, 3}, {1, 2, 3}},
      {{static_cast<std::uint32_t>(-5)}, {0xE0000001, 0xFFFFFFFB}},
      {{5}, {5}},
      {{0xE0000003, 0xE0000003, 9}, {0xE0000002, 0xE0000003, 9}},
      {{0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFE},
       {0xE0000001, 0xFFFFFFFF, 0xE0000001, 0xFFFFFFFE, 0xE0000001, 0xFFFFFFFF, 0xE0000001, 0xFFFFFFFE}},
      {{0x80000000}, {0x80000000}},
      {{0xDFFFFFFF}, {0xDFFFFFFF}},
      {{0xE0000000}, {0xE0000001, 0xE0000000}},
      {{0x1FFFFFFF, 0x20000000}, {0x1FFFFFFF, 0x20000000}},
      {{}, {}},
      // Literal stretches broken by a value that looks like a run header and
      // by runs, and one ending on such a value.
      {{1, 2, 0xE0000005, 3, 4, 4, 5, 6}, {1, 2, 0xE0000001, 0xE0000005, 3, 0xE0000002, 4, 5, 6}},
      {{9, 8, 7, 0xF0000000}, {9, 8, 7, 0xE0000001, 0xF0000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cells));
    EXPECT_EQ(Encode(c.cells), c.words);
    // The bound callers size their buffers by. The row of four alternating flagged values reaches
    // it: 4 cells, 8 words.
    EXPECT_LE(c.words.size(), 2 * c.cells.size());
    Words decoded;
    EXPECT_TRUE(Decode(c.words, static_cast<std::int64_t>(c.cells.size()), &decoded));
    EXPECT_EQ(decoded, c.cells);
  }
}

TEST(ChunkCodecTest, LongRunOfAWideChunk) {
  const Words zeros(40000, 0);
  // 0x9C40 is 40000, so the whole chunk fits one header and its value.
  EXPECT_EQ(Encode(zeros), (Words{0xE0009C40, 0}));
  Words decoded;
  // The cells start as a non-zero pattern, so the zeros compared below must have been stored by
  // the decoder.
  EXPECT_TRUE(Decode({0xE0009C40, 0}, 40000, &decoded, 0xAAAAAAAA));
  EXPECT_EQ(decoded, zeros);
}

// The decoder as the format reads: word by word, runs clipped to the chunk,
// cells not reached 0.
bool DecodeWordByWord(const Words& words, std::int64_t n, Words* cells, std::int64_t* described) {
  cells->assign(static_cast<std::size_t>(n), 0);
  std::int64_t filled = 0;
  for (std::size_t i = 0; i < words.size();) {
    std::uint32_t value = words[i++];
    std::int64_t count = 1;
    // All three bits must be set: 0x80000000 has only the top one and is a literal.
    if ((value & codec::kRunFlag) == codec::kRunFlag) {
      if (i == words.size()) {
        *described = -1;
        return false;
      }
      count = value & codec::kCountMask;
      value = words[i++];
    }
    // Once filled has reached n this loop stores nothing, yet the words after it are still parsed
    // and counted.
    for (std::int64_t c = 0; c < count && filled + c < n; ++c) (*cells)[static_cast<std::size_t>(filled + c)] = value;
    // The full count is added, not the clipped one, so a run past the end leaves filled above n
    // and the result false.
    filled += count;
  }
  *described = filled;
  return filled == n;
}

// Chunks long enough for the decoder's block-at-a-time path: literal
// stretches of every length around its blocks, short and long runs, values
// that look like run headers, at every length around a block of cells; then
// the same words damaged (cut short, a count changed).
TEST(ChunkCodecTest, LongChunksDecodeAsWordByWord) {
  // A fixed seed gives the same chunks on every run, so a failure can be repeated.
  std::mt19937 random(20261225);
  auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
  for (std::int64_t n : {7, 8, 9, 10, 16, 17, 18, 25, 64, 200, 1000, 16384}) {
    for (int pattern = 0; pattern < 12; ++pattern) {
      Words cells;
      while (static_cast<std::int64_t>(cells.size()) < n) {
        // Patterns 0 to 3 draw kinds 0 and 1 one time in ten each, which leaves mostly long
        // literal stretches; the later patterns draw them one time in four each and so mix runs
        // and literals closely.
        const std::uint32_t kind = pick(pattern < 4 ? 10 : 4);
        const std::uint32_t length = 1 + pick(kind == 0 ? 40 : (pattern % 3 == 0 ? 3 : 20));
        for (std::uint32_t i = 0; i < length; ++i) {
          if (kind == 0) {
            cells.push_back(pattern % 2 == 0 ? 77u : 0xE0000007u);  // a run
          } else if (kind == 1) {
            cells.push_back(0xE0000000u + pick(0x1FFFFFFF));  // looks like a run header
          } else {
            cells.push_back(pick(0xE0000000u));
          }
        }
      }
      // The last stretch may overshoot n, so it is cut to end exactly there.
      cells.resize(static_cast<std::size_t>(n));
      SCOPED_TRACE(::testing::Message() << n << " cells, pattern " << pattern);
      const Words words = Encode(cells);
      Words decoded;
      EXPECT_TRUE(Decode(words, n, &decoded, 0xAAAAAAAA));
      EXPECT_EQ(decoded, cells);

      std::vector<Words> damaged;
      for (std::size_t cut : {1, 2, 9}) {
        // At least one word always remains. Cutting one word from a chunk that ends in a run
        // leaves a header without its value.
        if (cut < words.size()) damaged.emplace_back(words.begin(), words.end() - static_cast<std::ptrdiff_t>(cut));
      }
      for (std::size_t i = 0; i < words.size(); ++i) {
        if ((words[i] & codec::kRunFlag) != codec::kRunFlag) continue;
        // Counts below and above the real one; 40000 exceeds even the largest chunk here. One may
        // equal the original count and leave the words valid, which is why the verdict comes from
        // the reference instead of being assumed false.
        for (std::uint32_t count : {0u, 1u, 5u, 9u, 40000u}) {
          damaged.push_back(words);
          damaged.back()[i] = codec::kRunFlag | count;
        }
        // Only the first header is altered, which shifts every cell after it.
        break;
      }
      for (const Words& bad : damaged) {
        Words expected;
        std::int64_t want = 0;
        const bool intact = DecodeWordByWord(bad, n, &expected, &want);
        const std::vector<unsigned char> bytes = Bytes(bad);
        Words got(static_cast<std::size_t>(n) + 1, 0xAAAAAAAA);
        std::int64_t described = 0;
        EXPECT_EQ(codec::DecodeCells(bytes.data(), static_cast<std::int64_t>(bad.size()), got.data(), n, &described),
                  intact);
        EXPECT_EQ(described, want);
        EXPECT_EQ(got.back(), 0xAAAAAAAAu);  // nothing past the n-th cell
        got.pop_back();
        EXPECT_EQ(got, expected);
      }
    }
  }
}

TEST(ChunkCodecTest, DamagedWordsAreClippedToTheChunk) {
  struct Case {
    const char* what;
    Words words;
    std::int64_t cells;
    bool intact;
    Words expected;  // cells after decoding into cells that held 0
  };
  // In the first row the header and its 9 are consumed without filling a cell, so the literal 4
  // fills the only one and the chunk is intact. The largest count, 0x1FFFFFFF, is cut to 3 cells.
  const Case cases[] = {
      {"count 0 writes nothing", {0xE0000000, 9, 4}, 1, true, {4}},
      {"header as the last word", {1, 0xE0000005}, 3, false, {1, 0, 0}},
      {"only a header", {0xE0000002}, 2, false, {0, 0}},
      {"run past the last cell", {2, 0xE0000009, 6}, 4, false, {2, 6, 6, 6}},
      {"largest count", {0xFFFFFFFF, 3}, 3, false, {3, 3, 3}},
      {"literals past the last cell", {1, 2, 3, 4}, 2, false, {1, 2}},
      {"literals between runs", {0xE0000002, 5, 1, 2, 3, 0xE0000001, 0xFFFFFFFF, 4}, 7, true,
       {5, 5, 1, 2, 3, 0xFFFFFFFF, 4}},
      {"a stretch of literals across the last cell", {0xE0000002, 5, 1, 2, 3, 0xE0000002, 9}, 4, false, {5, 5, 1, 2}},
      {"fewer cells than the chunk", {0xE0000002, 8}, 4, false, {8, 8, 0, 0}},
      {"no words", {}, 2, false, {0, 0}},
      {"words for a chunk without cells", {5}, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Words decoded;
    EXPECT_EQ(Decode(c.words, c.cells, &decoded), c.intact);
    EXPECT_EQ(decoded, c.expected);
  }
}

TEST(ChunkCodecTest, CountsTheCellsDamagedWordsDescribe) {
  // Literal stretches and runs past the chunk's end all count.
  const std::vector<unsigned char> bytes = Bytes({1, 2, 3, 0xE0000004, 9, 7});
  Words cells(2, 0);
  std::int64_t described = 0;
  EXPECT_FALSE(codec::DecodeCells(bytes.data(), 6, cells.data(), 2, &described));
  // Three literals, a run of 4 and one more literal: 3 + 4 + 1 = 8, though only 2 cells are
  // stored.
  EXPECT_EQ(described, 8);
  EXPECT_EQ(cells, (Words{1, 2}));
}

TEST(ChunkCodecTest, ReadsNoWordBeyondTheCountGiven) {
  // The run header's value lies past the words allowed: it must not be used.
  const std::vector<unsigned char> bytes = Bytes({0xE0000003, 7});
  Words cells(3, 0);
  // Two words lie in memory but one is allowed. Reading the second would give 7, 7, 7 and true.
  EXPECT_FALSE(codec::DecodeCells(bytes.data(), 1, cells.data(), 3));
  EXPECT_EQ(cells, (Words{0, 0, 0}));
}

}  // namespace
}  // namespace grid9
