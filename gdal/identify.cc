/*
 * Decides from the first 76 bytes whether a file is a grid the driver takes, rejecting on the
 * first field out of range. The length is checked before any field is read, which keeps every
 * later offset inside the buffer.
 */
#include "identify.h"

#include <cstdint>
#include <cstring>

namespace grid9_gdal {

namespace {

// Offsets in the header block.
constexpr std::size_t kColumns = 56, kRows = 60, kFormat = 68, kCompression = 70, kClass = 72, kColours = 74;
// The last field read is two bytes at offset 74, so it ends at 76.
constexpr std::size_t kNeeded = 76;

// Low byte first on every host: bytes 44 and 1 give 44 + 256 = 300.
std::uint16_t U16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
std::int32_t I32(const unsigned char* b) {
  // Each byte is widened to unsigned first, because shifting a byte of 128 or more by 24 would
  // overflow an int.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                   (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

}  // namespace

bool LooksLikeGrid(const unsigned char* b, std::size_t count) {
  // The id text "Grid9" and its NUL.
  if (b == nullptr || count < kNeeded || std::memcmp(b, "Grid9", 6) != 0) return false;
  const std::int32_t cols = I32(b + kColumns), rows = I32(b + kRows);
  if (cols < 1 || cols > 32767 || rows < 1 || rows > 32767) return false;
  const std::uint16_t compression = U16(b + kCompression), gridClass = U16(b + kClass);
  if (compression > 3 || (gridClass != 1 && gridClass != 2)) return false;
  // Codes 2 and 3 hold run-length chunks of 32-bit cells (format code 1).
  if (compression >= 2 && U16(b + kFormat) != 1) return false;
  // Taken as signed, so 65535 becomes -1 and is refused.
  const std::int16_t colours = static_cast<std::int16_t>(U16(b + kColours));
  return colours >= 0 && colours <= 255;
}

}  // namespace grid9_gdal
