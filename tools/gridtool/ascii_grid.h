// The ASCII text grid that GIS tools exchange: a header of "key value"
// lines (ncols, nrows, xllcorner or xllcenter, yllcorner or yllcenter,
// cellsize or dx and dy, optional NODATA_value), then the values row by row
// from the north.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace gridtool {

struct AsciiGridHeader {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  double xMin = 0;  // west edge
  double yMin = 0;  // south edge
  double cellWidth = 0;
  double cellHeight = 0;
  bool hasNodata = false;
  double nodata = 0;
  int sizeLine = 0;  // the line of ncols, for errors about the dimensions
  bool regularFile = false;  // read from a regular file, which can be read again

  double XMax() const { return xMin + cellWidth * columns; }
  double YMax() const { return yMin + cellHeight * rows; }
};

struct AsciiGridSummary {
  AsciiGridHeader header;
  std::int64_t nulls = 0;   // values equal to NODATA_value (or -2147483648)
  double minValue = 0;      // over the values that are not null; 0 when all are
  double maxValue = 0;
  bool allIntegers = true;  // every value is a whole number that fits a 32-bit cell
  std::uint64_t fingerprint = 0;  // a hash of every value in order
};

// Called with each value in file order; a cell without a value comes as
// -2147483648.
using AsciiValueSink = std::function<void(double)>;

// Called once the header is read and checked, before any value.
using AsciiHeaderCheck = std::function<void(const AsciiGridHeader&)>;

// Reads and checks the whole text grid at path, handing every value to sink
// when one is given. Throws Failure with "path:line: what is wrong" for
// malformed text, and "cannot read path: ..." when reading fails.
//
// `again` is the summary of an earlier read of the same path: the text must
// then come from a regular file (opened without waiting) and hold the same
// header and values, or the read fails with "path changed while it was
// read" (at the latest after the last value, and before the sink is handed
// more values than the first read gave).
AsciiGridSummary ReadAsciiGrid(const std::string& path, const AsciiValueSink& sink,
                               const AsciiHeaderCheck& check = nullptr, const AsciiGridSummary* again = nullptr);

// Writes the header lines (cellsize, or dx and dy when the cells are not
// square; NODATA_value when hasNodata).
void WriteAsciiHeader(std::FILE* out, const AsciiGridHeader& header);

}  // namespace gridtool
