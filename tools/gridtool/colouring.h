// The colour of a cell in a rendered picture.
#pragma once

#include <cstdint>
#include <vector>

#include <grid9/grid9.h>

namespace gridtool {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct ColourTable;

// Colours cells as the header says:
// - continuous grids: the colour ramp, interpolated linearly (per channel,
//   rounded) between the two entries around the value; values below the
//   first entry or above the last take its colour. A grid without ramp
//   entries is drawn in gray from its minimum (black) to its maximum (white);
// - classified grids: the cell value is the class index (0 = first class);
//   values that name no class are drawn like cells without a value;
// - cells without a value: transparent, or opaque in the null colour when
//   the header says so.
// A colour table given in place of the header's ramp (a continuous grid's
// only) is interpolated alike, alpha included; its nv colour, when it has
// one, replaces the header's null colour.
class Colouring {
 public:
  explicit Colouring(grid9::GridHeader& header, const ColourTable* table = nullptr);
  // The colour of a cell; false when it is drawn as a cell without a value.
  bool Colour(double value, Rgba* colour) const;

 private:
  struct Entry {
    double value;
    Rgba colour;
  };
  bool classified;
  double lo, hi;
  std::vector<Entry> entries;  // ramp sorted by value, or classes by index
  Rgba nullColour;
};

// How much light a hillshade value lets through: each colour channel is
// multiplied by kShadeFloor + (1 - kShadeFloor) × shade / 255 (shade clamped
// to 0..255); alpha is kept.
constexpr double kShadeFloor = 0.3;
Rgba Shade(Rgba colour, std::int16_t shade);

}  // namespace gridtool
