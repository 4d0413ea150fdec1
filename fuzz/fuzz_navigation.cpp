// Input: a triangle soup for the navigation-mesh builder, then query points. Coordinates are
// mostly small grid values with NaN, infinities, huge and tiny values and slivers mixed in;
// some indices point past the vertices. A build must either keep the old mesh or give
// polygons whose edges name real vertices and real neighbours; paths between finite points
// must hold finite points, and steering along them must end.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "world/navigation.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Coordinate() {
    const uint8_t mode = Byte(), value = Byte();
    switch (mode % 16) {
      case 0: return NAN;
      case 1: return (value & 1) ? INFINITY : -INFINITY;
      case 2: return (value & 1) ? 3.0e38f : -3.0e38f;
      case 3: return 1.0e-30f * value;
      case 4: return 500.0f + value;  // far, but within the cell limit
      case 5: return value * 0.001f;  // slivers
      default: return value * 0.25f - 8.0f;
    }
  }
  _vec3 Point() { return {Coordinate(), Coordinate(), Coordinate()}; }
};

bool Finite(const _vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void CheckMesh() {
  for (const _nav_polygon* polygon : nav_polygons) {
    Check(polygon->index < nav_polygons.count && nav_polygons[polygon->index] == polygon);
    for (const _nav_edge& edge : polygon->edges) {
      Check(edge.vertex < nav_vertices.count);
      Check(!edge.neighbour || (edge.neighbour->index < nav_polygons.count &&
                                nav_polygons[edge.neighbour->index] == edge.neighbour));
    }
  }
}

void Walk(_nav_path* path, const _vec3& from, bool finite) {
  if (!path) return;
  if (!finite) return;
  for (const _vec4& p : path->points) Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  _vec3 position = from, direction;
  for (uint32_t step = 0; step <= path->points.count + 1; ++step) {
    const int32_t result = path->Steer(position, direction, 0.5f);
    if (result != 1) return;
    position = path->target;
  }
  Check(false);  // every step passes a point
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint32_t vertex_count = in.Byte() % 48;
  const uint32_t triangle_count = in.Byte() % 48;
  _array<_mesh_vertex> vertices;
  _array<uint32_t> indices;
  for (uint32_t i = 0; i < vertex_count; ++i) {
    _mesh_vertex v = {};
    const _vec3 p = in.Point();
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    vertices.Append(v);
  }
  for (uint32_t i = 0; i < triangle_count * 3; ++i) indices.Append(in.Byte() % (vertex_count + 2));

  const int32_t polygons_before = GetNavMeshPolygonArrayCount();
  const bool built = BuildNavigationMesh(vertices, indices);
  if (!built) Check(GetNavMeshPolygonArrayCount() == polygons_before);
  CheckMesh();

  const _vec3 from = in.Point(), to = in.Point();
  const bool finite = Finite(from) && Finite(to);
  NavNearestPolygon(from);
  std::unique_ptr<_nav_path> path(NavFindPath(from, to));
  Walk(path.get(), from, finite);
  std::unique_ptr<_nav_path> walk(NavRandomWalkPath(from));
  Walk(walk.get(), from, Finite(from));

  vertices.Free();
  indices.Free();
  return 0;
}
