/*
 * Turns one frame of _input_state into engine calls. Held keys drive the user-controlled actor's
 * movement, run, jump, shoot and torso actions each frame, and the mouse deltas turn and bow it.
 * Edge tests toggle items, spells, render parameters, pause and help. Settings the keys change
 * persist in _host_state, and each new value is sent as Lua through ConsoleCommand.
 */
#include "host/key_map.h"

#include <string>

#include "host/dik_codes.h"

namespace {

// Models the L key cycles the player actor "en" through.
constexpr const char* kPlayerModels[3] = {
    "data://models/players/player1/model.glm",
    "data://models/players/player2/model.glm",
    "data://models/players/player3/model.glm",
};

// The index wraps 2 to 0. The Lua then looks up en, removes its meshes, and adds mesh "m"..i for
// each class i of the chosen model until SearchClass gives an invalid one, at most 101.
void NextPlayerModel(tamberSDK& sdk, _host_state& state) {
  state.player_model = (state.player_model + 1) % 3;
  sdk.ConsoleCommand("en = SearchClass( %s)", "en");
  sdk.ConsoleCommand("DeleteActorAllMeshes( en)");
  sdk.ConsoleCommand(
      "\t\t\t\t\tfor i=0, 100 do\n"
      "\t\t\t\t\t\tmd = SearchClass( %s, i)\n"
      "\t\t\t\t\t\tif IsClassInvalid( md) == 1 then\n"
      "\t\t\t\t\t\t\tbreak\n"
      "\t\t\t\t\t\tend\n"
      "\t\t\t\t\t\tAddMesh( \"m\"..i, en, md)\n"
      "\t\t\t\t\tend\n",
      kPlayerModels[state.player_model]);
}

}  // namespace

void ApplyKeyMap(tamberSDK& sdk, _host_state& state, const _input_state& input, int focus_change) {
  auto Down = [&input](uint8_t key) { return KeyDown(input, key); };
  auto Pressed = [&input](uint8_t key) { return KeyPressed(input, key); };
  auto Released = [&input](uint8_t key) { return KeyReleased(input, key); };
  // Left Shift both runs and enlarges steps: the camera keys move 0.05 per frame instead of 0.01.
  const bool shift = Down(DIK_LSHIFT);
  const float step = shift ? 0.05f : 0.01f;

  // Pressed fires once per tap, so holding Tab changes item only once.
  if (Pressed(DIK_TAB)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NEXT_ITEM);
  if (Pressed(DIK_BACK)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NEXT_SPELL);
  if (shift) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_RUN);
  // Caps Lock flips a latch; run is set each frame while the latch or Shift holds.
  if (Pressed(DIK_CAPITAL)) state.run_lock = !state.run_lock;
  if (state.run_lock) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_RUN);

  struct MoveKey {
    uint8_t key;
    _actor_action_flag flag;
  };
  static constexpr MoveKey kMoveKeys[] = {
      {DIK_UP, ACTOR_FLAG_FORWARD}, {DIK_DOWN, ACTOR_FLAG_BACKWARD}, {DIK_W, ACTOR_FLAG_FORWARD},
      {DIK_S, ACTOR_FLAG_BACKWARD}, {DIK_A, ACTOR_FLAG_LEFT},        {DIK_D, ACTOR_FLAG_RIGHT},
  };
  // Every held movement key sends its own flag, so W with D sets both forward and right.
  for (const MoveKey& move : kMoveKeys) {
    if (!Down(move.key)) continue;
    sdk.SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
    sdk.SetActionFlagOfUserControlledActor(move.flag);
  }
  if (Down(DIK_LEFT)) sdk.TurnUserControlledActor(2.0f);
  if (Down(DIK_RIGHT)) sdk.TurnUserControlledActor(-2.0f);

  // Casting to int16_t restores the sign of the 16-bit delta: 0xFFFD is -3 and turns the actor by
  // +0.99.
  const int16_t dx = static_cast<int16_t>(input.current_mouse[MOUSE_DX]);
  const int16_t dy = static_cast<int16_t>(input.current_mouse[MOUSE_DY]);
  if (dx != 0) sdk.TurnUserControlledActor(-dx * 0.33f);
  if (dy != 0) sdk.BowUserControlledActor(dy * 0.33f);

  if (Down(DIK_SPACE)) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_JUMP);
  if (input.current_mouse[MOUSE_RIGHT]) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_JUMP);
  if (Down(DIK_LCONTROL)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_SHOOT);
  if (input.current_mouse[MOUSE_LEFT]) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_SHOOT);

  struct TorsoKey {
    uint8_t key;
    _actor_action action;
  };
  static constexpr TorsoKey kTorsoKeys[] = {
      {DIK_F, ACTOR_ACTION_PICK},     {DIK_V, ACTOR_ACTION_THROW}, {DIK_E, ACTOR_ACTION_USE},
      {DIK_T, ACTOR_ACTION_INTERACT}, {DIK_R, ACTOR_ACTION_CAST},
  };
  for (const TorsoKey& torso : kTorsoKeys)
    if (Down(torso.key)) sdk.SetTorsoActionOfUserControlledActor(torso.action);

  if (Released(DIK_L)) NextPlayerModel(sdk, state);

  struct CameraKey {
    uint8_t key;
    int component;
    float sign;
  };
  // component is 0 to 2 and sign the direction: 2 with Shift calls SetCameraDistance(true, 0,
  // 0.05).
  static constexpr CameraKey kCameraKeys[] = {
      {DIK_1, 0, -1.0f}, {DIK_2, 0, 1.0f}, {DIK_3, 1, -1.0f},
      {DIK_4, 1, 1.0f},  {DIK_5, 2, -1.0f}, {DIK_6, 2, 1.0f},
  };
  for (const CameraKey& camera : kCameraKeys)
    if (Down(camera.key)) sdk.SetCameraDistance(true, camera.component, camera.sign * step);

  // The focal distance changes first and is sent after, so a single tap reaches the engine.
  if (Down(DIK_O)) {
    // The limits stop the change, but the value is still sent every frame O or P is held.
    if (state.focal_distance > 0.1f) state.focal_distance -= 0.1f;
    sdk.ConsoleCommand("SetGlobalParameterf( 10*4, %f)", static_cast<double>(state.focal_distance));
  }
  if (Down(DIK_P)) {
    if (state.focal_distance < 128.0f) state.focal_distance += 0.1f;
    sdk.ConsoleCommand("SetGlobalParameterf( 10*4, %f)", static_cast<double>(state.focal_distance));
  }

  const float exposure_step = (shift ? 10.0f : 1.0f) * 0.01f;
  // Example with Shift: 0.05 - 0.1 is clamped to 0.002, and 7 then does nothing, as 0.002 is below
  // 0.012; 8 has no upper bound.
  if (Down(DIK_7) && state.exposure >= kExposureLowerLimit) {
    state.exposure -= exposure_step;
    // A large step would cross zero and turn the picture black or negative.
    if (state.exposure < kExposureFloor) state.exposure = kExposureFloor;
    sdk.ConsoleCommand("SetGlobalParameterf( 7*4, %f)", static_cast<double>(state.exposure));
  }
  if (Down(DIK_8)) {
    state.exposure += exposure_step;
    sdk.ConsoleCommand("SetGlobalParameterf( 7*4, %f)", static_cast<double>(state.exposure));
  }

  struct ToggleKey {
    uint8_t key;
    const char* command;
  };
  static constexpr ToggleKey kToggleKeys[] = {
      {DIK_F1, "ToggleGlobalParameterui( 11)"}, {DIK_F2, "ToggleGlobalParameterui( 0)"},
      {DIK_F3, "ToggleGlobalParameterui( 1)"},  {DIK_F4, "ToggleGlobalParameterui( 5)"},
      {DIK_F5, "ToggleGlobalParameterui( 9)"},  {DIK_F6, "ToggleGlobalParameterui( 14)"},
      {DIK_F7, "ReloadRegisteredShaders()"},
  };
  // These act on release, once per tap.
  for (const ToggleKey& toggle : kToggleKeys)
    if (Released(toggle.key)) sdk.ConsoleCommand(toggle.command);
  if (Released(DIK_F8)) {
    // From the default of 2 the level cycles 0, 1, 2.
    state.glow_level = state.glow_level == 2 ? 0 : state.glow_level + 1;
    sdk.ConsoleCommand("SetGlobalParameterui( 13, %d)", state.glow_level);
  }
  if (Released(DIK_F9)) {
    state.ssao_level = state.ssao_level == 2 ? 0 : state.ssao_level + 1;
    sdk.ConsoleCommand("SetGlobalParameterui( 18, %d)", state.ssao_level);
  }
  if (Released(DIK_F10)) sdk.ConsoleCommand("ToggleGlobalParameterui( 19)");
  if (Released(DIK_F12)) sdk.ConsoleCommand("SaveAll( %s, %s)", "", "");

  if (Released(DIK_ESCAPE)) {
    state.paused = !state.paused;
    ShowCursor(state.paused);
  }
  // Losing focus only pauses and never unpauses; Escape resumes.
  if (focus_change == -1 && !state.paused) {
    state.paused = true;
    ShowCursor(true);
  }
  if (Released(DIK_H)) {
    if (Down(DIK_LCONTROL) && shift)
      state.advanced_help = !state.advanced_help;
    else
      state.help = !state.help;
  }
}


// The typed text reaches Lua unchanged: it is the format, so every '%' is doubled.
const char* RunConsoleCommand(tamberSDK& sdk, const char* command) {
  // Example: print(7%3) becomes print(7%%3), which formatting turns back into 7%3.
  std::string format;
  for (const char* c = command; *c; ++c) {
    format += *c;
    if (*c == '%') format += '%';
  }
  sdk.ConsoleCommand(format.c_str());
  return sdk.GetConsoleResultString();
}

