// What a level's entities are made from: the geometry of its submodels (doors, platforms and
// other brush movers), and the hand-over of the parsed entities and the cobweb patches to the
// module that turns them into actors (gameplay/, reached through a hook record).
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "world/bsp_entities.h"

class _bsp_level;
class _gmaterial2;
class _mesh_descriptor;
struct _bsp_hull_budget;
class _bsp_surface_budget;
struct _bsp_shader;

// The submodels of the file being loaded, as the entity spawner sees them.
class _bsp_submodels {
public:
  virtual ~_bsp_submodels() = default;
  virtual uint32_t Count() const = 0;
  virtual int32_t SurfaceCount(uint32_t model) const = 0;
  // The model's bounds in the file times the scale; false when they are not finite numbers.
  virtual bool Bounds(uint32_t model, _aabb& box) const = 0;
  // BuildBSPSubmodelGeometry of the model.
  virtual void BuildGeometry(uint32_t model, _aabb& bounds) = 0;
};

// Mesh descriptors of submodel m: "BSP_model_<m>_face#<g>", one per material and a further one
// each time a material passes 65,536 vertices, vertices moved so that the centre of bounds is
// their origin, with tangents, in cache order and uploaded; "BSP_model_<m>_brush#<k>" per
// solid brush that makes a hull of 1 to 127 corners (a brush of the same sides as one before
// makes none), the hull points moved the same way, the hulls within the level's budget (level
// names it in the budget's line). Each surface's grid vertices or indices are charged to the
// level's surface budget; a surface past it is left out (the budget's report says so). bounds
// becomes the box of the face vertices before the move (the file's box of the model times the
// scale when no face gives a vertex). shaders and materials hold one entry per level shader
// (null: none; a sky shader's surfaces are left out). A name taken by a descriptor nothing uses
// is made anew; one in use stays (logged once per model).
template <class Reader>
void BuildBSPSubmodelGeometry(uint32_t m, const Reader& reader, const _bsp_shader* const* shaders,
                              _gmaterial2* const* materials, float scale, _aabb& bounds, _bsp_hull_budget& budget,
                              _bsp_surface_budget& surfaces, const char* level);

template <class Reader>
class _bsp_reader_submodels : public _bsp_submodels {
public:
  _bsp_reader_submodels(const Reader& reader, const _bsp_shader* const* shaders, _gmaterial2* const* materials,
                        float scale, _bsp_hull_budget& budget, _bsp_surface_budget& surfaces, const char* level)
      : reader_(reader),
        shaders_(shaders),
        materials_(materials),
        scale_(scale),
        budget_(budget),
        surfaces_(surfaces),
        level_(level) {}
  uint32_t Count() const override;
  int32_t SurfaceCount(uint32_t model) const override;
  bool Bounds(uint32_t model, _aabb& box) const override;
  void BuildGeometry(uint32_t model, _aabb& bounds) override;

private:
  const Reader& reader_;
  const _bsp_shader* const* shaders_;
  _gmaterial2* const* materials_;
  float scale_;
  _bsp_hull_budget& budget_;
  _bsp_surface_budget& surfaces_;
  const char* level_;
};

// Filled by the actor module; while empty, a level's entities and cobwebs make nothing.
struct _bsp_spawn_hooks {
  // SpawnBSPEntities: the objects of every entity of the list (the list is emptied by the
  // caller afterwards). base is the folder model paths are relative to.
  void (*spawn_entities)(_bsp_entity_list& entities, _bsp_submodels& models, _bsp_level& level, float scale,
                         const char* base) = nullptr;
  // SpawnBSPCobwebs: one soft-body actor per descriptor; a descriptor that an actor took is
  // removed from the array (the actor's mesh holds it from then on).
  void (*spawn_cobwebs)(_array<_mesh_descriptor*>& descriptors) = nullptr;
  // Removes every actor a level's entities and cobwebs made, with the descriptors only they
  // used; the player and the actors scripts made stay.
  void (*remove_spawned)() = nullptr;
};
extern _bsp_spawn_hooks bsp_spawn_hooks;

// The last step of loading a level: its entities through the hooks, then its cobwebs; the
// entity list is emptied.
void SpawnBSPLevelObjects(_bsp_entity_list& entities, _bsp_submodels& models, _bsp_level& level, float scale,
                          const char* base);
// Before another level loads: what the level loaded before spawned goes (through the hooks).
void RemoveBSPSpawnedObjects();
