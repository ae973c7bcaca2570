// Putting what a close wrote on disk before the close reports success.
// While a host has turned durable writes off (SetDurableWrites in
// grid9/gridfile.h), the syncs below do nothing and succeed.
// Everything here reports failure by a false result, with the reason
// (naming the path) in LastError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/mapped_file.h"

namespace grid9 {

// Bytes [offset, offset + length) of a file.
struct SyncRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// Whether the syncs below are made (the host's SetDurableWrites, in
// grid/durable_writes.cc, sets it for the whole process; on by default).
void SetSyncing(bool on);
bool Syncing();

// Writes the changed pages of each range of a mapped view (widened to whole
// pages, cut at `mapped`) to disk and waits for them (msync with MS_SYNC:
// only those pages are written). A file that was made or lengthened
// (lengthChanged) then also gets its length and blocks on disk (fdatasync).
// path names the file in the reason.
bool SyncMappedRanges(FileHandle file, void* view, std::size_t mapped, const SyncRange* ranges, std::size_t count,
                      bool lengthChanged, const char* path);

// Writes the data of a file written through write calls to disk (fdatasync).
bool SyncWrittenFile(FileHandle file, const char* path);

// Starts the system's writeback of the whole pages inside bytes [offset,
// offset + length) of a file that is being written, without waiting, so
// that the sync at its close finds less to write. It makes nothing durable
// by itself and reports nothing: a request the system refuses changes
// nothing. Done only while syncing is on, and only where the system has
// the call (Linux); elsewhere it does nothing. When the bytes were written
// through a shared mapping of the file whose byte 0 is at `view`, those
// whole pages first leave this process's page tables: cleaning a mapped
// page for writeback write-protects it, one TLB flush per page on every core
// that runs a thread of the process, where an unmapped page costs none. The
// data stays in the page cache, its dirty state moved from the page table
// to the page, and a later touch maps the page again.
void StartWriteback(FileHandle file, std::uint64_t offset, std::uint64_t length, char* view = nullptr);

// Syncs of a file while it is still being written, each on a thread of its
// own, so that the disk's own flush, which a device (a virtual disk above
// all) may hold back until it is asked, is mostly done when the close's
// sync asks for the rest. One runs at a time: a request while one runs is
// dropped. They make the close's own syncs no less needed. Finish waits for
// the one running and must come before the file is closed; it reports a
// sync that failed, because the system reports a failed write once, and
// the close's own sync would then succeed.
class EarlyFlush {
 public:
  EarlyFlush() = default;
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;
  ~EarlyFlush() { (void)Wait(); }

  // Starts a sync of the file's data (fdatasync) unless one runs, or
  // syncing is off. A thread the system cannot start leaves it undone.
  void Request(FileHandle file);
  // Waits for the sync running, if any; false with the reason (naming
  // path) when one of them failed since the last Finish.
  bool Finish(const char* path);
  // As Finish, without a reason: the error of the first sync that failed
  // (an errno value), 0 for none.
  int Wait();

 private:
  std::mutex lock;
  std::thread worker;
  bool running = false;
  int error = 0;
};

#ifdef GRID9_TESTING
// Test hook, only in the objects the tests link: while `error` is not 0,
// every EarlyFlush sync fails with that errno instead of syncing.
void FailEarlySyncsForTesting(int error);
#endif

// The writeback of a file written front to back in stretches, kicked as it
// goes: one WrittenStretch for each writer of the file. After every
// kWritebackStep bytes of one unbroken stretch, its whole pages so far are
// kicked; a stretch that does not start where the last one ended begins anew.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;
struct WrittenStretch {
  std::uint64_t start = 0, end = 0;  // the bytes written and not yet kicked
  char* view = nullptr;              // byte 0 of the shared mapping they went through, if any
  EarlyFlush* flush = nullptr;       // when set, each kick also requests a sync of the file
};
// Bytes [offset, offset + length) were written.
void NoteWritten(FileHandle file, WrittenStretch* stretch, std::uint64_t offset, std::uint64_t length);
// Starts the writeback of what was written since the last kick (and
// requests a sync of the file from stretch->flush, when set).
void KickWritten(FileHandle file, WrittenStretch* stretch);
// The writer is done: the rest of its stretch is kicked when it is more
// than a MiB (a smaller one is left to the close's sync).
void FinishWritten(FileHandle file, WrittenStretch* stretch);

// Renames the complete file `from` over `to` (RenameFile: a failure changes
// nothing) and then syncs the directory, so that the new name survives a
// power loss. False with the reason when either fails; after a failed
// directory sync `to` already names the new file, and the reason says so.
bool CommitRename(const char* from, const char* to);

}  // namespace grid9
