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

}  // namespace gridtool
