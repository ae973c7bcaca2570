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
// units of the cell values). The light's sines and cosines are computed
// once, here; a shader is read-only afterwards and may be shared by threads.
class Shader {
 public:
  Shader(const Sun& sun, double cellWidth, double cellHeight);

  // The shading 0 (fully shaded) to 255 (fully lit) of the n cells of a row,
  // from that row and its northern and southern neighbours (each n cells;
  // at the grid's edge pass the row itself). Neighbours beyond the ends of
  // the row read as the end cell, neighbours without a value read as the
  // centre cell, and a cell without a value gets 0.
  void ShadeRow(const double* north, const double* row, const double* south, std::int32_t n,
                std::int16_t* out) const;

  // The shading of the centre of a 3 x 3 window w[row][column], row 0 to
  // the north, every value present.
  std::int16_t ShadeWindow(const double w[3][3]) const;

 private:
  double Single(double slope, double aspect) const;
  double Multi(double slope, double aspect) const;

  bool multidirectional;
  double zFactor;
  double width8, height8;  // 8 x the cell's width and height
  double cosZenith, sinZenith;
  double azimuth;         // of the single light, radians counter-clockwise from east
  double azimuths[4];     // of the four lights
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
