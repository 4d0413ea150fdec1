// Vertex-cache optimisation of triangle lists: a greedy scoring pass over a simulated
// least-recently-used cache of 8 vertices, then renumbering of the vertices by first use.
// Works on plain uint16 index lists so descriptors, patches and the stripifier can share it.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "scene/mesh_vertex.h"

// Integer score tables (float scores scaled by 7281 and truncated).
struct _cache_score_tables {
  uint16_t position[32];  // by cache slot
  uint16_t valence[32];   // by remaining triangle count
};

void BuildCacheScoreTables(_cache_score_tables& tables);

// Triangle order alone: fills output with the triangles of indices (3 per triangle, each
// triangle's corners unchanged) in cache-friendly order and returns true. Returns false and
// leaves output alone when a vertex is used by more than 255 index entries (the caller keeps
// its list), or when an index is not below vertex_count (logged).
bool ReorderTrianglesForCache(const uint16_t* indices, uint32_t triangle_count, uint32_t vertex_count,
                              _fixed_array<uint16_t>& output);

// Reorders the triangle list and renumbers the vertices in order of first use; the vertex
// array is permuted in place, vertices no triangle uses go behind the used ones in their
// previous order. Returns false and changes nothing when the list cannot be reordered (see
// above, or an index count that is not a multiple of 3, logged).
bool OptimizeVertexCache(_fixed_array<uint16_t>& indices, _fixed_array<_mesh_vertex>& vertices);
