/*
 * Tests the engine's conversions from a rotation matrix to Euler angles and to a quaternion, using
 * matrices built locally in double precision and then narrowed to float. EulerMatrix multiplies
 * three single-axis rotations with Multiply in the order Rz x Ry x Rx. AxisAngle builds the
 * rotation from the axis-angle formula. The round-trip tests rebuild a matrix from the recovered
 * angles and compare only its upper 3x3 part. The quaternion test accepts either sign of the
 * expected quaternion.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/maths.h"
#include "core/rotations.h"

namespace {

// sin and cos in degrees, exact at multiples of 90 as a careful matrix builder makes them.
void SinCos(double degrees, double& s, double& c) {
  double quarter = degrees / 90.0;
  // Multiples of 90 use a lookup table so that sin and cos come out as exact 0 and ±1. For
  // example, -90 gives quarter -1; fmod(-1, 4) is -1, adding 4 gives 3, and the second fmod keeps
  // 3, so s = -1 and c = 0.
  if (quarter == std::floor(quarter)) {
    static const double kSin[4] = {0, 1, 0, -1};
    int q = int(std::fmod(std::fmod(quarter, 4.0) + 4.0, 4.0));
    s = kSin[q];
    // cos(θ) equals sin(θ + 90), so the cosine is the next table entry.
    c = kSin[(q + 1) % 4];
    return;
  }
  s = std::sin(degrees * M_PI / 180.0);
  c = std::cos(degrees * M_PI / 180.0);
}

// Plain column-major product a x b.
void Multiply(double out[16], const double a[16], const double b[16]) {
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      // In column-major storage, a[k*4+row] is element (row, k) and b[col*4+k] is element (k,
      // col).
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  }
}

// The engine's Euler convention: Rz(z) x Ry(y) x Rx(x), angles in degrees.
_mat4 EulerMatrix(double x, double y, double z) {
  double sx, cx, sy, cy, sz, cz;
  SinCos(x, sx, cx);
  SinCos(y, sy, cy);
  SinCos(z, sz, cz);
  const double rx[16] = {1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1};
  const double ry[16] = {cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1};
  const double rz[16] = {cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double zy[16], zyx[16];
  Multiply(zy, rz, ry);
  // Rx is the rightmost factor, so it acts first on a column vector.
  Multiply(zyx, zy, rx);
  _mat4 m;
  // The narrowing to float is why the comparisons below allow about 2e-5.
  for (int i = 0; i < 16; ++i) m.m[i] = float(zyx[i]);
  return m;
}

// Rotation by angle degrees about a unit axis (right-handed), column-major.
_mat4 AxisAngle(_vec3 axis, double degrees) {
  // The axis is a by-value copy, so unnormalized inputs such as {1, 1, 0} still work.
  NormalizeVec3(axis);
  double s, c;
  SinCos(degrees, s, c);
  double x = axis.x, y = axis.y, z = axis.z, t = 1 - c;
  const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                          {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                          {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
  _mat4 m;
  LoadIdentity4x4(m.m);
  for (int row = 0; row < 3; ++row) {
    // r is row-major; writing it at col*4+row transposes it into column-major order.
    for (int col = 0; col < 3; ++col) m.m[col * 4 + row] = float(r[row][col]);
  }
  return m;
}

TEST(EulerDegrees, RoundTripsRebuildTheSameMatrix) {
  struct Case {
    double x, y, z;
  } cases[] = {
      {0, 0, 0},      {10, 20, 30},    {-45, 60, 120},  {170, -80, -170}, {90, 0, 90},
      {-90, 0, 90},   {90, 0, -90},    {0, 0, 180},     {180, 0, 0},      {45, 89.9, 30},
      {0, 90, 0},     {30, 90, 0},     {30, 90, 40},    {-120, 90, 75},   {0, -90, 0},
      {-60, -90, 25}, {135, -90, -45}, {180, 90, 180},  {10, -89.5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " z " << c.z);
    _mat4 m = EulerMatrix(c.x, c.y, c.z);
    _vec3 angles;
    MatrixToEulerDegrees(angles, m);
    _mat4 rebuilt = EulerMatrix(angles.x, angles.y, angles.z);
    // Only the rotation block is compared; the fourth row and column are not checked.
    for (int col = 0; col < 3; ++col) {
      for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(rebuilt.m[col * 4 + row], m.m[col * 4 + row], 2e-5f) << "element " << col * 4 + row;
      }
    }
    EXPECT_GE(angles.y, -90.0f);
    EXPECT_LE(angles.y, 90.0f);
    // At y = ±90 there is gimbal lock, and x and z are not unique. The test requires y to come
    // back exactly, which relies on SinCos's exact values, and z to be set to 0.
    if (std::fabs(c.y) == 90.0) {
      EXPECT_EQ(angles.y, float(c.y));
      EXPECT_EQ(angles.z, 0.0f);
    }
  }
}

// Angles with y strictly inside (-90, 90) and x, z inside (-180, 180) have one solution, so each
// component must match within 1e-3.
TEST(EulerDegrees, AnglesInsideTheMainRangeComeBackUnchanged) {
  struct Case {
    float x, y, z;
  } cases[] = {{10, 20, 30}, {-45, 60, 120}, {170, -80, -170}, {0, 0, 0}, {-179, 1, 179}};
  for (const Case& c : cases) {
    _vec3 angles;
    MatrixToEulerDegrees(angles, EulerMatrix(c.x, c.y, c.z));
    EXPECT_NEAR(angles.x, c.x, 1e-3f);
    EXPECT_NEAR(angles.y, c.y, 1e-3f);
    EXPECT_NEAR(angles.z, c.z, 1e-3f);
  }
}

// The engine's quaternion of a matrix is the conjugate of the textbook one (it pairs with the
// engine's own quaternion-to-matrix direction): q = (-axis sin(a/2), cos(a/2)), up to sign.
TEST(Quaternion, FromMatrixCoversAllFourBranches) {
  struct Case {
    const char* name;
    _vec3 axis;
    double degrees;
  } cases[] = {
      {"identity (trace)", {0, 0, 1}, 0},     {"quarter turn about z (trace)", {0, 0, 1}, 90},
      {"near half turn about x", {1, 0, 0}, 170}, {"near half turn about y", {0, 1, 0}, 170},
      {"near half turn about z", {0, 0, 1}, 170}, {"half turn about a diagonal", {1, 1, 0}, 180},
      {"slanted axis", {1, -2, 3}, 130},        {"small turn", {-2, 1, 0.5f}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _quat q;
    MatrixToQuaternion(q, AxisAngle(c.axis, c.degrees));
    _vec3 axis = c.axis;
    NormalizeVec3(axis);
    // This is the half angle in radians; for example, 90 degrees gives π/4.
    double half = c.degrees * M_PI / 360.0;
    const float expected[4] = {float(-axis.x * std::sin(half)), float(-axis.y * std::sin(half)),
                               float(-axis.z * std::sin(half)), float(std::cos(half))};
    const float got[4] = {q.x, q.y, q.z, q.w};
    float dot = 0;
    for (int k = 0; k < 4; ++k) dot += got[k] * expected[k];
    // q and -q describe the same rotation, so the sign of the dot product picks which one to
    // compare against. This matters most near half turns, where w is close to 0.
    float sign = dot < 0 ? -1.0f : 1.0f;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], sign * expected[k], 1e-5f) << "component " << k;
  }
  _quat q;
  // Euler z = 90 is a quarter turn about z. Checking that w is positive here also pins the sign
  // that the looser comparison above leaves open.
  MatrixToQuaternion(q, EulerMatrix(0, 0, 90));
  EXPECT_NEAR(q.z, -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
}

}  // namespace
