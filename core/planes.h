// Planes and plane sets: point and box tests against convex volumes, frustum planes from a
// view-projection matrix, convex hulls through qhull, and small geometric constructions.
#pragma once

#include <string>

#include <cstdint>

#include "core/maths.h"

struct _mesh_vertex;  // the 96-byte vertex record of mesh descriptors

// Signed distance of p: a*p.x + b*p.y + c*p.z + d. Planes of convex volumes face outwards.
struct _plane {
  float a, b, c, d;
};

inline float PlaneDistance(const _plane& plane, const _vec3& p) {
  return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

// Divides all four values by the normal's length; a zero normal gives the zero plane.
void NormalizePlane(_plane& plane);

// normal = normalised (b - a) x (c - a), d = -dot(normal, a).
void ComputeTrianglePlane(_plane& out, const _vec3& a, const _vec3& b, const _vec3& c);

// Owned array of planes; every append grows it by exactly one.
struct _plane_set {
  _plane* planes = nullptr;
  uint32_t count = 0;

  _plane_set() = default;
  _plane_set(const _plane_set& other);
  _plane_set(_plane_set&& other) noexcept;
  _plane_set& operator=(const _plane_set& other);
  _plane_set& operator=(_plane_set&& other) noexcept;
  ~_plane_set();

  void Append(const _plane& plane);
  void Free();

  // True when the point is within tolerance of (or behind) every plane; false when empty.
  bool Contains(const _vec3& point, float tolerance) const;

  // 1-based index of the first plane, in order, through which the line start->end leaves the
  // volume (the meeting point lies inside all planes within 0.01); 0 when none. The meeting
  // point is on the infinite line.
  uint32_t FindExitPlane(_vec3& out_point, const _vec3& start, const _vec3& end) const;

  // Appends one outward plane per facet of the convex hull of count points read with the given
  // byte stride (x, y, z floats at the start of each). tolerance is qhull's facet-merge angle
  // option ("A"). Returns false, appends nothing and logs when the hull cannot be built; with
  // failure given, the line is stored there instead, for callers that report it themselves.
  bool BuildConvexHull(uint32_t count, const void* points, uint32_t stride, float tolerance,
                       std::string* failure = nullptr);
};

// True when the point is within tolerance of every plane; true for count 0.
bool PointInPlanes(const _plane* planes, uint32_t count, const _vec3& point, float tolerance);
bool PointInPlanes(uint32_t count, const _plane* planes, const _vec3& point, float tolerance);

enum : int { BOX_OUTSIDE = 0, BOX_INSIDE = 1, BOX_STRADDLES = 2 };
// 0 when the box lies wholly in front of some plane, 2 when it straddles at least one,
// 1 when it is behind all of them.
int ClassifyBoxPlanes(const _plane* planes, uint32_t count, const _aabb& box);

// Six outward planes (left, right, bottom, top, far, near) of a column-major view-projection.
void ExtractFrustumPlanes(_plane planes[6], const _mat4& view_projection);

// True for 3 or fewer points, otherwise when every point lies within tolerance of the plane
// through the first three (the first non-collinear three when those are collinear).
bool IsCoplanar(const _vec4* points, uint32_t count, float tolerance);

// True when the cross product of two plane normals is so short that the planes count as
// parallel: they meet a third plane in no corner.
inline bool NearParallelCross(const _vec3& cross) {
  return cross.x * cross.x + cross.y * cross.y + cross.z * cross.z < 0.0001f;
}

// Common point of three planes; false (out untouched) when two are near parallel.
bool IntersectThreePlanes(const _plane planes[3], _vec3& out);
// The same from the cross products of the normals u, v, w of planes a, b, c: vw = v x w,
// wu = w x u, uv = u x v. A search that meets the same pairs of planes often finds each cross
// product once; the point is the one the other form gives, to the bit.
bool IntersectThreePlanes(const _plane& a, const _plane& b, const _plane& c, const _vec3& vw, const _vec3& wu,
                          const _vec3& uv, _vec3& out);

// Crossing of the segment a-b with the plane; true when a and b lie on different sides
// (a distance of exactly 0 counts as the front).
bool IntersectSegmentPlane(_vec3& out, const _vec3& a, const _vec3& b, const _plane& plane);
// The same for mesh vertices: position, both texture-coordinate pairs, tangent and normal are
// interpolated; the other fields of out are left as they were.
bool IntersectVertexSegmentPlane(_mesh_vertex& out, const _mesh_vertex& a, const _mesh_vertex& b,
                                 const _plane& plane);

// Point i of n of a Hammersley set on the unit sphere.
void HammersleySpherePoint(_vec3& out, uint32_t i, uint32_t n);

// Moves x and y to the nearest multiple of xy_step and z to the nearest multiple of z_step.
// A zero or non-finite step leaves its components as they are.
void SnapToGridStep(_vec3& v, float xy_step, float z_step);

// 5-5-5-1 texel: red in the top bits, the flag in bit 0.
uint16_t PackRGB5A1(uint8_t r, uint8_t g, uint8_t b, uint32_t flag);
