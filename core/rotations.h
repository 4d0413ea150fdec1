// Reading rotations back out of matrices: quaternions and Euler angles.
#pragma once

#include "core/maths.h"

// The engine's quaternion of a rotation matrix (elements in storage order). It pairs with the
// engine's own quaternion-to-matrix direction, which reads the matrix the other way round.
void MatrixToQuaternion(_quat& out, const _mat4& m);

// Angles x, y, z in degrees such that Rz(z) x Ry(y) x Rx(x) is the matrix's rotation. At the
// poles (y = +-90) x takes the whole turn and z is 0.
void MatrixToEulerDegrees(_vec3& out, const _mat4& m);
