// Mesh pieces that 16-bit indices address, and the split of a triangle list into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/mesh_vertex.h"

// 16-bit indices address at most this many vertices.
constexpr uint32_t kMaxMeshVertices = 65536;

// A vertex list and its triangle list, within 16-bit indices.
struct _mesh_piece {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices;
};

// The 65,536-vertex split every mesh builder follows: triangles go into pieces in order, and a
// triangle that could take the current piece past 65,536 vertices starts a further piece, so
// every triangle lands whole in a piece that 16-bit indices address and nothing is dropped.
class _mesh_piece_split {
public:
  std::vector<_mesh_piece> pieces;  // in fill order

  // True when a piece that holds held vertices takes a triangle (or a block of triangles) that
  // adds at most new_vertices more. An empty piece takes anything: a further piece would not
  // hold it either.
  static bool Takes(size_t held, uint32_t new_vertices) {
    return held == 0 || uint64_t(held) + new_vertices <= kMaxMeshVertices;
  }

  // The piece for the next triangle, which adds at most new_vertices vertices: the current one,
  // or a further one when there is none yet or it cannot take the triangle. started tells which.
  _mesh_piece& ForTriangle(uint32_t new_vertices, bool* started = nullptr);

  // Adds a triangle whose corners index the shared list, the same list on every call (it may
  // grow between calls): a corner the current piece does not hold yet is copied into it, and
  // only such corners count as new. A triangle with a corner outside the list is left out.
  void AddTriangle(const std::vector<_mesh_vertex>& shared, const uint32_t corners[3]);
  // Where AddTriangle put a shared vertex first: its index in piece 0, UINT32_MAX when no
  // triangle of piece 0 used it.
  uint32_t IndexInFirstPiece(uint32_t shared) const;

private:
  // Per shared vertex: the piece it was last copied into and its index there, and its index
  // in piece 0.
  std::vector<uint32_t> last_piece_, last_index_, first_piece_index_;
};
