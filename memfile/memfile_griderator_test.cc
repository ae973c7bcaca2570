// The griderators of the uncompressed grid: walk order, addressing,
// conversions, random access, clones and rectangles that leave the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "grid9/memfile.h"
#include "memfile/memfile_double_griderator.h"
#include "memfile/memfile_test_helpers.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::F64At;
using testing::MakeFilledFile;
using testing::NewMemFileGrid;
using testing::ReadBytes;
using testing::TempDir;
using testing::U32At;

// Runs each parameterized test on a grid of 32-bit integer cells and again on one of doubles, then
// checks the conversions between the two value types in separate plain tests. The tests drive
// griderators obtained from the grid, and some then destroy the grid and decode the raw bytes of
// the file. That order matters: a created grid lies under a temporary name and takes the target's
// name only when it closes. The fixture holds the directory, the path and the decoding that
// depends on the cell format.
class MemFileGrideratorTest : public ::testing::TestWithParam<CellFormat> {
 protected:
  std::size_t Width() const { return GetParam() == kLongCells ? 4 : 8; }
  // Cell i of the cell area as it lies in the file.
  double FileCell(const std::vector<std::uint8_t>& b, std::size_t i) const {
    // The cells start at byte 4416, so cell 5 lies at 4416 + 20 = 4436 for integers and at 4416 +
    // 40 = 4456 for doubles. The cast restores the sign: without it a stored -1 would compare as
    // 4294967295.
    if (GetParam() == kLongCells) return static_cast<std::int32_t>(U32At(b, 4416 + 4 * i));
    return F64At(b, 4416 + 8 * i);
  }
  // Must stay declared before path, whose initializer calls dir.File: members are initialized in
  // declaration order. gtest builds a new fixture for each test, so no two tests share these
  // members.
  TempDir dir;
  std::string path = dir.File("g.grd");
};

// The walk visits rows in order and, writing the visit number into each
// cell, puts visit i at byte distance i * W from the first cell.
TEST_P(MemFileGrideratorTest, WholeGridWalkVisitsRowByRowAtConsecutiveAddresses) {
  {
    // The enclosing block closes the grid before the bytes are read below. The griderator is
    // declared after the grid because it keeps a pointer to it and so has to be destroyed first.
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->DataFormat(), GetParam());
    EXPECT_EQ(it->Extent(), GridRect(GridPosition(0, 0), GridPosition(3, 2)));
    EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 0));  // positioned at construction
    std::vector<GridPosition> visited;
    std::int32_t i = 0;
    for (it->First(); !it->IsDone(); it->Next()) {
      visited.push_back(it->CurrentPosition());
      // The cast selects the integer overload. Counting from 100 keeps every written value
      // distinct from the zeros of a new file, so a skipped cell would show.
      EXPECT_TRUE(it->SetItem(std::int32_t(100 + i++)));
    }
    EXPECT_EQ(visited, (std::vector<GridPosition>{GridPosition(0, 0), GridPosition(1, 0), GridPosition(2, 0),
                                                  GridPosition(0, 1), GridPosition(1, 1), GridPosition(2, 1)}));
    // A finished walk stands in its start column, one row below its last row; for 3 x 2 cells that
    // is (0, 2).
    EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 2));
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(FileCell(b, i), 100.0 + static_cast<double>(i)) << i;
  // The cells end at 4416 + 24 = 4440 for integers and 4416 + 48 = 4464 for doubles. The file goes
  // on beyond them with room for the extended header and the hillshade layer, so these four bytes
  // exist and still read as zero.
  EXPECT_EQ(U32At(b, 4416 + 6 * Width()), 0u);  // nothing past the cells
}

// From (2, 0) the walk must step over column 0 to reach (1, 1), so an address that merely advanced
// by one cell would go wrong here.
TEST_P(MemFileGrideratorTest, SubRectangleWalkVisitsOnlyItsCells) {
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator(GridRect(GridPosition(1, 0), GridPosition(2, 2))));
    std::vector<GridPosition> visited;
    for (it->First(); !it->IsDone(); it->Next()) {
      visited.push_back(it->CurrentPosition());
      it->SetItem(-1.5);
    }
    EXPECT_EQ(visited, (std::vector<GridPosition>{GridPosition(1, 0), GridPosition(2, 0), GridPosition(1, 1),
                                                  GridPosition(2, 1)}));
    // The end position keeps the rectangle's own start column, 1, and not column 0 of the grid.
    EXPECT_EQ(it->CurrentPosition(), GridPosition(1, 2));

    // A one-column rectangle advances by rows.
    std::unique_ptr<ReadGriderator> column(grid->GetReadIterator(GridRect(GridPosition(2, 0), GridPosition(1, 2))));
    EXPECT_EQ(column->CurrentPosition(), GridPosition(2, 0));
    column->Next();
    EXPECT_EQ(column->CurrentPosition(), GridPosition(2, 1));
    column->Next();
    EXPECT_TRUE(column->IsDone());
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  // Integer cells truncate toward zero, so -1.5 is stored as -1 and not as -2.
  const double stored = GetParam() == kLongCells ? -1.0 : -1.5;
  // Indices 0 and 3 are column 0 of the two rows, outside the rectangle, and keep the zero of a
  // new file.
  const double expected[6] = {0, stored, stored, 0, stored, stored};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(FileCell(b, i), expected[i]) << i;
}

TEST_P(MemFileGrideratorTest, MoveToStaysInsideTheExtent) {
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  // Each axis has to be tested separately: as a plain index, (3, 0) would be cell 3, which is
  // really (0, 1), and (-1, 1) below would be cell 2. A refused move leaves the position
  // unchanged.
  EXPECT_FALSE(it->MoveTo(GridPosition(3, 0)));
  EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 0));
  EXPECT_TRUE(it->MoveTo(GridPosition(2, 1)));
  EXPECT_EQ(it->CurrentPosition(), GridPosition(2, 1));
  EXPECT_TRUE(it->SetItem(std::int32_t(42)));
  EXPECT_FALSE(it->MoveTo(GridPosition(-1, 1)));
  EXPECT_FALSE(it->MoveTo(GridPosition(0, 2)));
  EXPECT_EQ(it->CurrentPosition(), GridPosition(2, 1));
  // Walking on from a moved-to cell continues in order.
  EXPECT_TRUE(it->MoveTo(GridPosition(2, 0)));
  it->Next();
  EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 1));

  // Positional access moves the walk; outside the extent it reads nothing.
  std::int32_t v = 0;
  EXPECT_TRUE(it->GetItem(GridPosition(2, 1), v));
  EXPECT_EQ(v, 42);
  EXPECT_EQ(it->CurrentPosition(), GridPosition(2, 1));
  v = 5;
  // A refused positional read leaves the caller's variable alone, unlike a read without a
  // position, which gives 0 when the griderator stands on no cell.
  EXPECT_FALSE(it->GetItem(GridPosition(3, 1), v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(it->SetItem(GridPosition(0, -1), std::int32_t(1)));

  // The test is against the extent, not the grid.
  std::unique_ptr<WriteGriderator> sub(grid->GetWriteIterator(GridRect(GridPosition(1, 1), GridPosition(2, 1))));
  // Both (0, 0) and (0, 1) are cells of the grid, but this extent holds only columns 1 and 2 of
  // row 1.
  EXPECT_FALSE(sub->MoveTo(GridPosition(0, 0)));
  EXPECT_FALSE(sub->SetItem(GridPosition(0, 1), 3.0));
  EXPECT_TRUE(sub->MoveTo(GridPosition(2, 1)));
}

TEST_P(MemFileGrideratorTest, CloneCoversTheWholeGridFromItsFirstCell) {
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
  std::unique_ptr<ReadGriderator> sub(grid->GetReadIterator(GridRect(GridPosition(1, 0), GridPosition(2, 2))));
  ASSERT_TRUE(sub->MoveTo(GridPosition(2, 1)));
  // Clone asks the grid for a new whole-grid read griderator, so neither the rectangle nor the
  // position reached by the move above carries over.
  std::unique_ptr<ReadGriderator> clone(sub->Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->CurrentPosition(), GridPosition(0, 0));
  EXPECT_EQ(clone->Extent(), GridRect(GridPosition(0, 0), GridPosition(3, 2)));
  EXPECT_EQ(clone->DataFormat(), GetParam());
  EXPECT_EQ(sub->CurrentPosition(), GridPosition(2, 1));  // the original stays where it was
  int n = 0;
  for (clone->First(); !clone->IsDone(); clone->Next()) ++n;
  EXPECT_EQ(n, 6);
}

TEST_P(MemFileGrideratorTest, GrideratorsOfOneGridSeeEachOthersWrites) {
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
  std::unique_ptr<WriteGriderator> writer(grid->GetWriteIterator());
  std::unique_ptr<ReadGriderator> reader(grid->GetReadIterator(GridRect(GridPosition(1, 1), GridPosition(1, 1))));
  // Both griderators address the same mapped cells, so the reader sees a write at once, with no
  // close in between. The values -31 and 8.0 are exact in either format, which lets one
  // expectation serve both.
  ASSERT_TRUE(writer->SetItem(GridPosition(1, 1), std::int32_t(-31)));
  std::int32_t v = 0;
  EXPECT_TRUE(reader->GetItem(v));
  EXPECT_EQ(v, -31);
  ASSERT_TRUE(writer->SetItem(GridPosition(1, 1), 8.0));
  double d = 0;
  EXPECT_TRUE(reader->GetItem(d));
  EXPECT_EQ(d, 8.0);
}

// Rectangles that are empty or leave the grid give a griderator that is done
// at once, refuses every move and never writes a cell.
TEST_P(MemFileGrideratorTest, RectanglesThatLeaveTheGridGiveAnEmptyGriderator) {
  // Contains refuses sizes of zero or less first, then tests the first and last cell against the
  // grid. The entries with INT32_MAX check that a far corner is not accepted through overflow: 1 +
  // 2147483647 does not fit in 32 bits.
  const GridRect rects[] = {
      GridRect(GridPosition(0, 0), GridPosition(0, 0)),
      GridRect(GridPosition(1, 1), GridPosition(0, 1)),
      GridRect(GridPosition(1, 1), GridPosition(1, 0)),
      GridRect(GridPosition(-1, 0), GridPosition(2, 1)),
      GridRect(GridPosition(0, -1), GridPosition(1, 2)),
      GridRect(GridPosition(2, 0), GridPosition(2, 1)),
      GridRect(GridPosition(0, 1), GridPosition(1, 2)),
      GridRect(GridPosition(3, 2), GridPosition(1, 1)),
      GridRect(GridPosition(2, 1), GridPosition(-1, -1)),
      GridRect(GridPosition(1, 0), GridPosition(INT32_MAX, 1)),
      GridRect(GridPosition(INT32_MAX, INT32_MAX), GridPosition(2, 2)),
  };
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), GetParam());
    for (const GridRect& r : rects) {
      SCOPED_TRACE(::testing::Message() << r.start.x << "," << r.start.y << " " << r.size.x << "x" << r.size.y);
      std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator(r));
      // A bad rectangle still yields an object; null is for a grid that is not open or not
      // writable, or for a failed allocation. Callers therefore learn of a bad rectangle from
      // IsDone.
      ASSERT_NE(it, nullptr);
      EXPECT_TRUE(it->IsDone());
      EXPECT_EQ(it->Extent(), GridRect());
      it->First();
      EXPECT_TRUE(it->IsDone());
      EXPECT_FALSE(it->MoveTo(GridPosition(0, 0)));
      EXPECT_FALSE(it->MoveTo(r.start));
      std::int32_t v = 9;
      EXPECT_FALSE(it->GetItem(GridPosition(0, 0), v));
      EXPECT_EQ(v, 9);
      EXPECT_FALSE(it->SetItem(GridPosition(0, 0), std::int32_t(1)));
      EXPECT_FALSE(it->SetItem(r.start, 1.0));
      std::unique_ptr<ReadGriderator> clone(it->Clone());  // still a whole-grid griderator
      EXPECT_EQ(clone->Extent(), GridRect(GridPosition(0, 0), GridPosition(3, 2)));
    }
    if (GetParam() == kLongCells) {
      // The constructors call Contains themselves, so a griderator built without the grid's
      // factory methods is empty too. Index 5 is the 2 x 1 rectangle at (2, 0), whose start is a
      // real cell; reordering the list would change what this checks.
      MemFileLongGriderator direct(*grid, rects[5]);
      EXPECT_TRUE(direct.IsDone());
      EXPECT_FALSE(direct.MoveTo(GridPosition(2, 0)));
    } else {
      MemFileDoubleGriderator direct(*grid, rects[5]);
      EXPECT_TRUE(direct.IsDone());
      EXPECT_FALSE(direct.MoveTo(GridPosition(2, 0)));
    }
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(FileCell(b, i), 0.0);
}

TEST_P(MemFileGrideratorTest, GridWithoutCellsGivesAnEmptyWalk) {
  // Zero columns is a valid dimension, so the grid opens, but its whole-grid rectangle has width 0
  // and is treated as empty.
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(0, 4), GetParam());
  ASSERT_TRUE(grid->IsOpen());
  std::unique_ptr<ReadGriderator> it(grid->GetReadIterator());
  ASSERT_NE(it, nullptr);
  it->First();
  EXPECT_TRUE(it->IsDone());
  EXPECT_FALSE(it->MoveTo(GridPosition(0, 0)));
}

// A griderator that stands on no cell: one whose rectangle left the grid,
// one whose walk is done (also after further Next calls), one over a grid
// without cells. Reads and writes fail and touch no memory of the grid (the
// sanitizer build sees any access); the cells keep their values. A read of a
// plain grid, which costs no test of its own, gives 0.
TEST_P(MemFileGrideratorTest, WithoutACellReadsAndWritesFail) {
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(8, 8), GetParam());
  ASSERT_TRUE(grid->IsOpen());
  // The variables start at nonzero values so that the zeros expected at the end prove that the
  // failed reads assigned them.
  auto refusesValues = [](WriteGriderator& it) {
    std::int32_t i = 77;
    double d = 7.5;
    EXPECT_FALSE(it.GetItem(i));
    EXPECT_FALSE(it.GetItem(d));
    EXPECT_FALSE(it.SetItem(std::int32_t(5)));
    EXPECT_FALSE(it.SetItem(5.0));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(d, 0.0);
  };
  {
    SCOPED_TRACE("rectangle leaving the grid");
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator(GridRect(GridPosition(6, 6), GridPosition(5, 5))));
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(it->IsDone());
    refusesValues(*it);
    EXPECT_FALSE(it->MoveTo(GridPosition(6, 6)));
    it->First();
    refusesValues(*it);
    it->Next();
    refusesValues(*it);
    std::unique_ptr<ReadGriderator> reader(grid->GetReadIterator(GridRect(GridPosition(6, 6), GridPosition(5, 5))));
    std::int32_t v = 0;
    EXPECT_FALSE(reader->GetItem(v));
  }
  {
    SCOPED_TRACE("walk done");
    // The rectangle covers columns 1 to 7 of rows 6 and 7, 14 cells, and touches the grid's last
    // cell, so a step too far would leave the cell area.
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator(GridRect(GridPosition(1, 6), GridPosition(7, 2))));
    for (it->First(); !it->IsDone(); it->Next()) EXPECT_TRUE(it->SetItem(std::int32_t(3)));
    EXPECT_EQ(it->CurrentPosition(), GridPosition(1, 8));
    refusesValues(*it);
    for (int k = 0; k < 20; ++k) {
      it->Next();
      EXPECT_TRUE(it->IsDone());
      refusesValues(*it);
    }
    // A move back into the extent, or First, walks again.
    ASSERT_TRUE(it->MoveTo(GridPosition(6, 7)));
    EXPECT_TRUE(it->SetItem(std::int32_t(4)));
    // Goes from (6, 7) to (7, 7), the last cell of the extent; the following Next ends the walk
    // again.
    it->Next();
    EXPECT_TRUE(it->SetItem(std::int32_t(5)));
    it->Next();
    EXPECT_TRUE(it->IsDone());
    refusesValues(*it);
    it->First();
    std::int32_t v = 0;
    EXPECT_TRUE(it->GetItem(v));
    EXPECT_EQ(v, 3);
  }
  {
    SCOPED_TRACE("grid without cells");
    std::unique_ptr<MemFileGrid> empty = NewMemFileGrid(dir.File("empty.grd"), GridPosition(0, 4), GetParam());
    std::unique_ptr<WriteGriderator> it(empty->GetWriteIterator());
    it->First();
    refusesValues(*it);
  }
  std::vector<std::int32_t> cells = testing::ReadCells(*grid);
  std::vector<std::int32_t> want(64, 0);
  for (int y = 6; y < 8; ++y) {
    for (int x = 1; x < 8; ++x) want[static_cast<std::size_t>(y * 8 + x)] = 3;
  }
  // A cell's index is y * 8 + x, so (6, 7) is 62 and (7, 7) is 63: the two cells rewritten after
  // the move back. The other 12 cells of the rectangle keep 3.
  want[7 * 8 + 6] = 4;
  want[7 * 8 + 7] = 5;
  EXPECT_EQ(cells, want);
}

// Without this instantiation the TEST_P bodies would not run. The name function makes the tests
// end in Long or Double instead of a parameter index.
INSTANTIATE_TEST_SUITE_P(BothFormats, MemFileGrideratorTest, ::testing::Values(kLongCells, kDoubleCells),
                         [](const ::testing::TestParamInfo<CellFormat>& info) {
                           return info.param == kLongCells ? std::string("Long") : std::string("Double");
                         });

// double -> 32-bit integer: truncation toward zero, saturating at the range,
// NaN as -2147483648 (the code of a cell without a value).
struct Conversion {
  double in;
  std::int32_t out;
};
// 2147483647.9 and -2147483648.9 come into range by truncation alone, while 1e300 and the
// infinities need the clamp, since a plain C++ cast of them is undefined. NaN and the lowest
// integer share one result, so an integer cell cannot tell them apart.
const Conversion kConversions[] = {
    {2.9, 2},
    {-2.9, -2},
    {0.5, 0},
    {-0.5, 0},
    {-7.0, -7},
    {2147483647.0, INT32_MAX},
    {2147483647.9, INT32_MAX},
    {-2147483648.0, INT32_MIN},
    {-2147483648.9, INT32_MIN},
    {1e300, INT32_MAX},
    {-1e300, INT32_MIN},
    {std::numeric_limits<double>::infinity(), INT32_MAX},
    {-std::numeric_limits<double>::infinity(), INT32_MIN},
    {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
};

TEST(MemFileConversionTest, IntegerCellsTruncateAndSaturateDoubles) {
  TempDir dir;
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(dir.File("g.grd"), GridPosition(3, 2), kLongCells);
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.in);
    // The griderator never advances, so each value overwrites the same first cell. The conversion
    // happens on this write: 2.9 is stored as 2 and then reads back as 2.0.
    ASSERT_TRUE(it->SetItem(c.in));
    std::int32_t v = 0;
    EXPECT_TRUE(it->GetItem(v));
    EXPECT_EQ(v, c.out);
    double d = 0;
    EXPECT_TRUE(it->GetItem(d));
    EXPECT_EQ(d, static_cast<double>(c.out));  // integers read back exactly
  }
}

TEST(MemFileConversionTest, FloatingCellsKeepDoublesAndTruncateOnIntegerReads) {
  TempDir dir;
  std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(dir.File("g.grd"), GridPosition(3, 2), kDoubleCells);
  std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.in);
    // Here the write keeps the double unchanged and only the integer read converts, so 2.9 gives 2
    // as an integer and still 2.9 as a double.
    ASSERT_TRUE(it->SetItem(c.in));
    std::int32_t v = 0;
    EXPECT_TRUE(it->GetItem(v));
    EXPECT_EQ(v, c.out);
    double d = 0;
    EXPECT_TRUE(it->GetItem(d));
    // NaN compares unequal even to itself, so an equality check would fail on a correctly kept
    // value.
    if (std::isnan(c.in)) {
      EXPECT_TRUE(std::isnan(d));
    } else {
      EXPECT_EQ(d, c.in);
    }
  }
  ASSERT_TRUE(it->SetItem(std::int32_t(5)));
  double d = 0;
  it->GetItem(d);
  EXPECT_EQ(d, 5.0);
  // The lowest integer is stored in a double cell as an ordinary number and does not turn into
  // NaN, although NaN reads as that integer.
  ASSERT_TRUE(it->SetItem(std::int32_t(INT32_MIN)));
  it->GetItem(d);
  EXPECT_EQ(d, -2147483648.0);
}

}  // namespace
}  // namespace grid9
