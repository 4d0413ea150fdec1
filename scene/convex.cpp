// Convex polytopes from plane sets.
#include "scene/convex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/log.h"
#include "scene/vertex_welder.h"

namespace {

// A corner counts as inside the polytope within this distance of every plane.
constexpr float kInsideTolerance = 0.01f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

bool FaceHas(const _array<uint16_t>& face, uint16_t index) {
  for (uint16_t i : face)
    if (i == index) return true;
  return false;
}

// Some unit vector perpendicular to the unit vector n.
_vec3 Perpendicular(const _vec3& n) {
  const _vec3 axis = std::fabs(n.x) < 0.6f ? _vec3{1, 0, 0} : _vec3{0, 1, 0};
  _vec3 u;
  CrossVec3(u, n, axis);
  NormalizeVec3(u);
  return u;
}

}  // namespace

bool MakeFaceFrame(_face_frame& frame, const _vec3& normal, const _vec4* vertices, const uint16_t* face,
                   uint32_t count) {
  if (count == 0) return false;
  _vec3 centre = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) AddVec3(centre, centre, Xyz(vertices[face[i]]));
  ScaleVec3(centre, centre, 1.0f / float(count));
  _vec3 n = normal;
  NormalizeVec3(n);
  _vec3 d;
  SubVec3(d, Xyz(vertices[face[0]]), centre);
  MulAddVec3(d, d, n, -Dot(d, n));  // into the plane
  const bool extent = NormalizeVec3Length(d) > 0.0f;
  frame.centre = centre;
  frame.u = extent ? d : Perpendicular(n);
  CrossVec3(frame.v, n, frame.u);
  return extent;
}

float FaceAngle(const _face_frame& frame, const _vec4& point) {
  _vec3 d;
  SubVec3(d, Xyz(point), frame.centre);
  float angle = std::atan2(Dot(d, frame.v), Dot(d, frame.u));
  if (std::isnan(angle)) return 7.0f;
  if (angle < 0.0f) angle += kTwoPi;
  // The first vertex defines the u axis; rounding may put it just below a full turn.
  if (angle > kTwoPi - 1e-5f) angle = 0.0f;
  return angle;
}

int CompareFaceVertices(const _face_frame& frame, const _vec4& a, const _vec4& b) {
  const float angle_a = FaceAngle(frame, a), angle_b = FaceAngle(frame, b);
  return angle_a < angle_b ? -1 : angle_a > angle_b ? 1 : 0;
}

bool BuildPolytope(_array<_vec4>& vertices, _array<uint16_t>* faces, const _plane_set& planes) {
  vertices.Free();
  for (uint32_t f = 0; f < kMaxConvexPlanes; ++f) faces[f].Free();
  const uint32_t n = planes.count;
  if (n > kMaxConvexPlanes) {
    engine_log("!!!error: convex polytope of %u planes refused (at most %u).\n", n, kMaxConvexPlanes);
    return false;
  }
  _vertex_welder welder(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  _mesh_vertex corner;
  std::memset(&corner, 0, sizeof corner);
  // Most corners that fail the inside test fail on the plane that rejected the last one; testing
  // it first changes nothing but the time taken.
  uint32_t last_rejecting = 0;
  const _plane* p = planes.planes;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      for (uint32_t k = j + 1; k < n; ++k) {
        const _plane triple[3] = {p[i], p[j], p[k]};
        _vec3 point;
        if (!IntersectThreePlanes(triple, point)) continue;
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) continue;
        if (PlaneDistance(p[last_rejecting], point) > kInsideTolerance) continue;
        bool inside = true;
        for (uint32_t m = 0; m < n && inside; ++m) {
          if (PlaneDistance(p[m], point) > kInsideTolerance) {
            inside = false;
            last_rejecting = m;
          }
        }
        if (!inside) continue;
        corner.position[0] = point.x;
        corner.position[1] = point.y;
        corner.position[2] = point.z;
        const uint32_t index = welder.AddVertexByPosition(corner, 0);
        if (index >= kMaxWeldedVertices) {
          engine_log("!!!error: convex polytope of %u planes has more than %u corners, refused.\n", n,
                     kMaxWeldedVertices);
          for (uint32_t f = 0; f < kMaxConvexPlanes; ++f) faces[f].Free();
          return false;
        }
        // A corner where more than three planes meet joins every one of their faces.
        for (uint32_t f : {i, j, k})
          if (!FaceHas(faces[f], uint16_t(index))) faces[f].Append(uint16_t(index));
      }
    }
  }
  for (const _mesh_vertex& v : welder.vertices) vertices.Append({v.position[0], v.position[1], v.position[2], 0.0f});

  for (uint32_t f = 0; f < n; ++f) {
    _array<uint16_t>& face = faces[f];
    if (face.count <= 2) continue;
    _face_frame frame;
    MakeFaceFrame(frame, {p[f].a, p[f].b, p[f].c}, vertices.data, face.data, face.count);
    std::stable_sort(face.begin(), face.end(), [&](uint16_t a, uint16_t b) {
      return CompareFaceVertices(frame, vertices[a], vertices[b]) < 0;
    });
  }
  return true;
}

_convex::~_convex() { Free(); }

void _convex::Free() {
  vertices.Free();
  for (auto& face : faces) face.Free();
  triangles.Free();
  edges.Free();
}

bool _convex::Rebuild() { return BuildPolytope(vertices, faces, planes); }

void _convex::BuildIndexLists() {
  triangles.Free();
  edges.Free();
  for (const auto& face : faces) {
    const uint32_t k = face.count;
    for (uint32_t j = 2; j < k; ++j) {
      triangles.Append(face[0]);
      triangles.Append(face[j - 1]);
      triangles.Append(face[j]);
    }
    for (uint32_t j = 0; j < k; ++j) {
      edges.Append(face[j]);
      edges.Append(face[(j + 1) % k]);
    }
  }
}

void _convex::AppendFaceVertices(_array<_vec4>& out, uint32_t face) const {
  if (face >= kMaxConvexPlanes) return;
  for (uint16_t index : faces[face])
    if (index < vertices.count) out.Append(vertices[index]);
}
