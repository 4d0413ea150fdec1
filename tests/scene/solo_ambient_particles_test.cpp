#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/waves.h"
#include "scene/ambient_particles.h"
#include "scene/camera.h"
#include "scene/trail_renderer.h"
#include "support/harness.h"

namespace {

const _mat4 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The billboards the last update added, in order.
struct Billboard {
  _vec4 position;
  _vec4 colour;
};

std::vector<Billboard> Billboards() {
  std::vector<Billboard> out;
  for (int layer = 0; layer < kTrailLayerCount; ++layer) {
    for (const _trail_bucket& bucket : trail_renderer.buckets[layer]) {
      for (uint32_t i = 0; i < bucket.count; ++i) {
        EXPECT_EQ(layer, kAmbientParticleLayer) << "ambient particles belong on the flare layer";
        out.push_back({bucket.positions[i], bucket.attributes[i]});
      }
    }
  }
  return out;
}

struct AmbientParticles : ::testing::Test {
  void SetUp() override {
    BuildWaveTables();
    ResetGlobalParameters();
    // The wind as Simulate leaves it before the particle step.
    global_parameters.f[36] = 1.0f;
    global_parameters.f[37] = -1.0f;
    global_parameters.f[38] = 0.0f;
    global_parameters.f[39] = 2.0f;
    frame_clock.seconds = 12.5;
    for (_ambient_particle& p : ambient_particles) p = {{0, 0, 0}, 0, {0, 0, 0}, 0, 1, 0};
    ambient_random.state = 1;
    // At the origin, looking along +X (Y left, Z up), 90 degrees, square view.
    ASSERT_TRUE(main_camera.SetPerspective(90.0f, 1.0f, 0.1f, 1000.0f, -1));
    main_camera.SetOrientationPosition(kIdentity, 0.0f, 0.0f, 0.0f);
    MultiplyMatrix4(main_camera.projection, main_camera.view, main_camera.view_projection);
    trail_renderer.Clear();
  }
  void TearDown() override {
    ResetGlobalParameters();
    trail_renderer.Clear();
  }
};

// One step in which the particles cannot run: nothing moves, the generator keeps its seed and
// nothing is drawn.
void ExpectIdleStep() {
  _ambient_particle before[kAmbientParticleCount];
  std::memcpy(before, ambient_particles, sizeof before);
  UpdateAmbientParticles(0.05f);
  EXPECT_EQ(std::memcmp(before, ambient_particles, sizeof before), 0);
  EXPECT_EQ(ambient_random.state, 1u);
  EXPECT_TRUE(Billboards().empty());
}

TEST_F(AmbientParticles, SwitchedOffNothingMovesDrawsOrDraws) {
  global_parameters.u[20] = 0;
  ExpectIdleStep();
}

TEST_F(AmbientParticles, SwitchingOnRespawnsWithTheDrawOrderFromSeedOne) {
  global_parameters.u[20] = 1;
  UpdateAmbientParticles(0.0f);

  // Draws from seed 1, worked out by hand: states 16807, 282475249, ...; unit = bits
  // (x >> 9) | 0x3F800000 minus 1, signed = bits (x >> 9) | 0x40000000 minus 3.
  const float unit1 = 3.814697265625e-06f;   // lifetime
  const float signed2 = -0.868462324142456f;  // velocity x
  const float signed3 = -0.24439573287963867f;
  const float unit4 = 0.7206739187240601f;  // velocity z
  const float unit5 = 0.3674323558807373f;  // wind factor
  const float a = 0.4373856782913208f, b = 0.14291465282440186f;
  const float unit8 = 0.9669103622436523f;  // distance
  const _ambient_particle& p = ambient_particles[0];
  EXPECT_FLOAT_EQ(p.lifetime, 0.1f + 1.5f * unit1);
  EXPECT_FLOAT_EQ(p.velocity[0], 0.5f * signed2);
  EXPECT_FLOAT_EQ(p.velocity[1], 0.5f * signed3);
  EXPECT_FLOAT_EQ(p.velocity[2], 0.5f + unit4);
  EXPECT_FLOAT_EQ(p.wind_factor, unit5);
  EXPECT_FLOAT_EQ(p.size, 0.02f);
  EXPECT_FLOAT_EQ(p.age, 0.0f);
  // The corner rays of this view are (1, +-1, +-1): left-bottom, right-bottom, left-top,
  // right-top, so the direction is (1, 1 - 2a, 2b - 1).
  const float distance = 0.5f + 64.0f * unit8;
  EXPECT_NEAR(p.position[0], distance, 1e-3);
  EXPECT_NEAR(p.position[1], distance * (1 - 2 * a), 1e-3);
  EXPECT_NEAR(p.position[2], distance * (2 * b - 1), 1e-3);
  EXPECT_NEAR(p.position[0], 62.382263, 1e-3);
  EXPECT_NEAR(p.position[1], 7.812046, 1e-3);
  EXPECT_NEAR(p.position[2], -44.551584, 1e-3);

  // All 200 respawned: eight draws each, so the state is 16807^1600 mod 2^32.
  EXPECT_EQ(ambient_random.state, 450928129u);
  const std::vector<Billboard> boards = Billboards();
  ASSERT_EQ(boards.size(), 200u);
  EXPECT_FLOAT_EQ(boards[0].position.x, p.position[0]);
  EXPECT_FLOAT_EQ(boards[0].position.w, 0.02f);
  // Age 0: the half sine starts at 0, so every speck is drawn black.
  for (const Billboard& board : boards)
    EXPECT_TRUE(board.colour.x == 0 && board.colour.y == 0 && board.colour.z == 0 && board.colour.w == 0);
}

TEST_F(AmbientParticles, OnlyExpiredRecordsRespawnAndTheyComeFirst) {
  global_parameters.u[20] = 1;
  UpdateAmbientParticles(0.0f);
  for (_ambient_particle& p : ambient_particles) p.lifetime = 5.0f;  // none expires
  ambient_particles[7].age = 5.5f;                                    // this one has
  const _ambient_particle untouched = ambient_particles[6];
  const _ambient_particle old = ambient_particles[7];
  const uint32_t state = ambient_random.state;
  trail_renderer.Clear();
  UpdateAmbientParticles(0.0f);

  _random_generator expected{state};
  for (int draw = 0; draw < 8; ++draw) expected.Unit();
  EXPECT_EQ(ambient_random.state, expected.state);
  EXPECT_EQ(std::memcmp(&untouched, &ambient_particles[6], sizeof untouched), 0);
  EXPECT_NE(std::memcmp(&old, &ambient_particles[7], sizeof old), 0);
  // Respawned before it was drawn: age 0, so the fresh record is invisible this step.
  EXPECT_EQ(ambient_particles[7].age, 0.0f);
  const std::vector<Billboard> boards = Billboards();
  ASSERT_EQ(boards.size(), 200u);
  EXPECT_EQ(boards[7].position.x, ambient_particles[7].position[0]);
  EXPECT_EQ(boards[7].colour.x, 0.0f);
}

TEST_F(AmbientParticles, RespawnedSpecksLandInsideTheView) {
  // A turned, raised camera with a wide view: every speck must project inside it.
  _mat4 placement = kIdentity;
  const float yaw = 0.6f, pitch = -0.3f;
  const _vec3 forward = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  const _vec3 left = {-std::sin(yaw), std::cos(yaw), 0.0f};
  _vec3 up;
  CrossVec3(up, forward, left);
  const _vec3 axes[3] = {forward, left, up};
  for (int a = 0; a < 3; ++a) {
    placement.m[a * 4] = axes[a].x;
    placement.m[a * 4 + 1] = axes[a].y;
    placement.m[a * 4 + 2] = axes[a].z;
  }
  ASSERT_TRUE(main_camera.SetPerspective(75.0f, 16.0f / 9.0f, 0.1f, 1000.0f, -1));
  main_camera.SetOrientationPosition(placement, 3.0f, -2.0f, 1.5f);
  MultiplyMatrix4(main_camera.projection, main_camera.view, main_camera.view_projection);

  global_parameters.u[20] = 1;
  UpdateAmbientParticles(0.0f);
  float min_x = 2, max_x = -2, min_y = 2, max_y = -2;
  for (const _ambient_particle& p : ambient_particles) {
    _vec4 clip;
    TransformPoint4({p.position[0], p.position[1], p.position[2]}, clip, main_camera.view_projection);
    ASSERT_GT(clip.w, 0.5f * 0.99f);  // at least half a unit ahead along the view axis
    ASSERT_LT(clip.w, 64.5f * 1.01f);
    const float x = clip.x / clip.w, y = clip.y / clip.w;
    EXPECT_LE(std::fabs(x), 1.0001f);
    EXPECT_LE(std::fabs(y), 1.0001f);
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  // Spread over the whole view, not bunched in the middle.
  EXPECT_LT(min_x, -0.8f);
  EXPECT_GT(max_x, 0.8f);
  EXPECT_LT(min_y, -0.8f);
  EXPECT_GT(max_y, 0.8f);
}

TEST_F(AmbientParticles, VelocityAndWindMoveTheSpeckButTheWindIsNotKept) {
  global_parameters.u[20] = 1;
  UpdateAmbientParticles(0.0f);
  _ambient_particle spawned[kAmbientParticleCount];
  std::memcpy(spawned, ambient_particles, sizeof spawned);

  for (_ambient_particle& p : ambient_particles) p.lifetime = 5.0f;
  const float dt = 0.1f;
  UpdateAmbientParticles(dt);
  const float w = WaveValue(WAVE_SMOOTH_NOISE, frame_clock.seconds * 0.004, -1.0f, 2.0f, 0.0, 1.0);
  ASSERT_NE(w, 0.0f);
  const float wind[3] = {1.0f, -1.0f, 0.0f};
  for (int i = 0; i < kAmbientParticleCount; ++i) {
    const _ambient_particle& p = ambient_particles[i];
    const float gust = spawned[i].wind_factor * 2.0f * w;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.position[k], spawned[i].position[k] + (spawned[i].velocity[k] + gust * wind[k]) * dt, 1e-4) << i;
      EXPECT_EQ(p.velocity[k], spawned[i].velocity[k]) << i;
    }
    EXPECT_FLOAT_EQ(p.age, dt);
  }
}

TEST_F(AmbientParticles, FadeRisesAndFallsOverTheLife) {
  struct Case {
    float age;
    float fade;
  };
  // age / lifetime through the half sine; at the very end of its life a speck is still drawn,
  // black, and respawns only once its age passes the lifetime.
  const Case cases[] = {{0.0f, 0.0f}, {0.5f, 1.0f}, {0.25f, 0.7071f}, {0.999f, 0.0f}, {1.0f, 0.0f}};
  global_parameters.u[20] = 1;
  for (const Case& c : cases) {
    for (_ambient_particle& p : ambient_particles) p = {{10, 0, 0}, 0.02f, {0, 0, 0}, 0, c.age, 1.0f};
    const uint32_t state = ambient_random.state;
    trail_renderer.Clear();
    UpdateAmbientParticles(0.0f);
    EXPECT_EQ(ambient_random.state, state) << c.age;  // nothing respawned
    const std::vector<Billboard> boards = Billboards();
    ASSERT_EQ(boards.size(), 200u);
    const _vec4 colour = boards[0].colour;
    EXPECT_NEAR(colour.x, 0.1f * c.fade, 5e-3) << c.age;
    EXPECT_NEAR(colour.y, 0.8f * c.fade, 5e-3) << c.age;
    EXPECT_NEAR(colour.z, 1.0f * c.fade, 5e-3) << c.age;
    EXPECT_NEAR(colour.w, 1.0f * c.fade, 5e-3) << c.age;
  }
}

TEST_F(AmbientParticles, WithoutCornerRaysTheStepIsSkipped) {
  // The top view is orthographic with near 0: no corner rays to spawn along.
  ASSERT_TRUE(main_camera.SetOrthographic(20.0f, 1.0f, 0.0f, 1000.0f));
  global_parameters.u[20] = 1;
  ExpectIdleStep();
}

}  // namespace
