// Reading a local file at offsets, without mapping it: the byte-range path
// of grids opened from a source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mapped_file.h"

namespace grid9 {

// Opens the existing regular file at path read-only and takes its shared
// lock without waiting, as a read-only mapping does. False, with the
// reason (naming the path), when it cannot; nothing then stays open.
bool OpenFileForReading(const char* path, FileHandle* file, std::uint64_t* length);

// Reads exactly n bytes from offset into out (pread, again after a signal).
// False on an error or when the file ends first; *error is errno of the
// failing read, 0 for an end of file.
bool ReadFileAt(FileHandle file, std::uint64_t offset, void* out, std::size_t n, std::uint32_t* error);

// Closes the descriptor (kInvalidFile is skipped).
void CloseFile(FileHandle* file);

}  // namespace grid9
