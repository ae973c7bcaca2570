#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// One call's bands, taken in turn by its caller and by the workers that
// join it, so that the work is done whatever number of them runs.
struct Job {
  const std::function<void(std::int32_t, std::int32_t)>* work;
  std::int32_t rows;
  int bands;
  int seats;       // workers that may still join it (under the pool's lock)
  int joined = 0;  // workers at work on it (under the pool's lock)
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::exception_ptr first;

  // Runs bands until none is left or one has failed.
  void Run() {
    for (int band = next++; band < bands && !failed; band = next++) {
      const std::int32_t from = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * band / bands);
      const std::int32_t to = static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * (band + 1) / bands);
      try {
        (*work)(from, to);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  }
};

// Workers started once and parked between calls: a command calls
// ForEachRowBand twice for each band of rows it computes, and a thread
// started and joined for each call would cost more than the rows. A worker
// joins any open job with a seat left; a caller works on its own job and
// waits only for the bands others have begun, so a call made from inside
// a band (on a worker or not) finishes too, on fewer threads at worst.
class Pool {
 public:
  static Pool& Get() {
    static Pool pool;
    return pool;
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }

  // Runs job's bands on the calling thread and on up to job.seats workers.
  void Run(Job& job) {
    {
      std::lock_guard<std::mutex> hold(lock);
      open.push_back(&job);
      // Started as they are first wanted; a thread the system refuses (no
      // memory for its stack, a process limit) leaves its share to the
      // threads there are.
      try {
        while (workers.size() < static_cast<std::size_t>(job.seats)) workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
    wake.notify_all();
    job.Run();
    std::unique_lock<std::mutex> hold(lock);
    const auto at = std::find(open.begin(), open.end(), &job);
    if (at != open.end()) open.erase(at);
    done.wait(hold, [&] { return job.joined == 0; });
  }

 private:
  Pool() = default;

  void Work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stopping || !open.empty(); });
      if (stopping) return;
      Job* job = open.front();
      if (--job->seats == 0) open.erase(open.begin());
      ++job->joined;
      hold.unlock();
      job->Run();
      hold.lock();
      if (--job->joined == 0) done.notify_all();
    }
  }

  std::mutex lock;
  std::condition_variable wake;  // workers wait here for a job
  std::condition_variable done;  // callers wait here for their workers to leave
  std::vector<Job*> open;        // jobs with seats left, oldest first
  std::vector<std::thread> workers;
  bool stopping = false;
};

}  // namespace

void ForEachRowBand(std::int32_t rows, int threads, std::int32_t minRows,
                    const std::function<void(std::int32_t, std::int32_t)>& work) {
  if (rows <= 0) return;
  minRows = std::max<std::int32_t>(minRows, 1);
  const std::int64_t most = (static_cast<std::int64_t>(rows) + minRows - 1) / minRows;
  const int bands = static_cast<int>(std::clamp<std::int64_t>(threads, 1, most));
  if (bands == 1) {
    work(0, rows);
    return;
  }
  Job job;
  job.work = &work;
  job.rows = rows;
  job.bands = bands;
  job.seats = bands - 1;
  Pool::Get().Run(job);
  if (job.first) std::rethrow_exception(job.first);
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
