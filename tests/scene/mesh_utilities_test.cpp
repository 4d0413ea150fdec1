/*
 * Checks the mesh utility routines on small hand-made inputs whose answers can be worked out. The
 * routines are normal and tangent generation, triangle adjacency, quadratic Bezier curves and
 * patches, the grid, sphere and box builders, index strip optimisation and box mapping of a convex
 * hull. Where an answer is hard to write by hand, the test compares against a plain reference
 * written here. PairwiseAdjacency is the reference for BuildTriangleAdjacency. StripTriangles and
 * ListTriangles reduce both outputs of OptimizeIndexList to multisets of triangles in one
 * canonical rotation. Refused inputs are checked through their return value, the emptied outputs
 * and the exact log line captured by LogCapture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/planes.h"
#include "scene/mesh_utilities.h"
#include "scene/stripifier.h"
#include "support/harness.h"
#include "support/mesh_vertices.h"

namespace {

using tamber_test::LogCapture;

// A vertex with a position and uv0; every other field is as VertexAt leaves it.
_mesh_vertex Vertex(float x, float y, float z, float u = 0, float v = 0) {
  _mesh_vertex m = tamber_test::VertexAt(x, y, z);
  m.uv0[0] = u;
  m.uv0[1] = v;
  return m;
}

// Copies of the first three components as _vec3, for use with ExpectVec, Dot and Length.
_vec3 Normal(const _mesh_vertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }
_vec3 Tangent(const _mesh_vertex& v) { return {v.tangent[0], v.tangent[1], v.tangent[2]}; }
_vec3 Position(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// Each component is checked on its own against the tolerance.
void ExpectVec(const _vec3& got, const _vec3& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

float Length(const _vec3& v) { return std::sqrt(Dot(v, v)); }

// The corners run counterclockwise seen from +z, so every corner gets (0, 0, 1).
TEST(MeshUtilities, NormalsOfASingleTriangle) {
  std::vector<_mesh_vertex> v = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
  const uint16_t indices[3] = {0, 1, 2};
  GenerateNormals(3, v.data(), indices, 3, 3);
  for (const _mesh_vertex& m : v) ExpectVec(Normal(m), {0, 0, 1});
}

TEST(MeshUtilities, NormalsAverageTheFacesAroundAVertex) {
  // Two faces of a box edge: the shared corners get the normalised sum.
  std::vector<_mesh_vertex> v = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(0, 0, -1)};
  const uint16_t indices[6] = {0, 1, 2, 1, 0, 3};
  GenerateNormals(4, v.data(), indices, 6, 3);
  // Face 0,1,2 faces +z and face 1,0,3 faces -y, so corners 0 and 1 sum to (0, -1, 1), which s =
  // sqrt(1/2) scales to unit length. Corners 2 and 3 each belong to one face only.
  const float s = std::sqrt(0.5f);
  ExpectVec(Normal(v[0]), {0, -s, s});
  ExpectVec(Normal(v[1]), {0, -s, s});
  ExpectVec(Normal(v[2]), {0, 0, 1});
  ExpectVec(Normal(v[3]), {0, -1, 0});
}

// With 4 corners per polygon only the first three corners of each polygon are used. The preset 7s
// show that vertex 3 and vertex 4, which is in no polygon, are not written.
TEST(MeshUtilities, QuadListsTouchOnlyTheFirstThreeCorners) {
  std::vector<_mesh_vertex> v = {Vertex(0, 0, 0, 0, 0), Vertex(1, 0, 0, 1, 0), Vertex(1, 1, 0, 1, 1),
                                 Vertex(0, 1, 0, 0, 1), Vertex(5, 5, 5)};
  for (_mesh_vertex& m : v) {
    m.normal[0] = 7;
    m.tangent[0] = 7;
    m.tangent[3] = 7;
  }
  const uint16_t quad[4] = {0, 1, 2, 3};
  GenerateNormals(5, v.data(), quad, 4, 4);
  GenerateTangents(5, v.data(), quad, 4, 4);
  for (int i = 0; i < 3; ++i) {
    ExpectVec(Normal(v[i]), {0, 0, 1});
    ExpectVec(Tangent(v[i]), {1, 0, 0});
    // The texture runs with position here, so the handedness is +1.
    EXPECT_EQ(v[i].tangent[3], 1.0f);
  }
  for (int i : {3, 4}) {  // the fourth corner and a vertex of no polygon
    EXPECT_EQ(v[i].normal[0], 7.0f);
    EXPECT_EQ(v[i].tangent[0], 7.0f);
    EXPECT_EQ(v[i].tangent[3], 7.0f);
  }
}

TEST(MeshUtilities, TangentHandednessFollowsTheTextureDeterminant) {
  struct Case {
    const char* name;
    float u[3], v[3];
    _vec3 tangent;
    float w;
  };
  // The tangent points where u grows. In "rotated", u falls from 0 to -1 along +y, so the tangent
  // is (0, -1, 0).
  const Case cases[] = {
      {"plain", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 1.0f},
      // Mirrored in u: the tangent is not divided by the determinant, so it keeps its
      // direction; the handedness says the mapping is mirrored.
      {"mirrored u", {1, 0, 1}, {0, 0, 1}, {1, 0, 0}, -1.0f},
      {"mirrored v", {0, 1, 0}, {1, 1, 0}, {-1, 0, 0}, -1.0f},
      {"rotated", {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<_mesh_vertex> v = {Vertex(0, 0, 0, c.u[0], c.v[0]), Vertex(1, 0, 0, c.u[1], c.v[1]),
                                   Vertex(0, 1, 0, c.u[2], c.v[2])};
    // 32-bit indices: GenerateTangents is also called with uint32_t lists.
    const uint32_t indices[3] = {0, 1, 2};
    GenerateTangents(3, v.data(), indices, 3, 3);
    for (const _mesh_vertex& m : v) {
      ExpectVec(Tangent(m), c.tangent);
      EXPECT_EQ(m.tangent[3], c.w);
    }
  }
}

TEST(MeshUtilities, ZeroSumsGetUnitDefaultsNeverNaN) {
  // A degenerate triangle (zero normal) and texture coordinates that are all equal (zero tangent).
  std::vector<_mesh_vertex> v = {Vertex(0, 0, 0), Vertex(1, 1, 1), Vertex(2, 2, 2), Vertex(0, 0, 0),
                                 Vertex(1, 0, 0), Vertex(0, 0, 1)};
  const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
  GenerateNormals(6, v.data(), indices, 6, 3);
  GenerateTangents(6, v.data(), indices, 6, 3);
  for (const _mesh_vertex& m : v) {
    EXPECT_NEAR(Length(Normal(m)), 1.0f, 1e-5f);
    EXPECT_NEAR(Length(Tangent(m)), 1.0f, 1e-5f);
    EXPECT_NEAR(Dot(Normal(m), Tangent(m)), 0.0f, 1e-5f);
    // The handedness is always exactly +1 or -1, even for the default tangents.
    EXPECT_EQ(std::fabs(m.tangent[3]), 1.0f);
  }
  // The default normal is +z. Triangle 3,4,5 has area, so it gets its computed -y normal, while
  // its equal texture coordinates leave the tangent to a unit default perpendicular to that
  // normal.
  ExpectVec(Normal(v[0]), {0, 0, 1});
  ExpectVec(Normal(v[3]), {0, -1, 0});
  // Broken positions give defaults too.
  std::vector<_mesh_vertex> broken = {Vertex(NAN, 0, 0), Vertex(1, 0, 0), Vertex(0, INFINITY, 0)};
  // A NaN or infinite position must still yield unit vectors rather than NaN.
  GenerateNormals(3, broken.data(), indices, 3, 3);
  GenerateTangents(3, broken.data(), indices, 3, 3);
  for (const _mesh_vertex& m : broken) {
    EXPECT_NEAR(Length(Normal(m)), 1.0f, 1e-5f);
    EXPECT_NEAR(Length(Tangent(m)), 1.0f, 1e-5f);
  }
}

TEST(MeshUtilities, BadPolygonSizesAndIndices) {
  std::vector<_mesh_vertex> v = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
  v[0].normal[0] = 3;
  const uint16_t indices[6] = {0, 1, 2, 0, 1, 9};
  {
    LogCapture log;
    // Polygon sizes 2 and 0 each log one error and leave the vertices alone; v[0] keeps the 3 set
    // above.
    GenerateNormals(3, v.data(), indices, 6, 2);
    GenerateTangents(3, v.data(), indices, 6, 0);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], "!!!error: GenerateNormals invalid (2) vertex_per_polygon.\n");
    EXPECT_EQ(log.Lines()[1], "!!!error: GenerateTangents invalid (0) vertex_per_polygon.\n");
    EXPECT_EQ(v[0].normal[0], 3.0f);
  }
  // The polygon indexing past the vertices is skipped.
  GenerateNormals(3, v.data(), indices, 6, 3);
  // The first polygon alone gives v[0] its +z normal, replacing the 3.
  ExpectVec(Normal(v[0]), {0, 0, 1});
}

// The adjacency rule written out: every pair of triangles in order.
void PairwiseAdjacency(std::vector<_triangle_adjacency>& t) {
  // Every neighbour starts at -1, the value kept by an edge that no other triangle shares.
  for (auto& r : t) r.neighbours[0] = r.neighbours[1] = r.neighbours[2] = -1;
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t l = i + 1; l < t.size(); ++l) {
      for (int m = 0; m < 3; ++m) {
        // Edge m runs from corner m to corner m + 1, and a match counts in either direction. An
        // edge that already has a neighbour is not searched again, but the later triangle's
        // matching edge is overwritten by every earlier triangle that matches it, so
        // BuildTriangleAdjacency must follow the same tie rules.
        if (t[i].neighbours[m] != -1) continue;
        const uint32_t a = t[i].vertices[m], b = t[i].vertices[(m + 1) % 3];
        for (int c = 0; c < 3; ++c) {
          const uint32_t x = t[l].vertices[c], y = t[l].vertices[(c + 1) % 3];
          if ((a == x && b == y) || (a == y && b == x)) {
            t[i].neighbours[m] = int32_t(l);
            t[l].neighbours[c] = int32_t(i);
          }
        }
      }
    }
  }
}

TEST(MeshUtilities, AdjacencyOfAQuad) {
  std::vector<_triangle_adjacency> t(2);
  // Neighbours preset to 5 must come out as -1 where no edge is shared; other holds markers that
  // must survive.
  t[0] = {{0, 1, 2}, {5, 5, 5}, {1, 2, 3, 4, 5, 6}};
  t[1] = {{0, 2, 3}, {5, 5, 5}, {7, 7, 7, 7, 7, 7}};
  BuildTriangleAdjacency(t.data(), 2);
  EXPECT_EQ(t[0].neighbours[0], -1);
  EXPECT_EQ(t[0].neighbours[1], -1);
  EXPECT_EQ(t[0].neighbours[2], 1);  // edge 2 -> 0
  EXPECT_EQ(t[1].neighbours[0], 0);  // edge 0 -> 2
  EXPECT_EQ(t[1].neighbours[1], -1);
  EXPECT_EQ(t[0].other[5], 6u);  // untouched
  EXPECT_EQ(t[1].other[0], 7u);
}

TEST(MeshUtilities, AdjacencyMatchesThePairwiseScan) {
  std::mt19937 random(7);
  for (uint32_t vertex_range : {4u, 9u, 30u, 400u}) {
    SCOPED_TRACE(vertex_range);
    // Few vertices make edges shared by many triangles, repeated and degenerate triangles.
    std::vector<_triangle_adjacency> mine(600), pairwise;
    for (auto& r : mine) {
      // Vertex numbers below the range, and random other values that must come back unchanged.
      for (uint32_t& v : r.vertices) v = random() % vertex_range;
      for (uint32_t& o : r.other) o = random();
    }
    pairwise = mine;
    BuildTriangleAdjacency(mine.data(), uint32_t(mine.size()));
    PairwiseAdjacency(pairwise);
    for (size_t i = 0; i < mine.size(); ++i) {
      // ASSERT stops at the first mismatch, so a wrong table reports one triangle and edge, not
      // thousands.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(mine[i].neighbours[k], pairwise[i].neighbours[k]) << i << "/" << k;
      for (int k = 0; k < 6; ++k) ASSERT_EQ(mine[i].other[k], pairwise[i].other[k]);
    }
  }
}

TEST(MeshUtilities, QuadraticBezier) {
  const _vec4 p0 = {0, 0, 0, 1}, p1 = {1, 2, 0, 1}, p2 = {2, 0, 4, 1};
  _vec4 out;
  // At t = 0.5 the weights are 1/4, 1/2 and 1/4: x = 0.5 * 1 + 0.25 * 2 = 1, y = 0.5 * 2 = 1, z =
  // 0.25 * 4 = 1, and the w weights sum to 1.
  EvaluateQuadraticBezier(out, 0.5f, p0, p1, p2, false);
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
  EXPECT_FLOAT_EQ(out.z, 1.0f);
  EXPECT_FLOAT_EQ(out.w, 1.0f);
  EvaluateQuadraticBezier(out, 0.25f, p0, p1, p2, true);
  EXPECT_FLOAT_EQ(out.x, 0.5f);
  EXPECT_FLOAT_EQ(out.y, 0.0f);
  EXPECT_FLOAT_EQ(out.z, 1.0f);
}

TEST(MeshUtilities, PatchGridWritesSharedEdgesOnce) {
  // 5 x 3 control points: two patches side by side, on the plane z = x * y.
  std::vector<_vec4> grid;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) grid.push_back({float(c), float(r), float(c * r), 1});
  _fixed_array<_vec4> out;
  // 4 steps across and 2 down per patch; the two patches share their middle column, which is
  // written only once.
  ASSERT_TRUE(EvaluateBezierPatchGrid(grid.data(), 5, 3, out, 4, 2, false));
  ASSERT_EQ(out.count, 9u * 3u);  // (2 x 4 + 1) x (1 x 2 + 1)
  // Along control lines that are straight and evenly spaced the surface is exact.
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      const _vec4& p = out[y * 9 + x];
      // Nine points spread over the control x range 0 to 4 step by 0.5.
      EXPECT_FLOAT_EQ(p.x, float(x) * 0.5f);
      EXPECT_FLOAT_EQ(p.y, float(y));
      EXPECT_NEAR(p.z, p.x * p.y, 1e-5f);
    }
  }
  struct Bad {
    uint32_t w, h, c, r;
  };
  // Width 4, height 1, zero steps across or down, and a 0 x 0 grid are each refused, and each
  // refusal leaves the output empty.
  for (const Bad& b : {Bad{4, 3, 2, 2}, Bad{3, 1, 2, 2}, Bad{3, 3, 0, 2}, Bad{3, 3, 2, 0}, Bad{0, 0, 1, 1}}) {
    EXPECT_FALSE(EvaluateBezierPatchGrid(grid.data(), b.w, b.h, out, b.c, b.r, false));
    EXPECT_EQ(out.count, 0u);
  }
}

TEST(MeshUtilities, FlatnessLevels) {
  struct Case {
    const char* name;
    float tolerance;
    _vec3 p0, p1, p2;
    uint32_t low, high;  // expected level range
  };
  // A straight curve needs level 0 at any tolerance. The bend (0,0,0), (1,1,0), (2,0,0) passes at
  // tolerance 5 but not at 4.9, and it measures the same when rotated about z. Short chords need
  // level 0, and a bad tolerance is capped at level 16 at most.
  const Case cases[] = {
      {"straight along x, tolerance 0", 0.0f, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0, 0},
      {"straight along x, tolerance 5", 5.0f, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0, 0},
      {"straight diagonal, tolerance 0.0001", 0.0001f, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, 0, 0},
      {"straight slanted in 3D, tolerance 0.0001", 0.0001f, {0, 0, 0}, {1, 2, 3}, {2, 4, 6}, 0, 0},
      {"bend of 1 over a chord of 2 measures 5, tolerance 5", 5.0f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 0, 0},
      {"bend of 1 over a chord of 2 measures 5, tolerance 4.9", 4.9f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 1, 16},
      {"the same bend turned about z measures the same", 4.9f, {0, 0, 0}, {0, 1, 1}, {0, 2, 0}, 1, 16},
      {"short chord", 0.0f, {0, 0, 0}, {5, 5, 5}, {0.00005f, 0, 0}, 0, 0},
      {"bent curve", 0.01f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 1, 16},
      // Halves of a lopsided curve differ: the level is the deeper one's.
      {"bent back past its end, the far half is the deeper", 0.25f, {0, 0, 0}, {14, 3, 0}, {8, 0, 0}, 4, 4},
      {"bent back before its start, the near half is the deeper", 0.25f, {0, 0, 0}, {-6, 3, 0}, {8, 0, 0}, 4, 4},
      {"negative tolerance is capped", -1.0f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 14, 16},
      {"NaN tolerance is capped", NAN, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t level = TessellateBezierPatch(c.tolerance, c.p0, c.p1, c.p2);
    EXPECT_GE(level, c.low);
    EXPECT_LE(level, c.high);
  }
  // A tighter tolerance never needs fewer levels.
  EXPECT_LE(TessellateBezierPatch(0.1f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}),
            TessellateBezierPatch(0.001f, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}));
}

TEST(MeshUtilities, GridIndices) {
  _fixed_array<uint16_t> indices;
  // 3 x 2 vertices numbered by rows (0, 1, 2 over 3, 4, 5) give two quads, four triangles and 12
  // indices. The flag reverses each triangle's winding: 3,0,4 becomes 3,4,0.
  EXPECT_EQ(BuildGridIndices(indices, 3, 2, false), 12u);
  EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.end()),
            (std::vector<uint16_t>{3, 0, 4, 0, 1, 4, 4, 1, 5, 1, 2, 5}));
  EXPECT_EQ(BuildGridIndices(indices, 3, 2, true), 12u);
  EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.end()),
            (std::vector<uint16_t>{3, 4, 0, 0, 4, 1, 4, 5, 1, 1, 5, 2}));
  // A single column makes no quad, so the count is 0 and the array is left empty.
  EXPECT_EQ(BuildGridIndices(indices, 1, 5, false), 0u);
  EXPECT_EQ(indices.count, 0u);
  // 256 x 256 is exactly 65536 vertices, so the largest index 65535 still fits 16 bits; one more
  // column is refused with the log line below.
  EXPECT_EQ(BuildGridIndices(indices, 256, 256, false), 6u * 255u * 255u);
  EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 65535);
  LogCapture log;
  EXPECT_EQ(BuildGridIndices(indices, 257, 256, false), 0u);
  EXPECT_EQ(indices.count, 0u);
  EXPECT_TRUE(log.Contains("grid of 257 x 256 vertices is over 65536, 16-bit indices refused")) << log.All();
}

TEST(MeshUtilities, PatchMesh) {
  std::vector<_vec4> grid;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) grid.push_back({float(c), float(r), 0, 0});
  _fixed_array<_mesh_vertex> vertices;
  _fixed_array<uint16_t> indices;
  // Control w is 0 here, yet position w comes out as 1 below.
  _patch_params patch = {grid.data(), 0, 0.5f, 0.25f, 3, 3, 4, 4};
  ASSERT_TRUE(BuildPatchMesh(vertices, indices, patch));
  // One 3 x 3 patch at 4 steps each way gives 5 x 5 vertices and 4 x 4 quads: 32 triangles, 96
  // indices.
  ASSERT_EQ(vertices.count, 25u);
  EXPECT_EQ(indices.count, 96u);
  const _mesh_vertex& v = vertices[2 * 5 + 3];  // row 2, column 3
  // Column 3 of 4 steps over control x 0 to 2 gives 1.5, and row 2 over y 0 to 2 gives 1.0.
  EXPECT_FLOAT_EQ(v.position[0], 1.5f);
  EXPECT_FLOAT_EQ(v.position[1], 1.0f);
  EXPECT_EQ(v.position[3], 1.0f);
  EXPECT_FLOAT_EQ(v.uv0[0], 1.5f);
  EXPECT_FLOAT_EQ(v.uv0[1], 0.5f);
  EXPECT_EQ(v.uv1[0], 0.0f);
  EXPECT_EQ(v.uv1[1], 1.0f);
  EXPECT_EQ(v.normal[2], 0.0f);
  patch.width = 4;
  // A width that does not match the 9 control points is refused and empties both arrays.
  EXPECT_FALSE(BuildPatchMesh(vertices, indices, patch));
  EXPECT_EQ(vertices.count, 0u);
  EXPECT_EQ(indices.count, 0u);
}

TEST(MeshUtilities, SphereTwelveByTwelve) {
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;
  ASSERT_TRUE(BuildSphereMesh(vertices, indices, 12, 12));
  // 12 x 12 gives 13 x 13 = 169 vertices and 12 * 12 quads of 6 indices, 864 in all; the first and
  // last vertices are the poles.
  EXPECT_EQ(vertices.count, 169u);
  EXPECT_EQ(indices.count, 864u);
  ExpectVec(Position(vertices[0]), {0, 1, 0});
  ExpectVec(Position(vertices[168]), {0, -1, 0});
  for (const _mesh_vertex& v : vertices) {
    EXPECT_NEAR(Length(Position(v)), 1.0f, 1e-5f);
    ExpectVec(Normal(v), Position(v));
    EXPECT_EQ(v.position[3], 1.0f);
    EXPECT_EQ(v.uv1[1], 1.0f);
  }
  // Rows are 13 vertices long. Ring 1, segment 3 gets u = 1 - 3/12 = 0.75 and v = 1 - 1/12.
  EXPECT_FLOAT_EQ(vertices[13 + 3].uv0[0], 0.75f);  // ring 1, segment 3
  EXPECT_FLOAT_EQ(vertices[13 + 3].uv0[1], 11.0f / 12.0f);
  for (uint16_t i : indices) EXPECT_LT(i, 169);
  // Appending a second sphere numbers its triangles from its own first vertex.
  ASSERT_TRUE(BuildSphereMesh(vertices, indices, 4, 3));
  // 4 x 3 adds 5 x 4 = 20 vertices and 4 * 3 * 6 = 72 indices, offset by the 169 vertices already
  // present.
  EXPECT_EQ(vertices.count, 169u + 20u);
  EXPECT_EQ(indices.count, 864u + 72u);
  for (uint32_t i = 864; i < indices.count; ++i) {
    EXPECT_GE(indices[i], 169);
    EXPECT_LT(indices[i], 189);
  }
  EXPECT_FALSE(BuildSphereMesh(vertices, indices, 0, 12));
  LogCapture log;
  // 301 x 301 vertices exceed 16-bit indices; the refusal appends nothing, so the count stays 189.
  EXPECT_FALSE(BuildSphereMesh(vertices, indices, 300, 300));
  EXPECT_EQ(vertices.count, 189u);
  EXPECT_TRUE(log.Contains("16-bit indices refused")) << log.All();
  vertices.Free();
  indices.Free();
}

TEST(MeshUtilities, UnitSphere) {
  BuildUnitSphere();
  BuildUnitSphere();  // a rebuild replaces, never appends
  EXPECT_EQ(unit_sphere.vertices.count, 169u);
  EXPECT_EQ(unit_sphere.indices.count, 864u);
}

TEST(MeshUtilities, BoxFaces) {
  // Minimum (-1, -2, -3) and maximum (1, 2, 3), each followed by a fourth value of 0.
  const _aabb box = {-1, -2, -3, 0, 1, 2, 3, 0};
  const float extent[3][2] = {{-1, 1}, {-2, 2}, {-3, 3}};
  for (bool outward : {false, true}) {
    _array<_mesh_vertex> vertices;
    _array<uint16_t> indices;
    for (int face = 0; face < 6; ++face) {
      SCOPED_TRACE(testing::Message() << "face " << face << (outward ? " outward" : " inward"));
      ASSERT_TRUE(BuildBoxMesh(vertices, indices, face, box, outward));
      // Each face appends 4 vertices and 6 indices to the same arrays.
      ASSERT_EQ(vertices.count, uint32_t(4 * (face + 1)));
      ASSERT_EQ(indices.count, uint32_t(6 * (face + 1)));
      const int axis = face / 2;
      const float side = face % 2 == 0 ? 1.0f : -1.0f;  // even faces at the maximum
      const uint32_t t = uint32_t(4 * face);
      _vec3 expected = {0, 0, 0};
      (&expected.x)[axis] = outward ? side : -side;
      for (uint32_t k = 0; k < 4; ++k) {
        const _mesh_vertex& v = vertices[t + k];
        EXPECT_EQ(v.position[axis], extent[axis][face % 2 == 0 ? 1 : 0]);
        ExpectVec(Normal(v), expected);
        EXPECT_EQ(v.uv1[0], 0.0f);
        EXPECT_EQ(v.uv1[1], 0.0f);
      }
      // Texture corners.
      const float in[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, out[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
      for (uint32_t k = 0; k < 4; ++k) {
        // Outward faces have u mirrored, so the texture reads the same way from the side that the
        // normal faces.
        EXPECT_EQ(vertices[t + k].uv0[0], outward ? out[k][0] : in[k][0]);
        EXPECT_EQ(vertices[t + k].uv0[1], outward ? out[k][1] : in[k][1]);
      }
      // Both triangles are wound so that their geometric normal is the stored normal.
      for (uint32_t i = 6 * face; i < indices.count; i += 3) {
        // The plane normal computed from the wound corners must equal the stored normal.
        _plane p;
        ComputeTrianglePlane(p, Position(vertices[indices[i]]), Position(vertices[indices[i + 1]]),
                             Position(vertices[indices[i + 2]]));
        ExpectVec({p.a, p.b, p.c}, expected);
      }
    }
    // Tangents were generated over the whole arrays.
    for (const _mesh_vertex& v : vertices) {
      EXPECT_NEAR(Length(Tangent(v)), 1.0f, 1e-5f);
      EXPECT_NEAR(Dot(Tangent(v), Normal(v)), 0.0f, 1e-5f);
    }
    // Face numbers outside 0 to 5 are refused and append nothing.
    EXPECT_FALSE(BuildBoxMesh(vertices, indices, 6, box, outward));
    EXPECT_FALSE(BuildBoxMesh(vertices, indices, -1, box, outward));
    EXPECT_EQ(vertices.count, 24u);
    vertices.Free();
    indices.Free();
  }
}

// Rotated so that the smallest index comes first (the winding is kept).
std::array<uint16_t, 3> Canonical(uint16_t a, uint16_t b, uint16_t c) {
  if (b < a && b < c) return {b, c, a};
  if (c < a && c < b) return {c, a, b};
  return {a, b, c};
}

std::multiset<std::array<uint16_t, 3>> ListTriangles(const std::vector<uint16_t>& list) {
  std::multiset<std::array<uint16_t, 3>> out;
  // Any trailing indices that do not make a whole triangle are ignored, as are triangles with a
  // repeated corner.
  for (size_t i = 0; i + 2 < list.size(); i += 3) {
    const uint16_t a = list[i], b = list[i + 1], c = list[i + 2];
    if (a != b && b != c && a != c) out.insert(Canonical(a, b, c));
  }
  return out;
}

// What GL draws from a strip: odd triangles with their first two corners swapped,
// triangles with a repeated corner skipped.
std::multiset<std::array<uint16_t, 3>> StripTriangles(const uint16_t* strip, uint32_t count) {
  std::multiset<std::array<uint16_t, 3>> out;
  for (uint32_t k = 0; k + 2 < count; ++k) {
    uint16_t a = strip[k], b = strip[k + 1];
    const uint16_t c = strip[k + 2];
    if (k % 2) std::swap(a, b);
    if (a != b && b != c && a != c) out.insert(Canonical(a, b, c));
  }
  return out;
}

// The plain indexed list of a w x h vertex grid, without the reversed winding.
std::vector<uint16_t> GridList(uint32_t w, uint32_t h) {
  _fixed_array<uint16_t> grid;
  BuildGridIndices(grid, w, h, false);
  return std::vector<uint16_t>(grid.begin(), grid.end());
}

// For each list and cache size the list output must equal the input in order, and the strip must
// draw the same multiset of triangles. Repeats count, a reversed triangle is a different triangle,
// and degenerates are dropped on both sides.
TEST(MeshUtilities, StripDrawsExactlyTheListTriangles) {
  std::mt19937 random(99);
  _array<_mesh_vertex> sphere_vertices;
  _array<uint16_t> sphere_indices;
  BuildSphereMesh(sphere_vertices, sphere_indices, 12, 12);
  std::vector<uint16_t> soup, nonmanifold, shuffled = GridList(20, 20);
  for (int i = 0; i < 900; ++i) soup.push_back(uint16_t(random() % 500));
  for (int i = 0; i < 300; ++i) nonmanifold.push_back(uint16_t(random() % 12));  // repeats, degenerates
  // Swaps whole triangles by picking from the ones not yet placed, so the winding of each triangle
  // is kept.
  for (size_t i = shuffled.size() / 3; i > 1; --i) {  // shuffle whole triangles
    const size_t j = random() % i;
    std::swap_ranges(shuffled.begin() + 3 * (i - 1), shuffled.begin() + 3 * i, shuffled.begin() + 3 * j);
  }
  struct Case {
    const char* name;
    std::vector<uint16_t> list;
  };
  const Case cases[] = {
      {"one triangle", {0, 1, 2}},
      {"quad", {0, 1, 2, 0, 2, 3}},
      {"grid", GridList(33, 17)},
      {"shuffled grid", shuffled},
      {"sphere", std::vector<uint16_t>(sphere_indices.begin(), sphere_indices.end())},
      {"random soup", soup},
      {"non-manifold with degenerates", nonmanifold},
      {"a triangle twice and its reverse", {0, 1, 2, 0, 1, 2, 2, 1, 0, 3, 3, 4}},
      {"trailing partial triangle", {0, 1, 2, 2, 1, 3, 7, 8}},
      {"high indices", {65535, 65534, 65533, 65533, 65534, 0}},
  };
  for (const Case& c : cases) {
    // Cache sizes include 0 and 1, where there is hardly any cache to optimise for.
    for (uint32_t cache : {0u, 1u, 16u, 32u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", cache " << cache);
      _fixed_array<uint16_t> strip, list;
      OptimizeIndexList(&strip, &list, c.list.data(), uint32_t(c.list.size()), cache);
      EXPECT_EQ(std::vector<uint16_t>(list.begin(), list.end()), c.list);
      EXPECT_EQ(StripTriangles(strip.data, strip.count), ListTriangles(c.list));
    }
  }
  sphere_vertices.Free();
  sphere_indices.Free();
}

TEST(MeshUtilities, StripOfAGridIsCompact) {
  // 64 x 64 quads make 8192 triangles.
  const std::vector<uint16_t> list = GridList(65, 65);  // 8192 triangles
  _fixed_array<uint16_t> strip;
  OptimizeIndexList(&strip, nullptr, list.data(), uint32_t(list.size()), 32);
  EXPECT_EQ(StripTriangles(strip.data, strip.count), ListTriangles(list));
  // One index per triangle plus a few per row join.
  EXPECT_LT(strip.count, list.size() / 3 + 6 * 64 + 2);
  // Only the list, or nothing at all.
  _fixed_array<uint16_t> only_list;
  OptimizeIndexList(nullptr, &only_list, list.data(), uint32_t(list.size()), 32);
  EXPECT_EQ(only_list.count, list.size());
  // With neither output there is nothing to write, and the call only has to return.
  OptimizeIndexList(nullptr, nullptr, list.data(), uint32_t(list.size()), 32);
  // A null list of count 0 empties both outputs.
  OptimizeIndexList(&strip, &only_list, nullptr, 0, 32);
  EXPECT_EQ(strip.count, 0u);
  EXPECT_EQ(only_list.count, 0u);
}

TEST(MeshUtilities, BoxMappingOfACube) {
  auto* up = reinterpret_cast<_gmaterial2*>(uintptr_t(0x100));
  auto* side = reinterpret_cast<_gmaterial2*>(uintptr_t(0x200));
  auto* down = reinterpret_cast<_gmaterial2*>(uintptr_t(0x300));
  std::vector<_vec4> points;
  // Bit 0, 1 and 2 of i choose the sign of x, y and z, giving the eight corners of a 2 x 2 x 2
  // cube.
  for (int i = 0; i < 8; ++i) points.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f, 1});
  points.push_back({0, 0, 0, 1});  // inside: not on the hull
  for (uint32_t flip : {0u, 1u}) {
    SCOPED_TRACE(flip);
    // Three classes by normal (up, side, down), each with its own material. Class 0 gets 0.5 in
    // both scale triples, which the 1 x 1 span checked below depends on.
    _box_map_params params = {points.data(), uint32_t(points.size()), flip, {0.5f, 1, 2}, {0.5f, 1, 3}, {up, side, down}};
    _fixed_array<_mesh_vertex> vertices[3];
    _fixed_array<uint16_t> indices[3];
    BoxMapConvexHull(vertices, indices, params);
    const float expected_z[3] = {1, 0, -1};  // class normals' z
    // The cube's 12 hull triangles split into 2 up, 8 side and 2 down; the centre point adds none.
    EXPECT_EQ(indices[0].count, 6u);   // top: 2 triangles
    EXPECT_EQ(indices[1].count, 24u);  // four sides
    EXPECT_EQ(indices[2].count, 6u);   // bottom
    float min_u = INFINITY, min_v = INFINITY;
    for (int c = 0; c < 3; ++c) {
      for (const _mesh_vertex& v : vertices[c]) {
        // Flipped (seen from inside) the floor faces up and the ceiling down.
        if (c != 1) {
          // The up class is at z = 1 unflipped and at z = -1 flipped; the down class is the
          // reverse.
          EXPECT_EQ(v.position[2], (c == 0) == (flip != 0) ? -1.0f : 1.0f);
        }
        EXPECT_NEAR(v.normal[2], expected_z[c], 1e-5f);
        EXPECT_NEAR(Length(Normal(v)), 1.0f, 1e-5f);
        EXPECT_NEAR(Length(Tangent(v)), 1.0f, 1e-5f);
        min_u = std::min(min_u, v.uv0[0]);
        min_v = std::min(min_v, v.uv0[1]);
      }
      // Each class's indices are numbered within its own vertex array.
      for (uint16_t i : indices[c]) EXPECT_LT(i, vertices[c].count);
    }
    // The mapping starts at 0 over the whole set.
    EXPECT_NEAR(min_u, 0.0f, 1e-6f);
    EXPECT_NEAR(min_v, 0.0f, 1e-6f);
    // The up-facing face is mapped along x and y with its scales: 2 x 2 spans 1 x 1.
    float low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    for (const _mesh_vertex& v : vertices[0]) {
      for (int k = 0; k < 2; ++k) {
        low[k] = std::min(low[k], v.uv0[k]);
        high[k] = std::max(high[k], v.uv0[k]);
      }
    }
    EXPECT_NEAR(high[0] - low[0], 1.0f, 1e-5f);
    EXPECT_NEAR(high[1] - low[1], 1.0f, 1e-5f);
  }
}

TEST(MeshUtilities, BoxMappingMaterials) {
  auto* shared = reinterpret_cast<_gmaterial2*>(uintptr_t(0x100));
  std::vector<_vec4> points;
  for (int i = 0; i < 8; ++i) points.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f, 1});
  _fixed_array<_mesh_vertex> vertices[3];
  _fixed_array<uint16_t> indices[3];
  // One material for every class: everything is in the first pair.
  _box_map_params params = {points.data(), 8, 0, {1, 1, 1}, {1, 1, 1}, {shared, shared, shared}};
  // All 12 triangles land in the first pair: 36 indices.
  BoxMapConvexHull(vertices, indices, params);
  EXPECT_EQ(indices[0].count, 36u);
  EXPECT_EQ(indices[1].count, 0u);
  EXPECT_EQ(indices[2].count, 0u);
  // A class without a material is not produced.
  params.materials[0] = nullptr;
  params.materials[2] = reinterpret_cast<_gmaterial2*>(uintptr_t(0x300));
  // The null class is dropped, and the two classes that still have materials keep their own pairs:
  // 24 side and 6 bottom indices.
  BoxMapConvexHull(vertices, indices, params);
  EXPECT_EQ(indices[0].count, 0u);
  EXPECT_EQ(indices[1].count, 24u);
  EXPECT_EQ(indices[2].count, 6u);
  // No points, or a flat set: nothing.
  params.point_count = 0;
  BoxMapConvexHull(vertices, indices, params);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(vertices[c].count, 0u);
  LogCapture log;
  std::vector<_vec4> flat = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
  params.points = flat.data();
  params.point_count = 4;
  // Four coplanar points have no volume, so no class gets any vertices.
  BoxMapConvexHull(vertices, indices, params);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(vertices[c].count, 0u);
}

}  // namespace
