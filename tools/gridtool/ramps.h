// Built-in colour ramps, and moving a ramp onto another value range.
#pragma once

#include <string>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

// The names MakeRamp knows, the default first.
const std::vector<std::string>& RampNames();

// Fills out with the named ramp spread over lo..hi; false for an unknown name.
bool MakeRamp(const std::string& name, double lo, double hi, grid9::ColorInflections* out);

// The same colours with their values moved linearly from oldLo..oldHi onto
// newLo..newHi (spread evenly when the old range is empty).
grid9::ColorInflections MoveRamp(const grid9::ColorInflections& ramp, double oldLo, double oldHi, double newLo,
                                 double newHi);

// "#rrggbb" text of a colour, and the reverse (false when malformed): the
// library's pair, for std::string.
inline std::string ColourText(const grid9::RGBQUAD& c) {
  char text[8];
  grid9::FormatColorText(c, text);
  return text;
}
inline bool ParseColour(const std::string& text, grid9::RGBQUAD* out) {
  return text.size() == 7 && grid9::ParseColorText(text.c_str(), out);
}

}  // namespace gridtool
