// Items and spells carried by actors: taking, dropping and rotating them, the item actions of
// the torso, damage through the hit factors of shapes, and the spell actors.
#include "gameplay/inventory.h"

#include <cmath>
#include <cstring>

#include "core/engine_globals.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "world/influence.h"
#include "world/physics.h"
#include "world/room_graph.h"

uint64_t inventory_entry_steps = 0;

namespace {

constexpr uint32_t kCarryDepth = 64;

_vec3 NodePosition(const _node2* node) { return {node->global.m[12], node->global.m[13], node->global.m[14]}; }

// Whether item is in carrier's lists, or in the lists of what carrier carries.
bool Carries(const _actor3* carrier, const _actor3* item, uint32_t depth) {
  if (depth == 0) return true;  // deeper than any real chain: treat as a loop
  for (const _inventory_list* list : {&carrier->inventory, &carrier->spells})
    for (_inventory_entry* e = list->First(); e; e = list->Next(e))
      if (e->item && (e->item == item || Carries(e->item, item, depth - 1))) return true;
  return false;
}

// An actor cannot carry itself, nor an actor that carries it: the lists would hold a loop.
bool MayCarry(_actor3* owner, _actor3* item) {
  if (item != owner && !Carries(item, owner, kCarryDepth)) return true;
  engine_log("!warning: %s cannot carry %s.", owner->name.text, item->name.text);
  return false;
}

// The activation test of both lists: an idle item wakes; only an active one can be taken.
bool TakeOutOfWorld(_actor3* item, bool release_lights) {
  if (item->spawn_state == SPAWN_TEMPLATE) item->Activate();
  if (item->spawn_state != SPAWN_ACTIVE) return false;
  room_graph.UnlinkInfluence(item->influence);
  item->Deactivate(SPAWN_HELD, release_lights);
  return true;
}

// A held item takes the placement of what it hangs on (a bone, or its holder) with its nodes,
// body and lighting.
void PlaceHeldItem(_actor3* item, const _mat4& placement, const _actor3* holder) {
  item->global = placement;
  item->ForceSyncPhysicsBody();
  // A script may take an item while the stack holds someone else's matrix.
  const bool pushed = PushMatrix(7);
  LoadMatrix(7, placement);
  item->UpdateTransforms();
  if (pushed) PopMatrix(7);
  item->probe_tetrahedron = holder->probe_tetrahedron;
  for (int face = 0; face < 6; ++face) item->ambient_cube[face] = holder->ambient_cube[face];
}

// An entry knows its list: asking it costs the same however much the list holds.
bool InList(const _inventory_list& list, const _inventory_entry* entry) { return entry && entry->list == &list; }

// The entry of this list that holds the item: an item is held by its few carriers' entries, so
// they are looked at, not the whole list.
_inventory_entry* EntryOf(const _inventory_list& list, const _actor3* item) {
  if (!item) return nullptr;
  for (_inventory_entry* e = item->carriers.First(); e; e = item->carriers.Next(e)) {
    ++inventory_entry_steps;
    if (e->list == &list) return e;
  }
  return nullptr;
}

_inventory_entry* AppendEntry(_inventory_list& list, _actor3* item, uint32_t bone_id) {
  auto* entry = new _inventory_entry;
  entry->bone_id = bone_id;
  entry->item = item;
  entry->list = &list;
  list.Append(entry);
  item->carriers.Append(entry);
  return entry;
}

void ContactCall(_actor3* item, uint32_t slot, _actor3* other) {
  if (item && !item->function_names[slot].Empty()) TriggerScript(item->script, other, &item->function_names[slot]);
}

struct _spell_row {
  const char* name;
  const char* actor_name;
  uint32_t kind;
  float damage, speed_low, speed_high, gravity, number;
};

constexpr _spell_row kSpells[] = {
    {"fireball", "fireball_spell", SPELL_FIREBALL, 0.4f, 10.0f, 15.0f, 0.0f, 4.0f},
    {"lightning", "lightning_spell", SPELL_LIGHTNING, 5.0f, 1000.0f, 1000.0f, 0.0f, 10.0f},
    {"poison", "poison_spell", SPELL_POISON, 2.0f, 3.0f, 6.0f, 0.2f, 6.0f},
    {"teleport", "teleport_spell", SPELL_TELEPORT, 0.0f, 0.0f, 0.0f, 0.0f, 80.0f},
};

}  // namespace

// ---- lists ----

void _actor3::AddItem(_actor3* item) {
  if (!item) return;
  const char* bone = nullptr;
  switch (kind) {
    case ACTOR_WALKER: bone = "l_gun"; break;
    case ACTOR_BRUTE: bone = item->kind == ACTOR_HUMANOID ? "rhand_tag_bone" : nullptr; break;
    case ACTOR_HUMANOID: bone = inventory.Count() == 0 ? "rhang_tag_bone" : nullptr; break;
    default: engine_log("!warning: AddToInventory of invalid actor type (%d).", static_cast<int>(kind)); return;
  }
  AddToInventory(item, bone);
}

void _actor3::AddToInventory(_actor3* item, const char* bone_name) {
  if (!item || !MayCarry(this, item)) return;
  _node2* bone = bone_name ? AsNode(FindChildClass(name.text, bone_name)) : nullptr;
  if (bone && bone->root != this) bone = nullptr;
  if (!TakeOutOfWorld(item, bone == nullptr)) return;
  AppendEntry(inventory, item, bone ? bone->id : 0u);
  // Without a bone it is with its holder from the start, not where it was taken.
  if (!bone) PlaceHeldItem(item, global, this);
}

void _actor3::AddSpell(_actor3* spell) {
  if (!spell || !MayCarry(this, spell)) return;
  if (!TakeOutOfWorld(spell, false)) return;
  AppendEntry(spells, spell, 0u);
}

_node2* _actor3::EntryBone(_inventory_entry* entry) {
  if (!entry || entry->bone_id == 0) return nullptr;
  _node2* bone = AsNode(FindClass(entry->bone_id));
  if (!bone || bone == this || bone->root != this) {
    entry->bone_id = 0;
    return nullptr;
  }
  return bone;
}

bool _actor3::HeldWithoutBone() const {
  const _inventory_entry* carrier = carriers.First();
  return spawn_state == SPAWN_HELD && carrier && carrier->bone_id == 0;
}

void _actor3::RemoveFromInventory(_inventory_entry* entry, float distance) {
  if (!entry || !InList(inventory, entry)) return;
  _actor3* item = entry->item;
  _node2* bone = EntryBone(entry);
  inventory.Remove(entry);
  delete entry;
  if (item) {
    item->dirty = 1;
    item->spawn_state = SPAWN_TEMPLATE;
    if (bone) {
      const _vec3 p = NodePosition(bone);
      item->global = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.x, p.y, p.z, 1}};
      RemoveActorBody(item);
    } else {
      item->global = global;
    }
    const _vec3 forward = Axis(0);
    item->global.m[12] += forward.x * distance;
    item->global.m[13] += forward.y * distance;
    item->global.m[14] += forward.z * distance;
    item->Activate();
    item->SyncPhysicsBody();
  }
  _inventory_entry* first = inventory.First();
  if (bone && first) {
    first->bone_id = bone->id;
    if (first->item && first->item->spawn_state != SPAWN_HELD) engine_log("itt gaz van");
  }
}

void _actor3::CycleList(_inventory_list& list) {
  if (list.Count() < 2) return;
  MoveToEnd(list, list.First());
}

void _actor3::MoveToEnd(_inventory_list& list, _inventory_entry* entry) {
  if (!entry || !InList(list, entry)) return;
  list.Remove(entry);
  list.Append(entry);
  // The hand stays with the first entry.
  _node2* bone = EntryBone(entry);
  _inventory_entry* first = list.First();
  if (!bone || first == entry) return;
  entry->bone_id = 0;
  if (entry->item) RemoveActorBody(entry->item);
  if (first->bone_id == 0) first->bone_id = bone->id;
}

_inventory_entry* _actor3::FindInventoryEntry(const _actor3* item) { return EntryOf(inventory, item); }

_inventory_entry* _actor3::FindInventoryByName(const char* item_name) {
  for (_inventory_entry* e = inventory.First(); e; e = inventory.Next(e))
    if (item_name && e->item && e->item->name.Equals(item_name)) return e;
  return nullptr;
}

_actor3* _actor3::FindArmedItem() {
  for (_inventory_entry* e = inventory.First(); e; e = inventory.Next(e))
    if (e->item && e->item->uints[11] != 0) return e->item;
  return nullptr;
}

_inventory_entry::~_inventory_entry() {
  if (item) item->carriers.Remove(this);
}

void ForgetCarriedItem(_actor3* item) {
  while (_inventory_entry* e = item->carriers.First()) {
    _inventory_list* list = e->list;
    const uint32_t bone = e->bone_id;
    list->Remove(e);
    delete e;
    if (bone && list->First() && list->First()->bone_id == 0) list->First()->bone_id = bone;
  }
}

void _actor3::StepHeldItems() {
  for (_inventory_entry* e = inventory.First(); e;) {
    // Dropping frees the entry: the successor is taken first.
    _inventory_entry* next = inventory.Next(e);
    _actor3* item = e->item;
    if (item && item->floats[16] <= 0.0f) {
      RemoveFromInventory(e, 1.0f);
    } else if (item) {
      // Without a bone the item goes where its holder goes, as a drop would place it.
      const _node2* bone = EntryBone(e);
      PlaceHeldItem(item, bone ? bone->global : global, this);
    }
    e = next;
  }
}

// ---- torso actions ----

void _actor3::PickUp() {
  _array<_class*> near_actors;
  _array<_node2*> near_shapes;
  room_graph.CollectLinkedObjects(near_actors, near_shapes, influence);
  for (_class* c : near_actors) {
    _actor3* other = AsActor(c);
    if (!other || other == this || other->uints[5] == 0 || !IsInFront(other, 0.0f)) continue;
    ContactCall(other, 8, this);
    AddItem(other);
    break;
  }
  near_actors.Free();
  near_shapes.Free();
}

void _actor3::UseFirstItem() {
  if (_inventory_entry* first = inventory.First()) ContactCall(first->item, 7, this);
}

void _actor3::ThrowFirstItem() {
  _inventory_entry* first = inventory.First();
  if (!first) return;
  _actor3* item = first->item;
  RemoveFromInventory(first, 1.0f);
  ContactCall(item, 9, this);
}

// ---- damage ----

void _actor3::Damage(_actor3* damager, _shape2* shape, float amount, int32_t hit_index) {
  if (!shape) shape = AsShape(shape_lists[SHAPE_LIST_SOLID].First());
  // Kinds outside the table and actors without a solid shape take nothing.
  float factor = 0.0f;
  if (shape && hit_index >= 0 && hit_index < static_cast<int32_t>(kDamageKinds)) factor = shape->hit_factors[hit_index];
  const float loss = factor * amount;
  if (!std::isnan(loss)) floats[16] -= loss;
  last_damage_frame = frame_clock.frame;
  damager_id = damager ? damager->id : 0u;
}

// ---- spells ----

_actor3* AddSpellToActor(_actor3* actor, const char* spell_name) {
  if (!actor || !spell_name) return nullptr;
  for (const _spell_row& row : kSpells) {
    if (std::strcmp(spell_name, row.name) != 0) continue;
    // A second spell of the kind takes the first free numbered name.
    _string name(row.actor_name);
    if (!IsInvalid(FindClassByString(name))) FirstFreeIndexedName(name, row.actor_name, "", 1);
    _actor3* spell = NewActor(ACTOR_OBJECT, name.text);
    if (!spell) return nullptr;
    spell->floats[64] = row.damage;
    spell->floats[68] = row.speed_low;
    spell->floats[69] = row.speed_high;
    spell->floats[24] = row.gravity;
    spell->floats[78] = row.number;
    spell->uints[11] = row.kind;
    actor->AddSpell(spell);
    return spell;
  }
  return nullptr;
}

// ---- save text ----

void _actor3::WriteInventory(_stream* out, const char* variable) {
  for (_inventory_entry* e = inventory.First(); e; e = inventory.Next(e)) {
    if (!e->item) continue;
    WriteFindLine(out, "what", e->item);
    StreamPrintf(out, "AddActorToActorInventory( %s, what)\n", variable);
  }
}
