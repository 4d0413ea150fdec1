// Actors under user control through the facade and Simulate: hovering over the floor,
// walking and running along the facing, jumping once per press, the pitch limits, the camera
// that follows the actor in focus, and the clips the actions choose.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "gameplay/actor_test_support.h"

namespace {

using actor_test::ActorWorld;
using actor_test::AddBox;
using actor_test::Placement;

class ActorMotion : public ActorWorld {
protected:
  // A steered humanoid standing on the floor, turned to face +y.
  _actor3* Player() {
    _actor3* a = Humanoid("am_player", {0, 0, 5});
    SetUserControlledActorObject(a);
    Frames(90);
    engine_->TurnUserControlledActor(90.0f);
    Frames(1);
    return a;
  }
  void Hold(uint32_t flags, int frames) {
    for (int i = 0; i < frames; ++i) {
      engine_->SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
      for (uint32_t bit = 1; bit <= ACTOR_FLAG_JUMP; bit <<= 1)
        if (flags & bit) engine_->SetActionFlagOfUserControlledActor(static_cast<_actor_action_flag>(bit));
      Frames(1);
    }
  }
  static float VerticalSpeed(const _actor3* a) { return a->body->getLinearVelocity().z(); }
};

TEST_F(ActorMotion, DroppedHumanoidSettlesAboveTheFloor) {
  _actor3* a = Humanoid("am_drop", {0, 0, 5});
  SetUserControlledActorObject(a);
  Frames(90);
  EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  EXPECT_EQ(a->spawn_state, SPAWN_ACTIVE);
  EXPECT_EQ(a->uints[7], 1u);
}

TEST_F(ActorMotion, WalkingAndRunningFollowTheFacing) {
  _actor3* a = Player();
  // The turn made the forward axis +y.
  EXPECT_NEAR(a->Axis(0).y, 1.0f, 1e-4f);
  EXPECT_EQ(a->floats[2], 0.0f);
  struct Case {
    uint32_t flags;
    _vec3 direction;
    float distance;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {ACTOR_FLAG_FORWARD, {0, 1, 0}, 0.75f},
      {ACTOR_FLAG_FORWARD | ACTOR_FLAG_RUN, {0, 1, 0}, 4.875f},
      {ACTOR_FLAG_FORWARD | ACTOR_FLAG_LEFT, {-h, h, 0}, 0.75f},
      {ACTOR_FLAG_BACKWARD | ACTOR_FLAG_RUN, {0, -1, 0}, 4.875f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const _vec3 start = a->Position();
    Hold(c.flags, 60);
    _vec3 moved;
    SubVec3(moved, a->Position(), start);
    EXPECT_NEAR(Dot(moved, c.direction), c.distance, c.distance > 1 ? 0.1f : 0.05f);
    // Nothing sideways of the wanted direction, and still hovering.
    _vec3 across;
    MulAddVec3(across, moved, c.direction, -Dot(moved, c.direction));
    EXPECT_NEAR(across.x, 0.0f, 0.05f);
    EXPECT_NEAR(across.y, 0.0f, 0.05f);
    EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
    Frames(5);
  }
}

TEST_F(ActorMotion, HeldJumpJumpsOnceAndAPressJumpsAgain) {
  _actor3* a = Player();
  const float gravity_step = 20.0f / 60.0f;
  Hold(ACTOR_FLAG_JUMP, 1);
  EXPECT_NEAR(VerticalSpeed(a), 7.5f - gravity_step, 0.02f);
  EXPECT_EQ(a->clips[0], 3u);
  // Still held after landing: no second jump.
  Hold(ACTOR_FLAG_JUMP, 100);
  EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  EXPECT_LT(std::fabs(VerticalSpeed(a)), 1.0f);
  Frames(1);
  Hold(ACTOR_FLAG_JUMP, 1);
  EXPECT_NEAR(VerticalSpeed(a), 7.5f - gravity_step, 0.02f);
}

TEST_F(ActorMotion, PitchStopsAtItsLimits) {
  _actor3* a = Player();
  struct Case {
    float bow;
    float pitch;
  } cases[] = {{50, 50}, {50, 80}, {-100, -20}, {-100, -60}, {10, -50}};
  for (const Case& c : cases) {
    engine_->BowUserControlledActor(c.bow);
    Frames(1);
    EXPECT_FLOAT_EQ(a->floats[1], c.pitch) << c.bow;
  }
}

TEST_F(ActorMotion, CameraFollowsTheActorInFocusAndStopsBeforeAWall) {
  _actor3* a = Player();
  SetActorInFocusObject(a);
  global_parameters.f[20] = 3.0f;
  global_parameters.f[21] = 0.5f;
  global_parameters.f[22] = 1.0f;
  Frames(1);
  // Facing +y: behind is -y, the left axis is -x.
  const _vec3 p = a->Position();
  const _mat4& camera = main_camera.placement;
  EXPECT_NEAR(camera.m[12], p.x + 0.5f, 0.01f);
  EXPECT_NEAR(camera.m[13], p.y - 3.0f, 0.01f);
  EXPECT_NEAR(camera.m[14], p.z + 1.0f, 0.01f);

  // A wall 1.5 behind the head: the camera stands in front of it.
  _shape2* wall = AddBox(room_, "wall", {5, 0.25f, 5}, {p.x, p.y - 1.75f, p.z - 10.0f}, false);
  room_->UpdateBounds();
  RebuildShapePhysics(wall);
  Frames(1);
  EXPECT_GT(camera.m[13], p.y - 1.5f);
  EXPECT_LT(camera.m[13], p.y);
  EXPECT_NEAR(camera.m[14], p.z + 1.0f, 0.01f);
}

TEST_F(ActorMotion, ClipsFollowTheActions) {
  _actor3* a = Humanoid("am_clips", {0, 0, 1.2f});
  struct Case {
    uint32_t flags, leg, torso;
    _vec3 move;
    float health_before, health;
    uint32_t leg_clip, torso_clip;
  };
  const Case cases[] = {
      {0, ACTOR_ACTION_MOVE, 0, {1, 0, 0}, 100, 100, 1, 1},
      {ACTOR_FLAG_RUN, ACTOR_ACTION_MOVE, 0, {1, 0, 0}, 100, 100, 2, 2},
      {ACTOR_FLAG_RUN, ACTOR_ACTION_MOVE, 0, {-1, 0, 0}, 100, 100, 5, 5},
      {0, ACTOR_ACTION_MOVE, 0, {0, 1, 0}, 100, 100, 6, 6},
      {ACTOR_FLAG_RUN, ACTOR_ACTION_MOVE, 0, {0, -1, 0}, 100, 100, 9, 9},
      {0, 0, ACTOR_ACTION_IDLE_TYPING, {1, 0, 0}, 100, 100, 14, 14},
      {0, 0, ACTOR_ACTION_MELEE, {1, 0, 0}, 100, 100, 14, 19},
      {0, 0, ACTOR_ACTION_STRIKE, {1, 0, 0}, 100, 100, 14, 18},
      {0, 0, 0, {1, 0, 0}, 80, 60, 22, 22},
      {0, 0, 0, {1, 0, 0}, 80, 40, 23, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.leg << " " << c.torso << " " << c.flags << " " << c.health);
    a->global = Placement({0, 0, 1.2f});
    a->pending_actions = {c.flags, c.leg, c.torso, 0};
    a->move_vector = c.move;
    a->last_health = c.health_before;
    a->floats[16] = c.health;
    a->StepActions();
    EXPECT_EQ(a->clips[0], c.leg_clip);
    EXPECT_EQ(a->clips[1], c.torso_clip);
    EXPECT_EQ(a->pending_actions.torso, 0u);
    EXPECT_EQ(a->current_actions.torso, c.torso);
  }

  // Death picks 16 or 17 once and the actor is dead.
  a->floats[16] = a->last_health = 0.0f;
  a->StepActions();
  const uint32_t death = a->uints[14];
  EXPECT_TRUE(death == 16 || death == 17) << death;
  EXPECT_EQ(a->clips[0], death);
  EXPECT_EQ(a->clips[1], death);
  EXPECT_EQ(a->spawn_state, SPAWN_DEAD);
  for (int i = 0; i < 8; ++i) {
    a->StepActions();
    EXPECT_EQ(a->uints[14], death);
  }
}

TEST_F(ActorMotion, GroundedActorIsLiftedAndAnAirborneOneKeepsItsFall) {
  _actor3* a = Humanoid("am_ground", {0, 0, 1.0f});
  a->StepActions();
  EXPECT_NEAR(a->Position().z, 1.2f, 1e-4f);
  EXPECT_NEAR(a->body->getLinearVelocity().z(), 0.0f, 1e-5f);
  a->global = Placement({0, 0, 1.3f});
  a->floats[10] = -2.0f;
  a->StepActions();
  EXPECT_NEAR(a->Position().z, 1.3f, 1e-4f);
  EXPECT_NEAR(a->body->getLinearVelocity().z(), -2.0f, 1e-5f);
}

}  // namespace
