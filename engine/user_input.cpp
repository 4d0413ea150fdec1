/*
 * Globals that hold what the facade's input setters store until the next Simulate, plus a hook
 * that gives conversations the current and previous input.
 */
#include "engine/user_input.h"

#include "core/global_parameters.h"
#include "core/log.h"
#include "gameplay/dialogue.h"

_user_input user_input = {};
_user_input previous_user_input = {};
float pending_turn = 0.0f;
float pending_pitch = 0.0f;

namespace {

// Only flags, leg and torso are passed on; reserved is not.
void ReadDialogueInput(_dialogue_input& current, _dialogue_input& previous) {
  current = {user_input.flags, user_input.leg, user_input.torso};
  previous = {previous_user_input.flags, previous_user_input.leg, previous_user_input.torso};
}

}  // namespace

void InstallDialogueInputHook() { dialogue_hooks.read_input = ReadDialogueInput; }

void tamberSDK::SetLegActionOfUserControlledActor(_actor_action action) { user_input.leg = action; }

void tamberSDK::SetTorsoActionOfUserControlledActor(_actor_action action) { user_input.torso = action; }

// Flags are ORed together, so several flags set in one frame all arrive. Leg and torso actions and
// the turn and pitch amounts are overwritten, so only the last call in a frame counts.
void tamberSDK::SetActionFlagOfUserControlledActor(_actor_action_flag flag) {
  user_input.flags |= static_cast<uint32_t>(flag);
}

void tamberSDK::TurnUserControlledActor(float degrees) { pending_turn = degrees; }

void tamberSDK::SetAzimuthControlledActor(float degrees) { TurnUserControlledActor(degrees); }

void tamberSDK::BowUserControlledActor(float degrees) { pending_pitch = degrees; }

void tamberSDK::SetPitchControlledActor(float degrees) { BowUserControlledActor(degrees); }

void tamberSDK::SetCameraDistance(bool relative, int component, float value) {
  // Only f[20..22] are camera distances.
  if (component < 0 || component > 2) {
    if (ReportOnce(&global_parameters, "SetCameraDistance component"))
      engine_log("!warning: tamberSDK::SetCameraDistance: component %d is not 0, 1 or 2.\n", component);
    return;
  }
  float& entry = global_parameters.f[20 + component];
  // Relative mode adds to the stored value: 3 plus 0.5 gives 3.5.
  entry = relative ? entry + value : value;
}
