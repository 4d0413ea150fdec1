// Chains of nodes far deeper than the call stack, made by a script under a room and under an
// actor that turns every frame: the frames run, the save holds the whole chain, and both go.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/class_registry.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::Engine;
using tamber_test::Lua;

constexpr int kDepth = 300000;

_node2* Node(const std::string& name) { return AsNode(FindClassByName(name.c_str())); }

TEST(DeepChain, ChainsUnderARoomAndATurningActorRunSaveAndGo) {
  const std::string depth = std::to_string(kDepth);
  // The room's hull is rebuilt once, when the update comes back on.
  Lua("DisableAutoRoomUpdate() deep_room = CreateEmptyCubeRoom('deep_room', 20, 0) tip = deep_room "
      "for i = 1, " + depth + " do tip = AddNode('c' .. i, tip) end EnableAutoRoomUpdate()");
  Lua("deep_actor = CreateActor('object', 'deep_actor') tip = deep_actor "
      "for i = 1, " + depth + " do tip = AddNode('a' .. i, tip) end "
      "SetNodePosition(SearchClass('deep_actor#a1'), 1, 0, 0)");
  _node2* room_tip = Node("deep_room#c" + depth);
  _node2* actor_tip = Node("deep_actor#a" + depth);
  ASSERT_NE(room_tip, nullptr);
  ASSERT_NE(actor_tip, nullptr);

  for (int frame = 1; frame <= 3; ++frame) {
    Lua("RotateTo(deep_actor, 0, 0, " + std::to_string(30 * frame) + ")");
    Engine().Simulate(1.0f / 60);
    Engine().Render();
  }
  // The first node's step along x, turned with the actor by 90 degrees.
  EXPECT_NEAR(actor_tip->global.m[12], 0.0f, 1e-5f);
  EXPECT_NEAR(actor_tip->global.m[13], 1.0f, 1e-5f);

  tamber_test::TempDir dir;
  Lua("SaveAll('deep', 'file://" + dir.Path() + "deep.lua')");
  const std::string saved = dir.Read("deep.lua");
  EXPECT_NE(saved.find("id" + depth + " = AddNode( \"c" + depth + "\", id" + std::to_string(kDepth - 1) + ")\n"),
            std::string::npos);

  Lua("DeleteActor(deep_actor) DeleteRoom(deep_room)");
  for (int frame = 0; frame < 2; ++frame) Engine().Simulate(1.0f / 60);
  EXPECT_EQ(Node("deep_room#c" + depth), nullptr);
  EXPECT_EQ(Node("deep_actor#a" + depth), nullptr);
  EXPECT_EQ(Node("deep_actor#a1"), nullptr);
}

}  // namespace
