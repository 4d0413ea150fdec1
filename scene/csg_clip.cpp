// Mesh clipping by convex brushes.
#include "scene/csg_clip.h"

#include <cmath>
#include <vector>

#include "core/log.h"
#include "scene/vertex_welder.h"

namespace {

// A vertex counts as on the front side down to 0.001 behind the plane, so points lying on the
// plane within rounding go to front.
constexpr float kSideTolerance = -0.001f;

float VertexDistance(const _plane& plane, const _mesh_vertex& v) {
  return PlaneDistance(plane, {v.position[0], v.position[1], v.position[2]});
}

}  // namespace

void AddUniquePlane(_array<_plane>& planes, const _plane& plane) {
  // Planes with a NaN a are dropped; a plane is also skipped when its normal's dot with a kept
  // plane's exceeds 0.99 and their d values differ by under 0.01.
  if (std::isnan(plane.a)) return;
  for (const _plane& p : planes) {
    const float dot = p.a * plane.a + p.b * plane.b + p.c * plane.c;
    if (dot > 0.99f && std::fabs(p.d - plane.d) < 0.01f) return;
  }
  planes.Append(plane);
}

// Appends to front and back without clearing them, so callers clear them first; each edge puts its
// start vertex on one side and, when it changes side, its crossing on both.
void SplitPolygon(const _plane& plane, const _array<_mesh_vertex>& polygon, _array<_mesh_vertex>& front,
                  _array<_mesh_vertex>& back) {
  const uint32_t count = polygon.count;
  for (uint32_t i = 0; i < count; ++i) {
    const _mesh_vertex& a = polygon[i];
    const _mesh_vertex& b = polygon[(i + 1) % count];
    const bool a_front = VertexDistance(plane, a) >= kSideTolerance;
    const bool b_front = VertexDistance(plane, b) >= kSideTolerance;
    if (a_front)
      front.Append(a);
    else
      back.Append(a);
    if (a_front != b_front) {
      _mesh_vertex crossing = a;
      IntersectVertexSegmentPlane(crossing, a, b, plane);
      front.Append(crossing);
      back.Append(crossing);
    }
  }
}

_csg_clip::~_csg_clip() { Free(); }

void _csg_clip::Clear() { Free(); }

void _csg_clip::Free() {
  delete welder;
  welder = nullptr;
  planes.Free();
  indices.Free();
  vertices.Free();
}

bool _csg_clip::ClipMesh() {
  // The welder is made anew on every call, so an empty index list still leaves it empty and
  // returns false.
  delete welder;
  welder = new _vertex_welder(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  const uint32_t triangle_count = indices.count / 3;
  if (triangle_count == 0) return false;
  bool reached = false;
  bool reported = false;
  const uint32_t values[3] = {0, 0, 0};
  _array<_mesh_vertex> polygon, front, back;
  std::vector<_mesh_vertex> pieces;
  for (uint32_t t = 0; t < triangle_count; ++t) {
    const uint16_t* corner = &indices[t * 3];
    // A triangle with an index past the vertices is skipped, and only the first such triangle is
    // logged.
    if (corner[0] >= vertices.count || corner[1] >= vertices.count || corner[2] >= vertices.count) {
      if (!reported) engine_log("!!!error: csg clip: triangle %u indexes past the %u vertices.\n", t, vertices.count);
      reported = true;
      continue;
    }
    const _mesh_vertex triangle[3] = {vertices[corner[0]], vertices[corner[1]], vertices[corner[2]]};
    polygon.Clear();
    for (const _mesh_vertex& v : triangle) polygon.Append(v);
    pieces.clear();
    for (uint32_t p = 0; p < planes.count && polygon.count > 0; ++p) {
      front.Clear();
      back.Clear();
      SplitPolygon(planes[p], polygon, front, back);
      // The front part goes on to the next plane, while the back part is finished: a back polygon
      // of n vertices fans into n - 2 triangles from back[0].
      std::swap(polygon, front);
      for (uint32_t k = 1; k + 1 < back.count; ++k) {
        pieces.push_back(back[0]);
        pieces.push_back(back[k]);
        pieces.push_back(back[k + 1]);
      }
    }
    // A triangle whose front part empties before the last plane, or any triangle when there are no
    // planes, is kept whole and its pieces are dropped.
    if (planes.count > 0 && polygon.count > 0) {
      // Part of the triangle lies inside the brush: keep only the pieces outside it.
      reached = true;
      for (size_t k = 0; k + 2 < pieces.size(); k += 3) welder->AddTriangle(&pieces[k], values);
    } else {
      welder->AddTriangle(triangle, values);
    }
  }
  polygon.Free();
  front.Free();
  back.Free();
  // True when some triangle kept a front part through every plane.
  return reached;
}
