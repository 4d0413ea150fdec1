/*
 * Finds a planar mirror's world-space plane and sets up the reflected camera that renders its
 * view. UpdatePlane transforms the source mesh's vertex positions by the mesh's global matrix into
 * points, then takes the plane through three finite, non-collinear points among them. SetupView
 * must come after a successful UpdatePlane: it returns false while has_plane is unset. Warnings go
 * through ReportOnce keyed on the mirror, so each appears once per mirror, and the destructor
 * clears those keys with ForgetReports.
 */
#include "scene/mirror.h"

#include <cmath>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/render_list.h"

namespace {

constexpr float kMirrorNear = 0.01f;
constexpr float kMirrorFar = 100.0f;

_vec3 Point(const _vec4& p) { return {p.x, p.y, p.z}; }

bool Finite(const _vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Non-collinear within float precision: the sine of the angle at a is not negligible.
bool SpansPlane(const _vec3& a, const _vec3& b, const _vec3& c) {
  _vec3 ab, ac, n;
  SubVec3(ab, b, a);
  SubVec3(ac, c, a);
  CrossVec3(n, ab, ac);
  const float cross = Dot(n, n);
  const float scale = Dot(ab, ab) * Dot(ac, ac);
  // cross is |ab|²|ac|² sin² of the angle at a, so the test asks for sin² above 1e-10. For
  // example, a=(0,0,0), b=(1,0,0), c=(1,1e-6,0) gives cross 1e-12 against scale about 1, so c is
  // rejected.
  return std::isfinite(cross) && std::isfinite(scale) && cross > 0.0f && cross > 1e-10f * scale;
}

}  // namespace

_mirror::_mirror() : render_list(new _render_list), camera(new _camera) {}

_mirror::~_mirror() {
  ForgetReports(this);
  delete render_list;
  delete camera;
  points.Free();
}

bool _mirror::UpdatePlane(const _mat4& global) {
  if (!source) return has_plane;
  const uint32_t n = source->count;
  // Only a change in vertex count reallocates, so an unchanged mesh reuses the buffer every
  // update.
  if (points.count != n) points.Resize(n);
  // If the buffer is empty after the resize, the previous plane stays in use.
  if (n && !points.data) return has_plane;
  for (uint32_t i = 0; i < n; ++i) {
    const float* p = (*source)[i].position;
    TransformPoint4(_vec3{p[0], p[1], p[2]}, points[i], global);
  }
  // Points 0, 1, 2 as a rule; when those line up, the first point off the line through the
  // first two distinct points (one pass, so large meshes stay cheap).
  if (n >= 3 && Finite(Point(points[0]))) {
    const _vec3 a = Point(points[0]);
    uint32_t i = 1;
    // Finds the first finite point that differs from a; when there is none, i ends at n and the
    // next loop does not run.
    for (; i < n; ++i) {
      const _vec3 b = Point(points[i]);
      if (Finite(b) && (b.x != a.x || b.y != a.y || b.z != a.z)) break;
    }
    for (uint32_t j = i + 1; j < n; ++j) {
      // b stays fixed at points[i]; only c moves on, so one pass is enough.
      const _vec3 b = Point(points[i]), c = Point(points[j]);
      if (!Finite(c) || !SpansPlane(a, b, c)) continue;
      ComputeTrianglePlane(plane, a, b, c);
      has_plane = true;
      return true;
    }
  }
  if (ReportOnce(this, "collinear mirror"))
    engine_log("!warning: mirror of %u vertices spans no plane; its last plane is kept.\n", n);
  return false;
}

bool _mirror::SetupView() {
  if (parameters[0] == 0.0f && parameters[1] == 0.0f) {
    // Once per mirror, not every frame.
    if (ReportOnce(this, "zero mirror parameters"))
      engine_log("!warning: mirror( %g %g %g %g) has zero mirror parameters.", plane.a, plane.b, plane.c, plane.d);
  }
  if (!has_plane) return false;
  const float width = static_cast<float>(screen_size.width);
  const float height = static_cast<float>(screen_size.height);
  // A zero-sized screen falls back to aspect 1 so there is no division by zero.
  const float aspect = width > 0.0f && height > 0.0f ? width / height : 1.0f;
  camera->SetPerspective(global_parameters.f[24], aspect, kMirrorNear, kMirrorFar, -1);
  // The main camera's placement must be set before Reflect, because Reflect mirrors that placement
  // about the plane.
  camera->SetMatrix(main_camera.placement);
  camera->Reflect(plane.a, plane.b, plane.c, plane.d);
  camera->LoadMatrices();
  camera->UpdateFrustum();
  return true;
}
