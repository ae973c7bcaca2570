// Results computed band by band and written to a new grid in order. Each
// band's input rows are read first; the band's rows are then split over
// threads. Where the new grid's cells do not depend on the range of the
// results (plain and run-length storage), each band is written as soon as it
// is done, by one of two writing threads while the next bands are computed
// (with one thread, by the calling thread as it computes), and the range goes
// into the header before the close: the output's pages then reach the disk
// while the work goes on. Scaled cells need the range first: a first pass
// finds it and keeps the results when they fit KeptResultBytes(), else the
// writing pass computes every band once more, each part written by the
// thread that computes it. Memory follows the band.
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

  // Writes the results into a new grid made at path from target, whose
  // range and colours finish(target, lo, hi) sets from the results' range,
  // and closes it. beyond(v) is the failure's text for an integer result v
  // beyond 32-bit cells. The results, the range and the file do not depend on
  // the number of threads or the band size.
  using Finish = std::function<void(grid9::GridHeader& target, double lo, double hi)>;
  void ComputeInto(const std::string& path, const std::string& shown, grid9::GridHeader& target,
                   const Finish& finish, const std::function<std::string(double)>& beyond);

  bool Any() const { return any; }
  double Lo() const { return lo; }
  double Hi() const { return hi; }
  std::int64_t Nulls() const { return nulls; }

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
    std::string refused;  // why the first row that cannot be written cannot
  };
  // Rows [first, last) of results, in out (row `first` at out[0]) unless it
  // is null: computed and summed up into summary unless `computed` (out then
  // holds them), and written through griderators of their own on grid unless
  // it is null.
  void ComputeBand(std::int32_t first, std::int32_t last, double* out, bool computed, CreatedGrid* grid,
                   const std::string& shown, Summary* summary);
  // Adds a row of results to s, rounded first for integer cells.
  void Summarize(double* row, Summary* s) const;
  // Finds the range of the results (the first pass of scaled cells).
  void Compute();
  // Writes the results into the new grid's cells in a second pass.
  void Write(CreatedGrid& grid, const std::string& shown);
  // One pass: each band computed, then written while the next ones are.
  void ComputeAndWrite(CreatedGrid& grid, const std::string& shown, const std::function<std::string(double)>& beyond);
  // Writes row y of results through out, as integer cells when `integers`;
  // the failure's text when a result does not fit an integer cell.
  std::string WriteRow(grid9::WriteGriderator& out, const double* row, std::int32_t y,
                       std::vector<std::int32_t>& whole, const std::string& shown) const;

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
