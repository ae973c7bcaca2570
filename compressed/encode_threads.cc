#include "compressed/encode_threads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "grid9/threads.h"

namespace grid9 {

namespace {
std::atomic<int> encodingThreads{1};
}  // namespace

void SetEncodingThreads(int threads) { encodingThreads = std::clamp(threads, 1, 64); }

int EncodingThreads() { return encodingThreads; }

namespace detail {

bool EncodeBatch(int first, int last, int threads, std::size_t room,
                 const std::function<std::int64_t(int, unsigned char*)>& encode,
                 std::vector<std::vector<unsigned char>>& words) {
  const int count = last - first;
  if (count <= 0) return true;
  try {
    words.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Chunks are taken in turn by whichever thread is free; each thread
  // encodes into room of its own and keeps the words the chunk needs.
  // A thread without memory for its room leaves the chunks to the others.
  std::atomic<int> next{0}, encoded{0};
  std::atomic<bool> outOfMemory{false};
  auto run = [&]() {
    std::vector<unsigned char> out;
    try {
      out.resize(room);
    } catch (const std::bad_alloc&) {
      return;
    }
    for (int i = next++; i < count && !outOfMemory; i = next++) {
      const std::int64_t length = encode(first + i, out.data());
      try {
        words[static_cast<std::size_t>(i)].assign(out.begin(), out.begin() + 4 * length);
        ++encoded;
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    const int helpers = std::min(threads, count) - 1;
    pool.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int t = 0; t < helpers; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // The threads that started and this one share the chunks.
  } catch (const std::bad_alloc&) {
  }
  run();
  for (std::thread& t : pool) t.join();
  return encoded == count;
}

}  // namespace detail
}  // namespace grid9
