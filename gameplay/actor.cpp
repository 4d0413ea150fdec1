// Actor objects: parameters, creation and cloning, activation, the body and room links,
// scripts, user control and focus, deletion and the save text.
#include "gameplay/actor.h"

#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/engine_globals.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "gameplay/inventory.h"
#include "scene/light.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "world/influence.h"
#include "world/navigation.h"
#include "world/physics.h"
#include "world/room_graph.h"

// Keeps the global registry of actors: each actor joins actor_list in Init and leaves it in its
// destructor, while Activate moves a template actor onto active_actor_list and queues its physics
// body, and Deactivate takes it off again. Deletion runs in two phases: QueueDelete detaches the
// actor from control, focus, inventory, rooms and physics, and FlushDeletedActors frees it later.
// Each _actor_ref_base registers on the actor it points at, so the destructor can reset it. The
// save text is a Lua script of clone blocks that WriteAllActorsScript orders so that targets exist
// before their followers, with links it cannot order written at the end.
_actor_list actor_list;
_active_actor_list active_actor_list;
_actor_delete_queue actor_delete_queue;
_actor3* user_controlled_actor = nullptr;
_actor3* actor_in_focus = nullptr;
_actor_hooks actor_hooks;

namespace {

// Default parameters. ResetParameters copies them into each new actor, and WriteActorParameters
// uses them as the base, so only values that differ are saved. Every slot not listed here is zero.
// Slot 28 is overwritten by the constructor's radius, and slot 24 is the mass that PhysicsView
// reports.
struct _parameter_defaults {
  float floats[kActorFloatCount];
  uint32_t uints[kActorUintCount];
  _parameter_defaults() {
    std::memset(floats, 0, sizeof floats);
    std::memset(uints, 0, sizeof uints);
    for (int i = 16; i <= 19; ++i) floats[i] = 100.0f;
    for (int i = 24; i <= 27; ++i) floats[i] = 1.0f;
    floats[28] = 2.0f;
    floats[32] = 0.25f;
    floats[36] = 0.5f;
    for (int i = 64; i <= 67; ++i) floats[i] = 1.0f;
    floats[68] = 0.75f;
    floats[69] = 3.25f;
    floats[76] = 100.0f;
    floats[77] = 1.0f;
    uints[2] = 1;
    uints[9] = 0xFFFFFFFFu;
    uints[15] = 25;
  }
};

// Built on the first call. The function-local static does not depend on the construction order of
// globals in other files.
const _parameter_defaults& Defaults() {
  static const _parameter_defaults defaults;
  return defaults;
}

// A name is taken when the lookup returns anything other than the invalid result. A null name is
// looked up as the empty name.
bool NameTaken(const char* name) { return !IsInvalid(FindClassByName(name ? name : "")); }

// The basis comes from the upper 3x3 of the column-major array and the origin from elements 12 to
// 14.
btTransform BodyTransform(const _mat4& m) {
  btTransform t;
  t.setFromOpenGLMatrix(m.m);
  return t;
}

// Queued calls and contacts point at the script and at slot names; both go before the script.
void DropScriptCalls(_actor3* actor, _script* script) {
  ForgetTriggerContactsOf(actor);
  if (script) ForgetTriggerContactsOf(script);
  // Removal is in place: i only advances when the entry stays, because RemoveAt shifts the later
  // entries down.
  for (uint32_t i = 0; i < queued_script_calls.count;) {
    const _queued_script_call& call = queued_script_calls[i];
    // A call counts as the actor's own when its function_name points into this actor's
    // function_names array, as QueueSlot passes it, even when the script pointer does not match.
    const bool own_name = call.function_name >= actor->function_names &&
                          call.function_name < actor->function_names + kActorSlotCount;
    if ((script && call.script == script) || own_name)
      queued_script_calls.RemoveAt(i);
    else
      ++i;
  }
}

// The pointer is cleared before the delete, so ScriptOf already returns null while the script is
// being destroyed.
void DeleteScript(_actor3* actor) {
  _script* script = actor->script;
  if (!script) return;
  DropScriptCalls(actor, script);
  actor->script = nullptr;
  delete script;
}

// Fills the view that the physics module reads through physics_actor_hooks.view. For non-actors it
// returns false and leaves out untouched. body is handed over as the address of the actor's body
// pointer.
bool PhysicsView(_class* object, _actor_physics_view& out) {
  _actor3* actor = AsActor(object);
  if (!actor) return false;
  out.kind = actor->kind;
  out.spawn_state = actor->spawn_state;
  out.mass = actor->floats[24];
  out.gravity = actor->uints[2];
  out.kinematic = actor->uints[3];
  out.fixed_rotation = actor->uints[4];
  out.body = &actor->body;
  return true;
}

_script* ScriptOf(_class* object) {
  _actor3* actor = AsActor(object);
  return actor ? actor->script : nullptr;
}

// Slot 3 of function_names is the one handed out as the trigger function.
const _string* InteractFunction(_class* object) {
  _actor3* actor = AsActor(object);
  return actor ? &actor->function_names[3] : nullptr;
}

void ActivateObject(_class* object) {
  if (_actor3* actor = AsActor(object)) actor->Activate();
}

// Gives 0 for objects that are not actors.
uint32_t KindWord(_class* object) {
  _actor3* actor = AsActor(object);
  return actor ? actor->kind : 0u;
}

void CollectVisibleOwner(_render_list& list, _class* owner) {
  if (_actor3* actor = AsActor(owner)) CollectVisibleActor(list, actor);
}

void DamageActor(_actor3* actor, float amount, _actor3* from, _shape2* shape, int32_t hit_index) {
  if (actor) actor->Damage(from, shape, amount, hit_index);
}

// Appends the soft-body, mirror and plain mesh lists in that order. A mirror mesh also adds its
// mirror to list.mirrors before the mesh itself. Nodes that are not meshes are skipped.
void AppendMeshes(_render_list& list, _root_node2* root) {
  _node_list& soft = root->mesh_lists[MESH_LIST_SOFT_BODY];
  for (_node2* n = soft.First(); n; n = soft.Next(n))
    if (_mesh* mesh = AsMesh(n)) list.meshes.Append(mesh);
  _node_list& mirrors = root->mesh_lists[MESH_LIST_MIRROR];
  for (_node2* n = mirrors.First(); n; n = mirrors.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (!mesh) continue;
    if (mesh->mirror) list.mirrors.Append(mesh->mirror);
    list.meshes.Append(mesh);
  }
  _node_list& plain = root->mesh_lists[MESH_LIST_PLAIN];
  for (_node2* n = plain.First(); n; n = plain.Next(n))
    if (_mesh* mesh = AsMesh(n)) list.meshes.Append(mesh);
}

}  // namespace

_actor_ref_base::~_actor_ref_base() { Point(nullptr); }

// Pointing at the current object again does nothing. The old link is removed only if it exists,
// and only actors ever append a reference, so the cast of the old object holds. A non-actor object
// is stored but not linked, so its deletion does not reset this reference.
void _actor_ref_base::Point(_class* object) {
  if (object == object_) return;
  if (link.Linked()) static_cast<_actor3*>(object_)->references.Remove(this);
  object_ = object;
  if (_actor3* actor = AsActor(object)) actor->references.Append(this);
}

// end_frame is the current frame plus frames. For example, Start(3, v) at frame 10 gives an
// end_frame of 13.
void _frame_timer::Start(uint32_t frames, uint32_t new_value) {
  end_frame = frame_clock.frame + frames;
  value = new_value;
}

// The comparison is strict. With end_frame 13 the timer is not expired on frame 13 but is from
// frame 14, so a zero-frame timer expires on the next frame.
bool _frame_timer::Expired() const { return end_frame < frame_clock.frame; }

// ---- creation ----

_actor3::_actor3(uint32_t actor_kind, const char* actor_name, const _mat4* placement, float radius)
    : _root_node2(CT_ACTOR, actor_name) {
  kind = actor_kind;
  // A freshly made actor is its own class, so ActorIsWritten leaves it out of the save.
  class_name = name;
  influence = new _influence(this, INFLUENCE_ACTOR);
  // Must run before the radius and last_health lines, because it overwrites every parameter,
  // including slots 16 and 28.
  ResetParameters();
  // uints[8] records the frame the actor was made in.
  uints[8] = frame_clock.frame;
  floats[28] = radius;
  last_health = floats[16];
  // Only the placement replaces the translation. ResetParameters set just the rotation part to
  // identity.
  if (placement) global = *placement;
  // Its own "null_shape" until a real solid shape takes its place.
  default_shape = AddShapeNode(this, "null_shape", false, nullptr, false);
  // Comes after global is final: Init creates the body and links the influence at the actor's
  // position.
  Init();
}

_actor3::_actor3(const _actor3& source, const char* actor_name, const _mat4& placement)
    : _root_node2(source, actor_name) {
  kind = source.kind;
  target_id = source.target_id;
  // A clone copies every parameter from its source instead of taking the defaults.
  std::memcpy(floats, source.floats, sizeof floats);
  std::memcpy(uints, source.uints, sizeof uints);
  // A clone is nobody's steered actor until made so: its AI runs.
  uints[7] = 0;
  last_health = floats[16];
  class_name = source.class_name;
  influence = new _influence(this, INFLUENCE_ACTOR);
  uints[8] = frame_clock.frame;
  FinishClone(&source);
  // The placement is applied after FinishClone and before Init, so the body is created at the
  // clone's own place.
  global = placement;
  Init();
  // The script is made last, after Init. A script name starting with '*' resolves to the clone's
  // own name (see SetScriptName).
  SetScriptName(source.script_name.text);
}

// The body comes first, then the influence, which reads global and updates the transforms. Only
// then does the actor join actor_list.
void _actor3::Init() {
  CreateActorBody(this);
  UpdateInfluence();
  move_vector = Axis(0);
  actor_list.Append(this);
}

_actor3::~_actor3() {
  DeleteScript(this);
  if (user_controlled_actor == this) user_controlled_actor = nullptr;
  if (actor_in_focus == this) actor_in_focus = nullptr;
  // Others may stand on it or have resolved it as their target this frame.
  while (_actor_ref_base* r = references.First()) {
    references.Remove(r);
    r->object_ = r->cleared_;
  }
  actor_delete_queue.Remove(this);
  ForgetCarriedItem(this);
  ForgetInRenderLists(this);
  ForgetReports(this);
  // Physics is removed when the actor is active or still sits on the active list.
  if (spawn_state == SPAWN_ACTIVE || active_actor_list.Contains(this)) RemoveActorPhysics(this);
  active_actor_list.Remove(this);
  // This is the actor override of DeleteChildren, so default_shape is cleared and the body deleted
  // too.
  DeleteChildren();
  while (_inventory_entry* e = inventory.First()) {
    inventory.Remove(e);
    delete e;
  }
  while (_inventory_entry* e = spells.First()) {
    spells.Remove(e);
    delete e;
  }
  delete route;
  route = nullptr;
  delete influence;
  influence = nullptr;
  actor_list.Remove(this);
}

// Only the upper-left 3x3 of global (index c * 4 + r, column-major) is reset to identity; the
// translation in m[12..14] stays.
void _actor3::ResetParameters() {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) global.m[c * 4 + r] = c == r ? 1.0f : 0.0f;
  std::memcpy(floats, Defaults().floats, sizeof floats);
  std::memcpy(uints, Defaults().uints, sizeof uints);
}

_actor3* _actor3::CloneActor(const char* new_name, const _mat4& placement) {
  // When the load budget is exhausted, no clone is made and null is returned.
  if (!ChargeLoad(_load_cost::actors, 1)) return nullptr;
  return new _actor3(*this, new_name, placement);
}

_actor3* NewActor(uint32_t kind, const char* name) {
  // A taken name or an exhausted budget gives null. A new actor has no placement and a radius of
  // 1.
  if (NameTaken(name) || !ChargeLoad(_load_cost::actors, 1)) return nullptr;
  return new _actor3(kind, name ? name : "", nullptr, 1.0f);
}

_actor3* CloneActorByName(_actor3* source, const char* new_name, const _mat4& placement) {
  if (!source || NameTaken(new_name)) return nullptr;
  return source->CloneActor(new_name ? new_name : "", placement);
}

_actor3* CloneActorAt(_actor3* source, const char* new_name, float x, float y, float z) {
  // Column-major identity with the translation in m[12..14]. For example, CloneActorAt(s, "a", 1,
  // 2, 3) places the clone unrotated at (1, 2, 3).
  _mat4 placement = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
  return CloneActorByName(source, new_name, placement);
}

// ---- activation ----

void _actor3::Activate() {
  // The stamp is updated on every call, even for an actor that is already active.
  influence->activation_stamp = frame_clock.frame;
  // Only a template actor becomes active; active, held and dead actors stay as they are.
  if (spawn_state != SPAWN_TEMPLATE) return;
  active_actor_list.Append(this);
  spawn_state = SPAWN_ACTIVE;
  influence->active = 1;
  if (body) {
    // Restores the velocities kept in floats 8 to 10 and 12 to 14, which SyncFromPhysicsBody
    // writes.
    body->setLinearVelocity(btVector3(floats[8], floats[9], floats[10]));
    body->setAngularVelocity(btVector3(floats[12], floats[13], floats[14]));
  }
  // The body enters where the actor stands, or where the rest of the line puts it.
  QueueActorPhysics(this);
}

void _actor3::Deactivate(uint32_t new_state, bool release_lights) {
  // Light influences are unlinked before the state check, so this also happens for an actor that
  // is not active.
  if (release_lights) {
    for (_node2* n = light_list.First(); n; n = light_list.Next(n)) {
      _light2* light = AsLight(n);
      if (light && light->influence) room_graph.UnlinkInfluence(light->influence);
    }
  }
  if (spawn_state != SPAWN_ACTIVE) return;
  active_actor_list.Remove(this);
  spawn_state = new_state;
  influence->active = 0;
  RemoveActorPhysics(this);
}

void _actor3::RefreshOwner() {
  // Activates a template actor, then writes global into the body whatever the state. dirty stays
  // set until UpdateInfluence clears it.
  Activate();
  ForceSyncPhysicsBody();
  dirty = 1;
}

void _actor3::PlacementMoved() { RefreshOwner(); }

// ---- body ----

void _actor3::SyncFromPhysicsBody() {
  if (!body) return;
  // The body's transform becomes global, and its velocities are stored in floats, so Activate and
  // the save text see them.
  body->getWorldTransform().getOpenGLMatrix(global.m);
  const btVector3& v = body->getLinearVelocity();
  const btVector3& w = body->getAngularVelocity();
  floats[8] = v.x();
  floats[9] = v.y();
  floats[10] = v.z();
  floats[12] = w.x();
  floats[13] = w.y();
  floats[14] = w.z();
}

bool _actor3::SyncPhysicsBody() {
  // Only an active actor's body is written; the result tells whether it was.
  if (spawn_state != SPAWN_ACTIVE) return false;
  ForceSyncPhysicsBody();
  return true;
}

void _actor3::ForceSyncPhysicsBody() {
  if (!body) return;
  const btTransform t = BodyTransform(global);
  body->setWorldTransform(t);
  // The motion state, when there is one, gets the same transform, so it agrees with the body.
  if (body->getMotionState()) body->getMotionState()->setWorldTransform(t);
}

void _actor3::SetBodyVelocity(const _vec3& v) {
  if (body) body->setLinearVelocity(btVector3(v.x, v.y, v.z));
}

void _actor3::UpdateInfluence() {
  const _vec3 p = Position();
  // The previous forward and left points are the position plus axis 0 and plus axis 1.
  AddVec3(previous_forward_point, p, Axis(0));
  AddVec3(previous_left_point, p, Axis(1));
  // global goes into matrix slot 7 before UpdateTransforms runs.
  LoadMatrix(7, global);
  UpdateTransforms();
  UpdateRootShapes(this);
  UpdateMirrorPlanes(this);
  UpdateLightInfluences(this);
  dirty = 0;
  // The centre and radius (floats[28]) are set before the link, so the room graph sees the new
  // sphere.
  influence->centre = {p.x, p.y, p.z, 1.0f};
  influence->radius = floats[28];
  room_graph.LinkInfluence(influence);
  // The previous tetrahedron goes in with the position, the returned one is kept for the next
  // call, and ambient_cube is filled.
  probe_tetrahedron = room_graph.GetAmbientCube(static_cast<const _lightprobe_tetrahedron*>(probe_tetrahedron),
                                                ambient_cube, p);
}

// ---- scripts ----

void _actor3::SetScriptName(const char* new_name) {
  script_name.Assign(new_name ? new_name : "");
  if (script_name.Empty()) return;
  _string file("actors/");
  file.Append(script_name.text[0] == '*' ? name.text : script_name.text);
  file.Append(".lua");
  _script* made = nullptr;
  _string path("data://scripts/");
  path.Append(file);
  // The file name comes from object names: it must stay inside the data root.
  if (IsContainedDataPath(path.text, "actor script")) made = CreateScriptObject(file.text, this, "");
  if (!made) {
    engine_log("!!!error: script could not be added to actor - %s.", script_name.text);
    return;
  }
  // A different script object replaces the old one, and the old one's queued calls are dropped
  // with it. The same object coming back is kept.
  if (made != script) DeleteScript(this);
  script = made;
}

void _actor3::SetScriptFunctionName(uint32_t slot, const char* function) {
  // Slots out of range are ignored. The name is stored even when no script name is set; it is only
  // warned about.
  if (slot >= kActorSlotCount) return;
  if (script_name.Empty()) engine_log("!warning: scripts not enabled.");
  function_names[slot].Assign(function ? function : "");
}

void _actor3::ReloadScript() {
  if (script) script->Reload();
}

// Writes each non-empty slot name, then each trigger shape's name, one per line, or "no functions"
// when there are neither.
void _actor3::ListScriptFunctions(_string& text) {
  bool any = false;
  for (uint32_t i = 0; i < kActorSlotCount; ++i) {
    if (function_names[i].Empty()) continue;
    text.Append(function_names[i]);
    text.Append("\n");
    any = true;
  }
  _array<_node2*> triggers;
  CollectTriggerShapes(triggers);
  for (_node2* t : triggers) {
    text.Append(t->name);
    text.Append("\n");
    any = true;
  }
  triggers.Free();
  if (!any) text.Append("no functions");
}

void _actor3::QueueSlot(uint32_t slot) {
  // Empty slots queue nothing. The pointer into function_names is what DropScriptCalls later
  // matches.
  if (slot < kActorSlotCount && !function_names[slot].Empty()) QueueScriptCall(script, &function_names[slot]);
}

const char* _actor3::GetKindName() const {
  switch (kind) {
    case ACTOR_HUMANOID: return "humanoid";
    case ACTOR_OBJECT: return "object";
    default: return "";
  }
}

bool _actor3::GetLabelText(_string& text) const {
  // Example: name "box" with uints[11] = 2, uints[12] = 5 and uints[5] = 1, not held, gives
  // "^^^box - 2 - <orange>5<white>^^^". With uints[11] zero and uints[5] set, the label is the
  // name alone; with both zero there is no label.
  if (uints[11] != 0) {
    text.Format("%s - %u - <orange>%u<white>", name.text, uints[11], uints[12]);
  } else if (uints[5] != 0) {
    text.Assign(name);
  } else {
    return false;
  }
  if (uints[5] != 0 && spawn_state != SPAWN_HELD) {
    _string wrapped("^^^");
    wrapped.Append(text);
    wrapped.Append("^^^");
    text = wrapped;
  }
  return true;
}

// ---- user control and focus ----

void SetUserControlledActorObject(_class* object) {
  // The uints[7] flag moves from the old actor to the new one. A non-actor leaves no actor under
  // user control.
  if (user_controlled_actor) user_controlled_actor->uints[7] = 0;
  user_controlled_actor = AsActor(object);
  if (user_controlled_actor) user_controlled_actor->uints[7] = 1;
}

bool SetUserControlledActorByName(const char* name) {
  // Returns true even when no object of that name exists.
  SetUserControlledActorObject(FindClassByName(name ? name : ""));
  return true;
}

void SetActorInFocusObject(_class* object) { actor_in_focus = AsActor(object); }

bool SetActorInFocusByName(const char* name) {
  SetActorInFocusObject(FindClassByName(name ? name : ""));
  return true;
}

// ---- deletion ----

void _actor3::QueueDelete() {
  // The first phase of deletion: the actor stays allocated until FlushDeletedActors.
  actor_delete_queue.Append(this);
  if (user_controlled_actor == this) {
    uints[7] = 0;
    user_controlled_actor = nullptr;
  }
  if (actor_in_focus == this) {
    actor_in_focus = nullptr;
    // The spectator takes the actor's placement and floats[1].
    if (actor_hooks.set_spectator_placement) actor_hooks.set_spectator_placement(global, floats[1]);
  }
  // Items fall in front of the owner; its spells have no life outside it.
  while (_inventory_entry* e = inventory.First()) RemoveFromInventory(e, 1.0f);
  while (_inventory_entry* e = spells.First()) {
    _actor3* spell = e->item;
    spells.Remove(e);
    delete e;
    if (spell) {
      // Marked dead before it is queued, so ActorScriptIsSaved and ActorIsWritten leave the spell
      // out of the save.
      spell->spawn_state = SPAWN_DEAD;
      spell->QueueDelete();
    }
  }
  active_actor_list.Remove(this);
  room_graph.UnlinkInfluence(influence);
  // Body, trigger ghosts and soft bodies all leave the world.
  RemoveActorPhysics(this);
}

void _actor3::DeleteChildren() {
  _root_node2::DeleteChildren();
  // The default shape was one of the children, so its pointer is cleared before the body goes too.
  default_shape = nullptr;
  DeleteActorBody(this);
}

void FlushDeletedActors() {
  _render_list_forget_batch batch;
  // Deleting one actor may not queue another, but it does take itself off the queue.
  while (_actor3* actor = actor_delete_queue.First()) {
    // The actor is taken off the queue and its children deleted before the destructor runs.
    actor_delete_queue.Remove(actor);
    actor->DeleteChildren();
    delete actor;
  }
}

void DeleteAllActors() {
  _render_list_forget_batch batch;
  // Every actor on actor_list is deleted in list order, each one removed before its delete.
  while (_actor3* actor = actor_list.First()) {
    actor->DeleteChildren();
    actor_list.Remove(actor);
    delete actor;
  }
  user_controlled_actor = nullptr;
  actor_in_focus = nullptr;
}

_actor_list& GetActorList() { return actor_list; }

_active_actor_list& GetActiveActorList() { return active_actor_list; }

// ---- save text ----

void WriteActorParameters(const _actor3* actor, _stream* out, const char* variable, const float* base_floats,
                          const uint32_t* base_uints, bool exact) {
  const _parameter_defaults& d = Defaults();
  if (!base_floats) base_floats = d.floats;
  if (!base_uints) base_uints = d.uints;
  // Floats go in groups of four, and a group is written when any of its bits differ. For example,
  // floats[28] = 1 against the default 2 writes slots 28 to 31. -0.0 counts as different from 0.0.
  for (uint32_t i = 0; i < kActorFloatCount; i += 4) {
    if (std::memcmp(&actor->floats[i], &base_floats[i], sizeof(float) * 4) == 0) continue;
    char v[4][32];
    for (int k = 0; k < 4; ++k) {
      if (exact)
        FormatFloatExactly(v[k], sizeof v[k], actor->floats[i + k]);
      else
        LuaSnprintf(v[k], sizeof v[k], "%g", static_cast<double>(actor->floats[i + k]));
    }
    StreamPrintf(out, "SetActorf( %s, %d, %s, %s, %s, %s )\n", variable, static_cast<int>(i), v[0], v[1], v[2], v[3]);
  }
  // Uints are written one per line and printed as a signed int, so 0xFFFFFFFF appears as -1.
  for (uint32_t i = 0; i < kActorUintCount; ++i)
    if (actor->uints[i] != base_uints[i])
      StreamPrintf(out, "SetActorui( %s, %d, %d)\n", variable, static_cast<int>(i),
                   static_cast<int>(actor->uints[i]));
}

void WriteFindLine(_stream* out, const char* variable, int32_t level_entity, const char* name) {
  // An actor spawned by the level is found by its entity index, and any other object by its
  // escaped name.
  if (level_entity >= 0) {
    StreamPrintf(out, "%s = GetBSPEntityActor( %d)\n", variable, static_cast<int>(level_entity));
    return;
  }
  _string escaped;
  EscapeLuaString(escaped, name ? name : "");
  StreamPrintf(out, "%s = SearchClass( \"%s\")\n", variable, escaped.text);
}

void WriteFindLine(_stream* out, const char* variable, const _class* object) {
  const _actor3* actor = object && object->type == CT_ACTOR ? dynamic_cast<const _actor3*>(object) : nullptr;
  // Only actors spawned by the level pass an entity index. A null object is looked up by the empty
  // name.
  const int32_t entity = actor && actor->spawned_by_level ? actor->level_entity : -1;
  WriteFindLine(out, variable, entity, object ? object->name.text : "");
}

void WriteActorCloneScript(const char* clone_name, const char* class_name, const _mat4& placement, _stream* out,
                           _actor3* actor) {
  if (!actor) return;
  _string clone, cls;
  // An empty clone name is passed through, so the loader picks a name (see SavedWithoutName).
  EscapeLuaString(clone, clone_name ? clone_name : "");
  EscapeLuaString(cls, class_name ? class_name : "");
  const float* m = placement.m;
  StreamPrintf(out, "--begin clone of \"%s\"\n", cls.text);
  StreamPrintf(out, "from = SearchClass( \"%s\")\n", cls.text);
  StreamPrintf(out,
               "id0 = CloneActor( from, \"%s\", %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)\n",
               clone.text, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
               m[14], m[15]);
  WriteActorParameters(actor, out, "id0", nullptr, nullptr, false);
  actor->WriteInventory(out, "id0");
  _actor3* source = AsActor(FindClassByName(class_name ? class_name : ""));
  // A script line is written only when the class source is found and its script name differs.
  if (!actor->script_name.Empty() && source && !source->script_name.Equals(actor->script_name.text)) {
    _string escaped;
    EscapeLuaString(escaped, actor->script_name.text);
    StreamPrintf(out, "SetActorScriptName( id0, \"%s\")\n", escaped.text);
  }
  if (actor->target_id != 0) {
    WriteFindLine(out, "what", FindClass(actor->target_id));
    StreamPrintf(out, "SetActorTargetNode( id0, what)\n");
  }
  if (actor->spawn_state == SPAWN_ACTIVE) StreamPrintf(out, "ActivateSpawn( id0)\n");
  StreamPrintf(out, "--end clone of \"%s\"\n", cls.text);
}

namespace {

// Ids that an actor other than their own has as its target, while a census lives.
std::unordered_set<uint32_t>* census_targets = nullptr;

bool IsTargetOfAnotherActor(const _actor3* actor) {
  // With a census this is a set lookup. Otherwise it scans every actor, and both ways ignore an
  // actor targeting itself.
  if (census_targets) return census_targets->count(actor->id) != 0;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a != actor && a->target_id == actor->id) return true;
  return false;
}

// The loader gives such a clone a fresh name. A target keeps its own: its followers' lines name it.
bool SavedWithoutName(const _actor3* actor) {
  // Example: a free, untargeted clone named "actor_12" is saved with an empty name, because its
  // name contains "actor".
  return std::strstr(actor->name.text, "actor") && actor->spawn_state != SPAWN_HELD &&
         !IsTargetOfAnotherActor(actor);
}

using _actor_set = std::unordered_set<const _actor3*>;

// Post-order over the target chain so a target's own target is written before it.
void AppendTargetsFirst(_actor3* actor, _array<_actor3*>& targets, _actor_set& is_target, _actor_set& visiting) {
  if (is_target.count(actor)) return;
  if (!visiting.insert(actor).second) return;  // a cycle: its loop cannot be ordered
  // The walk stops at the end of the chain, at a self-target, at a held actor, at an actor already
  // placed, or at one already visited (a cycle).
  _actor3* next = actor->target_id ? AsActor(FindClass(actor->target_id)) : nullptr;
  // A loop, not recursion: a chain as long as the actor list must not exhaust the stack.
  _array<_actor3*> chain;
  chain.Append(actor);
  while (next && next != chain[chain.count - 1] && next->spawn_state != SPAWN_HELD && !is_target.count(next) &&
         visiting.insert(next).second) {
    chain.Append(next);
    next = next->target_id ? AsActor(FindClass(next->target_id)) : nullptr;
  }
  // The chain is appended in reverse, so for A -> B -> C the order is C, B, A and each target
  // comes before its follower.
  for (uint32_t i = chain.count; i-- > 0;) {
    targets.Append(chain[i]);
    is_target.insert(chain[i]);
  }
  chain.Free();
}

}  // namespace

_actor_target_census::_actor_target_census() {
  // Censuses may nest. Only the outermost builds and owns the set; inner ones neither build nor
  // delete it.
  if (census_targets) return;
  owner_ = true;
  census_targets = new std::unordered_set<uint32_t>();
  // Only ids that some actor targets, other than its own, are recorded.
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->target_id != 0 && a->target_id != a->id) census_targets->insert(a->target_id);
}

_actor_target_census::~_actor_target_census() {
  if (!owner_) return;
  delete census_targets;
  census_targets = nullptr;
}

bool ActorScriptIsSaved(_class* object) {
  _actor3* actor = AsActor(object);
  // Non-actors always count as saved and dead actors never do. Others count when they are their
  // own class or keep their own name in the save.
  if (!actor) return true;
  if (actor->spawn_state == SPAWN_DEAD) return false;
  return actor->class_name.Equals(actor->name.text) || !SavedWithoutName(actor);
}

// Plain actors (their own class) come from start-up scripts, a level's actors from its
// LoadBSP line (what changed of them is the level's to write): neither gets a clone block.
namespace {
bool ActorIsWritten(const _actor3* actor) {
  return !actor->class_name.Equals(actor->name.text) && actor->spawn_state != SPAWN_DEAD &&
         !actor->spawned_by_level;
}
}  // namespace

void _actor3::WriteScript(_stream* out) {
  if (!ActorIsWritten(this)) return;
  const bool automatic = SavedWithoutName(this);
  WriteActorCloneScript(automatic ? "" : name.text, class_name.text, global, out, this);
  _actor3* source = AsActor(FindClassByString(class_name));
  // A function name is written when it differs from the class source's. Without a source, only
  // non-empty names are written.
  for (uint32_t i = 0; i < kActorSlotCount; ++i) {
    if (source && source->function_names[i].Equals(function_names[i].text)) continue;
    if (!source && function_names[i].Empty()) continue;
    _string escaped;
    EscapeLuaString(escaped, function_names[i].text);
    StreamPrintf(out, "SetActorScriptFunctionName( id0, %d, \"%s\")\n", static_cast<int>(i), escaped.text);
  }
  WriteBoneMatrices(out, source);
}

void WriteAllActorsScript(_stream* out) {
  // The census lives for the whole save, so each SavedWithoutName check is a set lookup.
  _actor_target_census census;
  _array<_actor3*> held, targets, rest;
  _actor_set is_target, visiting;
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->spawn_state == SPAWN_HELD) held.Append(a);
  // Held actors' targets first: held actors come first in the save, so a load lists them
  // first and the next save walks the same order.
  for (int pass = 0; pass < 2; ++pass)
    for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a)) {
      if ((a->spawn_state == SPAWN_HELD) != (pass == 0)) continue;
      _actor3* t = a->target_id ? AsActor(FindClass(a->target_id)) : nullptr;
      // A held target is already written with the held actors.
      if (t && t != a && t->spawn_state != SPAWN_HELD) AppendTargetsFirst(t, targets, is_target, visiting);
    }
  visiting.clear();
  // The rest keeps list order, leaving out held actors and placed targets.
  for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a))
    if (a->spawn_state != SPAWN_HELD && !is_target.count(a)) rest.Append(a);
  // A target written after its follower (a cycle, or a held actor's target) does not exist yet
  // when the follower's line runs: that link is written once every actor exists.
  _array<_actor3*> order, deferred;
  for (_actor3* a : held) order.Append(a);
  for (_actor3* a : targets) order.Append(a);
  for (_actor3* a : rest) order.Append(a);
  std::unordered_map<const _actor3*, uint32_t> place;
  for (uint32_t i = 0; i < order.count; ++i) place.emplace(order[i], i);
  _actor_set is_deferred;
  for (uint32_t i = 0; i < order.count; ++i) {
    const _actor3* a = order[i];
    if (!ActorIsWritten(a)) continue;
    _actor3* t = a->target_id ? AsActor(FindClass(a->target_id)) : nullptr;
    const auto found = t ? place.find(t) : place.end();
    // A link is deferred when its target comes later in the order and will itself be written with
    // a name to be found by.
    if (found != place.end() && found->second > i && ActorScriptIsSaved(t) && ActorIsWritten(t)) {
      deferred.Append(order[i]);
      is_deferred.insert(order[i]);
    }
  }
  auto write = [&is_deferred, out](_actor3* a) {
    const bool defer = is_deferred.count(a) != 0;
    const uint32_t target = a->target_id;
    // A zero target_id makes WriteActorCloneScript skip the target line; the real target is put
    // back right after.
    if (defer) a->target_id = 0;
    a->WriteScript(out);
    a->target_id = target;
  };
  StreamPrintf(out, "--begin DAS\n");
  for (_actor3* a : held) write(a);
  StreamPrintf(out, "--continue DAS\n");
  for (_actor3* a : targets) write(a);
  StreamPrintf(out, "--end DAS\n");
  for (_actor3* a : rest) write(a);
  // Each deferred link is written once every actor exists, with both ends found by name.
  for (_actor3* a : deferred) {
    _string follower, target;
    EscapeLuaString(follower, a->name.text);
    EscapeLuaString(target, FindClass(a->target_id)->name.text);
    StreamPrintf(out, "id0 = SearchClass( \"%s\")\n", follower.text);
    StreamPrintf(out, "what = SearchClass( \"%s\")\n", target.text);
    StreamPrintf(out, "SetActorTargetNode( id0, what)\n");
  }
  held.Free();
  targets.Free();
  rest.Free();
  order.Free();
  deferred.Free();
}

// ---- links to the other modules ----

void CollectVisibleActor(_render_list& list, _actor3* actor) {
  // Stamps the frame the actor was last seen. An item's meshes are added only for an entry that
  // has an item and a bone.
  actor->last_visible_frame = frame_clock.frame;
  list.actors.Append(actor);
  AppendMeshes(list, actor);
  // The item in hand is drawn with its owner; the others are out of sight.
  for (_inventory_entry* e = actor->inventory.First(); e; e = actor->inventory.Next(e))
    if (e->item && actor->EntryBone(e)) AppendMeshes(list, e->item);
}

// Other modules reach actors through these hook tables, so this must run before they call through
// them.
void InstallActorHooks() {
  physics_actor_hooks.view = PhysicsView;
  script_actor_hooks.get_script = ScriptOf;
  script_actor_hooks.trigger_function = InteractFunction;
  script_actor_hooks.activate = ActivateObject;
  script_actor_hooks.kind_word = KindWord;
  script_actor_hooks.script_is_saved = ActorScriptIsSaved;
  influence_actor_hooks.collect_visible = CollectVisibleOwner;
  actor_hooks.damage = DamageActor;
}
