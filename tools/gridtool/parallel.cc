#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "args.h"

namespace gridtool {

int ThreadCount(const Args& args) {
  if (args.Has(kThreadsOption)) return static_cast<int>(args.Integer(kThreadsOption, 1, 1, 256));
  if (const char* env = std::getenv("GRIDTOOL_THREADS")) {
    std::int64_t n = 0;
    if (ParseInteger(env, n) && n >= 1 && n <= 256) return static_cast<int>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, 16));
}

namespace {

// `bands` consecutive bands of [0, rows) on up to `threads` threads.
void RunBands(std::int32_t rows, int threads, int bands,
              const std::function<void(std::int32_t, std::int32_t)>& work) {
  threads = std::clamp(threads, 1, bands);
  if (bands == 1) {
    work(0, rows);
    return;
  }
  // Bands are taken in turn, in row order, by whichever thread is free, so
  // that the work is done whatever number of threads could start: when the
  // system refuses one (no memory for its stack, a process limit), the
  // threads already running and the calling thread share the bands.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::exception_ptr first;
  auto run = [&]() {
    for (int band = next++; band < bands && !failed; band = next++) {
      const std::int32_t from = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * band / bands);
      const std::int32_t to = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * (band + 1) / bands);
      try {
        work(from, to);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  run();
  for (std::thread& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace

void ForEachRowBand(std::int32_t rows, int threads, std::int32_t minRows,
                    const std::function<void(std::int32_t first, std::int32_t last)>& work) {
  if (rows <= 0) return;
  minRows = std::max<std::int32_t>(minRows, 1);
  const std::int64_t most = (static_cast<std::int64_t>(rows) + minRows - 1) / minRows;
  const int bands = static_cast<int>(std::clamp<std::int64_t>(threads, 1, most));
  RunBands(rows, bands, bands, work);
}

void ForEachRowBandInOrder(std::int32_t rows, int threads, std::int32_t bandRows,
                           const std::function<void(std::int32_t first, std::int32_t last)>& work) {
  if (rows <= 0) return;
  bandRows = std::max<std::int32_t>(bandRows, 1);
  const std::int64_t bands = (static_cast<std::int64_t>(rows) + bandRows - 1) / bandRows;
  RunBands(rows, threads, static_cast<int>(bands), work);
}

namespace {

// The environment variable's value when it is an integer in lo..hi, else -1.
std::int64_t EnvironmentInteger(const char* name, std::int64_t lo, std::int64_t hi) {
  const char* text = std::getenv(name);
  std::int64_t n = 0;
  if (text == nullptr || !ParseInteger(text, n) || n < lo || n > hi) return -1;
  return n;
}

}  // namespace

std::int32_t RowsPerBand(std::int32_t width, std::size_t inputs) {
  const std::int64_t set = EnvironmentInteger("GRIDTOOL_BAND_ROWS", 1, 32767);
  if (set > 0) return static_cast<std::int32_t>(set);
  const std::int64_t rowBytes = 8 * static_cast<std::int64_t>(std::max<std::int32_t>(width, 1)) *
                                static_cast<std::int64_t>(std::max<std::size_t>(inputs, 1));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{64} << 20) / rowBytes, 16, 256));
}

std::int64_t KeptResultBytes() {
  const std::int64_t set = EnvironmentInteger("GRIDTOOL_KEEP_BYTES", 0, INT64_MAX);
  return set >= 0 ? set : std::int64_t{256} << 20;
}

}  // namespace gridtool
