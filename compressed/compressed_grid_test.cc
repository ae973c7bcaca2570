/*
 * Checks creation, reopening, hillshade extension, abandonment and failure of run-length grids,
 * both through griderators and byte by byte in the finished files. Every test works in a fresh
 * TempDir, so the directory listing shows whether a cache ("dcm") or output ("rvx") temporary is
 * left behind. Cells written through a griderator go to the cache; encoding and the rename onto
 * the target happen only when the grid is closed. Many tests therefore hold the grid in an inner
 * block and look at the file after it. The expected offsets follow from the header, then an index
 * of 8 bytes plus 8 per chunk, then the 32-bit words.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/compressed.h"
#include "grid9/gridfile.h"
#include "platform/mapped_file.h"
#include "grid9/errors.h"
#include "testing/test_util.h"
#include "testing/grid_cells.h"

namespace grid9 {
namespace {

using testing::CreateCompressed;
using testing::ReadBytes;
using testing::TempDir;
using testing::U16At;
using testing::U32At;
using testing::WriteCompressedFile;
using Access = CompressedGridTestAccess;

// Entries of dir whose names start with prefix.
std::vector<std::string> WithPrefix(const TempDir& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& name : dir.Entries()) {
    // A name shorter than the prefix is compared over its own length and comes out unequal, so
    // short names need no separate check.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}


TEST(CompressedGridTest, AllZeroGridBecomesTheExpectedFile) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  {
    // The grid lives in an inner block because its destructor closes it, and closing is what
    // encodes the cells and gives the target its name.
    std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, GridPosition(3, 2));
    ASSERT_TRUE(grid->IsOpen());
    // 3 × 2 cells of 4 bytes are 24. Cells are numbered row by row, so (2, 1) is 1 * 3 + 2 = 5.
    EXPECT_EQ(Access::SizeofRawData(*grid), 24);
    EXPECT_EQ(Access::CellOffset(*grid, GridPosition(2, 1)), 5);
    EXPECT_TRUE(Access::Loaded(*grid).empty());  // a created grid has no chunks to decode

    // Nothing at the target's name yet; beside it the cache and the output.
    EXPECT_EQ(dir.Entries().size(), 2u);
    EXPECT_FALSE(testing::Exists(path));
    const std::vector<std::string> cache = WithPrefix(dir, "dcm");
    const std::vector<std::string> output = WithPrefix(dir, "rvx");
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(testing::FileSize(dir.File(cache[0])), 24u);
    EXPECT_EQ(testing::FileSize(dir.File(output[0])), 0u);  // it grows as the cells are encoded at close
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});

  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  // The index starts at 4416 and takes 8 + 1 * 8 = 16 bytes, which puts the data at 4432. Six
  // equal cells make one run of two words, 8 bytes, and 4432 + 8 = 4440.
  ASSERT_EQ(bytes.size(), 4440u);
  const std::vector<std::uint8_t> tail(bytes.begin() + 4416, bytes.end());
  // Numbers are little-endian. The last row is the run word 0xE0000006, which is 0xE0000000 plus
  // the count of 6, followed by the repeated value 0.
  const std::vector<std::uint8_t> expected = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,   // N 1, K 4
                                              0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,   // offset 0, length 2
                                              0x06, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00};  // 6 × 0
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(U32At(bytes, 92), 0u);  // no extended header

  GridHeader header;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), header));
  EXPECT_EQ(header.Compression(), kRunLength);
  EXPECT_EQ(header.DataFormat(), kLongCells);
  EXPECT_EQ(header.Size(), GridPosition(3, 2));
  EXPECT_EQ(header.NumIndexEntries(), 1u);
  EXPECT_EQ(header.OffsetToIndex(), 4416);
  EXPECT_EQ(header.OffsetToData(), 4432u);
  EXPECT_FALSE(header.HasHillshade());
}

// With 4 rows a chunk, WriteOutput's chunk count is (8 + 4) / 4 = 3: rows 0 to 3, rows 4 to 7, and
// a last chunk without rows. The row count being a multiple of 4 is what leaves that chunk empty,
// and it still needs an index entry.
TEST(CompressedGridTest, ChunksFollowOneAnotherAndTheLastMayBeEmpty) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  std::vector<std::int32_t> values;
  for (int i = 0; i < 16; ++i) values.push_back(i < 8 ? 5 : i);  // 2 × 8: one run, then literals
  WriteCompressedFile(path, GridPosition(2, 8), values);

  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(U16At(bytes, 4416), 3);
  EXPECT_EQ(U16At(bytes, 4418), 4);
  EXPECT_EQ(U32At(bytes, 4420), 0u);  // reserved
  // Entries are pairs of offset and length, 8 bytes apart after the 8-byte start of the index.
  // Both are counted in 32-bit words from the start of the data, not in bytes.
  const std::uint32_t e[3][2] = {{U32At(bytes, 4424), U32At(bytes, 4428)},
                                 {U32At(bytes, 4432), U32At(bytes, 4436)},
                                 {U32At(bytes, 4440), U32At(bytes, 4444)}};
  EXPECT_EQ(e[0][0], 0u);
  EXPECT_EQ(e[0][1], 2u);  // 5 × 8
  EXPECT_EQ(e[1][0], 2u);
  EXPECT_EQ(e[1][1], 8u);  // 8 literals
  // The empty chunk starts where the words of the other two end, 2 + 8 = 10, and adds none.
  EXPECT_EQ(e[2][0], 10u);
  EXPECT_EQ(e[2][1], 0u);
  // The index takes 8 + 3 * 8 = 32 bytes here.
  const std::size_t data = 4416 + 32;
  EXPECT_EQ(bytes.size(), data + 4 * 10);
  EXPECT_EQ(U32At(bytes, data), 0xE0000008u);
  EXPECT_EQ(U32At(bytes, data + 4), 5u);
  // This is the first word of chunk 1, a cell that holds 8, and not a count: a literal of this
  // kind is stored as its own value with no word in front of it.
  EXPECT_EQ(U32At(bytes, data + 8), 8u);

  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_EQ(Access::InputChunks(grid), 3);
  EXPECT_EQ(testing::ReadCells(grid), values);
}

// The header of a classified grid is longer, so the index moves from 4416 to 134976. Ten rows give
// (10 + 4) / 4 = 3 chunks and a 32-byte index, hence data at 135008.
TEST(CompressedGridTest, ClassifiedGridPlacesTheIndexAfterTheTable) {
  TempDir dir;
  const std::string path = dir.File("c.grd");
  { ASSERT_TRUE(CreateCompressed(path, GridPosition(3, 10), kRunLength, kClassified)->IsOpen()); }
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(U16At(bytes, 134976), 3);
  EXPECT_EQ(U16At(bytes, 134978), 4);
  // Data at 135008: chunk 0 is one run of the 12 zero cells.
  EXPECT_EQ(U32At(bytes, 135008), 0xE000000Cu);
  GridHeader header;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), header));
  EXPECT_EQ(header.OffsetToData(), 135008u);
  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_EQ(grid.Class(), kClassified);
  EXPECT_EQ(testing::ReadCells(grid), std::vector<std::int32_t>(30, 0));
}

// Runs, literals and the extremes of the 32-bit range are mixed to try the encoder's choices. The
// seed is fixed, so a failure repeats with the same cells.
TEST(CompressedGridTest, CellsSurviveCreateAndOpen) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  const GridPosition size(37, 23);
  std::vector<std::int32_t> values;
  std::uint32_t state = 12345;
  for (int i = 0; i < size.x * size.y; ++i) {
    // Unsigned arithmetic wraps by definition, so this generator has no undefined overflow.
    state = state * 1103515245u + 12345u;
    // Run words begin at 0xE0000000. As a cell, -536870912 has just that bit pattern and -1 lies
    // above it, so they must not be read back as runs; -536870913 is 0xDFFFFFFF, the last pattern
    // below. Three zeros in ten picks make short runs likely.
    const std::int32_t pick[] = {0, 0, 0, -1, INT32_MIN, INT32_MAX, -536870912, -536870913, 7,
                                 static_cast<std::int32_t>(state)};
    // The low bits of such a generator repeat after short periods, so the pick is taken from the
    // higher ones.
    values.push_back(pick[(state >> 16) % 10]);
  }
  WriteCompressedFile(path, size, values);

  CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_EQ(grid.Size(), size);
  EXPECT_EQ(grid.Compression(), kRunLength);
  EXPECT_EQ(testing::ReadCells(grid), values);
  // Opening makes a cache and no output file.
  EXPECT_FALSE(Access::HasOutputFile(grid));
  // The cache is still there because the grid is open; it goes when the grid closes.
  EXPECT_EQ(WithPrefix(dir, "dcm").size(), 1u);
  EXPECT_TRUE(WithPrefix(dir, "rvx").empty());
}

// Close commits an output only for a grid in ReadWrite mode. One opened from a file takes writes
// into its cache and drops them at the end.
TEST(CompressedGridTest, ReadOnlyGridWritesOnlyItsCache) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  WriteCompressedFile(path, GridPosition(4, 9), std::vector<std::int32_t>(36, 3));
  const std::vector<std::uint8_t> before = ReadBytes(path);
  {
    CompressedMemFileGrid grid(path.c_str(), kRunLength, false);
    ASSERT_TRUE(grid.IsOpen());
    std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
    std::int32_t i = 0;
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(i++);
    std::vector<std::int32_t> expected(36);
    for (int k = 0; k < 36; ++k) expected[k] = k;
    // A second griderator must see the new cells. If a chunk were decoded again after it was
    // written, the 3s from the file would come back.
    EXPECT_EQ(testing::ReadCells(grid), expected);
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
}

TEST(CompressedGridTest, CreatingOverAFileReplacesItOnlyAtTheEnd) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  const std::vector<std::uint8_t> old(100, 0x77);
  testing::WriteBytes(path, old);
  {
    std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, GridPosition(3, 2));
    ASSERT_TRUE(grid->IsOpen());
    // Declared after the grid, so destroyed before it: encoding at close relies on no griderator
    // being left.
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(std::int32_t{9});
    // All cells are set by now, yet the target still has its 100 old bytes, since only the rename
    // at close replaces it.
    EXPECT_EQ(ReadBytes(path), old);
  }
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 4440u);
  EXPECT_EQ(U32At(bytes, 4432), 0xE0000006u);
  EXPECT_EQ(U32At(bytes, 4436), 9u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
}

// The layer goes after the last encoded word at 4440: an extended header of 24 bytes, then 6 cells
// of 2 bytes from 4464, which ends the file at 4476.
TEST(CompressedGridTest, AddingAHillshadeLayerExtendsTheFile) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  { ASSERT_TRUE(CreateCompressed(path, GridPosition(3, 2))->IsOpen()); }
  const std::vector<std::uint8_t> before = ReadBytes(path);
  ASSERT_EQ(before.size(), 4440u);
  {
    CompressedMemFileGrid grid(path.c_str(), kRunLength, true);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_TRUE(grid.HasHillshade());
    EXPECT_EQ(grid.OffsetToHillshade(), 4464u);
    HillshadeGrid& layer = grid;
    for (std::int16_t i = 0; i < 6; ++i) EXPECT_TRUE(layer.SetItem(GridPosition(i % 3, i / 3), i + 100));
    // Column 3 is one past the last, so the call must refuse it. Taken as a plain offset it would
    // land on the first cell of the next row.
    EXPECT_FALSE(layer.SetItem(GridPosition(3, 0), 1));
    std::int16_t v = 0;
    // Cell (2, 1) was set at i = 1 * 3 + 2 = 5, hence 105.
    EXPECT_TRUE(grid.GetHSValue(GridPosition(2, 1), v));
    EXPECT_EQ(v, 105);
    EXPECT_EQ(testing::ReadCells(grid), std::vector<std::int32_t>(6, 0));
  }
  const std::vector<std::uint8_t> after = ReadBytes(path);
  // The layer lands right after the chunk's two words, and the file ends
  // with it.
  ASSERT_EQ(after.size(), 4476u);
  // Bytes 92 to 95 of the header hold the place of the extended header. They are the only header
  // bytes that may change, so the loop below leaves them out.
  EXPECT_EQ(U32At(after, 92), 4440u);
  for (std::size_t i = 0; i < 4416; ++i) {
    if (i < 92 || i >= 96) {
      ASSERT_EQ(after[i], before[i]) << i;
    }
  }
  EXPECT_TRUE(std::equal(before.begin() + 4416, before.end(), after.begin() + 4416));
  // The length is given as 7 so that the zero byte after the text is compared as well.
  EXPECT_EQ(std::memcmp(after.data() + 4440, "HDR EX\0", 7), 0);
  EXPECT_EQ(U16At(after, 4452), 1);
  EXPECT_EQ(U32At(after, 4456), 4464u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(U16At(after, 4464 + 2 * i), 100 + i);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});

  // Opened without asking for a layer: the grid must find it through the offsets now stored in the
  // file.
  CompressedMemFileGrid reopened(path.c_str(), kRunLength, false);
  ASSERT_TRUE(reopened.IsOpen());
  EXPECT_TRUE(reopened.HasHillshade());
  std::int16_t v = 0;
  EXPECT_TRUE(reopened.GetHSValue(GridPosition(1, 1), v));
  EXPECT_EQ(v, 104);
  EXPECT_EQ(testing::ReadCells(reopened), std::vector<std::int32_t>(6, 0));
}

// The file grows by the extended header and the layer only, right after
// the encoded cells, and only those get disk blocks.
TEST(CompressedGridTest, AHillshadeLayerAllocatesOnlyWhatItWrites) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  const GridPosition size(2000, 2000);
  { ASSERT_TRUE(CreateCompressed(path, size)->IsOpen()); }
  const std::uint64_t encoded = testing::FileSize(path);
  // Two bytes a cell make 8,000,000 bytes, half of the 16,000,000 that the raw cells would take.
  const std::int64_t layer = 2 * 2000 * 2000;
  {
    CompressedMemFileGrid grid(path.c_str(), kRunLength, true);
    ASSERT_TRUE(grid.IsOpen());
    HillshadeGrid& shade = grid;
    for (std::int32_t y = 0; y < size.y; ++y) {
      // The values run from -1999 to 1999 and so fit 16 bits.
      for (std::int32_t x = 0; x < size.x; ++x) shade.SetItem(GridPosition(x, y), static_cast<std::int16_t>(x - y));
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The 24 bytes are the extended header between the encoded words and the layer.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), encoded + 24 + layer);
  // st_blocks counts units of 512 bytes whatever the file system's block size. The 64 KiB leave
  // room for rounding and bookkeeping, but not for space as large as the raw cells.
  EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, static_cast<std::int64_t>(encoded) + layer + 64 * 1024);
  std::unique_ptr<ReadGrid> reopened(OpenGridFile(path.c_str()));
  ASSERT_NE(reopened, nullptr);
  std::int16_t v = 0;
  ASSERT_TRUE(reopened->GetHSValue(GridPosition(1999, 3), v));
  EXPECT_EQ(v, 1996);
}

// A layer that cannot be given its blocks, or an abandoned one, leaves the
// file as it was: its length and its bytes.
TEST(CompressedGridTest, AFailedOrAbandonedHillshadeLayerLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  testing::WriteCompressedFile(path, GridPosition(30, 20), std::vector<std::int32_t>(600, 7));
  const std::vector<std::uint8_t> before = ReadBytes(path);
  {
    // The allocation comes after the file has been lengthened and mapped, so this failure also
    // tests that Close cuts the file back to its old length.
    FailFileRangeAllocationForTesting(ENOSPC);
    HillshadeGrid* layer = nullptr;
    std::unique_ptr<ReadGrid> grid(AddHillshadeToGridFile(path.c_str(), &layer));
    // Switched off before the second half, whose open needs the allocation to succeed.
    FailFileRangeAllocationForTesting(0);
    EXPECT_EQ(grid, nullptr);
    EXPECT_NE(std::string(LastError()).find("no room for the hillshade layer"), std::string::npos) << LastError();
  }
  EXPECT_EQ(ReadBytes(path), before);
  {
    CompressedMemFileGrid grid(path.c_str(), kRunLength, true);
    ASSERT_TRUE(grid.IsOpen());
    // This value lands past the old end of the file, so cutting the file back removes it. The
    // header on disk is not written for an abandoned grid.
    static_cast<HillshadeGrid&>(grid).SetItem(GridPosition(1, 1), 5);
    grid.Abandon();
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
}

// Abandon, then delete: nothing is encoded or renamed, the temporaries go,
// an old target keeps its bytes and a new one never appears.
TEST(CompressedGridTest, AnAbandonedCreationLeavesOnlyWhatWasThere) {
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "over an old target" : "new target");
    TempDir dir;
    const std::string path = dir.File("g.grd");
    if (oldTarget) testing::WriteBytes(path, {1, 2, 3});
    {
      std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, GridPosition(500, 500));
      ASSERT_TRUE(grid->IsOpen());
      std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
      for (it->First(); !it->IsDone(); it->Next()) it->SetItem(std::int32_t{4});
      // The griderator must go before the grid does; here it goes even before Abandon.
      it.reset();
      grid->Abandon();
    }
    if (oldTarget) {
      EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
    } else {
      EXPECT_TRUE(dir.Entries().empty());
    }
  }
}

// A target that is not a regular file is refused before anything is made;
// a directory that cannot take the output refuses a new target.
TEST(CompressedGridTest, TargetsThatCannotBeReplacedAreRefused) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(fifo, GridPosition(3, 2));
  EXPECT_FALSE(grid->IsOpen());
  // The whole text is compared: this reason is passed on as it is, without the "cannot write" that
  // other target errors get in front.
  EXPECT_STREQ(LastError(), (fifo + " is not a regular file").c_str());
  grid.reset();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"pipe"});

  const std::string missing = dir.File("no/such/dir/g.grd");
  grid = CreateCompressed(missing, GridPosition(3, 2));
  EXPECT_FALSE(grid->IsOpen());
  EXPECT_NE(std::string(LastError()).find("temporary file in " + dir.File("no/such/dir")), std::string::npos)
      << LastError();
}

// Each case breaks one rule and keeps the others, so the reason shows which check refused it.
// Create makes these checks before it opens the cache, which is why no file appears.
TEST(CompressedGridTest, RefusedCreationsTouchNoFile) {
  struct Case {
    const char* what;
    GridPosition size;
    CellFormat format;
    CellCompression compression;
    const char* reason;  // a part of LastError's text
  };
  const Case cases[] = {
      {"double cells", GridPosition(3, 2), kDoubleCells, kRunLength, "32-bit integer cells only"},
      {"uncompressed kind", GridPosition(3, 2), kLongCells, kUncompressed, "not a run-length kind"},
      {"too wide", GridPosition(32768, 1), kLongCells, kRunLength, "32767"},
      {"negative", GridPosition(-1, 3), kLongCells, kRunLength, "32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("g.grd");
    testing::CaptureStdout quiet;
    std::unique_ptr<CompressedMemFileGrid> grid =
        CreateCompressed(path, c.size, c.compression, kContinuous, 0.0, 0.0, c.format);
    EXPECT_FALSE(grid->IsOpen());
    EXPECT_NE(std::string(LastError()).find(c.reason), std::string::npos) << LastError();
    // A grid that is not open hands out no griderator, so callers have to test for null.
    EXPECT_EQ(grid->GetReadIterator(), nullptr);
    EXPECT_EQ(grid->GetWriteIterator(GridRect(0, 0, 0, 0)), nullptr);
    // Checked before and after the grid is destroyed: the constructor has already cleaned up, and
    // the second close in the destructor must do no harm.
    EXPECT_TRUE(dir.Entries().empty());
    grid.reset();
    EXPECT_TRUE(dir.Entries().empty());
  }
}

// Zero is an allowed dimension, so these sizes pass the checks of the arguments. They fail later
// because the cache would have 0 bytes and an empty mapping cannot be made.
TEST(CompressedGridTest, EmptyGridsFailAtTheCache) {
  for (GridPosition size : {GridPosition(0, 5), GridPosition(5, 0)}) {
    TempDir dir;
    const std::string path = dir.File("g.grd");
    testing::WriteBytes(path, {1, 2, 3});
    testing::CaptureStdout captured;
    std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, size);
    EXPECT_FALSE(grid->IsOpen());
    EXPECT_NE(captured.Text().find("File map could not be opened."), std::string::npos);
    grid.reset();
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
    EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(CompressedGridTest, LongPathsAreRefused) {
  TempDir dir;
  std::string path = dir.File("");
  // The directory's own path must be shorter than 260 characters, or the subtraction would wrap to
  // a huge count.
  path.append(260 - path.size(), 'a');  // 260 characters
  EXPECT_FALSE(CreateCompressed(path, GridPosition(3, 2))->IsOpen());
  EXPECT_FALSE(CompressedMemFileGrid(path.c_str(), kRunLength, false).IsOpen());
  EXPECT_TRUE(dir.Entries().empty());
  path.pop_back();  // 259 characters fit
  { EXPECT_TRUE(CreateCompressed(path, GridPosition(3, 2))->IsOpen()); }
  // The temporary grid above was closed at the end of its statement, so the one entry is the
  // finished file.
  EXPECT_EQ(dir.Entries().size(), 1u);
}

// Makes writing a file past `bytes` fail while alive (SIGXFSZ ignored, so
// the call reports EFBIG instead).
class FileSizeLimit {
 public:
  // Only the soft limit is lowered; with the hard limit kept, the destructor can raise it again
  // without privileges. The signal is ignored before the limit drops, because its default action
  // ends the process. Both settings hold for the whole process, so keep the object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so no write can meet the low limit once the old signal handler is
    // in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_;
  void (*oldHandler_)(int);
};

TEST(CompressedGridTest, FailedCreationRemovesWhatItMade) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  std::unique_ptr<CompressedMemFileGrid> grid;
  {
    // Not even the 24-byte cache fits.
    testing::CaptureStdout quiet;
    // 10 bytes are fewer than the 24 of the cache, so the creation fails in the constructor. The
    // limit ends with this block, while the grid lives on to be checked.
    FileSizeLimit limit(10);
    grid = CreateCompressed(path, GridPosition(3, 2));
  }
  EXPECT_FALSE(grid->IsOpen());
  EXPECT_TRUE(dir.Entries().empty());  // no cache, no output, no empty target
  grid.reset();
  EXPECT_TRUE(dir.Entries().empty());

  // The cache fits, the 4440-byte encoded file does not: the close fails,
  // and an existing target is left as it was.
  testing::WriteBytes(path, {4, 5, 6});
  {
    testing::CaptureStdout quiet;
    // 1000 bytes hold the 24-byte cache, and the output is empty until close, so the grid opens.
    // The failure comes when the 4440 bytes are due.
    FileSizeLimit limit(1000);
    grid = CreateCompressed(path, GridPosition(3, 2));
    ASSERT_TRUE(grid->IsOpen());
    // CloseGrid takes over the pointer and returns whether the close worked, which a destructor
    // could not tell. It has to run while the limit still holds.
    EXPECT_FALSE(CloseGrid(grid.release()));
  }
  EXPECT_NE(std::string(LastError()).find("cannot write the output file of " + path), std::string::npos)
      << LastError();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{4, 5, 6}));
}

// Everything up to the rename succeeds here, and a file cannot be renamed onto a directory. Close
// must then remove the finished output itself.
TEST(CompressedGridTest, AFailedReplaceLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  {
    std::unique_ptr<CompressedMemFileGrid> grid = CreateCompressed(path, GridPosition(3, 2));
    ASSERT_TRUE(grid->IsOpen());
    // The target's name now belongs to a directory: the output cannot take it.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(CompressedGridTest, FactoriesFollowTheCompressionKind) {
  TempDir dir;
  std::unique_ptr<CompressedMemFileGrid> plain = CreateCompressed(dir.File("a.grd"), GridPosition(3, 2));
  std::unique_ptr<CompressedMemFileGrid> scaled =
      CreateCompressed(dir.File("b.grd"), GridPosition(3, 2), kScaledRunLength, kContinuous, -10.0, 10.0);
  // The griderators are declared after the grids they work on, and so are destroyed before them.
  std::unique_ptr<ReadGriderator> a(plain->GetReadIterator());
  std::unique_ptr<WriteGriderator> b(scaled->GetWriteIterator(GridRect(0, 0, 1, 1)));
  EXPECT_NE(dynamic_cast<CompressedMemFileLongGriderator*>(a.get()), nullptr);
  // The cast above would also succeed for a class derived from the plain griderator, so the scaled
  // kind is ruled out separately.
  EXPECT_EQ(dynamic_cast<ScaledCompressedMemFileLongGriderator*>(a.get()), nullptr);
  EXPECT_NE(dynamic_cast<ScaledCompressedMemFileLongGriderator*>(b.get()), nullptr);
  EXPECT_EQ(a->DataFormat(), kLongCells);
  EXPECT_EQ(b->DataFormat(), kLongCells);
  // The scaled one carries the header's range: 10.0 is the top code.
  b->SetItem(10.0);
  std::int32_t code = 0;
  // A plain griderator on the same grid reads the stored integer without scaling it back. With the
  // range -10 to 10, the maximum must be stored as INT32_MAX.
  std::unique_ptr<ReadGriderator> raw(new CompressedMemFileLongGriderator(*scaled));
  raw->GetItem(code);
  EXPECT_EQ(code, INT32_MAX);
}

}  // namespace
}  // namespace grid9
