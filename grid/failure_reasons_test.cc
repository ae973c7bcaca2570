// Why a failure happened: every class of failure of the entry points, the
// header reader and the plain grid sets a specific reason, and prints only
// the lines it is meant to print.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "memfile/memfile_test_helpers.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// Runs a table of calls that are meant to fail, each in a temporary directory of its own, then
// compares the text of the last error, its code and the captured standard output with what the
// table expects. The lambdas prepare their own bad input and hand back only whether the call
// failed; the details travel through LastError and LastErrorCode, which are read after the lambda
// has returned. A second test covers a failure that arises only when a grid is closed.
const RGBQUAD kBlack = {0, 0, 0, 0};

// Fixes the arguments that the cases do not vary. A grid that comes back is still open and belongs
// to the caller, who ends it with CloseGrid; a refused creation gives null.
WriteGrid* Create(const std::string& path, GridPosition size, CellFormat format = kLongCells,
                  CellCompression compression = kUncompressed) {
  return CreateGridFile(path.c_str(), size, 0.0, 10.0, format, compression, kContinuous, "", 0.0, 0.0, 1.0, 1.0,
                        nullptr, 1, kBlack);
}

// A complete 3 x 2 plain grid file at path.
void MakeGrid(const std::string& path) { testing::MakeFilledFile(path, GridPosition(3, 2)); }

// Exposes the protected WriteHeader of a plain grid.
class HeaderWriter : public MemFileGrid {
 public:
  using MemFileGrid::MemFileGrid;
  // Widens access only: the result and the recorded reason are those of the base class.
  bool Write(void* view, std::size_t length) { return WriteHeader(view, length); }
};

struct Case {
  const char* name;
  // Makes the failure happen in dir; true when the call under test failed.
  std::function<bool(testing::TempDir&)> fail;
  // The reason must contain each of these (paths relative to dir).
  std::vector<std::string> reason;
  ErrorCode code;
  // True where "invalid dimensions" must also appear on standard output; false requires that it
  // does not.
  bool printsDimensions;
};

TEST(FailureReasonTest, EachFailureSetsASpecificReason) {
  // 300 characters pass the limit of 259 by themselves, however short the path of the temporary
  // directory is.
  const std::string longName(300, 'n');
  const Case cases[] = {
      {"missing file",
       [](testing::TempDir& d) {
         GridHeader h;
         return !ReadGridHeader(d.File("none.grid9").c_str(), h);
       },
       {"cannot open ", "none.grid9: No such file or directory"},
       kErrorNotFound, false},
      {"short file",
       [](testing::TempDir& d) {
         testing::WriteBytes(d.File("g"), std::vector<std::uint8_t>(100, 1));
         GridHeader h;
         return !ReadGridHeader(d.File("g").c_str(), h);
       },
       {"/g is 100 bytes, shorter than a grid header"},
       kErrorNotAGrid, false},
      {"empty file",
       [](testing::TempDir& d) {
         testing::WriteBytes(d.File("g"), {});
         return OpenGridFile(d.File("g").c_str()) == nullptr;
       },
       {"/g is empty"},
       kErrorNotAGrid, false},
      {"foreign file",
       [](testing::TempDir& d) {
         // 5000 bytes are more than the 4416 of a header, so the length is no ground for refusal
         // and the missing id text decides.
         testing::WriteBytes(d.File("g"), std::vector<std::uint8_t>(5000, 'x'));
         return OpenGridFile(d.File("g").c_str()) == nullptr;
       },
       {"/g is not a grid file (no Grid9 id text)"},
       kErrorNotAGrid, false},
      {"directory",
       [](testing::TempDir& d) { return OpenGridFile(d.path().c_str()) == nullptr; },
       {" is not a regular file"},
       kErrorNotRegularFile, false},
      {"locked by a hillshade opener",
       [](testing::TempDir& d) {
         MakeGrid(d.File("g"));
         HillshadeGrid* layer = nullptr;
         // The holder must stay alive during the second open, since its lock is what makes that
         // open fail. It is closed as the lambda returns, before the reason is read, so the close
         // must leave the reason in place.
         std::unique_ptr<ReadGrid> holder(AddHillshadeToGridFile(d.File("g").c_str(), &layer));
         // A null holder means the preparation failed; it yields false, so the case cannot pass
         // for the wrong reason.
         return holder != nullptr && OpenGridFile(d.File("g").c_str()) == nullptr;
       },
       {"/g is locked by another process"},
       kErrorLocked, false},
      {"cut cells",
       [](testing::TempDir& d) {
         MakeGrid(d.File("g"));
         std::vector<std::uint8_t> b = testing::ReadBytes(d.File("g"));
         // The whole file needs 4416 bytes of header, 6 cells of 4 bytes and so 4440 in all. Cut
         // to 4420, it keeps a complete header and one cell, which makes the length of the cells
         // the thing that is wrong.
         b.resize(4420);
         testing::WriteBytes(d.File("g"), b);
         return OpenGridFile(d.File("g").c_str()) == nullptr;
       },
       {"/g is 4420 bytes, its cells need 4440"},
       kErrorDamaged, false},
      {"header claiming 40000 columns",
       [](testing::TempDir& d) {
         MakeGrid(d.File("g"));
         std::vector<std::uint8_t> b = testing::ReadBytes(d.File("g"));
         // The column count is stored low byte first, so 0x40 goes before 0x9C. The row count
         // stays 2, as the reason shows.
         b[56] = 0x40;  // 40000 = 0x9C40
         b[57] = 0x9C;
         testing::WriteBytes(d.File("g"), b);
         HillshadeGrid* layer = nullptr;
         // Both ways of opening must refuse the header. The hillshade call runs last, and only if
         // the plain open has failed.
         return OpenGridFile(d.File("g").c_str()) == nullptr &&
                AddHillshadeToGridFile(d.File("g").c_str(), &layer) == nullptr;
       },
       {"/g has a damaged header (40000 x 2 cells"},
       kErrorDamaged, false},
      {"too many cells",
       [](testing::TempDir& d) { return Create(d.File("g"), GridPosition(40000, 2)) == nullptr; },
       {"40000 x 2 cells: a grid holds 0 to 32767 each way"},
       kErrorInvalidArgument, true},
      {"file too big",
       [](testing::TempDir& d) { return Create(d.File("g"), GridPosition(20000, 20000), kDoubleCells) == nullptr; },
       {"a 20000 x 20000 plain grid of double cells needs 4000004440 bytes, more than a grid file holds "
        "(2147483647)"},
       kErrorTooLarge, false},
      {"unknown compression",
       [](testing::TempDir& d) {
         return Create(d.File("g"), GridPosition(3, 2), kLongCells, CellCompression(4)) == nullptr;
       },
       {"compression 4 is none of"},
       kErrorInvalidArgument, false},
      {"unknown cell format",
       [](testing::TempDir& d) { return Create(d.File("g"), GridPosition(3, 2), CellFormat(3)) == nullptr; },
       {"cell format 3 is neither"},
       kErrorInvalidArgument, false},
      {"missing directory",
       [](testing::TempDir& d) { return Create(d.File("none/g"), GridPosition(3, 2)) == nullptr; },
       {"cannot create a temporary file in ", "/none: No such file or directory"},
       kErrorNotFound, false},
      {"path too long",
       [longName](testing::TempDir& d) { return Create(d.File(longName), GridPosition(3, 2)) == nullptr; },
       {"the path is longer than 259 characters"},
       kErrorInvalidArgument, false},
      {"header that does not fit",
       [](testing::TempDir& d) {
         MakeGrid(d.File("g"));
         HeaderWriter grid(d.File("g").c_str(), false, ReadOnly);
         std::vector<std::uint8_t> small(1000);
         // The IsOpen test keeps a failed open from counting as the expected failure. 1000 bytes
         // cannot hold the 4416 of a header.
         return grid.IsOpen() && !grid.Write(small.data(), small.size());
       },
       {"the header does not fit in the 1000 bytes given for it"},
       kErrorInvalidArgument, false},
      {"no place for the hillshade interface",
       [](testing::TempDir& d) {
         MakeGrid(d.File("g"));
         // The grid file is good, so the null pointer is the only thing to refuse; it is checked
         // before the file is opened.
         return AddHillshadeToGridFile(d.File("g").c_str(), nullptr) == nullptr;
       },
       {"no place given for the hillshade interface"},
       kErrorInvalidArgument, false},
      {"scaled grid over a range that is not a number",
       [](testing::TempDir& d) {
         // The range is checked before a storage class is constructed, hence the second condition:
         // no file may appear at the path.
         return CreateGridFile(d.File("g").c_str(), GridPosition(5, 5), NAN, NAN, kLongCells, kScaledRunLength,
                               kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack) == nullptr &&
                !testing::Exists(d.File("g"));
       },
       {"a scaled grid needs a finite range of values"},
       kErrorInvalidArgument, false},
      {"scaled grid over an infinite range",
       [](testing::TempDir& d) {
         return CreateGridFile(d.File("g").c_str(), GridPosition(5, 5), -INFINITY, INFINITY, kLongCells,
                               kScaledRunLength, kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1,
                               kBlack) == nullptr &&
                !testing::Exists(d.File("g"));
       },
       {"a scaled grid needs a finite range of values, not -inf .. inf"},
       kErrorInvalidArgument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::CaptureStdout out;
    // A case that does not fail as planned ends the whole test here, since there would be no
    // reason to compare.
    ASSERT_TRUE(c.fail(dir));
    const std::string reason = LastError();
    for (std::string part : c.reason) {
      // Parts that begin with a slash are completed to full paths: "/g is empty" becomes the
      // directory's path followed by "/g is empty". The loop takes a copy of each part because the
      // table is const.
      if (part[0] == '/') part = dir.path() + part;
      EXPECT_NE(reason.find(part), std::string::npos) << "reason: " << reason << "\nwanted: " << part;
    }
    EXPECT_EQ(LastErrorCode(), c.code) << reason;
    // Comparing the two truth values checks both directions: the line is printed where expected
    // and absent elsewhere.
    EXPECT_EQ(out.Text().find("invalid dimensions") != std::string::npos, c.printsDimensions) << out.Text();
  }
}

// A close that cannot rename the new grid over its target (here the target
// became a directory meanwhile) is a failed close with a reason, and leaves
// neither the new file nor a temporary one.
TEST(FailureReasonTest, AFailedRenameAtCloseFailsTheClose) {
  testing::TempDir dir;
  const std::string path = dir.File("g");
  WriteGrid* grid = Create(path, GridPosition(3, 2));
  ASSERT_NE(grid, nullptr);
  // mkdir fails on a name that exists, so its success also shows that an open new grid has not yet
  // put anything at its target path.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // CloseGrid deletes the grid even when it returns false, so the pointer must not be used again.
  EXPECT_FALSE(CloseGrid(grid));
  EXPECT_NE(std::string(LastError()).find(path + " is not a regular file"), std::string::npos) << LastError();
  EXPECT_EQ(LastErrorCode(), kErrorNotRegularFile);
  // The single entry is the directory made above; a leftover temporary file would add a second
  // name.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace grid9
