// RGBQUAD values from red, green and blue bytes.
#pragma once

#include <cstdint>

#include "grid9/header.h"
#include "platform/mapped_file.h"

namespace grid9 {

// The RGBQUAD whose bytes are those of PackRgb(red, green, blue).
inline RGBQUAD RgbQuad(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const std::uint32_t packed = PackRgb(red, green, blue);
  RGBQUAD c;
  c.rgbBlue = static_cast<std::uint8_t>(packed & 0xFF);
  c.rgbGreen = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
  c.rgbRed = static_cast<std::uint8_t>((packed >> 16) & 0xFF);
  c.rgbReserved = 0;
  return c;
}

}  // namespace grid9
