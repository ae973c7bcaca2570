/*
 * Keeps a table of named colour stops and turns an entry into value and colour pairs spaced evenly
 * over a range. A finished ramp can then be fitted to another range without looking up its name
 * again.
 */
#include "ramps.h"

#include <cstdio>
#include <cstring>

namespace gridtool {

namespace {

struct Stop {
  std::uint8_t r, g, b;
};

struct RampDef {
  const char* name;
  std::vector<Stop> stops;
};

// RampNames follows this order, so the first entry is the default.
const std::vector<RampDef>& Ramps() {
  static const std::vector<RampDef> ramps = {
      {"terrain", {{38, 115, 77}, {95, 160, 70}, {200, 200, 110}, {175, 130, 75}, {140, 110, 100}, {245, 245, 245}}},
      {"gray", {{0, 0, 0}, {255, 255, 255}}},
      {"heat", {{0, 0, 0}, {150, 0, 0}, {240, 80, 0}, {255, 200, 40}, {255, 255, 255}}},
      {"ocean", {{8, 29, 88}, {34, 94, 168}, {65, 182, 196}, {199, 233, 180}}},
      {"viridis", {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}}},
      {"rainbow", {{110, 0, 160}, {0, 60, 255}, {0, 200, 90}, {255, 230, 0}, {230, 0, 0}}},
  };
  return ramps;
}

}  // namespace

const std::vector<std::string>& RampNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const RampDef& r : Ramps()) n.push_back(r.name);
    return n;
  }();
  return names;
}

bool MakeRamp(const std::string& name, double lo, double hi, grid9::ColorInflections* out) {
  for (const RampDef& r : Ramps()) {
    if (name != r.name) continue;
    std::memset(out, 0, sizeof *out);
    const int n = static_cast<int>(r.stops.size());
    out->count = static_cast<std::int16_t>(n);
    for (int i = 0; i < n; ++i) {
      // Five stops over 0..100 fall at 0, 25, 50, 75 and 100; a single stop sits at lo, which
      // avoids dividing by zero.
      out->values[i] = n == 1 ? lo : lo + (hi - lo) * i / (n - 1);
      // The table lists red first, but the colour is filled blue first.
      out->colors[i] = {r.stops[i].b, r.stops[i].g, r.stops[i].r, 0};
    }
    return true;
  }
  return false;
}

grid9::ColorInflections MoveRamp(const grid9::ColorInflections& ramp, double oldLo, double oldHi, double newLo,
                                 double newHi) {
  grid9::ColorInflections out = ramp;
  const int n = ramp.count;
  for (int i = 0; i < n && i < 255; ++i) {
    if (oldHi > oldLo) {
      // Keeps each stop's relative place: 5 in 0..10 becomes 150 in 100..200.
      out.values[i] = newLo + (ramp.values[i] - oldLo) / (oldHi - oldLo) * (newHi - newLo);
    } else {
      out.values[i] = n == 1 ? newLo : newLo + (newHi - newLo) * i / (n - 1);
    }
  }
  return out;
}

}  // namespace gridtool
