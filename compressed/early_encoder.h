// Chunks of a created run-length grid encoded before its close, on a thread
// of their own, in chunk order, as the host says their rows are written
// (grid9::RowsWritten): the close then encodes only the rest, and what was
// written early is on its way to the disk already.
//
// A row entered again once its chunk was said to be written may be written
// again: the close then encodes again from that chunk on, so that the file
// is the one a close-time encode makes, to the byte. (A griderator that
// stands in a row the host says is written must not write it either: that
// is the host's word the encoder relies on.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace grid9 {
namespace detail {

class EarlyEncoder {
 public:
  // encode(chunk, out) writes the chunk's words into out (`room` bytes) and
  // returns their count, on any of `threads` threads, for different chunks
  // at once; take(chunk, out, count) passes them on, in chunk order, on one
  // of them, false when it cannot (the encoder then stops).
  using Encode = std::function<std::int64_t(int chunk, unsigned char* out)>;
  using Take = std::function<bool(int chunk, const unsigned char* words, std::int64_t count)>;

  EarlyEncoder(int chunks, int rowsPerChunk, std::int32_t rows, std::size_t room, int threads, Encode encode,
               Take take);
  EarlyEncoder(const EarlyEncoder&) = delete;
  EarlyEncoder& operator=(const EarlyEncoder&) = delete;
  ~EarlyEncoder();

  // Starts the threads; false when there is no memory or thread for them
  // (nothing is then encoded early).
  bool Start();
  // Rows [first, last) are written (any thread).
  void RowsWritten(std::int32_t first, std::int32_t last);
  // Row y is entered by a griderator, which may write it (any thread).
  void RowEntered(std::int32_t y) {
    const std::int64_t c = y / rowsPerChunk;
    if (y >= 0 && c < chunks) entries[static_cast<std::size_t>(c)].fetch_add(1, std::memory_order_relaxed);
  }
  // Chunks taken so far, and whether the thread has ended (stopped, or a
  // take failed): for tests.
  int Taken();
  bool Ended();
  // Stops the thread and returns the first chunk whose encoding the close
  // must make: the first not taken early, or the first entered again since
  // it was encoded.
  int Stop();

 private:
  bool ChunkWritten(int chunk) const;  // under `lock`
  void Run();

  const int chunks;
  const int rowsPerChunk;
  const std::int32_t rows;
  const std::size_t room;
  const int threads;
  const Encode encode;
  const Take take;
  std::unique_ptr<std::atomic<std::uint32_t>[]> entries;  // row entries, per chunk

  std::mutex lock;
  std::condition_variable changed;
  std::thread worker;  // runs the encode; its helpers are its own
  std::vector<std::uint8_t> rowDone;           // under `lock`
  std::vector<std::uint32_t> entriesWhenDone;  // per chunk once all its rows are; under `lock`
  std::vector<std::uint8_t> chunkDone;         // under `lock`
  int next = 0;                                // chunks taken so far; under `lock`
  bool stop = false;
  bool ended = false;  // under `lock`
};

}  // namespace detail
}  // namespace grid9
