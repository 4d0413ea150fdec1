/*
 * Tests PollInput, which turns SDL events for the test window into a snapshot: 256 key bytes
 * indexed by DirectInput code and an array of mouse values, each kept as a current and a previous
 * copy. The fixture opens a window through TestWindow and creates the input with InitDirectInput.
 * Each test pushes synthetic SDL events and polls once per simulated frame. Cases cover the
 * scancode-to-code table, press, hold and release, taps between polls spread one change per poll,
 * a flood collapsing into its final state, 16-bit wrapping of mouse deltas and sums, wheel
 * scaling, and close or quit ending a poll without losing later events.
 */
#include <cstring>
#include <functional>

#include "host/dik_codes.h"
#include "host/platform.h"
#include "host_test_support.h"

using host_test::TestWindow;

namespace {

class InputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The window must exist before InitDirectInput, which takes it as the source of events.
    ASSERT_TRUE(test.ok);
    input = InitDirectInput(test.window);
    ASSERT_TRUE(input.ok);
    // State starts all zero, so on the first poll the previous arrays show nothing held.
    std::memset(&state, 0, sizeof state);
  }
  void TearDown() override { ShutdownDirectInput(input); }

  void Key(SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // No window id is set here; TestWindow::Push fills it in for key events.
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    test.Push(event);
  }
  void Motion(int xrel, int yrel) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    // The window id is set here because Push fills it in only for window and key events.
    event.motion.windowID = test.window.window_id;
    event.motion.xrel = xrel;
    event.motion.yrel = yrel;
    test.Push(event);
  }
  void Button(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = test.window.window_id;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    test.Push(event);
  }
  void Wheel(int y, bool flipped) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = test.window.window_id;
    event.wheel.y = y;
    // The direction is set so that PollInput can reverse a flipped wheel.
    event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    test.Push(event);
  }
  bool Poll() { return PollInput(input, state); }
  int KeysDown(const uint8_t* keys) const {
    int n = 0;
    // Counts non-zero bytes across all 256 key slots, so a stray key anywhere shows up.
    for (int i = 0; i < 256; ++i) n += keys[i] != 0;
    return n;
  }

  TestWindow test;
  _direct_input input;
  _input_state state;
};

struct KeyCase {
  SDL_Scancode scancode;
  int dik;  // DirectInput's number, written out so the constants are checked too
  uint8_t named;
};

const KeyCase kKeyCases[] = {
    {SDL_SCANCODE_A, 0x1E, DIK_A},           {SDL_SCANCODE_ESCAPE, 0x01, DIK_ESCAPE},
    {SDL_SCANCODE_F11, 0x57, DIK_F11},       {SDL_SCANCODE_F12, 0x58, DIK_F12},
    {SDL_SCANCODE_LSHIFT, 0x2A, DIK_LSHIFT}, {SDL_SCANCODE_SPACE, 0x39, DIK_SPACE},
    {SDL_SCANCODE_UP, 0xC8, DIK_UP},         {SDL_SCANCODE_DOWN, 0xD0, DIK_DOWN},
    {SDL_SCANCODE_LEFT, 0xCB, DIK_LEFT},     {SDL_SCANCODE_RIGHT, 0xCD, DIK_RIGHT},
    {SDL_SCANCODE_RETURN, 0x1C, DIK_RETURN}, {SDL_SCANCODE_LCTRL, 0x1D, DIK_LCONTROL},
    {SDL_SCANCODE_TAB, 0x0F, DIK_TAB},       {SDL_SCANCODE_BACKSPACE, 0x0E, DIK_BACK},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, DIK_CAPITAL}, {SDL_SCANCODE_1, 0x02, DIK_1},
    {SDL_SCANCODE_0, 0x0B, DIK_0},           {SDL_SCANCODE_F1, 0x3B, DIK_F1},
    {SDL_SCANCODE_F10, 0x44, DIK_F10},       {SDL_SCANCODE_W, 0x11, DIK_W},
    {SDL_SCANCODE_M, 0x32, DIK_M},           {SDL_SCANCODE_KP_ENTER, 0x9C, DIK_NUMPADENTER},
    {SDL_SCANCODE_RALT, 0xB8, DIK_RMENU},    {SDL_SCANCODE_PAGEDOWN, 0xD1, DIK_NEXT},
};

}  // namespace

TEST_F(InputTest, KeysArriveUnderTheirDirectInputCodes) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    // Checks the header constant, then the lookup, then that a real key event lands in the slot
    // for that code.
    EXPECT_EQ(c.named, c.dik);
    EXPECT_EQ(DikFromScancode(c.scancode), c.dik);

    Key(c.scancode, true);
    ASSERT_TRUE(Poll());
    // 0x80 marks a key as down, as in DirectInput's keyboard state. Exactly one key must be down.
    EXPECT_EQ(state.current_keys[c.dik], 0x80);  // pressed: up before, down now
    EXPECT_EQ(state.previous_keys[c.dik], 0);
    EXPECT_EQ(KeysDown(state.current_keys), 1);

    // A poll with no new events carries current into previous and keeps the key down.
    ASSERT_TRUE(Poll());
    EXPECT_EQ(state.current_keys[c.dik], 0x80);  // held
    EXPECT_EQ(state.previous_keys[c.dik], 0x80);

    Key(c.scancode, false);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(state.current_keys[c.dik], 0);  // released
    EXPECT_EQ(state.previous_keys[c.dik], 0x80);
    // One more poll copies the released state into previous, leaving nothing down for the next
    // case.
    ASSERT_TRUE(Poll());
    EXPECT_EQ(KeysDown(state.previous_keys), 0);
  }
}

TEST_F(InputTest, SeveralKeysHeldTogether) {
  Key(SDL_SCANCODE_W, true);
  Key(SDL_SCANCODE_A, true);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_W], 0x80);
  EXPECT_EQ(state.current_keys[DIK_A], 0x80);
  Key(SDL_SCANCODE_A, false);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_W], 0x80);
  EXPECT_EQ(state.current_keys[DIK_A], 0);
  EXPECT_EQ(KeysDown(state.current_keys), 1);
}

// A key or button pressed and released between two polls is seen down in one poll and up in
// the next, so press and release actions both happen; a key repeat changes nothing.
TEST_F(InputTest, TapsBetweenTwoPollsArePressThenRelease) {
  struct Tap {
    const char* what;
    std::function<void(bool)> press;
    std::function<uint8_t(const uint8_t* keys, const uint16_t* mouse)> read;
  };
  const Tap taps[] = {
      {"key H", [this](bool down) { Key(SDL_SCANCODE_H, down); },
       [](const uint8_t* keys, const uint16_t*) { return keys[DIK_H]; }},
      {"left button", [this](bool down) { Button(SDL_BUTTON_LEFT, down); },
       [](const uint8_t*, const uint16_t* mouse) { return static_cast<uint8_t>(mouse[MOUSE_LEFT]); }},
      {"right button", [this](bool down) { Button(SDL_BUTTON_RIGHT, down); },
       [](const uint8_t*, const uint16_t* mouse) { return static_cast<uint8_t>(mouse[MOUSE_RIGHT]); }},
  };
  for (const Tap& tap : taps) {
    SCOPED_TRACE(tap.what);
    // Reading through state each time shows the arrays as they are after the latest poll.
    auto now = [&] { return tap.read(state.current_keys, state.current_mouse); };
    auto before = [&] { return tap.read(state.previous_keys, state.previous_mouse); };

    tap.press(true);
    tap.press(false);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(now(), 0x80);  // pressed
    EXPECT_EQ(before(), 0);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(now(), 0);  // released
    EXPECT_EQ(before(), 0x80);

    // Two taps and a press between two polls: one change per poll, in order.
    for (int i = 0; i < 2; ++i) {
      tap.press(true);
      tap.press(false);
    }
    tap.press(true);
    // Five events are queued: down, up, down, up, down. Each poll applies one change, so five
    // polls read 0x80, 0, 0x80, 0, 0x80, and the sixth, with the queue empty, keeps 0x80.
    const uint8_t expected[] = {0x80, 0, 0x80, 0, 0x80, 0x80};
    for (uint8_t value : expected) {
      ASSERT_TRUE(Poll());
      EXPECT_EQ(now(), value);
    }
    tap.press(false);
    ASSERT_TRUE(Poll());
    EXPECT_EQ(now(), 0);
  }

  // Held with key repeats and released within one poll: down until this poll, up now.
  Key(SDL_SCANCODE_W, true);
  ASSERT_TRUE(Poll());
  // Repeated key-down events for a key already down are not changes. The release after them is the
  // only change, so W reads 0 at this poll with no further 0x80 first.
  Key(SDL_SCANCODE_W, true);
  Key(SDL_SCANCODE_W, true);
  Key(SDL_SCANCODE_W, false);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_W], 0);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_W], 0);
  // previous is 0 because the release already showed at the poll before.
  EXPECT_EQ(state.previous_keys[DIK_W], 0);
}

TEST_F(InputTest, AFloodOfChangesInOnePollIsTakenAsTheStateAtPollTime) {
  // 1200 changes and then a final press. One poll is expected to jump straight to the final down
  // state and empty the waiting queue, instead of applying one change per poll.
  for (int i = 0; i < 600; ++i) {
    Key(SDL_SCANCODE_G, true);
    Key(SDL_SCANCODE_G, false);
  }
  Key(SDL_SCANCODE_G, true);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_G], 0x80);
  EXPECT_TRUE(input.waiting.empty());
  Key(SDL_SCANCODE_G, false);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_G], 0);
}

TEST_F(InputTest, KeysWithoutDirectInputCodeChangeNothing) {
  EXPECT_EQ(DikFromScancode(SDL_SCANCODE_LANG1), 0);
  EXPECT_EQ(DikFromScancode(SDL_SCANCODE_UNKNOWN), 0);
  // SDL_NUM_SCANCODES is one past the last scancode. Out-of-range values are expected to map to 0.
  EXPECT_EQ(DikFromScancode(static_cast<SDL_Scancode>(SDL_NUM_SCANCODES)), 0);
  // The largest value the enum can hold (its values need 10 bits); -1 is not one.
  EXPECT_EQ(DikFromScancode(static_cast<SDL_Scancode>(1023)), 0);
  // A key with no code is expected to leave every key slot zero.
  Key(SDL_SCANCODE_LANG1, true);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(KeysDown(state.current_keys), 0);
}

TEST_F(InputTest, MouseMotionGivesDeltaAndKeepsTheSum) {
  Motion(3, 0);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_mouse[MOUSE_DX], 3);
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_X], 3);

  // With no motion the delta drops back to 0, while the sum keeps its value.
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_mouse[MOUSE_DX], 0);
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_X], 3);
  EXPECT_EQ(state.previous_mouse[MOUSE_DX], 3);

  // Several motions in one poll add up; up and left are negative 16-bit values.
  Motion(-1, -2);
  Motion(-1, 0);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(static_cast<int16_t>(state.current_mouse[MOUSE_DX]), -2);
  EXPECT_EQ(static_cast<int16_t>(state.current_mouse[MOUSE_DY]), -2);
  // x sum: 3 - 1 - 1 = 1. y sum: 0 - 2 = -2, stored as the unsigned 16-bit 0xFFFE.
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_X], 1);
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_Y], 0xFFFE);
  EXPECT_EQ(state.previous_mouse[MOUSE_SUM_X], 3);
}

TEST_F(InputTest, MouseSumsAndDeltasWrapAt16Bits) {
  for (int i = 0; i < 3; ++i) {
    Motion(30000, -30000);
    ASSERT_TRUE(Poll());
  }
  // After three polls x has reached 90000, kept modulo 65536 as 24464. y has reached -90000,
  // stored as 65536 - 24464 = 41072.
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_X], 90000 % 65536);
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_Y], 65536 - 90000 % 65536);

  Motion(70000, 0);  // a delta keeps only its low 16 bits
  ASSERT_TRUE(Poll());
  // 70000 keeps its low 16 bits, 4464. The sum becomes 160000 mod 65536 = 28928.
  EXPECT_EQ(state.current_mouse[MOUSE_DX], 70000 - 65536);
  EXPECT_EQ(state.current_mouse[MOUSE_SUM_X], (90000 + 70000) % 65536);
}

TEST_F(InputTest, ButtonsAndWheel) {
  Button(SDL_BUTTON_LEFT, true);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_mouse[MOUSE_LEFT], 0x80);
  EXPECT_EQ(state.current_mouse[MOUSE_MIDDLE], 0);
  EXPECT_EQ(state.current_mouse[MOUSE_RIGHT], 0);

  Button(SDL_BUTTON_RIGHT, true);
  Button(SDL_BUTTON_LEFT, false);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_mouse[MOUSE_LEFT], 0);
  EXPECT_EQ(state.current_mouse[MOUSE_RIGHT], 0x80);
  EXPECT_EQ(state.previous_mouse[MOUSE_LEFT], 0x80);

  Button(SDL_BUTTON_MIDDLE, true);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(state.current_mouse[MOUSE_MIDDLE], 0x80);
  EXPECT_EQ(state.current_mouse[MOUSE_RIGHT], 0x80);

  Wheel(1, false);
  ASSERT_TRUE(Poll());
  // One wheel notch is reported as 120 units.
  EXPECT_EQ(state.current_mouse[MOUSE_DZ], 120);
  Wheel(2, true);  // a flipped wheel's "away" is the other way
  ASSERT_TRUE(Poll());
  // Two flipped notches give -240. The sum becomes 120 - 240 = -120, while previous still holds
  // the sum 120 from the last poll.
  EXPECT_EQ(static_cast<int16_t>(state.current_mouse[MOUSE_DZ]), -240);
  EXPECT_EQ(static_cast<int16_t>(state.current_mouse[MOUSE_SUM_Z]), -120);
  EXPECT_EQ(state.previous_mouse[MOUSE_SUM_Z], 120);
  // The mouse slots after MOUSE_SUM_Z, up to 16, are expected to stay zero.
  for (int i = MOUSE_SUM_Z + 1; i < 16; ++i) EXPECT_EQ(state.current_mouse[i], 0);
}

TEST_F(InputTest, CloseRequestEndsThePollBeforeTheStateChanges) {
  Key(SDL_SCANCODE_A, true);
  Key(SDL_SCANCODE_A, false);
  test.PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  Motion(5, 0);
  // The close request is queued after the press and release of A, but the poll returns false
  // without applying them, so A is still 0.
  EXPECT_FALSE(Poll());
  EXPECT_EQ(state.current_keys[DIK_A], 0);
  // Nothing is lost: the next poll carries on with the rest of the queue.
  EXPECT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_A], 0x80);
  EXPECT_EQ(state.current_mouse[MOUSE_DX], 5);
  EXPECT_TRUE(Poll());
  EXPECT_EQ(state.current_keys[DIK_A], 0);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  test.Push(quit);
  EXPECT_FALSE(Poll());

  // Another window closing is not a request to end.
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  other.window.event = SDL_WINDOWEVENT_CLOSE;
  other.window.windowID = test.window.window_id + 1000;
  // Pushed directly rather than through Push, so the foreign window id is kept.
  SDL_PushEvent(&other);
  EXPECT_TRUE(Poll());
}

TEST(InputWithoutDevices, StateStaysZeroButCloseStillEndsThePoll) {
  TestWindow test;
  ASSERT_TRUE(test.ok);
  _render_window none;
  // A default-constructed window makes InitDirectInput fail. PollInput is still expected to work
  // and to report quit.
  _direct_input input = InitDirectInput(none);
  EXPECT_FALSE(input.ok);
  _input_state state;
  std::memset(&state, 0, sizeof state);

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_A;
  test.Push(key);
  EXPECT_TRUE(PollInput(input, state));
  _input_state zero;
  std::memset(&zero, 0, sizeof zero);
  // The whole state is compared byte for byte with zero, so the key event must have changed
  // nothing.
  EXPECT_EQ(std::memcmp(&state, &zero, sizeof state), 0);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  test.Push(quit);
  EXPECT_FALSE(PollInput(input, state));
}
