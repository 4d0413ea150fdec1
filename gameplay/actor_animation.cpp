/*
 * Supplies the three skeletal-controller hooks that actor code calls through actor_hooks: whether
 * the controller is busy, whether a layer's newest clip has ended, and a per-update step that
 * plays the leg and torso clips, advances the controller and aims bones at aim_point for humanoids
 * and chasing walkers. Nothing here runs until InstallActorAnimationHooks fills the hooks.
 */
#include "gameplay/actor_animation.h"

#include <cmath>

#include "core/matrix_stacks.h"
#include "gameplay/actor.h"
#include "scene/skeletal_controller.h"

namespace {

constexpr float kRunClipSpeed = 2.5f;

bool ControllerBusy(_actor3* actor) { return actor->skeletal_controller && actor->skeletal_controller->busy; }

// Without a controller (or before any clip played) nothing holds the action back.
bool ClipEnded(_actor3* actor, int32_t layer) {
  const _skeletal_controller* c = actor->skeletal_controller;
  // A negative layer cannot name a clip player, so it counts as ended, just as a missing
  // controller does.
  if (!c || layer < 0) return true;
  const _clip_player* newest = c->NewestPlayer(static_cast<uint32_t>(layer));
  return !newest || newest->ended;
}

// The hand holding a shield turns about its own y axis until its up axis meets the actor's left.
void TurnShieldHand(_actor3* actor) {
  _node2* hand = AsNode(FindChildClass(actor->name.text, "rhang_tag_bone"));
  // Only a bone under this actor's own root is turned; a match under another root, or none, leaves
  // the hand alone.
  if (!hand || hand->root != actor) return;
  _vec3 up = {hand->global.m[8], hand->global.m[9], hand->global.m[10]};
  NormalizeVec3(up);
  // The clamp keeps acos in its domain when rounding pushes the dot past ±1; acos gives 0 to π
  // radians, turned into degrees for Rotate, so a dot of 0 turns the hand 90 degrees.
  const float c = Clamp(Dot(up, actor->Axis(1)), -1.0f, 1.0f);
  LoadMatrix(6, hand->local);
  Rotate(6, std::acos(c) * 57.29577951308232f, 0.0f, 1.0f, 0.0f);
  hand->local = *matrix_stacks[6].current;
  LoadMatrix(7, actor->global);
  hand->MarkDirty();
  hand->UpdateTransforms();
}

void Animate(_actor3* actor, bool run) {
  _skeletal_controller* c = actor->skeletal_controller;
  if (!c) return;
  c->Play(actor->clips[0], 0);
  c->Play(actor->clips[1], 1);
  c->Step(run ? kRunClipSpeed : 1.0f);
  // The clips still play and the controller still steps for an actor whose health (floats[16]) is
  // zero or less; only the bone aiming is skipped.
  if (actor->floats[16] <= 0.0f) return;
  const _vec3& aim = actor->aim_point;
  if (actor->kind == ACTOR_HUMANOID) {
    switch (actor->clips[1]) {
      case 13:
      case 21:
        AimHumanoidBones(actor, aim, 1);
        break;
      case 18:
        AimHumanoidBones(actor, aim, 0);
        AimHumanoidBones(actor, aim, 2);
        break;
      case 20:
        AimHumanoidBones(actor, aim, 1);
        TurnShieldHand(actor);
        break;
      default:
        AimHumanoidBones(actor, aim, 0);
        break;
    }
  } else if (actor->kind == ACTOR_WALKER && actor->uints[10] == AI_CHASE) {
    AimWalkerBones(actor, aim);
  }
}

}  // namespace

void InstallActorAnimationHooks() {
  actor_hooks.controller_busy = ControllerBusy;
  actor_hooks.clip_ended = ClipEnded;
  actor_hooks.animate = Animate;
}
