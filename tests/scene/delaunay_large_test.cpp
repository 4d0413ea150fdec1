// Delaunay subdivisions of 2,000 points: random sets in general position, clusters, a dense
// lattice (faces of four points everywhere) and concentric circles of lattice points among
// random ones.
// Faces are fanned into triangles; every circumcircle is checked against every point with
// exact integer arithmetic, and the triangles are counted against Euler's 2n - h - 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exact_predicates.h"
#include "scene/delaunay.h"

namespace {

using exact::i128;
using exact::InCircle;
using exact::IPoint;
using exact::Orient;
using exact::Sign;

struct Triangle {
  int32_t a, b, c;
};

// Checks the subdivision of distinct, not all collinear points and returns the fanned inner
// triangles (h: the points on the hull ring).
std::vector<Triangle> CheckedTriangles(const std::vector<IPoint>& p, size_t& h, size_t& polygons) {
  std::vector<double> xy;
  for (const IPoint& q : p) xy.insert(xy.end(), {double(q.x), double(q.y)});
  _delaunay2d* d = Delaunay2D(xy.data(), uint32_t(p.size()));
  std::vector<Triangle> triangles;
  std::vector<std::vector<int32_t>> faces;
  for (uint32_t f = 0, at = 0; f < d->face_count; ++f) {
    if (at >= d->face_data_count) break;
    const int32_t k = d->faces[at++];
    if (k < 3 || at + uint32_t(k) > d->face_data_count) {
      ADD_FAILURE() << "face " << f << " has " << k << " corners";
      break;
    }
    faces.emplace_back(d->faces + at, d->faces + at + k);
    at += uint32_t(k);
  }
  EXPECT_EQ(faces.size(), d->face_count);
  FreeDelaunay2D(d);
  if (faces.size() < 2) {
    ADD_FAILURE() << "no inner faces";
    return triangles;
  }
  for (const auto& face : faces)
    for (int32_t i : face)
      if (i < 0 || size_t(i) >= p.size()) {
        ADD_FAILURE() << "index " << i;
        return triangles;
      }

  // The outer face: the hull, clockwise, with every point on or inside it.
  const std::vector<int32_t>& hull = faces[0];
  h = hull.size();
  i128 hull_area2 = 0;
  for (size_t i = 0; i < hull.size(); ++i) {
    const IPoint& a = p[size_t(hull[i])];
    const IPoint& b = p[size_t(hull[(i + 1) % hull.size()])];
    hull_area2 += i128(a.x) * b.y - i128(b.x) * a.y;
  }
  EXPECT_LT(hull_area2, 0);

  // Inner faces: convex, cocircular corners, fanned from their first corner.
  std::set<int32_t> used;
  i128 area2 = 0;
  polygons = 0;
  for (size_t f = 1; f < faces.size(); ++f) {
    const auto& face = faces[f];
    polygons += face.size() > 3;
    for (size_t i = 0; i < face.size(); ++i) {
      used.insert(face[i]);
      EXPECT_EQ(Orient(p[size_t(face[i])], p[size_t(face[(i + 1) % face.size()])], p[size_t(face[(i + 2) % face.size()])]), 1)
          << "face " << f << " is not convex counter-clockwise";
    }
    for (size_t i = 3; i < face.size(); ++i)
      EXPECT_EQ(InCircle(p[size_t(face[0])], p[size_t(face[1])], p[size_t(face[2])], p[size_t(face[i])]), 0)
          << "face " << f << " of " << face.size() << " corners is not cocircular";
    for (size_t i = 1; i + 1 < face.size(); ++i) {
      const Triangle t = {face[0], face[i], face[i + 1]};
      triangles.push_back(t);
      const IPoint &a = p[size_t(t.a)], &b = p[size_t(t.b)], &c = p[size_t(t.c)];
      area2 += i128(b.x - a.x) * (c.y - a.y) - i128(b.y - a.y) * (c.x - a.x);
    }
  }
  EXPECT_EQ(used.size(), p.size()) << "points left out";
  EXPECT_TRUE(area2 == -hull_area2) << "the triangles do not tile the hull";

  // No point strictly inside any triangle's circumcircle.
  size_t inside = 0;
  for (const Triangle& t : triangles) {
    const IPoint &a = p[size_t(t.a)], &b = p[size_t(t.b)], &c = p[size_t(t.c)];
    for (const IPoint& q : p) inside += InCircle(a, b, c, q) > 0;
  }
  EXPECT_EQ(inside, 0u);
  return triangles;
}

std::vector<IPoint> Distinct(std::vector<IPoint> points, size_t n) {
  std::set<std::pair<int64_t, int64_t>> seen;
  std::vector<IPoint> out;
  for (const IPoint& q : points)
    if (out.size() < n && seen.insert({q.x, q.y}).second) out.push_back(q);
  return out;
}

TEST(DelaunayLarge, TwoThousandPointsHaveEmptyCirclesAndEulerCounts) {
  constexpr size_t kPoints = 2000;
  std::mt19937_64 rng(8);
  struct Case {
    const char* name;
    std::vector<IPoint> points;
    bool polygons_expected;  // faces of more than three points must occur
  };
  std::vector<Case> cases;
  for (int s = 0; s < 3; ++s) {
    std::vector<IPoint> points;
    std::uniform_int_distribution<int64_t> coordinate(0, (int64_t(1) << 27) - 1);
    for (size_t i = 0; i < 2 * kPoints; ++i) points.push_back({coordinate(rng), coordinate(rng)});
    cases.push_back({"uniform", Distinct(points, kPoints), false});
  }
  {
    // Tight clusters far apart: long thin triangles between them.
    std::vector<IPoint> points;
    std::normal_distribution<double> spread(0.0, 300.0);
    std::uniform_int_distribution<int64_t> centre(0, 100000000);
    for (int c = 0; c < 8; ++c) {
      const int64_t cx = centre(rng), cy = centre(rng);
      for (size_t i = 0; i < kPoints / 4; ++i)
        points.push_back({cx + int64_t(std::llround(spread(rng))), cy + int64_t(std::llround(spread(rng)))});
    }
    std::shuffle(points.begin(), points.end(), rng);
    cases.push_back({"clusters", Distinct(points, kPoints), false});
  }
  {
    // 2,000 of the 50 x 50 lattice points: squares and other cocircular quadruples everywhere.
    std::vector<IPoint> points;
    for (int64_t x = 0; x < 50; ++x)
      for (int64_t y = 0; y < 50; ++y) points.push_back({1000 + 7 * x, -300 + 7 * y});
    std::shuffle(points.begin(), points.end(), rng);
    cases.push_back({"lattice", Distinct(points, kPoints), true});
  }
  {
    // Three concentric circles of lattice points (radius 5 13 17 29, and 5 5 13 17 times 2 and
    // 3: 684 points, the outer 324 make the hull) around random points inside the smallest.
    std::vector<IPoint> points;
    for (int64_t radius : {int64_t(5 * 13 * 17 * 29), int64_t(5 * 5 * 13 * 17 * 2), int64_t(5 * 5 * 13 * 17 * 3)}) {
      for (int64_t x = -radius; x <= radius; ++x) {
        const int64_t y2 = radius * radius - x * x;
        const int64_t y = int64_t(std::llround(std::sqrt(double(y2))));
        if (y * y != y2) continue;
        points.push_back({x, y});
        if (y) points.push_back({x, -y});
      }
    }
    std::uniform_int_distribution<int64_t> coordinate(-11000, 11000);
    while (Distinct(points, kPoints + 1).size() < kPoints) {
      const IPoint q = {coordinate(rng), coordinate(rng)};
      if (q.x * q.x + q.y * q.y < int64_t(11000) * 11000) points.push_back(q);
    }
    points = Distinct(points, kPoints);
    std::shuffle(points.begin(), points.end(), rng);
    cases.push_back({"circles", points, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.points.size(), kPoints);
    size_t h = 0, polygons = 0;
    const std::vector<Triangle> triangles = CheckedTriangles(c.points, h, polygons);
    if (c.polygons_expected) {
      EXPECT_GT(polygons, 100u);
    }
    EXPECT_GE(h, 3u);
    if (std::string(c.name) == "circles") {
      EXPECT_EQ(h, 324u);
    }
    EXPECT_EQ(triangles.size(), 2 * kPoints - h - 2) << "h = " << h;
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
