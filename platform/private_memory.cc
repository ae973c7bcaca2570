#include "platform/private_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/mapped_file.h"

namespace grid9 {

void* MapPrivateMemory(std::size_t length, std::uint32_t* error) {
  if (length == 0) {
    *error = static_cast<std::uint32_t>(EINVAL);
    return nullptr;
  }
  void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) {
    *error = static_cast<std::uint32_t>(errno);
    return nullptr;
  }
  return address;
}

bool ZeroWithPrivateMemory(void* start, std::size_t length, std::uint32_t* error) {
  // Refused whenever ReplaceWithPrivateMemory is, its test hook included:
  // a call for no bytes asks only that.
  if (!ReplaceWithPrivateMemory(start, 0, error)) return false;
  if (length == 0) return true;
  // MAP_FIXED swaps the pages in one step; the old ones are dropped unread.
  if (::mmap(start, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  return true;
}

}  // namespace grid9
