// The navigation mesh: convex walkable polygons built by Recast from the level geometry, kept
// as the engine's own polygon graph (edge planes, neighbour links, a quadtree for point
// lookups), with best-first path search, funnel string pulling, random walks and steering.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/mesh_vertex.h"

class _bsp_level;
struct _nav_polygon;

struct _nav_edge {
  uint32_t vertex;         // into nav_vertices; the edge runs to the next edge's vertex
  _nav_polygon* neighbour;  // null for a wall edge
  float centre_distance;   // between the two polygons' centres; FLT_MAX for a wall edge
  _plane plane;            // vertical, the polygon on its positive side
};

struct _nav_polygon {
  _fixed_array<_nav_edge> edges;
  _plane plane;  // normal (0, 0, 1), d = -centre.z
  _vec3 centre;  // mean of the vertices
  uint32_t walk_stamp;
  uint32_t index;  // position in nav_polygons

  // Inside every edge plane, up to -tolerance beyond a shared edge and -2 tolerance beyond a
  // wall (lookups pass negative tolerances). A polygon without edges holds every point.
  bool Contains(const _vec3& point, float tolerance) const;
};

struct _nav_quadtree_node {
  float min_x, min_y, max_x, max_y;
  _array<_nav_polygon*> polygons;
  _nav_quadtree_node* children[4] = {nullptr, nullptr, nullptr, nullptr};

  ~_nav_quadtree_node();
};

// A route: points an actor steers along. Every live path is in nav_paths; the requester owns
// it and deletes it.
class _nav_path {
public:
  _link path_link;
  _array<_vec4> points;
  _vec3 target = {0.0f, 0.0f, 0.0f};  // the point steered at
  uint32_t next = 0;                  // index of the next point

  _nav_path();
  ~_nav_path();
  _nav_path(const _nav_path&) = delete;
  _nav_path& operator=(const _nav_path&) = delete;

  // 1 with a unit horizontal direction to the current target (which advances once it is
  // nearer than arrival), 0 once every point is passed (direction zero), -1 for no points.
  int32_t Steer(const _vec3& position, _vec3& direction, float arrival);
};

using _nav_path_list = _intrusive_list<_nav_path, &_nav_path::path_link>;

extern _array<_vec4> nav_vertices;
extern _array<_nav_polygon*> nav_polygons;
extern _nav_quadtree_node* nav_quadtree;
extern _nav_path_list nav_paths;
extern uint32_t nav_walk_stamp;
extern uint32_t nav_random_seed;

// A level's walkable geometry for the builder, filled by the level code once it is linked;
// left empty, a loaded level adds nothing. The gather must give the same geometry every time
// it runs, so that two rebuilds in a row give the same mesh.
struct _nav_level_hooks {
  void (*gather_geometry)(_bsp_level* level, _array<_mesh_vertex>& vertices, _array<uint32_t>& indices);
};
extern _nav_level_hooks nav_level_hooks;

// Cells of the largest heightfield the builder accepts (4096 x 4096 at 0.2 units a cell); a
// larger level is refused with a log line and the previous mesh stays.
constexpr uint64_t kNavMaxCells = 4096ull * 4096ull;
// Cells of floor the builder rasterises, counted once for each floor over a cell: every floor
// of a stack costs memory and time over the same cells. As many as one floor over the largest
// heightfield; more are refused, with a log line, before any is made.
constexpr uint64_t kNavMaxSpans = kNavMaxCells;

// Rebuilds the mesh from the triangles (index triples over the vertex positions). No vertices:
// nothing changes. Triangles with an index out of range or a non-finite corner are skipped; a
// Recast step that fails, or a level over the cell limits, logs one line and keeps the old mesh;
// source names the geometry in the line. Returns whether a new mesh was made.
bool BuildNavigationMesh(const _array<_mesh_vertex>& vertices, const _array<uint32_t>& indices,
                         const char* source = "the geometry");
// Drops the mesh, its polygons and the quadtree (paths stay valid: they hold points).
void FreeNavigationMesh();

void NavComputePolygonPlanes(_nav_polygon* polygon);
void NavComputePolygonBounds(_nav_polygon* polygon);
void NavBuildQuadtree(_nav_quadtree_node* node, const float bounds[4], _nav_polygon* polygon);
void NavQuadtreeQuery(_array<_nav_polygon*>& out, const _nav_quadtree_node* node, const _vec3& point, float tolerance);
_nav_polygon* NavNearestPolygon(const _vec3& point);
void NavPolygonsNear(_array<_nav_polygon*>& out, const _vec3& point, float limit);

// Best-first from the goal polygon towards the start polygon; null when they do not connect.
_nav_path* NavSearch(_nav_polygon* start, _nav_polygon* goal, const _vec3& start_point, const _vec3& goal_point);
_nav_path* NavFindPath(const _vec3& from, const _vec3& to);
_nav_path* NavRandomWalkPath(const _vec3& from);
// Float in [0, 1) from the navigation generator.
float NavRandom();

// Portals as (left, right) point pairs; appends the straight path through them to the path.
void NavStringPull(_nav_path* path, const _vec3* portals, uint32_t count);

int32_t GetNavMeshVertexArrayCount();
int32_t GetNavMeshPolygonArrayCount();
