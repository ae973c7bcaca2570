// Whole files mapped into memory: the only code that opens and maps files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grid9 {

// The three holders of one mapped file. A file handle is a descriptor (-1
// when none); the mapping holder records the mapped length (0 when none).
using FileHandle = int;
using MappingHandle = std::size_t;
constexpr FileHandle kInvalidFile = -1;

// Access modes: 2 reads and writes (held exclusively), anything else reads
// only (shared with other readers).
constexpr int kMapReadOnly = 1;
constexpr int kMapReadWrite = 2;

// Largest size the mapping layer accepts: file offsets are 32-bit.
constexpr std::uint64_t kMaxMappedSize = 0xFFFFFFFFu;

// Opens (openExisting) or creates (truncating) the file, takes its lock
// without waiting (flock: shared for read-only, exclusive for read-write),
// grows it to `size` bytes in read-write mode when it is shorter, and maps
// `size` bytes, or the whole file when size is 0. On failure every resource
// is released again and errno of the failing step is stored in *error.
bool OpenMappedFile(const char* path, int mode, bool openExisting, FileHandle* file, MappingHandle* mapping,
                    void** view, std::uint64_t size, std::uint32_t* error);

// Unmaps, then closes; empty holders are skipped. False (with *error set)
// when a release fails; the remaining releases are still done.
bool CloseMappedFile(FileHandle* file, MappingHandle* mapping, void** view, std::uint32_t* error);

// red × 65536 + green × 256 + blue: the little-endian bytes of an RGBQUAD.
std::uint32_t PackRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace grid9
