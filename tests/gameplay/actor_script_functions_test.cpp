/*
 * Tests drive the engine's actor script functions from Lua one call at a time, then check the
 * actor's fields, the user-control and focus slots, or the class registry to see what each call
 * did. The fixture creates one humanoid per test and binds it to the Lua global a, so scripts can
 * pass it wherever a function takes an actor. Results come back as text with one space-separated
 * value per returned value, the last value first. Number parses such text, and At reads raw memory
 * at an address a script returned. The last test feeds many malformed calls and then checks that
 * none of them changed the actor.
 */
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/script_api.h"
#include "gameplay/actor.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "gameplay/actor_test_support.h"
#include "support/harness.h"
#include "support/script_calls.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RefusedWithLine;
using tamber_test::WithIds;

// Base fixture for every TEST_F below; room_, Humanoid, Frames and WriteScript come from
// ActorWorld.
class ActorScripts : public actor_test::ActorWorld {
protected:
  // ActorWorld::SetUp must run first because it builds the world the humanoid is placed into; the
  // ASSERT stops the test before Lua could see a null actor.
  void SetUp() override {
    ActorWorld::SetUp();
    actor = Humanoid("asf_a", {1, 2, 0});
    ASSERT_NE(actor, nullptr);
    Lua(WithIds("a = {a}", {{"a", actor}}));
  }
  // std::stod parses the leading number and ignores the trailing space, so "50 " gives 50.0; empty
  // text throws, which fails the test.
  static double Number(const std::string& result) { return std::stod(result); }
  // Treats the result text as a decimal address and reads element index of type T there; memcpy
  // avoids alignment and aliasing trouble, so At<float>(m, 12) copies bytes 48 to 51 of the block.
  template <class T>
  static T At(const std::string& address, int index) {
    T v;
    std::memcpy(&v, reinterpret_cast<const T*>(std::stoull(address)) + index, sizeof v);
    return v;
  }
  _actor3* actor = nullptr;
};

// Checks the table order: the nested loop collects the listed names in the order their rows occur,
// so a missing, reordered or doubled row makes seen differ from built, while other functions in
// the table are ignored.
TEST(ActorScriptTable, AllRegisteredInTheirOrder) {
  const std::vector<std::string> built = {
      "ActivateSpawn", "CloneActor", "SetActorPosition", "SetActorf", "SetActorui", "SearchInventory",
      "MoveActorAlongAxis", "SetUserControlledActor", "SetActorInFocus", "RotateActorAroundAxis", "GetActorf",
      "GetActorui", "GetActorAction", "GetActorPosition", "GetActorScriptParameter", "SetActorScriptName",
      "SetActorScriptFunctionName", "ActorUse", "ActorPick", "ActorThrow", "ActorMelee", "ActorIdleTyping",
      "ActorGotoTargetNode", "SetActorTargetNode", "AddActorToActorInventory", "GetActorHealth",
      "GetActorScriptParameterf", "CreateActor", "DeleteActor", "SetActorOrientationFromEuler", "SetActorMatrix",
      "AddSkeletalControllerToActor", "ImportSkeletalController", "DeactivateSpawn", "CanActorSeeNode",
      "SearchActorNode", "SearchActorNearestRoomGraphNode", "SearchActorNearestActor", "GetActorScriptName",
      "GetActorScriptFunctionName", "GetActorMatrix", "ActorBeingDamaged", "ActorHeal", "ReloadActorScript",
      "GetActorTargetNode", "ActorHasBeenDamaged", "IsActorUserControlled", "RemoveActorFromActorInventory",
      "MoveActorAlongAxisGlobal", "AddSpellToActor", "DeleteActorAllMeshes"};
  // Called only for its side effect of bringing the engine up before the table and Lua are used.
  tamber_test::Engine();
  size_t count = 0;
  const _script_function* rows = ScriptFunctionTable(count);
  std::vector<std::string> seen;
  for (size_t i = 0; i < count; ++i)
    for (const std::string& name : built)
      if (name == rows[i].name) seen.push_back(name);
  EXPECT_EQ(seen, built);
  // Guards the list itself, so dropping a name here cannot make the order check pass silently.
  ASSERT_EQ(built.size(), 51u);
  for (const std::string& name : built) {
    // A registered function is a non-nil global, so the script returns 1, shown as "1 ".
    EXPECT_EQ(Lua("return " + name + " ~= nil and 1 or 0"), "1 ") << name;
  }
}

TEST_F(ActorScripts, CreateAndClone) {
  {
    LogCapture log;
    // An unknown kind keyword yields no result, one logged line naming argument 3, and no actor
    // under that name.
    EXPECT_EQ(Lua("return CreateActor('dragon', 'asf_d')"), "");
    EXPECT_TRUE(log.Contains("'CreateActor' : invalid argument 3."));
    EXPECT_TRUE(IsInvalid(FindClassByName("asf_d")));
  }
  const struct {
    const char* keyword;
    uint32_t kind;
  } kinds[] = {{"humanoid", ACTOR_HUMANOID}, {"brute", ACTOR_BRUTE}, {"walker", ACTOR_WALKER}, {"object", ACTOR_OBJECT}};
  for (const auto& k : kinds) {
    const std::string name = std::string("asf_") + k.keyword;
    const std::string id = Lua("return CreateActor('" + std::string(k.keyword) + "', '" + name + "')");
    _actor3* made = AsActor(FindClassByName(name.c_str()));
    ASSERT_NE(made, nullptr) << k.keyword;
    EXPECT_EQ(id, std::to_string(made->id) + " ");
    EXPECT_EQ(made->kind, k.kind);
  }
  // A name already in use returns 0 and creates nothing.
  EXPECT_EQ(Lua("return CreateActor('humanoid', 'asf_humanoid')"), "0 ");
  EXPECT_EQ(Lua("return CreateActor('Humanoid', 'asf_x')"), "") << "keywords compared exactly";

  // These two writes rotate the source, yet the clone below must still match a plain translation
  // to (1, 2, 3).
  actor->global.m[0] = 0.0f;  // the source's rotation is not inherited by a positional clone
  actor->global.m[1] = 1.0f;
  const std::string c1 = Lua("return CloneActor(a, 'c1', 1, 2, 3)");
  _actor3* clone = AsActor(FindClassByName("c1"));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(c1, std::to_string(clone->id) + " ");
  const _mat4 expected = actor_test::Placement({1, 2, 3});
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(clone->global.m[i], expected.m[i]) << i;
  // Cloning again under the taken name c1 returns 0.
  EXPECT_EQ(Lua("return CloneActor(a, 'c1', 4, 5, 6)"), "0 ");

  // The 16-number form copies the values straight into m in order, so m[1] is 1 and the
  // translation 7, 8, 9 lands in m[12] to m[14].
  Lua("c2 = CloneActor(a, 'c2', 0,1,0,0, -1,0,0,0, 0,0,1,0, 7,8,9,1)");
  _actor3* c2 = AsActor(FindClassByName("c2"));
  ASSERT_NE(c2, nullptr);
  EXPECT_FLOAT_EQ(c2->global.m[1], 1.0f);
  EXPECT_FLOAT_EQ(c2->global.m[14], 9.0f);
  // After the name only 3 or 16 numbers are accepted; 4, 15 and 17 numbers each return 0 and leave
  // no c3.
  for (const char* extra : {"1,2,3,4", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "0,1,0,0,-1,0,0,0,0,0,1,0,7,8,9,1,5"}) {
    EXPECT_EQ(Lua(std::string("return CloneActor(a, 'c3', ") + extra + ")"), "0 ") << extra;
    EXPECT_TRUE(IsInvalid(FindClassByName("c3")));
  }
}

TEST_F(ActorScripts, ParametersByIndex) {
  Lua("SetActorf(a, 16, 50)");
  EXPECT_EQ(Number(Lua("return GetActorHealth(a)")), 50.0);
  // SetActorf writes consecutive slots from the index: 253, 254 and 255 get 1, 2 and 3, while
  // starting at 255 with two values would reach slot 256, so it is refused and floats[255] keeps
  // 3.
  Lua("SetActorf(a, 253, 1, 2, 3)");
  EXPECT_EQ(actor->floats[255], 3.0f);
  EXPECT_TRUE(RefusedWithLine(Lua, "SetActorf(a, 255, 1, 2)", "'SetActorf' : invalid argument 2.\n"));
  EXPECT_EQ(actor->floats[255], 3.0f);
  // A bad third value is rejected before any slot is written, so floats[40] is untouched.
  EXPECT_TRUE(RefusedWithLine(Lua, "SetActorf(a, 40, 1, 'x')", "'SetActorf' : invalid argument 4.\n"));
  EXPECT_NE(actor->floats[40], 1.0f) << "nothing written before the bad value";

  // Integer slots run 0 to 63; 64 is refused as argument 2.
  Lua("SetActorui(a, 63, 7)");
  EXPECT_EQ(actor->uints[63], 7u);
  EXPECT_TRUE(RefusedWithLine(Lua, "SetActorui(a, 64, 1)", "'SetActorui' : invalid argument 2.\n"));
  EXPECT_EQ(Lua("return GetActorui(a, 63)"), "7 ");
  // With uints[63] still 7 from above, reading four slots from 60 gives 11, ?, 13, 7 at indexes 0
  // to 3.
  actor->uints[60] = 11, actor->uints[62] = 13;
  const std::string words = Lua("return GetActorui(a, 60, 4)");
  EXPECT_EQ(At<uint32_t>(words, 0), 11u);
  EXPECT_EQ(At<uint32_t>(words, 2), 13u);
  EXPECT_EQ(At<uint32_t>(words, 3), 7u);
  // The values are copied into scratch_buffer and its address is printed in full, so a truncated
  // pointer would fail this compare.
  EXPECT_EQ(std::stoull(words), reinterpret_cast<uintptr_t>(scratch_buffer)) << "full-width address";
  // 60 plus 5 slots would run past slot 63, and a negative start is refused as well.
  EXPECT_TRUE(RefusedWithLine(Lua, "GetActorui(a, 60, 5)", "'GetActorui' : invalid argument 2.\n"));
  EXPECT_TRUE(RefusedWithLine(Lua, "GetActorui(a, -1, 2)", "'GetActorui' : invalid argument 2.\n"));

  actor->floats[100] = 1.5f, actor->floats[101] = -2.0f;
  const std::string floats = Lua("return GetActorf(a, 100, 2)");
  EXPECT_EQ(At<float>(floats, 0), 1.5f);
  EXPECT_EQ(At<float>(floats, 1), -2.0f);
  // 255 plus 2 runs past the last float slot; a negative count is refused under argument 2 too.
  EXPECT_TRUE(RefusedWithLine(Lua, "GetActorf(a, 255, 2)", "'GetActorf' : invalid argument 2.\n"));
  EXPECT_TRUE(RefusedWithLine(Lua, "GetActorf(a, 10, -3)", "'GetActorf' : invalid argument 2.\n"));
  // GetActorScriptParameterf reads floats[101] directly.
  EXPECT_EQ(Number(Lua("return GetActorScriptParameterf(a, 101)")), -2.0);

  // The random parameter ignores the index and stays in [0, 1).
  for (int i = 0; i < 20; ++i) {
    // Twenty draws make an out-of-range value likely to show while keeping the test quick.
    const double r = Number(Lua("return GetActorScriptParameter(a, 'anything')"));
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }

  // GetActorAction(a, i) reads current_actions[i]: calls for 1, 2, 3, 0 give 1, 6, 9, 5, printed
  // reversed as "5 9 6 1 ".
  actor->current_actions = {5, 1, 6, 9};
  EXPECT_EQ(Lua("return GetActorAction(a, 1), GetActorAction(a, 2), GetActorAction(a, 3), GetActorAction(a, 0)"),
            "5 9 6 1 ") << "the result text lists the last value first";
}

// Healing adds the amount but caps at the maximum: 90 plus 30 stops at 100, 50 plus 30 reaches 80,
// and 120 already above 100 stays 120 rather than being lowered.
TEST_F(ActorScripts, HealUpToTheMaximum) {
  const struct {
    float health, amount, maximum, after;
  } cases[] = {{90, 30, 100, 100}, {120, 30, 100, 120}, {50, 30, 100, 80}, {100, 5, 100, 100}};
  for (const auto& c : cases) {
    actor->floats[16] = c.health;
    // std::to_string prints 30.000000, which Lua reads as the number 30.
    Lua("ActorHeal(a, " + std::to_string(c.amount) + ", " + std::to_string(c.maximum) + ")");
    EXPECT_FLOAT_EQ(actor->floats[16], c.after) << c.health;
  }
}

TEST_F(ActorScripts, Placement) {
  Lua("SetActorPosition(a, 4, 5, 6)");
  // The three values x, y, z come back printed in reverse as "6 5 4 ".
  EXPECT_EQ(Lua("return GetActorPosition(a, 0), GetActorPosition(a, 1), GetActorPosition(a, 2)"), "6 5 4 ");
  EXPECT_FLOAT_EQ(actor->influence->centre.x, 4.0f);
  // Setting the position also updates the influence: its centre moves to x 4 and its radius equals
  // floats[28].
  EXPECT_EQ(actor->influence->radius, actor->floats[28]);
  ASSERT_GT(actor->influence->room_links.count, 0u) << "linked to the room it stands in";

  // A quarter turn about z sends the forward axis to +y.
  Lua("RotateActorAroundAxis(a, 2, 90) MoveActorAlongAxis(a, 0, 2)");
  // After the turn, moving 2 along local axis 0 changes y from 5 to 7 and leaves x at 4.
  EXPECT_NEAR(actor->global.m[12], 4.0f, 1e-4f);
  EXPECT_NEAR(actor->global.m[13], 7.0f, 1e-4f);
  // The global move adds (1, 1, 1) in world space: z goes from 6 to 7 and y from 7 to 8, which the
  // Euler check below relies on.
  Lua("MoveActorAlongAxisGlobal(a, 1, 1, 1)");
  EXPECT_NEAR(actor->global.m[14], 7.0f, 1e-4f);
  // Axes are 0 to 2; 3 and negative values are refused as argument 2.
  EXPECT_TRUE(RefusedWithLine(Lua, "RotateActorAroundAxis(a, 3, 90)", "'RotateActorAroundAxis' : invalid argument 2.\n"));
  EXPECT_TRUE(RefusedWithLine(Lua, "MoveActorAlongAxis(a, -1, 1)", "'MoveActorAlongAxis' : invalid argument 2.\n"));

  // GetActorMatrix returns the address of 16 floats equal to global.m.
  const std::string m = Lua("return GetActorMatrix(a)");
  for (int i = 0; i < 16; ++i) EXPECT_EQ(At<float>(m, i), actor->global.m[i]) << i;

  // Zero Euler angles reset the rotation to identity while keeping the translation, so y stays 8.
  Lua("SetActorOrientationFromEuler(a, 0, 0, 0)");
  EXPECT_NEAR(actor->global.m[0], 1.0f, 1e-5f);
  EXPECT_NEAR(actor->global.m[13], 8.0f, 1e-4f) << "position kept";

  // SetActorMatrix copies 16 values into m in order, sets dirty to 1, and moves the physics body,
  // whose origin y then matches m[13] of 3.
  Lua("SetActorMatrix(a, 0,0,1,0, 0,1,0,0, -1,0,0,0, 2,3,4,1)");
  EXPECT_EQ(actor->global.m[2], 1.0f);
  EXPECT_EQ(actor->global.m[12], 2.0f);
  EXPECT_EQ(actor->dirty, 1);
  btTransform t;
  actor->body->getMotionState()->getWorldTransform(t);
  EXPECT_NEAR(t.getOrigin().y(), 3.0f, 1e-4f) << "the body follows";
}

TEST_F(ActorScripts, ControlFocusAndTargets) {
  _actor3* other = Humanoid("asf_b", {5, 0, 0});
  Lua(WithIds("b = {b}", {{"b", other}}));
  // Passing an actor sets the slot and returns 0.
  EXPECT_EQ(Lua("return SetUserControlledActor(a)"), "0 ");
  EXPECT_EQ(user_controlled_actor, actor);
  // Read with the last value first, IsActorUserControlled gives 1 for the controlled a and 0 for
  // b.
  EXPECT_EQ(Lua("return IsActorUserControlled(a), IsActorUserControlled(b)"), "0 1 ");
  // Passing a name sets the slot too, but returns 1; passing 0 empties the slot and returns 0.
  EXPECT_EQ(Lua("return SetUserControlledActor('asf_b')"), "1 ");
  EXPECT_EQ(user_controlled_actor, other);
  EXPECT_EQ(Lua("return SetUserControlledActor(0)"), "0 ");
  EXPECT_EQ(user_controlled_actor, nullptr);
  Lua("SetUserControlledActor(a)");
  // A name that belongs to a non-actor is refused and the slot keeps a.
  EXPECT_TRUE(RefusedWithLine(Lua, "SetUserControlledActor('aw_room')",
                              "'SetUserControlledActor' : 1 parameter, class conflicts with CT_ACTOR.\n"));
  EXPECT_EQ(user_controlled_actor, actor) << "a non-actor's name leaves the slot";
  EXPECT_TRUE(RefusedWithLine(Lua, WithIds("SetActorInFocus({r})", {{"r", room_}}),
                              "'SetActorInFocus' : 1 parameter, class conflicts with CT_ACTOR.\n"));
  EXPECT_EQ(Lua("return SetActorInFocus(b)"), "0 ");
  EXPECT_EQ(actor_in_focus, other);

  // A name no actor has frees the slot, as 0 does, and says which name it was.
  const struct {
    const char* function;
    _actor3** slot;
  } unknown[] = {{"SetUserControlledActor", &user_controlled_actor}, {"SetActorInFocus", &actor_in_focus}};
  // Each function first points its slot at a, so clearing it by an unknown name is observable.
  for (const auto& u : unknown) {
    SCOPED_TRACE(u.function);
    Lua(std::string(u.function) + "(a)");
    LogCapture log;
    EXPECT_EQ(Lua(std::string("return ") + u.function + "('nosuch')"), "1 ");
    EXPECT_EQ(log.All(), std::string("'") + u.function + "' : nosuch not found.\n");
    EXPECT_EQ(*u.slot, nullptr);
  }

  // SearchActorNode finds a child node of the actor by name and returns its id, or 0 for no match.
  _node2* bone = actor->AddNode("hand");
  EXPECT_EQ(Lua("return SearchActorNode(a, 'hand')"), std::to_string(bone->id) + " ");
  EXPECT_EQ(Lua("return SearchActorNode(a, 'foot')"), "0 ");
  // The target can be a node or another actor; 0 clears it.
  Lua(WithIds("SetActorTargetNode(a, {n})", {{"n", bone}}));
  EXPECT_EQ(actor->target_id, bone->id);
  EXPECT_EQ(Lua("return GetActorTargetNode(a)"), std::to_string(bone->id) + " ");
  Lua("SetActorTargetNode(a, 0)");
  EXPECT_EQ(actor->target_id, 0u);
  Lua("SetActorTargetNode(a, b)");
  EXPECT_EQ(actor->target_id, other->id);

  // Searching by a name no actor has returns 0.
  EXPECT_EQ(Lua("return SearchActorNearestActor(a, 0, 'asf_b')"), std::to_string(other->id) + " ");
  EXPECT_EQ(Lua("return SearchActorNearestActor(a, 0, 'nobody')"), "0 ");
  EXPECT_EQ(Lua("return CanActorSeeNode(a, b)"), "1 ") << "b stands ahead in the open room";
  // Two frames move the clock past its start before the damage checks.
  Frames(2);
  EXPECT_EQ(Lua("return ActorHasBeenDamaged(a, 0, 0)"), "0 ");
  // At frame 0 a never-damaged actor must not read as hit one frame ago.
  const uint32_t frame = frame_clock.frame;
  frame_clock.frame = 0;
  EXPECT_EQ(Lua("return ActorHasBeenDamaged(a, 0, 0)"), "0 ");
  // Restored at once so later frames are not run against the rewound clock.
  frame_clock.frame = frame;
  // Damage recorded in the current frame makes the check return 1.
  actor->last_damage_frame = frame_clock.frame;
  EXPECT_EQ(Lua("return ActorHasBeenDamaged(a, 0, 0)"), "1 ");
}

TEST_F(ActorScripts, ActionsScriptsAndLifetime) {
  const struct {
    const char* call;
    uint32_t torso;
  } actions[] = {{"ActorUse", 3}, {"ActorThrow", 6}, {"ActorPick", 4}, {"ActorIdleTyping", 8}, {"ActorMelee", 10}};
  // Each action call sets pending_actions.torso to its code, overwriting the one before.
  for (const auto& c : actions) {
    Lua(std::string(c.call) + "(a)");
    EXPECT_EQ(actor->pending_actions.torso, c.torso) << c.call;
  }
  // Function-name slots run 0 to 63, the same range as the integer slots.
  Lua("SetActorScriptFunctionName(a, 63, 'OnHit')");
  EXPECT_EQ(Lua("return GetActorScriptFunctionName(a, 63)"), "OnHit ");
  EXPECT_TRUE(RefusedWithLine(Lua, "SetActorScriptFunctionName(a, 64, 'x')",
                              "'SetActorScriptFunctionName' : invalid argument 2.\n"));
  EXPECT_TRUE(RefusedWithLine(Lua, "GetActorScriptFunctionName(a, -1)",
                              "'GetActorScriptFunctionName' : invalid argument 2.\n"));
  // The script file must exist before SetActorScriptName, which loads it into actor->script.
  WriteScript("asf_script", "x = 1\n");
  Lua("SetActorScriptName(a, 'asf_script')");
  EXPECT_EQ(Lua("return GetActorScriptName(a)"), "asf_script ");
  EXPECT_NE(actor->script, nullptr);

  Lua("DeactivateSpawn(a)");
  EXPECT_EQ(actor->spawn_state, SPAWN_TEMPLATE);
  Lua("ActivateSpawn(a)");
  EXPECT_EQ(actor->spawn_state, SPAWN_ACTIVE);
  // DeleteActor only sets uints[6] to 1; the actor stays registered until an update removes it,
  // hence the two frames.
  Lua("DeleteActor(a)");
  EXPECT_EQ(actor->uints[6], 1u);
  Frames(2);
  EXPECT_TRUE(IsInvalid(FindClassByName("asf_a"))) << "gone after its next update";
}

TEST_F(ActorScripts, MeshesGoShapesStay) {
  ASSERT_GT(ImportMeshFile("data://objs/gomba1/gomba1.obj", ""), 0);
  auto* descriptor = dynamic_cast<_mesh_descriptor*>(FindClassByName("data://objs/gomba1/gomba1.obj#0"));
  ASSERT_NE(descriptor, nullptr);
  _node2* arm = actor->AddNode("arm");
  AddMeshNode(actor, "body", descriptor, nullptr);
  AddMeshNode(arm, "glove", descriptor, nullptr);
  actor_test::AddBox(arm, "guard", {0.1f, 0.1f, 0.1f}, {0, 0, 0}, false);
  // Mesh nodes are removed at any depth, including glove under arm, while the box shape guard and
  // the plain node arm remain.
  Lua("DeleteActorAllMeshes(a)");
  EXPECT_TRUE(IsInvalid(FindClassByName("asf_a#body")));
  EXPECT_TRUE(IsInvalid(FindClassByName("asf_a#glove")));
  EXPECT_FALSE(IsInvalid(FindClassByName("asf_a#guard")));
  EXPECT_FALSE(IsInvalid(FindClassByName("asf_a#arm")));
  // Without a target there is no route; a missing controller file still answers the actor.
  EXPECT_EQ(Lua("return ActorGotoTargetNode(a, 1)"), "-1 ");
  // A controller file that cannot be found still returns the actor's id.
  EXPECT_EQ(Lua("return AddSkeletalControllerToActor(a, 'no_such_controller')"), std::to_string(actor->id) + " ");
}

// Rooms at x 120 and -120 are linked to room_ and each holds a door node; from the actor at x 1,
// mode 0 picks the one ahead along +x and mode 1 the one behind.
TEST_F(ActorScripts, NearestRoomNodeAheadOrBehind) {
  _room_graph_node* east = room_graph.CreateRoom("asf_east", 120, 0, 10);
  _room_graph_node* west = room_graph.CreateRoom("asf_west", -120, 0, 10);
  ASSERT_TRUE(east && west);
  room_graph.CreateRoomConnection(room_, east);
  room_graph.CreateRoomConnection(room_, west);
  _node2* east_door = east->AddNode("door");
  _node2* west_door = west->AddNode("door");
  // The actor looks along +x.
  EXPECT_EQ(Lua("return SearchActorNearestRoomGraphNode(a, 0, 'door')"), std::to_string(east_door->id) + " ");
  EXPECT_EQ(Lua("return SearchActorNearestRoomGraphNode(a, 1, 'door')"), std::to_string(west_door->id) + " ");
  EXPECT_EQ(Lua("return SearchActorNearestRoomGraphNode(a, 0, 'window')"), "0 ");
}

// Every misuse: nothing back and exactly one line.
TEST_F(ActorScripts, MisuseLines) {
  // Shared suffix of the line logged when an argument is not an actor.
  const std::string conflict = " : 1 parameter, class conflicts with CT_ACTOR.\n";
  const struct {
    std::string lua;
    std::string line;
  } cases[] = {
      {"IsActorUserControlled()", "'IsActorUserControlled' : function does not take 0 arguments,\n"},
      {"IsActorUserControlled(0)", "'IsActorUserControlled'" + conflict},
      {"SetUserControlledActor(12345)", "'SetUserControlledActor'" + conflict},
      {"SetActorInFocus(a, 1)", "'SetActorInFocus' : function does not take 2 arguments,\n"},
      {"CreateActor('humanoid')", "'CreateActor' : function does not take 1 arguments,\n"},
      {"CreateActor({}, 'n')", "'CreateActor' : invalid argument 1.\n"},
      {"CreateActor('humanoid', {})", "'CreateActor' : invalid argument 2.\n"},
      {"CloneActor(a, 'c', 1, 2)", "'CloneActor' : function does not take 4 arguments - 5 required at least.\n"},
      {"CloneActor(0, 'c', 1, 2, 3)", "'CloneActor'" + conflict},
      {"CloneActor(a, {}, 1, 2, 3)", "'CloneActor' : invalid argument 2.\n"},
      {"DeleteActor(0)", "'DeleteActor'" + conflict},
      {"ActivateSpawn()", "'ActivateSpawn' : function does not take 0 arguments,\n"},
      {"DeactivateSpawn(0)", "'DeactivateSpawn'" + conflict},
      {"DeleteActorAllMeshes(0)", "'DeleteActorAllMeshes' : 1 parameter, node class expected instead of 897.\n"},
      {"SetActorf(a, 1)", "'SetActorf' : function does not take 2 arguments - 3 required at least.\n"},
      {"SetActorf(0, 1, 1)", "'SetActorf'" + conflict},
      {"SetActorf(a, -1, 1)", "'SetActorf' : invalid argument 2.\n"},
      {"SetActorui(a, 1)", "'SetActorui' : function does not take 2 arguments,\n"},
      {"SetActorui(a, 1, 'x')", "'SetActorui' : invalid argument 3.\n"},
      {"GetActorf(a, 1)", "'GetActorf' : function does not take 2 arguments,\n"},
      {"GetActorui(a)", "'GetActorui' : function does not take 1 arguments - 2 required at least.\n"},
      {"GetActorui(a, 64)", "'GetActorui' : invalid argument 2.\n"},
      {"GetActorScriptParameterf(a, 256)", "'GetActorScriptParameterf' : invalid argument 2.\n"},
      {"GetActorScriptParameter(0, 1)", "'GetActorScriptParameter'" + conflict},
      {"GetActorHealth(a, 1)", "'GetActorHealth' : function does not take 2 arguments,\n"},
      {"GetActorAction(0, 1)", "'GetActorAction'" + conflict},
      {"GetActorPosition(a, 3)", "'GetActorPosition' : invalid argument 2.\n"},
      {"GetActorMatrix(0)", "'GetActorMatrix'" + conflict},
      {"SetActorPosition(a, 1, 2)", "'SetActorPosition' : function does not take 3 arguments,\n"},
      {"SetActorPosition(a, 1, 2, 'z')", "'SetActorPosition' : invalid argument 4.\n"},
      {"SetActorMatrix(a, 1, 2, 3)", "'SetActorMatrix' : function does not take 4 arguments,\n"},
      {"SetActorOrientationFromEuler(0, 1, 2, 3)", "'SetActorOrientationFromEuler'" + conflict},
      {"MoveActorAlongAxis(a, 0)", "'MoveActorAlongAxis' : function does not take 2 arguments,\n"},
      {"MoveActorAlongAxisGlobal(0, 1, 2, 3)", "'MoveActorAlongAxisGlobal'" + conflict},
      {"RotateActorAroundAxis(0, 1, 2)", "'RotateActorAroundAxis'" + conflict},
      {"SetActorScriptName(a, {})", "'SetActorScriptName' : invalid argument 2.\n"},
      {"SetActorScriptFunctionName(a, 1, {})", "'SetActorScriptFunctionName' : invalid argument 3.\n"},
      {"GetActorScriptName(0)", "'GetActorScriptName'" + conflict},
      {"ReloadActorScript()", "'ReloadActorScript' : function does not take 0 arguments,\n"},
      {"ActorUse(0)", "'ActorUse'" + conflict},
      {"ActorThrow(a, 1)", "'ActorThrow' : function does not take 2 arguments,\n"},
      {"ActorPick(0)", "'ActorPick'" + conflict},
      {"ActorIdleTyping(0)", "'ActorIdleTyping'" + conflict},
      {"ActorMelee(0)", "'ActorMelee'" + conflict},
      {"ActorGotoTargetNode(a)", "'ActorGotoTargetNode' : function does not take 1 arguments,\n"},
      {"SetActorTargetNode(0, a)", "'SetActorTargetNode'" + conflict},
      {"GetActorTargetNode(0)", "'GetActorTargetNode'" + conflict},
      {"SearchActorNode(a, {})", "'SearchActorNode' : invalid argument 2.\n"},
      {"CanActorSeeNode(a, 0)", "'CanActorSeeNode' : 2 parameter, node class expected instead of 897.\n"},
      {"SearchActorNearestRoomGraphNode(a, 0)",
       "'SearchActorNearestRoomGraphNode' : function does not take 2 arguments,\n"},
      {"SearchActorNearestRoomGraphNode(a, 0, {})", "'SearchActorNearestRoomGraphNode' : invalid argument 3.\n"},
      {"SearchActorNearestActor(0, 0, 'x')", "'SearchActorNearestActor'" + conflict},
      {"ActorHasBeenDamaged(a)", "'ActorHasBeenDamaged' : function does not take 1 arguments,\n"},
      {"ActorHeal(0, 1, 2)", "'ActorHeal'" + conflict},
      {"AddSkeletalControllerToActor(a, {})", "'AddSkeletalControllerToActor' : invalid argument 2.\n"},
      {"AddActorToActorInventory(a)", "'AddActorToActorInventory' : function does not take 1 arguments,\n"},
      {"AddActorToActorInventory(0, a)", "'AddActorToActorInventory'" + conflict},
      {"AddActorToActorInventory(a, 0)", "'AddActorToActorInventory' : 2 parameter, class conflicts with CT_ACTOR.\n"},
      {"RemoveActorFromActorInventory(a, a, a)",
       "'RemoveActorFromActorInventory' : function does not take 3 arguments,\n"},
      {"RemoveActorFromActorInventory(0, 0)", "'RemoveActorFromActorInventory'" + conflict},
      {"RemoveActorFromActorInventory(a, 0)",
       "'RemoveActorFromActorInventory' : 2 parameter, class conflicts with CT_ACTOR.\n"},
      {"SearchInventory(a)", "'SearchInventory' : function does not take 1 arguments,\n"},
      {"SearchInventory(0, 'x')", "'SearchInventory'" + conflict},
      {"SearchInventory(a, {})", "'SearchInventory' : invalid argument 2.\n"},
      {"ActorBeingDamaged(a, a)", "'ActorBeingDamaged' : function does not take 2 arguments,\n"},
      {"ActorBeingDamaged(0, a, 1)", "'ActorBeingDamaged'" + conflict},
      {"ActorBeingDamaged(a, 0, 1)", "'ActorBeingDamaged' : 2 parameter, class conflicts with CT_ACTOR.\n"},
      {"ActorBeingDamaged(a, a, 'x')", "'ActorBeingDamaged' : invalid argument 3.\n"},
      {"AddSpellToActor(a)", "'AddSpellToActor' : function does not take 1 arguments,\n"},
      {"AddSpellToActor(0, 'fireball')", "'AddSpellToActor'" + conflict},
      {"AddSpellToActor(a, {})", "'AddSpellToActor' : invalid argument 2.\n"},
  };
  // Snapshot of the state the refused calls could touch, compared after all cases.
  const _mat4 placement = actor->global;
  const float health = actor->floats[16];
  // Each case must give an empty result and log only the given line.
  for (const auto& c : cases) EXPECT_TRUE(RefusedWithLine(Lua, c.lua, c.line)) << c.lua;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(actor->global.m[i], placement.m[i]);
  EXPECT_EQ(actor->floats[16], health);
  EXPECT_EQ(actor->uints[6], 0u);
  // The damage frame must still hold the value it had before the cases ran.
  EXPECT_EQ(actor->last_damage_frame, 0xFFFFFFFFu);
  // The refused AddSpellToActor calls must add no spell.
  EXPECT_EQ(actor->spells.Count(), 0u);
}

}  // namespace
