// Sparse mapped files and the per-range backing of their pages: blocks on
// disk, or private memory in their place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mapped_file.h"
#include "testing/test_util.h"

namespace grid9 {
namespace {

using testing::TempDir;

constexpr std::uint64_t kSize = 8u << 20;  // large enough to tell a sparse file

// Bytes the file holds on disk.
std::uint64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A sparse mapping of kSize bytes (plus `spare`) of a new file, released at the end.
struct Sparse {
  std::string path;
  FileHandle file = kInvalidFile;
  MappingHandle mapping = 0;
  void* view = nullptr;
  Status status;

  Sparse(const TempDir& dir, std::uint64_t spare) : path(dir.File("cache")) {
    testing::WriteBytes(path, {});
    status = OpenSparseMappedFile(path.c_str(), &file, &mapping, &view, kSize, spare);
    opened = status.ok();
  }
  ~Sparse() { (void)CloseMappedFile(&file, &mapping, &view); }
  unsigned char* Bytes() const { return static_cast<unsigned char*>(view); }
  bool opened = false;
};

// Test hooks set for the scope only.
struct FailingRanges {
  explicit FailingRanges(int allocation, int memory = 0) {
    FailFileRangeAllocationForTesting(allocation);
    FailPrivateMemoryForTesting(memory);
  }
  ~FailingRanges() {
    FailFileRangeAllocationForTesting(0);
    FailPrivateMemoryForTesting(0);
  }
};

TEST(SparseMappingTest, OpensSparseWithAZeroSpareAndAllocatesRangesOnRequest) {
  TempDir dir;
  const std::uint64_t spare = 5000;
  Sparse m(dir, spare);
  ASSERT_TRUE(m.opened) << m.status.message();
  const std::uint64_t page = PageSize();
  const std::uint64_t spareAt = (kSize + page - 1) / page * page;
  EXPECT_EQ(m.mapping, spareAt + (spare + page - 1) / page * page);
  EXPECT_EQ(testing::FileSize(m.path), kSize);
  EXPECT_LT(AllocatedBytes(m.path), 64u * 1024);
  EXPECT_EQ(m.Bytes()[kSize / 2], 0);

  // The spare is memory: it takes stores and leaves the file as it was.
  for (std::uint64_t i = 0; i < spare; ++i) EXPECT_EQ(m.Bytes()[spareAt + i], 0) << i;
  std::memset(m.Bytes() + spareAt, 0xAB, spare);
  EXPECT_EQ(testing::FileSize(m.path), kSize);

  const std::uint64_t at = 3 * page;
  const std::uint64_t length = 256 * 1024;
  ASSERT_TRUE(AllocateFileRange(m.file, at, length).ok());
  EXPECT_GE(AllocatedBytes(m.path), length);
  EXPECT_LT(AllocatedBytes(m.path), length + 64u * 1024);
  std::memset(m.Bytes() + at, 7, length);
  EXPECT_EQ(m.Bytes()[at + length - 1], 7);
  EXPECT_EQ(testing::FileSize(m.path), kSize);
}

TEST(SparseMappingTest, PrivateMemoryKeepsTheBytesAndStoresStayOutOfTheFile) {
  TempDir dir;
  Sparse m(dir, 0);
  ASSERT_TRUE(m.opened) << m.status.message();
  const std::size_t page = PageSize();
  ASSERT_TRUE(AllocateFileRange(m.file, 0, 4 * page).ok());
  for (std::size_t i = 0; i < 4 * page; ++i) m.Bytes()[i] = static_cast<unsigned char>(i * 7);

  // Pages 1 and 2 move to memory; pages 0 and 3 stay in the file.
  ASSERT_TRUE(ReplaceWithPrivateMemory(m.Bytes() + page, 2 * page).ok());
  for (std::size_t i = 0; i < 4 * page; ++i) ASSERT_EQ(m.Bytes()[i], static_cast<unsigned char>(i * 7)) << i;
  std::memset(m.Bytes(), 1, 4 * page);

  std::vector<unsigned char> file(4 * page);
  ASSERT_EQ(::pread(m.file, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
  for (std::size_t i = 0; i < 4 * page; ++i) {
    const bool inMemory = i >= page && i < 3 * page;
    ASSERT_EQ(file[i], inMemory ? static_cast<unsigned char>(i * 7) : 1) << i;
  }
}

TEST(SparseMappingTest, FailuresAreReportedAndChangeNothing) {
  TempDir dir;
  Sparse m(dir, 0);
  ASSERT_TRUE(m.opened) << m.status.message();
  const std::size_t page = PageSize();
  m.Bytes()[0] = 9;
  {
    FailingRanges failing(ENOSPC, ENOMEM);
    EXPECT_EQ(AllocateFileRange(m.file, page, page).code(), StatusCode::kNoSpace);
    EXPECT_EQ(ReplaceWithPrivateMemory(m.Bytes(), page).code(), StatusCode::kNoMemory);
  }
  EXPECT_EQ(m.Bytes()[0], 9);
  // A range past what any cache may take is refused.
  EXPECT_EQ(AllocateFileRange(m.file, kMaxSparseSize, 2).code(), StatusCode::kTooLarge);

  struct Refusal {
    const char* what;
    const char* path;
    std::uint64_t size;
  };
  const std::string missing = dir.File("missing");
  const Refusal refusals[] = {
      {"no file", missing.c_str(), kSize}, {"no path", nullptr, kSize}, {"no bytes", m.path.c_str(), 0},
      {"too large", m.path.c_str(), kMaxSparseSize + 1},
  };
  for (const Refusal& r : refusals) {
    FileHandle file = kInvalidFile;
    MappingHandle mapping = 0;
    void* view = nullptr;
    testing::CaptureStdout quiet;
    const Status status = OpenSparseMappedFile(r.path, &file, &mapping, &view, r.size, 0);
    EXPECT_FALSE(status.ok()) << r.what;
    EXPECT_NE(status.message()[0], '\0') << r.what;
    EXPECT_TRUE(file == kInvalidFile && mapping == 0 && view == nullptr) << r.what;
  }
}

}  // namespace
}  // namespace grid9
