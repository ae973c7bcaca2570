// Little-endian loads and stores of the file format's fixed-width numbers:
// the header block, the class table, the extended header, the chunk index
// and the hillshade layer are encoded and decoded through these. The cells
// themselves (plain cells, and the cache of a compressed grid) are copied
// in the host's own order, which makes whole rows one memcpy: that order
// must be little-endian, and the build refuses any other host (here, and in
// CMakeLists.txt when it is configured).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "grid9 copies cells in the host's byte order and needs a little-endian host"
#endif

namespace grid9 {
namespace le {

inline std::uint16_t ToLittle16(std::uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap16(v);
#else
  return v;
#endif
}
inline std::uint32_t ToLittle32(std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}
inline std::uint64_t ToLittle64(std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

inline std::uint16_t LoadU16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return ToLittle16(v);
}
inline std::int16_t LoadI16(const void* p) { return static_cast<std::int16_t>(LoadU16(p)); }
inline std::uint32_t LoadU32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return ToLittle32(v);
}
inline std::int32_t LoadI32(const void* p) { return static_cast<std::int32_t>(LoadU32(p)); }
inline double LoadF64(const void* p) {
  std::uint64_t bits;
  std::memcpy(&bits, p, 8);
  bits = ToLittle64(bits);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

inline void StoreU16(void* p, std::uint16_t v) {
  v = ToLittle16(v);
  std::memcpy(p, &v, 2);
}
inline void StoreI16(void* p, std::int16_t v) { StoreU16(p, static_cast<std::uint16_t>(v)); }
inline void StoreU32(void* p, std::uint32_t v) {
  v = ToLittle32(v);
  std::memcpy(p, &v, 4);
}
inline void StoreI32(void* p, std::int32_t v) { StoreU32(p, static_cast<std::uint32_t>(v)); }
inline void StoreF64(void* p, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  bits = ToLittle64(bits);
  std::memcpy(p, &bits, 8);
}

}  // namespace le
}  // namespace grid9
