// The welder's tolerances as distances, not per component: offsets along axes and diagonals,
// at the origin and far from it, and normal angles on either side of the 0.99 dot product;
// long slivers that must vanish (or stay) by their true area in every pass that drops thin
// triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/vertex_welder.h"
#include "support/engine.h"

namespace {

// Builds a vertex at a position with w 1, normal +Z and tangent +X. Doubles narrow to float: at
// the base 1000 a float step is about 6e-5, well inside the 0.0001 gap between the nearest offsets
// and the 0.005 limit.
_mesh_vertex At(double x, double y, double z) {
  _mesh_vertex v;
  // Zeroing the whole struct, padding included, leaves every field not set below equal in both
  // vertices of a pair, so only the field a test changes can stop a weld.
  std::memset(&v, 0, sizeof v);
  v.position[0] = float(x);
  v.position[1] = float(y);
  v.position[2] = float(z);
  v.position[3] = 1.0f;
  v.normal[2] = 1.0f;
  v.tangent[0] = 1.0f;
  return v;
}

// Divides by the length, so the caller must pass a non-zero vector; every table here, and every
// axis after its projection, is non-zero.
void Unit(double d[3]) {
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int k = 0; k < 3; ++k) d[k] /= l;
}

// Welds b after a in a fresh welder with the tolerances the OBJ reader and the welder set use.
bool Welds(const _mesh_vertex& a, const _mesh_vertex& b, float uv0 = 1.0f / 1024.0f, float lightmap = 1.0f / 256.0f) {
  // Each call uses a fresh welder, so no earlier vertex can match. b counts as welded only when
  // its AddVertex returns 0, the value a was added with, rather than its own 1.
  _vertex_welder w(nullptr, uv0, lightmap);
  w.AddVertex(a, 0);
  return w.AddVertex(b, 1) == 0;
}

TEST(WeldTolerances, PositionOffsetsAreEuclideanDistances) {
  // 0.005 is the limit on the distance: along a diagonal each component is well below it.
  const double directions[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 0}, {1, -1, 1}, {-1, 2, -2}, {3, 0, -4}};
  // The third base lies within 0.015 of the origin, so offsets push some components across zero.
  const double bases[][3] = {{0, 0, 0}, {1000, -250, 37.5}, {-0.0075, 0.015, 0.0074}};
  const struct {
    double distance;
    bool weld;
  } offsets[] = {{0.0, true}, {0.001, true}, {0.0048, true}, {0.0049, true}, {0.0051, false}, {0.0052, false}, {0.01, false}};
  for (const auto& base : bases) {
    for (const auto& direction : directions) {
      double d[3] = {direction[0], direction[1], direction[2]};
      // The directions are not unit length; this normalising makes o.distance the Euclidean
      // offset.
      Unit(d);
      for (const auto& o : offsets) {
        SCOPED_TRACE(testing::Message() << "base " << base[0] << " direction " << direction[0] << "," << direction[1]
                                        << "," << direction[2] << " distance " << o.distance);
        const _mesh_vertex a = At(base[0], base[1], base[2]);
        // Example: (3, 0, -4) normalises to (0.6, 0, -0.8). At distance 0.0051 the components are
        // 0.00306 and -0.00408, each below 0.005, yet the pair must not weld.
        const _mesh_vertex b = At(base[0] + d[0] * o.distance, base[1] + d[1] * o.distance, base[2] + d[2] * o.distance);
        EXPECT_EQ(Welds(a, b), o.weld);
        // Adding the moved vertex first must give the same answer.
        EXPECT_EQ(Welds(b, a), o.weld);  // the rule is symmetric
      }
    }
  }
}

TEST(WeldTolerances, NormalAnglesAroundTheDotProductLimit) {
  // dot > 0.99 is an angle below acos(0.99) = 8.11 degrees, whatever the axis of the turn.
  const double limit = std::acos(0.99) * 180.0 / M_PI;
  // Pins the limit so the table's 8.05 and 8.2 really sit either side of it: cos 8.05° ≈ 0.99015,
  // cos 8.2° ≈ 0.98978.
  ASSERT_NEAR(limit, 8.1096, 1e-3);
  const double normals[][3] = {{0, 0, 1}, {1, 2, 3}, {-1, 0, 0}, {0.3, -0.9, 0.1}};
  const double axes[][3] = {{1, 0.5, 0}, {0, 1, 1}, {2, -1, 5}};
  const struct {
    double degrees;
    bool weld;
  } angles[] = {{0.0, true}, {5.0, true}, {8.0, true}, {8.05, true}, {8.2, false}, {9.0, false}, {90.0, false}, {180.0, false}};
  for (const auto& normal : normals) {
    for (const auto& axis : axes) {
      double n[3] = {normal[0], normal[1], normal[2]};
      Unit(n);
      // The turn's axis made perpendicular to the normal.
      double k[3] = {axis[0], axis[1], axis[2]};
      // Removing k's part along n leaves it perpendicular to n. Then n cos t + k sin t is a unit
      // normal exactly t from n, whatever the axis.
      const double along = k[0] * n[0] + k[1] * n[1] + k[2] * n[2];
      for (int c = 0; c < 3; ++c) k[c] -= along * n[c];
      Unit(k);
      for (const auto& a : angles) {
        SCOPED_TRACE(testing::Message() << "normal " << normal[0] << "," << normal[1] << "," << normal[2] << " axis "
                                        << axis[0] << "," << axis[1] << "," << axis[2] << " angle " << a.degrees);
        const double t = a.degrees * M_PI / 180.0;
        // Same position for both, so only the normals can differ.
        _mesh_vertex first = At(1, 2, 3), second = At(1, 2, 3);
        for (int c = 0; c < 3; ++c) {
          // Only xyz are replaced; w stays 0 from At in both vertices.
          first.normal[c] = float(n[c]);
          second.normal[c] = float(n[c] * std::cos(t) + k[c] * std::sin(t));
        }
        EXPECT_EQ(Welds(first, second), a.weld);
      }
    }
  }
}

TEST(WeldTolerances, TextureOffsetsAreDistancesInEachSet) {
  struct Case {
    const char* name;
    float du0, dv0, du1, dv1;
    float uv0_tolerance, lightmap_tolerance;
    bool weld;
  };
  // With k = 1/√2, an offset of 0.0009·k on each coordinate is 0.0009 long.
  const float k = 1.0f / std::sqrt(2.0f);
  // More worked cases: 0.0007 on both uv0 coordinates is 0.00099 away, beyond 0.000977. Lightmap
  // (0.0027, 0.0027) is 0.00382, inside 0.00391, while (0.0028, -0.0028) is 0.00396, outside.
  // Identical vertices failing at tolerance 0 require a strict comparison.
  const Case cases[] = {
      // 1/1024 = 0.000977: a diagonal offset of 0.00068 per coordinate is 0.000962 away.
      {"uv0 diagonal inside", 0.00068f, 0.00068f, 0, 0, 1 / 1024.f, 1 / 256.f, true},
      {"uv0 diagonal outside, each coordinate inside", 0.0007f, 0.0007f, 0, 0, 1 / 1024.f, 1 / 256.f, false},
      {"uv0 negative inside", -0.00097f, 0, 0, 0, 1 / 1024.f, 1 / 256.f, true},
      {"uv0 negative outside", 0, -0.00098f, 0, 0, 1 / 1024.f, 1 / 256.f, false},
      // 1/256 = 0.00391.
      {"lightmap diagonal inside", 0, 0, 0.0027f, 0.0027f, 1 / 1024.f, 1 / 256.f, true},
      {"lightmap diagonal outside", 0, 0, 0.0028f, -0.0028f, 1 / 1024.f, 1 / 256.f, false},
      {"both sets inside", 0.0009f * k, 0.0009f * k, 0.0038f, 0, 1 / 1024.f, 1 / 256.f, true},
      // The tolerances are the welder's own, not fixed.
      {"wide uv0 tolerance", 0.0099f, 0, 0, 0, 0.01f, 1 / 256.f, true},
      {"wide uv0 tolerance outside", 0.0101f, 0, 0, 0, 0.01f, 1 / 256.f, false},
      {"zero tolerance never matches", 0, 0, 0, 0, 0.0f, 1 / 256.f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _mesh_vertex a = At(4, 5, 6), b = At(4, 5, 6);
    // Both vertices start from the same texture coordinates in both sets; only b gets the case's
    // offsets.
    a.uv0[0] = b.uv0[0] = 0.25f;
    a.uv0[1] = b.uv0[1] = 0.75f;
    a.uv1[0] = b.uv1[0] = 0.5f;
    a.uv1[1] = b.uv1[1] = 0.125f;
    b.uv0[0] += c.du0;
    b.uv0[1] += c.dv0;
    b.uv1[0] += c.du1;
    b.uv1[1] += c.dv1;
    // The welder is built with the case's own tolerances, not the defaults of Welds.
    EXPECT_EQ(Welds(a, b, c.uv0_tolerance, c.lightmap_tolerance), c.weld);
  }
}

// ---------------------------------------------------------------------------------------------
// Slivers: long thin triangles whose edge lengths hide their area. Each is judged by its true
// area (the cross product in double).

struct Sliver {
  const char* name;
  // Three corners, each x, y, z, in double before At narrows them.
  double corners[3][3];
};

// Half the length of the cross product of the two edges from corner 0, in double from the stored
// floats. Example: "collinear" has edges (60, -15, 6) and (40, -10, 4), parallel, so area 0.
// "wide" moves z to 7.0005, giving cross (-0.0075, -0.03, 0) and area about 0.0155.
double TrueArea(const _mesh_vertex c[3]) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = double(c[1].position[k]) - c[0].position[k];
    v[k] = double(c[2].position[k]) - c[0].position[k];
  }
  const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

void Corners(const Sliver& s, _mesh_vertex out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = At(s.corners[k][0], s.corners[k][1], s.corners[k][2]);
}

// Corners 20 or more apart, areas from 0.000001 to 0.006: far below or above each limit.
const Sliver kSlivers[] = {
    {"a", {{17.5253944, -10.5555334, -1.21149254}, {7.94031334, -19.7743225, -10.5404558}, {9.86187649, -17.9261856, -8.67022705}}},
    {"b", {{1.67851448, 10.7160568, -10.3340206}, {-19.9347191, -2.51213264, 1.04182243}, {-14.2517023, 0.966114998, -1.94935417}}},
    {"c", {{19.1195793, -7.67949009, 1.53983688}, {-9.44516659, 0.0448188782, -16.530262}, {12.1715469, -5.80070114, -2.85515618}}},
    {"d", {{-4.76235485, -4.28230762, -17.3625469}, {6.97321701, -8.47417641, 6.89269066}, {3.98917317, -7.40841961, 0.726293445}}},
    {"e", {{19.1195793, -7.67949009, 1.53983688}, {-9.44516659, 0.0448188782, -16.530262}, {12.1717358, -5.80070114, -2.85534477}}},
    {"f", {{17.5253944, -10.5555334, -1.21149254}, {7.94031334, -19.7743225, -10.5404558}, {9.86188126, -17.9261856, -8.67023182}}},
    {"g", {{14.3601875, 0.692770004, 7.77225113}, {8.07934189, 1.11680794, 15.1054993}, {12.4457884, 0.82201618, 10.0074215}}},
    {"h", {{-9.26243973, -19.3635864, -0.00469970703}, {1.11059189, 7.16919899, 14.7520599}, {-2.18550897, -1.26176834, 10.0630045}}},
    {"i", {{-7.00773335, -7.23561192, 14.5278587}, {6.08226776, -7.96430779, -0.622983932}, {-3.25083995, -7.44475126, 10.1794939}}},
    {"j", {{-2.21038246, -19.0501919, 16.1721764}, {5.51749039, 14.3275032, 15.7272911}, {0.802021801, -6.03922272, 15.9987555}}},
    {"collinear", {{-40, 10, 3}, {20, -5, 9}, {0, 0, 7}}},
    {"wide", {{-40, 10, 3}, {20, -5, 9}, {0, 0, 7.0005}}},
};

// How far each case stands from a limit, as a factor: no case may sit closer than this.
constexpr double kMargin = 2.0;

TEST(WeldTolerances, AddTriangleJudgesSliversByTheirArea) {
  int kept = 0, dropped = 0;
  for (const Sliver& s : kSlivers) {
    SCOPED_TRACE(s.name);
    _mesh_vertex c[3];
    Corners(s, c);
    const double area = TrueArea(c);
    // Skips any sliver within a factor kMargin of the 0.001 limit. An area of 0.0007 is skipped,
    // since 0.0014 is not below 0.001 and 0.0007 is not above 0.002.
    if (!(area * kMargin < 0.001 || area > 0.001 * kMargin)) continue;
    _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
    const uint32_t values[3] = {1, 2, 3};
    // AddTriangle keeps at area ≥ 0.001 while the collector keeps above its limit; the margin
    // keeps every tested area far from the boundary, so the choice of ≥ or > cannot matter.
    const bool expected = area >= 0.001;
    EXPECT_EQ(w.AddTriangle(c, values), expected) << "area " << area;
    // A rejected triangle must leave the welder empty, with no vertices and no indices.
    EXPECT_EQ(w.vertices.size(), expected ? 3u : 0u);
    EXPECT_EQ(w.indices32.size(), expected ? 3u : 0u);
    (expected ? kept : dropped)++;
  }
  // Both outcomes must occur, or the table no longer straddles the limit once the margin skips are
  // taken out.
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}

TEST(WeldTolerances, TriangleCollectorJudgesSliversByTheirArea) {
  int kept = 0, dropped = 0;
  for (const Sliver& s : kSlivers) {
    SCOPED_TRACE(s.name);
    _mesh_vertex c[3];
    Corners(s, c);
    const double area = TrueArea(c);
    if (!(area * kMargin < 0.00001 || area > 0.00001 * kMargin)) continue;
    _triangle_collector collector(1);
    // Corners go in one at a time; after the third, raw_vertices holds all three or none.
    for (const _mesh_vertex& v : c) collector.AddVertex(v);
    const bool expected = area > 0.00001;
    EXPECT_EQ(collector.raw_vertices.size(), expected ? 3u : 0u) << "area " << area;
    (expected ? kept : dropped)++;
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}

TEST(WeldTolerances, DescriptorWeldJudgesSliversByTheirArea) {
  // The engine has to be running before a descriptor is built with the default material.
  tamber_test::Engine();
  int kept = 0, dropped = 0;
  for (const Sliver& s : kSlivers) {
    SCOPED_TRACE(s.name);
    _mesh_vertex c[3];
    Corners(s, c);
    const double area = TrueArea(c);
    if (!(area * kMargin < 0.0001 || area > 0.0001 * kMargin)) continue;
    // The sliver beside an ordinary triangle, which always stays.
    auto* d = new _mesh_descriptor("weld_tolerances_sliver", GetDefaultMaterial());
    // Six vertices: the sliver, then a right triangle of area 0.5 at x = 100, far above every
    // limit.
    d->vertices.Resize(6);
    for (int k = 0; k < 3; ++k) d->vertices[uint32_t(k)] = c[k];
    d->vertices[3] = At(100, 0, 0);
    d->vertices[4] = At(101, 0, 0);
    d->vertices[5] = At(100, 1, 0);
    d->indices[0].Resize(6);
    // 16-bit indices 0 to 5, one triangle for each group of three vertices.
    for (uint32_t i = 0; i < 6; ++i) d->indices[0][i] = uint16_t(i);
    // Weld must report success even when it drops the sliver.
    ASSERT_TRUE(d->Weld());
    const bool expected = area > 0.0001;
    // A dropped sliver takes its three indices and its three now-unused vertices with it, leaving
    // 3 and 3.
    EXPECT_EQ(d->indices[0].count, expected ? 6u : 3u) << "area " << area;
    EXPECT_EQ(d->vertices.count, expected ? 6u : 3u);
    (expected ? kept : dropped)++;
    d->ReplaceMaterial(nullptr);
    delete d;
  }
  // As in the other two passes, the table must yield both kept and dropped cases at this limit.
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}

}  // namespace
