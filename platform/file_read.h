// Reading a local file at offsets, without mapping it: the byte-range path
// of grids opened from a source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mapped_file.h"

namespace grid9 {

// Opens the existing regular file at path read-only and takes its shared
// lock without waiting, as a read-only mapping does. A failure naming the
// path when it cannot; nothing then stays open.
Status OpenFileForReading(const char* path, FileHandle* file, std::uint64_t* length);

// Reads exactly n bytes from offset into out (pread, again after a signal).
// A failure of the read (with its errno), or kDamaged ("ends before byte
// N") when the file ends first. `name` names the file in the message.
Status ReadFileAt(FileHandle file, std::uint64_t offset, void* out, std::size_t n, const char* name);

// Closes the descriptor (kInvalidFile is skipped).
void CloseFile(FileHandle* file);

}  // namespace grid9
