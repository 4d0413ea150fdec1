// The split of triangle lists into pieces that 16-bit indices address.
#include "scene/mesh_piece.h"

_mesh_piece& _mesh_piece_split::ForTriangle(uint32_t new_vertices, bool* started) {
  // A further piece starts when there is none or Takes refuses. With 65,534 vertices held, a
  // triangle adding 3 would reach 65,537, so it goes to a new piece.
  const bool further = pieces.empty() || !Takes(pieces.back().vertices.size(), new_vertices);
  if (further) pieces.emplace_back();
  if (started) *started = further;
  return pieces.back();
}

void _mesh_piece_split::AddTriangle(const std::vector<_mesh_vertex>& shared, const uint32_t corners[3]) {
  if (last_piece_.size() < shared.size()) {
    last_piece_.resize(shared.size(), UINT32_MAX);
    last_index_.resize(shared.size(), UINT32_MAX);
    first_piece_index_.resize(shared.size(), UINT32_MAX);
  }
  for (int k = 0; k < 3; ++k)
    if (corners[k] >= shared.size()) return;
  // unseen is an upper bound: a corner repeated within the triangle counts twice. Before the first
  // piece, every entry equals UINT32_MAX, so unseen is 0, but ForTriangle still starts a piece.
  const uint32_t current = pieces.empty() ? UINT32_MAX : uint32_t(pieces.size() - 1);
  uint32_t unseen = 0;
  for (int k = 0; k < 3; ++k) unseen += last_piece_[corners[k]] == current ? 0 : 1;
  _mesh_piece& piece = ForTriangle(unseen);
  const uint32_t placed = uint32_t(pieces.size() - 1);
  for (int k = 0; k < 3; ++k) {
    const uint32_t v = corners[k];
    // A corner already in the placed piece, including one repeated earlier in this triangle,
    // reuses its index. Other corners are copied in, so each index fits 16 bits.
    if (last_piece_[v] != placed) {
      last_piece_[v] = placed;
      last_index_[v] = uint32_t(piece.vertices.size());
      piece.vertices.push_back(shared[v]);
      // Only piece 0 records first indices, so IndexInFirstPiece answers for piece 0 alone.
      if (placed == 0) first_piece_index_[v] = last_index_[v];
    }
    piece.indices.push_back(uint16_t(last_index_[v]));
  }
}

uint32_t _mesh_piece_split::IndexInFirstPiece(uint32_t shared) const {
  return shared < first_piece_index_.size() ? first_piece_index_[shared] : UINT32_MAX;
}
