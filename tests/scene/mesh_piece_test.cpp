#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "scene/mesh_piece.h"
#include "support/mesh_vertices.h"

namespace {

using tamber_test::VertexAt;

// A triangle list over the shared vertices 0 .. count - 1: whole triangles of fresh vertices,
// then, for a remainder, one triangle that reuses vertex 0 (and 1) with the last ones.
std::vector<uint32_t> Covering(uint32_t count) {
  std::vector<uint32_t> corners;
  uint32_t v = 0;
  for (; v + 3 <= count; v += 3) corners.insert(corners.end(), {v, v + 1, v + 2});
  if (count - v == 1) corners.insert(corners.end(), {0, 1, v});
  if (count - v == 2) corners.insert(corners.end(), {0, v, v + 1});
  return corners;
}

struct SplitCase {
  const char* name;
  uint32_t filled;                  // distinct vertices the triangles before the last one use
  std::array<int64_t, 3> last;      // the last triangle: >= 0 a vertex used before, -k the k-th fresh one
  std::vector<size_t> piece_sizes;  // vertices per piece afterwards
};

// The split at its edges: every triangle lands whole, in order, in a piece of at most 65,536
// vertices, and a triangle that could pass that starts the next piece with copies of the
// corners it shares with the piece before.
TEST(MeshPieceSplit, EveryTriangleLandsWholeWithinTheLimit) {
  const std::vector<SplitCase> cases = {
      {"exactly 65,536 distinct vertices", 65533, {-1, -2, -3}, {65536}},
      {"65,537 distinct vertices", 65534, {-1, -2, -3}, {65534, 3}},
      {"one new corner past a full piece", 65536, {0, 1, -1}, {65536, 3}},
      {"corners straddling the limit", 65535, {0, -1, -2}, {65535, 3}},
      {"corners reaching the limit exactly", 65534, {0, -1, -2}, {65536}},
      {"known corners only in a full piece", 65536, {0, 65535, 7}, {65536}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> corners = Covering(c.filled);
    for (int64_t corner : c.last) corners.push_back(corner >= 0 ? uint32_t(corner) : uint32_t(c.filled - 1 - corner));
    std::vector<_mesh_vertex> shared;
    for (uint32_t i = 0; i < c.filled + 3; ++i) shared.push_back(VertexAt(float(i % 256), float(i / 256), 1.0f));

    _mesh_piece_split split;
    for (size_t t = 0; t < corners.size(); t += 3) split.AddTriangle(shared, &corners[t]);

    std::vector<size_t> sizes;
    std::vector<uint32_t> landed;  // the shared vertex at every corner, piece after piece
    for (const _mesh_piece& piece : split.pieces) {
      sizes.push_back(piece.vertices.size());
      ASSERT_EQ(piece.indices.size() % 3, 0u);
      for (uint16_t index : piece.indices) {
        ASSERT_LT(index, piece.vertices.size());
        const _mesh_vertex& v = piece.vertices[index];
        landed.push_back(uint32_t(v.position[1]) * 256 + uint32_t(v.position[0]));
        ASSERT_EQ(std::memcmp(&v, &shared[landed.back()], sizeof v), 0);
      }
    }
    EXPECT_EQ(sizes, c.piece_sizes);
    EXPECT_EQ(landed, corners);
    // Piece 0 numbers its vertices in first use (here the shared order); a vertex that only a
    // later piece holds, or that no triangle used, is not in it.
    const bool further = split.pieces.size() > 1;
    for (uint32_t v = 0; v < shared.size(); ++v) {
      const bool used = std::find(corners.begin(), corners.end(), v) != corners.end();
      const bool in_first = v < c.filled || (used && !further);
      ASSERT_EQ(split.IndexInFirstPiece(v), in_first ? v : UINT32_MAX) << v;
    }
  }
}

// Builders that weld into the piece themselves ask for it by the most vertices a triangle can
// add; an empty piece takes any triangle.
TEST(MeshPieceSplit, ForTriangleStartsAPieceOnlyWhenTheCurrentOneCannotTakeIt) {
  _mesh_piece_split split;
  bool started = false;
  _mesh_piece* first = &split.ForTriangle(3, &started);
  EXPECT_TRUE(started);
  first->vertices.resize(65533);
  EXPECT_EQ(&split.ForTriangle(3, &started), first);
  EXPECT_FALSE(started);
  first->vertices.resize(65534);
  EXPECT_EQ(&split.ForTriangle(2, &started), first);
  EXPECT_FALSE(started);
  _mesh_piece* second = &split.ForTriangle(3, &started);
  EXPECT_TRUE(started);
  ASSERT_EQ(split.pieces.size(), 2u);
  EXPECT_TRUE(second->vertices.empty());
  EXPECT_EQ(&split.ForTriangle(70000, &started), second);
  EXPECT_FALSE(started);
}

}  // namespace
