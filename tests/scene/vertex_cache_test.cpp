#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <list>
#include <random>
#include <vector>

#include "scene/vertex_cache.h"
#include "support/harness.h"

namespace {

using Triangle = std::array<uint16_t, 3>;

_fixed_array<uint16_t> MakeIndices(const std::vector<uint16_t>& values) {
  _fixed_array<uint16_t> a;
  a.Resize(uint32_t(values.size()));
  std::copy(values.begin(), values.end(), a.begin());
  return a;
}

std::vector<uint16_t> ToVector(const _fixed_array<uint16_t>& a) { return std::vector<uint16_t>(a.begin(), a.end()); }

// Vertex k carries k in its position, so a moved vertex can be traced back.
_fixed_array<_mesh_vertex> MakeVertices(uint32_t count) {
  _fixed_array<_mesh_vertex> v;
  v.Resize(count);
  for (uint32_t k = 0; k < count; ++k) {
    v[k].position[0] = float(k);
    v[k].uv0[1] = float(k) * 0.5f;
    v[k].bone_indices[2] = uint8_t(k);
  }
  return v;
}

uint32_t Tag(const _mesh_vertex& v) { return uint32_t(v.position[0]); }

// Rotated so the smallest index leads: the cyclic order (the winding) is kept.
Triangle Canonical(const uint16_t* t) {
  int lowest = 0;
  for (int i = 1; i < 3; ++i)
    if (t[i] < t[lowest]) lowest = i;
  return {t[lowest], t[(lowest + 1) % 3], t[(lowest + 2) % 3]};
}

std::vector<Triangle> SortedTriangles(const uint16_t* indices, size_t index_count) {
  std::vector<Triangle> out;
  for (size_t i = 0; i + 2 < index_count; i += 3) out.push_back(Canonical(&indices[i]));
  std::sort(out.begin(), out.end());
  return out;
}

// Transformed vertices per triangle for a simulated post-transform cache.
double MissRatio(const std::vector<uint16_t>& indices, size_t cache_size, bool lru) {
  std::list<uint16_t> cache;  // front = most recent (LRU) or newest (FIFO)
  size_t misses = 0;
  for (uint16_t v : indices) {
    auto it = std::find(cache.begin(), cache.end(), v);
    if (it != cache.end()) {
      if (lru) cache.splice(cache.begin(), cache, it);
      continue;
    }
    ++misses;
    cache.push_front(v);
    if (cache.size() > cache_size) cache.pop_back();
  }
  return double(misses) / double(indices.size() / 3);
}

// w x h vertices, two triangles per cell, both counter-clockwise.
std::vector<uint16_t> GridTriangles(uint32_t w, uint32_t h) {
  std::vector<uint16_t> out;
  for (uint32_t y = 0; y + 1 < h; ++y)
    for (uint32_t x = 0; x + 1 < w; ++x) {
      const uint16_t a = uint16_t(y * w + x), b = uint16_t(a + 1), c = uint16_t(a + w), d = uint16_t(c + 1);
      out.insert(out.end(), {a, b, d, a, d, c});
    }
  return out;
}

std::vector<uint16_t> Shuffled(std::vector<uint16_t> indices, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t triangles = indices.size() / 3;
  for (size_t i = triangles; i > 1; --i) {
    const size_t j = rng() % i;
    for (int c = 0; c < 3; ++c) std::swap(indices[(i - 1) * 3 + c], indices[j * 3 + c]);
  }
  // Also rotate some corners: the winding must survive whatever the start corner is.
  for (size_t t = 0; t < triangles; ++t) {
    auto first = indices.begin() + std::ptrdiff_t(t * 3);
    std::rotate(first, first + std::ptrdiff_t(rng() % 3), first + 3);
  }
  return indices;
}

TEST(VertexCacheTest, ScoreTables) {
  _cache_score_tables tables;
  BuildCacheScoreTables(tables);
  EXPECT_EQ(tables.position[0], 5460);
  EXPECT_EQ(tables.position[1], 5460);
  EXPECT_EQ(tables.position[2], 5460);
  EXPECT_EQ(tables.position[3], 7281);
  EXPECT_EQ(tables.position[31], 46);
  for (int i = 4; i < 32; ++i) EXPECT_LT(tables.position[i], tables.position[i - 1]) << i;
  EXPECT_EQ(tables.valence[0], 0);
  EXPECT_EQ(tables.valence[1], 14562);
  EXPECT_EQ(tables.valence[4], 7281);
  for (int i = 2; i < 32; ++i) EXPECT_LT(tables.valence[i], tables.valence[i - 1]) << i;
}

TEST(VertexCacheTest, SmallListsGiveKnownOrders) {
  struct Case {
    const char* name;
    std::vector<uint16_t> input;
    uint32_t vertex_count;
    std::vector<uint16_t> indices;       // after OptimizeVertexCache
    std::vector<uint32_t> vertex_order;  // old vertex at each new place
  };
  const Case cases[] = {
      {"single triangle", {0, 1, 2}, 3, {0, 1, 2}, {0, 1, 2}},
      {"reversed triangle", {2, 1, 0}, 3, {0, 1, 2}, {2, 1, 0}},
      // Equal scores: the lowest triangle number first; the disjoint second triangle comes
      // from the forward scan.
      {"two disjoint", {3, 4, 5, 0, 1, 2}, 6, {0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 2}},
      // (0,1,2) scores highest (all its vertices are used once), so it leads although it is
      // last; (3,4,5) is then found by the scan and (4,3,6) through the cache.
      {"scored first", {3, 4, 5, 4, 3, 6, 0, 1, 2}, 7, {0, 1, 2, 3, 4, 5, 4, 3, 6}, {0, 1, 2, 3, 4, 5, 6}},
      // Unused vertices (0 and 4) go behind the used ones in their previous order.
      {"unused vertices", {1, 2, 3}, 5, {0, 1, 2}, {1, 2, 3, 0, 4}},
      {"empty list", {}, 2, {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _fixed_array<uint16_t> indices = MakeIndices(c.input);
    _fixed_array<_mesh_vertex> vertices = MakeVertices(c.vertex_count);
    ASSERT_TRUE(OptimizeVertexCache(indices, vertices));
    EXPECT_EQ(ToVector(indices), c.indices);
    ASSERT_EQ(vertices.count, c.vertex_count);
    for (uint32_t k = 0; k < c.vertex_count; ++k) {
      EXPECT_EQ(Tag(vertices[k]), c.vertex_order[k]) << k;
      EXPECT_EQ(vertices[k].bone_indices[2], uint8_t(c.vertex_order[k]));  // the whole record moves
    }
  }
}

TEST(VertexCacheTest, RefusedListsStayUnchanged) {
  struct Case {
    const char* name;
    std::vector<uint16_t> input;
    uint32_t vertex_count;
    const char* log;  // nullptr: refused silently
  };
  // Vertex 0 in 256 triangles overflows the byte-sized counts.
  std::vector<uint16_t> fan256;
  for (uint16_t t = 0; t < 256; ++t) fan256.insert(fan256.end(), {0, uint16_t(1 + t), uint16_t(2 + t)});
  const Case cases[] = {
      {"vertex used 256 times", fan256, 258, nullptr},
      {"index out of range", {0, 1, 3}, 3, "index 3 out of range (3 vertices)"},
      {"not whole triangles", {0, 1, 2, 0}, 3, "not a multiple of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamber_test::LogCapture log;
    _fixed_array<uint16_t> indices = MakeIndices(c.input);
    _fixed_array<_mesh_vertex> vertices = MakeVertices(c.vertex_count);
    EXPECT_FALSE(OptimizeVertexCache(indices, vertices));
    EXPECT_EQ(ToVector(indices), c.input);
    for (uint32_t k = 0; k < c.vertex_count; ++k) EXPECT_EQ(Tag(vertices[k]), k);
    if (c.log)
      EXPECT_TRUE(log.Contains(c.log)) << log.All();
    else
      EXPECT_TRUE(log.Lines().empty()) << log.All();
  }
}

TEST(VertexCacheTest, VertexUsedExactly255TimesIsReordered) {
  // 255 triangles around vertex 0, fed in reverse.
  std::vector<uint16_t> fan;
  for (int t = 254; t >= 0; --t) fan.insert(fan.end(), {uint16_t(1 + t), 0, uint16_t(2 + t)});
  _fixed_array<uint16_t> out;
  ASSERT_TRUE(ReorderTrianglesForCache(fan.data(), 255, 257, out));
  EXPECT_EQ(SortedTriangles(out.data, out.count), SortedTriangles(fan.data(), fan.size()));
}

TEST(VertexCacheTest, DegenerateTrianglesAreEmittedOnce) {
  const std::vector<uint16_t> input = {
      0, 0, 1,  // two corners alike
      1, 2, 3,  //
      2, 2, 2,  // all three alike
      3, 2, 4,  //
      4, 4, 4,  // twice the same degenerate triangle
      4, 4, 4,  //
      5, 6, 5,  // first and last alike
      1, 3, 1,  //
  };
  _fixed_array<uint16_t> indices = MakeIndices(input);
  _fixed_array<_mesh_vertex> vertices = MakeVertices(7);
  ASSERT_TRUE(OptimizeVertexCache(indices, vertices));
  ASSERT_EQ(indices.count, input.size());
  std::vector<uint16_t> traced(indices.count);
  for (uint32_t i = 0; i < indices.count; ++i) traced[i] = uint16_t(Tag(vertices[indices[i]]));
  EXPECT_EQ(SortedTriangles(traced.data(), traced.size()), SortedTriangles(input.data(), input.size()));

  // Only degenerate triangles.
  const std::vector<uint16_t> only = {0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0};
  _fixed_array<uint16_t> out;
  ASSERT_TRUE(ReorderTrianglesForCache(only.data(), 4, 2, out));
  EXPECT_EQ(SortedTriangles(out.data, out.count), SortedTriangles(only.data(), only.size()));
}

TEST(VertexCacheTest, ShuffledGridIsAPermutationWithFewerMisses) {
  const std::vector<uint16_t> grid = GridTriangles(48, 40);
  const std::vector<uint16_t> input = Shuffled(grid, 7);
  const uint32_t vertex_count = 48 * 40 + 5;  // five vertices nobody uses, at the end

  _fixed_array<uint16_t> indices = MakeIndices(input);
  _fixed_array<_mesh_vertex> vertices = MakeVertices(vertex_count);
  ASSERT_TRUE(OptimizeVertexCache(indices, vertices));
  const std::vector<uint16_t> output = ToVector(indices);

  // Same triangles with the same winding, through the vertex remap.
  std::vector<uint16_t> traced(output.size());
  for (size_t i = 0; i < output.size(); ++i) traced[i] = uint16_t(Tag(vertices[output[i]]));
  EXPECT_EQ(SortedTriangles(traced.data(), traced.size()), SortedTriangles(input.data(), input.size()));

  // Vertices are numbered in order of first use, and the array is a permutation.
  uint16_t next_new = 0;
  for (uint16_t v : output) {
    ASSERT_LE(v, next_new);
    if (v == next_new) ++next_new;
  }
  EXPECT_EQ(next_new, 48 * 40);
  std::vector<uint32_t> tags;
  for (const _mesh_vertex& v : vertices) tags.push_back(Tag(v));
  for (uint32_t k = 48 * 40; k < vertex_count; ++k) EXPECT_EQ(tags[k], k);
  std::sort(tags.begin(), tags.end());
  for (uint32_t k = 0; k < vertex_count; ++k) ASSERT_EQ(tags[k], k);

  for (bool lru : {true, false}) {
    const double before = MissRatio(input, 8, lru), after = MissRatio(output, 8, lru);
    SCOPED_TRACE(lru ? "LRU 8" : "FIFO 8");
    std::printf("ACMR %s: shuffled %.3f, row order %.3f, reordered %.3f\n", lru ? "LRU" : "FIFO", before,
                MissRatio(grid, 8, lru), after);
    EXPECT_GT(before, 1.8);
    EXPECT_LT(after, 0.9);
    // No worse than the plain row-by-row order of the grid.
    EXPECT_LE(after, MissRatio(grid, 8, lru));
  }
}

TEST(VertexCacheTest, ReorderIsDeterministicAndLeavesInputAlone) {
  const std::vector<uint16_t> input = Shuffled(GridTriangles(20, 20), 99);
  const std::vector<uint16_t> copy = input;
  _fixed_array<uint16_t> a, b;
  ASSERT_TRUE(ReorderTrianglesForCache(input.data(), uint32_t(input.size() / 3), 400, a));
  ASSERT_TRUE(ReorderTrianglesForCache(input.data(), uint32_t(input.size() / 3), 400, b));
  EXPECT_EQ(ToVector(a), ToVector(b));
  EXPECT_EQ(input, copy);
  EXPECT_EQ(SortedTriangles(a.data, a.count), SortedTriangles(input.data(), input.size()));
}

}  // namespace
