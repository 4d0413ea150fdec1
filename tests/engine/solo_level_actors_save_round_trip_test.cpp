// A save made on a small level after a non-player character was moved, hurt, given values that
// "%g" would round or that are not finite, set to another AI state and given an item, a door
// opened and another character removed, loaded by a fresh process: the character, the door and
// the removal are as they were, and a save made there, before and after a frame, is the same
// bytes. The second process is this program again, told by the environment to run only the
// loading half.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/class_registry.h"
#include "gameplay/actor.h"
#include "support/bsp_entity_level.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/loading_process.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::EntityActor;
using tamber_test::Lua;
using tamber_test::ReadWholeFile;

constexpr const char* kFromVariable = "TAMBER_LEVEL_SAVE_FROM";
constexpr const char* kResultVariable = "TAMBER_LEVEL_SAVE_RESULT";

// What the game's scripts make before a level loads: the level, the template of its characters
// and an item.
void PrepareGame() {
  Engine().Resize(640, 480, 640, 480);
  tamber_test::WriteCharactersAndDoorLevel();
  NewActor(ACTOR_HUMANOID, "npc_template");
  NewActor(ACTOR_OBJECT, "sword");
}

bool AreasJoined() {
  const _bsp_level& level = *room_graph.bsp_level;
  return level.areas[0].flood_number == level.areas[1].flood_number;
}

// The character's placement and parameter tables, as bytes.
std::string StateOf(const _actor3* a) {
  std::string state(reinterpret_cast<const char*>(a->global.m), sizeof a->global.m);
  state.append(reinterpret_cast<const char*>(a->floats), sizeof a->floats);
  uint32_t uints[kActorUintCount];
  std::memcpy(uints, a->uints, sizeof uints);
  uints[8] = 0;  // the birth frame is the load's
  state.append(reinterpret_cast<const char*>(uints), sizeof uints);
  return state;
}

TEST(LevelActorsSaveRoundTrip, ACharacterTheLevelMadeComesBackAsItWas) {
  if (std::getenv(kFromVariable)) GTEST_SKIP() << "the loading process";
  PrepareGame();
  LogCapture log;
  Lua("LoadBSP('data://level_saves/maps/guards.bsp', 1)");
  ASSERT_NE(room_graph.bsp_level, nullptr);
  _actor3* door = EntityActor(2);
  ASSERT_NE(door, nullptr);
  ASSERT_NE(tamber_test::VisitorAboveTheDoor(), nullptr);
  door->Activate();
  Lua("DeleteActor(GetBSPEntityActor(3))");
  for (int i = 0; i < 300 && door->floats[160] < 3.0f; ++i) Engine().Simulate(1.0f / 60.0f);
  ASSERT_FLOAT_EQ(door->floats[160], 3.0f);
  ASSERT_TRUE(AreasJoined());
  ASSERT_EQ(EntityActor(3), nullptr);

  Lua("npc = GetBSPEntityActor(1) SetActorPosition(npc, 3, -5, 1) RotateActorAroundAxis(npc, 2, 30) "
      "SetActorf(npc, 16, 37.25, 1/7) SetActorf(npc, 40, 0/0, 1/0, -1/0) SetActorui(npc, 10, 3) "
      "AddActorToActorInventory(npc, CloneActor(SearchClass('sword'), 'sword_1', 0, 0, 0))");
  _actor3* npc = EntityActor(1);
  ASSERT_NE(npc, nullptr);
  Lua("SaveAll(\"guards\", \"data://s.lua\")");
  const std::string first = ReadWholeFile(DataRoot() + "s.lua");
  const size_t level = first.find("LoadBSP( \"data://level_saves/maps/guards.bsp\", 1)\n");
  ASSERT_NE(level, std::string::npos) << first;
  EXPECT_LT(level, first.find("GetBSPEntityActor")) << first;
  EXPECT_EQ(first.find(npc->name.text), std::string::npos) << "found by its entity, not its automatic name\n"
                                                           << first;
  EXPECT_NE(first.find("id0 = GetBSPEntityActor( 3)\nDeleteActor( id0)\n"), std::string::npos) << first;

  // The loading process reads the save from here and leaves its own save and findings here.
  tamber_test::TempDir result;
  std::ofstream(result.Path() + "npc.bin", std::ios::binary) << StateOf(npc);
  const int status = tamber_test::RunLoadingProcess("LevelActorsSaveRoundTrip.LoadsAndSavesAgain", kFromVariable,
                                                   kResultVariable, result.Path());
  ASSERT_EQ(status, 0) << result.Read("output.txt");
  EXPECT_EQ(result.Read("complaints.txt"), "");
  EXPECT_EQ(tamber_test::FirstDifference(first, result.Read("s.lua")), "");
  EXPECT_EQ(tamber_test::FirstDifference(first, result.Read("after_frame.lua")), "");
  EXPECT_EQ(tamber_test::LoadComplaints(log), "");
}

// The loading half: the save alone in a game that made its player first, loaded, saved again,
// then one frame and saved once more.
TEST(LevelActorsSaveRoundTrip, LoadsAndSavesAgain) {
  const char* from = std::getenv(kFromVariable);
  const char* result = std::getenv(kResultVariable);
  if (!from || !result) GTEST_SKIP() << "started by the round trip test";
  for (const char* file : {"s.lua", "s.png"})
    fs::copy_file(std::string(from) + file, DataRoot() + file, fs::copy_options::overwrite_existing);
  PrepareGame();
  NewActor(ACTOR_HUMANOID, "en");
  LogCapture log;
  Lua("RunScriptFromFile('data://s.lua') SaveAll(\"guards\", \"data://s.lua\")");
  fs::copy_file(DataRoot() + "s.lua", std::string(result) + "s.lua");
  std::ofstream(std::string(result) + "complaints.txt") << tamber_test::LoadComplaints(log);

  ASSERT_NE(room_graph.bsp_level, nullptr);
  _actor3* npc = EntityActor(1);
  ASSERT_NE(npc, nullptr);
  EXPECT_TRUE(StateOf(npc) == ReadWholeFile(std::string(result) + "npc.bin")) << "placement or parameters differ";
  EXPECT_FLOAT_EQ(npc->global.m[12], 3.0f);
  EXPECT_FLOAT_EQ(npc->floats[16], 37.25f);
  EXPECT_EQ(npc->uints[10], 3u);
  ASSERT_EQ(npc->inventory.Count(), 1u);
  EXPECT_STREQ(npc->inventory.First()->item->name.text, "sword_1");
  EXPECT_EQ(npc->inventory.First()->item->spawn_state, SPAWN_HELD);
  ASSERT_NE(EntityActor(3), nullptr);  // killed: it goes in its next update
  ASSERT_NE(EntityActor(4), nullptr);
  _actor3* door = EntityActor(2);
  ASSERT_NE(door, nullptr);
  const float shut_z = door->global.m[14];
  // A frame without time: the character that was removed goes, the door takes the place its
  // script saved and opens its portal.
  Engine().Simulate(0.0f);
  EXPECT_EQ(EntityActor(3), nullptr);
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(door->global.m[14], shut_z + 3.0f);
  EXPECT_TRUE(AreasJoined());
  Lua("SaveAll(\"guards\", \"data://s.lua\")");
  fs::copy_file(DataRoot() + "s.lua", std::string(result) + "after_frame.lua");
}

}  // namespace
