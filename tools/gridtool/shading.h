// Hillshading by the method of Horn (1981), as GIS hillshade tools do it,
// one row of cells at a time.
#pragma once

#include <cstdint>
#include <string>

namespace gridtool {

struct Sun {
  double azimuthDegrees = 315;  // clockwise from north
  double altitudeDegrees = 45;  // above the horizon
  double zFactor = 1;           // multiplies the cell values
  // Lit from 225, 270, 315 and 360 degrees at once, each light weighted by
  // how squarely it meets the slope, as gdaldem -multidirectional (after
  // Mark 1992); azimuthDegrees is unused.
  bool multidirectional = false;
};

// Shades rows of cells whose cells are cellWidth by cellHeight (in the
// units of the cell values). Everything that depends on the light alone is
// worked out once, here: a cell then costs its two gradients, one square
// root and one division, with no trigonometry. A shader is read-only
// afterwards and may be shared by threads.
class Shader {
 public:
  Shader(const Sun& sun, double cellWidth, double cellHeight);

  // The shading 0 (fully shaded) to 255 (fully lit) of the n cells of a row,
  // from that row and its northern and southern neighbours (each n cells;
  // at the grid's edge pass the row itself). Neighbours beyond the ends of
  // the row read as the end cell, neighbours without a value read as the
  // centre cell, and a cell without a value gets 0. Allocates nothing.
  void ShadeRow(const double* north, const double* row, const double* south, std::int32_t n,
                std::int16_t* out) const;

 private:
  // The shading of a cell whose values rise by ex to the east and by ny to
  // the north across its 3 x 3 window (Horn's weighted differences, not
  // yet divided by the cell size).
  std::int16_t Shade(double ex, double ny) const;
  // Cells [from, to) of a row, one at a time through Shade.
  void ShadeCells(const double* north, const double* row, const double* south, std::int32_t n, std::int32_t from,
                  std::int32_t to, std::int16_t* out) const;
  // Cells [from, to) of a row, 0 < from and to < n, several at a time
  // where the compiler can; false when a gradient needs Shade's care
  // instead (the row is then shaded again cell by cell).
  bool ShadeInside(const double* north, const double* row, const double* south, std::int32_t from, std::int32_t to,
                   std::int16_t* out) const;

  bool multidirectional;
  // With p and q the slope's rise per map unit eastwards and northwards
  // (times the z factor): p = ex * perEast, q = ny * perNorth.
  double perEast, perNorth;
  // One light from compass azimuth az: 255 (cos zenith - sin zenith
  // (p sin az + q cos az)) / sqrt(1 + p² + q²), kept as lit (the flat
  // shading) and the factors of p and q.
  double lit, litEast, litNorth;
  // Four lights: u = -(p sin az + q cos az) for each says how squarely the
  // slope faces it, times its steepness.
  double cosZenith, sinZenith;
  double lightEast[4], lightNorth[4];
};
// True when a coordinate-system text names a geographic system (longitude
// and latitude in degrees): EPSG:4326 and the other common geographic
// codes, OGC:CRS84, WKT GEOGCS / GEOGCRS, PROJ +proj=longlat.
bool GeographicCoordSys(const std::string& text);

// True when bounds without a coordinate system look like degrees: inside
// -180..360 by -90..90, with cells under a tenth of a unit.
bool BoundsLookLikeDegrees(const double mbr[4], double cellWidth, double cellHeight);

// Metres (of elevation units, as gdaldem's -s) in one degree of latitude.
constexpr double kMetresPerDegree = 111120;

}  // namespace gridtool
