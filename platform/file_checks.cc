#include "platform/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace grid9 {

bool CheckReplaceableTarget(const char* path, bool* exists, std::uint32_t* error) {
  *exists = false;
  struct stat st;
  if (::stat(path, &st) != 0) {
    if (errno == ENOENT) return true;
    *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  *exists = true;
  if (!S_ISREG(st.st_mode)) {
    *error = static_cast<std::uint32_t>(EINVAL);
    return false;
  }
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  // Looked at again through the descriptor: the name may have changed hands.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) *error = static_cast<std::uint32_t>(EINVAL);
  return regular;
}

}  // namespace grid9
