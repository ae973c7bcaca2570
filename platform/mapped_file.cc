/*
 * Opens files under a flock lock, gives them their length, maps them shared and releases them
 * again. Both mapping openers run in the same order: OpenAndLock, then the sizing, then mmap; a
 * failure on the way hands the caller's holders to CloseMappedFile. The descriptor, mapped length
 * and view live in the caller's variables, so later calls work on what an opener left there.
 * Growth goes through GrowFile, which allocates blocks up front, while the sparse opener leaves a
 * hole that AllocateFileRange, WriteFileRange or ReplaceWithPrivateMemory must back before a
 * store.
 */
#include "platform/mapped_file.h"

#include "platform/diagnostics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_ops.h"

namespace grid9 {

namespace {

// Printed for failures between the lock and mmap. A failed open or lock prints nothing here, and a
// failed mmap prints a line of its own.
void PrintMappingFailure(int code) {
  detail::Diagnostic("GetLastError=%d", code);
  detail::Diagnostic("File map could not be opened.");
}

// %llu expects unsigned long long, while std::uint64_t is unsigned long on 64-bit Linux, so every
// size goes through this cast before it is formatted.
unsigned long long Bytes(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// The code is a parameter, not read from errno here, because a release made before the call may
// already have changed errno.
Status ErrnoAt(int err, const char* verb, const char* path) {
  return Status::FromErrno(err, (std::string(verb) + " " + path).c_str());
}

// Releases what OpenMappedFile acquired so far; its own result is ignored.
void ReleaseAfterFailure(FileHandle* file, MappingHandle* mapping, void** view) {
  (void)CloseMappedFile(file, mapping, view);
}

// Step 1 of both openers: opens and locks the file at path, which must be a
// regular file; on failure nothing stays open.
Status OpenAndLock(const char* path, bool writable, bool openExisting, FileHandle* file, struct stat* st) {
  int fd = -1;
  Status opened = OpenRegularFile(path, (writable ? O_RDWR : O_RDONLY) | (openExisting ? 0 : O_CREAT), &fd);
  if (!opened.ok()) return opened;
  *file = fd;
  // An empty mapping and view make the shared release close the descriptor and nothing else, which
  // also gives up the flock lock.
  MappingHandle noMapping = 0;
  void* noView = nullptr;
  // The lock comes before any truncation so that a file that another process
  // holds is never cut under its mapping.
  if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved first, because the close inside the release can overwrite errno.
    const int err = errno;
    ReleaseAfterFailure(file, &noMapping, &noView);
    // With LOCK_NB a conflicting lock comes back as EWOULDBLOCK instead of waiting. A flock lock
    // belongs to the open file description, so a second open within this process conflicts in the
    // same way.
    if (err == EWOULDBLOCK) return Status::Error(StatusCode::kLocked, "%s is locked by another process", path);
    return ErrnoAt(err, "cannot lock", path);
  }
  if (::fstat(fd, st) != 0) {
    const int err = errno;
    ReleaseAfterFailure(file, &noMapping, &noView);
    return ErrnoAt(err, "cannot open", path);
  }
  return Status();
}

// Gives an open file of `length` bytes its disk blocks up to `size`. On
// failure the file is cut back to `length`, so that nothing of a failed
// growth stays, and the status names the path.
Status GrowFile(int fd, const char* path, std::uint64_t length, std::uint64_t size, std::uint64_t sparseTail = 0) {
  // Built once, as both the limit check and the final failure use it; snprintf cuts an overlong
  // path instead of overrunning the buffer.
  char what[kMaxPath + 64];
  std::snprintf(what, sizeof what, "cannot grow %s to %llu bytes", path != nullptr ? path : "the file", Bytes(size));
  // Checked first, so that the library's own growth never raises SIGXFSZ.
  Status limit = CheckFileSizeLimit(size, what);
  if (!limit.ok()) return limit;
  // The new bytes are allocated, not left sparse, so that a full disk fails
  // here rather than faulting a later store through the view; all but the
  // last sparseTail of them, which the caller allocates before it stores
  // there.
  const std::uint64_t allocated = size - std::min(sparseTail, size - length);
  // Needs size >= length, or the subtraction above wraps; both callers grow only when size is
  // larger. Length 100, size 4113 and sparseTail 1000 give allocated = 3113: bytes 100 to 3112 get
  // blocks, and ftruncate adds the last 1000 as a hole. A tail longer than the growth is cut to
  // it, so nothing is allocated.
  int result = allocated > length
                   ? ::posix_fallocate(fd, static_cast<off_t>(length), static_cast<off_t>(allocated - length))
                   : 0;
  // posix_fallocate returns its error code, but ftruncate sets errno, so the latter is copied to
  // keep one result for both.
  if (result == 0 && size > allocated && ::ftruncate(fd, static_cast<off_t>(size)) != 0) result = errno;
  if (result == 0) return Status();
  (void)::ftruncate(fd, static_cast<off_t>(length));
  // Uses the stored result, since the cut just above may have changed errno.
  return Status::FromErrno(result, what);
}

#ifdef GRID9_TESTING
// Test hooks (see the header); only in the objects the tests link.
int failRangeAllocation = 0;
// Ranges that end at or before this byte still go through, so a test can let the first ones
// succeed and fail a later one.
std::uint64_t failRangesEndingPast = 0;
int failPrivateMemory = 0;
#endif

}  // namespace

// The holders are emptied before any check, so every early return leaves them in a state
// CloseMappedFile accepts. With openExisting false the old contents are dropped as soon as the
// lock is held, and a later failure does not bring them back.
Status OpenMappedFile(const char* path, int mode, bool openExisting, FileHandle* file, MappingHandle* mapping,
                      void** view, std::uint64_t size, std::uint64_t sparseTail) {
  const bool writable = (mode == kMapReadWrite);
  *file = kInvalidFile;
  *mapping = 0;
  *view = nullptr;

  // Step 1: open and lock. Refusals before the open count as open failures.
  if (path == nullptr) return Status::Error(StatusCode::kInvalidArgument, "no path given");
  // Creating empties the file with ftruncate, which needs a descriptor open for writing.
  if (!openExisting && !writable)
    return Status::Error(StatusCode::kInvalidArgument, "%s: a file is created only for writing", path);
  // Refused before the open, so that an oversized request neither creates a file nor empties an
  // existing one.
  if (size > kMaxMappedSize)
    return Status::Error(StatusCode::kTooLarge, "%s: %llu bytes is more than a mapping holds", path, Bytes(size));
  struct stat st;
  Status status = OpenAndLock(path, writable, openExisting, file, &st);
  if (!status.ok()) return status;
  const int fd = *file;

  // Step 2: size the file and decide the mapping's length.
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  // Kept so that a failed mmap can undo the growth made below.
  const std::uint64_t lengthBefore = length;
  // Runs beside status and serves only the printed line; the status carries its own reason.
  int err = 0;
  if (!openExisting) {
    if (::ftruncate(fd, 0) != 0) {
      err = errno;
      status = ErrnoAt(err, "cannot empty", path);
    }
    length = 0;
  }
  // A read-only open skips the growth and is refused below if the file is too short.
  if (status.ok() && writable && size > length) {
    status = GrowFile(fd, path, length, size, sparseTail);
    if (status.ok()) {
      length = size;
    } else {
      // GrowFile hands back a Status, not an errno, so the printed line shows EFBIG for any failed
      // growth.
      err = EFBIG;
    }
  }
  // A size other than 0 maps just that much even of a longer file: size 100 on a 5000-byte file
  // maps 100 bytes, while size 0 maps all 5000.
  const std::uint64_t mapLength = size != 0 ? size : length;
  if (status.ok()) {
    // mmap refuses a length of 0 with EINVAL; the same code is given here with a clearer reason.
    if (mapLength == 0) {
      err = EINVAL;
      status = Status::Error(StatusCode::kInvalidArgument, "%s is empty", path);
    } else if (mapLength > length) {
      // Only a read-only open gets here, because a writable one has grown the file to size by now.
      // Touching mapped pages wholly past the file's end would raise SIGBUS.
      err = EFBIG;
      status = Status::Error(StatusCode::kDamaged, "%s is %llu bytes, shorter than the %llu to map", path,
                             Bytes(length), Bytes(mapLength));
    } else if (length > kMaxMappedSize) {
      // The file's own length counts, so a longer file is refused even when a small size was asked
      // for.
      err = EFBIG;
      status = Status::Error(StatusCode::kTooLarge, "%s is %llu bytes, more than a mapping holds", path, Bytes(length));
    }
  }
  if (!status.ok()) {
    PrintMappingFailure(err);
    ReleaseAfterFailure(file, mapping, view);
    return status;
  }

  // Step 3: map the view.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(mapLength), PROT_READ | (writable ? PROT_WRITE : 0),
                         MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    status = ErrnoAt(errno, "cannot map", path);
    detail::Diagnostic("Could not map view of file.");
    // Must come before the release, which closes fd. A file being created has no earlier length
    // worth restoring and is left as it is.
    if (openExisting && length != lengthBefore) (void)::ftruncate(fd, static_cast<off_t>(lengthBefore));
    ReleaseAfterFailure(file, mapping, view);
    return status;
  }
  *mapping = static_cast<std::size_t>(mapLength);
  *view = address;
  return Status();
}

// Maps the file a second time before letting go of the first view, so each failure return leaves
// the caller's view and length untouched. Both mappings are shared, so bytes stored through the
// old view are seen through the new one.
Status GrowMappedFile(FileHandle file, MappingHandle* mapping, void** view, std::uint64_t size, const char* path) {
  const char* name = path != nullptr ? path : "the file";
  struct stat st;
  if (::fstat(file, &st) != 0) return ErrnoAt(errno, "cannot grow", name);
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxMappedSize)
    return Status::Error(StatusCode::kTooLarge, "%s: %llu bytes is more than a mapping holds", name, Bytes(size));
  if (size > length) {
    Status grown = GrowFile(file, path, length, size);
    if (!grown.ok()) return grown;
  }
  // Never shortens the file: asking for 4096 on a 10000-byte file maps all 10000.
  const std::uint64_t mapLength = size > length ? size : length;
  void* address = ::mmap(nullptr, static_cast<std::size_t>(mapLength), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (address == MAP_FAILED) {
    Status status = ErrnoAt(errno, "cannot map", name);
    if (size > length) (void)::ftruncate(file, static_cast<off_t>(length));
    return status;
  }
  // From here on, pointers the caller took from the old view dangle, because the new view lies at
  // another address.
  if (*view != nullptr) ::munmap(*view, *mapping);
  *view = address;
  *mapping = static_cast<std::size_t>(mapLength);
  return Status();
}

// The caller owns the descriptor and its lock until it closes it; CloseMappedFile with an empty
// mapping and view does that.
Status OpenLockedFile(const char* path, FileHandle* file) {
  *file = kInvalidFile;
  if (path == nullptr) return Status::Error(StatusCode::kInvalidArgument, "no path given");
  struct stat st;
  return OpenAndLock(path, true, true, file, &st);
}

Status CloseMappedFile(FileHandle* file, MappingHandle* mapping, void** view) {
  if (*view != nullptr) {
    if (::munmap(*view, *mapping) != 0) {
      // Saved before the close, which still runs so that the descriptor does not leak.
      const int err = errno;
      if (*file != kInvalidFile) ::close(*file);
      *mapping = 0;
      *file = kInvalidFile;
      return Status::FromErrno(err, "cannot unmap the file");
    }
    *view = nullptr;
  }
  *mapping = 0;
  if (*file != kInvalidFile) {
    // The descriptor is released even when close reports an error, so the
    // holder is emptied either way and never closed twice.
    const int result = ::close(*file);
    *file = kInvalidFile;
    if (result != 0) return Status::FromErrno(errno, "cannot close the file");
  }
  return Status();
}

Status OpenSparseMappedFile(const char* path, FileHandle* file, MappingHandle* mapping, void** view,
                            std::uint64_t size, std::uint64_t spare) {
  *file = kInvalidFile;
  *mapping = 0;
  *view = nullptr;
  const std::uint64_t page = PageSize();
  // Both parts are rounded up to whole pages, as MAP_FIXED needs a page boundary. With 4096-byte
  // pages, size 10000 and spare 100 give filePart 12288 and sparePart 4096, so the spare memory
  // starts at view + 12288.
  const std::uint64_t filePart = (size + page - 1) / page * page;
  const std::uint64_t sparePart = (spare + page - 1) / page * page;
  if (path == nullptr) return Status::Error(StatusCode::kInvalidArgument, "no path given");
  if (size == 0) return Status::Error(StatusCode::kInvalidArgument, "%s: nothing to map", path);
  // The rounding above may wrap for huge values, but its results are used only after this check
  // has passed.
  if (size > kMaxSparseSize || spare > kMaxSparseSize)
    return Status::Error(StatusCode::kTooLarge, "%s: %llu bytes is more than a mapping holds", path,
                         Bytes(size + spare));
  struct stat st;
  Status status = OpenAndLock(path, true, true, file, &st);
  if (!status.ok()) return status;
  // ftruncate leaves the new bytes as a hole: no block is allocated here.
  char what[kMaxPath + 64];
  std::snprintf(what, sizeof what, "cannot set the length of %s to %llu bytes", path, Bytes(size));
  status = CheckFileSizeLimit(size, what);
  // The code printed when the size limit refuses; a failing ftruncate replaces it with its own
  // errno.
  int err = EFBIG;
  if (status.ok() && ::ftruncate(*file, static_cast<off_t>(size)) != 0) {
    err = errno;
    status = Status::FromErrno(err, what);
  }
  if (!status.ok()) {
    PrintMappingFailure(err);
    ReleaseAfterFailure(file, mapping, view);
    return status;
  }
  const std::size_t total = static_cast<std::size_t>(filePart + sparePart);
  // One mapping covers file and spare part, which reserves adjoining addresses for both. MAP_FIXED
  // below then replaces only pages that belong to this mapping, so nothing else in the process is
  // displaced.
  void* address = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, *file, 0);
  if (address == MAP_FAILED) {
    status = ErrnoAt(errno, "cannot map", path);
    detail::Diagnostic("Could not map view of file.");
    ReleaseAfterFailure(file, mapping, view);
    return status;
  }
  *mapping = total;
  *view = address;
  // The pages past the file's end would fault: memory takes their place.
  if (sparePart != 0 &&
      ::mmap(static_cast<char*>(address) + filePart, static_cast<std::size_t>(sparePart), PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    status = Status::FromErrno(errno, "no memory beside the mapping");
    ReleaseAfterFailure(file, mapping, view);
    return status;
  }
  return Status();
}

// The static is set once, on the first call, also when threads race to it; a sysconf failure falls
// back to 4096.
std::size_t PageSize() {
  static const std::size_t page = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return page;
}

Status AllocateFileRange(FileHandle file, std::uint64_t offset, std::uint64_t length) {
#ifdef GRID9_TESTING
  if (failRangeAllocation != 0 && offset + length > failRangesEndingPast)
    return Status::FromErrno(failRangeAllocation, "cannot allocate disk space");
#endif
  // posix_fallocate rejects a length of 0 with EINVAL, so an empty range succeeds before reaching
  // it.
  if (length == 0) return Status();
  // Compares by subtraction, since offset + length could wrap around and pass. Past this check the
  // sum is at most kMaxSparseSize and fits off_t.
  if (offset > kMaxSparseSize || length > kMaxSparseSize - offset)
    return Status::Error(StatusCode::kTooLarge, "cannot allocate disk space past %llu bytes", Bytes(kMaxSparseSize));
  Status limit = CheckFileSizeLimit(offset + length, "cannot allocate disk space");
  if (!limit.ok()) return limit;
  // Bytes already in the range keep their values; only missing blocks are added.
  const int result = ::posix_fallocate(file, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (result != 0) return Status::FromErrno(result, "cannot allocate disk space");
  return Status();
}

// The range holds zeros between the replacing mmap and the copy back, and a store made by another
// thread after the first copy is lost. The caller must keep other threads off the range meanwhile.
// For a moment the bytes take up to twice their memory.
Status ReplaceWithPrivateMemory(void* start, std::size_t length) {
#ifdef GRID9_TESTING
  if (failPrivateMemory != 0) return Status::FromErrno(failPrivateMemory, "no private memory for a mapped range");
#endif
  if (length == 0) return Status();
  // The bytes wait in a mapping of their own while the range is replaced.
  void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return Status::FromErrno(errno, "no private memory for a mapped range");
  std::memcpy(copy, start, length);
  Status status;
  if (::mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
    std::memcpy(start, copy, length);
  } else {
    status = Status::FromErrno(errno, "no private memory for a mapped range");
  }
  ::munmap(copy, length);
  return status;
}

Status WriteFileRange(FileHandle file, std::uint64_t offset, const void* data, std::size_t length) {
#ifdef GRID9_TESTING
  if (failRangeAllocation != 0 && offset + length > failRangesEndingPast)
    return Status::FromErrno(failRangeAllocation, "cannot write to the file");
#endif
  if (offset > kMaxSparseSize || length > kMaxSparseSize - offset)
    return Status::Error(StatusCode::kTooLarge, "cannot write past %llu bytes of a file", Bytes(kMaxSparseSize));
  // Checked first, so that the write never raises SIGXFSZ.
  Status limit = CheckFileSizeLimit(offset + length, "cannot write to the file");
  if (!limit.ok()) return limit;
  const char* from = static_cast<const char*>(data);
  while (length > 0) {
    // pwrite takes the offset itself and leaves the descriptor's file position alone.
    const ssize_t written = ::pwrite(file, from, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress and would loop forever, so it counts as a full disk.
    // Bytes written by earlier rounds stay in the file.
    if (written <= 0) return Status::FromErrno(written < 0 ? errno : ENOSPC, "cannot write to the file");
    from += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return Status();
}

#ifdef GRID9_TESTING
void FailFileRangeAllocationForTesting(int error, std::uint64_t past) {
  failRangeAllocation = error;
  failRangesEndingPast = past;
}
void FailPrivateMemoryForTesting(int error) { failPrivateMemory = error; }
#endif

void ReleaseMappedPages(void* view, std::size_t mapped, std::size_t start, std::size_t length) {
  if (view == nullptr || length == 0 || start >= mapped) return;
  const std::size_t page = PageSize();
  const std::size_t from = start / page * page;
  // With 4096-byte pages, mapped 10000, start 5000 and length 3000 give from 4096 and to 8192. The
  // cut at mapped keeps the advice off memory beyond the view.
  const std::size_t to = std::min(mapped, (start + length + page - 1) / page * page);
  // The result is dropped: if the system refuses, the pages merely stay resident.
  if (to > from) ::madvise(static_cast<char*>(view) + from, to - from, MADV_DONTNEED);
}

// The casts widen before shifting, and the top byte stays 0.
std::uint32_t PackRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) | blue;
}

}  // namespace grid9
