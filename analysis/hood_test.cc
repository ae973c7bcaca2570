#include "grid9/hood.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "analysis/analysis_test_util.h"
#include "grid9/gridfile.h"
#include "grid9/pile.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::GridKind;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The cells a shape hands out from FirstPos until IsDone, at most `limit`.
std::vector<GridPosition> Walk(HoodShape& shape, std::size_t limit = 1000) {
  std::vector<GridPosition> cells;
  for (GridPosition p = shape.FirstPos(); !shape.IsDone() && cells.size() < limit; p = shape.NextPos()) {
    cells.push_back(p);
  }
  return cells;
}

TEST(RectHoodShapeTest, WalksWindowRowByRow) {
  RectHoodShape shape(1, 2);
  shape.SetCenter(GridPosition(10, 10));
  std::vector<GridPosition> expected;
  for (std::int32_t y = 8; y <= 12; ++y) {
    for (std::int32_t x = 9; x <= 11; ++x) expected.push_back(GridPosition(x, y));
  }
  // SetCenter has already put the cursor on the first cell.
  EXPECT_FALSE(shape.IsDone());
  EXPECT_EQ(Walk(shape), expected);

  shape.FirstPos();
  GridPosition last;
  for (int i = 0; i < 15; ++i) last = shape.NextPos();
  EXPECT_EQ(last, GridPosition(9, 13));
  EXPECT_TRUE(shape.IsDone());
}

TEST(RectHoodShapeTest, ZeroRadiusIsTheCentreAlone) {
  RectHoodShape shape(0, 0);
  shape.SetCenter(GridPosition(4, 7));
  EXPECT_EQ(shape.FirstPos(), GridPosition(4, 7));
  shape.NextPos();
  EXPECT_TRUE(shape.IsDone());
}

TEST(RectHoodShapeTest, NewShapeIsCentredOnOrigin) {
  RectHoodShape shape(1, 1);
  EXPECT_FALSE(shape.IsDone());  // the constructor starts the walk
  const std::vector<GridPosition> cells = Walk(shape);
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells.front(), GridPosition(-1, -1));
  EXPECT_EQ(cells.back(), GridPosition(1, 1));
}

TEST(RectHoodShapeTest, NearestCellClampsIntoWindow) {
  RectHoodShape shape(1, 2);
  shape.SetCenter(GridPosition(10, 10));  // window (9, 8) … (11, 12)
  const struct {
    GridPosition in, out;
  } cases[] = {
      {{10, 10}, {10, 10}}, {{5, 20}, {9, 12}},  {{20, 0}, {11, 8}},     {{10, 3}, {10, 8}},
      {{0, 10}, {9, 10}},   {{11, 12}, {11, 12}}, {{kMin, kMax}, {9, 12}}, {{kMax, kMin}, {11, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape.NearestCell(c.in), c.out) << c.in.x << "," << c.in.y;
  }
  // NearestCell leaves the walk alone.
  EXPECT_EQ(shape.NextPos(), GridPosition(10, 8));
}

TEST(RectHoodShapeTest, NegativeRadiusGivesEmptyWalk) {
  const struct {
    std::int32_t xr, yr;
  } radii[] = {{-1, 1}, {1, -1}, {-3, -3}, {kMin, 2}, {2, kMin}};
  const GridPosition centres[] = {{0, 0}, {10, 10}, {kMin, kMin}, {kMax, kMax}, {kMin, kMax}};
  for (const auto& r : radii) {
    for (const GridPosition& c : centres) {
      RectHoodShape shape(r.xr, r.yr);
      shape.SetCenter(c);
      shape.FirstPos();
      EXPECT_TRUE(shape.IsDone()) << r.xr << "," << r.yr << " at " << c.x << "," << c.y;
    }
  }
  // On an empty window NearestCell compares the lower bound first: for
  // radius -1 around 10 the window starts at 11 and ends at 9.
  RectHoodShape shape(-1, -1);
  shape.SetCenter(GridPosition(10, 10));
  EXPECT_EQ(shape.NearestCell(GridPosition(10, 0)), GridPosition(11, 11));
  EXPECT_EQ(shape.NearestCell(GridPosition(20, 20)), GridPosition(9, 9));
}

TEST(RectHoodShapeTest, SetCenterMidWalkRestartsOnNewWindow) {
  RectHoodShape shape(1, 1);
  shape.SetCenter(GridPosition(5, 5));
  shape.NextPos();
  shape.NextPos();
  shape.SetCenter(GridPosition(20, 30));
  EXPECT_EQ(shape.NextPos(), GridPosition(20, 29));  // the second cell of the new window
  EXPECT_EQ(shape.FirstPos(), GridPosition(19, 29));
}

TEST(RectHoodShapeTest, HugeRadiiAreClamped) {
  RectHoodShape shape(kMax, kMax);
  shape.SetCenter(GridPosition(16000, 100));
  const std::int32_t r = RectHoodShape::kMaxRadius;
  EXPECT_EQ(shape.FirstPos(), GridPosition(16000 - r, 100 - r));
  EXPECT_EQ(shape.NearestCell(GridPosition(kMax, kMin)), GridPosition(16000 + r, 100 - r));
  EXPECT_EQ(shape.NextPos(), GridPosition(16001 - r, 100 - r));
}

TEST(RectHoodShapeTest, LargeRadiiThatFitAreKept) {
  // A window of 200001 columns fits the 32-bit range: nothing is cut.
  RectHoodShape shape(100000, 0);
  EXPECT_EQ(shape.FirstPos(), GridPosition(-100000, 0));
  EXPECT_EQ(shape.NearestCell(GridPosition(kMax, 0)), GridPosition(100000, 0));
  std::int64_t cells = 0;
  for (shape.FirstPos(); !shape.IsDone(); shape.NextPos()) ++cells;
  EXPECT_EQ(cells, 200001);
}

TEST(RectHoodShapeTest, WindowAtTheEndsOfTheRangeIsCutThere) {
  // Centred on the corners of the 32-bit range the window holds only the
  // cells that exist, and the walk ends.
  RectHoodShape shape(2, 1);
  shape.SetCenter(GridPosition(kMax, kMin));
  const std::vector<GridPosition> cells = Walk(shape);
  const std::vector<GridPosition> expected = {{kMax - 2, kMin},     {kMax - 1, kMin},     {kMax, kMin},
                                              {kMax - 2, kMin + 1}, {kMax - 1, kMin + 1}, {kMax, kMin + 1}};
  EXPECT_EQ(cells, expected);

  shape.SetCenter(GridPosition(kMin, kMax));
  EXPECT_EQ(Walk(shape).size(), 6u);
  EXPECT_TRUE(shape.IsDone());
}

// A grid whose factories give no griderator.
class NoIteratorGrid : public ReadGrid {
 public:
  ReadGriderator* GetReadIterator(const GridRect&) override { return nullptr; }
  ReadGriderator* GetReadIterator() override { return nullptr; }
};

class NullNoid : public PileBaseNoid {
 public:
  void Evaluate(PileValueIterator&, double& r) override { r = 1.0; }
  void Evaluate(PileValueIterator&, std::int32_t& r) override { r = 1; }
};

TEST(HoodTest, SourceWithoutGrideratorGivesEmptyHood) {
  RectHoodShape shape(1, 1);
  NoIteratorGrid grid;
  Hood fromGrid(grid, shape);

  // The pile position griderator offers no clone.
  const RGBQUAD none = {0, 0, 0, 0};
  GridPile pile(GridPosition(3, 2), kLongCells, kUncompressed, kContinuous, "", 0, 0, 3, 2, nullptr, 0, none);
  NullNoid noid;
  std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));
  ASSERT_TRUE(pos);
  Hood fromClone(*pos, shape);

  for (Hood* hood : {&fromGrid, &fromClone}) {
    hood->Reposition(GridPosition(1, 1));
    hood->First();
    EXPECT_TRUE(hood->IsDone());
    std::int32_t l = 42;
    double d = 4.2;
    EXPECT_FALSE(hood->GetItem(l));
    EXPECT_FALSE(hood->GetItem(d));
    EXPECT_EQ(l, 42);
  }
  HoodPtr empty(nullptr);  // holds nothing; destroying it does nothing
}

class HoodGridTest : public ::testing::TestWithParam<GridKind> {
 protected:
  // Opens a new w × h grid of the test's kind with cell (x, y) = value(x, y).
  void MakeGrid(std::int32_t w, std::int32_t h, const testing::CellValue& value) {
    const std::string path = dir.File("grid.g9");
    ASSERT_TRUE(testing::MakeGrid(path, GetParam(), GridPosition(w, h), value));
    grid.reset(OpenGridFile(path.c_str()));
    ASSERT_TRUE(grid);
  }

  testing::TempDir dir;
  std::unique_ptr<ReadGrid> grid;
};

double Ramp(std::int32_t x, std::int32_t y) { return 1 + x + 10 * y; }

TEST_P(HoodGridTest, CornerWindowReadsZeroOutsideGrid) {
  MakeGrid(10, 10, Ramp);
  RectHoodShape shape(1, 1);
  Hood hood(*grid, shape);
  hood.Reposition(GridPosition(0, 0));

  const GridPosition expected[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  std::size_t n = 0;
  int zeros = 0;
  for (hood.First(); !hood.IsDone(); hood.Next(), ++n) {
    ASSERT_LT(n, 9u);
    const GridPosition p = hood.CurrentPosition();
    EXPECT_EQ(p, expected[n]);
    std::int32_t l = -1;
    double d = -1.0;
    EXPECT_TRUE(hood.GetItem(l));
    EXPECT_TRUE(hood.GetItem(d));
    if (p.x < 0 || p.y < 0) {
      ++zeros;
      EXPECT_EQ(l, 0);
      EXPECT_EQ(d, 0.0);
    } else {
      EXPECT_EQ(l, Ramp(p.x, p.y));
      EXPECT_NEAR(d, Ramp(p.x, p.y), 1e-9);
    }
  }
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(zeros, 5);
}

// A host's shape is driven through its own operations on every storage
// kind (the hood's fast path is only for the library's own final classes).
class CountingShape : public RectHoodShape {
 public:
  CountingShape() : RectHoodShape(1, 1) {}
  const GridPosition& NextPos() override {
    ++nexts;
    return RectHoodShape::NextPos();
  }
  bool IsDone() override {
    ++dones;
    return RectHoodShape::IsDone();
  }
  int nexts = 0;
  int dones = 0;
};

TEST_P(HoodGridTest, HostShapeIsDrivenThroughItsOwnOperations) {
  MakeGrid(4, 4, Ramp);
  CountingShape shape;
  Hood hood(*grid, shape);
  hood.Reposition(GridPosition(2, 2));
  double sum = 0;
  for (hood.First(); !hood.IsDone(); hood.Next()) {
    double v = 0;
    ASSERT_TRUE(hood.GetItem(v));
    sum += v;
  }
  EXPECT_EQ(shape.nexts, 9);
  EXPECT_EQ(shape.dones, 10);
  double want = 0;
  for (int y = 1; y <= 3; ++y) {
    for (int x = 1; x <= 3; ++x) want += Ramp(x, y);
  }
  EXPECT_NEAR(sum, want, 1e-6);
}

TEST_P(HoodGridTest, FarCornerWindowReadsZeroPastTheLastCell) {
  MakeGrid(10, 10, Ramp);
  RectHoodShape shape(1, 1);
  Hood hood(*grid, shape);
  hood.Reposition(GridPosition(9, 9));
  int cells = 0, zeros = 0;
  for (hood.First(); !hood.IsDone(); hood.Next(), ++cells) {
    const GridPosition p = hood.CurrentPosition();
    double d = -1.0;
    EXPECT_TRUE(hood.GetItem(d));
    if (p.x == 10 || p.y == 10) {
      ++zeros;
      EXPECT_EQ(d, 0.0);
    } else {
      EXPECT_NEAR(d, Ramp(p.x, p.y), 1e-9);
    }
  }
  EXPECT_EQ(cells, 9);
  EXPECT_EQ(zeros, 5);
}

TEST_P(HoodGridTest, RepositionMovesTheWindowButNotThePosition) {
  MakeGrid(10, 10, Ramp);
  RectHoodShape shape(1, 1);
  Hood hood(*grid, shape);
  hood.Reposition(GridPosition(2, 2));
  hood.First();
  hood.Next();  // (2, 1)
  hood.Reposition(GridPosition(6, 6));
  EXPECT_EQ(hood.CurrentPosition(), GridPosition(2, 1));
  hood.Next();
  EXPECT_EQ(hood.CurrentPosition(), GridPosition(6, 5));  // the new window's second cell
  std::int32_t v = 0;
  EXPECT_TRUE(hood.GetItem(v));
  EXPECT_EQ(v, Ramp(6, 5));
}

// The shape holds the walk: two hoods over one shape share its cursor, and
// the shape is done once a hood has walked it, on every storage kind (the
// library's own shape is walked inline, which must keep this).
TEST_P(HoodGridTest, HoodsSharingAShapeShareItsCursor) {
  MakeGrid(10, 10, Ramp);
  RectHoodShape shape(1, 1);
  Hood a(*grid, shape);
  Hood b(*grid, shape);
  a.Reposition(GridPosition(5, 5));
  a.First();
  a.Next();  // the shape's cursor: (5, 4)
  b.Next();  // continues from there
  EXPECT_EQ(b.CurrentPosition(), GridPosition(6, 4));
  std::int32_t v = 0;
  EXPECT_TRUE(b.GetItem(v));
  EXPECT_EQ(v, Ramp(6, 4));
  while (!a.IsDone()) a.Next();
  EXPECT_TRUE(shape.IsDone());
  EXPECT_TRUE(b.IsDone());
  EXPECT_EQ(shape.FirstPos(), GridPosition(4, 4));
}

// What a host writes for a 3 × 3 mean filter: for every cell, move the
// hood there and average the neighbours that lie in the grid.
TEST_P(HoodGridTest, MovingWindowMeanMatchesDirectMean) {
  const std::int32_t w = 7, h = 5;
  const auto value = [](std::int32_t x, std::int32_t y) -> double { return (x * 7 + y * 13) % 23 - 5; };
  MakeGrid(w, h, value);

  RectHoodShape shape(1, 1);
  std::unique_ptr<ReadGriderator> cells(grid->GetReadIterator());
  ASSERT_TRUE(cells);
  HoodPtr hood(new Hood(*cells, shape));  // reads through a clone of `cells`
  const GridRect whole(GridPosition(0, 0), GridPosition(w, h));
  int visited = 0;
  for (cells->First(); !cells->IsDone(); cells->Next(), ++visited) {
    const GridPosition c = cells->CurrentPosition();
    hood->Reposition(c);
    double sum = 0.0;
    int n = 0;
    for (hood->First(); !hood->IsDone(); hood->Next()) {
      if (!whole.Within(hood->CurrentPosition())) continue;
      double v = 0.0;
      ASSERT_TRUE(hood->GetItem(v));
      sum += v;
      ++n;
    }

    double direct = 0.0;
    int m = 0;
    for (std::int32_t y = c.y - 1; y <= c.y + 1; ++y) {
      for (std::int32_t x = c.x - 1; x <= c.x + 1; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        direct += value(x, y);
        ++m;
      }
    }
    ASSERT_EQ(n, m);
    EXPECT_NEAR(sum / n, direct / m, 1e-9) << "at " << c.x << "," << c.y;
  }
  EXPECT_EQ(visited, w * h);
}

// A whole window in one call reads what the walk reads, on every storage
// kind, for the library's shape and a host's, at the edges and inside, and
// leaves the hood and shape where the walk would.
TEST_P(HoodGridTest, ReadWindowReadsWhatTheWalkReads) {
  MakeGrid(9, 7, Ramp);
  RectHoodShape rect(2, 1);
  CountingShape counting;
  for (HoodShape* shape : {static_cast<HoodShape*>(&rect), static_cast<HoodShape*>(&counting)}) {
    Hood hood(*grid, *shape);
    for (const GridPosition& c : {GridPosition(0, 0), GridPosition(4, 3), GridPosition(8, 6), GridPosition(20, 3),
                                 GridPosition(4, -5)}) {
      hood.Reposition(c);
      std::vector<double> walked;
      for (hood.First(); !hood.IsDone(); hood.Next()) {
        double v = -1.0;
        ASSERT_TRUE(hood.GetItem(v));
        walked.push_back(v);
      }
      const GridPosition after = hood.CurrentPosition();
      hood.Reposition(c);
      std::vector<double> window(64, -1.0);
      ASSERT_EQ(hood.ReadWindow(window.data(), 64), static_cast<std::int32_t>(walked.size()));
      window.resize(walked.size());
      EXPECT_EQ(window, walked);
      EXPECT_TRUE(hood.IsDone());
      EXPECT_TRUE(shape->IsDone());
      EXPECT_EQ(hood.CurrentPosition(), after);
      // Integers, and a buffer too small for the window: the first cells.
      std::vector<std::int32_t> ints(4, -1);
      hood.Reposition(c);
      ASSERT_EQ(hood.ReadWindow(ints.data(), 4), 4);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ints[i], static_cast<std::int32_t>(walked[i])) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, HoodGridTest, ::testing::ValuesIn(testing::kGridKinds), testing::GridKindName);

}  // namespace
}  // namespace grid9
