#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/diagnostics.h"

namespace grid9 {

namespace {

// The directory part of a path: "." for a bare name, "/" for the root.
std::string DirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<std::size_t>(slash - path));
}

Status NotRegular(const char* path) { return Status::Error(StatusCode::kNotRegularFile, "%s is not a regular file", path); }

bool FailNotRegular(const char* path) { return detail::Fail(NotRegular(path)); }

bool FailErrnoAt(int err, const char* verb, const char* path) {
  const std::string what = std::string(verb) + " " + path;
  return detail::FailErrno(err, what.c_str());
}

// Gives the new file `from` (open as fd) the permission bits of the file it
// replaces and, where the process may, its owner and group. The owner goes
// first: changing it may clear set-id bits that the mode then restores.
void TakeOverOwnerAndMode(int fd, const struct stat& old) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (st.st_uid != old.st_uid || st.st_gid != old.st_gid) {
    // EPERM (another owner, a group we are not in) leaves ours.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  (void)::fchmod(fd, old.st_mode & 07777);
}

// Renames from over to; old is the replaced file's status (null when there
// is none).
bool RenameOver(const char* from, const char* to, const struct stat* old) {
  if (old != nullptr) {
    const int fd = ::open(from, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      TakeOverOwnerAndMode(fd, *old);
      ::close(fd);
    }
  }
  if (::rename(from, to) != 0) {
    const int err = errno;
    const std::string what = std::string("cannot rename ") + from + " to " + to;
    return detail::FailErrno(err, what.c_str());
  }
  return true;
}

}  // namespace

Status OpenRegularFile(const char* path, int accessFlags, int* fd) {
  *fd = -1;
  if (path == nullptr) return Status::Error(StatusCode::kInvalidArgument, "no path given");
  // A path that names something else is refused before it is opened, so
  // that opening a device has no effect; the check after the open settles
  // a path that changed in between.
  struct stat st;
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return NotRegular(path);
  const int opened = ::open(path, accessFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (opened < 0) {
    const std::string what = std::string((accessFlags & O_CREAT) != 0 ? "cannot create " : "cannot open ") + path;
    return Status::FromErrno(errno, what.c_str());
  }
  const bool statFailed = ::fstat(opened, &st) != 0;
  if (statFailed || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(opened);
    if (statFailed) return Status::FromErrno(err, (std::string("cannot open ") + path).c_str());
    return NotRegular(path);
  }
  // Regular files never wait; the descriptor is made ordinary again.
  const int flags = ::fcntl(opened, F_GETFL);
  if (flags != -1) (void)::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
  *fd = opened;
  return Status();
}

bool CheckCreationTarget(const char* path, bool* exists) {
  *exists = false;
  if (path == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no path given");
  struct stat st;
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT) return true;
    return FailErrnoAt(errno, "cannot create", path);
  }
  if (!S_ISREG(st.st_mode)) return FailNotRegular(path);
  *exists = true;
  return true;
}

bool CopyPath(const char* path, char* out) {
  if (path == nullptr || path[0] == '\0') return detail::Fail(StatusCode::kInvalidArgument, "no path given");
  const std::size_t n = ::strnlen(path, kMaxPath);
  if (n >= kMaxPath) return detail::Fail(StatusCode::kInvalidArgument, "%.40s...: the path is longer than %zu characters", path, kMaxPath - 1);
  std::memcpy(out, path, n + 1);
  return true;
}

bool MakeTempFileBeside(const char* beside, const char* prefix, char* out) {
  if (beside == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no path given");
  const std::string stem = DirectoryOf(beside) + "/" + prefix;
  if (stem.size() + 12 >= kMaxPath) {
    return detail::Fail(StatusCode::kInvalidArgument, "%s: the path is too long for a temporary file beside it", beside);
  }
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
    if (errno != EEXIST) {
      const int err = errno;
      out[0] = '\0';
      const std::string what = "cannot create a temporary file in " + DirectoryOf(beside);
      return detail::FailErrno(err, what.c_str());
    }
  }
  out[0] = '\0';
  return detail::Fail(StatusCode::kIo, "cannot find a free temporary name in %s", DirectoryOf(beside).c_str());
}

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

bool RenameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no path given");
  struct stat old;
  if (::stat(to, &old) != 0) {
    if (errno != ENOENT) return FailErrnoAt(errno, "cannot replace", to);
    return RenameOver(from, to, nullptr);
  }
  if (!S_ISREG(old.st_mode)) return FailNotRegular(to);
  return RenameOver(from, to, &old);
}

bool ReplaceUnheldFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return detail::Fail(StatusCode::kInvalidArgument, "no path given");
  // Holding the old file's exclusive lock across the rename keeps anyone
  // from opening it in between; a file that someone holds is not replaced.
  struct stat st;
  const bool exists = ::stat(to, &st) == 0;
  if (!exists && errno != ENOENT) return FailErrnoAt(errno, "cannot replace", to);
  int old = -1;
  if (exists) {
    Status opened = OpenRegularFile(to, O_RDONLY, &old);
    if (!opened.ok()) return detail::Fail(opened);
  }
  if (old >= 0 && (::flock(old, LOCK_EX | LOCK_NB) != 0 || ::fstat(old, &st) != 0)) {
    const int err = errno;
    ::close(old);
    if (err == EWOULDBLOCK) return detail::Fail(StatusCode::kLocked, "%s is locked by another process", to);
    return FailErrnoAt(err, "cannot replace", to);
  }
  const bool renamed = RenameOver(from, to, old >= 0 ? &st : nullptr);
  if (old >= 0) ::close(old);
  return renamed;
}

bool RemoveFile(const char* path) { return path != nullptr && path[0] != '\0' && ::unlink(path) == 0; }

bool TouchForWriting(const char* path, bool* created) {
  *created = false;
  bool exists = false;
  if (!CheckCreationTarget(path, &exists)) return false;
  int fd = -1;
  Status opened;
  if (!exists) {
    // O_EXCL: the call made the file only when it was missing at this moment.
    opened = OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, &fd);
    if (opened.ok()) *created = true;
  }
  // A file that appeared in between is opened as it is.
  if (fd < 0 && (exists || FileExists(path))) opened = OpenRegularFile(path, O_WRONLY, &fd);
  if (fd < 0) return detail::Fail(opened);
  ::close(fd);
  return true;
}

std::uint64_t FileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

Status CheckFileSizeLimit(std::uint64_t end, const char* what) {
  const std::uint64_t limit = FileSizeLimit();
  if (end <= limit) return Status();
  return Status::Error(StatusCode::kTooLarge, "%s: the file size limit is %llu bytes", what,
                       static_cast<unsigned long long>(limit));
}

bool WithinFileSizeLimit(std::uint64_t end, const char* what) {
  Status status = CheckFileSizeLimit(end, what);
  return status.ok() || detail::Fail(status);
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
