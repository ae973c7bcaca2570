// Results computed band by band and written to a new grid in order. Each
// band's input rows are read first, on the calling thread; the band's rows
// are then split over threads. The range of the results goes into the new
// grid's header, so it must be known before the grid is made: a first pass
// finds it and keeps the results when they fit KeptResultBytes(), else the
// writing pass computes every band once more. Memory follows the band.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

class CreatedGrid;

// The rows of one part of a band, computed on one thread.
class BandRows {
 public:
  virtual ~BandRows() = default;
  // Called for each row of the part in turn, from its first row on:
  // writes the row's results (kNoValue for a cell without a value).
  virtual void Row(std::int32_t y, double* out) = 0;
};

// Makes the work of the rows [first, last), whose inputs are loaded.
using MakeBandRows = std::function<std::unique_ptr<BandRows>(std::int32_t first, std::int32_t last)>;

// Reads the input rows that the results of rows [first, last) need.
using LoadBand = std::function<void(std::int32_t first, std::int32_t last)>;

class ComputedGrid {
 public:
  // Results of `size`, rounded to whole numbers when `integers`, in bands
  // of bandRows rows over up to `threads` threads.
  ComputedGrid(grid9::GridPosition size, int threads, std::int32_t bandRows, bool integers, std::string label,
               LoadBand load, MakeBandRows make);

  // Finds the range of the results. They do not depend on the number of
  // threads or the band size.
  void Compute();

  bool Any() const { return any; }
  double Lo() const { return lo; }
  double Hi() const { return hi; }
  std::int64_t Nulls() const { return nulls; }

  // Writes the results into the new grid's cells (integer cells when
  // `integers`), with a Failure naming `shown` when that fails.
  void Write(CreatedGrid& grid, const std::string& shown);

  // Gives memory for results back to the system.
  struct Unmap {
    std::size_t bytes;
    void operator()(double* p) const;
  };

 private:
  struct Summary {
    bool any = false;
    double lo = 0, hi = 0;
    std::int64_t nulls = 0;
  };
  // Computes rows [first, last) into out (row `first` at out[0]).
  void ComputeBand(std::int32_t first, std::int32_t last, double* out, Summary* summary);

  grid9::GridPosition size;
  int threads;
  std::int32_t bandRows;
  bool integers;
  std::string label;
  LoadBand load;
  MakeBandRows make;
  std::unique_ptr<double[], Unmap> kept{nullptr, Unmap{0}};  // every result, when they fit
  bool any = false;
  double lo = 0, hi = 0;
  std::int64_t nulls = 0;
};

}  // namespace gridtool
