// Rows of input grids for work split over threads. The library is
// single-threaded per grid, so the calling thread reads a band of rows of
// each input into memory (the grid's own griderator, whatever its storage),
// and the threads then share those rows read-only. Memory follows the band,
// never the grid.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grid9/grid9.h>

#include "grid_io.h"

namespace gridtool {

class RowInput {
 public:
  // Opens the grid at path (a Failure when it cannot be opened). With more
  // than one thread, Load reads its rows over up to that many threads, each
  // through a grid it opens for itself.
  explicit RowInput(const std::string& path, int threads = 1);
  // Reads through a grid opened already (which must outlive the input).
  RowInput(const std::string& path, grid9::ReadGrid& open);
  RowInput(const RowInput&) = delete;
  RowInput& operator=(const RowInput&) = delete;
  ~RowInput();

  const std::string& Path() const { return path; }
  grid9::GridPosition Size() const { return size; }

  // Holds rows [first, last) (clamped to the grid) from now on: rows held
  // already are kept, the others read. Calling thread only, while no
  // reader is at work. A Failure naming the input when a cell cannot be read.
  void Load(std::int32_t first, std::int32_t last);

  // Row y's cells as doubles (kNoValue for a cell without a value); y must
  // be among the rows loaded. Safe from any thread between loads.
  const double* Row(std::int32_t y) const;

 private:
  struct Reader;
  // Reads rows [first, last) into their place from `from` on.
  void Read(grid9::ReadGriderator& cells, std::int32_t first, std::int32_t last);
  // Opens readers up to `wanted` (fewer when the system gives no more);
  // true when there is at least one.
  bool OpenReaders(std::size_t wanted);
  grid9::ReadGriderator* TakeReader();
  void GiveBack(grid9::ReadGriderator* reader);

  std::string path;
  int threads = 1;
  std::vector<std::unique_ptr<Reader>> opened;  // grids of their own, for reading threads
  bool readersFailed = false;
  std::mutex readersLock;
  std::vector<grid9::ReadGriderator*> free;  // readers no thread is using
  grid9::GridPosition size;
  OpenedGrid grid;                               // held while the input is used
  grid9::ReadGrid* source;                       // grid, or one opened already
  std::unique_ptr<grid9::ReadGriderator> cells;  // gone before its grid
  std::unique_ptr<double[]> rows;                // rows [from, to), row by row
  std::size_t held = 0;                          // room in rows, in cells
  std::int32_t from = 0, to = 0;
};

// Reads rows of one input for one thread, from the rows it holds.
class RowReader {
 public:
  explicit RowReader(const RowInput& in) : input(in) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  const double* Row(std::int32_t y) { return input.Row(y); }

 private:
  const RowInput& input;
};

}  // namespace gridtool
