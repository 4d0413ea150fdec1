// Pieces the physics glue's files share.
#pragma once

#include <LinearMath/btTransform.h>

#include "core/maths.h"

class btCollisionConfiguration;
class btCollisionDispatcher;
class btCollisionShape;
class btDispatcher;
class btIDebugDraw;
class btSoftBody;

// Rotation and translation of a column-major engine matrix.
inline btTransform TransformOf(const _mat4& m) {
  btTransform t;
  t.setBasis(btMatrix3x3(m.m[0], m.m[4], m.m[8], m.m[1], m.m[5], m.m[9], m.m[2], m.m[6], m.m[10]));
  t.setOrigin(btVector3(m.m[12], m.m[13], m.m[14]));
  return t;
}

// Frees a collision shape with what it owns (a triangle mesh's vertex and index store).
void DeleteCollisionShape(btCollisionShape* shape);

// What actors brought since the world last changed enters it: trigger ghosts and soft bodies in
// the order they came, then bodies in activation order. Every change and query of the world
// comes after it, so the world sees the same order of events as if they had entered at once.
void SettleWorld();
// Takes a soft body out of the world, or off its way in.
void RemoveSoftBodyFromWorld(btSoftBody* body);

// The world's dispatcher: compounds of one child collide as that child, and new contact work
// past the budget is refused. EndContactStep keeps the count after each step.
btCollisionDispatcher* CreateContactDispatcher(btCollisionConfiguration* configuration);
void EndContactStep(const btDispatcher* dispatcher);

btIDebugDraw* CreateDebugDrawer();
btIDebugDraw* PhysicsDebugDrawer();
