// The statistics of a grid's cells for info --stats: counts, range, mean,
// standard deviation and the cells of each class, from one walk over the
// cells split over threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gridtool {

struct CellStats {
  std::int64_t cells = 0;
  std::int64_t nulls = 0;
  double minValue = 0, maxValue = 0, mean = 0;
  double m2 = 0;                         // the sum of squared deviations from the mean
  std::vector<std::int64_t> classCells;  // cells holding each class value (classified grids)
  std::int64_t unclassified = 0;         // cells with a value that no class has
  double StdDev() const;
};

// Walks the cells of the grid at path (a Failure naming it when a cell
// cannot be read), counting the cells of `classes` classes (0: none). The
// rows go in blocks of a fixed height, each thread opening the grid for
// itself (the library is single-threaded per grid) and summing blocks;
// the blocks' figures are then joined in row order. The figures are the
// same to the bit whatever the number of threads.
CellStats WalkCells(const std::string& path, int classes, int threads);

}  // namespace gridtool
