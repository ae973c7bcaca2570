#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace grid9 {

namespace {

void PrintMappingFailure(std::uint32_t code) {
  std::cout << "GetLastError=" << code << std::endl;
  std::cout << "File map could not be opened." << std::endl;
}

std::uint32_t LastError() { return static_cast<std::uint32_t>(errno); }

// Releases what OpenMappedFile acquired so far; its own result is ignored.
void ReleaseAfterFailure(FileHandle* file, MappingHandle* mapping, void** view) {
  std::uint32_t ignored = 0;
  CloseMappedFile(file, mapping, view, &ignored);
}

}  // namespace

bool OpenMappedFile(const char* path, int mode, bool openExisting, FileHandle* file, MappingHandle* mapping,
                    void** view, std::uint64_t size, std::uint32_t* error) {
  const bool writable = (mode == kMapReadWrite);
  *file = kInvalidFile;
  *mapping = 0;
  *view = nullptr;

  // Step 1: open and lock. Refusals before the open count as open failures.
  if (path == nullptr || size > kMaxMappedSize || (!openExisting && !writable)) {
    *error = static_cast<std::uint32_t>(path == nullptr || !writable ? EINVAL : EFBIG);
    return false;
  }
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (!openExisting) flags |= O_CREAT;
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    *error = LastError();
    return false;
  }
  *file = fd;
  // The lock comes before any truncation so that a file that another process
  // holds is never cut under its mapping.
  if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    *error = LastError();
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = LastError();
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // only regular files can be mapped whole
    *error = static_cast<std::uint32_t>(EINVAL);
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }

  // Step 2: size the file and decide the mapping's length.
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  bool sized = true;
  if (!openExisting) {
    sized = ::ftruncate(fd, 0) == 0;
    length = 0;
  }
  if (sized && writable && size > length) {
    // The new bytes are allocated, not left sparse, so that a full disk
    // fails here rather than faulting a later store through the view.
    const int result = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (result != 0) errno = result;
    sized = result == 0;
    if (sized) length = size;
  }
  const std::uint64_t mapLength = size != 0 ? size : length;
  if (!sized || mapLength == 0 || mapLength > length || length > kMaxMappedSize) {
    *error = !sized ? LastError() : static_cast<std::uint32_t>(mapLength == 0 ? EINVAL : EFBIG);
    PrintMappingFailure(*error);
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }

  // Step 3: map the view.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(mapLength), PROT_READ | (writable ? PROT_WRITE : 0),
                         MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    *error = LastError();
    std::cout << "Could not map view of file." << std::endl;
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  *mapping = static_cast<std::size_t>(mapLength);
  *view = address;
  return true;
}

bool CloseMappedFile(FileHandle* file, MappingHandle* mapping, void** view, std::uint32_t* error) {
  if (*view != nullptr) {
    if (::munmap(*view, *mapping) != 0) {
      *error = LastError();
      if (*file != kInvalidFile) ::close(*file);
      *mapping = 0;
      *file = kInvalidFile;
      return false;
    }
    *view = nullptr;
  }
  *mapping = 0;
  if (*file != kInvalidFile) {
    // The descriptor is released even when close reports an error, so the
    // holder is emptied either way and never closed twice.
    const int result = ::close(*file);
    *file = kInvalidFile;
    if (result != 0) {
      *error = LastError();
      return false;
    }
  }
  return true;
}

std::uint32_t PackRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) | blue;
}

}  // namespace grid9
