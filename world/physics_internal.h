// Pieces the physics glue's files share.
#pragma once

#include <LinearMath/btTransform.h>

#include "core/maths.h"

class btCollisionShape;
class btIDebugDraw;

// Rotation and translation of a column-major engine matrix.
inline btTransform TransformOf(const _mat4& m) {
  btTransform t;
  t.setBasis(btMatrix3x3(m.m[0], m.m[4], m.m[8], m.m[1], m.m[5], m.m[9], m.m[2], m.m[6], m.m[10]));
  t.setOrigin(btVector3(m.m[12], m.m[13], m.m[14]));
  return t;
}

// Frees a collision shape with what it owns (a triangle mesh's vertex and index store).
void DeleteCollisionShape(btCollisionShape* shape);

btIDebugDraw* CreateDebugDrawer();
btIDebugDraw* PhysicsDebugDrawer();
