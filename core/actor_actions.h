// Action words of actors: the leg and torso actions and the flag bits. Hosts get them through
// the facade header, which is installed with this file beside it.
#pragma once

#include <cstdint>

// Leg word: NONE or MOVE; torso word: the rest.
enum _actor_action : int32_t {
  ACTOR_ACTION_NONE = 0,
  ACTOR_ACTION_MOVE = 1,
  ACTOR_ACTION_SHOOT = 2,
  ACTOR_ACTION_USE = 3,
  ACTOR_ACTION_PICK = 4,
  ACTOR_ACTION_THROW = 6,
  ACTOR_ACTION_IDLE_TYPING = 8,
  ACTOR_ACTION_STRIKE = 9,
  ACTOR_ACTION_MELEE = 10,
  ACTOR_ACTION_NEXT_ITEM = 11,
  ACTOR_ACTION_INTERACT = 12,
  ACTOR_ACTION_CAST = 13,
  ACTOR_ACTION_NEXT_SPELL = 14,
};

// Bits of the action flags word; several combine within a frame.
enum _actor_action_flag : int32_t {
  ACTOR_FLAG_RUN = 1,
  ACTOR_FLAG_FORWARD = 2,
  ACTOR_FLAG_BACKWARD = 4,
  ACTOR_FLAG_LEFT = 8,
  ACTOR_FLAG_RIGHT = 16,
  ACTOR_FLAG_UP = 32,
  ACTOR_FLAG_DOWN = 64,
  ACTOR_FLAG_JUMP = 1024,
};
