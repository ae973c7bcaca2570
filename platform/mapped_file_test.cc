// Whole files mapped into memory: opening, creating, releasing and sharing.
#include "platform/mapped_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "grid9/header.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

// One file's three holders plus the status of the last call, opened and
// released through the functions under test.
struct Mapped {
  // These start out empty, so an object whose Open never ran has nothing to release.
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  Status status;

  // Overwrites the holders without releasing them, so an object that holds a file must be closed
  // before it is opened again.
  bool Open(const std::string& path, int mode, bool openExisting, std::uint64_t size) {
    status = OpenMappedFile(path.c_str(), mode, openExisting, &file, &mapping, &view, size);
    return status.ok();
  }
  bool Close() {
    // Replaces the status of the last Open, so a test that wants that status reads it first.
    status = CloseMappedFile(&file, &mapping, &view);
    return status.ok();
  }
  bool Empty() const { return file == kInvalidFile && mapping == 0 && view == nullptr; }
  std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(view); }
  // Releases the file, and so its lock, even when an ASSERT leaves the test early.
  ~Mapped() { Close(); }
};

// Open descriptors of this process, to see that failures leave none behind.
int OpenDescriptors() {
  // The count includes the descriptor opendir itself uses. Each call adds the same one, so
  // comparing two counts is still exact.
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..", the entries that are not descriptors.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Values wrap at 256: Pattern(3, 1) is 1, 8, 15. As 7 is odd, any 256 bytes in a row are all
// different, so shifted or missing data shows up.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

class MappedFileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so file names can repeat between tests.
  testing::TempDir dir;
};

TEST_F(MappedFileTest, OpeningAMissingFileFailsQuietly) {
  const int before = OpenDescriptors();
  Mapped m;
  m.file = 12345;  // the call must overwrite whatever the holders held
  testing::CaptureStdout out;
  EXPECT_FALSE(m.Open(dir.File("missing.grd"), kMapReadOnly, true, 0));
  EXPECT_FALSE(m.Open(dir.File("missing.grd"), kMapReadWrite, true, 0));
  // The open fails before the sizing step, the first place where the opener prints anything.
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(m.file, kInvalidFile);
  EXPECT_TRUE(m.Empty());
  EXPECT_EQ(m.status.code(), StatusCode::kNotFound);
  EXPECT_EQ(m.status.osError(), ENOENT);
  // The read-write attempt must not have made the file: O_CREAT is passed only when openExisting
  // is false.
  EXPECT_FALSE(testing::Exists(dir.File("missing.grd")));
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MappedFileTest, CreatingGivesAZeroFileThatKeepsWhatWasStored) {
  const std::string path = dir.File("new.grd");
  Mapped m;
  // 1000 is no multiple of the page size, so the store at index 999 checks the last byte of the
  // file, not of a page.
  ASSERT_TRUE(m.Open(path, kMapReadWrite, false, 1000));
  EXPECT_NE(m.file, kInvalidFile);
  ASSERT_NE(m.view, nullptr);
  EXPECT_EQ(testing::FileSize(path), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(m.Bytes()[i], 0) << i;
  m.Bytes()[0] = 0xAB;
  m.Bytes()[500] = 0x5A;
  m.Bytes()[999] = 0x01;
  EXPECT_TRUE(m.Close());
  EXPECT_TRUE(m.Empty());

  // Read back after the close, which shows that stores through the view reached the file.
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[500], 0x5A);
  EXPECT_EQ(bytes[999], 0x01);
  EXPECT_EQ(bytes[1], 0);
  // Closing again finds the holders empty.
  EXPECT_TRUE(m.Close());
}

TEST_F(MappedFileTest, CreatingOverAFileDiscardsItsContents) {
  const std::string path = dir.File("old.grd");
  testing::WriteBytes(path, Pattern(3000, 1));
  Mapped m;
  // Shortening the file alone would leave the pattern's first bytes 1, 8, 15; reading zeros proves
  // that it was emptied before it was grown.
  ASSERT_TRUE(m.Open(path, kMapReadWrite, false, 100));
  EXPECT_EQ(testing::FileSize(path), 100u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(m.Bytes()[i], 0) << i;
  ASSERT_TRUE(m.Close());
  EXPECT_EQ(testing::ReadBytes(path), std::vector<std::uint8_t>(100, 0));
}

TEST_F(MappedFileTest, ReadOnlyOpenMapsTheWholeFile) {
  const std::string path = dir.File("data.grd");
  const std::vector<std::uint8_t> content = Pattern(5000, 3);
  testing::WriteBytes(path, content);
  Mapped m;
  // Size 0 asks for the whole file, here 5000 bytes.
  ASSERT_TRUE(m.Open(path, kMapReadOnly, true, 0));
  ASSERT_NE(m.view, nullptr);
  EXPECT_EQ(std::memcmp(m.view, content.data(), content.size()), 0);
  ASSERT_TRUE(m.Close());
  EXPECT_EQ(testing::ReadBytes(path), content);
}

TEST_F(MappedFileTest, ReadWriteOpenGrowsAShortFileAndKeepsItsStart) {
  const std::string path = dir.File("grow.grd");
  const std::vector<std::uint8_t> content = Pattern(100, 9);
  testing::WriteBytes(path, content);
  Mapped m;
  // 4113 bytes end 17 bytes into a second page when pages are 4096 bytes, so the growth crosses a
  // page boundary.
  ASSERT_TRUE(m.Open(path, kMapReadWrite, true, 4096 + 17));
  EXPECT_EQ(testing::FileSize(path), 4096u + 17);
  EXPECT_EQ(std::memcmp(m.view, content.data(), content.size()), 0);
  // The bytes from 100 on come from the growth and must read as zeros.
  for (std::size_t i = content.size(); i < 4096 + 17; ++i) ASSERT_EQ(m.Bytes()[i], 0) << i;
  m.Bytes()[4096 + 16] = 0x77;
  ASSERT_TRUE(m.Close());
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 4096u + 17);
  EXPECT_EQ(bytes.back(), 0x77);
  EXPECT_EQ(bytes[0], content[0]);
}

TEST_F(MappedFileTest, MappingAnEmptyFilePrintsTwoLinesAndLeavesNothingOpen) {
  const std::string path = dir.File("empty.grd");
  testing::WriteBytes(path, {});
  const int before = OpenDescriptors();
  // Both modes fail alike, because size 0 asks for no growth and leaves a mapping length of 0.
  for (int mode : {kMapReadOnly, kMapReadWrite}) {
    Mapped m;
    std::string text;
    {
      testing::CaptureStdout out;
      EXPECT_FALSE(m.Open(path, mode, true, 0)) << mode;
      // Copied out so that the text outlives the capture object and can be compared after the
      // block.
      text = out.Text();
    }
    EXPECT_EQ(text, "GetLastError=" + std::to_string(EINVAL) + "\nFile map could not be opened.\n") << mode;
    EXPECT_TRUE(m.Empty()) << mode;
    EXPECT_EQ(OpenDescriptors(), before) << mode;
  }
  // No lock was left behind either: an exclusive open succeeds.
  testing::WriteBytes(path, {1, 2, 3});
  Mapped again;
  EXPECT_TRUE(again.Open(path, kMapReadWrite, true, 0));
}

TEST_F(MappedFileTest, ReadOnlyOpenLargerThanTheFileFailsWithoutGrowingIt) {
  const std::string path = dir.File("short.grd");
  testing::WriteBytes(path, Pattern(10, 0));
  Mapped m;
  testing::CaptureStdout out;
  // A read-only open never grows a file, so 4096 against a length of 10 ends in the too-short
  // refusal.
  EXPECT_FALSE(m.Open(path, kMapReadOnly, true, 4096));
  EXPECT_TRUE(m.Empty());
  EXPECT_EQ(testing::FileSize(path), 10u);
}

TEST_F(MappedFileTest, SizesBeyondThirtyTwoBitsAreRefused) {
  const std::string path = dir.File("small.grd");
  testing::WriteBytes(path, Pattern(10, 5));
  const int before = OpenDescriptors();
  testing::CaptureStdout out;
  // The first size is one more than kMaxMappedSize; the second is the largest 64-bit value, which
  // would wrap in any sum or rounding.
  for (std::uint64_t size : {std::uint64_t{0x100000000ull}, std::uint64_t{0xFFFFFFFFFFFFFFFFull}}) {
    Mapped m;
    EXPECT_FALSE(m.Open(path, kMapReadWrite, true, size)) << size;
    EXPECT_TRUE(m.Empty());
    EXPECT_EQ(m.status.code(), StatusCode::kTooLarge);
    Mapped created;
    // The size is refused before the open, so the creating mode does not get as far as making the
    // file.
    EXPECT_FALSE(created.Open(dir.File("huge.grd"), kMapReadWrite, false, size)) << size;
    EXPECT_TRUE(created.Empty());
  }
  EXPECT_EQ(testing::FileSize(path), 10u);
  EXPECT_EQ(testing::ReadBytes(path), Pattern(10, 5));
  EXPECT_LT(testing::FileSize(dir.File("huge.grd")), 0x100000000ull);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MappedFileTest, ClosingEmptyHoldersDoesNothing) {
  Mapped m;
  EXPECT_TRUE(m.Close());
  EXPECT_TRUE(m.Empty());
  // With the destructor, three closes run on the same empty holders.
  EXPECT_TRUE(m.Close());
}

TEST(PackRgbTest, PacksIntoTheByteOrderOfAnRgbQuad) {
  // 1 × 65536 + 2 × 256 + 3 = 66051, the same value the next line spells in decimal.
  EXPECT_EQ(PackRgb(1, 2, 3), 0x010203u);
  EXPECT_EQ(PackRgb(1, 2, 3), 66051u);
  EXPECT_EQ(PackRgb(0, 0, 0), 0u);
  EXPECT_EQ(PackRgb(255, 255, 255), 0x00FFFFFFu);
  const std::uint32_t packed = PackRgb(1, 2, 3);
  RGBQUAD q;
  static_assert(sizeof q == sizeof packed, "RGBQUAD is four bytes");
  // Copies the raw bytes, so the checks below see memory order: on a little-endian machine the low
  // byte, 3, comes first and is blue.
  std::memcpy(&q, &packed, sizeof q);
  EXPECT_EQ(q.rgbBlue, 3);
  EXPECT_EQ(q.rgbGreen, 2);
  EXPECT_EQ(q.rgbRed, 1);
  EXPECT_EQ(q.rgbReserved, 0);
}

// Holds a file open in a child process, so that its lock belongs to another
// process, until the object goes away.
class HolderProcess {
 public:
  // Returns only after the child has reported through ready_ whether its open succeeded, so the
  // lock is already in place when the test goes on. If a pipe or the fork fails, holding() stays
  // false.
  HolderProcess(const std::string& path, int mode) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child drops the pipe ends it does not use. Keeping release_[1] would hide the end of
      // file, and the child would wait forever if the parent died.
      close(ready_[0]);
      close(release_[1]);
      FileHandle file = kInvalidFile;
      MappingHandle mapping = 0;
      void* view = nullptr;
      const char ok = OpenMappedFile(path.c_str(), mode, true, &file, &mapping, &view, 0).ok() ? '1' : '0';
      if (write(ready_[1], &ok, 1) != 1) _exit(2);
      char c;
      // Blocks with the file held until a byte or the end of file arrives; only an interrupted
      // read is repeated.
      while (read(release_[0], &c, 1) < 0 && errno == EINTR) {
      }
      (void)CloseMappedFile(&file, &mapping, &view);
      // _exit skips exit handlers and does not flush stdio buffers copied from the parent, so the
      // child adds no test output of its own.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies before reporting makes the
    // read below return 0 instead of hanging.
    close(ready_[1]);
    close(release_[0]);
    char ok = '0';
    if (pid_ > 0 && read(ready_[0], &ok, 1) == 1) holding_ = ok == '1';
  }
  ~HolderProcess() { Release(); }
  bool holding() const { return holding_; }
  void Release() {
    // Makes a second call harmless: pid_ is -1 after the first, and the destructor calls this
    // again.
    if (pid_ <= 0) return;
    const char c = 'x';
    // If the child cannot be told to finish, it is killed, so that waitpid does not wait forever.
    if (write(release_[1], &c, 1) != 1) kill(pid_, SIGKILL);
    int status = 0;
    // Once the child has been reaped its descriptors are closed, so the lock is gone before
    // Release returns and the test can open the file at once.
    waitpid(pid_, &status, 0);
    close(release_[1]);
    close(ready_[0]);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(MappedFileTest, ReadersShareButAWriterIsRefusedWhileAnotherProcessReads) {
  const std::string path = dir.File("shared.grd");
  const std::vector<std::uint8_t> content = Pattern(200, 2);
  testing::WriteBytes(path, content);
  HolderProcess child(path, kMapReadOnly);
  ASSERT_TRUE(child.holding());

  Mapped reader;
  // Shared locks coexist, so a second reader succeeds while the child still holds its own.
  EXPECT_TRUE(reader.Open(path, kMapReadOnly, true, 0));
  EXPECT_TRUE(reader.Close());

  testing::CaptureStdout out;
  Mapped writer;
  EXPECT_FALSE(writer.Open(path, kMapReadWrite, true, 0));
  EXPECT_TRUE(writer.Empty());
  EXPECT_EQ(writer.status.code(), StatusCode::kLocked);
  // A refused open neither grows nor truncates the file the reader holds.
  EXPECT_FALSE(writer.Open(path, kMapReadWrite, true, 8192));
  // The creating mode would empty the file, but it fails at the lock first, so the 200 bytes
  // survive.
  EXPECT_FALSE(writer.Open(path, kMapReadWrite, false, 50));
  EXPECT_EQ(testing::ReadBytes(path), content);

  child.Release();
  // The same open that was refused above now succeeds, so the child's lock was the reason for the
  // refusal.
  EXPECT_TRUE(writer.Open(path, kMapReadWrite, true, 0));
}

TEST_F(MappedFileTest, AWriterHoldsItsFileExclusively) {
  const std::string path = dir.File("exclusive.grd");
  testing::WriteBytes(path, Pattern(200, 4));
  HolderProcess child(path, kMapReadWrite);
  ASSERT_TRUE(child.holding());

  testing::CaptureStdout out;
  Mapped other;
  // An exclusive lock shuts out readers too, unlike the shared lock in the test before.
  EXPECT_FALSE(other.Open(path, kMapReadOnly, true, 0));
  EXPECT_TRUE(other.Empty());
  EXPECT_FALSE(other.Open(path, kMapReadWrite, true, 0));
  EXPECT_TRUE(other.Empty());

  child.Release();
  EXPECT_TRUE(other.Open(path, kMapReadOnly, true, 0));
  // The first pattern byte equals the seed, 4, so the child's read-write open left the contents
  // alone.
  EXPECT_EQ(other.Bytes()[0], Pattern(1, 4)[0]);
}

}  // namespace
}  // namespace grid9
