// The per-frame actor update: the body read back, energy and lifetime, the user-controlled
// actor's aim, the AI of actors nobody steers, and the pending actions turned into turning,
// walking, running, jumping and the clips of the two animation layers.
#include <btBulletDynamicsCommon.h>

#include <cfloat>
#include <cstring>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script.h"
#include "core/waves.h"
#include "gameplay/actor.h"
#include "scene/shape.h"
#include "world/influence.h"
#include "world/navigation.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

// The AI's decision timer has a generator of its own; the death clip and the look-ahead spread
// share another.
_random_generator decision_random;
_random_generator effect_random;

// StepActions snaps a grounded actor so the ground sits exactly this far below its origin.
constexpr float kHoverHeight = 1.2f;
// Just above the hover height, so an actor snapped to 1.2 reads as grounded next frame; anything
// more than 0.05 above that counts as airborne.
constexpr float kAirborneHeight = 1.25f;
// Upward velocity given only on the frame a jump starts; afterwards the body's own vertical speed
// carries it.
constexpr float kJumpSpeed = 7.5f;

// The translation is stored in elements 12 to 14 of the node's global matrix.
_vec3 PositionOf(const _node2* node) { return {node->global.m[12], node->global.m[13], node->global.m[14]}; }

// Axis 0, 1 and 2 are read from elements 0-2, 4-6 and 8-10; this file uses axis 0 as forward, 1 as
// left and 2 as up.
_vec3 AxisOf(const _node2* node, int axis) {
  return {node->global.m[axis * 4], node->global.m[axis * 4 + 1], node->global.m[axis * 4 + 2]};
}

// No square root is taken, so any threshold compared against this is squared; GotoTargetNode's
// replan_distance of 2.0 means a move of about 1.41 units.
float DistanceSquared(const _vec3& a, const _vec3& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// Only these kinds get target tracking, the AI and action stepping in Update.
bool IsSkeletal(uint32_t kind) { return kind == ACTOR_HUMANOID || kind == ACTOR_BRUTE || kind == ACTOR_WALKER; }

void SetBothClips(_actor3* a, uint32_t clip) { a->clips[0] = a->clips[1] = clip; }

// With no clip_ended hook installed, every clip counts as ended at once.
bool ClipEnded(_actor3* a, int32_t layer) { return !actor_hooks.clip_ended || actor_hooks.clip_ended(a, layer); }

// Gives null for a missing shape or one without a root.
_actor3* RootActor(const _shape2* shape) { return shape && shape->root ? AsActor(shape->root) : nullptr; }

}  // namespace

// Never damaged is marked 0xFFFFFFFF, which the unsigned difference would read as one frame ago
// at frame 0.
bool _actor3::Damaged() const {
  // True on the damage frame and the next one only: damage at frame 100 reads true at 100 and 101
  // and false from 102.
  return last_damage_frame != 0xFFFFFFFFu && frame_clock.frame - last_damage_frame < 2u;
}

bool _actor3::Update() {
  const float dt = frame_clock.step;
  // The body's state is read back first so that the position and axes used below are this frame's.
  SyncFromPhysicsBody();
  const _vec3 p = Position();
  _vec3 forward_point, left_point;
  AddVec3(forward_point, p, Axis(0));
  AddVec3(left_point, p, Axis(1));
  // Points one unit along forward and left catch both movement and turning; either moving more
  // than 1e-4 (the root of 1e-8) marks the actor dirty.
  if (DistanceSquared(forward_point, previous_forward_point) > 1e-8f ||
      DistanceSquared(left_point, previous_left_point) > 1e-8f)
    dirty = 1;
  previous_forward_point = forward_point;
  previous_left_point = left_point;
  // floats[76] grows by floats[77] per second and is held to 0..100; StepHumanoidChase only casts
  // spells once it is above 32.
  floats[76] = Clamp(floats[76] + floats[77] * dt, 0.0f, 100.0f);

  const bool skeletal = IsSkeletal(kind);
  if (skeletal) {
    // The target is looked up from target_id every frame, so a deleted or replaced target is
    // noticed here.
    target_actor = FindClass(target_id);
    const _node2* target = AsNode(target_actor);
    // A class whose type is above 7, or one that is not a node, gets the fallback distance of 128.
    if (target_actor->type > 7 || !target) {
      target_distance = 128.0f;
    } else {
      float d;
      DistanceVec3(d, PositionOf(target), p);
      // The 0.01 keeps the distance above zero even when the target stands on the actor's origin.
      target_distance = d + 0.01f;
    }
    // Only the user-controlled actor takes its move vector from input flags. Its aim is the first
    // camera-ray hit, or the point 100 units ahead that ComputeCameraView returns as look_at.
    if (this == user_controlled_actor) {
      ComputeMoveVector();
      _mat4 pitched;
      _vec3 look_at, camera;
      ComputeCameraView(pitched, look_at, camera);
      _ray_hit hit;
      hit.ignore = this;
      if (PhysicsRayTest(hit, camera, look_at, RAY_MASK_CAMERA, 0.0f))
        aim_point = {hit.point.x, hit.point.y, hit.point.z};
      else
        aim_point = look_at;
    }
    // The AI only runs while uints[7] is zero; StepActions runs either way, so queued actions from
    // any source are carried out.
    if (uints[7] == 0) {
      StepAI();
      // Scripted or wandering actors not seen for more than 200 frames are deactivated.
      if ((uints[10] == AI_SCRIPTED || uints[10] == AI_WANDER) && frame_clock.frame - last_visible_frame > 200u)
        Deactivate(SPAWN_TEMPLATE, false);
    }
    StepActions();
  }
  if (kind == ACTOR_OBJECT) {
    // An object rests for 8 frames when uints[3] is set and for 2 otherwise. It is deactivated
    // only if it has stopped moving, has no lifetime (uints[9] at 0xFFFFFFFF) and was activated
    // longer ago than that.
    const uint32_t rest = uints[3] ? 8u : 2u;
    if (!dirty && uints[9] == 0xFFFFFFFFu && frame_clock.frame - influence->activation_stamp > rest)
      Deactivate(SPAWN_TEMPLATE, false);
    if (floats[16] <= 0.0f) spawn_state = SPAWN_DEAD;
  }
  // This is queued on every frame that health stays at 25 or below, not only once.
  if (floats[16] <= 25.0f) QueueSlot(4);
  if (uints[6] != 0) spawn_state = SPAWN_DEAD;
  // Unsigned, so a lifetime of 0xFFFFFFFF can never be exceeded: the largest possible difference
  // equals it and is not greater.
  if (frame_clock.frame - uints[8] > uints[9]) spawn_state = SPAWN_DEAD;
  // This is recorded after StepActions, so during StepActions last_health still holds the previous
  // frame's health, which the 75 and 50 threshold clips rely on.
  last_health = floats[16];

  // A still actor skips the influence and held-item update and returns whether it is skeletal
  // rather than its spawn state.
  if (!dirty) return skeletal;
  UpdateInfluence();
  StepHeldItems();
  return spawn_state == SPAWN_ACTIVE;
}

void _actor3::ComputeMoveVector() {
  const uint32_t flags = pending_actions.flags;
  _vec3 v = {0.0f, 0.0f, 0.0f};
  const _vec3 forward = Axis(0), left = Axis(1);
  // Each horizontal flag zeroes z so that a pitched forward axis still gives flat movement. Up and
  // down are added afterwards so they survive. Forward plus left normalizes to about 0.707 on each
  // axis.
  if (flags & ACTOR_FLAG_FORWARD) {
    AddVec3(v, v, forward);
    v.z = 0.0f;
  }
  if (flags & ACTOR_FLAG_BACKWARD) {
    SubVec3(v, v, forward);
    v.z = 0.0f;
  }
  if (flags & ACTOR_FLAG_LEFT) {
    AddVec3(v, v, left);
    v.z = 0.0f;
  }
  if (flags & ACTOR_FLAG_RIGHT) {
    SubVec3(v, v, left);
    v.z = 0.0f;
  }
  if (flags & ACTOR_FLAG_UP) v.z += 1.0f;
  if (flags & ACTOR_FLAG_DOWN) v.z -= 1.0f;
  NormalizeVec3(v);
  move_vector = v;
}

void _actor3::StepActions() {
  const _vec3 position = Position();
  // Ground: the actor hovers 1.2 above what is below it.
  _ray_hit ground;
  ground.ignore = this;
  // The ground probe reaches 10 units down; with no hit the height is FLT_MAX and the actor counts
  // as airborne.
  const _vec3 below = {position.x, position.y, position.z - 10.0f};
  const bool hit = PhysicsRayTest(ground, position, below, RAY_MASK_SIGHT, 0.0f);
  const float height = hit ? position.z - ground.point.z : FLT_MAX;
  const bool airborne = height > kAirborneHeight;
  // Moves the actor so the ground ends up 1.2 below it: a height of 1.0 raises it by 0.2, and 1.24
  // lowers it by 0.04.
  if (!airborne) global.m[14] += kHoverHeight - height;

  stood_upon = hit ? RootActor(ground.shape) : nullptr;
  _vec3 platform = {0.0f, 0.0f, 0.0f};
  // What the actor stands on lends floats[8] to floats[10], which are added to the velocity below
  // so the actor is carried along.
  if (stood_upon) platform = {stood_upon->floats[8], stood_upon->floats[9], stood_upon->floats[10]};

  // A dead actor picks death clip 16 or 17 once, keeps it in uints[14], and drops all pending
  // actions so nothing below acts.
  if (floats[16] <= 0.0f) {
    if (uints[14] == 0) uints[14] = effect_random.Signed() < 0.0f ? 16u : 17u;
    SetBothClips(this, uints[14]);
    pending_actions = {};
  }

  // floats[2] is a one-frame turn about the z axis, set by the AI from the sideways part of its
  // heading; it is cleared so it never accumulates.
  if (floats[2] != 0.0f) {
    LoadMatrix(6, global);
    Rotate(6, floats[2], 0.0f, 0.0f, 1.0f);
    GetMatrix(6, global);
  }
  floats[2] = 0.0f;

  const _actor_actions& pending = pending_actions;
  float vertical = 0.0f;
  const _vec3 forward = Axis(0), left = Axis(1);
  // While the controller_busy hook reports busy, leg, torso and jump handling are all skipped.
  if (!actor_hooks.controller_busy || !actor_hooks.controller_busy(this)) {
    if (pending.leg == ACTOR_ACTION_MOVE) {
      const float c = Dot(move_vector, forward);
      // A dot above 0.8606 picks the forward clip and one below -0.8606 the backward clip.
      // Otherwise the left component picks a side: moving straight left gives 0 forward and 1
      // left, so clip 6.
      if (c > 0.8606f)
        SetBothClips(this, 1);
      else if (c < -0.8606f)
        SetBothClips(this, 4);
      else
        SetBothClips(this, Dot(move_vector, left) > 0.0f ? 6u : 7u);
    }
    _inventory_entry* first = inventory.First();
    _actor3* first_item = first ? first->item : nullptr;
    // A first item whose name contains "shield" sets upper clip 20; otherwise an item with
    // uints[11] set, held by a humanoid, sets 21.
    if (first_item && std::strstr(first_item->name.text, "shield"))
      clips[1] = 20;
    else if (first_item && first_item->uints[11] != 0 && kind == ACTOR_HUMANOID)
      clips[1] = 21;

    const uint32_t torso = pending.torso;
    // One-shot actions such as pick, use, throw, interact and cycling fire only when the torso
    // action differs from last frame's, so holding the input does not repeat them.
    const bool fresh = torso != current_actions.torso;
    switch (torso) {
      case ACTOR_ACTION_IDLE_TYPING: SetBothClips(this, 14); break;
      case ACTOR_ACTION_PICK:
        if (fresh) {
          SetBothClips(this, 11);
          PickUp();
        }
        break;
      case ACTOR_ACTION_USE:
        if (fresh) {
          SetBothClips(this, 10);
          UseFirstItem();
        }
        break;
      case ACTOR_ACTION_THROW:
        if (fresh && inventory.Count()) {
          ThrowFirstItem();
          SetBothClips(this, 11);
        }
        break;
      case ACTOR_ACTION_INTERACT:
        if (fresh) {
          _array<_class*> near_actors;
          _array<_node2*> near_shapes;
          // Only the first nearby humanoid in the front half (dot above 0) is handled; its fourth
          // script function runs if one is named.
          room_graph.CollectLinkedObjects(near_actors, near_shapes, influence);
          for (_class* c : near_actors) {
            _actor3* other = AsActor(c);
            if (!other || other == this || other->kind != ACTOR_HUMANOID || !IsInFront(other, 0.0f)) continue;
            if (!other->function_names[3].Empty())
              TriggerScript(other->script, this, &other->function_names[3]);
            SetBothClips(this, 10);
            break;
          }
          near_actors.Free();
          near_shapes.Free();
        }
        break;
      // Unlike the one-shot actions, shooting and casting repeat on every frame they are queued.
      case ACTOR_ACTION_SHOOT:
        if (first_item && first_item->uints[11] != 0) clips[1] = 13;
        ShootFirstItem();
        break;
      case ACTOR_ACTION_MELEE: clips[1] = 19; break;
      case ACTOR_ACTION_NEXT_ITEM:
        if (fresh) CycleList(inventory);
        break;
      case ACTOR_ACTION_NEXT_SPELL:
        if (fresh) CycleList(spells);
        break;
      case ACTOR_ACTION_CAST:
        clips[1] = 18;
        CastFirstSpell();
        break;
      case ACTOR_ACTION_STRIKE: clips[1] = 18; break;
      default: break;
    }
    if (!airborne) {
      jumped = 0;
      // The latch means a new jump needs the jump flag released on the ground first. jumped is set
      // only on the frame the jump starts.
      if (!(pending.flags & ACTOR_FLAG_JUMP)) {
        jump_latch = 0;
        vertical = 0.0f;
      } else if (!jump_latch) {
        jump_latch = 1;
        jumped = 1;
        vertical = kJumpSpeed;
      }
    }
  }
  // The jump clip replaces the lower layer, while the upper layer keeps the shoot clip 13 or the
  // cast/strike clip 18.
  if (jumped || height > 3.2f) {
    clips[0] = 3;
    if (clips[1] != 13 && clips[1] != 18) clips[1] = 3;
  }
  if (airborne) {
    // In the air the body's current vertical speed is kept, and the support's vertical part is
    // ignored.
    vertical = floats[10];
    platform.z = 0.0f;
  }

  _vec3 direction = {0.0f, 0.0f, 0.0f};
  if (pending.leg == ACTOR_ACTION_MOVE) direction = {move_vector.x, move_vector.y, 0.0f};
  float speed = 0.0f;
  // A zero horizontal length means no leg movement, so speed stays 0. Running uses floats[69]
  // times 1.5 and swaps each walk clip on both layers for its run clip.
  if (NormalizeVec3Length(direction) != 0.0f) {
    speed = floats[68];
    if (pending.flags & ACTOR_FLAG_RUN) {
      speed = floats[69] * 1.5f;
      for (uint32_t& clip : clips) {
        if (clip == 1) clip = 2;
        else if (clip == 4) clip = 5;
        else if (clip == 6) clip = 8;
        else if (clip == 7) clip = 9;
      }
    }
  }

  const float health = floats[16];
  // These clips play only on the frame health crosses each threshold downward: 80 to 70 plays 22,
  // and 80 to 40 crosses both, so 23, set last, wins.
  if (last_health >= 75.0f && health < 75.0f) SetBothClips(this, 22);
  if (last_health >= 50.0f && health < 50.0f) SetBothClips(this, 23);

  if (actor_hooks.animate) actor_hooks.animate(this, (pending.flags & ACTOR_FLAG_RUN) != 0);
  // Without a controller there is no dying clip to wait for.
  if (health <= 0.0f && (!actor_hooks.controller_busy || !actor_hooks.controller_busy(this)))
    spawn_state = SPAWN_DEAD;

  // Horizontal speed comes from the heading; vertical comes from the jump or fall, plus the
  // support's own motion.
  SetBodyVelocity({direction.x * speed + platform.x, direction.y * speed + platform.y, vertical + platform.z});
  SyncPhysicsBody();

  // Pending actions are cleared after being copied, so every source must queue its actions again
  // each frame; current_actions is what the next frame's fresh test compares against.
  current_actions = pending_actions;
  pending_actions = {};
}

// ---- AI ----

void _actor3::ShiftSightings() {
  // Drops the oldest sighting; the last slot keeps its former value until StepHumanoidChase writes
  // a new one.
  std::memmove(&sightings[0], &sightings[1], sizeof(_sighting) * (kSightingCount - 1));
}

// Moves relative to the target's own axes. Timer mode 1 backs away along the target's forward with
// a sideways sway while running and jumping. Any other mode sways slowly from time-driven wave
// values while running.
void _actor3::Weave() {
  const _node2* target = AsNode(target_actor);
  if (!target) return;
  const double t = frame_clock.seconds;
  const _vec3 forward = AxisOf(target, 0), left = AxisOf(target, 1);
  _vec3 v;
  if (timers[0].value == 1) {
    const float s = WaveValue(0, t, 0.0f, 2.0f, 0.0, 1.0);
    ScaleVec3(v, left, s);
    SubVec3(v, v, forward);
    pending_actions.flags |= ACTOR_FLAG_RUN | ACTOR_FLAG_JUMP;
  } else {
    const float s1 = WaveValue(0, t * 0.1, 0.0f, 2.0f, 0.0, 1.0);
    const float s2 = WaveValue(0, t * 0.01, 0.0f, 1.0f, 0.5, 1.0);
    ScaleVec3(v, forward, s2);
    MulAddVec3(v, v, left, s1);
    pending_actions.flags |= ACTOR_FLAG_RUN;
  }
  v.z = 0.0f;
  NormalizeVec3(v);
  move_vector = v;
  pending_actions.leg = ACTOR_ACTION_MOVE;
}

void _actor3::StepHumanoidChase() {
  _node2* target = AsNode(target_actor);
  _actor3* target_root = target ? AsActor(target->root) : nullptr;
  const _vec3 target_position = PositionOf(target);
  ShiftSightings();
  bool saw_target = false;
  _actor3* armed = FindArmedItem();
  if (armed) {
    if (armed->uints[12] == 0) {
      // Out of ammunition: the item goes to the end and the first one is thrown away.
      MoveToEnd(inventory, FindInventoryEntry(armed));
      pending_actions.torso = ACTOR_ACTION_THROW;
      pending_actions.leg = ACTOR_ACTION_NONE;
    } else {
      // The sighting records the root of the target's first solid shape, so a target without solid
      // shapes is never seen.
      _node2* solid = target_root ? target_root->shape_lists[SHAPE_LIST_SOLID].First() : nullptr;
      if (target_root && solid && CanSee(target_root, 0.45f)) {
        _sighting& newest = sightings[kSightingCount - 1];
        _class* seen = solid->root ? static_cast<_class*>(solid->root) : nullptr;
        newest.actor_id = seen ? seen->id : 0;
        newest.position = PositionOf(solid->root);
        if (seen == target_root) {
          saw_target = true;
          // Outside 0..1 the delay fraction is held to the history's ends.
          const float fraction = Clamp(floats[36], 0.0f, 1.0f);
          // Fraction 1 gives n 0, so the whole history must show the target. Fraction 0.5 gives
          // 59.5, truncated to 59, so entries 59 onward must all match and the aim goes to the
          // position stored at 59, lagging behind the target.
          const uint32_t n = static_cast<uint32_t>(119.0f - fraction * 119.0f);
          bool all = true;
          for (uint32_t i = n; i < kSightingCount; ++i) all = all && sightings[i].actor_id == target_root->id;
          if (all) {
            pending_actions.torso = ACTOR_ACTION_SHOOT;
            pending_actions.leg = ACTOR_ACTION_NONE;
            aim_point = sightings[n].position;
          }
        } else if (AsActor(seen)) {
          pending_actions.flags |= ACTOR_FLAG_JUMP;
          GotoTargetNode(true, 0.5f, 1.0f);
        } else {
          GotoTargetNode(true, 0.5f, 1.0f);
        }
      } else {
        GotoTargetNode(true, 0.5f, 1.0f);
      }
    }
  } else if (spells.Count() && floats[76] > 32.0f) {
    if (target_root && CanSee(target_root, 0.45f) && target_distance < 16.0f)
      pending_actions.torso = ACTOR_ACTION_CAST;
    else
      GotoTargetNode(true, 0.45f, 0.02f);
  } else if (GotoTargetNode(true, 1.05f, 0.02f) == 0 && target_distance > 1.05f) {
    delete route;
    route = nullptr;
  }

  if (timers[0].Expired()) {
    const float r = decision_random.Unit();
    const bool shot_at = target_root && target_root->current_actions.torso == ACTOR_ACTION_SHOOT && saw_target;
    // With floats[32] at 0.95, a recent hit causes evasion 95% of the time, while being shot at by
    // a target seen this frame does so only 5% of the time. The evasion timer runs for Unit()*35+5
    // frames, in mode 1 when floats[32]-0.75 is still at least r.
    const bool evade = (Damaged() && floats[32] >= r) || (shot_at && floats[32] - 0.9f >= r);
    if (evade) {
      const uint32_t frames = static_cast<uint32_t>(decision_random.Unit() * 35.0f + 5.0f);
      timers[0].Start(frames, floats[32] - 0.75f >= r ? 1u : 0u);
      return;
    }
    // Standing on a non-object actor starts a 10-frame mode-0 weave to step off it.
    if (stood_upon && stood_upon->kind != ACTOR_OBJECT) timers[0].Start(10, 0);
    if (target_distance <= 1.05f && target_root) {
      _ray_hit hit;
      hit.ignore = this;
      // The strike only lands if the first thing the ray hits belongs to the target; it then deals
      // floats[64] damage.
      if (PhysicsRayTest(hit, Position(), target_position, RAY_MASK_SIGHT, 0.0f) && RootActor(hit.shape) == target_root) {
        pending_actions.torso = ACTOR_ACTION_STRIKE;
        target_root->Damage(this, hit.shape, floats[64], 0);
      }
    }
  }
  // While the timer runs, Weave overwrites the move vector and leg action set above, so evasion
  // takes priority.
  if (!timers[0].Expired()) Weave();
}

// A brute's caught humanoid is crushed while the grab clip plays and thrown when it ends.
void _actor3::StepBruteCatch() {
  if (clips[1] != 19) return;
  // Only the first humanoid in the inventory is handled on each call.
  for (_inventory_entry* e = inventory.First(); e; e = inventory.Next(e)) {
    _actor3* caught = e->item;
    if (!caught || caught->kind != ACTOR_HUMANOID) continue;
    if (ClipEnded(this, 1)) {
      RemoveFromInventory(e, 1.0f);
      _vec3 v;
      // Released at the end of the grab clip, the caught actor is flung forward at 800; until then
      // it takes 0.1 damage per frame.
      ScaleVec3(v, Axis(0), 800.0f);
      caught->SetBodyVelocity(v);
    } else {
      caught->Damage(this, nullptr, 0.1f, 0);
    }
    return;
  }
}

void _actor3::StepAI() {
  const uint32_t state = uints[10];
  const _vec3 p = Position();
  switch (state) {
    case AI_SCRIPTED: QueueSlot(1); return;
    case AI_CHASE: {
      // An invalid target is cleared. Only humanoids then fall back to wandering; other kinds just
      // do nothing this frame.
      if (target_id != 0 && IsInvalid(FindClass(target_id))) target_id = 0;
      _node2* target = target_id ? AsNode(target_actor) : nullptr;
      if (!target || !target->root || target->root->type != CT_ACTOR) {
        if (kind == ACTOR_HUMANOID) uints[10] = AI_WANDER;
        return;
      }
      const _vec3 target_position = PositionOf(target);
      _vec3 direction;
      SubVec3(direction, target_position, p);
      NormalizeVec3(direction);
      // The turn is 8 times the target direction's left component: a target straight to the left
      // gives 8, and one straight ahead or behind gives 0.
      floats[2] = 8.0f * Dot(direction, Axis(1));
      aim_point = target_position;
      if (kind == ACTOR_BRUTE) {
        StepBruteCatch();
        // After the path ends, a brute keeps its current strike (clip 18) or melee (clip 19) until
        // that clip ends and then switches to the other. Otherwise it picks one at random, and the
        // same action is used for legs and torso.
        if (GotoTargetNode(true, 3.5f, 2.0f) == 0) {
          uint32_t action;
          const uint32_t clip = clips[1];
          if (clip == 18)
            action = ClipEnded(this, 1) ? ACTOR_ACTION_MELEE : ACTOR_ACTION_STRIKE;
          else if (clip == 19)
            action = ClipEnded(this, 1) ? ACTOR_ACTION_STRIKE : ACTOR_ACTION_MELEE;
          else
            action = RandomSignedFloat() > 0.0f ? ACTOR_ACTION_STRIKE : ACTOR_ACTION_MELEE;
          pending_actions.leg = action;
          pending_actions.torso = action;
        }
        return;
      }
      if (kind == ACTOR_WALKER) {
        _actor3* armed = FindArmedItem();
        // The walker stops 6 units out and replans once the target moves beyond a squared distance
        // of 8. It shoots at most once per 5-frame timer, and only when it has arrived and is
        // armed.
        const int32_t result = GotoTargetNode(true, 6.0f, 8.0f);
        aim_point = target_position;
        if (result == 0 && armed && timers[2].Expired()) {
          timers[2].Start(5, 0);
          pending_actions.torso = ACTOR_ACTION_SHOOT;
          pending_actions.leg = ACTOR_ACTION_NONE;
        }
        if (target_distance < 6.0f) target_distance = 6.0f;
        return;
      }
      if (kind == ACTOR_HUMANOID) StepHumanoidChase();
      return;
    }
    case AI_WANDER: {
      if (!route) route = NavRandomWalkPath(p);
      int32_t result = -1;
      if (!timers[3].Expired()) result = FollowPath(timers[3].value != 0, 0.45f);
      floats[2] = 8.0f * Dot(move_vector, Axis(1));
      if (timers[3].Expired() || result == 0 || result == -1) {
        delete route;
        route = NavRandomWalkPath(p);
        // With uints[15] at 10 and a draw of 0.5, the walk lasts (5+5)*60 = 600 frames; a finished
        // (0) or missing (-1) route also triggers a new walk.
        const uint32_t frames = static_cast<uint32_t>((RandomUnitFloat() * static_cast<float>(uints[15]) + 5.0f) * 60.0f);
        timers[3].Start(frames, RandomSignedFloat() > 0.0f ? 1u : 0u);
      }
      _actor3* damager = damager_id ? AsActor(FindClass(damager_id)) : nullptr;
      // A recent hit from an actor whose name contains "en", or, when uints[16] is set, such a
      // humanoid found by a spread look-ahead ray, switches this actor to chasing it.
      if (Damaged() && damager && std::strstr(damager->name.text, "en")) {
        target_id = damager->id;
        uints[10] = AI_CHASE;
      }
      if (uints[16] != 0) {
        _actor3* seen = RootActor(LookAhead(true));
        if (seen && seen != this && seen->kind == ACTOR_HUMANOID && std::strstr(seen->name.text, "en")) {
          target_id = seen->id;
          uints[10] = AI_CHASE;
        }
      }
      return;
    }
    case AI_IDLE: {
      if (!route) route = NavRandomWalkPath(p);
      int32_t result = -1;
      if (!timers[3].Expired()) result = FollowPath(timers[3].value != 0, 0.45f);
      if (timers[3].Expired() || result == 0) {
        delete route;
        route = NavRandomWalkPath(p);
        // Idle walks run for 600 frames each, with the run flag set.
        timers[3].Start(600, 1);
      }
      if (frame_clock.frame - last_visible_frame > 64u) QueueSlot(5);
      return;
    }
    case AI_HEAL: {
      if (influence->room_links.count == 0) return;
      if (!AsNode(target_actor) || target_id == 0) {
        // The nearest "health" actor in the first linked room is searched, then its "trigger"
        // child; with no station the invalid class is used, and the IsInvalid check rejects it.
        _class* station = room_graph.SearchNearestActor(influence->room_links[0]->room, nullptr, "health");
        _class* trigger = station ? FindChildClass(station->name.text, "trigger") : &invalid_class;
        if (!IsInvalid(trigger)) {
          target_id = trigger->id;
          target_actor = trigger;
        }
      }
      if (GotoTargetNode(true, 0.5f, 0.0f) == 0) {
        pending_actions.torso = ACTOR_ACTION_USE;
        const float maximum = Damaged() ? 40.0f : 100.0f;
        // Heals 20 per second at the station: a 0.5 step adds 10. The cap is 40 while recently
        // damaged and 100 otherwise, and reaching it queues slot 6.
        floats[16] += frame_clock.step * 20.0f;
        if (maximum <= floats[16]) {
          floats[16] = maximum;
          QueueSlot(6);
        }
      }
      return;
    }
    default: {
      _string cause;
      cause.Format("invalid ai state %u", state);
      // The log line is written only when ReportOnce returns true for this actor and message.
      if (ReportOnce(this, cause.text))
        engine_log("!warning: invalid ai state (%d) of (%s)", static_cast<int>(state), name.text);
      return;
    }
  }
}

int32_t _actor3::GotoTargetNode(bool run, float waypoint_radius, float replan_distance) {
  const _node2* target = AsNode(target_actor);
  if (target) {
    const _vec3 now = PositionOf(target);
    const _vec3 then = {planned_target_placement.m[12], planned_target_placement.m[13], planned_target_placement.m[14]};
    // Replanning happens when there is no route or the target has moved more than replan_distance,
    // compared as a squared distance, since the last plan; without a target the existing route is
    // just followed.
    if (!route || DistanceSquared(now, then) > replan_distance) {
      delete route;
      route = NavFindPath(Position(), now);
      planned_target_placement = target->global;
    }
  }
  return FollowPath(run, waypoint_radius);
}

int32_t _actor3::FollowPath(bool run, float radius) {
  // Returns -1 without a route. Only a Steer result of 1 writes movement; callers act on 0 as the
  // end of the path.
  if (!route) return -1;
  const _vec3 p = Position();
  _vec3 direction = {0.0f, 0.0f, 0.0f};
  const int32_t result = route->Steer(p, direction, radius);
  if (result != 1) return result;
  if (run) pending_actions.flags |= ACTOR_FLAG_RUN;
  pending_actions.leg = ACTOR_ACTION_MOVE;
  move_vector = direction;
  // The aim stays at the actor's own height so that following a path never pitches it.
  aim_point = {route->target.x, route->target.y, p.z};
  return 1;
}

bool _actor3::IsInFront(const _node2* other, float threshold) const {
  if (!other) return false;
  _vec3 d;
  SubVec3(d, PositionOf(other), Position());
  NormalizeVec3(d);
  // A threshold of 0 accepts the whole front half. 0.45 is narrower: a target 45 degrees off gives
  // 0.707 and passes.
  return Dot(d, Axis(0)) > threshold;
}

bool _actor3::CanSee(const _node2* other, float threshold) {
  if (!IsInFront(other, threshold)) return false;
  _ray_hit hit;
  hit.ignore = this;
  if (!PhysicsRayTest(hit, Position(), PositionOf(other), RAY_MASK_SIGHT, 0.0f)) return false;
  // The first shape the sight ray hits decides, so anything in between blocks sight.
  return hit.shape && hit.shape->root == other;
}

_shape2* _actor3::LookAhead(bool spread) {
  const _vec3 p = Position();
  _vec3 end;
  // The ray reaches target_distance ahead. With spread it is pushed sideways by Signed() times
  // half that distance and upward by Signed() times a quarter of it.
  MulAddVec3(end, p, Axis(0), target_distance);
  if (spread) {
    const float across = effect_random.Signed();
    const float up = effect_random.Signed();
    MulAddVec3(end, end, Axis(1), across * target_distance * 0.5f);
    MulAddVec3(end, end, Axis(2), up * target_distance * 0.25f);
  }
  _ray_hit hit;
  hit.ignore = this;
  if (!PhysicsRayTest(hit, p, end, RAY_MASK_SIGHT, 0.0f)) return nullptr;
  return hit.shape;
}

void _actor3::ComputeCameraView(_mat4& pitched, _vec3& look_at, _vec3& camera) {
  // Matrix stack 6 serves as scratch here as in StepActions; the actor's matrix is pitched by
  // floats[1] about its local y axis.
  LoadMatrix(6, global);
  Rotate(6, floats[1], 0.0f, 1.0f, 0.0f);
  GetMatrix(6, pitched);
  const float* f = global_parameters.f;
  _vec3 head;
  // The head sits f[22] along the actor's up axis. The camera goes f[20] behind it along the
  // pitched forward and f[21] to the right.
  MulAddVec3(head, Position(), Axis(2), f[22]);
  const _vec3 forward = {pitched.m[0], pitched.m[1], pitched.m[2]};
  const _vec3 left = {pitched.m[4], pitched.m[5], pitched.m[6]};
  MulAddVec3(camera, head, forward, -f[20]);
  MulAddVec3(camera, camera, left, -f[21]);
  _ray_hit hit;
  hit.ignore = this;
  if (PhysicsRayTest(hit, head, camera, RAY_MASK_CAMERA, 0.0f)) {
    _vec3 to_head;
    SubVec3(to_head, head, camera);
    NormalizeVec3(to_head);
    const _vec3 normal = {hit.normal.x, hit.normal.y, hit.normal.z};
    // When the camera would sit inside geometry it moves to the hit point and then out along the
    // surface normal by 1-c. A normal facing the head gives c 1 and no push; a grazing hit pushes
    // it out by a full unit.
    const float c = Clamp(Dot(normal, to_head), 0.0f, 1.0f);
    camera = {hit.point.x, hit.point.y, hit.point.z};
    MulAddVec3(camera, camera, normal, 1.0f - c);
  }
  MulAddVec3(look_at, camera, forward, 100.0f);
}
