// A save made on oa_dm5 while a door stands open, loaded by a fresh process: the same level
// comes back with its movers once each, the door open and its areas joined, and a save made
// there is the same bytes. The second process is this program again, told by the environment
// to run only the loading half.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/class_registry.h"
#include "core/script.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/loading_process.h"
#include "support/openarena_data.h"
#include "world/bsp_level.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::FirstDifference;
using tamber_test::LoadComplaints;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RunLoadingProcess;

// Set only in the child process. Its presence makes the first test skip and lets the loading half
// run.
constexpr const char* kFromVariable = "TAMBER_BSP_SAVE_FROM";
// Names the folder where the child leaves its save, its complaints and its output for the parent
// to read.
constexpr const char* kResultVariable = "TAMBER_BSP_SAVE_RESULT";
// The line the save writes ahead of the door's script lines; it marks where the door's block
// starts.
constexpr const char* kDoorScript = "s = SearchClass( \"actors/bsp_automata_ajto.lua_BSP_door_4\")\n";

// Reads the whole file as bytes, so the saves can be compared exactly.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Links the data root's "oa" to the OpenArena folder once. A link that already exists is kept, and
// an error is ignored.
void LinkOpenArena() {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  std::error_code ignored;
  if (!fs::exists(DataRoot() + "oa")) fs::create_directory_symlink(oa, DataRoot() + "oa", ignored);
}

_actor3* Actor(const char* name) { return AsActor(FindClassByName(name)); }

_vec3 PositionOf(const _actor3* a) { return {a->global.m[12], a->global.m[13], a->global.m[14]}; }

// Areas 0 and 1 share a flood number only while the door's portal joins them.
bool AreasJoined() {
  const _bsp_level& level = *room_graph.bsp_level;
  return level.areas[0].flood_number == level.areas[1].flood_number;
}

TEST(BspSaveRoundTrip, ADm5SaveWithADoorOpenLoadsInAFreshProcess) {
  if (std::getenv(kFromVariable)) GTEST_SKIP() << "the loading process";
  Engine().Resize(640, 480, 640, 480);
  LinkOpenArena();
  LogCapture log;
  Lua("LoadBSP(\"data://oa/maps/oa_dm5.bsp\", 0.03125)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  _actor3* door = Actor("BSP_door_4");
  ASSERT_NE(door, nullptr);
  ASSERT_FALSE(AreasJoined());

  // Something pressed against the door's face until it stands open.
  _shape2* trigger = AsShape(FindClassByName("BSP_door_4#trigger"));
  ASSERT_NE(trigger, nullptr);
  const _vec3 closed = PositionOf(door);
  // Per unit of travel the door moves along d: the child checks open = closed + d × travel.
  const float d[3] = {door->floats[164], door->floats[165], door->floats[166]};
  int thin = -1;
  float half[3];
  // Among the axes the door barely moves along (|d| < 0.5), thin is the one with the smallest
  // extent. For those axes the divisor is close to 1. The visitor is placed 0.03 beyond that face
  // of the trigger.
  for (int k = 0; k < 3; ++k) {
    half[k] = trigger->size[k] / (1.0f + 2.0f * std::fabs(d[k]));
    if (std::fabs(d[k]) < 0.5f && (thin < 0 || half[k] < half[thin])) thin = k;
  }
  _vec3 front = closed;
  (&front.x)[thin] += half[thin] + 0.03f;
  _actor3* visitor = NewActor(ACTOR_OBJECT, "visitor");
  visitor->uints[2] = 0;
  RefreshBodyFlags(visitor);
  AsShape(visitor->default_shape)->SetSize(0.05f, 0.05f, 0.05f);
  door->Activate();
  // Up to 1200 steps of 1/60 s. Each step places the visitor again and forces its physics body to
  // follow, and the loop stops once floats[160] reaches the full travel in floats[163].
  for (int i = 0; i < 1200 && door->floats[160] < door->floats[163]; ++i) {
    visitor->global.m[12] = front.x;
    visitor->global.m[13] = front.y;
    visitor->global.m[14] = front.z;
    visitor->ForceSyncPhysicsBody();
    visitor->UpdateInfluence();
    visitor->Activate();
    Engine().Simulate(1.0f / 60.0f);
  }
  const float travel = door->floats[163];
  ASSERT_FLOAT_EQ(door->floats[160], travel);
  ASSERT_TRUE(AreasJoined());

  Lua("SaveAll(\"dm5\", \"data://s.lua\")");
  const std::string first = ReadFile(DataRoot() + "s.lua");
  const size_t level = first.find("LoadBSP( \"data://oa/maps/oa_dm5.bsp\", 0.03125)\n");
  ASSERT_NE(level, std::string::npos) << first;
  EXPECT_LT(level, first.find("--begin DAS"));
  EXPECT_EQ(first.find("CloneActor("), std::string::npos) << "the level's actors come back with the level";
  const size_t script = first.find(kDoorScript);
  ASSERT_NE(script, std::string::npos) << first;
  // The door's block runs from its SearchClass line up to the next SearchClass line.
  const std::string door_lines = first.substr(script, first.find("s = SearchClass", script + 1) - script);
  EXPECT_NE(door_lines.find("SetScriptVariable( s, \"opened\", \""), std::string::npos) << door_lines;
  EXPECT_NE(door_lines.find("ActivateScript( s)"), std::string::npos) << door_lines;

  tamber_test::TempDir result;
  // Passed to the child, which has no other way to know how far the door opened.
  std::ofstream(result.Path() + "travel.txt") << travel;
  // Runs this program again, filtered to the loading test, with both variables set. On failure its
  // output is shown.
  ASSERT_EQ(RunLoadingProcess("BspSaveRoundTrip.LoadsAndSavesAgain", kFromVariable, kResultVariable, result.Path()), 0)
      << ReadFile(result.Path() + "output.txt");
  EXPECT_EQ(ReadFile(result.Path() + "complaints.txt"), "");
  const std::string second = ReadFile(result.Path() + "s.lua");
  // An empty first difference means the child's save is the same bytes as this one.
  EXPECT_EQ(FirstDifference(first, second), "");
  EXPECT_EQ(LoadComplaints(log), "");
}

// The loading half: the save alone (the data folder's own link to the OpenArena data) in a game
// that made its player first, loaded, saved again, then one frame.
TEST(BspSaveRoundTrip, LoadsAndSavesAgain) {
  const char* from = std::getenv(kFromVariable);
  const char* result = std::getenv(kResultVariable);
  if (!from || !result) GTEST_SKIP() << "started by the round trip test";
  // The child starts from the parent's save and screenshot, copied into its own data root.
  for (const char* file : {"s.lua", "s.png"})
    fs::copy_file(std::string(from) + file, DataRoot() + file, fs::copy_options::overwrite_existing);
  Engine().Resize(640, 480, 640, 480);
  LinkOpenArena();
  LogCapture log;
  // The player actor is created before the save is run.
  Lua("CreateActor('humanoid', 'en') RunScriptFromFile('data://s.lua')");
  Lua("SaveAll(\"dm5\", \"data://s.lua\")");
  fs::copy_file(DataRoot() + "s.lua", std::string(result) + "s.lua");
  std::ofstream(std::string(result) + "complaints.txt") << LoadComplaints(log);

  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_STREQ(room_graph.bsp_level->path.text, "data://oa/maps/oa_dm5.bsp");
  uint32_t movers = 0;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    movers += std::string(a->name.text).rfind("BSP_door_", 0) == 0;
  // The level's nine doors come back once each, not duplicated by the save.
  EXPECT_EQ(movers, 9u);
  _actor3* door = Actor("BSP_door_4");
  ASSERT_NE(door, nullptr);
  float travel = 0.0f;
  std::ifstream(std::string(result) + "travel.txt") >> travel;
  ASSERT_GT(travel, 0.0f);
  const _vec3 closed = PositionOf(door);
  // A frame without time: the door takes the place the save gave it and opens its portal.
  Engine().Simulate(0.0f);
  EXPECT_NEAR(door->floats[160], travel, 1e-4f);
  const _vec3 open = PositionOf(door);
  EXPECT_NEAR(open.x, closed.x + door->floats[164] * travel, 1e-4f);
  EXPECT_NEAR(open.y, closed.y + door->floats[165] * travel, 1e-4f);
  EXPECT_NEAR(open.z, closed.z + door->floats[166] * travel, 1e-4f);
  EXPECT_TRUE(AreasJoined());
  EXPECT_EQ(door->script->state, 1);
}

}  // namespace
