// The engine's own GL-style matrix stacks (the fixed-function ones are never used for
// drawing) and plain 4x4 matrix helpers. Matrices are column-major, translation in m[12..14];
// every product multiplies on the right, as glMultMatrix does.
#pragma once

#include "core/maths.h"

constexpr int MATRIX_STACK_COUNT = 10;
constexpr int MATRIX_STACK_DEPTH = 1024;
// Entry that holds the identity and is current at library load.
constexpr int MATRIX_STACK_START = 512;

// The camera's view and projection; stacks 6 to 9 are scratch builders.
constexpr int MATRIX_STACK_VIEW = 0;
constexpr int MATRIX_STACK_PROJECTION = 1;

struct _matrix_stack {
  _mat4 entries[MATRIX_STACK_DEPTH];
  _mat4* current;
};

extern _matrix_stack matrix_stacks[MATRIX_STACK_COUNT];

// Stack operations. The stack index comes first; an index outside 0..9 is logged once and
// the call does nothing.
void LoadIdentity(int stack);
void LoadMatrix(int stack, const _mat4& m);
void LoadTransposedMatrix(int stack, const _mat4& m);
// false (out untouched) for a bad stack index.
bool GetMatrix(int stack, _mat4& out);
bool GetTransposedMatrix(int stack, _mat4& out);
// A push on the top entry or a pop on the bottom one is refused (logged once per stack and
// direction) and returns false.
bool PushMatrix(int stack);
bool PopMatrix(int stack);
void MultMatrix(int stack, const _mat4& m);
// Multiplies by the upper-left 3x3 of m only; the translation column of current stays.
void MultMatrix3x3(int stack, const _mat4& m);
void Translate(int stack, float x, float y, float z);
// glRotate, except that the axis is used as given (not normalised).
void Rotate(int stack, float degrees, float x, float y, float z);
// Same product as Rotate, rewriting only the first three columns.
void RotateRotationPart(int stack, float degrees, float x, float y, float z);
// Degenerate ranges are refused as glOrtho / glFrustum refuse them (logged once).
void Ortho(int stack, float left, float right, float bottom, float top, float near_plane, float far_plane);
void Frustum(int stack, float left, float right, float bottom, float top, float near_plane, float far_plane);
// Reflection through the plane a x + b y + c z + d = 0 ((a, b, c) of unit length).
void ReflectByPlane(int stack, float a, float b, float c, float d);
// gluLookAt.
void LookAtMatrix(int stack, const _vec3& eye, const _vec3& centre, const _vec3& up);
// 0 when current is singular (out untouched), else 1.
int InvertCurrentMatrix(int stack, _mat4& out);
// out = Rz(z) x Ry(y) x Rx(x), degrees; no stack is changed.
void EulerToMatrix(float x, float y, float z, _mat4& out);

// Plain matrix functions. out may be the same object as an input.
void MultiplyMatrix4(const _mat4& a, const _mat4& b, _mat4& out);
// 0 (out untouched) when the determinant is exactly 0, else 1.
int InvertMatrix4(const _mat4& m, _mat4& out);
void TransformVec4(const _vec4& v, _vec4& out, const _mat4& m);
// out = M x (p, 1), all four components.
void TransformPoint4(const _vec3& p, _vec4& out, const _mat4& m);
void TransformPoint4(const _vec3& p, const _mat4& m, _vec4& out);
void TransformVec4InPlace(const _mat4& m, _vec4& v);
// p = xyz of M x (p, 1), no division.
void TransformPointInPlace(const _mat4& m, _vec3& p);
void TransformPointDouble(const double m[16], _vec3& p);
// v = upper 3x3 of M x v.
void RotateVectorInPlace(const _mat4& m, _vec3& v);
// out = translation of m + the axis column starting at first_element (0, 4 or 8). Any other
// element is refused (logged once, out untouched) and returns false.
bool MatrixAxisPoint(const _mat4& m, _vec3& out, int first_element);
// gluUnProject. 0 for a singular matrix, w = 0 or an empty viewport, else 1.
int UnProject(float window_x, float window_y, float window_z, const _mat4& model_view, const _mat4& projection,
              const int viewport[4], float& out_x, float& out_y, float& out_z);
