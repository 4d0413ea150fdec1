// Greedy stripification over directed-edge adjacency.
#include "scene/stripifier.h"

#include <algorithm>

namespace {

struct _triangle {
  uint16_t v[3];
};

struct _edge_entry {
  uint32_t key;  // from << 16 | to
  uint32_t triangle;
  uint8_t third;  // corner opposite the edge
};

uint32_t EdgeKey(uint16_t from, uint16_t to) { return uint32_t(from) << 16 | to; }

class _stripifier {
public:
  _stripifier(const uint16_t* indices, uint32_t index_count, uint32_t cache_size)
      : cache_size_(cache_size) {
    for (uint32_t i = 0; i + 2 < index_count; i += 3) {
      const _triangle t = {{indices[i], indices[i + 1], indices[i + 2]}};
      if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[0] == t.v[2]) continue;
      triangles_.push_back(t);
    }
    used_.assign(triangles_.size(), 0);
    uint32_t vertex_count = 0;
    for (const _triangle& t : triangles_)
      for (uint16_t v : t.v) vertex_count = std::max<uint32_t>(vertex_count, v + 1u);
    // Directed edges a->b of every triangle, sorted for lookup.
    edges_.reserve(triangles_.size() * 3);
    for (uint32_t t = 0; t < triangles_.size(); ++t)
      for (uint8_t k = 0; k < 3; ++k)
        edges_.push_back({EdgeKey(triangles_[t].v[k], triangles_[t].v[(k + 1) % 3]), t, uint8_t((k + 2) % 3)});
    std::sort(edges_.begin(), edges_.end(), [](const _edge_entry& a, const _edge_entry& b) {
      return a.key != b.key ? a.key < b.key : a.triangle < b.triangle;
    });
    // Triangles around each vertex.
    first_.assign(vertex_count + 1, 0);
    for (const _triangle& t : triangles_)
      for (uint16_t v : t.v) ++first_[v + 1];
    for (uint32_t v = 0; v < vertex_count; ++v) first_[v + 1] += first_[v];
    around_.resize(first_[vertex_count]);
    std::vector<uint32_t> fill(first_.begin(), first_.end() - 1);
    for (uint32_t t = 0; t < triangles_.size(); ++t)
      for (uint16_t v : triangles_[t].v) around_[fill[v]++] = t;
    stamp_.assign(vertex_count, UINT32_MAX);
    ring_.assign(std::max<uint32_t>(cache_size_, 1), 0);
  }

  void Run(std::vector<uint16_t>& strip) {
    strip.clear();
    std::vector<uint16_t> piece;
    uint32_t cursor = 0;
    for (uint32_t done = 0; done < triangles_.size();) {
      uint32_t start = StartNearCache();
      if (start == UINT32_MAX) {
        while (used_[cursor]) ++cursor;
        start = cursor;
      }
      done += Grow(start, piece);
      Stitch(strip, piece);
      for (uint16_t v : piece) Touch(v);
    }
  }

private:
  // The unused triangle across the directed edge from->to, with its third corner.
  bool Across(uint16_t from, uint16_t to, uint32_t& triangle, uint16_t& third) const {
    const uint32_t key = EdgeKey(from, to);
    auto it = std::lower_bound(edges_.begin(), edges_.end(), key,
                               [](const _edge_entry& e, uint32_t k) { return e.key < k; });
    for (; it != edges_.end() && it->key == key; ++it) {
      if (used_[it->triangle]) continue;
      triangle = it->triangle;
      third = triangles_[it->triangle].v[it->third];
      return true;
    }
    return false;
  }

  uint32_t FreeNeighbours(uint32_t t) const {
    uint32_t count = 0, other;
    uint16_t third;
    const _triangle& tri = triangles_[t];
    for (int k = 0; k < 3; ++k)
      if (Across(tri.v[(k + 1) % 3], tri.v[k], other, third) && other != t) ++count;
    return count;
  }

  // Among the unused triangles around the cached vertices (newest first) the one with the
  // fewest unused neighbours, so that strips do not strand single triangles.
  uint32_t StartNearCache() const {
    uint32_t best = UINT32_MAX, best_score = UINT32_MAX;
    const uint32_t cached = std::min<uint32_t>(misses_, cache_size_);
    for (uint32_t i = 0; i < cached && best_score > 0; ++i) {
      const uint16_t v = ring_[(misses_ - 1 - i) % ring_.size()];
      for (uint32_t a = first_[v]; a < first_[v + 1]; ++a) {
        const uint32_t t = around_[a];
        if (used_[t]) continue;
        const uint32_t score = FreeNeighbours(t);
        if (score < best_score) {
          best = t;
          best_score = score;
        }
      }
    }
    return best;
  }

  // A strip from the start triangle, extended forwards while a neighbour with the right
  // winding is unused. Returns the number of triangles taken.
  uint32_t Grow(uint32_t start, std::vector<uint16_t>& piece) {
    used_[start] = 1;
    const _triangle& s = triangles_[start];
    // Rotate so that the first extension (odd position: directed edge c->b) is possible.
    int rotation = 0;
    for (int r = 0; r < 3; ++r) {
      uint32_t other;
      uint16_t third;
      if (Across(s.v[(r + 2) % 3], s.v[(r + 1) % 3], other, third)) {
        rotation = r;
        break;
      }
    }
    piece = {s.v[rotation], s.v[(rotation + 1) % 3], s.v[(rotation + 2) % 3]};
    uint32_t taken = 1;
    for (;;) {
      const size_t n = piece.size();
      const uint16_t x = piece[n - 2], y = piece[n - 1];
      // Triangle at position n - 2 draws (x, y, z) when even, (y, x, z) when odd.
      const bool even = (n - 2) % 2 == 0;
      uint32_t next;
      uint16_t z;
      if (!(even ? Across(x, y, next, z) : Across(y, x, next, z))) break;
      used_[next] = 1;
      piece.push_back(z);
      ++taken;
    }
    return taken;
  }

  static void Stitch(std::vector<uint16_t>& strip, const std::vector<uint16_t>& piece) {
    if (!strip.empty()) {
      // Degenerate joins; the piece must start at an even position to keep its winding.
      const bool odd = strip.size() % 2 == 1;
      strip.push_back(strip.back());
      strip.push_back(piece.front());
      if (odd) strip.push_back(piece.front());
    }
    strip.insert(strip.end(), piece.begin(), piece.end());
  }

  void Touch(uint16_t v) {
    if (stamp_[v] != UINT32_MAX && misses_ - stamp_[v] < cache_size_) return;  // a hit
    stamp_[v] = misses_;
    ring_[misses_ % ring_.size()] = v;
    ++misses_;
  }

  uint32_t cache_size_;
  std::vector<_triangle> triangles_;
  std::vector<uint8_t> used_;
  std::vector<_edge_entry> edges_;
  std::vector<uint32_t> first_, around_;
  std::vector<uint32_t> stamp_;
  std::vector<uint16_t> ring_;
  uint32_t misses_ = 0;
};

}  // namespace

void BuildTriangleStrip(const uint16_t* indices, uint32_t index_count, uint32_t cache_size,
                        std::vector<uint16_t>& strip) {
  strip.clear();
  if (!indices || index_count < 3) return;
  _stripifier(indices, index_count, cache_size).Run(strip);
}
