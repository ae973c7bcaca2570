// File management beside mapped files: temporary names, renames, deletes,
// durability. Everything here reports failure by a false result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mapped_file.h"

namespace grid9 {

// Paths are held in 260-byte fields: at most 259 characters.
constexpr std::size_t kMaxPath = 260;

// Copies path into out (kMaxPath bytes); false for null or too long.
bool CopyPath(const char* path, char* out);

// Creates a new, empty file exclusively (O_CREAT | O_EXCL) in the directory
// of `beside`, named with `prefix` and a random suffix, and stores its name
// in out (kMaxPath bytes). False when no such file can be made.
bool MakeTempFileBeside(const char* beside, const char* prefix, char* out);

bool FileExists(const char* path);
// Renames in one step, replacing any file at `to`.
bool RenameFile(const char* from, const char* to);
// Renames `from` over `to` unless another opener holds `to` (its lock is
// taken without waiting); false, changing nothing, when it is held.
bool ReplaceUnheldFile(const char* from, const char* to);
bool RemoveFile(const char* path);

// Opens path for writing without truncating it, creating it when missing,
// and closes it at once. *created tells whether the call made the file.
bool TouchForWriting(const char* path, bool* created);

// Length of an open file.
bool FileLength(FileHandle file, std::uint64_t* length);
// Cuts or extends an open file to `length` bytes.
bool SetFileLength(FileHandle file, std::uint64_t length);
// Writes the changed pages of a mapped view to the file and the file to disk.
bool SyncMappedView(void* view, std::size_t length);
bool SyncFile(FileHandle file);
// Makes a rename in the directory of `path` durable.
bool SyncDirectoryOf(const char* path);

}  // namespace grid9
