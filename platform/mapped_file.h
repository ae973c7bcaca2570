// Whole files mapped into memory: the only code that opens and maps files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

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

// Largest size that OpenMappedFile and GrowMappedFile accept: they map grid
// files, whose offsets are 32-bit.
constexpr std::uint64_t kMaxMappedSize = 0xFFFFFFFFu;

// Largest size and offset of the sparse mappings and file ranges below. A
// compressed grid's cache goes through them: it is never part of a grid
// file, so memory and disk bound it, not the format (a 32767 x 32767 cache
// is 4 GiB).
constexpr std::uint64_t kMaxSparseSize = std::uint64_t{1} << 44;

// Opens (openExisting) or creates (truncating) the file, takes its lock
// without waiting (flock: shared for read-only, exclusive for read-write),
// grows it to `size` bytes in read-write mode when it is shorter, and maps
// `size` bytes, or the whole file when size is 0. Never waits on the path
// (a FIFO or a device is refused as "not a regular file"). On failure every
// resource is released again, a growth is undone, and the status names the
// path and the failing step (its code from that step's errno). The bytes a
// growth adds get their disk blocks, except the last sparseTail of them,
// which read as zeros and take no room on the disk until the caller gives
// them their blocks (AllocateFileRange) before storing into them.
//
// Every function here reports through its Status and leaves the thread's
// last failure alone: the caller decides whether a failure is its own.
Status OpenMappedFile(const char* path, int mode, bool openExisting, FileHandle* file, MappingHandle* mapping,
                      void** view, std::uint64_t size, std::uint64_t sparseTail = 0);

// Maps an open read-write file (whose view and length the holders hold)
// anew at `size` bytes, first growing the file to that size with its disk
// blocks allocated when it is shorter; a longer file is mapped whole. On
// failure the file is cut back to its old length and the old view stays, so
// a failed growth changes nothing. path names the file in the reason.
Status GrowMappedFile(FileHandle file, MappingHandle* mapping, void** view, std::uint64_t size, const char* path);

// Opens the existing regular file at path for reading and writing, without
// mapping it, locked exclusively as OpenMappedFile does. Failures as for
// OpenMappedFile (nothing stays open).
Status OpenLockedFile(const char* path, FileHandle* file);

// Unmaps, then closes; empty holders are skipped. A failure when a release
// fails; the remaining releases are still done.
Status CloseMappedFile(FileHandle* file, MappingHandle* mapping, void** view);

// Opens the existing file at path for reading and writing, locked
// exclusively as OpenMappedFile does, and sets its length to `size` (> 0)
// without allocating it: the file is sparse and reads as zeros. Maps those
// bytes and, from the next page boundary on, `spare` bytes (0 for none) of
// private zero-filled memory for the caller's own use; *mapping holds the
// whole length, so that CloseMappedFile releases both. A store into a part
// of the file that has no disk blocks faults when the disk is full: give the
// range blocks with AllocateFileRange, or memory with
// ReplaceWithPrivateMemory, before storing into it. Failures as for
// OpenMappedFile.
Status OpenSparseMappedFile(const char* path, FileHandle* file, MappingHandle* mapping, void** view,
                            std::uint64_t size, std::uint64_t spare);

// The size of a memory page; mapped views start at page boundaries.
std::size_t PageSize();

// Gives bytes [offset, offset + length) of an open file disk blocks (the
// file grows when the range ends past it). A failure (kNoSpace, kTooLarge)
// when the disk or the file size limit cannot hold them.
Status AllocateFileRange(FileHandle file, std::uint64_t offset, std::uint64_t length);

// Replaces the pages [start, start + length) of a mapped view (start and
// length page multiples) by private anonymous memory holding the same bytes:
// stores there then never reach the file and never fault for want of disk
// space. A failure (kNoMemory), with the range left as it was, when no
// memory can be had.
Status ReplaceWithPrivateMemory(void* start, std::size_t length);

// Hands the pages of [start, start + length) of a shared file mapping back
// to the system (widened to whole pages, within [view, view + mapped)): the
// process no longer holds them, and the bytes stay in the file, so the next
// access reads them from there. Never for private memory, whose bytes would
// be lost.
void ReleaseMappedPages(void* view, std::size_t mapped, std::size_t start, std::size_t length);

// Writes `length` bytes at `offset` of an open file (pwrite, resumed after
// a partial write). A file system claims the disk space of what it accepts,
// so the written range of a mapped view can then be stored into without
// faulting; a full disk fails the write instead.
Status WriteFileRange(FileHandle file, std::uint64_t offset, const void* data, std::size_t length);

#ifdef GRID9_TESTING
// Test hooks, only in the objects the tests link (the shipped library has
// none): while `error` is not 0, AllocateFileRange and WriteFileRange (the
// disk cannot hold more) of ranges that end past byte `past`, respectively
// ReplaceWithPrivateMemory, fail at once with that errno. 0 restores them.
void FailFileRangeAllocationForTesting(int error, std::uint64_t past = 0);
void FailPrivateMemoryForTesting(int error);
#endif

// red × 65536 + green × 256 + blue: the little-endian bytes of an RGBQUAD.
std::uint32_t PackRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace grid9
