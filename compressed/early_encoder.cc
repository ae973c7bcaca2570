#include "compressed/early_encoder.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace grid9 {
namespace detail {

EarlyEncoder::EarlyEncoder(int n, int k, std::int32_t r, std::size_t bytes, Encode e, Take t)
    : chunks(std::max(n, 0)), rowsPerChunk(std::max(k, 1)), rows(std::max(r, 0)), room(bytes),
      encode(std::move(e)), take(std::move(t)) {}

EarlyEncoder::~EarlyEncoder() { (void)Stop(); }

bool EarlyEncoder::Start() {
  try {
    entries.reset(new std::atomic<std::uint32_t>[static_cast<std::size_t>(chunks)]);
    for (int c = 0; c < chunks; ++c) entries[static_cast<std::size_t>(c)].store(0, std::memory_order_relaxed);
    out.reset(new unsigned char[room]);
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
      due |= c == next;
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

void EarlyEncoder::Run() {
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    changed.wait(held, [this] { return stop || (next < chunks && chunkDone[static_cast<std::size_t>(next)]); });
    if (stop) break;
    const int c = next;
    held.unlock();
    const std::int64_t words = encode(c, out.get());
    const bool ok = take(c, out.get(), words);
    held.lock();
    if (!ok) break;  // the close encodes from this chunk on, and gives the reason
    ++next;
  }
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
