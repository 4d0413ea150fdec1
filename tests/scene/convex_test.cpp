#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "scene/convex.h"
#include "support/harness.h"
#include "support/plane_sets.h"
#include "support/reference_polytope.h"

namespace {

using tamber_test::LogCapture;

_plane Plane(float a, float b, float c, float d) {
  _plane p = {a, b, c, d};
  NormalizePlane(p);
  return p;
}

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

// Every face lies on its plane and runs counter-clockwise around the outward normal; every
// vertex of the polytope that lies on a face's plane is in that face.
void ExpectWellFormed(const _convex& c) {
  for (uint32_t f = 0; f < c.planes.count; ++f) {
    SCOPED_TRACE(f);
    const _plane& p = c.planes.planes[f];
    const _vec3 n = {p.a, p.b, p.c};
    const auto& face = c.faces[f];
    std::set<uint16_t> on_plane;
    for (uint32_t v = 0; v < c.vertices.count; ++v)
      if (std::fabs(PlaneDistance(p, Xyz(c.vertices[v]))) < 0.001f) on_plane.insert(uint16_t(v));
    EXPECT_EQ(std::set<uint16_t>(face.begin(), face.end()), on_plane);
    for (uint32_t k = 0; k < face.count; ++k) {
      const _vec3 a = Xyz(c.vertices[face[k]]), b = Xyz(c.vertices[face[(k + 1) % face.count]]),
                  d = Xyz(c.vertices[face[(k + 2) % face.count]]);
      _vec3 ab, bd, turn;
      SubVec3(ab, b, a);
      SubVec3(bd, d, b);
      CrossVec3(turn, ab, bd);
      EXPECT_GT(Dot(turn, n), 1e-4f) << "corner " << k << " does not turn counter-clockwise";
    }
  }
  for (const _vec4& v : c.vertices) EXPECT_EQ(v.w, 0.0f);
}

struct Solid {
  const char* name;
  std::vector<_plane> planes;
  uint32_t vertices;
  std::vector<uint32_t> face_sizes;
};

std::vector<Solid> Solids() {
  return {
      {"unit cube",
       {Plane(1, 0, 0, -1), Plane(-1, 0, 0, 0), Plane(0, 1, 0, -1), Plane(0, -1, 0, 0), Plane(0, 0, 1, -1),
        Plane(0, 0, -1, 0)},
       8,
       {4, 4, 4, 4, 4, 4}},
      {"tetrahedron",
       {Plane(-1, 0, 0, 0), Plane(0, -1, 0, 0), Plane(0, 0, -1, 0), Plane(1, 1, 1, -1)},
       4,
       {3, 3, 3, 3}},
      {"triangular prism",
       {Plane(0, 0, -1, 0), Plane(0, 0, 1, -2), Plane(0, -1, 0, 0), Plane(-1, 0, 0, 0), Plane(1, 1, 0, -1)},
       6,
       {3, 3, 4, 4, 4}},
      // The apex lies on all four side planes and joins each of their faces.
      {"square pyramid",
       {Plane(0, 0, -1, 0), Plane(2, 0, 1, -2), Plane(-2, 0, 1, -2), Plane(0, 2, 1, -2), Plane(0, -2, 1, -2)},
       5,
       {4, 3, 3, 3, 3}},
      // A box with a plane duplicated: both copies get the face.
      {"cube with a repeated plane",
       {Plane(1, 0, 0, -1), Plane(-1, 0, 0, 0), Plane(0, 1, 0, -1), Plane(0, -1, 0, 0), Plane(0, 0, 1, -1),
        Plane(0, 0, -1, 0), Plane(1, 0, 0, -1)},
       8,
       {4, 4, 4, 4, 4, 4, 4}},
  };
}

std::vector<_plane> Cube() { return Solids()[0].planes; }
std::vector<_plane> Tetrahedron() { return Solids()[1].planes; }

TEST(Convex, PolytopesOfSimpleSolids) {
  for (const Solid& s : Solids()) {
    SCOPED_TRACE(s.name);
    _convex c;
    for (const _plane& p : s.planes) c.planes.Append(p);
    ASSERT_TRUE(c.Rebuild());
    EXPECT_EQ(c.vertices.count, s.vertices);
    uint32_t corners = 0;
    for (uint32_t f = 0; f < s.face_sizes.size(); ++f) {
      EXPECT_EQ(c.faces[f].count, s.face_sizes[f]) << "face " << f;
      corners += c.faces[f].count;
    }
    ExpectWellFormed(c);
    c.BuildIndexLists();
    uint32_t triangles = 0;
    for (uint32_t size : s.face_sizes) triangles += size - 2;
    EXPECT_EQ(c.triangles.count, 3 * triangles);
    EXPECT_EQ(c.edges.count, 2 * corners);
    // Fan triangles face outwards.
    for (uint32_t t = 0; t < c.triangles.count; t += 3) {
      _plane p;
      ComputeTrianglePlane(p, Xyz(c.vertices[c.triangles[t]]), Xyz(c.vertices[c.triangles[t + 1]]),
                           Xyz(c.vertices[c.triangles[t + 2]]));
      _vec3 centre = {0, 0, 0};
      for (const _vec4& v : c.vertices) AddVec3(centre, centre, Xyz(v));
      ScaleVec3(centre, centre, 1.0f / float(c.vertices.count));
      EXPECT_LT(PlaneDistance(p, centre), 0.0f) << "triangle " << t / 3;
    }
  }
}

TEST(Convex, CubeCountsAndEdges) {
  _convex c;
  for (const _plane& p : Cube()) c.planes.Append(p);
  ASSERT_TRUE(c.Rebuild());
  c.BuildIndexLists();
  EXPECT_EQ(c.vertices.count, 8u);
  EXPECT_EQ(c.triangles.count, 36u);  // 12 triangles
  EXPECT_EQ(c.edges.count, 48u);      // 24 edge entries, each shared edge twice
  std::set<std::pair<uint16_t, uint16_t>> directed;
  for (uint32_t e = 0; e < c.edges.count; e += 2) directed.insert({c.edges[e], c.edges[e + 1]});
  EXPECT_EQ(directed.size(), 24u);
  // Each edge is walked once in each direction by its two faces.
  for (const auto& [a, b] : directed) EXPECT_TRUE(directed.count({b, a})) << a << "-" << b;
  std::set<std::tuple<float, float, float>> corners;
  for (const _vec4& v : c.vertices) corners.insert({v.x, v.y, v.z});
  EXPECT_EQ(corners.size(), 8u);
  EXPECT_TRUE(corners.count({1, 1, 1}));
  EXPECT_TRUE(corners.count({0, 0, 0}));
}

TEST(Convex, FaceOrderStartsAtTheFirstCornerFound) {
  // The face of plane 0 (x = 1) first meets planes 2 and 4, at (1, 1, 1).
  _convex c;
  for (const _plane& p : Cube()) c.planes.Append(p);
  ASSERT_TRUE(c.Rebuild());
  const _vec4 first = c.vertices[c.faces[0][0]];
  EXPECT_EQ(first.x, 1.0f);
  EXPECT_EQ(first.y, 1.0f);
  EXPECT_EQ(first.z, 1.0f);
  _array<_vec4> points;
  c.AppendFaceVertices(points, 0);
  c.AppendFaceVertices(points, kMaxConvexPlanes);  // out of range: nothing
  ASSERT_EQ(points.count, 4u);
  for (const _vec4& p : points) EXPECT_EQ(p.x, 1.0f);
  points.Free();
}

TEST(Convex, OpenOrEmptyPlaneSets) {
  _convex c;
  EXPECT_TRUE(c.Rebuild());
  EXPECT_EQ(c.vertices.count, 0u);
  // Three planes meet in one corner but bound no volume: one vertex, no triangles.
  c.planes.Append(Plane(1, 0, 0, 0));
  c.planes.Append(Plane(0, 1, 0, 0));
  c.planes.Append(Plane(0, 0, 1, 0));
  EXPECT_TRUE(c.Rebuild());
  EXPECT_EQ(c.vertices.count, 1u);
  c.BuildIndexLists();
  EXPECT_EQ(c.triangles.count, 0u);
  // Parallel slabs never meet.
  _convex slab;
  slab.planes.Append(Plane(1, 0, 0, -1));
  slab.planes.Append(Plane(-1, 0, 0, -1));
  slab.planes.Append(Plane(1, 0, 0, -2));
  EXPECT_TRUE(slab.Rebuild());
  EXPECT_EQ(slab.vertices.count, 0u);
}

TEST(Convex, RebuildForgetsFacesOfRemovedPlanes) {
  _convex c;
  for (const _plane& p : Cube()) c.planes.Append(p);
  ASSERT_TRUE(c.Rebuild());
  c.planes.Free();
  for (const _plane& p : Tetrahedron()) c.planes.Append(p);
  ASSERT_TRUE(c.Rebuild());
  EXPECT_EQ(c.vertices.count, 4u);
  EXPECT_EQ(c.faces[4].count, 0u);
  EXPECT_EQ(c.faces[5].count, 0u);
  c.BuildIndexLists();
  EXPECT_EQ(c.triangles.count, 12u);
}

// Planes tangent to the unit sphere at spread-out points.
void SpherePlanes(_plane_set& set, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    _vec3 p;
    HammersleySpherePoint(p, i, n);
    set.Append({p.x, p.y, p.z, -1.0f});
  }
}

TEST(Convex, PlaneLimit) {
  {
    LogCapture log;
    _convex c;
    SpherePlanes(c.planes, kMaxConvexPlanes + 1);
    EXPECT_FALSE(c.Rebuild());
    EXPECT_EQ(c.vertices.count, 0u);
    EXPECT_TRUE(log.Contains("convex polytope of 513 planes refused (at most 512)")) << log.All();
  }
  // A 16-sided prism: two 16-gon faces and 16 quads.
  _convex c;
  c.planes.Append(Plane(0, 0, 1, -1));
  c.planes.Append(Plane(0, 0, -1, 0));
  for (int i = 0; i < 16; ++i) {
    const float a = float(i) * 2.0f * 3.14159265f / 16.0f;
    c.planes.Append({std::cos(a), std::sin(a), 0, -1});
  }
  ASSERT_TRUE(c.Rebuild());
  ExpectWellFormed(c);
  EXPECT_EQ(c.vertices.count, 32u);
  EXPECT_EQ(c.faces[0].count, 16u);
  EXPECT_EQ(c.faces[1].count, 16u);
  for (uint32_t f = 2; f < 18; ++f) EXPECT_EQ(c.faces[f].count, 4u);
  // Euler: V - E + F = 2 for the closed polytope.
  c.BuildIndexLists();
  uint32_t faces = 0;
  for (uint32_t f = 0; f < c.planes.count; ++f) faces += c.faces[f].count >= 3;
  EXPECT_EQ(int(c.vertices.count) - int(c.edges.count / 4) + int(faces), 2);
}

// Untrusted plane sets: a repeated plane is searched once and shares its first's face; a
// search past the corners or the tests it may take stops there, with what it found.
TEST(Convex, BuildsWithinABudget) {
  _convex cube;
  for (const _plane& p : {Plane(1, 0, 0, -1), Plane(-1, 0, 0, -1), Plane(0, 1, 0, -1), Plane(0, -1, 0, -1),
                          Plane(0, 0, 1, -1), Plane(0, 0, -1, -1)})
    cube.planes.Append(p);
  _plane_set repeated = cube.planes;
  for (int k = 0; k < 40; ++k) repeated.Append(cube.planes.planes[k % 6]);
  struct Case {
    const char* name;
    const _plane_set& planes;
    _polytope_budget budget;
    _polytope_outcome outcome;
    uint32_t vertices;
  };
  const Case cases[] = {
      {"unbounded", cube.planes, {}, _polytope_outcome::built, 8},
      {"planes repeated, within the tests of the cube", repeated, {kMaxMeshVertices, 1000}, _polytope_outcome::built, 8},
      {"one corner too many", cube.planes, {7, UINT64_MAX}, _polytope_outcome::too_many_corners, 8},
      {"tests run out", repeated, {kMaxMeshVertices, 50}, _polytope_outcome::over_budget, 0},
  };
  ASSERT_TRUE(cube.Rebuild());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _convex built;
    _polytope_budget budget = c.budget;
    LogCapture log;
    EXPECT_EQ(BuildPolytopeWithin(built.vertices, built.faces, c.planes, budget), c.outcome);
    EXPECT_TRUE(log.Lines().empty()) << log.All();
    EXPECT_EQ(built.vertices.count, c.vertices);
    EXPECT_LT(budget.tests_left, c.budget.tests_left);
    if (c.outcome != _polytope_outcome::built) {
      for (const auto& face : built.faces) EXPECT_EQ(face.count, 0u);
      continue;
    }
    // Every copy of a plane has the face of the plane.
    for (uint32_t f = 0; f < c.planes.count; ++f)
      EXPECT_EQ(std::vector<uint16_t>(built.faces[f].begin(), built.faces[f].end()),
                std::vector<uint16_t>(cube.faces[f % 6].begin(), cube.faces[f % 6].end())) << f;
  }
  EXPECT_EQ(_polytope_budget{}.tests_left, UINT64_MAX);
}

TEST(Convex, BuildsAreReentrant) {
  // Two threads sort faces at once; each gets what a lone build gets.
  auto build = [](uint32_t n, std::vector<std::vector<uint16_t>>& out) {
    _convex c;
    SpherePlanes(c.planes, n);
    c.Rebuild();
    out.assign(n, {});
    for (uint32_t f = 0; f < n; ++f) out[f].assign(c.faces[f].begin(), c.faces[f].end());
  };
  std::vector<std::vector<uint16_t>> alone_a, alone_b, a, b;
  build(30, alone_a);
  build(24, alone_b);
  for (int round = 0; round < 4; ++round) {
    std::thread ta([&] { build(30, a); });
    std::thread tb([&] { build(24, b); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, alone_a);
    EXPECT_EQ(b, alone_b);
  }
}

TEST(Convex, CompareFaceVerticesRunsCounterClockwise) {
  const _vec4 square[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}};
  const uint16_t face[4] = {0, 1, 2, 3};
  _face_frame frame;
  ASSERT_TRUE(MakeFaceFrame(frame, {0, 0, 1}, square, face, 4));
  EXPECT_EQ(CompareFaceVertices(frame, square[0], square[1]), -1);
  EXPECT_EQ(CompareFaceVertices(frame, square[1], square[0]), 1);
  EXPECT_EQ(CompareFaceVertices(frame, square[3], square[2]), 1);
  EXPECT_EQ(CompareFaceVertices(frame, square[2], square[2]), 0);
  // Seen from below the order turns around.
  ASSERT_TRUE(MakeFaceFrame(frame, {0, 0, -1}, square, face, 4));
  EXPECT_EQ(CompareFaceVertices(frame, square[1], square[3]), 1);
  const _vec4 broken = {NAN, 0, 0, 0};
  EXPECT_EQ(CompareFaceVertices(frame, square[1], broken), -1);
}

}  // namespace

// The plane-by-plane search gives what the search over every triple gives: the same corners in
// the same order and the same faces.
TEST(Convex, PolytopesAgreeWithTheSearchOverEveryTriple) {
  for (const tamber_test::_named_plane_set& set : tamber_test::FixedPlaneSets()) {
    const _plane_set planes = tamber_test::ToPlaneSet(set.planes);
    EXPECT_EQ(tamber_test::DifferenceFromReference(planes), "") << set.name;
  }
  _plane_set hull;
  tamber_test::_plane_random random(7);
  std::vector<_vec3> points;
  for (int i = 0; i < 300; ++i) {
    const _vec3 d = random.Direction();
    const float r = random.Uniform(0.8f, 1.0f);
    points.push_back({40 + 6 * d.x * r, -3 + 2 * d.y * r, 1.5f * d.z * r});
  }
  ASSERT_TRUE(hull.BuildConvexHull(uint32_t(points.size()), points.data(), sizeof(_vec3), 0.999f));
  EXPECT_GT(hull.count, 60u);
  EXPECT_EQ(tamber_test::DifferenceFromReference(hull), "") << "hull of " << hull.count << " planes";
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    const tamber_test::_named_plane_set set = tamber_test::RandomPlaneSet(seed, 40);
    EXPECT_EQ(tamber_test::DifferenceFromReference(tamber_test::ToPlaneSet(set.planes)), "") << set.name;
  }
  // Sets with a triple whose rounded corner lies outside one of its own three planes: the
  // search must test a corner against the planes that made it too.
  for (uint32_t seed : {1108u, 1462u}) {
    const tamber_test::_named_plane_set set = tamber_test::RandomPlaneSet(seed, 40);
    EXPECT_EQ(tamber_test::DifferenceFromReference(tamber_test::ToPlaneSet(set.planes)), "") << set.name;
  }
}

// A room's hull as a save load builds it: ten overlapping copies of a lumpy mesh in a row, far
// from the origin, merged by angle; nearly every facet has many nearly parallel neighbours.
TEST(Convex, RoomHullFarFromTheOriginAgreesWithTheSearchOverEveryTriple) {
  tamber_test::_plane_random random(33);
  std::vector<_vec3> mesh;
  for (int i = 0; i < 300; ++i) {
    const _vec3 d = random.Direction();
    const float r = random.Uniform(0.9f, 1.0f);
    mesh.push_back({0.6f * d.x * r, 0.8f * d.y * r, 1.2f * d.z * r + 1.0f});
  }
  std::vector<_vec4> points;
  for (int copy = 0; copy < 10; ++copy)
    for (const _vec3& p : mesh) points.push_back({108.0f + float(copy - 5) + p.x, 96.0f + p.y, p.z, 1.0f});
  _plane_set hull;
  ASSERT_TRUE(hull.BuildConvexHull(uint32_t(points.size()), points.data(), sizeof(_vec4), 0.99f));
  EXPECT_GT(hull.count, 100u);
  EXPECT_EQ(tamber_test::DifferenceFromReference(hull), "") << "hull of " << hull.count << " planes";
}
