/*
 * Checks when a compressed grid decodes its chunks and how griderators behave at the edges of
 * their rectangles. The lazy decoding tests open a small file of known values, move griderators
 * over it and compare one flag per chunk with the rows visited so far. The remaining tests use
 * newly created grids for refused access, number conversion and a grid that failed to open.
 * Griderators on one grid share its cache, so the order of moves within a test decides which flags
 * are set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "grid9/errors.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Access = CompressedGridTestAccess;
using Flags = std::vector<bool>;

// A 3 × 10 compressed file (chunks of rows 0-3, 4-7, 8-9) whose cell (x, y)
// holds 10 y + x, opened read-only.
class LazyDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("g.grd");
    std::vector<std::int32_t> values;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 3; ++x) values.push_back(10 * y + x);
    }
    testing::WriteCompressedFile(path, GridPosition(3, 10), values);
    grid.reset(new CompressedMemFileGrid(path.c_str(), kRunLength, false));
    ASSERT_TRUE(grid->IsOpen());
    // Opening decodes nothing, so any flag set later comes from the test's own moves.
    ASSERT_EQ(Access::Loaded(*grid), Flags({false, false, false}));
  }

  // Members are destroyed in reverse order, so the grid goes before the directory that holds its
  // file.
  testing::TempDir dir;
  std::string path;
  std::unique_ptr<CompressedMemFileGrid> grid;
};

TEST_F(LazyDecodingTest, AWalkDecodesEachChunkAsItEntersIt) {
  CompressedMemFileLongGriderator it(*grid);
  // Construction already stands on the first cell, which decodes chunk 0 before any read.
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, false}));
  std::vector<Flags> seen;
  std::int32_t expectedValue = 0;
  for (; !it.IsDone(); it.Next()) {
    const GridPosition p = it.CurrentPosition();
    std::int32_t v = -1;
    it.GetItem(v);
    EXPECT_EQ(v, 10 * p.y + p.x);
    expectedValue = v;
    // Sampled once per row at column 0, so seen[y] holds the flags just after row y was entered;
    // seen[4] is the first with chunk 1 decoded.
    if (p.x == 0) seen.push_back(Access::Loaded(*grid));
  }
  EXPECT_EQ(expectedValue, 92);
  // A finished walk rests at the rectangle's left column, one row below its last row.
  EXPECT_EQ(it.CurrentPosition(), GridPosition(0, 10));
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[3], Flags({true, false, false}));
  EXPECT_EQ(seen[4], Flags({true, true, false}));
  EXPECT_EQ(seen[7], Flags({true, true, false}));
  EXPECT_EQ(seen[8], Flags({true, true, true}));
}

TEST_F(LazyDecodingTest, WalkingOneRowDecodesOneChunk) {
  CompressedMemFileLongGriderator it(*grid, GridRect(GridPosition(0, 0), GridPosition(3, 1)));
  int cells = 0;
  for (it.First(); !it.IsDone(); it.Next()) ++cells;
  EXPECT_EQ(cells, 3);
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, false}));

  // A walk over the whole of chunk 0 steps past its last row at the end
  // without decoding the chunk below.
  CompressedMemFileLongGriderator chunk0(*grid, GridRect(GridPosition(0, 0), GridPosition(3, 4)));
  for (chunk0.First(); !chunk0.IsDone(); chunk0.Next()) ++cells;
  // The counter runs on from the first walk: 3 cells, then 3 columns times 4 rows.
  EXPECT_EQ(cells, 3 + 12);
  EXPECT_EQ(chunk0.CurrentPosition(), GridPosition(0, 4));
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, false}));
}

TEST_F(LazyDecodingTest, ARectangleDecodesOnlyTheChunksUnderIt) {
  // A GridRect is an origin and a size, so this one covers rows 5 and 6, both inside chunk 1.
  CompressedMemFileLongGriderator it(*grid, GridRect(GridPosition(0, 5), GridPosition(3, 2)));
  EXPECT_EQ(it.CurrentPosition(), GridPosition(0, 5));
  for (; !it.IsDone(); it.Next()) {
  }
  EXPECT_EQ(it.CurrentPosition(), GridPosition(0, 7));
  EXPECT_EQ(Access::Loaded(*grid), Flags({false, true, false}));
}

TEST_F(LazyDecodingTest, MoveToDecodesOnlyTheChunkItEnters) {
  CompressedMemFileLongGriderator it(*grid);
  EXPECT_TRUE(it.MoveTo(GridPosition(2, 0)));
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, false}));
  std::int32_t v = 0;
  // Reading by position also moves the griderator there. Row 9 lies in chunk 2, so chunk 1 is
  // skipped and stays undecoded.
  EXPECT_TRUE(it.GetItem(GridPosition(1, 9), v));
  EXPECT_EQ(v, 91);
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, true}));
  // Column 3 and row 10 are each one past the end. Both calls fail without moving the griderator
  // or decoding anything.
  EXPECT_FALSE(it.MoveTo(GridPosition(3, 0)));
  EXPECT_FALSE(it.GetItem(GridPosition(0, 10), v));
  EXPECT_EQ(it.CurrentPosition(), GridPosition(1, 9));
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, false, true}));
}

TEST_F(LazyDecodingTest, AChunkIsNeverDecodedTwice) {
  // Writes into the cache survive leaving the chunk and coming back, so the
  // chunk is not decoded over them again.
  CompressedMemFileLongGriderator it(*grid);
  // The file holds 11 at this cell, so reading 11 later would show that chunk 0 had been decoded
  // again over the write.
  EXPECT_TRUE(it.SetItem(GridPosition(1, 1), std::int32_t{-777}));
  EXPECT_TRUE(it.MoveTo(GridPosition(0, 9)));
  // Row 5 decodes chunk 1, and row 6 asks for the same chunk a second time.
  Access::LoadRow(*grid, 5);
  Access::LoadRow(*grid, 6);
  Access::LoadRow(*grid, 10);  // one past the last row: the empty end of chunk 2
  Access::LoadRow(*grid, 11);  // past any chunk: ignored
  Access::LoadRow(*grid, -1);
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, true, true}));
  it.First();
  std::int32_t v = 0;
  EXPECT_TRUE(it.GetItem(GridPosition(1, 1), v));
  EXPECT_EQ(v, -777);
  // A second griderator sees the written value too, because the cells live in the grid's cache and
  // not in the griderator.
  std::unique_ptr<ReadGriderator> other(grid->GetReadIterator());
  EXPECT_TRUE(other->GetItem(GridPosition(1, 1), v));
  EXPECT_EQ(v, -777);
}

TEST_F(LazyDecodingTest, RectanglesThatLeaveTheGridGiveAnEmptyGriderator) {
  // The last origin is the largest 32-bit integer: adding its width of 2 would overflow, and a
  // wrapped sum could pass for a column inside the grid.
  const GridRect rects[] = {
      GridRect(GridPosition(2, 8), GridPosition(2, 2)),  // one column too wide
      GridRect(GridPosition(0, 9), GridPosition(1, 2)),  // one row too tall
      GridRect(GridPosition(-1, 0), GridPosition(2, 2)),
      GridRect(GridPosition(0, 0), GridPosition(0, 3)),  // no cells
      GridRect(GridPosition(1, 1), GridPosition(-5, -5)),
      GridRect(GridPosition(2147483647, 0), GridPosition(2, 1)),
  };
  for (const GridRect& r : rects) {
    CompressedMemFileLongGriderator it(*grid, r);
    EXPECT_TRUE(it.IsDone());
    // A rectangle that does not fit is replaced by an empty extent, not clipped to the part inside
    // the grid.
    EXPECT_EQ(it.Extent(), GridRect());
    EXPECT_FALSE(it.MoveTo(GridPosition(0, 0)));
    std::int32_t v = 0;
    EXPECT_FALSE(it.GetItem(GridPosition(1, 1), v));
    EXPECT_FALSE(it.SetItem(GridPosition(1, 1), std::int32_t{1}));
  }
  EXPECT_EQ(Access::Loaded(*grid), Flags({false, false, false}));
  // The factory also answers a bad rectangle with an empty griderator and not with null, so
  // callers test IsDone.
  std::unique_ptr<ReadGriderator> fromFactory(grid->GetReadIterator(rects[0]));
  ASSERT_NE(fromFactory, nullptr);
  EXPECT_TRUE(fromFactory->IsDone());
}

// Reads, writes and moves of a griderator that stands on no cell fail and
// touch nothing: one whose rectangle left the grid, and one whose walk is
// done; for both griderator classes.
TEST(CompressedGrideratorTest, AGrideratorOnNoCellRefusesEverything) {
  testing::TempDir dir;
  for (const CellCompression kind : {kRunLength, kScaledRunLength}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<CompressedMemFileGrid> grid =
        testing::CreateCompressed(dir.File("g.grd"), GridPosition(8, 8), kind, kContinuous, -1.0, 1.0);
    ASSERT_TRUE(grid->IsOpen());
    // Starting at 6 with size 5 would reach 11 on a grid of 8, so this griderator is empty from
    // the start.
    std::unique_ptr<WriteGriderator> off(grid->GetWriteIterator(GridRect(GridPosition(6, 6), GridPosition(5, 5))));
    std::unique_ptr<WriteGriderator> done(grid->GetWriteIterator(GridRect(GridPosition(6, 6), GridPosition(2, 2))));
    // Four steps use up the 2 × 2 rectangle and leave the griderator at column 6, row 8.
    for (int i = 0; i < 4; ++i) done->Next();
    ASSERT_TRUE(done->IsDone());
    EXPECT_EQ(done->CurrentPosition(), GridPosition(6, 8));
    for (WriteGriderator* it : {off.get(), done.get()}) {
      // These values must survive the failed reads, which leave their output argument alone.
      std::int32_t v = 5;
      double d = 5.0;
      EXPECT_FALSE(it->GetItem(v));
      EXPECT_NE(std::string(LastError()).find("stands on no cell"), std::string::npos);
      EXPECT_FALSE(it->GetItem(d));
      EXPECT_FALSE(it->SetItem(std::int32_t{1}));
      EXPECT_FALSE(it->SetItem(1.0));
      EXPECT_EQ(v, 5);
      EXPECT_EQ(d, 5.0);
      const GridPosition at = it->CurrentPosition();
      for (int i = 0; i < 3; ++i) it->Next();  // no step leaves the end
      EXPECT_TRUE(it->IsDone());
      EXPECT_EQ(it->CurrentPosition(), at);
      // Cell (0, 0) is in the grid but outside both extents, and moves are held to the extent.
      EXPECT_FALSE(it->MoveTo(GridPosition(0, 0)));
    }
    // A done walk that moves back onto its extent goes on from there.
    ASSERT_TRUE(done->MoveTo(GridPosition(7, 6)));
    EXPECT_TRUE(done->SetItem(std::int32_t{0}));
    done->Next();
    EXPECT_EQ(done->CurrentPosition(), GridPosition(6, 7));
    EXPECT_FALSE(done->IsDone());
  }
}

TEST_F(LazyDecodingTest, CloneIsAFreshWholeGridGriderator) {
  CompressedMemFileLongGriderator it(*grid, GridRect(GridPosition(1, 5), GridPosition(2, 2)));
  std::unique_ptr<ReadGriderator> clone(it.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Extent(), GridRect(GridPosition(0, 0), GridPosition(3, 10)));
  EXPECT_EQ(clone->CurrentPosition(), GridPosition(0, 0));
  // Chunk 1 was decoded by the original at row 5, chunk 0 by the clone starting at the grid's
  // origin.
  EXPECT_EQ(Access::Loaded(*grid), Flags({true, true, false}));
}

TEST(CompressedGrideratorTest, CreatedGridReadsZerosAndConvertsLikeTheOthers) {
  testing::TempDir dir;
  std::unique_ptr<CompressedMemFileGrid> grid = testing::CreateCompressed(dir.File("g.grd"), GridPosition(4, 6));
  CompressedMemFileLongGriderator it(*grid);
  for (; !it.IsDone(); it.Next()) {
    std::int32_t v = 1;
    it.GetItem(v);
    EXPECT_EQ(v, 0);
  }
  Access::LoadRow(*grid, 3);  // nothing to decode
  // A created grid has no chunks to read from a file, so its list of flags stays empty.
  EXPECT_TRUE(Access::Loaded(*grid).empty());

  // The walk above ended past the last cell, where writes are refused, so the griderator must
  // return to a cell first.
  it.First();
  it.SetItem(std::int32_t{-7});
  std::int32_t l = 0;
  double d = 0.0;
  it.GetItem(l);
  it.GetItem(d);
  EXPECT_EQ(l, -7);
  EXPECT_EQ(d, -7.0);
  // Doubles are truncated toward zero. Rounding would store 3 here, and the negative case below
  // rules out rounding down, which would give -3.
  it.SetItem(2.9);
  it.GetItem(l);
  EXPECT_EQ(l, 2);
  it.SetItem(-2.9);
  it.GetItem(l);
  EXPECT_EQ(l, -2);
}

TEST(CompressedGrideratorTest, GrideratorOverAGridThatIsNotOpenIsEmpty) {
  testing::TempDir dir;
  testing::CaptureStdout quiet;
  std::unique_ptr<CompressedMemFileGrid> grid =
      testing::CreateCompressed(dir.File("g.grd"), GridPosition(40000, 2));
  // Creation with a width of 40000 fails but still returns an object, so callers must ask IsOpen.
  ASSERT_FALSE(grid->IsOpen());
  CompressedMemFileLongGriderator it(*grid);
  EXPECT_TRUE(it.IsDone());
  EXPECT_FALSE(it.MoveTo(GridPosition(0, 0)));
  // Unlike a bad rectangle on an open grid, a grid that is not open yields null here.
  EXPECT_EQ(it.Clone(), nullptr);
}

}  // namespace
}  // namespace grid9
