// Simulate with many active humanoids standing on a floor, against a plain physics-library
// loop over the same bodies with one downward ray and a velocity set per body and frame.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "engine/simulate.h"
#include "gameplay/actor.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

// Spreads the bodies over a square grid of ceil(sqrt(n)) columns, 2.5 apart and roughly centred on
// the origin, each 1.2 up. For n = 100 the side is 10, and i = 23 lands at (-5, -7.5, 1.2). For n
// = 500 the side is 23, so x and y run from -28.75 to 26.25.
_vec3 GridPosition(int i, int n) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  return {static_cast<float>(i % side) * 2.5f - side * 1.25f, static_cast<float>(i / side) * 2.5f - side * 1.25f, 1.2f};
}

// A floor room, n humanoids on it in AI state 0 and a spectator looking down on all of them.
void BuildScene(int n) {
  // Old actors, rooms and parameters are cleared first, so a repeated run starts from the same
  // empty scene.
  InstallActorHooks();
  DeleteAllActors();
  room_graph.DeleteAllRooms();
  ResetGlobalParameters();
  global_parameters.f[24] = 120.0f;
  _room_graph_node* room = room_graph.CreateRoom("ab_room", 0, 0, 10);
  // The 8 corner nodes sit at every sign combination of (60, 60, 10) and span the room's box,
  // which UpdateBounds then takes in.
  for (int i = 0; i < 8; ++i) {
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 p = {(i & 1) ? 60.0f : -60.0f, (i & 2) ? 60.0f : -60.0f, (i & 4) ? 10.0f : -10.0f};
    corner->SetLocalTransform(&p, nullptr);
  }
  _shape2* floor = AddShapeNode(room, "floor", false, nullptr, false);
  floor->shape_type = SHAPE_BOX;
  floor->size[0] = floor->size[1] = 60.0f;
  floor->size[2] = 0.5f;
  const _vec3 below = {0, 0, -10.5f};
  floor->SetLocalTransform(&below, nullptr);
  // Bounds and shape physics are rebuilt only after the floor's shape and transform are set, so
  // they use the final box.
  room->UpdateBounds();
  RebuildShapePhysics(floor);
  for (int i = 0; i < n; ++i) {
    _actor3* a = NewActor(ACTOR_HUMANOID, ("ab_humanoid_" + std::to_string(i)).c_str());
    const _vec3 p = GridPosition(i, n);
    // The grid position goes straight into the translation column of the global matrix.
    // ForceSyncPhysicsBody then carries it to the physics body before the actor is activated.
    a->global.m[12] = p.x;
    a->global.m[13] = p.y;
    a->global.m[14] = p.z;
    a->ForceSyncPhysicsBody();
    a->UpdateInfluence();
    a->Activate();
  }
  const _mat4 high = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 60, 1}};
  SetSpectatorPlacement(high, 89.0f);
}

void BM_SimulateHumanoids(benchmark::State& state) {
  tamberSDK& engine = tamber_test::Engine();
  const int n = static_cast<int>(state.range(0));
  BuildScene(n);
  // Ten untimed frames at 1/60 s run first, so the timed frames start from a scene that has
  // already stepped.
  for (int i = 0; i < 10; ++i) engine.Simulate(1.0f / 60.0f);
  for (auto _ : state) engine.Simulate(1.0f / 60.0f);
  // Both counters are read after the loop, from the state the last timed frame left.
  state.counters["active"] = active_actor_list.Count();
  state.counters["visible"] = main_render_list.actors.count;
  // Teardown repeats BuildScene's clearing, so later benchmarks don't inherit these actors or the
  // room.
  DeleteAllActors();
  room_graph.DeleteAllRooms();
  ResetGlobalParameters();
}
BENCHMARK(BM_SimulateHumanoids)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The same bodies (spheres of radius 1 hovering 1.2 over a floor) in a world of their own.
void BM_PlainBulletLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
  world.setGravity(btVector3(0, 0, -20));
  btBoxShape floor_shape(btVector3(60, 60, 0.5f));
  btRigidBody floor(0, nullptr, &floor_shape);
  // The floor's top face is at z = 0, so the spheres start 1.2 above it.
  floor.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, -0.5f)));
  world.addRigidBody(&floor, 32, 25);
  btSphereShape sphere(1.0f);
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btDefaultMotionState>> motions;
  for (int i = 0; i < n; ++i) {
    const _vec3 p = GridPosition(i, n);
    motions.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z))));
    // Mass 1 with the given local inertia. Each motion state is kept in a vector for the whole
    // run, because its body points to it.
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, motions.back().get(), &sphere, btVector3(0.4f, 0.4f, 0.4f));
    bodies.push_back(std::make_unique<btRigidBody>(info));
    // With deactivation disabled and the angular factor at zero, every sphere stays awake and
    // never rotates on any timed step.
    bodies.back()->setActivationState(DISABLE_DEACTIVATION);
    bodies.back()->setAngularFactor(btVector3(0, 0, 0));
    world.addRigidBody(bodies.back().get(), 1, 61);
  }
  for (auto _ : state) {
    // Each frame, every body casts a 10-long ray straight down. It moves its origin, through the
    // world-transform reference, to 1.2 above the hit, and its velocity is zeroed. Then the world
    // takes one fixed step of 1/60 s.
    for (auto& body : bodies) {
      btTransform& t = body->getWorldTransform();
      const btVector3 from = t.getOrigin();
      btCollisionWorld::ClosestRayResultCallback ray(from, from - btVector3(0, 0, 10));
      ray.m_collisionFilterMask = 53;
      world.rayTest(from, from - btVector3(0, 0, 10), ray);
      if (ray.hasHit()) t.getOrigin().setZ(ray.m_hitPointWorld.z() + 1.2f);
      body->setLinearVelocity(btVector3(0, 0, 0));
    }
    world.stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
  }
  // The bodies and the floor are taken out of the world here. The vectors and the floor are
  // destroyed before the world that was declared ahead of them, so this leaves the world with no
  // pointer to a destroyed body.
  for (auto& body : bodies) world.removeRigidBody(body.get());
  world.removeRigidBody(&floor);
}
BENCHMARK(BM_PlainBulletLoop)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Deleting n idle objects at the end of a frame, as many a level made: the time per actor stays
// the same whatever n is (a removal touches only what refers to the actor).
void BM_DeleteActors(benchmark::State& state) {
  tamber_test::Engine();
  InstallActorHooks();
  DeleteAllActors();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Only FlushDeletedActors is timed. Creating and queueing the n actors runs with the clock
    // paused.
    state.PauseTiming();
    for (int i = 0; i < n; ++i) NewActor(ACTOR_OBJECT, ("ab_prop_" + std::to_string(i)).c_str())->QueueDelete();
    state.ResumeTiming();
    FlushDeletedActors();
  }
  // The rate of actors deleted per second, inverted, gives seconds per actor. For example, 10000
  // actors flushed in 5 ms per iteration gives 0.5 µs.
  state.counters["per_actor"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeleteActors)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
