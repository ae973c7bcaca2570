#include "grid9/pile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_test_util.h"
#include "grid9/gridfile.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::GridKind;

const RGBQUAD kNoColor = {0, 0, 0, 0};

GridPile MakePile(GridPosition size, CellFormat format = kLongCells) {
  return GridPile(size, format, kUncompressed, kContinuous, "", 0.0, 0.0, size.x, size.y, nullptr, 0, kNoColor);
}

// Sums the values of the members that deliver one; counts the failures.
class SumNoid : public PileBaseNoid {
 public:
  void Evaluate(PileValueIterator& values, double& result) override {
    result = 0.0;
    failures = 0;
    for (values.First(); !values.IsDone(); values.Next()) {
      double v = 0.0;
      if (values.GetItem(v)) {
        result += v;
      } else {
        ++failures;
      }
    }
  }
  void Evaluate(PileValueIterator& values, std::int32_t& result) override {
    result = 0;
    failures = 0;
    for (values.First(); !values.IsDone(); values.Next()) {
      std::int32_t v = 0;
      if (values.GetItem(v)) {
        result += v;
      } else {
        ++failures;
      }
    }
  }
  int failures = 0;
};

TEST(GridPileTest, NewPileAndItsMembers) {
  GridPile pile(GridPosition(3, 2), kDoubleCells, kUncompressed, kContinuous, "", 0.0, 0.0, 3, 2, nullptr, 0,
                kNoColor);
  EXPECT_EQ(pile.NumberOfGrids(), 0);
  EXPECT_EQ(pile.DataFormat(), kDoubleCells);
  EXPECT_EQ(pile.Size(), GridPosition(3, 2));

  pile.Add("a");
  pile.Add("b");
  pile.Add("c");
  ASSERT_EQ(pile.NumberOfGrids(), 3);
  EXPECT_STREQ(pile.Get(0).Path(), "a");
  EXPECT_STREQ(pile.Get(1).Path(), "b");
  EXPECT_STREQ(pile.Get(2).Path(), "c");
  for (std::int16_t i = 0; i < 3; ++i) EXPECT_FALSE(pile.Get(i).IsOpen());
  // A path that names no grid file does not open.
  EXPECT_FALSE(pile.Get(0).Open());
  EXPECT_FALSE(pile.Get(0).IsOpen());
}

TEST(GridPileTest, OverlongPathsAreRefused) {
  const std::string fits(259, 'p');
  const std::string tooLong(260, 'p');

  ReadGridBuddy ok(fits.c_str());
  EXPECT_EQ(std::string(ok.Path()), fits);
  ReadGridBuddy refused(tooLong.c_str());
  EXPECT_STREQ(refused.Path(), "");
  EXPECT_FALSE(refused.Open());
  EXPECT_FALSE(refused.IsOpen());

  // Add appends nothing for a path that does not fit, nor for null.
  GridPile pile = MakePile(GridPosition(3, 2));
  pile.Add(tooLong.c_str());
  pile.Add(nullptr);
  EXPECT_EQ(pile.NumberOfGrids(), 0);
  pile.Add(fits.c_str());
  ASSERT_EQ(pile.NumberOfGrids(), 1);
  EXPECT_EQ(std::string(pile.Get(0).Path()), fits);
}

TEST(GridPileTest, FullPileRefusesTheNextMember) {
  GridPile pile = MakePile(GridPosition(3, 2));
  for (int i = 0; i < GridPile::kMaxMembers; ++i) pile.Add(i == GridPile::kMaxMembers - 1 ? "last" : "m");
  ASSERT_EQ(pile.NumberOfGrids(), GridPile::kMaxMembers);
  pile.Add("one too many");
  EXPECT_EQ(pile.NumberOfGrids(), GridPile::kMaxMembers);
  EXPECT_STREQ(pile.Get(GridPile::kMaxMembers - 1).Path(), "last");

  // A value iterator over the full pile ends after the last member.
  SumNoid noid;
  std::unique_ptr<PileValueIterator> values(pile.GetValIterator(&noid));
  ASSERT_TRUE(values);
  int n = 0;
  for (values->First(); !values->IsDone(); values->Next()) ++n;
  EXPECT_EQ(n, GridPile::kMaxMembers);
}

TEST(GridPileTest, RemoveOutOfRangeChangesNothing) {
  GridPile pile = MakePile(GridPosition(3, 2));
  EXPECT_FALSE(pile.Remove(0));
  pile.Add("a");
  pile.Add("b");
  EXPECT_FALSE(pile.Remove(2));
  EXPECT_FALSE(pile.Remove(-1));
  ASSERT_EQ(pile.NumberOfGrids(), 2);
  EXPECT_STREQ(pile.Get(1).Path(), "b");
}

TEST(GridPileTest, PositionIteratorOverEmptyPile) {
  GridPile pile = MakePile(GridPosition(3, 2), kDoubleCells);
  SumNoid noid;
  std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->Clone(), nullptr);
  EXPECT_EQ(pos->DataFormat(), kDoubleCells);
  EXPECT_EQ(pos->Extent(), GridRect(GridPosition(0, 0), GridPosition(3, 2)));

  // The visiting order over the pile's size, and the function's result at
  // every position (no members: the value iterator is done at once).
  const GridPosition order[] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  int n = 0;
  for (pos->First(); !pos->IsDone(); pos->Next(), ++n) {
    ASSERT_LT(n, 6);
    EXPECT_EQ(pos->CurrentPosition(), order[n]);
    std::int32_t v = -1;
    EXPECT_TRUE(pos->GetItem(v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(noid.failures, 0);
  }
  EXPECT_EQ(n, 6);
  EXPECT_EQ(pos->CurrentPosition(), GridPosition(0, 2));

  // A pile of negative size has no positions.
  GridPile negative = MakePile(GridPosition(-3, 2));
  std::unique_ptr<PilePosGriderator> none(negative.GetPosIterator(&noid));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->IsDone());
}

// Piles over real grids of every storage kind.
class PileGridTest : public ::testing::TestWithParam<GridKind> {
 protected:
  // Member k of the test pile: a 3 × 2 grid holding bases[k] at (1, 1) and
  // bases[k] + 100 × (x + 3y - 4) elsewhere.
  static double MemberValue(double base, std::int32_t x, std::int32_t y) { return base + 100.0 * (x + 3 * y - 4); }

  std::string Member(double base, const std::string& name) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(testing::MakeGrid(path, GetParam(), GridPosition(3, 2),
                                  [base](std::int32_t x, std::int32_t y) { return MemberValue(base, x, y); }));
    return path;
  }

  // A 3 × 2 pile of members holding 1, 2 and 4 at (1, 1), all opened.
  void MakeOpenPile() {
    paths = {Member(1, "a.g9"), Member(2, "b.g9"), Member(4, "c.g9")};
    for (const std::string& p : paths) pile.Add(p.c_str());
    for (std::int16_t i = 0; i < 3; ++i) ASSERT_TRUE(pile.Get(i).Open()) << paths[i];
  }

  // The pile's integer sum at p, through a fresh position iterator.
  std::int32_t SumAt(const GridPosition& p) {
    std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));
    EXPECT_TRUE(pos && pos->MoveTo(p));
    std::int32_t v = -1;
    EXPECT_TRUE(pos && pos->GetItem(v));
    return v;
  }

  // True while another handle holds the file (a hillshade open needs it alone).
  bool HeldOpen(const std::string& path) {
    HillshadeGrid* layer = nullptr;
    std::unique_ptr<ReadGrid> probe(AddHillshadeToGridFile(path.c_str(), &layer));
    return probe == nullptr;
  }

  testing::TempDir dir;
  std::vector<std::string> paths;
  GridPile pile = MakePile(GridPosition(3, 2));
  SumNoid noid;
};

TEST_P(PileGridTest, SumsMembersAtEveryPosition) {
  MakeOpenPile();
  std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));
  ASSERT_TRUE(pos);
  int n = 0;
  for (pos->First(); !pos->IsDone(); pos->Next(), ++n) {
    const GridPosition p = pos->CurrentPosition();
    const double expected = MemberValue(1, p.x, p.y) + MemberValue(2, p.x, p.y) + MemberValue(4, p.x, p.y);
    double d = 0.0;
    EXPECT_TRUE(pos->GetItem(d));
    EXPECT_NEAR(d, expected, 1e-6) << p.x << "," << p.y;
    EXPECT_EQ(noid.failures, 0);
  }
  EXPECT_EQ(n, 6);

  ASSERT_TRUE(pos->MoveTo(GridPosition(1, 1)));
  std::int32_t v = 0;
  EXPECT_TRUE(pos->GetItem(v));
  EXPECT_EQ(v, 1 + 2 + 4);
  // Each member was read by moving its own griderator there.
  for (std::int16_t i = 0; i < 3; ++i) EXPECT_EQ(pile.Get(i).Griderator().CurrentPosition(), GridPosition(1, 1));

  // The positional read is a move and a read.
  v = 0;
  EXPECT_TRUE(pos->GetItem(GridPosition(1, 1), v));
  EXPECT_EQ(v, 7);

  // Deleting the position iterator leaves the function and the pile usable.
  pos.reset();
  EXPECT_EQ(SumAt(GridPosition(1, 1)), 7);
}

TEST_P(PileGridTest, RemoveKeepsLaterMembersOpen) {
  MakeOpenPile();
  EXPECT_TRUE(HeldOpen(paths[1]));
  ASSERT_TRUE(pile.Remove(1));
  ASSERT_EQ(pile.NumberOfGrids(), 2);
  EXPECT_EQ(pile.Get(0).Path(), paths[0]);
  EXPECT_EQ(pile.Get(1).Path(), paths[2]);
  EXPECT_TRUE(pile.Get(0).IsOpen());
  EXPECT_TRUE(pile.Get(1).IsOpen());
  EXPECT_EQ(SumAt(GridPosition(1, 1)), 1 + 4);
  EXPECT_FALSE(HeldOpen(paths[1]));  // "b" was closed
  EXPECT_TRUE(HeldOpen(paths[2]));   // "c" was not

  EXPECT_FALSE(pile.Remove(2));
  EXPECT_FALSE(pile.Remove(-1));
  EXPECT_EQ(pile.NumberOfGrids(), 2);
  EXPECT_EQ(SumAt(GridPosition(1, 1)), 5);
}

TEST_P(PileGridTest, AddingAfterOpeningKeepsMembersOpen) {
  MakeOpenPile();
  // Enough members to make the storage grow several times; none opens.
  for (int i = 0; i < 50; ++i) pile.Add(dir.File("missing" + std::to_string(i)).c_str());
  pile.Add(Member(8, "d.g9").c_str());  // added but never opened
  ASSERT_EQ(pile.NumberOfGrids(), 54);
  for (std::int16_t i = 0; i < 3; ++i) EXPECT_TRUE(pile.Get(i).IsOpen()) << i;

  // Unopened members read false; the opened ones still read.
  EXPECT_EQ(SumAt(GridPosition(1, 1)), 7);
  EXPECT_EQ(noid.failures, 51);

  ASSERT_TRUE(pile.Get(53).Open());
  EXPECT_EQ(SumAt(GridPosition(1, 1)), 15);
  EXPECT_EQ(noid.failures, 50);
}

TEST_P(PileGridTest, MoveToOutsidePilePrintsLine) {
  MakeOpenPile();
  std::unique_ptr<PilePosGriderator> pos(pile.GetPosIterator(&noid));
  ASSERT_TRUE(pos);
  ASSERT_TRUE(pos->MoveTo(GridPosition(1, 1)));
  {
    testing::CaptureStdout out;
    EXPECT_FALSE(pos->MoveTo(GridPosition(3, 0)));
    EXPECT_EQ(out.Text(), "MoveTo Error: bad coords\n");
  }
  EXPECT_EQ(pos->CurrentPosition(), GridPosition(1, 1));
  {
    testing::CaptureStdout out;
    std::int32_t v = -1;
    EXPECT_FALSE(pos->GetItem(GridPosition(0, -1), v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(pos->MoveTo(GridPosition(2, 1)));
    EXPECT_EQ(out.Text(), "MoveTo Error: bad coords\n");
  }
  EXPECT_EQ(pos->CurrentPosition(), GridPosition(2, 1));
}

TEST_P(PileGridTest, MembersOwnTheirGridsAcrossMoves) {
  const std::string path = Member(1, "a.g9");
  ReadGridBuddy a(path.c_str());
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(a.Open());  // reopening closes the earlier grid first
  EXPECT_TRUE(a.IsOpen());

  ReadGridBuddy b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  std::int32_t v = 0;
  EXPECT_TRUE(b.Griderator().GetItem(GridPosition(1, 1), v));
  EXPECT_EQ(v, 1);

  // Moving onto an open member closes its own grid first.
  ASSERT_TRUE(a.Open());
  b = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_TRUE(b.IsOpen());
  EXPECT_TRUE(b.Griderator().GetItem(GridPosition(2, 0), v));
  EXPECT_EQ(v, MemberValue(1, 2, 0));

  // A rectangle that leaves the grid is refused; one inside it is walked.
  EXPECT_FALSE(b.Open(GridRect(GridPosition(1, 1), GridPosition(3, 1))));
  EXPECT_FALSE(b.IsOpen());
  EXPECT_FALSE(HeldOpen(path));
  ASSERT_TRUE(b.Open(GridRect(GridPosition(1, 0), GridPosition(2, 2))));
  EXPECT_EQ(b.Griderator().Extent(), GridRect(GridPosition(1, 0), GridPosition(2, 2)));
  EXPECT_FALSE(b.Griderator().GetItem(GridPosition(0, 0), v));
  EXPECT_TRUE(b.Griderator().GetItem(GridPosition(1, 1), v));
  EXPECT_EQ(v, 1);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, PileGridTest, ::testing::ValuesIn(testing::kGridKinds), testing::GridKindName);

}  // namespace
}  // namespace grid9
