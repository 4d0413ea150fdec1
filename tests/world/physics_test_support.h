// A small actor stand-in for the physics tests: a root of class type 6 with the fields the
// physics glue reads (kind, mass, gravity, kinematic and fixed-rotation switches, spawn
// state, body, script).
#pragma once

#include <gtest/gtest.h>

#include "core/matrix_stacks.h"
#include "core/script.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace physics_test {

class TestActor : public _root_node2 {
public:
  uint32_t kind = ACTOR_KIND_OBJECT;
  uint32_t spawn_state = SPAWN_STATE_TEMPLATE;
  float mass = 1.0f;
  uint32_t gravity = 1;
  uint32_t kinematic = 0;
  uint32_t fixed_rotation = 0;
  btRigidBody* body = nullptr;
  _script* script = nullptr;

  explicit TestActor(const char* name, _vec3 at = {0, 0, 0}) : _root_node2(CT_ACTOR, name) {
    global.m[12] = at.x;
    global.m[13] = at.y;
    global.m[14] = at.z;
  }
  ~TestActor() override {
    ForgetTriggerContactsOf(this);
    RemoveActorPhysics(this);
    DeleteActorBody(this);
    DeleteChildren();
    delete script;
  }

  // Transforms of the nodes and their collision objects, as the actor's update does.
  void Update() {
    LoadMatrix(7, global);
    UpdateTransforms();
    UpdateRootShapes(this);
  }
  // Body built from the shapes, then in the world.
  void Spawn() {
    Update();
    CreateActorBody(this);
    spawn_state = SPAWN_STATE_ACTIVE;
    AddActorPhysics(this);
  }
  _shape2* Shape(const char* name, int32_t type, _vec3 size, _vec3 at, bool trigger = false) {
    _shape2* s = AddShapeNode(this, name, trigger, nullptr, true);
    s->shape_type = type;
    s->size[0] = size.x;
    s->size[1] = size.y;
    s->size[2] = size.z;
    s->SetLocalTransform(&at, nullptr);
    Update();
    RebuildShapePhysics(s);
    return s;
  }
  _vec3 BodyPosition() const;
};

// Hooks of the stand-in, and the world (InitPhysics is idempotent).
void InstallTestActorHooks();

// Removes the rooms and leaves the world as it was; rooms' shapes leave with them.
class PhysicsFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Steps the world n frames of 1/60 s with the frame counter advancing.
  void Step(int frames, bool with_scripts = false);
};

}  // namespace physics_test
