// Private anonymous memory for views that a file cannot (or need not) back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grid9 {

// Maps `length` (> 0) bytes of private zero-filled memory for reading and
// writing. Null, with errno in *error, when none can be had. Released with
// CloseMappedFile (an invalid file handle and the length as its mapping).
void* MapPrivateMemory(std::size_t length, std::uint32_t* error);

// Puts private zero-filled pages in place of [start, start + length) of a
// mapped view (start and length page multiples) without reading what was
// there: pages of a file that the file system cannot supply are never
// touched. False, with errno in *error, when no memory can be had.
bool ZeroWithPrivateMemory(void* start, std::size_t length, std::uint32_t* error);

}  // namespace grid9
