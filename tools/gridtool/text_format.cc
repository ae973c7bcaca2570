/*
 * Builds output text from numbers and raw bytes, with no state kept between calls. Quoted cuts its
 * input before Printable escapes it, so no escape is split, while JsonString escapes separately
 * because JSON has no \xNN form.
 */
#include "text_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gridtool {

std::string ShortestNumber(double v) {
  char buffer[40];
  // Infinity equals its own floor but fails the magnitude test, and NaN fails the first
  // comparison.
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
    if (std::string(buffer) == "-0") return "0";
    return buffer;
  }
  // 0.1 stops at precision 6; 17 significant digits are enough for any finite double.
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, v);
    if (std::strtod(buffer, nullptr) == v) break;
  }
  return buffer;
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, because UTF-8 bytes could be negative as plain char and be escaped as controls.
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) {
  constexpr std::size_t kShown = 40;
  // The slack of 8 leaves 48 bytes whole, while 49 are cut to 40 or slightly fewer.
  if (text.size() <= kShown + 8) return "'" + Printable(text) + "'";
  // Not inside a UTF-8 sequence.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + Printable(text.substr(0, cut)) + "...' (" + std::to_string(text.size()) + " bytes)";
}

std::string JsonString(const std::string& v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// JSON has no literal for NaN or infinity.
std::string JsonNumber(double v) { return std::isfinite(v) ? ShortestNumber(v) : "null"; }

}  // namespace gridtool
