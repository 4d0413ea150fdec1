// What the pieces of one model import make from the records of its file (vertices, triangles),
// held to a small multiple of the records the file holds. Pieces may name one range of
// records: the range counts once as held by the file and once per piece as made.
#pragma once

#include <cstdint>
#include <map>

class _record_budget {
public:
  static constexpr uint64_t kMultiple = 4;

  explicit _record_budget(uint64_t record_size) : record_size_(record_size ? record_size : 1) {}

  // Counts count records at the byte offset as held by the file, however often they are named.
  void Hold(uint64_t offset, uint64_t count);
  // True when count more records made stay within the multiple of those held.
  bool Allows(uint64_t count) const { return count <= Limit() && made_ <= Limit() - count; }
  void Spend(uint64_t count) { made_ += count; }
  uint64_t Limit() const { return kMultiple * (held_bytes_ / record_size_); }
  uint64_t Made() const { return made_; }

private:
  uint64_t record_size_;
  uint64_t held_bytes_ = 0;
  uint64_t made_ = 0;
  std::map<uint64_t, uint64_t> ranges_;  // disjoint byte ranges [begin, end) by begin
};

// The vertices and triangles of pieces that are made whole or not at all.
struct _piece_budget {
  _record_budget vertices, triangles;

  _piece_budget(uint64_t vertex_size, uint64_t triangle_size) : vertices(vertex_size), triangles(triangle_size) {}
  // Holds both ranges; true, with both spent, when the piece stays within both budgets.
  bool Take(uint64_t vertex_offset, uint64_t vertex_count, uint64_t triangle_offset, uint64_t triangle_count);
};
