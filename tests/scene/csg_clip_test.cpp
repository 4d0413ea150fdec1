/*
 * Exercises the CSG clipper. A flat quad in the z = 0 plane is given as two triangles, and a box
 * brush is built from planes that face into it. ClipMesh then cuts away whatever lies inside the
 * brush and fills a welder, which the tests read back. Vertices carry texture coordinates equal to
 * position / 4, so any corner made by a cut can be checked against its own position. Plane
 * deduplication, polygon splitting, empty input, out-of-range indices and Clear are also tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene/csg_clip.h"
#include "scene/vertex_welder.h"
#include "support/harness.h"
#include "support/mesh_vertices.h"

namespace {

using tamber_test::LogCapture;

// Sets uv0 to position / 4 so interpolation along a cut must keep that ratio: for example (4, 4,
// 0) gets uv (1, 1), and a crossing at x = 1 gets u = 0.25.
_mesh_vertex Vertex(float x, float y, float z) {
  _mesh_vertex v = tamber_test::VertexAt(x, y, z);
  v.uv0[0] = x / 4.0f;
  v.uv0[1] = y / 4.0f;
  v.normal[2] = 1.0f;
  return v;
}

// Walks indices32 three at a time, and the t + 2 bound drops a trailing partial triangle. The
// perimeter that TriangleArea fills is ignored.
float Area(const _vertex_welder& w) {
  float total = 0.0f;
  for (size_t t = 0; t + 2 < w.indices32.size(); t += 3) {
    const float* a = w.vertices[w.indices32[t]].position;
    const float* b = w.vertices[w.indices32[t + 1]].position;
    const float* c = w.vertices[w.indices32[t + 2]].position;
    float perimeter;
    total += TriangleArea({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}, perimeter);
  }
  return total;
}

// A brush box with its planes facing into it.
void BoxBrush(_csg_clip& clip, float x0, float y0, float x1, float y1) {
  // A plane {a, b, c, d} has x in front when a x + b y + c z + d >= 0. For x0 = 1 that is x - 1 >=
  // 0, so each normal points into the box.
  clip.planes.Append({1, 0, 0, -x0});
  clip.planes.Append({-1, 0, 0, x1});
  clip.planes.Append({0, 1, 0, -y0});
  clip.planes.Append({0, -1, 0, y1});
  // The last two planes bound z to [-1, 1], which holds the quad at z = 0.
  clip.planes.Append({0, 0, 1, 1});
  clip.planes.Append({0, 0, -1, 1});
}

// Triangles (0, 1, 2) and (0, 2, 3) of a size x size square, counter-clockwise seen from +z. Size
// 4 gives area 16.
void Quad(_csg_clip& clip, float size) {
  for (const _mesh_vertex& v : {Vertex(0, 0, 0), Vertex(size, 0, 0), Vertex(size, size, 0), Vertex(0, size, 0)})
    clip.vertices.Append(v);
  for (uint16_t i : {0, 1, 2, 0, 2, 3}) clip.indices.Append(i);
}

TEST(CsgClip, AddUniquePlane) {
  struct Case {
    const char* name;
    _plane second;
    uint32_t stored;
  };
  // The second plane is kept only if it differs from the first. A d within 0.005 counts as the
  // same plane and 0.02 does not. A flipped normal is distinct. The tilted normal's dot with (0,
  // 0, 1) is about 0.9798, below 0.99. A NaN plane adds nothing.
  const Case cases[] = {
      {"the same plane", {0, 0, 1, -2}, 1},
      {"d off by 0.005", {0, 0, 1, -2.005f}, 1},
      {"d off by 0.02", {0, 0, 1, -2.02f}, 2},
      {"opposite facing", {0, 0, -1, 2}, 2},
      {"tilted past 0.99", {0, 0.2f, 0.979795897f, -2}, 2},
      {"NaN", {NAN, 0, 1, -2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _array<_plane> planes;
    AddUniquePlane(planes, {0, 0, 1, -2});
    AddUniquePlane(planes, c.second);
    EXPECT_EQ(planes.count, c.stored);
    planes.Free();
  }
}

TEST(CsgClip, SplitPolygonAddsCrossingsToBothSides) {
  _array<_mesh_vertex> square, front, back;
  for (const _mesh_vertex& v : {Vertex(0, 0, 0), Vertex(4, 0, 0), Vertex(4, 4, 0), Vertex(0, 4, 0)}) square.Append(v);
  SplitPolygon({1, 0, 0, -1}, square, front, back);  // front: x >= 1
  // Each side keeps two original corners and gains both crossings, so each side has 4 corners.
  ASSERT_EQ(front.count, 4u);
  ASSERT_EQ(back.count, 4u);
  // back: (0,0), crossing (1,0), crossing (1,4), (0,4); front: crossing (1,0), (4,0), (4,4), crossing (1,4).
  EXPECT_FLOAT_EQ(back[1].position[0], 1.0f);
  EXPECT_FLOAT_EQ(back[1].uv0[0], 0.25f);  // attributes follow the cut
  EXPECT_FLOAT_EQ(front[0].position[0], 1.0f);
  EXPECT_FLOAT_EQ(front[3].position[1], 4.0f);
  // A vertex just behind the plane (within 0.001) counts as in front.
  _array<_mesh_vertex> tri, f2, b2;
  for (const _mesh_vertex& v : {Vertex(0.9995f, 0, 0), Vertex(2, 0, 0), Vertex(2, 1, 0)}) tri.Append(v);
  SplitPolygon({1, 0, 0, -1}, tri, f2, b2);
  // 0.9995 lies 0.0005 behind the plane, inside the tolerance, so the whole triangle goes to
  // front.
  EXPECT_EQ(f2.count, 3u);
  EXPECT_EQ(b2.count, 0u);
  for (auto* a : {&square, &front, &back, &tri, &f2, &b2}) a->Free();
}

TEST(CsgClip, BoxBrushCutsAHoleInAQuad) {
  _csg_clip clip;
  Quad(clip, 4.0f);
  BoxBrush(clip, 1, 1, 2, 2);
  EXPECT_TRUE(clip.ClipMesh());
  ASSERT_NE(clip.welder, nullptr);
  // The hole is 1 x 1 out of the 4 x 4 quad: 16 - 1 = 15.
  EXPECT_NEAR(Area(*clip.welder), 15.0f, 1e-3f);
  // Nothing of the result reaches into the hole.
  for (size_t t = 0; t + 2 < clip.welder->indices32.size(); t += 3) {
    float cx = 0, cy = 0;
    for (int k = 0; k < 3; ++k) {
      cx += clip.welder->vertices[clip.welder->indices32[t + k]].position[0] / 3.0f;
      cy += clip.welder->vertices[clip.welder->indices32[t + k]].position[1] / 3.0f;
    }
    // Checks the centroid, because a triangle with any area inside the square hole would have its
    // centroid strictly inside it.
    EXPECT_FALSE(cx > 1.0f && cx < 2.0f && cy > 1.0f && cy < 2.0f) << "triangle " << t / 3;
  }
  // Cut corners carry interpolated texture coordinates.
  for (const _mesh_vertex& v : clip.welder->vertices) {
    EXPECT_NEAR(v.uv0[0], v.position[0] / 4.0f, 1e-5f);
    EXPECT_NEAR(v.uv0[1], v.position[1] / 4.0f, 1e-5f);
  }
  // Clipping again starts a new welder.
  EXPECT_TRUE(clip.ClipMesh());
  // The same area on the second call shows the first result is not added to.
  EXPECT_NEAR(Area(*clip.welder), 15.0f, 1e-3f);
}

TEST(CsgClip, WholeTriangleCases) {
  struct Case {
    const char* name;
    float x0, y0, x1, y1;
    bool reached;
    float area;
  };
  // reached is ClipMesh's return value, and it is false when no triangle meets the brush. The half
  // brush covers y up to 2, leaving 4 x 2 = 8.
  const Case cases[] = {
      {"brush beside the quad", 10, 10, 12, 12, false, 16.0f},
      {"brush covering the quad", -1, -1, 5, 5, true, 0.0f},
      {"brush over one half", -1, -1, 5, 2, true, 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _csg_clip clip;
    Quad(clip, 4.0f);
    BoxBrush(clip, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(clip.ClipMesh(), c.reached);
    EXPECT_NEAR(Area(*clip.welder), c.area, 1e-3f);
  }
  // Untouched triangles come out unchanged: same corners, same order.
  _csg_clip clip;
  Quad(clip, 4.0f);
  BoxBrush(clip, 10, 10, 12, 12);
  clip.ClipMesh();
  // Untouched triangles keep the input numbering in indices16, and the first four welded vertices
  // match the input byte for byte.
  EXPECT_EQ(clip.welder->indices16, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(0, std::memcmp(clip.welder->vertices.data(), clip.vertices.data, 4 * sizeof(_mesh_vertex)));
}

TEST(CsgClip, EmptyInputs) {
  _csg_clip clip;
  EXPECT_FALSE(clip.ClipMesh());  // no triangles
  ASSERT_NE(clip.welder, nullptr);
  EXPECT_TRUE(clip.welder->vertices.empty());
  // A brush without planes encloses nothing: the mesh stays whole.
  Quad(clip, 4.0f);
  EXPECT_FALSE(clip.ClipMesh());
  EXPECT_NEAR(Area(*clip.welder), 16.0f, 1e-4f);
  // Indices past the vertices are skipped with a line.
  LogCapture log;
  for (uint16_t i : {0, 1, 9}) clip.indices.Append(i);
  EXPECT_FALSE(clip.ClipMesh());
  EXPECT_NEAR(Area(*clip.welder), 16.0f, 1e-4f);
  // Indices 0, 1, 9 follow the quad's six, making triangle 2 counting from zero, and 9 is past the
  // 4 vertices.
  EXPECT_TRUE(log.Contains("csg clip: triangle 2 indexes past the 4 vertices")) << log.All();
  // Clear drops the welder as well as the input vertices.
  clip.Clear();
  EXPECT_EQ(clip.welder, nullptr);
  EXPECT_EQ(clip.vertices.count, 0u);
}

}  // namespace
