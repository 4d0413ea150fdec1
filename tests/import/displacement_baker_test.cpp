// The baker's OBJ reader (corner forms, shared corners, fans, broken faces) and the dilation
// that grows baked texels outward.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/displacement_baker.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;

// Tests the OBJ reader and the texel dilation. Each OBJ test writes these four positions, four
// texture coordinates and two normals to a temporary file, then adds its own face lines, so
// indices 1 to 4 always refer to them. The reader's stdout is captured, which lets a test count
// its "unknown vertex format" messages next to the vertex and index counts of each material group.
// The dilation tests build RGBA grids with a few covered texels and check how far `Dilate` spreads
// their values, which neighbour wins, and what it writes into alpha.
const char kVertices[] =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
    "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
    "vn 0 0 1\nvn 0 1 0\n";

// Holds the temporary directory, the reader and everything the reader printed. The directory must
// outlive the load, which is why it is a member.
struct Loaded {
  TempDir dir;
  _simple_obj_reader reader;
  std::string out;
  explicit Loaded(const std::string& faces) {
    // The vertex block comes before the faces, so each case only has to supply face lines.
    dir.Write("m.obj", kVertices + faces);
    // Capture begins before `Load` and ends right after it, so `out` holds only the messages
    // printed during the load.
    testing::internal::CaptureStdout();
    reader.Load(("file://" + dir.Path() + "m.obj").c_str());
    out = testing::internal::GetCapturedStdout();
  }
};

// Each case gives the expected totals across all groups, plus how many "unknown vertex format"
// messages were printed.
TEST(SimpleObjReader, FaceForms) {
  struct Case {
    const char* what;
    std::string faces;
    size_t vertices, indices;
    int unknown;
  };
  // This comment line is over 5000 characters long, so the face after it is read correctly only if
  // long lines are consumed in full.
  const std::string long_comment = "# " + std::string(5000, 'x') + "\n";
  // "trailing blank" keeps its triangle but prints one message. "position only" prints one message
  // per corner and builds nothing. A quad fans into 2 triangles, which is 6 indices over 4
  // vertices. Corners repeated across faces are stored once, but a corner with another normal
  // index (1/1/2) becomes a fifth distinct corner, still 4 vertices here since corner 1/1/1 then
  // goes unused by the second face.
  const Case cases[] = {
      {"position/texture/normal", "f 1/1/1 2/2/1 3/3/1\n", 3, 3, 0},
      {"position//normal", "f 1//1 2//1 3//1\n", 3, 3, 0},
      {"trailing blank", "f 1/1/1 2/2/1 3/3/1 \n", 3, 3, 1},
      {"double blanks and tabs", "f  1/1/1\t2/2/1  \t3/3/1\n", 3, 3, 0},
      {"position only", "f 1 2 3\n", 0, 0, 3},
      {"quad fans", "f 1/1/1 2/2/1 4/4/1 3/3/1\n", 4, 6, 0},
      {"shared corner", "f 1/1/1 2/2/1 3/3/1\nf 2/2/1 4/4/1 3/3/1\n", 4, 6, 0},
      {"same position, other normal", "f 1/1/1 2/2/1 3/3/1\nf 1/1/2 2/2/1 3/3/1\n", 4, 6, 0},
      {"two points", "f 1/1/1 2/2/1\n", 0, 0, 0},
      {"line longer than any buffer", long_comment + "f 1/1/1 2/2/1 3/3/1\n", 3, 3, 0},
      {"CR line ends", "f 1/1/1 2/2/1 3/3/1\r\n", 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l(c.faces);
    size_t vertices = 0, indices = 0;
    for (const auto& [name, group] : l.reader.groups) {
      vertices += group.vertices.size();
      indices += group.indices32.size();
      // The 16-bit and 32-bit index lists must stay the same length in every group.
      EXPECT_EQ(group.indices16.size(), group.indices32.size());
    }
    EXPECT_EQ(vertices, c.vertices);
    EXPECT_EQ(indices, c.indices);
    size_t unknown = 0;
    // The search restarts one character past each hit, so every occurrence in the captured output
    // is counted.
    for (size_t at = 0; (at = l.out.find("unknown vertex format", at)) != std::string::npos; ++at) ++unknown;
    EXPECT_EQ(unknown, size_t(c.unknown)) << l.out;
  }
}

// The first stone face mixes corner forms, including one with no texture index (2//2) and another
// normal.
TEST(SimpleObjReader, VerticesCarryTheirCorners) {
  Loaded l("usemtl stone\nf 1/2/1 2//2 3/3/1\nusemtl wood\nf 1/2/1 2/2/1 3/3/1\n");
  ASSERT_EQ(l.reader.groups.size(), 2u);
  const _simple_obj_group& stone = l.reader.groups.at("stone");
  ASSERT_EQ(stone.vertices.size(), 3u);
  const _mesh_vertex& a = stone.vertices[0];
  // vt 1 0 stored as (1, 1 - 0).
  EXPECT_FLOAT_EQ(a.uv0[0], 1.0f);
  // Vertex a is position 1 with vt 2 (1, 0) and vn 1 (0, 0, 1), which makes uv0 (1, 1) after the v
  // flip.
  EXPECT_FLOAT_EQ(a.uv0[1], 1.0f);
  // uv1 carries the same v as uv0 here.
  EXPECT_FLOAT_EQ(a.uv1[1], 1.0f);
  // The position's fourth component is 1.
  EXPECT_FLOAT_EQ(a.position[3], 1.0f);
  EXPECT_FLOAT_EQ(a.normal[2], 1.0f);
  const _mesh_vertex& b = stone.vertices[1];
  // Vertex b is position 2 (1, 0, 0) with normal 2 (0, 1, 0).
  EXPECT_FLOAT_EQ(b.position[0], 1.0f);
  EXPECT_FLOAT_EQ(b.uv0[0], 0.0f);  // no texture index
  EXPECT_FLOAT_EQ(b.uv0[1], 0.0f);
  EXPECT_FLOAT_EQ(b.normal[1], 1.0f);
  // Tangents follow the texture mapping: u grows along -x here (1 at x 0, 0 at x 1 for wood).
  const _simple_obj_group& wood = l.reader.groups.at("wood");
  ASSERT_EQ(wood.vertices.size(), 3u);
  // A nonzero fourth component shows a handedness sign was written for the tangent.
  EXPECT_NE(wood.vertices[0].tangent[3], 0.0f);
}

TEST(SimpleObjReader, BrokenFacesAreSkippedOnce) {
  LogCapture log;
  // The first four faces are each broken in one way: position 9 past the four given, index 0,
  // texture index 9, and a negative index. Only the fifth face is valid.
  Loaded l("f 1/1/1 2/2/1 9/3/1\nf 0/1/1 2/2/1 3/3/1\nf 1/1/1 2/9/1 3/3/1\nf -1/1/1 2/2/1 3/3/1\n"
           "f 1/1/1 2/2/1 3/3/1\n");
  size_t indices = 0;
  for (const auto& [name, group] : l.reader.groups) indices += group.indices32.size();
  // One good triangle makes 3 indices.
  EXPECT_EQ(indices, 3u);
  // One summary line covers all four broken faces.
  EXPECT_EQ(log.Count("faces with corner indices out of range skipped"), 1u) << log.All();
  TempDir none;
  _simple_obj_reader empty;
  // A missing file leaves the reader with no groups.
  empty.Load(("file://" + none.Path() + "missing.obj").c_str());
  EXPECT_TRUE(empty.groups.empty());
}

// A material's group is found once for the faces that follow its line, whatever the length of
// its name; a material line no face follows makes no group.
TEST(SimpleObjReader, FacesFindTheirMaterialOnce) {
  const std::string name(5000, 'm');
  std::string faces = "usemtl unused\nusemtl " + name + "\n";
  // All 1000 quads use the same four corners, so they add 6000 indices but only 4 vertices.
  for (int f = 0; f < 1000; ++f) faces += "f 1/1/1 2/2/1 3/3/1 4/4/1\n";
  faces += "usemtl other\nf 1/1/1 2/2/1 3/3/1\n";
  Loaded l(faces);
  ASSERT_EQ(l.reader.groups.size(), 2u);
  EXPECT_EQ(l.reader.groups[name].indices32.size(), 6000u);
  EXPECT_EQ(l.reader.groups[name].vertices.size(), 4u);
  EXPECT_EQ(l.reader.groups["other"].indices32.size(), 3u);
  // The group is looked up once for the long name and once for "other". "unused" has no faces and
  // adds no lookup.
  EXPECT_EQ(l.reader.group_lookups, 2u);
}

// A w x h RGBA grid with covered texels (alpha 1) of the given values.
struct Grid {
  int w, h;
  std::vector<float> texels;
  // Every texel starts at zero, alpha included, which makes it uncovered.
  Grid(int w_, int h_) : w(w_), h(h_), texels(size_t(w_) * h_ * 4, 0.0f) {}
  // Texels are stored row-major with four floats each. For example, in a 9-wide grid, (2, 1)
  // starts at float (1 * 9 + 2) * 4 = 44.
  float* At(int x, int y) { return &texels[(size_t(y) * w + x) * 4]; }
  void Cover(int x, int y, float value) {
    float* t = At(x, y);
    t[0] = t[1] = t[2] = value;
    t[3] = 1.0f;
  }
};

// One covered texel in the middle of a 9 x 9 grid, dilated with a count of 3.
TEST(UvBaker, DilationGrowsOneRingPerPass) {
  _uv_baker baker;
  baker.width = 9;
  baker.height = 9;
  Grid g(9, 9);
  g.Cover(4, 4, 7.0f);
  baker.Dilate(g.texels.data(), 3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      // The ring is the Chebyshev distance from the seed. For example, (6, 3) has ring max(2, 1) =
      // 2.
      const int ring = std::max(std::abs(x - 4), std::abs(y - 4));
      // The outermost row and column are never filled.
      const bool border = x == 0 || y == 0 || x == 8 || y == 8;
      const float* t = g.At(x, y);
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      if (ring <= 2 && !border) {
        EXPECT_FLOAT_EQ(t[0], 7.0f);
        // The seed keeps alpha 1, and each ring it reaches gets alpha ring + 1, so ring 2 ends at
        // 3.
        EXPECT_FLOAT_EQ(t[3], float(ring + 1));
      } else {
        EXPECT_FLOAT_EQ(t[3], 0.0f);
        EXPECT_FLOAT_EQ(t[0], 0.0f);
      }
    }
}

// The three seeds are each a neighbour of (2, 2) at a different offset, so whichever value (2, 2)
// takes shows which offset is tried first.
TEST(UvBaker, DilationTakesTheFirstNeighbourInOrder) {
  _uv_baker baker;
  baker.width = 5;
  baker.height = 5;
  Grid g(5, 5);
  g.Cover(1, 2, 1.0f);  // (-1, 0) of (2, 2)
  g.Cover(3, 3, 2.0f);  // (+1, +1) of (2, 2)
  g.Cover(2, 1, 3.0f);  // (0, -1) of (2, 2)
  // Ten passes is enough to reach every inner texel of the 5 x 5 grid.
  baker.Dilate(g.texels.data(), 10);
  // The value 1 comes from (1, 2). This shows the x offset -1 is tried before (0, -1) and (+1,
  // +1).
  EXPECT_FLOAT_EQ(g.At(2, 2)[0], 1.0f);
  // Alpha 2 shows (2, 2) was filled in the first pass.
  EXPECT_FLOAT_EQ(g.At(2, 2)[3], 2.0f);
  // (-1, -1) comes first for (2, 3): (1, 2).
  EXPECT_FLOAT_EQ(g.At(2, 3)[0], 1.0f);
  // (3, 1) sees (2, 1) at (-1, 0) before (3, 2)... which is empty in pass 1 anyway.
  EXPECT_FLOAT_EQ(g.At(3, 1)[0], 3.0f);
  // Even after ten passes, the border of the grid stays uncovered.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(g.At(i, 0)[3], 0.0f);
    EXPECT_FLOAT_EQ(g.At(0, i)[3], 0.0f);
    EXPECT_FLOAT_EQ(g.At(i, 4)[3], 0.0f);
    EXPECT_FLOAT_EQ(g.At(4, i)[3], 0.0f);
  }
}

}  // namespace
