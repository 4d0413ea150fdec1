#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/mesh_vertex.h"
#include "support/harness.h"
#include "support/matrices.h"

namespace {

using tamber_test::MatricesNear;

constexpr float kPi = 3.14159265358979323846f;

::testing::AssertionResult VecNear(const _vec3& a, const _vec3& b, float tolerance = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

bool AllFinite(const _camera& camera) {
  const float* f = reinterpret_cast<const float*>(&camera);
  for (size_t i = 0; i < sizeof(_camera) / sizeof(float); ++i)
    if (!std::isfinite(f[i])) return false;
  return true;
}

_vec4 Clip(const _mat4& m, const _vec3& p) {
  _vec4 out;
  TransformPoint4(p, out, m);
  return out;
}

_vec3 Ndc(const _mat4& m, const _vec3& p) {
  const _vec4 c = Clip(m, p);
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

_vec3 Transform(const _mat4& m, const _vec3& p) {
  _vec3 out = p;
  TransformPointInPlace(m, out);
  return out;
}

_vec3 Column(const _mat4& m, int c) { return {m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]}; }

// pos + f X + l Y + u Z of a placement.
_vec3 Local(const _mat4& placement, float f, float l, float u) {
  _vec3 p = Column(placement, 3);
  MulAddVec3(p, p, Column(placement, 0), f);
  MulAddVec3(p, p, Column(placement, 1), l);
  MulAddVec3(p, p, Column(placement, 2), u);
  return p;
}

_mat4 Placement(float rx, float ry, float rz, const _vec3& position) {
  _mat4 m;
  EulerToMatrix(rx, ry, rz, m);
  m.m[12] = position.x;
  m.m[13] = position.y;
  m.m[14] = position.z;
  return m;
}

_mat4 Product(const _mat4& a, const _mat4& b) {
  _mat4 out;
  MultiplyMatrix4(a, b, out);
  return out;
}

_mat4 HandFarless(float l, float r, float b, float t, float n) {
  return {{2 * n / (r - l), 0, 0, 0, 0, 2 * n / (t - b), 0, 0, (r + l) / (r - l), (t + b) / (t - b), -1, -1, 0, 0,
           -2 * n, 0}};
}

_mat4 GlMatrix(const std::function<void()>& build) {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  build();
  _mat4 out;
  glGetFloatv(GL_PROJECTION_MATRIX, out.m);
  glPopMatrix();
  return out;
}

// ---- projections ----

struct PerspectiveCase {
  float fov, aspect, near_plane, far_plane;
  int quadrant;
  float left, right, bottom, top;
};

TEST(Camera, PerspectiveMatchesFixedFunctionFrustum) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  const float c60 = 0.1f * std::tan(30.0f * kPi / 180.0f);
  const PerspectiveCase cases[] = {
      {90, 1, 1, 100, -1, -1, 1, -1, 1},
      {90, 2, 0.5f, 50, -1, -0.5f, 0.5f, -0.25f, 0.25f},
      {60, 1.6f, 0.1f, 1000, -1, -c60, c60, -c60 / 1.6f, c60 / 1.6f},
      {90, 1, 1, 100, 0, -1, 1, 0, 1},  // bottom half removed
      {90, 1, 1, 100, 1, -1, 1, -1, 0},
      {90, 1, 1, 100, 2, 0, 1, -1, 1},
      {90, 1, 1, 100, 3, -1, 0, -1, 1},
      {120, 0.75f, 2, 10, -7, -2 * std::sqrt(3.0f), 2 * std::sqrt(3.0f), -2 * std::sqrt(3.0f) / 0.75f,
       2 * std::sqrt(3.0f) / 0.75f},
  };
  for (const PerspectiveCase& k : cases) {
    SCOPED_TRACE(::testing::Message() << "fov " << k.fov << " quadrant " << k.quadrant);
    _camera camera;
    ASSERT_TRUE(camera.SetPerspective(k.fov, k.aspect, k.near_plane, k.far_plane, k.quadrant));
    const _mat4 gl = GlMatrix([&] { glFrustum(k.left, k.right, k.bottom, k.top, k.near_plane, k.far_plane); });
    EXPECT_TRUE(MatricesNear(camera.projection, gl));
    EXPECT_TRUE(MatricesNear(camera.farless_projection, HandFarless(k.left, k.right, k.bottom, k.top, k.near_plane)));
    EXPECT_NEAR(camera.near_half_width, k.right, 1e-6f);
    EXPECT_NEAR(camera.near_half_height, k.top, 1e-6f);
    EXPECT_FLOAT_EQ(camera.depth_terms[0], k.far_plane / (k.far_plane - k.near_plane));
    EXPECT_FLOAT_EQ(camera.depth_terms[1], k.near_plane * k.far_plane / (k.near_plane - k.far_plane));
    EXPECT_EQ(camera.near_copy, k.near_plane);
    EXPECT_EQ(camera.far_copy, k.far_plane);
    EXPECT_EQ(camera.fov, k.fov);
    EXPECT_EQ(camera.aspect, k.aspect);
  }
}

TEST(Camera, OrthographicMatchesFixedFunctionOrtho) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  struct Case {
    float width, aspect, near_plane, far_plane;
  };
  const Case cases[] = {{10, 1, 0, 100}, {4, 2, -5, 5}, {7, 0.5f, 1, 30}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << k.width);
    _camera camera;
    ASSERT_TRUE(camera.SetOrthographic(k.width, k.aspect, k.near_plane, k.far_plane));
    const float r = k.width / 2, t = r / k.aspect;
    const _mat4 gl = GlMatrix([&] { glOrtho(-r, r, -t, t, k.near_plane, k.far_plane); });
    EXPECT_TRUE(MatricesNear(camera.projection, gl));
    EXPECT_TRUE(MatricesNear(camera.farless_projection, HandFarless(-r, r, -t, t, k.near_plane)));
    EXPECT_FLOAT_EQ(camera.near_half_width, r);
    EXPECT_FLOAT_EQ(camera.near_half_height, t);
    EXPECT_EQ(camera.fov, k.width);
    EXPECT_TRUE(AllFinite(camera));
  }
}

// ---- placement and view ----

TEST(Camera, ViewFollowsForwardLeftUpPlacement) {
  _camera camera;
  _mat4 identity;
  LoadIdentity4x4(identity.m);
  camera.SetMatrix(identity);
  EXPECT_TRUE(VecNear(Transform(camera.view, {1, 0, 0}), {0, 0, -1}));
  EXPECT_TRUE(VecNear(Transform(camera.view, {0, 1, 0}), {-1, 0, 0}));
  EXPECT_TRUE(VecNear(Transform(camera.view, {0, 0, 1}), {0, 1, 0}));

  const _mat4 placement = Placement(10, -20, 35, {0, 0, 0});
  const _vec3 position = {3, -4, 5};
  camera.SetOrientationPosition(placement, position.x, position.y, position.z);
  EXPECT_TRUE(VecNear(Column(camera.placement, 3), position, 0));
  _mat4 placed = placement;
  placed.m[12] = position.x;
  placed.m[13] = position.y;
  placed.m[14] = position.z;
  EXPECT_TRUE(VecNear(Transform(camera.view, position), {0, 0, 0}));
  EXPECT_TRUE(VecNear(Transform(camera.view, Local(placed, 1, 0, 0)), {0, 0, -1}));
  EXPECT_TRUE(VecNear(Transform(camera.view, Local(placed, 0, 1, 0)), {-1, 0, 0}));
  EXPECT_TRUE(VecNear(Transform(camera.view, Local(placed, 0, 0, 1)), {0, 1, 0}));
  // The orientation view is the same rotation without the translation.
  EXPECT_TRUE(VecNear(Column(camera.orientation_view, 3), {0, 0, 0}, 0));
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(VecNear(Column(camera.orientation_view, c), Column(camera.view, c), 0));

  // gluLookAt along the forward axis with Z up gives the same view.
  _vec3 centre;
  AddVec3(centre, position, Column(placement, 0));
  const _vec3 up = Column(placement, 2);
  ASSERT_TRUE(PushMatrix(6));
  LoadIdentity(6);
  LookAtMatrix(6, position, centre, up);
  _mat4 look_at;
  GetMatrix(6, look_at);
  PopMatrix(6);
  EXPECT_TRUE(MatricesNear(camera.view, look_at));

  _camera moved;
  moved.SetMatrix(placed);
  EXPECT_TRUE(MatricesNear(moved.view, camera.view, 0));
}

TEST(Camera, LoadMatricesLoadsTheSkyPairAndUpdateFrustumTheFullPair) {
  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(70, 1.6f, 0.2f, 300, -1));
  camera.SetMatrix(Placement(5, 15, -40, {7, 8, 9}));
  const _mat4 junk = {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};
  for (int pass = 0; pass < 2; ++pass) {
    LoadMatrix(MATRIX_STACK_VIEW, junk);
    LoadMatrix(MATRIX_STACK_PROJECTION, junk);
    if (pass == 0)
      camera.LoadMatrices();
    else
      camera.UpdateFrustum();
    _mat4 stack_view, stack_projection;
    GetMatrix(MATRIX_STACK_VIEW, stack_view);
    GetMatrix(MATRIX_STACK_PROJECTION, stack_projection);
    EXPECT_TRUE(MatricesNear(stack_view, pass == 0 ? camera.orientation_view : camera.view, 0)) << "pass " << pass;
    EXPECT_TRUE(MatricesNear(stack_projection, pass == 0 ? camera.farless_projection : camera.projection, 0))
        << "pass " << pass;
  }
  EXPECT_TRUE(MatricesNear(camera.view_projection, Product(camera.projection, camera.view)));
  EXPECT_TRUE(MatricesNear(camera.sky_view_projection, Product(camera.farless_projection, camera.orientation_view)));

  // The sky sits at infinity: moving the eye does not move it.
  _camera moved = camera;
  moved.SetOrientationPosition(camera.placement, -100, 50, 3);
  moved.LoadMatrices();
  EXPECT_TRUE(MatricesNear(moved.sky_view_projection, camera.sky_view_projection, 0));
}

TEST(Camera, FrustumPlanesClassifyPoints) {
  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(90, 1.5f, 0.5f, 100, -1));
  const _mat4 placement = Placement(0, 0, 30, {1, 2, 3});
  camera.SetMatrix(placement);
  camera.UpdateFrustum();
  // forward, left, up offsets; the plane expected to reject the point, or -1 for inside.
  struct Case {
    float f, l, u;
    int outside_plane;
  };
  const Case cases[] = {
      {10, 0, 0, -1},   {10, 9, 0, -1},   {10, -9, 0, -1},   {10, 0, 6, -1},   {10, 0, -6, -1},
      {0.25f, 0, 0, -1},  // between the eye and the near plane: kept
      {10, 11, 0, 0},   {10, -11, 0, 1},  {10, 0, -7, 2},    {10, 0, 7, 3},    {101, 0, 0, 4},
      {-1, 0, 0, 5},
  };
  for (const Case& k : cases) {
    const _vec3 p = Local(placement, k.f, k.l, k.u);
    SCOPED_TRACE(::testing::Message() << "point " << k.f << " " << k.l << " " << k.u);
    EXPECT_EQ(PointInPlanes(camera.frustum, 6, p, 0.0f), k.outside_plane < 0);
    if (k.outside_plane >= 0) {
      EXPECT_GT(PlaneDistance(camera.frustum[k.outside_plane], p), 0.0f);
    } else {
      for (int i = 0; i < 6; ++i) EXPECT_LE(PlaneDistance(camera.frustum[i], p), 0.0f) << "plane " << i;
    }
  }
  EXPECT_NEAR(PlaneDistance(camera.frustum[5], Column(placement, 3)), 0.0f, 1e-5f);
}

// ---- mirrors ----

TEST(Camera, ReflectMirrorsTheEyeAndClipsBehindTheMirror) {
  struct Case {
    const char* name;
    _mat4 placement;
    float a, b, c, d;
    _vec3 reflected_eye;
    _vec3 kept, clipped;  // both inside the reflected view's side frustum
  };
  const Case cases[] = {
      {"floor z = 0", Placement(0, 0, 0, {0, 0, 2}), 0, 0, 1, 0, {0, 0, -2}, {5, 0.5f, 1}, {5, -0.5f, -1}},
      // Wall x = 10 facing the camera: -x + 10 = 0.
      {"wall x = 10", Placement(0, 0, 0, {0, 1, 0}), -1, 0, 0, 10, {20, 1, 0}, {6, 1.5f, 0.5f}, {13, 0.5f, -0.5f}},
      {"tilted", Placement(0, 20, 10, {0, 0, 3}), 0, 0.6f, 0.8f, 0.5f, {0, -3.48f, -1.64f}, {6, 1, 2}, {6, -2, -3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    _camera original;
    ASSERT_TRUE(original.SetPerspective(100, 1, 0.1f, 100, -1));
    original.SetMatrix(k.placement);
    _camera mirror = original;
    mirror.Reflect(k.a, k.b, k.c, k.d);
    EXPECT_TRUE(VecNear(Column(mirror.placement, 3), k.reflected_eye, 1e-5f));
    ASSERT_TRUE(AllFinite(mirror));

    // The reflected view sees a point where the original sees its mirror image.
    const _vec3 n = {k.a, k.b, k.c};
    for (const _vec3& p : {k.kept, k.clipped}) {
      _vec3 image;
      MulAddVec3(image, p, n, -2.0f * (Dot(n, p) + k.d));
      EXPECT_TRUE(VecNear(Transform(mirror.view, p), Transform(original.view, image), 1e-4f));
    }
    // The reflected eye is the view's origin.
    EXPECT_TRUE(VecNear(Transform(mirror.view, k.reflected_eye), {0, 0, 0}, 1e-4f));

    // The near plane is the mirror: z + w is a positive multiple of the plane's value.
    const _mat4 vp = Product(mirror.projection, mirror.view);
    const _vec4 kept = Clip(vp, k.kept), clipped = Clip(vp, k.clipped);
    EXPECT_GE(kept.z, -kept.w);
    EXPECT_LE(kept.z, kept.w);
    EXPECT_LT(clipped.z, -clipped.w);
    for (const _vec3& p : {k.kept, k.clipped}) {
      EXPECT_LE(std::fabs(Clip(vp, p).x), Clip(vp, p).w);
      EXPECT_LE(std::fabs(Clip(vp, p).y), Clip(vp, p).w);
    }
    const float scale = (kept.z + kept.w) / (Dot(n, k.kept) + k.d);
    EXPECT_GT(scale, 0.0f);
    for (const _vec3& p : {k.kept, k.clipped, _vec3{1, 2, 3}, _vec3{-4, 0.5f, 7}}) {
      const _vec4 q = Clip(vp, p);
      EXPECT_NEAR(q.z + q.w, scale * (Dot(n, p) + k.d), 1e-3f * std::fmax(1.0f, std::fabs(q.z + q.w)));
    }
    // x, y and w rows stay those of the plain projection.
    for (int i : {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15}) EXPECT_EQ(mirror.projection.m[i], original.projection.m[i]);

    _mat4 stack_view, stack_projection;
    GetMatrix(MATRIX_STACK_VIEW, stack_view);
    GetMatrix(MATRIX_STACK_PROJECTION, stack_projection);
    EXPECT_TRUE(MatricesNear(stack_view, mirror.view, 0));
    EXPECT_TRUE(MatricesNear(stack_projection, mirror.projection, 0));
  }
}

TEST(Camera, ObliqueClipPlaneRefusesWhatCannotBeFitted) {
  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(90, 1, 1, 100, -1));
  _mat4 p = camera.projection;
  EXPECT_FALSE(_camera::ApplyObliqueClipPlane(p, _plane{0, 0, 0, 0}));
  EXPECT_TRUE(MatricesNear(p, camera.projection, 0));
  _mat4 zero = {};
  EXPECT_FALSE(_camera::ApplyObliqueClipPlane(zero, _plane{0, 0, 1, -1}));
  for (float v : zero.m) EXPECT_EQ(v, 0.0f);

  // A fresh camera has no view to carry the plane through: logged once, nothing turns NaN.
  tamber_test::LogCapture log;
  _camera fresh;
  fresh.Reflect(0, 0, 1, 0);
  fresh.Reflect(0, 0, 1, 0);
  EXPECT_TRUE(AllFinite(fresh));
  EXPECT_EQ(log.Count("mirror clip plane"), 1u) << log.All();
}

// ---- cube faces ----

// The GL cube map face selection: face index and (s, t) of a direction.
void CubeLookup(const _vec3& r, int& face, float& s, float& t) {
  const float ax = std::fabs(r.x), ay = std::fabs(r.y), az = std::fabs(r.z);
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = r.x > 0 ? 0 : 1;
    sc = r.x > 0 ? -r.z : r.z;
    tc = -r.y;
    ma = ax;
  } else if (ay >= az) {
    face = r.y > 0 ? 2 : 3;
    sc = r.x;
    tc = r.y > 0 ? r.z : -r.z;
    ma = ay;
  } else {
    face = r.z > 0 ? 4 : 5;
    sc = r.z > 0 ? r.x : -r.x;
    tc = -r.y;
    ma = az;
  }
  s = 0.5f * (sc / ma + 1.0f);
  t = 0.5f * (tc / ma + 1.0f);
}

TEST(Camera, CubeFacesRenderWhatTheCubeMapSamples) {
  const _vec3 looks[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const _vec3 position = {1, -2, 3};
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(::testing::Message() << "face " << face);
    _camera camera;
    ASSERT_TRUE(camera.SetPerspective(90, 1, 0.1f, 500000, -1));
    ASSERT_TRUE(camera.SetCubeFace(face, position.x, position.y, position.z));
    _vec3 ahead;
    AddVec3(ahead, position, looks[face]);
    EXPECT_TRUE(VecNear(Transform(camera.view, ahead), {0, 0, -1}));
    EXPECT_TRUE(VecNear(Transform(camera.view, position), {0, 0, 0}));
    EXPECT_TRUE(VecNear(Column(camera.placement, 0), looks[face], 0));
    EXPECT_TRUE(VecNear(Column(camera.placement, 3), position, 0));

    // A pixel at NDC (x, y) of this face must be the texel the cube map returns there.
    camera.UpdateFrustum();
    _mat4 inverse;
    ASSERT_TRUE(InvertMatrix4(camera.view_projection, inverse));
    for (float x : {-0.8f, -0.3f, 0.0f, 0.5f, 0.9f})
      for (float y : {-0.7f, 0.0f, 0.2f, 0.85f}) {
        const _vec4 world = Clip(inverse, {x, y, 0.5f});
        _vec3 direction = {world.x / world.w - position.x, world.y / world.w - position.y,
                           world.z / world.w - position.z};
        int lookup_face;
        float s, t;
        CubeLookup(direction, lookup_face, s, t);
        EXPECT_EQ(lookup_face, face);
        EXPECT_NEAR(s, 0.5f * (x + 1), 1e-3f) << x << " " << y;
        EXPECT_NEAR(t, 0.5f * (y + 1), 1e-3f) << x << " " << y;
      }

    // The placement agrees with the view and with the world corner rays.
    const _mat4 view = camera.view;
    camera.UpdateView();
    EXPECT_TRUE(MatricesNear(camera.view, view, 1e-6f));
    _mesh_vertex corners[4] = {};
    ASSERT_TRUE(camera.GetCornerRays(corners, true));
    const float expected[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      _vec3 p;
      MulAddVec3(p, position, _vec3{corners[i].position[0], corners[i].position[1], corners[i].position[2]}, 0.1f);
      EXPECT_TRUE(VecNear(Ndc(camera.view_projection, p), {expected[i][0], expected[i][1], -1}, 1e-3f));
    }
  }

  tamber_test::LogCapture log;
  _camera camera;
  for (int bad : {6, -1}) EXPECT_FALSE(camera.SetCubeFace(bad, 0, 0, 0));
  EXPECT_EQ(log.Count("invalid cube face"), 1u);
  const _camera fresh;
  EXPECT_EQ(std::memcmp(&camera, &fresh, sizeof camera), 0);
}

// ---- corner rays ----

TEST(Camera, CornerRaysPassThroughTheNearRectangleCorners) {
  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(90, 1, 1, 100, -1));
  _mat4 identity;
  LoadIdentity4x4(identity.m);
  camera.SetMatrix(identity);
  EXPECT_FLOAT_EQ(camera.near_half_width, 1);
  EXPECT_FLOAT_EQ(camera.near_half_height, 1);
  _mesh_vertex v[4] = {};
  ASSERT_TRUE(camera.GetCornerRays(v, true));
  const _vec3 world[4] = {{1, 1, -1}, {1, -1, -1}, {1, 1, 1}, {1, -1, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(VecNear({v[i].position[0], v[i].position[1], v[i].position[2]}, world[i]));
  ASSERT_TRUE(camera.GetCornerRays(v, false));
  const _vec3 view[4] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(VecNear({v[i].position[0], v[i].position[1], v[i].position[2]}, view[i]));

  // Any placement and frustum: near x ray lands on the corner of the screen.
  ASSERT_TRUE(camera.SetPerspective(70, 1.6f, 0.3f, 50, -1));
  const _mat4 placement = Placement(-15, 25, 130, {4, -6, 2});
  camera.SetMatrix(placement);
  camera.UpdateFrustum();
  const float ndc[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  ASSERT_TRUE(camera.GetCornerRays(v, true));
  for (int i = 0; i < 4; ++i) {
    const _vec3 ray = {v[i].position[0], v[i].position[1], v[i].position[2]};
    EXPECT_NEAR(Dot(ray, Column(placement, 0)), 1.0f, 1e-5f);
    _vec3 p;
    MulAddVec3(p, Column(placement, 3), ray, 0.3f);
    EXPECT_TRUE(VecNear(Ndc(camera.view_projection, p), {ndc[i][0], ndc[i][1], -1}, 1e-4f)) << "corner " << i;
  }
  ASSERT_TRUE(camera.GetCornerRays(v, false));
  for (int i = 0; i < 4; ++i) {
    const _vec3 ray = {v[i].position[0], v[i].position[1], v[i].position[2]};
    EXPECT_FLOAT_EQ(ray.z, -1.0f);
    _vec3 p;
    ScaleVec3(p, ray, 0.3f);
    EXPECT_TRUE(VecNear(Ndc(camera.projection, p), {ndc[i][0], ndc[i][1], -1}, 1e-4f)) << "corner " << i;
  }

  // Without a near distance there is no ray to scale.
  tamber_test::LogCapture log;
  _camera fresh;
  _mesh_vertex untouched[4] = {};
  untouched[0].position[0] = 42;
  EXPECT_FALSE(fresh.GetCornerRays(untouched, true));
  EXPECT_FALSE(fresh.GetCornerRays(untouched, false));
  EXPECT_EQ(untouched[0].position[0], 42);
  EXPECT_EQ(log.Count("corner rays need a positive near distance"), 1u);
}

// ---- stereo ----

TEST(Camera, StereoEyesAgreeAtTheFocalDistance) {
  struct Case {
    float focal, separation;
  };
  const Case cases[] = {{6, 0.08f}, {2, 0.5f}, {25, 0.065f}};
  const _mat4 placement = Placement(5, -10, 60, {2, 3, 1.5f});
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "focal " << k.focal << " separation " << k.separation);
    _camera camera;
    ASSERT_TRUE(camera.SetPerspective(60, 1.5f, 0.1f, 1000, -1));
    camera.SetMatrix(placement);
    camera.LoadMatrices();
    const _mat4 centre_sky = camera.sky_view_projection;
    ASSERT_TRUE(camera.SetStereo(k.focal, k.separation));
    EXPECT_EQ(camera.focal_distance, k.focal);
    EXPECT_EQ(camera.eye_separation, k.separation);

    _mat4 vp[2], sky[2];
    for (int eye = 0; eye < 2; ++eye) {
      camera.LoadEye(eye);
      _mat4 stack_view, stack_projection;
      GetMatrix(MATRIX_STACK_VIEW, stack_view);
      GetMatrix(MATRIX_STACK_PROJECTION, stack_projection);
      EXPECT_TRUE(MatricesNear(stack_view, camera.eye_views[eye], 0));
      EXPECT_TRUE(MatricesNear(stack_projection, camera.eye_projections[eye], 0));
      vp[eye] = camera.view_projection;
      EXPECT_TRUE(MatricesNear(vp[eye], Product(stack_projection, stack_view)));
      sky[eye] = camera.sky_view_projection;
      // Eye 0 sits to the left, eye 1 to the right.
      const float side = eye == 0 ? k.separation / 2 : -k.separation / 2;
      EXPECT_TRUE(VecNear(Transform(camera.eye_views[eye], Local(placement, 0, side, 0)), {0, 0, 0}, 1e-5f));
    }
    const _vec3 focal_point = Local(placement, k.focal, 0, 0);
    const _vec3 a = Ndc(vp[0], focal_point), b = Ndc(vp[1], focal_point);
    EXPECT_TRUE(VecNear(a, b, 1e-5f));
    EXPECT_NEAR(a.x, 0.0f, 1e-5f);
    EXPECT_NEAR(a.y, 0.0f, 1e-5f);
    // Nearer points cross (eye 0 sees them further right), further ones do not.
    const _vec3 nearer = Local(placement, k.focal * 0.5f, 0, 0), further = Local(placement, k.focal * 3, 0, 0);
    EXPECT_GT(Ndc(vp[0], nearer).x, Ndc(vp[1], nearer).x);
    EXPECT_LT(Ndc(vp[0], further).x, Ndc(vp[1], further).x);

    // Each eye's sky lines up with that eye's distant scenery.
    for (int eye = 0; eye < 2; ++eye) {
      const _vec3 sky_point = Ndc(sky[eye], Column(placement, 0));
      const _vec3 far_point = Ndc(vp[eye], Local(placement, 900, 0, 0));
      EXPECT_NEAR(sky_point.x, far_point.x, 1e-3f) << "eye " << eye;
      EXPECT_NEAR(sky_point.y, far_point.y, 1e-5f) << "eye " << eye;
      _mat4 farless = camera.eye_projections[eye];
      farless.m[10] = -1;
      farless.m[14] = -2 * camera.near_plane;
      EXPECT_TRUE(MatricesNear(sky[eye], Product(farless, camera.orientation_view)));
    }
    EXPECT_FALSE(MatricesNear(sky[0], centre_sky, 1e-6f));
    EXPECT_FALSE(MatricesNear(sky[1], centre_sky, 1e-6f));
  }
}

TEST(Camera, StereoRefusesWhatWouldNotBeFinite) {
  tamber_test::LogCapture log;
  _camera fresh;
  EXPECT_FALSE(fresh.SetStereo(6, 0.08f));
  EXPECT_FALSE(fresh.SetStereo(6, 0.08f));
  EXPECT_TRUE(AllFinite(fresh));
  EXPECT_EQ(log.Count("stereo needs a perspective projection"), 1u);

  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(60, 1.5f, 0.1f, 1000, -1));
  ASSERT_TRUE(camera.SetStereo(6, 0.08f));
  const _camera before = camera;
  EXPECT_FALSE(camera.SetStereo(0, 0.08f));
  EXPECT_FALSE(camera.SetStereo(NAN, 0.08f));
  EXPECT_EQ(std::memcmp(&camera, &before, sizeof camera), 0);
  EXPECT_EQ(log.Count("stereo focal distance"), 1u);

  _mat4 view_before;
  GetMatrix(MATRIX_STACK_VIEW, view_before);
  camera.LoadEye(2);
  camera.LoadEye(-1);
  _mat4 view_after;
  GetMatrix(MATRIX_STACK_VIEW, view_after);
  EXPECT_TRUE(MatricesNear(view_after, view_before, 0));
  EXPECT_EQ(log.Count("invalid eye"), 1u);
}

// ---- degenerate projections ----

TEST(Camera, DegenerateProjectionsAreRefusedOncePerCause) {
  _camera camera;
  ASSERT_TRUE(camera.SetPerspective(75, 1.6f, 0.2f, 500, -1));
  const _camera before = camera;
  tamber_test::LogCapture log;
  const std::vector<std::function<bool(_camera&)>> calls = {
      [](_camera& c) { return c.SetPerspective(75, 0, 0.2f, 500, -1); },
      [](_camera& c) { return c.SetPerspective(75, -1, 0.2f, 500, -1); },
      [](_camera& c) { return c.SetOrthographic(10, 0, 0, 500); },
      [](_camera& c) { return c.SetPerspective(75, 1.6f, 0, 500, -1); },
      [](_camera& c) { return c.SetPerspective(75, 1.6f, -1, 500, -1); },
      [](_camera& c) { return c.SetPerspective(75, 1.6f, 1, 0, -1); },
      [](_camera& c) { return c.SetPerspective(75, 1.6f, 5, 5, -1); },
      [](_camera& c) { return c.SetOrthographic(10, 1.6f, 5, 5); },
      [](_camera& c) { return c.SetPerspective(0, 1.6f, 0.2f, 500, -1); },
      [](_camera& c) { return c.SetPerspective(180, 1.6f, 0.2f, 500, -1); },
      [](_camera& c) { return c.SetOrthographic(0, 1.6f, 0, 500); },
      [](_camera& c) { return c.SetPerspective(NAN, 1.6f, 0.2f, 500, -1); },
      [](_camera& c) { return c.SetOrthographic(10, INFINITY, 0, 500); },
      [](_camera& c) { return c.SetPerspective(75, 1.6f, 1e30f, 3e38f, -1); },  // overflows
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    for (int repeat = 0; repeat < 2; ++repeat) EXPECT_FALSE(calls[i](camera)) << "call " << i;
    EXPECT_EQ(std::memcmp(&camera, &before, sizeof camera), 0) << "call " << i;
  }
  const char* causes[] = {
      "!!!error: camera: aspect ratio 0 is not positive, projection kept.\n",
      "!!!error: camera: near distance 0 is not positive, projection kept.\n",
      "!!!error: camera: far distance 0 is not positive, projection kept.\n",
      "!!!error: camera: near and far distances are both 5, projection kept.\n",
      "!!!error: camera: field of view 0 is not between 0 and 180 degrees, projection kept.\n",
      "!!!error: camera: view width is zero, projection kept.\n",
      "!!!error: camera: projection values are not finite, projection kept.\n",
  };
  for (const char* cause : causes) EXPECT_EQ(log.Count(cause), 1u) << cause << log.All();
  EXPECT_EQ(log.Lines().size(), std::size(causes)) << log.All();

  // A sound call afterwards still works.
  EXPECT_TRUE(camera.SetPerspective(90, 2, 1, 10, -1));
  EXPECT_FLOAT_EQ(camera.near_half_height, 0.5f);
}

}  // namespace
