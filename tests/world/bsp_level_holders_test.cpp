// What a level made and something else still holds (a script's mesh in a room, an actor, a
// node with a shape) outlives the level: it keeps its name, draws, and goes with the first
// release after its last holder let go; the same level loaded again takes it up.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/matrix_stacks.h"
#include "engine/render_scene.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using tamber_test::LogCapture;
using tamber_test::Lua;

// A 4 x 4 true-colour TGA of one colour (blue, green, red bytes).
std::string PlainTga(char b, char g, char r) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 4;
  tga[14] = 4;
  tga[16] = 24;
  for (int i = 0; i < 16; ++i) tga += std::string{b, g, r};
  return tga;
}

void Write(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path path = tamber_test::DataRoot() + "level_holders/" + relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 3 x 3 patch grid in the plane x = at, y and z from -4 to 4, its middle point 2 nearer the
// origin; surface `shader`, listed by leaf 0.
void AddPatch(tamber_test::BspDescription& d, int32_t shader, float at) {
  tamber_test::BspSurface patch;
  patch.type = BSP_SURFACE_PATCH;
  patch.shader = shader;
  patch.first_vertex = static_cast<int32_t>(d.vertices.size());
  patch.vertex_count = 9;
  patch.patch_width = patch.patch_height = 3;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y) {
      tamber_test::BspVertex v;
      v.position = {y == 1 && z == 1 ? at - 2.0f : at, 4.0f * (y - 1), 4.0f * (z - 1)};
      v.texture = {0.5f * y, 0.5f * z};
      v.normal = {-1, 0, 0};
      d.vertices.push_back(v);
    }
  d.surfaces.push_back(patch);
}

// The small two-leaf level of the folder (a solid box brush, two floor quads), with a solid
// green patch (surface 2) straight ahead of the eye at the origin looking along +x, a sky and,
// when asked, a cobweb patch (surface 3) in the same place. Returns its data path.
std::string PutLevel(const std::string& folder, bool web) {
  tamber_test::BspDescription d = tamber_test::SmallLevel();
  const std::string textures = "textures/" + folder + "/";
  d.shaders = {tamber_test::ShaderRecord(textures + "floor", kBspShaderContentSolid),
               tamber_test::ShaderRecord(textures + "wall", kBspShaderContentSolid),
               tamber_test::ShaderRecord(textures + "patch", kBspShaderContentSolid),
               tamber_test::ShaderRecord("textures/skies/" + folder, 0)};
  AddPatch(d, 2, 10.0f);
  d.leaf_surfaces = {0, 2, 1};
  if (web) {
    d.shaders.push_back(tamber_test::ShaderRecord(textures + "cobweb", 0));
    AddPatch(d, 4, 10.0f);
    d.leaf_surfaces = {0, 2, 3, 1};
  }
  d.leaves[0].first_leaf_surface = 0;
  d.leaves[0].leaf_surface_count = static_cast<int32_t>(d.leaf_surfaces.size()) - 1;
  d.leaves[1].first_leaf_surface = d.leaves[0].leaf_surface_count;
  d.leaves[1].leaf_surface_count = 1;
  d.models[0].surface_count = static_cast<int32_t>(d.surfaces.size());
  Write(folder + "/" + textures + "floor.tga", PlainTga(90, 90, 90));
  Write(folder + "/" + textures + "wall.tga", PlainTga(90, 90, 90));
  Write(folder + "/" + textures + "patch.tga", PlainTga(0, char(255), 0));
  Write(folder + "/" + textures + "cobweb.tga", PlainTga(0, char(255), 0));
  Write(folder + "/maps/" + folder + ".bsp", tamber_test::WriteIBSP(d));
  return "data://level_holders/" + folder + "/maps/" + folder + ".bsp";
}

// The console's answer without the space after each value.
std::string Answer(const std::string& lua) {
  std::string text = Lua(lua);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void LoadLevel(const std::string& path) { Lua("LoadBSP(\"" + path + "\", 1)"); }

using Counts = tamber_test::LevelCounts;
Counts Registered() { return tamber_test::RegisteredLevelCounts(); }

_mesh_descriptor* Descriptor(const std::string& name) {
  _class* found = FindClassByName(name.c_str());
  return found->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(found) : nullptr;
}

// Pixels of the middle of a frame of the mesh alone (the eye at the origin looking along +x)
// that plainly show something other than the clear colour (0.2, 0.4, 0.6).
int DrawnPixels(_mesh* mesh) {
  main_render_list.Clear();
  LoadIdentity(7);
  mesh->root->UpdateTransforms();
  main_render_list.meshes.Append(mesh);
  render_test::LookAlongX(main_camera);
  tamber_test::Engine().Render();
  main_render_list.Clear();
  const std::vector<uint8_t> pixels =
      render_test::ReadRect(kWidth / 2 - 40, kHeight / 2 - 40, kWidth / 2 + 40, kHeight / 2 + 40);
  int drawn = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (std::abs(pixels[i] - 51) + std::abs(pixels[i + 1] - 102) + std::abs(pixels[i + 2] - 153) > 60) ++drawn;
  return drawn;
}

class BspLevelHolders : public render_test::FrameTest {
protected:
  void SetUp() override {
    tamber_test::ReleaseLevelAndItsMaterials();
    first_ = PutLevel("first", false);
    second_ = PutLevel("second", false);
    before_ = Registered();
  }
  void TearDown() override {
    Lua("DeleteRoom(SearchClass('keep_room')) DeleteRoom(SearchClass('cobweb_0'))");
    tamber_test::ReleaseLevelAndItsMaterials();
  }

  std::string first_, second_;
  Counts before_;
};

const char kPatch[] = "data://level_holders/first/maps/first.bsp_faces#2";
const char kCobweb[] = "data://level_holders/first/maps/first.bsp_faces#3";
const char kBrush[] = "data://level_holders/first/maps/first.bsp_brushes#0";

// The level's solid patch held by a script's mesh in a room, by an actor's mesh and shape, or
// by a mesh and a shape hung under a plain node: through another level and through no level
// it keeps its name and its uses and is drawn; let go, the next release takes it with its
// material, and the registry holds what it held before the level.
TEST_F(BspLevelHolders, WhatAHolderKeepsOutlivesTheLevelAndIsDrawn) {
  struct Holder {
    const char* what;
    const char* hold;    // Lua with d the descriptor's id; sets kept to the mesh
    uint32_t uses;
    const char* let_go;  // Lua
  };
  const Holder holders[] = {
      {"a room's mesh", "keep_room = CreateRoom('keep_room') kept = AddMesh('km', keep_room, d)", 1,
       "DeleteRoom(keep_room)"},
      {"an actor", "keeper = CreateActor('object', 'keeper') MoveTo(keeper, 0, 0, 0) kept = AddMesh('km', keeper, d) "
                   "AddShape('ks', keeper, d)",
       2, "DeleteActor(keeper)"},
      {"a node", "keep_room = CreateRoom('keep_room') n = AddNode('kn', keep_room) kept = AddMesh('km', n, d) "
                 "SetShapeType(AddShape('ks', n, d), 'trimesh')",
       2, "DeleteNode(n) DeleteRoom(keep_room)"},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    LoadLevel(first_);
    ASSERT_NE(room_graph.bsp_level, nullptr);
    _mesh_descriptor* patch = Descriptor(kPatch);
    ASSERT_NE(patch, nullptr);
    ASSERT_GT(patch->indices[0].count, 0u);
    _gmaterial2* material = patch->material;
    material->uints[0] = 2;  // both sides
    Lua(std::string("d = SearchClass('") + kPatch + "') ManipulateMeshDescriptor('" + kPatch + "', '', '') " +
        holder.hold);
    auto* mesh = static_cast<_mesh*>(FindClass(static_cast<uint32_t>(std::stoul(Answer("return kept")))));
    ASSERT_EQ(mesh->type, CT_MESH_NODE);
    ASSERT_EQ(mesh->descriptor, patch);
    EXPECT_GT(DrawnPixels(mesh), 1000);

    for (const std::string& next : {second_, std::string()}) {
      SCOPED_TRACE("then " + next);
      LoadLevel(next);
      for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Simulate(0.05f);
      ASSERT_EQ(Descriptor(kPatch), patch);
      EXPECT_EQ(patch->reference_count, holder.uses);
      EXPECT_EQ(patch->material, material);
      EXPECT_EQ(FindClassByName("textures/first/patch"), material);
      EXPECT_EQ(Answer("return GetClassName(GetMeshMeshDescriptor(kept))"), kPatch);
      EXPECT_GT(DrawnPixels(mesh), 1000);
    }

    // Given back, it stays until the next release, which takes it and its material.
    Lua(holder.let_go);
    tamber_test::Engine().Simulate(0.05f);
    ASSERT_EQ(Descriptor(kPatch), patch);
    EXPECT_EQ(patch->reference_count, 0u);
    LoadLevel("");
    EXPECT_EQ(Descriptor(kPatch), nullptr);
    EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/patch")));
    EXPECT_EQ(Registered(), before_);
  }
}

// The level's other lists follow the same rule: a brush's hull held by a room's shape and a
// cobweb patch no actor took (its actor's name is taken), held by a room's mesh, outlive the
// level; a patch nothing holds goes with it.
TEST_F(BspLevelHolders, HullsAndWebsAHolderKeepsOutliveTheLevel) {
  first_ = PutLevel("first", true);
  Lua("CreateRoom('cobweb_0')");
  LogCapture log;
  LoadLevel(first_);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_TRUE(log.Contains("cobweb 0 skipped")) << log.All();
  ASSERT_EQ(room_graph.bsp_level->cobweb_descriptors.count, 1u);
  _mesh_descriptor* web = Descriptor(kCobweb);
  _mesh_descriptor* hull = Descriptor(kBrush);
  ASSERT_NE(web, nullptr);
  ASSERT_NE(hull, nullptr);
  ASSERT_GT(hull->hull_points.count, 0u);
  web->material->uints[0] = 2;
  Lua(std::string("keep_room = CreateRoom('keep_room') kept = AddMesh('kw', keep_room, SearchClass('") + kCobweb +
      "')) ManipulateMeshDescriptor('" + kCobweb + "', '', '') SetShapeType(AddShape('kb', keep_room, SearchClass('" +
      kBrush + "')), 'convex')");
  auto* mesh = static_cast<_mesh*>(FindClassByName("keep_room#kw"));
  ASSERT_EQ(mesh->type, CT_MESH_NODE);

  LoadLevel(second_);
  EXPECT_TRUE(IsInvalid(FindClassByName(kPatch)));
  ASSERT_EQ(Descriptor(kCobweb), web);
  ASSERT_EQ(Descriptor(kBrush), hull);
  EXPECT_EQ(web->reference_count, 1u);
  EXPECT_EQ(hull->reference_count, 1u);
  EXPECT_GT(hull->hull_points.count, 0u);
  EXPECT_GT(DrawnPixels(mesh), 1000);

  Lua("DeleteRoom(keep_room)");
  LoadLevel("");
  EXPECT_TRUE(IsInvalid(FindClassByName(kCobweb)));
  EXPECT_TRUE(IsInvalid(FindClassByName(kBrush)));
  Lua("DeleteRoom(SearchClass('cobweb_0'))");
  EXPECT_EQ(Registered(), before_);
}

// Loaded again while a script still holds its patch and hull, the level takes them up again:
// the patch is drawn and collides as before, no line says a name is taken, and they stay the
// level's until it goes. A held descriptor the script changed keeps its name; its surface is
// left out, as for any object under the name, until the script gives it back.
TEST_F(BspLevelHolders, TheSameLevelLoadedAgainTakesUpWhatWasKept) {
  LoadLevel(first_);
  Lua(std::string("keep_room = CreateRoom('keep_room') AddMesh('km', keep_room, SearchClass('") + kPatch +
      "')) AddShape('kb', keep_room, SearchClass('" + kBrush + "'))");
  _mesh_descriptor* patch = Descriptor(kPatch);
  _mesh_descriptor* hull = Descriptor(kBrush);
  ASSERT_NE(patch, nullptr);
  ASSERT_NE(hull, nullptr);
  LoadLevel(second_);
  LogCapture log;
  LoadLevel(first_);
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  _bsp_level* level = room_graph.bsp_level;
  ASSERT_NE(level, nullptr);
  ASSERT_NE(level->faces[2], nullptr);
  ASSERT_EQ(level->collision_descriptors.count, 2u);
  EXPECT_EQ(level->collision_descriptors[0], hull);
  EXPECT_EQ(level->collision_descriptors[1], patch);
  EXPECT_EQ(level->collision_shapes[1]->descriptor, patch);
  EXPECT_EQ(patch->reference_count, 2u);
  EXPECT_EQ(hull->reference_count, 2u);

  // Moved by the script: no longer what the level makes.
  Lua(std::string("ManipulateMeshDescriptor('") + kPatch + "', 'center', '')");
  LoadLevel(second_);
  log.Clear();
  LoadLevel(first_);
  EXPECT_EQ(log.Count("surface 2 skipped: its descriptor name is taken"), 1u) << log.All();
  EXPECT_EQ(room_graph.bsp_level->faces[2], nullptr);
  EXPECT_EQ(Descriptor(kPatch), patch);
  EXPECT_EQ(room_graph.bsp_level->collision_descriptors[0], hull);

  // Given back, it makes way for the next load's own.
  Lua("DeleteRoom(keep_room)");
  log.Clear();
  LoadLevel(first_);
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  ASSERT_NE(room_graph.bsp_level->faces[2], nullptr);
  ASSERT_NE(Descriptor(kPatch), nullptr);
  EXPECT_EQ(room_graph.bsp_level->collision_descriptors[1], Descriptor(kPatch));
  EXPECT_EQ(Descriptor(kPatch)->vertices[0].position[0], 10.0f);  // where the file puts it
  LoadLevel("");
  EXPECT_TRUE(IsInvalid(FindClassByName(kPatch)));
  EXPECT_TRUE(IsInvalid(FindClassByName(kBrush)));
  EXPECT_EQ(Registered(), before_);
}

// A part of the first level's sky that a script's mesh shows outlives the sky, and the second
// level's sky in the same slot takes the slot's names without leaving it unregistered: it is
// let go, with its material, once the script gives it back.
TEST_F(BspLevelHolders, ASkyPartAHolderKeepsMakesWayForTheNextSky) {
  LoadLevel(first_);
  ASSERT_NE(GetSky(0), nullptr);
  _mesh_descriptor* part = GetSky(0)->parts[0];
  _gmaterial2* part_material = part->material;
  Lua("keep_room = CreateRoom('keep_room') kept = AddMesh('km', keep_room, SearchClass('" +
      std::string(part->name.text) + "'))");
  LogCapture log;
  LoadLevel(second_);
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  ASSERT_NE(GetSky(0), nullptr);
  EXPECT_NE(GetSky(0)->parts[0], part);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(part)), part);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(part_material)), part_material);
  EXPECT_EQ(part->reference_count, 1u);
  EXPECT_EQ(Answer("return GetClassName(GetMeshMeshDescriptor(kept))"), part->name.text);

  Lua("DeleteRoom(keep_room)");
  LoadLevel("");
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(part)), nullptr);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(part_material)), nullptr);
  EXPECT_EQ(Registered(), before_);
}

// The OpenArena session of the fault: a script's mesh on kaos's patch descriptor through a
// change to oa_dm1 and five frames still names the descriptor.
TEST(BspLevelHoldersOpenArena, AScriptMeshKeepsKaosPatchThroughAChangeToOaDm1) {
  tamber_test::Engine();
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  tamber_test::ReleaseLevelAndItsMaterials();
  Lua("LoadBSP(\"data://oa/maps/kaos.bsp\", 0.03125)");
  Lua("d = SearchClass(\"data://oa/maps/kaos.bsp_faces#5\") km = AddMesh(\"km\", CreateRoom(\"keep_room\"), d)");
  ASSERT_EQ(Answer("return GetClassName(d)"), "data://oa/maps/kaos.bsp_faces#5");
  Lua("LoadBSP(\"data://oa/maps/oa_dm1.bsp\", 0.03125)");
  for (int frame = 0; frame < 5; ++frame) {
    tamber_test::Engine().Simulate(0.05f);
    tamber_test::Engine().Render();
  }
  EXPECT_EQ(Answer("return GetClassName(GetMeshMeshDescriptor(km))"), "data://oa/maps/kaos.bsp_faces#5");
  // The level's actors go with it, then what nothing holds.
  Lua("DeleteRoom(SearchClass('keep_room')) LoadBSP('', 1)");
  EXPECT_TRUE(IsInvalid(FindClassByName("data://oa/maps/kaos.bsp_faces#5")));
}

}  // namespace
