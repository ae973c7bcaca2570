// Rows that runs only read: a compressed grid serves them without decoding
// their chunks into the cache, and they still show every cell written
// through other griderators, before and after.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "grid9/errors.h"
#include "grid9/rows.h"
#include "header/byte_order.h"
#include "testing/grid_cells.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using Access = CompressedGridTestAccess;

constexpr std::int32_t kCols = 7;
constexpr std::int32_t kRows = 13;  // chunks of rows 0-3, 4-7, 8-11 and 12
constexpr std::size_t kIndexAt = 4416;

// Runs and literals, some of them negative (stored as runs).
std::int32_t Value(std::int32_t x, std::int32_t y) { return x < 3 ? y * 10 : x * 100 + y - 600; }

std::vector<std::int32_t> Values() {
  std::vector<std::int32_t> v;
  for (std::int32_t y = 0; y < kRows; ++y)
    for (std::int32_t x = 0; x < kCols; ++x) v.push_back(Value(x, y));
  return v;
}

// The ways a host reads a whole grid; each returns the cells in walk order
// (fewer when a read fails).
struct Pattern {
  const char* what;
  std::function<std::vector<std::int32_t>(ReadGriderator&)> read;
};

std::vector<std::int32_t> RowsByReadRow(ReadGriderator& it, bool backwards) {
  std::vector<std::int32_t> all(static_cast<std::size_t>(kCols * kRows));
  for (std::int32_t i = 0; i < kRows; ++i) {
    const std::int32_t y = backwards ? kRows - 1 - i : i;
    if (!ReadRow(it, y, all.data() + y * kCols, kCols)) return {};
  }
  return all;
}

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = {
      {"one run over the grid",
       [](ReadGriderator& it) {
         std::vector<std::int32_t> all(static_cast<std::size_t>(kCols * kRows));
         it.First();
         all.resize(static_cast<std::size_t>(ReadRun(it, all.data(), kCols * kRows)));
         return all;
       }},
      {"a run per row",
       [](ReadGriderator& it) {
         std::vector<std::int32_t> all(static_cast<std::size_t>(kCols * kRows));
         it.First();
         for (std::int32_t y = 0; y < kRows; ++y) {
           if (ReadRun(it, all.data() + y * kCols, kCols) != kCols) return std::vector<std::int32_t>{};
         }
         return all;
       }},
      {"ReadRow, first row to last", [](ReadGriderator& it) { return RowsByReadRow(it, false); }},
      {"ReadRow, last row to first", [](ReadGriderator& it) { return RowsByReadRow(it, true); }},
      {"runs of 5 cells, each followed by a step and a read",
       [](ReadGriderator& it) {
         std::vector<std::int32_t> all;
         it.First();
         while (!it.IsDone()) {
           std::int32_t run[5];
           all.insert(all.end(), run, run + ReadRun(it, run, 5));
           if (it.IsDone()) break;
           std::int32_t v = 0;
           if (!it.GetItem(v)) break;
           all.push_back(v);
           it.Next();
         }
         return all;
       }},
  };
  return patterns;
}

// The grids a run may read: an opened file (also for a hillshade layer) and
// a grid being created, whose cells are written before the test.
struct Kind {
  const char* what;
  std::function<std::unique_ptr<CompressedMemFileGrid>(const std::string& path)> open;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"opened",
       [](const std::string& path) {
         testing::WriteCompressedFile(path, GridPosition(kCols, kRows), Values());
         return std::make_unique<CompressedMemFileGrid>(path.c_str(), kRunLength, false);
       }},
      {"opened for a hillshade layer",
       [](const std::string& path) {
         testing::WriteCompressedFile(path, GridPosition(kCols, kRows), Values());
         return std::make_unique<CompressedMemFileGrid>(path.c_str(), kRunLength, true);
       }},
      {"created",
       [](const std::string& path) {
         std::unique_ptr<CompressedMemFileGrid> grid = testing::CreateCompressed(path, GridPosition(kCols, kRows));
         std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
         const std::vector<std::int32_t> values = Values();
         it->First();
         EXPECT_EQ(WriteRun(*it, values.data(), kCols * kRows), kCols * kRows);
         return grid;
       }},
  };
  return kinds;
}

void Write(CompressedMemFileGrid& grid, GridPosition p, std::int32_t v, std::vector<std::int32_t>* expected) {
  std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
  ASSERT_TRUE(it->SetItem(p, v)) << LastError();
  (*expected)[static_cast<std::size_t>(p.y * kCols + p.x)] = v;
}

TEST(ReadOnlyRowsTest, RunsReadBackCellsWrittenThroughOtherGriderators) {
  for (const Kind& kind : Kinds()) {
    for (const Pattern& pattern : Patterns()) {
      SCOPED_TRACE(std::string(kind.what) + ", " + pattern.what);
      testing::TempDir dir;
      std::unique_ptr<CompressedMemFileGrid> grid = kind.open(dir.File("g.grid9"));
      ASSERT_TRUE(grid->IsOpen()) << LastError();
      std::unique_ptr<ReadGriderator> reader(grid->GetReadIterator());
      std::vector<std::int32_t> expected = Values();

      // Written before the reader reads: chunk 1, which nothing read yet,
      // and chunk 0, where the reader stands.
      Write(*grid, GridPosition(1, 5), 4242, &expected);
      Write(*grid, GridPosition(6, 2), -9, &expected);
      EXPECT_EQ(pattern.read(*reader), expected);

      // Written after: chunks that the reader has only read (the last two
      // among them), in the row it read last and in others.
      Write(*grid, GridPosition(6, 9), -77, &expected);
      Write(*grid, GridPosition(0, 12), 31, &expected);
      Write(*grid, GridPosition(3, 0), 5, &expected);
      Write(*grid, GridPosition(4, 6), 6, &expected);
      EXPECT_EQ(pattern.read(*reader), expected);
      // A second reader, and a walk that reads cell by cell, agree.
      std::unique_ptr<ReadGriderator> other(grid->GetReadIterator());
      EXPECT_EQ(pattern.read(*other), expected);
      EXPECT_EQ(testing::ReadCells(*grid), expected);
    }
  }
}

TEST(ReadOnlyRowsTest, RunsLeaveTheChunksTheyOnlyReadOutOfTheCache) {
  for (const Pattern& pattern : Patterns()) {
    SCOPED_TRACE(pattern.what);
    testing::TempDir dir;
    const std::string path = dir.File("g.grid9");
    testing::WriteCompressedFile(path, GridPosition(kCols, kRows), Values());
    CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
    ASSERT_TRUE(grid.IsOpen());
    std::unique_ptr<ReadGriderator> reader(grid.GetReadIterator());
    EXPECT_EQ(pattern.read(*reader), Values());
    // Runs alone decode nothing into the cache; the walk's first row was
    // entered when the walk began, and cell reads enter their rows.
    const bool steps = std::string(pattern.what).find("step") != std::string::npos;
    const std::vector<bool> loaded = Access::Loaded(grid);
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_TRUE(loaded[0]);
    for (std::size_t c = 1; c < loaded.size(); ++c) EXPECT_EQ(loaded[c], steps) << "chunk " << c;
  }
}

TEST(ReadOnlyRowsTest, RunsOverADamagedChunkFailWithItsReason) {
  testing::TempDir dir;
  const std::string path = dir.File("g.grid9");
  testing::WriteCompressedFile(path, GridPosition(kCols, kRows), Values());
  const std::vector<std::uint8_t> good = testing::ReadBytes(path);
  ASSERT_EQ(testing::U16At(good, kIndexAt), 4);
  const std::size_t entry = kIndexAt + 8 + 8 * 1;  // chunk 1: offset, then length
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"bad offset", entry, 0xFFFFFFFFu},
      {"one word short", entry + 4, testing::U32At(good, entry + 4) - 1},
      {"words past the file's end", entry + 4, 0x00FFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = good;
    le::StoreU32(bytes.data() + c.at, c.value);
    testing::WriteBytes(path, bytes);
    std::string reason;
    {
      // The reason a cell read gives.
      CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
      ASSERT_TRUE(grid.IsOpen());
      std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
      std::int32_t v = 0;
      ASSERT_FALSE(it->GetItem(GridPosition(0, 5), v));
      reason = LastError();
      ASSERT_NE(reason.find("chunk 1"), std::string::npos) << reason;
    }
    CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
    ASSERT_TRUE(grid.IsOpen());
    std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
    std::vector<std::int32_t> cells(static_cast<std::size_t>(kCols * kRows));
    // Another reason first, so that the one below is the run's own.
    const auto otherReason = [&] {
      EXPECT_FALSE(ReadRow(*it, -5, cells.data(), kCols));
      EXPECT_NE(LastError(), reason);
    };
    otherReason();
    it->First();
    EXPECT_EQ(ReadRun(*it, cells.data(), kCols * kRows), 4 * kCols);
    EXPECT_EQ(it->CurrentPosition(), GridPosition(0, 4));
    EXPECT_EQ(LastError(), reason);
    EXPECT_TRUE(Access::Loaded(grid)[1]);  // the cache holds its fault
    otherReason();
    EXPECT_FALSE(ReadRow(*it, 6, cells.data(), kCols));
    EXPECT_EQ(LastError(), reason);
    // The chunks after it read as before.
    ASSERT_TRUE(ReadRow(*it, 9, cells.data(), kCols)) << LastError();
    EXPECT_EQ(cells[3], Value(3, 9));
  }
}

}  // namespace
}  // namespace grid9
