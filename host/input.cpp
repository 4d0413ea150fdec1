/*
 * Turns SDL events into DirectInput-style state for the game. PollInput drains the SDL queue,
 * hands each event to RenderWindowProc, collects key and button changes in order, and sums motion
 * and wheel. ApplyChanges then commits at most one real change per slot per poll and keeps the
 * rest in input.waiting for the next poll. Finally the committed bytes are copied into
 * _input_state, with the previous poll's copy kept for edge tests. PollInput fills _input_state
 * only once InitDirectInput has attached a window and set ok.
 */
#include <array>
#include <cstring>

#include "host/dik_codes.h"
#include "host/platform.h"

// Written by PollInput once per poll; key and mouse readers compare current_* with previous_*.
_input_state input_state;

namespace {

struct ScancodeDik {
  SDL_Scancode scancode;
  uint8_t dik;
};

// Every key SDL reports that has a DirectInput code (the key at the same place on a PC
// keyboard). Keys without one (the Korean language keys, keypad hexadecimal and editing keys,
// AC keys DirectInput never named) stay unmapped.
constexpr ScancodeDik kScancodeDiks[] = {
    {SDL_SCANCODE_A, DIK_A}, {SDL_SCANCODE_B, DIK_B}, {SDL_SCANCODE_C, DIK_C}, {SDL_SCANCODE_D, DIK_D},
    {SDL_SCANCODE_E, DIK_E}, {SDL_SCANCODE_F, DIK_F}, {SDL_SCANCODE_G, DIK_G}, {SDL_SCANCODE_H, DIK_H},
    {SDL_SCANCODE_I, DIK_I}, {SDL_SCANCODE_J, DIK_J}, {SDL_SCANCODE_K, DIK_K}, {SDL_SCANCODE_L, DIK_L},
    {SDL_SCANCODE_M, DIK_M}, {SDL_SCANCODE_N, DIK_N}, {SDL_SCANCODE_O, DIK_O}, {SDL_SCANCODE_P, DIK_P},
    {SDL_SCANCODE_Q, DIK_Q}, {SDL_SCANCODE_R, DIK_R}, {SDL_SCANCODE_S, DIK_S}, {SDL_SCANCODE_T, DIK_T},
    {SDL_SCANCODE_U, DIK_U}, {SDL_SCANCODE_V, DIK_V}, {SDL_SCANCODE_W, DIK_W}, {SDL_SCANCODE_X, DIK_X},
    {SDL_SCANCODE_Y, DIK_Y}, {SDL_SCANCODE_Z, DIK_Z},
    {SDL_SCANCODE_1, DIK_1}, {SDL_SCANCODE_2, DIK_2}, {SDL_SCANCODE_3, DIK_3}, {SDL_SCANCODE_4, DIK_4},
    {SDL_SCANCODE_5, DIK_5}, {SDL_SCANCODE_6, DIK_6}, {SDL_SCANCODE_7, DIK_7}, {SDL_SCANCODE_8, DIK_8},
    {SDL_SCANCODE_9, DIK_9}, {SDL_SCANCODE_0, DIK_0},
    {SDL_SCANCODE_RETURN, DIK_RETURN}, {SDL_SCANCODE_ESCAPE, DIK_ESCAPE}, {SDL_SCANCODE_BACKSPACE, DIK_BACK},
    {SDL_SCANCODE_TAB, DIK_TAB}, {SDL_SCANCODE_SPACE, DIK_SPACE}, {SDL_SCANCODE_MINUS, DIK_MINUS},
    {SDL_SCANCODE_EQUALS, DIK_EQUALS}, {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET}, {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
    // The ISO key beside Enter sends the same scan code as the ANSI backslash key.
    {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH}, {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE}, {SDL_SCANCODE_GRAVE, DIK_GRAVE}, {SDL_SCANCODE_COMMA, DIK_COMMA},
    {SDL_SCANCODE_PERIOD, DIK_PERIOD}, {SDL_SCANCODE_SLASH, DIK_SLASH}, {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
    {SDL_SCANCODE_F1, DIK_F1}, {SDL_SCANCODE_F2, DIK_F2}, {SDL_SCANCODE_F3, DIK_F3}, {SDL_SCANCODE_F4, DIK_F4},
    {SDL_SCANCODE_F5, DIK_F5}, {SDL_SCANCODE_F6, DIK_F6}, {SDL_SCANCODE_F7, DIK_F7}, {SDL_SCANCODE_F8, DIK_F8},
    {SDL_SCANCODE_F9, DIK_F9}, {SDL_SCANCODE_F10, DIK_F10}, {SDL_SCANCODE_F11, DIK_F11},
    {SDL_SCANCODE_F12, DIK_F12}, {SDL_SCANCODE_F13, DIK_F13}, {SDL_SCANCODE_F14, DIK_F14},
    {SDL_SCANCODE_F15, DIK_F15},
    {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ}, {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL}, {SDL_SCANCODE_PAUSE, DIK_PAUSE},
    {SDL_SCANCODE_INSERT, DIK_INSERT}, {SDL_SCANCODE_HOME, DIK_HOME}, {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
    {SDL_SCANCODE_DELETE, DIK_DELETE}, {SDL_SCANCODE_END, DIK_END}, {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
    {SDL_SCANCODE_RIGHT, DIK_RIGHT}, {SDL_SCANCODE_LEFT, DIK_LEFT}, {SDL_SCANCODE_DOWN, DIK_DOWN},
    {SDL_SCANCODE_UP, DIK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK}, {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY}, {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, DIK_ADD}, {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER}, {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
    {SDL_SCANCODE_KP_2, DIK_NUMPAD2}, {SDL_SCANCODE_KP_3, DIK_NUMPAD3}, {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
    {SDL_SCANCODE_KP_5, DIK_NUMPAD5}, {SDL_SCANCODE_KP_6, DIK_NUMPAD6}, {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
    {SDL_SCANCODE_KP_8, DIK_NUMPAD8}, {SDL_SCANCODE_KP_9, DIK_NUMPAD9}, {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
    {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL}, {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
    {SDL_SCANCODE_KP_COMMA, DIK_NUMPADCOMMA},
    {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102}, {SDL_SCANCODE_APPLICATION, DIK_APPS},
    {SDL_SCANCODE_POWER, DIK_POWER}, {SDL_SCANCODE_SLEEP, DIK_SLEEP}, {SDL_SCANCODE_STOP, DIK_STOP},
    {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1}, {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
    {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN}, {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
    {SDL_SCANCODE_LCTRL, DIK_LCONTROL}, {SDL_SCANCODE_LSHIFT, DIK_LSHIFT}, {SDL_SCANCODE_LALT, DIK_LMENU},
    {SDL_SCANCODE_LGUI, DIK_LWIN}, {SDL_SCANCODE_RCTRL, DIK_RCONTROL}, {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
    {SDL_SCANCODE_RALT, DIK_RMENU}, {SDL_SCANCODE_RGUI, DIK_RWIN},
    {SDL_SCANCODE_MUTE, DIK_MUTE}, {SDL_SCANCODE_AUDIOMUTE, DIK_MUTE}, {SDL_SCANCODE_VOLUMEUP, DIK_VOLUMEUP},
    {SDL_SCANCODE_VOLUMEDOWN, DIK_VOLUMEDOWN}, {SDL_SCANCODE_AUDIONEXT, DIK_NEXTTRACK},
    {SDL_SCANCODE_AUDIOPREV, DIK_PREVTRACK}, {SDL_SCANCODE_AUDIOSTOP, DIK_MEDIASTOP},
    {SDL_SCANCODE_AUDIOPLAY, DIK_PLAYPAUSE}, {SDL_SCANCODE_MEDIASELECT, DIK_MEDIASELECT},
    {SDL_SCANCODE_MAIL, DIK_MAIL}, {SDL_SCANCODE_CALCULATOR, DIK_CALCULATOR},
    {SDL_SCANCODE_COMPUTER, DIK_MYCOMPUTER}, {SDL_SCANCODE_AC_SEARCH, DIK_WEBSEARCH},
    {SDL_SCANCODE_AC_HOME, DIK_WEBHOME}, {SDL_SCANCODE_AC_BACK, DIK_WEBBACK},
    {SDL_SCANCODE_AC_FORWARD, DIK_WEBFORWARD}, {SDL_SCANCODE_AC_STOP, DIK_WEBSTOP},
    {SDL_SCANCODE_AC_REFRESH, DIK_WEBREFRESH}, {SDL_SCANCODE_AC_BOOKMARKS, DIK_WEBFAVORITES},
};

// Builds at compile time a lookup indexed by scancode; scancodes without a row stay 0, meaning no
// key. Where two scancodes share a code (NONUSHASH and BACKSLASH, MUTE and AUDIOMUTE), both
// entries hold it.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> MakeDikTable() {
  std::array<uint8_t, SDL_NUM_SCANCODES> table{};
  for (const ScancodeDik& pair : kScancodeDiks) table[pair.scancode] = pair.dik;
  return table;
}

constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kDikTable = MakeDikTable();

// DirectInput's button bytes: left, right, middle, first extra button.
int ButtonSlot(Uint8 button) {
  // The result indexes mouse_buttons; any other button gives -1, which ApplyEvent drops.
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    default: return -1;
  }
}

// SDL_QUIT always closes; a window close event closes only when no render window is attached or
// the event names that window.
bool IsCloseRequest(const _direct_input& input, const SDL_Event& event) {
  if (event.type == SDL_QUIT) return true;
  if (event.type != SDL_WINDOWEVENT || event.window.event != SDL_WINDOWEVENT_CLOSE) return false;
  return !input.window || event.window.windowID == input.window->window_id;
}

// Slots 0 to 255 are DIK codes into input.keys; 256 to 259 are mouse_buttons 0 to 3, so 257 is the
// right button.
constexpr uint16_t kButtonSlots = 256;
constexpr uint16_t kSlotCount = kButtonSlots + 4;
// A flood of more changes than this in one poll is taken at once, as the state at poll time,
// so that nothing waits without bound.
constexpr size_t kMaxChangesPerPoll = 1024;

uint8_t& SlotValue(_direct_input& input, uint16_t slot) {
  return slot < kButtonSlots ? input.keys[slot] : input.mouse_buttons[slot - kButtonSlots];
}

// Motion and wheel add up; key and button changes are collected in order.
void ApplyEvent(_direct_input& input, const SDL_Event& event, std::vector<_input_change>& changes) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // An unmapped scancode gives 0 and is dropped; down is stored as 0x80 and up as 0, the
      // DirectInput byte values.
      const uint8_t dik = DikFromScancode(event.key.keysym.scancode);
      if (dik) changes.push_back({dik, static_cast<uint8_t>(event.type == SDL_KEYDOWN ? 0x80 : 0)});
      break;
    }
    case SDL_MOUSEMOTION:
      input.mouse_x += event.motion.xrel;
      input.mouse_y += event.motion.yrel;
      break;
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports y reversed, so it is negated back; each notch counts 120, so y = 2
      // adds 240.
      const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      input.mouse_z += notches * 120;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int slot = ButtonSlot(event.button.button);
      if (slot >= 0)
        changes.push_back({static_cast<uint16_t>(kButtonSlots + slot),
                           static_cast<uint8_t>(event.type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0)});
      break;
    }
    default:
      break;
  }
}

// Takes the first real change of every slot; a slot's later changes wait for the next poll.
// A change to the value the slot already has (a key repeat) is no change.
void ApplyChanges(_direct_input& input, const std::vector<_input_change>& changes) {
  // Past the limit every change is written in order, so each slot ends on its last value and
  // nothing waits.
  if (changes.size() > kMaxChangesPerPoll) {
    for (const _input_change& change : changes) SlotValue(input, change.slot) = change.value;
    return;
  }
  // changed marks a slot whose one change this poll is taken; waits marks a slot whose later
  // changes must all queue so their order holds.
  bool changed[kSlotCount] = {};
  bool waits[kSlotCount] = {};
  for (const _input_change& change : changes) {
    uint8_t& value = SlotValue(input, change.slot);
    // Once a slot waits, even changes equal to its value queue behind it. Example, down, up, down
    // in one poll: down is taken, and up and the second down wait; the next poll takes up while
    // down waits again, so the game sees down, up, down, one poll each.
    if (!waits[change.slot]) {
      // A repeated down, or an up for a key already up, passes without using the slot's one
      // change.
      if (value == change.value) continue;
      if (!changed[change.slot]) {
        value = change.value;
        changed[change.slot] = true;
        continue;
      }
      waits[change.slot] = true;
    }
    input.waiting.push_back(change);
  }
}

// Keeps the two's-complement low 16 bits: -3 becomes 0xFFFD, which a cast to int16_t turns back to
// -3.
uint16_t Low16(int32_t value) { return static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu); }

}  // namespace

uint8_t DikFromScancode(SDL_Scancode scancode) {
  const int index = static_cast<int>(scancode);
  return index >= 0 && index < SDL_NUM_SCANCODES ? kDikTable[index] : 0;
}

// Only with an SDL window does it attach the window and set ok.
_direct_input InitDirectInput(_render_window& window) {
  _direct_input input;
  if (!window.window) return input;
  input.window = &window;
  input.ok = true;
  return input;
}

bool PollInput(_direct_input& input, _input_state& state) {
  // Changes that waited since the last poll come before the new ones.
  std::vector<_input_change> changes;
  // Swapping also empties input.waiting, so ApplyChanges can fill it afresh.
  changes.swap(input.waiting);
  if (SDL_WasInit(SDL_INIT_EVENTS)) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (input.window) RenderWindowProc(*input.window, event);
      if (IsCloseRequest(input, event)) {
        // All changes gathered so far, old and new, return to waiting unapplied, and summed motion
        // stays in the accumulators.
        input.waiting.swap(changes);
        return false;
      }
      ApplyEvent(input, event, changes);
    }
  }
  ApplyChanges(input, changes);
  // Without ok, events are still drained and changes applied, but _input_state keeps its last
  // contents.
  if (!input.ok) return true;

  // previous_* keep the last poll's values for KeyPressed and KeyReleased.
  std::memcpy(state.previous_keys, state.current_keys, sizeof state.current_keys);
  std::memcpy(state.current_keys, input.keys, sizeof input.keys);

  uint16_t* mouse = state.current_mouse;
  std::memcpy(state.previous_mouse, mouse, sizeof state.current_mouse);
  // mouse_buttons follow ButtonSlot order (left, right, middle), so the indices are crossed here;
  // X1's byte stays in input only.
  mouse[MOUSE_LEFT] = input.mouse_buttons[0];
  mouse[MOUSE_MIDDLE] = input.mouse_buttons[2];
  mouse[MOUSE_RIGHT] = input.mouse_buttons[1];
  mouse[MOUSE_DX] = Low16(input.mouse_x);
  mouse[MOUSE_DY] = Low16(input.mouse_y);
  mouse[MOUSE_DZ] = Low16(input.mouse_z);
  // The sums wrap modulo 65536: 65530 plus a DX of 10 gives 4.
  mouse[MOUSE_SUM_X] = static_cast<uint16_t>(mouse[MOUSE_SUM_X] + mouse[MOUSE_DX]);
  mouse[MOUSE_SUM_Y] = static_cast<uint16_t>(mouse[MOUSE_SUM_Y] + mouse[MOUSE_DY]);
  mouse[MOUSE_SUM_Z] = static_cast<uint16_t>(mouse[MOUSE_SUM_Z] + mouse[MOUSE_DZ]);
  input.mouse_x = input.mouse_y = input.mouse_z = 0;
  return true;
}

void ShutdownDirectInput(_direct_input& input) {
  // Relative mouse mode is released only after a successful init while SDL video is still up; then
  // every field, waiting changes included, returns to its default.
  if (input.ok && SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(SDL_FALSE);
  input = _direct_input{};
}
