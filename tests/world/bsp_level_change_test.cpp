// Changing levels: what the level before made (materials with their pictures, skies, models'
// descriptors) goes with it unless something still uses it, and no level leaves what a
// session without one holds.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/level_release.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

// A 4 x 4 true-colour TGA.
std::string SmallTga() {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 4;
  tga[14] = 4;
  tga[16] = 24;
  for (int i = 0; i < 16; ++i) tga += std::string{char(40 * (i % 4)), char(200), char(16 * i)};
  return tga;
}

void Write(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path path = tamber_test::DataRoot() + "level_change/" + relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The small two-leaf level of the folder: a floor and a wall with pictures of their own and,
// when asked, a sky. Returns its data path.
std::string PutLevel(const std::string& folder, bool sky) {
  tamber_test::BspDescription d = tamber_test::SmallLevel();
  d.shaders = {tamber_test::ShaderRecord("textures/" + folder + "/floor", kBspShaderContentSolid),
               tamber_test::ShaderRecord("textures/" + folder + "/wall", kBspShaderContentSolid)};
  if (sky) d.shaders.push_back(tamber_test::ShaderRecord("textures/skies/" + folder, 0));
  for (const char* picture : {"floor", "wall"})
    Write(folder + "/textures/" + folder + "/" + picture + ".tga", SmallTga());
  Write(folder + "/maps/" + folder + ".bsp", tamber_test::WriteIBSP(d));
  return "data://level_change/" + folder + "/maps/" + folder + ".bsp";
}

using Counts = tamber_test::LevelCounts;
Counts Registered() { return tamber_test::RegisteredLevelCounts(); }

void LoadLevel(const std::string& path) { tamber_test::Lua("LoadBSP(\"" + path + "\", 1)"); }

unsigned int FloorPicture(const std::string& folder) {
  const _class* floor = FindClassByName(("textures/" + folder + "/floor").c_str());
  return floor->type == CT_GMATERIAL ? static_cast<const _gmaterial2*>(floor)->layers[LAYER_COLOR]->texture : 0;
}

class BspLevelChange : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    tamber_test::ReleaseLevelAndItsMaterials();
  }
  void TearDown() override { tamber_test::ReleaseLevelAndItsMaterials(); }
};

// Another level, or none, takes the place of a level with a sky: the first level's materials,
// layers, pictures, sky and sky geometry go, and without a level the registry holds what it
// held before the first.
TEST_F(BspLevelChange, TheLevelBeforeLeavesNothingBehind) {
  const std::string first = PutLevel("first", true), second = PutLevel("second", false);
  const Counts before = Registered();
  for (const std::string& next : {second, std::string()}) {
    SCOPED_TRACE("then " + next);
    LoadLevel(first);
    ASSERT_NE(room_graph.bsp_level, nullptr);
    const unsigned int picture = FloorPicture("first");
    ASSERT_TRUE(glIsTexture(picture));
    ASSERT_NE(GetSky(0), nullptr);
    EXPECT_EQ(Registered().skies, before.skies + 1);

    LoadLevel(next);
    EXPECT_EQ(room_graph.bsp_level != nullptr, !next.empty());
    EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/floor")));
    EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/floor#color")));
    EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/wall")));
    EXPECT_FALSE(glIsTexture(picture));
    EXPECT_EQ(GetSky(0), nullptr);
    Counts expected = before;
    if (!next.empty()) {
      ASSERT_TRUE(glIsTexture(FloorPicture("second")));
      expected.materials += 2;
      expected.layers += 2 * kGmaterialLayerCount;
      expected.descriptors = Registered().descriptors;  // the second level's collision hull
    }
    EXPECT_EQ(Registered(), expected);

    LoadLevel("");
    EXPECT_EQ(Registered(), before);
  }
}

// A material of the level that a script's mesh shows stays, with its picture, when the level
// is replaced; once the script lets it go, the next change takes it too. The model the script
// imported, whose material shows the same picture file, keeps its own.
TEST_F(BspLevelChange, WhatAScriptStillUsesStays) {
  const std::string first = PutLevel("first", true), second = PutLevel("second", false);
  Write("first/textures/first/box.obj", "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl change_box\nf 1 2 3\n");
  Write("first/textures/first/box.mtl", "newmtl change_box\nmap_Kd floor.tga\n");
  ASSERT_NE(tamber_test::Lua("return ImportMesh('data://level_change/first/textures/first/box.obj', '')"), "0");
  tamber_test::Lua("change_room = CreateRoom('change_room') change_mesh = AddMesh('m', change_room, "
                   "SearchClass('data://level_change/first/textures/first/box.obj#0'))");
  const _class* model = FindClassByName("data://level_change/first/textures/first/box.obj#0");
  ASSERT_EQ(model->type, CT_MESH_DESCRIPTOR);
  const _gmaterial2* model_material = static_cast<const _mesh_descriptor*>(model)->material;
  ASSERT_NE(model_material, nullptr);
  ASSERT_FALSE(model_material->layers[LAYER_COLOR]->HasDefaultTexture());
  const unsigned int model_picture = model_material->layers[LAYER_COLOR]->texture;
  ASSERT_TRUE(glIsTexture(model_picture));
  const Counts before = Registered();

  LoadLevel(first);
  const _class* floor = FindClassByName("textures/first/floor");
  ASSERT_EQ(floor->type, CT_GMATERIAL);
  const unsigned int picture = FloorPicture("first");
  tamber_test::Lua("SetMeshGmaterial(change_mesh, SearchClass('textures/first/floor'))");

  LoadLevel(second);
  EXPECT_EQ(FindClassByName("textures/first/floor"), floor);
  EXPECT_TRUE(glIsTexture(picture));
  EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/wall")));
  EXPECT_EQ(GetSky(0), nullptr);
  EXPECT_EQ(FindClassByName(model_material->name.text), model_material);
  EXPECT_TRUE(glIsTexture(model_picture));

  // The level is gone, the script still holds the material: it stays without any level.
  LoadLevel("");
  EXPECT_EQ(FindClassByName("textures/first/floor"), floor);
  EXPECT_TRUE(glIsTexture(picture));
  // Given back, it goes with the next change.
  tamber_test::Lua("SetMeshGmaterial(change_mesh, 0)");
  LoadLevel(second);
  LoadLevel("");
  EXPECT_TRUE(IsInvalid(FindClassByName("textures/first/floor")));
  EXPECT_FALSE(glIsTexture(picture));
  EXPECT_TRUE(glIsTexture(model_picture));
  EXPECT_EQ(Registered(), before);
  tamber_test::Lua("DeleteRoom(change_room)");
}

}  // namespace
