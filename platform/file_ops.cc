#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace grid9 {

namespace {

// The directory part of a path: "." for a bare name, "/" for the root.
std::string DirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<std::size_t>(slash - path));
}

}  // namespace

bool CopyPath(const char* path, char* out) {
  if (path == nullptr) return false;
  const std::size_t n = ::strnlen(path, kMaxPath);
  if (n >= kMaxPath || n == 0) return false;
  std::memcpy(out, path, n + 1);
  return true;
}

bool MakeTempFileBeside(const char* beside, const char* prefix, char* out) {
  if (beside == nullptr) return false;
  const std::string stem = DirectoryOf(beside) + "/" + prefix;
  if (stem.size() + 12 >= kMaxPath) return false;
  // O_CREAT | O_EXCL makes the file ours alone; the mode, like that of any
  // new file, follows the umask (the file may become the grid itself).
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device entropy;
  std::mt19937_64 pick((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                       static_cast<std::uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 10; ++i) name += kDigits[pick() % (sizeof kDigits - 1)];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(out, name.c_str(), name.size() + 1);
      return true;
    }
    if (errno != EEXIST) break;
  }
  out[0] = '\0';
  return false;
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool RenameFile(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool ReplaceUnheldFile(const char* from, const char* to) {
  // Holding the old file's exclusive lock across the rename keeps anyone
  // from opening it in between; a file that someone holds is not replaced.
  const int old = ::open(to, O_RDONLY | O_CLOEXEC);
  if (old < 0 && errno != ENOENT) return false;
  if (old >= 0 && ::flock(old, LOCK_EX | LOCK_NB) != 0) {
    ::close(old);
    return false;
  }
  const bool renamed = ::rename(from, to) == 0;
  if (old >= 0) ::close(old);
  return renamed;
}

bool RemoveFile(const char* path) { return path != nullptr && path[0] != '\0' && ::unlink(path) == 0; }

bool TouchForWriting(const char* path, bool* created) {
  *created = false;
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) *created = true;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool FileLength(FileHandle file, std::uint64_t* length) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  *length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool SetFileLength(FileHandle file, std::uint64_t length) {
  return ::ftruncate(file, static_cast<off_t>(length)) == 0;
}

bool SyncMappedView(void* view, std::size_t length) { return ::msync(view, length, MS_SYNC) == 0; }

bool SyncFile(FileHandle file) { return ::fsync(file) == 0; }

bool SyncDirectoryOf(const char* path) {
  const std::string dir = DirectoryOf(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace grid9
