/*
 * Pins the chunk index's byte layout and the arithmetic that splits rows into chunks. The blocks
 * are plain byte vectors with a GridIndex laid over them, so a store can be checked as bytes and
 * then read back as a number. The geometry cases need no block: they compare codec::ChunkCellCount
 * with row counts worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compressed/chunk_codec.h"
#include "grid9/compressed.h"

namespace grid9 {
namespace {

TEST(GridIndexTest, IndexSizeAndRowsPerChunk) {
  EXPECT_EQ(GridIndex::CalcIndexSize(0), 8);
  // 8 bytes of fixed part and 8 for each entry: 8 + 3 * 8 = 32.
  EXPECT_EQ(GridIndex::CalcIndexSize(3), 32);
  EXPECT_EQ(GridIndex::CalcIndexSize(8192), 65544);
  EXPECT_EQ(GridIndex::CalcIndexSize(65535), 524288);
  EXPECT_EQ(GridIndex::DefaultRowsPerChunk(GridPosition(1, 1)), 4);
  EXPECT_EQ(GridIndex::DefaultRowsPerChunk(GridPosition(32767, 32767)), 4);
}

TEST(GridIndexTest, ReadsAndWritesTheBlockInPlaceLittleEndian) {
  std::vector<std::uint8_t> block(40, 0xAB);
  block[0] = 0x03;
  block[1] = 0x00;
  block[2] = 0x04;
  block[3] = 0x00;
  GridIndex index(block.data());
  EXPECT_EQ(index.NumChunks(), 3);
  EXPECT_EQ(index.RowsPerChunk(), 4);

  index.NumChunks(5);
  EXPECT_EQ(block[0], 0x05);
  EXPECT_EQ(block[1], 0x00);
  index.RowsPerChunk(0x0102);
  EXPECT_EQ(block[2], 0x02);
  EXPECT_EQ(block[3], 0x01);
  // The 0xAB fill shows stray writes: both setters must stay within bytes 0 to 3.
  for (std::size_t i = 4; i < block.size(); ++i) EXPECT_EQ(block[i], 0xAB) << i;

  // Entry i lives at block + 8 + 8 i.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&index.Entry(2)), block.data() + 24);
  index.SetEntry(2, 0x11223344, -2);
  EXPECT_EQ(block[24], 0x44);
  EXPECT_EQ(block[27], 0x11);
  EXPECT_EQ(block[28], 0xFE);
  EXPECT_EQ(block[31], 0xFF);
  EXPECT_EQ(index.Offset(2), 0x11223344);
  EXPECT_EQ(index.Length(2), -2);
  EXPECT_EQ(index.Entry(2).offset, 0x11223344);
  // Entry 2 starts at byte 24, so entries 0 and 1, bytes 8 to 23, must keep their fill.
  for (std::size_t i = 4; i < 24; ++i) EXPECT_EQ(block[i], 0xAB) << i;
}

TEST(GridIndexTest, AssignedViewsShareTheBlock) {
  std::vector<std::uint8_t> a(16, 0);
  std::vector<std::uint8_t> b(16, 0);
  GridIndex first(a.data());
  GridIndex second(b.data());
  // Assignment points the view at the other block and copies no bytes, so the count lands in `a`
  // and `b` stays zero.
  second = first;
  second.NumChunks(7);
  EXPECT_EQ(first.NumChunks(), 7);
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(b[0], 0);
}

TEST(GridIndexTest, ChunkGeometry) {
  struct Case {
    std::int64_t rows;
    std::vector<std::int64_t> rowsPerChunk;  // rows of each of the rows / 4 + 1 chunks
  };
  // 8 rows make 8 / 4 + 1 = 3 chunks, the last one empty; 10 rows leave 2 for the last.
  const Case cases[] = {{10, {4, 4, 2}}, {8, {4, 4, 0}}, {3, {3}}, {0, {0}}, {1, {1}}};
  const std::int64_t cols = 7;
  for (const Case& c : cases) {
    const std::int64_t n = c.rows / 4 + 1;
    ASSERT_EQ(static_cast<std::size_t>(n), c.rowsPerChunk.size()) << c.rows;
    for (std::int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(codec::ChunkCellCount(i, 4, c.rows, cols), c.rowsPerChunk[i] * cols) << c.rows << " " << i;
    }
    EXPECT_EQ(codec::ChunkCellCount(n, 4, c.rows, cols), 0);
  }
  EXPECT_EQ(codec::ChunkCellCount(0, 0, 10, cols), 0);
  EXPECT_EQ(codec::ChunkCellCount(-1, 4, 10, cols), 0);
}

}  // namespace
}  // namespace grid9
