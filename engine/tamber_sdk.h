// The engine's exported facade. It carries no state of its own: every member acts on the
// library's globals, so a host creates exactly one.
#pragma once

#if defined(__GNUC__)
#define TAMBER_API __attribute__((visibility("default")))
#else
#define TAMBER_API
#endif

#include <cstdint>

// Actions of the user-controlled actor and their flag bits.
#include "core/actor_actions.h"

class TAMBER_API tamberSDK {
public:
  using LogFunction = void (*)(const char* format, ...);
  using FrameFunction = void (*)();

  // The host's OpenGL and OpenAL contexts must be current before construction and stay
  // current for the facade's lifetime. options: Lua assignments of the option keys.
  tamberSDK(const char* options, LogFunction log, FrameFunction frame);
  ~tamberSDK();
  tamberSDK& operator=(const tamberSDK& other);

  // Formats with the engine's printf (%s arguments quoted), runs the text as Lua in the
  // global script and returns the raw value of its first result.
  void* ConsoleCommand(const char* format, ...);
  // Result text of the last ConsoleCommand.
  const char* GetConsoleResultString();
  // Whether the last ConsoleCommand was refused or raised a Lua error; its message is then
  // both in the log and the result text, so a host that prints both in one place shows it once.
  bool LastConsoleCommandFailed();

  // One world step of dt seconds (cut to 0.1; NaN, infinite or negative count as 0).
  void Simulate(float dt);

  // Draws one frame of the main view into the window's back buffer; the host swaps.
  void Render();
  // Both eyes side by side in the main target, then mode 0 an anaglyph, mode 1 two
  // lens-corrected halves; other modes draw the eyes and show nothing.
  void RenderStereo(int mode);
  // Window size and the render targets at the internal size width2 x height2. Non-positive
  // sizes are ignored; a target that cannot be made switches its feature off.
  void Resize(int width, int height, int width2, int height2);

  // The window's picture (call after rendering, before the swap) as the next free
  // "data://shot_%04u.png", written at a zlib level (0..9).
  void SaveScreenshot(int level);

  // Input of the user-controlled actor (or the free spectator); applied and cleared by the
  // next Simulate, so the host calls them every frame while a key is held.
  void SetLegActionOfUserControlledActor(_actor_action action);
  void SetTorsoActionOfUserControlledActor(_actor_action action);
  void SetActionFlagOfUserControlledActor(_actor_action_flag flag);
  void TurnUserControlledActor(float degrees);
  void SetAzimuthControlledActor(float degrees);
  void BowUserControlledActor(float degrees);
  void SetPitchControlledActor(float degrees);
  // Component 0 behind, 1 to the side, 2 above the followed point; others are refused.
  void SetCameraDistance(bool relative, int component, float value);

  // Copies every data file opened so far below target (ending in '/'); with a format, PNG and
  // JPEG textures are converted to PVR by the texture tool (environment TAMBER_TEXTURE_TOOL,
  // else "PVRTexTool" from PATH). Lists the paths in target + "used_files.txt".
  static void CopyUsedFilesTo(const char* target, const char* format);

  // Editor entry points. pos: mouse x, y (window coordinates, origin bottom left), then the
  // viewport x, y, width, height. Objects are ids as pointer-sized integers.
  // "rgba" and "position"/"position_on_plane" return the scratch buffer (4 bytes, 3 floats),
  // "class" and "mesh" an id (0 for none); null on failure.
  void* PickFromScreen(int pos[6], const char* what);
  // Edit points in their ids' colours: a room's node hierarchy, or by words of what
  // ("actors", "rooms", "room_connections").
  void RenderEditOverlay(const char* what, void* object, bool clear_depth);
  // tool "frame" (axis lines) or "ring" (axis circles) at the object.
  void Render3DTool(void* object, const char* tool, bool clear_depth, bool world_axes);
  // The point of the edit plane z = f[34] under the mouse as text beside it.
  void RenderCursorPos(int pos[6], const char* font);
  // Starts a drag: mode 0 in the horizontal plane, 1-3 along the object's axis 0-2, 4-6 about it.
  void TouchEditor(int pos[6], void* object, int mode, bool unused, bool world_axes);
  void DragEditor(int pos[6]);
  // Applies the change of the last DragEditor to the object.
  void ApplyDragEditor(void* object);
  void RenderRoomToMesh(void* object);
  // Fills a square of size pixels centred at (rect[0], rect[1]) with the clear colour.
  void RenderOverlayX(int rect[6], int size);

  void DebugInit(const char* text);
  void DebugLoad(const char* text);
  void DebugAction(const char* text);
};

// Offline tools; none needs a facade. log may be null (silent); data_path is the folder the
// tool reads and writes (registered as a "data://" root).
// "scene.dae" of the folder into the text scene files under "export_bin/".
TAMBER_API void converter(tamberSDK::LogFunction log, const char* data_path);
// Every "*.hdr" Radiance picture of the folder into a PNG beside it (its RGBE bytes as RGBA).
TAMBER_API void RGBE2PNG(tamberSDK::LogFunction log, const char* data_path);
// Bakes "hi.obj" of the folder into "pos" and "normal" maps (".raw" floats and ".png") of
// width x height in the same folder; needs a current OpenGL context with framebuffer objects.
// Returns 0 when the four files were written, else 1.
TAMBER_API int displacer(tamberSDK::LogFunction log, const char* data_path, int width, int height);
