/*
 * Binds the actor operations to Lua: each function reads its arguments through ScriptArgs,
 * resolves actor arguments with the CT_ACTOR check, and returns the count of values it pushed, 0
 * when an argument is wrong. Setters write actor fields directly and then run the step that keeps
 * dependent state in line: placement changes go through PlacementChanged, parameter writes through
 * RefreshBodyFlags. Reads of several values copy into the shared scratch_buffer and push its
 * address, so each such result holds only until the next call that fills the buffer. The action
 * functions write only the pending torso word.
 */
#include "gameplay/actor_script_functions.h"

#include <lua5.2/lua.h>

#include <strings.h>

#include <cstring>

#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "gameplay/actor.h"
#include "gameplay/gla_import.h"
#include "gameplay/inventory.h"
#include "scene/skeletal_controller.h"
#include "world/influence.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

// Type name passed to ScriptArgs for type checks, and to ClassConflict when a named object is not
// an actor.
constexpr char kActorTag[] = "CT_ACTOR";

// Own generator of GetActorScriptParameter, so other random draws do not shift its sequence.
_random_generator script_parameter_random;

// Resolves the argument at the given position as an actor, or null when it is not one; AsActor
// adds the registry-type and dynamic_cast check on what Typed returns.
_actor3* ActorArgument(const ScriptArgs& a, int position) {
  return AsActor(a.Typed(position, CT_ACTOR, kActorTag));
}

// One actor argument and nothing else.
_actor3* SoleActor(const ScriptArgs& a) {
  if (!a.Exactly(1)) return nullptr;
  return ActorArgument(a, 1);
}

// What every placement setter does afterwards.
void PlacementChanged(_actor3* actor) {
  // The caller has already written global, so the dirty flag, the activation and the body sync all
  // see the new placement.
  actor->dirty = 1;
  actor->Activate();
  actor->SyncPhysicsBody();
}

// Writes only the pending torso word; GetActorAction reads current_actions, not this word. A
// missing or non-actor argument does nothing, and nothing is pushed in either case.
int SetTorsoAction(lua_State* L, const char* name, uint32_t action) {
  ScriptArgs a(L, name);
  _actor3* actor = SoleActor(a);
  if (actor) actor->pending_actions.torso = action;
  return 0;
}

// Shared by SetUserControlledActor and SetActorInFocus: a name or an id (0 clears).
int SetActorSlot(lua_State* L, const char* name, void (*by_object)(_class*), bool (*by_name)(const char*)) {
  ScriptArgs a(L, name);
  if (!a.Exactly(1)) return 0;
  // A string argument is taken as a name and handed to by_name; any other type is read as an
  // unsigned id.
  if (lua_type(L, 1) == LUA_TSTRING) {
    const char* text = lua_tolstring(L, 1, nullptr);
    _class* named = FindClassByName(text);
    // A name of something that is not an actor would clear the slot by mistake.
    if (!IsInvalid(named) && !AsActor(named)) {
      a.ClassConflict(1, kActorTag);
      return 0;
    }
    // It still frees the slot, but a save loaded without its player would otherwise show an
    // empty view and say nothing.
    if (IsInvalid(named)) a.NotFound(text);
    by_name(text);
    // The name path pushes 1 and the id paths push 0, whatever by_name returns.
    return PushInteger(L, 1);
  }
  uint32_t id;
  if (!a.Unsigned(1, id)) return 0;
  // Id 0 clears the slot through by_object(nullptr) without looking up an actor.
  if (id == 0) {
    by_object(nullptr);
    return PushInteger(L, 0);
  }
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  by_object(actor);
  return PushInteger(L, 0);
}

// index and count of a parameter range; both non-negative and ending inside the table.
bool RangeArguments(const ScriptArgs& a, uint32_t table_size, int32_t& index, int32_t& count) {
  if (!a.Integer(2, index) || !a.Integer(3, count)) return false;
  // The sum is taken in 64 bits, so a large index plus count cannot wrap past the check. With the
  // 256 floats, index 250 and count 6 end at 256 and pass, while count 7 fails. A count of 0
  // passes and copies nothing.
  if (index < 0 || count < 0 || static_cast<int64_t>(index) + count > table_size) {
    a.InvalidArgument(2);
    return false;
  }
  return true;
}

_room_graph_node* FirstLinkedRoom(const _actor3* actor) {
  // Only the first room link is used; an actor with no influence or no links yields null, and the
  // searches then push 0.
  if (!actor->influence || actor->influence->room_links.count == 0) return nullptr;
  return actor->influence->room_links[0]->room;
}

}  // namespace

namespace script {

// ---- control and focus ----

int IsActorUserControlled(lua_State* L) {
  ScriptArgs a(L, "IsActorUserControlled");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  return PushUnsigned(L, actor == user_controlled_actor ? 1u : 0u);
}

int SetUserControlledActor(lua_State* L) {
  return SetActorSlot(L, "SetUserControlledActor", SetUserControlledActorObject, SetUserControlledActorByName);
}

int SetActorInFocus(lua_State* L) {
  return SetActorSlot(L, "SetActorInFocus", SetActorInFocusObject, SetActorInFocusByName);
}

// ---- creation and lifetime ----

int CreateActor(lua_State* L) {
  ScriptArgs a(L, "CreateActor");
  if (!a.Exactly(2)) return 0;
  const char* keyword;
  const char* name;
  if (!a.Text(1, keyword) || !a.Text(2, name)) return 0;
  static const struct {
    const char* keyword;
    uint32_t kind;
  } kinds[] = {{"humanoid", ACTOR_HUMANOID}, {"brute", ACTOR_BRUTE}, {"walker", ACTOR_WALKER}, {"object", ACTOR_OBJECT}};
  for (const auto& k : kinds) {
    if (std::strcmp(keyword, k.keyword) != 0) continue;
    _actor3* actor = NewActor(k.kind, name);
    return PushId(L, actor ? actor->id : 0u);
  }
  a.InvalidArgument(3);
  return 0;
}

int CloneActor(lua_State* L) {
  ScriptArgs a(L, "CloneActor");
  if (!a.AtLeast(5)) return 0;
  _actor3* source = ActorArgument(a, 1);
  const char* name;
  if (!source || !a.Text(2, name)) return 0;
  _actor3* clone = nullptr;
  // Five arguments give a position (actor, name, x, y, z) and eighteen give a full 16-float
  // placement; any other count from five up pushes id 0.
  if (a.Count() == 5) {
    float x, y, z;
    if (!a.Float(3, x) || !a.Float(4, y) || !a.Float(5, z)) return 0;
    clone = CloneActorAt(source, name, x, y, z);
  } else if (a.Count() == 18) {
    _mat4 placement;
    for (int i = 0; i < 16; ++i)
      if (!a.Float(3 + i, placement.m[i])) return 0;
    clone = CloneActorByName(source, name, placement);
  }
  return PushId(L, clone ? clone->id : 0u);
}

int DeleteActor(lua_State* L) {
  ScriptArgs a(L, "DeleteActor");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  // The actor goes in its next update.
  actor->uints[6] = 1;
  // Activating lets an inactive actor still reach the update that acts on the flag.
  actor->Activate();
  return 0;
}

int ActivateSpawn(lua_State* L) {
  ScriptArgs a(L, "ActivateSpawn");
  _actor3* actor = SoleActor(a);
  if (actor) actor->Activate();
  return 0;
}

int DeactivateSpawn(lua_State* L) {
  ScriptArgs a(L, "DeactivateSpawn");
  _actor3* actor = SoleActor(a);
  // Returns the actor to the template spawn state with release_lights false.
  if (actor) actor->Deactivate(SPAWN_TEMPLATE, false);
  return 0;
}

int DeleteActorAllMeshes(lua_State* L) {
  ScriptArgs a(L, "DeleteActorAllMeshes");
  if (!a.Exactly(1)) return 0;
  // Any node argument is accepted here, not only actors.
  _node2* node = static_cast<_node2*>(a.Node(1));
  if (node) node->DeleteMeshesAndShapes(true, false);
  return 0;
}

// ---- parameters ----

int SetActorf(lua_State* L) {
  ScriptArgs a(L, "SetActorf");
  if (!a.AtLeast(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t index;
  if (!actor || !a.Integer(2, index)) return 0;
  const int32_t values = a.Count() - 2;
  // values is at least 1 because AtLeast(3) passed. The 64-bit sum guards the end of the table, so
  // index 254 with three values (ending at 257, past 256) is rejected.
  if (index < 0 || static_cast<int64_t>(index) + values > kActorFloatCount) {
    a.InvalidArgument(2);
    return 0;
  }
  // All values are read into a local copy first, so a bad value in the middle returns before any
  // float of the actor changes.
  float read[kActorFloatCount];
  for (int32_t i = 0; i < values; ++i)
    if (!a.Float(3 + i, read[i])) return 0;
  for (int32_t i = 0; i < values; ++i) actor->floats[index + i] = read[i];
  RefreshBodyFlags(actor);
  return 0;
}

int SetActorui(lua_State* L) {
  ScriptArgs a(L, "SetActorui");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t index;
  uint32_t value;
  // Index limits the parameter to 0..63, and exactly one value is written per call, unlike
  // SetActorf.
  if (!actor || !a.Index(2, 0, kActorUintCount - 1, index) || !a.Unsigned(3, value)) return 0;
  actor->uints[index] = value;
  RefreshBodyFlags(actor);
  return 0;
}

int GetActorf(lua_State* L) {
  ScriptArgs a(L, "GetActorf");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t index, count;
  if (!actor || !RangeArguments(a, kActorFloatCount, index, count)) return 0;
  std::memcpy(scratch_buffer, &actor->floats[index], sizeof(float) * count);
  return PushAddress(L, scratch_buffer);
}

int GetActorui(lua_State* L) {
  ScriptArgs a(L, "GetActorui");
  if (!a.AtLeast(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  // Two arguments push one value directly; three copy a range through scratch_buffer, as GetActorf
  // does.
  if (a.Count() == 2) {
    int32_t index;
    if (!a.Index(2, 0, kActorUintCount - 1, index)) return 0;
    return PushUnsigned(L, actor->uints[index]);
  }
  int32_t index, count;
  if (!RangeArguments(a, kActorUintCount, index, count)) return 0;
  std::memcpy(scratch_buffer, &actor->uints[index], sizeof(uint32_t) * count);
  return PushAddress(L, scratch_buffer);
}

int GetActorScriptParameterf(lua_State* L) {
  ScriptArgs a(L, "GetActorScriptParameterf");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t index;
  if (!actor || !a.Index(2, 0, kActorFloatCount - 1, index)) return 0;
  return PushNumber(L, actor->floats[index]);
}

int GetActorScriptParameter(lua_State* L) {
  ScriptArgs a(L, "GetActorScriptParameter");
  if (!a.Exactly(2)) return 0;
  if (!ActorArgument(a, 1)) return 0;
  return PushNumber(L, script_parameter_random.Unit());
}

int GetActorHealth(lua_State* L) {
  ScriptArgs a(L, "GetActorHealth");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  return PushNumber(L, actor->floats[16]);
}

int GetActorAction(lua_State* L) {
  ScriptArgs a(L, "GetActorAction");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t which;
  if (!actor || !a.Integer(2, which)) return 0;
  const _actor_actions& current = actor->current_actions;
  // 1, 2 and 3 select the leg, torso and reserved words; 0 and every other value return the flags
  // word.
  switch (which) {
    case 1: return PushUnsigned(L, current.leg);
    case 2: return PushUnsigned(L, current.torso);
    case 3: return PushUnsigned(L, current.reserved);
    default: return PushUnsigned(L, current.flags);
  }
}

// ---- placement ----

int GetActorPosition(lua_State* L) {
  ScriptArgs a(L, "GetActorPosition");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t component;
  if (!actor || !a.Index(2, 0, 2, component)) return 0;
  // Components 0 to 2 read the translation column m[12..14] of the global matrix.
  return PushNumber(L, actor->global.m[12 + component]);
}

int GetActorMatrix(lua_State* L) {
  ScriptArgs a(L, "GetActorMatrix");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  std::memcpy(scratch_buffer, actor->global.m, sizeof actor->global.m);
  return PushAddress(L, scratch_buffer);
}

int SetActorPosition(lua_State* L) {
  ScriptArgs a(L, "SetActorPosition");
  if (!a.Exactly(4)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  float p[3];
  if (!actor || !a.Float(2, p[0]) || !a.Float(3, p[1]) || !a.Float(4, p[2])) return 0;
  actor->global.m[12] = p[0];
  actor->global.m[13] = p[1];
  actor->global.m[14] = p[2];
  PlacementChanged(actor);
  // Beyond the shared placement steps, this setter recentres the actor's influence sphere at the
  // new point with radius floats[28] and relinks it to the rooms it touches. The other placement
  // setters leave the influence as it was.
  actor->influence->centre = {p[0], p[1], p[2], 1.0f};
  actor->influence->radius = actor->floats[28];
  room_graph.LinkInfluence(actor->influence);
  return 0;
}

int SetActorMatrix(lua_State* L) {
  ScriptArgs a(L, "SetActorMatrix");
  if (!a.Exactly(17)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  _mat4 m;
  for (int i = 0; i < 16; ++i)
    if (!a.Float(2 + i, m.m[i])) return 0;
  // The whole global matrix is replaced, orientation and scale included, with no normalising of
  // its values.
  actor->global = m;
  PlacementChanged(actor);
  return 0;
}

int SetActorOrientationFromEuler(lua_State* L) {
  ScriptArgs a(L, "SetActorOrientationFromEuler");
  if (!a.Exactly(4)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  _vec3 angles;
  if (!actor || !a.Float(2, angles.x) || !a.Float(3, angles.y) || !a.Float(4, angles.z)) return 0;
  actor->SetPlacement(nullptr, &angles);
  PlacementChanged(actor);
  return 0;
}

int MoveActorAlongAxis(lua_State* L) {
  ScriptArgs a(L, "MoveActorAlongAxis");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t axis;
  float distance;
  if (!actor || !a.Index(2, 0, 2, axis) || !a.Float(3, distance)) return 0;
  // Axis(axis) is a column of the global matrix, so the move follows the actor's own orientation:
  // axis 0 with distance 2 adds twice that column to the translation.
  const _vec3 along = actor->Axis(axis);
  actor->global.m[12] += along.x * distance;
  actor->global.m[13] += along.y * distance;
  actor->global.m[14] += along.z * distance;
  PlacementChanged(actor);
  return 0;
}

int MoveActorAlongAxisGlobal(lua_State* L) {
  ScriptArgs a(L, "MoveActorAlongAxisGlobal");
  if (!a.Exactly(4)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  float d[3];
  if (!actor || !a.Float(2, d[0]) || !a.Float(3, d[1]) || !a.Float(4, d[2])) return 0;
  // The offset is added in world coordinates, whatever the actor's orientation.
  for (int i = 0; i < 3; ++i) actor->global.m[12 + i] += d[i];
  PlacementChanged(actor);
  return 0;
}

int RotateActorAroundAxis(lua_State* L) {
  ScriptArgs a(L, "RotateActorAroundAxis");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t axis;
  float degrees;
  if (!actor || !a.Index(2, 0, 2, axis) || !a.Float(3, degrees)) return 0;
  // Stack 7 is pushed and popped around the rotation, so its previous matrix is restored for other
  // users; only the rotated copy is read back into global.
  PushMatrix(7);
  LoadMatrix(7, actor->global);
  Rotate(7, degrees, axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
  GetMatrix(7, actor->global);
  PopMatrix(7);
  PlacementChanged(actor);
  return 0;
}

// ---- scripts ----

int SetActorScriptName(lua_State* L) {
  ScriptArgs a(L, "SetActorScriptName");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(2, name)) return 0;
  actor->SetScriptName(name);
  return 0;
}

int SetActorScriptFunctionName(lua_State* L) {
  ScriptArgs a(L, "SetActorScriptFunctionName");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t slot;
  const char* name;
  if (!actor || !a.Index(2, 0, kActorSlotCount - 1, slot) || !a.Text(3, name)) return 0;
  actor->SetScriptFunctionName(static_cast<uint32_t>(slot), name);
  return 0;
}

int GetActorScriptName(lua_State* L) {
  ScriptArgs a(L, "GetActorScriptName");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  // An unset name (null text) is returned as an empty string, so a found actor always yields a
  // string.
  return PushText(L, actor->script_name.text ? actor->script_name.text : "");
}

int GetActorScriptFunctionName(lua_State* L) {
  ScriptArgs a(L, "GetActorScriptFunctionName");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t slot;
  if (!actor || !a.Index(2, 0, kActorSlotCount - 1, slot)) return 0;
  const _string& name = actor->function_names[slot];
  return PushText(L, name.text ? name.text : "");
}

int ReloadActorScript(lua_State* L) {
  ScriptArgs a(L, "ReloadActorScript");
  _actor3* actor = SoleActor(a);
  if (actor) actor->ReloadScript();
  return 0;
}

// ---- actions ----

int ActorUse(lua_State* L) { return SetTorsoAction(L, "ActorUse", 3); }
int ActorThrow(lua_State* L) { return SetTorsoAction(L, "ActorThrow", 6); }
int ActorPick(lua_State* L) { return SetTorsoAction(L, "ActorPick", 4); }
int ActorIdleTyping(lua_State* L) { return SetTorsoAction(L, "ActorIdleTyping", 8); }
int ActorMelee(lua_State* L) { return SetTorsoAction(L, "ActorMelee", 10); }

int ActorGotoTargetNode(lua_State* L) {
  ScriptArgs a(L, "ActorGotoTargetNode");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  double run;
  if (!actor || !a.Double(2, run)) return 0;
  // Any non-zero number means run. The waypoint radius 0.4 and the replan distance 1.0 are fixed
  // here, and the method's result is pushed as is.
  return PushInteger(L, actor->GotoTargetNode(run != 0.0, 0.4f, 1.0f));
}

// ---- targets and searches ----

int SetActorTargetNode(lua_State* L) {
  ScriptArgs a(L, "SetActorTargetNode");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  const _class* target = a.Object(2);
  // Types above 7 are not scene nodes (the unknown-id sentinel among them): no target.
  actor->target_id = target->type <= 7 ? target->id : 0u;
  return 0;
}

int GetActorTargetNode(lua_State* L) {
  ScriptArgs a(L, "GetActorTargetNode");
  _actor3* actor = SoleActor(a);
  if (!actor) return 0;
  return PushId(L, actor->target_id);
}

int SearchActorNode(lua_State* L) {
  ScriptArgs a(L, "SearchActorNode");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(2, name)) return 0;
  // The child is looked up by the actor's name and the given child name; a null or invalid result
  // pushes 0.
  const _class* found = FindChildClass(actor->name.text, name);
  return PushId(L, found && !IsInvalid(found) ? found->id : 0u);
}

int CanActorSeeNode(lua_State* L) {
  ScriptArgs a(L, "CanActorSeeNode");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  const _node2* node = static_cast<const _node2*>(a.Node(2));
  if (!node) return 0;
  return PushUnsigned(L, actor->CanSee(node, 0.45f) ? 1u : 0u);
}

int SearchActorNearestRoomGraphNode(lua_State* L) {
  ScriptArgs a(L, "SearchActorNearestRoomGraphNode");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  int32_t backwards;
  const char* name;
  if (!actor || !a.Integer(2, backwards) || !a.Text(3, name)) return 0;
  _vec3 direction = actor->Axis(0);
  // The search direction is the actor's axis 0, reversed when backwards is non-zero.
  if (backwards != 0) direction = {-direction.x, -direction.y, -direction.z};
  _room_graph_node* room = FirstLinkedRoom(actor);
  const _node2* found = room ? room_graph.SearchNearestNode(room, direction, name) : nullptr;
  return PushId(L, found ? found->id : 0u);
}

int SearchActorNearestActor(lua_State* L) {
  ScriptArgs a(L, "SearchActorNearestActor");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(3, name)) return 0;
  _room_graph_node* room = FirstLinkedRoom(actor);
  const _class* found = room ? room_graph.SearchNearestActor(room, nullptr, name) : nullptr;
  return PushId(L, found && !IsInvalid(found) ? found->id : 0u);
}

// ---- inventory, damage and spells ----

int AddActorToActorInventory(lua_State* L) {
  ScriptArgs a(L, "AddActorToActorInventory");
  if (!a.Exactly(2)) return 0;
  _actor3* owner = ActorArgument(a, 1);
  // The item argument is resolved only after the owner has resolved.
  _actor3* item = owner ? ActorArgument(a, 2) : nullptr;
  if (item) owner->AddItem(item);
  return 0;
}

int RemoveActorFromActorInventory(lua_State* L) {
  ScriptArgs a(L, "RemoveActorFromActorInventory");
  if (!a.Exactly(2)) return 0;
  _actor3* owner = ActorArgument(a, 1);
  _actor3* item = owner ? ActorArgument(a, 2) : nullptr;
  if (!item) return 0;
  // An item that the owner does not carry is ignored; a carried one is removed with distance 0.
  if (_inventory_entry* entry = owner->FindInventoryEntry(item)) owner->RemoveFromInventory(entry, 0.0f);
  return 0;
}

int SearchInventory(lua_State* L) {
  ScriptArgs a(L, "SearchInventory");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(2, name)) return 0;
  const _inventory_entry* entry = actor->FindInventoryByName(name);
  return PushId(L, entry && entry->item ? entry->item->id : 0u);
}

int ActorBeingDamaged(lua_State* L) {
  ScriptArgs a(L, "ActorBeingDamaged");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  _actor3* damager = actor ? ActorArgument(a, 2) : nullptr;
  float amount;
  if (!damager || !a.Float(3, amount)) return 0;
  // A null shape makes Damage use the actor's first solid shape, and hit index 0 is passed.
  actor->Damage(damager, nullptr, amount, 0);
  return 0;
}

int AddSpellToActor(lua_State* L) {
  ScriptArgs a(L, "AddSpellToActor");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(2, name)) return 0;
  ::AddSpellToActor(actor, name);
  return PushText(L, name);
}


int ActorHasBeenDamaged(lua_State* L) {
  ScriptArgs a(L, "ActorHasBeenDamaged");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  if (!actor) return 0;
  return PushUnsigned(L, actor->Damaged() ? 1u : 0u);
}

int ActorHeal(lua_State* L) {
  ScriptArgs a(L, "ActorHeal");
  if (!a.Exactly(3)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  float amount, maximum;
  if (!actor || !a.Float(2, amount) || !a.Float(3, maximum)) return 0;
  float& health = actor->floats[16];
  // Health rises by at most the gap to maximum and is never lowered. For example, health 70 with
  // amount 50 and maximum 100 gains 30 and reaches 100; health already at or above maximum stays
  // unchanged.
  if (health < maximum) health += amount < maximum - health ? amount : maximum - health;
  return 0;
}

// ---- animation ----

int AddSkeletalControllerToActor(lua_State* L) {
  ScriptArgs a(L, "AddSkeletalControllerToActor");
  if (!a.Exactly(2)) return 0;
  _actor3* actor = ActorArgument(a, 1);
  const char* name;
  if (!actor || !a.Text(2, name)) return 0;
  LoadSkeletalControllerFile(actor, name);
  // The actor's id is pushed whether or not the controller file loaded.
  return PushId(L, actor->id);
}

int ImportSkeletalController(lua_State* L) {
  ScriptArgs a(L, "ImportSkeletalController");
  if (!a.Exactly(2)) return 0;
  const char* file;
  if (!a.Text(1, file)) return 0;
  // The extension is the text from the last dot; a file name without a dot is rejected before the
  // scale is read.
  const char* extension = std::strrchr(file, '.');
  if (!extension) {
    a.InvalidArgument(1);
    return 0;
  }
  float scale;
  if (!a.Float(2, scale)) return 0;
  // The comparison ignores case, so ".GLA" also imports; any other extension does nothing and
  // pushes nothing.
  if (strcasecmp(extension, ".gla") == 0) ImportGLASkeleton(file, scale);
  return 0;
}

}  // namespace script
