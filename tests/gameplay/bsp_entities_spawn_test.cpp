// Actors made from a level's entities: doors and other movers, props, the player's start,
// non-player characters, cobwebs, the door script, and what a second load of the level does.
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/load_budget.h"
#include "core/script.h"
#include "gameplay/actor.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "support/bsp_entity_level.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_level.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

using tamber_test::Entity;
using tamber_test::EntityLevel;
using tamber_test::LogCapture;

const std::string kWorld = Entity({{"classname", "worldspawn"}});

_vec3 PositionOf(const _actor3* a) { return {a->global.m[12], a->global.m[13], a->global.m[14]}; }

_actor3* Actor(const char* name) { return AsActor(FindClassByName(name)); }
_shape2* Shape(const char* name) { return AsShape(FindClassByName(name)); }

std::vector<std::string> ChildNames(const _actor3* actor, int32_t type) {
  std::vector<std::string> names;
  for (_node2* c = actor->children.First(); c; c = actor->children.Next(c))
    if (c->type == type) names.push_back(c->name.text);
  return names;
}

class BspEntitySpawn : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    DeleteAllActors();
  }
  void TearDown() override {
    DeleteAllActors();
    tamber_test::ReleaseLevelAndItsMaterials();
    // Descriptors stay registered when their actors go; the next load makes them anew.
    std::vector<_class*> descriptors;
    for (auto& [id, object] : class_registry)
      if (object->type == CT_MESH_DESCRIPTOR && !static_cast<_mesh_descriptor*>(object)->reference_count &&
          (object->name.text == std::string("softbody") ||
                                                 std::string(object->name.text).rfind("BSP_model_", 0) == 0 ||
                                                 std::string(object->name.text).rfind("data://bsp_spawn/maps/", 0) == 0))
        descriptors.push_back(object);
    for (_class* d : descriptors) delete d;
  }
  static std::string Put(const std::string& name, const std::string& bytes) {
    const std::string dir = tamber_test::DataRoot() + "bsp_spawn/maps/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return "data://bsp_spawn/maps/" + name;
  }
  static void Load(const std::string& entities, float scale = 1.0f) {
    room_graph.LoadBSP(Put("entities.bsp", tamber_test::WriteIBSP(EntityLevel(entities))).c_str(), scale);
    ASSERT_NE(room_graph.bsp_level, nullptr);
  }
};

TEST_F(BspEntitySpawn, DoorSlidesUpByItsExtentLessTheLip) {
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"lip", "1"}, {"speed", "400"}}));
  _actor3* door = Actor("BSP_door_1");
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->kind, ACTOR_OBJECT);
  EXPECT_EQ(door->uints[3], 1u);
  EXPECT_EQ(door->spawn_state, SPAWN_TEMPLATE);
  const _vec3 p = PositionOf(door);
  EXPECT_FLOAT_EQ(p.x, 0.0f);
  EXPECT_FLOAT_EQ(p.y, 81.0f);
  EXPECT_FLOAT_EQ(p.z, 2.0f);
  EXPECT_FLOAT_EQ(door->floats[28], 3.0f);  // half diagonal of 2 x 1 x 2
  const float mover[7] = {0.0f, 0.4f, 0.4f, 3.0f, 0.0f, 0.0f, 1.0f};
  for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(door->floats[160 + k], mover[k]) << 160 + k;
  EXPECT_EQ(door->uints[40], 0u);
  EXPECT_EQ(door->uints[41], 1u);
  EXPECT_STREQ(door->script_name.text, "bsp_automata_ajto");
  ASSERT_NE(door->script, nullptr);

  _shape2* trigger = Shape("BSP_door_1#trigger");
  ASSERT_NE(trigger, nullptr);
  EXPECT_TRUE(trigger->trigger);
  EXPECT_EQ(trigger->shape_type, SHAPE_BOX);
  EXPECT_FLOAT_EQ(trigger->size[0], 2.0f);
  EXPECT_FLOAT_EQ(trigger->size[1], 1.0f);
  EXPECT_FLOAT_EQ(trigger->size[2], 6.0f);
  // The brush is the door's one solid shape, its hull around the door's centre.
  EXPECT_EQ(door->default_shape, nullptr);
  EXPECT_EQ(Shape("BSP_door_1#null_shape"), nullptr);
  ASSERT_EQ(door->shape_lists[SHAPE_LIST_SOLID].Count(), 1u);
  _shape2* brush = AsShape(door->shape_lists[SHAPE_LIST_SOLID].First());
  EXPECT_EQ(brush->shape_type, SHAPE_CONVEX);
  ASSERT_EQ(brush->descriptor->hull_points.count, 8u);
  for (const _vec4& h : brush->descriptor->hull_points) {
    EXPECT_FLOAT_EQ(std::fabs(h.x), 2.0f);
    EXPECT_FLOAT_EQ(std::fabs(h.y), 1.0f);
    EXPECT_FLOAT_EQ(std::fabs(h.z), 2.0f);
  }
  // Six quads of one material: one mesh, corners welded per face.
  ASSERT_EQ(ChildNames(door, CT_MESH_NODE), std::vector<std::string>{"BSP_door_1#0"});
  _mesh* mesh = AsMesh(FindClassByName("BSP_door_1#0"));
  EXPECT_STREQ(mesh->descriptor->name.text, "BSP_model_1_face#0");
  EXPECT_EQ(mesh->descriptor->vertices.count, 24u);
  EXPECT_EQ(mesh->descriptor->indices[0].count, 36u);
  for (const _mesh_vertex& v : mesh->descriptor->vertices) EXPECT_FLOAT_EQ(std::fabs(v.position[2]), 2.0f);
  EXPECT_FLOAT_EQ(mesh->global.m[14], 2.0f);
}

TEST_F(BspEntitySpawn, DoorOpensWhileSomethingStandsInItsTriggerAndJoinsItsAreas) {
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"lip", "1"}, {"speed", "1500"}}));
  _actor3* door = Actor("BSP_door_1");
  ASSERT_NE(door, nullptr);
  const _bsp_level& level = *room_graph.bsp_level;
  auto joined = [&] { return level.areas[0].flood_number == level.areas[1].flood_number; };
  ASSERT_FALSE(joined());
  // A small weightless object above the door, inside its trigger box (z from -4 to 8).
  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.2f, 0.2f, 0.2f);
  auto place = [&](float z) {
    visitor->global.m[12] = 0.0f;
    visitor->global.m[13] = 81.0f;
    visitor->global.m[14] = z;
    visitor->ForceSyncPhysicsBody();
    visitor->UpdateInfluence();
    visitor->Activate();
  };
  place(7.6f);
  door->Activate();
  auto frames = [](int n) {
    for (int i = 0; i < n; ++i) tamber_test::Engine().Simulate(1.0f / 60.0f);
  };
  // 1.5 units a second: half a second in, the door is on its way up and the areas are joined.
  frames(30);
  EXPECT_GT(door->floats[160], 0.5f);
  EXPECT_LT(door->floats[160], 0.8f);
  EXPECT_NEAR(PositionOf(door).z, 2.0f + door->floats[160], 1e-4f);
  EXPECT_TRUE(joined());
  frames(150);
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).z, 5.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).x, 0.0f);
  // Once the visitor has gone the door shuts, the areas part and the script rests.
  place(60.0f);
  frames(60);
  EXPECT_GT(door->floats[160], 0.0f);
  EXPECT_TRUE(joined());
  frames(120);
  EXPECT_FLOAT_EQ(door->floats[160], 0.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).z, 2.0f);
  EXPECT_FALSE(joined());
  EXPECT_EQ(level.area_portals[1], 0);
  EXPECT_NE(door->script->state, 1);
}

TEST_F(BspEntitySpawn, OtherMoversGetNoScriptTriggerOrBrushes) {
  const struct {
    const char* classname;
    const char* angle;
    _vec3 direction;
  } cases[] = {{"func_static", "", {1, 0, 0}}, {"func_usable", "90", {0, 1, 0}}, {"func_breakable", "-2", {0, 0, -1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classname);
    Load(kWorld + Entity({{"classname", c.classname}, {"model", "*2"}, {"angle", c.angle}, {"origin", "0 0 10"}}));
    _actor3* mover = Actor("BSP_door_2");
    ASSERT_NE(mover, nullptr);
    EXPECT_TRUE(mover->script_name.Empty());
    EXPECT_EQ(mover->script, nullptr);
    EXPECT_EQ(mover->shape_lists[SHAPE_LIST_TRIGGER].Count(), 0u);
    ASSERT_EQ(mover->shape_lists[SHAPE_LIST_SOLID].Count(), 1u);
    _shape2* shape = AsShape(mover->default_shape);
    ASSERT_NE(shape, nullptr);
    EXPECT_STREQ(shape->name.text, "BSP_door_2#null_shape");
    for (float s : shape->size) EXPECT_FLOAT_EQ(s, 0.01f);
    EXPECT_FLOAT_EQ(PositionOf(mover).z, 14.0f);  // centre 4, origin 10
    EXPECT_FLOAT_EQ(mover->floats[161], 0.2f);
    EXPECT_NEAR(mover->floats[164], c.direction.x, 1e-6f);
    EXPECT_NEAR(mover->floats[165], c.direction.y, 1e-6f);
    EXPECT_NEAR(mover->floats[166], c.direction.z, 1e-6f);
    // Travel: the box's full size along the direction (4, 8, 8).
    EXPECT_NEAR(mover->floats[163], c.direction.x ? 4.0f : 8.0f, 1e-5f);
    EXPECT_EQ(mover->uints[40], 0u);
    EXPECT_EQ(mover->uints[41], 0xFFFFFFFFu);
    TearDown();
  }
}

TEST_F(BspEntitySpawn, MoversWithoutAUsableModelAreSkippedWithOneLine) {
  const struct {
    const char* model;
    const char* line;
  } cases[] = {{"", "skipped: no model"},
               {"*9", "model *9 names no submodel"},
               {"*0", "model *0 names no submodel"},
               {"*1x", "model *1x names no submodel"},
               {"*", "model * names no submodel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    LogCapture log;
    Load(kWorld + Entity({{"classname", "func_door"}, {"model", c.model}}) +
         Entity({{"classname", "trigger_multiple"}, {"model", "*1"}}));
    EXPECT_EQ(log.Count(c.line), 1u) << log.All();
    EXPECT_EQ(Actor("BSP_door_1"), nullptr);
    EXPECT_EQ(actor_list.Count(), 1u);  // the cobweb
    TearDown();
  }
}

TEST_F(BspEntitySpawn, PlayerStandsAtTheFirstPlayerStart) {
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  const std::string entities =
      kWorld + Entity({{"classname", "light"}, {"origin", "1 2 3"}}) +
      Entity({{"classname", "info_player_deathmatch"}, {"origin", "9 9 9"}}) +
      Entity({{"classname", "info_player_start"}, {"origin", "10 20 30"}, {"angle", "90"}}) +
      Entity({{"classname", "info_player_start"}, {"origin", "40 50 60"}}) +
      Entity({{"classname", "light"}, {"origin", "70 80 90"}});
  Load(entities, 0.5f);
  EXPECT_EQ(en->spawn_state, SPAWN_ACTIVE);
  const _vec3 p = PositionOf(en);
  EXPECT_FLOAT_EQ(p.x, 5.0f);
  EXPECT_FLOAT_EQ(p.y, 10.0f);
  EXPECT_FLOAT_EQ(p.z, 15.0f);
  // Facing +y: the forward axis turned by 90 degrees.
  EXPECT_NEAR(en->global.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(en->global.m[1], 1.0f, 1e-6f);
  ASSERT_NE(en->body, nullptr);
  EXPECT_FLOAT_EQ(en->body->getWorldTransform().getOrigin().y(), 10.0f);

  // Without a player start the last spot that is no player's decides.
  TearDown();
  en = NewActor(ACTOR_HUMANOID, "en");
  Load(kWorld + Entity({{"classname", "light"}, {"origin", "1 2 3"}}) +
       Entity({{"classname", "info_player_deathmatch"}, {"origin", "9 9 9"}}));
  EXPECT_FLOAT_EQ(PositionOf(en).x, 1.0f);
}

// The player carries its items from one level to the next start, with no hand bone to hang them on.
TEST_F(BspEntitySpawn, ThePlayersItemsComeAlongToTheNextLevelsStart) {
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  _actor3* gun = NewActor(ACTOR_OBJECT, "start_gun");
  _actor3* key = NewActor(ACTOR_OBJECT, "start_key");
  Load(kWorld + Entity({{"classname", "info_player_start"}, {"origin", "10 20 30"}}));
  en->AddItem(gun);
  en->AddItem(key);
  ASSERT_EQ(en->inventory.Count(), 2u);
  Load(kWorld + Entity({{"classname", "info_player_start"}, {"origin", "-40 50 60"}, {"angle", "90"}}));
  tamber_test::Engine().Simulate(1.0f / 60.0f);
  EXPECT_NEAR(PositionOf(en).x, -40.0f, 0.1f);
  for (_actor3* item : {gun, key}) {
    SCOPED_TRACE(item->name.text);
    EXPECT_EQ(item->spawn_state, SPAWN_HELD);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(item->global.m[i], en->global.m[i]) << i;
  }
}

TEST_F(BspEntitySpawn, PropGetsTheMeshesOfItsModel) {
  const std::string dir = tamber_test::DataRoot() + "bsp_spawn/models/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "three.mtl") << "newmtl a\nnewmtl b\nnewmtl c\n";
  std::ofstream(dir + "three.obj") << "mtllib three.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                      "usemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\nusemtl c\nf 1 4 3\n";
  LogCapture log;
  Load(kWorld + Entity({{"classname", "misc_model_static"}, {"model", "models/three.obj"}, {"origin", "8 0 2"},
                        {"angle", "180"}}) +
       Entity({{"classname", "misc_model_static"}, {"model", "../outside.obj"}}) +
       Entity({{"classname", "misc_model_breakable"}, {"model", ""}}));
  _actor3* prop = Actor("misc_model_static_1");
  ASSERT_NE(prop, nullptr) << log.All();
  EXPECT_EQ(prop->kind, ACTOR_OBJECT);
  EXPECT_EQ(prop->uints[3], 1u);
  EXPECT_EQ(prop->spawn_state, SPAWN_TEMPLATE);
  EXPECT_EQ(ChildNames(prop, CT_MESH_NODE),
            (std::vector<std::string>{"misc_model_static_1#0", "misc_model_static_1#1", "misc_model_static_1#2"}));
  for (int i = 0; i < 3; ++i) {
    _mesh* mesh = AsMesh(FindClassByName(("misc_model_static_1#" + std::to_string(i)).c_str()));
    EXPECT_EQ(mesh->descriptor->name.text, "data://bsp_spawn/models/three.obj#" + std::to_string(i));
    EXPECT_EQ(mesh->material, mesh->descriptor->material);
  }
  _shape2* shape = AsShape(prop->default_shape);
  ASSERT_NE(shape, nullptr);
  EXPECT_FLOAT_EQ(shape->size[0], 0.01f);
  EXPECT_FLOAT_EQ(PositionOf(prop).x, 8.0f);
  EXPECT_FLOAT_EQ(PositionOf(prop).z, 2.0f);
  EXPECT_NEAR(prop->global.m[0], -1.0f, 1e-6f);
  // The path that leaves the data root makes nothing; an empty model is no prop.
  EXPECT_EQ(log.Count("skipped: its model path is refused"), 1u);
  EXPECT_EQ(Actor("misc_model_static_2"), nullptr);
  EXPECT_EQ(Actor("misc_model_static_3"), nullptr);
}

// What a level makes is charged to its load's budget where it is made: past an allowance (lowered
// here, so that a small level reaches it) the rest is left out with one line naming the level and
// the limit, the level is still there, and the next load has a budget of its own.
TEST_F(BspEntitySpawn, ALevelStopsAtItsLoadBudget) {
  const std::string dir = tamber_test::DataRoot() + "bsp_spawn/models/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "budget.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  std::string entities = kWorld;
  for (int n = 0; n < 8; ++n) entities += Entity({{"classname", "misc_model_static"}, {"model", "models/budget.obj"}});
  const std::string level = "data://bsp_spawn/maps/entities.bsp";
  struct Case {
    const char* what;
    _load_cost cost;
    _load_allowance allowance;
    std::string line;
    uint32_t props;  // of the 8
    bool faces;      // the world's faces made
  } cases[] = {
      {"actors", _load_cost::actors, {3, 0, 1}, level + " makes more than 3 actors", 3, true},
      {"geometry", _load_cost::geometry_bytes, {1, 0, 1}, level + " makes more than 1 bytes of vertices, indices and animation keys",
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _load_allowance kept = LoadBudgetRule(c.cost);
    SetLoadBudgetRule(c.cost, c.allowance);
    LogCapture log;
    Load(entities);
    SetLoadBudgetRule(c.cost, kept);
    EXPECT_EQ(log.Count(c.line), 1u) << log.All();
    uint32_t props = 0;
    for (int n = 1; n <= 8; ++n) props += Actor(("misc_model_static_" + std::to_string(n)).c_str()) ? 1 : 0;
    EXPECT_EQ(props, c.props);
    const _bsp_level* loaded = room_graph.bsp_level;
    EXPECT_EQ(loaded->faces[0] != nullptr, c.faces);
    // The next load is whole.
    Load(entities);
    EXPECT_NE(Actor("misc_model_static_8"), nullptr);
    EXPECT_NE(room_graph.bsp_level->faces[0], nullptr);
  }
}

// However a level spells one model file, it is imported once and every prop shows that import.
TEST_F(BspEntitySpawn, PropsSpellingOneModelShareItsOneImport) {
  const std::string dir = tamber_test::DataRoot() + "bsp_spawn/models/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "spelled.mtl") << "newmtl a\nnewmtl b\n";
  std::ofstream(dir + "spelled.obj") << "mtllib spelled.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                        "usemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\n";
  const char* const spellings[] = {"models/spelled.obj", "models//spelled.obj", "./models/spelled.obj",
                                   "models/./spelled.obj", "models\\spelled.obj"};
  std::string entities = kWorld;
  for (const char* model : spellings) entities += Entity({{"classname", "misc_model_static"}, {"model", model}});
  LogCapture log;
  Load(entities);
  for (uint32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(spellings[n - 1]);
    const _actor3* prop = Actor(("misc_model_static_" + std::to_string(n)).c_str());
    ASSERT_NE(prop, nullptr);
    std::vector<std::string> descriptors;
    for (const std::string& mesh : ChildNames(prop, CT_MESH_NODE))
      descriptors.push_back(AsMesh(FindClassByName(mesh.c_str()))->descriptor->name.text);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"data://bsp_spawn/models/spelled.obj#0",
                                                     "data://bsp_spawn/models/spelled.obj#1"}));
  }
  EXPECT_TRUE(IsInvalid(FindClassByName("data://bsp_spawn/models//spelled.obj#0")));
  EXPECT_TRUE(IsInvalid(FindClassByName("data://bsp_spawn/./models/spelled.obj#0")));
  EXPECT_EQ(log.Count("is taken"), 0u) << log.All();
}

TEST_F(BspEntitySpawn, NonPlayerCharactersAreClonesOfTheTemplate) {
  LogCapture log;
  Load(kWorld + Entity({{"classname", "NPC_guard"}, {"origin", "4 4 0"}}));
  EXPECT_EQ(log.Count("skipped: there is no template actor npc_template"), 1u) << log.All();
  TearDown();

  _actor3* source = NewActor(ACTOR_HUMANOID, "npc_template");
  source->uints[10] = AI_WANDER;
  source->floats[16] = 55.0f;
  Load(kWorld + Entity({{"classname", "NPC_guard"}, {"origin", "4 6 0"}, {"angle", "90"}}) +
       Entity({{"classname", "NPC_cook"}}));
  std::vector<_actor3*> clones;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a != source && a->class_name.Equals("npc_template")) clones.push_back(a);
  ASSERT_EQ(clones.size(), 1u);
  _actor3* clone = clones[0];
  EXPECT_FALSE(clone->name.Empty());
  EXPECT_EQ(clone->uints[10], static_cast<uint32_t>(AI_SCRIPTED));
  EXPECT_FLOAT_EQ(clone->floats[16], 55.0f);
  EXPECT_EQ(clone->spawn_state, SPAWN_TEMPLATE);
  EXPECT_FLOAT_EQ(PositionOf(clone).y, 6.0f);
  EXPECT_NEAR(clone->global.m[1], 1.0f, 1e-6f);
}

TEST_F(BspEntitySpawn, CobwebBecomesAnAnchoredSoftBody) {
  Load(kWorld);
  _actor3* web = Actor("cobweb_0");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(room_graph.bsp_level->cobweb_descriptors.count, 0u);
  EXPECT_EQ(web->uints[3], 1u);
  EXPECT_EQ(web->dirty, 0u);
  // Anchored at the middle of the top edge: x 8..12, top z 20.
  const _vec3 p = PositionOf(web);
  EXPECT_FLOAT_EQ(p.x, 10.0f);
  EXPECT_FLOAT_EQ(p.y, 8.0f);
  EXPECT_FLOAT_EQ(p.z, 20.0f);
  ASSERT_EQ(web->mesh_lists[MESH_LIST_SOFT_BODY].Count(), 1u);
  _mesh* mesh = AsMesh(web->mesh_lists[MESH_LIST_SOFT_BODY].First());
  EXPECT_STREQ(mesh->name.text, "cobweb_0#1");
  ASSERT_NE(mesh->physics_body, nullptr);
  ASSERT_NE(mesh->physics_body->soft_body, nullptr);
  EXPECT_FLOAT_EQ(mesh->physics_body->total_mass, 0.5f);
  EXPECT_FLOAT_EQ(mesh->physics_body->material_stiffness, 0.4f);
  EXPECT_EQ(mesh->physics_body->wind, 1);
  // The top row (t below 0.1) holds on; the rest hangs.
  const _mesh_descriptor* source = mesh->physics_body->source;
  uint32_t anchored = 0;
  for (const _mesh_vertex& v : source->vertices) {
    EXPECT_LE(v.position[2], 0.0f);
    if (v.bone_indices[0]) {
      ++anchored;
      EXPECT_LT(v.uv0[1], 0.1f);
    }
  }
  EXPECT_EQ(anchored, 7u);  // the top row of the 7 x 7 grid
  _shape2* tiny = Shape("cobweb_0#0");
  ASSERT_NE(tiny, nullptr);
  EXPECT_FLOAT_EQ(tiny->size[2], 0.01f);
  // The web outlives its level.
  room_graph.ReleaseBSP();
  EXPECT_EQ(FindClassByName(source->name.text), source);
}

// A web level's materials go with it: the next load removes the web, whose soft body gives
// back its vertex copy's hold on the web's material, and the release takes every material the
// level made.
TEST_F(BspEntitySpawn, AWebLevelsMaterialsGoWithTheLevel) {
  Load(kWorld);
  _actor3* web = Actor("cobweb_0");
  ASSERT_NE(web, nullptr);
  _mesh* mesh = AsMesh(web->mesh_lists[MESH_LIST_SOFT_BODY].First());
  ASSERT_NE(mesh, nullptr);
  const std::string web_material = mesh->material->name.text;
  std::vector<std::string> materials;
  for (const _gmaterial2* m : room_graph.bsp_level->materials)
    if (m) materials.push_back(m->name.text);
  ASSERT_NE(std::find(materials.begin(), materials.end(), web_material), materials.end());
  room_graph.LoadBSP("", 1.0f);
  EXPECT_EQ(Actor("cobweb_0"), nullptr);
  std::vector<std::string> left;
  for (const std::string& name : materials)
    if (!IsInvalid(FindClassByName(name.c_str()))) left.push_back(name);
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A level's load first removes what the level before spawned: its movers, props and cobwebs
// with the descriptors only they used. The player and the actors scripts made stay, and the
// new level takes the names without a word, the same level loaded again too.
TEST_F(BspEntitySpawn, ALoadReplacesWhatTheLevelBeforeSpawned) {
  const std::string dir = tamber_test::DataRoot() + "bsp_spawn/models/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  tamber_test::Lua("t = CreateActor('object', 'script_template') CloneActor(t, 'script_clone', 1, 2, 3)");
  _actor3* script_template = Actor("script_template");
  _actor3* script_clone = Actor("script_clone");
  ASSERT_NE(script_clone, nullptr);
  _actor3* npc_template = NewActor(ACTOR_HUMANOID, "npc_template");
  const std::string first =
      Put("first.bsp", tamber_test::WriteIBSP(EntityLevel(
                           kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}}) +
                           Entity({{"classname", "func_static"}, {"model", "*2"}}) +
                           Entity({{"classname", "misc_model_static"}, {"model", "models/tri.obj"}}) +
                           Entity({{"classname", "NPC_guard"}, {"origin", "4 4 0"}}))));
  const std::string second = Put("second.bsp", tamber_test::WriteIBSP(EntityLevel(
                                                   kWorld + Entity({{"classname", "func_door"}, {"model", "*2"}}))));
  auto spawned = [] {
    std::vector<std::string> names;
    for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
      if (a->spawned_by_level) names.push_back(a->class_name.Equals("npc_template") ? "npc" : a->name.text);
    std::sort(names.begin(), names.end());
    return names;
  };
  room_graph.LoadBSP(first.c_str(), 1.0f);
  EXPECT_EQ(spawned(), (std::vector<std::string>{"BSP_door_1", "BSP_door_2", "cobweb_0", "misc_model_static_3", "npc"}));
  ASSERT_NE(AsMesh(FindClassByName("cobweb_0#1")), nullptr);
  const std::string cobweb_descriptor = AsMesh(FindClassByName("cobweb_0#1"))->physics_body->source->name.text;
  EXPECT_EQ(cobweb_descriptor.rfind(first + "_faces#", 0), 0u) << cobweb_descriptor;

  LogCapture log;
  room_graph.LoadBSP(second.c_str(), 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_EQ(spawned(), (std::vector<std::string>{"BSP_door_2", "cobweb_0"}));
  // The second level's mover 2 is a door now; the first level's door and its geometry are gone.
  _actor3* door = Actor("BSP_door_2");
  ASSERT_NE(door, nullptr);
  EXPECT_STREQ(door->script_name.text, "bsp_automata_ajto");
  EXPECT_NE(Shape("BSP_door_2#trigger"), nullptr);
  EXPECT_EQ(Actor("BSP_door_1"), nullptr);
  EXPECT_EQ(FindClassByName("BSP_model_1_face#0")->type, CT_INVALID);
  EXPECT_EQ(FindClassByName("BSP_model_1_brush#0")->type, CT_INVALID);
  EXPECT_EQ(FindClassByName(cobweb_descriptor.c_str())->type, CT_INVALID);
  EXPECT_EQ(std::string(AsMesh(FindClassByName("cobweb_0#1"))->physics_body->source->name.text).rfind(second, 0), 0u);
  // Kept: the player (placed by the new level), the script's actors, the template.
  EXPECT_EQ(Actor("en"), en);
  EXPECT_EQ(Actor("script_template"), script_template);
  EXPECT_EQ(Actor("script_clone"), script_clone);
  EXPECT_EQ(Actor("npc_template"), npc_template);
  EXPECT_EQ(actor_list.Count(), 6u);
  EXPECT_EQ(log.Count("taken"), 0u) << log.All();

  // The same level again: made anew, nothing skipped.
  log.Clear();
  room_graph.LoadBSP(second.c_str(), 1.0f);
  EXPECT_EQ(spawned(), (std::vector<std::string>{"BSP_door_2", "cobweb_0"}));
  EXPECT_EQ(actor_list.Count(), 6u);
  EXPECT_EQ(log.Count("taken"), 0u) << log.All();
  EXPECT_EQ(log.Count("skipped"), 0u) << log.All();
}

// A file that cannot be used (missing, not a level, cut short, a lump out of the file, a path
// without a maps folder) leaves the loaded level, its actors and shapes as they were, with one
// line naming the file; an empty path still removes the level.
TEST_F(BspEntitySpawn, AFileThatCannotBeUsedLeavesTheLoadedLevel) {
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}}));
  _bsp_level* level = room_graph.bsp_level;
  _actor3* door = Actor("BSP_door_1");
  ASSERT_NE(door, nullptr);
  const _class* root = FindClassByName("BSP");
  ASSERT_FALSE(IsInvalid(root));
  const uint32_t shapes = level->collision_shapes.count;
  const std::string good = tamber_test::WriteIBSP(EntityLevel(kWorld));
  std::string out_of_file = good;
  tamber_test::SetLump(out_of_file, BSP_LUMP_NODES, 1 << 20, 36);
  const struct {
    std::string path;
    const char* line;
  } cases[] = {
      {"data://bsp_spawn/maps/nosuch.bsp", "!warning: BSP data://bsp_spawn/maps/nosuch.bsp not found.\n"},
      {Put("half.bsp", good.substr(0, good.size() / 2)), "!!!error: BSP data://bsp_spawn/maps/half.bsp refused: lump"},
      {Put("text.bsp", "this is a text file, not a level\n"),
       "!warning: BSP data://bsp_spawn/maps/text.bsp is neither IBSP nor RBSP.\n"},
      {Put("outside.bsp", out_of_file), "!!!error: BSP data://bsp_spawn/maps/outside.bsp refused: lump 3 lies outside"},
      {"data://bsp_spawn/level.bsp", "!warning: data://bsp_spawn/level.bsp is an invalid BSP path.\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    room_graph.LoadBSP(c.path.c_str(), 1.0f);
    EXPECT_EQ(log.All().rfind(c.line, 0), 0u) << c.path << ": " << log.All();
    EXPECT_EQ(log.Count("\n"), 1u) << log.All();
    EXPECT_EQ(room_graph.bsp_level, level) << c.path;
    EXPECT_EQ(Actor("BSP_door_1"), door) << c.path;
    EXPECT_EQ(FindClassByName("BSP"), root) << c.path;
    EXPECT_EQ(level->collision_shapes.count, shapes) << c.path;
    EXPECT_NE(Shape("BSP_door_1#trigger"), nullptr) << c.path;
  }
  LogCapture log;
  room_graph.LoadBSP("", 1.0f);
  EXPECT_EQ(room_graph.bsp_level, nullptr);
  EXPECT_EQ(Actor("BSP_door_1"), nullptr);
  EXPECT_EQ(log.All(), "");
}

// Spawn flag 1: the door stands open at the far end of its travel and rests there; its script
// opens the area portal in the first frame. Something in its trigger shuts it, and it opens
// again once that has gone.
TEST_F(BspEntitySpawn, ADoorThatStartsOpenRestsOpenAndShutsForAVisitor) {
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"lip", "1"},
                        {"speed", "1500"}, {"spawnflags", "1"}}) +
       Entity({{"classname", "func_door"}, {"model", "*2"}, {"spawnflags", "4"}}));
  _actor3* door = Actor("BSP_door_1");
  ASSERT_NE(door, nullptr);
  // Shut, its centre would stand at z 2; it travels 3 up.
  EXPECT_FLOAT_EQ(PositionOf(door).z, 5.0f);
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(door->floats[163], 3.0f);
  EXPECT_FLOAT_EQ(door->floats[167], 3.0f);
  ASSERT_NE(door->script, nullptr);
  EXPECT_EQ(door->script->state, 1);
  // Other spawn flags leave a door shut, and at rest.
  _actor3* other = Actor("BSP_door_2");
  ASSERT_NE(other, nullptr);
  EXPECT_FLOAT_EQ(other->floats[160], 0.0f);
  EXPECT_FLOAT_EQ(other->floats[167], 0.0f);
  EXPECT_NE(other->script->state, 1);

  const _bsp_level& level = *room_graph.bsp_level;
  auto joined = [&] { return level.areas[0].flood_number == level.areas[1].flood_number; };
  auto frames = [](int n) {
    for (int i = 0; i < n; ++i) tamber_test::Engine().Simulate(1.0f / 60.0f);
  };
  frames(1);
  EXPECT_TRUE(joined());
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).z, 5.0f);
  EXPECT_NE(door->script->state, 1);  // settled

  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.2f, 0.2f, 0.2f);
  auto place = [&](float z) {
    visitor->global.m[12] = 0.0f;
    visitor->global.m[13] = 81.0f;
    visitor->global.m[14] = z;
    visitor->ForceSyncPhysicsBody();
    visitor->UpdateInfluence();
    visitor->Activate();
  };
  place(7.6f);
  door->Activate();
  frames(30);
  EXPECT_LT(door->floats[160], 2.6f);
  EXPECT_GT(door->floats[160], 2.0f);
  EXPECT_TRUE(joined());
  frames(150);
  EXPECT_FLOAT_EQ(door->floats[160], 0.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).z, 2.0f);
  EXPECT_FALSE(joined());
  place(60.0f);
  frames(180);
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).z, 5.0f);
  EXPECT_TRUE(joined());
  EXPECT_EQ(level.area_portals[1], 1);
  EXPECT_NE(door->script->state, 1);
}

// A door is a mover: rising it lifts and carries what rests on it (an item that fell asleep on
// it wakes) and the player standing on it; sliding it pushes what stands in its way.
TEST_F(BspEntitySpawn, ADoorLiftsWhatRestsOnItAndPushesWhatStandsInItsWay) {
  auto frames = [](int n) {
    for (int i = 0; i < n; ++i) tamber_test::Engine().Simulate(1.0f / 60.0f);
  };
  auto object = [](const char* name, _vec3 at, bool weightless) {
    _actor3* a = NewActor(ACTOR_OBJECT, name);
    if (weightless) a->uints[2] = 0;
    RefreshBodyFlags(a);
    AsShape(a->default_shape)->SetSize(0.2f, 0.2f, 0.2f);
    a->global.m[12] = at.x;
    a->global.m[13] = at.y;
    a->global.m[14] = at.z;
    a->ForceSyncPhysicsBody();
    a->UpdateInfluence();
    a->Activate();
    return a;
  };
  // Rising 3 (its top from z 4 to 7): the crate dropped on it opens it from its trigger.
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"lip", "1"}, {"speed", "1500"}}));
  _actor3* lift = Actor("BSP_door_1");
  ASSERT_NE(lift, nullptr);
  _actor3* crate = object("crate", {0.5f, 81.0f, 4.6f}, false);
  tamber_test::Lua(
      "en = CreateActor('humanoid', 'en') body = SearchClass('en#null_shape') SetShapeType(body, 'capsule') "
      "SetShapeSize(body, 0.3, 0.3, 0.4) SetActorPosition(en, -1, 81, 4.8) SetUserControlledActor(en)");
  _actor3* player = Actor("en");
  ASSERT_NE(player, nullptr);
  lift->Activate();
  // Its centre never below the door's top (z 2 above the door's centre) on the way.
  for (int i = 0; i < 210; ++i) {
    frames(1);
    EXPECT_GE(PositionOf(crate).z, PositionOf(lift).z + 2.0f) << i;
  }
  EXPECT_FLOAT_EQ(lift->floats[160], 3.0f);
  EXPECT_NEAR(PositionOf(crate).z, 7.2f, 0.05f);
  EXPECT_NEAR(PositionOf(crate).x, 0.5f, 0.05f);
  EXPECT_NEAR(PositionOf(crate).y, 81.0f, 0.05f);
  // Resting on the open door, it stays where it lies; the player stands on it too.
  frames(60);
  EXPECT_NEAR(PositionOf(crate).z, 7.2f, 0.05f);
  // A humanoid floats 1.2 above what it stands on.
  EXPECT_NEAR(PositionOf(player).z, 7.0f + 1.2f, 0.05f);
  EXPECT_NEAR(PositionOf(player).x, -1.0f, 0.05f);
  DeleteAllActors();

  // Sliding 4 along +x, its face from x 2 to 6: the weightless box in its way goes ahead of it.
  Load(kWorld + Entity({{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"speed", "1500"}}));
  _actor3* slider = Actor("BSP_door_1");
  ASSERT_NE(slider, nullptr);
  _actor3* box = object("box", {2.5f, 81.0f, 2.0f}, true);
  slider->Activate();
  for (int i = 0; i < 120 && slider->floats[160] < 2.0f; ++i) {
    frames(1);
    EXPECT_GE(PositionOf(box).x, PositionOf(slider).x + 2.0f + 0.15f) << i;
  }
  EXPECT_GE(slider->floats[160], 2.0f);
  EXPECT_GT(PositionOf(box).x, 4.0f);
  EXPECT_NEAR(PositionOf(box).z, 2.0f, 0.05f);
}

// Doors standing at one spot never pair with one another, their triggers or the level: the
// player the start puts among them wakes them all, and only its body pairs with theirs.
TEST_F(BspEntitySpawn, DoorsAtOneSpotPairOnlyWithThePlayerAmongThem) {
  constexpr uint32_t kDoors = 64;
  tamber_test::Lua(
      "en = CreateActor('humanoid', 'en') body = SearchClass('en#null_shape') SetShapeType(body, 'capsule') "
      "SetShapeSize(body, 0.46875, 0.46875, 0.8125)");
  room_graph.LoadBSP(Put("doors.bsp", tamber_test::WriteIBSP(tamber_test::DoorsAtOneSpot(kDoors))).c_str(), 0.03125f);
  tamber_test::Lua("SetUserControlledActor(en) SetActorInFocus(en)");
  _actor3* en = Actor("en");
  ASSERT_NE(en, nullptr);
  for (int i = 0; i < 5; ++i) tamber_test::Engine().Simulate(0.05f);
  uint32_t awake = 0;
  for (uint32_t d = 1; d <= kDoors; ++d) {
    _actor3* door = Actor(("BSP_door_" + std::to_string(d)).c_str());
    ASSERT_NE(door, nullptr);
    awake += door->spawn_state == SPAWN_TEMPLATE ? 0u : 1u;
  }
  EXPECT_EQ(awake, kDoors);
  // Each door's body and trigger with the player, and the player with the floor's shapes.
  EXPECT_LE(physics_work.body_pairs, 2 * kDoors + 8);
  EXPECT_LE(physics_world->getDispatcher()->getNumManifolds(), int(2 * kDoors + 8));
  // Above the floor, not fallen through, and pushed by the doors opening towards it.
  EXPECT_GT(PositionOf(en).z, 0.0f);
}

}  // namespace

namespace {

class BspEntitySpawnOpenArena : public BspEntitySpawn {
protected:
  void SetUp() override {
    BspEntitySpawn::SetUp();
    const std::string oa = tamber_test::OpenArenaFolder();
    ASSERT_FALSE(oa.empty());
    const std::string link = tamber_test::DataRoot() + "oa";
    std::error_code ignored;
    if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  }
};

TEST_F(BspEntitySpawnOpenArena, Dm5DoorsStandBetweenAreasZeroAndOne) {
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  room_graph.LoadBSP("data://oa/maps/oa_dm5.bsp", 1.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  for (const char* name : {"BSP_door_4", "BSP_door_13"}) {
    SCOPED_TRACE(name);
    _actor3* door = Actor(name);
    ASSERT_NE(door, nullptr);
    // The tree walk meets area 1 first.
    EXPECT_EQ(std::min(door->uints[40], door->uints[41]), 0u);
    EXPECT_EQ(std::max(door->uints[40], door->uints[41]), 1u);
    EXPECT_STREQ(door->script_name.text, "bsp_automata_ajto");
    EXPECT_FLOAT_EQ(door->floats[161], 0.2f);
    EXPECT_NE(Shape((std::string(name) + "#trigger").c_str()), nullptr);
  }
  // Seven func_static movers, no trigger entity made anything.
  uint32_t movers = 0;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    movers += std::string(a->name.text).rfind("BSP_door_", 0) == 0;
  EXPECT_EQ(movers, 9u);
  // The one info_player_start of the map.
  EXPECT_EQ(en->spawn_state, SPAWN_ACTIVE);
  EXPECT_FLOAT_EQ(PositionOf(en).x, 144.0f);
  EXPECT_FLOAT_EQ(PositionOf(en).z, 232.0f);
}

}  // namespace

namespace {

// A real door: something in front of oa_dm5's door 4 opens it and joins areas 0 and 1 until it
// has gone and the door is shut again.
TEST_F(BspEntitySpawnOpenArena, Dm5DoorOpensForAVisitorAndJoinsItsAreas) {
  room_graph.LoadBSP("data://oa/maps/oa_dm5.bsp", 1.0f / 32.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  const _bsp_level& level = *room_graph.bsp_level;
  _actor3* door = Actor("BSP_door_4");
  ASSERT_NE(door, nullptr);
  auto joined = [&] { return level.areas[0].flood_number == level.areas[1].flood_number; };
  ASSERT_FALSE(joined());
  _shape2* trigger = Shape("BSP_door_4#trigger");
  ASSERT_NE(trigger, nullptr);
  const _vec3 closed = PositionOf(door);
  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.05f, 0.05f, 0.05f);
  auto place = [&](_vec3 p) {
    visitor->global.m[12] = p.x;
    visitor->global.m[13] = p.y;
    visitor->global.m[14] = p.z;
    visitor->ForceSyncPhysicsBody();
    visitor->UpdateInfluence();
    visitor->Activate();
  };
  // Pressed against the middle of the door's face, as one who walks into it: the trigger box
  // is the door's own thickness across.
  const float d[3] = {door->floats[164], door->floats[165], door->floats[166]};
  float half[3];
  int thin = -1;
  for (int k = 0; k < 3; ++k) {
    half[k] = trigger->size[k] / (1.0f + 2.0f * std::fabs(d[k]));
    if (std::fabs(d[k]) < 0.5f && (thin < 0 || half[k] < half[thin])) thin = k;
  }
  _vec3 front = closed;
  (&front.x)[thin] += half[thin] + 0.03f;
  door->Activate();
  auto frames = [&](int n, bool pressing) {
    for (int i = 0; i < n; ++i) {
      if (pressing) place(front);
      tamber_test::Engine().Simulate(1.0f / 60.0f);
    }
  };
  frames(20, true);
  EXPECT_GT(door->floats[160], 0.0f);
  EXPECT_TRUE(joined());
  frames(600, true);
  EXPECT_FLOAT_EQ(door->floats[160], door->floats[163]);
  EXPECT_NEAR(PositionOf(door).x, closed.x + d[0] * door->floats[163], 1e-4f);
  place({closed.x, closed.y, closed.z + 100.0f});
  frames(900, false);
  EXPECT_FLOAT_EQ(door->floats[160], 0.0f);
  EXPECT_FLOAT_EQ(PositionOf(door).x, closed.x);
  EXPECT_FALSE(joined());
}

}  // namespace

namespace {

// oa_dm1's func_door *2 (spawn flag 1) stands open, moved its whole width along -x out of the
// corridor; the doors beside it stand shut.
TEST_F(BspEntitySpawnOpenArena, Dm1DoorThatStartsOpenStandsOutOfTheCorridor) {
  room_graph.LoadBSP("data://oa/maps/oa_dm1.bsp", 1.0f / 32.0f);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  _actor3* door = Actor("BSP_door_2");
  ASSERT_NE(door, nullptr);
  // Model 2 spans x -9.5 to -2 (centre -5.75, y 44.25, z -0.3125) at this scale.
  EXPECT_FLOAT_EQ(door->floats[163], 7.5f);
  EXPECT_FLOAT_EQ(door->floats[160], 7.5f);
  EXPECT_FLOAT_EQ(door->floats[167], 7.5f);
  EXPECT_FLOAT_EQ(door->floats[164], -1.0f);
  EXPECT_NEAR(PositionOf(door).x, -13.25f, 1e-4f);
  EXPECT_NEAR(PositionOf(door).y, 44.25f, 1e-4f);
  EXPECT_NEAR(PositionOf(door).z, -0.3125f, 1e-4f);
  for (const char* name : {"BSP_door_4", "BSP_door_5", "BSP_door_8"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(Actor(name), nullptr);
    EXPECT_FLOAT_EQ(Actor(name)->floats[160], 0.0f);
  }
  // Its script settles where it stands.
  tamber_test::Engine().Simulate(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(door->floats[160], 7.5f);
  EXPECT_NEAR(PositionOf(door).x, -13.25f, 1e-4f);
  EXPECT_NE(door->script->state, 1);
}

// Two maps in a row: the second has all its movers, the first none left; the player stays.
TEST_F(BspEntitySpawnOpenArena, Dm5ThenDm1KeepsNoMoverOfDm5) {
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  room_graph.LoadBSP("data://oa/maps/oa_dm5.bsp", 1.0f / 32.0f);
  ASSERT_NE(Actor("BSP_door_13"), nullptr);
  LogCapture log;
  room_graph.LoadBSP("data://oa/maps/oa_dm1.bsp", 1.0f / 32.0f);
  std::vector<std::string> movers;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (std::string(a->name.text).rfind("BSP_door_", 0) == 0) movers.push_back(a->name.text);
  std::sort(movers.begin(), movers.end());
  EXPECT_EQ(movers, (std::vector<std::string>{"BSP_door_2", "BSP_door_4", "BSP_door_5", "BSP_door_8"}));
  EXPECT_EQ(log.Count("taken"), 0u) << log.All();
  EXPECT_EQ(Actor("en"), en);
  // dm1's one player start.
  EXPECT_EQ(en->spawn_state, SPAWN_ACTIVE);
}

}  // namespace
