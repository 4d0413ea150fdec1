// The game host's platform layer: the render window with its OpenGL context (SDL2), keyboard
// and mouse polling into `_input_state`, the console read from standard input, the OpenAL
// output device and the timer. Everything runs on the host thread.
#pragma once

#include <SDL2/SDL.h>
#include <AL/alc.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Window and OpenGL

struct _window_settings {
  int32_t width = 800;
  int32_t height = 480;
  int32_t reserved = 1;  // kept for the record's layout, never read
  int32_t depth_bits = 24;  // at least 24 is always requested
  int32_t stencil_bits = 0;
  bool fullscreen = false;
  float refresh_rate = 0.0f;  // written back by CreateRenderWindow (0 when the display does not say)
};

struct _render_window {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  uint32_t window_id = 0;
  bool video_started = false;  // this record holds one reference on SDL's video subsystem
  bool focused = false;        // kept up to date by RenderWindowProc from the window events
  bool focus_seen = false;     // the focus PollFocusChange saw at its previous call
};

// Called with (width, height, width, height) of the new drawable size whenever the render
// window changes size. The host points it at a function that calls tamberSDK::Resize while the
// engine exists and clears it (nullptr) before deleting the engine.
using ResizeFunction = void (*)(int width, int height, int width2, int height2);
extern ResizeFunction resize_callback;

// Opens the "tamber game" window with a current OpenGL compatibility context (RGBA 8-8-8-8,
// depth 24, double buffered); fullscreen uses the desktop's own mode. On failure prints the
// failing step's line on standard output (SDL's reason goes to standard error), releases what
// was made and returns an empty record with ok false.
_render_window CreateRenderWindow(_window_settings& settings, bool& ok);
// The window's share of the event pump (PollInput calls it for every event): size changes go
// to resize_callback, focus changes are remembered for PollFocusChange.
void RenderWindowProc(_render_window& window, const SDL_Event& event);
void SwapRenderWindow(const _render_window& window);
// Warps the pointer to the window's centre (SDL ignores this in relative mouse mode, where the
// pointer is already held).
void RecenterCursor(const _render_window& window);
// +1 when the window has just gained the keyboard focus, -1 when it has just lost it, else 0.
int PollFocusChange(_render_window& window);
// Hidden: relative mouse mode (pointer hidden and held, motion unbounded). Shown: the normal
// pointer. Unlike the Win32 call this is a switch, not a counter.
void ShowCursor(bool show);
// Restores the pointer, closes the console, deletes the context and the window and releases
// the video subsystem. Safe on an empty or partly made record.
void DestroyRenderWindow(_render_window& window);

// ---------------------------------------------------------------------------------------------
// Keyboard and mouse

// Words of the mouse rows.
enum : int {
  MOUSE_LEFT = 0,
  MOUSE_MIDDLE = 1,
  MOUSE_RIGHT = 2,
  MOUSE_DX = 3,
  MOUSE_DY = 4,
  MOUSE_DZ = 5,
  MOUSE_SUM_X = 6,
  MOUSE_SUM_Y = 7,
  MOUSE_SUM_Z = 8,
};

// Keys are indexed by DirectInput key code (host/dik_codes.h), 0x80 while down.
struct _input_state {
  uint8_t previous_keys[256];
  uint8_t current_keys[256];
  uint16_t previous_mouse[16];
  uint16_t current_mouse[16];
};

extern _input_state input_state;

// A key or mouse button going down (0x80) or up (0): slots 0-255 are the keys by DirectInput
// key code, 256-259 the mouse buttons (left, right, middle, first extra).
struct _input_change {
  uint16_t slot;
  uint8_t value;
};

// The keyboard and mouse as devices: their state is built from SDL's key, button, motion and
// wheel events (the same events a real keyboard and mouse produce), so it can be driven by
// SDL_PushEvent.
struct _direct_input {
  bool ok = false;                   // true while the render window exists to read input from
  _render_window* window = nullptr;  // receives the window events of the pump
  uint8_t keys[256] = {};            // by DirectInput key code
  int32_t mouse_x = 0;               // relative motion since the last poll
  int32_t mouse_y = 0;
  int32_t mouse_z = 0;               // wheel, 120 per notch, positive away from the user
  uint8_t mouse_buttons[4] = {};     // left, right, middle, first extra button
  // A key or button changes at most once per poll; its later changes wait here, in order, so
  // that a tap shorter than a frame is still seen down in one poll and up in the next.
  std::vector<_input_change> waiting;
};

// The DirectInput key code of an SDL scancode, 0 for keys DirectInput has no code for.
uint8_t DikFromScancode(SDL_Scancode scancode);

// The window record must stay where it is while the input is in use (its events go there).
_direct_input InitDirectInput(_render_window& window);
// Empties SDL's event queue, then moves the device state into the input state. Each key and
// mouse button takes its first change since the last poll; later ones wait for the next polls.
// A quit or window close request ends the poll at once, before the state is touched, and
// returns false.
bool PollInput(_direct_input& input, _input_state& state);
void ShutdownDirectInput(_direct_input& input);

// ---------------------------------------------------------------------------------------------
// Console: Lua lines typed on (or piped into) standard input, results on standard output

constexpr size_t kConsoleCommandSize = 1024;  // a line with its NUL: longer lines are refused
// Lines that may wait for the game to run them. Past this the console stops reading: the rest
// stays in the pipe or the terminal (a writer waits) until the game has run the waiting lines.
constexpr size_t kConsoleQueueLines = 256;

struct _console {
  bool open = false;
  int fd = -1;                // -1 once the input has ended
  FILE* output = nullptr;
  bool terminal = false;
  std::string unread;         // bytes read but not split into lines yet (the queue was full)
  std::string line;           // the line being read
  bool refusing = false;      // the line being read is too long and is skipped to its end
  size_t refused_length = 0;
  // Complete lines, oldest first. A refused line keeps its place as the message to print
  // there, so that it shows among the results in the order the lines came.
  struct _line {
    std::string text;
    bool refused = false;
  };
  std::deque<_line> queue;
  std::string taken;          // the line TakeConsoleCommand handed out last
};

extern _console console;

// Reads lines from fd (never closed here) when it is a terminal or a pipe; false otherwise.
bool OpenConsole(_console& console, int fd, FILE* output);
// The host's console on standard input and standard output.
bool CreateConsoleWindow();
// Reads whatever input is ready without waiting, while fewer than kConsoleQueueLines lines
// wait. Every complete line joins the queue in the order received; lines longer than
// kConsoleCommandSize - 1 bytes and lines with a NUL byte are refused with a message, printed
// when their turn comes.
void PollConsole(_console& console);
// Polls, then hands out the oldest waiting line (nullptr when none waits), printing the
// messages of refused lines before it. The text stays valid until the next call.
const char* TakeConsoleCommand(_console& console);
const char* TakeConsoleCommand();
// Prints the result text on the console's output when the console exists.
void ShowConsoleResult(_console& console, const char* text);
void ShowConsoleResult(const char* text);
void CloseConsole(_console& console);

// ---------------------------------------------------------------------------------------------
// OpenAL

struct _al_device_entry {
  std::string name;
  int major_version = 0;
  int minor_version = 0;
  int max_sources = 0;
  std::vector<std::string> extensions;  // those of the fixed list that are present
  std::string extension_string;         // the device's ALC extension string
  bool selected = false;
};

struct _al_device_list {
  std::vector<_al_device_entry> entries;
  int default_index = -1;  // the entry of the system's default device, -1 when not listed
};

// Opens the named device, asks it for its own name and properties. false when it cannot be
// opened or given a current context.
using AlDeviceProbe = std::function<bool(const char* name, _al_device_entry& entry)>;

// Builds the list from a device name list (NUL-terminated names ending with an empty name, as
// ALC_DEVICE_SPECIFIER gives it) and the default device's name (may be null). A device whose
// own name is empty or already listed adds no entry.
void BuildAlDeviceList(_al_device_list& list, const char* names, const char* default_name,
                       const AlDeviceProbe& probe);
bool ProbeAlDevice(const char* name, _al_device_entry& entry);
// The system's devices, when ALC_ENUMERATION_EXT is present (else an empty list).
void EnumerateAlDevices(_al_device_list& list);
// Sources the current context can make, at most 256.
int CountMaxSources();

struct _openal_device {
  bool ok = false;
  ALCcontext* context = nullptr;
  ALCdevice* device = nullptr;
};

// Lists the devices on standard output, then opens the system's default device with HRTF
// requested and makes its context current; max_sources receives its source count.
_openal_device InitOpenAL(int& max_sources);
void ShutdownOpenAL(_openal_device& device);

// ---------------------------------------------------------------------------------------------
// Timer

void InitTimer();
// Seconds on the monotonic clock since InitTimer.
double GetTimeSeconds();
