/*
 * Reads byte ranges of a regular file through a descriptor that holds a shared lock. The caller
 * gets the descriptor and length from OpenFileForReading, passes the descriptor to ReadFileAt for
 * each range, and ends with CloseFile, which also gives up the lock.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_ops.h"

namespace grid9 {

Status OpenFileForReading(const char* path, FileHandle* file, std::uint64_t* length) {
  int fd = -1;
  Status opened = OpenRegularFile(path, O_RDONLY, &fd);
  if (!opened.ok()) return opened;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Status::Error(StatusCode::kLocked, "%s is locked by another process", path);
    return Status::FromErrno(err, (std::string("cannot lock ") + path).c_str());
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::FromErrno(err, (std::string("cannot open ") + path).c_str());
  }
  *file = fd;
  *length = static_cast<std::uint64_t>(st.st_size);
  return Status();
}

Status ReadFileAt(FileHandle file, std::uint64_t offset, void* out, std::size_t n, const char* name) {
  char* to = static_cast<char*>(out);
  // Taken before the loop moves offset and n. Asking for 10 bytes at 95 of a 100-byte file reads
  // 5, then 0, and reports an end before byte 105.
  const unsigned long long end = static_cast<unsigned long long>(offset + n);
  while (n > 0) {
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t got = ::pread(file, to, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, (std::string("cannot read ") + name).c_str());
    }
    if (got == 0) break;  // the file ends first
    to += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  if (n == 0) return Status();
  return Status::Error(StatusCode::kDamaged, "%s ends before byte %llu", name, end);
}

// Resetting the handle makes a second call harmless.
void CloseFile(FileHandle* file) {
  if (*file == kInvalidFile) return;
  ::close(*file);
  *file = kInvalidFile;
}

}  // namespace grid9
