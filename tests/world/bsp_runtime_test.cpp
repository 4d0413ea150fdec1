// A loaded BSP level at run time: leaves and areas of points and boxes, area portals with their
// reference counts, the visibility walk, object links into clusters, near-object gathering and
// the light grid; on generated levels and on the OpenArena maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "support/script_calls.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

using tamber_test::BspDescription;
using tamber_test::LogCapture;

// Materials outlive a level; they go with it here so that later builds make them afresh.
void DeleteLevel(_bsp_level* level) {
  if (!level) return;
  std::vector<_gmaterial2*> materials(level->materials.begin(), level->materials.end());
  delete level;
  ClearSkies();
  std::sort(materials.begin(), materials.end());
  materials.erase(std::unique(materials.begin(), materials.end()), materials.end());
  for (_gmaterial2* m : materials)
    if (m && FindClassByName(m->name.text) == m) delete m;
}

// Lets LevelPtr tear a level down through DeleteLevel, so every test that drops a level also drops
// its materials and skies.
struct LevelDeleter {
  void operator()(_bsp_level* level) const { DeleteLevel(level); }
};
using LevelPtr = std::unique_ptr<_bsp_level, LevelDeleter>;

// The loader's steps without OpenGL, over a reader of the file.
LevelPtr Build(_ibsp_reader& reader, float scale) {
  // No OpenGL, so tests run headless; the scale goes straight into the loader's options, and the
  // fixed paths give generated levels one name and base folder.
  _bsp_load_options options;
  options.with_gl = false;
  options.scale = scale;
  return LevelPtr(BuildBSPLevel(reader, "gen/maps/level.bsp", "gen/", options));
}

// The stream reads the string's bytes in place, so the string must outlive the build. A header or
// lump table that fails to read gives nullptr, which each test checks before use.
LevelPtr BuildBytes(const std::string& bytes, float scale = 1.0f) {
  _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return nullptr;
  return Build(reader, scale);
}

// Appends a 128-wide quad on z = 0 spanning x0..x1 and y -64..64. Corners c = 0..3 go (x0,-64),
// (x1,-64), (x1,64), (x0,64): for AddFloorQuad(d, 32, 96, 0), (32,-64), (96,-64), (96,64),
// (32,64). The indices 0..3 count from the surface's first_vertex, and the two triangles 0-1-2 and
// 0-2-3 give six indices.
void AddFloorQuad(BspDescription& d, float x0, float x1, int32_t shader) {
  const int32_t first = static_cast<int32_t>(d.vertices.size());
  for (int c = 0; c < 4; ++c) {
    tamber_test::BspVertex v;
    v.position = {(c == 1 || c == 2) ? x1 : x0, c >= 2 ? 64.0f : -64.0f, 0.0f};
    d.vertices.push_back(v);
  }
  const int32_t first_index = static_cast<int32_t>(d.indices.size());
  for (int32_t i : {0, 1, 2, 0, 2, 3}) d.indices.push_back(i);
  tamber_test::BspSurface s;
  s.shader = shader;
  s.first_vertex = first;
  s.vertex_count = 4;
  s.first_index = first_index;
  s.index_count = 6;
  d.surfaces.push_back(s);
}

// Three leaves in a row along x, split at x = 32 and x = -32: leaf 0 (x > 32), leaf 1 and leaf 2
// (x < -32), in clusters 0, 1, 2 and areas 0, 1, 2 that all see each other; one floor quad
// each (shaders 0, 1, 2); the box brush of the small level listed by every leaf.
BspDescription ThreeLeaves() {
  // Starts from the small level's shaders, brush and light grid and replaces its tree, leaves,
  // surfaces, model and visibility.
  BspDescription d = tamber_test::SmallLevel();
  d.shaders.push_back(tamber_test::ShaderRecord("textures/base/third", kBspShaderContentSolid));
  d.planes.push_back({{1, 0, 0}, 32});   // 7
  d.planes.push_back({{1, 0, 0}, -32});  // 8
  // Node 0 splits on plane 7: its front is leaf 0 (child -1 means leaf -1 - (-1) = 0) and its back
  // is node 1. Node 1 splits on plane 8 into leaf 1 (child -2) and leaf 2 (child -3).
  d.nodes = {{7, {-1, 1}, {-96, -64, 0}, {96, 64, 128}}, {8, {-2, -3}, {-96, -64, 0}, {32, 64, 128}}};
  // Each leaf record gives cluster, area, bounds, then its first leaf surface and count, and one
  // leaf brush. Leaf n lists only surface n here.
  d.leaves = {{0, 0, {32, -64, 0}, {96, 64, 128}, 0, 1, 0, 1},
              {1, 1, {-32, -64, 0}, {32, 64, 128}, 1, 1, 1, 1},
              {2, 2, {-96, -64, 0}, {-32, 64, 128}, 2, 1, 2, 1}};
  d.vertices.clear();
  d.indices.clear();
  d.surfaces.clear();
  AddFloorQuad(d, 32, 96, 0);
  AddFloorQuad(d, -32, 32, 1);
  AddFloorQuad(d, -96, -32, 2);
  d.leaf_surfaces = {0, 1, 2};
  d.leaf_brushes = {0, 0, 0};
  // One model spanning the whole level, with surfaces 0..2 and the one brush.
  d.models = {{{-96, -64, 0}, {96, 64, 128}, 0, 3, 0, 1}};
  d.cluster_count = 3;
  d.row_bytes = 1;
  // One byte per cluster row: 7 is bits 0, 1 and 2, so every cluster sees all three.
  d.rows = {7, 7, 7};
  return d;
}

class BspRuntime : public ::testing::Test {
protected:
  // Each test starts from the harness's engine before it builds a level.
  void SetUp() override { tamber_test::Engine(); }
};

// Surface numbers of the faces a pass listed (opaque, translucent and mirror faces), failing
// the test when one is listed twice.
std::set<uint32_t> ListedSurfaces(const _bsp_level& level, const _render_list& list) {
  // Maps each non-null face back to its surface number, and each mirror to the surface of the face
  // that carries it. A face in the list that is not in the level makes number.at throw, so the
  // test fails.
  std::map<const _bsp_face*, uint32_t> number;
  std::map<const _mirror*, uint32_t> mirror_number;
  for (uint32_t s = 0; s < level.faces.count; ++s) {
    if (level.faces[s]) {
      number[level.faces[s]] = s;
      if (level.faces[s]->mirror) mirror_number[level.faces[s]->mirror] = s;
    }
  }
  std::set<uint32_t> out;
  for (const _array<_bsp_face*>* faces : {&list.opaque_faces, &list.translucent_faces})
    for (const _bsp_face* f : *faces) EXPECT_TRUE(out.insert(number.at(f)).second) << "listed twice: " << number.at(f);
  // Mirrors count under their face's surface number. A mirror belonging to no face of this level
  // is skipped, not failed.
  for (const _mirror* m : list.mirrors) {
    if (mirror_number.count(m)) {
      EXPECT_TRUE(out.insert(mirror_number.at(m)).second);
    }
  }
  return out;
}

// Each call runs one pass into a fresh list, so earlier passes leave nothing in the result.
std::set<uint32_t> VisibleFrom(_bsp_level& level, const _vec3& eye, const _plane* planes = nullptr, uint32_t count = 0) {
  _render_list list;
  level.ComputeVisibility(list, planes, count, eye);
  return ListedSurfaces(level, list);
}

TEST_F(BspRuntime, PointsAndBoxesFindTheirLeavesAndAreas) {
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(ThreeLeaves()));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->PointLeaf({64, 0, 8}), 0);
  // The walk takes a point whose distance to a plane is exactly zero as being in front, so x = 32
  // lands in leaf 0, not leaf 1.
  EXPECT_EQ(level->PointLeaf({32, 0, 8}), 0);  // on the plane: the front side
  EXPECT_EQ(level->PointLeaf({0, 0, 8}), 1);
  EXPECT_EQ(level->PointLeaf({-64, 0, 8}), 2);

  struct Case {
    float x0, x1;
    std::vector<int32_t> leaves;
    int32_t area0, area1;
    uint32_t warnings;
  };
  // Boxes 20..40 cross x = 32 into leaves 0 and 1. Box -40..40 crosses both planes, so it touches
  // areas 0, 1 and 2, but only two slots exist: the second slot ends up holding area 2 and one
  // warning is logged.
  const Case cases[] = {
      {40, 50, {0}, 0, -1, 0},
      {20, 40, {0, 1}, 0, 1, 0},
      {-40, 40, {0, 1, 2}, 0, 2, 1},  // a third area replaces the second
      {-50, -40, {2}, 2, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x0);
    const _aabb box = {c.x0, -8, 0, 0, c.x1, 8, 16, 0};
    _array<int32_t> leaves;
    // The leaf search starts from node 0, the root. The array is freed each round because _array
    // is released by hand.
    level->BoxLeaves(0, leaves, box);
    EXPECT_EQ(std::vector<int32_t>(leaves.begin(), leaves.end()), c.leaves);
    leaves.Free();
    LogCapture log;
    int32_t a0, a1;
    level->BoxAreas(a0, a1, box);
    EXPECT_EQ(a0, c.area0);
    EXPECT_EQ(a1, c.area1);
    EXPECT_EQ(log.Count("Object touching 3 areas at \n"), c.warnings);
  }
}

TEST_F(BspRuntime, AreaPortalsCountTheirOpensAndHideClosedAreas) {
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(ThreeLeaves()));
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->area_count, 3);
  _bsp_level& l = *level;
  // Areas joined through open portals share a flood number, so equal numbers mean they are
  // connected.
  auto joined = [&l](int a, int b) { return l.areas[a].flood_number == l.areas[b].flood_number; };
  const _vec3 eye = {64, 0, 8};
  // All portals start shut, so the eye in leaf 0 (area 0) sees only its own floor, surface 0, even
  // though row 7 lets cluster 0 see all three clusters.
  EXPECT_EQ(VisibleFrom(l, eye), (std::set<uint32_t>{0}));

  LogCapture log;
  // Two opens and one close leave a count of 1, and the areas stay joined. Only the second close
  // brings the count to 0 and separates them. The balanced sequence logs nothing.
  l.CM_ChangeAreaPortalState(1, 2, true);
  l.CM_ChangeAreaPortalState(1, 2, true);
  l.CM_ChangeAreaPortalState(1, 2, false);
  EXPECT_TRUE(joined(1, 2));
  EXPECT_FALSE(joined(0, 1));
  l.CM_ChangeAreaPortalState(1, 2, false);
  EXPECT_FALSE(joined(1, 2));
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();

  // Area 3 equals area_count, one past the last, and is rejected with a log line. An area of -1 is
  // ignored without a message, and no count moves.
  l.CM_ChangeAreaPortalState(0, 3, true);
  EXPECT_EQ(log.Count("CM_ChangeAreaPortalState: bad area number"), 1u);
  l.CM_ChangeAreaPortalState(-1, 0, true);  // no area: nothing
  for (int32_t count : l.area_portals) EXPECT_EQ(count, 0);

  // More closes than opens: the negative count keeps the portal shut until enough opens.
  l.CM_ChangeAreaPortalState(0, 1, false);
  EXPECT_EQ(log.Count("CM_AdjustAreaPortalState: negative reference count"), 1u);
  l.CM_ChangeAreaPortalState(0, 1, true);
  EXPECT_FALSE(joined(0, 1));
  l.CM_ChangeAreaPortalState(0, 1, true);
  EXPECT_TRUE(joined(0, 1));

  // From area 0 the open portal shows area 1, not area 2 behind the shut one.
  EXPECT_EQ(VisibleFrom(l, eye), (std::set<uint32_t>{0, 1}));
  // -1 hides nothing. With area 2 as the eye's area, area 0 is hidden: its only open portal leads
  // to area 1, and 1 to 2 is shut. An area number past the end, such as 255, also counts as
  // hidden.
  l.ComputeAreaMask(-1);
  for (int a = 0; a < 3; ++a) EXPECT_FALSE(l.AreaHidden(a));
  l.ComputeAreaMask(2);
  EXPECT_TRUE(l.AreaHidden(0));
  EXPECT_FALSE(l.AreaHidden(2));
  EXPECT_TRUE(l.AreaHidden(255));
}

TEST_F(BspRuntime, ScriptFunctionOpensThePortalOfTheLoadedLevel) {
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(ThreeLeaves()));
  ASSERT_NE(level, nullptr);
  LogCapture log;
  // With no level in room_graph the script call changes nothing and logs nothing.
  tamber_test::Lua("SetBSPAreaPortalState(0, 1, 1)");  // no level: nothing
  room_graph.bsp_level = level.get();
  tamber_test::Lua("SetBSPAreaPortalState(0, 1, 1)");
  tamber_test::Lua("SetBSPAreaPortalState(0, 1)");
  // Argument checks: 'x' and the area 3 in second place each give "invalid argument 2", area 3 in
  // first place gives "invalid argument 1", and the two-argument call gives the count error. That
  // is the four log lines checked below.
  tamber_test::Lua("SetBSPAreaPortalState(0, 'x', 1)");
  tamber_test::Lua("SetBSPAreaPortalState(3, 1, 1)");
  tamber_test::Lua("SetBSPAreaPortalState(1, 3, 1)");
  tamber_test::Lua("SetBSPAreaPortalState(-1, 2, 1)");  // no area: nothing
  // Cleared before the level goes out of scope so the global never points to a deleted level.
  room_graph.bsp_level = nullptr;
  // Portal counts sit in an area_count × area_count table, at a * area_count + b. Opening (0, 1)
  // sets index 0*3+1 = 1 and index 1*3+0 = 3.
  EXPECT_EQ(level->area_portals[1], 1);
  EXPECT_EQ(level->area_portals[3], 1);
  EXPECT_EQ(level->areas[0].flood_number, level->areas[1].flood_number);
  EXPECT_EQ(log.Count("'SetBSPAreaPortalState' : function does not take 2 arguments,\n"), 1u) << log.All();
  EXPECT_EQ(log.Count("'SetBSPAreaPortalState' : invalid argument 2.\n"), 2u) << log.All();
  EXPECT_EQ(log.Count("'SetBSPAreaPortalState' : invalid argument 1.\n"), 1u) << log.All();
  EXPECT_EQ(log.Lines().size(), 4u) << log.All();
  int32_t opened = 0;
  for (int32_t count : level->area_portals) opened += count;
  EXPECT_EQ(opened, 2);  // the one open portal, counted both ways
}

TEST_F(BspRuntime, VisibilityWalkTakesEachSurfaceOnceWithinRowAreasAndPlanes) {
  BspDescription d = ThreeLeaves();
  // Surface 1 is listed by all three leaves; cluster 0 does not see cluster 2.
  d.leaf_surfaces = {0, 1, 1, 1, 2};
  // Leaf 0 lists surfaces 0 and 1, leaf 1 lists surface 1, and leaf 2 lists surfaces 1 and 2.
  // Moving leaves 1 and 2 into area 0 takes the portals out of the way. Row 3 (bits 0 and 1) stops
  // cluster 0 from seeing cluster 2.
  d.leaves[0].leaf_surface_count = 2;
  d.leaves[1].first_leaf_surface = 2;
  d.leaves[2].first_leaf_surface = 3;
  d.leaves[2].leaf_surface_count = 2;
  d.leaves[1].area = d.leaves[2].area = 0;
  d.rows = {3, 7, 7};
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(level, nullptr);
  _bsp_level& l = *level;
  // The sky id of a visible leaf other than the eye's still reaches the list.
  l.leaves[1]->sky_id = 3;
  auto* mirror = new _mirror;
  l.faces[0]->mirror = mirror;  // the level deletes it with the face

  _render_list list;
  // Each pass with the eye in a cluster bumps the stamp by one.
  const uint32_t stamp = l.draw_stamp;
  l.ComputeVisibility(list, nullptr, 0, {64, 0, 8});
  EXPECT_EQ(l.draw_stamp, stamp + 1);
  EXPECT_EQ(ListedSurfaces(l, list), (std::set<uint32_t>{0, 1}));
  // Surface 0 carries the mirror, so it is counted through list.mirrors and not among the opaque
  // faces. That leaves only surface 1, listed once although two visible leaves name it.
  EXPECT_EQ(list.opaque_faces.count, 1u);
  ASSERT_EQ(list.mirrors.count, 1u);
  EXPECT_EQ(list.mirrors[0], mirror);
  ASSERT_EQ(l.mirror_faces.count, 1u);
  EXPECT_EQ(l.mirror_faces[0], l.faces[0]);
  EXPECT_EQ(list.sky_id, 3);

  // From cluster 2 every leaf; a plane keeping x < 0 leaves out leaf 0, the mirror with it.
  EXPECT_EQ(VisibleFrom(l, {-64, 0, 8}), (std::set<uint32_t>{0, 1, 2}));
  // Plane (1,0,0) with offset -16 keeps points where x < 0 by the comment above. Leaf 0 spans x
  // 32..96, so it drops out, and its mirror surface with it.
  const _plane left = {1, 0, 0, -16};
  EXPECT_EQ(VisibleFrom(l, {-64, 0, 8}, &left, 1), (std::set<uint32_t>{1, 2}));
  // mirror_faces is rebuilt on every pass: the previous pass's mirror face is gone once that face
  // is no longer visible.
  EXPECT_EQ(l.mirror_faces.count, 0u);

  // An eye outside every cluster adds nothing and keeps the stamp.
  l.leaves[2]->cluster = -1;
  list.Clear();
  const uint32_t before = l.draw_stamp;
  l.ComputeVisibility(list, nullptr, 0, {-64, 0, 8});
  EXPECT_EQ(l.draw_stamp, before);
  EXPECT_EQ(list.opaque_faces.count + list.mirrors.count, 0u);
}

// Each gather takes every opaque surface once, whatever visibility passes ran before it.
TEST_F(BspRuntime, GatheringTheGeometryRepeats) {
  BspDescription d = ThreeLeaves();
  // The same layout as the walk test: surface 1 is named by three leaves.
  d.leaf_surfaces = {0, 1, 1, 1, 2};
  d.leaves[0].leaf_surface_count = 2;
  d.leaves[1].first_leaf_surface = 2;
  d.leaves[2].first_leaf_surface = 3;
  d.leaves[2].leaf_surface_count = 2;
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(level, nullptr);
  std::vector<uint32_t> runs[3];
  for (auto& run : runs) {
    _array<_mesh_vertex> vertices;
    _array<uint32_t> indices;
    // Three surfaces of six indices each give 18: surface 1 comes in once despite its three
    // leaves. Equal runs show that the visibility passes between gathers do not change what the
    // next gather takes.
    level->GatherPageIndices(vertices, indices);
    run.assign(indices.begin(), indices.end());
    vertices.Free();
    indices.Free();
    _render_list list;
    level->ComputeVisibility(list, nullptr, 0, {0, 0, 8});
  }
  EXPECT_EQ(runs[0].size(), 18u);
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

TEST_F(BspRuntime, EyeInNoAreaIsReportedOncePerLeaf) {
  BspDescription d = ThreeLeaves();
  d.leaves[1].area = d.leaves[2].area = -1;
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(level, nullptr);
  LogCapture log;
  _render_list list;
  // Eyes in leaf 1, leaf 1 again, leaf 2, leaf 0 and leaf 1. The error is logged for leaf 1, for
  // leaf 2, and again for leaf 1 once the eye has come back from elsewhere. The second eye in the
  // same leaf adds nothing, which makes three lines. The list is never cleared, so its one face is
  // what the area-0 pass added.
  for (const _vec3& eye : {_vec3{0, 0, 8}, _vec3{1, 0, 8}, _vec3{-64, 0, 8}, _vec3{64, 0, 8}, _vec3{0, 0, 8}})
    level->ComputeVisibility(list, nullptr, 0, eye);
  EXPECT_EQ(log.Count("!!!error: eye in wrong area of BSP.\n"), 3u) << log.All();
  EXPECT_EQ(list.opaque_faces.count, 1u);  // only the pass from area 0 added
}

TEST_F(BspRuntime, InfluencesLinkOncePerClusterAndGatherTheirNeighbours) {
  BspDescription d = ThreeLeaves();
  d.leaves[2].cluster = 1;  // leaves 1 and 2 form cluster 1
  d.cluster_count = 2;
  // Two clusters that each see both: row 3 is bits 0 and 1.
  d.rows = {3, 3};
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(level, nullptr);
  _bsp_level& l = *level;
  ASSERT_EQ(l.clusters.count, 2u);
  _shape2* brush = l.collision_shapes[0];
  ASSERT_NE(brush, nullptr);

  int owners[2];
  _light2 lamp("bsp_runtime_lamp", nullptr, nullptr);
  // The owners are only addresses for the influences to carry, so the two int slots give two
  // distinct owner pointers.
  _influence a(reinterpret_cast<_class*>(&owners[0]), INFLUENCE_ACTOR);
  _influence b(reinterpret_cast<_class*>(&owners[1]), INFLUENCE_ACTOR);
  _influence light(&lamp, INFLUENCE_LIGHT);
  a.centre = {-32, 0, 8, 1};  // in leaves 1 and 2, both of cluster 1
  a.radius = 8;
  b.centre = {32, 0, 8, 1};  // leaves 0 and 1: clusters 0 and 1
  b.radius = 8;
  light.centre = {-60, 0, 8, 1};
  light.radius = 1;
  // a spans x -40..-24, across plane -32 into leaves 1 and 2, both cluster 1, so one link. b spans
  // 24..40, across 32 into leaves 0 and 1, so two links. The light at -60 lies in leaf 2. Cluster
  // 1 then holds a, b and the light (3), and cluster 0 holds b alone.
  for (_influence* i : {&a, &b, &light}) l.LinkInfluence(i);
  l.LinkInfluence(&a);  // a re-link replaces the links
  ASSERT_EQ(a.bsp_links.count, 1u);
  EXPECT_EQ(a.bsp_links[0]->cluster, l.clusters[1]);
  ASSERT_EQ(b.bsp_links.count, 2u);
  EXPECT_EQ(l.clusters[1]->influences.Count(), 3u);
  EXPECT_EQ(l.clusters[0]->influences.Count(), 1u);

  _array<_class*> actors;
  _array<_node2*> shapes;
  // b and a are 64 apart, while their radii add to 16, so a is left out. The light is not returned
  // as an actor. The brush, listed by leaves of both clusters, comes back once.
  l.CollectLinkedObjects(actors, shapes, &b);
  // b finds itself (a is 64 away, beyond the two radii); the brush of both clusters once.
  EXPECT_EQ(std::vector<_class*>(actors.begin(), actors.end()), (std::vector<_class*>{b.owner}));
  EXPECT_EQ(std::vector<_node2*>(shapes.begin(), shapes.end()), (std::vector<_node2*>{brush}));
  actors.Clear();
  shapes.Clear();
  // A radius of 60 plus a's 8 makes 68, more than the 64 between them, so a now joins.
  b.radius = 60;
  l.CollectLinkedObjects(actors, shapes, &b);
  EXPECT_EQ(std::set<_class*>(actors.begin(), actors.end()), (std::set<_class*>{a.owner, b.owner}));
  EXPECT_EQ(actors.count, 2u);
  EXPECT_EQ(shapes.count, 1u);
  actors.Free();
  shapes.Free();

  // The visibility pass lists the influences of the visible clusters once each (the two
  // stand-in actors have no actor behind them for the actor module to list).
  a.kind = b.kind = 0;
  _render_list list;
  l.ComputeVisibility(list, nullptr, 0, {-64, 0, 8});
  EXPECT_EQ(std::vector<_light2*>(list.actor_lights.begin(), list.actor_lights.end()),
            (std::vector<_light2*>{&lamp}));

  // Unlinking empties b's links and takes it out of cluster 0, its only member there.
  l.UnlinkInfluence(&b);
  EXPECT_EQ(b.bsp_links.count, 0u);
  EXPECT_EQ(l.clusters[0]->influences.Count(), 0u);
  // Links that outlive their level are freed by the next unlink, touching nothing of it.
  level.reset();
  // After the level is gone, a still holds its link, now with a null cluster. Room_graph's unlink
  // frees it without the level.
  ASSERT_EQ(a.bsp_links.count, 1u);
  EXPECT_EQ(a.bsp_links[0]->cluster, nullptr);
  room_graph.UnlinkInfluence(&a);
  EXPECT_EQ(a.bsp_links.count, 0u);
}

// Reference value of the grid at a point: the cell array and the level's cubes, in doubles.
double GridReference(const _bsp_level& l, const _vec3& p, int face, int component) {
  // Per axis, u is the point's position in cells. A point below the grid or on a one-cell axis
  // gets cell 0 and fraction 0; one past the last pair gets cell bounds-2 and fraction 1. With
  // bounds 3: u = 2.5 gives cell 1 with fraction 1, so the weight falls all on cell 2; u = 0.25
  // gives cell 0 with weights 0.75 and 0.25.
  const float* origin = &l.light_grid_origin.x;
  const float* inverse = &l.light_grid_inverse_size.x;
  const float at[3] = {p.x, p.y, p.z};
  int64_t cell[3], step[3];
  double fraction[3];
  for (int k = 0; k < 3; ++k) {
    const int32_t bounds = l.m_lightgrid_bounds[k];
    const double u = (static_cast<double>(at[k]) - origin[k]) * inverse[k];
    const double c = std::floor(u);
    // On a one-cell axis the step is 0, so both corners of that axis read the same cell.
    step[k] = bounds > 1 ? 1 : 0;
    if (c < 0 || bounds < 2) {
      cell[k] = 0;
      fraction[k] = 0;
    } else if (c > bounds - 2) {
      cell[k] = bounds - 2;
      fraction[k] = 1;
    } else {
      cell[k] = static_cast<int64_t>(c);
      fraction[k] = u - c;
    }
  }
  // Cell indices go x + y*bx + z*bx*by in 64-bit, so large grids cannot overflow the product. The
  // index array then maps each cell to its grid point, and the eight corners are added by their
  // trilinear weights.
  const int64_t bx = l.m_lightgrid_bounds[0], by = l.m_lightgrid_bounds[1];
  double sum = 0;
  for (int corner = 0; corner < 8; ++corner) {
    int64_t index = 0;
    double weight = 1;
    const int64_t scale[3] = {1, bx, bx * by};
    for (int k = 0; k < 3; ++k) {
      const int bit = (corner >> k) & 1;
      index += (cell[k] + bit * step[k]) * scale[k];
      weight *= bit ? fraction[k] : 1 - fraction[k];
    }
    const _vec4& c = l.light_grid_points[l.m_lightgrid_array[static_cast<uint32_t>(index)]].faces[face];
    sum += weight * (&c.x)[component];
  }
  return sum;
}

void ExpectGridMatches(const _bsp_level& l, const _vec3& p) {
  static const _vec3 kOut[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  _ambient_cube cube;
  // Prefilled with -1 so a component the sampler skips shows up, and with w = 7 to check that the
  // sampler leaves w alone.
  for (_vec4& f : cube.faces) f = {-1, -1, -1, 7};
  l.SampleLightGrid(cube, p);
  for (int f = 0; f < 6; ++f) {
    // The reference for face f is taken one unit out from p along that face's direction, so the
    // sampler must read each face at that offset point. The sampler is single precision and the
    // reference double, hence the 1e-4 tolerance.
    const _vec3 q = {p.x + kOut[f].x, p.y + kOut[f].y, p.z + kOut[f].z};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((&cube.faces[f].x)[c], GridReference(l, q, f, c), 1e-4) << f << " " << c;
    EXPECT_EQ(cube.faces[f].w, 7.0f);
  }
}

// A level's brushes wait out of the physics world until an actor comes near: thousands put in
// at a load would cost the broadphase time growing with their square.
TEST_F(BspRuntime, BrushesEnterThePhysicsWorldWhenAnActorComesNear) {
  ASSERT_TRUE(InitPhysics({1, 3, 3, false}));
  const int32_t before = CountActiveRoomShapes();
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(ThreeLeaves()));
  ASSERT_NE(level, nullptr);
  // The brush gets a body at load, but stays inactive, and the count of active room shapes does
  // not move.
  _shape2* brush = level->collision_shapes[0];
  ASSERT_TRUE(brush && brush->body);
  EXPECT_FALSE(brush->active);
  EXPECT_EQ(CountActiveRoomShapes(), before);

  int owner = 0;
  _influence actor(reinterpret_cast<_class*>(&owner), INFLUENCE_ACTOR);
  actor.centre = {32, 0, 8, 1};
  actor.radius = 8;
  // An actor at x = 32 reaches leaves 0 and 1. Collecting its neighbours gives the shapes that
  // ApplyNearbyShapes then puts into the world.
  level->LinkInfluence(&actor);
  _array<_class*> actors;
  _array<_node2*> shapes;
  level->CollectLinkedObjects(actors, shapes, &actor);
  ApplyNearbyShapes(shapes);
  EXPECT_TRUE(brush->active);
  EXPECT_EQ(CountActiveRoomShapes(), before + 1);
  actors.Free();
  shapes.Free();
  level->UnlinkInfluence(&actor);
  // Deleting the level takes its active brush back out, and the count returns to where it started.
  level.reset();
  EXPECT_EQ(CountActiveRoomShapes(), before);
}

TEST_F(BspRuntime, LightGridInterpolatesAndClampsAtItsSides) {
  BspDescription d = tamber_test::SmallLevel();
  // Point i gets colour (10i, 255-10i, 7) on face 0, so neighbouring points differ and a wrong
  // corner or weight changes the result.
  for (size_t i = 0; i < d.light_grid.size(); ++i)
    d.light_grid[i].ambient[0] = {static_cast<uint8_t>(10 * i), static_cast<uint8_t>(255 - 10 * i), 7};
  LevelPtr level = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->m_lightgrid_bounds[0], 3);
  ASSERT_EQ(level->m_lightgrid_bounds[2], 2);
  // One point inside and three outside on various axes, so each clamp branch of the reference is
  // used.
  for (const _vec3& p : {_vec3{10, -20, 30}, _vec3{-300, 5, 40}, _vec3{500, 500, 900}, _vec3{0, 0, -50}})
    ExpectGridMatches(*level, p);

  // Below the origin on every axis: the first point's colours, whatever the fraction.
  _ambient_cube cube = {};
  level->SampleLightGrid(cube, {-1000, -1000, -1000});
  EXPECT_FLOAT_EQ(cube.faces[0].x, level->light_grid_points[level->m_lightgrid_array[0]].faces[0].x);

  // A grid one cell high: both corners of z are that cell.
  d.models[0].maxs[2] = 100;
  d.light_grid.resize(9);
  LevelPtr flat = BuildBytes(tamber_test::WriteIBSP(d));
  ASSERT_NE(flat, nullptr);
  ASSERT_EQ(flat->m_lightgrid_bounds[2], 1);
  for (const _vec3& p : {_vec3{10, -20, 30}, _vec3{60, 60, 500}}) ExpectGridMatches(*flat, p);

  // Without grid points the cube stays as the caller filled it.
  flat->light_grid_points.Resize(0);
  cube.faces[2] = {5, 6, 7, 8};
  flat->SampleLightGrid(cube, {0, 0, 0});
  EXPECT_EQ(cube.faces[2].y, 6.0f);
}

// --- OpenArena maps ---

std::vector<std::string> Maps(const std::string& oa) {
  // A missing folder gives an empty list. The names are sorted because readdir's order is not
  // fixed.
  std::vector<std::string> out;
  if (DIR* dir = opendir((oa + "maps/").c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bsp") == 0) out.push_back(name);
    }
    closedir(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Spawn {
  _vec3 origin;
  float angle;
  std::string classname;
};

std::vector<Spawn> Spawns(const char* entity_text, const std::vector<std::string>& classes) {
  std::vector<Spawn> out;
  _bsp_entity_list entities;
  // Grid size passed to the entity parser as it is used here; only classname, origin and angle are
  // read back.
  float grid[3] = {64, 64, 128};
  ParseBSPEntities(entities, entity_text, grid);
  for (_bsp_entity* e = entities.First(); e; e = entities.Next(e)) {
    const std::string type = e->ValueForKey("classname");
    // Entities of other classes are skipped. Origin and angle keep 0 when sscanf reads nothing.
    if (std::find(classes.begin(), classes.end(), type) == classes.end()) continue;
    Spawn s = {{0, 0, 0}, 0, type};
    std::sscanf(e->ValueForKey("origin"), "%f %f %f", &s.origin.x, &s.origin.y, &s.origin.z);
    std::sscanf(e->ValueForKey("angle"), "%f", &s.angle);
    out.push_back(s);
  }
  // The entity list is freed by hand, after every value has been copied out.
  FreeBSPEntities(entities);
  return out;
}

class BspOpenArenaRuntime : public BspRuntime {
protected:
  void SetUp() override {
    BspRuntime::SetUp();
    oa_ = tamber_test::OpenArenaFolder();
    // Every test of this group needs the OpenArena data; without it the test stops here.
    ASSERT_FALSE(oa_.empty());
  }
  // The file's reader (kept for the reference values) and its level.
  LevelPtr Load(const std::string& map, float scale = 1.0f) {
    // The stream and reader are kept in members because tests read the reader's entities, nodes
    // and rows after the build. The capture keeps the loader's messages out of the test log.
    stream_ = std::make_unique<_stream>(("file://" + oa_ + "maps/" + map).c_str(), IO_READ);
    reader_ = std::make_unique<_ibsp_reader>(stream_.get());
    if (!reader_->ReadHeaderAndLumps()) return nullptr;
    LogCapture quiet;
    return Build(*reader_, scale);
  }
  std::string oa_;
  std::unique_ptr<_stream> stream_;
  std::unique_ptr<_ibsp_reader> reader_;
};

TEST_F(BspOpenArenaRuntime, EverySpawnLiesInALeafWithClusterAndArea) {
  const std::vector<std::string> maps = Maps(oa_);
  // Fixed counts for this data set: 72 maps and 1049 player starts among them.
  ASSERT_EQ(maps.size(), 72u);
  size_t spawns = 0;
  for (const std::string& map : maps) {
    LevelPtr level = Load(map);
    ASSERT_NE(level, nullptr) << map;
    for (const Spawn& s : Spawns(reader_->entity_text, {"info_player_deathmatch", "info_player_start"})) {
      ++spawns;
      const int32_t leaf = level->PointLeaf(s.origin);
      // A spawn must land in a real leaf, one in a cluster and an area, or the visibility walk
      // would have nothing to start from.
      ASSERT_GE(leaf, 0);
      EXPECT_GE(level->leaves[static_cast<uint32_t>(leaf)]->cluster, 0) << map << " " << s.origin.x;
      EXPECT_GE(level->leaves[static_cast<uint32_t>(leaf)]->area, 0) << map << " " << s.origin.x;
    }
  }
  EXPECT_EQ(spawns, 1049u);
}

TEST_F(BspOpenArenaRuntime, Dm1ListsTheDrawnFacesOfThePotentiallyVisibleLeaves) {
  LevelPtr level = Load("oa_dm1.bsp");
  ASSERT_NE(level, nullptr);
  const _ibsp_reader& r = *reader_;
  const std::vector<Spawn> spawns = Spawns(r.entity_text, {"info_player_deathmatch"});
  ASSERT_GT(spawns.size(), 0u);
  for (const Spawn& s : spawns) {
    SCOPED_TRACE(s.origin.x);
    // The eye's leaf by the file's own planes (distance along the normal minus the offset).
    int32_t index = 0;
    // A distance of zero goes to child 0, the front, as in PointLeaf. A negative index ends the
    // walk at leaf -1 - index.
    while (index >= 0) {
      const _bsp_node_record& node = r.nodes[static_cast<uint32_t>(index)];
      const _bsp_plane_record& plane = r.planes[static_cast<uint32_t>(node.plane)];
      const float distance = plane.normal[0] * s.origin.x + plane.normal[1] * s.origin.y +
                             plane.normal[2] * s.origin.z - plane.distance;
      index = node.children[distance < 0 ? 1 : 0];
    }
    const _bsp_leaf_record& eye = r.leaves[static_cast<uint32_t>(-1 - index)];
    ASSERT_GE(eye.cluster, 0);
    // The cluster's row is row_bytes long, and cluster c is bit c & 7 of byte c >> 3. Cluster 10,
    // for example, is byte 1, bit 2.
    const uint8_t* row = r.rows.data + eye.cluster * r.row_bytes;
    std::set<uint32_t> expected;
    for (const _bsp_leaf_record& leaf : r.leaves) {
      // Every area portal is shut after loading: the eye's own area only.
      if (leaf.cluster < 0 || !((row[leaf.cluster >> 3] >> (leaf.cluster & 7)) & 1) || leaf.area != eye.area) continue;
      for (int32_t k = 0; k < leaf.leaf_surface_count; ++k) {
        const uint32_t surface = static_cast<uint32_t>(r.leaf_surfaces[static_cast<uint32_t>(leaf.first_leaf_surface + k)]);
        // Only surfaces for which the level made a face are expected; the rest are never drawn.
        if (level->faces[surface]) expected.insert(surface);
      }
    }
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(VisibleFrom(*level, s.origin), expected);
  }
}

TEST_F(BspOpenArenaRuntime, Dm5DoorPortalShowsTheSecondArea) {
  LevelPtr level = Load("oa_dm5.bsp");
  ASSERT_NE(level, nullptr);
  const std::vector<Spawn> starts = Spawns(reader_->entity_text, {"info_player_start"});
  ASSERT_EQ(starts.size(), 1u);
  const _vec3 eye = starts[0].origin;
  ASSERT_EQ(level->leaves[static_cast<uint32_t>(level->PointLeaf(eye))]->area, 0);
  // Surfaces that only leaves of area 1 list.
  std::map<uint32_t, std::set<int32_t>> areas_of;
  for (const _bsp_leaf* leaf : level->leaves)
    for (const _array<int32_t>* list : {&leaf->opaque, &leaf->translucent})
      for (int32_t s : *list) areas_of[static_cast<uint32_t>(s)].insert(leaf->area);
  std::set<uint32_t> second;
  for (const auto& [s, areas] : areas_of)
    if (areas == std::set<int32_t>{1}) second.insert(s);
  ASSERT_GT(second.size(), 0u);
  auto shown = [&] {
    size_t n = 0;
    for (uint32_t s : VisibleFrom(*level, eye)) n += second.count(s);
    return n;
  };
  EXPECT_EQ(shown(), 0u);
  // The script acts on room_graph's level, so it is set only while the portal is opened and closed
  // again, then cleared.
  room_graph.bsp_level = level.get();
  tamber_test::Lua("SetBSPAreaPortalState(0, 1, 1)");
  const size_t open = shown();
  tamber_test::Lua("SetBSPAreaPortalState(0, 1, 0)");
  room_graph.bsp_level = nullptr;
  EXPECT_GT(open, 0u);
  EXPECT_EQ(shown(), 0u);
}

TEST_F(BspOpenArenaRuntime, Wrackdm17GridBeyondSixteenBitCells) {
  LevelPtr level = Load("wrackdm17.bsp");
  ASSERT_NE(level, nullptr);
  const _bsp_level& l = *level;
  // More than 65,536 cells, so some cell indices need more than 16 bits.
  ASSERT_GT(l.m_lightgrid_array.count, 65536u);
  const int32_t bx = l.m_lightgrid_bounds[0], by = l.m_lightgrid_bounds[1], bz = l.m_lightgrid_bounds[2];
  // Points whose cells lie past index 65,535: the top layers of the grid.
  const int32_t z_from = 65536 / (bx * by) + 1;
  ASSERT_LT(z_from, bz - 1);
  int checked = 0;
  // The step of a third of the remaining layers plus one samples about three layers up to the last
  // full pair.
  for (int32_t z = z_from; z < bz - 1; z += (bz - z_from) / 3 + 1)
    for (float fx : {0.25f, 0.5f, 0.9f}) {
      // Cell coordinates x = bx*fx, y = by*(1-fx), z = layer + fx are turned into world positions
      // as origin + cell / inverse size.
      const float cell[3] = {bx * fx, by * (1 - fx), z + fx};
      _vec3 p;
      float* out = &p.x;
      for (int k = 0; k < 3; ++k) out[k] = (&l.light_grid_origin.x)[k] + cell[k] / (&l.light_grid_inverse_size.x)[k];
      ExpectGridMatches(l, p);
      ++checked;
    }
  EXPECT_GT(checked, 2);
  _ambient_cube cube = {};
  // 500 units below the origin on every axis clamps to cell 0, the first point's colours.
  l.SampleLightGrid(cube, {l.light_grid_origin.x - 500, l.light_grid_origin.y - 500, l.light_grid_origin.z - 500});
  EXPECT_FLOAT_EQ(cube.faces[4].z, l.light_grid_points[l.m_lightgrid_array[0]].faces[4].z);
}

}  // namespace
