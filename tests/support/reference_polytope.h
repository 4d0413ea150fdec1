// The polytope search over every triple of planes, as the engine built convex polytopes before
// it searched plane by plane: the reference the faster search must agree with. O(n^4).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scene/convex.h"
#include "scene/vertex_welder.h"

namespace tamber_test {

// Vertices are welded corners with w = 0. faces[f] lists the vertex indices on plane f, sorted
// around the face. built stays false when the search gives up.
struct _reference_polytope {
  std::vector<_vec4> vertices;
  std::vector<std::vector<uint16_t>> faces;  // one per plane
  bool built = false;
};

inline _reference_polytope ReferencePolytope(const _plane_set& planes) {
  _reference_polytope out;
  const uint32_t n = planes.count;
  out.faces.assign(n, {});
  // Above kMaxConvexPlanes the result is n empty faces, no vertices and built false.
  if (n > kMaxConvexPlanes) return out;
  // Corners that several triples find (for example, where four planes meet at a box corner) are
  // merged by the welder into one index.
  _vertex_welder welder(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  _mesh_vertex corner;
  std::memset(&corner, 0, sizeof corner);
  const _plane* p = planes.planes;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      for (uint32_t k = j + 1; k < n; ++k) {
        const _plane triple[3] = {p[i], p[j], p[k]};
        _vec3 point;
        if (!IntersectThreePlanes(triple, point)) continue;
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) continue;
        bool inside = true;
        // A corner is dropped only when some plane has it more than 0.01 outside. A NaN distance
        // fails the comparison, so a NaN plane rejects nothing.
        for (uint32_t m = 0; m < n && inside; ++m) inside = !(PlaneDistance(p[m], point) > 0.01f);
        if (!inside) continue;
        corner.position[0] = point.x;
        corner.position[1] = point.y;
        corner.position[2] = point.z;
        const uint32_t index = welder.AddVertexByPosition(corner, 0);
        // Too many vertices: the faces are cleared and vertices is still empty, because it is
        // filled only after the loops, so built stays false.
        if (index >= kMaxMeshVertices) {
          out.faces.assign(n, {});
          return out;
        }
        // A corner joins the faces of all three of its planes, at most once each.
        for (uint32_t f : {i, j, k}) {
          std::vector<uint16_t>& face = out.faces[f];
          if (std::find(face.begin(), face.end(), uint16_t(index)) == face.end()) face.push_back(uint16_t(index));
        }
      }
    }
  }
  for (const _mesh_vertex& v : welder.vertices) out.vertices.push_back({v.position[0], v.position[1], v.position[2], 0.0f});
  for (uint32_t f = 0; f < n; ++f) {
    std::vector<uint16_t>& face = out.faces[f];
    // Faces of two vertices or fewer are kept as found, unsorted.
    if (face.size() <= 2) continue;
    _face_frame frame;
    MakeFaceFrame(frame, {p[f].a, p[f].b, p[f].c}, out.vertices.data(), face.data(), uint32_t(face.size()));
    // The stable sort keeps discovery order for vertices the frame ranks as equal.
    std::stable_sort(face.begin(), face.end(), [&](uint16_t a, uint16_t b) {
      return CompareFaceVertices(frame, out.vertices[a], out.vertices[b]) < 0;
    });
  }
  out.built = true;
  return out;
}

// Empty when BuildPolytope gives the reference's corners (within the welder's 0.005) and the
// same faces in the same order; otherwise the first difference.
inline std::string DifferenceFromReference(const _plane_set& planes) {
  const _reference_polytope expected = ReferencePolytope(planes);
  _array<_vec4> vertices;
  // These per-thread arrays are reused between calls and freed before each return.
  static thread_local _array<uint16_t> faces[kMaxConvexPlanes];
  const bool built = BuildPolytope(vertices, faces, planes);
  std::string difference;
  auto say = [&](const std::string& text) {
    if (difference.empty()) difference = text;
  };
  if (built != expected.built) say(std::string("built ") + (built ? "true" : "false"));
  if (vertices.count != expected.vertices.size())
    say("vertices " + std::to_string(vertices.count) + " instead of " + std::to_string(expected.vertices.size()));
  // Vertices are compared by index, so BuildPolytope must give them in the same order. The loop
  // stops at the first difference.
  for (uint32_t v = 0; v < vertices.count && v < expected.vertices.size() && difference.empty(); ++v) {
    const _vec4 &a = vertices[v], &b = expected.vertices[v];
    const float distance = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    // The negated test also reports a NaN distance.
    if (!(distance < 0.005f)) say("vertex " + std::to_string(v) + " moved by " + std::to_string(distance));
  }
  // Faces are compared as exact index lists, so their order matters as well as their contents.
  for (uint32_t f = 0; f < planes.count && f < kMaxConvexPlanes && difference.empty(); ++f)
    if (std::vector<uint16_t>(faces[f].begin(), faces[f].end()) != expected.faces[f]) say("face " + std::to_string(f));
  vertices.Free();
  for (auto& face : faces) face.Free();
  return difference;
}

}  // namespace tamber_test
