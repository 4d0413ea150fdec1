/*
 * Tests the engine's matrix stacks and matrix helpers against three references: the OpenGL
 * fixed-function model-view stack, gluLookAt and gluUnProject loaded from the system at run time,
 * and points worked by hand. A global test environment records every stack before the first test
 * runs. Most tests push on one of stacks 6 to 9, load a known matrix, work and pop, so each stack
 * keeps the level and matrix it had. Tests that need GL first ensure a context, read the reference
 * with glGetFloatv and set the GL model-view back to identity. The last tests check that bad
 * indices, overflow, underflow and degenerate projections change nothing and log.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/matrix_stacks.h"
#include "support/harness.h"
#include "support/matrices.h"

namespace {

using tamber_test::Identity;
using tamber_test::MatricesNear;

// A matrix with rotation, scale, translation and a non-trivial bottom row.
_mat4 Arbitrary() {
  // Read column by column as OpenGL does, the last column (3, -2, 1.5, 1.2) holds the translation.
  // Elements 3, 7 and 11 make the bottom row non-zero.
  return {{0.9f, 0.2f, -0.1f, 0.05f, -0.3f, 1.1f, 0.4f, -0.02f, 0.25f, -0.5f, 0.8f, 0.01f, 3.0f, -2.0f, 1.5f, 1.2f}};
}

// Reference implementations from the system's GLU, looked up at run time.
struct Glu {
  void* handle = nullptr;
  void (*look_at)(double, double, double, double, double, double, double, double, double) = nullptr;
  int (*un_project)(double, double, double, const double*, const double*, const int*, double*, double*,
                    double*) = nullptr;
  Glu() {
    // If the library is absent, both function pointers stay null and the tests that need them fail
    // on their ASSERT_NE.
    handle = dlopen("libGLU.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    look_at = reinterpret_cast<decltype(look_at)>(dlsym(handle, "gluLookAt"));
    un_project = reinterpret_cast<decltype(un_project)>(dlsym(handle, "gluUnProject"));
  }
};

// The function-local static loads the library once, on first use, and keeps the handle for the
// rest of the program.
const Glu& GetGlu() {
  static Glu glu;
  return glu;
}

// The state at library load, recorded before any test of the program runs (other tests load
// views onto the stacks without a push, as the camera does).
struct LoadState : ::testing::Environment {
  _mat4 matrices[MATRIX_STACK_COUNT];
  _mat4* currents[MATRIX_STACK_COUNT];
  void SetUp() override {
    for (int s = 0; s < MATRIX_STACK_COUNT; ++s) {
      matrices[s] = *matrix_stacks[s].current;
      currents[s] = matrix_stacks[s].current;
    }
  }
};
// The environment is registered during static initialisation, so its SetUp runs once before the
// first test of the program touches any stack.
LoadState* const load_state = static_cast<LoadState*>(::testing::AddGlobalTestEnvironment(new LoadState));

TEST(MatrixStacks, EveryStackStartsOnIdentityInTheMiddleEntry) {
  for (int s = 0; s < MATRIX_STACK_COUNT; ++s) {
    EXPECT_TRUE(MatricesNear(load_state->matrices[s], Identity(), 0.0f)) << "stack " << s;
    // The snapshot must point at the middle entry, so a stack has room to both push and pop from
    // its starting level.
    EXPECT_EQ(load_state->currents[s], &matrix_stacks[s].entries[MATRIX_STACK_START]) << "stack " << s;
  }
  EXPECT_EQ(MATRIX_STACK_VIEW, 0);
  EXPECT_EQ(MATRIX_STACK_PROJECTION, 1);
}

TEST(MatrixStacks, PushTranslatePopRestoresTheMatrix) {
  for (int s = 0; s < MATRIX_STACK_COUNT; ++s) {
    _mat4 before, inside, after;
    ASSERT_TRUE(GetMatrix(s, before));
    // The entry pointer is kept so the pop can be checked to return to the same level, not just to
    // equal values.
    _mat4* const level = matrix_stacks[s].current;
    ASSERT_TRUE(PushMatrix(s));
    Translate(s, 1.0f, 2.0f, 3.0f);
    GetMatrix(s, inside);
    // Whatever earlier tests left on the stack: inside = before x translation(1, 2, 3).
    EXPECT_FLOAT_EQ(inside.m[12], before.m[0] * 1.0f + before.m[4] * 2.0f + before.m[8] * 3.0f + before.m[12]);
    ASSERT_TRUE(PopMatrix(s));
    GetMatrix(s, after);
    // Zero tolerance: the pop must give back the exact stored matrix, not one rebuilt by undoing
    // the translation.
    EXPECT_TRUE(MatricesNear(after, before, 0.0f)) << "stack " << s;
    EXPECT_EQ(matrix_stacks[s].current, level);
  }
}

// Each case is applied to a scratch stack and to the context's own model-view stack, both
// starting from the same non-trivial matrix, so the order of multiplication is checked too.
TEST(MatrixStacks, ProductsMatchTheFixedFunctionStack) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  const _mat4 arbitrary = Arbitrary();
  struct Case {
    const char* name;
    std::function<void(int)> ours;
    std::function<void()> gl;
  };
  const Case cases[] = {
      {"Translate", [](int s) { Translate(s, 1.0f, -2.0f, 3.5f); }, [] { glTranslatef(1.0f, -2.0f, 3.5f); }},
      {"Rotate", [](int s) { Rotate(s, 37.0f, 0.0f, 0.6f, 0.8f); }, [] { glRotatef(37.0f, 0.0f, 0.6f, 0.8f); }},
      {"RotateRotationPart", [](int s) { RotateRotationPart(s, -70.0f, 0.48f, 0.6f, 0.64f); },
       [] { glRotatef(-70.0f, 0.48f, 0.6f, 0.64f); }},
      {"Ortho", [](int s) { Ortho(s, -4.0f, 6.0f, -2.0f, 3.0f, 0.5f, 80.0f); },
       [] { glOrtho(-4.0, 6.0, -2.0, 3.0, 0.5, 80.0); }},
      {"Frustum", [](int s) { Frustum(s, -1.0f, 1.5f, -0.75f, 0.5f, 1.0f, 100.0f); },
       [] { glFrustum(-1.0, 1.5, -0.75, 0.5, 1.0, 100.0); }},
      {"MultMatrix", [&](int s) { MultMatrix(s, arbitrary); }, [&] { glMultMatrixf(arbitrary.m); }},
      {"MultMatrix3x3", [&](int s) { MultMatrix3x3(s, arbitrary); },
       [&] {
         // MultMatrix3x3 must equal multiplying by the upper-left 3x3 of the matrix padded with
         // identity. Its translation and bottom row are therefore ignored.
         _mat4 upper = Identity();
         for (int c = 0; c < 3; ++c)
           for (int r = 0; r < 3; ++r) upper.m[c * 4 + r] = arbitrary.m[c * 4 + r];
         glMultMatrixf(upper.m);
       }},
      {"LoadTransposedMatrix", [&](int s) { LoadTransposedMatrix(s, arbitrary); },
       [&] { glLoadTransposeMatrixf(arbitrary.m); }},
      {"ChainedTransforms",
       [](int s) {
         Rotate(s, 90.0f, 1.0f, 0.0f, 0.0f);
         Translate(s, 0.0f, 5.0f, 0.0f);
         Rotate(s, 45.0f, 0.0f, 1.0f, 0.0f);
       },
       [] {
         glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
         glTranslatef(0.0f, 5.0f, 0.0f);
         glRotatef(45.0f, 0.0f, 1.0f, 0.0f);
       }},
  };
  // Stack 6 is the scratch stack: the push before LoadMatrix lets the pop restore whatever it held
  // before.
  const int s = 6;
  glMatrixMode(GL_MODELVIEW);
  for (const Case& c : cases) {
    ASSERT_TRUE(PushMatrix(s));
    LoadMatrix(s, arbitrary);
    c.ours(s);
    _mat4 ours;
    // The result is read before the pop, which discards it.
    GetMatrix(s, ours);
    PopMatrix(s);

    // glLoadMatrixf replaces the GL matrix, so every case starts from the same matrix on both
    // sides.
    glLoadMatrixf(arbitrary.m);
    c.gl();
    float reference[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, reference);
    EXPECT_TRUE(MatricesNear(ours, reference, 2e-5f)) << c.name;
  }
  // This leaves the GL model-view at identity for later tests. glGetError then confirms that none
  // of the calls above raised an error.
  glLoadIdentity();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(MatrixStacks, MultiplyAndTransposeMatchTheFixedFunctionStack) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  const _mat4 a = Arbitrary();
  _mat4 b;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(20.0f, 0.0f, 0.0f, 1.0f);
  glTranslatef(4.0f, 0.0f, -1.0f);
  // b is rotate 20 degrees about Z then translate (4, 0, -1), built by GL itself.
  glGetFloatv(GL_MODELVIEW_MATRIX, b.m);

  glLoadMatrixf(a.m);
  glMultMatrixf(b.m);
  float reference[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, reference);
  _mat4 product, aliased = a;
  // MultiplyMatrix4(a, b, out) must equal glLoadMatrixf(a) followed by glMultMatrixf(b), that is
  // out = a x b with b applied to points first.
  MultiplyMatrix4(a, b, product);
  EXPECT_TRUE(MatricesNear(product, reference));
  // The output is also the first input here, so the product must not overwrite a before all of a
  // has been read.
  MultiplyMatrix4(aliased, b, aliased);
  EXPECT_TRUE(MatricesNear(aliased, reference));

  glLoadMatrixf(a.m);
  // GL returns this matrix row by row. Zero tolerance fits because a transpose only moves values.
  glGetFloatv(GL_TRANSPOSE_MODELVIEW_MATRIX, reference);
  ASSERT_TRUE(PushMatrix(6));
  LoadMatrix(6, a);
  _mat4 transposed;
  EXPECT_TRUE(GetTransposedMatrix(6, transposed));
  PopMatrix(6);
  EXPECT_TRUE(MatricesNear(transposed, reference, 0.0f));
  glLoadIdentity();
}

TEST(MatrixStacks, RotateNinetyAboutZMapsXToY) {
  ASSERT_TRUE(PushMatrix(7));
  LoadIdentity(7);
  // A 90-degree turn about Z has cos 0 and sin 1, so (1, 0, 0) goes to (0, 1, 0).
  Rotate(7, 90.0f, 0.0f, 0.0f, 1.0f);
  _mat4 m;
  GetMatrix(7, m);
  _vec3 x = {1.0f, 0.0f, 0.0f};
  TransformPointInPlace(m, x);
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.y, 1.0f, 1e-6f);
  EXPECT_NEAR(x.z, 0.0f, 1e-6f);

  // The axis is used as given: a longer axis scales the result.
  LoadIdentity(7);
  Rotate(7, 90.0f, 0.0f, 0.0f, 2.0f);
  GetMatrix(7, m);
  // With cos 0 and sin 1, element 1 is z·sin = 2 and element 10 is z²·(1 − cos) + cos = 4. A unit
  // axis would give 1 for both.
  EXPECT_NEAR(m.m[1], 2.0f, 1e-6f);
  EXPECT_NEAR(m.m[10], 4.0f, 1e-6f);
  PopMatrix(7);
}

TEST(MatrixStacks, EulerToMatrixMatchesRotationsAndLeavesStackZeroAlone) {
  _mat4 view_before;
  GetMatrix(MATRIX_STACK_VIEW, view_before);
  // The view stack's level and matrix are recorded to prove EulerToMatrix uses neither.
  _mat4* const view_level = matrix_stacks[MATRIX_STACK_VIEW].current;

  struct Angles {
    float x, y, z;
  };
  for (const Angles& a : {Angles{0.0f, 0.0f, 90.0f}, Angles{10.0f, -20.0f, 30.0f}, Angles{180.0f, 45.0f, -60.0f}}) {
    _mat4 euler;
    EulerToMatrix(a.x, a.y, a.z, euler);
    ASSERT_TRUE(PushMatrix(7));
    LoadIdentity(7);
    // Each Rotate multiplies on the right, so this builds Rz·Ry·Rx: a point turns about X first,
    // then Y, then Z.
    Rotate(7, a.z, 0.0f, 0.0f, 1.0f);
    Rotate(7, a.y, 0.0f, 1.0f, 0.0f);
    Rotate(7, a.x, 1.0f, 0.0f, 0.0f);
    _mat4 expected;
    GetMatrix(7, expected);
    PopMatrix(7);
    EXPECT_TRUE(MatricesNear(euler, expected)) << a.x << " " << a.y << " " << a.z;
  }

  _mat4 view_after;
  GetMatrix(MATRIX_STACK_VIEW, view_after);
  EXPECT_TRUE(MatricesNear(view_after, view_before, 0.0f));
  EXPECT_EQ(matrix_stacks[MATRIX_STACK_VIEW].current, view_level);
}

TEST(MatrixStacks, LookAtMatchesGlu) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  const Glu& glu = GetGlu();
  // tools/deps.sh installs libglu1-mesa: without it the comparison cannot run, which fails.
  ASSERT_NE(glu.look_at, nullptr) << "libGLU.so.1 not available (tools/deps.sh installs libglu1-mesa)";
  struct View {
    _vec3 eye, centre, up;
  };
  // The third up vector is not perpendicular to the view direction, so both sides must derive the
  // true up the same way.
  const View views[] = {
      {{0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {{3.0f, -2.0f, 7.0f}, {-1.0f, 4.0f, 0.5f}, {0.0f, 0.0f, 3.0f}},  // up not of unit length
      {{10.0f, 10.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, {0.2f, 1.0f, -0.1f}},
  };
  glMatrixMode(GL_MODELVIEW);
  for (const View& v : views) {
    ASSERT_TRUE(PushMatrix(8));
    // Starting from a non-trivial matrix checks that LookAtMatrix multiplies onto the current
    // matrix, as gluLookAt does.
    LoadMatrix(8, Arbitrary());
    LookAtMatrix(8, v.eye, v.centre, v.up);
    _mat4 ours;
    GetMatrix(8, ours);
    PopMatrix(8);

    glLoadMatrixf(Arbitrary().m);
    glu.look_at(v.eye.x, v.eye.y, v.eye.z, v.centre.x, v.centre.y, v.centre.z, v.up.x, v.up.y, v.up.z);
    float reference[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, reference);
    EXPECT_TRUE(MatricesNear(ours, reference, 1e-4f));

    // The eye goes to the origin and the centre onto the -Z axis.
    _mat4 view;
    ASSERT_TRUE(PushMatrix(8));
    LoadIdentity(8);
    LookAtMatrix(8, v.eye, v.centre, v.up);
    GetMatrix(8, view);
    PopMatrix(8);
    _vec3 eye = v.eye, centre = v.centre, d;
    TransformPointInPlace(view, eye);
    TransformPointInPlace(view, centre);
    SubVec3(d, v.centre, v.eye);
    EXPECT_NEAR(eye.x, 0.0f, 1e-4f);
    EXPECT_NEAR(eye.y, 0.0f, 1e-4f);
    EXPECT_NEAR(eye.z, 0.0f, 1e-4f);
    EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
    // For the first view the distance is 5, so the centre (0, 0, 0) lands at (0, 0, -5).
    EXPECT_NEAR(centre.z, -std::sqrt(Dot(d, d)), 1e-4f);
  }
  glLoadIdentity();
}

TEST(MatrixStacks, ReflectByPlaneMirrorsPoints) {
  ASSERT_TRUE(PushMatrix(7));
  LoadIdentity(7);
  ReflectByPlane(7, 0.0f, 0.0f, 1.0f, -1.0f);  // the plane z = 1
  _mat4 m;
  GetMatrix(7, m);
  // Each point moves to twice its distance across z = 1: the origin, 1 below, lands at z = 2; p, 2
  // above, lands at z = -1; on_plane stays put. x and y never change.
  _vec3 origin = {0.0f, 0.0f, 0.0f}, p = {1.0f, 1.0f, 3.0f}, on_plane = {5.0f, -2.0f, 1.0f};
  TransformPointInPlace(m, origin);
  TransformPointInPlace(m, p);
  TransformPointInPlace(m, on_plane);
  EXPECT_NEAR(origin.z, 2.0f, 1e-6f);
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.z, -1.0f, 1e-6f);
  EXPECT_NEAR(on_plane.x, 5.0f, 1e-6f);
  EXPECT_NEAR(on_plane.z, 1.0f, 1e-6f);

  // Reflecting twice through a tilted plane gives back the identity.
  const float n = 1.0f / std::sqrt(3.0f);
  LoadIdentity(7);
  // The normal (n, n, n) has unit length, so each reflection is a proper mirror and two of them
  // cancel.
  ReflectByPlane(7, n, n, n, 2.0f);
  ReflectByPlane(7, n, n, n, 2.0f);
  GetMatrix(7, m);
  EXPECT_TRUE(MatricesNear(m, Identity(), 1e-5f));
  PopMatrix(7);
}

TEST(MatrixStacks, InversesAndSingularMatrices) {
  const _mat4 a = Arbitrary();
  _mat4 inverse, product;
  // InvertMatrix4 returns 1 on success and 0 for a singular matrix.
  ASSERT_EQ(InvertMatrix4(a, inverse), 1);
  MultiplyMatrix4(a, inverse, product);
  EXPECT_TRUE(MatricesNear(product, Identity(), 1e-5f));
  _mat4 in_place = a;
  ASSERT_EQ(InvertMatrix4(in_place, in_place), 1);
  // Inverting in place must give exactly the same values as inverting into a separate output.
  EXPECT_TRUE(MatricesNear(in_place, inverse, 0.0f));

  _mat4 flat = Identity();
  flat.m[10] = 0.0f;
  _mat4 no_y_column = a;
  for (int r = 0; r < 4; ++r) no_y_column.m[4 + r] = 0.0f;
  // The three singular cases are a zero Z scale, a zero second column and the all-zero matrix,
  // which _mat4{} value-initialises.
  for (const _mat4& m : {flat, no_y_column, _mat4{}}) {
    _mat4 out;
    for (float& f : out.m) f = 42.0f;
    EXPECT_EQ(InvertMatrix4(m, out), 0);
    // The 42 fill shows a failed inversion writes nothing to the output.
    for (float f : out.m) EXPECT_EQ(f, 42.0f);
  }

  ASSERT_TRUE(PushMatrix(7));
  LoadMatrix(7, a);
  _mat4 out;
  // Inverting the stack's current matrix must match InvertMatrix4 exactly.
  EXPECT_EQ(InvertCurrentMatrix(7, out), 1);
  EXPECT_TRUE(MatricesNear(out, inverse, 0.0f));
  LoadMatrix(7, flat);
  EXPECT_EQ(InvertCurrentMatrix(7, out), 0);
  PopMatrix(7);
}

TEST(MatrixStacks, VectorAndPointTransforms) {
  // M = translate (1, 2, 3) x rotate 90 about Z.
  ASSERT_TRUE(PushMatrix(7));
  LoadIdentity(7);
  Translate(7, 1.0f, 2.0f, 3.0f);
  Rotate(7, 90.0f, 0.0f, 0.0f, 1.0f);
  _mat4 m;
  GetMatrix(7, m);
  PopMatrix(7);
  const _vec3 x = {1.0f, 0.0f, 0.0f};
  // Worked values: rotating (1, 0, 0) by 90 degrees about Z gives (0, 1, 0), and adding the
  // translation gives (1, 3, 3).
  auto near3 = [](const _vec3& v, float a, float b, float c) {
    return std::fabs(v.x - a) < 1e-5f && std::fabs(v.y - b) < 1e-5f && std::fabs(v.z - c) < 1e-5f;
  };
  auto near4 = [](const _vec4& v, float a, float b, float c, float d) {
    return std::fabs(v.x - a) < 1e-5f && std::fabs(v.y - b) < 1e-5f && std::fabs(v.z - c) < 1e-5f &&
           std::fabs(v.w - d) < 1e-5f;
  };

  _vec4 out;
  TransformPoint4(x, out, m);
  EXPECT_TRUE(near4(out, 1.0f, 3.0f, 3.0f, 1.0f));
  out = {};
  // The output and matrix arguments are swapped relative to the call above; both orders must give
  // the same point.
  TransformPoint4(x, m, out);
  EXPECT_TRUE(near4(out, 1.0f, 3.0f, 3.0f, 1.0f));
  // With w = 0 the translation drops out, leaving only the rotated direction (0, 1, 0).
  TransformVec4(_vec4{1.0f, 0.0f, 0.0f, 0.0f}, out, m);
  EXPECT_TRUE(near4(out, 0.0f, 1.0f, 0.0f, 0.0f));
  _vec4 v = {1.0f, 0.0f, 0.0f, 2.0f};
  TransformVec4InPlace(m, v);
  // With w = 2 the translation counts twice: (0, 1, 0) + 2·(1, 2, 3) = (2, 5, 6), and w stays 2.
  EXPECT_TRUE(near4(v, 2.0f, 5.0f, 6.0f, 2.0f));
  _vec3 p = x;
  TransformPointInPlace(m, p);
  EXPECT_TRUE(near3(p, 1.0f, 3.0f, 3.0f));
  p = x;
  // The translation is ignored, so only the rotation acts on the vector.
  RotateVectorInPlace(m, p);
  EXPECT_TRUE(near3(p, 0.0f, 1.0f, 0.0f));
  double md[16];
  for (int i = 0; i < 16; ++i) md[i] = m.m[i];
  p = x;
  // The double array uses the same column-major layout as _mat4.
  TransformPointDouble(md, p);
  EXPECT_TRUE(near3(p, 1.0f, 3.0f, 3.0f));

  struct AxisCase {
    int element;
    _vec3 expected;
  };
  // Each element starts a column: translation plus column 0 (0, 1, 0) gives (1, 3, 3), plus column
  // 1 (-1, 0, 0) gives (0, 2, 3), and plus column 2 (0, 0, 1) gives (1, 2, 4).
  for (const AxisCase& c : {AxisCase{0, {1.0f, 3.0f, 3.0f}}, AxisCase{4, {0.0f, 2.0f, 3.0f}},
                            AxisCase{8, {1.0f, 2.0f, 4.0f}}}) {
    _vec3 a;
    ASSERT_TRUE(MatrixAxisPoint(m, a, c.element));
    EXPECT_TRUE(near3(a, c.expected.x, c.expected.y, c.expected.z)) << c.element;
  }
  tamber_test::LogCapture log;
  _vec3 untouched = {7.0f, 7.0f, 7.0f};
  EXPECT_FALSE(MatrixAxisPoint(m, untouched, 13));
  EXPECT_FALSE(MatrixAxisPoint(m, untouched, -4));
  EXPECT_TRUE(near3(untouched, 7.0f, 7.0f, 7.0f));
  // The two refused elements together leave one log line, and the vector keeps its sevens.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(MatrixStacks, UnProject) {
  const int viewport[4] = {0, 0, 640, 480};
  const _mat4 identity = Identity();
  float x = 9.0f, y = 9.0f, z = 9.0f;
  // At the viewport centre x and y map to 0, and depth 0.5 maps to 2·0.5 − 1 = 0, so with identity
  // matrices the point is the origin.
  ASSERT_EQ(UnProject(320.0f, 240.0f, 0.5f, identity, identity, viewport, x, y, z), 1);
  EXPECT_NEAR(x, 0.0f, 1e-6f);
  EXPECT_NEAR(y, 0.0f, 1e-6f);
  EXPECT_NEAR(z, 0.0f, 1e-6f);

  // A perspective view: compare with GLU and round-trip a projected point.
  ASSERT_TRUE(PushMatrix(6));
  LoadIdentity(6);
  Frustum(6, -0.8f, 0.8f, -0.6f, 0.6f, 1.0f, 50.0f);
  _mat4 projection;
  GetMatrix(6, projection);
  LoadIdentity(6);
  LookAtMatrix(6, {2.0f, 3.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  _mat4 model_view;
  GetMatrix(6, model_view);
  PopMatrix(6);
  // The viewport is offset to (10, 20) so that UnProject must subtract the viewport origin.
  const int offset_viewport[4] = {10, 20, 640, 480};
  const _vec3 point = {0.5f, -1.0f, 1.5f};
  _vec4 eye, clip;
  TransformPoint4(point, eye, model_view);
  TransformVec4(eye, clip, projection);
  // This is the forward mapping by hand: the perspective divide, then from -1..1 into the viewport
  // and depth into 0..1. UnProject must invert it.
  const float wx = offset_viewport[0] + (clip.x / clip.w + 1.0f) * 0.5f * offset_viewport[2];
  const float wy = offset_viewport[1] + (clip.y / clip.w + 1.0f) * 0.5f * offset_viewport[3];
  const float wz = (clip.z / clip.w + 1.0f) * 0.5f;
  ASSERT_EQ(UnProject(wx, wy, wz, model_view, projection, offset_viewport, x, y, z), 1);
  EXPECT_NEAR(x, point.x, 2e-3f);
  EXPECT_NEAR(y, point.y, 2e-3f);
  EXPECT_NEAR(z, point.z, 2e-3f);

  const Glu& glu = GetGlu();
  ASSERT_NE(glu.un_project, nullptr) << "libGLU.so.1 not available (tools/deps.sh installs libglu1-mesa)";
  double mv[16], pr[16], gx, gy, gz;
  // GLU takes double arrays, so both matrices are copied element by element.
  for (int i = 0; i < 16; ++i) mv[i] = model_view.m[i], pr[i] = projection.m[i];
  ASSERT_EQ(glu.un_project(100.0, 300.0, 0.7, mv, pr, offset_viewport, &gx, &gy, &gz), 1);
  ASSERT_EQ(UnProject(100.0f, 300.0f, 0.7f, model_view, projection, offset_viewport, x, y, z), 1);
  EXPECT_NEAR(x, gx, 1e-3);
  EXPECT_NEAR(y, gy, 1e-3);
  EXPECT_NEAR(z, gz, 1e-3);

  _mat4 singular = Identity();
  singular.m[5] = 0.0f;
  x = y = z = 9.0f;
  // Element 5 set to zero makes the model-view singular, so there is no inverse to apply.
  EXPECT_EQ(UnProject(320.0f, 240.0f, 0.5f, singular, identity, viewport, x, y, z), 0);
  const int empty_viewport[4] = {0, 0, 0, 480};
  // A zero viewport width leaves no way to map window x back, so the call must fail.
  EXPECT_EQ(UnProject(320.0f, 240.0f, 0.5f, identity, identity, empty_viewport, x, y, z), 0);
  // A projection whose last row is zero sends every point to w = 0.
  _mat4 flat_w = Identity();
  flat_w.m[15] = 0.0f;
  flat_w.m[11] = 1.0f;  // w = z, so the point at window depth 0.5 (z = 0) has w = 0
  EXPECT_EQ(UnProject(320.0f, 240.0f, 0.5f, identity, flat_w, viewport, x, y, z), 0);
  // x still holds the 9 set before the three failing calls, showing that a failure writes no
  // output.
  EXPECT_EQ(x, 9.0f);
}

TEST(MatrixStacks, PushAndPopStayInsideTheStack) {
  const int s = 9;
  tamber_test::LogCapture log;
  _matrix_stack& stack = matrix_stacks[s];
  // level is the index of the stack's current entry, so the stack can be returned to it at the
  // end.
  const int level = static_cast<int>(stack.current - stack.entries);
  _mat4 original;
  GetMatrix(s, original);

  int pushes = 0;
  while (PushMatrix(s)) ++pushes;
  // The last push the loop tried failed at the top, so the pushes that worked fill exactly the
  // entries above level.
  EXPECT_EQ(pushes, MATRIX_STACK_DEPTH - 1 - level);
  EXPECT_EQ(stack.current, &stack.entries[MATRIX_STACK_DEPTH - 1]);
  Translate(s, 5.0f, 0.0f, 0.0f);
  _mat4 top;
  GetMatrix(s, top);
  EXPECT_FALSE(PushMatrix(s));
  EXPECT_EQ(stack.current, &stack.entries[MATRIX_STACK_DEPTH - 1]);
  _mat4 still;
  GetMatrix(s, still);
  EXPECT_TRUE(MatricesNear(still, top, 0.0f));
  // The loop's last push was already refused, so this is a second refusal; a count of one shows
  // both leave a single line.
  EXPECT_EQ(log.Count("matrix stack 9 overflow"), 1u);

  for (int i = 0; i < pushes; ++i) ASSERT_TRUE(PopMatrix(s));
  _mat4 base;
  GetMatrix(s, base);
  EXPECT_TRUE(MatricesNear(base, original, 0.0f));

  int pops = 0;
  while (PopMatrix(s)) ++pops;
  // Popping stops at entry 0, so the number of successful pops equals the starting level.
  EXPECT_EQ(pops, level);
  EXPECT_EQ(stack.current, &stack.entries[0]);
  EXPECT_FALSE(PopMatrix(s));
  EXPECT_EQ(stack.current, &stack.entries[0]);
  EXPECT_EQ(log.Count("matrix stack 9 underflow"), 1u);
  // The log holds exactly two lines: one for overflow and one for underflow, despite two refusals
  // of each.
  EXPECT_EQ(log.Lines().size(), 2u);

  // Back to the starting level with the starting matrix on it.
  LoadMatrix(s, original);
  // From entry 0 each push copies the current matrix upward, so entries[level] ends up holding the
  // original.
  for (int i = 0; i < level; ++i) ASSERT_TRUE(PushMatrix(s));
  EXPECT_EQ(stack.current, &stack.entries[level]);
}

TEST(MatrixStacks, BadStackIndexOrDegenerateProjectionChangesNothing) {
  tamber_test::LogCapture log;
  _mat4 out;
  for (float& f : out.m) f = 3.0f;
  // The indices below the range, at its end and far past it must all be refused.
  for (int s : {-1, MATRIX_STACK_COUNT, 1000}) {
    EXPECT_FALSE(PushMatrix(s));
    EXPECT_FALSE(PopMatrix(s));
    EXPECT_FALSE(GetMatrix(s, out));
    EXPECT_FALSE(GetTransposedMatrix(s, out));
    EXPECT_EQ(InvertCurrentMatrix(s, out), 0);
    LoadIdentity(s);
    LoadMatrix(s, Identity());
    Translate(s, 1.0f, 1.0f, 1.0f);
    Rotate(s, 1.0f, 1.0f, 0.0f, 0.0f);
    LookAtMatrix(s, {0, 0, 1}, {0, 0, 0}, {0, 1, 0});
  }
  for (float f : out.m) EXPECT_EQ(f, 3.0f);
  // Thirty calls with bad indices leave one line, and the output keeps its threes.
  EXPECT_EQ(log.Count("invalid matrix stack"), 1u);

  ASSERT_TRUE(PushMatrix(7));
  LoadIdentity(7);
  // The four calls are degenerate: zero width, zero depth range, a frustum near plane of 0 and
  // zero height. Each must leave the identity untouched.
  Ortho(7, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f);
  Ortho(7, -1.0f, 1.0f, -1.0f, 1.0f, 2.0f, 2.0f);
  Frustum(7, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 10.0f);
  Frustum(7, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
  GetMatrix(7, out);
  PopMatrix(7);
  EXPECT_TRUE(MatricesNear(out, Identity(), 0.0f));
  EXPECT_EQ(log.Count("Ortho("), 1u);
  EXPECT_EQ(log.Count("Frustum("), 1u);
  // The three lines are the bad-index line plus one each for Ortho and Frustum, each of which was
  // refused twice.
  EXPECT_EQ(log.Lines().size(), 3u);
}

}  // namespace
