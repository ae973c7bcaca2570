/*
 * Gets written bytes to disk, either by waiting for them or by starting the work early so that
 * less is left to wait for. NoteWritten gathers adjoining writes into a stretch, and KickWritten
 * passes it to StartWriteback and, if one is set, to an EarlyFlush, which runs fdatasync on a
 * worker thread and keeps its error for Wait or Finish. One process-wide switch turns the syncing
 * off. The worker uses the descriptor after Request returns, so it must stay open until Wait or
 * Finish.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/file_ops.h"

namespace grid9 {

namespace {

std::atomic<bool> durableWrites{true};
#ifdef GRID9_TESTING
std::atomic<int> failEarlySyncs{0};  // FailEarlySyncsForTesting
#endif

// Returns the error as a value because errno belongs to the worker's thread and could not be read
// by the one that waits.
int EarlySync(FileHandle file) {
#ifdef GRID9_TESTING
  if (const int err = failEarlySyncs.load()) return err;
#endif
  return ::fdatasync(file) == 0 ? 0 : errno;
}

bool FailSync(int err, const char* path) {
  return detail::FailErrno(err, (std::string("cannot write ") + path + " to disk").c_str());
}

}  // namespace

void SetSyncing(bool on) { durableWrites.store(on, std::memory_order_relaxed); }

bool Syncing() { return durableWrites.load(std::memory_order_relaxed); }

bool SyncMappedRanges(FileHandle file, void* view, std::size_t mapped, const SyncRange* ranges, std::size_t count,
                      bool lengthChanged, const char* path) {
  if (!Syncing()) return true;
  // Whole pages, in order, neighbours joined: one msync for each run.
  const std::uint64_t page = PageSize();
  std::vector<SyncRange> pages;
  for (std::size_t i = 0; i < count && view != nullptr; ++i) {
    const std::uint64_t end = std::min<std::uint64_t>(ranges[i].offset + ranges[i].length, mapped);
    if (ranges[i].length == 0 || ranges[i].offset >= end) continue;
    // msync needs a page-aligned address, so the start moves down to its page while the end stays.
    const std::uint64_t start = ranges[i].offset / page * page;
    pages.push_back({start, end - start});
  }
  std::sort(pages.begin(), pages.end(), [](const SyncRange& a, const SyncRange& b) { return a.offset < b.offset; });
  char* base = static_cast<char*>(view);
  for (std::size_t i = 0; i < pages.size();) {
    const std::uint64_t start = pages[i].offset;
    std::uint64_t end = start + pages[i].length;
    // With 4096-byte pages, {5000, 100} becomes 4096 to 5100, which rounds up to 8192; a range
    // starting at 8192 therefore joins it. The sort matters, as only the following ranges are
    // looked at.
    for (++i; i < pages.size() && pages[i].offset <= (end + page - 1) / page * page; ++i) {
      end = std::max(end, pages[i].offset + pages[i].length);
    }
    if (::msync(base + start, static_cast<std::size_t>(end - start), MS_SYNC) != 0) return FailSync(errno, path);
  }
  // fdatasync also writes a changed file size, without which added bytes could not be read back
  // after a crash.
  if (lengthChanged && ::fdatasync(file) != 0) return FailSync(errno, path);
  return true;
}

bool SyncWrittenFile(FileHandle file, const char* path) {
  if (!Syncing()) return true;
  if (::fdatasync(file) != 0) return FailSync(errno, path);
  return true;
}

void StartWriteback(FileHandle file, std::uint64_t offset, std::uint64_t length, char* view) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  if (!Syncing() || file == kInvalidFile) return;
  const std::uint64_t page = PageSize();
  // Rounds inwards to whole pages: offset 5000 and length 10000 give 8192 to 12288 with 4096-byte
  // pages. Partly covered pages at either end are left alone.
  const std::uint64_t from = (offset + page - 1) / page * page;
  const std::uint64_t to = (offset + length) / page * page;
  if (to <= from) return;
  // On a shared file mapping MADV_DONTNEED keeps the data: it only drops
  // the page table entries (see the header).
  if (view != nullptr) (void)::madvise(view + from, static_cast<std::size_t>(to - from), MADV_DONTNEED);
  (void)::sync_file_range(file, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)offset;
  (void)length;
  (void)view;
#endif
}

void EarlyFlush::Request(FileHandle file) {
  if (!Syncing() || file == kInvalidFile) return;
  std::lock_guard<std::mutex> hold(lock);
  // A request during a running flush is dropped, not queued.
  if (running) return;
  // Joining under the lock cannot deadlock, since the worker clears running in its last locked
  // step. Assigning to a thread that is still joinable would end the process.
  if (worker.joinable()) worker.join();  // done: it cleared running
  running = true;
  try {
    worker = std::thread([this, file] {
      const int err = EarlySync(file);
      std::lock_guard<std::mutex> done(lock);
      // Keeps the first error; a later successful flush does not hide it.
      if (err != 0 && error == 0) error = err;
      running = false;
    });
  } catch (const std::system_error&) {
    running = false;
  }
}

int EarlyFlush::Wait() {
  std::thread last;
  {
    // The worker needs this lock to finish, so it is moved out here and joined with the lock
    // released.
    std::lock_guard<std::mutex> hold(lock);
    last = std::move(worker);
  }
  if (last.joinable()) last.join();
  std::lock_guard<std::mutex> hold(lock);
  const int err = error;
  error = 0;
  return err;
}

bool EarlyFlush::Finish(const char* path) {
  const int err = Wait();
  return err == 0 || FailSync(err, path);
}

#ifdef GRID9_TESTING
void FailEarlySyncsForTesting(int error) { failEarlySyncs.store(error); }
#endif

void NoteWritten(FileHandle file, WrittenStretch* stretch, std::uint64_t offset, std::uint64_t length) {
  // After 0 to 100, a write at 100 extends the stretch, while one at 400 starts a new one there.
  if (offset != stretch->end) stretch->start = offset;
  stretch->end = offset + length;
  if (stretch->end - stretch->start >= kWritebackStep) KickWritten(file, stretch);
}

void KickWritten(FileHandle file, WrittenStretch* stretch) {
  if (stretch->end <= stretch->start) return;
  StartWriteback(file, stretch->start, stretch->end - stretch->start, stretch->view);
  if (stretch->flush != nullptr) stretch->flush->Request(file);
  // The page the stretch ends in goes with the stretch's next part.
  const std::uint64_t page = PageSize();
  // With 4096-byte pages, a stretch of 0 to 10000 continues from 8192. The max keeps the start
  // from moving back when the stretch ends in the page it began in.
  stretch->start = std::max(stretch->start, stretch->end / page * page);
}

void FinishWritten(FileHandle file, WrittenStretch* stretch) {
  // A remainder of 1 MiB or less is not started early.
  if (stretch->end - stretch->start > (std::uint64_t{1} << 20)) KickWritten(file, stretch);
}

// The rename comes first, so false can also mean that the new file is in place but its directory
// entry may not survive a crash.
bool CommitRename(const char* from, const char* to) {
  if (!RenameFile(from, to)) return false;
  if (!Syncing()) return true;
  // Cleared so that an old value is not reported; a failure that sets no errno becomes EIO.
  errno = 0;
  if (!SyncDirectoryOf(to)) {
    const int err = errno != 0 ? errno : EIO;
    const std::string what = std::string(to) + " is the new file, but its directory cannot be written to disk";
    return detail::FailErrno(err, what.c_str());
  }
  return true;
}

}  // namespace grid9
