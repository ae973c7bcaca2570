#include "shading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace gridtool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoValue = -2147483648.0;

// A compass azimuth (degrees clockwise from north) as radians counter-
// clockwise from east, the angle the aspect below is measured in.
double MathAzimuth(double azimuthDegrees) {
  double a = 360.0 - azimuthDegrees + 90.0;
  if (a >= 360.0) a -= 360.0;
  return a * kPi / 180.0;
}

}  // namespace

Shader::Shader(const Sun& sun, double cellWidth, double cellHeight)
    : multidirectional(sun.multidirectional),
      zFactor(sun.zFactor),
      width8(8 * cellWidth),
      height8(8 * cellHeight) {
  const double zenith = (90.0 - sun.altitudeDegrees) * kPi / 180.0;
  cosZenith = std::cos(zenith);
  sinZenith = std::sin(zenith);
  azimuth = MathAzimuth(sun.azimuthDegrees);
  const double lights[4] = {225, 270, 315, 360};
  for (int i = 0; i < 4; ++i) azimuths[i] = MathAzimuth(lights[i]);
}

double Shader::Single(double slope, double aspect) const {
  return 255.0 * (cosZenith * std::cos(slope) + sinZenith * std::sin(slope) * std::cos(azimuth - aspect));
}

// Each light's shading (none below 0) weighted by cos² of the angle between
// it and the direction the slope faces, as gdaldem -multidirectional does;
// the four weights add up to 2.
double Shader::Multi(double slope, double aspect) const {
  const double c = cosZenith * std::cos(slope), s = sinZenith * std::sin(slope);
  double sum = 0;
  for (double a : azimuths) {
    const double d = a - aspect;
    const double w = std::cos(d);
    sum += w * w * std::max(0.0, c + s * w);
  }
  return 255.0 * sum / 2;
}

std::int16_t Shader::ShadeWindow(const double w[3][3]) const {
  // a b c / d e f / g h i, north row first.
  const double a = w[0][0], b = w[0][1], c = w[0][2];
  const double d = w[1][0], f = w[1][2];
  const double g = w[2][0], h = w[2][1], i = w[2][2];
  const double dzdx = ((c + 2 * f + i) - (a + 2 * d + g)) / width8;
  const double dzdy = ((g + 2 * h + i) - (a + 2 * b + c)) / height8;
  const double slope = std::atan(zFactor * std::sqrt(dzdx * dzdx + dzdy * dzdy));
  double aspect = std::atan2(dzdy, -dzdx);
  if (aspect < 0) aspect += 2 * kPi;
  const double shade = multidirectional ? Multi(slope, aspect) : Single(slope, aspect);
  return static_cast<std::int16_t>(std::lround(std::clamp(shade, 0.0, 255.0)));
}

void Shader::ShadeRow(const double* north, const double* row, const double* south, std::int32_t n,
                      std::int16_t* out) const {
  const double* rows[3] = {north, row, south};
  for (std::int32_t x = 0; x < n; ++x) {
    const double centre = row[x];
    if (centre == kNoValue) {
      out[x] = 0;
      continue;
    }
    const std::int32_t columns[3] = {x > 0 ? x - 1 : 0, x, x + 1 < n ? x + 1 : n - 1};
    double w[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        const double v = rows[r][columns[c]];
        w[r][c] = v == kNoValue ? centre : v;
      }
    }
    out[x] = ShadeWindow(w);
  }
}

bool GeographicCoordSys(const std::string& text) {
  std::string t;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (t.rfind("GEOGCS[", 0) == 0 || t.rfind("GEOGCRS[", 0) == 0 || t.rfind("GEOGRAPHICCRS[", 0) == 0) return true;
  if (t.find("+PROJ=LONGLAT") != std::string::npos || t.find("+PROJ=LATLONG") != std::string::npos) return true;
  if (t == "OGC:CRS84" || t == "CRS:84" || t == "WGS84") return true;
  if (t.rfind("EPSG:", 0) == 0) {
    char* end = nullptr;
    const long code = std::strtol(t.c_str() + 5, &end, 10);
    if (end == nullptr || *end != '\0') return false;
    // WGS 84, NAD83, NAD27, ETRS89, GDA94, GDA2020, NZGD2000, JGD2000,
    // ED50, SIRGAS 2000, Pulkovo 1942, Beijing 1954, CGCS2000.
    static const long kGeographic[] = {4326, 4269, 4267, 4258, 4283, 7844, 4167, 4612, 4230, 4674, 4284, 4214, 4490};
    return std::find(std::begin(kGeographic), std::end(kGeographic), code) != std::end(kGeographic);
  }
  return false;
}

bool BoundsLookLikeDegrees(const double mbr[4], double cellWidth, double cellHeight) {
  const double west = std::min(mbr[0], mbr[2]), east = std::max(mbr[0], mbr[2]);
  const double south = std::min(mbr[1], mbr[3]), north = std::max(mbr[1], mbr[3]);
  return west >= -180 && east <= 360 && south >= -90 && north <= 90 && cellWidth > 0 && cellHeight > 0 &&
         cellWidth < 0.1 && cellHeight < 0.1;
}

}  // namespace gridtool
