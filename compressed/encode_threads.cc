#include "compressed/encode_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "grid9/threads.h"

namespace grid9 {

namespace {
std::atomic<int> encodingThreads{1};

// Room for the chunks encoded ahead of the writer, all slots together.
constexpr std::size_t kAheadBytes = std::size_t{64} << 20;
}  // namespace

void SetEncodingThreads(int threads) { encodingThreads = std::clamp(threads, 1, 64); }

int EncodingThreads() { return encodingThreads; }

namespace detail {

bool EncodeInOrder(int count, int threads, std::size_t room,
                   const std::function<std::int64_t(int, unsigned char*)>& encode,
                   const std::function<bool(int, const unsigned char*, std::int64_t)>& take, bool* outOfMemory) {
  *outOfMemory = false;
  if (count <= 0) return true;
  threads = std::clamp(threads, 1, count);
  // Chunk c is encoded into slot c % slots once chunk c - slots was taken.
  const int slots = threads == 1 ? 1
                                 : static_cast<int>(std::clamp<std::size_t>(kAheadBytes / std::max<std::size_t>(room, 1),
                                                                            static_cast<std::size_t>(threads) + 1,
                                                                            4 * static_cast<std::size_t>(threads)));
  std::vector<std::unique_ptr<unsigned char[]>> rooms(static_cast<std::size_t>(slots));
  std::vector<std::int64_t> words(static_cast<std::size_t>(slots), -1);  // -1 while not encoded
  try {
    for (auto& r : rooms) r.reset(new unsigned char[room]);
  } catch (const std::bad_alloc&) {
    *outOfMemory = true;
    return false;
  }
  if (threads == 1) {
    for (int c = 0; c < count; ++c) {
      const std::int64_t n = encode(c, rooms[0].get());
      if (!take(c, rooms[0].get(), n)) return false;
    }
    return true;
  }

  // Under the lock: the chunks claimed and taken, each slot's words, and
  // the helpers waiting for a slot. The writer waits (on `ready`) only for
  // the chunk due, a helper (on `freed`) only while every slot is in use.
  std::mutex lock;
  std::condition_variable ready, freed;
  int next = 0;   // the next chunk to encode
  int taken = 0;  // chunks taken so far: chunk `taken` is due
  int waiting = 0;
  bool stop = false;
  auto claimable = [&]() { return !stop && next < count && next < taken + slots; };
  auto encodeInto = [&](int c, std::unique_lock<std::mutex>& held) {
    held.unlock();
    const std::size_t slot = static_cast<std::size_t>(c % slots);
    const std::int64_t n = encode(c, rooms[slot].get());
    held.lock();
    words[slot] = n;
    if (c == taken) ready.notify_one();
  };
  auto helper = [&]() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      while (!stop && next < count && !claimable()) {
        ++waiting;
        freed.wait(held);
        --waiting;
      }
      if (!claimable()) return;
      encodeInto(next++, held);
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) pool.emplace_back(helper);
  } catch (const std::system_error&) {
    // The threads that started and this one share the chunks.
  } catch (const std::bad_alloc&) {
  }

  bool ok = true;
  {
    std::unique_lock<std::mutex> held(lock);
    for (int c = 0; c < count && ok; ++c) {
      const std::size_t slot = static_cast<std::size_t>(c % slots);
      // While the chunk due is not encoded, this thread encodes one too.
      while (words[slot] < 0) {
        if (claimable()) {
          encodeInto(next++, held);
        } else {
          ready.wait(held);
        }
      }
      const std::int64_t n = words[slot];
      held.unlock();
      ok = take(c, rooms[slot].get(), n);
      held.lock();
      words[slot] = -1;
      ++taken;
      if (waiting > 0) freed.notify_one();
    }
    stop = true;
    freed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  return ok;
}

}  // namespace detail
}  // namespace grid9
