#include "compressed/early_encoder.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "compressed/encode_threads.h"

namespace grid9 {
namespace detail {

EarlyEncoder::EarlyEncoder(int n, int k, std::int32_t r, std::size_t bytes, int t, Encode e, Take tk)
    : chunks(std::max(n, 0)), rowsPerChunk(std::max(k, 1)), rows(std::max(r, 0)), room(bytes),
      threads(std::max(t, 1)), encode(std::move(e)), take(std::move(tk)) {}

EarlyEncoder::~EarlyEncoder() { (void)Stop(); }

bool EarlyEncoder::Start() {
  try {
    entries.reset(new std::atomic<std::uint32_t>[static_cast<std::size_t>(chunks)]);
    for (int c = 0; c < chunks; ++c) entries[static_cast<std::size_t>(c)].store(0, std::memory_order_relaxed);
    rowDone.assign(static_cast<std::size_t>(rows), 0);
    entriesWhenDone.assign(static_cast<std::size_t>(chunks), 0);
    chunkDone.assign(static_cast<std::size_t>(chunks), 0);
    worker = std::thread([this] { Run(); });
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void EarlyEncoder::RowsWritten(std::int32_t first, std::int32_t last) {
  first = std::max<std::int32_t>(first, 0);
  last = std::min(last, rows);
  if (first >= last || !worker.joinable()) return;
  bool due = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (std::int32_t y = first; y < last; ++y) rowDone[static_cast<std::size_t>(y)] = 1;
    // A chunk whose rows are all written notes the entries it has had: one
    // more by the close means a row of it was entered again since.
    const int from = first / rowsPerChunk;
    const int to = std::min(chunks - 1, (last - 1) / rowsPerChunk + 1);
    for (int c = from; c <= to; ++c) {
      if (chunkDone[static_cast<std::size_t>(c)] || !ChunkWritten(c)) continue;
      chunkDone[static_cast<std::size_t>(c)] = 1;
      entriesWhenDone[static_cast<std::size_t>(c)] = entries[static_cast<std::size_t>(c)].load(std::memory_order_relaxed);
      due = true;  // a thread may wait for any chunk
    }
  }
  if (due) changed.notify_all();
}

bool EarlyEncoder::ChunkWritten(int c) const {
  const std::int64_t begin = static_cast<std::int64_t>(c) * rowsPerChunk;
  const std::int64_t end = std::min<std::int64_t>(begin + rowsPerChunk, rows);
  for (std::int64_t y = begin; y < end; ++y)
    if (!rowDone[static_cast<std::size_t>(y)]) return false;
  return true;  // a chunk without rows (the index's last, at times) too
}

// The chunks go through EncodeInOrder as on a close: each encode first
// waits for its chunk's rows, and one that is no longer to be made early
// (the encoder stops) gives no words, which stops the walk at that chunk.
void EarlyEncoder::Run() {
  std::vector<std::uint8_t> given(static_cast<std::size_t>(chunks), 0);  // encoded, not given up
  auto encodeWhenWritten = [this, &given](int c, unsigned char* room) -> std::int64_t {
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [this, c] { return stop || chunkDone[static_cast<std::size_t>(c)]; });
      if (stop) return 0;
    }
    const std::int64_t words = encode(c, room);
    given[static_cast<std::size_t>(c)] = 1;  // read by the taker after EncodeInOrder hands the chunk over
    return words;
  };
  auto takeGiven = [this, &given](int c, const unsigned char* words, std::int64_t count) {
    if (!given[static_cast<std::size_t>(c)] || !take(c, words, count)) return false;
    std::lock_guard<std::mutex> hold(lock);
    next = c + 1;
    return true;
  };
  bool outOfMemory = false;
  (void)EncodeInOrder(chunks, threads, room, encodeWhenWritten, takeGiven, &outOfMemory);
  std::lock_guard<std::mutex> hold(lock);
  ended = true;
}

int EarlyEncoder::Taken() {
  std::lock_guard<std::mutex> hold(lock);
  return next;
}

bool EarlyEncoder::Ended() {
  std::lock_guard<std::mutex> hold(lock);
  return ended;
}

int EarlyEncoder::Stop() {
  if (!worker.joinable()) return 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  changed.notify_all();
  worker.join();
  for (int c = 0; c < next; ++c) {
    const std::size_t i = static_cast<std::size_t>(c);
    if (entries[i].load(std::memory_order_relaxed) != entriesWhenDone[i]) return c;
  }
  return next;
}

}  // namespace detail
}  // namespace grid9
