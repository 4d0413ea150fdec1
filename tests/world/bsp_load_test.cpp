// Loading BSP levels: generated levels of both variants (pages, faces, leaves, clusters, areas,
// light grid, materials, brushes), broken files, and the OpenArena maps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "world/bsp_file.h"
#include "core/waves.h"
#include "import/shader_script.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mirror.h"
#include "scene/node.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "scene/text_queue.h"
#include "support/bsp_entity_level.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/gl_readback.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "support/script_calls.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"
#include "world/bsp_spawn.h"
#include "world/room_graph.h"

namespace {

using tamber_test::BspDescription;
using tamber_test::LogCapture;
using tamber_test::SmallLevel;

using tamber_test::ReleaseLevelAndItsMaterials;

// The loader alone: the actors a level's entities make are the actor module's tests.
class NoEntitySpawning {
public:
  // The engine first: making it installs the hooks.
  NoEntitySpawning() : saved_((tamber_test::Engine(), bsp_spawn_hooks)) { bsp_spawn_hooks = {}; }
  ~NoEntitySpawning() { bsp_spawn_hooks = saved_; }

private:
  _bsp_spawn_hooks saved_;
};

class BspLoad : public ::testing::Test {
protected:
  void SetUp() override { tamber_test::Engine(); }
  void TearDown() override { ReleaseLevelAndItsMaterials(); }
  NoEntitySpawning no_spawning_;

  // Writes the file under data://bsp_test/<folder>/maps/<name> and returns its data path.
  static std::string Put(const std::string& name, const std::string& bytes, const std::string& folder = "gen") {
    const std::string relative = "bsp_test/" + folder + "/maps/" + name;
    for (const char* sub : {"/maps", "/scripts", "/shaders"})
      std::filesystem::create_directories(tamber_test::DataRoot() + "bsp_test/" + folder + sub);
    std::ofstream(tamber_test::DataRoot() + relative, std::ios::binary) << bytes;
    return "data://" + relative;
  }
  static void PutScript(const std::string& folder, const std::string& sub, const std::string& file, const std::string& text) {
    const std::string dir = tamber_test::DataRoot() + "bsp_test/" + folder + "/" + sub;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + file, std::ios::binary) << text;
  }
  static _bsp_level* Load(const std::string& path, float scale = 1.0f) {
    room_graph.LoadBSP(path.c_str(), scale);
    return room_graph.bsp_level;
  }
};

TEST_F(BspLoad, SmallLevelInBothVariants) {
  for (bool rbsp : {false, true}) {
    SCOPED_TRACE(rbsp ? "RBSP" : "IBSP");
    const BspDescription d = SmallLevel();
    LogCapture log;
    _bsp_level* level = Load(Put("small.bsp", rbsp ? tamber_test::WriteRBSP(d) : tamber_test::WriteIBSP(d)), 0.5f);
    ASSERT_NE(level, nullptr) << log.All();
    EXPECT_EQ(level->nodes.count, 1u);
    EXPECT_FLOAT_EQ(level->nodes[0]->plane.d, -0.0f);
    EXPECT_FLOAT_EQ(level->nodes[0]->bounds.max_z, 64.0f);
    ASSERT_EQ(level->leaves.count, 2u);
    EXPECT_EQ(level->leaves[1]->cluster, 1);
    EXPECT_FLOAT_EQ(level->leaves[1]->bounds.min_x, -32.0f);
    ASSERT_EQ(level->leaves[0]->opaque.count, 1u);
    EXPECT_EQ(level->leaves[0]->opaque[0], 0);
    EXPECT_EQ(level->leaves[1]->opaque[0], 1);
    ASSERT_EQ(level->faces.count, 2u);
    EXPECT_EQ(level->page_count, 1u);
    EXPECT_EQ(level->page_vertex_counts[0], 8u);
    // Indices walk the surface's range backwards: 3, 2, 0, 2, 1, 0 of the second quad's four.
    const std::vector<uint16_t> expected = {7, 6, 4, 6, 5, 4};
    EXPECT_EQ(std::vector<uint16_t>(level->faces[1]->indices.begin(), level->faces[1]->indices.end()), expected);
    EXPECT_FLOAT_EQ(level->pages[0][6].position[0], -0.0f + 0.0f);
    EXPECT_FLOAT_EQ(level->pages[0][5].position[0], 0.0f);
    EXPECT_FLOAT_EQ(level->pages[0][6].position[1], 32.0f);
    EXPECT_FLOAT_EQ(level->pages[0][6].uv1[1], 1.0f);
    EXPECT_EQ(level->faces[0]->lightmap, 0);
    EXPECT_EQ(level->lightmap_textures.count, 1u);
    EXPECT_EQ(level->cluster_count, 2);
    EXPECT_EQ(level->clusters.count, 2u);
    EXPECT_FLOAT_EQ(level->clusters[1]->bounds.max_x, 0.0f);
    EXPECT_EQ(level->area_count, 1);
    EXPECT_EQ(level->m_lightgrid_bounds[0] * level->m_lightgrid_bounds[1] * level->m_lightgrid_bounds[2], 18);
    EXPECT_EQ(level->light_grid_points.count, 18u);
    EXPECT_FLOAT_EQ(level->light_grid_origin.x, -32.0f);
    EXPECT_FLOAT_EQ(level->light_grid_inverse_size.z, 1.0f / 128.0f / 0.5f);
    // Point 17's ambient red (17 / 255) lands on every face; the directed colour is black. The
    // cube holds it in the engine's radiance scale: 16 times the game's value.
    EXPECT_NEAR(level->light_grid_points[17].faces[0].x, 16.0f * (17.0f / 255.0f + 0.1f), 1e-4f);
    ASSERT_EQ(level->materials.count, 2u);
    EXPECT_STREQ(level->materials[0]->name.text, "textures/base/floor");
    ASSERT_EQ(level->collision_descriptors.count, 1u);
    ASSERT_NE(level->collision_descriptors[0], nullptr);
    EXPECT_EQ(level->collision_descriptors[0]->hull_points.count, 8u);
    EXPECT_EQ(level->root, FindClassByName("BSP"));
    // The next level takes over the materials it names as well: only the first load makes them.
    EXPECT_EQ(log.Contains("!info: texture missing - data://bsp_test/gen/textures/base/floor."), !rbsp);
    EXPECT_FALSE(log.Contains("mismatch"));
  }
}

TEST_F(BspLoad, RbspTakesTheFirstLightmapSlotInUse) {
  BspDescription d = SmallLevel();
  d.lightmaps.assign(4, std::vector<uint8_t>(49152, 9));
  d.surfaces[0].lightmap = {-1, 3, -1, -1};
  for (int v = 0; v < 4; ++v) d.vertices[v].lightmap[1] = {0.25f * v, 0.5f};
  d.surfaces[1].lightmap = {-3, -1, -1, -1};  // negative is none, whatever the value
  _bsp_level* level = Load(Put("slots.bsp", tamber_test::WriteRBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->faces[0]->lightmap, 3);
  EXPECT_FLOAT_EQ(level->pages[0][level->faces[0]->indices[0]].uv1[0], 0.75f);
  EXPECT_FLOAT_EQ(level->pages[0][level->faces[0]->indices[0]].uv1[1], 0.5f);
  EXPECT_EQ(level->faces[1]->lightmap, 0xFFFF);
}

TEST_F(BspLoad, WithoutVisibilityEveryClusterSeesEveryCluster) {
  BspDescription d = SmallLevel();
  d.visibility = false;
  d.leaves[1].cluster = 19;
  LogCapture log;
  _bsp_level* level = Load(Put("novis.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(log.Contains("!warning: no PVS data, novis.bsp"));
  EXPECT_EQ(level->cluster_count, 20);
  EXPECT_TRUE(level->all_visible);
  for (int32_t c = 0; c < 20; ++c) EXPECT_TRUE(level->ClusterVisible(c)) << c;
}

TEST_F(BspLoad, BrokenFilesGiveNoLevelAndOneLine) {
  struct Case {
    const char* name;
    std::function<void(BspDescription&)> edit;
    std::function<void(std::string&)> edit_file;
    const char* line;
  };
  auto none = [](BspDescription&) {};
  auto raw = [](std::string&) {};
  const Case cases[] = {
      {"lump outside", none, [](std::string& f) { tamber_test::SetLump(f, BSP_LUMP_NODES, 1 << 20, 36); },
       "!!!error: BSP data://bsp_test/gen/maps/broken.bsp refused: lump 3 lies outside the file.\n"},
      {"child", [](BspDescription& l) { l.nodes[0].children[0] = 5; }, raw,
       "!!!error: BSP data://bsp_test/gen/maps/broken.bsp refused: node 0 has child 5 outside 1 nodes and 2 leaves.\n"},
      {"cycle", [](BspDescription& l) { l.nodes.push_back(l.nodes[0]), l.nodes[0].children[0] = 1, l.nodes[1].children[1] = 0; },
       raw, "!!!error: BSP data://bsp_test/gen/maps/broken.bsp refused: the node walk revisits a node.\n"},
      {"areas", [](BspDescription& l) { l.leaves[0].area = 300; }, raw,
       "!!!error: BSP data://bsp_test/gen/maps/broken.bsp refused: leaf 0 has area 300 (at most 256 areas).\n"},
      {"not a level", none, [](std::string& f) { f = "hello world, no level here at all"; },
       "!warning: BSP data://bsp_test/gen/maps/broken.bsp is neither IBSP nor RBSP.\n"},
  };
  for (const Case& c : cases) {
    BspDescription d = SmallLevel();
    c.edit(d);
    std::string file = tamber_test::WriteIBSP(d);
    c.edit_file(file);
    const std::string path = Put("broken.bsp", file);
    LogCapture log;
    EXPECT_EQ(Load(path), nullptr) << c.name;
    EXPECT_EQ(log.All(), c.line) << c.name;
    EXPECT_TRUE(IsInvalid(FindClassByName("BSP"))) << c.name;
  }
  LogCapture log;
  EXPECT_EQ(Load("data://bsp_test/gen/level.bsp"), nullptr);
  EXPECT_EQ(log.All(), "!warning: data://bsp_test/gen/level.bsp is an invalid BSP path.\n");
}

TEST_F(BspLoad, LightArrayOfTheWrongLengthLeavesNoGrid) {
  BspDescription d = SmallLevel();
  d.light_grid.resize(17);
  LogCapture log;
  _bsp_level* level = Load(Put("grid.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(log.Count("!!!error: m_lightgrid_bounds - m_lightgrid_array mismatch!\n"), 1u);
  EXPECT_EQ(level->light_grid_points.count, 0u);
  EXPECT_EQ(level->m_lightgrid_array.count, 0u);
  // A worldspawn grid size changes the box: 32 x 32 x 64 cells give 5 x 5 x 3 points.
  d = SmallLevel();
  d.entities = "{ \"classname\" \"worldspawn\" \"gridsize\" \"32 32 64\" }";
  d.light_grid.resize(75);
  level = Load(Put("grid.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->light_grid_points.count, 75u);
  EXPECT_FLOAT_EQ(level->light_grid_inverse_size.x, 1.0f / 32.0f);
  EXPECT_FLOAT_EQ(level->light_grid_inverse_size.z, 1.0f / 64.0f);
}

// Surfaces of 1,000 vertices (the most the game draws in one), 65 to a page: surface 260
// finds no page and is skipped.
TEST_F(BspLoad, FifthPageIsRefused) {
  BspDescription d = SmallLevel();
  d.vertices.resize(1000);
  d.indices = {0, 1, 999};
  d.surfaces.assign(261, tamber_test::BspSurface());
  for (tamber_test::BspSurface& s : d.surfaces) s.vertex_count = 1000, s.index_count = 3;
  d.models[0].surface_count = 261;
  d.leaf_surfaces = {0, 1};
  LogCapture log;
  _bsp_level* level = Load(Put("pages.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->page_count, 4u);
  for (uint32_t s = 0; s < 260; ++s) {
    ASSERT_NE(level->faces[s], nullptr);
    EXPECT_EQ(level->faces[s]->page, static_cast<int32_t>(s / 65));
  }
  for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(level->page_vertex_counts[p], 65000u);
  EXPECT_EQ(level->faces[260], nullptr);
  EXPECT_EQ(log.Count("surface 260 skipped: all four vertex pages are full"), 1u);
}

TEST_F(BspLoad, BadSurfacesAndBrushesAreSkippedOncePerCause) {
  BspDescription d = SmallLevel();
  d.indices[1] = 9;  // both quads share nothing: only surface 0 breaks
  d.indices[7] = 9;
  d.brushes[0].side_count = 9;
  LogCapture log;
  _bsp_level* level = Load(Put("skips.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->faces[0], nullptr);
  EXPECT_EQ(level->faces[1], nullptr);
  EXPECT_EQ(log.Count("surface 0 skipped: index past its surface's vertices"), 1u);
  EXPECT_EQ(log.Count("skipped: index past"), 1u);
  EXPECT_EQ(log.Count("brush 0 skipped: sides past the brush sides"), 1u);
  EXPECT_EQ(level->collision_descriptors[0], nullptr);
}

// The box of the small level's brush.
std::vector<_bsp_plane_record> BoxPlanes() {
  return {{{1, 0, 0}, 64}, {{-1, 0, 0}, 64}, {{0, 1, 0}, 64}, {{0, -1, 0}, 64}, {{0, 0, 1}, 128}, {{0, 0, -1}, 0}};
}

// count planes at distance from the origin, their normals spread evenly over the sphere.
std::vector<_bsp_plane_record> SpherePlanes(int32_t count, float distance) {
  std::vector<_bsp_plane_record> planes;
  const double turn = 3.14159265358979 * (3.0 - std::sqrt(5.0));
  for (int32_t i = 0; i < count; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - z * z);
    planes.push_back({{float(r * std::cos(turn * i)), float(r * std::sin(turn * i)), float(z)}, distance});
  }
  return planes;
}

// count solid brushes of these planes, each with sides of its own, in place of the small
// level's brush; leaf 0 lists them all.
void ReplaceBrushes(BspDescription& d, const std::vector<_bsp_plane_record>& planes, int32_t count) {
  const int32_t first_plane = static_cast<int32_t>(d.planes.size());
  d.planes.insert(d.planes.end(), planes.begin(), planes.end());
  d.brushes.clear();
  d.brush_sides.clear();
  d.leaf_brushes.clear();
  for (int32_t b = 0; b < count; ++b) {
    d.brushes.push_back({static_cast<int32_t>(d.brush_sides.size()), static_cast<int32_t>(planes.size()), 1});
    for (size_t p = 0; p < planes.size(); ++p) d.brush_sides.push_back({first_plane + static_cast<int32_t>(p), 1});
    d.leaf_brushes.push_back(b);
  }
  d.models[0].brush_count = count;
  d.leaves[0].first_leaf_brush = d.leaves[1].first_leaf_brush = 0;
  d.leaves[0].leaf_brush_count = count;
  d.leaves[1].leaf_brush_count = 0;
}

// A grid of control points bent as sharply as a file can, every curve asking for the most
// segments; returns its first vertex.
int32_t AddBentGrid(BspDescription& d, int32_t width, int32_t height) {
  const int32_t first = static_cast<int32_t>(d.vertices.size());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      tamber_test::BspVertex v;
      v.position = {(x - width / 2) * 6e10f, (y - height / 2) * 6e10f, (x + y) % 2 ? 1e12f : -1e12f};
      d.vertices.push_back(v);
    }
  return first;
}

// count world surfaces made by make, each listed by leaf 1.
void AddWorldSurfaces(BspDescription& d, int32_t count, const std::function<tamber_test::BspSurface()>& make) {
  for (int32_t k = 0; k < count; ++k) {
    d.surfaces.push_back(make());
    ++d.models[0].surface_count;
    d.leaf_surfaces.push_back(static_cast<int32_t>(d.surfaces.size()) - 1);
    ++d.leaves[1].leaf_surface_count;
  }
}

// count cobwebs: AddCobweb's, then copies of it whose points stand further along x.
void AddCobwebs(BspDescription& d, int32_t count) {
  tamber_test::AddCobweb(d);
  const tamber_test::BspSurface web = d.surfaces.back();
  for (int32_t k = 1; k < count; ++k) {
    tamber_test::BspSurface copy = web;
    copy.first_vertex = static_cast<int32_t>(d.vertices.size());
    for (int32_t i = 0; i < 9; ++i) {
      tamber_test::BspVertex v = d.vertices[static_cast<size_t>(web.first_vertex + i)];
      v.position[0] += 8.0f * static_cast<float>(k);
      d.vertices.push_back(v);
    }
    d.surfaces.push_back(copy);
    ++d.models[0].surface_count;
  }
}

// The descriptor of a submodel's faces, when the load built it.
const _mesh_descriptor* SubmodelFaces(uint32_t model) {
  _class* found = FindIndexedClass(("BSP_model_" + std::to_string(model) + "_face").c_str(), 0);
  return found->type == CT_MESH_DESCRIPTOR ? static_cast<const _mesh_descriptor*>(found) : nullptr;
}

// No count read from a level multiplies another unchecked. A level past a limit of the game or
// its compiler is refused with one line, and the level loaded before stays; what is past a
// budget of the loader is left out, with one line.
TEST_F(BspLoad, HostileLevelsStayWithinTheirLimits) {
  const std::string good = Put("good.bsp", tamber_test::WriteIBSP(SmallLevel()), "hostile");
  const std::string path = "data://bsp_test/hostile/maps/hostile.bsp";
  const std::string refused = "!!!error: BSP " + path + " refused: ";
  const std::string no_pvs = "!warning: no PVS data, hostile.bsp";
  struct Case {
    const char* name;
    std::function<void(BspDescription&)> edit;
    std::vector<std::string> lines;
    std::function<void(const _bsp_level&)> check;  // none: the level is refused
    bool submodels = false;  // the load builds the submodels' geometry, as the entity spawner does
  };
  const Case cases[] = {
      {"leaves sharing their leaf surfaces",
       [](BspDescription& d) { d.leaves.resize(3, d.leaves[0]); },
       {refused + "the leaves list 3 leaf surfaces, more than the 2 there are.\n"}, nullptr},
      {"leaves sharing their leaf brushes",
       [](BspDescription& d) {
         d.leaves.resize(3, d.leaves[0]);
         d.leaves[2].leaf_surface_count = 0;
       },
       {refused + "the leaves list 3 leaf brushes, more than the 2 there are.\n"}, nullptr},
      {"submodels sharing a surface",
       [](BspDescription& d) {
         for (int m = 1; m <= 3; ++m) {
           d.models.push_back({{0, 0, 0}, {64, 64, 64}, 1, 1, 0, 0});
           d.entities += "{\n\"classname\" \"func_static\"\n\"model\" \"*" + std::to_string(m) + "\"\n}\n";
         }
       },
       {refused + "the models list 5 surfaces, more than the 2 there are.\n"}, nullptr},
      {"a surface past the game's indices",
       [](BspDescription& d) { d.indices.resize(6003, 0), d.surfaces[0].index_count = 6003; },
       {"!warning: " + path + ": surface 0 skipped: more than the game's 6000 indices (further ones alike skipped "
                              "silently).\n"},
       [](const _bsp_level& l) {
         EXPECT_EQ(l.faces[0], nullptr);
         EXPECT_NE(l.faces[1], nullptr);
       }},
      {"a brush listed 20,000 times by a leaf without a cluster, 4,096 clusters",
       [](BspDescription& d) {
         d.visibility = false;
         d.leaf_brushes.assign(20000, 0);
         d.leaves[0].cluster = -1;
         d.leaves[0].leaf_brush_count = 20000;
         d.leaves[1].cluster = 4095;
         d.leaves[1].first_leaf_brush = d.leaves[1].leaf_brush_count = 0;
       },
       {no_pvs},
       [](const _bsp_level& l) {
         ASSERT_EQ(l.clusters.count, 4096u);
         const _array<_shape2*>& shapes = l.clusters[4095]->solid_shapes;
         ASSERT_EQ(shapes.count, 1u);
         EXPECT_EQ(shapes[0], l.collision_shapes[0]);
       }},
      {"brushes of leaves without a cluster past the listing budget",
       [](BspDescription& d) {
         d.visibility = false;
         ReplaceBrushes(d, BoxPlanes(), 64);
         d.leaves[0].cluster = -1;
         d.leaves[1].cluster = 0;
         d.leaves[1].leaf_surface_count = 0;
         for (int32_t c = 1; c < 4096; ++c) {
           d.leaves.push_back(d.leaves[1]);
           d.leaves.back().cluster = c;
         }
       },
       {no_pvs, "!warning: " + path + ": 2 brushes out of clusters past the level's 64000000 cluster tests and 250000 "
                                      "listings join no cluster.\n"},
       [](const _bsp_level& l) {
         ASSERT_EQ(l.clusters.count, 4096u);
         EXPECT_NE(l.collision_shapes[63], nullptr);
         EXPECT_EQ(l.clusters[0]->solid_shapes.count, 62u);
         EXPECT_EQ(l.clusters[4095]->solid_shapes.count, 62u);
       }},
      {"brushes of the same sides",
       [](BspDescription& d) {
         d.brushes.resize(40, d.brushes[0]);
         d.models[0].brush_count = 40;
         d.leaf_brushes = {0, 39};
       },
       {},
       [](const _bsp_level& l) {
         ASSERT_NE(l.collision_shapes[0], nullptr);
         for (uint32_t b = 1; b < 40; ++b) EXPECT_EQ(l.collision_shapes[b], nullptr) << b;
         const _array<_shape2*>& shapes = l.clusters[1]->solid_shapes;
         ASSERT_EQ(shapes.count, 1u);
         EXPECT_EQ(shapes[0], l.collision_shapes[0]);
       }},
      {"entities past the compiler's",
       [](BspDescription& d) {
         for (int k = 0; k < 4100; ++k) d.entities += "{\n\"classname\" \"info_null\"\n}\n";
       },
       {"!warning: 5 entities past the 4096 a level may hold left out of " + path + ".\n"},
       [](const _bsp_level&) {}},
      {"a brush of more corners than a hull takes",
       [](BspDescription& d) { ReplaceBrushes(d, SpherePlanes(100, 48.0f), 1); },
       {"!!!error: too many (128) points in " + path + "_brushes#0.\n"},
       [](const _bsp_level& l) { EXPECT_EQ(l.collision_shapes[0], nullptr); }},
      {"brushes of 512 planes through one point",
       [](BspDescription& d) { ReplaceBrushes(d, SpherePlanes(512, 0.0f), 2); },
       {"!warning: " + path + ": the brush hulls spent the level's 100000000 plane tests at brush 0; it and the "
                              "brushes after it make no shape.\n"},
       [](const _bsp_level& l) {
         EXPECT_EQ(l.collision_shapes[0], nullptr);
         EXPECT_EQ(l.collision_shapes[1], nullptr);
       }},
      {"curved surfaces naming one grid of control points",
       [](BspDescription& d) {
         const int32_t first = AddBentGrid(d, 33, 31);
         AddWorldSurfaces(d, 20, [first] {
           tamber_test::BspSurface s;
           s.type = BSP_SURFACE_PATCH;
           s.first_vertex = first;
           s.vertex_count = 33 * 31;
           s.patch_width = 33;
           s.patch_height = 31;
           return s;
         });
       },
       // The grid holds 1,023 points; each surface makes 65 x 61 vertices of the floor's 65,536.
       {"!warning: " + path + ": 4 curved surfaces left out, past the level's 65536 grid vertices (16 per control "
                              "point it holds).\n"},
       [](const _bsp_level& l) {
         uint32_t made = 0;
         for (uint32_t s = 2; s < 22; ++s) made += l.faces[s] != nullptr;
         EXPECT_EQ(made, 16u);
         EXPECT_EQ(l.collision_shapes.count, 17u);
       }},
      {"world surfaces naming one index run",
       [](BspDescription& d) {
         const int32_t first_vertex = static_cast<int32_t>(d.vertices.size());
         const int32_t first_index = static_cast<int32_t>(d.indices.size());
         d.vertices.resize(d.vertices.size() + 3);
         for (int32_t k = 0; k < 6000; ++k) d.indices.push_back(k % 3);
         AddWorldSurfaces(d, 20, [=] {
           tamber_test::BspSurface s;
           s.type = BSP_SURFACE_TRIANGLES;
           s.first_vertex = first_vertex;
           s.vertex_count = 3;
           s.first_index = first_index;
           s.index_count = 6000;
           return s;
         });
       },
       // 11 vertices and 6,012 indices held, 16 times over; the two quads take 12.
       {"!warning: " + path + ": 4 surfaces left out, past the level's 96368 surface indices (16 per vertex and "
                              "index it holds).\n"},
       [](const _bsp_level& l) {
         uint32_t made = 0;
         for (uint32_t s = 2; s < 22; ++s) made += l.faces[s] != nullptr;
         EXPECT_EQ(made, 16u);
       }},
      {"a submodel's surfaces naming one index run",
       [](BspDescription& d) {
         const int32_t first_vertex = static_cast<int32_t>(d.vertices.size());
         const int32_t first_index = static_cast<int32_t>(d.indices.size());
         for (int32_t k = 0; k < 1000; ++k) {
           tamber_test::BspVertex v;
           v.position = {static_cast<float>(k % 32), static_cast<float>(k / 32), static_cast<float>(k % 7)};
           d.vertices.push_back(v);
         }
         for (int32_t k = 0; k < 6000; ++k) d.indices.push_back((k / 3 + k % 3) % 1000);
         d.models.push_back({{0, 0, 0}, {32, 32, 8}, static_cast<int32_t>(d.surfaces.size()), 20, 0, 0});
         for (int32_t k = 0; k < 20; ++k) {
           tamber_test::BspSurface s;
           s.type = BSP_SURFACE_TRIANGLES;
           s.first_vertex = first_vertex;
           s.vertex_count = 1000;
           s.first_index = first_index;
           s.index_count = 6000;
           d.surfaces.push_back(s);
         }
       },
       // 1,008 vertices and 6,012 indices held, 16 times over; the world's quads take 12.
       {"!warning: " + path + ": 2 surfaces left out, past the level's 112320 surface indices (16 per vertex and "
                              "index it holds).\n"},
       [](const _bsp_level&) {
         const _mesh_descriptor* faces = SubmodelFaces(1);
         ASSERT_NE(faces, nullptr);
         EXPECT_EQ(faces->indices[0].count, 18u * 6000u);
         delete faces;
       },
       true},
      {"cobwebs naming one grid of control points",
       [](BspDescription& d) {
         tamber_test::AddCobweb(d);
         for (int32_t k = 0; k < 40; ++k) {
           d.surfaces.push_back(d.surfaces.back());
           ++d.models[0].surface_count;
         }
       },
       // Every row with a web makes its material anew: the level loaded before each row lets go
       // of the one an earlier row made.
       {"!info: texture missing - data://bsp_test/hostile/textures/web/cobweb.",
        "!warning: " + path + ": cobweb 3 skipped: it names the control points of a cobweb before (further ones "
                              "alike skipped silently).\n"},
       [](const _bsp_level& l) { EXPECT_EQ(l.cobweb_descriptors.count, 1u); }},
      {"cobwebs past the soft-body pairs",
       [](BspDescription& d) { AddCobwebs(d, 100); },
       // A web's 216 index positions make 23,220 pairs: 86 webs fit.
       {"!info: texture missing - data://bsp_test/hostile/textures/web/cobweb.",
        "!warning: " + path + ": cobweb 88 skipped: past the level's 2000000 soft-body position pairs (further ones "
                              "alike skipped silently).\n"},
       [](const _bsp_level& l) { EXPECT_EQ(l.cobweb_descriptors.count, 86u); }},
      {"cobwebs past the entities a level may hold",
       [](BspDescription& d) {
         AddCobwebs(d, 3);
         for (int k = 0; k < 4094; ++k) d.entities += "{\n\"classname\" \"info_null\"\n}\n";
       },
       {"!info: texture missing - data://bsp_test/hostile/textures/web/cobweb.",
        "!warning: " + path + ": cobweb 3 skipped: past the 4096 entities and cobwebs a level may hold (further ones "
                              "alike skipped silently).\n"},
       [](const _bsp_level& l) { EXPECT_EQ(l.cobweb_descriptors.count, 1u); }},
      {"a brush of its six planes 80 times over",
       [](BspDescription& d) {
         const std::vector<_bsp_plane_record> box = BoxPlanes();
         std::vector<_bsp_plane_record> planes;
         for (int k = 0; k < 80; ++k) planes.insert(planes.end(), box.begin(), box.end());
         ReplaceBrushes(d, planes, 1);
       },
       {},
       [](const _bsp_level& l) {
         ASSERT_NE(l.collision_descriptors[0], nullptr);
         EXPECT_EQ(l.collision_descriptors[0]->hull_points.count, 8u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _bsp_level* before = Load(good);
    ASSERT_NE(before, nullptr);
    BspDescription d = SmallLevel();
    c.edit(d);
    const std::string file = Put("hostile.bsp", tamber_test::WriteIBSP(d), "hostile");
    if (c.submodels)
      bsp_spawn_hooks.spawn_entities = [](_bsp_entity_list&, _bsp_submodels& models, _bsp_level&, float, const char*) {
        for (uint32_t m = 1; m < models.Count(); ++m) {
          _aabb bounds;
          models.BuildGeometry(m, bounds);
        }
      };
    LogCapture log;
    room_graph.LoadBSP(file.c_str(), 1.0f);
    bsp_spawn_hooks.spawn_entities = nullptr;
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
      if (line[0] == '!') lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    ASSERT_NE(room_graph.bsp_level, nullptr);
    if (!c.check) {
      EXPECT_EQ(room_graph.bsp_level, before);
      EXPECT_STREQ(room_graph.bsp_level->path.text, good.c_str());
      continue;
    }
    EXPECT_STREQ(room_graph.bsp_level->path.text, file.c_str());
    c.check(*room_graph.bsp_level);
  }
}

// The corner search tries every side of a brush against every other: sides that lie beyond the
// hull's region are left out of it, so a box with hundreds of sides outside costs in proportion
// to its sides, not to their square.
TEST(BspBrushHull, SidesBeyondTheHullAreNotSearched) {
  BspDescription d = SmallLevel();
  std::vector<_bsp_plane_record> planes = BoxPlanes();
  for (const _bsp_plane_record& p : SpherePlanes(500, 400.0f)) planes.push_back(p);
  ReplaceBrushes(d, planes, 1);
  const std::string file = tamber_test::WriteIBSP(d);
  _stream stream(static_cast<const void*>(file.data()), static_cast<uint32_t>(file.size()));
  _ibsp_reader reader(&stream);
  ASSERT_TRUE(reader.ReadHeaderAndLumps());
  _bsp_hull_budget budget;
  std::vector<_array<uint16_t>> faces(kMaxConvexPlanes);
  _array<_vec4> points;
  ASSERT_TRUE(BuildBSPBrushHull(reader, 0, 1.0f, faces.data(), points, budget, "hull"));
  EXPECT_EQ(points.count, 8u);
  points.Free();
  // The whole search takes about 506 x 506 plane tests.
  EXPECT_LT(kBspHullBudget - budget.polytope.tests_left, 100u * 506u);
}

TEST_F(BspLoad, BaseFolderIsBeforeTheLastMapsElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"data://levels/a/maps/x.bsp", "data://levels/a/"},
      {"data://oamaps/maps/x.bsp", "data://oamaps/"},
      {"data://maps/x.bsp", "data://"},
      {"data://a/maps/b/maps/x.bsp", "data://a/maps/b/"},
      {"maps/x.bsp", ""},
  };
  for (const auto& [path, base] : cases) {
    _string out;
    EXPECT_TRUE(BSPBaseFolder(out, path)) << path;
    EXPECT_STREQ(out.text, base) << path;
  }
  _string out;
  EXPECT_FALSE(BSPBaseFolder(out, "data://mapsx/level.bsp"));
  EXPECT_FALSE(BSPBaseFolder(out, "data://x/level.bsp"));
}

// Scripts may hold any number of shaders (every line outside a block names one): the level
// keeps the first of each name it holds, and no other.
TEST_F(BspLoad, ShaderScriptsKeepOnlyTheShadersTheLevelNames) {
  std::string lines;
  for (int k = 0; k < 1000; ++k) lines += "textures/other/" + std::to_string(k) + "\n";
  PutScript("named", "scripts", "a.shader",
            lines + "textures/base/floor\n{\n surfaceparm trans\n}\ntextures/base/floor\n{\n cull back\n}\n" +
                "textures/base/wall\n");
  const std::string path = Put("named.bsp", tamber_test::WriteIBSP(SmallLevel()), "named");
  _stream stream(path.c_str(), IO_READ);
  _ibsp_reader reader(&stream);
  ASSERT_TRUE(reader.ReadHeaderAndLumps());
  LoadBSPShaderScripts(reader, "data://bsp_test/named/scripts/");
  ASSERT_EQ(reader.script_shaders.count, 2u);
  EXPECT_STREQ(reader.script_shaders[0]->name.text, "textures/base/floor");
  EXPECT_EQ(reader.script_shaders[0]->translucent, 1u);
  EXPECT_EQ(reader.script_shaders[0]->cull_mode, 0);
  EXPECT_STREQ(reader.script_shaders[1]->name.text, "textures/base/wall");
}

TEST_F(BspLoad, ShaderScriptsMakeMaterialsSkiesAndPortals) {
  BspDescription d = SmallLevel();
  d.shaders = {tamber_test::ShaderRecord("textures/s/glass", 1), tamber_test::ShaderRecord("textures/s/solid", 1),
               tamber_test::ShaderRecord("textures/skies/night", 0), tamber_test::ShaderRecord("textures/s/mirror", 0),
               tamber_test::ShaderRecord("textures/s/opaque_trans", 0)};
  d.surfaces[1].shader = 3;
  d.leaf_surfaces = {0, 1};
  d.shaders.push_back(tamber_test::ShaderRecord("textures/s/noblend", 0));
  // a.shader's glass is overridden by b.shader's (a later file), whose second block of it does
  // not count (within a file the first stands).
  PutScript("scripted", "scripts", "a.shader", "textures/s/glass\n{\n cull back\n}\n");
  PutScript("scripted", "scripts", "b.shader",
            "textures/s/glass\n{\n surfaceparm trans\n cull none\n {\n  map textures/s/glass.tga\n  blendfunc blend\n }\n}\n"
            "textures/s/mirror\n{\n portal\n {\n  map textures/s/m.tga\n }\n}\n"
            "textures/s/noblend\n{\n surfaceparm trans\n {\n  map textures/s/n.tga\n }\n}\n"
            "textures/s/opaque_trans\n{\n surfaceparm trans\n {\n  map $lightmap\n  blendFunc GL_ONE GL_ZERO\n }\n}\n"
            "textures/s/glass\n{\n cull back\n}\n");
  PutScript("scripted", "scripts", "c.txt", "textures/s/mirror\n{\n cull back\n}\n");
  LogCapture log;
  _bsp_level* level = Load(Put("scripted.bsp", tamber_test::WriteIBSP(d), "scripted"));
  ASSERT_NE(level, nullptr);
  // The game's rule: a shader defined again in a later file (name order) takes that file's block.
  EXPECT_EQ(level->materials[0]->uints[0], 2u);
  EXPECT_EQ(level->materials[0]->uints[2], 1u);
  EXPECT_EQ(level->materials[0]->uints[7], 0x302u);
  EXPECT_EQ(level->materials[0]->uints[8], 0x303u);
  EXPECT_EQ(level->materials[1]->uints[0], 0u);
  EXPECT_TRUE(log.Contains("!info: shader's texture missing - textures/s/glass."));
  EXPECT_TRUE(log.Contains("!info: texture missing - data://bsp_test/scripted/textures/s/solid."));
  // The sky shader made for a name without a block has an empty name.
  EXPECT_TRUE(log.Contains("!info: shader's texture missing - ."));
  EXPECT_TRUE(log.Contains("!info: shader's blend_func missing - textures/s/noblend."));
  EXPECT_EQ(level->materials[5]->uints[2], 0u);
  EXPECT_EQ(level->materials[4]->uints[2], 0u);  // GL_ONE GL_ZERO is opaque
  ASSERT_NE(level->faces[1], nullptr);
  ASSERT_NE(level->faces[1]->mirror, nullptr);
  EXPECT_FLOAT_EQ(level->faces[1]->mirror->plane.c, 1.0f);
  EXPECT_FLOAT_EQ(level->faces[1]->mirror->parameters[0], 1.0f);
  // A surface of the sky shader is not drawn, and its leaf takes the sky id.
  d.surfaces[0].shader = 2;
  level = Load(Put("scripted.bsp", tamber_test::WriteIBSP(d), "scripted"));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->faces[0], nullptr);
  EXPECT_EQ(level->leaves[0]->sky_id, 0);
  EXPECT_EQ(level->leaves[1]->sky_id, -1);
  _sky2* sky = GetSky(0);
  ASSERT_NE(sky, nullptr);
  EXPECT_STREQ(sky->geometry.text, "box");
  EXPECT_STREQ(sky->mapping.text, "quake3");
  EXPECT_STREQ(sky->texture.text, "data://bsp_test/scripted/textures/skies/night");

  // Elsewhere a name with "sky" in it makes a sky only when the compiler marked the shader
  // one; unmarked it is a plain texture, drawn.
  d.shaders[2] = tamber_test::ShaderRecord("env/sky1/sky001_lf", 1);
  level = Load(Put("scripted.bsp", tamber_test::WriteIBSP(d), "scripted"));
  ASSERT_NE(level, nullptr);
  EXPECT_NE(level->faces[0], nullptr);
  EXPECT_EQ(level->leaves[0]->sky_id, -1);
  d.shaders[2].surface_flags = kBspShaderSurfaceSky;
  level = Load(Put("scripted.bsp", tamber_test::WriteIBSP(d), "scripted"));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->faces[0], nullptr);
  EXPECT_EQ(level->leaves[0]->sky_id, 0);
}

// Shaders naming one picture file, by their names or in their scripts, make one picture for
// the load: decoded once (a refused one logs once) and one texture that every material shows.
TEST_F(BspLoad, ShadersNamingOnePictureFileShareIt) {
  const std::string folder = tamber_test::DataRoot() + "bsp_test/one/textures/one/";
  std::filesystem::create_directories(folder);
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 4 * 4; ++i) rgb.insert(rgb.end(), {uint8_t(i * 16), 77, 200});
  {
    _stream out(("file://" + folder + "wall.png").c_str(), IO_WRITE);
    ASSERT_TRUE(WritePNG(4, 4, 3, rgb.data(), &out, 6, false));
  }
  std::ofstream(folder + "big.hdr", std::ios::binary) << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n";
  BspDescription d = SmallLevel();
  d.shaders.clear();
  std::string script;
  for (int i = 0; i < 4; ++i) {
    d.shaders.push_back(tamber_test::ShaderRecord("textures/one/wall.x0" + std::to_string(i), 1));
    d.shaders.push_back(tamber_test::ShaderRecord("textures/one/s" + std::to_string(i), 1));
    script += "textures/one/s" + std::to_string(i) + "\n{\n {\n  map textures/one/wall.png\n }\n}\n";
    d.shaders.push_back(tamber_test::ShaderRecord("textures/one/big.x0" + std::to_string(i), 1));
  }
  // Stages beyond the colour layer's take the pictures the layers have (the refused one is left
  // out without a line of its own).
  d.shaders.push_back(tamber_test::ShaderRecord("textures/one/staged", 1));
  script += "textures/one/staged\n{\n {\n  map textures/one/wall.png\n }\n {\n  map textures/one/wall.tga\n"
            "  blendfunc add\n }\n {\n  map textures/one/big.hdr\n  blendfunc filter\n }\n}\n";
  // A sky's cloud layer of the picture keeps the filtering skies have.
  d.shaders.push_back(tamber_test::ShaderRecord("textures/skies/one", 0));
  script += "textures/skies/one\n{\n surfaceparm sky\n skyParms - 512 -\n {\n  map textures/one/wall.png\n }\n}\n";
  PutScript("one", "scripts", "one.shader", script);
  LogCapture log;
  _bsp_level* level = Load(Put("one.bsp", tamber_test::WriteIBSP(d), "one"));
  ASSERT_NE(level, nullptr);
  const unsigned int wall = level->materials[0]->layers[LAYER_COLOR]->texture;
  const unsigned int big = level->materials[2]->layers[LAYER_COLOR]->texture;
  ASSERT_TRUE(glIsTexture(wall));
  EXPECT_NE(big, wall);
  for (uint32_t i = 0; i + 1 < level->materials.count; ++i) {
    SCOPED_TRACE(level->materials[i]->name.text);
    EXPECT_EQ(level->materials[i]->layers[LAYER_COLOR]->texture, i % 3 == 2 ? big : wall);
  }
  const _sky2* sky = GetSky(0);
  ASSERT_NE(sky, nullptr);
  ASSERT_EQ(sky->parts.count, 1u);
  const unsigned int clouds = sky->parts[0]->material->layers[LAYER_COLOR]->texture;
  EXPECT_NE(clouds, wall);
  EXPECT_EQ(tamber_test::TextureParameter(GL_TEXTURE_2D, clouds, GL_TEXTURE_MAX_ANISOTROPY_EXT), 4);
  EXPECT_EQ(tamber_test::TextureParameter(GL_TEXTURE_2D, wall, GL_TEXTURE_MAX_ANISOTROPY_EXT), 1);
  const _bsp_look& staged = level->looks[level->looks.count - 2];
  EXPECT_EQ(staged.passes[0].second_texture, wall);
  EXPECT_FALSE(log.Contains("stage texture missing")) << log.All();
  const std::vector<uint8_t> texels = tamber_test::ReadTexels(GL_TEXTURE_2D, wall, 0);
  ASSERT_EQ(texels.size(), 4u * 4 * 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(texels[4 * i], i * 16) << i;
  EXPECT_EQ(log.Count("picture data://bsp_test/one/textures/one/big.hdr refused: its data ends early."), 1u)
      << log.All();
}

// A sky of cloud layers alone replaces what its slot held before (another level's layers, or
// the sky a save loads before the level) instead of laying its layers over it.
TEST_F(BspLoad, CloudLayerSkiesReplaceTheirSlot) {
  BspDescription d = SmallLevel();
  d.shaders = {tamber_test::ShaderRecord("textures/skies/layers", 0), tamber_test::ShaderRecord("textures/s/solid", 1)};
  d.shaders[0].surface_flags = kBspShaderSurfaceSky;
  PutScript("layers", "scripts", "a.shader",
            "textures/skies/layers\n{\n surfaceparm sky\n skyParms - 512 -\n {\n  map textures/s/c1.tga\n }\n"
            " {\n  map textures/s/c2.tga\n  blendFunc add\n }\n}\n");
  LogCapture quiet;
  ASSERT_TRUE(BuildSky(0, "dome", "", "data://bsp_test/layers/textures/s/c1", 1.0f));
  for (int load = 0; load < 2; ++load) {
    ASSERT_NE(Load(Put("layers.bsp", tamber_test::WriteIBSP(d), "layers")), nullptr);
    _sky2* sky = GetSky(0);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->parts.count, 2u) << "load " << load;
  }
}

// A solid patch of a 3 x 3 grid listed by two leaves of cluster 0 and one of cluster 1, and a
// brush that a leaf outside every cluster lists.
// Every quad of an autosprite surface becomes a sprite: its four page vertices hold the quad's
// centre and the corner's offset along its right and up, also in a surface of 1,000 vertices
// (the most the game draws in one).
TEST_F(BspLoad, AutospriteQuadsHoldTheirCentreAndCornerOffsets) {
  BspDescription d = SmallLevel();
  d.shaders.push_back(tamber_test::ShaderRecord("textures/s/flare", 0));
  tamber_test::BspSurface sprites;
  sprites.shader = static_cast<int32_t>(d.shaders.size() - 1);
  sprites.first_vertex = static_cast<int32_t>(d.vertices.size());
  sprites.first_index = static_cast<int32_t>(d.indices.size());
  constexpr int32_t kQuads = 250;
  for (int32_t q = 0; q < kQuads; ++q) {
    // Upright quads facing -y, 2 wide and 4 high, in a row along x.
    const float x = static_cast<float>(q % 128) * 4.0f, z = static_cast<float>(q / 128) * 8.0f;
    for (int c = 0; c < 4; ++c) {
      tamber_test::BspVertex v;
      v.position = {x + (c == 1 || c == 2 ? 2.0f : 0.0f), 10.0f, z + (c >= 2 ? 4.0f : 0.0f)};
      v.normal = {0, -1, 0};
      d.vertices.push_back(v);
    }
    for (int32_t i : {0, 1, 2, 0, 2, 3}) d.indices.push_back(q * 4 + i);
  }
  sprites.vertex_count = kQuads * 4;
  sprites.index_count = kQuads * 6;
  d.surfaces.push_back(sprites);
  d.models[0].surface_count = static_cast<int32_t>(d.surfaces.size());
  PutScript("sprites", "scripts", "a.shader",
            "textures/s/flare\n{\n deformVertexes autosprite\n {\n  map textures/s/flare.tga\n }\n}\n");
  _bsp_level* level = Load(Put("sprites.bsp", tamber_test::WriteIBSP(d), "sprites"));
  ASSERT_NE(level, nullptr);
  const _bsp_face* face = level->faces[d.surfaces.size() - 1];
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(face->indices.count, static_cast<uint32_t>(kQuads * 6));
  EXPECT_TRUE(level->looks[sprites.shader].sprite);
  for (int32_t q : {0, 1, 129, kQuads - 1}) {
    const float cx = static_cast<float>(q % 128) * 4.0f + 1.0f, cz = static_cast<float>(q / 128) * 8.0f + 2.0f;
    for (int32_t i = 0; i < 6; ++i) {
      // The face lists the surface's indices last first.
      const uint32_t at = static_cast<uint32_t>((kQuads - 1 - q) * 6 + i);
      const _mesh_vertex& v = level->pages[face->page][face->indices[at]];
      EXPECT_FLOAT_EQ(v.position[0], cx) << q;
      EXPECT_FLOAT_EQ(v.position[1], 10.0f) << q;
      EXPECT_FLOAT_EQ(v.position[2], cz) << q;
      // Half the width along right, half the height along up.
      EXPECT_FLOAT_EQ(std::fabs(v.normal[0]), 1.0f) << q;
      EXPECT_FLOAT_EQ(std::fabs(v.normal[1]), 2.0f) << q;
    }
  }
}

// "deformVertexes move" at a standstill: the faces stand moved along the vector by the wave's
// value at time 0, times the level's scale; the collision brushes stay where they are.
TEST_F(BspLoad, MovedFacesStandWhereTheirWaveIsAtRest) {
  BuildWaveTables();
  BspDescription d = SmallLevel();
  // sin with phase 0.25 is 1 at time 0: base 1 + amplitude 2 = 3 along (0, 0, 4).
  PutScript("moved", "scripts", "a.shader",
            "textures/base/floor\n{\n deformVertexes move 0 0 4 sin 1 2 0.25 1\n {\n  map textures/base/floor.tga\n }\n}\n");
  _bsp_level* level = Load(Put("moved.bsp", tamber_test::WriteIBSP(d), "moved"), 0.5f);
  ASSERT_NE(level, nullptr);
  for (uint32_t s = 0; s < 2; ++s) {
    const _bsp_face* face = level->faces[s];
    ASSERT_NE(face, nullptr);
    for (uint32_t k = 0; k < face->indices.count; ++k)
      EXPECT_FLOAT_EQ(level->pages[face->page][face->indices[k]].position[2], 12.0f * 0.5f) << s;
  }
  ASSERT_NE(level->collision_descriptors[0], nullptr);
  float lowest = 1e9f;
  for (const _vec4& p : level->collision_descriptors[0]->hull_points) lowest = std::min(lowest, p.z);
  EXPECT_FLOAT_EQ(lowest, 0.0f);
}

// A curved surface stays within the game's subdivision error (4 file units) of its curve at
// the scale of the files and at 1/32, with the game's segments: the game measures how far a
// curve's middle lies from its chord, and each halving quarters that. A wide flat arch (its
// middles 30 units off their chords) needs 4 segments a span at both scales; a tight one (15
// units off chords of 32) 2 at 1/32, where the flatness level asks for no more. The collision
// mesh is the drawn one.
TEST_F(BspLoad, CurvesStayWithinTheGamesErrorAtEveryScale) {
  struct Case {
    const char* name;
    float arch[5][2];      // control points along the arch (x, z)
    uint32_t segments[2];  // a span, at scales 1 and 1/32
  };
  const Case cases[] = {
      {"wide arch", {{-2000, 0}, {-1000, 60}, {0, 0}, {1000, 60}, {2000, 0}}, {4, 4}},
      {"tight arch", {{-32, 0}, {-16, 30}, {0, 0}, {16, 30}, {32, 0}}, {4, 2}},
  };
  for (const Case& test : cases) {
    for (int small = 0; small < 2; ++small) {
      const float scale = small ? 1.0f / 32.0f : 1.0f;
      SCOPED_TRACE(std::string(test.name) + " at " + std::to_string(scale));
      BspDescription d = SmallLevel();
      // Control points: 5 along the arch (x, z), 3 along y.
      const auto& arch = test.arch;
      for (int y = 0; y < 3; ++y)
        for (const auto& c : arch) {
          tamber_test::BspVertex v;
          v.position = {c[0], 32.0f * y, c[1]};
          d.vertices.push_back(v);
        }
      tamber_test::BspSurface patch;
      patch.type = BSP_SURFACE_PATCH;
      patch.first_vertex = 8;
      patch.vertex_count = 15;
      patch.patch_width = 5;
      patch.patch_height = 3;
      d.surfaces.push_back(patch);
      d.models[0].surface_count = 3;
      d.leaf_surfaces = {0, 1, 2};
      d.leaves[1].leaf_surface_count = 2;
      _bsp_level* level = Load(Put("arch.bsp", tamber_test::WriteIBSP(d)), scale);
      ASSERT_NE(level, nullptr);
      const _bsp_face* face = level->faces[2];
      ASSERT_NE(face, nullptr);
      // The drawn row at y = 0, along the arch.
      std::vector<std::array<float, 2>> row;
      for (uint16_t i : face->indices) {
        const _mesh_vertex& v = level->pages[face->page][i];
        if (v.position[1] != 0.0f) continue;
        const std::array<float, 2> p = {v.position[0] / scale, v.position[2] / scale};
        if (std::find(row.begin(), row.end(), p) == row.end()) row.push_back(p);
      }
      std::sort(row.begin(), row.end());
      EXPECT_EQ(row.size(), 2 * test.segments[small] + 1);
      auto distance_to_row = [&](float x, float z) {
        float best = 1e30f;
        for (size_t k = 0; k + 1 < row.size(); ++k) {
          const float ax = row[k][0], az = row[k][1], bx = row[k + 1][0] - ax, bz = row[k + 1][1] - az;
          const float t = std::clamp(((x - ax) * bx + (z - az) * bz) / (bx * bx + bz * bz), 0.0f, 1.0f);
          best = std::min(best, std::hypot(x - ax - t * bx, z - az - t * bz));
        }
        return best;
      };
      float worst = 0.0f;
      for (int half = 0; half < 2; ++half)
        for (int k = 0; k <= 200; ++k) {
          const float t = k / 200.0f, a = (1 - t) * (1 - t), b = 2 * t * (1 - t), c = t * t;
          const auto& p0 = arch[2 * half];
          const auto& p1 = arch[2 * half + 1];
          const auto& p2 = arch[2 * half + 2];
          worst = std::max(worst, distance_to_row(a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]));
        }
      EXPECT_LE(worst, kBspPatchError * 1.001f);
      // The collision mesh is the drawn grid.
      ASSERT_EQ(level->collision_descriptors.count, 2u);
      const std::set<uint16_t> drawn(face->indices.begin(), face->indices.end());
      EXPECT_EQ(level->collision_descriptors[1]->vertices.count, drawn.size());
      EXPECT_EQ(level->collision_descriptors[1]->indices[0].count, face->indices.count);
      ReleaseLevelAndItsMaterials();
    }
  }
}

// A hostile patch, its control points sharply bent and far apart (near 1e12), asks every
// curve for the most segments; its grid still has at most the game's 65 vertices a side, in
// 16-bit indices: spans x segments + 1 past 65 makes segments 64 / spans. A side of more than
// 64 spans cannot fit at one segment a span: the patch is refused with a line.
TEST_F(BspLoad, HostilePatchesKeepTheGamesGridSize) {
  struct Case {
    int32_t width, height;
    uint32_t grid_width, grid_height;  // 0: refused
  };
  for (const Case& test : {Case{33, 31, 65, 61}, Case{11, 3, 61, 17}, Case{3, 3, 17, 17}, Case{129, 3, 65, 17},
                           Case{131, 3, 0, 0}, Case{3, 341, 0, 0}}) {
    SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height));
    BspDescription d = SmallLevel();
    tamber_test::BspSurface patch;
    patch.type = BSP_SURFACE_PATCH;
    patch.first_vertex = AddBentGrid(d, test.width, test.height);
    patch.vertex_count = test.width * test.height;
    patch.patch_width = test.width;
    patch.patch_height = test.height;
    AddWorldSurfaces(d, 1, [&] { return patch; });
    LogCapture log;
    _bsp_level* level = Load(Put("hostile_patch.bsp", tamber_test::WriteIBSP(d)));
    ASSERT_NE(level, nullptr);
    const _bsp_face* face = level->faces[2];
    if (!test.grid_width) {
      EXPECT_EQ(face, nullptr);
      EXPECT_EQ(log.Count("surface 2 skipped: patch side of more than 129 control points, past the game's grid of 65 "
                          "vertices"),
                1u);
      ReleaseLevelAndItsMaterials();
      continue;
    }
    ASSERT_NE(face, nullptr);
    const std::set<uint16_t> drawn(face->indices.begin(), face->indices.end());
    EXPECT_EQ(drawn.size(), test.grid_width * test.grid_height);
    EXPECT_EQ(face->indices.count, 6 * (test.grid_width - 1) * (test.grid_height - 1));
    ReleaseLevelAndItsMaterials();
  }
}

TEST_F(BspLoad, ShapesJoinTheClustersOfTheirLeavesOnce) {
  BspDescription d = SmallLevel();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      tamber_test::BspVertex v;
      v.position = {8.0f * x, 8.0f * y, x == 1 && y == 1 ? 16.0f : 0.0f};
      d.vertices.push_back(v);
    }
  tamber_test::BspSurface patch;
  patch.type = BSP_SURFACE_PATCH;
  patch.first_vertex = 8;
  patch.vertex_count = 9;
  patch.patch_width = patch.patch_height = 3;
  d.surfaces.push_back(patch);
  d.models[0].surface_count = 3;
  d.leaves.push_back(d.leaves[0]);  // a second leaf of cluster 0
  d.leaves.push_back(d.leaves[1]);  // outside every cluster, holding the brush
  d.leaves[3].cluster = -1;
  d.leaves[3].mins[0] = -64;
  d.leaf_surfaces = {0, 2, 1, 2, 2};
  d.leaves[0].leaf_surface_count = 2;
  d.leaves[1].first_leaf_surface = 2;
  d.leaves[1].leaf_surface_count = 2;
  d.leaves[2].first_leaf_surface = 4;
  d.leaves[2].leaf_surface_count = 1;
  d.leaves[3].leaf_surface_count = 0;
  d.leaf_brushes = {0, 0};
  d.leaves[0].leaf_brush_count = d.leaves[1].leaf_brush_count = d.leaves[2].leaf_brush_count = 0;
  d.leaves[3].first_leaf_brush = 0;
  d.leaves[3].leaf_brush_count = 1;
  _bsp_level* level = Load(Put("shapes.bsp", tamber_test::WriteIBSP(d)));
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->collision_shapes.count, 2u);
  _shape2* brush = level->collision_shapes[0];
  _shape2* curve = level->collision_shapes[1];
  ASSERT_NE(brush, nullptr);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(FindClassByName("BSP#0"), brush);
  EXPECT_EQ(FindClassByName("BSP#2"), curve);
  EXPECT_EQ(brush->shape_type, SHAPE_CONVEX);
  EXPECT_EQ(curve->shape_type, SHAPE_TRIMESH);
  EXPECT_EQ(curve->descriptor, level->collision_descriptors[1]);
  EXPECT_GT(curve->descriptor->indices[0].count, 0u);
  ASSERT_NE(level->faces[2], nullptr);
  // The brush box (the level's box) touches both clusters' boxes.
  for (uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const _array<_shape2*>& shapes = level->clusters[c]->solid_shapes;
    ASSERT_EQ(shapes.count, 2u);
    EXPECT_EQ(shapes[0], curve);
    EXPECT_EQ(shapes[1], brush);
  }
}

// Names read from the level stay inside the data root; an unlistable script folder is one line.
TEST_F(BspLoad, NamesFromTheFileStayInTheDataRoot) {
  BspDescription d = SmallLevel();
  d.shaders[0] = tamber_test::ShaderRecord("../../outside/floor", 1);
  d.shaders[1] = tamber_test::ShaderRecord("textures/x/wall", 1);
  PutScript("contained", "scripts", "x.shader", "textures/x/wall\n{\n {\n  map /etc/passwd\n }\n}\n");
  LogCapture log;
  ASSERT_NE(Load(Put("contained.bsp", tamber_test::WriteIBSP(d), "contained")), nullptr);
  EXPECT_EQ(log.Count("refused"), 2u) << log.All();
  EXPECT_TRUE(log.Contains("data://../../outside/floor refused"));
  EXPECT_TRUE(log.Contains("data:///etc/passwd refused"));
  EXPECT_TRUE(log.Contains("!info: texture missing - ."));
  ReleaseLevelAndItsMaterials();

  std::filesystem::remove_all(tamber_test::DataRoot() + "bsp_test/noscripts");
  const std::string path = Put("level.bsp", tamber_test::WriteIBSP(SmallLevel()), "noscripts");
  std::filesystem::remove_all(tamber_test::DataRoot() + "bsp_test/noscripts/scripts");
  LogCapture second;
  ASSERT_NE(Load(path), nullptr);
  EXPECT_EQ(second.Count("!warning: no shader scripts: cannot list data://bsp_test/noscripts/scripts/.\n"), 1u);
}

TEST_F(BspLoad, ScriptFunction) {
  const std::string path = Put("scripted_load.bsp", tamber_test::WriteIBSP(SmallLevel()));
  tamber_test::Lua("LoadBSP(\"" + path + "\", 0.5)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_FLOAT_EQ(room_graph.bsp_level->leaves[1]->bounds.min_x, -32.0f);
  const std::pair<const char*, const char*> misuse[] = {
      {"LoadBSP(\"a/maps/b.bsp\")", "'LoadBSP' : function does not take 1 arguments,\n"},
      {"LoadBSP(\"a/maps/b.bsp\", 1, 2)", "'LoadBSP' : function does not take 3 arguments,\n"},
      {"LoadBSP({}, 1)", "'LoadBSP' : invalid argument 1.\n"},
      {"LoadBSP(\"a/maps/b.bsp\", 0)", "'LoadBSP' : invalid argument 2.\n"},
      {"LoadBSP(\"a/maps/b.bsp\", -1)", "'LoadBSP' : invalid argument 2.\n"},
      {"LoadBSP(\"a/maps/b.bsp\", \"x\")", "'LoadBSP' : invalid argument 2.\n"},
  };
  for (const auto& [call, line] : misuse)
    EXPECT_TRUE(tamber_test::RefusedWithLine(tamber_test::Lua, call, line)) << call;
  // Misuse changes nothing: the level stays.
  EXPECT_NE(room_graph.bsp_level, nullptr);
  // The shapes' root has the room type but is no room: it is described as a plain node.
  const uint32_t queued = text_queue_count;
  tamber_test::Lua("ShowClassInformation(SearchClass(\"BSP\"))");
  ASSERT_EQ(text_queue_count, queued + 1);
  const std::string info = text_queue[queued].text.text;
  text_queue_count = queued;
  EXPECT_NE(info.find("Name=BSP"), std::string::npos) << info;
  EXPECT_EQ(info.find("Sky id="), std::string::npos) << info;
}

TEST_F(BspLoad, AnEmptyPathRemovesTheLevelWithoutALine) {
  const std::string path = Put("removed.bsp", tamber_test::WriteIBSP(SmallLevel()));
  tamber_test::Lua("LoadBSP(\"" + path + "\", 1)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  LogCapture log;
  tamber_test::Lua("LoadBSP(\"\", 1)");
  EXPECT_EQ(room_graph.bsp_level, nullptr);
  EXPECT_EQ(log.All(), "");
  EXPECT_TRUE(IsInvalid(FindClassByName("BSP")));
  EXPECT_TRUE(IsInvalid(FindClassByName("data://bsp_test/gen/maps/removed.bsp_brushes#0")));
  // Without a level it is as quiet, and a level loads again after it.
  tamber_test::Lua("LoadBSP(\"\", 1)");
  EXPECT_EQ(log.All(), "");
  tamber_test::Lua("LoadBSP(\"" + path + "\", 1)");
  EXPECT_NE(room_graph.bsp_level, nullptr);
}

TEST_F(BspLoad, ASecondLoadReleasesTheFirstLevel) {
  const std::string path = Put("twice.bsp", tamber_test::WriteIBSP(SmallLevel()));
  ASSERT_NE(Load(path), nullptr);
  _class* material = FindClassByName("textures/base/floor");
  ASSERT_FALSE(IsInvalid(FindClassByName("data://bsp_test/gen/maps/twice.bsp_brushes#0")));
  LogCapture log;
  ASSERT_NE(Load(path), nullptr);
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  EXPECT_EQ(FindClassByName("textures/base/floor"), material);
  ReleaseLevelAndItsMaterials();
  EXPECT_TRUE(IsInvalid(FindClassByName("BSP")));
  EXPECT_TRUE(IsInvalid(FindClassByName("data://bsp_test/gen/maps/twice.bsp_brushes#0")));
}

}  // namespace

namespace {

// The OpenArena folder as "data://oa/".
void LinkOpenArena() {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
}

size_t DrawnFaces(const _bsp_level& level) {
  size_t n = 0;
  for (const _bsp_face* f : level.faces) n += f != nullptr;
  return n;
}

class BspOpenArenaLoad : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    LinkOpenArena();
  }
  void TearDown() override { ReleaseLevelAndItsMaterials(); }
  NoEntitySpawning no_spawning_;
};

TEST_F(BspOpenArenaLoad, OaDm1) {
  LogCapture log;
  room_graph.LoadBSP("data://oa/maps/oa_dm1.bsp", 1.0f);
  _bsp_level* level = room_graph.bsp_level;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->materials.count, 44u);
  EXPECT_EQ(DrawnFaces(*level), 856u);
  EXPECT_EQ(level->page_count, 1u);
  EXPECT_EQ(level->page_vertex_counts[0], 8140u);
  EXPECT_EQ(level->cluster_count, 422);
  EXPECT_EQ(level->area_count, 1);
  EXPECT_EQ(level->light_grid_points.count, 2850u);
  EXPECT_EQ(level->m_lightgrid_bounds[0], 30);
  EXPECT_EQ(level->m_lightgrid_bounds[1], 19);
  EXPECT_EQ(level->m_lightgrid_bounds[2], 5);
  EXPECT_FALSE(log.Contains("mismatch"));
}

TEST_F(BspOpenArenaLoad, AmThornishFitsOnePage) {
  room_graph.LoadBSP("data://oa/maps/am_thornish.bsp", 1.0f);
  _bsp_level* level = room_graph.bsp_level;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->page_count, 1u);
  // Measured per component, straight slanted edges were never flat: 83,635 vertices; with
  // the patches the game does not draw (collision copies, caulk) 41,567.
  EXPECT_EQ(level->page_vertex_counts[0], 22619u);
  for (const _bsp_face* f : level->faces) {
    if (!f) continue;
    for (uint16_t i : f->indices) ASSERT_LT(i, level->page_vertex_counts[f->page]);
  }
}

TEST_F(BspOpenArenaLoad, LargeLightGridKeepsItsIndices) {
  room_graph.LoadBSP("data://oa/maps/wrackdm17.bsp", 1.0f / 32.0f);
  _bsp_level* level = room_graph.bsp_level;
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->m_lightgrid_array.count, 552636u);
  EXPECT_EQ(level->m_lightgrid_array[65536], 65536u);
  EXPECT_EQ(level->m_lightgrid_array[552635], 552635u);
}

}  // namespace

namespace {

std::vector<std::string> MapNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tamber_test::OpenArenaFolder() + "maps"))
    if (e.path().extension() == ".bsp") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The level's records match the file's counts, the grid has one cell per point.
struct SweepTotals {
  size_t patch_shapes = 0, brush_shapes = 0, faces = 0, pages = 0;
};

void LoadsLikeItsFile(const std::vector<std::string>& names, SweepTotals& totals) {
  for (const std::string& name : names) {
    const std::string path = "data://oa/maps/" + name + ".bsp";
    _stream stream(path.c_str(), IO_READ);
    _ibsp_reader reader(&stream);
    ASSERT_TRUE(reader.ReadHeaderAndLumps()) << name;
    LogCapture log;
    room_graph.LoadBSP(path.c_str(), 1.0f / 32.0f);
    const _bsp_level* level = room_graph.bsp_level;
    ASSERT_NE(level, nullptr) << name;
    EXPECT_EQ(level->nodes.count, reader.nodes.count) << name;
    EXPECT_EQ(level->leaves.count, reader.leaves.count) << name;
    EXPECT_EQ(level->faces.count, reader.surfaces.count) << name;
    EXPECT_EQ(level->cluster_count, reader.cluster_count) << name;
    int32_t areas = 0;
    for (const _bsp_leaf_record& l : reader.leaves) areas = std::max(areas, l.area + 1);
    EXPECT_EQ(level->area_count, areas) << name;
    EXPECT_EQ(level->light_grid_points.count, reader.light_grid.count) << name;
    EXPECT_EQ(int64_t(level->m_lightgrid_bounds[0]) * level->m_lightgrid_bounds[1] * level->m_lightgrid_bounds[2],
              int64_t(reader.light_grid.count)) << name;
    EXPECT_FALSE(log.Contains("mismatch")) << name;
    EXPECT_FALSE(log.Contains("skipped")) << name;
    for (uint32_t i = 0; i < level->collision_shapes.count; ++i)
      if (level->collision_shapes[i]) ++(i < reader.brushes.count ? totals.brush_shapes : totals.patch_shapes);
    totals.faces += DrawnFaces(*level);
    totals.pages += level->page_count;
    ReleaseLevelAndItsMaterials();
  }
}

// Maps with many surfaces, patches, areas, grid points, sky shaders and script blocks.
TEST_F(BspOpenArenaLoad, RepresentativeMapsLoadLikeTheirFiles) {
  SweepTotals totals;
  LoadsLikeItsFile({"oa_pvomit", "oa_thor", "oasago2", "hydronex", "ctf_gate1", "am_lavactfxl", "aggressor"}, totals);
}

// All 72 maps take about 7 s: run with --gtest_also_run_disabled_tests.
TEST_F(BspOpenArenaLoad, DISABLED_EveryMapLoadsLikeItsFile) {
  const std::vector<std::string> names = MapNames();
  EXPECT_EQ(names.size(), 72u);
  SweepTotals totals;
  LoadsLikeItsFile(names, totals);
  std::printf("maps %zu: %zu drawn faces in %zu pages, %zu brush shapes, %zu patch shapes\n", names.size(),
              totals.faces, totals.pages, totals.brush_shapes, totals.patch_shapes);
}

}  // namespace

namespace {

struct LevelPicture {
  std::vector<std::vector<uint8_t>> pages;
  std::vector<std::string> faces;
  std::vector<std::string> shapes;
  std::vector<float> cubes;
  std::vector<std::string> leaves;
};

LevelPicture Picture(const _bsp_level& level) {
  LevelPicture p;
  for (uint32_t i = 0; i < level.page_count; ++i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(level.pages[i]);
    p.pages.emplace_back(bytes, bytes + level.page_vertex_counts[i] * sizeof(_mesh_vertex));
  }
  for (const _bsp_face* f : level.faces) {
    std::string text;
    if (f) {
      text = std::to_string(f->page) + " " + std::to_string(f->shader) + " " + std::to_string(f->lightmap) + ":";
      for (uint16_t i : f->indices) text += " " + std::to_string(i);
    }
    p.faces.push_back(text);
  }
  for (const _shape2* s : level.collision_shapes)
    p.shapes.push_back(s ? std::string(s->name.text) + " " + s->GetTypeName() + " " +
                               std::to_string(s->descriptor->hull_points.count) + " " +
                               std::to_string(s->descriptor->indices[0].count)
                         : "");
  for (const _ambient_cube& c : level.light_grid_points)
    for (const _vec4& f : c.faces) p.cubes.insert(p.cubes.end(), {f.x, f.y, f.z, f.w});
  for (const _bsp_leaf* l : level.leaves) {
    std::string text = std::to_string(l->sky_id) + ":";
    for (int32_t s : l->opaque) text += " " + std::to_string(s);
    text += " |";
    for (int32_t s : l->translucent) text += " " + std::to_string(s);
    p.leaves.push_back(text);
  }
  return p;
}

TEST_F(BspOpenArenaLoad, OaDm1AsRbspLoadsTheSameLevel) {
  room_graph.LoadBSP("data://oa/maps/oa_dm1.bsp", 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  const LevelPicture ibsp = Picture(*room_graph.bsp_level);
  room_graph.ReleaseBSP();

  std::ifstream in(tamber_test::OpenArenaFolder() + "maps/oa_dm1.bsp", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string root = tamber_test::DataRoot() + "bsp_test/rbsp/";
  std::filesystem::create_directories(root + "maps");
  std::ofstream(root + "maps/oa_dm1.bsp", std::ios::binary) << tamber_test::ConvertIBSPToRBSP(bytes);
  std::error_code ignored;
  std::filesystem::create_directory_symlink(tamber_test::OpenArenaFolder() + "scripts", root + "shaders", ignored);
  room_graph.LoadBSP("data://bsp_test/rbsp/maps/oa_dm1.bsp", 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  const LevelPicture rbsp = Picture(*room_graph.bsp_level);
  EXPECT_EQ(rbsp.pages, ibsp.pages);
  EXPECT_EQ(rbsp.faces, ibsp.faces);
  EXPECT_EQ(rbsp.shapes, ibsp.shapes);
  EXPECT_EQ(rbsp.cubes, ibsp.cubes);
  EXPECT_EQ(rbsp.leaves, ibsp.leaves);
  EXPECT_GT(ibsp.shapes.size(), 100u);
}

}  // namespace
