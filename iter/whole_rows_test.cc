// Whole rows: one move and one run, refused before any cell is touched when
// the row or the buffer does not fit the extent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

// A 5 x 4 grid of each storage kind whose cell (x, y) holds 10 * y + x.
std::unique_ptr<ReadGrid> MakeGrid(const std::string& path, CellCompression compression) {
  // The cells run from 0 to 34, inside the declared range 0 to 40; a kind that stores scaled codes
  // would clamp values beyond that range.
  std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), GridPosition(5, 4), 0.0, 40.0, kLongCells,
                                                 compression, kContinuous, "", 0.0, 0.0, 5.0, 4.0, nullptr, 1, kBlack));
  EXPECT_NE(grid, nullptr);
  {
    // The inner block destroys the griderator before its grid is closed.
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (std::int32_t y = 0; y < 4; ++y) {
      const std::vector<std::int32_t> row = {10 * y, 10 * y + 1, 10 * y + 2, 10 * y + 3, 10 * y + 4};
      EXPECT_TRUE(WriteRow(*cells, y, row.data(), 5)) << y;
    }
  }
  // release() hands the grid over to CloseGrid, so the unique_ptr does not delete it again;
  // reopening the path makes the tests read what reached the file.
  EXPECT_TRUE(CloseGrid(grid.release()));
  return std::unique_ptr<ReadGrid>(OpenGridFile(path.c_str()));
}

TEST(WholeRowTest, RowsOfEveryKindReadAsWrittenInAnyOrder) {
  for (CellCompression kind : {kUncompressed, kRunLength, kScaledRunLength}) {
    testing::TempDir dir;
    std::unique_ptr<ReadGrid> grid = MakeGrid(dir.File("g"), kind);
    ASSERT_NE(grid, nullptr) << kind;
    ReadGrideratorPtr cells(grid->GetReadIterator());
    // Row 3 goes first because its run ends the walk: row 0 must then be reached from a finished
    // walk, row 2 by a skip and row 1 by a step back.
    for (std::int32_t y : {3, 0, 2, 1}) {
      std::vector<double> row(5, -1);
      ASSERT_TRUE(ReadRow(*cells, y, row.data(), 5)) << kind << " row " << y;
      // Scaling cuts each code to a whole number, so a scaled cell may come back slightly low;
      // over 0 to 40 one code is about 9.3e-9 wide, far below the tolerance.
      for (std::int32_t x = 0; x < 5; ++x) EXPECT_NEAR(row[x], 10 * y + x, 0.01) << kind << " " << x << "," << y;
    }
    // A griderator over a part of the grid reads rows of that part.
    ReadGrideratorPtr part(grid->GetReadIterator(GridRect(GridPosition(1, 2), GridPosition(3, 2))));
    std::vector<double> three(3, -1);
    // The row number counts in the grid, not in the part: row 3 from column 1 on holds 31, 32, 33.
    ASSERT_TRUE(ReadRow(*part, 3, three.data(), 3)) << kind;
    for (std::int32_t i = 0; i < 3; ++i) EXPECT_NEAR(three[i], 31 + i, 0.01) << kind;
  }
}

TEST(WholeRowTest, RowsOrBuffersThatDoNotFitAreRefusedWithAReason) {
  testing::TempDir dir;
  std::unique_ptr<ReadGrid> grid = MakeGrid(dir.File("g"), kUncompressed);
  ASSERT_NE(grid, nullptr);
  // Columns 1 to 3 of rows 1 and 2: rows 0 and 3 exist in the grid, so only the extent can refuse
  // them.
  ReadGrideratorPtr part(grid->GetReadIterator(GridRect(GridPosition(1, 1), GridPosition(3, 2))));
  // The width is checked before the row, so the row cases pass the fitting width 3 to reach the
  // row's own message.
  const struct {
    const char* what;
    std::int32_t y;
    std::int32_t width;
    const char* reason;
  } cases[] = {
      {"a row above the extent", 0, 3, "row 0 lies outside the griderator's rows 1 to 2"},
      {"a row below the extent", 3, 3, "row 3 lies outside the griderator's rows 1 to 2"},
      {"a row of the grid far off", -7, 3, "row -7 lies outside"},
      {"a buffer narrower than the extent", 1, 2, "a row of 2 cells was given for an extent 3 cells wide"},
      {"a buffer wider than the extent", 1, 5, "a row of 5 cells was given for an extent 3 cells wide"},
  };
  for (const auto& c : cases) {
    // Eight cells exceed the widest request, so a run wrongly let through would show as changed
    // -1s, not as a write past the buffer.
    std::vector<std::int32_t> row(8, -1);
    EXPECT_FALSE(ReadRow(*part, c.y, row.data(), c.width)) << c.what;
    EXPECT_EQ(row, std::vector<std::int32_t>(8, -1)) << c.what;  // nothing read
    EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << c.what << ": " << LastError();
    EXPECT_EQ(LastErrorCode(), kErrorInvalidArgument) << c.what;
  }
  // The cast picks the double overload, as a bare nullptr would fit both; row and width are valid,
  // leaving the buffer as the only ground for refusal.
  EXPECT_FALSE(ReadRow(*part, 1, static_cast<double*>(nullptr), 3));
  EXPECT_EQ(LastErrorCode(), kErrorInvalidArgument);
}

}  // namespace
}  // namespace grid9
