// Creating a grid when its files cannot grow (a file size limit stands in
// for a full disk): the creation, or for a compressed grid whose output
// grows as it is encoded the close, is reported as failed, the target keeps
// its old contents, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "grid9/grid9.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

const RGBQUAD kBlack = {0, 0, 0, 0};
const GridPosition kSize(100, 100);

// Exit codes of the child.
constexpr int kCreationFailed = 0;
constexpr int kCreationSucceeded = 10;

// A 100 × 100 grid: the compressed one needs a 40000-byte cache and its
// 10000 different cells encode to a file of 44632 bytes; the uncompressed
// file has 64440 bytes.
constexpr std::uint64_t kCacheBytes = 40000;
constexpr std::uint64_t kOutputBytes = 4416 + 8 + 8 * 26 + 40000;
constexpr std::uint64_t kPlainBytes = 4416 + 40000 + 24 + 20000;

struct Case {
  const char* name;
  CellCompression compression;
  std::uint64_t limit;  // RLIMIT_FSIZE of the creating process
  bool targetExists;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// In a child process, so that the limit never reaches the test itself:
// creates the grid at path under the limit, writes its cells and closes it.
int CreateUnderLimit(const std::string& path, const Case& c) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A write past the limit then fails with EFBIG instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::unique_ptr<WriteGrid> grid(CreateGridFile(path.c_str(), kSize, 0.0, 9999.0, kLongCells, c.compression,
                                                   kContinuous, "", 0.0, 0.0, 1.0, 1.0, nullptr, 1, kBlack));
    if (grid == nullptr) _exit(kCreationFailed);
    {
      WriteGrideratorPtr cells(grid->GetWriteIterator());
      for (cells->First(); !cells->IsDone(); cells->Next()) {
        cells->SetItem(cells->CurrentPosition().x + 100 * cells->CurrentPosition().y);
      }
    }
    if (!CloseGrid(grid.release())) _exit(kCreationFailed);
    _exit(kCreationSucceeded);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class DiskFullTest : public ::testing::TestWithParam<Case> {};

TEST_P(DiskFullTest, CreationFailsAndTheTargetStaysAsItWas) {
  const Case& c = GetParam();
  testing::TempDir dir;
  const std::string path = dir.File("target.grid9");
  std::vector<std::uint8_t> old;
  if (c.targetExists) {
    old = std::vector<std::uint8_t>(5000, 0x5A);
    testing::WriteBytes(path, old);
  }

  const int status = CreateUnderLimit(path, c);
  EXPECT_EQ(status, kCreationFailed) << (status == kCreationSucceeded ? "creation was reported as a success"
                                                                       : "the creating process failed");
  if (c.targetExists) {
    EXPECT_EQ(testing::ReadBytes(path), old) << "the target was changed";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
  } else {
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{}) << "a file stayed behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DiskFullTest,
    ::testing::Values(Case{"CompressedNoRoomAtAll", kRunLength, 0, true},
                      Case{"CompressedCacheShortByOne", kRunLength, kCacheBytes - 1, true},
                      Case{"CompressedOutputCannotGrow", kRunLength, kCacheBytes + 1000, true},
                      Case{"CompressedOutputShortByOne", kRunLength, kOutputBytes - 1, true},
                      Case{"ScaledOutputCannotGrow", kScaledRunLength, kCacheBytes + 1000, true},
                      Case{"CompressedNewTargetNoRoom", kRunLength, kCacheBytes + 1000, false},
                      Case{"PlainNoRoomAtAll", kUncompressed, 1000, true},
                      Case{"PlainShortByOne", kUncompressed, kPlainBytes - 1, true},
                      Case{"PlainNewTargetNoRoom", kUncompressed, kPlainBytes - 1, false}),
    CaseName);

// The limit cases above are the only reason creation fails: with room
// enough the same creation succeeds and replaces the target.
TEST(DiskFullTest, WithRoomTheSameCreationReplacesTheTarget) {
  for (const CellCompression compression : {kUncompressed, kRunLength}) {
    testing::TempDir dir;
    const std::string path = dir.File("target.grid9");
    const std::vector<std::uint8_t> old(5000, 0x5A);
    testing::WriteBytes(path, old);
    const Case roomy = {"Roomy", compression, 1 << 20, true};
    EXPECT_EQ(CreateUnderLimit(path, roomy), kCreationSucceeded);
    EXPECT_NE(testing::ReadBytes(path), old);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target.grid9"});
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr);
    ReadGrideratorPtr cells(grid->GetReadIterator());
    std::int32_t v = 0;
    ASSERT_TRUE(cells->GetItem(GridPosition(7, 9), v));
    EXPECT_EQ(v, 907);
  }
}

}  // namespace
}  // namespace grid9
