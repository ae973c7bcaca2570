// Work split by rows over the machine's cores. The library is
// single-threaded per grid: each thread opens its own griderator (over a
// plain grid) or works on rows already read into memory.
#pragma once

#include <cstddef>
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
// minRows tall, and the same whatever number of threads runs them: a thread
// the system cannot start leaves its share to the others (down to the
// calling thread alone). The first exception a band throws is thrown again
// here, after the bands already begun have finished; bands not yet begun
// are then left undone.
void ForEachRowBand(std::int32_t rows, int threads, std::int32_t minRows,
                    const std::function<void(std::int32_t first, std::int32_t last)>& work);

// As ForEachRowBand, in bands of about bandRows rows (at least one), more
// bands than threads: the threads take them in row order, so that the rows
// are done about front to back, and a band's rows are done a band's time
// after it is taken.
void ForEachRowBandInOrder(std::int32_t rows, int threads, std::int32_t bandRows,
                           const std::function<void(std::int32_t first, std::int32_t last)>& work);

// Rows in one band of work that reads `inputs` grids of `width` cells a row
// into memory (as doubles) before the threads share it: about 64 MiB of
// input rows, 16 to 256 rows; the GRIDTOOL_BAND_ROWS environment variable
// (1 to 32767) sets another number.
std::int32_t RowsPerBand(std::int32_t width, std::size_t inputs);

// The most bytes of results a command keeps in memory between finding
// their range and writing them (beyond it they are computed once more as
// they are written): 256 MiB, or the GRIDTOOL_KEEP_BYTES environment
// variable (0 or more).
std::int64_t KeptResultBytes();

}  // namespace gridtool
