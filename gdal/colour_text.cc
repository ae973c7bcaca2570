/*
 * Converts a colour ramp to text and back. RampText writes what ParseRamp accepts, so a ramp with
 * finite, ordered values survives the round trip.
 */
#include "colour_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace grid9_gdal {

std::string RampText(const grid9::ColorInflections& ramp) {
  std::string text;
  for (int i = 0; i < ramp.count && i < 255; ++i) {
    char value[32];
    // Seventeen significant digits bring back the same double; the longest such text, about 24
    // characters, fits the buffer.
    std::snprintf(value, sizeof value, "%.17g", ramp.values[i]);
    if (!text.empty()) text += ",";
    text += std::string(value) + ":" + grid9::ColorText(ramp.colors[i]);
  }
  return text;
}

bool ParseRamp(const std::string& text, grid9::ColorInflections* ramp, std::string* error) {
  std::memset(ramp, 0, sizeof *ramp);
  std::size_t start = 0;
  int count = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t colon = entry.rfind(':');
    const std::string value = colon == std::string::npos ? "" : entry.substr(0, colon);
    char* rest = nullptr;
    const double v = std::strtod(value.c_str(), &rest);
    grid9::RGBQUAD colour;
    // An entry without a colon has an empty value and stops here first. strtod also accepts "nan"
    // and "inf", hence the finiteness test, and *rest catches trailing characters as in "1x".
    if (value.empty() || *rest != '\0' || !std::isfinite(v) || !grid9::ParseColorText(entry.substr(colon + 1), &colour)) {
      *error = "colour ramp entry \"" + entry + "\" is not value:#rrggbb";
      return false;
    }
    if (count == 255) {
      *error = "a colour ramp holds at most 255 entries";
      return false;
    }
    // Equal neighbours are allowed, so 5 followed by 5 passes and 5 followed by 1 does not.
    if (count > 0 && v < ramp->values[count - 1]) {
      *error = "colour ramp values must not decrease";
      return false;
    }
    ramp->values[count] = v;
    ramp->colors[count] = colour;
    ++count;
    start = end + 1;
  }
  // Set last: after a failure count is still 0, even if some entries were filled.
  ramp->count = static_cast<std::int16_t>(count);
  return true;
}

}  // namespace grid9_gdal
