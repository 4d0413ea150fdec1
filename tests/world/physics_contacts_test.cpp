#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "world/physics_test_support.h"

namespace {

using physics_test::PhysicsFixture;
using physics_test::TestActor;
using tamber_test::LogCapture;

class PhysicsContacts : public PhysicsFixture {};

const btBroadphasePair* PairOf(btCollisionObject* a, btCollisionObject* b) {
  if (!a->getBroadphaseHandle() || !b->getBroadphaseHandle()) return nullptr;
  btOverlappingPairCache* cache = physics_world->getBroadphase()->getOverlappingPairCache();
  return cache->findPair(a->getBroadphaseHandle(), b->getBroadphaseHandle());
}

int ContactsOf(const btBroadphasePair* pair) {
  if (!pair || !pair->m_algorithm) return 0;
  btManifoldArray manifolds;
  pair->m_algorithm->getAllContactManifolds(manifolds);
  int contacts = 0;
  for (int i = 0; i < manifolds.size(); ++i) contacts += manifolds[i]->getNumContacts();
  return contacts;
}

// A body of one shape collides as that shape: the pair gets no compound algorithm, touches, and
// what rests on it stays on it. A body of two shapes keeps colliding as before.
TEST_F(PhysicsContacts, OneShapeBodyCollidesAsItsShape) {
  _room_graph_node* room = room_graph.CreateRoom("contact_room", 0, 0, 0);
  _shape2* floor = AddShapeNode(room, "floor", false, nullptr, true);
  const _vec3 below = {0, 0, -0.5f};
  floor->SetLocalTransform(&below, nullptr);
  floor->shape_type = SHAPE_BOX;
  floor->size[0] = floor->size[1] = 4;
  floor->size[2] = 0.5f;
  room->UpdateBounds();
  RebuildShapePhysics(floor);

  const struct {
    const char* name;
    int base_shapes;
  } cases[] = {{"one_shape_base", 1}, {"two_shape_base", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _array<_node2*> near;
    near.Append(floor);
    ApplyNearbyShapes(near);
    near.Free();
    TestActor base(c.name, {0, 0, 0.5f});
    base.Shape("a", SHAPE_BOX, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
    if (c.base_shapes == 2) base.Shape("b", SHAPE_BOX, {0.2f, 0.2f, 0.2f}, {0, 0, -0.2f});
    base.Spawn();
    TestActor ball("contact_ball", {0, 0, 1.4f});
    _shape2* sphere = ball.Shape("s", SHAPE_SPHERE, {0.3f, 0.3f, 0.3f}, {0, 0, 0});
    ball.Spawn();
    // (Within the frames a room shape stays in the world unrefreshed.)
    Step(40);

    ASSERT_TRUE(floor->body->isInWorld());
    const btBroadphasePair* on_base = PairOf(ball.body, base.body);
    ASSERT_NE(on_base, nullptr);
    EXPECT_GT(ContactsOf(on_base), 0);
    const btBroadphasePair* base_on_floor = PairOf(base.body, floor->body);
    ASSERT_NE(base_on_floor, nullptr);
    EXPECT_GT(ContactsOf(base_on_floor), 0);
    if (c.base_shapes == 1) {
      EXPECT_EQ(dynamic_cast<btCompoundCompoundCollisionAlgorithm*>(on_base->m_algorithm), nullptr);
      EXPECT_EQ(dynamic_cast<btCompoundCollisionAlgorithm*>(base_on_floor->m_algorithm), nullptr);
    }
    // The ball rests on the base's top (z 1) and the base on the floor.
    EXPECT_NEAR(ball.BodyPosition().z, 1.3f, 0.05f);
    EXPECT_NEAR(base.BodyPosition().z, 0.5f, 0.05f);

    // A ray still names the shape it hit.
    _ray_hit hit;
    ASSERT_TRUE(PhysicsRayTest(hit, {0, 0, 5}, {0, 0, -5}, RAY_MASK_SIGHT, 0.0f));
    EXPECT_EQ(hit.shape, sphere);
  }
}

// Shape pairs past the budget get no contact work, with one line until the count is back under
// half; those already worked on go on touching.
TEST_F(PhysicsContacts, ContactWorkPastTheBudgetIsRefusedWithOneLine) {
  // Two bodies of many boxes at one spot: every box of one touches every box of the other.
  constexpr int kBoxes = 190;  // 36,100 box pairs
  auto make = [](const char* name, float z) {
    auto actor = std::make_unique<TestActor>(name, _vec3{0, 0, z});
    actor->gravity = 0;
    for (int i = 0; i < kBoxes; ++i)
      actor->Shape(("b" + std::to_string(i)).c_str(), SHAPE_BOX, {0.5f, 0.5f, 0.5f}, {0.001f * i, 0, 0});
    actor->Spawn();
    return actor;
  };
  LogCapture log;
  auto a = make("heap_a", 50);
  auto b = make("heap_b", 50);
  Step(1);
  EXPECT_EQ(physics_work.contact_manifolds, uint64_t(kMaxContactManifolds));
  EXPECT_GT(physics_work.contacts_refused, 0u);
  EXPECT_EQ(log.Count("!!!error: physics contact refused: 32768 touching shape pairs are worked on already"), 1u)
      << log.All();
  Step(2);
  EXPECT_LE(physics_work.contact_manifolds, uint64_t(kMaxContactManifolds));
  EXPECT_EQ(log.Count("!!!error: physics contact refused"), 1u);

  // Apart, the work goes; together again, the line comes again.
  auto place = [](TestActor& actor, float z) {
    btTransform t = actor.body->getWorldTransform();
    t.setOrigin(btVector3(0, 0, z));
    actor.body->setWorldTransform(t);
    actor.body->getMotionState()->setWorldTransform(t);
    actor.body->setLinearVelocity(btVector3(0, 0, 0));
    actor.body->setAngularVelocity(btVector3(0, 0, 0));
  };
  place(*a, 50);
  place(*b, 80);
  Step(1);
  // What is left: each box over the ground plane.
  EXPECT_LE(physics_work.contact_manifolds, uint64_t(2 * kBoxes));
  place(*a, 50);
  place(*b, 50);
  Step(1);
  EXPECT_EQ(physics_work.contact_manifolds, uint64_t(kMaxContactManifolds));
  EXPECT_EQ(log.Count("!!!error: physics contact refused"), 2u);
}

// A body that leaves the world looks at its own pairs only, however many others there are, and
// leaves none behind.
TEST_F(PhysicsContacts, ABodyLeavingLooksAtItsOwnPairs) {
  btOverlappingPairCache* cache = physics_world->getBroadphase()->getOverlappingPairCache();
  std::vector<std::unique_ptr<TestActor>> crowd;
  for (const size_t count : {20u, 200u}) {
    SCOPED_TRACE(count);
    while (crowd.size() < count) {
      auto ball = std::make_unique<TestActor>(("leave" + std::to_string(crowd.size())).c_str(), _vec3{0, 0, 30});
      ball->gravity = 0;
      ball->Shape("s", SHAPE_SPHERE, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
      ball->Spawn();
      crowd.push_back(std::move(ball));
    }
    TestActor lone("leave_lone", {50, 50, 30});
    lone.gravity = 0;
    lone.Shape("s", SHAPE_SPHERE, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
    lone.Spawn();
    // Each ball of the crowd pairs with every other and the ground plane.
    const int pairs = cache->getNumOverlappingPairs();
    ASSERT_GE(pairs, int(count * (count + 1) / 2));

    const uint64_t before = physics_work.leaving_pairs_looked_at;
    RemoveActorPhysics(&lone);
    // Its one pair, with the ground plane: cleaned, then removed.
    EXPECT_EQ(physics_work.leaving_pairs_looked_at - before, 2u);
    EXPECT_EQ(cache->getNumOverlappingPairs(), pairs - 1);

    btBroadphaseProxy* proxy = crowd.back()->body->getBroadphaseHandle();
    const uint64_t crowd_before = physics_work.leaving_pairs_looked_at;
    RemoveActorPhysics(crowd.back().get());
    EXPECT_EQ(physics_work.leaving_pairs_looked_at - crowd_before, 2 * count);
    EXPECT_EQ(cache->getNumOverlappingPairs(), pairs - 1 - int(count));
    EXPECT_EQ(crowd.back()->body->getUserIndex(), 0);
    for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
      const btBroadphasePair& pair = cache->getOverlappingPairArray()[i];
      ASSERT_NE(pair.m_pProxy0, proxy);
      ASSERT_NE(pair.m_pProxy1, proxy);
    }
    crowd.pop_back();
    Step(1);
  }
}

}  // namespace

// Bodies resting on a floor, each also over the ground plane: their pairs with the plane come
// when they enter and those with the floor when they land, in two runs. Ordering them by island
// stays within n log n steps a step as the crowd grows.
TEST_F(PhysicsContacts, IslandOrderingStaysNearLinearForACrowdOnTheFloor) {
  _room_graph_node* room = room_graph.CreateRoom("crowd_room", 0, 0, 0);
  _shape2* floor = AddShapeNode(room, "floor", false, nullptr, true);
  const _vec3 below = {0, 0, -0.5f};
  floor->SetLocalTransform(&below, nullptr);
  floor->shape_type = SHAPE_BOX;
  floor->size[0] = floor->size[1] = 30;
  floor->size[2] = 0.5f;
  room->UpdateBounds();
  RebuildShapePhysics(floor);
  _array<_node2*> near;
  near.Append(floor);
  ApplyNearbyShapes(near);
  near.Free();

  for (const int side : {10, 20}) {
    SCOPED_TRACE(side);
    std::vector<std::unique_ptr<TestActor>> crowd;
    for (int i = 0; i < side * side; ++i) {
      const std::string name = "crowd" + std::to_string(side) + "_" + std::to_string(i);
      auto actor = std::make_unique<TestActor>(name.c_str(), _vec3{-25.0f + 2.0f * (i % side), -25.0f + 2.0f * (i / side), 0.5f});
      actor->Shape("box", SHAPE_BOX, {0.2f, 0.2f, 0.2f}, {0, 0, 0});
      actor->Spawn();
      crowd.push_back(std::move(actor));
    }
    Step(20);
    ASSERT_NEAR(crowd.back()->BodyPosition().z, 0.2f, 0.05f);
    const uint64_t before = physics_work.island_sort_steps;
    Step(1);
    const double n = double(physics_work.contact_manifolds);
    ASSERT_GE(n, 2.0 * side * side);
    // In island order the sort walks the pairs a few times; in two runs it takes their square.
    EXPECT_LE(double(physics_work.island_sort_steps - before), 2 * n * std::log2(n));
  }
}
