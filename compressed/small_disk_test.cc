// Compressed grids on file systems that cannot hold their cache: a tiny
// tmpfs, a read-only mount, a file size limit. Reading works from memory,
// nothing faults, and nothing is left beside the grid. The mounts need root;
// without it (or where mounting fails) those cases are skipped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compressed/compressed_test_access.h"
#include "grid9/grid9.h"
#include "platform/mapped_file.h"
#include "testing/grid_cells.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// 2000 × 1500 cells: a 12 MB cache, an encoded file of about 10 kB.
const GridPosition kSize(2000, 1500);

std::int32_t Value(std::int32_t x, std::int32_t y) { return (x / 250) * 7 + (y / 100) * 1000 - 3; }

std::vector<std::int32_t> Values() {
  std::vector<std::int32_t> v;
  v.reserve(static_cast<std::size_t>(kSize.x) * kSize.y);
  for (std::int32_t y = 0; y < kSize.y; ++y) {
    for (std::int32_t x = 0; x < kSize.x; ++x) v.push_back(Value(x, y));
  }
  return v;
}

// A tmpfs of `megabytes` mounted on a fresh directory, unmounted at the end.
class Tmpfs {
 public:
  explicit Tmpfs(int megabytes) {
    if (::geteuid() != 0) {
      why = "needs root to mount a tmpfs";
      return;
    }
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
      return;
    }
    mounted = true;
  }
  ~Tmpfs() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  bool ReadOnly() {
    return ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  std::string File(const std::string& name) const { return dir.File(name); }
  std::vector<std::string> Entries() const { return dir.Entries(); }

  testing::TempDir dir;
  bool mounted = false;
  std::string why;
};

#define SKIP_WITHOUT(fs)                                   \
  do {                                                     \
    if (!(fs).mounted) {                                   \
      std::printf("skipped: %s\n", (fs).why.c_str());      \
      GTEST_SKIP() << (fs).why;                            \
    }                                                      \
  } while (0)

// The grid is written where there is room and copied into `to`.
void PutGrid(const std::string& to, const std::vector<std::int32_t>& values) {
  testing::TempDir roomy;
  const std::string made = roomy.File("made.grid9");
  testing::WriteCompressedFile(made, kSize, values);
  testing::WriteBytes(to, testing::ReadBytes(made));
}

TEST(SmallDiskTest, AGridWhoseCacheOutgrowsATinyTmpfsReadsWhole) {
  Tmpfs fs(8);
  SKIP_WITHOUT(fs);
  const std::vector<std::int32_t> values = Values();
  const std::string path = fs.File("g.grid9");
  PutGrid(path, values);
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr) << LastError();
    EXPECT_EQ(testing::ReadCells(*grid), values);
    // Read a second time, now from memory, with writes in between.
    std::unique_ptr<ReadGriderator> it(grid->GetReadIterator());
    std::int32_t v = 0;
    ASSERT_TRUE(it->MoveTo(GridPosition(kSize.x - 1, kSize.y - 1)) && it->GetItem(v));
    EXPECT_EQ(v, Value(kSize.x - 1, kSize.y - 1));
    // The cache went to memory: its file is gone already.
    EXPECT_EQ(fs.Entries(), std::vector<std::string>{"g.grid9"});
  }
  EXPECT_EQ(fs.Entries(), std::vector<std::string>{"g.grid9"});
}

TEST(SmallDiskTest, AReadOnlyDirectoryKeepsTheCacheInMemoryAndSaysNothing) {
  Tmpfs fs(32);
  SKIP_WITHOUT(fs);
  const std::vector<std::int32_t> values = Values();
  const std::string path = fs.File("g.grid9");
  PutGrid(path, values);
  const std::vector<std::uint8_t> before = testing::ReadBytes(path);
  if (!fs.ReadOnly()) GTEST_SKIP() << "remounting the tmpfs read-only failed";
  testing::CaptureStdout captured;
  {
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    ASSERT_NE(grid, nullptr) << LastError();
    EXPECT_EQ(testing::ReadCells(*grid), values);
    EXPECT_EQ(fs.Entries(), std::vector<std::string>{"g.grid9"});
  }
  EXPECT_EQ(captured.Text(), "");
  EXPECT_EQ(testing::ReadBytes(path), before);
}

TEST(SmallDiskTest, AHillshadeLayerWithoutRoomLeavesTheFileAsItWas) {
  Tmpfs fs(8);
  SKIP_WITHOUT(fs);
  const std::string path = fs.File("g.grid9");
  PutGrid(path, Values());
  // The 6 MB layer cannot fit beside a filler that takes most of the space.
  testing::WriteBytes(fs.File("filler"), std::vector<std::uint8_t>(5 << 20, 1));
  const std::vector<std::uint8_t> before = testing::ReadBytes(path);
  HillshadeGrid* layer = nullptr;
  {
    testing::CaptureStdout quiet;
    std::unique_ptr<ReadGrid> grid(AddHillshadeToGridFile(path.c_str(), &layer));
    EXPECT_EQ(grid, nullptr);
    EXPECT_NE(std::string(LastError()).find("hillshade"), std::string::npos) << LastError();
  }
  EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(testing::ReadBytes(path), before);
  EXPECT_EQ(fs.Entries(), (std::vector<std::string>{"filler", "g.grid9"}));
}

// A child process below a file size limit smaller than the cache, with
// SIGXFSZ left as it is: reading keeps the cache in memory from the start,
// so the signal is never raised. Needs no root.
TEST(SmallDiskTest, ACacheAboveTheFileSizeLimitLivesInMemory) {
  testing::TempDir dir;
  const std::vector<std::int32_t> values = Values();
  const std::string path = dir.File("g.grid9");
  testing::WriteCompressedFile(path, kSize, values);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    limit.rlim_cur = 1 << 20;
    limit.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::unique_ptr<ReadGrid> grid(OpenGridFile(path.c_str()));
    if (grid == nullptr) ::_exit(4);
    ::_exit(testing::ReadCells(*grid) == values ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"g.grid9"});
}

}  // namespace
}  // namespace grid9
