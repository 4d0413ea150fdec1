/*
 * Tests Delaunay2D. It takes n points as interleaved x, y doubles and returns faces as a flat
 * list: each face is a corner count followed by that many point indices. Face 0 is the clockwise
 * hull. The other faces are convex and counter-clockwise, with more than three corners where
 * points are cocircular. Points are built as integers scaled by powers of two, so CheckSubdivision
 * can verify the output with exact 128-bit predicates. DelaunayOrient and DelaunayInCircle are
 * compared against exact signs on near-degenerate inputs where plain double formulas fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "exact_predicates.h"
#include "scene/delaunay.h"
#include "support/harness.h"

namespace {

using exact::i128;
using exact::IPoint;


// NaN gives 0, because both comparisons are false.
int SignOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The plain double formulas, to show that the chosen inputs defeat them.
double NaiveOrient(const double* p, const double* q, const double* r) {
  // Twice the signed area of p, q, r, positive when they turn counter-clockwise.
  return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
}

double NaiveInCircle(const double* a, const double* b, const double* c, const double* d) {
  const double adx = a[0] - d[0], ady = a[1] - d[1], bdx = b[0] - d[0], bdy = b[1] - d[1], cdx = c[0] - d[0],
               cdy = c[1] - d[1];
  // The in-circle determinant taken relative to d. It is positive when d lies inside the circle
  // through a counter-clockwise a, b, c, and zero when d is on it.
  return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) + (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
}

// Stops at a count below 3 or one that runs past face_data_count, and expects the data to be used
// up exactly. For example, {3, 0, 1, 2, 3, 2, 1, 0} decodes to two triangles.
std::vector<std::vector<int32_t>> Faces(const _delaunay2d* d) {
  std::vector<std::vector<int32_t>> faces;
  uint32_t at = 0;
  for (uint32_t f = 0; f < d->face_count; ++f) {
    EXPECT_LT(at, d->face_data_count);
    if (at >= d->face_data_count) break;
    const int32_t k = d->faces[at++];
    EXPECT_GE(k, 3);
    EXPECT_LE(at + uint32_t(k), d->face_data_count);
    if (k < 3 || at + uint32_t(k) > d->face_data_count) break;
    faces.emplace_back(d->faces + at, d->faces + at + k);
    at += uint32_t(k);
  }
  EXPECT_EQ(at, d->face_data_count);
  return faces;
}

// Points are integers times scale (a power of two), so the doubles hold them exactly.
struct PointSet {
  std::vector<IPoint> ints;
  std::vector<double> xy;
  void Add(int64_t x, int64_t y, double scale = 1.0) {
    ints.push_back({x, y});
    // The product is exact while |x| stays below 2^53, since scale only shifts the exponent.
    xy.push_back(double(x) * scale);
    xy.push_back(double(y) * scale);
  }
  uint32_t Size() const { return uint32_t(ints.size()); }
};

// Checks that the result is the Delaunay subdivision of the points: a planar subdivision of
// the convex hull into convex counter-clockwise faces, each with all of its points on one
// circle that holds no other point on or inside it; every distinct point used once (the first
// of equal points), repeated points never. Returns the faces. Sets whose spread exceeds 2^28
// (too wide for 128-bit in-circle tests) check their circles with the engine's predicate.
std::vector<std::vector<int32_t>> CheckSubdivision(const PointSet& set, const _delaunay2d* d,
                                                   bool wide = false) {
  const std::vector<IPoint>& p = set.ints;
  EXPECT_EQ(d->point_count, set.Size());
  // The engine must keep an exact copy of the input coordinates.
  for (uint32_t i = 0; i < 2 * set.Size(); ++i) EXPECT_EQ(d->points[i], set.xy[i]);

  std::vector<uint32_t> representative;
  std::map<std::pair<int64_t, int64_t>, uint32_t> first_of;
  for (uint32_t i = 0; i < set.Size(); ++i) {
    auto [it, inserted] = first_of.emplace(std::make_pair(p[i].x, p[i].y), i);
    // Only the first index of each distinct coordinate pair is recorded, and later duplicates must
    // appear in no face.
    if (inserted) representative.push_back(i);
  }
  // All points count as collinear unless some representative lies off the line through the first
  // two.
  bool collinear = true;
  for (uint32_t r : representative)
    if (representative.size() >= 3 && exact::Orient(p[representative[0]], p[representative[1]], p[r]) != 0)
      collinear = false;

  const std::vector<std::vector<int32_t>> faces = Faces(d);
  // With fewer than three distinct points, or all of them on one line, no face at all is expected.
  if (representative.size() < 3 || collinear) {
    EXPECT_EQ(d->face_count, 0u);
    return faces;
  }
  EXPECT_GE(faces.size(), 2u);
  if (faces.size() < 2) return faces;

  std::set<int32_t> used;
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (const auto& face : faces)
    for (size_t i = 0; i < face.size(); ++i) {
      EXPECT_GE(face[i], 0);
      EXPECT_LT(face[i], int32_t(set.Size()));
      if (face[i] < 0 || face[i] >= int32_t(set.Size())) return faces;
      used.insert(face[i]);
      // Counts each directed edge, from a corner to the next corner of its face.
      ++directed[{face[i], face[(i + 1) % face.size()]}];
    }
  EXPECT_EQ(used, std::set<int32_t>(representative.begin(), representative.end()));
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1) << edge.first << "->" << edge.second;
    // Each directed edge once, with its reverse present, means every edge borders exactly two
    // faces.
    EXPECT_TRUE(directed.count({edge.second, edge.first})) << edge.first << "->" << edge.second;
  }

  // Face 0: the hull, clockwise, every point on or right of each of its edges.
  const auto& outer = faces[0];
  i128 hull_area2 = 0;
  for (size_t i = 0; i < outer.size(); ++i) {
    const IPoint& a = p[size_t(outer[i])];
    const IPoint& b = p[size_t(outer[(i + 1) % outer.size()])];
    // A shoelace term, and its sum over the hull is negative for a clockwise ring.
    hull_area2 += i128(a.x) * b.y - i128(b.x) * a.y;
    // On a clockwise hull every point must be on or right of each edge, meaning Orient <= 0.
    for (uint32_t r : representative) EXPECT_LE(exact::Orient(a, b, p[r]), 0) << "point " << r << " outside the hull";
  }

  i128 inner_area2 = 0;
  for (size_t f = 1; f < faces.size(); ++f) {
    const auto& face = faces[f];
    // The circle of a face is taken through its first three corners, and every other corner must
    // lie on it.
    const IPoint &a = p[size_t(face[0])], &b = p[size_t(face[1])], &c = p[size_t(face[2])];
    for (size_t i = 0; i < face.size(); ++i) {
      const IPoint& u = p[size_t(face[i])];
      const IPoint& v = p[size_t(face[(i + 1) % face.size()])];
      const IPoint& w = p[size_t(face[(i + 2) % face.size()])];
      EXPECT_EQ(exact::Orient(u, v, w), 1) << "face " << f << " not convex counter-clockwise";
      inner_area2 += i128(u.x) * v.y - i128(v.x) * u.y;
    }
    const std::set<int32_t> members(face.begin(), face.end());
    EXPECT_EQ(members.size(), face.size());
    for (uint32_t r : representative) {
      // Wide sets use the engine's own predicate, because 128-bit products of their coordinates
      // would overflow.
      const int s = wide ? SignOf(DelaunayInCircle(&set.xy[2 * size_t(face[0])], &set.xy[2 * size_t(face[1])],
                                                    &set.xy[2 * size_t(face[2])], &set.xy[2 * size_t(r)]))
                         : exact::InCircle(a, b, c, p[r]);
      if (members.count(int32_t(r)))
        EXPECT_EQ(s, 0) << "face " << f << " not cocircular";
      else
        EXPECT_EQ(s, -1) << "point " << r << (s == 0 ? " on" : " inside") << " the circle of face " << f;
    }
  }
  // The hull and inner faces run in opposite directions, so their signed areas cancel only when
  // the faces cover the hull exactly.
  EXPECT_TRUE(hull_area2 < 0 && inner_area2 == -hull_area2) << "faces do not tile the hull";
  return faces;
}

struct Result {
  _delaunay2d* d;
  // Owns the result and frees it when the test scope ends, even after a failed ASSERT.
  explicit Result(const PointSet& set) : d(Delaunay2D(set.xy.data(), set.Size())) {}
  ~Result() { FreeDelaunay2D(d); }
};

std::vector<int32_t> Rotated(std::vector<int32_t> face) {
  // Rotates the face to start at its smallest index, keeping the cyclic order, so faces compare
  // whatever corner the engine began with.
  std::rotate(face.begin(), std::min_element(face.begin(), face.end()), face.end());
  return face;
}

TEST(DelaunayTest, PredicatesAreExactNearDegenerateInputs) {
  // Points a few ulps off the line through (12, 12) and (24, 24), in units of 2^-53.
  const double unit = std::ldexp(1.0, -53);
  int naive_wrong = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) {
      // (2^52 + i) x 2^-53 is just above 0.5 in steps of 2^-53. q and r are scaled by 2^53 as
      // well, so the integer triple has the same orientation as the doubles.
      const IPoint ip = {(int64_t(1) << 52) + i, (int64_t(1) << 52) + j};
      const IPoint iq = {int64_t(12) << 53, int64_t(12) << 53}, ir = {int64_t(24) << 53, int64_t(24) << 53};
      const double p[2] = {double(ip.x) * unit, double(ip.y) * unit};
      const double q[2] = {12, 12}, r[2] = {24, 24};
      const int exact = exact::Orient(ip, iq, ir);
      ASSERT_EQ(SignOf(DelaunayOrient(p, q, r)), exact) << i << "," << j;
      // All rotations of the triple must give the same sign, so the result cannot depend on
      // argument order.
      ASSERT_EQ(SignOf(DelaunayOrient(q, r, p)), exact);
      ASSERT_EQ(SignOf(DelaunayOrient(r, p, q)), exact);
      naive_wrong += SignOf(NaiveOrient(p, q, r)) != exact;
    }
  EXPECT_GT(naive_wrong, 0);

  // Lattice points exactly on a circle of radius 5 13 17 29 (many such points), and their
  // neighbours one unit off, around a centre far from the origin.
  const int64_t radius = 5 * 13 * 17 * 29;
  const int64_t cx = 40000001, cy = -30000003;
  std::vector<IPoint> circle;
  // x runs from 1 to radius - 1, giving first-quadrant points. The quadrant bits below mirror them
  // into all four quadrants.
  for (int64_t x = 1; x < radius; ++x) {
    const int64_t y2 = radius * radius - x * x;
    const int64_t y = int64_t(std::llround(std::sqrt(double(y2))));
    if (y * y == y2) circle.push_back({x, y});
  }
  ASSERT_GT(circle.size(), 20u);
  std::mt19937 rng(5);
  naive_wrong = 0;
  int zeros = 0;
  for (int n = 0; n < 4000; ++n) {
    IPoint q[4];
    for (IPoint& pt : q) {
      const IPoint c = circle[rng() % circle.size()];
      const int quadrant = int(rng() % 4);
      pt = {cx + (quadrant & 1 ? -c.x : c.x), cy + (quadrant & 2 ? -c.y : c.y)};
    }
    // Odd n moves the fourth point by up to one unit on each axis, so about half of the tests are
    // just off the circle rather than on it.
    if (n % 2) {
      q[3].x += int64_t(rng() % 3) - 1;
      q[3].y += int64_t(rng() % 3) - 1;
    }
    double v[4][2];
    for (int k = 0; k < 4; ++k) v[k][0] = double(q[k].x), v[k][1] = double(q[k].y);
    const int exact = exact::InCircle(q[0], q[1], q[2], q[3]);
    ASSERT_EQ(SignOf(DelaunayInCircle(v[0], v[1], v[2], v[3])), exact) << n;
    // The same circle read from another starting corner and the other way round.
    ASSERT_EQ(SignOf(DelaunayInCircle(v[1], v[2], v[0], v[3])), exact) << n;
    // Swapping two corners reverses the orientation of the circle, so the sign must flip.
    ASSERT_EQ(SignOf(DelaunayInCircle(v[1], v[0], v[2], v[3])), -exact) << n;
    zeros += exact == 0;
    naive_wrong += SignOf(NaiveInCircle(v[0], v[1], v[2], v[3])) != exact;
  }
  EXPECT_GT(zeros, 1000);
  EXPECT_GT(naive_wrong, 100);
}

TEST(DelaunayTest, FewerThanThreePointsGiveNoFaces) {
  _delaunay2d* none = Delaunay2D(nullptr, 0);
  EXPECT_EQ(none->point_count, 0u);
  EXPECT_EQ(none->face_count, 0u);
  FreeDelaunay2D(none);
  for (uint32_t n : {1u, 2u}) {
    PointSet set;
    // The points are (0, 7) and (3, 6).
    for (uint32_t i = 0; i < n; ++i) set.Add(i * 3, 7 - i);
    Result r(set);
    CheckSubdivision(set, r.d);
    EXPECT_EQ(r.d->face_count, 0u);
  }
}

TEST(DelaunayTest, SmallExactCases) {
  struct Case {
    const char* name;
    std::vector<IPoint> points;
    std::vector<std::vector<int32_t>> inner;  // expected inner faces, each from its lowest index
    size_t outer_size;
  };
  // Expected faces start from their smallest index and are sorted. An outer_size of 0 means no
  // faces. For (4, 0), (0, 0), (1, 3), counter-clockwise order is 1, 0, 2, which rotates to 0, 2,
  // 1.
  const Case cases[] = {
      {"counter-clockwise triangle", {{0, 0}, {4, 0}, {1, 3}}, {{0, 1, 2}}, 3},
      {"clockwise triangle, given right to left", {{4, 0}, {0, 0}, {1, 3}}, {{0, 2, 1}}, 3},
      {"three collinear points", {{0, 0}, {2, 1}, {4, 2}}, {}, 0},
      {"collinear, unsorted, repeated", {{6, -3}, {0, 0}, {2, -1}, {6, -3}, {-4, 2}, {2, -1}}, {}, 0},
      {"vertical line", {{5, 1}, {5, -7}, {5, 3}, {5, 0}}, {}, 0},
      {"two distinct points given five times", {{1, 1}, {2, 2}, {1, 1}, {2, 2}, {1, 1}}, {}, 0},
      {"unit square: one face of four", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2, 3}}, 4},
      {"square, corners repeated", {{1, 1}, {0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}, {{0, 4, 1, 3}}, 4},
      {"square with its centre", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, {{0, 1, 4}, {0, 4, 3}, {1, 2, 4}, {2, 3, 4}}, 4},
      {"line with one point off it",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {2, 5}},
       {{0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}},
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointSet set;
    for (const IPoint& pt : c.points) set.Add(pt.x, pt.y);
    Result r(set);
    const auto faces = CheckSubdivision(set, r.d);
    if (c.outer_size == 0) {
      EXPECT_EQ(r.d->face_count, 0u);
      continue;
    }
    // The inner faces plus the hull face.
    ASSERT_EQ(faces.size(), c.inner.size() + 1);
    EXPECT_EQ(faces[0].size(), c.outer_size);
    std::vector<std::vector<int32_t>> inner;
    for (size_t f = 1; f < faces.size(); ++f) inner.push_back(Rotated(faces[f]));
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, c.inner);
  }
}

TEST(DelaunayTest, GridPointsGiveSquareFaces) {
  for (auto [w, h] : {std::pair{7, 7}, std::pair{12, 3}, std::pair{2, 9}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    PointSet set;
    // Fed column-major and shifted, so input order, sorted order and face order all differ.
    for (int x = 0; x < w; ++x)
      for (int y = h - 1; y >= 0; --y) set.Add(1000 + 3 * x, -50 + 3 * y);
    Result r(set);
    const auto faces = CheckSubdivision(set, r.d);
    // Each of the (w - 1)(h - 1) unit cells is one face of four cocircular corners. The hull keeps
    // its collinear lattice points: for 7 x 7 that is 36 inner faces and 24 hull corners.
    ASSERT_EQ(faces.size(), size_t((w - 1) * (h - 1) + 1));
    EXPECT_EQ(faces[0].size(), size_t(2 * (w - 1) + 2 * (h - 1)));
    for (size_t f = 1; f < faces.size(); ++f) EXPECT_EQ(faces[f].size(), 4u);
  }
}

TEST(DelaunayTest, PointsOnOneCircleFormOneFace) {
  // Lattice points on a circle of radius 5 13 17 29 around a far centre: wide enough that
  // plain doubles misjudge the in-circle tests between them.
  const int64_t radius = 5 * 13 * 17 * 29;
  const int64_t cx = 40000001, cy = -30000003;
  std::vector<IPoint> circle;
  for (int64_t x = -radius; x <= radius; ++x) {
    const int64_t y2 = radius * radius - x * x;
    const int64_t y = int64_t(std::llround(std::sqrt(double(y2))));
    if (y * y != y2) continue;
    circle.push_back({cx + x, cy + y});
    if (y) circle.push_back({cx + x, cy - y});
  }
  ASSERT_EQ(circle.size(), 324u);  // 4 x 3^4 lattice points
  std::mt19937 rng(11);
  std::shuffle(circle.begin(), circle.end(), rng);
  PointSet set;
  // Takes 150 of the shuffled points on one circle. All of them lie on it, so a single inner face
  // holds all 150, and the hull ring has the same points.
  for (size_t i = 0; i < 150; ++i) set.Add(circle[i].x, circle[i].y);
  {
    Result r(set);
    const auto faces = CheckSubdivision(set, r.d);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].size(), 150u);
    EXPECT_EQ(faces[1].size(), 150u);
  }
  // More points on the same circle, and points inside it.
  for (size_t i = 150; i < circle.size(); ++i) set.Add(circle[i].x, circle[i].y);
  set.Add(cx, cy);
  set.Add(cx + 300, cy - 200);
  // One unit inside the leftmost circle point (cx - radius, cy), which lies on the circle because
  // y is 0 there.
  set.Add(cx - radius + 1, cy);
  Result r(set);
  CheckSubdivision(set, r.d);
}

TEST(DelaunayTest, RandomSetsHaveEmptyCircles) {
  struct Case {
    const char* name;
    uint32_t sets, points;
    int64_t range;  // coordinates in [0, range)
    double scale;
  };
  const Case cases[] = {
      {"general position", 2, 700, int64_t(1) << 27, 1.0},
      {"small fractions", 3, 300, int64_t(1) << 26, std::ldexp(1.0, -30)},
      // A tiny lattice: many repeated, collinear and cocircular points.
      {"8 x 8 lattice", 40, 40, 8, 1.0},
      {"30 x 30 lattice", 10, 300, 30, 0.25},
      {"3 x 200 lattice", 10, 60, 200, 1.0},
  };
  std::mt19937_64 rng(20240611);
  for (const Case& c : cases) {
    for (uint32_t s = 0; s < c.sets; ++s) {
      SCOPED_TRACE(testing::Message() << c.name << " set " << s);
      PointSet set;
      for (uint32_t i = 0; i < c.points; ++i) {
        const int64_t x = int64_t(rng() % uint64_t(c.range));
        // A range of 200 marks the 3 x 200 case, where y is 0, 97 or 194, so the points fall on
        // three horizontal lines.
        const int64_t y = c.range == 200 ? int64_t(rng() % 3) * 97 : int64_t(rng() % uint64_t(c.range));
        set.Add(x, y, c.scale);
      }
      Result r(set);
      CheckSubdivision(set, r.d);
      // Stops at the first failing set so the output stays readable.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(DelaunayTest, NearlyCollinearAndNearlyCocircularPoints) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "with points near a circle" : "near a line only");
    PointSet set;
    // Lattice points nearest to a line over a spread of 2^28, where plain doubles lose the
    // orientation of nearly collinear triples.
    const double slope = 0.6180339887498949;
    for (int64_t k = 0; k < 260; ++k) {
      // 259 steps of 1032193 span about 2^28 along x.
      const int64_t x = k * 1032193;
      // y is rounded to the nearest integer, so triples sit within half a unit of the line without
      // being exactly collinear.
      set.Add(x, int64_t(std::llround(double(x) * slope)));
    }
    set.Add(5 * 1032193, 40000000);  // one point well off the line
    if (pass) {
      // Lattice points within one unit of a circle.
      for (int a = 0; a < 90; ++a) {
        const double t = a * 2.0 * M_PI / 90.0;
        // The points lie around (1e8, 0) with radius 3e7, rounded to integers.
        set.Add(int64_t(std::llround(1e8 + 3e7 * std::cos(t))), int64_t(std::llround(3e7 * std::sin(t))));
      }
    }
    Result r(set);
    CheckSubdivision(set, r.d);
  }
}

TEST(DelaunayTest, ClusterAFewUlpsFromALine) {
  // Points within a few units of 2^-53 of the line through (12, 12) and (24, 24), near (0.5,
  // 0.5): plain doubles get the orientation of such triples wrong in patches.
  const double unit = std::ldexp(1.0, -53);
  const int64_t half = int64_t(1) << 52;
  struct Shape {
    const char* name;
    int64_t count, step, spread;
  };
  for (const Shape& shape : {Shape{"band", 120, 1, 2}, Shape{"sparse band", 60, 7, 3}, Shape{"block", 12, 3, 11}}) {
    SCOPED_TRACE(shape.name);
    PointSet set;
    for (int64_t i = 0; i < shape.count; ++i)
      for (int64_t d = -shape.spread; d <= shape.spread; d += (shape.spread > 5 ? 2 : 1))
        set.Add(half + i * shape.step, half + i * shape.step + d, unit);
    set.Add(int64_t(12) << 53, int64_t(12) << 53, unit);
    set.Add(int64_t(24) << 53, int64_t(24) << 53, unit);
    // These three points lie exactly on y = x, far from the cluster.
    set.Add(int64_t(18) << 53, int64_t(18) << 53, unit);
    Result r(set);
    // Coordinates reach 24 x 2^53 units, so the check uses the engine's in-circle test.
    CheckSubdivision(set, r.d, true);
  }
}

TEST(DelaunayTest, NonFinitePointsAreLeftOut) {
  tamber_test::LogCapture log;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Of the six points, indices 0, 2 and 4 are finite: (0, 0), (4, 0) and (1, 3).
  const double points[] = {0, 0, nan, 1, 4, 0, 2, inf, 1, 3, -inf, nan};
  _delaunay2d* d = Delaunay2D(points, 6);
  EXPECT_TRUE(log.Contains("Delaunay2D skipped 3 points with non-finite coordinates")) << log.All();
  const auto faces = Faces(d);
  ASSERT_EQ(faces.size(), 2u);
  // The surviving points keep their input indices.
  EXPECT_EQ(Rotated(faces[1]), (std::vector<int32_t>{0, 2, 4}));
  EXPECT_EQ(d->point_count, 6u);
  // The input is copied as given, NaN included, and point_count still counts the skipped points.
  EXPECT_TRUE(std::isnan(d->points[2]));
  FreeDelaunay2D(d);
}

}  // namespace
