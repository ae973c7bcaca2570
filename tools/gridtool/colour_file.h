// Colour files in the text format of gdaldem color-relief: one entry a line,
// "VALUE RED GREEN BLUE [ALPHA]", where VALUE is a number, a percentage of
// the value range ("50%": 0% the minimum, 100% the maximum) or "nv" (the
// colour of cells without a value); the parts are separated by spaces,
// tabs, commas or colons; "#" starts a comment; components are 0..255 and
// alpha is 255 when left out.
#pragma once

#include <string>
#include <vector>

#include "colouring.h"

namespace gridtool {

struct ColourStop {
  double value;
  Rgba colour;
};

struct ColourTable {
  std::vector<ColourStop> stops;  // in file order, percentages resolved
  bool hasNoValue = false;
  Rgba noValue = {0, 0, 0, 0};
};

// Reads the file at path, percentages taken of lo..hi. Throws Failure
// naming the file and line for anything it cannot read, and for a file
// without a value entry.
ColourTable ReadColourFile(const std::string& path, double lo, double hi);

// The same reading from text already in memory; `shown` names it in errors.
ColourTable ParseColourText(const std::string& text, const std::string& shown, double lo, double hi);

}  // namespace gridtool
