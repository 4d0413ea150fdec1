// Navigation mesh building (Recast), point lookups, path search, string pulling, random walks
// and steering.
#include "world/navigation.h"

#include <Recast.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

// The current mesh's vertices in engine space (w is 1). Each polygon edge names its first corner
// by an index into this array.
_array<_vec4> nav_vertices;
// Owns every polygon of the current mesh. A polygon's index field is its position here, which
// IsCurrentPolygon compares against and the search scratch arrays are indexed by.
_array<_nav_polygon*> nav_polygons;
// Root covering the x/y bounds of all mesh vertices; null while no mesh is built.
_nav_quadtree_node* nav_quadtree = nullptr;
// Every live path joins this list in its constructor and leaves it in its destructor.
_nav_path_list nav_paths;
// Polygons carrying the current value have been entered by the running random walk. Raising it
// after each walk makes every mark stale without a clearing pass.
uint32_t nav_walk_stamp = 1;
// Stays nonzero: multiplying by an odd number is a one-to-one map on 32-bit values, so only a zero
// seed would stay zero.
uint32_t nav_random_seed = 1;
_nav_level_hooks nav_level_hooks = {nullptr};

namespace {

// Recast works Y-up in cells of this size.
constexpr float kCellSize = 0.2f;
constexpr float kCellHeight = 0.1f;
constexpr float kWalkableSlope = 50.0f;
constexpr int kWalkableHeight = 0;
constexpr int kWalkableClimb = 6;
constexpr int kWalkableRadius = 1;
constexpr int kMaxEdgeLength = 4999;
constexpr float kMaxSimplificationError = 1.0f;
// Region areas count cells of 0.2 x 0.2, so 49 cells is 1.96 square units and 159 cells is 6.36.
constexpr int kMinRegionArea = 49;
constexpr int kMergeRegionArea = 159;
// Caps the corners, and so the edges, of any polygon built from the mesh.
constexpr int kVerticesPerPolygon = 16;
constexpr int kBorderSize = 0;

// The largest finite float. It marks a wall edge's centre distance, and add_node never opens a
// node whose cost reaches it.
constexpr float kWallDistance = 3.4028235e38f;
// Bytes charged per grid cell: a span pointer plus a 4-byte compact cell.
constexpr uint64_t kNavBytesPerCell = sizeof(void*) + 4;
// Weight on the straight-line distance to the start in each node's search cost.
constexpr float kSearchCostWeight = 1.4f;
// Below this depth a polygon is kept where it is: nodes that no longer shrink in float would
// take it forever.
constexpr uint32_t kMaxQuadtreeDepth = 24;

// Negative tolerances let a point lie slightly outside a polygon's edges and still count as inside
// it.
constexpr float kNearestTolerance = -0.1f;
constexpr float kNearTolerance = -0.5f;
// A polygon whose centre is more than 1 unit above the point is not picked when several contain
// it.
constexpr float kNearestBelowLimit = -1.0f;
constexpr float kEndpointSearchLimit = 5.0f;
// Random walks aim for a length between 32 and 160 units.
constexpr float kWalkBaseLength = 32.0f;
constexpr float kWalkExtraLength = 128.0f;

// Room for n elements. Growing step by step to the exact size would copy the gathered level
// geometry once per mesh; the capacity at least doubles instead.
template <class T>
void Reserve(_array<T>& array, uint32_t n) {
  // Example: capacity 10 asked for 12 grows to 20; asked for 50 it grows to 50. The result is
  // capped at UINT32_MAX.
  if (n <= array.capacity) return;
  n = uint32_t(std::min<uint64_t>(std::max<uint64_t>(n, uint64_t(array.capacity) * 2), UINT32_MAX));
  array.data = static_cast<T*>(std::realloc(static_cast<void*>(array.data), sizeof(T) * n));
  array.capacity = n;
}

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

float Distance(const _vec3& a, const _vec3& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// Floors to a thousandth, toward negative infinity: 1.23456 becomes 1.234, and -1.2341 becomes
// -1.235.
float RoundDown(float v) { return std::floor(v * 1000.0f) / 1000.0f; }

// All fields start null and are freed together in the destructor. Any step of RunRecast may
// therefore return early and leave the cleanup to the end of the build's scope.
struct _recast_build {
  // A Recast context with logging turned off.
  rcContext context{false};
  rcHeightfield* heightfield = nullptr;
  rcCompactHeightfield* compact = nullptr;
  rcContourSet* contours = nullptr;
  rcPolyMesh* mesh = nullptr;

  ~_recast_build() {
    rcFreeHeightField(heightfield);
    rcFreeCompactHeightfield(compact);
    rcFreeContourSet(contours);
    rcFreePolyMesh(mesh);
  }
};

// The Recast steps in their fixed order; false names the step that failed.
bool RunRecast(_recast_build& b, const std::vector<float>& points, const std::vector<int>& triangles,
               const float bmin[3], const float bmax[3], int width, int height, const char*& failed) {
  rcContext* ctx = &b.context;
  const int vertex_count = static_cast<int>(points.size() / 3);
  const int triangle_count = static_cast<int>(triangles.size() / 3);
  // failed is set before each step that can fail, so on a false return it names the step that
  // stopped the build.
  failed = "rcCreateHeightfield";
  b.heightfield = rcAllocHeightfield();
  if (!b.heightfield || !rcCreateHeightfield(ctx, *b.heightfield, width, height, bmin, bmax, kCellSize, kCellHeight))
    return false;
  std::vector<unsigned char> areas(static_cast<size_t>(triangle_count), 0);
  rcMarkWalkableTriangles(ctx, kWalkableSlope, points.data(), vertex_count, triangles.data(), triangle_count,
                          areas.data());
  failed = "rcRasterizeTriangles";
  if (!rcRasterizeTriangles(ctx, points.data(), vertex_count, triangles.data(), areas.data(), triangle_count,
                            *b.heightfield, kWalkableClimb))
    return false;
  rcFilterLowHangingWalkableObstacles(ctx, kWalkableClimb, *b.heightfield);
  rcFilterLedgeSpans(ctx, kWalkableHeight, kWalkableClimb, *b.heightfield);
  rcFilterWalkableLowHeightSpans(ctx, kWalkableHeight, *b.heightfield);
  failed = "rcBuildCompactHeightfield";
  b.compact = rcAllocCompactHeightfield();
  if (!b.compact || !rcBuildCompactHeightfield(ctx, kWalkableHeight, kWalkableClimb, *b.heightfield, *b.compact))
    return false;
  // Once the compact heightfield exists the plain one is no longer read, so it is freed early to
  // lower peak memory. It is nulled so the destructor does not free it a second time.
  rcFreeHeightField(b.heightfield);
  b.heightfield = nullptr;
  failed = "rcErodeWalkableArea";
  if (!rcErodeWalkableArea(ctx, kWalkableRadius, *b.compact)) return false;
  failed = "rcBuildDistanceField";
  if (!rcBuildDistanceField(ctx, *b.compact)) return false;
  failed = "rcBuildRegions";
  if (!rcBuildRegions(ctx, *b.compact, kBorderSize, kMinRegionArea, kMergeRegionArea)) return false;
  failed = "rcBuildContours";
  b.contours = rcAllocContourSet();
  if (!b.contours || !rcBuildContours(ctx, *b.compact, kMaxSimplificationError, kMaxEdgeLength, *b.contours,
                                      RC_CONTOUR_TESS_WALL_EDGES))
    return false;
  failed = "rcBuildPolyMesh";
  b.mesh = rcAllocPolyMesh();
  if (!b.mesh || !rcBuildPolyMesh(ctx, *b.contours, kVerticesPerPolygon, *b.mesh)) return false;
  return true;
}

// The cells the rasteriser visits, clipping each triangle row by row as Recast does: it adds
// at most one span per triangle and cell, so floors stacked over one another count once per
// floor. A row the triangle misses (float rounding far from the origin) still costs its clip
// and counts one. Counting stops once past the limit.
uint64_t CountRasterSpans(const std::vector<float>& points, const std::vector<int>& triangles, const float bmin[3],
                          int width, int height, uint64_t limit) {
  // Rows run along Recast z (index 2) and columns along x. A cell count here mirrors Recast's
  // rasteriser, letting a build be refused before Recast allocates any spans.
  const float ics = 1.0f / kCellSize;
  uint64_t total = 0;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const float* v[3] = {&points[size_t(triangles[t]) * 3], &points[size_t(triangles[t + 1]) * 3],
                         &points[size_t(triangles[t + 2]) * 3]};
    const float zmin = std::fmin(v[0][2], std::fmin(v[1][2], v[2][2]));
    const float zmax = std::fmax(v[0][2], std::fmax(v[1][2], v[2][2]));
    // The rows the triangle's z extent covers, clamped into the grid. Example: z from 1.05 to 1.45
    // with bmin z 0 gives rows 5 to 7.
    const int y0 = std::clamp(static_cast<int>((zmin - bmin[2]) * ics), 0, height - 1);
    const int y1 = std::clamp(static_cast<int>((zmax - bmin[2]) * ics), 0, height - 1);
    for (int y = y0; y <= y1; ++y) {
      const float low = bmin[2] + static_cast<float>(y) * kCellSize, high = low + kCellSize;
      // The triangle's x extent within the row: its corners in the row and where its edges
      // cross the row's two borders.
      float min_x = FLT_MAX, max_x = -FLT_MAX;
      for (int k = 0; k < 3; ++k) {
        const float* a = v[k];
        const float* b = v[(k + 1) % 3];
        if (a[2] >= low && a[2] <= high) {
          min_x = std::fmin(min_x, a[0]);
          max_x = std::fmax(max_x, a[0]);
        }
        for (const float border : {low, high}) {
          // The product is negative only when the edge's ends lie strictly on opposite sides of
          // the border. An edge touching or parallel to the border adds nothing here.
          if ((a[2] - border) * (b[2] - border) >= 0.0f) continue;
          // Where the edge crosses z = border, found by linear interpolation along the edge.
          const float x = a[0] + (b[0] - a[0]) * ((border - a[2]) / (b[2] - a[2]));
          min_x = std::fmin(min_x, x);
          max_x = std::fmax(max_x, x);
        }
      }
      if (min_x <= max_x) {
        const int x0 = std::clamp(static_cast<int>((min_x - bmin[0]) * ics), 0, width - 1);
        const int x1 = std::clamp(static_cast<int>((max_x - bmin[0]) * ics), 0, width - 1);
        total += static_cast<uint64_t>(x1 - x0 + 1);
      } else {
        // No x extent was found for this row; it still counts one cell, matching the clip work
        // described above.
        ++total;
      }
      // The caller only needs to know that the limit was passed, so counting stops as soon as it
      // is.
      if (total > limit) return total;
    }
  }
  return total;
}

void FreePolygons() {
  for (_nav_polygon* polygon : nav_polygons) delete polygon;
  nav_polygons.Free();
}

// Frees everything at unload; owners delete their paths before that.
struct _nav_unload {
  // A static object whose destructor frees the mesh when the program ends.
  ~_nav_unload() { FreeNavigationMesh(); }
} nav_unload;

// A polygon descends into the first quadrant whose box wholly holds its x/y bounds, otherwise it
// stays at this node. Bit 0 of j picks the upper x half and bit 1 the upper y half. Children are
// created lazily, up to the fitting one, or all four when none fits.
void InsertIntoQuadtree(_nav_quadtree_node* node, const float bounds[4], _nav_polygon* polygon, uint32_t depth) {
  if (depth < kMaxQuadtreeDepth) {
    const float mid_x = (node->min_x + node->max_x) * 0.5f;
    const float mid_y = (node->min_y + node->max_y) * 0.5f;
    for (int j = 0; j < 4; ++j) {
      _nav_quadtree_node*& child = node->children[j];
      if (!child) {
        child = new _nav_quadtree_node;
        child->min_x = (j & 1) ? mid_x : node->min_x;
        child->max_x = (j & 1) ? node->max_x : mid_x;
        child->min_y = (j & 2) ? mid_y : node->min_y;
        child->max_y = (j & 2) ? node->max_y : mid_y;
      }
      if (child->min_x <= bounds[0] && child->min_y <= bounds[1] && bounds[2] <= child->max_x &&
          bounds[3] <= child->max_y) {
        InsertIntoQuadtree(child, bounds, polygon, depth + 1);
        return;
      }
    }
  }
  node->polygons.Append(polygon);
}

// Scratch of the search, kept between searches. A polygon's node is valid while its stamp is
// the current search's.
struct _search_node {
  // Index of the node it was reached from in search_nodes, or -1 for the goal, where the search
  // starts.
  _nav_polygon* polygon;
  int32_t parent;
  float cost;
  uint32_t sequence;  // order of entry into the open list
  bool closed;
  // The edge shared with the parent, taken from the parent's corners k and k+1. It becomes this
  // step's portal in NavBuildPathPoints.
  _vec3 ends[2];
};

struct _open_entry {
  float cost;
  uint32_t sequence;
  int32_t node;
  // The smallest cost first, the earliest entry among equals.
  bool operator<(const _open_entry& other) const {
    if (cost != other.cost) return cost > other.cost;
    return sequence > other.sequence;
  }
};

std::vector<_search_node> search_nodes;
std::vector<uint32_t> search_stamps;
std::vector<int32_t> search_node_of;
uint32_t search_stamp = 0;
std::vector<_vec3> search_portals;

// A polygon is current only if it sits at its own index in nav_polygons, so a pointer kept from an
// earlier mesh whose slot now holds another polygon is refused.
bool IsCurrentPolygon(const _nav_polygon* polygon) {
  return polygon && polygon->index < nav_polygons.count && nav_polygons[polygon->index] == polygon;
}

// The search runs from goal to start, so following parents from the start node leads to the goal.
// The portals are therefore listed start first: the start point twice, then each shared edge, then
// the goal point twice. Example: a start polygon next to the goal yields three portals.
void NavBuildPathPoints(_nav_path* path, int32_t node, const _vec3& goal_point, const _vec3& start_point) {
  path->points.Clear();
  path->next = 0;
  std::vector<_vec3>& portals = search_portals;
  portals.clear();
  portals.push_back(start_point);
  portals.push_back(start_point);
  for (int32_t n = node; n >= 0; n = search_nodes[n].parent) {
    if (search_nodes[n].parent < 0) {
      portals.push_back(goal_point);
      portals.push_back(goal_point);
    } else {
      portals.push_back(search_nodes[n].ends[0]);
      portals.push_back(search_nodes[n].ends[1]);
    }
  }
  NavStringPull(path, portals.data(), static_cast<uint32_t>(portals.size() / 2));
}

// Twice the signed area of (a, b, c) in the horizontal plane.
float TriangleArea2(const _vec3& a, const _vec3& b, const _vec3& c) {
  const float ax = b.x - a.x, ay = b.y - a.y;
  const float bx = c.x - a.x, by = c.y - a.y;
  // The sign tells on which side of a→b the point c lies in x/y. Height is ignored throughout
  // string pulling.
  return bx * ay - ax * by;
}

bool SamePoint(const _vec3& a, const _vec3& b) {
  const float x = b.x - a.x, y = b.y - a.y;
  // Within 0.001 units horizontally, since the square root of 1e-6 is 0.001.
  return x * x + y * y < 1e-6f;
}

void AppendPoint(_nav_path* path, const _vec3& p) { path->points.Append({p.x, p.y, p.z, 1.0f}); }

}  // namespace

// ---- polygons and the quadtree ----

bool _nav_polygon::Contains(const _vec3& point, float tolerance) const {
  for (const _nav_edge& edge : edges) {
    const float distance = PlaneDistance(edge.plane, point);
    // Edge planes face inward, being flipped toward the centre, so a negative distance means the
    // point is outside that edge. Wall edges allow twice the slack: with -0.1, a point up to 0.1
    // past a shared edge or 0.2 past a wall still counts.
    if (distance < (edge.neighbour ? tolerance : 2.0f * tolerance)) return false;
  }
  return true;
}

_nav_quadtree_node::~_nav_quadtree_node() {
  polygons.Free();
  // Children are owned, so deleting the root frees the whole tree. The polygons are only
  // referenced here; FreePolygons deletes them.
  for (_nav_quadtree_node* child : children) delete child;
}

void NavComputePolygonPlanes(_nav_polygon* polygon) {
  const uint32_t n = polygon->edges.count;
  // The centre is the plain average of the corners; a polygon with no edges keeps the origin.
  _vec3 centre = {0.0f, 0.0f, 0.0f};
  for (const _nav_edge& edge : polygon->edges) {
    const _vec4& v = nav_vertices[edge.vertex];
    centre.x += v.x;
    centre.y += v.y;
    centre.z += v.z;
  }
  if (n) {
    const float inverse = 1.0f / static_cast<float>(n);
    centre = {centre.x * inverse, centre.y * inverse, centre.z * inverse};
  }
  polygon->centre = centre;
  // The polygon's plane is horizontal at the centre's height.
  polygon->plane = {0.0f, 0.0f, 1.0f, -centre.z};
  for (uint32_t i = 0; i < n; ++i) {
    const _vec3 a = Xyz(nav_vertices[polygon->edges[i].vertex]);
    const _vec3 b = Xyz(nav_vertices[polygon->edges[(i + 1) % n].vertex]);
    _vec3 e = {b.x - a.x, b.y - a.y, b.z - a.z};
    // The edge is normalised with its height change, so its horizontal part is shorter than 1.
    // Hence the second normalisation of the perpendicular below.
    NormalizeVec3(e);
    _vec3 normal = {e.y, -e.x, 0.0f};
    NormalizeVec3(normal);
    _plane& plane = polygon->edges[i].plane;
    plane = {normal.x, normal.y, normal.z, -Dot(normal, a)};
    // Flipped so the centre lies on the positive side, which Contains relies on.
    if (PlaneDistance(plane, centre) < 0.0f) plane = {-plane.a, -plane.b, -plane.c, -plane.d};
  }
}

void NavBuildQuadtree(_nav_quadtree_node* node, const float bounds[4], _nav_polygon* polygon) {
  if (node) InsertIntoQuadtree(node, bounds, polygon, 0);
}

void NavComputePolygonBounds(_nav_polygon* polygon) {
  float bounds[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const _nav_edge& edge : polygon->edges) {
    const _vec4& v = nav_vertices[edge.vertex];
    bounds[0] = std::fmin(bounds[0], v.x);
    bounds[1] = std::fmin(bounds[1], v.y);
    bounds[2] = std::fmax(bounds[2], v.x);
    bounds[3] = std::fmax(bounds[3], v.y);
  }
  NavBuildQuadtree(nav_quadtree, bounds, polygon);
}

void NavQuadtreeQuery(_array<_nav_polygon*>& out, const _nav_quadtree_node* node, const _vec3& point,
                      float tolerance) {
  if (!node) return;
  // Children lie inside their node's bounds: a point outside the node is in none of them.
  if (!(node->min_x <= point.x && point.x < node->max_x && node->min_y <= point.y && point.y < node->max_y)) return;
  for (_nav_polygon* polygon : node->polygons)
    if (polygon->Contains(point, tolerance)) out.Append(polygon);
  for (const _nav_quadtree_node* child : node->children) NavQuadtreeQuery(out, child, point, tolerance);
}

_nav_polygon* NavNearestPolygon(const _vec3& point) {
  _array<_nav_polygon*> candidates;
  NavQuadtreeQuery(candidates, nav_quadtree, point, kNearestTolerance);
  _nav_polygon* best = nullptr;
  // A lone candidate is taken whatever its height. Among several, the one whose centre lies least
  // far below the point wins. Example: a point at z 5 with floors at 4 and 0 picks 4 (distance 1
  // against 5); a floor at 5.5 gives -0.5, which passes the -1 limit and wins.
  if (candidates.count == 1) {
    best = candidates[0];
  } else {
    float best_distance = FLT_MAX;
    for (_nav_polygon* polygon : candidates) {
      const float distance = point.z - polygon->centre.z;
      if (distance > kNearestBelowLimit && (!best || distance < best_distance)) {
        best = polygon;
        best_distance = distance;
      }
    }
  }
  candidates.Free();
  return best;
}

void NavPolygonsNear(_array<_nav_polygon*>& out, const _vec3& point, float limit) {
  _array<_nav_polygon*> candidates;
  NavQuadtreeQuery(candidates, nav_quadtree, point, kNearTolerance);
  for (_nav_polygon* polygon : candidates)
    if (std::fabs(point.z - polygon->centre.z) < limit) out.Append(polygon);
  candidates.Free();
}

// ---- building ----

void FreeNavigationMesh() {
  // Polygons go first; the quadtree only references them. The vertices go last.
  FreePolygons();
  delete nav_quadtree;
  nav_quadtree = nullptr;
  nav_vertices.Free();
}

bool BuildNavigationMesh(const _array<_mesh_vertex>& vertices, const _array<uint32_t>& indices, const char* source) {
  if (vertices.count == 0) return false;

  // Recast (x, y, z) = engine (x, z, -y), rounded down to 0.001.
  std::vector<float> points(static_cast<size_t>(vertices.count) * 3);
  // Vertices that are not finite keep their slots in points so indices still line up, but they
  // stay out of the bounds and any triangle using one is skipped.
  std::vector<uint8_t> finite(vertices.count);
  float bmin[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, bmax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  bool any_finite = false;
  for (uint32_t i = 0; i < vertices.count; ++i) {
    const float* p = vertices[i].position;
    const float r[3] = {RoundDown(p[0]), RoundDown(p[2]), RoundDown(-p[1])};
    finite[i] = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]);
    for (int k = 0; k < 3; ++k) points[i * 3 + k] = r[k];
    if (!finite[i]) continue;
    any_finite = true;
    for (int k = 0; k < 3; ++k) {
      bmin[k] = std::fmin(bmin[k], r[k]);
      bmax[k] = std::fmax(bmax[k], r[k]);
    }
  }
  if (!any_finite) {
    engine_log("!error: navigation mesh: no finite vertex, the previous mesh is kept.\n");
    return false;
  }
  std::vector<int> triangles;
  triangles.reserve(indices.count);
  uint32_t skipped = 0;
  // A trailing group of fewer than three indices is ignored.
  for (uint32_t t = 0; t + 2 < indices.count; t += 3) {
    const uint32_t* c = &indices[t];
    if (c[0] >= vertices.count || c[1] >= vertices.count || c[2] >= vertices.count || !finite[c[0]] ||
        !finite[c[1]] || !finite[c[2]]) {
      ++skipped;
      continue;
    }
    for (int k = 0; k < 3; ++k) triangles.push_back(static_cast<int>(c[k]));
  }
  if (skipped) engine_log(".warning: navigation mesh: %u triangles with a bad corner skipped.\n", skipped);

  // The grid size in double first: far-apart geometry must not reach Recast's allocations.
  const double cells_x = std::floor((double(bmax[0]) - double(bmin[0])) / kCellSize + 0.5);
  const double cells_z = std::floor((double(bmax[2]) - double(bmin[2])) / kCellSize + 0.5);
  if (cells_x * cells_z > double(kNavMaxCells) || cells_x > double(kNavMaxCells) || cells_z > double(kNavMaxCells)) {
    engine_log("!error: navigation mesh: %s: %.0f x %.0f cells exceed the limit of %llu, the previous mesh is kept.\n",
               source, cells_x, cells_z, static_cast<unsigned long long>(kNavMaxCells));
    return false;
  }
  int width = 0, height = 0;
  rcCalcGridSize(bmin, bmax, kCellSize, &width, &height);
  // Recast reads outside a heightfield without cells.
  if (width < 1 || height < 1) {
    engine_log("!error: navigation mesh: the geometry spans no cell across, the previous mesh is kept.\n");
    return false;
  }

  // The heightfield's grid (a span pointer and a compact cell for every cell) is made over the
  // geometry's whole extent, however little floor there is: it is charged to the load or call,
  // so its size follows the budget, not only the distance between the farthest floors.
  if (!ChargeLoad(_load_cost::geometry_bytes, uint64_t(width) * uint64_t(height) * kNavBytesPerCell)) {
    engine_log("!error: navigation mesh: %s: %d x %d cells are over the budget, the previous mesh is kept.\n", source,
               width, height);
    return false;
  }

  // Each floor over the same cells adds its own spans, and every later step works through them.
  const uint64_t spans = CountRasterSpans(points, triangles, bmin, width, height, kNavMaxSpans);
  if (spans > kNavMaxSpans) {
    engine_log("!error: navigation mesh: %s: its floors cover more than %llu cells, counted once per floor over a "
               "cell (the limit), the previous mesh is kept.\n",
               source, static_cast<unsigned long long>(kNavMaxSpans));
    return false;
  }

  _recast_build build;
  const char* failed = "";
  if (!RunRecast(build, points, triangles, bmin, bmax, width, height, failed)) {
    engine_log("!error: navigation mesh: %s failed, the previous mesh is kept.\n", failed);
    return false;
  }
  const rcPolyMesh& mesh = *build.mesh;

  // The old mesh is freed only after Recast has succeeded, so each failed build leaves the
  // previous one usable.
  FreeNavigationMesh();
  Reserve(nav_vertices, static_cast<uint32_t>(mesh.nverts));
  float bounds[4] = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < mesh.nverts; ++i) {
    const unsigned short* v = &mesh.verts[i * 3];
    // Back from Recast cells: x and height come from cell size and cell height plus bmin, and
    // engine y is the negated Recast z, undoing the earlier mapping.
    const _vec4 p = {v[0] * mesh.cs + mesh.bmin[0], -(v[2] * mesh.cs + mesh.bmin[2]), v[1] * mesh.ch + mesh.bmin[1],
                     1.0f};
    nav_vertices.Append(p);
    bounds[0] = std::fmin(bounds[0], p.x);
    bounds[1] = std::fmin(bounds[1], p.y);
    bounds[2] = std::fmax(bounds[2], p.x);
    bounds[3] = std::fmax(bounds[3], p.y);
  }
  nav_quadtree = new _nav_quadtree_node;
  nav_quadtree->min_x = bounds[0];
  nav_quadtree->min_y = bounds[1];
  nav_quadtree->max_x = bounds[2];
  nav_quadtree->max_y = bounds[3];

  const int nvp = mesh.nvp;
  // All polygons exist before any edge is filled, so neighbour indices can be turned into pointers
  // in the next loop.
  Reserve(nav_polygons, static_cast<uint32_t>(mesh.npolys));
  for (int i = 0; i < mesh.npolys; ++i) {
    _nav_polygon* polygon = new _nav_polygon;
    polygon->plane = {0.0f, 0.0f, 1.0f, 0.0f};
    polygon->centre = {0.0f, 0.0f, 0.0f};
    // Differs from the current walk stamp, so the next walk may enter it.
    polygon->walk_stamp = nav_walk_stamp - 1;
    polygon->index = static_cast<uint32_t>(i);
    nav_polygons.Append(polygon);
  }
  for (int i = 0; i < mesh.npolys; ++i) {
    const unsigned short* p = &mesh.polys[i * 2 * nvp];
    int n = 0;
    while (n < nvp && p[n] != RC_MESH_NULL_IDX && p[n] < mesh.nverts) ++n;
    _nav_polygon* polygon = nav_polygons[i];
    polygon->edges.Resize(static_cast<uint32_t>(n));
    for (int j = 0; j < n; ++j) {
      // Neighbour indices follow the corner list in the same row, as rcPolyMesh stores them. Any
      // value not below npolys becomes a wall.
      const unsigned short neighbour = p[nvp + j];
      _nav_edge& edge = polygon->edges[j];
      edge.vertex = p[j];
      edge.neighbour = neighbour < mesh.npolys ? nav_polygons[neighbour] : nullptr;
      // A placeholder: neighbour centres are not all computed yet, so distances are filled in the
      // pass below.
      edge.centre_distance = kWallDistance;
    }
    NavComputePolygonPlanes(polygon);
    NavComputePolygonBounds(polygon);
  }
  for (_nav_polygon* polygon : nav_polygons)
    for (_nav_edge& edge : polygon->edges)
      edge.centre_distance = edge.neighbour ? Distance(polygon->centre, edge.neighbour->centre) : kWallDistance;
  return true;
}

void _room_graph::UpdateNavigationMesh() {
  _array<_mesh_vertex> vertices;
  _array<uint32_t> indices;
  _array<_vec4> positions;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    for (int kind : {MESH_LIST_PLAIN, MESH_LIST_MIRROR}) {
      _node_list& list = room->mesh_lists[kind];
      for (_node2* node = list.First(); node; node = list.Next(node)) {
        const _mesh* mesh = dynamic_cast<const _mesh*>(node);
        const _mesh_descriptor* descriptor = mesh ? mesh->descriptor : nullptr;
        if (!descriptor) continue;
        // Fills positions for this mesh, passing its global transform. It is refilled for each
        // mesh.
        descriptor->CopyPositions(positions, &mesh->global);
        // This mesh's indices are shifted by the vertices already gathered.
        const uint32_t base = vertices.count;
        Reserve(vertices, vertices.count + positions.count);
        for (const _vec4& p : positions) {
          _mesh_vertex v = {};
          v.position[0] = p.x;
          v.position[1] = p.y;
          v.position[2] = p.z;
          v.position[3] = 1.0f;
          vertices.Append(v);
        }
        // Only the first index list of each descriptor is used.
        const _fixed_array<uint16_t>& list0 = descriptor->indices[0];
        Reserve(indices, indices.count + list0.count);
        for (uint32_t t = 0; t + 2 < list0.count; t += 3) {
          // A triangle that reaches past its own mesh would join another mesh's vertices.
          if (list0[t] >= positions.count || list0[t + 1] >= positions.count || list0[t + 2] >= positions.count)
            continue;
          for (int k = 0; k < 3; ++k) indices.Append(base + list0[t + k]);
        }
      }
    }
  }
  if (bsp_level && nav_level_hooks.gather_geometry) nav_level_hooks.gather_geometry(bsp_level, vertices, indices);
  // The result is not checked; on failure the previous mesh stays. The BSP level's path or "the
  // rooms" names the source in the log messages.
  BuildNavigationMesh(vertices, indices, bsp_level ? bsp_level->path.text : "the rooms");
  vertices.Free();
  indices.Free();
  positions.Free();
}

// ---- search ----

_nav_path* NavSearch(_nav_polygon* start, _nav_polygon* goal, const _vec3& start_point, const _vec3& goal_point) {
  if (!IsCurrentPolygon(start) || !IsCurrentPolygon(goal)) return nullptr;
  // The scratch arrays follow the polygon count; they are reset when it changes, as after a
  // rebuild.
  if (search_stamps.size() != nav_polygons.count) {
    search_stamps.assign(nav_polygons.count, 0);
    search_node_of.assign(nav_polygons.count, -1);
    search_stamp = 0;
  }
  // On wraparound old stamps could match again, so all are cleared and counting restarts at 1.
  if (++search_stamp == 0) {
    std::fill(search_stamps.begin(), search_stamps.end(), 0);
    search_stamp = 1;
  }
  search_nodes.clear();
  std::priority_queue<_open_entry> open;
  uint32_t sequence = 0;
  auto add_node = [&](_nav_polygon* polygon, int32_t parent, float cost, const _vec3* ends) {
    _search_node node = {polygon, parent, cost, sequence++, false, {{0, 0, 0}, {0, 0, 0}}};
    if (ends) {
      node.ends[0] = ends[0];
      node.ends[1] = ends[1];
    }
    const int32_t index = static_cast<int32_t>(search_nodes.size());
    search_nodes.push_back(node);
    search_stamps[polygon->index] = search_stamp;
    search_node_of[polygon->index] = index;
    // The goal's cost of 0 is always pushed. A node costed at the wall distance is recorded but
    // never opened.
    if (cost < kWallDistance) open.push({cost, node.sequence, index});
  };
  add_node(goal, -1, 0.0f, nullptr);

  // The path registers itself in nav_paths at once, and is deleted again below if no route reached
  // the start.
  _nav_path* path = new _nav_path;
  while (!open.empty()) {
    const _open_entry top = open.top();
    open.pop();
    _search_node& picked = search_nodes[top.node];
    // Entries left behind by a lowered cost or a closed node.
    if (picked.closed || picked.cost != top.cost) continue;
    if (picked.polygon == start) {
      NavBuildPathPoints(path, top.node, goal_point, start_point);
      break;
    }
    picked.closed = true;
    _nav_polygon* polygon = picked.polygon;
    const uint32_t n = polygon->edges.count;
    for (uint32_t k = 0; k < n; ++k) {
      const _nav_edge& edge = polygon->edges[k];
      _nav_polygon* neighbour = edge.neighbour;
      if (!neighbour) continue;
      const bool known = search_stamps[neighbour->index] == search_stamp;
      const int32_t existing = known ? search_node_of[neighbour->index] : -1;
      if (existing >= 0 && search_nodes[existing].closed) continue;
      // A node's cost is the weighted straight-line distance from its centre to the start plus the
      // step across this edge. The parent's cost is not added.
      const float cost = kSearchCostWeight * Distance(neighbour->centre, start_point) + edge.centre_distance;
      const _vec3 ends[2] = {Xyz(nav_vertices[edge.vertex]), Xyz(nav_vertices[polygon->edges[(k + 1) % n].vertex])};
      if (existing < 0) {
        add_node(neighbour, top.node, cost, ends);
      } else if (cost < search_nodes[existing].cost) {
        _search_node& node = search_nodes[existing];
        node.cost = cost;
        node.parent = top.node;
        node.ends[0] = ends[0];
        node.ends[1] = ends[1];
        open.push({cost, node.sequence, existing});
      }
    }
  }
  // Points exist only if the start was popped. Otherwise the open list ran dry without reaching
  // it. When start and goal are the same polygon, the goal is popped first and the path is the
  // start then the goal point.
  if (path->points.count == 0) {
    delete path;
    return nullptr;
  }
  return path;
}

void NavStringPull(_nav_path* path, const _vec3* portals, uint32_t count) {
  if (count == 0) return;
  // Portal i: left portals[2 i], right portals[2 i + 1].
  _vec3 apex = portals[0], left = portals[0], right = portals[1];
  uint32_t apex_index = 0, left_index = 0, right_index = 0;
  const uint32_t first_point = path->points.count;
  AppendPoint(path, apex);
  for (uint32_t i = 1; i < count; ++i) {
    const _vec3& new_left = portals[2 * i];
    const _vec3& new_right = portals[2 * i + 1];
    if (TriangleArea2(apex, right, new_right) <= 0.0f) {
      if (SamePoint(apex, right) || TriangleArea2(apex, left, new_right) > 0.0f) {
        right = new_right;
        right_index = i;
      } else {
        // The right side crossed the left: the left end is a corner.
        AppendPoint(path, left);
        apex = left;
        apex_index = left_index;
        right = left = apex;
        left_index = right_index = apex_index;
        i = apex_index;
        continue;
      }
    }
    if (TriangleArea2(apex, left, new_left) >= 0.0f) {
      if (SamePoint(apex, left) || TriangleArea2(apex, right, new_left) < 0.0f) {
        left = new_left;
        left_index = i;
      } else {
        AppendPoint(path, right);
        apex = right;
        apex_index = right_index;
        right = left = apex;
        left_index = right_index = apex_index;
        i = apex_index;
        continue;
      }
    }
  }
  // A goal in sight of the last corner has just been taken as a corner itself: once is enough.
  const _vec3& goal = portals[2 * (count - 1)];
  const _vec4& last = path->points[path->points.count - 1];
  if (path->points.count - first_point >= 2 && last.x == goal.x && last.y == goal.y && last.z == goal.z) return;
  AppendPoint(path, goal);
}

// Every start/goal polygon pair is tried in order until one search succeeds.
_nav_path* NavFindPath(const _vec3& from, const _vec3& to) {
  _array<_nav_polygon*> starts, goals;
  NavPolygonsNear(starts, from, kEndpointSearchLimit);
  NavPolygonsNear(goals, to, kEndpointSearchLimit);
  _nav_path* path = nullptr;
  for (uint32_t s = 0; s < starts.count && !path; ++s)
    for (uint32_t g = 0; g < goals.count && !path; ++g) path = NavSearch(starts[s], goals[g], from, to);
  starts.Free();
  goals.Free();
  return path;
}

float NavRandom() {
  // Wraps modulo 2^32. The top 23 bits become the mantissa under the exponent of 1.0, giving a
  // float in [1, 2), so the result lies in [0, 1).
  nav_random_seed *= 16807u;
  const uint32_t bits = (nav_random_seed >> 9) | 0x3F800000u;
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value - 1.0f;
}

_nav_path* NavRandomWalkPath(const _vec3& from) {
  _nav_polygon* first = NavNearestPolygon(from);
  if (!first) return nullptr;
  // The walk goes through polygons it has not yet entered, picking exits at random. It stops at a
  // dead end or once the summed centre distances reach the target.
  const float target_length = kWalkBaseLength + kWalkExtraLength * NavRandom();
  float walked = 0.0f;
  _nav_polygon* current = first;
  std::vector<const _nav_edge*> exits;
  for (;;) {
    current->walk_stamp = nav_walk_stamp;
    exits.clear();
    for (const _nav_edge& edge : current->edges)
      if (edge.neighbour && edge.neighbour->walk_stamp != nav_walk_stamp) exits.push_back(&edge);
    if (exits.empty()) break;
    const float n = static_cast<float>(exits.size());
    // Example: 3 exits give 2.5 × [0, 1), so choices 0, 1 and 2, with the last half as likely. The
    // clamp guards the top end.
    size_t choice = static_cast<size_t>((n - 0.5f) * NavRandom());
    if (choice >= exits.size()) choice = exits.size() - 1;
    current = exits[choice]->neighbour;
    walked += exits[choice]->centre_distance;
    if (walked >= target_length) break;
  }
  // Raised after the walk, so the polygons it marked are free to enter on the next walk.
  ++nav_walk_stamp;
  // A searched path from the start point to the centre of the polygon where the walk stopped. When
  // no exit existed, that is the first polygon itself.
  return NavSearch(first, current, from, current->centre);
}

// ---- paths ----

_nav_path::_nav_path() { nav_paths.Append(this); }

_nav_path::~_nav_path() {
  nav_paths.Remove(this);
  points.Free();
}

// Returns -1 for an empty path. It returns 1 with a horizontal unit direction toward the next
// point; that point is passed once it is closer than arrival, but the direction still aims at it
// this call. It returns 0 with a zero direction once every point is passed, leaving target on the
// last point. Points straight above or below the position are skipped.
int32_t _nav_path::Steer(const _vec3& position, _vec3& direction, float arrival) {
  direction = {0.0f, 0.0f, 0.0f};
  if (points.count == 0) return -1;
  while (next < points.count) {
    const _vec4& p = points[next];
    target = {p.x, p.y, p.z};
    const float x = p.x - position.x, y = p.y - position.y;
    const float length = std::sqrt(x * x + y * y);
    if (length != 0.0f) {
      direction = {x / length, y / length, 0.0f};
      if (length < arrival) ++next;
      return 1;
    }
    ++next;
  }
  const _vec4& last = points[points.count - 1];
  target = {last.x, last.y, last.z};
  return 0;
}

// Counts narrowed to int32.
int32_t GetNavMeshVertexArrayCount() { return static_cast<int32_t>(nav_vertices.count); }
int32_t GetNavMeshPolygonArrayCount() { return static_cast<int32_t>(nav_polygons.count); }
