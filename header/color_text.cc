// Colours as "#rrggbb" text, for hosts that read and write colour lists.
#include <cstdio>

#include "grid9/header.h"

namespace grid9 {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void FormatColorText(const RGBQUAD& color, char out[8]) {
  std::snprintf(out, 8, "#%02x%02x%02x", color.rgbRed, color.rgbGreen, color.rgbBlue);
}

bool ParseColorText(const char* text, RGBQUAD* color) {
  if (text == nullptr || color == nullptr || text[0] != '#') return false;
  std::uint32_t value = 0;
  for (int i = 1; i <= 6; ++i) {
    const int digit = HexDigit(text[i]);  // a NUL ends the text and is no digit
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (text[7] != '\0') return false;
  color->rgbRed = static_cast<std::uint8_t>(value >> 16);
  color->rgbGreen = static_cast<std::uint8_t>(value >> 8);
  color->rgbBlue = static_cast<std::uint8_t>(value);
  color->rgbReserved = 0;
  return true;
}

}  // namespace grid9
