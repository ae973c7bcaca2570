// Results computed row by row into memory, in bands of rows over threads,
// then written to a new grid in one sequential pass (the range of the
// results goes into the new grid's header, so it must be known first).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

class CreatedGrid;

// The rows of one band, computed on one thread.
class BandRows {
 public:
  virtual ~BandRows() = default;
  // Called for each row of the band in turn, from its first row on:
  // writes the row's results (kNoValue for a cell without a value).
  virtual void Row(std::int32_t y, double* out) = 0;
};

// Makes the work of the band of rows [first, last).
using MakeBandRows = std::function<std::unique_ptr<BandRows>(std::int32_t first, std::int32_t last)>;

class ComputedGrid {
 public:
  explicit ComputedGrid(grid9::GridPosition size);

  // Computes every row, rounding the results to whole numbers when
  // `integers`. The results do not depend on the number of threads.
  void Compute(int threads, bool integers, const std::string& label, const MakeBandRows& make);

  bool Any() const { return any; }
  double Lo() const { return lo; }
  double Hi() const { return hi; }
  std::int64_t Nulls() const { return nulls; }

  // Writes the results into the new grid's cells (integer cells when
  // `integers`), with a Failure naming `shown` when that fails.
  void Write(CreatedGrid& grid, bool integers, const std::string& shown) const;

 private:
  grid9::GridPosition size;
  // Left uninitialised: every row is written by the thread that computes it.
  std::unique_ptr<double[]> cells;
  bool any = false;
  double lo = 0, hi = 0;
  std::int64_t nulls = 0;
};

}  // namespace gridtool
