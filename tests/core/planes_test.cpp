/*
 * Exercises the plane maths: normalizing planes, planes through triangles, growable plane sets,
 * point and box tests against planes, frustum planes taken from a projection matrix, convex hulls
 * of point clouds, coplanarity, intersections, Hammersley sphere points, grid snapping and 16-bit
 * colour packing. Planes are a, b, c, d with the signed distance a*x + b*y + c*z + d, and their
 * normals point outward. A point therefore counts as inside when that distance is at most the
 * given tolerance. The small builders at the top (unit cube, perspective matrix, box) feed most of
 * the later tests. Hull failures are checked against both the log and the process's real standard
 * error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

#include "core/maths.h"
#include "core/planes.h"
#include "support/harness.h"

namespace {

// Six outward planes of the box [-1, 1]^3, in the order +x, -x, +y, -y, +z, -z.
_plane_set UnitCube() {
  // Each plane has d = -1, so its distance is the coordinate on its axis minus 1. For example, x =
  // 1.01 is 0.01 outside the +x plane.
  _plane_set set;
  set.Append({1, 0, 0, -1});
  set.Append({-1, 0, 0, -1});
  set.Append({0, 1, 0, -1});
  set.Append({0, -1, 0, -1});
  set.Append({0, 0, 1, -1});
  set.Append({0, 0, -1, -1});
  return set;
}

// OpenGL-style perspective (camera looking down -z), column-major.
_mat4 Perspective(float fov_y_degrees, float aspect, float near_z, float far_z) {
  // Half the vertical angle, in radians, gives f = cot(fov/2); at 90 degrees tan(pi/4) = 1, so f =
  // 1.
  float f = 1.0f / std::tan(fov_y_degrees * float(M_PI) / 360.0f);
  _mat4 p = {};
  p.m[0] = f / aspect;
  p.m[5] = f;
  // With near 1 and far 100 this is 101 / -99, about -1.0202, and m[14] is 200 / -99, about
  // -2.0202. m[11] = -1 makes clip w equal to -z.
  p.m[10] = (far_z + near_z) / (near_z - far_z);
  p.m[11] = -1.0f;
  p.m[14] = 2.0f * far_z * near_z / (near_z - far_z);
  return p;
}

_aabb Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  // Min corner then max corner, each padded with a zero fourth value.
  return {x0, y0, z0, 0.0f, x1, y1, z1, 0.0f};
}

// (0, 3, 4) has length 5, so every value is divided by 5, the offset included: 10 becomes 2.
TEST(Plane, NormalizeScalesAllFourValuesAndKeepsAZeroNormalZero) {
  _plane p = {0.0f, 3.0f, 4.0f, 10.0f};
  NormalizePlane(p);
  EXPECT_FLOAT_EQ(p.a, 0.0f);
  EXPECT_FLOAT_EQ(p.b, 0.6f);
  EXPECT_FLOAT_EQ(p.c, 0.8f);
  EXPECT_FLOAT_EQ(p.d, 2.0f);

  // A zero normal has no length to divide by; every value, d included, comes out zero instead of
  // infinite or NaN.
  _plane zero = {0.0f, 0.0f, 0.0f, 5.0f};
  NormalizePlane(zero);
  EXPECT_EQ(zero.a, 0.0f);
  EXPECT_EQ(zero.b, 0.0f);
  EXPECT_EQ(zero.c, 0.0f);
  EXPECT_EQ(zero.d, 0.0f);
}

TEST(Plane, TrianglePlaneFollowsTheWindingAndPassesThroughTheCorners) {
  _plane p;
  // Counter-clockwise seen from +z, so (1,0,0) x (0,1,0) gives the normal (0,0,1); d = -(n .
  // corner) = -2.
  ComputeTrianglePlane(p, {0, 0, 2}, {1, 0, 2}, {0, 1, 2});
  EXPECT_FLOAT_EQ(p.c, 1.0f);
  EXPECT_FLOAT_EQ(p.d, -2.0f);
  // Collinear corners give a zero cross product; only the absence of NaN is required, not any
  // particular plane.
  ComputeTrianglePlane(p, {0, 0, 0}, {1, 1, 1}, {2, 2, 2});  // collinear
  EXPECT_FALSE(std::isnan(p.a) || std::isnan(p.d));
}

TEST(PlaneSet, AppendCopyAndMove) {
  _plane_set set = UnitCube();
  ASSERT_EQ(set.count, 6u);
  EXPECT_EQ(set.planes[5].c, -1.0f);
  // The copy owns its own array, so appending to it leaves the source's count and storage alone.
  _plane_set copy = set;
  copy.Append({1, 1, 0, 0});
  EXPECT_EQ(set.count, 6u);
  EXPECT_EQ(copy.count, 7u);
  EXPECT_NE(copy.planes, set.planes);
  // Moving leaves the source empty, with count 0 and a null array.
  _plane_set moved = std::move(copy);
  EXPECT_EQ(moved.count, 7u);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_EQ(copy.planes, nullptr);
  moved.Free();
  EXPECT_EQ(moved.count, 0u);
}

TEST(PlaneSet, ContainsAndPointInPlanes) {
  // An empty set holds no point, while the free functions with zero planes accept every point;
  // both argument orders of PointInPlanes are checked.
  _plane_set empty;
  EXPECT_FALSE(empty.Contains({0, 0, 0}, 0.0f));
  EXPECT_TRUE(PointInPlanes(nullptr, 0, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(PointInPlanes(0u, nullptr, {0, 0, 0}, 0.0f));

  _plane_set cube = UnitCube();
  struct Case {
    _vec3 p;
    float tolerance;
    bool inside;
  } cases[] = {
      {{0, 0, 0}, 0.0f, true},       {{1, 1, 1}, 0.0f, true},         {{1.01f, 0, 0}, 0.0f, false},
      {{1.01f, 0, 0}, 0.02f, true},  {{0, -1.5f, 0}, 0.2f, false},    {{0.5f, 0.5f, -0.99f}, -0.005f, true},
      {{0.5f, 0.5f, -0.999f}, -0.005f, false},
  };
  // Each case goes through the member and both overloads, which must agree. A negative tolerance
  // shrinks the box: z = -0.99 is 0.01 inside and passes -0.005, while -0.999 is only 0.001 inside
  // and fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z << " tol " << c.tolerance);
    EXPECT_EQ(cube.Contains(c.p, c.tolerance), c.inside);
    EXPECT_EQ(PointInPlanes(cube.planes, cube.count, c.p, c.tolerance), c.inside);
    EXPECT_EQ(PointInPlanes(cube.count, cube.planes, c.p, c.tolerance), c.inside);
  }
}

TEST(Frustum, IdentityGivesTheOutwardPlanesOfTheUnitCube) {
  // With the identity, clip space is world space, so the frustum is the box [-1, 1]^3. The
  // extracted order is left, right, bottom, top, far (z = 1), near (z = -1); this differs from
  // UnitCube's order.
  _mat4 identity;
  LoadIdentity4x4(identity.m);
  _plane planes[6];
  ExtractFrustumPlanes(planes, identity);
  const _plane expected[6] = {{-1, 0, 0, -1}, {1, 0, 0, -1}, {0, -1, 0, -1},
                              {0, 1, 0, -1},  {0, 0, 1, -1}, {0, 0, -1, -1}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(planes[i].a, expected[i].a);
    EXPECT_FLOAT_EQ(planes[i].b, expected[i].b);
    EXPECT_FLOAT_EQ(planes[i].c, expected[i].c);
    EXPECT_FLOAT_EQ(planes[i].d, expected[i].d);
  }
}

// All-zero rows give zero-length normals; normalizing them yields zeros, as in the NormalizePlane
// test.
TEST(Frustum, DegenerateMatrixGivesZeroPlanesNotNaN) {
  _mat4 zero = {};
  _plane planes[6];
  ExtractFrustumPlanes(planes, zero);
  for (const _plane& p : planes) {
    EXPECT_EQ(p.a, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
    EXPECT_EQ(p.c, 0.0f);
    EXPECT_EQ(p.d, 0.0f);
  }
}

TEST(Frustum, PerspectivePlanesAreUnitAndBoundTheViewVolume) {
  _plane planes[6];
  ExtractFrustumPlanes(planes, Perspective(90.0f, 1.0f, 1.0f, 100.0f));
  for (const _plane& p : planes) {
    // Unit normals make PlaneDistance a true distance, which the checks below rely on.
    EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-5f);
  }
  // Near and far lie at distance 1 and 100 down -z; the 90 degree sides meet the axes at 45.
  EXPECT_NEAR(PlaneDistance(planes[5], {0, 0, -1}), 0.0f, 1e-4f);
  // planes[4] is the far plane, at z = -100; it is checked with a wider tolerance than the others.
  EXPECT_NEAR(PlaneDistance(planes[4], {0, 0, -100}), 0.0f, 1e-3f);
  // With f = 1 and aspect 1 the left side is the plane x = z, so (-10, 0, -10) lies on it;
  // planes[3], the top, holds y = -z.
  EXPECT_NEAR(PlaneDistance(planes[0], {-10, 0, -10}), 0.0f, 1e-4f);
  EXPECT_NEAR(PlaneDistance(planes[3], {0, 10, -10}), 0.0f, 1e-4f);
  EXPECT_TRUE(PointInPlanes(planes, 6, {0, 0, -50}, 0.0f));
  EXPECT_FALSE(PointInPlanes(planes, 6, {0, 0, 1}, 0.0f));       // behind the camera
  EXPECT_FALSE(PointInPlanes(planes, 6, {0, 0, -0.5f}, 0.0f));   // before the near plane
  EXPECT_FALSE(PointInPlanes(planes, 6, {0, 0, -101}, 0.0f));    // past the far plane
  // At z = -10 the right side is x = 10, so x = 11 is one unit outside.
  EXPECT_FALSE(PointInPlanes(planes, 6, {11, 0, -10}, 0.0f));    // off to the right
}

// A box inside every plane is BOX_INSIDE, and one wholly outside some single plane is BOX_OUTSIDE.
// Anything else straddles, including a box that encloses the whole frustum, since it crosses every
// plane.
TEST(Frustum, BoxClassification) {
  _plane planes[6];
  ExtractFrustumPlanes(planes, Perspective(90.0f, 1.0f, 1.0f, 100.0f));
  struct Case {
    const char* name;
    _aabb box;
    int expected;
  } cases[] = {
      {"ahead", Box(-0.5f, -0.5f, -10.5f, 0.5f, 0.5f, -9.5f), BOX_INSIDE},
      {"behind the camera", Box(-1, -1, 5, 1, 1, 6), BOX_OUTSIDE},
      {"across the near plane", Box(-0.1f, -0.1f, -2, 0.1f, 0.1f, 0), BOX_STRADDLES},
      {"far to the left", Box(-30, -1, -10.5f, -20, 1, -9.5f), BOX_OUTSIDE},
      {"across the left side", Box(-11, -0.5f, -10.5f, -9, 0.5f, -9.5f), BOX_STRADDLES},
      {"above", Box(-1, 20, -10.5f, 1, 25, -9.5f), BOX_OUTSIDE},
      {"past the far plane", Box(-1, -1, -120, 1, 1, -110), BOX_OUTSIDE},
      {"across the far plane", Box(-1, -1, -101, 1, 1, -99), BOX_STRADDLES},
      {"around the whole frustum", Box(-500, -500, -500, 500, 500, 500), BOX_STRADDLES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyBoxPlanes(planes, 6, c.box), c.expected);
  }
}

// A box face lying exactly on a plane, at distance 0, straddles from either side, while a single
// point at distance 0 counts as inside. Moving the face out by 0.001 makes the box outside.
TEST(Frustum, BoxTouchingAPlane) {
  _plane_set cube = UnitCube();
  struct Case {
    const char* name;
    _aabb box;
    int expected;
  } cases[] = {
      {"inside", Box(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f), BOX_INSIDE},
      {"touching from behind", Box(0, 0, 0, 1, 0.5f, 0.5f), BOX_STRADDLES},
      {"touching from the front", Box(1, 0, 0, 2, 0.5f, 0.5f), BOX_STRADDLES},
      {"just outside", Box(1.001f, 0, 0, 2, 0.5f, 0.5f), BOX_OUTSIDE},
      {"outside one plane, inside the others", Box(-3, -0.5f, -0.5f, -2, 0.5f, 0.5f), BOX_OUTSIDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyBoxPlanes(cube.planes, cube.count, c.box), c.expected);
  }
  // With no planes nothing can exclude the box, so it is inside, matching PointInPlanes with zero
  // planes.
  EXPECT_EQ(ClassifyBoxPlanes(nullptr, 0, Box(0, 0, 0, 1, 1, 1)), BOX_INSIDE);
}

// FindExitPlane follows the infinite line from start through end and returns the 1-based index of
// the plane where it leaves the convex set, or 0. In the slanted case, direction (0.5, -2, 0)
// reaches y = -1 at t = 0.5 and x = 1 only at t = 2. The earlier exit wins: plane 4, at (0.25, -1,
// 0).
TEST(PlaneSet, FindExitPlane) {
  _plane_set cube = UnitCube();
  struct Case {
    const char* name;
    _vec3 start, end;
    uint32_t plane;  // 1-based, 0 for none
    _vec3 point;
  } cases[] = {
      {"out through +x", {0, 0, 0}, {2, 0, 0}, 1, {1, 0, 0}},
      {"slanted out through -y", {0, 0, 0}, {0.5f, -2, 0}, 4, {0.25f, -1, 0}},
      {"the line counts, not the segment", {0, 0, 0}, {0, 0, 0.25f}, 5, {0, 0, 1}},
      {"from outside, leaving by the far side", {-3, 0, 0}, {-2, 0, 0}, 1, {1, 0, 0}},
      {"a line that misses the box", {0, 5, 0}, {1, 5, 0}, 0, {}},
      {"zero length", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentinel shows that hit is written only when a plane is found.
    _vec3 hit = {-7, -7, -7};
    EXPECT_EQ(cube.FindExitPlane(hit, c.start, c.end), c.plane);
    if (c.plane != 0) {
      EXPECT_NEAR(hit.x, c.point.x, 1e-5f);
      EXPECT_NEAR(hit.y, c.point.y, 1e-5f);
      EXPECT_NEAR(hit.z, c.point.z, 1e-5f);
    } else {
      EXPECT_EQ(hit.x, -7.0f);
    }
  }
  // An empty set has no plane to leave by.
  _plane_set empty;
  _vec3 hit;
  EXPECT_EQ(empty.FindExitPlane(hit, {0, 0, 0}, {1, 0, 0}), 0u);
}

// Bit k of i picks the sign on axis k; for example, i = 5 gives (h, -h, h). The fourth value 123
// must not affect a hull read through a stride.
std::vector<_vec4> CubeCorners(float h) {
  std::vector<_vec4> corners;
  for (int i = 0; i < 8; ++i) {
    corners.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h, 123.0f});
  }
  return corners;
}

// Checks six outward faces in any order. Each plane's axis is the one whose normal component has
// magnitude 1. Each axis must appear once with each sign, and d = -h puts the centre h behind
// every face.
void ExpectOutwardCubeFaces(const _plane* planes, uint32_t count, float h) {
  ASSERT_EQ(count, 6u);
  int seen[3][2] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const _plane& p = planes[i];
    const float n[3] = {p.a, p.b, p.c};
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(std::fabs(n[k]) - 1.0f) < 1e-5f) axis = k;
    }
    ASSERT_GE(axis, 0) << "plane " << i << " is not axis-aligned";
    // Index 1 counts normals pointing along the positive axis, and index 0 counts those along the
    // negative axis.
    seen[axis][n[axis] > 0 ? 1 : 0]++;
    EXPECT_NEAR(p.d, -h, 1e-5f);  // outward: the centre lies at -h
  }
  for (auto& axis : seen) {
    EXPECT_EQ(axis[0], 1);
    EXPECT_EQ(axis[1], 1);
  }
}

TEST(ConvexHull, CubeGivesSixOutwardFacePlanes) {
  std::vector<_vec4> corners = CubeCorners(2.0f);
  _plane_set set;
  // Each cube face has four coplanar corners, yet exactly six planes are expected, not one per
  // triangle.
  ASSERT_TRUE(set.BuildConvexHull(uint32_t(corners.size()), corners.data(), sizeof(_vec4), 0.99f));
  ExpectOutwardCubeFaces(set.planes, set.count, 2.0f);
  for (const _vec4& c : corners) EXPECT_TRUE(set.Contains({c.x, c.y, c.z}, 1e-5f));
  // 0.1 past the +x face is outside.
  EXPECT_FALSE(set.Contains({2.1f, 0, 0}, 1e-5f));
}

TEST(ConvexHull, AppendsAfterExistingPlanesAndIgnoresInnerAndDuplicatePoints) {
  std::vector<_vec4> points = CubeCorners(1.0f);
  std::vector<_vec4> corners = points;
  // Duplicated corners and interior points must not add planes.
  points.insert(points.end(), corners.begin(), corners.end());  // every corner twice
  points.push_back({0, 0, 0, 0});
  points.push_back({0.5f, -0.25f, 0.75f, 0});
  // Tightly packed xyz (stride 12) as well as the padded records.
  std::vector<float> packed;
  // Only xyz is kept, so the records are 12 bytes apart.
  for (const _vec4& p : points) packed.insert(packed.end(), {p.x, p.y, p.z});

  _plane_set set;
  set.Append({0, 0, 1, -5});
  ASSERT_TRUE(set.BuildConvexHull(uint32_t(points.size()), packed.data(), 12, 0.99f));
  // The plane appended beforehand stays first and unchanged; the six hull planes follow it.
  ASSERT_EQ(set.count, 7u);
  EXPECT_EQ(set.planes[0].d, -5.0f);
  ExpectOutwardCubeFaces(set.planes + 1, 6, 1.0f);
}

// A flat floor and one point a little above it: merging facets by angle would fold every
// sloped side into one and leave too few for a solid; the thin hull is built all the same,
// holding every point, and its box spans the floor and the point.
TEST(ConvexHull, AFlatFloorWithOnePointALittleAboveMakesAThinHull) {
  // The hull must stay a closed solid even when it is nearly flat.
  std::vector<_vec4> points;
  // A U of three quads, 12 x 12 units: 12 corners, 10 points.
  const float quads[3][4] = {{0, 0, 4, 12}, {4, 0, 8, 4}, {8, 0, 12, 12}};
  for (const auto& q : quads)
    for (int k = 0; k < 4; ++k) points.push_back({(k == 1 || k == 2) ? q[2] : q[0], k >= 2 ? q[3] : q[1], 0, 0});
  // The apexes sit over a quad, over the open notch of the U, and 0.01 above the floor.
  for (const _vec4 apex : {_vec4{2, 2, 0.5f, 0}, _vec4{6, 6, 0.5f, 0}, _vec4{11, 11, 0.01f, 0}}) {
    SCOPED_TRACE(testing::Message() << "apex " << apex.x << ", " << apex.y << ", " << apex.z);
    std::vector<_vec4> set_points = points;
    set_points.push_back(apex);
    _plane_set set;
    tamber_test::LogCapture log;
    ASSERT_TRUE(set.BuildConvexHull(uint32_t(set_points.size()), set_points.data(), sizeof(_vec4), 0.99f));
    // A successful build writes nothing to the log.
    EXPECT_TRUE(log.Lines().empty()) << log.All();
    // Four planes is the fewest that can bound a solid.
    EXPECT_GE(set.count, 4u);
    for (const _vec4& p : set_points) EXPECT_TRUE(set.Contains({p.x, p.y, p.z}, 1e-4f));
    // Nothing above the point nor below the floor, nor outside the footprint.
    EXPECT_FALSE(set.Contains({apex.x, apex.y, apex.z + 0.01f}, 1e-4f));
    // (6, 6) is over the notch but still inside the U's convex footprint, so only the floor plane
    // excludes this point.
    EXPECT_FALSE(set.Contains({6, 6, -0.01f}, 1e-4f));
    EXPECT_FALSE(set.Contains({12.1f, 6, 0}, 1e-4f));
  }
}

// 64 points of radius 3 from HammersleySpherePoint, so every one lies on the hull's boundary.
TEST(ConvexHull, PointsOnASphereAllLieInsideTheirHull) {
  std::vector<_vec4> points;
  for (uint32_t i = 0; i < 64; ++i) {
    _vec3 p;
    HammersleySpherePoint(p, i, 64);
    points.push_back({p.x * 3.0f, p.y * 3.0f, p.z * 3.0f, 0});
  }
  _plane_set set;
  ASSERT_TRUE(set.BuildConvexHull(64, points.data(), sizeof(_vec4), 0.99f));
  EXPECT_GE(set.count, 20u);
  for (const _vec4& p : points) EXPECT_TRUE(set.Contains({p.x, p.y, p.z}, 1e-4f));
  for (uint32_t i = 0; i < set.count; ++i) {
    const _plane& pl = set.planes[i];
    EXPECT_NEAR(pl.a * pl.a + pl.b * pl.b + pl.c * pl.c, 1.0f, 1e-5f);
    // Negative d means the origin is inside every plane.
    EXPECT_LT(pl.d, 0.0f);  // the centre is inside every plane
    int touching = 0;
    // Every plane must pass through at least three of the input points, so no plane is a loose
    // bound.
    for (const _vec4& p : points) touching += std::fabs(PlaneDistance(pl, {p.x, p.y, p.z})) < 1e-4f;
    EXPECT_GE(touching, 3) << "plane " << i;
  }
}

// Runs f with the process's standard error sent to a file and returns what was written there.
template <class F>
std::string StderrDuring(const tamber_test::TempDir& dir, F f) {
  // Flushing first keeps earlier buffered output out of the file. Descriptor 2 is then saved with
  // dup and pointed at the file; fd can close once 2 refers to it.
  std::string path = dir.Path() + "stderr.txt";
  std::fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  f();
  // Flushing again pushes f's buffered writes into the file before descriptor 2 is restored and
  // the saved copy is released.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return dir.Read("stderr.txt");
}

// Every degenerate input must return false, leave the plane already in the set untouched, write
// exactly one log line naming the convex hull, and write nothing to standard error.
TEST(ConvexHull, DegenerateInputFailsWithALogLineAndNothingOnStderr) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<_vec4> points;
  } cases[] = {
      {"no points", {}},
      {"three points", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}},
      {"four coplanar points", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}}},
      {"a flat grid", {{0, 0, 1, 0}, {1, 0, 1, 0}, {2, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
                       {2, 1, 1, 0}, {0, 2, 1, 0}, {1, 2, 1, 0}, {2, 2, 1, 0}}},
      {"one point repeated", std::vector<_vec4>(10, _vec4{1, 2, 3, 0})},
      {"points on a line", {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {5, 5, 5, 0}}},
      {"a point that is not a number", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, nan, 0}}},
  };
  tamber_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _plane_set set;
    // This plane shows that a failed build leaves earlier contents as they were.
    set.Append({1, 2, 3, 4});
    tamber_test::LogCapture log;
    bool built = true;
    std::string err = StderrDuring(dir, [&] {
      built = set.BuildConvexHull(uint32_t(c.points.size()), c.points.data(), sizeof(_vec4), 0.99f);
    });
    EXPECT_FALSE(built);
    EXPECT_EQ(set.count, 1u);
    EXPECT_EQ(set.planes[0].d, 4.0f);
    EXPECT_EQ(log.Count("convex hull"), 1u) << log.All();
    EXPECT_EQ(err, "");
  }
  _plane_set set;
  tamber_test::LogCapture log;
  // A null point array fails without touching the set.
  EXPECT_FALSE(set.BuildConvexHull(8, nullptr, 16, 0.0f));
  // Stride 8 is shorter than the 12 bytes of xyz; this is also refused with a log line.
  EXPECT_FALSE(set.BuildConvexHull(8, CubeCorners(1).data(), 8, 0.0f));  // stride too small
  EXPECT_EQ(set.count, 0u);
  EXPECT_EQ(log.Count("convex hull"), 2u);
}

// "first three on a line" needs the plane to be found from later points; a set that all lies on
// one line counts as coplanar.
TEST(Coplanar, Cases) {
  struct Case {
    const char* name;
    std::vector<_vec4> points;
    float tolerance;
    bool coplanar;
  } cases[] = {
      {"three points", {{0, 0, 0, 0}, {5, 0, 0, 0}, {0, 0, 9, 0}}, 0.0f, true},
      {"a square", {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}}, 0.001f, true},
      {"a tilted square", {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}}, 0.001f, true},
      {"a point off by 0.01", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0.01f, 0}}, 0.001f, false},
      {"the same within a wide tolerance", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0.01f, 0}}, 0.1f, true},
      {"a point below", {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, -0.5f, 0}}, 0.001f, false},
      {"first three on a line, then a box corner",
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, 0.001f, false},
      {"first three on a line, rest in their plane",
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 0}, {3, 7, 0, 0}}, 0.001f, true},
      {"all on one line", {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0}}, 0.001f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCoplanar(c.points.data(), uint32_t(c.points.size()), c.tolerance), c.coplanar);
  }
}

// The planes x = 1, y = 2, z = 3 meet at (1, 2, 3).
TEST(Intersections, ThreePlanes) {
  const _plane axes[3] = {{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}};
  _vec3 out;
  ASSERT_TRUE(IntersectThreePlanes(axes, out));
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 2.0f);
  EXPECT_FLOAT_EQ(out.z, 3.0f);

  // Slanted planes through a known point.
  const _vec3 point = {0.5f, -1.5f, 2.0f};
  _vec3 normals[3] = {{1, 1, 0}, {0, 1, 1}, {1, -0.5f, 2}};
  _plane slanted[3];
  for (int i = 0; i < 3; ++i) {
    NormalizeVec3(normals[i]);
    // d = -(n . point) puts the point on each unit plane.
    slanted[i] = {normals[i].x, normals[i].y, normals[i].z, -Dot(normals[i], point)};
  }
  ASSERT_TRUE(IntersectThreePlanes(slanted, out));
  EXPECT_NEAR(out.x, point.x, 1e-5f);
  EXPECT_NEAR(out.y, point.y, 1e-5f);
  EXPECT_NEAR(out.z, point.z, 1e-5f);

  // Two parallel planes, or three planes sharing the z axis, have no single meeting point. Both
  // return false and leave the output as it was.
  const _plane parallel[3] = {{1, 0, 0, -1}, {1, 0, 0, 1}, {0, 0, 1, -3}};
  const _plane sheaf[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.7071f, 0.7071f, 0, 0}};  // share the z axis
  for (const _plane* planes : {parallel, sheaf}) {
    _vec3 untouched = {9, 9, 9};
    EXPECT_FALSE(IntersectThreePlanes(planes, untouched));
    EXPECT_EQ(untouched.x, 9.0f);
  }
}

// From z = -1 to z = 3 the plane is crossed at t = 1/4, so x = 0 + 0.25 * 2 = 0.5. Reversing the
// segment gives the same point.
TEST(Intersections, SegmentPlane) {
  const _plane ground = {0, 0, 1, 0};
  _vec3 out;
  EXPECT_TRUE(IntersectSegmentPlane(out, {0, 0, -1}, {2, 0, 3}, ground));
  EXPECT_FLOAT_EQ(out.x, 0.5f);
  EXPECT_FLOAT_EQ(out.z, 0.0f);
  EXPECT_TRUE(IntersectSegmentPlane(out, {2, 0, 3}, {0, 0, -1}, ground));
  EXPECT_FLOAT_EQ(out.x, 0.5f);
  EXPECT_FALSE(IntersectSegmentPlane(out, {0, 0, 1}, {0, 0, 2}, ground));
  EXPECT_FALSE(IntersectSegmentPlane(out, {0, 0, -1}, {0, 0, -2}, ground));
  // A point exactly on the plane counts as the front.
  EXPECT_FALSE(IntersectSegmentPlane(out, {0, 0, 0}, {0, 0, 2}, ground));
  // The start lies on the plane and so counts as the front, while the end is behind; the crossing
  // is at t = 0, the start itself.
  EXPECT_TRUE(IntersectSegmentPlane(out, {4, 0, 0}, {0, 0, -2}, ground));
  EXPECT_FLOAT_EQ(out.x, 4.0f);
  // Both on the plane: no crossing, and no NaN either.
  EXPECT_FALSE(IntersectSegmentPlane(out, {1, 0, 0}, {3, 0, 0}, ground));
  EXPECT_FALSE(std::isnan(out.x));
}

// A _mesh_vertex is viewed as 24 floats; a[k] = k and b[k] = k + 100, so an interpolated field
// reads k + 25 when t = 0.25.
TEST(Intersections, VertexSegmentPlaneInterpolatesTheGeometricFieldsOnly) {
  alignas(16) float a[24], b[24], out[24];
  for (int k = 0; k < 24; ++k) {
    a[k] = float(k);
    b[k] = float(k) + 100.0f;
    out[k] = -1.0f;
  }
  // t = (0 - (-1)) / (3 - (-1)) = 0.25.
  a[2] = -1.0f;  // z below the plane z = 0
  b[2] = 3.0f;   // above: t = 0.25
  const _plane ground = {0, 0, 1, 0};
  ASSERT_TRUE(IntersectVertexSegmentPlane(*reinterpret_cast<_mesh_vertex*>(out),
                                          *reinterpret_cast<const _mesh_vertex*>(a),
                                          *reinterpret_cast<const _mesh_vertex*>(b), ground));
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  for (int k : {0, 1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14}) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(out[k], float(k) + 25.0f);
  }
  // Fourth components, bone weights, bone indices and the reserved bytes stay as they were.
  for (int k : {3, 11, 15, 16, 17, 18, 19, 20, 21, 22, 23}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out[k], -1.0f);
  }
  // Same side: false; the output may be written into one of the inputs.
  a[2] = 1.0f;
  // Both z values are now above the plane, so nothing is written, and out may alias an input.
  EXPECT_FALSE(IntersectVertexSegmentPlane(*reinterpret_cast<_mesh_vertex*>(a),
                                           *reinterpret_cast<const _mesh_vertex*>(a),
                                           *reinterpret_cast<const _mesh_vertex*>(b), ground));
}

// Points have unit length for several counts. z is 2 * r - 1, where r is the bit-reversed fraction
// of i, and it does not depend on n.
TEST(Hammersley, PointsLieOnTheUnitSphereAndFollowTheRadicalInverse) {
  for (uint32_t n : {1u, 7u, 64u, 1000u}) {
    for (uint32_t i = 0; i < n; ++i) {
      _vec3 p;
      HammersleySpherePoint(p, i, n);
      ASSERT_NEAR(Dot(p, p), 1.0f, 1e-5f) << i << " of " << n;
    }
  }
  struct Case {
    uint32_t i;
    float z;
  } cases[] = {{0, -1.0f}, {1, 0.0f}, {2, -0.5f}, {3, 0.5f}, {5, 0.25f}, {6, -0.25f}, {0x80000000u, -1.0f}};
  for (const Case& c : cases) {
    _vec3 p;
    HammersleySpherePoint(p, c.i, 16);
    EXPECT_FLOAT_EQ(p.z, c.z) << c.i;
  }
  _vec3 p;
  // z = 0 here, so the radius in xy is 1; phi = 3 pi / 4 gives x = -sqrt(0.5) and y = sqrt(0.5).
  HammersleySpherePoint(p, 1, 4);  // phi = 2 pi * 1.5 / 4
  EXPECT_NEAR(p.x, -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(p.y, std::sqrt(0.5f), 1e-6f);
  // A count of zero must still give finite coordinates.
  HammersleySpherePoint(p, 3, 0);
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

// Snaps x and y to multiples of the second argument and z to multiples of the third. A value
// exactly half a step away moves toward zero: 6 and -6 go to 4 and -4. A negative step behaves
// like its magnitude, since 13 with step -4 gives 12, and step 0 leaves the value alone.
TEST(SnapToGrid, Cases) {
  struct Case {
    float v, step, snapped;
  } cases[] = {
      {5, 4, 4},   {7, 4, 8},     {-5, 4, -4},  {-7, 4, -8}, {8, 4, 8},       {0, 4, 0},
      {6, 4, 4},   {-6, 4, -4},   {2.9f, 0.5f, 3}, {1.2f, 0.5f, 1}, {13, -4, 12}, {5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " step " << c.step);
    _vec3 v = {c.v, c.v, 0.0f};
    SnapToGridStep(v, c.step, 1.0f);
    EXPECT_FLOAT_EQ(v.x, c.snapped);
    EXPECT_FLOAT_EQ(v.y, c.snapped);
    // z follows its own step.
    _vec3 z = {0.3f, 0.3f, c.v};
    // A step of 1000 snaps 0.3 to 0, while z uses its own step.
    SnapToGridStep(z, 1000.0f, c.step);
    EXPECT_FLOAT_EQ(z.z, c.snapped);
    EXPECT_FLOAT_EQ(z.x, 0.0f);
  }
}

// Red goes in bits 15-11, green in 10-6, blue in 5-1, and any nonzero flag sets bit 0 (both 7 and
// 2 do). The expected values match truncating v * 31 / 255: 128 gives 15, where a shift by 3 would
// give 16.
TEST(PackRGB5A1, BitLayout) {
  struct Case {
    uint8_t r, g, b;
    uint32_t flag;
    uint16_t packed;
  } cases[] = {
      {255, 255, 255, 1, 0xffff}, {255, 0, 0, 0, 0xf800}, {0, 255, 0, 0, 0x07c0},
      {0, 0, 255, 0, 0x003e},     {0, 0, 0, 7, 0x0001},   {128, 128, 128, 0, 0x7bde},
      {8, 8, 8, 0, 0x0000},       {9, 17, 255, 2, 0x08bf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackRGB5A1(c.r, c.g, c.b, c.flag), c.packed)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << c.flag;
  }
}

}  // namespace
