/*
 * Tests _spline, which Build fits through four-component points and Evaluate samples at a
 * parameter t, and the tridiagonal solver tested beside it. The knots sit at even steps of t,
 * i/(count-1), so a curve through five points has its knots at 0, 0.25, 0.5, 0.75 and 1. The tests
 * check three things: a failed Build keeps whatever curve was built before, an unbuilt or cleared
 * spline gives zero, and the solver reports a singular system without touching its output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/spline.h"

namespace {

std::vector<_vec4> Path() {
  return {{0, 0, 0, 1}, {1, 2, 0.5f, 1}, {3, 1, 1, 1}, {4, -1, 0, 1}, {6, 0, 2, 1}};
}

TEST(Spline, InterpolatesItsKnotsWithTheHeightRaise) {
  std::vector<_vec4> points = Path();
  const std::vector<_vec4> copy = points;
  _spline s;
  // Five points give n = 3, the count of interior knots.
  ASSERT_TRUE(s.Build(points.data(), uint32_t(points.size())));
  EXPECT_EQ(s.n, 3);
  // The caller's points stay as they were.
  EXPECT_EQ(0, std::memcmp(points.data(), copy.data(), points.size() * sizeof(_vec4)));
  // Five knots make four segments, so knot i sits at t = i * 0.25.
  const float h = 1.0f / 4.0f;
  for (uint32_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    _vec3 out;
    s.Evaluate(float(i) * h, out);
    EXPECT_NEAR(out.x, points[i].x, 1e-5f);
    EXPECT_NEAR(out.y, points[i].y, 1e-5f);
    // All but the last two knots fly 0.75 above their points.
    EXPECT_NEAR(out.z, points[i].z + (i + 2 < points.size() ? 0.75f : 0.0f), 1e-5f);
  }
  _vec3 start, end;
  s.Evaluate(0.0f, start);
  s.Evaluate(1.0f, end);
  // start.z is the first point's 0 plus the 0.75 raise; end.z is the last point's 2 with no raise.
  EXPECT_FLOAT_EQ(start.z, 0.75f);
  EXPECT_FLOAT_EQ(end.z, 2.0f);
  s.Free();
}

TEST(Spline, NaturalAndSmooth) {
  std::vector<_vec4> points = Path();
  _spline s;
  ASSERT_TRUE(s.Build(points.data(), uint32_t(points.size())));
  for (int c = 0; c < 3; ++c) {
    // Natural ends: the second derivative of each axis is zero at both ends.
    EXPECT_EQ(s.second[c].front(), 0.0);
    EXPECT_EQ(s.second[c].back(), 0.0);
  }
  // Slopes match on both sides of every interior knot.
  const double eps = 1e-4;
  // The interior knots sit at t = i/(n+1), that is 0.25, 0.5 and 0.75 for n = 3, and the one-sided
  // difference quotients on either side must agree within 0.05.
  for (int i = 1; i <= s.n; ++i) {
    const float t = float(i) / float(s.n + 1);
    _vec3 before, at, after;
    s.Evaluate(t - float(eps), before);
    s.Evaluate(t, at);
    s.Evaluate(t + float(eps), after);
    EXPECT_NEAR((at.x - before.x) / eps, (after.x - at.x) / eps, 0.05);
    EXPECT_NEAR((at.y - before.y) / eps, (after.y - at.y) / eps, 0.05);
  }
  // Points along a straight line at even steps give the line itself (x and y).
  std::vector<_vec4> line;
  // Six points with x = 2i and y = -i span x from 0 to 10 and y from 0 to -5, so t = 0.37 gives
  // 3.7 and -1.85.
  for (int i = 0; i < 6; ++i) line.push_back({float(i) * 2, float(i) * -1, 0, 1});
  ASSERT_TRUE(s.Build(line.data(), uint32_t(line.size())));
  _vec3 mid;
  s.Evaluate(0.37f, mid);
  EXPECT_NEAR(mid.x, 0.37f * 10.0f, 1e-4f);
  EXPECT_NEAR(mid.y, -0.37f * 5.0f, 1e-4f);
}

TEST(Spline, TooFewPointsKeepThePreviousState) {
  std::vector<_vec4> two = {{1, 2, 3, 1}, {4, 5, 6, 1}};
  _spline fresh;
  // Fewer than three points fail, and an unbuilt spline gives zero for any t, out-of-range or NaN
  // included.
  EXPECT_FALSE(fresh.Build(two.data(), 2));
  for (float t : {-1.0f, 0.0f, 0.5f, 1.0f, NAN}) {
    _vec3 out = {9, 9, 9};
    fresh.Evaluate(t, out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
  }
  std::vector<_vec4> points = Path();
  _spline built;
  ASSERT_TRUE(built.Build(points.data(), uint32_t(points.size())));
  // Neither too few points nor a null array replaces the built curve, so t = 1 still gives the
  // last x, 6.
  EXPECT_FALSE(built.Build(two.data(), 2));
  EXPECT_FALSE(built.Build(nullptr, 5));
  _vec3 out;
  built.Evaluate(1.0f, out);
  EXPECT_FLOAT_EQ(out.x, 6.0f);
  // Outside [0, 1] the end segments carry on; a NaN parameter is the start.
  built.Evaluate(NAN, out);
  EXPECT_FLOAT_EQ(out.x, 0.0f);
  // Clear empties the curve, which brings back the zero result.
  built.Clear();
  built.Evaluate(0.5f, out);
  EXPECT_EQ(out.x, 0.0f);
}

TEST(Spline, SolveTridiagonal) {
  // [2 1 0; 1 3 1; 0 1 2] x = [4 10 8] -> x = [1 2 3]
  const double diagonal[3] = {2, 3, 2}, sub[3] = {0, 1, 1}, super[3] = {1, 1, 0}, rhs[3] = {4, 10, 8};
  double x[3];
  ASSERT_TRUE(SolveTridiagonal(diagonal, sub, super, rhs, x, 3));
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
  EXPECT_NEAR(x[2], 3.0, 1e-12);
  const double singular[2] = {0, 1};
  double y[2] = {7, 7};
  // A zero first diagonal entry makes the system unsolvable: false comes back and y keeps its 7s,
  // while n = 0 succeeds with nothing to solve.
  EXPECT_FALSE(SolveTridiagonal(singular, sub, super, rhs, y, 2));
  EXPECT_EQ(y[0], 7.0);
  EXPECT_TRUE(SolveTridiagonal(diagonal, sub, super, rhs, y, 0));
}

}  // namespace
