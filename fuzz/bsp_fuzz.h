// Shared body of the BSP file targets: the reader, then the structure check and the per-surface
// and per-brush checks over every record, touching what each check lets the loader use.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/stream.h"
#include "scene/convex.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"

template <class Reader>
void FuzzBSPFile(const uint8_t* data, size_t size) {
  if (size > 0x4000000) return;
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  Reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return;
  if (reader.entity_text[reader.entity_length] != 0) std::abort();
  if (reader.rows.count != static_cast<uint64_t>(reader.cluster_count) * static_cast<uint64_t>(reader.row_bytes))
    std::abort();
  _string cause;
  if (!CheckBSPStructure(reader, cause)) return;
  int64_t sum = 0;
  for (uint32_t s = 0; s < reader.surfaces.count; ++s) {
    if (CheckBSPSurface(reader, s)) continue;
    const auto& surface = reader.surfaces[s];
    if (surface.type == BSP_SURFACE_PATCH) {
      for (int32_t k = 0; k < surface.patch_width * surface.patch_height; ++k)
        sum += reader.vertices[static_cast<uint32_t>(surface.first_vertex + k)].position[0] > 0.0f;
    } else if (surface.type == BSP_SURFACE_PLANAR || surface.type == BSP_SURFACE_TRIANGLES) {
      for (int32_t k = 0; k < surface.index_count; ++k) {
        const int32_t i = reader.indices[static_cast<uint32_t>(surface.first_index + k)];
        sum += reader.vertices[static_cast<uint32_t>(surface.first_vertex + i)].normal[2] > 0.0f;
      }
    }
  }
  _array<uint16_t>* faces = new _array<uint16_t>[kMaxConvexPlanes];
  _bsp_hull_budget hull_budget;
  for (uint32_t b = 0; b < reader.brushes.count; ++b) {
    if (CheckBSPBrush(reader, b)) continue;
    const _bsp_brush_record& brush = reader.brushes[b];
    _plane_set planes;
    for (int32_t k = 0; k < brush.side_count; ++k) {
      const _bsp_plane_record& p =
          reader.planes[static_cast<uint32_t>(reader.brush_sides[static_cast<uint32_t>(brush.first_side + k)].plane)];
      sum += p.distance > 0.0f;
      planes.Append({p.normal[0], p.normal[1], p.normal[2], -p.distance / 32.0f});
    }
    // The sides left out of a hull's corner search change none of its corners.
    _polytope_budget whole;
    whole.max_corners = kBspMaxHullPoints - 1;
    whole.tests_left = 4000000;
    _array<_vec4> all, searched;
    const _polytope_outcome outcome = BuildPolytopeWithin(all, faces, planes, whole);
    if (BuildBSPBrushHull(reader, b, 1.0f / 32.0f, faces, searched, hull_budget, "fuzz") &&
        outcome != _polytope_outcome::over_budget && hull_budget.polytope.tests_left > 0) {
      if (all.count != searched.count ||
          (all.count && std::memcmp(all.data, searched.data, sizeof(_vec4) * all.count) != 0))
        std::abort();
    }
    all.Free();
    searched.Free();
  }
  delete[] faces;
  for (uint32_t i = 0; i < reader.light_array.count; ++i) sum += reader.light_grid[reader.light_array[i]].angles[0];
  if (sum < 0) std::abort();

  // The loader's steps that need no OpenGL: every drawn index must lie inside its page.
  _bsp_load_options options;
  options.with_gl = false;
  options.scale = 1.0f / 32.0f;
  _bsp_level* level = BuildBSPLevel(reader, "fuzz/maps/level.bsp", "fuzz/", options);
  if (!level) std::abort();
  for (uint32_t s = 0; s < level->faces.count; ++s) {
    const _bsp_face* face = level->faces[s];
    if (!face) continue;
    if (face->page < 0 || face->page >= level->page_count) std::abort();
    for (uint16_t i : face->indices)
      if (i >= level->page_vertex_counts[face->page]) std::abort();
    // A curved surface's grid has at most the game's vertices a side.
    constexpr uint32_t cells = kBspMaxPatchSide - 1;
    if (reader.surfaces[s].type == BSP_SURFACE_PATCH && face->indices.count > 6 * cells * cells) std::abort();
  }
  // Every cluster has its row of bits, or sees every cluster.
  if (!level->all_visible &&
      level->rows.count < static_cast<uint64_t>(level->cluster_count) * ((level->cluster_count + 7) / 8))
    std::abort();
  if (level->all_visible && level->rows.count) std::abort();
  delete level;
}
