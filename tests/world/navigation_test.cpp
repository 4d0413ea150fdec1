/*
 * Tests the navigation mesh built from room floors, and the queries run on it: path finding,
 * random walks, nearest-polygon lookup, polygon containment and steering. It also checks that
 * unusable, oversized or over-budget input is refused and the previous mesh kept. Each test builds
 * rooms through the fixture, calls UpdateNavigationMesh or BuildNavigationMesh, then reads the
 * shared globals nav_polygons, nav_vertices, nav_quadtree and nav_paths. The fixture clears every
 * room and the mesh before and after each test and sets nav_random_seed to 1, so random walks
 * repeat.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/load_budget.h"
#include "support/bsp_writer.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "world/bsp_level.h"
#include "world/navigation_rooms.h"
#include "world/navigation_test_support.h"

namespace {

using nav_test::Floor;
using nav_test::NavFixture;
using nav_test::PathPtr;
using nav_test::Points;
using nav_test::Ramp;
using tamber_test::LogCapture;

// Horizontal distance only: path corners carry the mesh height, so comparing them with a point at
// z 0 must ignore z.
float Distance2d(const _vec3& a, const _vec3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Inside the L shrunk by margin.
bool InsideL(const _vec4& p, float margin) {
  // The foot (0,0)-(20,4) shrunk by margin; with margin 0.4 it takes x in [0.4, 19.6] and y in
  // [0.4, 3.6].
  const bool in_foot = p.x >= margin && p.x <= 20 - margin && p.y >= margin && p.y <= 4 - margin;
  // The leg (16,4)-(20,20) is extended down to y = margin, so a point in the overlap of foot and
  // leg passes through either test.
  const bool in_leg = p.x >= 16 + margin && p.x <= 20 - margin && p.y >= margin && p.y <= 20 - margin;
  return in_foot || in_leg;
}

class Navigation : public NavFixture {};

TEST_F(Navigation, LShapedFloorGivesFivePolygonsAndAPathRoundTheInnerCorner) {
  BuildL();
  // These counts pin the polygon and vertex split the builder gives for this L; any change to the
  // builder's splitting shows here first.
  EXPECT_EQ(GetNavMeshPolygonArrayCount(), 5);
  EXPECT_EQ(GetNavMeshVertexArrayCount(), 11);
  for (const _vec4& v : nav_vertices) {
    // Vertices sit 0.1 above the floor plane z 0; the same lift gives 7.1 and 3.1 in the tests
    // further down.
    EXPECT_NEAR(v.z, 0.1f, 1e-5f);
    // Each vertex is pulled at least 0.4 in from every wall, less a float tolerance.
    EXPECT_TRUE(InsideL(v, 0.4f - 1e-4f)) << v.x << " " << v.y;
  }
  // Every polygon is reachable from every other: the graph is one piece.
  for (const _nav_polygon* polygon : nav_polygons) {
    EXPECT_NEAR(polygon->centre.z, 0.1f, 1e-5f);
    for (const _nav_edge& edge : polygon->edges) {
      // An edge runs from its own vertex to the next edge's vertex, as the containment test
      // further down reads it.
      EXPECT_LT(edge.vertex, nav_vertices.count);
      if (edge.neighbour) {
        EXPECT_GT(edge.centre_distance, 0.0f);
        // Edge planes are vertical (no z term), so they separate points by x and y only.
        EXPECT_FLOAT_EQ(edge.plane.c, 0.0f);
        // The inside is the positive side of every edge plane.
        EXPECT_GT(PlaneDistance(edge.plane, polygon->centre), 0.0f);
      } else {
        // A wall edge, with no neighbour, carries FLT_MAX as its centre distance.
        EXPECT_EQ(edge.centre_distance, 3.4028235e38f);
      }
    }
  }

  // Start in the foot and end at the top of the leg, so the path must turn at the inner corner
  // (16, 4).
  PathPtr path(NavFindPath({2, 2, 0}, {18, 18, 0}));
  ASSERT_NE(path, nullptr);
  const std::vector<_vec3> points = Points(path.get());
  // Start, two points near the inner corner, and end; the ends keep the exact x and y that were
  // asked for.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].x, 2.0f);
  EXPECT_EQ(points[0].y, 2.0f);
  EXPECT_LT(Distance2d(points[1], {16, 4, 0}), 0.5f);
  EXPECT_LT(Distance2d(points[2], {16, 4, 0}), 0.5f);
  EXPECT_EQ(points[3].x, 18.0f);
  EXPECT_EQ(points[3].y, 18.0f);
  // A new path joins the live list, and it is the only path in it.
  EXPECT_EQ(nav_paths.First(), path.get());
}

TEST_F(Navigation, RampsJoinFloorsUpToTheWalkableSlope) {
  struct Case {
    float degrees;
    bool joined;
  } cases[] = {{45.0f, true}, {60.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    room_graph.DeleteAllRooms();
    const float rise = 4.0f;
    // run = rise / tan(angle): 45 degrees gives a run of 4, while 60 degrees gives about 2.31, a
    // slope too steep to walk.
    const float run = rise / std::tan(c.degrees * 3.14159265f / 180.0f);
    // The ramp starts where the lower floor ends (x 10), and the upper floor starts at 10 + run,
    // so the three quads meet edge to edge.
    Room("nav_ramp", {Floor(0, 0, 10, 6, 0), Ramp(10, 0, 6, 0, run, rise), Floor(10 + run, 0, 20 + run, 6, rise)});
    room_graph.UpdateNavigationMesh();
    ASSERT_GT(GetNavMeshPolygonArrayCount(), 0);
    PathPtr path(NavFindPath({2, 3, 0}, {18 + run, 3, rise}));
    EXPECT_EQ(path != nullptr, c.joined);
    if (path) {
      // The last point keeps the z of the requested end, which is rise.
      EXPECT_NEAR(path->points[path->points.count - 1].z, rise, 1e-5f);
    }
  }
}

TEST_F(Navigation, DoorsJoinAGridOfClosedRoomsAndCeilingsGiveNoFloor) {
  auto shell = nav_test::GridRoomDescriptor("nav_grid_shell.mesh#0");
  // Three by three closed rooms of 10 units, joined by doors; ceilings are part of each room's
  // mesh.
  nav_test::BuildRoomGrid(shell.get(), 3);
  room_graph.UpdateNavigationMesh();
  ASSERT_GT(GetNavMeshPolygonArrayCount(), 0);
  // No vertex lies at ceiling height, so ceilings produced no polygons.
  for (const _vec4& v : nav_vertices) EXPECT_NEAR(v.z, 0.1f, 1e-4f);
  PathPtr path(NavFindPath({2, 2, 0}, {28, 28, 0}));
  ASSERT_NE(path, nullptr);
  // Every leg runs through doors: from a room's middle band to the next one's.
  const std::vector<_vec3> points = Points(path.get());
  EXPECT_GT(points.size(), 2u);
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    // The position within the point's own 10-unit room.
    const float x = std::fmod(points[i].x, 10.0f), y = std::fmod(points[i].y, 10.0f);
    // A corner point within 0.6 of a wall must be at a door: never near two walls at once, and
    // within 1 of the wall's middle at 5.
    const bool near_wall_x = x < 0.6f || x > 9.4f, near_wall_y = y < 0.6f || y > 9.4f;
    EXPECT_FALSE(near_wall_x && near_wall_y) << points[i].x << " " << points[i].y;
    if (near_wall_x) {
      EXPECT_NEAR(y, 5.0f, 1.0f);
    }
    if (near_wall_y) {
      EXPECT_NEAR(x, 5.0f, 1.0f);
    }
  }
  room_graph.DeleteAllRooms();
}

TEST_F(Navigation, TheHeightfieldIsChargedToTheCall) {
  // Two small floors far apart: the grid between them is what the build would make.
  Room("nav_far_a", {Floor(0, 0, 4, 4, 0)});
  Room("nav_far_b", {Floor(300, 300, 304, 304, 0)});
  // The current geometry_bytes rule is saved so it can be put back after the call.
  const _load_allowance kept = LoadBudgetRule(_load_cost::geometry_bytes);
  // A limit of 1 << 20 = 1048576 bytes, the figure the warning quotes.
  SetLoadBudgetRule(_load_cost::geometry_bytes, {uint64_t(1) << 20, 0, 1});
  LogCapture log;
  tamber_test::Lua("UpdateNavigationMesh()");
  // Restored before the checks, so the second call below runs under the normal budget.
  SetLoadBudgetRule(_load_cost::geometry_bytes, kept);
  EXPECT_EQ(GetNavMeshPolygonArrayCount(), 0);
  EXPECT_TRUE(log.Contains("!warning: UpdateNavigationMesh makes more than 1048576 bytes")) << log.All();
  EXPECT_TRUE(log.Contains("cells are over the budget, the previous mesh is kept")) << log.All();
  // Under the restored budget the same rooms build.
  tamber_test::Lua("UpdateNavigationMesh()");
  EXPECT_GT(GetNavMeshPolygonArrayCount(), 0);
  room_graph.DeleteAllRooms();
}

TEST_F(Navigation, MirrorFloorsCountAndRoomsPlaceTheirMeshes) {
  _room_graph_node* room = Room("nav_mirror", {Floor(0, 0, 10, 10, 0)});
  const _vec3 offset = {100, 50, 7};
  // Floor (0,0)-(10,10) offset by (100, 50, 7) puts its centre at (105, 55) and its lift at 7 +
  // 0.1 = 7.1.
  room->SetPlacement(&offset, nullptr);
  room->UpdateBounds();
  _mesh* floor = dynamic_cast<_mesh*>(room->mesh_lists[MESH_LIST_PLAIN].First());
  ASSERT_NE(floor, nullptr);
  // A mirror floor leaves the plain mesh list, yet it still yields a polygon.
  ASSERT_TRUE(floor->EnableMirror());
  ASSERT_EQ(room->mesh_lists[MESH_LIST_PLAIN].Count(), 0u);
  room_graph.UpdateNavigationMesh();
  ASSERT_EQ(GetNavMeshPolygonArrayCount(), 1);
  const _vec3 centre = nav_polygons[0]->centre;
  EXPECT_NEAR(centre.x, 105.0f, 0.01f);
  EXPECT_NEAR(centre.y, 55.0f, 0.01f);
  EXPECT_NEAR(centre.z, 7.1f, 1e-4f);
}

TEST_F(Navigation, SeparateFloorsHaveNoPathAndAWalkStaysOnItsFloor) {
  Room("nav_islands", {Floor(0, 0, 10, 10, 0), Floor(20, 0, 30, 10, 0)});
  room_graph.UpdateNavigationMesh();
  // The two floors share no edge, so no path links them.
  EXPECT_EQ(NavFindPath({5, 5, 0}, {25, 5, 0}), nullptr);

  auto walk = [](uint32_t seed) {
    // The seed is set before each walk, so two walks from the same seed must match point for
    // point.
    nav_random_seed = seed;
    PathPtr path(NavRandomWalkPath({5, 5, 0}));
    return Points(path.get());
  };
  for (uint32_t seed : {1u, 7u, 12345u}) {
    const std::vector<_vec3> first = walk(seed);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].x, 5.0f);
    // The walk never crosses to the second floor, which starts at x 20.
    for (const _vec3& p : first) EXPECT_LE(p.x, 10.0f);
    const std::vector<_vec3> again = walk(seed);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(again[i].x, first[i].x);
      EXPECT_EQ(again[i].y, first[i].y);
    }
  }
  // A start over no floor gives no walk.
  EXPECT_EQ(NavRandomWalkPath({50, 50, 0}), nullptr);
}

TEST_F(Navigation, TheFirstWalkOfAFreshMeshLeavesItsStartPolygon) {
  BuildL();
  PathPtr path(NavRandomWalkPath({2, 2, 0}));
  ASSERT_NE(path, nullptr);
  const _vec4& end = path->points[path->points.count - 1];
  // With the fixture's seed of 1, the walk ends in a polygon other than the one it started in.
  EXPECT_NE(NavNearestPolygon({end.x, end.y, end.z}), NavNearestPolygon({2, 2, 0}));
}

TEST_F(Navigation, ContainsAcceptsPointsJustOutsideSharedEdgesAndTwiceAsFarOutsideWalls) {
  BuildL();
  struct Case {
    float outside;
    bool shared_edge, wall;
  } cases[] = {{0.05f, true, true}, {0.15f, false, true}, {0.25f, false, false}};
  bool saw_shared = false, saw_wall = false;
  for (const _nav_polygon* polygon : nav_polygons) {
    const uint32_t n = polygon->edges.count;
    for (uint32_t k = 0; k < n; ++k) {
      const _nav_edge& edge = polygon->edges[k];
      const _vec4& a = nav_vertices[edge.vertex];
      const _vec4& b = nav_vertices[polygon->edges[(k + 1) % n].vertex];
      (edge.neighbour ? saw_shared : saw_wall) = true;
      for (const Case& c : cases) {
        // From the edge's midpoint, c.outside across the edge.
        const _vec3 p = {(a.x + b.x) * 0.5f - edge.plane.a * c.outside, (a.y + b.y) * 0.5f - edge.plane.b * c.outside,
                         a.z};
        EXPECT_EQ(polygon->Contains(p, -0.1f), edge.neighbour ? c.shared_edge : c.wall)
            << "polygon " << polygon->index << " edge " << k << " outside " << c.outside;
      }
    }
  }
  EXPECT_TRUE(saw_shared && saw_wall);
}

TEST_F(Navigation, PointsOutsideTheQuadtreeNeverFindAPolygon) {
  BuildL();
  const _nav_quadtree_node& root = *nav_quadtree;
  const float y = 2.0f;
  struct Case {
    float x;
    bool found;
  } cases[] = {{root.min_x - 0.01f, false}, {root.min_x, true}, {root.min_x + 0.01f, true}, {root.max_x, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const _vec3 p = {c.x, y, 0.1f};
    // Every such point lies within the lookup's reach of a wall.
    bool within_reach = false;
    // Every case lies within Contains' reach of some polygon, so a null below comes from the
    // quadtree bounds alone.
    for (const _nav_polygon* polygon : nav_polygons) within_reach |= polygon->Contains(p, -0.1f);
    EXPECT_TRUE(within_reach);
    EXPECT_EQ(NavNearestPolygon(p) != nullptr, c.found);
  }
}

TEST_F(Navigation, NearestPolygonPrefersTheFloorJustBelowAndTheFirstFoundOnATie) {
  Room("nav_stack", {Floor(0, 0, 10, 10, 0), Floor(0, 0, 10, 10, 3)});
  room_graph.UpdateNavigationMesh();
  struct Case {
    float z;
    float expected_floor;
  } cases[] = {{3.2f, 3.1f}, {2.5f, 3.1f}, {0.5f, 0.1f}, {-0.5f, 0.1f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    const _nav_polygon* nearest = NavNearestPolygon({5, 5, c.z});
    ASSERT_NE(nearest, nullptr);
    EXPECT_NEAR(nearest->centre.z, c.expected_floor, 1e-4f);
  }
  EXPECT_EQ(NavNearestPolygon({5, 5, -2.0f}), nullptr);

  // Beside a shared edge two polygons at the same height hold the point: the first one found wins
  // a tie.
  room_graph.DeleteAllRooms();
  // At this height the polygons' vertices, and so their centres, come out at exactly 2.
  const float z = 1.9f;
  // Four floors round a hole; each is split into polygons whose shared edges are tested below.
  Room("nav_ring", {Floor(0, 0, 20, 4, z), Floor(0, 16, 20, 20, z), Floor(0, 4, 4, 16, z), Floor(16, 4, 20, 16, z)});
  room_graph.UpdateNavigationMesh();
  bool tie_seen = false;
  for (const _nav_polygon* polygon : nav_polygons) {
    const uint32_t n = polygon->edges.count;
    for (uint32_t k = 0; k < n; ++k) {
      const _nav_edge& edge = polygon->edges[k];
      if (!edge.neighbour) continue;
      const _vec4& a = nav_vertices[edge.vertex];
      const _vec4& b = nav_vertices[polygon->edges[(k + 1) % n].vertex];
      // 0.01 outside a shared edge at height 2, inside the reach of both polygons.
      const _vec3 p = {(a.x + b.x) * 0.5f - edge.plane.a * 0.01f, (a.y + b.y) * 0.5f - edge.plane.b * 0.01f, 2.0f};
      _array<_nav_polygon*> candidates;
      NavQuadtreeQuery(candidates, nav_quadtree, p, -0.1f);
      // Only points held by exactly two polygons are checked; the query returns them in quadtree
      // order.
      if (candidates.count == 2) {
        // Centres are means of their vertices, so equal heights are not always equal floats.
        const bool tie = candidates[0]->centre.z == candidates[1]->centre.z;
        tie_seen |= tie;
        const bool second_lower = candidates[1]->centre.z > candidates[0]->centre.z;
        // NavNearestPolygon picks candidates[1] only when its centre is higher than candidates[0];
        // on equal centres it picks the first found.
        EXPECT_EQ(NavNearestPolygon(p), candidates[second_lower ? 1 : 0]);
      }
      candidates.Free();
    }
  }
  // The height 1.9 was chosen so that at least one exact tie occurs and the tie rule is exercised.
  EXPECT_TRUE(tie_seen);
}

TEST_F(Navigation, APathInsideOnePolygonIsItsTwoEnds) {
  Room("nav_square", {Floor(0, 0, 10, 10, 0)});
  room_graph.UpdateNavigationMesh();
  ASSERT_EQ(GetNavMeshPolygonArrayCount(), 1);
  // Both ends in the one polygon; the end 0.2 above the floor still counts as on it.
  PathPtr path(NavFindPath({2, 3, 0}, {7, 8, 0.2f}));
  ASSERT_NE(path, nullptr);
  const std::vector<_vec3> points = Points(path.get());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, 2.0f);
  EXPECT_EQ(points[0].y, 3.0f);
  EXPECT_EQ(points[1].x, 7.0f);
  EXPECT_EQ(points[1].z, 0.2f);
  // Ends further than 5 above or below the floor are on no floor.
  EXPECT_EQ(NavFindPath({2, 3, 6}, {7, 8, 0}), nullptr);
}

TEST_F(Navigation, SteerReturnsOnePerPointWithinReachThenZero) {
  _nav_path path;
  _vec3 direction = {9, 9, 9};
  // A path with no points gives -1.
  EXPECT_EQ(path.Steer({0, 0, 0}, direction, 1.0f), -1);

  // Four points: 0.5 along +x, 0.5 along +y, 3 straight overhead, and 0.5 along -x.
  for (const _vec4& p : {_vec4{0.5f, 0, 0, 1}, _vec4{0, 0.5f, 0, 1}, _vec4{0, 0, 3, 1}, _vec4{-0.5f, 0, 0, 1}})
    path.points.Append(p);
  struct Step {
    int32_t result;
    _vec3 direction;
    uint32_t next;
  } steps[] = {
      {1, {1, 0, 0}, 1}, {1, {0, 1, 0}, 2},
      // The point straight overhead is no step: it is passed over.
      {1, {-1, 0, 0}, 4}, {0, {0, 0, 0}, 4}, {0, {0, 0, 0}, 4}};
  // With reach 1, each point within reach is passed in one call and the direction is the unit
  // vector towards it; the overhead point is skipped, so next goes from 2 to 4; after the last
  // point each call gives 0 and a zero direction.
  for (const Step& s : steps) {
    EXPECT_EQ(path.Steer({0, 0, 0}, direction, 1.0f), s.result);
    EXPECT_EQ(direction.x, s.direction.x);
    EXPECT_EQ(direction.y, s.direction.y);
    EXPECT_EQ(direction.z, s.direction.z);
    EXPECT_EQ(path.next, s.next);
  }
  // The target stays at the last point steered at.
  EXPECT_EQ(path.target.x, -0.5f);

  // A far point is steered at without being passed.
  _nav_path far;
  far.points.Append({10, 0, 0, 1});
  // A point 10 away is beyond reach: the call steers at it, gives 1, and next stays 0.
  EXPECT_EQ(far.Steer({0, 0, 0}, direction, 1.0f), 1);
  EXPECT_EQ(far.next, 0u);
  EXPECT_EQ(far.target.x, 10.0f);
}

TEST_F(Navigation, PathsJoinAndLeaveTheLiveList) {
  EXPECT_EQ(nav_paths.Count(), 0u);
  {
    _nav_path a, b;
    EXPECT_EQ(nav_paths.Count(), 2u);
    // Paths join the list in construction order and leave it when destroyed.
    EXPECT_EQ(nav_paths.First(), &a);
  }
  EXPECT_EQ(nav_paths.Count(), 0u);
}

TEST_F(Navigation, UnusableInputKeepsThePreviousMesh) {
  BuildL();
  const int32_t polygons = GetNavMeshPolygonArrayCount(), vertices = GetNavMeshVertexArrayCount();
  ASSERT_GT(polygons, 0);
  auto unchanged = [&] {
    EXPECT_EQ(GetNavMeshPolygonArrayCount(), polygons);
    EXPECT_EQ(GetNavMeshVertexArrayCount(), vertices);
  };

  room_graph.DeleteAllRooms();
  // With no rooms there are no vertices, and the L built above stays.
  room_graph.UpdateNavigationMesh();  // no rooms, no vertices
  unchanged();
  _array<_mesh_vertex> none;
  _array<uint32_t> no_indices;
  // Empty arrays are refused outright.
  EXPECT_FALSE(BuildNavigationMesh(none, no_indices));
  unchanged();

  // Two floors 10 km apart would need billions of cells.
  LogCapture log;
  // Two tiny floors 10 km apart cost exactly one error line and no build.
  Room("nav_far", {Floor(0, 0, 1, 1, 0), Floor(10000, 10000, 10001, 10001, 0)});
  room_graph.UpdateNavigationMesh();
  unchanged();
  EXPECT_EQ(log.Count("!error: navigation mesh:"), 1u) << log.All();

  // A lone wall in the plane x = 5: no cell across.
  log.Clear();
  room_graph.DeleteAllRooms();
  // A vertical quad gives no walkable cell, so the build fails.
  Room("nav_wall", {{{{5, 0, 0}, {5, 4, 0}, {5, 4, 3}, {5, 0, 3}}}});
  room_graph.UpdateNavigationMesh();
  unchanged();
  EXPECT_EQ(log.Count("!error: navigation mesh:"), 1u) << log.All();

  // Nothing but non-finite corners.
  log.Clear();
  _array<_mesh_vertex> bad;
  _array<uint32_t> triangle;
  for (uint32_t i = 0; i < 3; ++i) {
    _mesh_vertex v = {};
    // One NaN corner and two infinite ones: no usable triangle remains.
    v.position[0] = i == 0 ? NAN : INFINITY;
    bad.Append(v);
    triangle.Append(i);
  }
  EXPECT_FALSE(BuildNavigationMesh(bad, triangle));
  unchanged();
  EXPECT_EQ(log.Count("!error: navigation mesh:"), 1u) << log.All();
  bad.Free();
  triangle.Free();
}

// n floors of side x side units stacked 2 units apart.
std::vector<nav_test::Quad> Stack(int n, float side) {
  std::vector<nav_test::Quad> floors;
  // Floor i lies at height 2i, so a stack of 3 spans z 0, 2 and 4.
  for (int i = 0; i < n; ++i) floors.push_back(Floor(0, 0, side, side, 2.0f * static_cast<float>(i)));
  return floors;
}

TEST_F(Navigation, StackedFloorsCountOncePerFloorAndOverTheLimitAreRefusedBeforeAnyIsMade) {
  // A floor of 20 x 20 units covers 100 x 100 cells (some 10,200 as clipped): 1,700 floors of
  // it pass the limit of 4096 x 4096 though each one alone is small.
  const struct {
    const char* what;
    int floors;
    float side;
    bool built;
  } cases[] = {
      {"three floors", 3, 20.0f, true},
      {"floors over the limit", 1700, 20.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room_graph.DeleteAllRooms();
    // The mesh is freed and the L rebuilt first, so the refused case has a known previous mesh to
    // keep.
    FreeNavigationMesh();
    BuildL();
    const int32_t polygons = GetNavMeshPolygonArrayCount();
    ASSERT_GT(polygons, 0);
    room_graph.DeleteAllRooms();
    Room("nav_stack", Stack(c.floors, c.side));
    LogCapture log;
    room_graph.UpdateNavigationMesh();
    if (c.built) {
      // Every floor of the stack has polygons of its own.
      std::set<float> heights;
      for (const _nav_polygon* polygon : nav_polygons) heights.insert(polygon->centre.z);
      // Distinct centre heights equal the floor count, so each floor kept polygons of its own.
      EXPECT_EQ(heights.size(), static_cast<size_t>(c.floors));
      EXPECT_EQ(log.Count("!error: navigation mesh:"), 0u) << log.All();
      continue;
    }
    EXPECT_EQ(GetNavMeshPolygonArrayCount(), polygons);
    EXPECT_EQ(log.Count("!error: navigation mesh: the rooms: its floors cover more than 16777216 cells"), 1u)
        << log.All();
    // The refusal is the only line logged; the rooms are named "the rooms".
    EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  }
}

TEST_F(Navigation, ALevelOfStackedFloorsIsRefusedByName) {
  tamber_test::BspDescription level = tamber_test::SmallLevel();
  // 1,700 floors of 20 x 20 units, all listed in the first leaf; the lightmap is left out.
  level.vertices.clear();
  level.surfaces.clear();
  level.leaf_surfaces.clear();
  level.indices = {0, 1, 2, 0, 2, 3};
  for (int q = 0; q < 1700; ++q) {
    for (int c = 0; c < 4; ++c) {
      tamber_test::BspVertex v;
      // Corners c = 0..3 give (0,0), (20,0), (20,20), (0,20) counter-clockwise, at height 2q.
      v.position = {(c == 1 || c == 2) ? 20.0f : 0.0f, c >= 2 ? 20.0f : 0.0f, 2.0f * static_cast<float>(q)};
      level.vertices.push_back(v);
    }
    tamber_test::BspSurface s;
    // Each surface has its own four vertices and draws the shared six indices as two triangles.
    s.first_vertex = 4 * q;
    s.vertex_count = 4;
    s.index_count = 6;
    level.surfaces.push_back(s);
    level.leaf_surfaces.push_back(q);
  }
  // Leaf 0 lists every surface, leaf 1 none, and model 0 covers all 1,700.
  level.leaves[0].leaf_surface_count = 1700;
  level.leaves[1].leaf_surface_count = 0;
  level.models[0].surface_count = 1700;
  level.lightmaps.clear();
  const std::filesystem::path dir = std::filesystem::path(tamber_test::DataRoot()) / "nav_stack" / "maps";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "tower.bsp", std::ios::binary) << tamber_test::WriteIBSP(level);

  BuildL();
  const int32_t polygons = GetNavMeshPolygonArrayCount();
  room_graph.LoadBSP("data://nav_stack/maps/tower.bsp", 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  LogCapture log;
  room_graph.UpdateNavigationMesh();
  // The L survives, and the error names the level's path instead of "the rooms".
  EXPECT_EQ(GetNavMeshPolygonArrayCount(), polygons);
  EXPECT_TRUE(log.Contains("!error: navigation mesh: data://nav_stack/maps/tower.bsp: its floors cover more than "
                           "16777216 cells, counted once per floor over a cell (the limit), the previous mesh is "
                           "kept."))
      << log.All();
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  // Frees the loaded level and its materials so later tests start without them.
  tamber_test::ReleaseLevelAndItsMaterials();
}

TEST_F(Navigation, BadTrianglesAreSkippedAndTheRestBuilds) {
  BuildL();
  const int32_t polygons = GetNavMeshPolygonArrayCount(), vertices = GetNavMeshVertexArrayCount();

  // The same L from raw arrays, plus a triangle with a NaN corner and one past the vertices.
  _array<_mesh_vertex> points;
  _array<uint32_t> indices;
  const float corners[9][3] = {{0, 0, 0},  {20, 0, 0}, {20, 4, 0}, {0, 4, 0}, {16, 4, 0},
                               {20, 4, 0}, {20, 20, 0}, {16, 20, 0}, {NAN, 5, 0}};
  for (const auto& c : corners) {
    _mesh_vertex v = {};
    v.position[0] = c[0];
    v.position[1] = c[1];
    v.position[2] = c[2];
    points.Append(v);
  }
  // Four good triangles rebuild the L; 0-1-8 has the NaN corner and 0-1-99 points past the nine
  // vertices.
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 4u, 5u, 6u, 4u, 6u, 7u, 0u, 1u, 8u, 0u, 1u, 99u}) indices.Append(i);
  LogCapture log;
  EXPECT_TRUE(BuildNavigationMesh(points, indices));
  EXPECT_EQ(GetNavMeshPolygonArrayCount(), polygons);
  EXPECT_EQ(GetNavMeshVertexArrayCount(), vertices);
  // The log counts the two skipped triangles, while the rest still builds the same counts.
  EXPECT_TRUE(log.Contains("2 triangles")) << log.All();
  points.Free();
  indices.Free();
}

}  // namespace
