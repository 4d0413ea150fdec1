/*
 * Reorders a triangle list greedily so that consecutive triangles reuse recent vertices, then
 * renumbers the vertices by first use. Each vertex scores by its slot in a simulated 8-entry cache
 * and by its count of unemitted triangles; a triangle's score is the sum over its corners. Each
 * step emits the best triangle touching a cached vertex. OptimizeVertexCache runs the reorder and
 * then permutes the vertex array to match.
 */
#include "scene/vertex_cache.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/log.h"

namespace {

constexpr int kCacheSize = 8;
constexpr int kCacheSlots = 11;  // 8 cache entries plus 3 for vertices being pushed out
constexpr uint8_t kNotCached = 255;
constexpr float kScoreScale = 7281.0f;

}  // namespace

void BuildCacheScoreTables(_cache_score_tables& tables) {
  const float decay = 0.03448276f;  // 1 / 29 in single precision
  for (int i = 0; i < 32; ++i) {
    float score;
    // Trace: slots 0 to 2 score 5460 (0.75 × 7281 truncated), slot 3 scores 7281 and slot 31 about
    // 46.
    if (i < 3)
      score = 0.75f * kScoreScale;
    else
      score = std::pow(1.0f - float(i - 3) * decay, 1.5f) * kScoreScale;
    tables.position[i] = uint16_t(score);
  }
  tables.valence[0] = 0;
  // One remaining triangle scores 14562 and four score 7281. score_of adds no valence term for 32
  // or more.
  for (int i = 1; i < 32; ++i) tables.valence[i] = uint16_t(2.0f * std::pow(float(i), -0.5f) * kScoreScale);
}

bool ReorderTrianglesForCache(const uint16_t* indices, uint32_t triangle_count, uint32_t vertex_count,
                              _fixed_array<uint16_t>& output) {
  _cache_score_tables tables;
  BuildCacheScoreTables(tables);
  const uint32_t index_count = triangle_count * 3;

  // Remaining triangles per vertex, counted per index entry (a degenerate triangle counts
  // its repeated vertex twice, and so appears twice in that vertex's list).
  std::vector<uint8_t> remaining(vertex_count, 0);
  for (uint32_t i = 0; i < index_count; ++i) {
    const uint16_t v = indices[i];
    if (v >= vertex_count) {
      engine_log("!!!error: ReorderTrianglesForCache index %u out of range (%u vertices).\n", unsigned(v),
                 vertex_count);
      return false;
    }
    if (remaining[v] == 255) return false;  // counts are bytes: the caller keeps its order
    ++remaining[v];
  }

  // Prefix sums give each vertex a range of triangle_lists: counts {2, 1, 3} give starts {0, 2, 3,
  // 6}. remaining[v] later marks the active part of that range.
  std::vector<uint32_t> list_start(size_t(vertex_count) + 1, 0);
  for (uint32_t v = 0; v < vertex_count; ++v) list_start[v + 1] = list_start[v] + remaining[v];
  std::vector<uint32_t> triangle_lists(index_count);
  {
    std::vector<uint8_t> filled(vertex_count, 0);
    for (uint32_t i = 0; i < index_count; ++i) {
      const uint16_t v = indices[i];
      triangle_lists[list_start[v] + filled[v]++] = i / 3;
    }
  }

  std::vector<uint8_t> slot(vertex_count, kNotCached);
  std::vector<uint16_t> vertex_score(vertex_count, 0);
  // Only slots 0 to 7 earn a position score. A vertex with no triangles left scores 0.
  auto score_of = [&](uint32_t v) -> uint16_t {
    const uint32_t count = remaining[v];
    if (count == 0) return 0;
    uint32_t s = slot[v] < kCacheSize ? tables.position[slot[v]] : 0;
    if (count < 32) s += tables.valence[count];
    return uint16_t(s);
  };
  for (uint32_t v = 0; v < vertex_count; ++v) vertex_score[v] = score_of(v);

  // Three vertex scores of at most 7281 + 14562 each still fit 16 bits.
  std::vector<uint16_t> triangle_score(triangle_count);
  std::vector<uint8_t> emitted(triangle_count, 0);
  uint32_t best = UINT32_MAX;
  for (uint32_t t = 0; t < triangle_count; ++t) {
    const uint16_t* c = &indices[t * 3];
    triangle_score[t] = uint16_t(vertex_score[c[0]] + vertex_score[c[1]] + vertex_score[c[2]]);
    if (best == UINT32_MAX || triangle_score[t] > triangle_score[best]) best = t;
  }

  int32_t cache[kCacheSlots];
  for (int32_t& entry : cache) entry = -1;

  // Output is resized only after all checks, so a false return leaves it as it was.
  output.Resize(index_count);
  uint32_t written = 0;
  uint32_t scan = 0;
  while (best != UINT32_MAX) {
    emitted[best] = 1;
    const uint16_t* corners = &indices[best * 3];
    std::memcpy(&output.data[written], corners, 3 * sizeof(uint16_t));
    written += 3;

    // Distinct corners take slots 0, 1, 2 in order; a repeated corner enters the cache once
    // but still gives up its own entry of the triangle list.
    int k = 0;
    for (int c = 0; c < 3; ++c) {
      const uint16_t v = corners[c];
      const bool repeated = (c >= 1 && corners[0] == v) || (c == 2 && corners[1] == v);
      if (!repeated) {
        // An uncached corner shifts slots k to k+7 down by one, so each triangle pushes up to
        // three vertices into slots 8 to 10.
        const int end = slot[v] == kNotCached ? k + kCacheSize : slot[v];
        for (int s = end; s > k; --s) {
          cache[s] = cache[s - 1];
          if (cache[s] >= 0) slot[cache[s]] = uint8_t(s);
        }
        cache[k] = v;
        slot[v] = uint8_t(k);
        ++k;
      }
      // Removal swaps best with the last active entry. A degenerate triangle is listed twice and
      // loses one entry per corner.
      uint32_t* list = &triangle_lists[list_start[v]];
      for (uint32_t i = 0; i < remaining[v]; ++i) {
        if (list[i] == best) {
          list[i] = list[remaining[v] - 1];
          break;
        }
      }
      --remaining[v];
    }

    // Slots 8 to 10 are evicted here before rescoring. The delta reaches every remaining triangle
    // of the vertex; 16-bit wrapping is harmless because the true sums stay below 65536.
    for (int s = 0; s < kCacheSlots && cache[s] >= 0; ++s) {
      const uint32_t v = uint32_t(cache[s]);
      if (s >= kCacheSize) {
        slot[v] = kNotCached;
        cache[s] = -1;
      }
      const uint16_t new_score = score_of(v);
      const int delta = int(new_score) - int(vertex_score[v]);
      vertex_score[v] = new_score;
      const uint32_t* list = &triangle_lists[list_start[v]];
      for (uint32_t i = 0; i < remaining[v]; ++i) triangle_score[list[i]] = uint16_t(triangle_score[list[i]] + delta);
    }

    best = UINT32_MAX;
    for (int s = 0; s < kCacheSize && cache[s] >= 0; ++s) {
      const uint32_t v = uint32_t(cache[s]);
      const uint32_t* list = &triangle_lists[list_start[v]];
      for (uint32_t i = 0; i < remaining[v]; ++i)
        if (best == UINT32_MAX || triangle_score[list[i]] > triangle_score[best]) best = list[i];
    }
    if (best == UINT32_MAX) {
      while (scan < triangle_count && emitted[scan]) ++scan;
      if (scan < triangle_count) best = scan;
    }
  }
  return true;
}

bool OptimizeVertexCache(_fixed_array<uint16_t>& indices, _fixed_array<_mesh_vertex>& vertices) {
  if (indices.count % 3 != 0) {
    engine_log("!!!error: OptimizeVertexCache index count %u is not a multiple of 3.\n", indices.count);
    return false;
  }
  _fixed_array<uint16_t> reordered;
  if (!ReorderTrianglesForCache(indices.data, indices.count / 3, vertices.count, reordered)) return false;

  const uint32_t vertex_count = vertices.count;
  // Trace: reordered {5, 2, 7, 2, …} numbers 5 as 0, 2 as 1 and 7 as 2, which rewrites the list to
  // {0, 1, 2, 1, …}.
  std::vector<int32_t> new_number(vertex_count, -1);
  std::vector<uint32_t> order;
  order.reserve(vertex_count);
  for (uint32_t i = 0; i < reordered.count; ++i) {
    const uint16_t v = reordered[i];
    if (new_number[v] < 0) {
      new_number[v] = int32_t(order.size());
      order.push_back(v);
    }
    reordered[i] = uint16_t(new_number[v]);
  }
  // Unused vertices keep their relative order behind the used ones, so the array stays a
  // permutation of what it held.
  for (uint32_t v = 0; v < vertex_count; ++v)
    if (new_number[v] < 0) order.push_back(v);

  // The copy is needed because the permutation reads vertices that it has already overwritten.
  _fixed_array<_mesh_vertex> old = vertices;
  for (uint32_t k = 0; k < vertex_count; ++k) vertices[k] = old[order[k]];
  indices = reordered;
  return true;
}
