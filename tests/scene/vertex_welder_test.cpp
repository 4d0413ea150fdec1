/*
 * Checks the vertex welding and mesh assembly code against plain reference rules. LinearWelder,
 * written out here, is the oracle: the same vertex or triangle stream goes through _vertex_welder
 * and LinearWelder, and every returned index, new-vertex flag and final array must agree, the
 * vertex records byte for byte. _weld_grid lookups are checked the same way against full scans for
 * three weld rules. The remaining cases pin the vertex limit of the welder, chain, keyed set and
 * builder, the triangle collector's area limit and tangent-aware welding per key. They also pin
 * how _mesh_merger groups pieces per material, rebases indices, merges bone palettes and names the
 * descriptors it builds.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/vertex_welder.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;

// The whole record is zeroed first so byte comparisons with memcmp see no stray padding or unset
// fields. reserved[3] gets 7 as a non-zero marker outside every weld rule, so a by-position copy
// that kept it would fail the all-zero expectation.
_mesh_vertex Vertex(float x, float y, float z) {
  _mesh_vertex v;
  std::memset(&v, 0, sizeof v);
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.position[3] = 1.0f;
  v.normal[2] = 1.0f;
  v.tangent[0] = 1.0f;
  v.bone_weights[0] = 1.0f;
  v.reserved[3] = 7;
  return v;
}

// Half the cross product of two edges in long double, from the corner whose edges are the
// shortest; 0 when not finite.
long double TrueArea(const _mesh_vertex c[3]) {
  // best starts at -1, so the first corner with a finite opposite edge is always taken. longest is
  // the squared length of the edge opposite the base corner (u - w = p - q), so the corner chosen
  // is the one whose own two edges are the shorter ones. Example (0,0,0),(1,0,0),(0,1,0): base 0
  // sees 2, bases 1 and 2 see 1, so base 0 wins with u=(1,0,0), w=(0,1,0), cross z=1 and area 0.5.
  long double best = -1.0L, area = 0.0L;
  for (int base = 0; base < 3; ++base) {
    const _mesh_vertex &o = c[base], &p = c[(base + 1) % 3], &q = c[(base + 2) % 3];
    long double u[3], w[3], longest = 0.0L;
    for (int k = 0; k < 3; ++k) {
      u[k] = (long double)p.position[k] - o.position[k];
      w[k] = (long double)q.position[k] - o.position[k];
      longest += (u[k] - w[k]) * (u[k] - w[k]);
    }
    // The negated test also skips a NaN edge length; if every corner is skipped, area stays 0.
    if (!(longest > best)) continue;
    best = longest;
    const long double x = u[1] * w[2] - u[2] * w[1], y = u[2] * w[0] - u[0] * w[2], z = u[0] * w[1] - u[1] * w[0];
    area = 0.5L * std::sqrt(x * x + y * y + z * z);
  }
  // A NaN or infinite area counts as 0, which the 0.001 limit in AddTriangle then rejects.
  return std::isfinite(area) ? area : 0.0L;
}

// The matching rule written out plainly: every add scans all stored vertices in order.
struct LinearWelder {
  // values holds one entry per stored vertex, indices one entry per Add call whether it welded or
  // not; last_was_new mirrors the welder's flag for the most recent Add.
  float uv0_tolerance, lightmap_tolerance;
  uint8_t last_was_new = 0;
  std::vector<_mesh_vertex> vertices;
  std::vector<uint32_t> values;
  std::vector<uint32_t> indices;

  // Plain Euclidean distance in float; a NaN or infinite difference yields NaN or infinity, so
  // every strict less-than test against it fails and no match is made.
  static float Distance(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
  }

  // Scans stored vertices from index 0 and returns the first match, not the nearest one. Position
  // must be strictly under 0.005; a full add also needs uv0 and uv1 strictly under their
  // tolerances and a raw, unnormalised normal dot product strictly above 0.99, while tangent,
  // bones and weights are ignored. A by-position add compares positions only, against every stored
  // vertex, including those stored by full adds.
  uint32_t Add(const _mesh_vertex& v, uint32_t value, bool by_position) {
    last_was_new = 1;
    for (uint32_t i = 0; i < vertices.size(); ++i) {
      const _mesh_vertex& s = vertices[i];
      bool match = Distance(s.position, v.position, 3) < 0.005f;
      if (!by_position)
        match = match && Distance(s.uv0, v.uv0, 2) < uv0_tolerance && Distance(s.uv1, v.uv1, 2) < lightmap_tolerance &&
                s.normal[0] * v.normal[0] + s.normal[1] * v.normal[1] + s.normal[2] * v.normal[2] > 0.99f;
      if (match) {
        last_was_new = 0;
        indices.push_back(i);
        return i;
      }
    }
    // A by-position vertex is stored as a zeroed record holding only the first three position
    // floats (12 bytes), so w, normal and the reserved marker all become 0.
    _mesh_vertex stored = v;
    if (by_position) {
      std::memset(&stored, 0, sizeof stored);
      std::memcpy(stored.position, v.position, 12);
    }
    vertices.push_back(stored);
    values.push_back(value);
    indices.push_back(uint32_t(vertices.size() - 1));
    return uint32_t(vertices.size() - 1);
  }

  // Adds all three corners with the full rule, then keeps the triangle only if the three indices
  // differ and the area reaches 0.001. Otherwise the three arrays are cut back to their earlier
  // sizes, which also drops any corner newly stored by this triangle.
  bool AddTriangle(const _mesh_vertex c[3], const uint32_t value[3]) {
    const size_t nv = vertices.size(), ni = indices.size();
    uint32_t i[3];
    for (int k = 0; k < 3; ++k) i[k] = Add(c[k], value[k], false);
    // Example: (7,0,0),(7.04,0,0),(7,0.04,0) has area 0.5 x 0.04 x 0.04 = 0.0008, below 0.001, so
    // it is rolled back.
    if (i[0] != i[1] && i[1] != i[2] && i[0] != i[2] && TrueArea(c) >= 0.001f) return true;
    vertices.resize(nv);
    values.resize(nv);
    indices.resize(ni);
    return false;
  }
};

// The reference keeps only 32-bit indices, so the welder's 16-bit list is compared to it element
// by element. Because the ASSERTs sit in a helper, a failure only returns from this function.
void ExpectSame(const _vertex_welder& w, const LinearWelder& l, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(w.indices32, l.indices);
  ASSERT_EQ(w.values, l.values);
  ASSERT_EQ(w.vertices.size(), l.vertices.size());
  ASSERT_EQ(0, std::memcmp(w.vertices.data(), l.vertices.data(), l.vertices.size() * sizeof(_mesh_vertex)));
  ASSERT_EQ(w.indices16.size(), l.indices.size());
  for (size_t i = 0; i < l.indices.size(); ++i) ASSERT_EQ(w.indices16[i], l.indices[i]);
}

// Each case alters one attribute of a copy of a vertex; the pairs around each limit show every
// comparison is strict, so a difference exactly at a tolerance keeps the vertices apart.
TEST(VertexWelder, MatchesWithinStrictTolerances) {
  struct Case {
    const char* name;
    void (*change)(_mesh_vertex&);
    bool weld;
  };
  const Case cases[] = {
      {"0.004 apart", [](_mesh_vertex& v) { v.position[0] += 0.004f; }, true},
      {"0.005 apart", [](_mesh_vertex& v) { v.position[0] += 0.005f; }, false},
      {"normal dot exactly 0.99",
       [](_mesh_vertex& v) {
         // Dotted with the (0,0,1) normal of the first vertex this gives 0.99, exactly the limit,
         // which must not weld.
         v.normal[0] = std::sqrt(1.0f - 0.99f * 0.99f);
         v.normal[2] = 0.99f;
       },
       false},
      {"normal dot 0.995",
       [](_mesh_vertex& v) {
         v.normal[0] = std::sqrt(1.0f - 0.995f * 0.995f);
         v.normal[2] = 0.995f;
       },
       true},
      {"uv0 at the tolerance", [](_mesh_vertex& v) { v.uv0[0] += 1.0f / 1024.0f; }, false},
      {"uv0 below the tolerance", [](_mesh_vertex& v) { v.uv0[1] += 0.5f / 1024.0f; }, true},
      {"lightmap uv at the tolerance", [](_mesh_vertex& v) { v.uv1[0] += 1.0f / 256.0f; }, false},
      {"lightmap uv below the tolerance", [](_mesh_vertex& v) { v.uv1[0] += 0.9f / 256.0f; }, true},
      {"tangent and bones ignored",
       [](_mesh_vertex& v) {
         // Neither tangent nor bone bytes are part of the rule, so these changes still weld.
         v.tangent[0] = -1.0f;
         v.bone_indices[0] = 9;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two tolerances, 1/1024 for uv0 and 1/256 for the lightmap set, match the ones
    // LinearWelder is given below.
    _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
    const _mesh_vertex a = Vertex(0, 0, 0);
    _mesh_vertex b = a;
    c.change(b);
    // The first vertex into an empty welder is always new and gets index 0.
    EXPECT_EQ(w.AddVertex(a, 10), 0u);
    EXPECT_EQ(w.last_was_new, 1);
    const uint32_t ib = w.AddVertex(b, 11);
    EXPECT_EQ(ib, c.weld ? 0u : 1u);
    EXPECT_EQ(w.last_was_new, c.weld ? 0 : 1);
    EXPECT_EQ(w.vertices.size(), c.weld ? 1u : 2u);
    // A value is kept per stored vertex only.
    const std::vector<uint32_t> values = c.weld ? std::vector<uint32_t>{10} : std::vector<uint32_t>{10, 11};
    EXPECT_EQ(w.values, values);
    // Both index lists grow by one per add, welded or not, so they read {0,0} after a weld and
    // {0,1} otherwise.
    EXPECT_EQ(w.indices32, (std::vector<uint32_t>{0, ib}));
    EXPECT_EQ(w.indices16, (std::vector<uint16_t>{0, uint16_t(ib)}));
  }
}

// The vertices at 0 and 0.008 stay separate because 0.008 is not below 0.005.
TEST(VertexWelder, FirstStoredMatchWins) {
  _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  w.AddVertex(Vertex(0.0f, 0, 0), 0);
  w.AddVertex(Vertex(0.008f, 0, 0), 0);  // 0.008 from the first: a vertex of its own
  // 0.004 from both: the earlier one is taken.
  EXPECT_EQ(w.AddVertex(Vertex(0.004f, 0, 0), 0), 0u);
  // 0.0045 is 0.0035 from vertex 1 and 0.0045 from vertex 0; both match, and the earlier one wins
  // although the later is closer.
  EXPECT_EQ(w.AddVertex(Vertex(0.0045f, 0, 0), 0), 0u);
  // 0.0055 from vertex 0 no longer matches, while 0.0025 from vertex 1 does.
  EXPECT_EQ(w.AddVertex(Vertex(0.0055f, 0, 0), 0), 1u);
}

// b is 0.001 away with a different uv0 and a flipped normal; a by-position add ignores both and
// welds it.
TEST(VertexWelder, ByPositionKeepsOnlyThePosition) {
  _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  _mesh_vertex a = Vertex(1, 2, 3);
  a.uv0[0] = 0.5f;
  a.uv1[1] = 0.25f;
  _mesh_vertex b = Vertex(1.001f, 2, 3);
  b.uv0[0] = 0.9f;
  b.normal[2] = -1.0f;
  EXPECT_EQ(w.AddVertexByPosition(a, 4), 0u);
  EXPECT_EQ(w.AddVertexByPosition(b, 5), 0u);
  // The second add welded, so the flag is cleared.
  EXPECT_EQ(w.last_was_new, 0);
  ASSERT_EQ(w.vertices.size(), 1u);
  // Only x, y and z survive: position[3], normal, tangent, weights, texture coordinates and the
  // reserved marker all read 0.
  _mesh_vertex expected;
  std::memset(&expected, 0, sizeof expected);
  expected.position[0] = 1;
  expected.position[1] = 2;
  expected.position[2] = 3;
  EXPECT_EQ(0, std::memcmp(&w.vertices[0], &expected, sizeof expected));
}

// Each case first stores the base triangle (0,0,0),(2,0,0),(0,2,0) with values 1,2,3, snapshots
// the full state and then offers the case triangle.
TEST(VertexWelder, RejectedTriangleLeavesTheWelderAsItWas) {
  struct Case {
    const char* name;
    _mesh_vertex corners[3];
    bool kept;
  };
  // (5,0,0) and (5.001,0,0) weld to each other; (0,0,0) and (0.002,0,0) both weld to base vertex
  // 0; both give two equal corner indices. The collinear case has area 0.
  const Case cases[] = {
      {"kept", {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)}, true},
      {"two corners weld", {Vertex(5, 0, 0), Vertex(5.001f, 0, 0), Vertex(5, 1, 0)}, false},
      {"corner welds to a stored vertex", {Vertex(0, 0, 0), Vertex(0.002f, 0, 0), Vertex(0, 3, 0)}, false},
      {"area below 0.001", {Vertex(7, 0, 0), Vertex(7.04f, 0, 0), Vertex(7, 0.04f, 0)}, false},
      {"collinear", {Vertex(9, 0, 0), Vertex(10, 0, 0), Vertex(11, 0, 0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
    const _mesh_vertex base[3] = {Vertex(0, 0, 0), Vertex(2, 0, 0), Vertex(0, 2, 0)};
    const uint32_t values[3] = {1, 2, 3};
    ASSERT_TRUE(w.AddTriangle(base, values));
    const auto vertices = w.vertices;
    const auto before_values = w.values;
    const auto i16 = w.indices16;
    const auto i32 = w.indices32;
    EXPECT_EQ(w.AddTriangle(c.corners, values), c.kept);
    // A kept triangle has grown the state, so the rollback checks apply only to rejected ones.
    if (c.kept) continue;
    ASSERT_EQ(w.vertices.size(), vertices.size());
    EXPECT_EQ(0, std::memcmp(w.vertices.data(), vertices.data(), vertices.size() * sizeof(_mesh_vertex)));
    EXPECT_EQ(w.values, before_values);
    EXPECT_EQ(w.indices16, i16);
    EXPECT_EQ(w.indices32, i32);
    // The spatial index forgot the removed vertices: a new vertex at their place is new.
    EXPECT_EQ(w.AddVertex(c.corners[2], 0), uint32_t(vertices.size()));
  }
}

// Random and adversarial streams through the hashed welder and the plain linear rule.
TEST(VertexWelder, SpatialHashGivesTheLinearResult) {
  // Fixed seeds make every stream reproducible. The generator is shared by all streams and modes,
  // so each mode sees different vertices, but each vertex is made once and given to both welders.
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Returns one of the listed values, chosen by random() modulo the list size.
  auto pick = [&](std::initializer_list<float> choices) { return *(choices.begin() + random() % choices.size()); };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

  using Generator = std::function<_mesh_vertex(uint32_t)>;
  struct Stream {
    const char* name;
    Generator make;
  };
  const Stream streams[] = {
      {"dense random cloud",
       [&](uint32_t) {
         // A 0.08 cube against a 0.005 tolerance gives many near matches. The uv0 choices 0 and
         // 0.0005 lie within 1/1024 of each other, while 0.002 lies outside it.
         _mesh_vertex v = Vertex(unit(random) * 0.08f, unit(random) * 0.08f, unit(random) * 0.08f);
         v.uv0[0] = pick({0.0f, 0.0005f, 0.002f});
         v.normal[0] = pick({0.0f, 0.1f, 0.6f});
         return v;
       }},
      {"cell borders",
       [&](uint32_t) {
         // Cells are 0.015 wide and the neighbour searched flips at mid-cell: coordinates sit
         // on and around cell borders and mid-cells, with offsets near the 0.005 tolerance.
         auto coordinate = [&] {
           // Anchors are multiples of 0.0075 from -0.03 to 0.03, that is, the borders and
           // mid-cells of the 0.015 cells. The offsets sit at, just under and just over the 0.005
           // tolerance, plus a 1e-7 jitter.
           const float anchor = float(int(random() % 9) - 4) * 0.0075f;
           return anchor + pick({0.0f, 1e-7f, -1e-7f, 0.0049f, -0.0049f, 0.005f, -0.005f, 0.0051f, -0.0051f,
                                 0.0025f, -0.0025f});
         };
         return Vertex(coordinate(), coordinate(), coordinate());
       }},
      {"one spot, many normals",
       [&](uint32_t i) {
         // Every vertex falls within 0.005 of the spot, so only the normals separate them. Steps
         // of 0.2 rad give cos 0.2 ~ 0.980, under 0.99, so neighbouring steps stay apart. Steps
         // that nearly close a full turn, such as 0 and 31 (6.2 rad, 0.083 rad short of 2 pi, cos
         // ~ 0.9965), do weld.
         _mesh_vertex v = Vertex(3.0f + (i % 3) * 0.001f, -2.0f, 0.5f);
         const float a = float(i % 97) * 0.2f;
         v.normal[0] = std::cos(a);
         v.normal[1] = std::sin(a);
         v.normal[2] = 0.0f;
         return v;
       }},
      {"extreme and broken coordinates",
       [&](uint32_t) {
         // Covers signed zeros, values whose differences overflow to infinity, NaN, infinities,
         // and 16777217.0f, which as a float equals 16777216.0f. The other coordinates are either
         // 0 or equal to x, and z varies only within the tolerance.
         const float c = pick({0.0f, -0.0f, 1e30f, -1e30f, 3.4e38f, 1e20f, 1e20f + 1e13f, 1e-30f, nan, inf, -inf,
                               16777216.0f, 16777217.0f, -0.004f});
         return Vertex(c, pick({0.0f, c}), pick({0.0f, 0.003f}));
       }},
      {"wide sparse cloud",
       [&](uint32_t) { return Vertex(unit(random) * 200 - 100, unit(random) * 200 - 100, unit(random) * 2); }},
      {"one spot, texture pairs around the cell borders",
       [&](uint32_t) {
         // Texture cells are three tolerances wide: pairs on, just off and a tolerance off
         // their borders and mid-cells, in both sets.
         auto coordinate = [&](float tolerance) {
           // Anchors step by 1.5 tolerances, which are the borders and mid-cells of the
           // three-tolerance cells. Offsets of 0.99, 1.0 and 1.01 tolerances, and a 1e-7 jitter,
           // sit on either side of a match.
           return float(int(random() % 7) - 3) * 1.5f * tolerance +
                  pick({0.0f, 1e-7f, -1e-7f, 0.99f, -0.99f, 1.0f, -1.0f, 1.01f, 0.5f}) * tolerance;
         };
         _mesh_vertex v = Vertex(0.25f, 0.5f, -1.0f);
         v.uv0[0] = coordinate(1.0f / 1024.0f);
         v.uv0[1] = coordinate(1.0f / 1024.0f);
         v.uv1[0] = coordinate(1.0f / 256.0f);
         // 0 and 1/256 are exactly one lightmap tolerance apart and must not weld; -0.5/256 is
         // within tolerance of 0.
         v.uv1[1] = pick({0.0f, 1.0f / 256.0f, -0.5f / 256.0f});
         return v;
       }},
      {"one spot, normals of every length and direction",
       [&](uint32_t) {
         // The two x values are 0.002 apart, within tolerance, so every weld is decided by
         // normals. The rule uses the raw dot product, so lengths such as 40, 0, 1e-20, infinity
         // or NaN change the outcome as much as direction does.
         _mesh_vertex v = Vertex(pick({0.0f, 0.002f}), 0.0f, 0.0f);
         float n[3] = {unit(random) * 2 - 1, unit(random) * 2 - 1, unit(random) * 2 - 1};
         const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
         const float scale = pick({1.0f, 1.0f, 1.0f, 0.999f, 1.0004f, 0.5f, 1.2f, 40.0f, 0.0f, 1e-20f, inf, nan});
         // A length of 0 occurs only when all three samples are zero; the guard then writes a zero
         // normal instead of dividing 0 by 0.
         for (int k = 0; k < 3; ++k) v.normal[k] = length > 0 ? n[k] / length * scale : 0.0f;
         // Some lie on a cell border of the unit directions, or along an axis.
         if (random() % 4 == 0) v.normal[random() % 3] = pick({0.45f, -0.45f, 0.9f, 0.0f, -0.0f});
         if (random() % 8 == 0) {
           v.normal[0] = v.normal[1] = 0.0f;
           v.normal[2] = pick({1.0f, -1.0f, 0.995f});
         }
         return v;
       }},
  };
  // Each stream runs in four modes, each with a fresh welder and reference, and their final states
  // are compared after 3,000 steps.
  for (const Stream& s : streams) {
    for (int mode = 0; mode < 4; ++mode) {
      const std::string what = std::string(s.name) + (mode == 0   ? " AddVertex"
                                                      : mode == 1 ? " by position"
                                                      : mode == 2 ? " triangles"
                                                                  : " both searches in turn");
      _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
      LinearWelder l{1.0f / 1024.0f, 1.0f / 256.0f};
      for (uint32_t i = 0; i < 3000; ++i) {
        if (mode == 2) {
          const _mesh_vertex c[3] = {s.make(i), s.make(i), s.make(i)};
          const uint32_t values[3] = {i, i + 1, i + 2};
          // In triangle mode only keep or reject is compared per step; the rolled-back state is
          // checked by ExpectSame at the end.
          ASSERT_EQ(w.AddTriangle(c, values), l.AddTriangle(c, values)) << what << " at " << i;
        } else {
          // The fourth mode starts searching by position late, when the welder holds vertices.
          const bool by_position = mode == 1 || (mode == 3 && i > 1000 && i % 3 == 0);
          const _mesh_vertex v = s.make(i);
          const uint32_t got = by_position ? w.AddVertexByPosition(v, i) : w.AddVertex(v, i);
          // Both the returned index and the new-vertex flag must agree at every step.
          ASSERT_EQ(got, l.Add(v, i, by_position)) << what << " at " << i;
          ASSERT_EQ(w.last_was_new, l.last_was_new) << what << " at " << i;
        }
      }
      ExpectSame(w, l, what);
    }
  }
}

// A corner is compared with the few stored vertices that could match it, however many share
// its position: here 4 spots with 1,600 texture pairs and 8 normals each.
TEST(VertexWelder, ACornerIsComparedOnlyWithVerticesThatCouldMatch) {
  // 4 spots 1 unit apart, uv steps of 0.01 (far above both tolerances) and normals 0.785 rad apart
  // (dot ~ 0.707) make 51,200 distinct vertices, all stored in the first pass.
  _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  uint32_t adds = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int spot = 0; spot < 4; ++spot) {
      for (int uv = 0; uv < 1600; ++uv) {
        for (int n = 0; n < 8; ++n) {
          _mesh_vertex v = Vertex(float(spot), 0.0f, 0.0f);
          v.uv0[0] = float(uv % 40) * 0.01f;
          v.uv0[1] = float(uv / 40) * 0.01f;
          v.uv1[0] = v.uv0[0];
          v.uv1[1] = v.uv0[1];
          v.normal[0] = std::cos(float(n) * 0.785f);
          v.normal[1] = std::sin(float(n) * 0.785f);
          v.normal[2] = 0.0f;
          const uint32_t index = w.AddVertex(v, 0);
          ++adds;
          // The second pass finds every vertex of the first.
          if (pass == 1) {
            // Example: spot 1, uv 3, n 2 gives (1600 + 3) x 8 + 2 = 12,826.
            ASSERT_EQ(index, uint32_t((spot * 1600 + uv) * 8 + n));
          }
        }
      }
    }
  }
  EXPECT_EQ(w.vertices.size(), 4u * 1600u * 8u);
  // 102,400 adds leave at most 204,800 comparisons, whereas a linear scan would face up to 51,199
  // stored vertices per add.
  EXPECT_LE(w.comparisons, 2u * adds);
}

// The grid of every weld rule gives the candidate a scan of all stored points gives: the
// welder's (distances and a normal dot product), the triangle collector's (with tangents) and
// the descriptor weld's (every component within 0.003).
TEST(WeldGrid, FindsWhatALinearScanFinds) {
  // Vertices cluster on multiples of each tolerance, with a z of 1e30 or NaN, a uv1 of infinity,
  // and normals and tangents of odd lengths, so the grid meets border cases and broken values in
  // every field.
  std::mt19937 random(777);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto pick = [&](std::initializer_list<float> choices) { return *(choices.begin() + random() % choices.size()); };
  // An integer from -2 to 2, times the scale, times 1, 0.5, 0.33 or 1.5, so values land on and
  // between tolerance multiples.
  auto near = [&](float scale) { return float(int(random() % 5) - 2) * scale * pick({1.0f, 0.5f, 0.33f, 1.5f}); };
  auto direction = [&](float* out) {
    float d[3] = {unit(random), unit(random), unit(random)};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float scale = pick({1.0f, 1.0f, 1.0f, 2.0f, 0.3f, 0.0f, nan, inf});
    for (int k = 0; k < 3; ++k) out[k] = l > 0 ? d[k] / l * scale : 0.0f;
    // 0.0f converts to false. The fixed pair (0,0,1) and (0.1,0,0.995) has a dot product of 0.995,
    // above 0.99, so such directions match each other.
    if (random() % 3 == 0) std::memcpy(out, pick({0.0f, 1.0f}) ? std::array<float, 3>{0, 0, 1}.data()
                                                               : std::array<float, 3>{0.1f, 0, 0.995f}.data(), 12);
  };
  auto make = [&] {
    _mesh_vertex v = Vertex(near(0.003f), near(0.003f), pick({0.0f, 0.004f, 1e30f, nan}));
    v.uv0[0] = near(1.0f / 1024.0f);
    v.uv0[1] = near(0.003f);
    v.uv1[0] = near(1.0f / 256.0f);
    v.uv1[1] = pick({0.0f, 0.5f, inf});
    direction(v.normal);
    direction(v.tangent);
    return v;
  };
  auto distance = [](const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum);
  };
  auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // These are float offsets into _mesh_vertex; the descriptor rule reads the same offsets (0-2,
  // 4-6, 8-10, 12-14) through a float pointer. In the fields, true marks the direction fields
  // whose rule is a dot product above the tolerance.
  constexpr uint8_t kUv0 = 4, kUv1 = 6, kTangent = 8, kNormal = 12;
  struct Rule {
    const char* name;
    std::vector<_weld_field> fields;
    std::function<bool(const _mesh_vertex&, const _mesh_vertex&)> match;
  };
  const Rule rules[] = {
      {"welder",
       {{0, 3, false, 0.005f}, {kUv0, 2, false, 1.0f / 1024.0f}, {kUv1, 2, false, 1.0f / 256.0f}, {kNormal, 3, true, 0.99f}},
       [&](const _mesh_vertex& s, const _mesh_vertex& v) {
         return distance(s.position, v.position, 3) < 0.005f && distance(s.uv0, v.uv0, 2) < 1.0f / 1024.0f &&
                distance(s.uv1, v.uv1, 2) < 1.0f / 256.0f && dot(s.normal, v.normal) > 0.99f;
       }},
      {"triangle collector",
       {{0, 3, false, 0.001f}, {kUv0, 2, false, 1.0f / 1024.0f}, {kNormal, 3, true, 0.99f}, {kTangent, 3, true, 0.99f}},
       [&](const _mesh_vertex& s, const _mesh_vertex& v) {
         return distance(s.position, v.position, 3) < 0.001f && distance(s.uv0, v.uv0, 2) < 1.0f / 1024.0f &&
                dot(s.normal, v.normal) > 0.99f && dot(s.tangent, v.tangent) > 0.99f;
       }},
      {"descriptor weld",
       {{0, 3, false, 0.003f}, {kUv0, 2, false, 0.003f}, {kUv1, 1, false, 0.003f}, {kTangent, 3, false, 0.003f},
        {kNormal, 3, false, 0.003f}},
       [&](const _mesh_vertex& s, const _mesh_vertex& v) {
         // !(<=) makes a NaN component a mismatch.
         const float* a = reinterpret_cast<const float*>(&s);
         const float* b = reinterpret_cast<const float*>(&v);
         for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14})
           if (!(std::fabs(a[k] - b[k]) <= 0.003f)) return false;
         return true;
       }},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    _weld_grid grid(rule.fields.data(), rule.fields.size());
    std::vector<_mesh_vertex> stored;
    for (int i = 0; i < 4000; ++i) {
      const _mesh_vertex v = make();
      // The first stored index that matches, by full scan, or UINT32_MAX when none does.
      uint32_t expected = UINT32_MAX;
      for (uint32_t j = 0; j < stored.size() && expected == UINT32_MAX; ++j)
        if (rule.match(stored[j], v)) expected = j;
      // FindFirst returns what the predicate accepts, so the grid must offer every stored vertex
      // that could match and report the earliest of them.
      ASSERT_EQ(grid.FindFirst(v, [&](uint32_t j) { return rule.match(stored[j], v); }), expected) << "at " << i;
      // Half of the matched vertices are stored anyway, so duplicates exist and the grid still has
      // to return the earliest one.
      if (expected != UINT32_MAX && random() % 2) continue;
      stored.push_back(v);
      grid.Append(v);
      // One append in 16 is undone with RemoveLast, keeping stored and grid in step.
      if (random() % 16 == 0) {
        stored.pop_back();
        grid.RemoveLast();
      }
    }
  }
}

TEST(VertexWelder, SixteenBitOverflowIsRefusedNotWrapped) {
  LogCapture log;
  _vertex_welder w(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  // Positions (i % 256, i / 256) are 1 unit apart, so every add is a new vertex.
  for (uint32_t i = 0; i < kMaxMeshVertices; ++i) w.AddVertex(Vertex(float(i % 256), float(i / 256), 0), i);
  EXPECT_EQ(w.index_overflow, 0);
  EXPECT_EQ(w.indices16.size(), kMaxMeshVertices);
  // The last index is 65535, so kMaxMeshVertices is 65,536 here and exactly fills the 16-bit
  // range.
  EXPECT_EQ(w.indices16.back(), 65535);
  EXPECT_TRUE(log.Lines().empty());
  // Past the limit the 32-bit list goes on, the 16-bit list is emptied and index_overflow is set;
  // the log line appears once although two adds overflow.
  EXPECT_EQ(w.AddVertex(Vertex(-1, -1, -1), 0), kMaxMeshVertices);
  EXPECT_EQ(w.AddVertex(Vertex(-2, -1, -1), 0), kMaxMeshVertices + 1);
  EXPECT_EQ(w.index_overflow, 1);
  EXPECT_TRUE(w.indices16.empty());  // no list that wraps to vertex 0
  EXPECT_EQ(w.indices32.size(), kMaxMeshVertices + 2);
  EXPECT_EQ(log.Count("more than 65536 vertices, 16-bit indices refused"), 1u) << log.All();
  // Welding an existing vertex still works on the 32-bit list.
  EXPECT_EQ(w.AddVertex(Vertex(5, 0, 0), 0), 5u);
  EXPECT_TRUE(w.indices16.empty());
}

// Each triangle asks for room for three new corners before adding them.
TEST(VertexWelderChain, ATriangleThatWouldPassTheLimitStartsTheNextWelder) {
  LogCapture log;
  _vertex_welder_chain chain(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  // Triangles of three new vertices each: 21,845 of them fill 65,535 vertices, and the next
  // one would need 65,538.
  const uint32_t triangles = 21847;
  std::vector<bool> started_at;
  for (uint32_t t = 0; t < triangles; ++t) {
    bool started = false;
    _vertex_welder& w = chain.ForTriangle(3, &started);
    started_at.push_back(started);
    // Corners sit 4 units apart from triangle to triangle, so none weld: 21,845 triangles use
    // 65,535 vertices, and triangles 21,845 and 21,846 fill the second welder with 6.
    const float x = float(t % 200) * 4.0f, y = float(t / 200) * 4.0f;
    const _mesh_vertex corners[3] = {Vertex(x, y, 0), Vertex(x + 1, y, 0), Vertex(x, y + 1, 0)};
    for (const _mesh_vertex& v : corners) w.AddVertex(v, t);
  }
  // The first welder stops at 65,535 rather than 65,536 because a whole triangle does not fit in
  // the one remaining slot.
  ASSERT_EQ(chain.welders.size(), 2u);
  EXPECT_EQ(chain.welders[0]->vertices.size(), 65535u);
  EXPECT_EQ(chain.welders[1]->vertices.size(), 6u);
  EXPECT_EQ(chain.welders[1]->values.front(), 21845u);  // the whole triangle moved on
  for (uint32_t t = 0; t < triangles; ++t) EXPECT_EQ(started_at[t], t == 21845) << t;
  for (const auto& w : chain.welders) {
    EXPECT_EQ(w->index_overflow, 0);
    EXPECT_EQ(w->indices16.size(), w->indices32.size());
  }
  // A triangle whose corners are all known needs no room.
  EXPECT_EQ(&chain.ForTriangle(0), chain.welders[1].get());
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

// Keys are compared by pointer value; each distinct key, nullptr included, gets its own welder in
// order of first use.
TEST(VertexWelderSet, OneWelderPerKeyInFirstUseOrder) {
  _vertex_welder_set set;
  auto* a = reinterpret_cast<_gmaterial2*>(uintptr_t(0x1000));
  auto* b = reinterpret_cast<_gmaterial2*>(uintptr_t(0x2000));
  EXPECT_EQ(set.AddVertex(Vertex(0, 0, 0), 0, a), 0u);
  EXPECT_EQ(set.AddVertex(Vertex(0, 0, 0), 0, b), 0u);
  EXPECT_EQ(set.AddVertex(Vertex(1, 0, 0), 0, a), 1u);
  _mesh_vertex near = Vertex(0, 0, 0);
  near.uv0[0] = 0.9f / 1024.0f;
  // A uv0 offset of 0.9/1024 is within tolerance, so it welds to vertex 0 of key a.
  EXPECT_EQ(set.AddVertex(near, 0, a), 0u);
  near.uv1[0] = 1.0f / 256.0f;
  // A uv1 offset of exactly 1/256 is not below the tolerance, so key b stores a second vertex.
  EXPECT_EQ(set.AddVertex(near, 0, b), 1u);
  EXPECT_EQ(set.AddVertex(Vertex(0, 0, 0), 0, nullptr), 0u);
  ASSERT_EQ(set.welders.size(), 3u);
  EXPECT_EQ(set.welders[0]->key, a);
  EXPECT_EQ(set.welders[1]->key, b);
  EXPECT_EQ(set.welders[2]->key, nullptr);
  EXPECT_EQ(set.welders[0]->vertices.size(), 2u);
  EXPECT_EQ(set.welders[1]->vertices.size(), 2u);
  set.Clear();
  EXPECT_TRUE(set.welders.empty());
}

// A triangle list of a grid of w x h points, two triangles per cell, corners given in order.
std::vector<_mesh_vertex> GridTriangles(int w, int h) {
  std::vector<_mesh_vertex> corners;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}) {
        _mesh_vertex v = Vertex(float(x + dx), float(y + dy), 0);
        v.uv0[0] = float(x + dx) / float(w);
        v.uv0[1] = float(y + dy) / float(h);
        corners.push_back(v);
      }
  return corners;
}

// The corner positions of a piece's triangle list, in order.
template <class Index>
void AppendCornerPositions(std::vector<std::array<float, 3>>& out, const std::vector<_mesh_vertex>& vertices,
                           const std::vector<Index>& indices) {
  // Expanding each piece's index list into positions and concatenating the pieces must reproduce
  // the input corner list in order.
  for (Index i : indices) out.push_back({vertices[i].position[0], vertices[i].position[1], vertices[i].position[2]});
}

// A key past 65,536 vertices goes on in a further welder opened at a triangle's first corner:
// every triangle lands whole, in order, and nothing is refused.
TEST(VertexWelderSet, AKeyPastTheLimitGoesOnInAFurtherWelder) {
  LogCapture log;
  _vertex_welder_set set;
  auto* a = reinterpret_cast<_gmaterial2*>(uintptr_t(0x1000));
  auto* b = reinterpret_cast<_gmaterial2*>(uintptr_t(0x2000));
  // The key b triangle sits at z = 5, apart from every vertex of key a.
  const std::vector<_mesh_vertex> corners = GridTriangles(300, 300);  // 90,000 points, 178,802 triangles
  for (size_t i = 0; i < corners.size(); ++i) {
    set.AddVertex(corners[i], uint32_t(i), a);
    // Another key joins after the first triangle.
    if (i == 2)
      for (const _mesh_vertex& v : {Vertex(0, 0, 5), Vertex(1, 0, 5), Vertex(0, 1, 5)}) set.AddVertex(v, 0, b);
  }
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  ASSERT_GE(set.welders.size(), 3u);
  EXPECT_EQ(set.welders[0]->key, a);
  EXPECT_EQ(set.welders[1]->key, b);
  std::vector<std::array<float, 3>> welded;
  size_t vertices = 0;
  for (const auto& w : set.welders) {
    if (w->key != a) continue;
    EXPECT_EQ(w->index_overflow, 0);
    EXPECT_LE(w->vertices.size(), kMaxMeshVertices);
    EXPECT_EQ(w->indices16.size(), w->indices32.size());
    EXPECT_EQ(w->indices16.size() % 3, 0u);
    vertices += w->vertices.size();
    AppendCornerPositions(welded, w->vertices, w->indices16);
  }
  // Exactly one further welder: 90,000 points need two welders of at most 65,536 each.
  EXPECT_EQ(set.welders.size(), 3u);  // a, b and the one further welder of a
  // At least 90,000 vertices because points on the seam between the two welders are stored in
  // both.
  EXPECT_GE(vertices, 90000u);
  // Same count and order of corners: no triangle was dropped, split or reordered across welders.
  ASSERT_EQ(welded.size(), corners.size());
  for (size_t i = 0; i < corners.size(); ++i)
    ASSERT_EQ(welded[i], (std::array<float, 3>{corners[i].position[0], corners[i].position[1], corners[i].position[2]}))
        << "corner " << i;
}

// The area of (0,0,0),(0.0001,0,0),(0,0.001,0) is 0.5 x 0.0001 x 0.001 = 5e-8.
TEST(TriangleCollector, KeepsTrianglesAboveTheAreaLimit) {
  _triangle_collector c(3);
  EXPECT_EQ(c.position_tolerance, 0.001f);
  EXPECT_EQ(c.uv0_tolerance, 1.0f / 1024.0f);
  EXPECT_EQ(c.direction_tolerance, 0.99f);
  // Area 0.00000005: dropped; the pending count restarts all the same.
  c.AddVertex(Vertex(0, 0, 0));
  c.AddVertex(Vertex(0.0001f, 0, 0));
  c.AddVertex(Vertex(0, 0.001f, 0));
  // pending_count counts corners waiting to complete a triangle; it returns to 0 after the third
  // corner whether the triangle is kept or dropped.
  EXPECT_EQ(c.pending_count, 0u);
  EXPECT_TRUE(c.raw_vertices.empty());
  c.AddVertex(Vertex(0, 0, 0));
  c.AddVertex(Vertex(1, 0, 0));
  // Two corners wait; the third completes the triangle and stores it.
  EXPECT_EQ(c.pending_count, 2u);
  c.AddVertex(Vertex(0, 1, 0));
  EXPECT_EQ(c.raw_vertices.size(), 3u);
  EXPECT_EQ(c.raw_indices, (std::vector<uint32_t>{0, 1, 2}));
}

_mesh_vertex Textured(float x, float y, float u, float v) {
  _mesh_vertex m = Vertex(x, y, 0);
  m.uv0[0] = u;
  m.uv0[1] = v;
  return m;
}

// Welding runs in WeldAll, after tangents are computed, so tangent differences can keep corners
// apart.
TEST(MeshBuilder, WeldsAfterTangentsPerKey) {
  _mesh_builder builder;
  // Key 1: a quad as two triangles with matching texture coordinates: 4 vertices.
  for (const _mesh_vertex& v : {Textured(0, 0, 0, 0), Textured(1, 0, 1, 0), Textured(1, 1, 1, 1), Textured(0, 0, 0, 0),
                                Textured(1, 1, 1, 1), Textured(0, 1, 0, 1)})
    builder.AddVertex(v, 1);
  // Key 2: two triangles sharing an edge in position and uv, but the second is mirrored in v,
  // so its tangent points the other way and the shared corners stay apart.
  for (const _mesh_vertex& v : {Textured(0, 0, 0, 0), Textured(1, 0, 1, 0), Textured(0, 1, 0, 1), Textured(1, 0, 1, 0),
                                Textured(0, 0, 0, 0), Textured(1, -1, 1, 1)})
    builder.AddVertex(v, 2);
  builder.WeldAll();
  ASSERT_EQ(builder.collectors.size(), 2u);
  ASSERT_EQ(builder.collectors[0]->pieces.size(), 1u);
  ASSERT_EQ(builder.collectors[1]->pieces.size(), 1u);
  EXPECT_EQ(builder.collectors[0]->key, 1u);
  const _mesh_piece& quad = builder.collectors[0]->pieces[0];
  EXPECT_EQ(quad.vertices.size(), 4u);
  // The six corners of key 1 weld to four vertices, with tangent +x and handedness +1.
  EXPECT_EQ(quad.indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_FLOAT_EQ(quad.vertices[0].tangent[0], 1.0f);
  EXPECT_EQ(quad.vertices[0].tangent[3], 1.0f);
  const _mesh_piece& mirrored = builder.collectors[1]->pieces[0];
  // The mirrored triangle's corners stay separate, giving 6 vertices; vertex 3 carries tangent -x
  // with handedness -1.
  EXPECT_EQ(mirrored.vertices.size(), 6u);
  EXPECT_FLOAT_EQ(mirrored.vertices[3].tangent[0], -1.0f);
  EXPECT_EQ(mirrored.vertices[3].tangent[3], -1.0f);
  builder.Clear();
  EXPECT_TRUE(builder.collectors.empty());
}

// A key whose weld passes 65,536 vertices goes on in further pieces, whole triangles in order.
TEST(MeshBuilder, AKeyPastTheLimitGoesOnInFurtherPieces) {
  LogCapture log;
  _mesh_builder builder;
  // 199 x 399 = 79,401 cells make 158,802 triangles, beyond one piece.
  const std::vector<_mesh_vertex> corners = GridTriangles(200, 400);  // 80,000 points, 158,802 triangles
  for (const _mesh_vertex& v : corners) builder.AddVertex(v, 3);
  builder.WeldAll();
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  ASSERT_EQ(builder.collectors.size(), 1u);
  const auto& pieces = builder.collectors[0]->pieces;
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<std::array<float, 3>> welded;
  size_t vertices = 0;
  for (const _mesh_piece& piece : pieces) {
    EXPECT_LE(piece.vertices.size(), kMaxMeshVertices);
    EXPECT_EQ(piece.indices.size() % 3, 0u);
    vertices += piece.vertices.size();
    AppendCornerPositions(welded, piece.vertices, piece.indices);
  }
  EXPECT_GE(vertices, 80000u);
  // At most two rows of 200 points may be stored in both pieces.
  EXPECT_LE(vertices, 80000u + 2 * 200u);  // a seam row copied into the second piece
  ASSERT_EQ(welded.size(), corners.size());
  for (size_t i = 0; i < corners.size(); ++i)
    ASSERT_EQ(welded[i], (std::array<float, 3>{corners[i].position[0], corners[i].position[1], corners[i].position[2]}))
        << "corner " << i;
}

// SetUp needs the engine before materials can be made. TearDown deletes any descriptors built
// under the four indexed names used here, then both materials.
class MeshMergerTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    material_a_ = new _gmaterial2("merge_material_a");
    material_b_ = new _gmaterial2("merge_material_b");
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) {
      _class* c = FindIndexedClass("data://merge/model.obj", i);
      if (!IsInvalid(c)) delete c;
    }
    delete material_a_;
    delete material_b_;
  }

  // x = i keeps every vertex distinct, and all four bone bytes are set to bone.
  static _fixed_array<_mesh_vertex> Vertices(uint32_t n, uint8_t bone = 0) {
    _fixed_array<_mesh_vertex> out;
    out.Resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = Vertex(float(i), float(i % 3), 0);
      for (uint8_t& b : out[i].bone_indices) b = bone;
    }
    return out;
  }
  template <class T>
  static _fixed_array<T> Array(std::initializer_list<T> values) {
    _fixed_array<T> out;
    out.Resize(uint32_t(values.size()));
    uint32_t i = 0;
    for (T v : values) out[i++] = v;
    return out;
  }
  // nullptr when the indexed name holds no mesh descriptor.
  static _mesh_descriptor* Part(int i) {
    _class* c = FindIndexedClass("data://merge/model.obj", i);
    return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
  }

  _gmaterial2* material_a_ = nullptr;
  _gmaterial2* material_b_ = nullptr;
};

// Add returns the base index at which the piece's vertices start in its material's part.
TEST_F(MeshMergerTest, MergesPerMaterialInFirstUseOrder) {
  _mesh_merger merger("data://merge/model.obj");
  const _fixed_array<uint8_t> none;
  EXPECT_EQ(merger.Add(material_a_, Vertices(3), Array<uint16_t>({0, 1, 2}), none), 0u);
  EXPECT_EQ(merger.Add(material_b_, Vertices(4), Array<uint16_t>({0, 1, 2, 0, 2, 3}), none), 0u);
  // Material a already holds 3 vertices, so (2,1,0) is stored as (5,4,3).
  EXPECT_EQ(merger.Add(material_a_, Vertices(3), Array<uint16_t>({2, 1, 0}), none), 3u);
  ASSERT_EQ(merger.parts.size(), 2u);
  EXPECT_EQ(merger.parts[0].indices, (std::vector<uint16_t>{0, 1, 2, 5, 4, 3}));
  LogCapture log;
  EXPECT_TRUE(merger.Build());
  _mesh_descriptor* a = Part(0);
  _mesh_descriptor* b = Part(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->material, material_a_);
  EXPECT_EQ(b->material, material_b_);
  EXPECT_EQ(a->vertices.count, 6u);
  EXPECT_EQ(a->indices[0].count, 6u);
  EXPECT_EQ(b->vertices.count, 4u);
  EXPECT_EQ(a->optimised, 1);
  EXPECT_NE(a->vertex_buffer, 0u);
  // Only two parts exist, so the third name stays unused.
  EXPECT_TRUE(IsInvalid(FindIndexedClass("data://merge/model.obj", 2)));
  // A second build would make the same names again.
  EXPECT_FALSE(merger.Build());
  // The refusal is logged as well as returned.
  EXPECT_TRUE(log.Contains("built twice")) << log.All();
}

// A piece finds its material's part without walking the parts of the other materials: with
// hundreds of materials each Add looks at one part.
TEST_F(MeshMergerTest, APieceFindsItsMaterialsPartWithoutAWalk) {
  // 300 materials, each added once, must not visit any existing part.
  std::vector<_gmaterial2*> materials;
  for (int i = 0; i < 300; ++i) materials.push_back(new _gmaterial2(("merge_many_" + std::to_string(i)).c_str()));
  _mesh_merger merger("data://merge/model.obj");
  const _fixed_array<uint8_t> none;
  for (_gmaterial2* m : materials) merger.Add(m, Vertices(3), Array<uint16_t>({0, 1, 2}), none);
  EXPECT_EQ(merger.parts_visited, 0u);
  for (uint32_t i = 1; i <= 300; ++i)
    EXPECT_EQ(merger.Add(materials[0], Vertices(3), Array<uint16_t>({0, 1, 2}), none), 3u * i);
  // 300 further adds to material 0 visit one part each; its part grows by 3 per add, from 3 to
  // 903.
  EXPECT_EQ(merger.parts_visited, 300u);
  ASSERT_EQ(merger.parts.size(), 300u);
  EXPECT_EQ(merger.parts[0].vertices.size(), 903u);
  for (_gmaterial2* m : materials) delete m;
}

// The held vertices enter as a one-index piece. A piece that would push the part past 65,536
// vertices opens a further part; a piece over the limit by itself, or one with an index past its
// own vertices, is refused.
TEST_F(MeshMergerTest, IndexLimitTable) {
  struct Case {
    const char* name;
    uint32_t held;      // vertices the material holds before
    uint32_t vertices;  // incoming
    uint16_t highest;   // highest incoming index
    uint32_t result;
    std::vector<size_t> parts;  // vertices of each part afterwards
  };
  // Example: 1 held + 65,535 incoming = 65,536 fits at base 1, and 1 + 65,534 = 65,535 is the last
  // index. 1 + 65,536 exceeds the limit even when the highest index is only 10, because every
  // given vertex counts.
  const Case cases[] = {
      {"65535 into an empty key", 0, 65536, 65535, 0, {65536}},
      {"65535 with one vertex held: a further part", 1, 65536, 65535, 0, {1, 65536}},
      {"65534 with one vertex held fits", 1, 65535, 65534, 1, {65536}},
      {"unused trailing vertices count", 1, 65536, 10, 0, {1, 65536}},
      {"a piece over the limit on its own", 1, 65537, 10, kMergeRefused, {1}},
      {"index past the given vertices", 0, 5, 5, kMergeRefused, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    _mesh_merger merger("data://merge/model.obj");
    const _fixed_array<uint8_t> none;
    // An empty material needs no priming add.
    if (c.held) {
      ASSERT_EQ(merger.Add(material_a_, Vertices(c.held), Array<uint16_t>({0}), none), 0u);
    }
    const uint32_t got = merger.Add(material_a_, Vertices(c.vertices), Array<uint16_t>({0, 1, c.highest}), none);
    const bool ok = c.result != kMergeRefused;
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(merger.failed, ok ? 0 : 1);
    std::vector<size_t> parts;
    for (const auto& part : merger.parts) {
      parts.push_back(part.vertices.size());
      EXPECT_EQ(part.material, material_a_);
      for (uint16_t index : part.indices) EXPECT_LT(index, part.vertices.size());
    }
    EXPECT_EQ(parts, c.parts);
    if (ok) {
      // The last stored index is the base plus the highest incoming index.
      EXPECT_EQ(merger.parts.back().indices.back(), uint16_t(got + c.highest));
    }
    // Logging happens only on refusal.
    EXPECT_EQ(log.Lines().empty(), ok) << log.All();
  }
}

TEST_F(MeshMergerTest, AFullMaterialGoesOnInTheNextNameAfterTheOthers) {
  _mesh_merger merger("data://merge/model.obj");
  const _fixed_array<uint8_t> none;
  // 40,000 + 30,000 = 70,000 is over 65,536, so the third add opens part 2 for material a, after
  // b's part 1, at base 0.
  EXPECT_EQ(merger.Add(material_a_, Vertices(40000), Array<uint16_t>({0, 1, 39999}), none), 0u);
  EXPECT_EQ(merger.Add(material_b_, Vertices(3), Array<uint16_t>({0, 1, 2}), none), 0u);
  // 40,000 + 30,000 is past the limit: a further part of material a, after b.
  EXPECT_EQ(merger.Add(material_a_, Vertices(30000), Array<uint16_t>({0, 1, 29999}), none), 0u);
  // The next piece of a joins the part that is open now, not the first one.
  EXPECT_EQ(merger.Add(material_a_, Vertices(3), Array<uint16_t>({2, 1, 0}), none), 30000u);
  // A further part opened for a piece whose bones cannot merge is not left behind empty.
  _fixed_array<uint8_t> palette;
  palette.Resize(32);
  for (uint32_t i = 0; i < 32; ++i) palette[i] = uint8_t(i);
  LogCapture log;
  // 65,534 + b's 3 held would need a further part, but 32 bones are refused; no empty part is left
  // behind, so no fourth name appears.
  EXPECT_EQ(merger.Add(material_b_, Vertices(65534), Array<uint16_t>({0, 1, 2}), palette), kMergeRefused);
  EXPECT_TRUE(log.Contains("32 bones in one material")) << log.All();
  // A refused add makes Build report failure, though the good parts are still built.
  EXPECT_EQ(merger.Build(), false);
  const std::vector<std::pair<_gmaterial2*, uint32_t>> expected = {
      {material_a_, 40000}, {material_b_, 3}, {material_a_, 30003}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    _mesh_descriptor* d = Part(i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->material, expected[size_t(i)].first);
    EXPECT_EQ(d->vertices.count, expected[size_t(i)].second);
    for (uint16_t index : d->indices[0]) EXPECT_LT(index, d->vertices.count);
  }
  // Part 2 holds the 30,000-vertex piece and the 3-vertex piece, 3 indices each.
  EXPECT_EQ(Part(2)->indices[0].count, 6u);
  EXPECT_EQ(Part(3), nullptr);
}

// Index 7 is past the 3 given vertices, so material a is refused, yet it still gets a descriptor,
// with 0 vertices.
TEST_F(MeshMergerTest, FailedKeyStillYieldsAnEmptyDescriptorAndBuildReportsIt) {
  _mesh_merger merger("data://merge/model.obj");
  const _fixed_array<uint8_t> none;
  EXPECT_EQ(merger.Add(material_a_, Vertices(3), Array<uint16_t>({0, 1, 7}), none), kMergeRefused);
  EXPECT_EQ(merger.Add(material_b_, Vertices(3), Array<uint16_t>({0, 1, 2}), none), 0u);
  EXPECT_FALSE(merger.Build());
  ASSERT_NE(Part(0), nullptr);
  EXPECT_EQ(Part(0)->vertices.count, 0u);
  ASSERT_NE(Part(1), nullptr);
  EXPECT_EQ(Part(1)->vertices.count, 3u);
}

TEST_F(MeshMergerTest, BonePalettesMergeIntoAscendingPositions) {
  _mesh_merger merger("data://merge/model.obj");
  // Vertex bone bytes index the incoming palette: 1 -> 9 in the first, 0 -> 9 and 1 -> 2 in the second.
  _fixed_array<_mesh_vertex> first = Vertices(3, 1), second = Vertices(3, 0);
  // The fourth bone byte of vertex 2 in the second piece points at palette entry 1, bone 2.
  second[2].bone_indices[3] = 1;
  EXPECT_EQ(merger.Add(material_a_, first, Array<uint16_t>({0, 1, 2}), Array<uint8_t>({5, 9})), 0u);
  EXPECT_EQ(merger.Add(material_a_, second, Array<uint16_t>({0, 1, 2}), Array<uint8_t>({9, 2})), 3u);
  EXPECT_TRUE(merger.Build());
  _mesh_descriptor* d = Part(0);
  ASSERT_NE(d, nullptr);
  // The merged palette is sorted ascending, {2, 5, 9}; bone 5 is kept although no vertex byte
  // names it.
  ASSERT_EQ(d->bone_palette.count, 3u);
  EXPECT_EQ(d->bone_palette[0], 2);
  EXPECT_EQ(d->bone_palette[1], 5);
  EXPECT_EQ(d->bone_palette[2], 9);
  // Every bone byte names bone 9 (position 2) except the one that names bone 2 (position 0).
  int ninth = 0, second_bone = 0;
  for (const _mesh_vertex& v : d->vertices) {
    for (uint8_t b : v.bone_indices) {
      ninth += b == 2;
      second_bone += b == 0;
    }
  }
  // 6 vertices x 4 bytes = 24 bytes; 23 remap to position 2 (bone 9) and 1 to position 0 (bone 2).
  EXPECT_EQ(ninth, 23);
  EXPECT_EQ(second_bone, 1);
}

TEST_F(MeshMergerTest, BoneSetLimit) {
  for (uint32_t ids : {31u, 32u}) {
    SCOPED_TRACE(ids);
    _mesh_merger merger("data://merge/model.obj");
    _fixed_array<uint8_t> palette;
    palette.Resize(ids);
    for (uint32_t i = 0; i < ids; ++i) palette[i] = uint8_t(100 + i);
    const uint32_t got = merger.Add(material_a_, Vertices(3, 0), Array<uint16_t>({0, 1, 2}), palette);
    // A set of 31 bones is accepted and one of 32 is refused.
    EXPECT_EQ(got, ids < 32 ? 0u : kMergeRefused);
    EXPECT_EQ(merger.failed, ids < 32 ? 0 : 1);
    // The ids stay in the part's bone set even after a refusal, while the vertices are not added.
    EXPECT_EQ(merger.parts[0].bones.size(), ids);  // the ids stay in the set
    EXPECT_EQ(merger.parts[0].vertices.size(), ids < 32 ? 3u : 0u);
  }
  // A bone byte outside the incoming palette is refused before anything joins the set.
  _mesh_merger merger("data://merge/model.obj");
  LogCapture log;
  // Bone byte 2 is outside a two-entry palette, so the add is refused before the bone set changes.
  EXPECT_EQ(merger.Add(material_a_, Vertices(3, 2), Array<uint16_t>({0, 1, 2}), Array<uint8_t>({4, 5})), kMergeRefused);
  EXPECT_TRUE(merger.parts[0].bones.empty());
  EXPECT_TRUE(log.Contains("bone 2 is not in the palette of 2")) << log.All();
}

}  // namespace
