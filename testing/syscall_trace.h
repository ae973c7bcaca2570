// The file system calls of a program, traced with strace: which files and
// bytes it synced, what it renamed, and the lines it wrote to standard
// output (markers between the steps of a traced helper), in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grid9 {
namespace testing {

struct FileEvent {
  // kWriteback: a writeback started without waiting (sync_file_range),
  // which makes nothing durable and is no sync.
  enum Kind { kSync, kRename, kOutput, kWriteback };
  Kind kind = kSync;
  std::string call;  // the system call: msync, fdatasync, fsync, rename...
  // kSync: the file or directory synced; kRename: its source; kOutput: the
  // line written, without its newline.
  std::string path;
  std::string to;  // kRename: the target
  std::string thread;  // the thread that made the call (its id, as strace gives it)
  // msync and kWriteback: the bytes of the file the pages hold. A call that
  // syncs a whole file (fsync, fdatasync) has length 0.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// True when strace can trace a child here (it is installed and ptrace is
// allowed); otherwise *why says what is missing.
bool CanTrace(std::string* why);

// Runs argv (no shell) under strace -f and gives the successful syncs,
// writebacks and renames of every thread and the writes to standard output. False when
// strace could not run the program; *status is its exit status.
bool TraceFileEvents(const std::vector<std::string>& argv, std::vector<FileEvent>* events, int* status);

// The events after the output line `after` and before the line `until`
// (from the start when after is empty, to the end when until is empty).
std::vector<FileEvent> Between(const std::vector<FileEvent>& events, const std::string& after,
                               const std::string& until);

// True when the syncs of path among events cover bytes [offset, offset +
// length): msync ranges, or a call that syncs the whole file.
bool SyncsCover(const std::vector<FileEvent>& events, const std::string& path, std::uint64_t offset,
                std::uint64_t length);

// The bytes of path that msync calls among events wrote.
std::uint64_t BytesSynced(const std::vector<FileEvent>& events, const std::string& path);

// Where the first event of that kind, path and (for a rename) target is;
// an empty path or target matches any. -1 when there is none.
int Find(const std::vector<FileEvent>& events, FileEvent::Kind kind, const std::string& path,
         const std::string& to = "");

// Readable one-line forms, for failure messages.
std::string Describe(const FileEvent& event);
std::string Describe(const std::vector<FileEvent>& events);

}  // namespace testing
}  // namespace grid9
