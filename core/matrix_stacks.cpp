/*
 * Keeps ten arrays of column-major 4x4 matrices, each with a pointer to its current entry, and
 * applies GL-style loads, pushes, pops and transforms to that entry. Each stack operation first
 * resolves its index through Current; a bad index is logged once and the call does nothing or
 * reports failure. A static initialiser points every stack at its middle entry, set to the
 * identity, so pushes and pops both have room. Transforms build a local matrix and fold it in on
 * the right through MultiplyMatrix4, which builds its result in a local matrix, so the output may
 * also be an input.
 */
#include "core/matrix_stacks.h"

#include <cmath>
#include <cstring>

#include "core/log.h"

// Ten stacks of 1024 matrices each; every operation below reaches them only through each stack's
// current pointer.
_matrix_stack matrix_stacks[MATRIX_STACK_COUNT];

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;

// Every stack starts on the identity in its middle entry.
struct _matrix_stacks_setup {
  // matrix_stacks is defined earlier in this file, so its storage exists when this object is
  // constructed. Starting at entry 512 leaves room for 511 pushes and 512 pops.
  _matrix_stacks_setup() {
    for (_matrix_stack& s : matrix_stacks) {
      s.current = &s.entries[MATRIX_STACK_START];
      LoadIdentity4x4(s.current->m);
    }
  }
} matrix_stacks_setup;

// Misuse that a renderer would repeat every frame is reported once per cause.
bool bad_index_logged = false;
// Indexed by stack: after the first overflow on a stack, later ones on that stack fail without a
// message.
bool overflow_logged[MATRIX_STACK_COUNT] = {};
bool underflow_logged[MATRIX_STACK_COUNT] = {};
bool degenerate_ortho_logged = false;
bool degenerate_frustum_logged = false;
bool bad_axis_element_logged = false;

// Null signals a bad index, and every caller turns it into a no-op or a false/0 return. Only the
// first bad index is logged, whatever the stack.
_mat4* Current(int stack) {
  if (stack < 0 || stack >= MATRIX_STACK_COUNT) {
    if (!bad_index_logged) {
      bad_index_logged = true;
      engine_log("!!!error: invalid matrix stack %d.\n", stack);
    }
    return nullptr;
  }
  return matrix_stacks[stack].current;
}

void Identity(_mat4& m) { LoadIdentity4x4(m.m); }

void Transpose(const _mat4& m, _mat4& out) {
  // The result is built locally and copied at the end, so out may be the same object as m.
  _mat4 t;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t.m[r * 4 + c] = m.m[c * 4 + r];
  out = t;
}

// Column-major rotation matrix of glRotate, without normalising the axis.
void RotationMatrix(float degrees, float x, float y, float z, _mat4& r) {
  // Example: 90 degrees about (0, 0, 1) gives c = 0, s = 1, t = 1, so m[1] = 1 and m[4] = -1,
  // turning the x axis onto y. An axis of (0, 0, 2) would make m[10] = 4, not 1.
  const float a = degrees * kDegreesToRadians;
  const float c = std::cos(a);
  const float s = std::sin(a);
  const float t = 1.0f - c;
  Identity(r);
  r.m[0] = x * x * t + c;
  r.m[1] = y * x * t + z * s;
  r.m[2] = x * z * t - y * s;
  r.m[4] = x * y * t - z * s;
  r.m[5] = y * y * t + c;
  r.m[6] = y * z * t + x * s;
  r.m[8] = x * z * t + y * s;
  r.m[9] = y * z * t - x * s;
  r.m[10] = z * z * t + c;
}

}  // namespace

void LoadIdentity(int stack) {
  if (_mat4* cur = Current(stack)) Identity(*cur);
}

void LoadMatrix(int stack, const _mat4& m) {
  if (_mat4* cur = Current(stack)) *cur = m;
}

void LoadTransposedMatrix(int stack, const _mat4& m) {
  if (_mat4* cur = Current(stack)) Transpose(m, *cur);
}

bool GetMatrix(int stack, _mat4& out) {
  _mat4* cur = Current(stack);
  if (!cur) return false;
  out = *cur;
  return true;
}

bool GetTransposedMatrix(int stack, _mat4& out) {
  _mat4* cur = Current(stack);
  if (!cur) return false;
  Transpose(*cur, out);
  return true;
}

bool PushMatrix(int stack) {
  _mat4* cur = Current(stack);
  if (!cur) return false;
  _matrix_stack& s = matrix_stacks[stack];
  // At entry 1023 there is no slot left to copy into.
  if (cur >= &s.entries[MATRIX_STACK_DEPTH - 1]) {
    if (!overflow_logged[stack]) {
      overflow_logged[stack] = true;
      engine_log("!!!error: matrix stack %d overflow.\n", stack);
    }
    return false;
  }
  // The new top starts as a copy of the old one, so changes made after the push are undone by the
  // matching pop.
  cur[1] = cur[0];
  s.current = cur + 1;
  return true;
}

bool PopMatrix(int stack) {
  _mat4* cur = Current(stack);
  if (!cur) return false;
  _matrix_stack& s = matrix_stacks[stack];
  // Entry 0 is the floor. A pop only moves the pointer; the popped matrix stays until a push
  // overwrites it.
  if (cur <= &s.entries[0]) {
    if (!underflow_logged[stack]) {
      underflow_logged[stack] = true;
      engine_log("!!!error: matrix stack %d underflow.\n", stack);
    }
    return false;
  }
  s.current = cur - 1;
  return true;
}

void MultMatrix(int stack, const _mat4& m) {
  if (_mat4* cur = Current(stack)) MultiplyMatrix4(*cur, m, *cur);
}

void MultMatrix3x3(int stack, const _mat4& m) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  _mat4 r;
  Identity(r);
  // r keeps the identity's fourth row and column, so cur x r leaves current's translation column
  // as it was.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) r.m[c * 4 + k] = m.m[c * 4 + k];
  MultiplyMatrix4(*cur, r, *cur);
}

void Translate(int stack, float x, float y, float z) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  float* m = cur->m;
  // Column 3 gains x times column 0 plus y times column 1 plus z times column 2, which is cur x
  // T(x, y, z) without building T; row 3 is included, so non-affine matrices get the full product.
  for (int r = 0; r < 4; ++r) m[12 + r] += m[r] * x + m[4 + r] * y + m[8 + r] * z;
}

void Rotate(int stack, float degrees, float x, float y, float z) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  _mat4 r;
  RotationMatrix(degrees, x, y, z, r);
  MultiplyMatrix4(*cur, r, *cur);
}

void RotateRotationPart(int stack, float degrees, float x, float y, float z) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  _mat4 r;
  RotationMatrix(degrees, x, y, z, r);
  // The rotation has no translation, so the fourth column of the product is current's own.
  float cols[12];
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      // Only k up to 2 is summed: the rotation's fourth row is 0 in these columns, so the k = 3
      // term would add nothing.
      for (int k = 0; k < 3; ++k) sum += cur->m[k * 4 + row] * r.m[c * 4 + k];
      cols[c * 4 + row] = sum;
    }
  // Twelve floats: columns 0 to 2 are replaced and column 3 is not touched.
  std::memcpy(cur->m, cols, sizeof cols);
}

void Ortho(int stack, float left, float right, float bottom, float top, float near_plane, float far_plane) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  if (left == right || bottom == top || near_plane == far_plane) {
    if (!degenerate_ortho_logged) {
      degenerate_ortho_logged = true;
      engine_log("!!!error: Ortho( %g %g %g %g %g %g) has an empty range.\n", left, right, bottom, top, near_plane,
                 far_plane);
    }
    return;
  }
  _mat4 o;
  Identity(o);
  // Example: Ortho(0, 800, 0, 600, -1, 1) gives m[0] = 0.0025, m[10] = -1, m[12] = m[13] = -1 and
  // m[14] = 0, so x = 0 maps to -1 and x = 800 to 1.
  o.m[0] = 2.0f / (right - left);
  o.m[5] = 2.0f / (top - bottom);
  o.m[10] = -2.0f / (far_plane - near_plane);
  o.m[12] = -(right + left) / (right - left);
  o.m[13] = -(top + bottom) / (top - bottom);
  o.m[14] = -(far_plane + near_plane) / (far_plane - near_plane);
  MultiplyMatrix4(*cur, o, *cur);
}

void Frustum(int stack, float left, float right, float bottom, float top, float near_plane, float far_plane) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  // The negated comparisons also refuse NaN near or far values, since every comparison with NaN is
  // false.
  if (left == right || bottom == top || near_plane == far_plane || !(near_plane > 0.0f) || !(far_plane > 0.0f)) {
    if (!degenerate_frustum_logged) {
      degenerate_frustum_logged = true;
      engine_log("!!!error: Frustum( %g %g %g %g %g %g) is degenerate.\n", left, right, bottom, top, near_plane,
                 far_plane);
    }
    return;
  }
  _mat4 f;
  // Zeroed rather than identity: a perspective matrix needs m[15] = 0, so that clip w is -z
  // through m[11].
  std::memset(f.m, 0, sizeof f.m);
  f.m[0] = 2.0f * near_plane / (right - left);
  f.m[5] = 2.0f * near_plane / (top - bottom);
  f.m[8] = (right + left) / (right - left);
  f.m[9] = (top + bottom) / (top - bottom);
  f.m[10] = -(far_plane + near_plane) / (far_plane - near_plane);
  f.m[11] = -1.0f;
  // Example: near 1, far 100 gives m[10] ≈ -1.0202 and m[14] ≈ -2.0202; z = -1 then gets clip z =
  // -1 with w = 1 (depth -1), and z = -100 gets clip z = 100 with w = 100 (depth 1).
  f.m[14] = -2.0f * far_plane * near_plane / (far_plane - near_plane);
  MultiplyMatrix4(*cur, f, *cur);
}

void ReflectByPlane(int stack, float a, float b, float c, float d) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  const float n[3] = {a, b, c};
  _mat4 r;
  Identity(r);
  for (int col = 0; col < 3; ++col) {
    // The upper 3x3 becomes I - 2 n nᵀ and the translation -2 d n. Example: plane (0, 1, 0, -5),
    // that is y = 5, gives m[5] = -1 and m[13] = 10, sending y = 0 to y = 10.
    for (int row = 0; row < 3; ++row) r.m[col * 4 + row] -= 2.0f * n[row] * n[col];
    r.m[12 + col] = -2.0f * d * n[col];
  }
  MultiplyMatrix4(*cur, r, *cur);
}

void LookAtMatrix(int stack, const _vec3& eye, const _vec3& centre, const _vec3& up) {
  _mat4* cur = Current(stack);
  if (!cur) return;
  _vec3 forward, side, true_up, unit_up = up;
  SubVec3(forward, centre, eye);
  NormalizeVec3(forward);
  NormalizeVec3(unit_up);
  // If forward is parallel to up, side is the zero vector and stays zero after NormalizeVec3,
  // which leaves the view matrix degenerate.
  CrossVec3(side, forward, unit_up);
  NormalizeVec3(side);
  CrossVec3(true_up, side, forward);
  _mat4 v;
  Identity(v);
  // The camera axes are written as rows, the transpose of its basis, which for orthonormal axes is
  // the inverse rotation.
  v.m[0] = side.x;
  v.m[4] = side.y;
  v.m[8] = side.z;
  v.m[1] = true_up.x;
  v.m[5] = true_up.y;
  v.m[9] = true_up.z;
  v.m[2] = -forward.x;
  v.m[6] = -forward.y;
  v.m[10] = -forward.z;
  MultiplyMatrix4(*cur, v, *cur);
  // Applied after the rotation on the same stack, giving cur x V x T(-eye), which sends the eye to
  // the origin.
  Translate(stack, -eye.x, -eye.y, -eye.z);
}

int InvertCurrentMatrix(int stack, _mat4& out) {
  _mat4* cur = Current(stack);
  // A bad stack index also returns 0.
  if (!cur) return 0;
  return InvertMatrix4(*cur, out);
}

void EulerToMatrix(float x, float y, float z, _mat4& out) {
  // Built on a local matrix: the result does not depend on how full stack 0 is.
  _mat4 m, r;
  // m = Rz, then Rz x Ry in place, then out = Rz x Ry x Rx, so on a vector the x rotation acts
  // first.
  RotationMatrix(z, 0.0f, 0.0f, 1.0f, m);
  RotationMatrix(y, 0.0f, 1.0f, 0.0f, r);
  MultiplyMatrix4(m, r, m);
  RotationMatrix(x, 1.0f, 0.0f, 0.0f, r);
  MultiplyMatrix4(m, r, out);
}

void MultiplyMatrix4(const _mat4& a, const _mat4& b, _mat4& out) {
  _mat4 p;
  // Entry (row r, column c) is row r of a dotted with column c of b.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      p.m[c * 4 + r] = a.m[r] * b.m[c * 4] + a.m[4 + r] * b.m[c * 4 + 1] + a.m[8 + r] * b.m[c * 4 + 2] +
                       a.m[12 + r] * b.m[c * 4 + 3];
  out = p;
}

int InvertMatrix4(const _mat4& matrix, _mat4& out) {
  const float* m = matrix.m;
  float inv[16];
  // Each inv entry is a signed 3x3 cofactor, stored transposed, so inv is the adjugate of m.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expansion along m's first column against the matching cofactors.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact zero is refused; a nearly singular matrix yields very large entries.
  if (det == 0.0f) return 0;
  const float scale = 1.0f / det;
  // out is written only after every read of m, so it may be the same object as matrix.
  for (int i = 0; i < 16; ++i) out.m[i] = inv[i] * scale;
  return 1;
}

void TransformVec4(const _vec4& v, _vec4& out, const _mat4& matrix) {
  const float* m = matrix.m;
  // Built in a local record so that out may be v, as TransformVec4InPlace needs.
  const _vec4 r = {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                   m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                   m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
  out = r;
}

void TransformPoint4(const _vec3& p, _vec4& out, const _mat4& m) {
  TransformVec4(_vec4{p.x, p.y, p.z, 1.0f}, out, m);
}

void TransformPoint4(const _vec3& p, const _mat4& m, _vec4& out) { TransformPoint4(p, out, m); }

void TransformVec4InPlace(const _mat4& m, _vec4& v) { TransformVec4(v, v, m); }

void TransformPointInPlace(const _mat4& m, _vec3& p) {
  _vec4 r;
  TransformPoint4(p, r, m);
  // w is dropped, so a projective matrix's result is not divided through.
  p = {r.x, r.y, r.z};
}

void TransformPointDouble(const double m[16], _vec3& p) {
  // Sums are formed in double; m's bottom row is not used, so the point is taken as w = 1 with no
  // division.
  const double x = p.x, y = p.y, z = p.z;
  p.x = static_cast<float>(m[0] * x + m[4] * y + m[8] * z + m[12]);
  p.y = static_cast<float>(m[1] * x + m[5] * y + m[9] * z + m[13]);
  p.z = static_cast<float>(m[2] * x + m[6] * y + m[10] * z + m[14]);
}

void RotateVectorInPlace(const _mat4& matrix, _vec3& v) {
  const float* m = matrix.m;
  const _vec3 r = {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z};
  v = r;
}

bool MatrixAxisPoint(const _mat4& m, _vec3& out, int first_element) {
  if (first_element != 0 && first_element != 4 && first_element != 8) {
    if (!bad_axis_element_logged) {
      bad_axis_element_logged = true;
      engine_log("!!!error: MatrixAxisPoint: invalid axis element %d.\n", first_element);
    }
    return false;
  }
  // Example: an identity translated by (1, 2, 3), with element 4, yields (1, 3, 3), one unit along
  // its y axis.
  out = {m.m[12] + m.m[first_element], m.m[13] + m.m[first_element + 1], m.m[14] + m.m[first_element + 2]};
  return true;
}

int UnProject(float window_x, float window_y, float window_z, const _mat4& model_view, const _mat4& projection,
              const int viewport[4], float& out_x, float& out_y, float& out_z) {
  // A zero width or height would divide by zero in the window-to-device mapping below.
  if (viewport[2] == 0 || viewport[3] == 0) return 0;
  _mat4 m;
  // projection x model_view maps object space to clip space; inverting it in place is allowed
  // because InvertMatrix4 reads all of m before writing.
  MultiplyMatrix4(projection, model_view, m);
  if (!InvertMatrix4(m, m)) return 0;
  // Example: viewport (0, 0, 800, 600) and window point (400, 300, 0.5) map to device coordinates
  // (0, 0, 0).
  const _vec4 in = {(window_x - static_cast<float>(viewport[0])) / static_cast<float>(viewport[2]) * 2.0f - 1.0f,
                    (window_y - static_cast<float>(viewport[1])) / static_cast<float>(viewport[3]) * 2.0f - 1.0f,
                    window_z * 2.0f - 1.0f, 1.0f};
  _vec4 r;
  TransformVec4(in, r, m);
  // A point with w = 0 has no finite position.
  if (r.w == 0.0f) return 0;
  out_x = r.x / r.w;
  out_y = r.y / r.w;
  out_z = r.z / r.w;
  return 1;
}
