/*
 * Builds mesh descriptors for the brush submodels of a BSP level being loaded, and hands the
 * level's entities and cobwebs to hooks that another module fills. BuildBSPSubmodelGeometry welds
 * each submodel's surfaces into per-material face descriptors and turns its solid brushes into
 * hull descriptors, all moved so that the centre of the submodel's bounds is their origin.
 * _bsp_reader_submodels binds one reader, scale and budget set, so the entity spawner can ask for
 * counts, bounds and geometry by model number. SpawnBSPLevelObjects and RemoveBSPSpawnedObjects
 * only forward to the hook record.
 */
#include "world/bsp_spawn.h"

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/planes.h"
#include "import/shader_script.h"
#include "scene/convex.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"
#include "scene/vertex_welder.h"
#include "world/bsp_budget.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"

// All three hooks start null, so spawning and removal do nothing until the actor module sets them.
_bsp_spawn_hooks bsp_spawn_hooks;

namespace {

// Zeroes the whole vertex, so fields not copied here stay 0. Only the position is scaled; for
// example, with scale 0.5 a file x of 64 becomes 32. Readers with several lightmap slots give
// their first slot's coordinates.
template <class Reader>
void FillVertex(_mesh_vertex& out, const typename Reader::vertex_type& v, float scale) {
  std::memset(&out, 0, sizeof(out));
  for (int k = 0; k < 3; ++k) out.position[k] = v.position[k] * scale;
  out.uv0[0] = v.texture[0];
  out.uv0[1] = v.texture[1];
  if constexpr (Reader::kLightmapSlots == 1) {
    out.uv1[0] = v.lightmap[0];
    out.uv1[1] = v.lightmap[1];
  } else {
    out.uv1[0] = v.lightmap[0][0];
    out.uv1[1] = v.lightmap[0][1];
  }
  for (int k = 0; k < 3; ++k) out.normal[k] = v.normal[k];
}

bool Finite(const _aabb& box) {
  return std::isfinite(box.min_x) && std::isfinite(box.min_y) && std::isfinite(box.min_z) &&
         std::isfinite(box.max_x) && std::isfinite(box.max_y) && std::isfinite(box.max_z);
}

// True when any axis has its min above its max.
bool IsEmpty(const _aabb& box) { return box.min_x > box.max_x || box.min_y > box.max_y || box.min_z > box.max_z; }

// For example, file mins of (0, 0, -16) with scale 2 give a box min of (0, 0, -32).
_aabb FileBox(const _bsp_model_record& model, float scale) {
  _aabb box = _aabb::Empty();
  box.min_x = model.mins[0] * scale;
  box.min_y = model.mins[1] * scale;
  box.min_z = model.mins[2] * scale;
  box.max_x = model.maxs[0] * scale;
  box.max_y = model.maxs[1] * scale;
  box.max_z = model.maxs[2] * scale;
  return box;
}

// A descriptor of an earlier load that nothing uses any more makes way; one in use keeps its
// name, and the submodel then uses it.
bool NameFree(const _string& name, uint32_t m, bool& logged) {
  // No class of that name means the name is free.
  _class* found = FindClassByName(name.text);
  if (IsInvalid(found)) return true;
  if (found->type == CT_MESH_DESCRIPTOR && static_cast<_mesh_descriptor*>(found)->reference_count == 0) {
    DeleteDescriptorReleasingMaterial(static_cast<_mesh_descriptor*>(found));
    return true;
  }
  // logged is shared by the caller, so each model logs this warning at most once.
  if (!logged)
    engine_log("!warning: BSP model %u: %s is taken and in use; it stays (further ones alike skipped "
               "silently).\n",
               m, name.text);
  logged = true;
  return false;
}

}  // namespace

template <class Reader>
void BuildBSPSubmodelGeometry(uint32_t m, const Reader& reader, const _bsp_shader* const* shaders,
                              _gmaterial2* const* materials, float scale, _aabb& bounds, _bsp_hull_budget& budget,
                              _bsp_surface_budget& surfaces, const char* level) {
  // A model number past the file's models returns with empty bounds and builds nothing.
  bounds = _aabb::Empty();
  if (m >= reader.models.count) return;
  const _bsp_model_record& model = reader.models[m];
  _vertex_welder_set welders;
  // Bounds grow from the unmoved, scaled positions, and the welder groups vertices by material.
  auto add = [&](const _mesh_vertex& v, _gmaterial2* material) {
    bounds.AddPoint({v.position[0], v.position[1], v.position[2]});
    welders.AddVertex(v, 0, material);
  };
  bool logged = false;
  for (int32_t k = 0; k < model.surface_count; ++k) {
    // Once the load budget is spent, the model's remaining surfaces are dropped.
    if (LoadOverBudget()) break;
    const uint32_t s = static_cast<uint32_t>(model.first_surface + k);
    const auto& surface = reader.surfaces[s];
    if (!ValidShaderIndex(reader, surface.shader)) continue;
    const uint32_t shader = static_cast<uint32_t>(surface.shader);
    if (shaders[shader] && shaders[shader]->sky) continue;
    // Surface types outside the planar-to-triangles range, or using a sky shader, add no geometry.
    if (surface.type < BSP_SURFACE_PLANAR || surface.type > BSP_SURFACE_TRIANGLES) continue;
    if (const char* cause = CheckBSPSurface(reader, s)) {
      if (!logged) engine_log("!warning: BSP model %u: surface %u skipped: %s.\n", m, s, cause);
      logged = true;
      continue;
    }
    _gmaterial2* material = materials[shader];
    if (surface.type == BSP_SURFACE_PATCH) {
      _fixed_array<_mesh_vertex> vertices;
      _fixed_array<uint16_t> indices;
      // The patch is tessellated into its own vertex and index arrays. Each index then adds a full
      // vertex, so the welder rebuilds the sharing.
      TessellateBSPPatch(reader, vertices, indices, 0.25f, s, scale, 0, &surfaces);
      for (uint16_t i : indices) add(vertices[i], material);
      continue;
    }
    const uint32_t count = static_cast<uint32_t>(surface.index_count);
    // A surface whose indices the surface budget refuses is skipped whole.
    if (!surfaces.TakeIndices(count)) continue;
    for (uint32_t j = 0; j < count; ++j) {
      // Last index first, as the world surfaces are built.
      const int32_t i = reader.indices[static_cast<uint32_t>(surface.first_index) + count - 1 - j];
      _mesh_vertex v;
      FillVertex<Reader>(v, reader.vertices[static_cast<uint32_t>(surface.first_vertex + i)], scale);
      add(v, material);
    }
  }
  // Falls back to the file's box when no face vertex was added or the bounds are not finite.
  if (IsEmpty(bounds) || !Finite(bounds)) bounds = FileBox(model, scale);
  _vec3 centre = {0.0f, 0.0f, 0.0f}, half;
  // If even the file's box is not finite, the centre stays at the origin and nothing is moved.
  if (Finite(bounds)) bounds.GetCenterExtent(centre, half);

  bool name_logged = false;
  // One face list per possible plane, reused by every brush's hull build and freed after the loop.
  _array<uint16_t>* faces = new _array<uint16_t>[kMaxConvexPlanes];
  uint32_t brush_number = 0;
  // Keyed by the first side and the side count.
  std::set<std::pair<int32_t, int32_t>> sides_made;
  for (int32_t k = 0; k < model.brush_count; ++k) {
    const uint32_t b = static_cast<uint32_t>(model.first_brush + k);
    const _bsp_brush_record& brush = reader.brushes[b];
    if (!ValidShaderIndex(reader, brush.shader) ||
        !(reader.shaders[static_cast<uint32_t>(brush.shader)].content_flags & kBspShaderContentSolid))
      continue;
    if (const char* cause = CheckBSPBrush(reader, b)) {
      engine_log("!warning: BSP model %u: brush %u skipped: %s.\n", m, b, cause);
      continue;
    }
    // A brush of the sides of one made before is that brush again: it adds no hull.
    if (!sides_made.insert({brush.first_side, brush.side_count}).second) continue;
    _array<_vec4> points;
    if (!BuildBSPBrushHull(reader, b, scale, faces, points, budget, level)) continue;
    _string name;
    name.Format("BSP_model_%u_brush#%u", m, brush_number);
    // brush_number advances for each hull with a usable point count, even when its name is taken,
    // so numbers stay tied to the hulls and not to the descriptors made.
    if (points.count == 0) {
      engine_log("!!!error: no points of convex (%s) in BSP.\n", name.text);
    } else if (points.count >= kBspMaxHullPoints) {
      engine_log("!!!error: too many (%u) points in %s.\n", points.count, name.text);
    } else {
      ++brush_number;
      if (NameFree(name, m, name_logged)) {
        _mesh_descriptor* d = new _mesh_descriptor(name.text, materials[static_cast<uint32_t>(brush.shader)]);
        // Hull points get the same centre shift as the face vertices, with w set to 1.
        for (const _vec4& p : points) d->hull_points.Append({p.x - centre.x, p.y - centre.y, p.z - centre.z, 1.0f});
      }
    }
    points.Free();
  }
  delete[] faces;

  uint32_t face_number = 0;
  for (const auto& welder : welders.welders) {
    // A material past 65,536 vertices goes on in further welders, each its own descriptor.
    if (welder->indices16.empty()) continue;
    _string name;
    name.Format("BSP_model_%u_face#%u", m, face_number++);
    // The name is checked before the geometry is charged, so a taken name costs no budget.
    if (!NameFree(name, m, name_logged) || !ChargeDescriptorGeometry(welder->vertices.size(), welder->indices16.size()))
      continue;
    _mesh_descriptor* d = new _mesh_descriptor(name.text, welder->key);
    d->vertices.Resize(static_cast<uint32_t>(welder->vertices.size()));
    for (uint32_t i = 0; i < d->vertices.count; ++i) {
      _mesh_vertex& v = d->vertices[i];
      v = welder->vertices[i];
      v.position[0] -= centre.x;
      v.position[1] -= centre.y;
      v.position[2] -= centre.z;
    }
    d->indices[0].Resize(static_cast<uint32_t>(welder->indices16.size()));
    std::memcpy(d->indices[0].data, welder->indices16.data(), welder->indices16.size() * sizeof(uint16_t));
    // Tangents come from the moved vertices and the copied 16-bit indices, and are built before
    // the indices are reordered and the descriptor uploaded.
    GenerateTangents(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
    d->OptimizeIndices();
    d->Upload();
  }
}

template <class Reader>
uint32_t _bsp_reader_submodels<Reader>::Count() const {
  return reader_.models.count;
}

template <class Reader>
int32_t _bsp_reader_submodels<Reader>::SurfaceCount(uint32_t model) const {
  // An out-of-range model has no surfaces, not an error.
  return model < reader_.models.count ? reader_.models[model].surface_count : 0;
}

template <class Reader>
bool _bsp_reader_submodels<Reader>::Bounds(uint32_t model, _aabb& box) const {
  if (model >= reader_.models.count) return false;
  box = FileBox(reader_.models[model], scale_);
  // The box is still written when it is not finite; only the result tells the caller.
  return Finite(box);
}

template <class Reader>
void _bsp_reader_submodels<Reader>::BuildGeometry(uint32_t model, _aabb& bounds) {
  BuildBSPSubmodelGeometry(model, reader_, shaders_, materials_, scale_, bounds, budget_, surfaces_, level_);
}

// Explicit instantiations for the two reader types, so the template bodies can stay in this file.
template void BuildBSPSubmodelGeometry(uint32_t, const _ibsp_reader&, const _bsp_shader* const*, _gmaterial2* const*,
                                       float, _aabb&, _bsp_hull_budget&, _bsp_surface_budget&, const char*);
template void BuildBSPSubmodelGeometry(uint32_t, const _rbsp_reader&, const _bsp_shader* const*, _gmaterial2* const*,
                                       float, _aabb&, _bsp_hull_budget&, _bsp_surface_budget&, const char*);
template class _bsp_reader_submodels<_ibsp_reader>;
template class _bsp_reader_submodels<_rbsp_reader>;

void SpawnBSPLevelObjects(_bsp_entity_list& entities, _bsp_submodels& models, _bsp_level& level, float scale,
                          const char* base) {
  // The entity list is freed whether or not a hook consumed it. Cobwebs come after the entities.
  if (bsp_spawn_hooks.spawn_entities) bsp_spawn_hooks.spawn_entities(entities, models, level, scale, base);
  FreeBSPEntities(entities);
  if (bsp_spawn_hooks.spawn_cobwebs) bsp_spawn_hooks.spawn_cobwebs(level.cobweb_descriptors);
}

void RemoveBSPSpawnedObjects() {
  if (bsp_spawn_hooks.remove_spawned) bsp_spawn_hooks.remove_spawned();
}
