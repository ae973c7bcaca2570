// Rows of input grids for work split over threads. The library is
// single-threaded per grid: a plain grid is opened once more per thread (the
// system shares its mapped pages), a compressed one is decoded into memory
// once, on the calling thread, and its rows are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

#include "grid_io.h"

namespace gridtool {

class RowInput {
 public:
  // Opens the grid at path (a Failure when it cannot be opened) and, when it
  // is compressed, decodes all its cells.
  explicit RowInput(const std::string& path);
  RowInput(const RowInput&) = delete;
  RowInput& operator=(const RowInput&) = delete;

  const std::string& Path() const { return path; }
  grid9::GridPosition Size() const { return size; }

 private:
  friend class RowReader;
  std::string path;
  grid9::GridPosition size;
  OpenedGrid grid;               // held while the input is used
  std::vector<double> decoded;   // the cells of a compressed grid, row by row
  bool isDecoded = false;
};

// Reads rows of one input; one reader per thread.
class RowReader {
 public:
  explicit RowReader(const RowInput& input);
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Row y's cells as doubles (kNoValue for a cell without a value): a
  // pointer into the decoded cells, or into a buffer of this reader that
  // the next call overwrites. A Failure naming the input when a cell
  // cannot be read.
  const double* Row(std::int32_t y);

 private:
  struct GridCloser {
    void operator()(grid9::ReadGrid* g) const { grid9::CloseGrid(g); }
  };
  const RowInput& input;
  std::unique_ptr<grid9::ReadGrid, GridCloser> own;
  std::unique_ptr<grid9::ReadGriderator> cells;  // gone before its grid
  std::vector<double> buffer;
};

}  // namespace gridtool
