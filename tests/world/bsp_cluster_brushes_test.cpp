// Brushes listed only in solid leaves find the clusters they touch: a brush that exactly
// touches a cluster's box is listed in it (so it has collision there), and the brushes that
// touch none are counted in one warning line per level. The OpenArena figures are those of
// exact geometry (each brush's axis-aligned sides against the clusters' whole-unit boxes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_spawn.h"
#include "world/room_graph.h"

namespace {

using tamber_test::LogCapture;

// Each test loads levels through the shared room_graph, so the fixture restores the spawn hooks
// and releases the loaded level around every test, and within a test each loop round ends by
// calling TearDown and SetUp itself.
class BspClusterBrushes : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    // The hooks are saved before being cleared so that TearDown can put them back; with them
    // empty, LoadBSP does the loading alone.
    saved_ = bsp_spawn_hooks;
    bsp_spawn_hooks = {};  // the loader alone
  }
  void TearDown() override {
    // The level is released before the hooks come back, so no hook runs on the release of a level
    // it did not see loaded.
    tamber_test::ReleaseLevelAndItsMaterials();
    bsp_spawn_hooks = saved_;
  }
  // Compares pointers against every cluster's solid_shapes, so it answers whether a brush shape is
  // listed in any cluster at all, not which one.
  static bool Listed(const _shape2* shape) {
    for (const _bsp_cluster* c : room_graph.bsp_level->clusters)
      for (const _shape2* s : c->solid_shapes)
        if (s == shape) return true;
    return false;
  }
  _bsp_spawn_hooks saved_;
};

// The outward plane of a face of a tetrahedron (unit normal, away from the opposite corner).
_bsp_plane_record FacePlane(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c,
                            const std::array<float, 3>& opposite) {
  // The normal is (b - a) x (c - a), made unit length. Example: a = (0,0,0), b = (1,0,0), c =
  // (0,1,0) gives n = (0,0,1) and d = 0.
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& x : n) x /= length;
  double d = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
  // If the opposite corner lies in front of the plane, the normal points inward, so both the
  // normal and the distance are negated. In the example, an opposite corner at (0,0,1) gives 1 >
  // 0, so the plane becomes (0,0,-1), 0.
  if (n[0] * opposite[0] + n[1] * opposite[1] + n[2] * opposite[2] > d) {
    for (double& x : n) x = -x;
    d = -d;
  }
  return {{float(n[0]), float(n[1]), float(n[2])}, float(d)};
}

// Cluster 0's box ends at x = 64. A third, solid leaf lists three brushes beyond it: a box
// that touches it exactly, a box a unit away, and a slanted tetrahedron (no axis-aligned
// side) whose corner lies on it.
TEST_F(BspClusterBrushes, BrushesOfSolidLeavesThatTouchAClusterAreListedInIt) {
  tamber_test::BspDescription level = tamber_test::SmallLevel();
  // Each box spans x0..x1 in x, -8..8 in y and 0..8 in z. The -X side stores -x0 because the plane
  // keeps points with -x <= -x0.
  auto add_box = [&](float x0, float x1) {
    const int32_t first = static_cast<int32_t>(level.brush_sides.size());
    const int32_t plane = static_cast<int32_t>(level.planes.size());
    level.planes.insert(level.planes.end(), {{{1, 0, 0}, x1}, {{-1, 0, 0}, -x0}, {{0, 1, 0}, 8}, {{0, -1, 0}, 8},
                                             {{0, 0, 1}, 8}, {{0, 0, -1}, 0}});
    for (int32_t p = 0; p < 6; ++p) level.brush_sides.push_back({plane + p, 1});
    level.brushes.push_back({first, 6, 1});
  };
  // This one touches x = 64 exactly and must be listed at every scale.
  add_box(64, 70);
  // This one leaves a one-unit gap, so it is the only brush expected outside every cluster.
  add_box(65, 70);
  // The tetrahedron touches x = 64 only at its corner (64, 0, 4); every other corner has x above
  // 64.
  const std::array<std::array<float, 3>, 4> corners = {
      {{64.0f, 0.0f, 4.0f}, {72.0f, -4.0f, 1.0f}, {73.0f, 4.0f, 2.0f}, {71.0f, 1.0f, 8.0f}}};
  const int32_t first = static_cast<int32_t>(level.brush_sides.size());
  for (int k = 0; k < 4; ++k) {
    std::vector<std::array<float, 3>> face;
    for (int j = 0; j < 4; ++j)
      if (j != k) face.push_back(corners[static_cast<size_t>(j)]);
    // Each face is made of the three corners other than k, with corner k as the one its normal
    // points away from.
    level.planes.push_back(FacePlane(face[0], face[1], face[2], corners[static_cast<size_t>(k)]));
    level.brush_sides.push_back({static_cast<int32_t>(level.planes.size()) - 1, 1});
  }
  level.brushes.push_back({first, 4, 1});
  // The three new brushes follow the level's own brush 0, so the world model covers brushes 0..3,
  // and the leaf lists 1, 2 and 3.
  level.models[0].brush_count = 4;
  // A solid leaf (cluster -1) over x 64..128, whose three brush listings start at entry 2.
  level.leaves.push_back({-1, -1, {64, -64, 0}, {128, 64, 128}, 0, 0, 2, 3});
  level.leaf_brushes.insert(level.leaf_brushes.end(), {1, 2, 3});
  const std::string dir = tamber_test::DataRoot() + "bsp_clusters/maps/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "touch.bsp", std::ios::binary) << tamber_test::WriteIBSP(level);

  // At 1/32 and 0.1 the scaled coordinates are no longer whole numbers, so an exact touch must
  // still count after scaling.
  for (const float scale : {1.0f, 1.0f / 32.0f, 0.1f}) {
    SCOPED_TRACE(scale);
    LogCapture log;
    room_graph.LoadBSP("data://bsp_clusters/maps/touch.bsp", scale);
    ASSERT_NE(room_graph.bsp_level, nullptr);
    const _bsp_level& loaded = *room_graph.bsp_level;
    ASSERT_EQ(loaded.collision_shapes.count, 4u);
    // Brush 0 comes from the level itself, and only brush 2, the gapped box, is expected to be
    // unlisted.
    const bool expected[4] = {true, true, false, true};
    for (uint32_t b = 0; b < 4; ++b) {
      ASSERT_NE(loaded.collision_shapes[b], nullptr) << b;
      EXPECT_EQ(Listed(loaded.collision_shapes[b]), expected[b]) << "brush " << b;
    }
    // The touching brushes sit in cluster 0 only.
    for (uint32_t b : {1u, 3u}) {
      const auto& shapes = loaded.clusters[1]->solid_shapes;
      EXPECT_EQ(std::count(shapes.begin(), shapes.end(), loaded.collision_shapes[b]), 0) << b;
    }
    // One warning line per level, with the singular "1 brush" wording when one brush is found.
    EXPECT_EQ(log.Count("brush out of clusters"), 1u) << log.All();
    EXPECT_EQ(log.Count("!warning: brush out of clusters: 1 brush (1 solid leaf listings) in "
                        "data://bsp_clusters/maps/touch.bsp.\n"),
              1u)
        << log.All();
    // This releases the level and restores the hooks before the next scale loads the same file
    // again.
    TearDown();
    SetUp();
  }
}

// 1,024 clusters of one leaf each on a grid of 64-unit cells, and a solid leaf listing 64
// brushes, each inside a cell of its own: each joins its cell's cluster alone, found without
// testing every cluster for every brush.
TEST_F(BspClusterBrushes, BrushesFindTheirClustersWithoutTestingEveryCluster) {
  tamber_test::BspDescription level = tamber_test::SmallLevel();
  level.visibility = false;
  level.leaves.clear();
  level.leaf_surfaces.clear();
  level.leaf_brushes.clear();
  level.brushes.clear();
  level.brush_sides.clear();
  // 32 x 32 = 1,024 cells, each one leaf with its own cluster number. Leaf c sits at column c % 32
  // and row c / 32.
  constexpr int32_t kCells = 32, kBrushes = 64;
  for (int32_t c = 0; c < kCells * kCells; ++c) {
    const int32_t x = c % kCells * 64, y = c / kCells * 64;
    level.leaves.push_back({c, 0, {x, y, 0}, {x + 64, y + 64, 64}, 0, 0, 0, 0});
  }
  for (int32_t b = 0; b < kBrushes; ++b) {
    // 17 is odd, so b * 17 mod 1,024 gives 64 different cells. Example: b = 1 gives cell 17, at
    // column 17, row 0.
    const int32_t cell = b * 17 % (kCells * kCells);
    // A 32-unit brush starting 16 units into its cell, so it stays clear of the cell's edges and
    // touches no neighbour. For cell 17, x runs 1104..1136 and y 16..48.
    const float x = float(cell % kCells * 64 + 16), y = float(cell / kCells * 64 + 16);
    const int32_t plane = static_cast<int32_t>(level.planes.size());
    level.planes.insert(level.planes.end(), {{{1, 0, 0}, x + 32}, {{-1, 0, 0}, -x}, {{0, 1, 0}, y + 32},
                                             {{0, -1, 0}, -y}, {{0, 0, 1}, 32}, {{0, 0, -1}, -16}});
    level.brushes.push_back({static_cast<int32_t>(level.brush_sides.size()), 6, 1});
    for (int32_t p = 0; p < 6; ++p) level.brush_sides.push_back({plane + p, 1});
    level.leaf_brushes.push_back(b);
  }
  // One solid leaf over the whole grid lists all 64 brushes, leaf_brushes 0..63.
  level.leaves.push_back({-1, -1, {0, 0, 0}, {kCells * 64, kCells * 64, 64}, 0, 0, 0, kBrushes});
  // Negative children name leaves as -(index + 1), so the root's children are leaves 0 and 1.
  level.nodes[0].children[0] = -1;
  level.nodes[0].children[1] = -2;
  // The leaf surfaces were cleared, so the world model keeps no surfaces.
  level.models[0].surface_count = 0;
  level.models[0].brush_count = kBrushes;
  const std::string dir = tamber_test::DataRoot() + "bsp_clusters/maps/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "grid.bsp", std::ios::binary) << tamber_test::WriteIBSP(level);

  room_graph.LoadBSP("data://bsp_clusters/maps/grid.bsp", 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  const _bsp_level& loaded = *room_graph.bsp_level;
  ASSERT_EQ(loaded.clusters.count, uint32_t(kCells * kCells));
  for (int32_t b = 0; b < kBrushes; ++b) {
    // Brush b must sit alone in the cluster of the cell it was placed in.
    const auto& shapes = loaded.clusters[uint32_t(b * 17 % (kCells * kCells))]->solid_shapes;
    ASSERT_EQ(shapes.count, 1u) << b;
    EXPECT_EQ(shapes[0], loaded.collision_shapes[uint32_t(b)]) << b;
  }
  uint32_t listed = 0;
  for (const _bsp_cluster* c : loaded.clusters) listed += c->solid_shapes.count;
  EXPECT_EQ(listed, uint32_t(kBrushes));
  // Every cluster for every brush would be 65,536 tests.
  EXPECT_LT(bsp_work.fan_out_box_tests, uint64_t(kBrushes) * kCells * kCells / 8);
}

// The brushes of solid leaves that touch no cluster, by exact geometry: their axis-aligned
// sides against the union of each cluster's leaf boxes, in whole numbers.
std::set<uint32_t> ExactlyOutside(const std::string& file, uint32_t& listings) {
  // Reads the file directly, without the loader, so these figures do not depend on the code under
  // test.
  _stream stream(("file://" + file).c_str(), IO_READ);
  _ibsp_reader reader(&stream);
  EXPECT_TRUE(reader.ReadHeaderAndLumps());
  // Each cluster's union box is kept as min x, y, z then max x, y, z.
  std::vector<std::array<double, 6>> clusters;
  for (const _bsp_leaf_record& l : reader.leaves) {
    if (l.cluster < 0) continue;
    if (clusters.size() <= static_cast<size_t>(l.cluster))
      clusters.resize(static_cast<size_t>(l.cluster) + 1, {1e30, 1e30, 1e30, -1e30, -1e30, -1e30});
    auto& c = clusters[static_cast<size_t>(l.cluster)];
    for (int a = 0; a < 3; ++a) {
      c[a] = std::min(c[a], double(l.mins[a]));
      c[3 + a] = std::max(c[3 + a], double(l.maxs[a]));
    }
  }
  std::set<uint32_t> outside;
  listings = 0;
  const _bsp_model_record& world = reader.models[0];
  for (const _bsp_leaf_record& l : reader.leaves) {
    if (l.cluster >= 0) continue;
    for (int32_t k = 0; k < l.leaf_brush_count; ++k) {
      const uint32_t b = static_cast<uint32_t>(reader.leaf_brushes[static_cast<uint32_t>(l.first_leaf_brush + k)]);
      // Brushes outside the world model's range are skipped, because only world brushes are
      // counted.
      if (b < static_cast<uint32_t>(world.first_brush) || b >= static_cast<uint32_t>(world.first_brush + world.brush_count))
        continue;
      const _bsp_brush_record& brush = reader.brushes[b];
      // Only brushes whose shader has solid content count; the rest give no collision here.
      if (!(reader.shaders[static_cast<uint32_t>(brush.shader)].content_flags & kBspShaderContentSolid)) continue;
      // The box starts unbounded and only axis-aligned sides narrow it, so a slanted side leaves
      // the box wider than the brush.
      std::array<double, 6> box = {-1e30, -1e30, -1e30, 1e30, 1e30, 1e30};
      for (int32_t i = 0; i < brush.side_count; ++i) {
        const _bsp_plane_record& p =
            reader.planes[static_cast<uint32_t>(reader.brush_sides[static_cast<uint32_t>(brush.first_side + i)].plane)];
        for (int a = 0; a < 3; ++a)
          if (p.normal[(a + 1) % 3] == 0.0f && p.normal[(a + 2) % 3] == 0.0f) {
            if (p.normal[a] == 1.0f) box[3 + a] = p.distance;
            if (p.normal[a] == -1.0f) box[a] = -p.distance;
          }
      }
      bool touches = false;
      // Closed intervals (<=), so a box that meets a cluster's face exactly counts as touching it.
      for (const auto& c : clusters)
        touches = touches || (box[0] <= c[3] && c[0] <= box[3] && box[1] <= c[4] && c[1] <= box[4] &&
                              box[2] <= c[5] && c[2] <= box[5]);
      if (!touches) {
        // Listings count once per solid leaf that lists the brush, while the set holds each brush
        // once. That is why aggressor has 4 brushes but 6 listings.
        ++listings;
        outside.insert(b);
      }
    }
  }
  return outside;
}

TEST_F(BspClusterBrushes, OpenArenaBrushesOutOfClustersAreThoseOfExactGeometry) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  const struct {
    const char* map;
    uint32_t brushes;
    uint32_t listings;
  } cases[] = {{"aggressor", 4, 6}, {"slimefac", 3, 17}};
  for (const auto& c : cases) {
    uint32_t listings = 0;
    const std::set<uint32_t> outside = ExactlyOutside(oa + "maps/" + c.map + ".bsp", listings);
    EXPECT_EQ(outside.size(), c.brushes) << c.map;
    EXPECT_EQ(listings, c.listings) << c.map;
    for (const float scale : {1.0f, 1.0f / 32.0f}) {
      SCOPED_TRACE(std::string(c.map) + " at " + std::to_string(scale));
      LogCapture log;
      const std::string path = std::string("data://oa/maps/") + c.map + ".bsp";
      room_graph.LoadBSP(path.c_str(), scale);
      ASSERT_NE(room_graph.bsp_level, nullptr);
      EXPECT_EQ(log.Count("brush out of clusters"), 1u) << log.All();
      EXPECT_EQ(log.Count("!warning: brush out of clusters: " + std::to_string(c.brushes) + " brushes (" +
                          std::to_string(c.listings) + " solid leaf listings) in " + path + ".\n"),
                1u)
          << log.All();
      // Every solid world brush with a hull is listed in a cluster, but for those.
      const _bsp_level& level = *room_graph.bsp_level;
      uint32_t unlisted = 0;
      for (uint32_t b = 0; b < level.collision_shapes.count; ++b) {
        const _shape2* shape = level.collision_shapes[b];
        // Entries with no shape, or past the descriptors, are not brushes with a hull and are
        // skipped.
        if (!shape || b >= level.collision_descriptors.count) continue;
        if (std::string(shape->GetTypeName()) != "convex") continue;  // patches
        EXPECT_EQ(Listed(shape), outside.count(b) == 0) << "brush " << b;
        unlisted += !Listed(shape);
      }
      EXPECT_EQ(unlisted, c.brushes);
      // This frees the map and restores the hooks before the next scale or map is loaded.
      TearDown();
      SetUp();
    }
  }
}

}  // namespace
