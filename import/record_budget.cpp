/*
 * Merges the byte ranges that pieces name so each record counts once as held, then tests what
 * pieces make against four times the records held; Take holds a piece's ranges before testing, so
 * its own records raise the limit it is checked against.
 */
#include "import/record_budget.h"

#include <algorithm>
#include <iterator>

void _record_budget::Hold(uint64_t offset, uint64_t count) {
  // An empty range, or one whose end would pass UINT64_MAX, is ignored.
  if (count == 0 || count > (UINT64_MAX - offset) / record_size_) return;
  uint64_t begin = offset, end = offset + count * record_size_;
  // Ranges that touch or overlap the new one merge into it.
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    held_bytes_ -= it->second - it->first;
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
  held_bytes_ += end - begin;
}

bool _piece_budget::Take(uint64_t vertex_offset, uint64_t vertex_count, uint64_t triangle_offset,
                         uint64_t triangle_count) {
  vertices.Hold(vertex_offset, vertex_count);
  triangles.Hold(triangle_offset, triangle_count);
  if (!vertices.Allows(vertex_count) || !triangles.Allows(triangle_count)) return false;
  vertices.Spend(vertex_count);
  triangles.Spend(triangle_count);
  return true;
}
