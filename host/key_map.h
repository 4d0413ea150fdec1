// The game's key map: one frame of keyboard and mouse state turned into calls of the
// user-controlled actor interface and Lua sent through the console entry.
#pragma once

#include <cstdint>

#include "engine/tamber_sdk.h"
#include "host/platform.h"

// What the keys change on the host's side.
struct _host_state {
  float exposure = 0.25f;
  float focal_distance = 6.0f;  // global float parameter 40
  int glow_level = 2;           // 0 to 2
  int ssao_level = 1;           // 0 to 2
  bool run_lock = false;
  bool paused = false;
  bool help = false;
  bool advanced_help = false;
  int player_model = 0;         // index into the three player models
};

// Lowest exposure the keys leave: one small step below the point where 7 stops lowering it.
constexpr float kExposureFloor = 0.002f;
constexpr float kExposureLowerLimit = 0.012f;

inline bool KeyDown(const _input_state& input, uint8_t key) { return input.current_keys[key] != 0; }
inline bool KeyPressed(const _input_state& input, uint8_t key) {
  return !input.previous_keys[key] && input.current_keys[key];
}
inline bool KeyReleased(const _input_state& input, uint8_t key) {
  return input.previous_keys[key] && !input.current_keys[key];
}

// Applies every row of the key map in table order for one frame. focus_change is what
// PollFocusChange returned this frame (-1: the window has just lost the focus, which pauses).
void ApplyKeyMap(tamberSDK& sdk, _host_state& state, const _input_state& input, int focus_change);

// Runs a typed console line as Lua (every '%' doubled, so it reaches Lua unchanged) and
// returns the result text.
const char* RunConsoleCommand(tamberSDK& sdk, const char* command);
