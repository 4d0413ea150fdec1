/*
 * Caps the surfaces a level may build, scaled from the distinct vertex and index records its
 * surfaces reference: the constructor sizes one cap for curved patches and one for planar and
 * triangle surfaces, Take charges each surface against its cap, and Report logs how many were
 * refused.
 */
#include "world/bsp_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.h"
#include "world/bsp_file.h"

namespace {

// The records the ranges name together, each counted once; the part of a range outside its
// lump holds nothing.
uint64_t Union(std::vector<std::pair<int64_t, int64_t>>& ranges) {
  // Sorting by start lets one pass merge overlaps: {0,4}, {2,6}, {10,12} add 4, then 2, then 2,
  // for 8.
  std::sort(ranges.begin(), ranges.end());
  uint64_t held = 0;
  int64_t end = 0;
  for (auto [first, last] : ranges) {
    // A range wholly inside an earlier one ends with last <= first and adds nothing.
    first = std::max(first, end);
    if (last <= first) continue;
    held += static_cast<uint64_t>(last - first);
    end = last;
  }
  return held;
}

void AddRange(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t first, int64_t count, uint32_t size) {
  // Clamps to the lump: first -2, count 5, size 10 gives [0, 3).
  const int64_t begin = std::max<int64_t>(first, 0), end = std::min<int64_t>(first + count, size);
  if (count > 0 && begin < end) ranges.push_back({begin, end});
}

}  // namespace

// kFloor gives levels referencing few records a minimum room.
void _bsp_surface_budget::_kind::Hold(uint64_t held) { limit = std::max(kFloor, kMultiple * held); }

bool _bsp_surface_budget::_kind::Take(uint64_t count) {
  // A refused count leaves made unchanged, so smaller later surfaces may still fit.
  if (count > limit - made) {
    ++refused;
    return false;
  }
  made += count;
  return true;
}

template <class Reader>
_bsp_surface_budget::_bsp_surface_budget(const Reader& reader) {
  std::vector<std::pair<int64_t, int64_t>> points, vertices, indices;
  for (const auto& s : reader.surfaces) {
    if (s.type == BSP_SURFACE_PATCH) {
      // Widened before multiplying.
      AddRange(points, s.first_vertex, static_cast<int64_t>(s.patch_width) * s.patch_height, reader.vertices.count);
    } else if (s.type == BSP_SURFACE_PLANAR || s.type == BSP_SURFACE_TRIANGLES) {
      AddRange(vertices, s.first_vertex, s.vertex_count, reader.vertices.count);
      AddRange(indices, s.first_index, s.index_count, reader.indices.count);
    }
  }
  grid_.Hold(Union(points));
  // Planar and triangle surfaces share one cap, grown by both their vertices and their indices.
  indices_.Hold(Union(vertices) + Union(indices));
}

void _bsp_surface_budget::Report(const char* level) const {
  if (grid_.refused)
    engine_log("!warning: %s: %u curved %s left out, past the level's %llu grid vertices (%llu per control point "
               "it holds).\n",
               level, grid_.refused, grid_.refused == 1 ? "surface" : "surfaces",
               static_cast<unsigned long long>(grid_.limit), static_cast<unsigned long long>(kMultiple));
  if (indices_.refused)
    engine_log("!warning: %s: %u %s left out, past the level's %llu surface indices (%llu per vertex and index it "
               "holds).\n",
               level, indices_.refused, indices_.refused == 1 ? "surface" : "surfaces",
               static_cast<unsigned long long>(indices_.limit), static_cast<unsigned long long>(kMultiple));
}

template _bsp_surface_budget::_bsp_surface_budget(const _ibsp_reader&);
template _bsp_surface_budget::_bsp_surface_budget(const _rbsp_reader&);
