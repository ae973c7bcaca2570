#include "platform/private_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/mapped_file.h"

namespace grid9 {

Status MapPrivateMemory(std::size_t length, void** view) {
  *view = nullptr;
  if (length == 0) return Status::Error(StatusCode::kInvalidArgument, "no memory to map");
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return Status::FromErrno(errno, "no private memory");
  *view = address;
  return Status();
}

Status MapPrivateMemoryInLargePages(std::size_t length, void** view) {
  Status mapped = MapPrivateMemory(length, view);
#ifdef MADV_HUGEPAGE
  if (mapped.ok()) (void)::madvise(*view, length, MADV_HUGEPAGE);  // only a hint: refused, the pages stay small
#endif
  return mapped;
}

Status ZeroWithPrivateMemory(void* start, std::size_t length) {
  // Refused whenever ReplaceWithPrivateMemory is, its test hook included:
  // a call for no bytes asks only that.
  Status allowed = ReplaceWithPrivateMemory(start, 0);
  if (!allowed.ok() || length == 0) return allowed;
  // MAP_FIXED swaps the pages in one step; the old ones are dropped unread.
  if (::mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
    return Status::FromErrno(errno, "no private memory");
  return Status();
}

}  // namespace grid9
