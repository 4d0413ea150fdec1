/*
 * Connects TestActor to the physics and script code. One hook copies an actor's switches and a
 * pointer to its body field into the view the physics reads, and another hook hands out its
 * script; for any other class they give false or null. PhysicsFixture installs the hooks and the
 * world before each test, empties the rooms before and after, and advances the world in fixed 1/60
 * s frames.
 */
#include "world/physics_test_support.h"

#include <btBulletDynamicsCommon.h>

#include "core/engine_globals.h"
#include "core/global_parameters.h"

namespace physics_test {

namespace {

bool View(_class* object, _actor_physics_view& out) {
  auto* actor = dynamic_cast<TestActor*>(object);
  if (!actor) return false;
  out.kind = actor->kind;
  out.spawn_state = actor->spawn_state;
  out.mass = actor->mass;
  out.gravity = actor->gravity;
  out.kinematic = actor->kinematic;
  out.fixed_rotation = actor->fixed_rotation;
  // A pointer to the field, so the body the physics creates lands in actor->body.
  out.body = &actor->body;
  return true;
}

_script* ScriptOf(_class* object) {
  auto* actor = dynamic_cast<TestActor*>(object);
  return actor ? actor->script : nullptr;
}

}  // namespace

_vec3 TestActor::BodyPosition() const {
  const btVector3& p = body->getWorldTransform().getOrigin();
  return {p.x(), p.y(), p.z()};
}

void InstallTestActorHooks() {
  tamber_test::Engine();
  InitPhysics({1, 3, 3, false});
  physics_actor_hooks.view = View;
  script_actor_hooks.get_script = ScriptOf;
}

void PhysicsFixture::SetUp() {
  InstallTestActorHooks();
  room_graph.DeleteAllRooms();
}

void PhysicsFixture::TearDown() {
  room_graph.DeleteAllRooms();
  global_parameters.u[1] = 0;
}

void PhysicsFixture::Step(int frames, bool with_scripts) {
  for (int i = 0; i < frames; ++i) {
    // The frame counter moves before each step, since room shapes measure their time in the world
    // in frames.
    frame_clock.frame += 1;
    frame_clock.step = 1.0f / 60.0f;
    StepPhysics();
    if (with_scripts) UpdateScripts();
  }
}

}  // namespace physics_test
