/*
 * Maps a cell value to a colour and darkens colours by hillshade. The constructor merges the
 * header and an optional table into one entry list, which Colour then only reads, so one object
 * can serve several threads. Classified grids use the list by index, continuous ones as a sorted
 * ramp.
 */
#include "colouring.h"

#include <algorithm>
#include <cmath>

#include "colour_file.h"

namespace gridtool {

namespace {

Rgba FromQuad(const grid9::RGBQUAD& q, std::uint8_t alpha) { return {q.rgbRed, q.rgbGreen, q.rgbBlue, alpha}; }

std::uint8_t Mix(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
}

}  // namespace

Colouring::Colouring(grid9::GridHeader& h, const ColourTable* table)
    : classified(h.Class() == grid9::kClassified), lo(h.minVal), hi(h.maxVal) {
  nullColour = h.nullTransparent ? Rgba{0, 0, 0, 0} : FromQuad(h.nullColor, 255);
  if (table != nullptr && !classified) {
    if (table->hasNoValue) nullColour = table->noValue;
    for (const ColourStop& s : table->stops) entries.push_back({s.value, s.colour});
  }
  const int count = table != nullptr && !classified ? 0 : std::clamp<int>(h.inflections.count, 0, 255);
  for (int i = 0; i < count; ++i) {
    const double value = classified ? i : h.inflections.values[i];
    // A NaN would break the ordering the sort needs. Class entries are not skipped, as their
    // position is the class index.
    if (!classified && !std::isfinite(value)) continue;
    entries.push_back({value, FromQuad(h.inflections.colors[i], 255)});
  }
  if (!classified)
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });
}

bool Colouring::Colour(double v, Rgba* out) const {
  *out = nullColour;
  if (v == -2147483648.0 || std::isnan(v)) return false;
  if (classified) {
    if (v != std::floor(v) || v < 0 || v >= static_cast<double>(entries.size())) return false;
    *out = entries[static_cast<std::size_t>(v)].colour;
    return true;
  }
  if (entries.empty()) {
    const double t = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    const std::uint8_t g = Mix(0, 255, t);
    *out = {g, g, g, 255};
    return true;
  }
  if (v <= entries.front().value) {
    *out = entries.front().colour;
    return true;
  }
  if (v >= entries.back().value) {
    *out = entries.back().colour;
    return true;
  }
  // The two exits above leave front < v < back, so entry i + 1 exists and b.value exceeds a.value,
  // which keeps the division off zero. Stops at 100 and 300 give v = 150 a t of 0.25.
  std::size_t i = 0;
  while (i + 1 < entries.size() && !(v < entries[i + 1].value)) ++i;
  const Entry& a = entries[i];
  const Entry& b = entries[i + 1];
  const double t = (v - a.value) / (b.value - a.value);
  *out = {Mix(a.colour.r, b.colour.r, t), Mix(a.colour.g, b.colour.g, t), Mix(a.colour.b, b.colour.b, t),
          Mix(a.colour.a, b.colour.a, t)};
  return true;
}

Rgba Shade(Rgba c, std::int16_t shade) {
  const double s = std::clamp<double>(shade, 0, 255);
  // Shade 0 leaves 0.3 of the light, so a channel of 200 becomes 60.
  const double f = kShadeFloor + (1 - kShadeFloor) * s / 255.0;
  auto scale = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * f)); };
  return {scale(c.r), scale(c.g), scale(c.b), c.a};
}

}  // namespace gridtool
