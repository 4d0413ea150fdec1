/*
 * Drives the engine's per-frame Simulate step and checks what it leaves in process-wide state: the
 * frame clock, the spectator placement, the user input, the main camera and audio listener, the
 * trail buckets, the main render list and the global parameters. Each test sets inputs through the
 * engine's control methods or by writing global parameters directly, calls Simulate once or a few
 * times, then reads those globals. Because every test shares that state with the rest of the test
 * program, the fixture resets the parameters and the spectator placement before and after each
 * test and also empties the input after it.
 */
#include <gtest/gtest.h>

#include <AL/al.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "engine/simulate.h"
#include "engine/user_input.h"
#include "scene/camera.h"
#include "scene/render_list.h"
#include "scene/trail_renderer.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_graph.h"

namespace {

// Column-major identity: the translation sits in m[12..14], which is where SpectatorPosition reads
// it.
const _mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Simulation : ::testing::Test {
  tamberSDK* engine = nullptr;
  void SetUp() override {
    engine = &tamber_test::Engine();
    ResetGlobalParameters();
    SetSpectatorPlacement(kIdentity, 0.0f);
  }
  void TearDown() override {
    ResetGlobalParameters();
    SetSpectatorPlacement(kIdentity, 0.0f);
    // Cleared so that flags or a leg action a test leaves queued cannot move the spectator in a
    // later test.
    user_input = {};
  }
  _vec3 SpectatorPosition() const {
    const _mat4& m = spectator_placement.matrix;
    return {m.m[12], m.m[13], m.m[14]};
  }
};

// From the cases: a step of 0.5 advances the clock by only 0.1, while 0.05 advances it in full.
// Negative, NaN and infinite steps advance it by nothing, yet the frame counter still goes up by
// one and the stored step never becomes NaN.
TEST_F(Simulation, StepIsCutAndBadStepsCountAsZero) {
  struct Case {
    float dt;
    double advance;
  } cases[] = {{0.5f, 0.1}, {0.05f, 0.05}, {-1.0f, 0.0}, {std::numeric_limits<float>::quiet_NaN(), 0.0},
               {std::numeric_limits<float>::infinity(), 0.0}};
  for (const Case& c : cases) {
    const double before = frame_clock.seconds;
    const uint32_t frame = frame_clock.frame;
    engine->Simulate(c.dt);
    EXPECT_NEAR(frame_clock.seconds - before, c.advance, 1e-7) << c.dt;
    EXPECT_EQ(frame_clock.frame, frame + 1);
    EXPECT_FALSE(std::isnan(frame_clock.step));
  }
}

// No parameter is written here, so the queued movement leaves the spectator where it is. The step
// still consumes the input: flags and leg are zeroed, previous_user_input keeps the leg, and the
// pending turn is dropped.
TEST_F(Simulation, SpectatorStaysWithoutControlButInputIsCleared) {
  engine->SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
  engine->SetActionFlagOfUserControlledActor(ACTOR_FLAG_FORWARD);
  engine->TurnUserControlledActor(30);
  engine->Simulate(0.016f);
  const _vec3 p = SpectatorPosition();
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(user_input.flags, 0u);
  EXPECT_EQ(user_input.leg, 0);
  EXPECT_EQ(previous_user_input.leg, ACTOR_ACTION_MOVE);
  EXPECT_EQ(pending_turn, 0.0f);
}

// Each expected distance scales with f[512]. A plain forward move goes 0.5, and adding the run
// flag makes it 2.0, four times as far.
TEST_F(Simulation, SpectatorMovesAlongItsFlatAxesWithRunAndDiagonals) {
  global_parameters.u[6] = 1;
  global_parameters.f[512] = 0.5f;
  // Tilted so that the forward axis has a z part that movement must ignore.
  _mat4 s = kIdentity;
  // Rotation by 0.3 about the y axis. The forward column becomes (c, 0, sn); flattened it is (c,
  // 0) with c≈0.955, which is shorter than the unit left axis (0, 1).
  const float c = std::cos(0.3f), sn = std::sin(0.3f);
  s.m[0] = c;
  s.m[2] = sn;
  s.m[8] = -sn;
  s.m[10] = c;
  struct Case {
    uint32_t flags;
    _vec3 expected;
  } cases[] = {
      {ACTOR_FLAG_FORWARD, {0.5f, 0, 0}},
      {ACTOR_FLAG_FORWARD | ACTOR_FLAG_RUN, {2.0f, 0, 0}},
      {ACTOR_FLAG_BACKWARD, {-0.5f, 0, 0}},
      // The flattened forward axis is shorter than the left one; the sum is normalised.
      {ACTOR_FLAG_FORWARD | ACTOR_FLAG_LEFT, {0.5f * c / std::hypot(c, 1.0f), 0.5f / std::hypot(c, 1.0f), 0}},
      {ACTOR_FLAG_RIGHT | ACTOR_FLAG_UP, {0, -0.5f / std::sqrt(2.0f), 0.5f / std::sqrt(2.0f)}},
      {ACTOR_FLAG_FORWARD | ACTOR_FLAG_BACKWARD, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    // Reset before every case so that each expected position is measured from the origin and does
    // not add up across cases.
    SetSpectatorPlacement(s, 0.0f);
    engine->SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
    // Each set bit is sent as its own call. The loop covers the single-bit flags from 1 to 64.
    for (uint32_t bit = 1; bit <= 64; bit <<= 1)
      if (k.flags & bit) engine->SetActionFlagOfUserControlledActor(static_cast<_actor_action_flag>(bit));
    engine->Simulate(0.016f);
    const _vec3 p = SpectatorPosition();
    EXPECT_NEAR(p.x, k.expected.x, 1e-5) << k.flags;
    EXPECT_NEAR(p.y, k.expected.y, 1e-5) << k.flags;
    EXPECT_NEAR(p.z, k.expected.z, 1e-5) << k.flags;
  }
}

// Turn 45 is followed by azimuth 90, and only the last value counts, so forward ends up along +Y.
// The pitch calls add: bow 10 gives 10, then pitch 5 gives 15.
TEST_F(Simulation, TurnUsesTheLastValueAndPitchAccumulates) {
  global_parameters.u[6] = 1;
  engine->TurnUserControlledActor(45);
  engine->SetAzimuthControlledActor(90);
  engine->BowUserControlledActor(10);
  engine->Simulate(0.016f);
  const _mat4& s = spectator_placement.matrix;
  EXPECT_NEAR(s.m[0], 0, 1e-6);  // forward now along +Y
  EXPECT_NEAR(s.m[1], 1, 1e-6);
  EXPECT_FLOAT_EQ(spectator_placement.angle, 10);
  engine->SetPitchControlledActor(5);
  engine->Simulate(0.016f);
  EXPECT_FLOAT_EQ(spectator_placement.angle, 15);
}

// With the spectator at (10, 20, 30) and f[20..22] = 2, 0.5, 1, the camera ends up at (8, 19.5,
// 31). That is 2 back along forward (+X), 0.5 toward -Y and 1 up. The listener takes the camera
// position.
TEST_F(Simulation, CameraSitsBehindAndBesideTheSpectator) {
  _mat4 s = kIdentity;
  s.m[12] = 10;
  s.m[13] = 20;
  s.m[14] = 30;
  SetSpectatorPlacement(s, 0.0f);
  global_parameters.f[20] = 2;
  global_parameters.f[21] = 0.5f;
  global_parameters.f[22] = 1;
  engine->Simulate(0.016f);
  const _mat4& p = main_camera.placement;
  EXPECT_NEAR(p.m[12], 8, 1e-5);
  EXPECT_NEAR(p.m[13], 19.5f, 1e-5);
  EXPECT_NEAR(p.m[14], 31, 1e-5);
  EXPECT_NEAR(p.m[0], 1, 1e-6);  // looking along +X
  float position[3];
  alGetListenerfv(AL_POSITION, position);
  EXPECT_FLOAT_EQ(position[0], 8);
  EXPECT_FLOAT_EQ(position[2], 31);
  EXPECT_FLOAT_EQ(main_camera.fov, 90);
}

// With u[17] set, the pitch of 25 is reset to 0. Forward moves along world +Y by f[512], the turn
// of 90 is not applied, and the camera's forward column points down.
TEST_F(Simulation, TopViewMovesAlongWorldAxesAndLooksStraightDown) {
  global_parameters.u[6] = 1;
  global_parameters.u[17] = 1;
  global_parameters.f[512] = 1;
  spectator_placement.angle = 25;
  engine->SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
  engine->SetActionFlagOfUserControlledActor(ACTOR_FLAG_FORWARD);
  engine->TurnUserControlledActor(90);
  engine->Simulate(0.016f);
  EXPECT_EQ(spectator_placement.angle, 0.0f);
  EXPECT_NEAR(SpectatorPosition().y, 1, 1e-6);
  const _mat4& p = main_camera.placement;
  EXPECT_NEAR(p.m[2], -1, 1e-6);  // forward is straight down
  EXPECT_NEAR(spectator_placement.matrix.m[0], 1, 1e-6);  // no turn in the top view
}

// The script writes 5, 5, 5, 9 into f[36..39], but after one step they hold 1, -1, 0, 2, so the
// written values did not outlast that step.
TEST_F(Simulation, ScriptWindLastsOneStep) {
  tamber_test::Lua("SetGlobalParameterf(36, 5, 5, 5, 9)");
  engine->Simulate(0.016f);
  EXPECT_EQ(global_parameters.f[36], 1);
  EXPECT_EQ(global_parameters.f[37], -1);
  EXPECT_EQ(global_parameters.f[38], 0);
  EXPECT_EQ(global_parameters.f[39], 2);
}

// Only u[20] puts ambient particles into layer 2: 200 vertices, with layers 0, 1 and 3 empty.
// Switching it off empties layer 2 on the next step, so the buckets are refilled from nothing each
// step.
TEST_F(Simulation, AmbientParticlesGoToTheFlareLayerOnlyWhenSwitchedOn) {
  auto layer_vertices = [](int layer) {
    uint32_t n = 0;
    for (const _trail_bucket& b : trail_renderer.buckets[layer]) n += b.count;
    return n;
  };
  engine->Simulate(0.016f);
  EXPECT_EQ(layer_vertices(2), 0u);
  global_parameters.u[20] = 1;
  engine->Simulate(0.016f);
  EXPECT_EQ(layer_vertices(2), 200u);
  EXPECT_EQ(layer_vertices(0) + layer_vertices(1) + layer_vertices(3), 0u);
  // The next step starts from empty buckets.
  global_parameters.u[20] = 0;
  engine->Simulate(0.016f);
  EXPECT_EQ(layer_vertices(2), 0u);
}

// Eight corners at ±10 make a cube around the origin, where the camera sits. UpdateBounds must run
// before Simulate so that the room's bounds contain them. A room with no sky leaves sky_id at -1,
// and once the room is deleted the next step lists no rooms.
TEST_F(Simulation, RoomsAroundTheCameraFillTheMainRenderList) {
  _room_graph_node* room = room_graph.CreateRoom("simulate_room", 0, 0, 0);
  ASSERT_NE(room, nullptr);
  for (int i = 0; i < 8; ++i) {
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 p = {(i & 1) ? 10.0f : -10.0f, (i & 2) ? 10.0f : -10.0f, (i & 4) ? 10.0f : -10.0f};
    corner->SetLocalTransform(&p, nullptr);
  }
  room->UpdateBounds();
  engine->Simulate(0.016f);
  ASSERT_EQ(main_render_list.rooms.count, 1u);
  EXPECT_EQ(main_render_list.rooms[0], room);
  EXPECT_EQ(main_render_list.sky_id, -1);
  room_graph.DeleteRoom(room);
  engine->Simulate(0.016f);
  EXPECT_EQ(main_render_list.rooms.count, 0u);
}

// A false first argument sets f[21] and true adds to it: 0.75 + 0.05 = 0.8. The index 3 and -1
// calls leave every parameter byte-identical, and together they log one line.
TEST_F(Simulation, CameraDistance) {
  engine->SetCameraDistance(false, 1, 0.75f);
  EXPECT_FLOAT_EQ(global_parameters.f[21], 0.75f);
  engine->SetCameraDistance(true, 1, 0.05f);
  EXPECT_FLOAT_EQ(global_parameters.f[21], 0.8f);
  _global_parameters before = global_parameters;
  tamber_test::LogCapture log;
  engine->SetCameraDistance(false, 3, 1.0f);
  engine->SetCameraDistance(false, -1, 1.0f);
  EXPECT_EQ(std::memcmp(&before, &global_parameters, sizeof before), 0);
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
