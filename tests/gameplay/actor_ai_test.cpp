// The AI states: chasing turns toward the target, a lost target makes a humanoid wander, a
// recent hit makes it weave, a wandering actor looking out for the player chases it, an idle
// actor nobody sees calls its script, and unknown states are reported once.
#include <cmath>

#include "gameplay/actor_test_support.h"
#include "support/harness.h"

namespace {

using actor_test::ActorWorld;

class ActorAI : public ActorWorld {
protected:
  // One AI step with the target resolved as the update does.
  static void Think(_actor3* a) {
    a->pending_actions = {};
    a->target_actor = FindClass(a->target_id);
    a->StepAI();
  }
};

TEST_F(ActorAI, ChaseTurnsTowardTheTargetAndALostTargetEndsIt) {
  _actor3* hunter = Humanoid("ai_hunter", {0, 0, 1.2f});
  _actor3* prey = Humanoid("ai_prey", {3, 3, 1.2f});
  hunter->uints[10] = AI_CHASE;
  hunter->target_id = prey->id;
  Think(hunter);
  // 8 x (direction . left axis); the left axis is +y.
  EXPECT_NEAR(hunter->floats[2], 8.0f * std::sqrt(0.5f), 1e-4f);
  EXPECT_EQ(hunter->uints[10], AI_CHASE);
  EXPECT_FLOAT_EQ(hunter->aim_point.x, 3.0f);

  hunter->target_id = 0xDEADu;
  Think(hunter);
  EXPECT_EQ(hunter->target_id, 0u);
  EXPECT_EQ(hunter->uints[10], AI_WANDER);

  // Other kinds keep their state.
  _actor3* brute = Humanoid("ai_brute", {0, 5, 1.2f});
  brute->kind = ACTOR_BRUTE;
  brute->uints[10] = AI_CHASE;
  Think(brute);
  EXPECT_EQ(brute->uints[10], AI_CHASE);
}

TEST_F(ActorAI, ARecentHitMakesAHumanoidWeaveWhileTheTimerRuns) {
  _actor3* hunter = Humanoid("ai_dodger", {0, 0, 1.2f});
  _actor3* prey = Humanoid("ai_shooter", {6, 0, 1.2f});
  hunter->uints[10] = AI_CHASE;
  hunter->target_id = prey->id;
  hunter->floats[32] = 1.0f;  // evades whatever the draw
  Frames(1);                  // a cleared timer counts as expired from frame 1 on
  hunter->last_damage_frame = frame_clock.frame;
  Think(hunter);
  EXPECT_FALSE(hunter->timers[0].Expired());
  EXPECT_EQ(hunter->pending_actions.leg, 0u);
  int weaving = 0;
  while (!hunter->timers[0].Expired() && weaving < 50) {
    Frames(1);
    hunter->last_damage_frame = 0;
    Think(hunter);
    if (hunter->timers[0].Expired()) break;
    ++weaving;
    EXPECT_EQ(hunter->pending_actions.leg, static_cast<uint32_t>(ACTOR_ACTION_MOVE));
    EXPECT_TRUE(hunter->pending_actions.flags & ACTOR_FLAG_RUN);
    EXPECT_NEAR(hunter->move_vector.z, 0.0f, 1e-6f);
  }
  EXPECT_GT(weaving, 0);
  EXPECT_LE(weaving, 40);
}

TEST_F(ActorAI, AWanderingLookoutChasesAHumanoidCalledEn) {
  _actor3* guard = Humanoid("ai_guard", {0, 0, 1.2f});
  _actor3* player = Humanoid("en_player", {3, 0, 1.2f});
  _actor3* bystander = Humanoid("ai_bystander", {0, 3, 1.2f});
  (void)bystander;
  guard->uints[10] = AI_WANDER;
  Think(guard);
  EXPECT_EQ(guard->uints[10], AI_WANDER);  // not looking out
  EXPECT_FALSE(guard->timers[3].Expired());
  guard->uints[16] = 1;
  for (int i = 0; i < 200 && guard->uints[10] == AI_WANDER; ++i) Think(guard);
  EXPECT_EQ(guard->uints[10], AI_CHASE);
  EXPECT_EQ(guard->target_id, player->id);

  // A wandering route lasts 300 frames with unsigned 15 = 0.
  guard->uints[10] = AI_WANDER;
  guard->uints[16] = 0;
  guard->uints[15] = 0;
  guard->timers[3].Clear();
  Think(guard);
  EXPECT_EQ(guard->timers[3].end_frame, frame_clock.frame + 300);
}

TEST_F(ActorAI, AnUnseenIdleActorQueuesItsFunction) {
  WriteScript("ai_idler", "function init(id, actor) end\nfunction bored(dt) end\n");
  _actor3* idler = Humanoid("ai_idler", {0, 0, 1.2f});
  idler->SetScriptName("ai_idler");
  idler->SetScriptFunctionName(5, "bored");
  idler->uints[10] = AI_IDLE;
  Frames(70);
  idler->last_visible_frame = frame_clock.frame - 64;
  idler->timers[3].Clear();
  queued_script_calls.Clear();
  Think(idler);
  EXPECT_EQ(queued_script_calls.count, 0u);
  EXPECT_EQ(idler->timers[3].end_frame, frame_clock.frame + 600);
  idler->last_visible_frame = frame_clock.frame - 65;
  Think(idler);
  ASSERT_EQ(queued_script_calls.count, 1u);
  EXPECT_EQ(queued_script_calls[0].function_name, &idler->function_names[5]);
  queued_script_calls.Clear();
}

TEST_F(ActorAI, UnknownStatesAreReportedOncePerActorAndState) {
  _actor3* odd = Humanoid("ai_odd", {0, 0, 1.2f});
  tamber_test::LogCapture log;
  odd->uints[10] = 5;
  for (int i = 0; i < 3; ++i) Think(odd);
  odd->uints[10] = 9;
  Think(odd);
  EXPECT_EQ(log.Count("!warning: invalid ai state (5) of (ai_odd)"), 1u);
  EXPECT_EQ(log.Count("!warning: invalid ai state (9) of (ai_odd)"), 1u);
}

TEST_F(ActorAI, ChasingWithoutANavigationMeshFindsNoRoute) {
  _actor3* hunter = Humanoid("ai_lost", {0, 0, 1.2f});
  _actor3* prey = Humanoid("ai_far", {9, 0, 1.2f});
  hunter->target_id = prey->id;
  hunter->target_actor = prey;
  EXPECT_EQ(hunter->GotoTargetNode(true, 1.0f, 0.02f), -1);
  EXPECT_EQ(hunter->route, nullptr);
  EXPECT_TRUE(hunter->IsInFront(prey, 0.0f));
  EXPECT_FALSE(prey->IsInFront(hunter, 0.0f));
  EXPECT_TRUE(hunter->CanSee(prey, 0.45f));
}

}  // namespace
