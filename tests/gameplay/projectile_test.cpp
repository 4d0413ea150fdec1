// Projectiles in a real world: flight under gravity, lifetime, hits on room walls and actors,
// rebounds, the effects they leave in the trail renderer, and the count in the information
// text.
#include <cmath>
#include <string>
#include <vector>

#include "actor_test_support.h"
#include "core/log.h"
#include "engine/render.h"
#include "gameplay/projectile.h"
#include "scene/trail_renderer.h"
#include "support/harness.h"

namespace {

using actor_test::ActorWorld;
using actor_test::AddBox;

struct _damage_call {
  _actor3* victim;
  float amount;
  _actor3* from;
  _shape2* shape;
  int32_t hit_index;
};
std::vector<_damage_call> damage_calls;

void RecordDamage(_actor3* victim, float amount, _actor3* from, _shape2* shape, int32_t hit_index) {
  damage_calls.push_back({victim, amount, from, shape, hit_index});
}

std::vector<_projectile*> InFlight() {
  std::vector<_projectile*> all;
  for (_projectile* p = projectile_list.First(); p; p = projectile_list.Next(p)) all.push_back(p);
  return all;
}

// Every vertex of a layer this frame.
std::vector<_vec4> Vertices(int layer) {
  std::vector<_vec4> all;
  for (const _trail_bucket& b : trail_renderer.buckets[layer])
    for (uint32_t i = 0; i < b.count; ++i) all.push_back(b.positions[i]);
  return all;
}

class Projectiles : public ActorWorld {
protected:
  void SetUp() override {
    ActorWorld::SetUp();
    FreeAllProjectiles();
    saved_damage_ = actor_hooks.damage;
    actor_hooks.damage = RecordDamage;
    damage_calls.clear();
  }
  void TearDown() override {
    FreeAllProjectiles();
    actor_hooks.damage = saved_damage_;
    ActorWorld::TearDown();
  }
  // A wall facing -x at x = 5, from y -50 to 50, in the physics world.
  _shape2* Wall() {
    _shape2* wall = AddBox(room_, "wall", {0.5f, 50.0f, 10.0f}, {5.5f, 0.0f, 0.0f}, false);
    room_->UpdateBounds();
    RebuildShapePhysics(wall);
    ActivateShapeCollision(wall);
    return wall;
  }
  void Step(float dt) { engine_->Simulate(dt); }

  void (*saved_damage_)(_actor3*, float, _actor3*, _shape2*, int32_t) = nullptr;
};

TEST_F(Projectiles, FallByGravityTimesAgeAndGoOnceOlderThanASecond) {
  // Steps of 1/16 s are exact in binary: the age reaches 1 s in frame 16 and passes it in 17.
  const float dt = 0.0625f;
  SpawnProjectile({0, 0, 5}, {1, 0, 0}, nullptr, 0, {1.0f, 0.2f, 1});
  const double spawned = frame_clock.seconds;
  float x = 0, z = 5;
  for (int frame = 1; frame <= 16; ++frame) {
    Step(dt);
    ASSERT_EQ(CountProjectiles(), 1u) << frame;
    const _projectile* p = projectile_list.First();
    x += dt;
    z -= static_cast<float>((frame_clock.seconds - spawned) * 0.2);
    EXPECT_NEAR(p->position.x, x, 1e-5f) << frame;
    EXPECT_NEAR(p->position.z, z, 1e-5f) << frame;
    // In flight a kind-1 shot draws its trail of width 0.01 to the new point.
    EXPECT_FLOAT_EQ(p->position.w, 0.01f);
  }
  Step(dt);
  EXPECT_EQ(CountProjectiles(), 0u);
}

TEST_F(Projectiles, ImpactEffectsByKind) {
  Wall();
  struct Row {
    uint32_t kind;
    size_t segment_vertices;           // layer 0; -1: at least two
    std::vector<float> glows;          // sizes of the billboards on layer 2, in order
    size_t smoke;                      // billboards on layer 3
    float segment_width;
  };
  const float lightning_glow = -1.0f;  // random size, checked by range
  const Row rows[] = {
      {1, 2, {0.1f}, 0, 0.01f},
      {3, 2, {0.1f}, 0, 0.01f},
      {5, 2, {}, 0, 0.001f},
      {6, 2, {}, 0, 0.001f},
      {22, 0, {}, 4, 0.0f},
      {20, 0, std::vector<float>(10, 0.0f), 0, 0.0f},
      {21, size_t(-1), {0.1f, lightning_glow, lightning_glow}, 0, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    FreeAllProjectiles();
    // One frame of 0.1 s at 20 units/s meets the wall at x = 5.
    SpawnProjectile({4, 0, 0}, {20, 0, 0}, nullptr, 0, {1.0f, 0.0f, row.kind});
    Step(0.1f);
    EXPECT_EQ(CountProjectiles(), 0u);
    const std::vector<_vec4> segments = Vertices(0), glows = Vertices(2), smoke = Vertices(3);
    if (row.segment_vertices == size_t(-1)) {
      EXPECT_GE(segments.size(), 2u);
    } else {
      ASSERT_EQ(segments.size(), row.segment_vertices);
    }
    if (row.segment_vertices == 2) {
      EXPECT_FLOAT_EQ(segments[0].w, row.segment_width);
      EXPECT_FLOAT_EQ(segments[1].w, row.segment_width);
      EXPECT_NEAR(segments[1].x, 5.0f, 1e-3f) << "the segment ends at the hit point";
    }
    ASSERT_EQ(glows.size(), row.glows.size());
    if (row.kind == 20) {
      // Ten fireball billboards, each 1.2 times the one before.
      EXPECT_FLOAT_EQ(glows[0].w, 0.1f);
      for (size_t i = 1; i < glows.size(); ++i) EXPECT_NEAR(glows[i].w, glows[i - 1].w * 1.2f, 1e-6f);
    } else {
      for (size_t i = 0; i < glows.size(); ++i) {
        if (row.glows[i] == lightning_glow) continue;
        EXPECT_FLOAT_EQ(glows[i].w, row.glows[i]) << i;
      }
    }
    if (row.kind == 21) {
      EXPECT_GE(glows[1].w, 1.8f);
      EXPECT_LT(glows[1].w, 3.4f);
      EXPECT_FLOAT_EQ(glows[2].w, glows[1].w * 0.1f);
    }
    EXPECT_EQ(smoke.size(), row.smoke);
  }
}

TEST_F(Projectiles, ReboundFollowUpStartsOffTheWallAndMovesFromTheNextFrame) {
  _shape2* wall = Wall();
  wall->SetRebound(1, true);
  SpawnProjectile({4, 0, 0}, {20, 0, 0}, nullptr, 0, {1.0f, 0.0f, 1});
  Step(0.1f);
  const double hit_time = frame_clock.seconds;
  std::vector<_projectile*> after = InFlight();
  ASSERT_EQ(after.size(), 1u);
  const _projectile* f = after[0];
  EXPECT_NEAR(f->position.x, 5.0f - 0.001f, 1e-5f);
  EXPECT_FLOAT_EQ(f->velocity.x, -20.0f);
  EXPECT_EQ(f->spawn_time, hit_time);
  EXPECT_EQ(f->kind, 1u);
  Step(0.1f);
  after = InFlight();
  ASSERT_EQ(after.size(), 1u) << "moving away, the follow-up does not meet the wall again";
  EXPECT_NEAR(after[0]->position.x, 5.0f - 0.001f - 2.0f, 1e-4f);

  // Kinds past the flag table never rebound, even with every flag set.
  FreeAllProjectiles();
  wall->SetAllRebounds(true);
  SpawnProjectile({4, 0, 0}, {20, 0, 0}, nullptr, 0, {1.0f, 0.0f, 4000000000u});
  Step(0.1f);
  EXPECT_EQ(CountProjectiles(), 0u);
}

TEST_F(Projectiles, HitsDamageTheActorButNeverTheShooter) {
  // The projectile pass alone, so that no actor update moves the bodies between shots.
  _actor3* target = Humanoid("pt_target", {0, 0, 0});
  _actor3* shooter = Humanoid("pt_shooter", {-2.5f, 0, 0});
  frame_clock.step = 0.1f;
  // Along a line through both bodies: fired by the shooter, it passes its own body and hits
  // the target; fired by nobody, the first body stops it.
  struct Row {
    uint32_t shooter_id;
    _actor3* victim;
    _actor3* damager;
  };
  for (const Row& row : {Row{shooter->id, target, shooter}, Row{0, shooter, nullptr}}) {
    damage_calls.clear();
    SpawnProjectile({-4.5f, 0, 0}, {60, 0, 0}, nullptr, row.shooter_id, {3.0f, 0.0f, 2});
    SimulateProjectiles();
    EXPECT_EQ(CountProjectiles(), 0u);
    ASSERT_EQ(damage_calls.size(), 1u) << row.shooter_id;
    EXPECT_EQ(damage_calls[0].victim, row.victim);
    EXPECT_EQ(damage_calls[0].from, row.damager);
    EXPECT_FLOAT_EQ(damage_calls[0].amount, 3.0f);
    EXPECT_EQ(damage_calls[0].hit_index, 2);
    ASSERT_NE(damage_calls[0].shape, nullptr);
    EXPECT_EQ(damage_calls[0].shape->root, row.victim);
  }

  // The damager is kept by id: once the shooter is deleted, its shots name no damager.
  const uint32_t gone = shooter->id;
  shooter->QueueDelete();
  FlushDeletedActors();
  ASSERT_TRUE(IsInvalid(FindClass(gone)));
  damage_calls.clear();
  SpawnProjectile({-4.5f, 0, 0}, {60, 0, 0}, nullptr, gone, {3.0f, 0.0f, 2});
  SimulateProjectiles();
  ASSERT_EQ(damage_calls.size(), 1u);
  EXPECT_EQ(damage_calls[0].victim, target);
  EXPECT_EQ(damage_calls[0].from, nullptr);
}

TEST_F(Projectiles, NonFiniteFlightIsDroppedAndLoggedOnce) {
  ForgetReports(&projectile_list);
  tamber_test::LogCapture log;
  const float nan = std::nanf(""), inf = INFINITY;
  SpawnProjectile({0, 0, 5}, {nan, 0, 0}, nullptr, 0, {1, 0, 1});
  SpawnProjectile({0, 0, 5}, {1, 0, 0}, nullptr, 0, {1, inf, 1});
  SpawnProjectile({3.4e38f, 0, 5}, {3.4e38f, 0, 0}, nullptr, 0, {1, 0, 1});
  SpawnProjectile({0, 0, 5}, {1, 0, 0}, nullptr, 0, {1, 0, 1});
  Step(0.1f);
  EXPECT_EQ(CountProjectiles(), 1u) << "the sound one flies on";
  EXPECT_EQ(log.Count("!!!error: projectile of kind 1 has no finite position; removed.\n"), 1u) << log.All();
}

TEST_F(Projectiles, CountShowsInTheInformationText) {
  for (int i = 0; i < 3; ++i) SpawnProjectile({0, 0, static_cast<float>(i)}, {0, 1, 0}, nullptr, 0, {1, 0, 5});
  Step(1.0f / 60.0f);
  char text[8192];
  FormatInformationText(text, sizeof text);
  EXPECT_NE(std::string(text).find("\nProjectiles=3\n"), std::string::npos);
}

TEST_F(Projectiles, LightningBoltSubdividesUntilShortOrFivePasses) {
  const uint16_t before = projectile_effects.lightning_counter;
  trail_renderer.Clear();
  // Shorter than shortest: one segment at the width factor 0.004 (length / 1024 clamped).
  DrawLightningBolt({1, 0, 0, 1}, {0, 0, 0, 1}, 2.0f);
  std::vector<_vec4> v = Vertices(0);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FLOAT_EQ(v[0].w, 0.004f);
  EXPECT_FLOAT_EQ(v[1].x, 1.0f);
  EXPECT_EQ(projectile_effects.lightning_counter, before);

  trail_renderer.Clear();
  DrawLightningBolt({1, 0, 0, 1}, {0, 0, 0, 1}, 0.2f);
  v = Vertices(0);
  const size_t segments = v.size() / 2;
  // Halving a length of 1 needs three passes to reach 0.2; branches add more; five passes at
  // most triple each segment.
  EXPECT_GE(segments, 8u);
  EXPECT_LE(segments, 243u);
  const uint16_t splits = static_cast<uint16_t>(projectile_effects.lightning_counter - before);
  EXPECT_GE(splits, 7u);
  // The bolt still runs from the start to the end point.
  bool starts = false, ends = false;
  for (const _vec4& p : v) {
    starts |= p.x == 0.0f && p.y == 0.0f && p.z == 0.0f;
    ends |= p.x == 1.0f && p.y == 0.0f && p.z == 0.0f;
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
  EXPECT_TRUE(starts);
  EXPECT_TRUE(ends);
}

TEST_F(Projectiles, ReflectAndNormalise) {
  const _vec3 r = ReflectVector({1, -1, 0}, {0, 1, 0});
  EXPECT_FLOAT_EQ(r.x, 1.0f);
  EXPECT_FLOAT_EQ(r.y, 1.0f);
  _vec3 n;
  NormalizeVec3To(n, {0, 0, 0});
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
  NormalizeVec3To(n, {0, 3, 4});
  EXPECT_FLOAT_EQ(n.y, 0.6f);
}

TEST_F(Projectiles, ReboundsEndOneSecondAfterTheShot) {
  // Between two rebounding walls a shot bounces on; its follow-ups keep the shot's second.
  // Steps of 1/16 s are exact: the shot is one second old in frame 16 and older in 17.
  const float dt = 0.0625f;
  struct Row {
    float gap;  // between the walls' faces
    const char* what;
  } rows[] = {{9.0f, "a rebound about every half second"}, {1.0f, "a rebound every frame"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FreeAllProjectiles();
    const std::string name = "bounce_" + std::to_string(static_cast<int>(row.gap));
    std::vector<_shape2*> walls;
    // The room stands at z 10: the walls span world z -5..5.
    for (float side : {-1.0f, 1.0f})
      walls.push_back(AddBox(room_, (name + (side < 0 ? "_w" : "_e")).c_str(), {0.5f, 5.0f, 5.0f},
                             {side * (row.gap / 2 + 0.5f), 0.0f, -10.0f}, false));
    room_->UpdateBounds();
    for (_shape2* wall : walls) {
      RebuildShapePhysics(wall);
      ActivateShapeCollision(wall);
      wall->SetRebound(1, true);
    }
    SpawnProjectile({0, 0, 0}, {20, 0, 0}, nullptr, 0, {1.0f, 0.0f, 1});
    const double shot = frame_clock.seconds;
    uint32_t rebounds = 0;
    for (int frame = 1; frame <= 16; ++frame) {
      Step(dt);
      ASSERT_EQ(CountProjectiles(), 1u) << frame;
      const _projectile* p = projectile_list.First();
      EXPECT_EQ(p->shot_time, shot);
      rebounds += p->spawn_time == frame_clock.seconds;
    }
    EXPECT_GE(rebounds, row.gap < 2 ? 16u : 2u);
    Step(dt);
    EXPECT_EQ(CountProjectiles(), 0u);
    for (_shape2* wall : walls) delete wall;
  }
}

}  // namespace
