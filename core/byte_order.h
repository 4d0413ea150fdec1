// Little-endian fields of file formats, read byte by byte (any alignment, any host order).
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t LoadU16LE(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int16_t LoadI16LE(const uint8_t* p) { return int16_t(LoadU16LE(p)); }
inline uint32_t LoadU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t LoadI32LE(const uint8_t* p) { return int32_t(LoadU32LE(p)); }
inline float LoadF32LE(const uint8_t* p) {
  const uint32_t bits = LoadU32LE(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
