// What a save writes of the actors a level made: nothing for those that did not change, their
// placement, parameters and inventory for those that did, a deletion for those that went; the
// lines find each actor by its entity's number. A door's place is its script's. (A save of them
// loaded by a fresh process: tests/engine/solo_level_actors_save_round_trip_test.cpp.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/class_registry.h"
#include "core/script.h"
#include "core/stream.h"
#include "gameplay/actor.h"
#include "gameplay/bsp_entities_spawn.h"
#include "support/bsp_entity_level.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/level_release.h"
#include "support/loading_process.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::EntityActor;
using tamber_test::Lua;

constexpr const char* kLevel = "data://level_saves/maps/guards.bsp";

void Frames(int n) {
  for (int i = 0; i < n; ++i) tamber_test::Engine().Simulate(1.0f / 60.0f);
}

class LevelActorsSave : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    DeleteAllActors();
    tamber_test::WriteCharactersAndDoorLevel();
    NewActor(ACTOR_HUMANOID, "npc_template");
  }
  void TearDown() override {
    RemoveBSPSpawnedActors();
    DeleteAllActors();
    tamber_test::ReleaseLevelAndItsMaterials();
  }
  static void Load() {
    room_graph.LoadBSP(kLevel, 1.0f);
    ASSERT_NE(room_graph.bsp_level, nullptr);
  }
  static std::string Lines() {
    {
      _stream out("data://level_lines.lua", IO_WRITE);
      WriteLevelActorsScript(&out);
    }
    return tamber_test::ReadWholeFile(tamber_test::DataRoot() + "level_lines.lua");
  }
};

TEST_F(LevelActorsSave, ActorsThatDidNotChangeWriteNothing) {
  Load();
  EXPECT_EQ(Lines(), "");
  Frames(10);
  EXPECT_EQ(Lines(), "");
  // Without the level there is nothing to find them by.
  Lua("SetActorui(GetBSPEntityActor(1), 10, 3)");
  room_graph.ReleaseBSP();
  EXPECT_EQ(Lines(), "");
}

// Parameters go before the placement, which wakes the actor: its body takes the velocities
// then. A float that "%g" would round is written in the digits it needs. The items are found
// by name, or by entity when a level made them.
TEST_F(LevelActorsSave, AChangedCharacterWritesItsParametersPlacementAndInventory) {
  Load();
  Lua("npc = GetBSPEntityActor(1) SetActorf(npc, 17, 1/3) SetActorui(npc, 10, 3) SetActorPosition(npc, 3, -5, 1) "
      "sword = CreateActor('object', 'sword') AddActorToActorInventory(npc, CloneActor(sword, 'sword_1', 0, 0, 0)) "
      "AddActorToActorInventory(npc, GetBSPEntityActor(4))");
  EXPECT_EQ(Lines(),
            "id0 = GetBSPEntityActor( 1)\n"
            "SetActorf( id0, 16, 100, 0.33333334, 100, 100 )\n"
            "SetActorui( id0, 10, 3)\n"
            "SetActorMatrix( id0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -5, 1, 1)\n"
            "what = SearchClass( \"sword_1\")\n"
            "AddActorToActorInventory( id0, what)\n"
            "what = GetBSPEntityActor( 4)\n"
            "AddActorToActorInventory( id0, what)\n");
}

// Killed and still there, or gone after its last update: either way it is deleted again. A
// cobweb has no entity; its own name is stable.
TEST_F(LevelActorsSave, ARemovedActorIsDeletedAgain) {
  Load();
  Lua("DeleteActor(GetBSPEntityActor(3)) DeleteActor(SearchClass('cobweb_0'))");
  const std::string removed =
      "id0 = GetBSPEntityActor( 3)\n"
      "DeleteActor( id0)\n"
      "id0 = SearchClass( \"cobweb_0\")\n"
      "DeleteActor( id0)\n";
  EXPECT_EQ(Lines(), removed);
  Frames(1);
  EXPECT_EQ(EntityActor(3), nullptr);
  EXPECT_TRUE(IsInvalid(FindClassByName("cobweb_0")));
  EXPECT_EQ(Lines(), removed);
}

// The door's script saves how far it stands open and puts it there: its place and mover data
// are not written twice. What else changed on it is.
TEST_F(LevelActorsSave, AnOpenDoorLeavesItsPlaceToItsScript) {
  Load();
  _actor3* door = EntityActor(2);
  ASSERT_NE(door, nullptr);
  ASSERT_NE(tamber_test::VisitorAboveTheDoor(), nullptr);
  door->Activate();
  Frames(150);
  ASSERT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_EQ(Lines().find("GetBSPEntityActor( 2)"), std::string::npos) << Lines();
  door->uints[20] = 7;
  const std::string lines = Lines();
  const size_t at = lines.find("id0 = GetBSPEntityActor( 2)\n");
  ASSERT_NE(at, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(at, lines.find("id0 =", at + 1) - at),
            "id0 = GetBSPEntityActor( 2)\nSetActorui( id0, 20, 7)\n");
}

// A clone's item or target that a level made is found by its entity as well: a character's
// name is automatic.
TEST_F(LevelActorsSave, ACloneFindsALevelActorItCarriesOrFollowsByItsEntity) {
  Load();
  Lua("b = CreateActor('brute', 'brute') c = CloneActor(b, 'brute_1', 0, 0, 0) "
      "SetActorTargetNode(c, GetBSPEntityActor(3)) AddActorToActorInventory(c, GetBSPEntityActor(1))");
  {
    _stream out("data://clone_lines.lua", IO_WRITE);
    AsActor(FindClassByName("brute_1"))->WriteScript(&out);
  }
  const std::string lines = tamber_test::ReadWholeFile(tamber_test::DataRoot() + "clone_lines.lua");
  EXPECT_NE(lines.find("what = GetBSPEntityActor( 1)\nAddActorToActorInventory( id0, what)\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("what = GetBSPEntityActor( 3)\nSetActorTargetNode( id0, what)\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find(EntityActor(1)->name.text), std::string::npos) << lines;
}

TEST_F(LevelActorsSave, GetBSPEntityActorFindsTheActorOfAnEntity) {
  {
    LogCapture log;
    EXPECT_EQ(Lua("return GetBSPEntityActor(1)"), "");
    EXPECT_TRUE(log.Contains("'GetBSPEntityActor' : no level is loaded.")) << log.All();
  }
  Load();
  EXPECT_EQ(Lua("return GetBSPEntityActor(1)"), std::to_string(EntityActor(1)->id) + " ");
  EXPECT_EQ(Lua("return GetBSPEntityActor(4)"), std::to_string(EntityActor(4)->id) + " ");
  // The world entity makes no actor.
  EXPECT_EQ(Lua("return GetBSPEntityActor(0)"), "0 ");
  const struct {
    const char* call;
    const char* line;
  } misuse[] = {
      {"GetBSPEntityActor(-1)", "'GetBSPEntityActor' : invalid argument 1."},
      {"GetBSPEntityActor(5)", "'GetBSPEntityActor' : invalid argument 1."},
      {"GetBSPEntityActor(1.5)", "'GetBSPEntityActor' : invalid argument 1."},
      {"GetBSPEntityActor('guard')", "'GetBSPEntityActor' : invalid argument 1."},
      {"GetBSPEntityActor()", "'GetBSPEntityActor' : function does not take 0 arguments,"},
      {"GetBSPEntityActor(1, 2)", "'GetBSPEntityActor' : function does not take 2 arguments,"},
  };
  for (const auto& m : misuse) {
    SCOPED_TRACE(m.call);
    LogCapture log;
    EXPECT_EQ(Lua(std::string("return ") + m.call), "");
    EXPECT_TRUE(log.Contains(m.line)) << log.All();
  }
  Lua("DeleteActor(GetBSPEntityActor(1))");
  Frames(1);
  EXPECT_EQ(Lua("return GetBSPEntityActor(1)"), "0 ");
}

// A save from before the level's actors had lines: the level, its door's script variable. It
// loads without a word, the door opens in the first frame, and a save of it has no line for
// the level's actors.
TEST_F(LevelActorsSave, ASaveWithoutLinesForTheLevelsActorsStillLoads) {
  const std::string old_save = std::string("LoadBSP( \"") + kLevel +
                               "\", 1)\n--begin DAS\n--continue DAS\n--end DAS\n"
                               "s = SearchClass( \"actors/bsp_automata_ajto.lua_BSP_door_1\")\n"
                               "SetScriptVariable( s, \"opened\", \"3\")\nActivateScript( s)\n";
  std::ofstream(tamber_test::DataRoot() + "old_save.lua", std::ios::binary) << old_save;
  LogCapture log;
  Lua("RunScriptFromFile('data://old_save.lua')");
  EXPECT_EQ(tamber_test::LoadComplaints(log), "");
  _actor3* door = EntityActor(2);
  ASSERT_NE(door, nullptr);
  ASSERT_NE(EntityActor(1), nullptr);
  EXPECT_FLOAT_EQ(EntityActor(1)->global.m[12], 4.0f);
  tamber_test::Engine().Simulate(0.0f);
  EXPECT_FLOAT_EQ(door->floats[160], 3.0f);
  EXPECT_FLOAT_EQ(door->global.m[14], 5.0f);
  EXPECT_EQ(Lines(), "");
}

}  // namespace
