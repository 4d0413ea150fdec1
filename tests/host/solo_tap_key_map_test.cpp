// Taps reach the key map through the real event path (a process of its own: a window opened
// beside the engine's disturbed the window tests that ran after it in one process).
#include <cstring>

#include <gtest/gtest.h>

#include "engine/user_input.h"
#include "host/dik_codes.h"
#include "host/key_map.h"
#include "host_test_support.h"
#include "support/engine.h"

namespace {

// Taps shorter than a frame, as the window's events bring them: the polls between frames
// turn each into a press in one frame and a release in the next, so the key map acts on both.
TEST(TapKeyMap, TapsBetweenTwoFramesReachTheKeyMap) {
  tamberSDK& sdk = tamber_test::Engine();
  _host_state state;
  _input_state input;
  std::memset(&input, 0, sizeof input);
  host_test::TestWindow window;
  ASSERT_TRUE(window.ok);
  _direct_input devices = InitDirectInput(window.window);
  ASSERT_TRUE(devices.ok);
  auto key = [&](SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    window.Push(event);
  };
  auto button = [&](Uint8 which, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window.window.window_id;
    event.button.button = which;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    window.Push(event);
  };
  auto frame = [&] {
    user_input = {};
    ASSERT_TRUE(PollInput(devices, input));
    ApplyKeyMap(sdk, state, input, 0);
  };

  // Tab acts on its press, H on its release, the left button while held.
  key(SDL_SCANCODE_TAB, true);
  key(SDL_SCANCODE_TAB, false);
  key(SDL_SCANCODE_H, true);
  key(SDL_SCANCODE_H, false);
  frame();
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_NEXT_ITEM);
  EXPECT_FALSE(state.help);
  frame();
  EXPECT_TRUE(state.help);
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_NONE);

  button(SDL_BUTTON_LEFT, true);
  button(SDL_BUTTON_LEFT, false);
  button(SDL_BUTTON_RIGHT, true);
  button(SDL_BUTTON_RIGHT, false);
  frame();
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_SHOOT);
  EXPECT_EQ(user_input.flags, static_cast<uint32_t>(ACTOR_FLAG_JUMP));
  frame();
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_NONE);
  EXPECT_EQ(user_input.flags, 0u);
  ShutdownDirectInput(devices);
}

}  // namespace
