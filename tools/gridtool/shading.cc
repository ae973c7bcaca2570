#include "shading.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace gridtool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoValue = -2147483648.0;

}  // namespace

// Horn's gradients p (rise eastwards) and q (rise northwards), times the z
// factor, give the slope's normal (-p, -q, 1) / sqrt(1 + p² + q²). A light
// from compass azimuth az at zenith angle Z is the unit vector
// (sin Z sin az, sin Z cos az, cos Z), and the shading is 255 times their dot
// product: (cos Z - sin Z (p sin az + q cos az)) / sqrt(1 + p² + q²), the
// same number as the cosines of the slope and of the aspect give.
Shader::Shader(const Sun& sun, double cellWidth, double cellHeight)
    : multidirectional(sun.multidirectional),
      perEast(sun.zFactor / (8 * cellWidth)),
      perNorth(sun.zFactor / (8 * cellHeight)) {
  const double zenith = (90.0 - sun.altitudeDegrees) * kPi / 180.0;
  cosZenith = std::cos(zenith);
  sinZenith = std::sin(zenith);
  const double azimuth = sun.azimuthDegrees * kPi / 180.0;
  lit = 255 * cosZenith;
  litEast = -255 * sinZenith * std::sin(azimuth);
  litNorth = -255 * sinZenith * std::cos(azimuth);
  const double lights[4] = {225, 270, 315, 360};
  for (int i = 0; i < 4; ++i) {
    lightEast[i] = -std::sin(lights[i] * kPi / 180.0);
    lightNorth[i] = -std::cos(lights[i] * kPi / 180.0);
  }
}

std::int16_t Shader::Shade(double ex, double ny) const {
  double p = ex * perEast, q = ny * perNorth;
  if (!std::isfinite(p) || !std::isfinite(q)) return 0;  // values too large to take differences of
  // k is 1 but for a slope so steep that its squares would overflow: p and
  // q are then divided by their size, and k with them.
  double k = 1;
  const double size = std::max(std::fabs(p), std::fabs(q));
  if (size > 1e100) {
    k = 1 / size;
    p *= k;
    q *= k;
  }
  const double r2 = p * p + q * q;
  double shade;
  if (r2 == 0) {
    shade = lit;  // flat: every light in the multidirectional sum weighs alike
  } else if (!multidirectional) {
    shade = (lit * k + litEast * p + litNorth * q) / std::sqrt(k * k + r2);
  } else {
    // Each light's shading (none below 0) weighted by cos² of the angle
    // between it and the direction the slope faces: u² / r2, the four
    // weights adding up to 2.
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
      const double u = lightEast[i] * p + lightNorth[i] * q;
      sum += u * u * std::max(0.0, cosZenith * k + sinZenith * u);
    }
    shade = 255.0 / 2 * sum / (r2 * std::sqrt(k * k + r2));
  }
  // Shades lie in 0..255, so adding a half and cutting rounds them.
  return static_cast<std::int16_t>(std::clamp(shade, 0.0, 255.0) + 0.5);
}

namespace {

// Horn's weighted differences of the 3 x 3 window around x, rising to the
// east (*ex) and to the north (*ny); a neighbour without a value reads as
// the centre cell e.
inline void Differences(const double* north, const double* row, const double* south, std::int32_t w, std::int32_t x,
                        std::int32_t east, double e, double* ex, double* ny) {
  auto at = [e](const double* r, std::int32_t i) { return r[i] == kNoValue ? e : r[i]; };
  const double a = at(north, w), b = at(north, x), c = at(north, east);
  const double d = at(row, w), f = at(row, east);
  const double g = at(south, w), h = at(south, x), i = at(south, east);
  *ex = (c + 2 * f + i) - (a + 2 * d + g);
  *ny = (a + 2 * b + c) - (g + 2 * h + i);
}

}  // namespace

void Shader::ShadeCells(const double* north, const double* row, const double* south, std::int32_t n,
                        std::int32_t from, std::int32_t to, std::int16_t* out) const {
  for (std::int32_t x = from; x < to; ++x) {
    const double e = row[x];
    if (e == kNoValue) {
      out[x] = 0;
      continue;
    }
    double ex, ny;
    Differences(north, row, south, x > 0 ? x - 1 : 0, x, x + 1 < n ? x + 1 : n - 1, e, &ex, &ny);
    out[x] = Shade(ex, ny);
  }
}

namespace {

// The passes below run in as wide vectors as the processor has: on x86-64
// the loader picks an AVX2 build of them where AVX2 is there. Not under
// ThreadSanitizer: the loader runs the picking code before the sanitizer's
// own start-up, and the instrumented code then crashes.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRIDTOOL_NO_CLONES 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define GRIDTOOL_NO_CLONES 1
#endif
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && !defined(GRIDTOOL_NO_CLONES)
#define GRIDTOOL_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define GRIDTOOL_WIDE_LOOPS
#endif

// Horn's gradients p (east) and q (north) of the windows of m cells in a
// row, a window's missing neighbours read as its centre. nw, cw and sw
// start at the first window's western column.
GRIDTOOL_WIDE_LOOPS
void Gradients(const double* __restrict nw, const double* __restrict cw, const double* __restrict sw, std::int32_t m,
               double perEast, double perNorth, double* __restrict ps, double* __restrict qs) {
  for (std::int32_t j = 0; j < m; ++j) {
    const double e = cw[j + 1];
    const double a = nw[j] == kNoValue ? e : nw[j];
    const double b = nw[j + 1] == kNoValue ? e : nw[j + 1];
    const double c = nw[j + 2] == kNoValue ? e : nw[j + 2];
    const double d = cw[j] == kNoValue ? e : cw[j];
    const double f = cw[j + 2] == kNoValue ? e : cw[j + 2];
    const double g = sw[j] == kNoValue ? e : sw[j];
    const double h = sw[j + 1] == kNoValue ? e : sw[j + 1];
    const double i = sw[j + 2] == kNoValue ? e : sw[j + 2];
    ps[j] = ((c + 2 * f + i) - (a + 2 * d + g)) * perEast;
    qs[j] = ((a + 2 * b + c) - (g + 2 * h + i)) * perNorth;
  }
}

GRIDTOOL_WIDE_LOOPS
void OneLight(const double* __restrict ps, const double* __restrict qs, std::int32_t m, double lit, double litEast,
              double litNorth, double* __restrict shades) {
  for (std::int32_t j = 0; j < m; ++j) {
    const double p = ps[j], q = qs[j];
    shades[j] = (lit + litEast * p + litNorth * q) / std::sqrt(1 + p * p + q * q);
  }
}

GRIDTOOL_WIDE_LOOPS
void FourLights(const double* __restrict ps, const double* __restrict qs, std::int32_t m, double cz, double sz,
                const double* lightEast, const double* lightNorth, double* __restrict shades) {
  const double e0 = lightEast[0], e1 = lightEast[1], e2 = lightEast[2], e3 = lightEast[3];
  const double n0 = lightNorth[0], n1 = lightNorth[1], n2 = lightNorth[2], n3 = lightNorth[3];
  for (std::int32_t j = 0; j < m; ++j) {
    const double p = ps[j], q = qs[j];
    const double r2 = p * p + q * q;
    const double u0 = e0 * p + n0 * q, u1 = e1 * p + n1 * q, u2 = e2 * p + n2 * q, u3 = e3 * p + n3 * q;
    const double sum = u0 * u0 * std::max(0.0, cz + sz * u0) + u1 * u1 * std::max(0.0, cz + sz * u1) +
                       u2 * u2 * std::max(0.0, cz + sz * u2) + u3 * u3 * std::max(0.0, cz + sz * u3);
    // On flat ground (r2 0) the sum is 0; the caller lights it.
    shades[j] = 255.0 / 2 * sum / (std::max(r2, std::numeric_limits<double>::min()) * std::sqrt(1 + r2));
  }
}

}  // namespace

// Cells [from, to) of a row, none at its ends, in passes with no branch per
// cell (the gradients, the shading) and one that rounds. False when a
// gradient is too steep (or not finite) for the plain formula: Shade's
// care is needed then.
bool Shader::ShadeInside(const double* north, const double* row, const double* south, std::int32_t from,
                         std::int32_t to, std::int16_t* out) const {
  // Pieces of the row small enough for room on the stack.
  constexpr std::int32_t kPiece = 512;
  double ps[kPiece], qs[kPiece], shades[kPiece];
  for (std::int32_t start = from; start < to; start += kPiece) {
    const std::int32_t m = std::min(kPiece, to - start);
    const double* cw = row + start - 1;
    Gradients(north + start - 1, cw, south + start - 1, m, perEast, perNorth, ps, qs);
    for (std::int32_t j = 0; j < m; ++j) {
      if (!(std::fabs(ps[j]) + std::fabs(qs[j]) <= 1e100)) return false;
    }
    if (multidirectional) {
      FourLights(ps, qs, m, cosZenith, sinZenith, lightEast, lightNorth, shades);
    } else {
      OneLight(ps, qs, m, lit, litEast, litNorth, shades);
    }
    for (std::int32_t j = 0; j < m; ++j) {
      double shade = shades[j];
      if (multidirectional && ps[j] * ps[j] + qs[j] * qs[j] == 0) shade = lit;
      out[start + j] =
          cw[j + 1] == kNoValue ? 0 : static_cast<std::int16_t>(std::min(255.0, std::max(0.0, shade)) + 0.5);
    }
  }
  return true;
}

void Shader::ShadeRow(const double* north, const double* row, const double* south, std::int32_t n,
                      std::int16_t* out) const {
  // Only the stretch from the first cell with a value to the last is shaded.
  std::int32_t first = 0, last = n;
  while (first < n && row[first] == kNoValue) out[first++] = 0;
  while (last > first && row[last - 1] == kNoValue) out[--last] = 0;
  const std::int32_t from = std::max(first, 1), to = std::min(last, n - 1);
  if (from >= to || !ShadeInside(north, row, south, from, to, out)) {
    ShadeCells(north, row, south, n, first, last, out);
    return;
  }
  ShadeCells(north, row, south, n, first, from, out);
  ShadeCells(north, row, south, n, to, last, out);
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
