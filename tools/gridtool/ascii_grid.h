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

  double XMax() const { return xMin + cellWidth * columns; }
  double YMax() const { return yMin + cellHeight * rows; }
};

struct AsciiGridSummary {
  AsciiGridHeader header;
  std::int64_t nulls = 0;   // values equal to NODATA_value (or -2147483648)
  double minValue = 0;      // over the values that are not null; 0 when all are
  double maxValue = 0;
  bool allIntegers = true;  // every value is a whole number that fits a 32-bit cell
};

class CellBuffer;

// Called with each value in file order; a cell without a value comes as
// -2147483648.
using AsciiValueSink = std::function<void(double)>;

// Called once the header is read and checked, before any value.
using AsciiHeaderCheck = std::function<void(const AsciiGridHeader&)>;

// Reads and checks the whole text grid at path in one pass, adding every
// value to *cells when it is not null (a cell without a value, a value
// equal to NODATA_value or -2147483648, as -2147483648; a NODATA_value of
// nan makes nan words cells without a value). Throws Failure with
// "path:line: what is wrong" for malformed text, and "cannot read path: ..."
// when reading fails. Numbers are parsed with std::from_chars, and by the
// strtod rules of ParseFiniteNumber where it stops short.
AsciiGridSummary ReadAsciiGrid(const std::string& path, CellBuffer* cells, const AsciiHeaderCheck& check = nullptr);

// The same, handing every value to sink in file order.
AsciiGridSummary ReadAsciiGrid(const std::string& path, const AsciiValueSink& sink,
                               const AsciiHeaderCheck& check = nullptr);

// True when cells of this width and height are square within a relative
// 1e-9 (the error of a cell size computed from bounds).
bool SquareCells(double width, double height);

// Writes the header lines (cellsize, or dx and dy when the cells are not
// square by SquareCells; NODATA_value when hasNodata).
void WriteAsciiHeader(std::FILE* out, const AsciiGridHeader& header);

}  // namespace gridtool
