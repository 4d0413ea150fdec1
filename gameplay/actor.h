// Actors: anything in the world that acts or can be carried (humanoids, creatures, vehicles,
// items, spells). An actor is a root of the scene tree with two parameter tables that scripts
// read and write by index, a Lua script with 64 named function slots, a rigid body, a link to
// the rooms it touches, the pending and current actions and the working state of its AI.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"
#include "core/actor_actions.h"
#include "scene/node.h"

class _script;
class _shape2;
class _nav_path;
class _stream;
class btRigidBody;
struct _influence;
struct _render_list;

enum _actor_kind : uint32_t {
  ACTOR_HUMANOID = 1,
  ACTOR_OBJECT = 4,
  ACTOR_BRUTE = 8,
  ACTOR_WALKER = 16,
};

enum _spawn_state : uint32_t {
  SPAWN_TEMPLATE = 0,
  SPAWN_ACTIVE = 1,
  SPAWN_HELD = 2,
  SPAWN_DEAD = 3,
};

enum _ai_state : uint32_t {
  AI_SCRIPTED = 0,
  AI_CHASE = 1,
  AI_WANDER = 2,
  AI_IDLE = 3,
  AI_HEAL = 4,
};

constexpr uint32_t kActorFloatCount = 256;
constexpr uint32_t kActorUintCount = 64;
constexpr uint32_t kActorSlotCount = 64;
constexpr uint32_t kSightingCount = 120;
constexpr uint32_t kFrameTimerCount = 128;
constexpr uint32_t kActionWords = 4;

// Per-actor timer counted in frames.
struct _frame_timer {
  uint32_t value = 0;
  uint32_t end_frame = 0;

  void Start(uint32_t frames, uint32_t new_value);
  void Clear() { end_frame = 0; }
  // A cleared timer is expired from frame 1 on.
  bool Expired() const;
};

// The four action words: flags, leg action, torso action and a word that is only copied.
struct _actor_actions {
  uint32_t flags = 0;
  uint32_t leg = 0;
  uint32_t torso = 0;
  uint32_t reserved = 0;
};

class _actor3;

// One carried item or spell; the list owns the entry, not the item. The attach bone is kept by
// id: a script may delete the bone node while the item hangs on it. The item lists the entries
// that hold it, so its deletion finds them without a walk over every actor; deleting an entry
// takes it off that list.
struct _inventory_entry {
  _link link;       // in the owner's inventory or spell list
  _link item_link;  // in the item's carriers
  uint32_t bone_id = 0;  // attach bone node of the owner, or 0
  _actor3* item = nullptr;
  _intrusive_list<_inventory_entry, &_inventory_entry::link>* list = nullptr;  // the list holding it

  _inventory_entry() = default;
  _inventory_entry(const _inventory_entry&) = delete;
  _inventory_entry& operator=(const _inventory_entry&) = delete;
  ~_inventory_entry();
};
using _inventory_list = _intrusive_list<_inventory_entry, &_inventory_entry::link>;
using _carrier_list = _intrusive_list<_inventory_entry, &_inventory_entry::item_link>;

// A pointer that the actor it points at resets when that actor is deleted (to null, or to the
// invalid object for a target). The actor lists the references to it, so its deletion visits
// those alone instead of every actor. A reference to anything but an actor keeps no link.
class _actor_ref_base {
public:
  _link link;  // in the references of the actor pointed at
  _actor_ref_base(const _actor_ref_base&) = delete;
  _actor_ref_base& operator=(const _actor_ref_base&) = delete;

protected:
  explicit _actor_ref_base(_class* cleared) : cleared_(cleared) {}
  ~_actor_ref_base();
  void Point(_class* object);
  _class* object_ = nullptr;

private:
  friend class _actor3;
  _class* cleared_;
};

template <class T>
class _actor_ref : public _actor_ref_base {
public:
  explicit _actor_ref(T* cleared = nullptr) : _actor_ref_base(cleared) {}
  _actor_ref& operator=(T* object) {
    Point(object);
    return *this;
  }
  operator T*() const { return static_cast<T*>(object_); }
  T* operator->() const { return static_cast<T*>(object_); }
};
using _actor_ref_list = _intrusive_list<_actor_ref_base, &_actor_ref_base::link>;

// One record of the sighting history. The seen actor is kept by id, so a record never points
// at an actor that has gone.
struct _sighting {
  uint32_t actor_id = 0;
  _vec3 position = {0.0f, 0.0f, 0.0f};
};

class _actor3 : public _root_node2 {
public:
  _link actor_link;   // in actor_list
  _link active_link;  // in active_actor_list while active
  _link delete_link;  // in actor_delete_queue while queued
  float floats[kActorFloatCount];
  uint32_t uints[kActorUintCount];
  _string script_name;
  _string function_names[kActorSlotCount];
  _string class_name;
  uint32_t kind = ACTOR_HUMANOID;
  uint32_t spawn_state = SPAWN_TEMPLATE;
  _vec3 previous_forward_point = {0.0f, 0.0f, 0.0f};
  _vec3 previous_left_point = {0.0f, 0.0f, 0.0f};
  _inventory_list inventory;
  _inventory_list spells;
  _carrier_list carriers;      // the entries of other actors' lists that hold this one
  _actor_ref_list references;  // the references that point at this one
  uint8_t jumped = 0;
  uint8_t jump_latch = 0;
  btRigidBody* body = nullptr;
  _script* script = nullptr;  // owned; goes with the actor
  uint32_t target_id = 0;
  _mat4 planned_target_placement = {};
  _nav_path* route = nullptr;  // owned
  _influence* influence = nullptr;  // owned
  uint32_t last_damage_frame = 0xFFFFFFFFu;
  uint32_t damager_id = 0;  // by id: the damager may go before this actor
  _vec3 move_vector = {0.0f, 0.0f, 0.0f};
  _actor_actions current_actions;
  _actor_actions pending_actions;
  _actor_ref<_class> target_actor{&invalid_class};  // resolved each update; invalid_class when the id is unknown
  float target_distance = 128.0f;
  _sighting sightings[kSightingCount];  // oldest first
  _actor_ref<_actor3> stood_upon;       // this frame's platform; cleared when it is deleted
  _vec3 aim_point = {0.0f, 0.0f, 0.0f};
  float last_health = 100.0f;
  uint32_t last_visible_frame = 0;
  // The light-probe tetrahedron the actor was last found in (the next lookup's hint) and the
  // ambient cube interpolated there (+X, -X, +Y, -Y, +Z, -Z).
  const void* probe_tetrahedron = nullptr;
  _vec4 ambient_cube[6] = {};
  _frame_timer timers[kFrameTimerCount];
  // Clips chosen by the latest update for the leg (0) and torso (1) layers.
  uint32_t clips[2] = {0, 0};
  // Made from a level's entities: the next level's load removes it, and a save writes only what
  // changed since the level's line made it (clones do not inherit the mark).
  bool spawned_by_level = false;
  // The number of the entity that made it, in the order of the level's entity list; -1 for
  // actors no entity made (cobwebs, and everything not spawned by a level).
  int32_t level_entity = -1;

  _actor3(uint32_t kind, const char* name, const _mat4* placement, float radius);
  _actor3(const _actor3& source, const char* name, const _mat4& placement);
  ~_actor3() override;

  void WriteScript(_stream* out) override;
  void RefreshOwner() override;
  void PlacementMoved() override;

  void ResetParameters();
  _actor3* CloneActor(const char* new_name, const _mat4& placement);

  void Activate();
  void Deactivate(uint32_t new_state, bool release_lights);

  void SyncFromPhysicsBody();
  bool SyncPhysicsBody();
  void ForceSyncPhysicsBody();
  void SetBodyVelocity(const _vec3& v);
  void UpdateInfluence();

  void SetScriptName(const char* name);
  void SetScriptFunctionName(uint32_t slot, const char* name);
  void ReloadScript();
  void ListScriptFunctions(_string& text);
  const char* GetKindName() const;
  bool GetLabelText(_string& text) const;

  void QueueDelete();
  void DeleteChildren();

  // Per-frame update (actor_update.cpp); true when the actor is active afterwards.
  bool Update();
  void ComputeMoveVector();
  void StepActions();
  void StepAI();
  void ComputeCameraView(_mat4& pitched, _vec3& look_at, _vec3& camera);
  int32_t GotoTargetNode(bool run, float waypoint_radius, float replan_distance);
  int32_t FollowPath(bool run, float radius);
  bool IsInFront(const _node2* other, float threshold) const;
  bool CanSee(const _node2* other, float threshold);
  _shape2* LookAhead(bool spread);

  // Inventory, weapons and spells (inventory.cpp).
  void AddItem(_actor3* item);
  void AddToInventory(_actor3* item, const char* bone_name);
  void AddSpell(_actor3* spell);
  void RemoveFromInventory(_inventory_entry* entry, float distance);
  void CycleList(_inventory_list& list);
  // Moves an entry to the end of its list; its bone passes to the first entry when that has none.
  void MoveToEnd(_inventory_list& list, _inventory_entry* entry);
  // Null when the item is not carried / no item has the name.
  _inventory_entry* FindInventoryEntry(const _actor3* item);
  _inventory_entry* FindInventoryByName(const char* item_name);
  _actor3* FindArmedItem();
  // The entry's attach bone while it still is a node of this actor; a bone that went is dropped.
  _node2* EntryBone(_inventory_entry* entry);
  // Held by an actor without a bone: it is wherever its holder is.
  bool HeldWithoutBone() const;
  static void FireWeapon(_actor3* item, _actor3* owner, const _vec3& aim);
  static void CastSpell(_actor3* spell, _actor3* caster, const _vec3& hand, const _vec3& aim);
  // Damage through the hit factor of a shape (the first solid shape when null).
  void Damage(_actor3* damager, _shape2* shape, float amount, int32_t hit_index);
  bool IsBeingDamaged() const { return Damaged(); }
  void WriteInventory(_stream* out, const char* variable);
  // The item branches of the pending torso action.
  void PickUp();
  void UseFirstItem();
  void ThrowFirstItem();
  void ShootFirstItem();
  void CastFirstSpell();
  // Update: dead items drop, items on bones follow them.
  void StepHeldItems();

  _vec3 Position() const { return {global.m[12], global.m[13], global.m[14]}; }
  _vec3 Axis(int axis) const { return {global.m[axis * 4], global.m[axis * 4 + 1], global.m[axis * 4 + 2]}; }
  // Queues the function of a slot through the actor's script (nothing when the slot is empty).
  void QueueSlot(uint32_t slot);
  bool Damaged() const;

private:
  void Init();
  void ShiftSightings();
  void StepHumanoidChase();
  void StepBruteCatch();
  void Weave();
};

using _actor_list = _intrusive_list<_actor3, &_actor3::actor_link>;
using _active_actor_list = _intrusive_list<_actor3, &_actor3::active_link>;
using _actor_delete_queue = _intrusive_list<_actor3, &_actor3::delete_link>;

extern _actor_list actor_list;
extern _active_actor_list active_actor_list;
extern _actor_delete_queue actor_delete_queue;
extern _actor3* user_controlled_actor;
extern _actor3* actor_in_focus;

// Services of other modules that the actor code calls; each stays null until its module is
// built, and the actor then goes without that step.
struct _actor_hooks {
  // The free camera takes the placement and pitch of a deleted actor in focus (engine).
  void (*set_spectator_placement)(const _mat4& placement, float pitch) = nullptr;
  // Damage taken at a shape from another actor (filled with _actor3::Damage).
  void (*damage)(_actor3* actor, float amount, _actor3* from, _shape2* shape, int32_t hit_index) = nullptr;
  // Skeletal controller: a clip of non-zero priority is ramping.
  bool (*controller_busy)(_actor3* actor) = nullptr;
  // Whether the latest clip of a layer has ended (true without a controller).
  bool (*clip_ended)(_actor3* actor, int32_t layer) = nullptr;
  // Plays the chosen leg and torso clips, steps the controller and aims the bones.
  void (*animate)(_actor3* actor, bool run) = nullptr;
};
extern _actor_hooks actor_hooks;

// The actor behind a registry entry, or null.
inline _actor3* AsActor(_class* object) {
  return object && object->type == CT_ACTOR ? dynamic_cast<_actor3*>(object) : nullptr;
}

_actor3* NewActor(uint32_t kind, const char* name);
_actor3* CloneActorByName(_actor3* source, const char* new_name, const _mat4& placement);
_actor3* CloneActorAt(_actor3* source, const char* new_name, float x, float y, float z);

void SetUserControlledActorObject(_class* actor);
bool SetUserControlledActorByName(const char* name);
void SetActorInFocusObject(_class* actor);
bool SetActorInFocusByName(const char* name);

void FlushDeletedActors();
void DeleteAllActors();
_actor_list& GetActorList();
_active_actor_list& GetActiveActorList();

void WriteActorCloneScript(const char* clone_name, const char* class_name, const _mat4& placement, _stream* out,
                           _actor3* actor);
// "SetActorf" for each group of four floats with a value that differs from base_floats and
// "SetActorui" for each unsigned parameter that differs from base_uints (null: the defaults),
// on the actor in the Lua variable. exact: each float in as many digits as read back as itself.
void WriteActorParameters(const _actor3* actor, _stream* out, const char* variable, const float* base_floats,
                          const uint32_t* base_uints, bool exact);
// "<variable> = ..." that finds the object again when the save runs: an actor a level's entity
// made by that entity's number (clones of the template have automatic names), anything else by
// its name.
void WriteFindLine(_stream* out, const char* variable, const _class* object);
void WriteFindLine(_stream* out, const char* variable, int32_t level_entity, const char* name);
void WriteAllActorsScript(_stream* out);
// While one lives (a save), whether an actor is another's target is answered from one count of
// every actor's target instead of a walk per actor. The targets must not change meanwhile.
class _actor_target_census {
public:
  _actor_target_census();
  ~_actor_target_census();
  _actor_target_census(const _actor_target_census&) = delete;
  _actor_target_census& operator=(const _actor_target_census&) = delete;

private:
  bool owner_ = false;  // the outermost census
};
// False when the save script would not recreate the actor under the name its script carries.
bool ActorScriptIsSaved(_class* actor);

// Fills the hook records through which the script layer, the physics glue and the visibility
// pass reach actors.
void InstallActorHooks();

// The actor branch of a visibility pass: the actor, its meshes (soft bodies, mirrors, plain).
void CollectVisibleActor(_render_list& list, _actor3* actor);
