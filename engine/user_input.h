// Pending input of the user-controlled actor, stored by the facade's input members and
// consumed by the next Simulate.
#pragma once

#include <cstdint>

#include "engine/tamber_sdk.h"

struct _user_input {
  uint32_t flags;  // _actor_action_flag bits
  int32_t leg;     // _actor_action
  int32_t torso;   // _actor_action
  uint32_t reserved;
};

extern _user_input user_input;
// user_input as it was at the end of the last step.
extern _user_input previous_user_input;
extern float pending_turn;
extern float pending_pitch;

// Lets conversations read the pending input and its previous copy.
void InstallDialogueInputHook();
