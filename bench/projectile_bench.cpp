// Projectiles in a closed room of triangle-mesh walls: the engine's projectile pass against the
// same ray tests made straight on the physics world, and the lightning effect's cost.
#include <benchmark/benchmark.h>

#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "gameplay/projectile.h"
#include "scene/mesh_descriptor.h"
#include "scene/shape.h"
#include "scene/trail_renderer.h"
#include "support/engine.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

constexpr int kProjectiles = 1000;
constexpr int kLightnings = 100;
constexpr float kHalf = 10.0f;  // the room spans -10..10 on every axis
constexpr float kStep = 1.0f / 60.0f;

// A closed box of 12 triangles facing inward, as one trimesh shape of a room.
struct TrimeshRoom {
  _mesh_descriptor* descriptor = nullptr;
  _shape2* walls = nullptr;

  TrimeshRoom() {
    tamber_test::Engine();
    room_graph.DeleteAllRooms();
    descriptor = new _mesh_descriptor("bench_projectile_walls", nullptr);
    descriptor->vertices.Resize(8);
    for (int i = 0; i < 8; ++i) {
      float* p = descriptor->vertices[i].position;
      p[0] = (i & 1) ? kHalf : -kHalf;
      p[1] = (i & 2) ? kHalf : -kHalf;
      p[2] = (i & 4) ? kHalf : -kHalf;
      p[3] = 1.0f;
    }
    static const uint16_t kFaces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                           {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    descriptor->indices[0].Resize(36);
    for (int t = 0; t < 12; ++t)
      for (int k = 0; k < 3; ++k) descriptor->indices[0][t * 3 + k] = kFaces[t][k];
    _room_graph_node* room = room_graph.CreateRoom("bench_projectile_room", 0, 0, 0);
    walls = AddShapeNode(room, "walls", false, descriptor, true);
    walls->SetType("trimesh");
    room->UpdateBounds();
    ActivateShapeCollision(walls);
  }
  ~TrimeshRoom() {
    FreeAllProjectiles();
    room_graph.DeleteAllRooms();
    delete descriptor;
  }
};

// The same room closed by six box walls, every face rebounding every kind.
struct BoxRoom {
  std::vector<_shape2*> walls;

  BoxRoom() {
    tamber_test::Engine();
    room_graph.DeleteAllRooms();
    _room_graph_node* room = room_graph.CreateRoom("bench_rebound_room", 0, 0, 0);
    for (int axis = 0; axis < 3; ++axis)
      for (float side : {-1.0f, 1.0f}) {
        _shape2* wall = AddShapeNode(room, ("wall" + std::to_string(walls.size())).c_str(), false, nullptr, false);
        wall->shape_type = SHAPE_BOX;
        for (int k = 0; k < 3; ++k) wall->size[k] = k == axis ? 0.5f : kHalf + 1.0f;
        _vec3 at = {0, 0, 0};
        (&at.x)[axis] = side * (kHalf + 0.5f);
        wall->SetLocalTransform(&at, nullptr);
        wall->SetAllRebounds(true);
        walls.push_back(wall);
      }
    room->UpdateBounds();
    for (_shape2* wall : walls) {
      RebuildShapePhysics(wall);
      ActivateShapeCollision(wall);
    }
  }
  ~BoxRoom() {
    FreeAllProjectiles();
    room_graph.DeleteAllRooms();
  }
};

// Fixed start points and velocities spread over the room: at 8 units/s most shots fly for
// the whole second, the ones near the walls hit.
struct Shot {
  _vec3 from;
  _vec3 velocity;
};
std::vector<Shot> Shots(int count) {
  std::vector<Shot> shots;
  _random_generator random;
  for (int i = 0; i < count; ++i) {
    const _vec3 from = {random.Signed() * 8, random.Signed() * 8, random.Signed() * 8};
    _vec3 v = {random.Signed(), random.Signed(), random.Signed()};
    NormalizeVec3(v);
    shots.push_back({from, {v.x * 8, v.y * 8, v.z * 8}});
  }
  return shots;
}

void SpawnAll(const std::vector<Shot>& shots, uint32_t kind) {
  FreeAllProjectiles();
  for (const Shot& s : shots) SpawnProjectile(s.from, s.velocity, nullptr, 0, {1.0f, 0.0f, kind});
}

void NextFrame() {
  frame_clock.frame += 1;
  frame_clock.step = kStep;
  frame_clock.seconds += kStep;
  trail_renderer.Clear();
}

// range(0) projectiles in the room (1000 unless given).
void BM_SimulateProjectilesTrimeshRoom(benchmark::State& state) {
  TrimeshRoom room;
  const std::vector<Shot> shots = Shots(state.range(0) > 0 ? static_cast<int>(state.range(0)) : kProjectiles);
  int frame = 0;
  for (auto _ : state) {
    // Respawned every 30 frames so the list stays near 1000.
    if (frame++ % 30 == 0) {
      state.PauseTiming();
      SpawnAll(shots, 1);
      state.ResumeTiming();
    }
    NextFrame();
    SimulateProjectiles();
  }
  state.counters["projectiles"] = static_cast<double>(CountProjectiles());
}
BENCHMARK(BM_SimulateProjectilesTrimeshRoom)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

// Shots fired through the room of rebounding box walls: range(0) shots a frame for range(1)
// frames of 1/60 s before the timed frames. A rebound keeps its shot's second, so the
// projectiles in flight stay at the shots of the last second however long the room is played.
void BM_ReboundingRoomAfterFrames(benchmark::State& state) {
  BoxRoom room;
  const int per_frame = static_cast<int>(state.range(0));
  // At 40 units/s a shot crosses the room twice a second: every one rebounds.
  std::vector<Shot> shots = Shots(per_frame);
  for (Shot& s : shots) ScaleVec3(s.velocity, s.velocity, 5.0f);
  auto frame = [&] {
    NextFrame();
    for (const Shot& s : shots) SpawnProjectile(s.from, s.velocity, nullptr, 0, {1.0f, 0.0f, 1});
    SimulateProjectiles();
  };
  FreeAllProjectiles();
  for (int64_t i = 0; i < state.range(1); ++i) frame();
  for (auto _ : state) {
    state.PauseTiming();
    NextFrame();
    for (const Shot& s : shots) SpawnProjectile(s.from, s.velocity, nullptr, 0, {1.0f, 0.0f, 1});
    state.ResumeTiming();
    SimulateProjectiles();
  }
  state.counters["projectiles"] = static_cast<double>(CountProjectiles());
  FreeAllProjectiles();
}
BENCHMARK(BM_ReboundingRoomAfterFrames)
    ->Args({16, 60})
    ->Args({16, 600})
    ->Args({16, 1200})
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// The peer: the same 1000 segments per frame as bare closest-hit ray tests of the library.
void BM_BareRayTestsTrimeshRoom(benchmark::State& state) {
  TrimeshRoom room;
  const std::vector<Shot> shots = Shots(kProjectiles);
  std::vector<btVector3> at(shots.size());
  int frame = 0;
  for (auto _ : state) {
    if (frame++ % 30 == 0)
      for (size_t i = 0; i < shots.size(); ++i) at[i] = btVector3(shots[i].from.x, shots[i].from.y, shots[i].from.z);
    for (size_t i = 0; i < shots.size(); ++i) {
      const btVector3 to = at[i] + btVector3(shots[i].velocity.x, shots[i].velocity.y, shots[i].velocity.z) * kStep;
      btCollisionWorld::ClosestRayResultCallback ray(at[i], to);
      ray.m_collisionFilterMask = RAY_MASK_PROJECTILE;
      physics_world->rayTest(at[i], to, ray);
      at[i] = ray.hasHit() ? at[i] : to;
      benchmark::DoNotOptimize(ray.m_closestHitFraction);
    }
  }
}
BENCHMARK(BM_BareRayTestsTrimeshRoom)->Unit(benchmark::kMicrosecond);

// 100 lightning effects a frame: bolt, glows and the trail renderer's buckets.
void BM_LightningEffects(benchmark::State& state) {
  tamber_test::Engine();
  std::vector<_projectile> bolts(kLightnings);
  for (int i = 0; i < kLightnings; ++i) {
    bolts[i] = {};
    bolts[i].position = {static_cast<float>(i % 10), static_cast<float>(i / 10), 1.0f, 0.0f};
    bolts[i].kind = 21;
  }
  for (auto _ : state) {
    NextFrame();
    for (_projectile& p : bolts) {
      _vec4 point = {p.position.x + 0.3f, p.position.y + 0.1f, p.position.z, 0.0f};
      DrawLightningEffect(p, point);
    }
  }
  uint32_t segments = 0;
  for (const _trail_bucket& b : trail_renderer.buckets[0]) segments += b.count / 2;
  state.counters["segments"] = segments;
  trail_renderer.Clear();
}
BENCHMARK(BM_LightningEffects)->Unit(benchmark::kMicrosecond);

}  // namespace
