/*
 * Tests whether an existing file could be replaced, by its type and by a trial open for writing,
 * without changing its contents.
 */
#include "platform/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace grid9 {

namespace {

Status CannotReplace(int err, const char* path) {
  return Status::FromErrno(err, (std::string("cannot replace ") + path).c_str());
}

Status NotRegular(const char* path) {
  return Status::Error(StatusCode::kNotRegularFile, "%s is not a regular file", path);
}

}  // namespace

Status CheckReplaceableTarget(const char* path, bool* exists) {
  *exists = false;
  struct stat st;
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT) return Status();
    // Only ENOENT counts as a free name; a directory that cannot be searched, for instance, is a
    // failure.
    return CannotReplace(errno, path);
  }
  *exists = true;
  if (!S_ISREG(st.st_mode)) return NotRegular(path);
  // Without O_TRUNC the old bytes survive, and O_NONBLOCK prevents a wait if a FIFO has taken the
  // name since the stat.
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CannotReplace(errno, path);
  // Looked at again through the descriptor: the name may have changed hands.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? Status() : NotRegular(path);
}

}  // namespace grid9
