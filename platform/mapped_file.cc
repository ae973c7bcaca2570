#include "platform/mapped_file.h"

#include "platform/diagnostics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_ops.h"

namespace grid9 {

namespace {

void PrintMappingFailure(std::uint32_t code) {
  detail::Diagnostic("GetLastError=%u", static_cast<unsigned>(code));
  detail::Diagnostic("File map could not be opened.");
}

std::uint32_t LastError() { return static_cast<std::uint32_t>(errno); }

unsigned long long Bytes(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// Releases what OpenMappedFile acquired so far; its own result is ignored.
void ReleaseAfterFailure(FileHandle* file, MappingHandle* mapping, void** view) {
  std::uint32_t ignored = 0;
  CloseMappedFile(file, mapping, view, &ignored);
}

// Step 1 of both openers: opens and locks the file at path, which must be a
// regular file; on failure nothing stays open and the reason is set.
bool OpenAndLock(const char* path, bool writable, bool openExisting, FileHandle* file, struct stat* st,
                 std::uint32_t* error) {
  const int fd = OpenRegularFile(path, (writable ? O_RDWR : O_RDONLY) | (openExisting ? 0 : O_CREAT), error);
  if (fd < 0) return false;
  *file = fd;
  MappingHandle noMapping = 0;
  void* noView = nullptr;
  // The lock comes before any truncation so that a file that another process
  // holds is never cut under its mapping.
  if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    *error = LastError();
    if (errno == EWOULDBLOCK) {
      detail::Fail("%s is locked by another process", path);
    } else {
      detail::FailErrno(errno, (std::string("cannot lock ") + path).c_str());
    }
    ReleaseAfterFailure(file, &noMapping, &noView);
    return false;
  }
  if (::fstat(fd, st) != 0) {
    *error = LastError();
    detail::FailErrno(errno, (std::string("cannot open ") + path).c_str());
    ReleaseAfterFailure(file, &noMapping, &noView);
    return false;
  }
  return true;
}

// Gives an open file of `length` bytes its disk blocks up to `size`. On
// failure the file is cut back to `length`, so that nothing of a failed
// growth stays, and the reason names the path.
bool GrowFile(int fd, const char* path, std::uint64_t length, std::uint64_t size, std::uint32_t* error) {
  char what[kMaxPath + 64];
  std::snprintf(what, sizeof what, "cannot grow %s to %llu bytes", path != nullptr ? path : "the file", Bytes(size));
  // Checked first, so that the library's own growth never raises SIGXFSZ.
  if (!WithinFileSizeLimit(size, what)) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return false;
  }
  // The new bytes are allocated, not left sparse, so that a full disk fails
  // here rather than faulting a later store through the view.
  const int result = ::posix_fallocate(fd, static_cast<off_t>(length), static_cast<off_t>(size - length));
  if (result == 0) return true;
  *error = static_cast<std::uint32_t>(result);
  detail::FailErrno(result, what);
  (void)::ftruncate(fd, static_cast<off_t>(length));
  return false;
}

#ifdef GRID9_TESTING
// Test hooks (see the header); only in the objects the tests link.
int failRangeAllocation = 0;
int failPrivateMemory = 0;
#endif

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
    if (path == nullptr) return detail::Fail("no path given");
    if (!writable) return detail::Fail("%s: a file is created only for writing", path);
    return detail::Fail("%s: %llu bytes is more than a mapping holds", path, Bytes(size));
  }
  struct stat st;
  if (!OpenAndLock(path, writable, openExisting, file, &st, error)) return false;
  const int fd = *file;

  // Step 2: size the file and decide the mapping's length.
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t lengthBefore = length;
  bool sized = true;
  if (!openExisting) {
    sized = ::ftruncate(fd, 0) == 0;
    if (!sized) {
      *error = LastError();
      detail::FailErrno(errno, (std::string("cannot empty ") + path).c_str());
    }
    length = 0;
  }
  if (sized && writable && size > length) {
    sized = GrowFile(fd, path, length, size, error);
    if (sized) length = size;
  }
  const std::uint64_t mapLength = size != 0 ? size : length;
  if (!sized || mapLength == 0 || mapLength > length || length > kMaxMappedSize) {
    if (sized) {
      *error = static_cast<std::uint32_t>(mapLength == 0 ? EINVAL : EFBIG);
      if (mapLength == 0) {
        detail::Fail("%s is empty", path);
      } else if (mapLength > length) {
        detail::Fail("%s is %llu bytes, shorter than the %llu to map", path, Bytes(length), Bytes(mapLength));
      } else {
        detail::Fail("%s is %llu bytes, more than a mapping holds", path, Bytes(length));
      }
    }
    PrintMappingFailure(*error);
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }

  // Step 3: map the view.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(mapLength), PROT_READ | (writable ? PROT_WRITE : 0),
                         MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    *error = LastError();
    detail::FailErrno(errno, (std::string("cannot map ") + path).c_str());
    detail::Diagnostic("Could not map view of file.");
    if (openExisting && length != lengthBefore) (void)::ftruncate(fd, static_cast<off_t>(lengthBefore));
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  *mapping = static_cast<std::size_t>(mapLength);
  *view = address;
  return true;
}

bool GrowMappedFile(FileHandle file, MappingHandle* mapping, void** view, std::uint64_t size, const char* path,
                    std::uint32_t* error) {
  std::uint64_t length = 0;
  struct stat st;
  if (::fstat(file, &st) != 0) {
    *error = LastError();
    return detail::FailErrno(errno, (std::string("cannot grow ") + (path != nullptr ? path : "the file")).c_str());
  }
  length = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxMappedSize) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return detail::Fail("%s: %llu bytes is more than a mapping holds", path, Bytes(size));
  }
  if (size > length && !GrowFile(file, path, length, size, error)) return false;
  const std::uint64_t mapLength = size > length ? size : length;
  void* address = ::mmap(nullptr, static_cast<std::size_t>(mapLength), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (address == MAP_FAILED) {
    *error = LastError();
    detail::FailErrno(errno, (std::string("cannot map ") + (path != nullptr ? path : "the file")).c_str());
    if (size > length) (void)::ftruncate(file, static_cast<off_t>(length));
    return false;
  }
  if (*view != nullptr) ::munmap(*view, *mapping);
  *view = address;
  *mapping = static_cast<std::size_t>(mapLength);
  return true;
}

bool OpenLockedFile(const char* path, FileHandle* file, std::uint32_t* error) {
  *file = kInvalidFile;
  if (path == nullptr) {
    *error = static_cast<std::uint32_t>(EINVAL);
    return detail::Fail("no path given");
  }
  struct stat st;
  return OpenAndLock(path, true, true, file, &st, error);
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

bool OpenSparseMappedFile(const char* path, FileHandle* file, MappingHandle* mapping, void** view,
                          std::uint64_t size, std::uint64_t spare, std::uint32_t* error) {
  *file = kInvalidFile;
  *mapping = 0;
  *view = nullptr;
  const std::uint64_t page = PageSize();
  const std::uint64_t filePart = (size + page - 1) / page * page;
  const std::uint64_t sparePart = (spare + page - 1) / page * page;
  if (path == nullptr || size == 0 || size > kMaxSparseSize || spare > kMaxSparseSize) {
    *error = static_cast<std::uint32_t>(path == nullptr || size == 0 ? EINVAL : EFBIG);
    if (path == nullptr) return detail::Fail("no path given");
    if (size == 0) return detail::Fail("%s: nothing to map", path);
    return detail::Fail("%s: %llu bytes is more than a mapping holds", path, Bytes(size + spare));
  }
  struct stat st;
  if (!OpenAndLock(path, true, true, file, &st, error)) return false;
  // ftruncate leaves the new bytes as a hole: no block is allocated here.
  char what[kMaxPath + 64];
  std::snprintf(what, sizeof what, "cannot set the length of %s to %llu bytes", path, Bytes(size));
  const bool withinLimit = WithinFileSizeLimit(size, what);
  if (!withinLimit || ::ftruncate(*file, static_cast<off_t>(size)) != 0) {
    *error = withinLimit ? LastError() : static_cast<std::uint32_t>(EFBIG);
    if (withinLimit) detail::FailErrno(errno, what);
    PrintMappingFailure(*error);
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  const std::size_t total = static_cast<std::size_t>(filePart + sparePart);
  void* address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, *file, 0);
  if (address == MAP_FAILED) {
    *error = LastError();
    detail::FailErrno(errno, (std::string("cannot map ") + path).c_str());
    detail::Diagnostic("Could not map view of file.");
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  *mapping = total;
  *view = address;
  // The pages past the file's end would fault: memory takes their place.
  if (sparePart != 0 &&
      ::mmap(static_cast<char*>(address) + filePart, static_cast<std::size_t>(sparePart), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    *error = LastError();
    detail::FailErrno(errno, "no memory beside the mapping");
    ReleaseAfterFailure(file, mapping, view);
    return false;
  }
  return true;
}

std::size_t PageSize() {
  static const std::size_t page = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return page;
}

bool AllocateFileRange(FileHandle file, std::uint64_t offset, std::uint64_t length, std::uint32_t* error) {
#ifdef GRID9_TESTING
  if (failRangeAllocation != 0) {
    *error = static_cast<std::uint32_t>(failRangeAllocation);
    return detail::FailErrno(failRangeAllocation, "cannot allocate disk space");
  }
#endif
  if (length == 0) return true;
  if (offset > kMaxSparseSize || length > kMaxSparseSize - offset) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return detail::Fail("cannot allocate disk space past %llu bytes", Bytes(kMaxSparseSize));
  }
  if (!WithinFileSizeLimit(offset + length, "cannot allocate disk space")) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return false;
  }
  const int result = ::posix_fallocate(file, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (result != 0) {
    *error = static_cast<std::uint32_t>(result);
    return detail::FailErrno(result, "cannot allocate disk space");
  }
  return true;
}

bool ReplaceWithPrivateMemory(void* start, std::size_t length, std::uint32_t* error) {
#ifdef GRID9_TESTING
  if (failPrivateMemory != 0) {
    *error = static_cast<std::uint32_t>(failPrivateMemory);
    return detail::FailErrno(failPrivateMemory, "no private memory for a mapped range");
  }
#endif
  if (length == 0) return true;
  // The bytes wait in a mapping of their own while the range is replaced.
  void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    *error = LastError();
    return detail::FailErrno(errno, "no private memory for a mapped range");
  }
  std::memcpy(copy, start, length);
  const bool replaced =
      ::mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  if (replaced) {
    std::memcpy(start, copy, length);
  } else {
    *error = LastError();
    detail::FailErrno(errno, "no private memory for a mapped range");
  }
  ::munmap(copy, length);
  return replaced;
}

bool WriteFileRange(FileHandle file, std::uint64_t offset, const void* data, std::size_t length,
                    std::uint32_t* error) {
#ifdef GRID9_TESTING
  if (failRangeAllocation != 0) {
    *error = static_cast<std::uint32_t>(failRangeAllocation);
    return detail::FailErrno(failRangeAllocation, "cannot write to the file");
  }
#endif
  if (offset > kMaxSparseSize || length > kMaxSparseSize - offset) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return detail::Fail("cannot write past %llu bytes of a file", Bytes(kMaxSparseSize));
  }
  // Checked first, so that the write never raises SIGXFSZ.
  if (!WithinFileSizeLimit(offset + length, "cannot write to the file")) {
    *error = static_cast<std::uint32_t>(EFBIG);
    return false;
  }
  const char* from = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::pwrite(file, from, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? LastError() : static_cast<std::uint32_t>(ENOSPC);
      return detail::FailErrno(static_cast<int>(*error), "cannot write to the file");
    }
    from += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

#ifdef GRID9_TESTING
void FailFileRangeAllocationForTesting(int error) { failRangeAllocation = error; }
void FailPrivateMemoryForTesting(int error) { failPrivateMemory = error; }
#endif

std::uint32_t PackRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) | blue;
}

}  // namespace grid9
