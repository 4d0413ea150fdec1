// gamedata/scripts/clear_scene.lua: run in the same chunk before a save, the save loads into a
// running game over the scene it was made of (or another one) without a line of complaint and
// gives back that scene once: the level, rooms, connections, probes and skies; the game's own
// actors stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/class_registry.h"
#include "gameplay/actor.h"
#include "render_scene.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/bsp_level.h"
#include "world/probes.h"
#include "world/room_graph.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

constexpr const char* kClearAndLoad =
    "RunScriptFromFile(\"data://scripts/clear_scene.lua\") RunScriptFromFile(\"data://cs_save.lua\")";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename List>
int Count(const List& list) {
  int n = 0;
  for (auto* p = list.First(); p; p = list.Next(p)) ++n;
  return n;
}

int Skies() {
  int n = 0;
  for (int slot = 0; slot < kSkySlotCount; ++slot) n += GetSky(slot) != nullptr;
  return n;
}

int ActorsNamed(const char* name) {
  int n = 0;
  for (_actor3* a = GetActorList().First(); a; a = GetActorList().Next(a)) n += a->name.Equals(name);
  return n;
}

int LevelActors() {
  int n = 0;
  for (_actor3* a = GetActorList().First(); a; a = GetActorList().Next(a)) n += a->spawned_by_level;
  return n;
}

// Lines a user would take for something gone wrong.
std::string Complaints(const LogCapture& log) {
  std::string found;
  for (const std::string& line : log.Lines())
    for (const char* word : {"error", "warning", "invalid", "conflicts", "taken", "not found", "does not take"})
      if (line.find(word) != std::string::npos) {
        found += line;
        break;
      }
  return found;
}

class ClearSceneScript : public render_test::FrameTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(DataRoot() + "scripts/clear_scene.lua"));
    // A small level with a guard cloned from the game's template, as the game's scripts do; the
    // player the save gives the keys to is the game's too.
    tamber_test::BspDescription level = tamber_test::SmallLevel();
    level.entities += "{\n\"classname\" \"NPC_guard\"\n\"origin\" \"8 8 0\"\n}\n";
    std::filesystem::create_directories(DataRoot() + "cs_level/maps");
    std::filesystem::create_directories(DataRoot() + "cs_level/scripts");
    std::ofstream(DataRoot() + "cs_level/maps/small.bsp", std::ios::binary) << tamber_test::WriteIBSP(level);
    Lua("CreateActor('humanoid', 'npc_template') CreateActor('humanoid', 'en')");
  }
  void TearDown() override {
    room_graph.DeleteAllRooms();
    room_graph.DeleteLightprobes();
    room_graph.DeleteEnvprobes();
    room_graph.ReleaseBSP();
    DeleteAllActors();
    ClearSkies();
    std::remove((DataRoot() + "cs_save.lua").c_str());
    std::remove((DataRoot() + "cs_save.png").c_str());
    std::remove((DataRoot() + "cs_again.lua").c_str());
    std::remove((DataRoot() + "cs_again.png").c_str());
  }

  // The level, two connected rooms (one with a light), a light probe and a sky.
  static void BuildScene() {
    Lua("LoadBSP('data://cs_level/maps/small.bsp', 0.1)");
    Lua("DisableAutoRoomUpdate() "
        "hall = CreateRoom('hall') cellar = CreateRoom('cellar') SetRoomPosition(cellar, 0, 8, -3) "
        "CreateRoomConnection(hall, cellar) "
        "lamp = AddLight('lamp', hall) SetNodePosition(lamp, 1, 1, 2) SetLightf(lamp, 0, 1, 0.9, 0.8, 50) "
        "EnableAutoRoomUpdate() "
        "p = CreateLightprobe() SetLightprobePosition(p, 1, 2, 3) "
        "LoadSky(4, 'dome', '', 'data://textures/smoke.png', 2)");
  }
};

TEST_F(ClearSceneScript, ASaveLoadsOverTheSceneItWasMadeOfOnceAndQuietly) {
  BuildScene();
  ASSERT_NE(room_graph.bsp_level, nullptr);
  ASSERT_EQ(LevelActors(), 1);
  Lua("SaveAll('scene', 'data://cs_save.lua')");
  const std::string first = ReadFile(DataRoot() + "cs_save.lua");
  ASSERT_NE(first.find("LoadBSP( \"data://cs_level/maps/small.bsp\", 0.1)\n"), std::string::npos) << first;

  // Loaded as it is, the save meets the rooms and the probe that are still there.
  {
    LogCapture log;
    Lua("RunScriptFromFile(\"data://cs_save.lua\")");
    EXPECT_NE(Complaints(log), "");
    EXPECT_EQ(Count(room_graph.lightprobes), 2);
  }
  // After the clear script, the same scene once and not a line of complaint.
  LogCapture log;
  Lua(kClearAndLoad);
  EXPECT_EQ(Complaints(log), "") << log.All();
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  EXPECT_FALSE(IsInvalid(FindClassByName("hall#lamp")));
  EXPECT_EQ(Count(room_graph.lightprobes), 1);
  EXPECT_EQ(Skies(), 1);
  ASSERT_NE(GetSky(4), nullptr);
  ASSERT_NE(room_graph.bsp_level, nullptr);
  EXPECT_EQ(LevelActors(), 1);
  EXPECT_EQ(ActorsNamed("npc_template"), 1);
  EXPECT_EQ(user_controlled_actor, AsActor(FindClassByName("en")));
  EXPECT_EQ(actor_in_focus, user_controlled_actor);
  // What it gave back saves as the same bytes.
  Lua("SaveAll('scene', 'data://cs_again.lua')");
  std::string expected = first;
  for (size_t at = 0; (at = expected.find("cs_save.png", at)) != std::string::npos;) expected.replace(at, 11, "cs_again.png");
  EXPECT_EQ(ReadFile(DataRoot() + "cs_again.lua"), expected);
}

TEST_F(ClearSceneScript, EmptiesTheSceneButKeepsTheGamesActors) {
  BuildScene();
  Lua("e = CreateEnvprobe('cs_probe') SetEnvprobePosition(e, 0, 0, 1)");
  ASSERT_EQ(Count(room_graph.envprobes), 1);
  LogCapture log;
  Lua("RunScriptFromFile(\"data://scripts/clear_scene.lua\")");
  EXPECT_EQ(log.All(), "script name: data://scripts/clear_scene.lua\n");
  EXPECT_EQ(room_graph.bsp_level, nullptr);
  EXPECT_EQ(LevelActors(), 0);
  EXPECT_EQ(room_graph.CountRooms(), 0);
  EXPECT_EQ(room_graph.CountRoomConnections(), 0);
  EXPECT_EQ(Count(room_graph.lightprobes), 0);
  EXPECT_EQ(Count(room_graph.envprobes), 0);
  EXPECT_EQ(Skies(), 0);
  EXPECT_EQ(ActorsNamed("npc_template"), 1);
}

TEST_F(ClearSceneScript, ASaveWithoutALevelLeavesNoneBehind) {
  Lua("r = CreateRoom('attic') AddLight('bulb', r)");
  Lua("SaveAll('no level', 'data://cs_save.lua')");
  Lua("DeleteRoom(SearchClass('attic'))");
  BuildScene();
  ASSERT_NE(room_graph.bsp_level, nullptr);
  LogCapture log;
  Lua(kClearAndLoad);
  EXPECT_EQ(Complaints(log), "") << log.All();
  EXPECT_EQ(room_graph.bsp_level, nullptr);
  EXPECT_EQ(LevelActors(), 0);
  EXPECT_EQ(room_graph.CountRooms(), 1);
  EXPECT_FALSE(IsInvalid(FindClassByName("attic#bulb")));
  EXPECT_EQ(Count(room_graph.lightprobes), 0);
  EXPECT_EQ(Skies(), 0);
}

}  // namespace
