/*
 * Gives names to a fixed set of EPSG codes, from a table of single codes and one of zone ranges
 * whose names are built from the code. BuiltInCrsCodes lists the codes of the same two tables, so
 * an entry added to either table shows up in both functions.
 */
#include "crs_names.h"

#include <vector>

namespace gridtool {

namespace {

struct Family {
  int first, last;      // codes first..last are zones zone0..
  int zone0;
  const char* prefix;   // before the zone number
  const char* suffix;   // after it
};

// Zones numbered in order of their codes.
const Family kZones[] = {
    {32601, 32660, 1, "WGS 84 / UTM zone ", "N"},
    {32701, 32760, 1, "WGS 84 / UTM zone ", "S"},
    {25828, 25838, 28, "ETRS89 / UTM zone ", "N"},
    {26901, 26923, 1, "NAD83 / UTM zone ", "N"},
};

struct Single {
  int code;
  const char* name;
};

const Single kSingles[] = {
    {4326, "WGS 84"},
    {3857, "WGS 84 / Pseudo-Mercator"},
    {4258, "ETRS89"},
    {3035, "ETRS89-extended / LAEA Europe"},
    {4269, "NAD83"},
};

// n from "EPSG:n" (digits only, no sign or spaces), or 0.
int EpsgCode(const std::string& text) {
  // Ten characters at most means five digits, so code cannot overflow an int. Refusing a leading
  // zero leaves one spelling per code.
  if (text.size() < 6 || text.size() > 10 || text.compare(0, 5, "EPSG:") != 0 || text[5] == '0') return 0;
  int code = 0;
  for (std::size_t i = 5; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

}  // namespace

std::string BuiltInCrsName(const std::string& coordSys) {
  const int code = EpsgCode(coordSys);
  if (code == 0) return "";
  for (const Single& s : kSingles) {
    if (s.code == code) return s.name;
  }
  for (const Family& f : kZones) {
    // 32633 gives 1 + 32633 - 32601 = 33, hence "WGS 84 / UTM zone 33N".
    if (code >= f.first && code <= f.last)
      return f.prefix + std::to_string(f.zone0 + code - f.first) + f.suffix;
  }
  return "";
}

const int* BuiltInCrsCodes(int* count) {
  // Built on the first call and kept, so the returned pointer stays valid for later callers.
  static const std::vector<int> codes = [] {
    std::vector<int> all;
    for (const Single& s : kSingles) all.push_back(s.code);
    for (const Family& f : kZones) {
      for (int c = f.first; c <= f.last; ++c) all.push_back(c);
    }
    return all;
  }();
  *count = static_cast<int>(codes.size());
  return codes.data();
}

}  // namespace gridtool
