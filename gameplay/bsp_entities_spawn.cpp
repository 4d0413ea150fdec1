#include "gameplay/bsp_entities_spawn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "gameplay/actor.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "world/bsp_level.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

bool NameTaken(const char* name) { return !IsInvalid(FindClassByName(name)); }

// Descriptors made for the level's own actors (mover faces and hulls, cobweb patches), by
// name (another name may share the id): they go with those actors when the next level loads.
std::vector<std::string> level_descriptors;

void KeepLevelDescriptor(const _mesh_descriptor* d) {
  if (d) level_descriptors.emplace_back(d->name.text);
}

// What the load left of each actor the level made: a save writes an actor only where it
// differs. Actors the level makes start with empty inventories.
struct _level_spawn {
  int32_t entity = -1;  // number in the entity list; -1 for a cobweb, found by its name
  std::string name;
  // A door's place and mover data (floats 160 to 167) are its script's: the script saves how
  // far the door stands open and moves it there in its first frame.
  bool door = false;
  _mat4 placement;
  float floats[kActorFloatCount];
  uint32_t uints[kActorUintCount];
};
std::vector<_level_spawn> level_spawns;
uint32_t level_entity_count = 0;
// The actor each entity made, by entity number; an actor's deletion empties its place.
std::unique_ptr<_actor_ref<_actor3>[]> entity_actors;

_actor3* EntityActor(int32_t entity) {
  if (entity < 0 || static_cast<uint32_t>(entity) >= level_entity_count || !entity_actors) return nullptr;
  return entity_actors[static_cast<uint32_t>(entity)];
}

void KeepLoadState(_actor3* actor) {
  _level_spawn s;
  s.entity = actor->level_entity;
  s.name = actor->name.text;
  s.door = actor->script_name.Equals(kDoorScriptName);
  s.placement = actor->global;
  std::memcpy(s.floats, actor->floats, sizeof s.floats);
  std::memcpy(s.uints, actor->uints, sizeof s.uints);
  level_spawns.push_back(s);
}

_actor3* SpawnedActor(const _level_spawn& s) {
  if (s.entity < 0) {
    _actor3* actor = AsActor(FindClassByName(s.name.c_str()));
    return actor && actor->spawned_by_level ? actor : nullptr;
  }
  return EntityActor(s.entity);
}

// Dead, or killed and dying in its next update.
bool Removed(const _actor3* actor) { return !actor || actor->spawn_state == SPAWN_DEAD || actor->uints[6] != 0; }

void WriteChanges(const _level_spawn& s, _actor3* actor, _stream* out) {
  float base_floats[kActorFloatCount];
  std::memcpy(base_floats, s.floats, sizeof base_floats);
  if (s.door) std::memcpy(&base_floats[160], &actor->floats[160], sizeof(float) * 8);
  // A held item without a bone is put where its holder is by the holder's inventory line.
  const bool moved = !s.door && !actor->HeldWithoutBone() &&
                     std::memcmp(actor->global.m, s.placement.m, sizeof s.placement.m) != 0;
  const bool changed = moved || std::memcmp(actor->floats, base_floats, sizeof base_floats) != 0 ||
                       std::memcmp(actor->uints, s.uints, sizeof s.uints) != 0 || actor->inventory.First();
  if (!changed) return;
  WriteFindLine(out, "id0", s.entity, s.name.c_str());
  // Parameters first: the placement wakes the actor, and its body takes the velocities then.
  WriteActorParameters(actor, out, "id0", base_floats, s.uints, true);
  if (moved) {
    StreamPrintf(out, "SetActorMatrix( id0");
    for (float v : actor->global.m) {
      char text[32];
      FormatFloatExactly(text, sizeof text, v);
      StreamPrintf(out, ", %s", text);
    }
    StreamPrintf(out, ")\n");
  }
  actor->WriteInventory(out, "id0");
}

// Rotation by angle degrees about +z, then the translation.
_mat4 Placement(float angle, const _vec3& position) {
  LoadIdentity(7);
  Rotate(7, angle, 0.0f, 0.0f, 1.0f);
  _mat4 m;
  GetMatrix(7, m);
  m.m[12] = position.x;
  m.m[13] = position.y;
  m.m[14] = position.z;
  return m;
}

float ReadFloat(const char* text, float fallback) {
  float value;
  if (std::sscanf(text, "%f", &value) != 1 || !std::isfinite(value)) return fallback;
  return value;
}

// False when the key is absent or does not give three finite numbers.
bool ReadOrigin(const _bsp_entity& entity, float scale, _vec3& origin) {
  float v[3];
  if (std::sscanf(entity.ValueForKey("origin"), "%f %f %f", &v[0], &v[1], &v[2]) != 3) return false;
  for (float f : v)
    if (!std::isfinite(f)) return false;
  origin = {v[0] * scale, v[1] * scale, v[2] * scale};
  return true;
}

void Skip(uint32_t n, const _bsp_entity& entity, const char* cause) {
  engine_log("!warning: BSP entity %u (%s) skipped: %s.\n", n, entity.ValueForKey("classname"), cause);
}

_mesh_descriptor* IndexedDescriptor(const char* base, int32_t i) {
  _class* found = FindIndexedClass(base, i);
  return found->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(found) : nullptr;
}

void AddMeshes(_actor3* actor, const char* base) {
  int32_t next_name = 0;  // the names before it are taken: no probe from 0 per mesh
  for (int32_t i = 0;; ++i) {
    _mesh_descriptor* d = IndexedDescriptor(base, i);
    if (!d) break;
    _string node_name;
    actor->GenerateValidNodeName(node_name, "", next_name);
    AddMeshNode(actor, node_name.text, d, d->material);
  }
}

void ShrinkDefaultShape(_actor3* actor) {
  _shape2* shape = AsShape(actor->default_shape);
  if (!shape) return;
  for (float& s : shape->size) s *= 0.01f;
  RebuildShapePhysics(shape);
}

void SpawnProp(_bsp_entity& entity, uint32_t n, float angle, const _vec3& origin, const char* base) {
  std::string model = entity.ValueForKey("model");
  for (char& c : model)
    if (c == '\\') c = '/';
  _string name;
  name.Format("misc_model_static_%u", n);
  if (NameTaken(name.text)) {
    Skip(n, entity, "its actor name is taken");
    return;
  }
  // The model name comes from the level file: it stays inside the data root.
  if (!IsContainedDataPath(("data://" + model).c_str(), "model")) {
    Skip(n, entity, "its model path is refused");
    return;
  }
  const std::string path = std::string(base) + model;
  ImportMeshFile(path.c_str(), "");
  // However the level spells the file, its meshes are those of its one import.
  _string meshes;
  MeshImportName(path.c_str(), meshes);
  _actor3* actor = NewActor(ACTOR_OBJECT, name.text);
  if (!actor) return;
  ShrinkDefaultShape(actor);
  actor->spawned_by_level = true;
  actor->level_entity = static_cast<int32_t>(n);
  actor->uints[3] = 1;
  RefreshBodyFlags(actor);
  AddMeshes(actor, meshes.text);
  actor->global = Placement(angle, origin);
  actor->Activate();
  actor->SyncPhysicsBody();
  actor->Update();
  actor->Deactivate(SPAWN_TEMPLATE, true);
  entity.spawned = actor;
}

void SpawnNpc(_bsp_entity& entity, uint32_t n, float angle, const _vec3& origin) {
  _actor3* source = AsActor(FindClassByName(kNpcTemplateActorName));
  if (!source) {
    _string cause;
    cause.Format("there is no template actor %s", kNpcTemplateActorName);
    Skip(n, entity, cause.text);
    return;
  }
  // An empty name: the clone is named automatically.
  _actor3* clone = source->CloneActor("", Placement(angle, origin));
  if (!clone) return;
  clone->spawned_by_level = true;
  clone->level_entity = static_cast<int32_t>(n);
  clone->uints[10] = AI_SCRIPTED;
  clone->Deactivate(SPAWN_TEMPLATE, true);
  entity.spawned = clone;
}

}  // namespace

_actor3* BuildBSPModel(_bsp_entity& entity, _bsp_level& level, _bsp_submodels& models, float scale, bool is_door,
                       bool brush_shapes) {
  const char* classname = entity.ValueForKey("classname");
  const char* model = entity.ValueForKey("model");
  if (!*model) {
    engine_log("!warning: BSP entity %s skipped: no model.\n", classname);
    return nullptr;
  }
  // "*<n>": the first character is not read.
  char* end = nullptr;
  const long number = std::strtol(model + 1, &end, 10);
  if (end == model + 1 || *end || number < 1 || static_cast<unsigned long>(number) >= models.Count()) {
    engine_log("!warning: BSP entity %s skipped: model %s names no submodel.\n", classname, model);
    return nullptr;
  }
  const uint32_t m = static_cast<uint32_t>(number);
  _aabb box;
  if (models.SurfaceCount(m) < 1 || !models.Bounds(m, box)) {
    engine_log("!warning: BSP entity %s skipped: model %s has no surfaces or no finite bounds.\n", classname, model);
    return nullptr;
  }
  _string name;
  name.Format("BSP_door_%d", static_cast<int>(m));
  // Checked before the geometry is built: a second load makes nothing twice.
  if (NameTaken(name.text)) {
    engine_log("!warning: BSP entity %s skipped: the name %s is taken.\n", classname, name.text);
    return nullptr;
  }
  _vec3 box_centre, e;
  box.GetCenterExtent(box_centre, e);
  int32_t areas[2] = {-1, -1};
  level.BoxAreas(areas[0], areas[1], box);

  _vec3 d = {1.0f, 0.0f, 0.0f};
  const char* angle = entity.ValueForKey("angle");
  if (TextEquals(angle, "-1")) {
    d = {0.0f, 0.0f, 1.0f};
  } else if (TextEquals(angle, "-2")) {
    d = {0.0f, 0.0f, -1.0f};
  } else if (*angle) {
    const float a = ReadFloat(angle, 0.0f) * 3.14159265358979f / 180.0f;
    d = {std::cos(a), std::sin(a), 0.0f};
  }
  const char* speed_text = entity.ValueForKey("speed");
  const float speed = *speed_text ? static_cast<float>(std::atoi(speed_text)) / 1000.0f : 0.2f;
  const char* lip_text = entity.ValueForKey("lip");
  const float lip = *lip_text ? ReadFloat(lip_text, 0.0f) * scale : 0.0f;
  const float travel = 2.0f * (std::fabs(d.x) * e.x + std::fabs(d.y) * e.y + std::fabs(d.z) * e.z) - lip;
  // Spawn flag 1: the door starts at the far end of its travel, open, and rests there.
  const bool starts_open = is_door && (std::atoi(entity.ValueForKey("spawnflags")) & 1) != 0 && travel > 0.0f;
  const float rest = starts_open ? travel : 0.0f;

  _aabb bounds;
  models.BuildGeometry(m, bounds);
  _vec3 c, g;
  bounds.GetCenterExtent(c, g);
  _vec3 origin;
  if (ReadOrigin(entity, scale, origin)) AddVec3(c, c, origin);
  MulAddVec3(c, c, d, rest);
  const _mat4 placement = Placement(0.0f, c);
  if (!ChargeLoad(_load_cost::actors, 1)) return nullptr;
  _actor3* actor = new _actor3(ACTOR_OBJECT, name.text, &placement, bounds.GetRadius());
  actor->spawned_by_level = true;
  actor->uints[3] = 1;
  if (is_door) actor->SetScriptName(kDoorScriptName);
  RefreshBodyFlags(actor);

  _string base;
  base.Format("BSP_model_%u_face", m);
  for (int32_t i = 0; _mesh_descriptor* face = IndexedDescriptor(base.text, i); ++i) KeepLevelDescriptor(face);
  AddMeshes(actor, base.text);
  base.Format("BSP_model_%u_brush", m);
  int32_t next_name = 0;
  for (int32_t i = 0;; ++i) {
    _mesh_descriptor* hull = IndexedDescriptor(base.text, i);
    if (!hull) break;
    KeepLevelDescriptor(hull);
    if (!brush_shapes) continue;
    _string node_name;
    actor->GenerateValidNodeName(node_name, "", next_name);
    // Made convex at once: a sphere first and then a hull is each shape made twice.
    AddShapeNode(actor, node_name.text, false, hull, true, SHAPE_CONVEX);
  }
  if (!brush_shapes) ShrinkDefaultShape(actor);

  const float mover[8] = {rest, speed, std::fabs(speed), travel, d.x, d.y, d.z, rest};
  for (int k = 0; k < 8; ++k) actor->floats[160 + k] = mover[k];
  actor->uints[40] = static_cast<uint32_t>(areas[0]);
  actor->uints[41] = static_cast<uint32_t>(areas[1]);

  if (is_door) {
    if (_shape2* trigger = AddShapeNode(actor, "trigger", true, nullptr, true)) {
      trigger->SetType("box");
      trigger->SetSize(g.x * (1.0f + 2.0f * std::fabs(d.x)), g.y * (1.0f + 2.0f * std::fabs(d.y)),
                       g.z * (1.0f + 2.0f * std::fabs(d.z)));
    }
  }
  actor->Update();
  // An open door opens its area portal: its script settles it in the first frame.
  if (starts_open && actor->script) ActivateScriptObject(actor->script);
  return actor;
}

void SpawnBSPEntities(_bsp_entity_list& entities, _bsp_submodels& models, _bsp_level& level, float scale,
                      const char* base) {
  bool start_placed = false;
  uint32_t n = 0;
  for (_bsp_entity* entity = entities.First(); entity; entity = entities.Next(entity), ++n) {
    // A load that made all it may leaves the rest out (its budget said so once).
    if (LoadOverBudget()) break;
    const char* classname = entity->ValueForKey("classname");
    const float angle = ReadFloat(entity->ValueForKey("angle"), 0.0f);
    _vec3 origin = {0.0f, 0.0f, 0.0f};
    const bool has_origin = ReadOrigin(*entity, scale, origin);

    if ((TextEquals(classname, "misc_model_static") || TextEquals(classname, "misc_model_breakable")) &&
        *entity->ValueForKey("model"))
      SpawnProp(*entity, n, angle, origin, base);

    // Until the first info_player_start, any entity with an origin that is not another kind of
    // player spot moves the player there.
    const bool start = TextEquals(classname, "info_player_start");
    if (!start_placed && has_origin && (start || !Contains(classname, "player"))) {
      if (_actor3* player = AsActor(FindClassByName("en"))) {
        player->Activate();
        player->global = Placement(angle, origin);
        player->SyncPhysicsBody();
        entity->spawned = player;
      }
      start_placed = start;
    }

    if (Contains(classname, "NPC")) {
      if (has_origin) SpawnNpc(*entity, n, angle, origin);
    } else if (Contains(classname, "func_door") || Contains(classname, "func_usable") ||
               Contains(classname, "func_static") || Contains(classname, "func_breakable")) {
      const bool door = !Contains(classname, "func_usable") && !Contains(classname, "func_static") &&
                        !Contains(classname, "func_breakable");
      entity->spawned = BuildBSPModel(*entity, level, models, scale, door, door);
      if (_actor3* mover = AsActor(entity->spawned)) mover->level_entity = static_cast<int32_t>(n);
    }
  }
  level_entity_count = n;
  entity_actors = std::make_unique<_actor_ref<_actor3>[]>(n);
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a)) {
    if (!a->spawned_by_level || a->level_entity < 0) continue;
    KeepLoadState(a);
    if (static_cast<uint32_t>(a->level_entity) >= n) continue;
    _actor_ref<_actor3>& place = entity_actors[static_cast<uint32_t>(a->level_entity)];
    if (!place) place = a;
  }
}

void SpawnBSPCobwebs(_array<_mesh_descriptor*>& descriptors) {
  uint32_t c = 0;
  for (uint32_t i = 0; i < descriptors.count; ++c) {
    _mesh_descriptor* d = descriptors[i];
    _string name;
    name.Format("cobweb_%u", c);
    if (!d || d->vertices.count == 0) {
      ++i;
      continue;
    }
    if (NameTaken(name.text)) {
      engine_log("!warning: cobweb %u skipped: the name %s is taken.\n", c, name.text);
      ++i;
      continue;
    }
    _aabb bounds = _aabb::Empty();
    for (const _mesh_vertex& v : d->vertices) bounds.AddPoint({v.position[0], v.position[1], v.position[2]});
    _vec3 centre, half;
    bounds.GetCenterExtent(centre, half);
    const _vec3 anchor = {centre.x, centre.y, bounds.max_z};
    for (_mesh_vertex& v : d->vertices) {
      v.position[0] -= anchor.x;
      v.position[1] -= anchor.y;
      v.position[2] -= anchor.z;
      // The upper rim of the web holds on to the actor's body.
      const uint32_t mark = v.uv0[1] < 0.1f ? 1u : 0u;
      std::memcpy(v.bone_indices, &mark, sizeof mark);
    }
    const _mat4 placement = Placement(0.0f, anchor);
    if (!ChargeLoad(_load_cost::actors, 1)) break;
    _actor3* actor = new _actor3(ACTOR_OBJECT, name.text, &placement, 2.0f * bounds.GetRadius());
    actor->spawned_by_level = true;
    KeepLevelDescriptor(d);
    actor->uints[3] = 1;
    RefreshBodyFlags(actor);
    if (_shape2* shape = AddShapeNode(actor, "0", false, nullptr, true)) shape->SetSize(0.01f, 0.01f, 0.01f);
    if (_mesh* mesh = AddMeshNode(actor, "1", d, d->material)) {
      mesh->AttachPhysicsBody(nullptr, true);
      if (mesh->physics_body) {
        mesh->physics_body->total_mass = 0.5f;
        mesh->physics_body->material_stiffness = 0.4f;
        mesh->physics_body->wind = 1;
        ConfigureSoftBody(mesh);
      }
    }
    actor->dirty = 0;
    KeepLoadState(actor);
    // The actor's mesh holds the descriptor from here on; the level no longer frees it.
    descriptors.RemoveAt(i);
  }
}

void RemoveBSPSpawnedActors() {
  std::vector<_actor3*> spawned;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->spawned_by_level) spawned.push_back(a);
  _render_list_forget_batch batch;
  for (_actor3* actor : spawned) {
    // As a deletion at the end of a frame, but now: the next level takes the names.
    actor->QueueDelete();
    actor->DeleteChildren();
    delete actor;
  }
  // A descriptor something else took up meanwhile stays.
  for (const std::string& name : level_descriptors) {
    _class* found = FindClassByName(name.c_str());
    if (found->type == CT_MESH_DESCRIPTOR && static_cast<_mesh_descriptor*>(found)->reference_count == 0)
      DeleteDescriptorReleasingMaterial(static_cast<_mesh_descriptor*>(found));
  }
  level_descriptors.clear();
  level_spawns.clear();
  level_entity_count = 0;
  entity_actors.reset();
}

void WriteLevelActorsScript(_stream* out) {
  // Without the level's line there is nothing to find them by.
  if (!room_graph.bsp_level) return;
  for (const _level_spawn& s : level_spawns) {
    _actor3* actor = SpawnedActor(s);
    if (!Removed(actor)) {
      WriteChanges(s, actor, out);
      continue;
    }
    WriteFindLine(out, "id0", s.entity, s.name.c_str());
    StreamPrintf(out, "DeleteActor( id0)\n");
  }
}

namespace script {

int GetBSPEntityActor(lua_State* L) {
  ScriptArgs a(L, "GetBSPEntityActor");
  if (!a.Exactly(1)) return 0;
  if (!room_graph.bsp_level) {
    engine_log("'%s' : no level is loaded.\n", a.Name());
    return 0;
  }
  double number;
  if (!a.Double(1, number)) return 0;
  if (!(number >= 0.0 && number < level_entity_count) || number != std::floor(number)) {
    a.InvalidArgument(1);
    return 0;
  }
  _actor3* actor = EntityActor(static_cast<int32_t>(number));
  return PushId(L, actor ? actor->id : 0u);
}

}  // namespace script

void InstallBSPSpawnHooks() {
  bsp_spawn_hooks.spawn_entities = SpawnBSPEntities;
  bsp_spawn_hooks.spawn_cobwebs = SpawnBSPCobwebs;
  bsp_spawn_hooks.remove_spawned = RemoveBSPSpawnedActors;
}
