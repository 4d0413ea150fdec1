// Actors under user control through the facade and Simulate: hovering over the floor,
// walking and running along the facing, jumping once per press, the pitch limits, the camera
// that follows the actor in focus, and the clips the actions choose.
#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "gameplay/actor_test_support.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/harness.h"

namespace {

using actor_test::ActorWorld;
using actor_test::AddBox;
using actor_test::Placement;

// Fixture with a helper that builds a settled, turned player and one that holds movement flags
// frame by frame.
class ActorMotion : public ActorWorld {
protected:
  // A steered humanoid standing on the floor, turned to face +y.
  _actor3* Player() {
    _actor3* a = Humanoid("am_player", {0, 0, 5});
    SetUserControlledActorObject(a);
    // Ninety frames let the drop from z 5 settle before the turn.
    Frames(90);
    // A 90 degree turn makes the forward axis +y.
    engine_->TurnUserControlledActor(90.0f);
    Frames(1);
    return a;
  }
  // Each frame, Hold sends the move leg action again, plus every set flag bit from 1 up to
  // ACTOR_FLAG_JUMP. Bits above ACTOR_FLAG_JUMP are never sent.
  void Hold(uint32_t flags, int frames) {
    for (int i = 0; i < frames; ++i) {
      engine_->SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
      for (uint32_t bit = 1; bit <= ACTOR_FLAG_JUMP; bit <<= 1)
        if (flags & bit) engine_->SetActionFlagOfUserControlledActor(static_cast<_actor_action_flag>(bit));
      Frames(1);
    }
  }
  // Vertical speed of the physics body, with +z up.
  static float VerticalSpeed(const _actor3* a) { return a->body->getLinearVelocity().z(); }
};

TEST_F(ActorMotion, DroppedHumanoidSettlesAboveTheFloor) {
  _actor3* a = Humanoid("am_drop", {0, 0, 5});
  SetUserControlledActorObject(a);
  Frames(90);
  // It comes to rest hovering at z 1.2, within 0.05.
  EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  EXPECT_EQ(a->spawn_state, SPAWN_ACTIVE);
  // uints[7] reads 1 for the steered actor.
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
  // h = sqrt(0.5) makes the diagonal direction a unit vector.
  const float h = std::sqrt(0.5f);
  // Over 60 frames, walking covers 0.75 and running 4.875, 6.5 times as far, forward or back.
  // Forward plus left moves diagonally at walking distance.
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
    // The tolerance is 0.1 for the running distances and 0.05 for walking.
    EXPECT_NEAR(Dot(moved, c.direction), c.distance, c.distance > 1 ? 0.1f : 0.05f);
    // Nothing sideways of the wanted direction, and still hovering.
    _vec3 across;
    // across = moved - (moved·dir)·dir, the part of the motion off the wanted direction.
    MulAddVec3(across, moved, c.direction, -Dot(moved, c.direction));
    EXPECT_NEAR(across.x, 0.0f, 0.05f);
    EXPECT_NEAR(across.y, 0.0f, 0.05f);
    EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
    // Five frames without input between cases.
    Frames(5);
  }
}

TEST_F(ActorMotion, HeldJumpJumpsOnceAndAPressJumpsAgain) {
  _actor3* a = Player();
  // Gravity of 20 over one 1/60 step is taken off the jump speed of 7.5, so about 7.167 is
  // expected after the first frame.
  const float gravity_step = 20.0f / 60.0f;
  Hold(ACTOR_FLAG_JUMP, 1);
  EXPECT_NEAR(VerticalSpeed(a), 7.5f - gravity_step, 0.02f);
  EXPECT_EQ(a->clips[0], 3u);
  // Still held after landing: no second jump.
  Hold(ACTOR_FLAG_JUMP, 100);
  EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  EXPECT_LT(std::fabs(VerticalSpeed(a)), 1.0f);
  // One frame without the flag releases the press, so the next hold jumps again.
  Frames(1);
  Hold(ACTOR_FLAG_JUMP, 1);
  EXPECT_NEAR(VerticalSpeed(a), 7.5f - gravity_step, 0.02f);
}

TEST_F(ActorMotion, PitchStopsAtItsLimits) {
  _actor3* a = Player();
  // Each bow adds to the pitch, which is clamped to [-60, 80]. From 0: 50 gives 50, another 50
  // gives 100 clamped to 80, -100 gives -20, another -100 gives -120 clamped to -60, and 10 gives
  // -50.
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
  // With 3, 0.5 and 1 here, the camera lands 3 behind the actor, 0.5 against the left axis (toward
  // +x) and 1 up.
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
  // The wall must be in the room bounds and in the physics world before the camera can stop at it.
  room_->UpdateBounds();
  RebuildShapePhysics(wall);
  Frames(1);
  // The camera now sits in y between the wall and the actor, still at the same height.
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
  // Per case: move vector (1,0,0) gives clip 1 walking and 2 running; (-1,0,0) running gives 5;
  // (0,1,0) walking gives 6; (0,-1,0) running gives 9. Torso actions keep the legs at 14. A health
  // drop from 80 to 60 gives 22, and from 80 to 40 gives 23.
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
    // pending_actions is {flags, leg, torso, 0}. StepActions moves the torso action into
    // current_actions and clears the pending one.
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
  // Further steps keep the death clip chosen in uints[14].
  for (int i = 0; i < 8; ++i) {
    a->StepActions();
    EXPECT_EQ(a->uints[14], death);
  }
}

TEST_F(ActorMotion, GroundedActorIsLiftedAndAnAirborneOneKeepsItsFall) {
  _actor3* a = Humanoid("am_ground", {0, 0, 1.0f});
  // At z 1.0 it is below 1.2: one StepActions lifts it to 1.2 and zeroes its vertical velocity.
  a->StepActions();
  EXPECT_NEAR(a->Position().z, 1.2f, 1e-4f);
  EXPECT_NEAR(a->body->getLinearVelocity().z(), 0.0f, 1e-5f);
  a->global = Placement({0, 0, 1.3f});
  // At 1.3, above the hover height, floats[10] of -2 comes through as the body's vertical velocity
  // and the height is left alone.
  a->floats[10] = -2.0f;
  a->StepActions();
  EXPECT_NEAR(a->Position().z, 1.3f, 1e-4f);
  EXPECT_NEAR(a->body->getLinearVelocity().z(), -2.0f, 1e-5f);
}

// A U-shaped floor (three quads: 12 vertices, 10 points) with one node 0.5 above it makes a
// thin hull, a bound like any other; with the node on the floor the room is flat and has none.
// Either way a humanoid standing on the floor collider RoomsTrimeshifier made stays up.
TEST_F(ActorMotion, HumanoidStandsOnTheTrimeshFloorOfAFlatOrThinRoom) {
  struct Case {
    const char* what;
    float node_height;
    bool hull;
  } cases[] = {{"a node 0.5 above the floor", 0.5f, true}, {"the node on the floor", 0.0f, false}};
  // One mesh is shared by both rooms and deleted only after the rooms are gone.
  auto* floor = new _mesh_descriptor("am_flat_floor", GetDefaultMaterial());
  // Each quad is x0, y0, x1, y1: two arms 12 long and the strip between them at the base form the
  // U.
  const float quads[3][4] = {{0, 0, 4, 12}, {4, 0, 8, 4}, {8, 0, 12, 12}};
  floor->vertices.Resize(12);
  floor->indices[0].Resize(18);
  for (uint32_t q = 0; q < 3; ++q) {
    // Corners go counter-clockwise seen from +z: (x0,y0), (x1,y0), (x1,y1), (x0,y1).
    const float x[4] = {quads[q][0], quads[q][2], quads[q][2], quads[q][0]};
    const float y[4] = {quads[q][1], quads[q][1], quads[q][3], quads[q][3]};
    for (uint32_t k = 0; k < 4; ++k) {
      _mesh_vertex& v = floor->vertices[4 * q + k];
      v = {};
      v.position[0] = x[k];
      v.position[1] = y[k];
      // w is 1 for a point, the normal points up and the tangent runs along x.
      v.position[3] = 1.0f;
      v.normal[2] = 1.0f;
      v.tangent[0] = 1.0f;
    }
    const uint16_t b = uint16_t(4 * q);
    // Two triangles per quad, 0-1-2 and 0-2-3, fill the 18 indices of the three quads.
    const uint16_t corners[6] = {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)};
    for (uint32_t k = 0; k < 6; ++k) floor->indices[0][6 * q + k] = corners[k];
  }
  floor->Upload();
  // Each case builds its room 100 further along x, at 600 and then at 700.
  float x = 500.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tamber_test::LogCapture log;
    x += 100.0f;
    _room_graph_node* room = room_graph.CreateRoom(c.hull ? "am_thin" : "am_flat", x, 0, 0);
    AddMeshNode(room, "floor", floor, nullptr);
    const _vec3 node = {2, 2, c.node_height};
    room->AddNode("lamp")->SetLocalTransform(&node, nullptr);
    room->UpdateBounds();
    room_graph.RoomsTrimeshifier();
    EXPECT_FALSE(log.Contains("!!!error")) << log.All();
    if (c.hull) {
      EXPECT_GE(room->hull.planes.count, 4u);
      EXPECT_NEAR(room->bounds.min_z, 0.0f, 1e-4f);
      EXPECT_NEAR(room->bounds.max_z, 0.5f, 1e-4f);
      EXPECT_NEAR(room->bounds.max_x, x + 12.0f, 1e-3f);
    } else {
      EXPECT_EQ(room->hull.planes.count, 0u);
    }

    // Under user control, so it stays active out of the camera's sight.
    _actor3* a = Humanoid(c.hull ? "am_thin_stander" : "am_flat_stander", {x + 2, 6, 3});
    SetUserControlledActorObject(a);
    for (int frame = 0; frame < 600; ++frame) {
      Frames(1);
      // The test stops at the first frame the actor drops below 0.5.
      ASSERT_GT(a->Position().z, 0.5f) << "fell through at frame " << frame;
    }
    EXPECT_EQ(a->spawn_state, SPAWN_ACTIVE);
    EXPECT_NEAR(a->Position().z, 1.2f, 0.05f);
  }
  // The rooms go before the mesh their floor nodes use is deleted.
  room_graph.DeleteAllRooms();
  delete floor;
}

}  // namespace
