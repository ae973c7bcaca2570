// File management beside mapped files: temporary names, renames, deletes,
// durability. Everything here reports failure by a false result, with the
// reason (naming the path) in LastError.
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

// Opens a file a host names without ever waiting (O_NONBLOCK: a FIFO or a
// device does not block the open) and refuses anything but a regular file
// ("<path> is not a regular file"). accessFlags is O_RDONLY, O_WRONLY or
// O_RDWR, with O_CREAT where a missing file is to be made (mode 0666 before
// the umask). The descriptor, stored in *fd, blocks again as usual. On
// failure *fd is -1 and the status says why (the thread's last failure is
// left alone).
Status OpenRegularFile(const char* path, int accessFlags, int* fd);

// The target of a creation: true when path names nothing yet (*exists
// false) or a regular file (*exists true); false, with the reason, for
// anything else (a FIFO, a device, a directory, an unreadable directory).
bool CheckCreationTarget(const char* path, bool* exists);

bool FileExists(const char* path);
// Renames in one step, replacing any file at `to`. A file replaced that way
// passes its permission bits and, where the process may, its owner and
// group on to the new one. Refuses (changing nothing) a `to` that is not a
// regular file.
bool RenameFile(const char* from, const char* to);
// As RenameFile, unless another opener holds `to` (its lock is taken
// without waiting); false, changing nothing, when it is held.
bool ReplaceUnheldFile(const char* from, const char* to);
bool RemoveFile(const char* path);

// Opens path for writing without truncating it, creating it when missing,
// and closes it at once. *created tells whether the call made the file.
// Refuses what is not a regular file, without waiting on it.
bool TouchForWriting(const char* path, bool* created);

// The soft RLIMIT_FSIZE of the process (UINT64_MAX when unlimited). Checked
// before the library grows a file, so that its own growth fails with a
// reason instead of raising SIGXFSZ. True when a file may reach `end`
// bytes; false, with "<what>: the file size limit is N bytes", when not.
std::uint64_t FileSizeLimit();
bool WithinFileSizeLimit(std::uint64_t end, const char* what);
// The same check as a status (kTooLarge), recording nothing.
Status CheckFileSizeLimit(std::uint64_t end, const char* what);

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
