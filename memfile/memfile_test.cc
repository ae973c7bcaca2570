// The uncompressed grid file: layout, creating, opening, hillshade layer,
// closing and sharing between openers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid9/errors.h"
#include "grid9/memfile.h"
#include "memfile/memfile_test_helpers.h"
#include "platform/mapped_file.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::CaptureStdout;
using testing::Exists;
using testing::F64At;
using testing::FileSize;
using testing::MakeFilledFile;
using testing::NewMemFileGrid;
using testing::ReadBytes;
using testing::ReadCells;
using testing::TempDir;
using testing::U16At;
using testing::U32At;
using testing::WriteBytes;

// The header's columns, rows and the long cells are signed, so the unsigned read is cast; this is
// how the test can see -123456 rather than a large positive number.
std::int32_t I32At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::int32_t>(U32At(b, off));
}
std::int16_t I16At(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::int16_t>(U16At(b, off));
}
// Checks the half-open range from from up to but not including to. There is no bounds check, so to
// must not pass b.size(); an empty range counts as all zero.
bool AllZero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// One expected file shape for the 3 x 2 grid. fileSize and dataStart are written out as literals
// in the instantiation rather than computed, so a change of the on-disk layout shows up as a
// failure.
struct Layout {
  CellFormat format;
  GridClass gridClass;
  std::size_t fileSize;
  std::size_t dataStart;
};

class MemFileLayout : public ::testing::TestWithParam<Layout> {};

// A 3 x 2 grid: header block (and table), cells, 24 bytes of extended header
// room, 12 bytes of hillshade room. Cells land in the file (still under its
// temporary rvx name) as they are written; the header block stays zero and
// the target missing until the grid is destroyed.
TEST_P(MemFileLayout, CreatedFileHasTheLayoutToTheByte) {
  const Layout l = GetParam();
  // Bytes per cell, from which the offsets of the cells below follow.
  const std::size_t w = l.format == kLongCells ? 4 : 8;
  TempDir dir;
  const std::string path = dir.File("g.grd");
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2), l.format, l.gridClass);
    ASSERT_TRUE(grid->IsOpen());
    EXPECT_EQ(grid->Compression(), kUncompressed);
    EXPECT_FALSE(grid->HasHillshade());
    // Declared after the grid, so it is destroyed before it when the block ends; the write
    // griderator does not outlive the grid it writes to.
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    ASSERT_NE(it, nullptr);
    // Cell (2, 1) has index 1 * 3 + 2 = 5, the last of six, so it lies 20 bytes into long cells
    // and 40 bytes into double cells. SetItem takes an integer in both formats; a double grid
    // stores it as -123456.0.
    EXPECT_TRUE(it->SetItem(GridPosition(2, 1), std::int32_t(-123456)));
    EXPECT_TRUE(it->SetItem(GridPosition(0, 0), std::int32_t(7)));

    EXPECT_FALSE(Exists(path));
    const std::vector<std::string> entries = dir.Entries();
    // The temporary file must be the only entry, since its name is known only by its first three
    // letters and is taken from entries[0] below.
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].compare(0, 3, "rvx"), 0) << entries[0];
    const std::vector<std::uint8_t> before = ReadBytes(dir.File(entries[0]));
    ASSERT_EQ(before.size(), l.fileSize);
    EXPECT_TRUE(AllZero(before, 0, l.dataStart));  // no header yet
    if (w == 4) {
      EXPECT_EQ(I32At(before, l.dataStart + 20), -123456);
    } else {
      EXPECT_EQ(F64At(before, l.dataStart + 40), -123456.0);
    }
  }
  // Destroying the grid renamed the temporary file to the target, so exactly one entry is left and
  // no rvx name stays behind.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), l.fileSize);
  EXPECT_EQ(std::memcmp(b.data(), "Grid9\0\0\0", 8), 0);
  // Columns are at byte 56 and rows at byte 60. The grid is 3 x 2 rather than square so that
  // swapping the two would be noticed.
  EXPECT_EQ(I32At(b, 56), 3);
  EXPECT_EQ(I32At(b, 60), 2);
  // The codes in the file are small numbers of their own: cell format 1 for long and 2 for double,
  // compression 1 for uncompressed, class 1 for continuous and 2 for classified. The damaged-file
  // cases further down patch these same offsets.
  EXPECT_EQ(U16At(b, 68), l.format == kLongCells ? 1 : 2);
  EXPECT_EQ(U16At(b, 70), 1);
  EXPECT_EQ(U16At(b, 72), l.gridClass == kContinuous ? 1 : 2);
  EXPECT_EQ(U32At(b, 92), 0u);  // no extended header
  // The minimum, maximum and projection text are the fixed arguments that NewMemFileGrid passes to
  // the constructor.
  EXPECT_EQ(F64At(b, 8), -5.0);
  EXPECT_EQ(F64At(b, 16), 500.0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4160])), "utm 33");
  // Cells: (0, 0) first, (2, 1) last; the others stay zero.
  const std::size_t cellsEnd = l.dataStart + 6 * w;
  if (w == 4) {
    EXPECT_EQ(I32At(b, l.dataStart), 7);
    EXPECT_EQ(I32At(b, l.dataStart + 20), -123456);
  } else {
    EXPECT_EQ(F64At(b, l.dataStart), 7.0);
    EXPECT_EQ(F64At(b, l.dataStart + 40), -123456.0);
  }
  // Covers cells 1 to 4, those between the two that were written; cells nobody sets must read as
  // zero.
  EXPECT_TRUE(AllZero(b, l.dataStart + w, l.dataStart + 5 * w));
  // Extended header room and hillshade room stay zero.
  EXPECT_TRUE(AllZero(b, cellsEnd, l.fileSize));
  // Ties the literals of the parameter table together: for long continuous cells 4416 + 6 * 4 =
  // 4440, and 4440 + 24 + 12 = 4476.
  EXPECT_EQ(l.fileSize, cellsEnd + 24 + 12);
}

// The data start depends only on the class: 4416 when continuous, 134976 when classified, the
// difference being the classification table. The format then adds 24 or 48 bytes of cells, and 36
// bytes of room follow in each case, as in 134976 + 48 + 36 = 135060.
INSTANTIATE_TEST_SUITE_P(FormatsAndClasses, MemFileLayout,
                         ::testing::Values(Layout{kLongCells, kContinuous, 4476, 4416},
                                           Layout{kDoubleCells, kClassified, 135060, 134976},
                                           Layout{kDoubleCells, kContinuous, 4500, 4416},
                                           Layout{kLongCells, kClassified, 135036, 134976}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // Gives each case a readable name such as LongContinuous; googletest
                           // needs these names to be unique and made of letters and digits.
                           return std::string(info.param.format == kLongCells ? "Long" : "Double") +
                                  (info.param.gridClass == kContinuous ? "Continuous" : "Classified");
                         });

TEST(MemFileGridTest, LastCellOfA3x2GridLiesAtBytes4436To4439) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2));
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    // Every byte of the value differs, so the file shows the byte order as well as the place:
    // least significant byte first, starting at 4416 + 5 * 4 = 4436. The zero bytes checked on
    // either side show that nothing spills over.
    ASSERT_TRUE(it->SetItem(GridPosition(2, 1), std::int32_t(0x04030201)));
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4476u);
  EXPECT_EQ(b[4435], 0);
  EXPECT_EQ(b[4436], 1);
  EXPECT_EQ(b[4437], 2);
  EXPECT_EQ(b[4438], 3);
  EXPECT_EQ(b[4439], 4);
  EXPECT_EQ(b[4440], 0);
}

TEST(MemFileGridTest, CreatedFileReopensWithItsHeaderAndCells) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2), kDoubleCells, kContinuous);
  MemFileGrid grid(path.c_str(), false, ReadOnly);
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_EQ(grid.Size(), GridPosition(3, 2));
  EXPECT_EQ(grid.DataFormat(), kDoubleCells);
  double mn = 0, mx = 0, a = 0, b = 0, c = 0, d = 0;
  grid.GetMinVal(mn);
  grid.GetMaxVal(mx);
  grid.GetMBR(a, b, c, d);
  EXPECT_EQ(mn, -5.0);
  EXPECT_EQ(mx, 500.0);
  EXPECT_EQ(d, 4.0);
  // MakeFilledFile stores 10 * i + 1 in walk order, so this list also proves that reading walks
  // the cells in the order they were written.
  EXPECT_EQ(ReadCells(grid), (std::vector<std::int32_t>{1, 11, 21, 31, 41, 51}));
  std::unique_ptr<ReadGriderator> it(grid.GetReadIterator());
  EXPECT_EQ(it->DataFormat(), kDoubleCells);
}

TEST(MemFileGridTest, CreatingOverAnExistingFileReplacesIt) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  // The old file is longer than the new one and has no zero byte, so any leftover length or
  // content would show in the checks below.
  WriteBytes(path, std::vector<std::uint8_t>(10000, 0xAB));
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(3, 2));
    ASSERT_TRUE(grid->IsOpen());
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4476u);
  // No cell was set, so everything after the header block must be zero.
  EXPECT_TRUE(AllZero(b, 4416, 4476));
}

TEST(MemFileGridTest, RefusedCreationsTouchNoFile) {
  TempDir dir;
  struct Case {
    const char* name;
    GridPosition size;
    CellFormat format;
    bool printsDimensions;
  };
  // The first two sizes break the limits of a single dimension and print a message; the others are
  // refused without it. For 20000 x 20000 longs the cells alone take 1600000000 bytes and would
  // fit, but the 800000000 bytes of hillshade room push the file to 2400004440, past 2147483647.
  const Case cases[] = {
      {"too wide", GridPosition(32768, 1), kLongCells, true},
      {"negative", GridPosition(3, -1), kLongCells, true},
      // Files past 2147483647 bytes, whose sizes also overflow 32-bit sums.
      {"largest doubles", GridPosition(32767, 32767), kDoubleCells, false},
      {"largest longs", GridPosition(32767, 32767), kLongCells, false},
      {"just too big", GridPosition(20000, 20000), kLongCells, false},
      {"unknown format", GridPosition(3, 2), CellFormat(3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("g.grd");
    // Must exist before the grid is constructed, because the dimension message is printed during
    // construction.
    CaptureStdout out;
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, c.size, c.format);
    EXPECT_FALSE(grid->IsOpen());
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(grid->GetReadIterator(), nullptr);
    EXPECT_EQ(grid->GetWriteIterator(), nullptr);
    // The target is checked again after destruction, since closing is the moment a successful
    // creation would give the file its name. A refused grid must not do so.
    grid.reset();
    EXPECT_FALSE(Exists(path));
    // Compares both ways: the message has to appear for bad dimensions and has to be absent for
    // the other refusals.
    EXPECT_EQ(out.Text().find("invalid dimensions") != std::string::npos, c.printsDimensions) << out.Text();
  }
}

TEST(MemFileGridTest, PathsOf260CharactersOrMoreAreRefused) {
  TempDir dir;
  const std::string base = dir.path() + "/";
  // The lengths below are unsigned subtractions, so a base longer than 259 characters would wrap
  // to an enormous count; a short temporary directory rules that out.
  ASSERT_LT(base.size(), 40u);
  // 259 characters and the terminating zero fill 260 bytes exactly, which makes this the longest
  // path accepted.
  const std::string longest = base + std::string(259 - base.size(), 'a');
  const std::string tooLong = base + std::string(260 - base.size(), 'b');
  ASSERT_EQ(longest.size(), 259u);
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(longest, GridPosition(3, 2));
    EXPECT_TRUE(grid->IsOpen());
  }
  EXPECT_TRUE(MemFileGrid(longest.c_str(), false, ReadOnly).IsOpen());

  EXPECT_FALSE(NewMemFileGrid(tooLong, GridPosition(3, 2))->IsOpen());
  EXPECT_FALSE(Exists(tooLong));
  // An existing file under a too-long name is neither opened nor changed.
  WriteBytes(tooLong, ReadBytes(longest));
  // The bytes are a valid grid copied from the accepted file, so the refusals that follow can only
  // come from the length of the name.
  const std::vector<std::uint8_t> before = ReadBytes(tooLong);
  EXPECT_FALSE(MemFileGrid(tooLong.c_str(), false, ReadOnly).IsOpen());
  EXPECT_FALSE(MemFileGrid(tooLong.c_str(), true, ReadOnly).IsOpen());
  EXPECT_EQ(ReadBytes(tooLong), before);
  EXPECT_FALSE(MemFileGrid(nullptr, false, ReadOnly).IsOpen());
}

// A grid being created leaves an old target whole until it is closed: a
// reader holding the old file reads it throughout, and only the closing
// rename gives the name to the new file.
TEST(MemFileGridTest, AnOldTargetStaysWholeUntilTheNewGridIsClosed) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  const std::vector<std::uint8_t> before = ReadBytes(path);
  MemFileGrid reader(path.c_str(), false, ReadOnly);
  ASSERT_TRUE(reader.IsOpen());
  {
    std::unique_ptr<MemFileGrid> grid = NewMemFileGrid(path, GridPosition(5, 5));
    ASSERT_TRUE(grid->IsOpen());
    std::unique_ptr<WriteGriderator> it(grid->GetWriteIterator());
    for (it->First(); !it->IsDone(); it->Next()) it->SetItem(std::int32_t(9));
    // The nines have been written by now, but into the temporary file, so the target's name still
    // leads to the old bytes.
    EXPECT_EQ(ReadBytes(path), before);
  }
  // The reader opened the old file before the rename. Renaming moves only the name, so its open
  // file and mapping still show the six old cells.
  EXPECT_EQ(ReadCells(reader), (std::vector<std::int32_t>{1, 11, 21, 31, 41, 51}));
  MemFileGrid after(path.c_str(), false, ReadOnly);
  ASSERT_TRUE(after.IsOpen());
  EXPECT_EQ(after.Size(), GridPosition(5, 5));
  EXPECT_EQ(ReadCells(after), std::vector<std::int32_t>(25, 9));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
}

TEST(MemFileGridTest, FailedCreationKeepsAFileItDidNotMake) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  // A directory that does not exist: nothing is made.
  EXPECT_FALSE(NewMemFileGrid(dir.File("none/g.grd"), GridPosition(3, 2))->IsOpen());
  // Neither the missing directory nor a temporary file may appear.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
  // A target that is a directory is refused before anything is made.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_FALSE(NewMemFileGrid(path, GridPosition(3, 2))->IsOpen());
  // The directory is still there and no temporary file lies beside it.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grd"});
}

TEST(MemFileGridTest, ReadOnlyOpenLeavesTheFileByteForByteUnchanged) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  const std::vector<std::uint8_t> before = ReadBytes(path);
  {
    MemFileGrid grid(path.c_str(), false, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_EQ(ReadCells(grid).size(), 6u);
    // The view is read-only: no write griderator, and header changes stay
    // in memory.
    EXPECT_EQ(grid.GetWriteIterator(), nullptr);
    EXPECT_EQ(grid.GetWriteIterator(GridRect(GridPosition(0, 0), GridPosition(1, 1))), nullptr);
    grid.SetNullTransparent();
    // RGBQUAD holds blue, green, red and a reserved byte, in that order, so this is pure red.
    RGBQUAD red = {0, 0, 255, 0};
    grid.SetNullColor(red);
  }
  // Compared only after the grid is destroyed, because a header change held in memory could
  // otherwise reach the file at closing.
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(MemFileGridTest, ReadWriteOpenWritesCellsAndHeaderChanges) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  {
    MemFileGrid grid(path.c_str(), false, ReadWrite);
    ASSERT_TRUE(grid.IsOpen());
    std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(it->SetItem(GridPosition(1, 1), std::int32_t(99)));
    // Blue 30, green 20, red 10. Three different values let the checks below tell the channels
    // apart: the file keeps them the other way round, red at byte 77 and blue at byte 79.
    RGBQUAD c = {30, 20, 10, 0};
    grid.SetNullColor(c);
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4476u);
  // Cell (1, 1) has index 1 * 3 + 1 = 4, hence 16 bytes into the cells; it held 41 before.
  EXPECT_EQ(I32At(b, 4416 + 16), 99);
  EXPECT_EQ(b[77], 10);
  EXPECT_EQ(b[78], 20);
  EXPECT_EQ(b[79], 30);
}

TEST(MemFileGridTest, FactoriesGiveNothingOnAGridThatIsNotOpen) {
  TempDir dir;
  MemFileGrid grid(dir.File("missing.grd").c_str(), false, ReadOnly);
  EXPECT_FALSE(grid.IsOpen());
  const GridRect r(GridPosition(0, 0), GridPosition(1, 1));
  EXPECT_EQ(grid.GetReadIterator(), nullptr);
  EXPECT_EQ(grid.GetReadIterator(r), nullptr);
  EXPECT_EQ(grid.GetWriteIterator(), nullptr);
  EXPECT_EQ(grid.GetWriteIterator(r), nullptr);
  std::int16_t v = 0;
  EXPECT_FALSE(grid.GetHSValue(GridPosition(0, 0), v));
  // A griderator built directly over such a grid is empty.
  MemFileLongGriderator direct(grid);
  EXPECT_TRUE(direct.IsDone());
  EXPECT_FALSE(direct.MoveTo(GridPosition(0, 0)));
  // A failed open must not create the file it was looking for.
  EXPECT_FALSE(Exists(dir.File("missing.grd")));
}

// Damaged files: none opens, for reading or for a hillshade layer, and a
// grid that did not open leaves its file as it was.
TEST(MemFileGridTest, FilesThatDoNotMatchTheirHeaderDoNotOpen) {
  TempDir dir;
  const std::string good = dir.File("good.grd");
  MakeFilledFile(good, GridPosition(3, 2));
  const std::vector<std::uint8_t> base = ReadBytes(good);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // One byte less than the 4416-byte header block.
  cases.push_back({"shorter than the block", std::vector<std::uint8_t>(base.begin(), base.begin() + 4415)});
  // The cells end at 4416 + 24 = 4440, so the last cell lacks one byte. A file ending exactly
  // after its cells does open; the test that lengthens such a file relies on it.
  cases.push_back({"cells cut", std::vector<std::uint8_t>(base.begin(), base.begin() + 4439)});
  std::vector<std::uint8_t> noId = base;
  std::memset(noId.data(), 0, 8);
  cases.push_back({"no id text", noId});
  std::vector<std::uint8_t> wider = base;
  // Byte 56 is the low byte of the column count. 200 * 2 * 4 = 1600 bytes of cells would end at
  // 6016, far beyond the file's 4476.
  wider[56] = 200;  // 200 x 2 cells do not fit
  cases.push_back({"more columns than bytes", wider});
  std::vector<std::uint8_t> doubles = base;
  doubles[68] = 2;  // 4 x 2 cells of 8 bytes do not fit
  // The column count has to grow too: 3 x 2 doubles take 48 bytes and would still fit in the 60
  // bytes after the block. With 4 columns they need 64, ending at 4480, 4 bytes too far.
  doubles[56] = 4;
  cases.push_back({"doubles in a long file", doubles});
  std::vector<std::uint8_t> classified = base;
  // The class code moves the expected start of the cells from 4416 to 134976, well past the end of
  // this file.
  classified[72] = 2;  // no room for the classification table
  cases.push_back({"class code without a table", classified});
  std::vector<std::uint8_t> compressed = base;
  compressed[70] = 2;
  cases.push_back({"compressed code", compressed});
  std::vector<std::uint8_t> negative = base;
  // Byte 63 is the highest byte of the row count, so 0x80 sets its sign bit while the low byte
  // still holds 2.
  negative[63] = 0x80;  // rows < 0
  cases.push_back({"negative rows", negative});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.grd");
    WriteBytes(path, c.bytes);
    CaptureStdout out;
    EXPECT_FALSE(MemFileGrid(path.c_str(), false, ReadOnly).IsOpen());
    EXPECT_FALSE(MemFileGrid(path.c_str(), false, ReadWrite).IsOpen());
    EXPECT_FALSE(MemFileGrid(path.c_str(), true, ReadOnly).IsOpen());
    // Two of the three opens ask for write access, so this also shows that a file is checked
    // before anything in it is changed.
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

TEST(MemFileGridTest, AddingAHillshadeLayerWritesTheExtendedHeader) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  {
    // The second argument asks for a hillshade layer. It gives write access to the file even
    // though the mode is ReadOnly, as the layer and cell writes below show.
    MemFileGrid grid(path.c_str(), true, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_TRUE(grid.HasHillshade());
    // 4416 of header, 24 of cells and 24 of extended header put the layer at 4464.
    EXPECT_EQ(grid.OffsetToHillshade(), 4464u);
    HillshadeGrid& layer = grid;
    for (std::int32_t y = 0; y < 2; ++y) {
      for (std::int32_t x = 0; x < 3; ++x) {
        // Each cell gets a different value, so a mix-up of rows and columns would show: (2, 1)
        // gets -102 and (1, 1) gets -101.
        EXPECT_TRUE(layer.SetItem(GridPosition(x, y), static_cast<std::int16_t>(-100 * y - x)));
      }
    }
    // Valid columns are 0 to 2. The write must be refused, not land in the next row.
    EXPECT_FALSE(layer.SetItem(GridPosition(3, 0), 1));
    std::int16_t v = 0;
    EXPECT_TRUE(grid.GetHSValue(GridPosition(2, 1), v));
    EXPECT_EQ(v, -102);
    // The cells stay writable while the layer is added.
    std::unique_ptr<WriteGriderator> it(grid.GetWriteIterator());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->DataFormat(), kLongCells);
  }
  const std::vector<std::uint8_t> b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4476u);
  // Byte 92 was zero at creation and now holds the file offset of the extended header, 4416 + 24 =
  // 4440. The extended header in turn holds the layer's offset, 16 bytes into itself at 4456.
  EXPECT_EQ(U32At(b, 92), 4440u);
  EXPECT_EQ(std::memcmp(&b[4440], "HDR EX\0", 7), 0);
  EXPECT_EQ(U32At(b, 4448), 8u);
  EXPECT_EQ(U16At(b, 4452), 1);
  EXPECT_EQ(U32At(b, 4456), 4464u);
  EXPECT_EQ(I16At(b, 4464), 0);
  // Layer values take 2 bytes each in the same order as the cells, so index 5 lies 10 bytes in.
  EXPECT_EQ(I16At(b, 4464 + 2 * 5), -102);
  EXPECT_EQ(I32At(b, 4416 + 20), 51);  // cells unchanged

  GridHeader h;
  // Reads the header through a separate function, which must find the same offsets without the
  // grid being open.
  ASSERT_TRUE(ReadGridHeader(path.c_str(), h));
  EXPECT_TRUE(h.HasHillshade());
  EXPECT_EQ(h.OffsetToHeaderEx(), 4440u);
  EXPECT_EQ(h.OffsetToHillshade(), 4464u);

  MemFileGrid reader(path.c_str(), false, ReadOnly);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_TRUE(reader.HasHillshade());
  std::int16_t v = 0;
  EXPECT_TRUE(reader.GetHSValue(GridPosition(1, 1), v));
  EXPECT_EQ(v, -101);
}

// A created grid's room for a layer takes no disk blocks until a layer is
// added; a layer that cannot be given them is refused, the file unchanged.
TEST(MemFileGridTest, ALayersRoomTakesDiskBlocksOnlyOnceALayerIsAdded) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  const GridPosition size(512, 1024);  // 2 MiB of cells, 1 MiB of room for a layer
  MakeFilledFile(path, size);
  // The 2ull makes the whole product 64 bits wide; here it is 2 * 512 * 1024 = 1048576.
  const std::uint64_t room = 2ull * size.x * size.y;
  auto onDisk = [&] {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  const std::uint64_t length = FileSize(path);
  // The length includes the room, but the blocks in use must not. The 64 KiB allow for the file
  // system's rounding and bookkeeping.
  EXPECT_LE(onDisk(), length - room + 64 * 1024);
  const std::vector<std::uint8_t> before = ReadBytes(path);
  {
    FailFileRangeAllocationForTesting(ENOSPC);
    MemFileGrid grid(path.c_str(), true, ReadOnly);
    // The injected failure is cleared as soon as the constructor has run, since it would otherwise
    // also make the later open in this test fail.
    FailFileRangeAllocationForTesting(0);
    EXPECT_FALSE(grid.IsOpen());
    EXPECT_NE(std::string(LastError()).find("no room for the hillshade layer"), std::string::npos) << LastError();
  }
  EXPECT_EQ(ReadBytes(path), before);
  {
    MemFileGrid grid(path.c_str(), true, ReadOnly);
    ASSERT_TRUE(grid.IsOpen()) << LastError();
    // The blocks are taken while the grid is opened, before any layer value is set, so a full disk
    // is reported by the open and not met later by a write into the mapped view.
    EXPECT_GE(onDisk(), length - 64 * 1024);
    EXPECT_TRUE(static_cast<HillshadeGrid&>(grid).SetItem(GridPosition(511, 1023), -7));
  }
  MemFileGrid reader(path.c_str(), false, ReadOnly);
  std::int16_t v = 0;
  ASSERT_TRUE(reader.GetHSValue(GridPosition(511, 1023), v));
  EXPECT_EQ(v, -7);
  ASSERT_TRUE(reader.GetHSValue(GridPosition(0, 0), v));
  EXPECT_EQ(v, 0);
}

TEST(MemFileGridTest, AddingALayerLengthensAFileThatEndsAfterItsCells) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2), kDoubleCells);
  std::vector<std::uint8_t> b = ReadBytes(path);
  // Cuts the file right after its six doubles, at 4464, removing the 24 + 12 bytes of room.
  b.resize(4416 + 48);
  WriteBytes(path, b);
  {
    MemFileGrid grid(path.c_str(), true, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    // The file is already at its full length after the open: 4464 + 24 + 12 = 4500.
    EXPECT_EQ(FileSize(path), 4500u);
    for (std::int32_t i = 0; i < 6; ++i) {
      // Starts at -1 so that the expected 0 must come from the layer and not from the variable.
      std::int16_t v = -1;
      EXPECT_TRUE(grid.GetHSValue(GridPosition(i % 3, i / 3), v));
      EXPECT_EQ(v, 0);
    }
    EXPECT_TRUE(static_cast<HillshadeGrid&>(grid).SetItem(GridPosition(0, 1), 77));
  }
  b = ReadBytes(path);
  ASSERT_EQ(b.size(), 4500u);
  EXPECT_EQ(U32At(b, 92), 4464u);
  // The added part begins at the old end: the extended header at 4464 and the layer at 4464 + 24 =
  // 4488. Cell (0, 1) has index 3, hence 6 bytes into the layer.
  EXPECT_EQ(U32At(b, 4464 + 16), 4488u);
  EXPECT_EQ(I16At(b, 4488 + 6), 77);
  EXPECT_EQ(F64At(b, 4416 + 40), 51.0);
}

TEST(MemFileGridTest, AddingALayerKeepsALongerFileWhole) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  std::vector<std::uint8_t> b = ReadBytes(path);
  // None of the 100 extra bytes is zero, so clearing or moving them would show.
  for (int i = 0; i < 100; ++i) b.push_back(static_cast<std::uint8_t>(i + 1));
  WriteBytes(path, b);
  {
    MemFileGrid grid(path.c_str(), true, ReadOnly);
    ASSERT_TRUE(grid.IsOpen());
    EXPECT_TRUE(static_cast<HillshadeGrid&>(grid).SetItem(GridPosition(2, 1), 5));
  }
  const std::vector<std::uint8_t> after = ReadBytes(path);
  ASSERT_EQ(after.size(), 4576u);
  // The layer ends at 4464 + 12 = 4476, exactly where the extra bytes begin.
  EXPECT_TRUE(std::equal(b.begin() + 4476, b.end(), after.begin() + 4476));
  EXPECT_EQ(I16At(after, 4464 + 10), 5);
}

TEST(MemFileGridTest, ALayerOutsideTheFileReadsAsNone) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  { MemFileGrid(path.c_str(), true, ReadOnly); }
  std::vector<std::uint8_t> b = ReadBytes(path);
  // The layer now starts at 4470, so its last 6 bytes lie past the end.
  b[4456] = static_cast<std::uint8_t>(4470 & 0xFF);
  b[4457] = static_cast<std::uint8_t>(4470 >> 8);
  WriteBytes(path, b);
  MemFileGrid grid(path.c_str(), false, ReadOnly);
  // The cells are intact, so a bad layer offset costs only the layer and the grid still opens.
  ASSERT_TRUE(grid.IsOpen());
  EXPECT_FALSE(grid.HasHillshade());
  std::int16_t v = 0;
  EXPECT_FALSE(grid.GetHSValue(GridPosition(2, 1), v));
}

// Readers share a file; a hillshade opener needs it alone.
TEST(MemFileGridTest, ReadersShareAFileThatAHillshadeOpenerCannotTake) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  const std::vector<std::uint8_t> before = ReadBytes(path);
  {
    MemFileGrid first(path.c_str(), false, ReadOnly);
    ASSERT_TRUE(first.IsOpen());
    MemFileGrid second(path.c_str(), false, ReadOnly);
    EXPECT_TRUE(second.IsOpen());
    MemFileGrid hillshade(path.c_str(), true, ReadOnly);
    EXPECT_FALSE(hillshade.IsOpen());
  }
  EXPECT_EQ(ReadBytes(path), before);
  {
    MemFileGrid hillshade(path.c_str(), true, ReadOnly);
    ASSERT_TRUE(hillshade.IsOpen());
    // The exclusion works in both directions: while the hillshade opener is alive, even a plain
    // reader is turned away.
    EXPECT_FALSE(MemFileGrid(path.c_str(), false, ReadOnly).IsOpen());
  }
}

TEST(MemFileGridTest, AnotherProcessCanReadButNotAddALayerWhileAReaderHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.File("g.grd");
  MakeFilledFile(path, GridPosition(3, 2));
  // Opened before the fork and kept until the test ends, so the parent holds the file during
  // everything the child tries.
  MemFileGrid holder(path.c_str(), false, ReadOnly);
  ASSERT_TRUE(holder.IsOpen());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bit 0: a read-only open worked; bit 1: a hillshade open worked.
    int result = 0;
    {
      MemFileGrid reader(path.c_str(), false, ReadOnly);
      if (reader.IsOpen() && ReadCells(reader).size() == 6) result |= 1;
    }
    {
      MemFileGrid layer(path.c_str(), true, ReadOnly);
      if (layer.IsOpen()) result |= 2;
    }
    // Ends the child without running destructors or the remaining tests, so the temporary
    // directory and the holder are left to the parent. The result travels back as the exit status.
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Only bit 0 is set: reading worked and adding a layer did not. A value of 3 would mean the
  // layer was allowed, and 0 that even reading failed.
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace grid9
