// Grids read from a source of bytes: the same cells, header and hillshade
// layer as the path-based open, a bounded cache, clean failures on damaged
// bytes and failing sources, and no file made anywhere.
#include "grid9/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "header/byte_order.h"
#include "source/source_grid.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

// A file's bytes in memory. Counts what it gives; fails (or gives short
// reads) from a byte offset on when asked to.
class MemorySource final : public ByteSource {
 public:
  // Takes the bytes by value, so a test can hand over its own vector and keep it unchanged, or
  // damage a copy.
  explicit MemorySource(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  std::uint64_t Size() override { return bytes.size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) override {
    ++reads;
    // The offset is checked first so that the subtraction cannot wrap. With 100 bytes, a read of
    // 20 at offset 90 is refused because 20 is more than the 10 left, and the sum offset + n is
    // never formed for a wild offset.
    if (offset > bytes.size() || n > bytes.size() - offset) {
      // Returning false alone could be taken for an ordinary read error and handled quietly. The
      // recorded failure makes the running test fail however the grid reacts, and the damage tests
      // below rely on this to catch reads outside the source.
      ADD_FAILURE() << "read past the source: " << offset << " + " << n << " of " << bytes.size();
      return false;
    }
    // A read that ends exactly at failFrom still succeeds: with failFrom 100, 80 + 20 passes and
    // 80 + 21 fails.
    if (failFrom != UINT64_MAX && offset + n > failFrom) {
      // Copies the part before failFrom yet still reports failure, so a caller that ignores the
      // result would work on a half-filled buffer. The conditional keeps the length at 0 when the
      // read starts at or after failFrom, where the subtraction would wrap.
      if (shortReads) std::memcpy(out, bytes.data() + offset, failFrom > offset ? failFrom - offset : 0);
      return false;
    }
    std::memcpy(out, bytes.data() + offset, n);
    // Reached only by whole reads, so failed and short ones add nothing to the count.
    given += n;
    return true;
  }
  // The failure tests look for this name in LastError.
  const char* Name() const override { return "memory.grid9"; }

  std::vector<std::uint8_t> bytes;
  std::uint64_t failFrom = UINT64_MAX;  // reads reaching this byte fail
  bool shortReads = false;              // ... after copying what lies before it
  std::uint64_t given = 0;
  int reads = 0;
};

// The value depends on the position alone, so a test can check a cell without keeping a copy of
// the grid. (0, 0) gives 0 % 97 and so has no value, while (1, 0) gives 7 and so holds 13. Values
// turn negative where y * 5 exceeds x * 13.
std::int32_t Cell(std::int32_t x, std::int32_t y) { return (x * 7 + y * 31) % 97 == 0 ? kNoValue : x * 13 - y * 5; }

struct Kind {
  const char* name;
  CellCompression compression;
  CellFormat format;
  GridClass gridClass;
  bool hillshade;
};

// Writes a grid of size with Cell's values (halved for doubles), and a
// hillshade layer of x - y when asked.
void MakeGrid(const std::string& path, const Kind& k, GridPosition size) {
  ColorInflections colors;
  std::memset(&colors, 0, sizeof colors);
  char label[] = "forest";
  colors.count = 1;
  if (k.gridClass == kClassified) colors.descriptions[0] = label;
  {
    // The inner block ends the lives of the griderator and then the grid before the hillshade step
    // below opens the same path.
    std::unique_ptr<WriteGrid> g(CreateGridFile(path.c_str(), size, -300.0, 500.0, k.format, k.compression,
                                                k.gridClass, "utm 33", 1, 2, 3, 4, &colors, 0, kBlack));
    // A failed ASSERT returns from MakeGrid only, which is why it is void. The calling test runs
    // on and meets the problem at its own open.
    ASSERT_NE(g, nullptr) << LastError();
    std::unique_ptr<WriteGriderator> it(g->GetWriteIterator());
    std::vector<double> row(static_cast<std::size_t>(size.x));
    for (std::int32_t y = 0; y < size.y; ++y) {
      for (std::int32_t x = 0; x < size.x; ++x) {
        const std::int32_t c = Cell(x, y);
        // Halving gives fractions that long cells could not hold: Cell(1, 0) is 13 and is written
        // as 6.5. kNoValue is left whole, since half of it would be an ordinary number.
        row[static_cast<std::size_t>(x)] = k.format == kDoubleCells && c != kNoValue ? c / 2.0 : c;
      }
      // There is no MoveTo between rows: each run goes on where the last one ended, so rows must
      // be written in order and in full.
      ASSERT_EQ(WriteRun(*it, row.data(), size.x), size.x);
    }
  }
  if (!k.hillshade) return;
  HillshadeGrid* layer = nullptr;
  std::unique_ptr<ReadGrid> g(AddHillshadeToGridFile(path.c_str(), &layer));
  ASSERT_NE(g, nullptr) << LastError();
  std::vector<std::int16_t> shade(static_cast<std::size_t>(size.x));
  for (std::int32_t y = 0; y < size.y; ++y) {
    // x - y is below 0 left of the diagonal, so the sign of the shade values is tested too. A 45 x
    // 37 grid gives -36 to 44.
    for (std::int32_t x = 0; x < size.x; ++x) shade[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(x - y);
    ASSERT_TRUE(layer->SetItems(GridPosition(0, y), shade.data(), size.x));
  }
}

// Reads the whole grid in one run that crosses the row ends. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<double> AllCells(ReadGrid& g) {
  std::unique_ptr<ReadGriderator> it(g.GetReadIterator());
  // The cast comes before the product, so the multiplication is done in size_t.
  std::vector<double> cells(static_cast<std::size_t>(g.Size().x) * g.Size().y);
  EXPECT_EQ(ReadRun(*it, cells.data(), static_cast<std::int32_t>(cells.size())), static_cast<std::int32_t>(cells.size()))
      << LastError();
  return cells;
}

TEST(SourceGrid, ReadsWhatThePathOpenReadsAndMakesNoFile) {
  const Kind kinds[] = {
      {"plain", kUncompressed, kLongCells, kContinuous, false},
      {"plain doubles", kUncompressed, kDoubleCells, kContinuous, false},
      {"rle", kRunLength, kLongCells, kContinuous, false},
      {"scaled", kScaledRunLength, kLongCells, kContinuous, false},
      {"rle classified", kRunLength, kLongCells, kClassified, false},
      {"rle hillshaded", kRunLength, kLongCells, kContinuous, true},
      {"plain hillshaded", kUncompressed, kLongCells, kContinuous, true},
  };
  const GridPosition size(45, 37);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    testing::TempDir dir;
    const std::string path = dir.File("g.grid9");
    MakeGrid(path, k, size);
    std::unique_ptr<ReadGrid> byPath(OpenGridFile(path.c_str()));
    ASSERT_NE(byPath, nullptr) << LastError();
    // Listed after the path open, so whatever that open leaves in the directory is already counted
    // and a later difference comes from the source grid.
    const std::vector<std::string> before = dir.Entries();
    // A cache smaller than the grid, so that blocks come and go.
    SourceOpenOptions options;
    // 45 x 37 long cells of four bytes take 6660 bytes, over three times this bound.
    options.cacheBytes = 2048;
    std::unique_ptr<ReadGrid> bySource(OpenGridSource(OpenFileSource(path.c_str()), &options));
    ASSERT_NE(bySource, nullptr) << LastError();
    EXPECT_EQ(dir.Entries(), before);

    EXPECT_EQ(bySource->Size(), byPath->Size());
    EXPECT_EQ(bySource->DataFormat(), byPath->DataFormat());
    EXPECT_EQ(bySource->Compression(), byPath->Compression());
    EXPECT_EQ(bySource->Class(), byPath->Class());
    double lo = 0, hi = 0;
    bySource->GetMinVal(lo);
    bySource->GetMaxVal(hi);
    // The limits are those given at creation, not ones found in the cells: Cell(44, 0) is 572,
    // above 500.
    EXPECT_EQ(lo, -300.0);
    EXPECT_EQ(hi, 500.0);
    char cs[64];
    bySource->GetCoordSys(cs, sizeof cs);
    EXPECT_STREQ(cs, "utm 33");
    ColorInflections colors;
    bySource->GetColors(&colors);
    if (k.gridClass == kClassified) {
      EXPECT_STREQ(colors.descriptions[0], "forest");
    }

    EXPECT_EQ(AllCells(*bySource), AllCells(*byPath));
    // Cell by cell, backwards, through positional reads.
    std::unique_ptr<ReadGriderator> a(bySource->GetReadIterator());
    std::unique_ptr<ReadGriderator> b(byPath->GetReadIterator());
    for (std::int32_t y = size.y - 1; y >= 0; y -= 3) {
      for (std::int32_t x = size.x - 1; x >= 0; x -= 4) {
        // The two start out different, so a GetItem that returned true without storing a value
        // would not pass as a match.
        double va = 1, vb = 2;
        ASSERT_TRUE(a->GetItem(GridPosition(x, y), va)) << LastError();
        ASSERT_TRUE(b->GetItem(GridPosition(x, y), vb));
        EXPECT_EQ(va, vb) << x << "," << y;
      }
    }
    // A rectangle, and cells that cannot be written.
    std::unique_ptr<ReadGriderator> part(bySource->GetReadIterator(GridRect(GridPosition(3, 30), GridPosition(5, 7))));
    // Different start values again, for the same reason as above.
    std::int32_t v = 0, w = 1;
    ASSERT_TRUE(part->GetItem(v));
    ASSERT_TRUE(b->GetItem(GridPosition(3, 30), w));
    EXPECT_EQ(v, w);
    // The cast to a reference throws if the griderator has no writing side, so this checks both
    // that the side exists and that it refuses to write.
    EXPECT_FALSE(dynamic_cast<WriteGriderator&>(*part).SetItem(std::int32_t{1}));
    std::unique_ptr<ReadGriderator> outside(bySource->GetReadIterator(GridRect(GridPosition(40, 0), GridPosition(6, 1))));
    // Columns 40 to 45 reach one past the last column, 44. The result is a griderator that is done
    // from the start, not a null pointer.
    EXPECT_TRUE(outside->IsDone());

    EXPECT_EQ(bySource->HasHillshade(), k.hillshade);
    std::vector<std::int16_t> sa(static_cast<std::size_t>(size.x)), sb(sa.size());
    // Without a layer the call must return false, so the expected result is the kind's own flag.
    EXPECT_EQ(bySource->GetHSValues(GridPosition(0, 20), sa.data(), size.x), k.hillshade);
    if (k.hillshade) {
      ASSERT_TRUE(byPath->GetHSValues(GridPosition(0, 20), sb.data(), size.x));
      EXPECT_EQ(sa, sb);
      std::int16_t one = 0;
      ASSERT_TRUE(bySource->GetHSValue(GridPosition(44, 36), one));
      EXPECT_EQ(one, 44 - 36);
      // Column 45 is the first outside the grid, right beside the last cell read above.
      EXPECT_FALSE(bySource->GetHSValue(GridPosition(45, 36), one));
    }
    // Hood reads through the source's rows as through any griderator.
    RectHoodShape shape(1, 2), shapeByPath(1, 2);
    // Each hood has its own shape, and the centre is set through the shape before First starts the
    // walk.
    Hood hood(*bySource, shape);
    Hood hoodByPath(*byPath, shapeByPath);
    shape.SetCenter(GridPosition(10, 10));
    shapeByPath.SetCenter(GridPosition(10, 10));
    std::vector<double> wa, wb;
    for (hood.First(); !hood.IsDone(); hood.Next()) {
      double c = 0;
      hood.GetItem(c);
      wa.push_back(c);
    }
    for (hoodByPath.First(); !hoodByPath.IsDone(); hoodByPath.Next()) {
      double c = 0;
      hoodByPath.GetItem(c);
      wb.push_back(c);
    }
    // Compares the order of the cells as well as their values.
    EXPECT_EQ(wa, wb);
    a.reset();
    part.reset();
    EXPECT_EQ(dir.Entries(), before);
  }
}

// A file cut into its hillshade layer is refused, as OpenGridFile refuses it.
TEST(SourceGrid, AHillshadeLayerOutsideTheFileIsRefused) {
  testing::TempDir dir;
  const std::string path = dir.File("h.grid9");
  MakeGrid(path, Kind{"rle hillshaded", kRunLength, kLongCells, kContinuous, true}, GridPosition(20, 10));
  std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  bytes.resize(bytes.size() - 10);
  EXPECT_EQ(OpenGridSource(new MemorySource(bytes)), nullptr);
  // Checks the reason too, so that a refusal on other grounds does not pass.
  EXPECT_NE(std::string(LastError()).find("its hillshade layer needs"), std::string::npos) << LastError();
}

class SourceFixture : public ::testing::Test {
 protected:
  // A run-length grid of 300 x 200 cells: 51 chunks of 4 rows, 4800 bytes
  // of cells each.
  void SetUp() override {
    path = dir.File("g.grid9");
    MakeGrid(path, Kind{"rle", kRunLength, kLongCells, kContinuous, false}, GridPosition(300, 200));
    bytes = testing::ReadBytes(path);
  }
  // The grid takes the source as a raw pointer. Tests that keep the pointer to read its counts or
  // change failFrom do so only while the grid is open.
  std::unique_ptr<ReadGrid> Open(MemorySource* source, std::size_t cacheBytes = kDefaultSourceCacheBytes) {
    SourceOpenOptions options;
    options.cacheBytes = cacheBytes;
    return std::unique_ptr<ReadGrid>(OpenGridSource(source, &options));
  }

  testing::TempDir dir;
  std::string path;
  std::vector<std::uint8_t> bytes;
};

TEST_F(SourceFixture, CacheStaysWithinItsBoundAndRowsReadOnlyTheirChunks) {
  auto* source = new MemorySource(bytes);
  // 24000 bytes, a tenth of the 240000 that all the cells take.
  const std::size_t bound = 5 * 4800;
  std::unique_ptr<ReadGrid> g = Open(source, bound);
  ASSERT_NE(g, nullptr) << LastError();
  const std::uint64_t atOpen = source->given;
  EXPECT_LT(atOpen, 4416u + 8 + 8 * 51 + 134976u);  // header area and index only

  // One row in the middle: its chunk, and no more than the chunks read along.
  std::unique_ptr<ReadGriderator> it(g->GetReadIterator(GridRect(GridPosition(0, 101), GridPosition(300, 1))));
  std::vector<std::int32_t> row(300);
  // Row 101 lies in chunk 25, which holds rows 100 to 103.
  ASSERT_EQ(ReadRun(*it, row.data(), 300), 300);
  EXPECT_EQ(row[7], Cell(7, 101));
  EXPECT_LT(source->given - atOpen, (bytes.size() - atOpen) / 4);
  EXPECT_LE(SourceCacheBytes(*g), bound);
  // Released so that only the two griderators below hold blocks; a third could push the total past
  // the bound checked at the end.
  it.reset();

  // Every row, twice, with two griderators at once: the cache never holds
  // more than its bound and the two blocks they stand on.
  std::unique_ptr<ReadGriderator> first(g->GetReadIterator());
  std::unique_ptr<ReadGriderator> second(g->GetReadIterator());
  std::size_t most = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int32_t y = 0; y < 200; ++y) {
      ASSERT_TRUE(first->MoveTo(GridPosition(0, y)));
      ASSERT_EQ(ReadRun(*first, row.data(), 300), 300) << LastError();
      ASSERT_EQ(row[299], Cell(299, y));
      // Runs from the bottom up while the first runs down, so the two mostly need different chunks
      // and compete for the cache.
      ASSERT_TRUE(second->MoveTo(GridPosition(5, 199 - y)));
      std::int32_t v = 0;
      ASSERT_TRUE(second->GetItem(v));
      ASSERT_EQ(v, Cell(5, 199 - y));
      most = std::max(most, SourceCacheBytes(*g));
    }
  }
  // 24000 + 9600 = 33600 bytes.
  EXPECT_LE(most, bound + 2 * 4800);
  // Shows that the cache is really used: one that kept nothing would meet the upper bound as well.
  EXPECT_GT(most, bound / 2);
  // Blocks were dropped and read again.
  EXPECT_GT(source->given, 2 * (bytes.size() - atOpen));
}

TEST_F(SourceFixture, FailingSourcesGiveClearFailures) {
  // At the open: every cut of the header area and index fails the open.
  for (std::uint64_t cut : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{4416}, std::uint64_t{4420}}) {
    for (bool shortRead : {false, true}) {
      auto* source = new MemorySource(bytes);
      // 0 fails the first read, 4416 is where the index starts, and 4420 falls inside the eight
      // bytes before its first entry.
      source->failFrom = cut;
      source->shortReads = shortRead;
      EXPECT_EQ(Open(source), nullptr);
      EXPECT_NE(std::string(LastError()).find("memory.grid9"), std::string::npos) << LastError();
    }
  }
  // Later: the rows of the chunks the source cannot give fail with the
  // reason; the others read; a source that recovers is asked again.
  auto* source = new MemorySource(bytes);
  std::unique_ptr<ReadGrid> g = Open(source);
  ASSERT_NE(g, nullptr) << LastError();
  // Set only after the open, so the header and index have already been read and just the later
  // chunks are lost.
  source->failFrom = bytes.size() / 2;
  std::unique_ptr<ReadGriderator> it(g->GetReadIterator());
  std::vector<std::int32_t> cells(300 * 200);
  const std::int32_t got = ReadRun(*it, cells.data(), 300 * 200);
  EXPECT_GT(got, 0);
  EXPECT_LT(got, 300 * 200);
  EXPECT_NE(std::string(LastError()).find("cannot be read"), std::string::npos) << LastError();
  std::int32_t v = 0;
  EXPECT_FALSE(it->GetItem(v));
  source->failFrom = UINT64_MAX;
  // Row 199 is in the last chunk, which the source could not give before. Reading it now shows
  // that the earlier failure was not kept.
  ASSERT_TRUE(it->MoveTo(GridPosition(0, 199)));
  ASSERT_TRUE(it->GetItem(v)) << LastError();
  EXPECT_EQ(v, Cell(0, 199));
  EXPECT_EQ(OpenGridSource(nullptr), nullptr);
  EXPECT_EQ(OpenFileSource(dir.File("missing.grid9").c_str()), nullptr);
}

TEST_F(SourceFixture, DamagedIndexAndChunksFailCleanly) {
  const std::size_t indexAt = 4416;
  // An eight-byte head comes before the entries, and each entry takes eight bytes: the offset,
  // then the count of words. Entry 3 is at 4416 + 8 + 24 = 4448.
  const std::size_t entry3 = indexAt + 8 + 8 * 3;
  struct Case {
    const char* what;
    std::size_t at;
    // Not used by the case at entry3 + 4, which lowers the stored count by one instead.
    std::uint32_t value;
    // Damage to a single entry leaves the open working and shows only when that chunk is read.
    bool opens;
    const char* reason;
  };
  // Three rows per chunk are too few because 51 x 3 covers 153 of the 200 rows, where 51 x 4
  // covers 204. 0x80000000 is negative as a signed offset; 0x7FFFFFF0 is positive but far past the
  // end.
  const Case cases[] = {
      {"header counts otherwise", 64, 50, false, "its header counts 50 chunks, its chunk index 51"},
      {"zero rows per chunk", indexAt + 2, 0, false, "zero rows per chunk"},
      {"too few chunks", indexAt + 2, 3, false, "too few chunks"},
      {"negative offset", entry3, 0x80000000u, true, "chunk 3 is damaged (its index entry is not valid)"},
      {"words past the end", entry3, 0x7FFFFFF0u, true, "chunk 3 is damaged (its words run past the end of the file)"},
      {"one word short", entry3 + 4, 0, true, "chunk 3 is damaged (its words describe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged = bytes;
    if (c.at == indexAt + 2) {
      // The field is 16 bits wide, and a 32-bit store would also overwrite the two bytes after it.
      le::StoreU16(damaged.data() + c.at, static_cast<std::uint16_t>(c.value));
    } else if (c.at == entry3 + 4) {
      le::StoreU32(damaged.data() + c.at, le::LoadU32(damaged.data() + c.at) - 1);
    } else {
      le::StoreU32(damaged.data() + c.at, c.value);
    }
    std::unique_ptr<ReadGrid> g = Open(new MemorySource(damaged));
    ASSERT_EQ(g != nullptr, c.opens) << LastError();
    if (!c.opens) {
      EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << LastError();
      continue;
    }
    std::unique_ptr<ReadGriderator> it(g->GetReadIterator());
    std::vector<std::int32_t> cells(300 * 200);
    // The run stops at the first cell of row 12, where chunk 3 begins, after 3600 cells.
    EXPECT_EQ(ReadRun(*it, cells.data(), 300 * 200), 3 * 4 * 300);  // chunks 0 to 2
    EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << LastError();
    ASSERT_TRUE(it->MoveTo(GridPosition(0, 16)));  // chunk 4 reads as ever
    std::int32_t v = 0;
    ASSERT_TRUE(it->GetItem(v)) << LastError();
    EXPECT_EQ(v, Cell(0, 16));
  }
  // Every cut of the file, and every byte of its front flipped: an open
  // that fails or reads that fail, never a read outside the source.
  std::vector<std::int32_t> cells(300 * 200);
  // Steps by 7 bytes through the header and index, then by 997 through the chunks to keep the run
  // short. The whole file is never a case, so each part lacks at least one byte.
  for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 5000 ? 7 : 997) {
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::unique_ptr<ReadGrid> g = Open(new MemorySource(part));
    if (g == nullptr) continue;
    std::unique_ptr<ReadGriderator> it(g->GetReadIterator());
    // A cut file may still open, but it must not yield all its cells.
    EXPECT_LT(ReadRun(*it, cells.data(), 300 * 200), 300 * 200) << cut;
  }
  for (std::size_t at = 0; at < 4416 + 8 + 8 * 51 + 64; at += 3) {
    std::vector<std::uint8_t> flipped = bytes;
    // The mask has bits set, so the byte always changes.
    flipped[at] ^= 0xA5;
    // 4096 bytes is less than one chunk's 4800, so the cache is also tried with a bound below a
    // single block.
    std::unique_ptr<ReadGrid> g = Open(new MemorySource(flipped), 4096);
    if (g == nullptr) continue;
    std::unique_ptr<ReadGriderator> it(g->GetReadIterator());
    // No result is expected, since a flipped byte may or may not matter to the cells. The run asks
    // for no more than the vector holds, whatever size the changed header claims.
    if (it != nullptr) ReadRun(*it, cells.data(), 300 * 200);
  }
}

}  // namespace
}  // namespace grid9
