#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/diagnostics.h"
#include "platform/file_ops.h"

namespace grid9 {

bool OpenFileForReading(const char* path, FileHandle* file, std::uint64_t* length) {
  std::uint32_t error = 0;
  const int fd = OpenRegularFile(path, O_RDONLY, &error);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return detail::Fail("%s is locked by another process", path);
    return detail::FailErrno(err, (std::string("cannot lock ") + path).c_str());
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return detail::FailErrno(err, (std::string("cannot open ") + path).c_str());
  }
  *file = fd;
  *length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool ReadFileAt(FileHandle file, std::uint64_t offset, void* out, std::size_t n, std::uint32_t* error) {
  *error = 0;
  char* to = static_cast<char*>(out);
  while (n > 0) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t got = ::pread(file, to, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = static_cast<std::uint32_t>(errno);
      return false;
    }
    if (got == 0) return false;  // the file ends first
    to += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void CloseFile(FileHandle* file) {
  if (*file == kInvalidFile) return;
  ::close(*file);
  *file = kInvalidFile;
}

}  // namespace grid9
