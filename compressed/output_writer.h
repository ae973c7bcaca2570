// The encoded words of a created compressed grid on their way to its output
// file, a few hundred KiB at a time, with the writeback of what was written
// started every few MiB. On a thread of its own when asked: a write copies
// into the page cache under the file's lock, and done by the one thread that
// takes the chunks in order, it would hold every encoding thread up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_sync.h"
#include "platform/mapped_file.h"
#include "platform/status.h"

namespace grid9 {
namespace detail {

class OutputWriter {
 public:
  // Words go to `file` from byte `start` on; `early` (may be null) is asked
  // for a sync with each writeback. `path` names the grid in a reason.
  OutputWriter(FileHandle file, std::uint64_t start, EarlyFlush* early, const char* path);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  ~OutputWriter();

  // Room for the buffers (a write's worth and `room` bytes more, the most
  // one Append adds), and the thread when `threaded` (none when the system
  // cannot start one: the writes are then made here). False, with the
  // reason, when there is no memory for the buffers.
  bool Start(std::size_t room, bool threaded);
  // Appends bytes; false, with the reason, once a write has failed.
  bool Append(const unsigned char* bytes, std::size_t length);
  // Writes what is left and waits for every write; false, with the reason,
  // when any failed. The writeback of the rest is started.
  bool Finish();
  // The bytes appended from byte `at` of the file on are dropped (those
  // written already are written over by what is appended next, or cut by
  // the close).
  void Rewind(std::uint64_t at);

  static constexpr std::size_t kWriteBytes = std::size_t{512} << 10;

 private:
  bool HandOver();  // `filling` to the writer, or written here without one
  bool Write(const std::vector<unsigned char>& bytes, std::uint64_t at, Status* why);
  void Run();       // the writer thread
  bool Failed();    // a write failed: its reason is made the caller's

  const FileHandle file;
  const char* const path;
  std::uint64_t next;  // where the bytes of `filling` go
  WrittenStretch stretch;
  std::vector<unsigned char> filling;

  // Shared with the writer thread, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  std::thread writer;
  std::vector<unsigned char> writing;  // owned by the writer while `busy`
  std::uint64_t writingAt = 0;
  bool busy = false;
  bool stop = false;
  Status failure;  // the first failed write's
  bool broken = false;  // a failure was seen: every later Append fails
};

}  // namespace detail
}  // namespace grid9
