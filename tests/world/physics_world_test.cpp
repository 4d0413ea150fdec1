/*
 * Tests the physics world through the engine's calls: the world's settings and ground plane, room
 * shapes entering and leaving by frame, rays against rooms and actor shapes, shape kinds with
 * their fallbacks, body flags, cube faces, trigger events delivered to a Lua script, and the
 * broadphase pair budget. Scenes are built from room boxes made by RoomBox and from TestActor
 * shapes, stepped at 1/60 s, and read back through rays, pair counts and the physics_work
 * counters. PhysicsFixture empties the rooms around each test, and Triggers adds a scripted owner
 * with a trigger sphere, deleting it and any ball afterwards.
 */
#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>
#include <lua5.2/lua.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/script.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/physics_test_support.h"

namespace {

using physics_test::PhysicsFixture;
using physics_test::TestActor;
using tamber_test::LogCapture;

class PhysicsWorld : public PhysicsFixture {};

_shape2* RoomBox(_room_graph_node* room, const char* name, _vec3 at, _vec3 half) {
  // A box of half sizes `half` centred at `at` in a room. The room's bounds are updated before the
  // collision shape is built, and the shape is in the world on return.
  _shape2* s = AddShapeNode(room, name, false, nullptr, true);
  s->SetLocalTransform(&at, nullptr);
  s->shape_type = SHAPE_BOX;
  s->size[0] = half.x;
  s->size[1] = half.y;
  s->size[2] = half.z;
  room->UpdateBounds();
  RebuildShapePhysics(s);
  return s;
}

TEST_F(PhysicsWorld, WorldSettings) {
  // rfind at position 0 gives 0 only when the info string begins with "Bullet <version>,
  // threads:".
  EXPECT_EQ(std::string(GetPhysicsInfo()).rfind("Bullet " + std::to_string(btGetVersion()) + ", threads:", 0), 0u);
  const btVector3 g = physics_world->getGravity();
  EXPECT_EQ(g, btVector3(0, 0, -20));
  EXPECT_EQ(physics_world->getDebugDrawer()->getDebugMode(), 0x4001);
  // The ground plane lies at f[8] (-200): a ray straight down stops there.
  _ray_hit hit;
  ASSERT_TRUE(PhysicsRayTest(hit, {1000, 1000, 0}, {1000, 1000, -1000}, -1, 0));
  EXPECT_NEAR(hit.point.z, -200.0f, 1e-3);
  // The ground plane belongs to no shape node, so the hit carries no shape.
  EXPECT_EQ(hit.shape, nullptr);
  // Static bodies do not block rays without group 32.
  EXPECT_FALSE(PhysicsRayTest(hit, {1000, 1000, 0}, {1000, 1000, -1000}, 1, 0));
}

TEST_F(PhysicsWorld, RoomShapeLeavesTheWorldSixtyFramesAfterItsLastRefresh) {
  _room_graph_node* room = room_graph.CreateRoom("life", 0, 0, 0);
  _shape2* s = RoomBox(room, "wall", {0, 0, 0}, {1, 1, 1});
  // The active count is read before, to be compared once the shape has dropped out.
  const int32_t before = CountActiveRoomShapes();
  ASSERT_TRUE(s->body->isInWorld());
  frame_clock.frame = 99;
  _array<_node2*> near;
  near.Append(s);
  // The refresh is stamped with frame 100. The shape therefore stays through frame 159 and leaves
  // on the step to frame 160, 60 frames later.
  frame_clock.frame = 100;
  ApplyNearbyShapes(near);
  Step(59);  // frames 101 .. 159
  EXPECT_EQ(frame_clock.frame, 159u);
  EXPECT_TRUE(s->active);
  EXPECT_TRUE(s->body->isInWorld());
  Step(1);  // frame 160
  EXPECT_FALSE(s->active);
  EXPECT_FALSE(s->body->isInWorld());
  EXPECT_EQ(CountActiveRoomShapes(), before - 1);
  // A refresh brings it back.
  ApplyNearbyShapes(near);
  // It re-enters at once, without waiting for a step.
  EXPECT_TRUE(s->body->isInWorld());
  near.Free();
}

TEST_F(PhysicsWorld, RayAgainstARoomBox) {
  _room_graph_node* room = room_graph.CreateRoom("rays", 0, 0, 0);
  _shape2* box = RoomBox(room, "box", {0, 0, 0}, {1, 1, 1});
  _ray_hit hit;
  ASSERT_TRUE(PhysicsRayTest(hit, {0, 0, 10}, {0, 0, -10}, RAY_MASK_SIGHT, 0));
  // The ray is 20 long, from z 10 to z -10, and the box top is at z 1, so the fraction is (10 - 1)
  // / 20 = 0.45.
  EXPECT_NEAR(hit.fraction, 0.45f, 1e-4);
  EXPECT_NEAR(hit.point.x, 0, 1e-4);
  EXPECT_NEAR(hit.point.z, 1, 1e-3);
  EXPECT_NEAR(hit.normal.z, 1, 1e-4);
  EXPECT_EQ(hit.shape, box);

  ASSERT_TRUE(PhysicsRayTest(hit, {0, 0, 10}, {0, 0, -10}, RAY_MASK_SIGHT, 0.1f));
  EXPECT_NEAR(hit.point.z, 3, 1e-3);
  EXPECT_NEAR(hit.fraction, 0.45f, 1e-4);

  // The shape is preset to show that a miss resets it to null and the fraction to 1.
  hit.shape = box;
  EXPECT_FALSE(PhysicsRayTest(hit, {5, 5, 10}, {5, 5, -10}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.fraction, 1.0f);
  EXPECT_EQ(hit.shape, nullptr);

  // A trigger volume in the way is passed.
  TestActor owner("rays_trigger", {0, 0, 5});
  owner.kinematic = 1;
  // The base sphere sits 100 above the actor, out of the ray's way. The volume of radius 2 around
  // z 5 spans z 3 to 7, lying on the ray above the box.
  owner.Shape("base", SHAPE_SPHERE, {0.1f, 0.1f, 0.1f}, {0, 0, 100});
  _shape2* volume = owner.Shape("volume", SHAPE_SPHERE, {2, 2, 2}, {0, 0, 0}, true);
  owner.Spawn();
  ASSERT_TRUE(volume->ghost_in_world);
  // Refreshes the broadphase boxes of the objects spawned just now before the ray is cast.
  physics_world->updateAabbs();
  // Even with mask -1 the trigger volume is skipped and the box beneath it is reported.
  ASSERT_TRUE(PhysicsRayTest(hit, {0, 0, 10}, {0, 0, -10}, -1, 0));
  EXPECT_EQ(hit.shape, box);
}

TEST_F(PhysicsWorld, RayIntoAnActorReportsTheChildShape) {
  _room_graph_node* room = room_graph.CreateRoom("behind", 0, 0, 0);
  _shape2* wall = RoomBox(room, "wall", {-3, 0, 1}, {0.1f, 2, 2});
  TestActor actor("hitme");
  actor.kinematic = 1;
  _shape2* head = actor.Shape("head", SHAPE_SPHERE, {0.3f, 0.3f, 0.3f}, {0, 0, 1.6f});
  _shape2* torso = actor.Shape("torso", SHAPE_BOX, {0.3f, 0.2f, 0.5f}, {0, 0, 0.8f});
  actor.Spawn();
  physics_world->updateAabbs();

  _ray_hit hit;
  ASSERT_TRUE(PhysicsRayTest(hit, {5, 0, 1.6f}, {-5, 0, 1.6f}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.shape, head);
  // The head has radius 0.3 and is centred on the ray's line, so a ray from +x meets it at x 0.3.
  EXPECT_NEAR(hit.point.x, 0.3f, 1e-3);
  ASSERT_TRUE(PhysicsRayTest(hit, {5, 0, 0.8f}, {-5, 0, 0.8f}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.shape, torso);
  // ignore skips every shape of this actor, so the ray goes on to the wall's near face at x -2.9.
  hit.ignore = &actor;
  ASSERT_TRUE(PhysicsRayTest(hit, {5, 0, 0.8f}, {-5, 0, 0.8f}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.shape, wall);

  // A trimesh child reports a triangle, not its index; the child is still found.
  auto d = std::make_unique<_mesh_descriptor>("hitme_plate", nullptr);
  d->vertices.Resize(3);
  const float corners[3][3] = {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) d->vertices[i].position[k] = corners[i][k];
  d->indices[0].Resize(3);
  for (int i = 0; i < 3; ++i) d->indices[0][i] = uint16_t(i);
  _shape2* plate = AddShapeNode(&actor, "plate", false, d.get(), true);
  const _vec3 at = {1, 0, 3};
  // The triangle lies in its local plane x = 0 and spans local z -1 to 1. Placed at (1, 0, 3), it
  // crosses the ray's line z = 3 at x 1, in front of the head.
  plate->SetLocalTransform(&at, nullptr);
  plate->shape_type = SHAPE_TRIMESH;
  // Update runs first, so the plate's transform is current when its collision object is built.
  actor.Update();
  RebuildShapePhysics(plate);
  physics_world->updateAabbs();
  hit.ignore = nullptr;
  ASSERT_TRUE(PhysicsRayTest(hit, {5, 0, 3}, {-5, 0, 3}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.shape, plate);
  // d is declared after actor and is destroyed first, so the plate that uses it goes now.
  delete plate;
}

// An actor of many shapes (a door of many brushes): each shape joins, moves with and leaves the
// body's compound without a walk over the others, and the compound's box is found again only
// when it is asked for, not after every change.
TEST_F(PhysicsWorld, AnActorsShapesJoinMoveAndLeaveItsBodyAlone) {
  TestActor actor("many");
  actor.kinematic = 1;
  actor.Spawn();
  // 512 boxes, 0.5 apart along x with half size 0.1, give a compound from -0.1 to 511 * 0.5 + 0.1
  // = 255.6.
  constexpr int kShapes = 512;
  const _physics_work_counts before = physics_work;
  std::vector<_shape2*> shapes;
  for (int k = 0; k < kShapes; ++k) {
    _shape2* s = AddShapeNode(&actor, ("s" + std::to_string(k)).c_str(), false, nullptr, true, SHAPE_BOX);
    const _vec3 at = {float(k) * 0.5f, 0, 0};
    s->SetLocalTransform(&at, nullptr);
    s->SetSize(0.1f, 0.1f, 0.1f);
    shapes.push_back(s);
  }
  actor.Update();
  btVector3 low, high;
  actor.body->getAabb(low, high);
  EXPECT_NEAR(low.x(), -0.1f, 0.05f);
  EXPECT_NEAR(high.x(), float(kShapes - 1) * 0.5f + 0.1f, 0.05f);
  // Every shape but the first is removed, last to first, leaving the compound's top x at 0.1.
  for (int k = kShapes - 1; k >= 1; --k) delete shapes[size_t(k)];
  actor.body->getAabb(low, high);
  EXPECT_NEAR(high.x(), 0.1f, 0.05f);
  // Over 512 joins and 511 leaves, the box is rebuilt at most 4 times, and at most 8 children are
  // looked at per shape. A walk over the others on each change would look at about 512 * 511 / 2
  // children.
  EXPECT_LE(physics_work.compound_box_rebuilds - before.compound_box_rebuilds, 4u);
  EXPECT_LE(physics_work.compound_children_looked_at - before.compound_children_looked_at, uint64_t(8 * kShapes));
}

TEST_F(PhysicsWorld, ShapeKindsAndTheirFallBacks) {
  auto flat = std::make_unique<_mesh_descriptor>("kinds_flat", nullptr);
  auto empty = std::make_unique<_mesh_descriptor>("kinds_empty", nullptr);
  TestActor actor("kinds");
  _shape2* capsule = actor.Shape("capsule", SHAPE_CAPSULE, {0.5f, 1, 2}, {0, 0, 0});
  auto* c = static_cast<btCapsuleShapeZ*>(capsule->collision_shape);
  // The capsule's radius and total height come from its size, and its user pointer leads back to
  // the shape.
  EXPECT_FLOAT_EQ(c->getRadius(), 0.5f);
  EXPECT_FLOAT_EQ(c->getHalfHeight() * 2, 2.0f);
  EXPECT_EQ(c->getUserPointer(), capsule);

  flat->vertices.Resize(3);
  flat->indices[0].Resize(6);
  for (int i = 0; i < 6; ++i) flat->indices[0][i] = uint16_t(i % 3);  // all points at the origin
  struct Case {
    int32_t type;
    _mesh_descriptor* descriptor;
    const char* line;
  } cases[] = {
      {SHAPE_TRIMESH, flat.get(), "!!!error: kinds#t0 - shape type is trimesh without triangles!\n"},
      {SHAPE_TRIMESH, empty.get(), "!!!error: kinds#t1 - shape type is trimesh without triangles!\n"},
      {SHAPE_TRIMESH, nullptr, "!!!error: kinds#t2 - shape type is trimesh, but no mesh provided!\n"},
      {SHAPE_CONVEX, nullptr, "!!!error: kinds#t3 - shape type is convex, but no mesh provided!\n"},
  };
  int i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    LogCapture log;
    _shape2* s = AddShapeNode(&actor, ("t" + std::to_string(i++)).c_str(), false, k.descriptor, false);
    s->shape_type = k.type;
    s->size[0] = 0.25f;
    // Each case logs exactly one error and builds a sphere of radius size[0] (0.25) in place of
    // the mesh shape.
    RebuildShapePhysics(s);
    ASSERT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_EQ(log.Lines()[0], k.line);
    ASSERT_EQ(s->collision_shape->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
    EXPECT_FLOAT_EQ(static_cast<btSphereShape*>(s->collision_shape)->getRadius(), 0.25f);
  }
  _shape2* odd = AddShapeNode(&actor, "odd", false, nullptr, false);
  // A type none of the cases knows: no shape is built, and no sphere takes its place.
  odd->shape_type = 7;
  // Clears any collision shape made so far, so the null checked below comes from
  // CreateCollisionShape alone.
  DestroyShapePhysics(odd);
  EXPECT_FALSE(CreateCollisionShape(odd));
  EXPECT_EQ(odd->collision_shape, nullptr);
}

TEST_F(PhysicsWorld, ActorBodyFlags) {
  TestActor object("flags_object");
  object.mass = 7;
  object.kinematic = 1;
  object.Shape("box", SHAPE_BOX, {1, 1, 1}, {0, 0, 0});
  ASSERT_TRUE(CreateActorBody(&object));
  // Kinematic gives an inverse mass of 0 despite the mass of 7, and the body never deactivates.
  EXPECT_EQ(object.body->getInvMass(), 0.0f);
  EXPECT_TRUE(object.body->getCollisionFlags() & btCollisionObject::CF_KINEMATIC_OBJECT);
  EXPECT_EQ(object.body->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_EQ(object.body->getUserPointer(), &object);
  object.kinematic = 0;
  object.gravity = 0;
  object.fixed_rotation = 1;
  // Re-reads the switches. Kinematic goes off and fixed rotation zeroes the angular factor, while
  // the body keeps its place.
  RefreshBodyFlags(&object);
  EXPECT_FALSE(object.body->getCollisionFlags() & btCollisionObject::CF_KINEMATIC_OBJECT);
  EXPECT_EQ(object.body->getAngularFactor(), btVector3(0, 0, 0));
  // The switched-off gravity survives entering the world.
  object.spawn_state = SPAWN_STATE_ACTIVE;
  AddActorPhysics(&object);
  EXPECT_EQ(object.body->getGravity(), btVector3(0, 0, 0));
  RemoveActorBody(&object);
  EXPECT_FALSE(object.body->isInWorld());
  // Out of the world, the body reports the world's gravity of -20 again.
  EXPECT_EQ(object.body->getGravity(), btVector3(0, 0, -20));

  TestActor humanoid("flags_humanoid");
  humanoid.kind = ACTOR_KIND_HUMANOID;
  humanoid.mass = 80;
  humanoid.Shape("box", SHAPE_BOX, {1, 1, 1}, {0, 0, 0});
  ASSERT_TRUE(CreateActorBody(&humanoid));
  // The humanoid's inverse mass is 1 and its friction 0 whatever its mass of 80, so humanoid
  // bodies take settings of their own.
  EXPECT_FLOAT_EQ(humanoid.body->getInvMass(), 1.0f);
  EXPECT_EQ(humanoid.body->getFriction(), 0.0f);
  humanoid.kinematic = 1;
  RefreshBodyFlags(&humanoid);  // keeps its own settings
  EXPECT_FALSE(humanoid.body->getCollisionFlags() & btCollisionObject::CF_KINEMATIC_OBJECT);
}

TEST_F(PhysicsWorld, AddCubeShapeFace) {
  _room_graph_node* room = room_graph.CreateRoom("cube", 0, 0, 0);
  const _aabb box = {0, 0, 0, 0, 4, 2, 3, 0};
  // The box runs from (0, 0, 0) to (4, 2, 3). Face 4 is the top: a slab with half sizes 2, 1 and
  // 0.1 centred at (2, 1, 3.1), so the top face is at z 3.2. The shape's name joins the room's
  // name, the face and the last argument.
  _shape2* top = AddCubeShapeFace(room, box, 4, 0);
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->name.text, "cube#cubeshape4_0");
  EXPECT_EQ(top->shape_type, SHAPE_BOX);
  EXPECT_FLOAT_EQ(top->size[0], 2);
  EXPECT_FLOAT_EQ(top->size[1], 1);
  EXPECT_FLOAT_EQ(top->size[2], 0.1f);
  EXPECT_FLOAT_EQ(top->local.m[12], 2);
  EXPECT_FLOAT_EQ(top->local.m[13], 1);
  EXPECT_FLOAT_EQ(top->local.m[14], 3.1f);
  _ray_hit hit;
  ASSERT_TRUE(PhysicsRayTest(hit, {2, 1, 10}, {2, 1, 0}, RAY_MASK_SIGHT, 0));
  EXPECT_EQ(hit.shape, top);
  EXPECT_NEAR(hit.point.z, 3.2f, 1e-3);
  LogCapture log;
  // The same face and index again would reuse the name, so the call logs one line and returns
  // null.
  EXPECT_EQ(AddCubeShapeFace(room, box, 4, 0), nullptr);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "!!!error: AddCubeShapeFace failed with cubeshape4_0.\n");
  // Face 1 is a slab against x 0, centred at x -0.1, with half depth 0.1 and half height 3 / 2 =
  // 1.5.
  _shape2* west = AddCubeShapeFace(room, box, 1, 0);
  EXPECT_NEAR(west->local.m[12], -0.1f, 1e-6);
  EXPECT_FLOAT_EQ(west->size[0], 0.1f);
  EXPECT_FLOAT_EQ(west->size[2], 1.5f);
}

// ---- triggers ----

std::string EventsOf(_script* script) {
  lua_getglobal(script->lua, "events");
  // lua_tostring gives null when the value is neither a string nor a number, such as an unset
  // global, which is read as "". The pop keeps the Lua stack balanced.
  std::string events = lua_tostring(script->lua, -1) ? lua_tostring(script->lua, -1) : "";
  lua_pop(script->lua, 1);
  return events;
}

class Triggers : public PhysicsFixture {
protected:
  void SetUp() override {
    PhysicsFixture::SetUp();
    owner = new TestActor("x");
    owner->kinematic = 1;
    owner->script = new _script("x_script", owner);
    // touch appends its fourth argument to events. The tests expect 1 on entry, 0 for each frame
    // inside and -1 on exit.
    owner->script->source.Assign("events = '' function init(id) end function touch(dt, o, k, e) events = events .. e .. ',' end");
    owner->script->Load();
    // The base sphere, 50 below, gives the body a shape of its own away from the trigger.
    owner->Shape("base", SHAPE_SPHERE, {0.1f, 0.1f, 0.1f}, {0, 0, -50});
    trigger = owner->Shape("touch", SHAPE_SPHERE, {1, 1, 1}, {0, 0, 0}, true);
    owner->Spawn();
  }
  void TearDown() override {
    // Either pointer may be null here, for a test without a ball or a test that deleted the owner.
    delete ball;
    delete owner;
    PhysicsFixture::TearDown();
  }
  void Ball(_vec3 at, bool kinematic) {
    ball = new TestActor("ball", at);
    ball->kinematic = kinematic;
    ball->Shape("s", SHAPE_SPHERE, {0.2f, 0.2f, 0.2f}, {0, 0, 0});
    ball->Spawn();
  }
  TestActor* owner = nullptr;
  TestActor* ball = nullptr;
  _shape2* trigger = nullptr;
};

TEST_F(Triggers, ADynamicBodyPassingThroughCallsTheFunctionEachFrame) {
  ASSERT_TRUE(trigger->ghost_in_world);
  const std::string id = std::to_string(trigger->id);
  EXPECT_EQ(tamber_test::Lua("return GetShapeActor(" + id + ")"), std::to_string(owner->id) + " ");
  EXPECT_EQ(tamber_test::Lua("return IsShapeTrigger(" + id + ")"), "1 ");
  EXPECT_STREQ(trigger->name.text, "x#touch");
  // The ball starts 2 above the trigger of radius 1 and falls through it under gravity within the
  // 60 frames.
  Ball({0, 0, 2}, false);
  Step(60, true);
  const std::string events = EventsOf(owner->script);
  ASSERT_GE(events.size(), 6u) << events;
  // One entry, a touch every frame inside, one exit.
  std::string expected = "1,";
  while (expected.size() + 3 < events.size()) expected += "0,";
  // A string of 13 characters builds "1," followed by four "0,"; the loop stops when 3 characters
  // are left for "-1,".
  EXPECT_EQ(events, expected + "-1,");
  EXPECT_EQ(CountTriggerContacts(), 0u);
}

TEST_F(Triggers, AKinematicBodyTriggersNothing) {
  // A kinematic ball inside the trigger produces no event at all.
  Ball({0, 0, 0.5f}, true);
  Step(5, true);
  EXPECT_EQ(EventsOf(owner->script), "");
}

TEST_F(Triggers, DeletingTheShapeOrTheRootWhileTouching) {
  Ball({0, 0, 0.5f}, false);
  ball->gravity = 0;
  // With gravity off and the flags applied, the ball rests inside the trigger.
  ApplyBodyFlags(ball);
  Step(2, true);
  // Two frames with scripts: the entry, then one touch.
  EXPECT_EQ(EventsOf(owner->script), "1,0,");
  Step(1);
  ASSERT_EQ(CountTriggerContacts(), 1u);
  delete trigger;
  // Deleting the trigger drops its contact at once, and the next steps add no event.
  EXPECT_EQ(CountTriggerContacts(), 0u);
  Step(2, true);
  EXPECT_EQ(EventsOf(owner->script), "1,0,");

  trigger = owner->Shape("touch", SHAPE_SPHERE, {1, 1, 1}, {0, 0, 0}, true);
  Step(1);
  ASSERT_EQ(CountTriggerContacts(), 1u);
  delete owner;
  // Cleared so that TearDown does not delete the owner a second time.
  owner = nullptr;
  EXPECT_EQ(CountTriggerContacts(), 0u);
  Step(2, true);
}

TEST_F(Triggers, WithoutScriptTheErrorIsLoggedOnce) {
  delete owner->script;
  owner->script = nullptr;
  Ball({0, 0, 0.5f}, false);
  ball->gravity = 0;
  ApplyBodyFlags(ball);
  LogCapture log;
  Step(3, true);
  // Three frames of touching with no script log the error only once.
  EXPECT_EQ(log.Count("!!!error: x trigger without script!"), 1u) << log.All();
}

TEST_F(Triggers, ADeadActorsGhostLeavesTheWorld) {
  owner->spawn_state = SPAWN_STATE_DEAD;
  btGhostObject* ghost = trigger->ghost;
  // With the owner dead, deleting the trigger takes its ghost out of the world and out of
  // trigger_shapes.
  delete trigger;
  trigger = nullptr;
  for (int i = 0; i < physics_world->getNumCollisionObjects(); ++i)
    EXPECT_NE(physics_world->getCollisionObjectArray()[i], ghost);
  EXPECT_EQ(trigger_shapes.Count(), 0u);
}

}  // namespace

// ---- pairs ----

// Pairs of the broadphase with at least one of the objects in it.
int PairsOf(const std::vector<const btCollisionObject*>& objects) {
  btOverlappingPairCache* cache = physics_world->getBroadphase()->getOverlappingPairCache();
  int count = 0;
  for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
    const btBroadphasePair& pair = cache->getOverlappingPairArray()[i];
    for (const btCollisionObject* o : objects)
      if (pair.m_pProxy0->m_clientObject == o || pair.m_pProxy1->m_clientObject == o) {
        ++count;
        break;
      }
  }
  return count;
}

// Doors standing at one spot (kinematic bodies, each with its trigger volume, over a floor) make
// no pair with one another, their triggers, the floor or the ground: only what moves under forces
// pairs with them, a ball once with each body and each trigger, and it still rests on them.
TEST_F(PhysicsWorld, BodiesThatCannotRespondToEachOtherNeverPair) {
  constexpr int kDoors = 48;
  _room_graph_node* room = room_graph.CreateRoom("floor_room", 0, 0, 0);
  _shape2* floor = RoomBox(room, "floor", {0, 0, -0.5f}, {8, 8, 0.5f});
  std::vector<std::unique_ptr<TestActor>> doors;
  std::vector<const btCollisionObject*> objects = {floor->body};
  for (int d = 0; d < kDoors; ++d) {
    auto door = std::make_unique<TestActor>(("door" + std::to_string(d)).c_str());
    door->kinematic = 1;
    // Every door stands at the same spot: a slab centred at z 1 with half height 1, so its top is
    // at z 2, inside a wider trigger box.
    door->Shape("slab", SHAPE_BOX, {0.1f, 1, 1}, {0, 0, 1});
    _shape2* volume = door->Shape("trigger", SHAPE_BOX, {0.3f, 1, 1}, {0, 0, 1}, true);
    door->Spawn();
    objects.push_back(door->body);
    objects.push_back(volume->ghost);
    doors.push_back(std::move(door));
  }
  Step(2);
  // After two steps, not one pair touches a door, a trigger or the floor.
  EXPECT_EQ(PairsOf(objects), 0);
  const int manifolds = physics_world->getDispatcher()->getNumManifolds();

  // A kinematic body whose switch clears (its mass stays 0) stands still: the triggers now see it.
  doors[0]->kinematic = 0;
  RefreshBodyFlags(doors[0].get());
  EXPECT_FALSE(doors[0]->body->getCollisionFlags() & btCollisionObject::CF_KINEMATIC_OBJECT);
  Step(1);
  // Door 0's body, now standing still, pairs with each of the 48 triggers, its own included.
  EXPECT_EQ(PairsOf(objects), kDoors);
  doors[0]->kinematic = 1;
  RefreshBodyFlags(doors[0].get());
  Step(1);
  EXPECT_EQ(PairsOf(objects), 0);

  TestActor ball("ball", {0, 0, 2.5f});
  ball.Shape("s", SHAPE_SPHERE, {0.2f, 0.2f, 0.2f}, {0, 0, 0});
  ball.Spawn();
  objects.push_back(ball.body);
  // 60 frames, one second, for the ball to fall and settle.
  Step(60);
  // And with the ground plane, whose box is everywhere.
  EXPECT_EQ(PairsOf(objects), 2 * kDoors + 1);
  // 2 * 48 + 1 = 97 pairs: each door body, each trigger and the ground plane. The floor's top at z
  // 0 is below the resting ball.
  EXPECT_LE(physics_world->getDispatcher()->getNumManifolds(), manifolds + 2 * kDoors + 1);
  // On the doors' tops (z 2), not fallen through to the floor.
  EXPECT_NEAR(ball.BodyPosition().z, 2.2f, 0.05f);
}

// Pairs past the budget are refused before the library makes them, with one line until the
// count is back under half of it; the pairs it holds go on touching.
TEST_F(PhysicsWorld, PairsPastTheBudgetAreRefusedWithOneLine) {
  btOverlappingPairCache* cache = physics_world->getBroadphase()->getOverlappingPairCache();
  std::vector<std::unique_ptr<TestActor>> balls;
  // Balls at one spot: each new one pairs with all before it.
  auto crowd = [&](size_t count) {
    while (balls.size() < count) {
      auto ball = std::make_unique<TestActor>(("crowd" + std::to_string(balls.size())).c_str(), _vec3{0, 0, 20});
      ball->gravity = 0;
      ball->Shape("s", SHAPE_SPHERE, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
      ball->Spawn();
      balls.push_back(std::move(ball));
    }
  };
  LogCapture log;
  crowd(400);  // 79,800 pairs asked for
  // The cache stops at exactly the budget of 32768.
  EXPECT_EQ(cache->getNumOverlappingPairs(), 32768);
  EXPECT_EQ(log.Count("!!!error: physics pair refused: 32768 pairs of bodies touch already"), 1u) << log.All();
  Step(1);
  // The step's count of body pairs equals the budget, and no second line has been logged.
  EXPECT_EQ(physics_work.body_pairs, 32768u);
  EXPECT_LE(physics_world->getDispatcher()->getNumManifolds(), 32768);
  EXPECT_EQ(log.Count("!!!error: physics pair refused"), 1u);
  // Destroying all but 20 balls leaves 20 * 19 / 2 = 190 pairs, plus one with the ground plane for
  // each ball.
  balls.resize(20);
  Step(1);
  EXPECT_LE(physics_work.body_pairs, 190u + 20u);  // with the ground plane
  crowd(400);
  // The count fell below half the budget (16384), so the next refusal logs a line again.
  EXPECT_EQ(log.Count("!!!error: physics pair refused"), 2u) << log.All();
}

// Past the budget a step asks the broadphase about as many pairs as the budget holds (past one
// object's own) in each pass over the boxes, however many members of a moving crowd meet each
// other: twice the crowd asks no more.
TEST_F(PhysicsWorld, AStepPastTheBudgetAsksAboutWhatTheBudgetHolds) {
  std::vector<std::unique_ptr<TestActor>> balls;
  // The pile of 300 is grown to 600 at the same spot. 300 balls already ask 44850 pairs, past the
  // budget.
  for (const size_t count : {300u, 600u}) {
    SCOPED_TRACE(count);
    while (balls.size() < count) {
      auto ball = std::make_unique<TestActor>(("pile" + std::to_string(balls.size())).c_str(), _vec3{0, 0, 20});
      ball->gravity = 0;
      ball->Shape("s", SHAPE_SPHERE, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
      ball->Spawn();
      balls.push_back(std::move(ball));
    }
    // Every box leaves its margin in every pass.
    for (auto& ball : balls) ball->body->setLinearVelocity(btVector3(0, 0, -12));
    Step(1);
    const uint64_t asked = physics_work.pairs_asked;
    // The counter is read around the second step. For 300 balls the bound is 2 * (32768 + 301) =
    // 66138 pairs asked.
    Step(1);
    // Still past it: the budget refuses until the pairs are back under half of it.
    EXPECT_GT(physics_work.body_pairs, 32768u / 2);
    // The step's pass and the pass after it.
    EXPECT_LE(physics_work.pairs_asked - asked, 2 * (32768u + count + 1));
  }
}
