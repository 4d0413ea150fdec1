// Navigation over a loaded BSP level: the level's opaque surfaces give the walkable geometry,
// gathered the same way on every rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/sky.h"
#include "support/engine.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_spawn.h"
#include "world/navigation.h"
#include "world/navigation_test_support.h"
#include "world/room_graph.h"

namespace {

using nav_test::PathPtr;

// Quake units to ours: a 56-unit player stands 1.75 high, an 18-unit stair step is climbable.
constexpr float kScale = 1.0f / 32.0f;

std::vector<_vec3> SpawnPoints(const std::string& path) {
  std::vector<_vec3> out;
  _stream stream(("file://" + path).c_str(), IO_READ);
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return out;
  _bsp_entity_list entities;
  float grid[3] = {64.0f, 64.0f, 128.0f};
  ParseBSPEntities(entities, reader.entity_text, grid);
  for (_bsp_entity* e = entities.First(); e; e = entities.Next(e)) {
    if (std::string(e->ValueForKey("classname")) != "info_player_deathmatch") continue;
    _vec3 p;
    if (std::sscanf(e->ValueForKey("origin"), "%f %f %f", &p.x, &p.y, &p.z) == 3)
      out.push_back({p.x * kScale, p.y * kScale, p.z * kScale});
  }
  FreeBSPEntities(entities);
  return out;
}

class NavigationBsp : public nav_test::NavFixture {
protected:
  void SetUp() override {
    NavFixture::SetUp();
    // The level's geometry alone: no actors from its entities.
    saved_hooks_ = bsp_spawn_hooks;
    bsp_spawn_hooks = {};
    oa_ = tamber_test::OpenArenaFolder();
    ASSERT_FALSE(oa_.empty());
    const std::string link = tamber_test::DataRoot() + "oa";
    std::error_code ignored;
    if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa_, link, ignored);
    room_graph.LoadBSP("data://oa/maps/oa_dm1.bsp", kScale);
    ASSERT_NE(room_graph.bsp_level, nullptr);
  }
  // Materials outlive a level; they go with it here so that later loads make them afresh.
  void TearDown() override {
    tamber_test::ReleaseLevelAndItsMaterials();
    bsp_spawn_hooks = saved_hooks_;
    NavFixture::TearDown();
  }
  std::string oa_;
  _bsp_spawn_hooks saved_hooks_;
};

TEST_F(NavigationBsp, GatherTakesEachOpaqueSurfaceOnceAndRepeats) {
  _bsp_level& level = *room_graph.bsp_level;
  size_t expected = 0;
  std::set<int32_t> seen;
  for (const _bsp_leaf* leaf : level.leaves)
    for (int32_t s : leaf->opaque)
      if (seen.insert(s).second && level.faces[static_cast<uint32_t>(s)])
        expected += level.faces[static_cast<uint32_t>(s)]->indices.count;
  ASSERT_GT(expected, 0u);

  // Three vertices already in the arrays (a room's): the level's indices follow them.
  std::vector<uint32_t> runs[2];
  for (uint32_t pass = 0; pass < 2; ++pass) {
    _array<_mesh_vertex> vertices;
    _array<uint32_t> indices;
    for (int k = 0; k < 3; ++k) vertices.Append(_mesh_vertex{});
    level.GatherPageIndices(vertices, indices);
    EXPECT_EQ(vertices.count, 3u + level.page_vertex_counts[0]);
    EXPECT_EQ(indices.count, expected);
    runs[pass].assign(indices.begin(), indices.end());
    for (uint32_t i : indices) ASSERT_TRUE(i >= 3 && i < vertices.count) << i;
    vertices.Free();
    indices.Free();
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(NavigationBsp, SpawnPointsJoinAndARebuildGivesTheSameMesh) {
  room_graph.UpdateNavigationMesh();
  const int32_t polygons = GetNavMeshPolygonArrayCount();
  const int32_t vertices = GetNavMeshVertexArrayCount();
  ASSERT_GT(polygons, 0);

  const std::vector<_vec3> spawns = SpawnPoints(oa_ + "maps/oa_dm1.bsp");
  ASSERT_GE(spawns.size(), 2u);
  uint32_t joined = 0;
  for (size_t k = 1; k < spawns.size(); ++k) {
    PathPtr path(NavFindPath(spawns[0], spawns[k]));
    if (!path) continue;
    ++joined;
    ASSERT_GE(path->points.count, 2u);
  }
  EXPECT_GE(joined, 1u);

  // The rebuild gathers the level again: a gather that skipped surfaces taken before would
  // leave the second mesh empty.
  room_graph.UpdateNavigationMesh();
  EXPECT_EQ(GetNavMeshPolygonArrayCount(), polygons);
  EXPECT_EQ(GetNavMeshVertexArrayCount(), vertices);
}

}  // namespace
