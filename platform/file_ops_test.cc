// File management beside mapped files.
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// GoogleTest builds a new fixture object for each TEST_F, so every test here works with its own
// dir.
class FileOpsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST(CopyPathTest, RefusesNullEmptyAndOverlongPaths) {
  char out[kMaxPath];
  EXPECT_FALSE(CopyPath(nullptr, out));
  EXPECT_FALSE(CopyPath("", out));
  // 259 characters and the terminator fill the 260 bytes of out exactly: the longest path that
  // CopyPath takes.
  const std::string longest(kMaxPath - 1, 'a');
  ASSERT_TRUE(CopyPath(longest.c_str(), out));
  EXPECT_EQ(std::string(out), longest);
  // One character more and strnlen stops at 260, so the path is refused before anything is copied
  // into out.
  const std::string tooLong(kMaxPath, 'a');
  EXPECT_FALSE(CopyPath(tooLong.c_str(), out));
}

TEST_F(FileOpsTest, TempFilesAreNewFilesBesideTheGrid) {
  const std::string grid = dir.File("grid.grd");
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    char out[kMaxPath];
    ASSERT_TRUE(MakeTempFileBeside(grid.c_str(), "dcm", out));
    const std::string name(out);
    // The four extra characters compared are "/dcm"; the ten random ones after them are left out.
    EXPECT_EQ(name.compare(0, dir.path().size() + 4, dir.path() + "/dcm"), 0) << name;
    EXPECT_TRUE(testing::Exists(name));
    EXPECT_EQ(testing::FileSize(name), 0u);
    names.insert(name);
  }
  // The earlier files still exist, so O_EXCL would reject a repeated name with EEXIST and another
  // would be drawn.
  EXPECT_EQ(names.size(), 5u);
  // The grid itself need not exist, and nothing else appears.
  EXPECT_FALSE(testing::Exists(grid));
  EXPECT_EQ(dir.Entries().size(), 5u);
}

TEST_F(FileOpsTest, TempFileInAMissingDirectoryFails) {
  char out[kMaxPath];
  // The open fails with ENOENT rather than EEXIST, which ends the search at the first attempt
  // instead of trying a hundred names.
  const std::string grid = dir.File("no/such/dir/grid.grd");
  EXPECT_FALSE(MakeTempFileBeside(grid.c_str(), "rvx", out));
  // Here the length check refuses the path before any open: the 260 d's alone are over the limit.
  const std::string deep = dir.path() + "/" + std::string(kMaxPath, 'd') + "/grid.grd";
  EXPECT_FALSE(MakeTempFileBeside(deep.c_str(), "rvx", out));
  EXPECT_FALSE(MakeTempFileBeside(nullptr, "rvx", out));
}

TEST_F(FileOpsTest, RenameReplacesAndRemoveDeletes) {
  const std::string a = dir.File("a");
  const std::string b = dir.File("b");
  testing::WriteBytes(a, {1, 2, 3});
  testing::WriteBytes(b, {9});
  EXPECT_TRUE(FileExists(a.c_str()));
  EXPECT_TRUE(RenameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(FileExists(a.c_str()));
  EXPECT_EQ(testing::ReadBytes(b), (std::vector<std::uint8_t>{1, 2, 3}));
  // b passes the check of the target, but the rename itself fails because a has moved away. b must
  // survive that, or the RemoveFile below would fail.
  EXPECT_FALSE(RenameFile(a.c_str(), b.c_str()));
  EXPECT_TRUE(RemoveFile(b.c_str()));
  EXPECT_FALSE(FileExists(b.c_str()));
  EXPECT_FALSE(RemoveFile(b.c_str()));
  EXPECT_FALSE(RemoveFile(""));
  EXPECT_FALSE(RemoveFile(nullptr));
  EXPECT_FALSE(FileExists(nullptr));
}

// Replacing keeps the old file's permission bits; a target held by another
// opener, or one that is not a regular file, is not replaced.
TEST_F(FileOpsTest, ReplacingKeepsTheModeAndSparesHeldAndSpecialTargets) {
  const std::string from = dir.File("new");
  const std::string to = dir.File("old");
  testing::WriteBytes(to, {9});
  // chmod ignores the umask, so the old file has exactly these bits when its replacement is
  // compared with them.
  ASSERT_EQ(::chmod(to.c_str(), 0640), 0);
  testing::WriteBytes(from, {1, 2});
  {
    // A flock belongs to the open file description, not to the process, so this separate open
    // conflicts with the one inside ReplaceUnheldFile just as another process's would.
    const int holder = ::open(to.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // A shared lock is enough to block the replacement, which asks for an exclusive one without
    // waiting and gets EWOULDBLOCK.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_FALSE(ReplaceUnheldFile(from.c_str(), to.c_str()));
    EXPECT_EQ(std::string(detail::LastMessage()), to + " is locked by another process");
    EXPECT_EQ(detail::LastCode(), StatusCode::kLocked);
    ::close(holder);
  }
  EXPECT_EQ(testing::ReadBytes(to), (std::vector<std::uint8_t>{9}));
  // Closing holder released its lock, so the same call now goes through.
  ASSERT_TRUE(ReplaceUnheldFile(from.c_str(), to.c_str()));
  EXPECT_EQ(testing::ReadBytes(to), (std::vector<std::uint8_t>{1, 2}));
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Nobody has the FIFO open at its other end, so a plain blocking open of it would hang the test.
  // Both calls see its type through stat and refuse it before opening it.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::WriteBytes(from, {3});
  EXPECT_FALSE(RenameFile(from.c_str(), fifo.c_str()));
  EXPECT_FALSE(ReplaceUnheldFile(from.c_str(), fifo.c_str()));
  EXPECT_EQ(std::string(detail::LastMessage()), fifo + " is not a regular file");
  EXPECT_EQ(detail::LastCode(), StatusCode::kNotRegularFile);
  // A refusal comes before the rename, so the source keeps its name.
  EXPECT_TRUE(FileExists(from.c_str()));
}

TEST_F(FileOpsTest, TouchCreatesOnlyWhatIsMissingAndKeepsContents) {
  const std::string path = dir.File("target.grd");
  bool created = false;
  ASSERT_TRUE(TouchForWriting(path.c_str(), &created));
  EXPECT_TRUE(created);
  EXPECT_EQ(testing::FileSize(path), 0u);
  testing::WriteBytes(path, {4, 5, 6});
  // The file exists this time, so it is opened without O_CREAT or O_TRUNC and its three bytes
  // stay.
  ASSERT_TRUE(TouchForWriting(path.c_str(), &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(testing::ReadBytes(path), (std::vector<std::uint8_t>{4, 5, 6}));
  // A missing parent directory also gives ENOENT, so the first check takes the name as free; it is
  // the creating open that fails, and created keeps the false set on entry.
  EXPECT_FALSE(TouchForWriting(dir.File("missing/target.grd").c_str(), &created));
  EXPECT_FALSE(created);
}

TEST_F(FileOpsTest, LengthOfAnOpenFileFollowsCutsAndExtensions) {
  const std::string path = dir.File("len.grd");
  testing::WriteBytes(path, std::vector<std::uint8_t>(300, 7));
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  ASSERT_TRUE(OpenMappedFile(path.c_str(), kMapReadWrite, true, &file, &mapping, &view, 0).ok());
  std::uint64_t length = 0;
  ASSERT_TRUE(FileLength(file, &length));
  EXPECT_EQ(length, 300u);
  // This write goes through the mapping, not the descriptor; the bytes read back at the end show
  // that it reached the file.
  static_cast<std::uint8_t*>(view)[0] = 42;
  EXPECT_TRUE(SyncMappedView(view, 300));
  EXPECT_TRUE(SyncFile(file));
  // Only the first bytes are touched from here on, so the cut is safe.
  ASSERT_TRUE(SetFileLength(file, 10));
  ASSERT_TRUE(FileLength(file, &length));
  EXPECT_EQ(length, 10u);
  // Extending does not bring the cut bytes back: 10 to 19 held 7 before and now read as zero.
  ASSERT_TRUE(SetFileLength(file, 20));
  ASSERT_TRUE(FileLength(file, &length));
  EXPECT_EQ(length, 20u);
  EXPECT_TRUE(CloseMappedFile(&file, &mapping, &view).ok());

  // The file should hold 42, then nine 7s that the cut spared, then ten zeros from the extension.
  std::vector<std::uint8_t> expected(20, 0);
  expected[0] = 42;
  for (int i = 1; i < 10; ++i) expected[static_cast<std::size_t>(i)] = 7;
  EXPECT_EQ(testing::ReadBytes(path), expected);
  EXPECT_FALSE(FileLength(kInvalidFile, &length));
  EXPECT_TRUE(SyncDirectoryOf(path.c_str()));
  // Syncing opens the directory rather than the file, so it is the absent "missing" that makes
  // this fail.
  EXPECT_FALSE(SyncDirectoryOf(dir.File("missing/x.grd").c_str()));
}

}  // namespace
}  // namespace grid9
