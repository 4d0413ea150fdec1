// The key map against a real engine: each test builds one frame of keyboard and mouse state,
// applies it and reads what reached the engine (pending actor input, global parameters).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/global_parameters.h"
#include "engine/user_input.h"
#include "host/dik_codes.h"
#include "host/key_map.h"
#include "support/engine.h"

namespace {

class KeyMapTest : public ::testing::Test {
protected:
  // user_input, pending_turn and pending_pitch are globals rather than fixture members, so each
  // test clears them along with the global parameters.
  void SetUp() override {
    sdk_ = &tamber_test::Engine();
    ResetGlobalParameters();
    user_input = {};
    pending_turn = 0.0f;
    pending_pitch = 0.0f;
    std::memset(&input_, 0, sizeof input_);
  }

  // The next frame: what was down stays down unless released.
  void Frame(std::initializer_list<uint8_t> down, int focus_change = 0) {
    // previous_keys takes the last frame's keys before current is rebuilt, which is how
    // ApplyKeyMap tells presses and releases from held keys.
    std::memcpy(input_.previous_keys, input_.current_keys, sizeof input_.current_keys);
    std::memset(input_.current_keys, 0, sizeof input_.current_keys);
    for (uint8_t key : down) input_.current_keys[key] = 0x80;
    // focus_change is passed through as given; the pause test uses -1 and 1.
    ApplyKeyMap(*sdk_, state_, input_, focus_change);
  }
  // A key pressed in one frame and let go in the next.
  void Tap(uint8_t key, std::initializer_list<uint8_t> held = {}) {
    // A press frame with the held keys plus key, then a frame with only the held keys, so actions
    // tied to release fire on the second frame.
    FrameWith(held, key);
    Frame(held);
  }
  void FrameWith(std::initializer_list<uint8_t> held, uint8_t extra) {
    std::memcpy(input_.previous_keys, input_.current_keys, sizeof input_.current_keys);
    std::memset(input_.current_keys, 0, sizeof input_.current_keys);
    for (uint8_t key : held) input_.current_keys[key] = 0x80;
    input_.current_keys[extra] = 0x80;
    ApplyKeyMap(*sdk_, state_, input_, 0);
  }

  tamberSDK* sdk_ = nullptr;
  _host_state state_;
  _input_state input_;
  // Pointers into the engine's global parameter arrays, which the tests below index by number.
  float* f_ = global_parameters.f;
  uint32_t* u_ = global_parameters.u;
};

TEST_F(KeyMapTest, MovementKeysCombineTheirFlagsInOneFrame) {
  Frame({DIK_W, DIK_A});
  EXPECT_EQ(user_input.leg, ACTOR_ACTION_MOVE);
  // Both movement keys in one frame are OR-ed into flags, with leg set to move.
  EXPECT_EQ(user_input.flags, static_cast<uint32_t>(ACTOR_FLAG_FORWARD | ACTOR_FLAG_LEFT));

  // The test clears user_input between frames, so each check sees only what was set after the
  // reset.
  user_input = {};
  Frame({DIK_DOWN, DIK_D, DIK_LSHIFT, DIK_SPACE});
  EXPECT_EQ(user_input.flags,
            static_cast<uint32_t>(ACTOR_FLAG_BACKWARD | ACTOR_FLAG_RIGHT | ACTOR_FLAG_RUN | ACTOR_FLAG_JUMP));

  // Caps Lock locks running on until pressed again.
  user_input = {};
  Frame({DIK_CAPITAL});
  // Caps Lock acts on release. This empty frame turns run_lock on and sets the run flag with no
  // Shift held.
  Frame({});
  EXPECT_TRUE(state_.run_lock);
  EXPECT_EQ(user_input.flags, static_cast<uint32_t>(ACTOR_FLAG_RUN));
  Tap(DIK_CAPITAL);
  user_input = {};
  // After the second tap run_lock is off, so a frame with nothing held sets no flags.
  Frame({});
  EXPECT_EQ(user_input.flags, 0u);
}

TEST_F(KeyMapTest, ALaterTorsoActionOfTheSameFrameWins) {
  Frame({DIK_TAB, DIK_LCONTROL});
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_SHOOT);

  // Tab counts on its press only; holding it adds nothing more.
  user_input = {};
  // Tab was already down in the previous frame, so no new press is seen.
  Frame({DIK_TAB});
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_NONE);

  struct Row {
    uint8_t key;
    _actor_action action;
  };
  for (const Row& row : {Row{DIK_F, ACTOR_ACTION_PICK}, Row{DIK_V, ACTOR_ACTION_THROW}, Row{DIK_E, ACTOR_ACTION_USE},
                         Row{DIK_T, ACTOR_ACTION_INTERACT}, Row{DIK_R, ACTOR_ACTION_CAST},
                         Row{DIK_BACK, ACTOR_ACTION_NEXT_SPELL}}) {
    // An empty frame first, so each row's key is a fresh press.
    Frame({});
    user_input = {};
    Frame({row.key});
    EXPECT_EQ(user_input.torso, row.action) << int(row.key);
  }
}

TEST_F(KeyMapTest, MouseAndArrowsTurnAndBow) {
  input_.current_mouse[MOUSE_DX] = 3;
  input_.current_mouse[MOUSE_DY] = static_cast<uint16_t>(-10);
  Frame({});
  // Turn is -0.33 per unit of x delta, so 3 gives -0.99. Pitch is +0.33 per unit of y delta, with
  // the y delta stored as the 16-bit form of -10 and read back signed, giving -3.3.
  EXPECT_FLOAT_EQ(pending_turn, -3 * 0.33f);
  EXPECT_FLOAT_EQ(pending_pitch, -10 * 0.33f);

  input_.current_mouse[MOUSE_DX] = 0;
  input_.current_mouse[MOUSE_DY] = 0;
  pending_turn = 0.0f;
  Frame({DIK_LEFT});
  EXPECT_FLOAT_EQ(pending_turn, 2.0f);
  Frame({DIK_RIGHT});
  EXPECT_FLOAT_EQ(pending_turn, -2.0f);

  // Buttons: right jumps, left shoots.
  user_input = {};
  input_.current_mouse[MOUSE_LEFT] = 0x80;
  input_.current_mouse[MOUSE_RIGHT] = 0x80;
  Frame({});
  EXPECT_EQ(user_input.torso, ACTOR_ACTION_SHOOT);
  EXPECT_EQ(user_input.flags, static_cast<uint32_t>(ACTOR_FLAG_JUMP));
}

TEST_F(KeyMapTest, CameraKeysStepTheDistancesFiveTimesFasterWithShift) {
  // Indices 20, 21 and 22 are stepped here: key 2 raises 20 by 0.01, key 3 with Shift lowers 21 by
  // 0.05, and key 6 raises 22 by 0.01.
  const float behind = f_[20], side = f_[21], above = f_[22];
  Frame({DIK_2});
  EXPECT_FLOAT_EQ(f_[20], behind + 0.01f);
  Frame({DIK_3, DIK_LSHIFT});
  EXPECT_FLOAT_EQ(f_[21], side - 0.05f);
  Frame({DIK_6});
  EXPECT_FLOAT_EQ(f_[22], above + 0.01f);
}

TEST_F(KeyMapTest, ExposureStepsStopAtTheFloor) {
  struct Row {
    float start;
    bool shift;
    float expected;
  };
  const Row rows[] = {
      {0.25f, false, 0.24f},
      {0.012f, false, 0.002f},
      {0.25f, true, 0.15f},
      // A big step from just above the limit would cross zero: it stops at the floor.
      {0.05f, true, kExposureFloor},
      {0.02f, true, kExposureFloor},
  };
  // The step is 0.01, or 0.1 with Shift: 0.25 gives 0.24 or 0.15, and 0.012 gives 0.002. Starting
  // from 0.05 a Shift step would go below zero, so kExposureFloor is used instead. The result is
  // also written to f_[28].
  for (const Row& row : rows) {
    state_.exposure = row.start;
    // -1 marks f_[28] as not sent, so the check below can tell whether a value was written.
    f_[28] = -1.0f;
    if (row.shift)
      Frame({DIK_7, DIK_LSHIFT});
    else
      Frame({DIK_7});
    EXPECT_NEAR(state_.exposure, row.expected, 1e-6f) << row.start;
    EXPECT_NEAR(f_[28], row.expected, 1e-6f) << row.start;
    EXPECT_GT(f_[28], 0.0f);
  }

  // Below the limit the key does nothing and sends nothing.
  state_.exposure = 0.011f;
  f_[28] = -1.0f;
  Frame({DIK_7, DIK_LSHIFT});
  EXPECT_FLOAT_EQ(state_.exposure, 0.011f);
  EXPECT_FLOAT_EQ(f_[28], -1.0f);

  // Holding 7 for many frames never goes below the floor.
  state_.exposure = 0.25f;
  // Without the floor, 40 Shift steps from 0.25 would reach 0.25 - 4 = -3.75.
  for (int i = 0; i < 40; ++i) Frame({DIK_7, DIK_LSHIFT});
  EXPECT_NEAR(state_.exposure, kExposureFloor, 1e-6f);

  state_.exposure = 0.25f;
  Frame({DIK_8, DIK_LSHIFT});
  // Key 8 with Shift raises by 0.1: 0.25 becomes 0.35.
  EXPECT_NEAR(f_[28], 0.35f, 1e-6f);
}

TEST_F(KeyMapTest, FocalDistanceReachesTheEngineOnTheFirstFrame) {
  Frame({DIK_O});
  // Two P frames take 5.9 to 6.1, so each step is 0.1 and this first O frame lowered the distance
  // from 6.0.
  EXPECT_NEAR(state_.focal_distance, 5.9f, 1e-5f);
  EXPECT_NEAR(f_[40], 5.9f, 1e-5f);
  Frame({DIK_P});
  Frame({DIK_P});
  EXPECT_NEAR(f_[40], 6.1f, 1e-5f);

  // Bounds: above 0.1 to lower, below 128 to raise.
  state_.focal_distance = 0.1f;
  Frame({DIK_O});
  // At exactly 0.1 lowering is refused, and at exactly 128 raising is refused.
  EXPECT_FLOAT_EQ(state_.focal_distance, 0.1f);
  state_.focal_distance = 128.0f;
  Frame({DIK_P});
  EXPECT_FLOAT_EQ(state_.focal_distance, 128.0f);
}

TEST_F(KeyMapTest, FunctionKeysToggleOnRelease) {
  struct Row {
    uint8_t key;
    int parameter;
  };
  for (const Row& row : {Row{DIK_F1, 11}, Row{DIK_F2, 0}, Row{DIK_F3, 1}, Row{DIK_F4, 5}, Row{DIK_F5, 9},
                         Row{DIK_F6, 14}, Row{DIK_F10, 19}}) {
    // Each parameter starts at 0. The press frame leaves it alone, the release frame sets it to 1,
    // and a full tap clears it again.
    u_[row.parameter] = 0;
    Frame({row.key});
    EXPECT_EQ(u_[row.parameter], 0u) << "press only";
    Frame({});
    EXPECT_EQ(u_[row.parameter], 1u) << int(row.key);
    Tap(row.key);
    EXPECT_EQ(u_[row.parameter], 0u) << int(row.key);
  }
}

TEST_F(KeyMapTest, F12SavesTheGameOnRelease) {
  const std::string script = tamber_test::DataRoot() + "save_0000.lua";
  const std::string picture = tamber_test::DataRoot() + "save_0000.png";
  struct stat s;
  // The save files must not exist beforehand, or the checks after the release would pass without
  // any save.
  ASSERT_NE(stat(script.c_str(), &s), 0);
  Frame({DIK_F12});
  EXPECT_NE(stat(script.c_str(), &s), 0) << "press only";
  Frame({});
  EXPECT_EQ(stat(script.c_str(), &s), 0);
  EXPECT_EQ(stat(picture.c_str(), &s), 0);
  // Removed so that later runs again start without them.
  std::remove(script.c_str());
  std::remove(picture.c_str());
}

TEST_F(KeyMapTest, GlowAndOcclusionLevelsCycle) {
  std::vector<uint32_t> glow, ssao;
  for (int i = 0; i < 3; ++i) {
    Tap(DIK_F8);
    glow.push_back(u_[13]);
    Tap(DIK_F9);
    ssao.push_back(u_[18]);
  }
  // Three taps of each key give three different levels, in cycling order.
  EXPECT_EQ(glow, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(ssao, (std::vector<uint32_t>{2, 0, 1}));
}

TEST_F(KeyMapTest, EscapeAndLostFocusPauseHelpKeysToggleTheTexts) {
  Tap(DIK_ESCAPE);
  EXPECT_TRUE(state_.paused);
  Tap(DIK_ESCAPE);
  EXPECT_FALSE(state_.paused);

  // focus_change -1 is a focus loss, and it pauses.
  Frame({}, -1);
  EXPECT_TRUE(state_.paused);
  // Losing the focus again while paused keeps the pause (it never resumes by itself).
  Frame({}, -1);
  EXPECT_TRUE(state_.paused);
  Frame({}, 1);
  EXPECT_TRUE(state_.paused);

  Tap(DIK_H);
  EXPECT_TRUE(state_.help);
  EXPECT_FALSE(state_.advanced_help);
  // H with Ctrl and Shift turns on the advanced help while help stays on.
  Tap(DIK_H, {DIK_LCONTROL, DIK_LSHIFT});
  EXPECT_TRUE(state_.help);
  EXPECT_TRUE(state_.advanced_help);
  // H with Ctrl alone turns help off.
  Tap(DIK_H, {DIK_LCONTROL});
  EXPECT_FALSE(state_.help);
}

TEST_F(KeyMapTest, PlayerModelsCycleOnRelease) {
  Frame({DIK_L});
  EXPECT_EQ(state_.player_model, 0);
  Frame({});
  EXPECT_EQ(state_.player_model, 1);
  Tap(DIK_L);
  Tap(DIK_L);
  EXPECT_EQ(state_.player_model, 0);
}

TEST_F(KeyMapTest, ConsoleLinesReachLuaUnchanged) {
  // Each result comes back as the Lua values followed by a space. "%" characters pass through
  // unchanged both into Lua and back out.
  EXPECT_STREQ(RunConsoleCommand(*sdk_, "return 7 % 3"), "1 ");
  EXPECT_STREQ(RunConsoleCommand(*sdk_, "return \"100%%\""), "100%% ");
  EXPECT_STREQ(RunConsoleCommand(*sdk_, "return \"%s %d\""), "%s %d ");
}

}  // namespace
