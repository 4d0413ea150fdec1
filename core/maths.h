// Plain vector, box and matrix records with free helper functions, and the engine's own
// small pseudo-random generator.
#pragma once

#include <cstdint>

struct _vec3 {
  float x, y, z;
};

struct _vec4 {
  float x, y, z, w;
};

// Column-major 4x4 matrix; translation in m[12..14].
struct _mat4 {
  float m[16];
};

struct _quat {
  float x, y, z, w;
};

struct _aabb {
  float min_x, min_y, min_z, min_pad;
  float max_x, max_y, max_z, max_pad;

  void Merge(const _aabb& other);
  void AddPoint(const _vec3& p);
  // count points stored as 4-float records; the fourth float is ignored.
  void AddPoints(const _vec4* points, uint32_t count);
  void GetCenterExtent(_vec3& center, _vec3& half_size) const;
  float GetRadius() const;
  // min x/max x alternate fastest, then y, then z.
  void GetCorners(_vec4 corners[8]) const;
  // An inverted box that any added point replaces.
  static _aabb Empty();
};

struct _ray_segment {
  _vec3 origin;
  float origin_pad;
  _vec3 delta;
  float delta_pad;
  _vec3 direction;
  float length;

  void Set(const _vec3& start, const _vec3& end);
};

void ScaleVec3(_vec3& out, const _vec3& v, float s);
void SubVec3(_vec3& out, const _vec3& a, const _vec3& b);
void AddVec3(_vec3& out, const _vec3& a, const _vec3& b);
void MulAddVec3(_vec3& out, const _vec3& base, const _vec3& direction, float s);
void CrossVec3(_vec3& out, const _vec3& a, const _vec3& b);
void DotVec3(float& out, const _vec3& a, const _vec3& b);
float Dot(const _vec3& a, const _vec3& b);
void LengthVec3(float& out, const _vec3& v);
void DistanceVec3(float& out, const _vec3& a, const _vec3& b);
// A zero vector stays zero instead of turning into NaN.
void NormalizeVec3(_vec3& v);
float NormalizeVec3Length(_vec3& v);
float Clamp(float value, float low, float high);
void LoadIdentity4x4(float m[16]);
// Heron's formula from the three edge lengths; writes the perimeter.
float TriangleArea(const _vec3& a, const _vec3& b, const _vec3& c, float& perimeter);

// Shared seed of RandomUnitFloat and RandomSignedFloat (1 at load).
extern uint32_t random_seed;
// [0, 1)
float RandomUnitFloat();
// [-1, 1)
float RandomSignedFloat();

// A private generator of the same kind (state * 16807 mod 2^32, seed 1), for modules that
// keep their own sequence.
struct _random_generator {
  uint32_t state = 1;
  float Unit();
  float Signed();
};
