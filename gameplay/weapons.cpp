// Weapon fire and spell casting: the volleys of weapon items and the projectiles of spells.
#include <cmath>

#include "core/engine_globals.h"
#include "core/log.h"
#include "gameplay/actor.h"
#include "gameplay/inventory.h"
#include "gameplay/projectile.h"

namespace {

// Weapon fire and spell casting share one generator of their own.
_random_generator weapon_random;

bool Finite(const _vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A shot that cannot be aimed is not made; the item says so once.
bool Aimable(const _actor3* item, const _vec3& origin, const _vec3& velocity) {
  if (Finite(origin) && Finite(velocity)) return true;
  if (ReportOnce(item, "weapon end points")) engine_log("!!!error: GenerateWeaponEndPoints!");
  return false;
}

// Without a controller there is no clip to wait for.
bool TorsoClipEnded(_actor3* actor) { return !actor_hooks.clip_ended || actor_hooks.clip_ended(actor, 1); }

}  // namespace

void _actor3::FireWeapon(_actor3* item, _actor3* owner, const _vec3& aim) {
  if (!item || !owner) return;
  uint32_t& ammunition = item->uints[12];
  if (ammunition == 0) return;
  const uint32_t kind = item->uints[11];
  uint32_t volley = 1;
  float offset = 0.0f;
  if (kind == 2) {
    volley = 2;
    offset = 0.5f;
  } else if (kind == 3) {
    volley = 5;
    offset = 2.0f;
  }
  // The count is unsigned: a volley never fires more than is left.
  if (volley > ammunition) volley = ammunition;
  // A held item without a bone fires from its holder, the point the holder aims from.
  _inventory_entry* held = owner->FindInventoryEntry(item);
  const _actor3* from = held && !owner->EntryBone(held) ? owner : item;
  const _vec3 origin = from->Position();
  _vec3 direction;
  SubVec3(direction, aim, origin);
  NormalizeVec3(direction);
  const _vec3 across_axis = from->Axis(0), up_axis = from->Axis(2);
  const float* f = item->floats;
  for (uint32_t i = 0; i < volley; ++i) {
    const float g = weapon_random.Unit();
    const float b = weapon_random.Signed();
    const float a = weapon_random.Signed();
    const float speed = (1.0f - g) * f[68] + g * f[69];
    float across = a * speed * f[60];
    float vertical = b * speed * f[61];
    const float fan = speed * (static_cast<float>(i) - offset) * 0.1f;
    if (kind == 2) {
      if (frame_clock.frame & 1u)
        across += fan;
      else
        vertical += fan;
    } else if (kind == 4) {
      across = static_cast<float>(std::sin(frame_clock.seconds));
      vertical = static_cast<float>(std::cos(frame_clock.seconds));
    } else {
      across += fan;
    }
    _vec3 velocity;
    ScaleVec3(velocity, direction, speed);
    MulAddVec3(velocity, velocity, across_axis, across);
    MulAddVec3(velocity, velocity, up_axis, vertical);
    if (!Aimable(item, origin, velocity)) continue;
    SpawnProjectile(origin, velocity, item, owner->id, {f[64], 0.0f, kind});
    --ammunition;
  }
}

void _actor3::CastSpell(_actor3* spell, _actor3* caster, const _vec3& hand, const _vec3& aim) {
  if (!spell || !caster || caster->floats[76] < 1.0f) return;
  const float g = weapon_random.Unit();
  const float speed = (1.0f - g) * spell->floats[68] + g * spell->floats[69];
  _vec3 velocity;
  SubVec3(velocity, aim, hand);
  NormalizeVec3(velocity);
  ScaleVec3(velocity, velocity, speed);
  if (!Aimable(spell, hand, velocity)) return;
  SpawnProjectile(hand, velocity, spell, caster->id, {spell->floats[64], spell->floats[24], spell->uints[11]});
}

void _actor3::ShootFirstItem() {
  _inventory_entry* first = inventory.First();
  _actor3* item = first ? first->item : nullptr;
  if (item && item->uints[11] != 0 && TorsoClipEnded(this)) FireWeapon(item, this, aim_point);
}

void _actor3::CastFirstSpell() {
  _inventory_entry* first = spells.First();
  _actor3* spell = first ? first->item : nullptr;
  if (!spell) return;
  _node2* hand_node = AsNode(FindChildClass(name.text, "lhang_tag_bone"));
  // Without the hand bone the spell leaves from the caster's own position.
  const _vec3 hand = hand_node && hand_node->root == this
                         ? _vec3{hand_node->global.m[12], hand_node->global.m[13], hand_node->global.m[14]}
                         : Position();
  switch (spell->uints[11]) {
    case SPELL_TELEPORT: {
      const _vec3 forward = Axis(0);
      global.m[12] += forward.x;
      global.m[13] += forward.y;
      global.m[14] += forward.z;
      SyncPhysicsBody();
      break;
    }
    case SPELL_FIREBALL:
      if (TorsoClipEnded(this)) CastSpell(spell, this, hand, aim_point);
      break;
    default: CastSpell(spell, this, hand, aim_point); break;
  }
}
