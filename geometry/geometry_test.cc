// Cell positions, grid sizes and rectangles.
#include "grid9/geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_util.h"

namespace grid9 {
namespace {

// Checks the value types that the grid code passes around: GridPosition, which serves as a cell or
// as a size, and GridRect, which is built from one position and either a size or a last corner.
// The dimension tests also capture standard output, because ValidDimensions prints a line when it
// says no. The rectangle tests build both forms and compare them through Start, Size, Last and
// Within, so an off-by-one in any of these shows up as a disagreement.
struct DimensionCase {
  std::int32_t x;
  std::int32_t y;
  bool valid;
};

// Each coordinate may run from 0 to 32767, both ends included. The rows with 32768 or -1 spoil one
// coordinate at a time, so a check that looked at only one of them would fail here.
TEST(GridPositionTest, ValidDimensionsJudgesBothCoordinates) {
  const DimensionCase cases[] = {
      {0, 0, true},        {32767, 32767, true}, {0, 32767, true},  {1, 1, true},
      {32768, 5, false},   {5, 32768, false},    {-1, 0, false},    {0, -1, false},
      {INT32_MIN, 0, false}, {INT32_MAX, INT32_MAX, false},
  };
  for (const DimensionCase& c : cases) {
    // Made anew for each case, so that a line printed for one pair is not counted for the next.
    testing::CaptureStdout out;
    EXPECT_EQ(GridPosition(c.x, c.y).ValidDimensions(), c.valid) << c.x << "," << c.y;
    if (c.valid) {
      EXPECT_EQ(out.Text(), "") << c.x << "," << c.y;
    } else {
      EXPECT_EQ(out.Text(), "Error: invalid dimensions for creating a grid (" + std::to_string(c.x) + "," +
                                std::to_string(c.y) + ").\n");
    }
  }
}

TEST(GridPositionTest, InvalidDimensionsPrintTheExactLine) {
  testing::CaptureStdout out;
  EXPECT_FALSE(GridPosition(40000, 12).ValidDimensions());
  EXPECT_EQ(out.Text(), "Error: invalid dimensions for creating a grid (40000,12).\n");
}

TEST(GridPositionTest, SettersReturnTheStoredCoordinate) {
  GridPosition p(1, 1);
  // The setters return the new value, not the old one: 1 + 3 gives 4. Results below zero are kept
  // as they are, as DecY(2) on 1 shows with -1.
  EXPECT_EQ(p.IncX(3), 4);
  EXPECT_EQ(p, GridPosition(4, 1));
  EXPECT_EQ(p.DecY(2), -1);
  EXPECT_EQ(p, GridPosition(4, -1));
  EXPECT_EQ(p.X(7), 7);
  EXPECT_EQ(p.Y(-3), -3);
  EXPECT_EQ(p, GridPosition(7, -3));
  EXPECT_EQ(p.IncY(5), 2);
  EXPECT_EQ(p.DecX(10), -3);
  EXPECT_EQ(p, GridPosition(-3, 2));
}

TEST(GridPositionTest, ArithmeticAndComparison) {
  const GridPosition a(5, -2);
  const GridPosition b(3, 4);
  EXPECT_EQ(a + b, GridPosition(8, 2));
  EXPECT_EQ(a - b, GridPosition(2, -6));
  GridPosition c = a;
  c += b;
  EXPECT_EQ(c, GridPosition(8, 2));
  c -= b;
  EXPECT_EQ(c, a);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a != GridPosition(5, -2));
  // Equality needs both coordinates.
  EXPECT_NE(GridPosition(5, 0), GridPosition(5, 1));
  EXPECT_NE(GridPosition(0, 5), GridPosition(1, 5));
  // Assigns the object to itself through a reference; its value must survive.
  GridPosition& self = c;
  c = self;
  EXPECT_EQ(c, a);
  EXPECT_EQ(GridPosition(), GridPosition(0, 0));
}

TEST(GridRectTest, CornerConstructorTakesInclusiveCorners) {
  // With inclusive corners a size is last - first + 1, so equal corners make one cell, and columns
  // 1 to 10 below make a width of 10.
  const GridRect single(2, 3, 2, 3);
  EXPECT_EQ(single.Start(), GridPosition(2, 3));
  EXPECT_EQ(single.Size(), GridPosition(1, 1));
  EXPECT_EQ(single.Last(), GridPosition(2, 3));
  EXPECT_TRUE(single.Within(GridPosition(2, 3)));
  // The four direct neighbours, one step beyond each side of the single cell.
  for (const GridPosition& p : {GridPosition(1, 3), GridPosition(3, 3), GridPosition(2, 2), GridPosition(2, 4)}) {
    EXPECT_FALSE(single.Within(p)) << p.x << "," << p.y;
  }

  const GridRect wide(1, 2, 10, 4);
  EXPECT_EQ(wide.Size(), GridPosition(10, 3));
  EXPECT_EQ(wide.Last(), GridPosition(10, 4));
  // The start-and-size constructor reads its second point as a size.
  EXPECT_NE(GridRect(GridPosition(1, 2), GridPosition(10, 4)), wide);
  EXPECT_EQ(GridRect(GridPosition(1, 2), GridPosition(10, 3)), wide);
}

TEST(GridRectTest, EmptyRectanglesContainNothing) {
  // Corners reversed by one step give 4 - 5 + 1 = 0 each way.
  const GridRect reversed(5, 5, 4, 4);
  EXPECT_EQ(reversed.Size(), GridPosition(0, 0));
  const GridRect none;
  EXPECT_EQ(none.Start(), GridPosition(0, 0));
  EXPECT_EQ(none.Size(), GridPosition(0, 0));
  // Last is start + size - 1, so for an empty rectangle it lies before the start and names no cell
  // of it.
  EXPECT_EQ(none.Last(), GridPosition(-1, -1));
  // One negative side is enough to make the rectangle empty, though its height is 2.
  const GridRect negative(GridPosition(0, 0), GridPosition(-3, 2));
  for (int y = -2; y <= 6; ++y) {
    for (int x = -2; x <= 6; ++x) {
      EXPECT_FALSE(reversed.Within(GridPosition(x, y))) << x << "," << y;
      EXPECT_FALSE(none.Within(GridPosition(x, y))) << x << "," << y;
      EXPECT_FALSE(negative.Within(GridPosition(x, y))) << x << "," << y;
    }
  }
}

TEST(GridRectTest, WithinIsInclusiveOnEveryBound) {
  // Covers columns 10 to 12 and rows 20 to 21.
  const GridRect r(GridPosition(10, 20), GridPosition(3, 2));
  EXPECT_EQ(r.Last(), GridPosition(12, 21));
  struct Case {
    GridPosition p;
    bool inside;
  };
  // Four of the outside points lie one step past a single bound; the last one has the start's
  // numbers with their signs turned.
  const Case cases[] = {
      {GridPosition(10, 20), true},  {GridPosition(12, 21), true},  {GridPosition(11, 20), true},
      {GridPosition(10, 21), true},  {GridPosition(13, 21), false}, {GridPosition(12, 22), false},
      {GridPosition(9, 20), false},  {GridPosition(10, 19), false}, {GridPosition(-10, -20), false},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Within(c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(GridRectTest, EqualityComparesStartAndSize) {
  // Each unequal rectangle below differs from this one in a single number.
  const GridRect a(GridPosition(1, 2), GridPosition(3, 4));
  EXPECT_EQ(a, GridRect(GridPosition(1, 2), GridPosition(3, 4)));
  EXPECT_NE(a, GridRect(GridPosition(1, 2), GridPosition(3, 5)));
  EXPECT_NE(a, GridRect(GridPosition(1, 2), GridPosition(4, 4)));
  EXPECT_NE(a, GridRect(GridPosition(0, 2), GridPosition(3, 4)));
  EXPECT_NE(a, GridRect(GridPosition(1, 3), GridPosition(3, 4)));
  EXPECT_FALSE(a != GridRect(a));
  GridRect b;
  b = a;
  EXPECT_EQ(b, a);
  EXPECT_EQ(b.Last(), GridPosition(3, 5));
}

}  // namespace
}  // namespace grid9
