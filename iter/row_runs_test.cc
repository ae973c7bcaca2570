// One contract for runs over every kind of griderator: the library's own
// storage kinds and a host's griderator, whole grids and rectangles.
#include "grid9/rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};
// Neither 5 nor 13, two of the run lengths used below, divides 37, so successive runs meet row
// ends at different columns.
constexpr std::int32_t kCols = 37;
constexpr std::int32_t kRows = 11;

// For non-negative x and y the remainder is 0 to 3000, so values stay within the -1500 to 1500 the
// grids are created with. Cell(36, 10) is 10252 % 3001 - 1500 = -251.
std::int32_t Cell(std::int32_t x, std::int32_t y) { return (x * 7 + y * 1000) % 3001 - 1500; }

// A host's own griderator over a vector, with none of the library's help.
class HostGriderator final : public WriteGriderator {
 public:
  // Keeps a pointer to the caller's vector, which must outlive the griderator and hold the full
  // grid: offsets use kCols as the row length, whatever the rectangle's width.
  HostGriderator(std::vector<double>& c, const GridRect& r) : WriteGriderator(r), cells(&c) { First(); }
  using WriteGriderator::GetItem;
  using WriteGriderator::SetItem;
  void First() override { position = extent.start; }
  // Past the last column it goes to the extent's first column one row down. Over columns 3 to 11,
  // (11, 4) is followed by (3, 5). After the final cell it stands below the extent, which is what
  // IsDone() tests.
  void Next() override {
    if (++position.x > extent.Last().x) {
      position.x = extent.start.x;
      ++position.y;
    }
  }
  bool IsDone() const override { return position.y > extent.Last().y; }
  bool GetItem(double& v) const override {
    if (IsDone()) return false;
    v = At();
    return true;
  }
  bool GetItem(std::int32_t& v) const override {
    if (IsDone()) return false;
    // The same conversion the tests apply to a run of doubles, so both forms can be compared
    // exactly.
    v = detail::TruncateToInt32(At());
    return true;
  }
  // The clone shares the vector but starts at the extent's first cell, not at this griderator's
  // position.
  ReadGriderator* Clone() override { return new HostGriderator(*cells, extent); }
  // A refused position leaves the griderator where it stood.
  bool MoveTo(const GridPosition& p) override {
    if (!extent.Within(p)) return false;
    position = p;
    return true;
  }
  CellFormat DataFormat() override { return kDoubleCells; }
  bool SetItem(const double& v) override {
    if (IsDone()) return false;
    (*cells)[static_cast<std::size_t>(position.y * kCols + position.x)] = v;
    return true;
  }
  bool SetItem(const std::int32_t& v) override { return SetItem(static_cast<double>(v)); }

 private:
  double At() const { return (*cells)[static_cast<std::size_t>(position.y * kCols + position.x)]; }
  std::vector<double>* cells;
};

struct Kind {
  const char* name;
  CellFormat format;
  CellCompression compression;  // 0: the host's griderator
};

// GoogleTest finds this overload by argument-dependent lookup and prints a parameter by its name
// instead of its bytes.
void PrintTo(const Kind& k, std::ostream* out) { *out << k.name; }

class RowRunTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Puts the same Cell() values behind every kind. A library grid is written, closed and opened
  // again, so the read tests see what the file holds.
  void SetUp() override {
    const Kind kind = GetParam();
    if (kind.compression == 0) {
      host.assign(kCols * kRows, 0.0);
      for (std::int32_t y = 0; y < kRows; ++y)
        for (std::int32_t x = 0; x < kCols; ++x) host[y * kCols + x] = Cell(x, y);
      return;
    }
    path = dir.File("g.grid9");
    WriteGrid* g = CreateGridFile(path.c_str(), GridPosition(kCols, kRows), -1500.0, 1500.0, kind.format,
                                  kind.compression, kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
    ASSERT_NE(g, nullptr);
    {
      // The inner scope deletes the griderator before CloseGrid() ends the grid it writes to.
      WriteGrideratorPtr w(g->GetWriteIterator());
      for (w->First(); !w->IsDone(); w->Next()) w->SetItem(Cell(w->CurrentPosition().x, w->CurrentPosition().y));
    }
    ASSERT_TRUE(CloseGrid(g));
    grid.reset(OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr);
  }

  // A griderator over rect: the host's, or one of the grid opened for reading.
  std::unique_ptr<ReadGriderator> Reader(const GridRect& rect) {
    if (GetParam().compression == 0) return std::make_unique<HostGriderator>(host, rect);
    return std::unique_ptr<ReadGriderator>(grid->GetReadIterator(rect));
  }

  // Members are destroyed in reverse order, so the open grid goes before the directory object that
  // supplied its path.
  testing::TempDir dir;
  std::string path;
  std::vector<double> host;
  std::unique_ptr<ReadGrid> grid;
};

// Checks each run against a second griderator stepped cell by cell from the same start: count,
// values and final position must agree.
TEST_P(RowRunTest, RunsReadWhatTheWalkReadsAndStopWhereItStops) {
  const Kind kind = GetParam();
  const bool scaled = kind.compression == kScaledRunLength;
  // The second rectangle covers columns 3 to 11 and rows 2 to 8, so a mix-up between grid and
  // extent coordinates would show.
  for (const GridRect& rect : {GridRect(GridPosition(0, 0), GridPosition(kCols, kRows)),
                               GridRect(GridPosition(3, 2), GridPosition(9, 7))}) {
    // The lengths cover a run within a row, a row's worth of cells, runs over one or more row
    // ends, and one longer than the walk.
    for (std::int32_t n : {1, 5, rect.size.x, rect.size.x + 3, 2 * rect.size.x - 1, rect.size.x * rect.size.y + 4}) {
      SCOPED_TRACE("run of " + std::to_string(n) + " over " + std::to_string(rect.size.x) + " columns");
      std::unique_ptr<ReadGriderator> runs = Reader(rect);
      std::unique_ptr<ReadGriderator> walk = Reader(rect);
      // Start a little into the walk, so that runs start mid-row.
      runs->Next();
      runs->Next();
      walk->Next();
      walk->Next();
      std::vector<std::int32_t> ints(static_cast<std::size_t>(n), -7);
      std::vector<double> doubles(static_cast<std::size_t>(n), -7.0);
      const std::int32_t got = ReadRun(*runs, ints.data(), n);
      // Two cells were skipped. The full grid has 407, so n = 411 reads 405; the small rectangle
      // has 63, so n = 67 reads 61.
      const std::int32_t expected = std::min<std::int32_t>(n, rect.size.x * rect.size.y - 2);
      ASSERT_EQ(got, expected);
      for (std::int32_t i = 0; i < got; ++i, walk->Next()) {
        double v = 0.0;
        ASSERT_TRUE(walk->GetItem(v));
        // A scaled cell may have a fraction as a double, so its integer form is allowed to differ
        // by up to 1.0.
        if (scaled) {
          EXPECT_NEAR(ints[i], v, 1.0) << i;
        } else {
          EXPECT_EQ(ints[i], static_cast<std::int32_t>(v)) << i;
        }
      }
      EXPECT_EQ(runs->IsDone(), walk->IsDone());
      // Once both walks are done, their positions are not compared; agreeing on IsDone() is
      // enough.
      if (!walk->IsDone()) {
        EXPECT_EQ(runs->CurrentPosition(), walk->CurrentPosition());
      }
      // The double form from the same place reads the same cells.
      runs->First();
      runs->Next();
      runs->Next();
      ASSERT_EQ(ReadRun(*runs, doubles.data(), n), expected);
      for (std::int32_t i = 0; i < got; ++i) EXPECT_EQ(detail::TruncateToInt32(doubles[i]), ints[i]) << i;
    }
  }
}

// Writes through runs of both types, then reads everything back through the same griderator.
TEST_P(RowRunTest, WrittenRunsReadBackAndMoveTheGriderator) {
  const Kind kind = GetParam();
  std::unique_ptr<WriteGriderator> cells;
  std::unique_ptr<WriteGrid> created;
  if (kind.compression == 0) {
    cells = std::make_unique<HostGriderator>(host, GridRect(GridPosition(0, 0), GridPosition(kCols, kRows)));
  } else {
    created.reset(CreateGridFile(dir.File("w.grid9").c_str(), GridPosition(kCols, kRows), -1500.0, 1500.0, kind.format,
                                 kind.compression, kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack));
    ASSERT_NE(created, nullptr);
    // Leaves a one-cell border out: 35 by 9 cells from (1, 1), so rows of the extent are shorter
    // than rows of the grid.
    cells.reset(created->GetWriteIterator(GridRect(GridPosition(1, 1), GridPosition(kCols - 2, kRows - 2))));
  }
  const std::int32_t total = cells->Extent().size.x * cells->Extent().size.y;
  std::vector<std::int32_t> ints(static_cast<std::size_t>(total));
  // At most 407 cells gives values from -700 to 518, inside the range declared at creation.
  for (std::int32_t i = 0; i < total; ++i) ints[i] = i * 3 - 700;
  std::vector<double> doubles(ints.begin(), ints.end());
  // Half of the cells as integers, in runs that cross row ends, the rest as
  // doubles in one run that passes the end of the walk.
  std::int32_t done = 0;
  while (done < total / 2) done += WriteRun(*cells, ints.data() + done, std::min(13, total / 2 - done));
  // Asks for more than remains. With the host's 407 cells, fifteen runs of 13 and one of 8 wrote
  // 203, so this one must stop after 204.
  EXPECT_EQ(WriteRun(*cells, doubles.data() + done, total), total - done);
  EXPECT_TRUE(cells->IsDone());
  // A finished walk accepts no further cell.
  EXPECT_EQ(WriteRun(*cells, ints.data(), 1), 0);
  std::vector<double> back(static_cast<std::size_t>(total));
  cells->First();
  ASSERT_EQ(ReadRun(*cells, back.data(), total), total);
  // Only the scaled kind gets a tolerance; the others must return the exact value.
  for (std::int32_t i = 0; i < total; ++i) EXPECT_NEAR(back[i], doubles[i], kind.compression == kScaledRunLength ? 1e-3 : 0.0) << i;
}

TEST_P(RowRunTest, RunsOfGrideratorsOutsideTheGridReadNothing) {
  // Columns 35 to 39 are requested but the grid ends at 36. The whole rectangle is refused, so
  // even the columns inside it give no cells.
  std::unique_ptr<ReadGriderator> cells = Reader(GridRect(GridPosition(kCols - 2, 0), GridPosition(5, 5)));
  if (GetParam().compression == 0) GTEST_SKIP() << "a host's griderator decides its own extent";
  std::int32_t v[4] = {};
  EXPECT_EQ(ReadRun(*cells, v, 4), 0);
  EXPECT_EQ(ReadRun(*cells, v, 0), 0);
}

// The host entry's zero compression is what selects HostGriderator in the fixture. The last
// argument makes each name a test suffix.
INSTANTIATE_TEST_SUITE_P(AllKinds, RowRunTest,
                         ::testing::Values(Kind{"PlainInteger", kLongCells, kUncompressed},
                                           Kind{"PlainDouble", kDoubleCells, kUncompressed},
                                           Kind{"RunLength", kLongCells, kRunLength},
                                           Kind{"Scaled", kLongCells, kScaledRunLength},
                                           Kind{"Host", kLongCells, CellCompression(0)}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace grid9

namespace grid9 {
namespace {

// Runs the same layer checks on a plain and a run-length grid: create, add the layer, write its
// rows, close, and read back by path.
TEST(HillshadeRunTest, LayerRowsAreWrittenAndReadInOneCall) {
  testing::TempDir dir;
  const std::string path = dir.File("h.grid9");
  for (CellCompression kind : {kUncompressed, kRunLength}) {
    // Both passes use one path; the previous pass's reader has gone out of scope before the file
    // is created again.
    WriteGrid* g = CreateGridFile(path.c_str(), GridPosition(9, 5), 0.0, 9.0, kLongCells, kind, kContinuous, "", 0.0,
                                  0.0, 1.0, 1.0, nullptr, 1, kBlack);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(CloseGrid(g));
    HillshadeGrid* layer = nullptr;
    ReadGrid* shaded = AddHillshadeToGridFile(path.c_str(), &layer);
    ASSERT_NE(shaded, nullptr);
    std::vector<std::int16_t> row(9);
    for (std::int32_t y = 0; y < 5; ++y) {
      for (std::int32_t x = 0; x < 9; ++x) row[x] = static_cast<std::int16_t>(100 * y + x - 300);
      ASSERT_TRUE(layer->SetItems(GridPosition(0, y), row.data(), 9));
    }
    EXPECT_FALSE(layer->SetItems(GridPosition(5, 1), row.data(), 5));  // passes the row's end
    // Rows run from 0 to 4, so row 5 is refused even for one cell.
    EXPECT_FALSE(layer->SetItems(GridPosition(0, 5), row.data(), 1));
    ASSERT_TRUE(CloseGrid(shaded));
    std::unique_ptr<ReadGrid> back(OpenGridFile(path.c_str()));
    ASSERT_NE(back, nullptr);
    std::int16_t part[4] = {};
    ASSERT_TRUE(back->GetHSValues(GridPosition(3, 2), part, 4));
    // Row 2 holds 200 + x - 300, so columns 3 to 6 give -97 to -94.
    EXPECT_EQ(std::vector<std::int16_t>(part, part + 4), (std::vector<std::int16_t>{-97, -96, -95, -94}));
    std::int16_t one = 0;
    ASSERT_TRUE(back->GetHSValue(GridPosition(8, 4), one));
    // The last cell, (8, 4), holds 400 + 8 - 300 = 108.
    EXPECT_EQ(one, 108);
    // Four values from column 6 would reach column 9, but the last is 8; a read does not wrap to
    // the next row.
    EXPECT_FALSE(back->GetHSValues(GridPosition(6, 0), part, 4));
  }
}

}  // namespace
}  // namespace grid9
