// The level's opaque geometry for the navigation-mesh builder.
#include <cstdlib>

#include "world/bsp_level.h"
#include "world/navigation.h"

namespace {

template <class T>
void Grow(_array<T>& array, uint32_t n) {
  if (n <= array.capacity) return;
  array.data = static_cast<T*>(std::realloc(static_cast<void*>(array.data), sizeof(T) * n));
  array.capacity = n;
}

void GatherLevelGeometry(_bsp_level* level, _array<_mesh_vertex>& vertices, _array<uint32_t>& indices) {
  level->GatherPageIndices(vertices, indices);
}

}  // namespace

void _bsp_level::GatherPageIndices(_array<_mesh_vertex>& vertices, _array<uint32_t>& indices) {
  // The arrays may already hold other geometry (the rooms'): the pages follow it.
  const uint32_t base = vertices.count;
  uint32_t page_first[kBspMaxPages] = {};
  uint32_t total = 0;
  for (uint32_t p = 0; p < page_count; ++p) {
    page_first[p] = base + total;
    total += page_vertex_counts[p];
  }
  Grow(vertices, base + total);
  for (uint32_t p = 0; p < page_count; ++p)
    for (uint32_t v = 0; v < page_vertex_counts[p]; ++v) vertices.Append(pages[p][v]);

  // A stamp of its own: a surface listed in several leaves is taken once, and whatever an
  // earlier gather or visibility pass left in the stamps cannot hide a surface from this one.
  const int32_t stamp = static_cast<int32_t>(draw_stamp);
  for (uint32_t p = 0; p < page_count; ++p) {
    for (const _bsp_leaf* leaf : leaves) {
      for (int32_t s : leaf->opaque) {
        if (s < 0 || static_cast<uint32_t>(s) >= faces.count || static_cast<uint32_t>(s) >= surface_stamps.count)
          continue;
        const _bsp_face* face = faces[static_cast<uint32_t>(s)];
        int32_t& surface_stamp = surface_stamps[static_cast<uint32_t>(s)];
        if (!face || surface_stamp == stamp || face->page != static_cast<int32_t>(p)) continue;
        Grow(indices, indices.count + face->indices.count);
        for (uint16_t i : face->indices) indices.Append(page_first[p] + i);
        surface_stamp = stamp;
      }
    }
  }
  ++draw_stamp;
}

void InstallBSPNavigationHooks() { nav_level_hooks.gather_geometry = GatherLevelGeometry; }
