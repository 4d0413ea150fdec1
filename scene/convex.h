// Convex polytopes: a set of outward planes turned into vertices, counter-clockwise faces, a
// fan triangle list and an edge list.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/mesh_piece.h"

// A plane set has at most this many planes (one face list each).
constexpr uint32_t kMaxConvexPlanes = 512;

struct _convex {
  _plane_set planes;  // facing outwards
  _array<_vec4> vertices;  // w = 0
  // Face i belongs to plane i: vertex indices counter-clockwise around the plane's normal.
  _array<uint16_t> faces[kMaxConvexPlanes];
  _array<uint16_t> triangles;  // a fan per face
  _array<uint16_t> edges;      // each face's closed outline as index pairs

  _convex() = default;
  _convex(const _convex&) = delete;
  _convex& operator=(const _convex&) = delete;
  ~_convex();

  // Vertices and faces from the planes; false (logged) when there are too many planes.
  bool Rebuild();
  void BuildIndexLists();
  // Appends the points of one face in face order; nothing for a face index out of range.
  void AppendFaceVertices(_array<_vec4>& out, uint32_t face) const;
  void Free();
};

// Every corner where three planes meet inside all of them (within 0.01), welded within 0.005.
// A corner belongs to the face of every plane that meets there. Faces are ordered by angle
// around their centroid. Faces of more than 512 planes are refused with a log line (false,
// everything emptied). faces must hold kMaxConvexPlanes lists.
bool BuildPolytope(_array<_vec4>& vertices, _array<uint16_t>* faces, const _plane_set& planes);

// What one build from untrusted planes may cost: max_corners corners (welded) at most, and
// plane tests from tests_left, which the builds sharing the budget use up.
struct _polytope_budget {
  uint32_t max_corners = kMaxMeshVertices;
  uint64_t tests_left = UINT64_MAX;
};

enum class _polytope_outcome { built, too_many_planes, too_many_corners, over_budget };

// BuildPolytope within the budget, without a line: a search that finds a corner more than
// max_corners or runs out of tests stops there (the corners found so far stay in vertices, the
// faces are emptied). Repeated planes are searched once; each copy's face is its first's.
_polytope_outcome BuildPolytopeWithin(_array<_vec4>& vertices, _array<uint16_t>* faces, const _plane_set& planes,
                                      _polytope_budget& budget);

// The frame a face is sorted in: its centroid and two axes in its plane, with
// v = normal x u, so that growing angles run counter-clockwise around the normal.
struct _face_frame {
  _vec3 centre;
  _vec3 u, v;
};

// The frame of a face whose first vertex sits at angle 0; false when the face has no extent.
bool MakeFaceFrame(_face_frame& frame, const _vec3& normal, const _vec4* vertices, const uint16_t* face,
                   uint32_t count);
// Angle of a point around the frame in [0, 2 pi); NaN points sort last (7).
float FaceAngle(const _face_frame& frame, const _vec4& point);
// -1 when a comes before b counter-clockwise from the frame's u axis, 1 when after, 0 when
// they share an angle. Reentrant: the frame travels with the call.
int CompareFaceVertices(const _face_frame& frame, const _vec4& a, const _vec4& b);
