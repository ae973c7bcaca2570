// Private anonymous memory for views that a file cannot (or need not) back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace grid9 {

// Maps `length` (> 0) bytes of private zero-filled memory for reading and
// writing into *view. A failure (kNoMemory), with *view null, when none can
// be had. Released with CloseMappedFile (an invalid file handle and the
// length as its mapping).
Status MapPrivateMemory(std::size_t length, void** view);

// As MapPrivateMemory, and asks the system to back the memory with large
// pages where it can (MADV_HUGEPAGE, a hint): a large region then faults in
// a few steps instead of one a page, and is released as fast.
Status MapPrivateMemoryInLargePages(std::size_t length, void** view);

// Puts private zero-filled pages in place of [start, start + length) of a
// mapped view (start and length page multiples) without reading what was
// there: pages of a file that the file system cannot supply are never
// touched. A failure (kNoMemory) when no memory can be had.
Status ZeroWithPrivateMemory(void* start, std::size_t length);

}  // namespace grid9
