// Creating a grid over an existing file: the new file keeps the old one's
// permissions (and owner, where the process may set it), and a creation
// that is abandoned leaves the old file exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};

class ReplacingTargetTest : public ::testing::TestWithParam<CellCompression> {
 protected:
  // Creates the grid at path (cells written), without closing it.
  WriteGrid* CreateFilled(const std::string& path) {
    WriteGrid* grid = CreateGridFile(path.c_str(), GridPosition(20, 9), 0.0, 100.0, kLongCells, GetParam(),
                                     kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack);
    if (grid == nullptr) return nullptr;
    WriteGrideratorPtr cells(grid->GetWriteIterator());
    for (cells->First(); !cells->IsDone(); cells->Next()) cells->SetItem(cells->CurrentPosition().x);
    return grid;
  }
  testing::TempDir dir;
  std::string path = dir.File("target.grid9");
};

TEST_P(ReplacingTargetTest, TheNewFileKeepsTheOldModeAndOwner) {
  testing::WriteBytes(path, std::vector<std::uint8_t>(300, 7));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  }
  ASSERT_TRUE(CloseGrid(CreateFilled(path)));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  } else {
    std::printf("owner not checked: the test is not running as root\n");
  }
  GridHeader header;
  ASSERT_TRUE(ReadGridHeader(path.c_str(), header));
  EXPECT_EQ(header.Size(), GridPosition(20, 9));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacingTargetTest, ::testing::Values(kUncompressed, kRunLength),
                         [](const ::testing::TestParamInfo<CellCompression>& info) {
                           return std::string(info.param == kUncompressed ? "Plain" : "RunLength");
                         });

// The compressed grid's abandoning is shown beside its own tests.
using AbandonTest = ReplacingTargetTest;

TEST_P(AbandonTest, AnAbandonedCreationChangesNothing) {
  // Over an old target: it stays byte for byte, nothing else remains.
  const std::vector<std::uint8_t> old(5000, 0x5A);
  testing::WriteBytes(path, old);
  WriteGrid* grid = CreateFilled(path);
  ASSERT_NE(grid, nullptr);
  grid->Abandon();
  delete grid;
  EXPECT_EQ(testing::ReadBytes(path), old);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
  // Without one: no file at all.
  const std::string fresh = dir.File("fresh.grid9");
  grid = CreateFilled(fresh);
  ASSERT_NE(grid, nullptr);
  grid->Abandon();
  delete grid;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
}

INSTANTIATE_TEST_SUITE_P(Plain, AbandonTest, ::testing::Values(kUncompressed));

}  // namespace
}  // namespace grid9
