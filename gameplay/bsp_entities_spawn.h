// Actors made from a BSP level's entities while it loads: prop models, the player's start,
// non-player characters cloned from a template, doors and other brush movers, and cobwebs as
// soft bodies.
#pragma once

#include <cstdint>

#include "world/bsp_spawn.h"

class _actor3;
class _stream;
struct lua_State;

// The actor the non-player characters of a level are cloned from; the game's scripts create it
// before they load a level.
constexpr const char kNpcTemplateActorName[] = "npc_template";
// The script every door gets ("data://scripts/actors/bsp_automata_ajto.lua").
constexpr const char kDoorScriptName[] = "bsp_automata_ajto";

// The objects of every entity of the list, in list order.
void SpawnBSPEntities(_bsp_entity_list& entities, _bsp_submodels& models, _bsp_level& level, float scale,
                      const char* base);
// The actor "BSP_door_<n>" of a submodel entity ("model" "*<n>"), or null (logged) when the
// model names no submodel with surfaces or the name is taken. A door gets the door script, its
// brushes as convex shapes and a "trigger" box; other movers a shrunk default shape.
_actor3* BuildBSPModel(_bsp_entity& entity, _bsp_level& level, _bsp_submodels& models, float scale, bool is_door,
                       bool brush_shapes);
// One soft-body actor "cobweb_<c>" per descriptor; the descriptors it takes leave the array.
void SpawnBSPCobwebs(_array<_mesh_descriptor*>& descriptors);

// Deletes every actor a level spawned (not "en", not the actors scripts made), and the mover
// and cobweb descriptors nothing uses any more.
void RemoveBSPSpawnedActors();

// The lines that bring back, after the level's line has made them again, what changed of the
// actors the level made: placement, parameters and inventory, or their removal. Nothing
// without a level.
void WriteLevelActorsScript(_stream* out);

namespace script {
// GetBSPEntityActor( n): the id of the actor entity n of the loaded level made (entities count
// from 0 in file order), 0 when it made none or the actor has gone.
int GetBSPEntityActor(lua_State* L);
}  // namespace script

// Lets the level loader spawn entities and cobwebs, and remove them before the next level.
void InstallBSPSpawnHooks();
