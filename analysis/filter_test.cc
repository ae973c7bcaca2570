/*
 * Checks that Evens judges integers and truncated doubles alike, and that a FilterGriderator stops
 * only on cells the filter accepts. Walks without an inner griderator are tried first, on their
 * own; the parameterised tests then write a small grid file of each storage kind, reopen it for
 * reading and gather the stops through the fixture. The filters are locals passed by address, so
 * they are declared before the griderators that use them.
 */
#include "grid9/filter.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST(EvensTest, IntegerAndTruncatedValues) {
  Evens evens;
  // In C++ -3 % 2 is -1, so oddness shows as a non-zero remainder rather than as 1; the negative
  // rows cover this.
  const struct {
    std::int32_t v;
    bool even;
  } ints[] = {{0, true}, {2, true}, {3, false}, {-4, true}, {-3, false}, {std::numeric_limits<std::int32_t>::min(), true},
              {std::numeric_limits<std::int32_t>::max(), false}};
  for (const auto& c : ints) EXPECT_EQ(evens(c.v), c.even) << c.v;

  // -0.5 truncates to 0, hence even. -2147483648.0 still takes the 32-bit path, while 3000000002.5
  // is beyond it and goes through trunc and fmod as 3000000002. Doubles as large as 1e300 are
  // multiples of a high power of two, hence even.
  const struct {
    double v;
    bool even;
  } doubles[] = {{2.9, true},          {3.0, false},         {-2.5, true},         {-0.5, true},
                 {1.5, false},         {-3.7, false},        {3000000001.0, false}, {3000000002.5, true},
                 {-2147483648.0, true}, {1e300, true},       {std::nan(""), false}, {INFINITY, false}};
  for (const auto& c : doubles) EXPECT_EQ(evens(c.v), c.even) << c.v;
}

// A grid whose factories give no griderator.
class NoIteratorGrid : public ReadGrid {
 public:
  ReadGriderator* GetReadIterator(const GridRect&) override { return nullptr; }
  ReadGriderator* GetReadIterator() override { return nullptr; }
};

// Evens accepts 2, so an empty walk over this source cannot be put down to the filter.
class ConstNoid : public PileBaseNoid {
 public:
  void Evaluate(PileValueIterator&, double& r) override { r = 2.0; }
  void Evaluate(PileValueIterator&, std::int32_t& r) override { r = 2; }
};

TEST(FilterGrideratorTest, SourceWithoutGrideratorIsDoneAtOnce) {
  Evens evens;
  NoIteratorGrid grid;
  const RGBQUAD none = {0, 0, 0, 0};
  GridPile pile(GridPosition(3, 2), kLongCells, kUncompressed, kContinuous, "", 0, 0, 3, 2, nullptr, 0, none);
  ConstNoid noid;
  std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));  // offers no clone
  ASSERT_TRUE(pos);

  FilterGriderator fromGrid(grid, &evens);
  FilterGriderator fromClone(pos.get(), &evens);
  FilterGriderator fromNull(static_cast<ReadGriderator*>(nullptr), &evens);
  for (FilterGriderator* f : {&fromGrid, &fromClone, &fromNull}) {
    f->First();
    EXPECT_TRUE(f->IsDone());
    f->Next();
    EXPECT_TRUE(f->IsDone());
    // The start value 42 shows that a failed read leaves its output untouched.
    std::int32_t l = 42;
    double d = 4.2;
    EXPECT_FALSE(f->GetItem(l));
    EXPECT_FALSE(f->GetItem(d));
    EXPECT_EQ(l, 42);
  }
}

class FilterGridTest : public ::testing::TestWithParam<GridKind> {
 protected:
  // Opens a new grid of the test's kind whose rows hold `rows`.
  void MakeGrid(const std::vector<std::vector<double>>& rows) {
    const std::string path = dir.File("grid.g9");
    // The first row sets the width, so there must be at least one row and the others must be as
    // long.
    const GridPosition size(static_cast<std::int32_t>(rows[0].size()), static_cast<std::int32_t>(rows.size()));
    // Qualified because the fixture's own MakeGrid hides the namespace's function.
    ASSERT_TRUE(testing::MakeGrid(path, GetParam(), size,
                                  [&rows](std::int32_t x, std::int32_t y) { return rows[y][x]; }));
    grid.reset(OpenGridFile(path.c_str()));
    ASSERT_TRUE(grid);
  }

  // The cells the filtered walk stands on, with their integer values.
  struct Stop {
    GridPosition at;
    std::int32_t value;
  };
  static std::vector<Stop> Stops(FilterGriderator& f) {
    std::vector<Stop> stops;
    // The cap turns a walk that never ends into a wrong count instead of a hang.
    for (f.First(); !f.IsDone() && stops.size() < 100; f.Next()) {
      Stop s = {f.CurrentPosition(), 0};
      EXPECT_TRUE(f.GetItem(s.value));
      stops.push_back(s);
    }
    return stops;
  }

  // Declared before grid, so that the grid is destroyed first and the directory after it.
  testing::TempDir dir;
  std::unique_ptr<ReadGrid> grid;
};

TEST_P(FilterGridTest, EvensStopsOnEvenIntegers) {
  MakeGrid({{1, 2, 3, 4}, {6, 8, 1, 3}});
  Evens evens;
  FilterGriderator f(*grid, &evens);
  const std::vector<Stop> stops = Stops(f);
  // 4, 6 and 8 are consecutive accepted cells: Next always moves on.
  const Stop expected[] = {{{1, 0}, 2}, {{3, 0}, 4}, {{0, 1}, 6}, {{1, 1}, 8}};
  ASSERT_EQ(stops.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(stops[i].at, expected[i].at) << i;
    EXPECT_EQ(stops[i].value, expected[i].value) << i;
  }

  // Reading as a double changes nothing about which cells are chosen.
  f.First();
  double d = 0.0;
  EXPECT_TRUE(f.GetItem(d));
  EXPECT_NEAR(d, 2.0, 1e-9);
  EXPECT_EQ(f.DataFormat(), grid->DataFormat());

  // Built on a griderator, the walk goes through its clone (the whole grid)
  // and leaves the source where it stood.
  std::unique_ptr<ReadGriderator> source(grid->GetReadIterator());
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->MoveTo(GridPosition(2, 1)));
  FilterGriderator g(source.get(), &evens);
  // From (2, 1) on only 1 and 3 remain, so four stops prove a restart at the first cell.
  EXPECT_EQ(Stops(g).size(), 4u);
  EXPECT_EQ(source->CurrentPosition(), GridPosition(2, 1));
}

TEST_P(FilterGridTest, EvensTruncatesFractionalValues) {
  // Floating-point cells keep the fractions; integer cells truncate them on
  // writing. Either way 2.5 and -0.2 count as 2 and 0.
  MakeGrid({{1.5, 2.5, -3.7, -0.2}});
  Evens evens;
  FilterGriderator f(*grid, &evens);
  const std::vector<Stop> stops = Stops(f);
  // 1.5 and -3.7 truncate to 1 and -3, both odd.
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].at, GridPosition(1, 0));
  EXPECT_EQ(stops[0].value, 2);
  EXPECT_EQ(stops[1].at, GridPosition(3, 0));
  EXPECT_EQ(stops[1].value, 0);
}

TEST_P(FilterGridTest, NoAcceptedCellIsDoneAfterFirst) {
  MakeGrid({{1, 3, 5}, {7, 9, -11}});
  Evens evens;
  FilterGriderator f(*grid, &evens);
  // First alone must run past all six odd cells to the end.
  f.First();
  EXPECT_TRUE(f.IsDone());
}

// UncompressedDouble is the kind with floating-point cells, which exercises the double test in
// Skip.
INSTANTIATE_TEST_SUITE_P(AllKinds, FilterGridTest, ::testing::ValuesIn(testing::kGridKinds), testing::GridKindName);

}  // namespace
}  // namespace grid9
