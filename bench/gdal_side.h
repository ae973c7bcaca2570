// The same workloads done by GDAL with GeoTIFF files. Built only when GDAL's
// development files were found at configure time; otherwise every function
// fails and the table shows "n/a".
#pragma once

#include <cstdint>
#include <string>

#include "bench_util.h"

namespace bench {
namespace gdal {

// True when the program was built with GDAL.
bool Available();
// A short description for the table heading ("GDAL 3.6.2", or why not).
std::string Describe();

// Creates a GeoTIFF of cols × rows 32-bit integer cells (LZW-compressed or
// not) and writes `cells` into it, then closes it.
bool WriteTiff(const std::string& path, const std::int32_t* cells, std::int32_t cols, std::int32_t rows, bool lzw);
// The same with the cells computed by CellValue, strip by strip (for the
// large grid, whose cells are never held in memory at once).
bool WriteTiffGenerated(const std::string& path, DataKind kind, std::int32_t cols, std::int32_t rows, bool lzw);

// Opens a GeoTIFF, reads every cell strip by strip and sums them.
bool ReadSum(const std::string& path, std::int64_t* sum);
// Opens a GeoTIFF and sums the cells of one row, or of its first `count`
// cells when count > 0.
bool ReadRowSum(const std::string& path, std::int32_t row, std::int32_t count, std::int64_t* sum);
// Opens a GeoTIFF, reads it whole into `buffer` (cols × rows cells, given by
// the caller) and closes it.
bool ReadAll(const std::string& path, std::int32_t* buffer, std::int32_t cols, std::int32_t rows);
// Opens four GeoTIFFs and sums, position by position, the sums of their
// cells, reading them strip by strip.
bool PileSum(const std::string* paths, std::int32_t cols, std::int32_t rows, std::int64_t* sum);

}  // namespace gdal
}  // namespace bench
