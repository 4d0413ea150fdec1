/*
 * Vector helpers on _vec3, seeded random floats, and an axis-aligned box and ray segment built on
 * them. Random floats come from one 32-bit state per generator: the global random_seed, or a
 * _random_generator's own state. The box and ray methods reuse the vector helpers and
 * NormalizeVec3Length rather than repeating the arithmetic.
 */
#include "core/maths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// A zero state stays zero under the multiply, so every draw after it returns the bottom of its
// range.
uint32_t random_seed = 1;

namespace {

float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The top 23 bits of the state become a float mantissa under the exponent of 1.0, giving [1, 2);
// subtracting 1 gives [0, 1).
float UnitStep(uint32_t& state) {
  state *= 16807u;
  return FloatFromBits((state >> 9) | 0x3f800000u) - 1.0f;
}

// Same mantissa under the exponent of 2.0 gives [2, 4); subtracting 3 gives [-1, 1).
float SignedStep(uint32_t& state) {
  state *= 16807u;
  return FloatFromBits((state >> 9) | 0x40000000u) - 3.0f;
}

}  // namespace

float RandomUnitFloat() { return UnitStep(random_seed); }
float RandomSignedFloat() { return SignedStep(random_seed); }
float _random_generator::Unit() { return UnitStep(state); }
float _random_generator::Signed() { return SignedStep(state); }

void ScaleVec3(_vec3& out, const _vec3& v, float s) { out = {v.x * s, v.y * s, v.z * s}; }
void SubVec3(_vec3& out, const _vec3& a, const _vec3& b) { out = {a.x - b.x, a.y - b.y, a.z - b.z}; }
void AddVec3(_vec3& out, const _vec3& a, const _vec3& b) { out = {a.x + b.x, a.y + b.y, a.z + b.z}; }

void MulAddVec3(_vec3& out, const _vec3& base, const _vec3& d, float s) {
  out = {base.x + d.x * s, base.y + d.y * s, base.z + d.z * s};
}

void CrossVec3(_vec3& out, const _vec3& a, const _vec3& b) {
  out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const _vec3& a, const _vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
void DotVec3(float& out, const _vec3& a, const _vec3& b) { out = Dot(a, b); }
void LengthVec3(float& out, const _vec3& v) { out = std::sqrt(Dot(v, v)); }

void DistanceVec3(float& out, const _vec3& a, const _vec3& b) {
  _vec3 d;
  SubVec3(d, a, b);
  LengthVec3(out, d);
}

float NormalizeVec3Length(_vec3& v) {
  // In double: the squared length of a tiny vector underflows to a float denormal and the
  // result would not be of unit length.
  const double x = v.x, y = v.y, z = v.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  // A zero, NaN or infinite length leaves the zero vector and returns 0, so callers can test the
  // returned length.
  if (length > 0.0 && std::isfinite(length)) {
    v = {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
    return static_cast<float>(length);
  }
  v = {0.0f, 0.0f, 0.0f};
  return 0.0f;
}

void NormalizeVec3(_vec3& v) { NormalizeVec3Length(v); }

// When low exceeds high, low wins; a NaN value also comes out as low.
float Clamp(float value, float low, float high) { return std::max(low, std::min(value, high)); }

void LoadIdentity4x4(float m[16]) {
  // i % 5 == 0 picks indices 0, 5, 10 and 15, the diagonal of a 4x4 matrix in either storage
  // order.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

float TriangleArea(const _vec3& a, const _vec3& b, const _vec3& c, float& perimeter) {
  float ab, bc, ca;
  DistanceVec3(ab, a, b);
  DistanceVec3(bc, b, c);
  DistanceVec3(ca, c, a);
  perimeter = ab + bc + ca;
  // Half the cross product, in double: Heron's formula in float cancels badly on slivers.
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
  const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  // Overflowing or NaN input yields area 0, while the perimeter is still returned as computed.
  return std::isfinite(area) ? static_cast<float>(area) : 0.0f;
}

_aabb _aabb::Empty() {
  // Inverted bounds, so the first AddPoint or Merge sets both min and max; merging an empty box
  // changes nothing.
  return {1e30f, 1e30f, 1e30f, 0.0f, -1e30f, -1e30f, -1e30f, 0.0f};
}

void _aabb::Merge(const _aabb& o) {
  min_x = std::min(min_x, o.min_x);
  min_y = std::min(min_y, o.min_y);
  min_z = std::min(min_z, o.min_z);
  max_x = std::max(max_x, o.max_x);
  max_y = std::max(max_y, o.max_y);
  max_z = std::max(max_z, o.max_z);
}

void _aabb::AddPoint(const _vec3& p) {
  min_x = std::min(min_x, p.x);
  min_y = std::min(min_y, p.y);
  min_z = std::min(min_z, p.z);
  max_x = std::max(max_x, p.x);
  max_y = std::max(max_y, p.y);
  max_z = std::max(max_z, p.z);
}

void _aabb::AddPoints(const _vec4* points, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) AddPoint({points[i].x, points[i].y, points[i].z});
}

void _aabb::GetCenterExtent(_vec3& center, _vec3& half) const {
  center = {(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f, (min_z + max_z) * 0.5f};
  half = {max_x - center.x, max_y - center.y, max_z - center.z};
}

// Half the length of the box diagonal, the radius of a sphere about the centre that holds every
// corner.
float _aabb::GetRadius() const {
  _vec3 c, h;
  GetCenterExtent(c, h);
  return std::sqrt(Dot(h, h));
}

void _aabb::GetCorners(_vec4 corners[8]) const {
  // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z; e.g. i = 5 gives (max_x, min_y, max_z).
  // The w components are left as passed in.
  for (int i = 0; i < 8; ++i) {
    corners[i].x = (i & 1) ? max_x : min_x;
    corners[i].y = (i & 2) ? max_y : min_y;
    corners[i].z = (i & 4) ? max_z : min_z;
  }
}

void _ray_segment::Set(const _vec3& start, const _vec3& end) {
  origin = start;
  SubVec3(delta, end, start);
  direction = delta;
  // delta keeps the full offset while direction becomes its unit vector; equal start and end give
  // a zero direction and length 0.
  length = NormalizeVec3Length(direction);
}
