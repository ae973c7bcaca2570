// Work split by rows over the machine's cores. The library is
// single-threaded per grid: each thread opens its own griderator (over a
// plain grid) or works on rows already read into memory.
#pragma once

#include <cstdint>
#include <functional>

namespace gridtool {

class Args;

// The option every command that splits its work takes.
constexpr const char* kThreadsOption = "threads";

// Threads to use: --threads N (1 to 256), else the GRIDTOOL_THREADS
// environment variable, else the machine's cores (at most 16). 1 gives
// work done on the calling thread alone.
int ThreadCount(const Args& args);

// Calls work(first, last) for consecutive bands of rows [first, last) that
// together cover [0, rows), on up to `threads` threads (the calling thread
// among them), and returns once every band is done. Bands are at least
// minRows tall. The first exception a band throws is thrown again here,
// after the other bands have finished.
void ForEachRowBand(std::int32_t rows, int threads, std::int32_t minRows,
                    const std::function<void(std::int32_t first, std::int32_t last)>& work);

}  // namespace gridtool
