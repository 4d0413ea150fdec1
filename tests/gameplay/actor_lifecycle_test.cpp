// Actor lifecycle: creation and clones, lifetime and removal inside Simulate, deletion of the
// steered actor and the actor in focus, objects at rest leaving the active list, script slots
// and trigger calls, and the save text.
#include <btBulletDynamicsCommon.h>

#include <cstring>
#include <sstream>

#include "core/stream.h"
#include "gameplay/actor_test_support.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using actor_test::ActorWorld;
using actor_test::AddBox;
using actor_test::Placement;
using tamber_test::Lua;

class ActorLifecycle : public ActorWorld {
protected:
  // Streams the whole file at DataRoot()/name into a string, so a test can compare the text a
  // writer produced.
  static std::string ReadData(const std::string& name) {
    std::ifstream in(std::filesystem::path(tamber_test::DataRoot()) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Saved(void (*write)(_stream*), const char* file) {
    {
      _stream out((std::string("data://") + file).c_str(), IO_WRITE);
      write(&out);
    }
    return ReadData(file);
  }
};

TEST_F(ActorLifecycle, CreationDefaultsClonesAndTakenNames) {
  _actor3* a = NewActor(ACTOR_HUMANOID, "al_base");
  ASSERT_NE(a, nullptr);
  // A second actor with a taken name fails even when its kind differs.
  EXPECT_EQ(NewActor(ACTOR_OBJECT, "al_base"), nullptr);
  EXPECT_EQ(a->class_name.text, std::string("al_base"));
  EXPECT_EQ(a->floats[16], 100.0f);
  EXPECT_EQ(a->floats[28], 1.0f);  // the radius argument
  EXPECT_EQ(a->floats[69], 3.25f);
  EXPECT_EQ(a->uints[9], 0xFFFFFFFFu);
  // uints[8] starts at the frame the actor was created on.
  EXPECT_EQ(a->uints[8], frame_clock.frame);
  EXPECT_EQ(a->last_damage_frame, 0xFFFFFFFFu);
  ASSERT_NE(a->default_shape, nullptr);
  // The default shape is named after the actor with the #null_shape suffix.
  EXPECT_EQ(a->default_shape->name.text, std::string("al_base#null_shape"));
  EXPECT_NE(a->body, nullptr);
  EXPECT_EQ(a->spawn_state, SPAWN_TEMPLATE);
  Frames(1);
  EXPECT_TRUE(a->timers[5].Expired());

  // Mark the source with values the clone must copy (floats[64], target_id) and one it must not
  // (uints[7]).
  a->floats[64] = 7.0f;
  a->uints[7] = 1;
  a->target_id = 1234;
  _actor3* c = CloneActorAt(a, "al_clone", 1, 2, 3);
  ASSERT_NE(c, nullptr);
  // Clone names are unique too: a second clone called al_clone fails.
  EXPECT_EQ(CloneActorAt(a, "al_clone", 0, 0, 0), nullptr);
  // class_name stays the source's al_base, while the clone's own name shows up in the
  // al_clone#null_shape lookup below.
  EXPECT_EQ(c->class_name.text, std::string("al_base"));
  EXPECT_EQ(c->floats[64], 7.0f);
  EXPECT_EQ(c->target_id, 1234u);
  // A clone runs its own AI whatever the source was.
  EXPECT_EQ(c->uints[7], 0u);
  // The clone gets no default_shape pointer, yet a null shape named after it is registered.
  EXPECT_EQ(c->default_shape, nullptr);
  EXPECT_NE(FindClassByName("al_clone#null_shape"), &invalid_class);
  // The last three arguments of CloneActorAt are the position; z comes out as 3.
  EXPECT_EQ(c->Position().z, 3.0f);
  // GetActorList returns the global actor_list itself, which holds the source before the clone.
  EXPECT_EQ(&GetActorList(), &actor_list);
  EXPECT_EQ(actor_list.First(), a);
  EXPECT_EQ(actor_list.Next(a), c);
}

TEST_F(ActorLifecycle, LifetimeEndsInsideOneSimulateAfterTheRemovalFunctionRan) {
  WriteScript("al_mortal", "function init(id, actor) end\nfunction gone(dt) DebugPrint(\"al_mortal gone\") end\n");
  _actor3* a = Humanoid("al_mortal", {0, 0, 1.2f});
  SetUserControlledActorObject(a);
  a->SetScriptName("al_mortal");
  a->SetScriptFunctionName(2, "gone");
  ASSERT_NE(a->script, nullptr);
  a->uints[9] = 100;
  // With uints[9] at 100 the loop runs until frame + 1 - birth reaches 101; for example, birth 5
  // stops it at frame 105. Through all those frames the actor is still found and gone has not run.
  const uint32_t birth = a->uints[8];
  tamber_test::LogCapture log;
  while (frame_clock.frame + 1 - birth <= 100) Frames(1);
  EXPECT_EQ(FindClassByName("al_mortal"), a);
  EXPECT_EQ(log.Count("al_mortal gone"), 0u);
  // This step's update finds it dead: its removal function runs and it is gone.
  Frames(1);
  EXPECT_EQ(log.Count("al_mortal gone"), 1u);
  EXPECT_EQ(FindClassByName("al_mortal"), &invalid_class);
  EXPECT_EQ(FindScriptByName("actors/al_mortal.lua_al_mortal"), nullptr);
  // Removal also clears user_controlled_actor and empties active_actor_list.
  EXPECT_EQ(user_controlled_actor, nullptr);
  EXPECT_EQ(active_actor_list.Count(), 0u);
  // Later frames do not call gone again.
  Frames(2);
  EXPECT_EQ(log.Count("al_mortal gone"), 1u);
}

TEST_F(ActorLifecycle, RemovalFunctionRunsOnce) {
  WriteScript("al_counted", "function init(id, actor) end\nfunction gone(dt) DebugPrint(\"al_counted gone\") end\n");
  _actor3* a = Humanoid("al_counted", {0, 0, 1.2f});
  SetUserControlledActorObject(a);
  a->SetScriptName("al_counted");
  a->SetScriptFunctionName(2, "gone");
  // With uints[6] set, the actor is removed within these three frames and its slot 2 function is
  // logged exactly once, not once per frame.
  a->uints[6] = 1;
  tamber_test::LogCapture log;
  Frames(3);
  EXPECT_EQ(log.Count("al_counted gone"), 1u);
  EXPECT_EQ(FindClassByName("al_counted"), &invalid_class);
}

TEST_F(ActorLifecycle, DeletingTheActorInFocusHandsTheSpectatorItsPlacement) {
  _actor3* a = Humanoid("al_focus", {4, 5, 1.2f});
  SetUserControlledActorObject(a);
  SetActorInFocusObject(a);
  // floats[1] becomes the spectator's angle once the actor in focus is deleted.
  a->floats[1] = 33.0f;
  // QueueDelete acts at once on focus and control: both pointers clear and uints[7] drops to 0
  // before any flush.
  a->QueueDelete();
  EXPECT_EQ(actor_in_focus, nullptr);
  EXPECT_EQ(user_controlled_actor, nullptr);
  EXPECT_EQ(a->uints[7], 0u);
  _mat4 m;
  float angle;
  // The spectator takes the actor's x and y, translation elements 12 and 13 of the matrix, and
  // floats[1] as its angle.
  GetSpectatorPlacement(m, angle);
  EXPECT_EQ(m.m[12], 4.0f);
  EXPECT_EQ(m.m[13], 5.0f);
  EXPECT_EQ(angle, 33.0f);
  // Only FlushDeletedActors unregisters the actor and empties actor_delete_queue.
  FlushDeletedActors();
  EXPECT_EQ(FindClassByName("al_focus"), &invalid_class);
  EXPECT_EQ(actor_delete_queue.Count(), 0u);
}

TEST_F(ActorLifecycle, ADeletedActorTakesItsScriptCallsAndTriggersAlong) {
  WriteScript("al_doomed", "function init(id, actor) end\nfunction tick(dt) end\n");
  _actor3* doomed = Humanoid("al_doomed", {0, 0, 1.2f});
  doomed->SetScriptName("al_doomed");
  doomed->SetScriptFunctionName(0, "tick");
  // The box is made with the trigger flag. After RebuildShapePhysics and a Deactivate/Activate
  // cycle, its ghost is in the world.
  _shape2* sensor = AddBox(doomed, "sensor", {1, 1, 1}, {0, 0, 0}, true);
  RebuildShapePhysics(sensor);
  doomed->Deactivate(SPAWN_TEMPLATE, false);
  doomed->Activate();
  EXPECT_TRUE(sensor->ghost_in_world);
  // Another actor stands on it.
  _actor3* rider = Humanoid("al_rider", {0, 0, 3.4f});
  // One StepActions on a rider dropped at z 3.4 over the doomed actor is enough to record it in
  // stood_upon.
  rider->StepActions();
  EXPECT_EQ(rider->stood_upon, doomed);
  // Queue a call of slot 0 so the flush has a pending script call to drop.
  doomed->QueueSlot(0);
  ASSERT_EQ(queued_script_calls.count, 1u);
  doomed->QueueDelete();
  // The trigger ghost leaves the world with the body.
  EXPECT_FALSE(sensor->ghost_in_world);
  // The flush drops the queued call, unregisters the script and clears the rider's stood_upon, so
  // neither the call queue nor the rider refers to the freed actor.
  FlushDeletedActors();
  EXPECT_EQ(queued_script_calls.count, 0u);
  EXPECT_EQ(FindScriptByName("actors/al_doomed.lua_al_doomed"), nullptr);
  EXPECT_EQ(rider->stood_upon, nullptr);
  // A later actor of that name gets a script of its own.
  _actor3* again = NewActor(ACTOR_HUMANOID, "al_doomed");
  again->SetScriptName("al_doomed");
  ASSERT_NE(again->script, nullptr);
  // The new script is bound to the new actor, not to the deleted one.
  EXPECT_EQ(again->script->actor, again);
}

TEST_F(ActorLifecycle, ObjectAtRestLeavesTheActiveListAfterItsActivation) {
  // Each case gives the kinematic flag written to uints[3] and the frames an object at rest stays
  // active; a kinematic one stays longer (8 against 2).
  struct Case {
    uint32_t kinematic;
    uint32_t frames;
  } cases[] = {{0, 2}, {1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinematic);
    _actor3* a = NewActor(ACTOR_OBJECT, c.kinematic ? "al_rest_k" : "al_rest");
    a->uints[2] = 0;  // no gravity: it rests where it is
    a->uints[3] = c.kinematic;
    a->global = Placement({10, 10, 5});
    // Sync the body to the new placement and flags before Activate.
    a->ForceSyncPhysicsBody();
    ApplyBodyFlags(a);
    a->UpdateInfluence();
    a->Activate();
    // left is the first frame that finds the actor no longer active, or 0 if it stays active
    // through all 20 frames.
    const uint32_t activated = frame_clock.frame;
    uint32_t left = 0;
    for (int i = 0; i < 20 && !left; ++i) {
      Frames(1);
      if (a->spawn_state != SPAWN_ACTIVE) left = frame_clock.frame;
    }
    // For example, with frames 2 and activation at frame 100, the state changes on frame 103.
    EXPECT_EQ(left - activated, c.frames + 1);
    EXPECT_FALSE(active_actor_list.Contains(a));
    // Leaving the active list also takes the body out of the physics world.
    EXPECT_FALSE(a->body->isInWorld());
  }
}

TEST_F(ActorLifecycle, TriggerOfAKinematicActorCallsItsScriptAsAnotherFallsThrough) {
  WriteScript("al_gate", "events = \"\"\nfunction init(id, actor) end\n"
                         "function touch(dt, id, kind, event) events = events .. event .. \" \" end\n");
  _actor3* gate = NewActor(ACTOR_OBJECT, "al_gate");
  // uints[3] = 1 makes the gate kinematic, as in the rest test.
  gate->uints[3] = 1;
  // Its own body (the null shape) stands aside; the trigger spans the stone's fall.
  gate->global = Placement({5, 0, 6});
  gate->SetScriptName("al_gate");
  // The trigger box is offset by -5 in x from the gate at x 5, which puts it over the origin in
  // the stone's fall.
  _shape2* touch = AddBox(gate, "touch", {2, 2, 0.5f}, {-5, 0, 0}, true);
  gate->ForceSyncPhysicsBody();
  ApplyBodyFlags(gate);
  gate->UpdateInfluence();
  RebuildShapePhysics(touch);
  gate->Activate();

  _actor3* stone = NewActor(ACTOR_OBJECT, "al_stone");
  stone->global = Placement({0, 0, 9});
  stone->ForceSyncPhysicsBody();
  stone->UpdateInfluence();
  stone->Activate();
  // The gate rests and would leave the list; the trigger still needs it active.
  for (int i = 0; i < 90; ++i) {
    // Reactivating every frame keeps the gate active past the frames it would otherwise spend at
    // rest.
    gate->Activate();
    Frames(1);
  }
  // The script appends each event number it receives. The text must start with 1, end with -1 and
  // hold only 0s between them, with at least one 0.
  const std::string events = ScriptGlobal(gate, "events");
  // At least six characters, so something lies between "1 " and "-1 ".
  ASSERT_GE(events.size(), 6u) << events;
  EXPECT_EQ(events.substr(0, 2), "1 ");
  EXPECT_EQ(events.substr(events.size() - 3), "-1 ");
  // Cut off the leading "1 " and the trailing "-1 ": "1 0 0 -1 " (size 9) leaves substr(2, 4),
  // which is "0 0 ".
  const std::string middle = events.substr(2, events.size() - 5);
  EXPECT_EQ(middle.find_first_not_of("0 "), std::string::npos) << events;
  EXPECT_NE(middle.find('0'), std::string::npos) << events;
}

TEST_F(ActorLifecycle, ScriptedStateCallsItsFunctionEveryFrame) {
  WriteScript("al_busy", "count = 0\nfunction init(id, actor) end\nfunction think(dt) count = count + 1 end\n");
  _actor3* a = Humanoid("al_busy", {0, 0, 1.2f});
  a->SetScriptName("al_busy");
  // Slot 1 is called once per Simulate frame, so ten frames give count 10.
  a->SetScriptFunctionName(1, "think");
  Frames(10);
  EXPECT_EQ(ScriptGlobal(a, "count"), "10");
}

TEST_F(ActorLifecycle, InteractingCallsTheFacedHumanoidsFunction) {
  WriteScript("al_clerk", "caller = 0\nfunction init(id, actor) end\n"
                          "function talk(dt, id, kind, event) caller = id end\n");
  _actor3* clerk = Humanoid("al_clerk", {1.5f, 0, 1.2f});
  clerk->SetScriptName("al_clerk");
  // Slot 3 receives the interacting actor's id as its second argument.
  clerk->SetScriptFunctionName(3, "talk");
  _actor3* player = Humanoid("al_visitor", {0, 0, 1.2f});
  SetUserControlledActorObject(player);
  Frames(2);
  engine_->SetTorsoActionOfUserControlledActor(ACTOR_ACTION_INTERACT);
  Frames(1);
  // The interact action shows as leg clip 10 on the next frame; the clerk's function has run one
  // frame later.
  EXPECT_EQ(player->clips[0], 10u);
  Frames(1);
  EXPECT_EQ(ScriptGlobal(clerk, "caller"), std::to_string(player->id));
}

TEST_F(ActorLifecycle, ScriptNamesAndSlots) {
  _actor3* a = NewActor(ACTOR_HUMANOID, "al_names");
  tamber_test::LogCapture log;
  // With no script yet, a slot name is still stored, but a warning is logged.
  a->SetScriptFunctionName(4, "hurt");
  EXPECT_TRUE(log.Contains("!warning: scripts not enabled."));
  EXPECT_EQ(a->function_names[4].text, std::string("hurt"));
  // A name that would climb out of the data root makes no script.
  log.Clear();
  a->SetScriptName("../../outside");
  EXPECT_EQ(a->script, nullptr);
  EXPECT_TRUE(log.Contains("!!!error: script could not be added to actor - ../../outside."));
  // The "*" form takes the actor's own name.
  a->SetScriptName("*");
  ASSERT_NE(a->script, nullptr);
  EXPECT_NE(a->script->path.text, nullptr);
  EXPECT_EQ(std::string(a->script->path.text), "data://scripts/actors/al_names.lua");
  _string list;
  // ListScriptFunctions writes one stored name per line. An actor with none gets "no functions".
  a->ListScriptFunctions(list);
  EXPECT_EQ(std::string(list.text), "hurt\n");
  _actor3* b = NewActor(ACTOR_OBJECT, "al_nothing");
  _string none;
  b->ListScriptFunctions(none);
  EXPECT_EQ(std::string(none.text), "no functions");
  EXPECT_EQ(std::string(a->GetKindName()), "humanoid");
  EXPECT_EQ(std::string(b->GetKindName()), "object");
}

TEST_F(ActorLifecycle, LabelsOfItems) {
  _actor3* a = NewActor(ACTOR_OBJECT, "al_gun");
  _string text;
  // There is no label until uints[5] is set; then the label is the name framed by ^^^.
  EXPECT_FALSE(a->GetLabelText(text));
  a->uints[5] = 1;
  ASSERT_TRUE(a->GetLabelText(text));
  EXPECT_EQ(std::string(text.text), "^^^al_gun^^^");
  a->uints[11] = 2;
  a->uints[12] = 30;
  // When held, the label adds uints[11] and uints[12], the latter shown in orange.
  a->spawn_state = SPAWN_HELD;
  ASSERT_TRUE(a->GetLabelText(text));
  EXPECT_EQ(std::string(text.text), "al_gun - 2 - <orange>30<white>");
  a->spawn_state = SPAWN_TEMPLATE;
}

TEST_F(ActorLifecycle, SaveTextOfClones) {
  _actor3* base = NewActor(ACTOR_HUMANOID, "al_soldier");
  base->SetScriptName("al_soldier");
  base->SetScriptFunctionName(1, "think");
  // The quote in the name must come out escaped as \" in the save text.
  _actor3* clone = CloneActorAt(base, "al_guard\"1", 1, 2, 3);
  clone->floats[17] = 50.0f;
  clone->uints[10] = 2;
  clone->SetScriptFunctionName(5, "idle");
  clone->target_id = base->id;
  clone->Activate();
  // This name leads the clone's save text to pass an empty name to CloneActor, as checked below.
  _actor3* automatic = CloneActorAt(base, "al_actor_7", 0, 0, 0);

  _string base_text;
  {
    _stream out("data://al_save_base.lua", IO_WRITE);
    // A template actor that is not a clone writes nothing.
    base->WriteScript(&out);
  }
  EXPECT_EQ(ReadData("al_save_base.lua"), "");
  {
    _stream out("data://al_save_clone.lua", IO_WRITE);
    clone->WriteScript(&out);
  }
  // The clone writes a lookup of its source, then CloneActor with its escaped name, its matrix
  // ending with the position 1, 2, 3 and a trailing 1. Next come floats in rows of four
  // (floats[17] = 50 is second in the row starting at 16), uint rows 8 and 10, its target looked
  // up by name, and activation. After the end marker come its slot names, with slot 1 empty.
  EXPECT_EQ(ReadData("al_save_clone.lua"),
            "--begin clone of \"al_soldier\"\n"
            "from = SearchClass( \"al_soldier\")\n"
            "id0 = CloneActor( from, \"al_guard\\\"1\", 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)\n"
            "SetActorf( id0, 16, 100, 50, 100, 100 )\n"
            "SetActorf( id0, 28, 1, 0, 0, 0 )\n"
            "SetActorui( id0, 8, " + std::to_string(clone->uints[8]) + ")\n"
            "SetActorui( id0, 10, 2)\n"
            "what = SearchClass( \"al_soldier\")\n"
            "SetActorTargetNode( id0, what)\n"
            "ActivateSpawn( id0)\n"
            "--end clone of \"al_soldier\"\n"
            "SetActorScriptFunctionName( id0, 1, \"\")\n"
            "SetActorScriptFunctionName( id0, 5, \"idle\")\n");
  {
    _stream out("data://al_save_auto.lua", IO_WRITE);
    automatic->WriteScript(&out);
  }
  EXPECT_NE(ReadData("al_save_auto.lua").find("id0 = CloneActor( from, \"\", "), std::string::npos);

  // Held actors, then targets, then the rest.
  _actor3* held = CloneActorAt(base, "al_held", 0, 0, 0);
  held->spawn_state = SPAWN_HELD;
  _actor3* chased = CloneActorAt(base, "al_chased", 0, 0, 0);
  automatic->target_id = chased->id;
  // Held actors go between --begin DAS and --continue DAS, targeted actors between that and --end
  // DAS, and every other actor after it.
  const std::string all = Saved(WriteAllActorsScript, "al_save_all.lua");
  const size_t begin = all.find("--begin DAS\n"), cont = all.find("--continue DAS\n"), end = all.find("--end DAS\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const size_t at_held = all.find("\"al_held\""), at_chased = all.find("\"al_chased\"");
  const size_t at_guard = all.find("\"al_guard\\\"1\"");
  EXPECT_LT(begin, at_held);
  EXPECT_LT(at_held, cont);
  EXPECT_LT(cont, at_chased);
  EXPECT_LT(at_chased, end);
  EXPECT_LT(end, at_guard);
  held->spawn_state = SPAWN_TEMPLATE;
}

TEST_F(ActorLifecycle, TargetCyclesComeBackWhole) {
  _actor3* base = NewActor(ACTOR_HUMANOID, "al_cycle_base");
  ASSERT_NE(base, nullptr);
  _actor3* a = CloneActorAt(base, "al_cycle_a", 1, 0, 0);
  _actor3* b = CloneActorAt(base, "al_cycle_b", 2, 0, 0);
  _actor3* held = CloneActorAt(base, "al_cycle_held", 3, 0, 0);
  _actor3* later = CloneActorAt(base, "al_cycle_later", 4, 0, 0);
  ASSERT_TRUE(a && b && held && later);
  // a and b target each other in a two-actor cycle, and the held actor targets one that is written
  // after it.
  a->target_id = b->id;
  b->target_id = a->id;
  held->spawn_state = SPAWN_HELD;
  held->target_id = later->id;  // held actors are written before every other
  const std::string first = Saved(WriteAllActorsScript, "al_cycle.lua");

  // Remove all four so that replaying the save recreates them instead of failing on taken names.
  for (_actor3* x : {a, b, held, later}) x->QueueDelete();
  FlushDeletedActors();
  tamber_test::LogCapture log;
  Lua(first);
  // The replay must log nothing.
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  _actor3* a2 = AsActor(FindClassByName("al_cycle_a"));
  _actor3* b2 = AsActor(FindClassByName("al_cycle_b"));
  _actor3* held2 = AsActor(FindClassByName("al_cycle_held"));
  _actor3* later2 = AsActor(FindClassByName("al_cycle_later"));
  ASSERT_TRUE(a2 && b2 && held2 && later2);
  EXPECT_EQ(a2->target_id, b2->id);
  EXPECT_EQ(b2->target_id, a2->id);
  EXPECT_EQ(held2->target_id, later2->id);
  // held2 is put in SPAWN_HELD, as held was, before the second save must equal the first one
  // exactly.
  held2->spawn_state = SPAWN_HELD;
  EXPECT_EQ(Saved(WriteAllActorsScript, "al_cycle2.lua"), first);
}

}  // namespace
