// The physics glue against the plain library: a world step with boxes falling on a floor and
// trigger ghosts, ray tests, and a cloth built by the glue's builder and by the library's.
#include <benchmark/benchmark.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "support/engine.h"
#include "world/physics.h"
#include "world/physics_soft_body.h"
#include "world/room_graph.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kTriggers = 20;
constexpr int kFrames = 120;
constexpr int kRays = 10000;

// The fields the glue reads of an actor.
class BenchActor : public _root_node2 {
public:
  // Writes at into elements 12 to 14 of global, the translation slots of a column-major 4 x 4
  // matrix.
  explicit BenchActor(const std::string& name, _vec3 at) : _root_node2(CT_ACTOR, name.c_str()) {
    global.m[12] = at.x;
    global.m[13] = at.y;
    global.m[14] = at.z;
  }
  // Undoes Add in reverse: out of the physics world first, then the body, then the child shape
  // nodes.
  ~BenchActor() override {
    RemoveActorPhysics(this);
    DeleteActorBody(this);
    DeleteChildren();
  }
  // Filled by the glue through the pointer View hands out.
  btRigidBody* body = nullptr;
  // Set for triggers, whose bodies then do not move under the simulation.
  uint32_t kinematic = 0;
};

// Installed as the glue's actor hook: any object that is not a BenchActor returns false and is
// left alone; a BenchActor is described as an active object of mass 1 under gravity, with its
// trigger flag as kinematic and its body slot exposed.
bool View(_class* object, _actor_physics_view& out) {
  auto* actor = dynamic_cast<BenchActor*>(object);
  if (!actor) return false;
  out.kind = ACTOR_KIND_OBJECT;
  out.spawn_state = SPAWN_STATE_ACTIVE;
  out.mass = 1;
  out.gravity = 1;
  out.kinematic = actor->kinematic;
  out.body = &actor->body;
  return true;
}

// Ten layers of 10 x 10 boxes, 0.6 apart, from height 1 upward: box 123 sits at column 3, row 2,
// layer 1.
_vec3 BoxPosition(int i) { return {float(i % 10) * 0.6f - 3, float(i / 10 % 10) * 0.6f - 3, 1 + float(i / 100) * 0.6f}; }
// A 5 x 4 grid of triggers, 1.5 apart, at height 1.
_vec3 TriggerPosition(int i) { return {float(i % 5) * 1.5f - 3, float(i / 5) * 1.5f - 3, 1}; }

// Boxes, trigger owners and the floor room in the engine's world.
struct EngineScene {
  std::vector<std::unique_ptr<BenchActor>> actors;
  _shape2* floor = nullptr;

  // The view hook is installed before any actor is added, so AddActorPhysics can read every actor;
  // the floor is a 20 x 20 x 0.5 box shape in its own room, followed by 1000 boxes and 20
  // triggers.
  EngineScene() {
    tamber_test::Engine();
    InitPhysics({1, 3, 3, false});
    physics_actor_hooks.view = View;
    room_graph.DeleteAllRooms();
    _room_graph_node* room = room_graph.CreateRoom("bench_floor", 0, 0, 0);
    floor = AddShapeNode(room, "floor", false, nullptr, true);
    floor->shape_type = SHAPE_BOX;
    floor->size[0] = floor->size[1] = 20;
    floor->size[2] = 0.5f;
    room->UpdateBounds();
    RebuildShapePhysics(floor);
    for (int i = 0; i < kBoxes; ++i) Add("bench_box_" + std::to_string(i), BoxPosition(i), false);
    for (int i = 0; i < kTriggers; ++i) Add("bench_trigger_" + std::to_string(i), TriggerPosition(i), true);
  }
  // Actors are deleted while their room graph still exists; only then are the rooms removed.
  ~EngineScene() {
    actors.clear();
    room_graph.DeleteAllRooms();
  }
  // Triggers get a 0.7 sphere on a shape node named touch; boxes get a 0.25 box. The shape is
  // rebuilt before the body is created, and the body before the actor joins the physics world.
  void Add(const std::string& name, _vec3 at, bool trigger) {
    auto actor = std::make_unique<BenchActor>(name, at);
    actor->kinematic = trigger;
    _shape2* s = AddShapeNode(actor.get(), trigger ? "touch" : "box", trigger, nullptr, false);
    s->shape_type = trigger ? SHAPE_SPHERE : SHAPE_BOX;
    s->size[0] = s->size[1] = s->size[2] = trigger ? 0.7f : 0.25f;
    RebuildShapePhysics(s);
    CreateActorBody(actor.get());
    AddActorPhysics(actor.get());
    actors.push_back(std::move(actor));
  }
  void Frame() {
    // Each frame advances the global clock by 1/60 of a second before stepping.
    frame_clock.frame += 1;
    frame_clock.step = 1.0f / 60.0f;
    floor->refresh_stamp = frame_clock.frame;
    StepPhysics();
  }
};

// The same bodies in a world made straight from the library with the same settings.
struct PlainScene {
  // Members are destroyed in reverse order, so world goes before the solver, dispatcher,
  // broadphase and configuration it uses; the destructor body removes every object from world
  // before the objects, shapes and motion states are freed.
  btDefaultCollisionConstructionInfo info;
  std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> configuration;
  btDbvtBroadphase broadphase;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  btSequentialImpulseConstraintSolver solver;
  std::unique_ptr<btSoftRigidDynamicsWorld> world;
  btGhostPairCallback ghost_pairs;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::vector<std::unique_ptr<btMotionState>> motions;

  PlainScene() {
    info.m_defaultMaxPersistentManifoldPoolSize = 32768;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    info.m_useEpaPenetrationAlgorithm = true;
    configuration = std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>(info);
    dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
    world = std::make_unique<btSoftRigidDynamicsWorld>(dispatcher.get(), &broadphase, &solver, configuration.get(), nullptr);
    world->setGravity(btVector3(0, 0, -20));
    // Lets ghost objects track the pairs that overlap them.
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghost_pairs);
    // A plane at z = -200, facing up, well below the floor box.
    Static(new btStaticPlaneShape(btVector3(0, 0, 1), -200), btVector3(0, 0, 0));
    Static(new btBoxShape(btVector3(20, 20, 0.5f)), btVector3(0, 0, 0));
    for (int i = 0; i < kBoxes; ++i) {
      auto* box = new btBoxShape(btVector3(0.25f, 0.25f, 0.25f));
      // Each box is wrapped in a compound with one child at the identity; shapes owns both, and
      // the inertia is taken from the compound for mass 1.
      auto* compound = new btCompoundShape(true);
      compound->addChildShape(btTransform::getIdentity(), box);
      shapes.emplace_back(box);
      shapes.emplace_back(compound);
      btVector3 inertia;
      compound->calculateLocalInertia(1, inertia);
      const _vec3 p = BoxPosition(i);
      motions.emplace_back(new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z))));
      auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(1, motions.back().get(), compound, inertia));
      objects.emplace_back(body);
      // Boxes are group 1 with mask 61, floors group 32 with mask 25, ghosts group 1 with mask 1.
      // 61 holds bits 1 and 32, and 25 holds bit 1, so boxes collide with floors, with one another
      // and with ghosts.
      world->addRigidBody(body, 1, 61);
    }
    for (int i = 0; i < kTriggers; ++i) {
      auto* sphere = new btSphereShape(0.7f);
      shapes.emplace_back(sphere);
      auto* ghost = new btGhostObject;
      ghost->setCollisionShape(sphere);
      // No contact response, so boxes pass through triggers while still registering as overlaps.
      ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
      const _vec3 p = TriggerPosition(i);
      ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
      objects.emplace_back(ghost);
      world->addCollisionObject(ghost, 1, 1);
    }
  }
  ~PlainScene() {
    // Removes from the last index down, so each removal leaves the indices still to visit in
    // place.
    for (int i = world->getNumCollisionObjects() - 1; i >= 0; --i)
      world->removeCollisionObject(world->getCollisionObjectArray()[i]);
  }
  void Static(btCollisionShape* shape, const btVector3& at) {
    shapes.emplace_back(shape);
    motions.emplace_back(new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), at)));
    auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, motions.back().get(), shape, btVector3(0, 0, 0)));
    // Mass 0 and the static flag keep floors fixed.
    body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    objects.emplace_back(body);
    world->addRigidBody(body, 32, 25);
  }
  void Frame() {
    // A 1/60 step with a fixed 1/60 substep runs exactly one substep per frame.
    world->stepSimulation(1.0f / 60.0f, 8, 1.0f / 60.0f);
    world->updateAabbs();
  }
};

// Scene building and teardown are paused, so only the 120 frames are timed; a single iteration,
// since each rebuilds 1020 actors.
void BM_StepPhysicsBoxesAndTriggers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<EngineScene>();
    state.ResumeTiming();
    for (int f = 0; f < kFrames; ++f) scene->Frame();
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_StepPhysicsBoxesAndTriggers)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainWorldBoxesAndTriggers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<PlainScene>();
    state.ResumeTiming();
    for (int f = 0; f < kFrames; ++f) scene->Frame();
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_PlainWorldBoxesAndTriggers)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 100 x 100 grid of starts 0.1 apart covering -5 to 4.9, at height 20; each ray runs straight
// down to -20.
_vec3 RayStart(int i) { return {float(i % 100) * 0.1f - 5, float(i / 100) * 0.1f - 5, 20}; }

// Thirty frames let the boxes fall before the 10000 rays are cast.
void BM_PhysicsRayTest(benchmark::State& state) {
  EngineScene scene;
  for (int f = 0; f < 30; ++f) scene.Frame();
  int hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRays; ++i) {
      _ray_hit hit;
      const _vec3 from = RayStart(i);
      hits += PhysicsRayTest(hit, from, {from.x, from.y, -20}, RAY_MASK_SIGHT, 0);
    }
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_PhysicsRayTest)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainClosestRay(benchmark::State& state) {
  PlainScene scene;
  for (int f = 0; f < 30; ++f) scene.Frame();
  int hits = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRays; ++i) {
      const _vec3 p = RayStart(i);
      const btVector3 from(p.x, p.y, p.z), to(p.x, p.y, -20);
      btCollisionWorld::ClosestRayResultCallback ray(from, to);
      // The same mask the glue's ray test receives, so both see the same objects.
      ray.m_collisionFilterMask = RAY_MASK_SIGHT;
      scene.world->rayTest(from, to, ray);
      hits += ray.hasHit();
    }
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_PlainClosestRay)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 100 x 100 cloth, spacing 0.2.
struct ClothMesh {
  // 100 x 100 nodes and 99 x 99 x 2 = 19,602 triangles, spanning 19.8 units on each side.
  std::vector<float> positions;
  std::vector<int> indices;
  ClothMesh() {
    constexpr int n = 100;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) positions.insert(positions.end(), {c * 0.2f, r * 0.2f, 0.0f});
    for (int r = 0; r + 1 < n; ++r)
      for (int c = 0; c + 1 < n; ++c) {
        const int a = r * n + c, b = a + 1, e = a + n, f = e + 1;
        indices.insert(indices.end(), {a, b, f, a, f, e});
      }
  }
};

void BM_ClothBuiltByTheGlue(benchmark::State& state) {
  tamber_test::Engine();
  InitPhysics({1, 3, 3, false});
  ClothMesh cloth;
  for (auto _ : state) {
    btSoftBody* body = BuildTriMeshSoftBody(*soft_body_world_info, cloth.positions.data(), cloth.indices.data(),
                                            int(cloth.indices.size() / 3));
    // Takes the index count, not the triangle count passed to the builder above.
    AppendSeamLinks(body, cloth.positions.data(), cloth.indices.data(), int(cloth.indices.size()));
    benchmark::DoNotOptimize(body->m_links.size());
    delete body;
  }
}
BENCHMARK(BM_ClothBuiltByTheGlue)->Unit(benchmark::kMillisecond);

// The library's builder with the seam pairs tested pair by pair.
void BM_ClothBuiltByTheLibrary(benchmark::State& state) {
  // Every pair of the 58,806 index slots is compared, about 1.73 billion distance tests, hence a
  // single iteration.
  tamber_test::Engine();
  InitPhysics({1, 3, 3, false});
  ClothMesh cloth;
  const int n = int(cloth.indices.size());
  for (auto _ : state) {
    // The last argument asks the library to randomize the constraint order.
    btSoftBody* body = btSoftBodyHelpers::CreateFromTriMesh(*soft_body_world_info, cloth.positions.data(),
                                                            cloth.indices.data(), n / 3, true);
    for (int i = 0; i < n; ++i) {
      const float* a = &cloth.positions[3 * cloth.indices[i]];
      for (int j = i + 1; j < n; ++j) {
        const float* b = &cloth.positions[3 * cloth.indices[j]];
        // With nodes 0.2 apart, only slots that name the same vertex are closer than 0.1.
        if ((btVector3(a[0], a[1], a[2]) - btVector3(b[0], b[1], b[2])).length() < 0.1f)
          body->appendLink(cloth.indices[i], cloth.indices[j]);
      }
    }
    benchmark::DoNotOptimize(body->m_links.size());
    delete body;
  }
}
BENCHMARK(BM_ClothBuiltByTheLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The mesh builders alone, without the seam links.
void BM_ClothNodesLinksFacesByTheGlue(benchmark::State& state) {
  tamber_test::Engine();
  InitPhysics({1, 3, 3, false});
  ClothMesh cloth;
  // Only the builder is timed, to compare directly with the library's builder below.
  for (auto _ : state) {
    btSoftBody* body = BuildTriMeshSoftBody(*soft_body_world_info, cloth.positions.data(), cloth.indices.data(),
                                            int(cloth.indices.size() / 3));
    benchmark::DoNotOptimize(body->m_links.size());
    delete body;
  }
}
BENCHMARK(BM_ClothNodesLinksFacesByTheGlue)->Unit(benchmark::kMillisecond);

void BM_ClothNodesLinksFacesByTheLibrary(benchmark::State& state) {
  tamber_test::Engine();
  InitPhysics({1, 3, 3, false});
  ClothMesh cloth;
  for (auto _ : state) {
    // The same call as the pair-by-pair benchmark, without the seam search.
    btSoftBody* body = btSoftBodyHelpers::CreateFromTriMesh(*soft_body_world_info, cloth.positions.data(),
                                                            cloth.indices.data(), int(cloth.indices.size() / 3), true);
    benchmark::DoNotOptimize(body->m_links.size());
    delete body;
  }
}
BENCHMARK(BM_ClothNodesLinksFacesByTheLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
