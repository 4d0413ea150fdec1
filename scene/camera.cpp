/*
 * Keeps one camera's placement, projections and derived matrices, and pushes them onto the
 * engine's matrix stacks. The projection setters check their inputs, build every derived value
 * into a staging record and write the camera only when all of it is finite, so a refused call
 * leaves the camera as it was. UpdateView turns the placement into the view matrices; SetStereo,
 * Reflect and GetCornerRays then read near_plane, fov, aspect, placement and orientation_view, so
 * they need a projection set and the view updated first. Faults that would repeat every frame are
 * logged once per cause for the whole program.
 */
#include "scene/camera.h"

#include <cmath>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/mesh_vertex.h"

_camera main_camera;

namespace {

constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;

// Faults that a caller would repeat every frame are reported once per cause.
enum _camera_fault : int {
  FAULT_NOT_FINITE,
  FAULT_ASPECT,
  FAULT_NEAR,
  FAULT_FAR,
  FAULT_DEPTH_RANGE,
  FAULT_FOV,
  FAULT_WIDTH,
  FAULT_STEREO_PROJECTION,
  FAULT_STEREO_FOCAL,
  FAULT_EYE,
  FAULT_CUBE_FACE,
  FAULT_CLIP_PLANE,
  FAULT_CORNER_RAYS,
  // Sizes fault_logged; a new cause must sit above it.
  FAULT_COUNT
};
// Shared by every _camera and never reset, so once a cause is logged it stays silent for all
// cameras.
bool fault_logged[FAULT_COUNT] = {};

// True only on the first report of a cause; later calls just return false.
bool FirstReport(_camera_fault fault) {
  if (fault_logged[fault]) return false;
  fault_logged[fault] = true;
  return true;
}

bool Finite(float v) { return std::isfinite(v); }

bool Finite(const _mat4& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

_mat4 Identity() {
  _mat4 m;
  LoadIdentity4x4(m.m);
  return m;
}

// glFrustum.
_mat4 FrustumMatrix(float l, float r, float b, float t, float n, float f) {
  _mat4 m = {};
  m.m[0] = 2.0f * n / (r - l);
  m.m[5] = 2.0f * n / (t - b);
  m.m[8] = (r + l) / (r - l);
  m.m[9] = (t + b) / (t - b);
  m.m[10] = -(f + n) / (f - n);
  // Column-major: this entry puts -z_view into w, which gives the perspective divide.
  m.m[11] = -1.0f;
  m.m[14] = -2.0f * f * n / (f - n);
  return m;
}

// The same frustum with the far plane at infinity.
_mat4 FarlessMatrix(float l, float r, float b, float t, float n) {
  _mat4 m = {};
  m.m[0] = 2.0f * n / (r - l);
  m.m[5] = 2.0f * n / (t - b);
  m.m[8] = (r + l) / (r - l);
  m.m[9] = (t + b) / (t - b);
  // These are the limits of FrustumMatrix as f grows: -(f+n)/(f-n) tends to -1 and -2fn/(f-n)
  // tends to -2n, so with n = 1 entry 14 is -2.
  m.m[10] = -1.0f;
  m.m[11] = -1.0f;
  m.m[14] = -2.0f * n;
  return m;
}

// glOrtho.
_mat4 OrthoMatrix(float l, float r, float b, float t, float n, float f) {
  _mat4 m = Identity();
  m.m[0] = 2.0f / (r - l);
  m.m[5] = 2.0f / (t - b);
  m.m[10] = -2.0f / (f - n);
  m.m[12] = -(r + l) / (r - l);
  m.m[13] = -(t + b) / (t - b);
  m.m[14] = -(f + n) / (f - n);
  return m;
}

// rotation x translation(-eye).
_mat4 ViewFrom(const _mat4& rotation, const _vec3& eye) {
  _mat4 t = Identity();
  t.m[12] = -eye.x;
  t.m[13] = -eye.y;
  t.m[14] = -eye.z;
  _mat4 v;
  // Translation is applied first, so points move to the eye before they are rotated.
  MultiplyMatrix4(rotation, t, v);
  return v;
}

// One column of a column-major matrix; column 3 is the translation.
_vec3 Axis(const _mat4& m, int column) { return {m.m[column * 4], m.m[column * 4 + 1], m.m[column * 4 + 2]}; }

// Zero maps to 0, which keeps the clip corner on the axis.
float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Shared checks of both projection kinds; logs the first failing cause once.
bool ProjectionInputsUsable(float size, float aspect, float n, float f, bool perspective) {
  // The checks run in order and only the first failing one is reported.
  if (!Finite(size) || !Finite(aspect) || !Finite(n) || !Finite(f)) {
    if (FirstReport(FAULT_NOT_FINITE))
      engine_log("!!!error: camera: projection values are not finite, projection kept.\n");
    return false;
  }
  // The aspect ratio divides the vertical extent.
  if (!(aspect > 0.0f)) {
    if (FirstReport(FAULT_ASPECT))
      engine_log("!!!error: camera: aspect ratio %g is not positive, projection kept.\n", aspect);
    return false;
  }
  if (perspective && !(n > 0.0f)) {
    if (FirstReport(FAULT_NEAR))
      engine_log("!!!error: camera: near distance %g is not positive, projection kept.\n", n);
    return false;
  }
  if (perspective && !(f > 0.0f)) {
    if (FirstReport(FAULT_FAR)) engine_log("!!!error: camera: far distance %g is not positive, projection kept.\n", f);
    return false;
  }
  // Equal distances would divide by f - n = 0.
  if (n == f) {
    if (FirstReport(FAULT_DEPTH_RANGE))
      engine_log("!!!error: camera: near and far distances are both %g, projection kept.\n", n);
    return false;
  }
  // The half angle goes through tan, which is infinite at 90 degrees, so 180 must be excluded.
  if (perspective && !(size > 0.0f && size < 180.0f)) {
    if (FirstReport(FAULT_FOV))
      engine_log("!!!error: camera: field of view %g is not between 0 and 180 degrees, projection kept.\n", size);
    return false;
  }
  if (!perspective && size == 0.0f) {
    if (FirstReport(FAULT_WIDTH)) engine_log("!!!error: camera: view width is zero, projection kept.\n");
    return false;
  }
  return true;
}

// Everything a Set call writes, committed only when all of it is finite.
struct _projection_set {
  _mat4 projection;
  _mat4 farless;
  float depth_terms[2];
  float half_width, half_height;

  // Valid but extreme inputs can still overflow, for example a huge far distance; this catches any
  // infinity or NaN produced.
  bool AllFinite() const {
    return ::Finite(projection) && ::Finite(farless) && std::isfinite(depth_terms[0]) &&
           std::isfinite(depth_terms[1]) && std::isfinite(half_width) && std::isfinite(half_height);
  }
};

bool Commit(_camera& camera, const _projection_set& set, float size, float aspect, float n, float f) {
  if (!set.AllFinite()) {
    if (FirstReport(FAULT_NOT_FINITE))
      engine_log("!!!error: camera: projection values are not finite, projection kept.\n");
    return false;
  }
  // Nothing is written before the check above passes, so a failed Set keeps every field consistent
  // with the previous projection.
  camera.fov = size;
  camera.aspect = aspect;
  camera.near_plane = n;
  camera.far_plane = f;
  camera.depth_terms[0] = set.depth_terms[0];
  camera.depth_terms[1] = set.depth_terms[1];
  camera.near_copy = n;
  camera.far_copy = f;
  camera.near_half_width = set.half_width;
  camera.near_half_height = set.half_height;
  camera.projection = set.projection;
  camera.farless_projection = set.farless;
  return true;
}

}  // namespace

bool _camera::SetPerspective(float fov_degrees, float aspect_ratio, float near_distance, float far_distance,
                             int quadrant) {
  if (!ProjectionInputsUsable(fov_degrees, aspect_ratio, near_distance, far_distance, true)) return false;
  // c is the half width of the near rectangle: fov 90 and near 1 give tan 45° = 1, so c = 1;
  // aspect 2 then gives top = 0.5.
  const float c = near_distance * std::tan(fov_degrees * 0.5f * kDegreesToRadians);
  float right = c, left = -c, top = c / aspect_ratio, bottom = -c / aspect_ratio;
  // Hemicube side faces render half a frustum.
  switch (quadrant) {
    // Example: quadrant 0 keeps the rectangle from bottom 0 to top 0.5, the upper half.
    case 0: bottom = 0.0f; break;
    case 1: top = 0.0f; break;
    case 2: left = 0.0f; break;
    case 3: right = 0.0f; break;
    default: break;
  }
  _projection_set set;
  set.projection = FrustumMatrix(left, right, bottom, top, near_distance, far_distance);
  set.farless = FarlessMatrix(left, right, bottom, top, near_distance);
  // With near 1 and far 101: 101/100 = 1.01 and 101/(1 - 101) = -1.01.
  set.depth_terms[0] = far_distance / (far_distance - near_distance);
  set.depth_terms[1] = near_distance * far_distance / (near_distance - far_distance);
  set.half_width = right;
  set.half_height = top;
  return Commit(*this, set, fov_degrees, aspect_ratio, near_distance, far_distance);
}

bool _camera::SetOrthographic(float width, float aspect_ratio, float near_distance, float far_distance) {
  if (!ProjectionInputsUsable(width, aspect_ratio, near_distance, far_distance, false)) return false;
  // Width 10 and aspect 2 give right 5 and top 2.5.
  const float right = width * 0.5f, left = -right, top = right / aspect_ratio, bottom = -top;
  _projection_set set;
  set.projection = OrthoMatrix(left, right, bottom, top, near_distance, far_distance);
  set.farless = FarlessMatrix(left, right, bottom, top, near_distance);
  set.depth_terms[0] = far_distance / (far_distance - near_distance);
  set.depth_terms[1] = near_distance * far_distance / (near_distance - far_distance);
  set.half_width = right;
  set.half_height = top;
  return Commit(*this, set, width, aspect_ratio, near_distance, far_distance);
}

// UpdateView must follow every placement change, or view and orientation_view keep the old
// placement.
void _camera::SetMatrix(const _mat4& new_placement) {
  placement = new_placement;
  UpdateView();
}

void _camera::SetOrientationPosition(const _mat4& new_placement, float x, float y, float z) {
  placement = new_placement;
  placement.m[12] = x;
  placement.m[13] = y;
  placement.m[14] = z;
  UpdateView();
}

void _camera::UpdateView() {
  // Placement columns: 0 forward, 1 left, 2 up, 3 eye position.
  const _vec3 forward = Axis(placement, 0), left = Axis(placement, 1), up = Axis(placement, 2);
  _mat4& o = orientation_view;
  o = Identity();
  // Rows: right = -left, up, back = -forward.
  o.m[0] = -left.x;
  o.m[4] = -left.y;
  o.m[8] = -left.z;
  o.m[1] = up.x;
  o.m[5] = up.y;
  o.m[9] = up.z;
  o.m[2] = -forward.x;
  o.m[6] = -forward.y;
  o.m[10] = -forward.z;
  view = ViewFrom(orientation_view, Axis(placement, 3));
}

void _camera::LoadMatrices() {
  // The sky's pair: no far plane and no translation, so the sky sits at infinity.
  MultiplyMatrix4(farless_projection, orientation_view, sky_view_projection);
  // Afterwards the stacks hold the sky's pair, not the camera's full projection and view.
  LoadMatrix(MATRIX_STACK_PROJECTION, farless_projection);
  LoadMatrix(MATRIX_STACK_VIEW, orientation_view);
}

void _camera::UpdateFrustum() {
  LoadMatrix(MATRIX_STACK_PROJECTION, projection);
  LoadMatrix(MATRIX_STACK_VIEW, view);
  MultiplyMatrix4(projection, view, view_projection);
  // The planes come out of the combined matrix, so the projection must be loaded before
  // view_projection is multiplied.
  ExtractFrustumPlanes(frustum, view_projection);
  // Visibility counts everything in front of the eye, up to the near plane.
  frustum[5].d -= near_plane;
}

bool _camera::SetStereo(float focal, float separation) {
  // focal divides the frustum shift below, so zero is refused.
  if (!Finite(focal) || !Finite(separation) || focal == 0.0f) {
    if (FirstReport(FAULT_STEREO_FOCAL))
      engine_log("!!!error: camera: stereo focal distance %g or eye separation %g unusable, eye views kept.\n", focal,
                 separation);
    return false;
  }
  // These reuse fov, near_plane and aspect from the last projection Set call.
  const float c = near_plane * std::tan(fov * 0.5f * kDegreesToRadians);
  // Frustum shift at the near plane: near 1, separation 0.06 and focal 3 give s = 1 × 0.03 / 3 =
  // 0.01.
  const float s = near_plane * (separation * 0.5f) / focal;
  const float top = c / aspect;
  _mat4 projections[2];
  // Eye 0 sits to the left, so its frustum shifts right by s and eye 1's left by s: the axis
  // point at the focal distance then lands on the screen centre in both eyes.
  projections[0] = FrustumMatrix(-c + s, c + s, -top, top, near_plane, far_plane);
  projections[1] = FrustumMatrix(-c - s, c - s, -top, top, near_plane, far_plane);
  // The checks run after the matrices are built, so a failure leaves every stereo field untouched.
  const bool usable = near_plane > 0.0f && far_plane > 0.0f && near_plane != far_plane && aspect > 0.0f &&
                      fov > 0.0f && fov < 180.0f && Finite(projections[0]) && Finite(projections[1]);
  if (!usable) {
    if (FirstReport(FAULT_STEREO_PROJECTION))
      engine_log("!!!error: camera: stereo needs a perspective projection, eye views kept.\n");
    return false;
  }
  focal_distance = focal;
  eye_separation = separation;
  eye_projections[0] = projections[0];
  eye_projections[1] = projections[1];
  const _vec3 position = Axis(placement, 3), left = Axis(placement, 1);
  _vec3 eye;
  // Eye 0 is the position plus half the separation along the placement's left axis; eye 1 uses the
  // negated offset.
  MulAddVec3(eye, position, left, separation * 0.5f);
  eye_views[0] = ViewFrom(orientation_view, eye);
  MulAddVec3(eye, position, left, -separation * 0.5f);
  eye_views[1] = ViewFrom(orientation_view, eye);
  return true;
}

void _camera::LoadEye(int eye) {
  // Only eyes 0 and 1 have matrices.
  if (eye < 0 || eye > 1) {
    if (FirstReport(FAULT_EYE)) engine_log("!!!error: camera: invalid eye %d.\n", eye);
    return;
  }
  LoadMatrix(MATRIX_STACK_PROJECTION, eye_projections[eye]);
  LoadMatrix(MATRIX_STACK_VIEW, eye_views[eye]);
  MultiplyMatrix4(eye_projections[eye], eye_views[eye], view_projection);
  // The sky follows the eye's off-axis frustum, or both eyes would see it at screen depth.
  _mat4 farless = eye_projections[eye];
  // These are the same far-plane limits as FarlessMatrix, while entry 8 keeps the eye's off-axis
  // shift.
  farless.m[10] = -1.0f;
  farless.m[14] = -2.0f * near_plane;
  MultiplyMatrix4(farless, orientation_view, sky_view_projection);
}

void _camera::Reflect(float a, float b, float c, float d) {
  const _vec3 n = {a, b, c};
  const float nv[3] = {a, b, c};
  // I - 2 n n^T with translation -2 d n, as ReflectByPlane builds it on a stack.
  _mat4 reflection = Identity();
  for (int col = 0; col < 3; ++col) {
    // For the plane z = 0, given as (0, 0, 1, 0), entry 10 becomes 1 - 2 = -1, which flips z.
    for (int row = 0; row < 3; ++row) reflection.m[col * 4 + row] -= 2.0f * nv[row] * nv[col];
    reflection.m[12 + col] = -2.0f * d * nv[col];
  }
  _vec3 position = Axis(placement, 3);
  // The reflection is applied to the world first and the result is viewed from the unreflected
  // eye; orientation_view is reflected the same way.
  MultiplyMatrix4(ViewFrom(orientation_view, position), reflection, view);
  MultiplyMatrix4(orientation_view, reflection, orientation_view);

  // p - 2(n·p + d)n: with the plane z = 0, an eye at z = 5 moves to z = -5.
  MulAddVec3(position, position, n, -2.0f * (Dot(n, position) + d));
  placement.m[12] = position.x;
  placement.m[13] = position.y;
  placement.m[14] = position.z;

  // The reflected eye must lie on the negative side, so that the near plane keeps the room in
  // front of the mirror and drops what lies behind it.
  const float side = Dot(n, position) + d < 0.0f ? 1.0f : -1.0f;
  const float world_plane[4] = {side * a, side * b, side * c, side * d};
  _mat4 inverse_view;
  bool applied = false;
  // A singular view has no inverse; the projection then keeps its plain near plane.
  if (InvertMatrix4(view, inverse_view)) {
    // Planes go through the inverse transpose: row vector C x inverse(view).
    float p[4];
    for (int col = 0; col < 4; ++col) {
      p[col] = 0.0f;
      for (int row = 0; row < 4; ++row) p[col] += world_plane[row] * inverse_view.m[col * 4 + row];
    }
    // The oblique plane is written into the camera's projection itself and stays there until the
    // next SetPerspective or SetOrthographic.
    applied = ApplyObliqueClipPlane(projection, _plane{p[0], p[1], p[2], p[3]});
  }
  if (!applied && FirstReport(FAULT_CLIP_PLANE))
    engine_log("!!!error: camera: mirror clip plane (%g %g %g %g) cannot be applied, plain near plane kept.\n", a,
               b, c, d);
  LoadMatrix(MATRIX_STACK_PROJECTION, projection);
  LoadMatrix(MATRIX_STACK_VIEW, view);
}

bool _camera::ApplyObliqueClipPlane(_mat4& perspective, const _plane& clip_plane) {
  float* p = perspective.m;
  // These three entries are divisors below.
  if (p[0] == 0.0f || p[5] == 0.0f || p[14] == 0.0f) return false;
  // The corner of the view volume opposite the plane, in view space.
  const float q[4] = {(Sign(clip_plane.a) + p[8]) / p[0], (Sign(clip_plane.b) + p[9]) / p[5], -1.0f,
                      (1.0f + p[10]) / p[14]};
  const float dot = clip_plane.a * q[0] + clip_plane.b * q[1] + clip_plane.c * q[2] + clip_plane.d * q[3];
  // A dot of zero gives an infinite k, which the finiteness check below refuses before anything is
  // written.
  const float k = 2.0f / dot;
  const float row[4] = {k * clip_plane.a, k * clip_plane.b, k * clip_plane.c + 1.0f, k * clip_plane.d};
  for (float v : row)
    if (!std::isfinite(v)) return false;
  // Entries 2, 6, 10 and 14 are row 2 of the column-major matrix, the row that produces clip z.
  p[2] = row[0];
  p[6] = row[1];
  p[10] = row[2];
  p[14] = row[3];
  return true;
}

bool _camera::SetCubeFace(int face, float x, float y, float z) {
  // Orientation view rows 0, 1, 2 of each face: right, up, back (the GL cube map layout).
  static const float kFaces[6][9] = {
      {0, 0, -1, 0, -1, 0, -1, 0, 0},  // +X
      {0, 0, 1, 0, -1, 0, 1, 0, 0},    // -X
      {1, 0, 0, 0, 0, 1, 0, -1, 0},    // +Y
      {1, 0, 0, 0, 0, -1, 0, 1, 0},    // -Y
      {1, 0, 0, 0, -1, 0, 0, 0, -1},   // +Z
      {-1, 0, 0, 0, -1, 0, 0, 0, 1},   // -Z
  };
  if (face < 0 || face > 5) {
    if (FirstReport(FAULT_CUBE_FACE)) engine_log("!!!error: camera: invalid cube face %d.\n", face);
    return false;
  }
  const float* rows = kFaces[face];
  orientation_view = Identity();
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) orientation_view.m[col * 4 + r] = rows[r * 3 + col];
  // The placement keeps the camera's own axes (forward = -back, left = -right, up), so that
  // UpdateView and the world corner rays agree with the face.
  placement = Identity();
  for (int k = 0; k < 3; ++k) {
    placement.m[k] = -rows[6 + k];
    placement.m[4 + k] = -rows[k];
    placement.m[8 + k] = rows[3 + k];
  }
  placement.m[12] = x;
  placement.m[13] = y;
  placement.m[14] = z;
  // The view is built here directly; UpdateView would derive the same orientation from the
  // placement written above.
  view = ViewFrom(orientation_view, {x, y, z});
  return true;
}

bool _camera::GetCornerRays(_mesh_vertex vertices[4], bool world) const {
  // Tangents of the half angles: near 1, half width 1 and half height 0.5 give sx = 1 and sy =
  // 0.5. A zero near distance yields infinity or NaN, which the check below catches.
  const float sx = near_half_width / near_plane, sy = near_half_height / near_plane;
  if (!(near_plane > 0.0f) || !Finite(sx) || !Finite(sy)) {
    if (FirstReport(FAULT_CORNER_RAYS))
      engine_log("!!!error: camera: corner rays need a positive near distance (%g), rays not written.\n",
                 near_plane);
    return false;
  }
  // View-space axes: forward -z, right +x, up +y.
  _vec3 forward = {0.0f, 0.0f, -1.0f}, right = {1.0f, 0.0f, 0.0f}, up = {0.0f, 1.0f, 0.0f};
  if (world) {
    forward = Axis(placement, 0);
    // The placement stores left, so right is its negation.
    ScaleVec3(right, Axis(placement, 1), -1.0f);
    up = Axis(placement, 2);
  }
  // Triangle-strip order: left-bottom, right-bottom, left-top, right-top.
  static const float kCorners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    _vec3 ray;
    // ray = forward + right × cx × sx + up × cy × sy. In view space the left-bottom corner of the
    // example above is (-1, -0.5, -1).
    MulAddVec3(ray, forward, right, kCorners[i][0] * sx);
    MulAddVec3(ray, ray, up, kCorners[i][1] * sy);
    vertices[i].position[0] = ray.x;
    vertices[i].position[1] = ray.y;
    vertices[i].position[2] = ray.z;
  }
  return true;
}
