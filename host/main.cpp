// The game program: opens the window and the devices, builds the engine from the option text
// and "config.ini", shows the default scene and runs the frame loop until the player leaves.
#include <GL/gl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/tamber_sdk.h"
#include "host/dik_codes.h"
#include "host/host_texts.h"
#include "host/platform.h"

namespace {

constexpr float kFrameSeconds = 0.016666f;
constexpr int kNumThreads = 4;
constexpr const char* kShaderDefines = "#define REFLECTION\\n#define EMAX 256.0\\n#define RGBE\\n";
constexpr const char* kDefaultModel = "data://objs/gomba1/gomba1.obj";
constexpr int kDefaultModelMeshes = 13;
constexpr const char* kDefaultSceneScript = "data://scripts/default_scene.lua";
// Lowest exposure: one small step below the point where the 7 key stops lowering it.
constexpr float kExposureFloor = 0.002f;
constexpr float kExposureLowerLimit = 0.012f;
// Models the L key cycles the player actor "en" through.
constexpr const char* kPlayerModels[3] = {
    "data://models/players/player1/model.glm",
    "data://models/players/player2/model.glm",
    "data://models/players/player3/model.glm",
};

// Read by the resize callback, which the event pump may run at any poll.
tamberSDK* engine = nullptr;

_render_window render_window;
_direct_input direct_input;
// Set when a close request arrives while the engine polls from inside a loading bar; the
// main loop ends on it at its next poll.
bool close_requested = false;

struct _host_state {
  float exposure = 0.25f;
  float focal_distance = 6.0f;
  int glow_level = 2;
  int ssao_level = 1;
  bool run_lock = false;
  bool paused = false;
  bool help = false;
  bool advanced_help = false;
  int player_model = 0;
};

void LogCallback(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
}

void FrameCallback() {
  if (!PollInput(direct_input, input_state)) close_requested = true;
  SwapRenderWindow(render_window);
}

void ResizeEngine(int width, int height, int width2, int height2) {
  if (engine) engine->Resize(width, height, width2, height2);
}

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// "gamedata/" of the working directory, else the one next to the game program.
std::string DataPath() {
  if (IsDirectory("gamedata")) return "gamedata/";
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "gamedata/";
  std::string path(exe, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash + 1);
  return path + "gamedata/";
}

// The whole file with nothing dropped; empty when it does not open.
std::string ReadConfig(const char* path) {
  std::string text;
  FILE* file = std::fopen(path, "rb");
  if (!file) return text;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  std::fclose(file);
  return text;
}

// The bytes of a Lua string literal, escaped the way Lua's %q does.
std::string LuaEscaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || c == 127) {
      // Three digits, so a digit that follows cannot join the escape.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03u", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string OptionText(const _window_settings& settings, const std::string& data_path, const std::string& config) {
  char numbers[64];
  std::string text;
  std::snprintf(numbers, sizeof numbers, "width=%d height=%d ", settings.width, settings.height);
  text += numbers;
  text += "datapath=\"" + LuaEscaped(data_path) + "\" ";
  std::snprintf(numbers, sizeof numbers, "width2=%d height2=%d num_threads=%d ", settings.width, settings.height,
                kNumThreads);
  text += numbers;
  text += "shader_defines=\"";
  text += kShaderDefines;
  text += "\" ";
  // Last, so that its assignments win over the host's.
  text += config;
  return text;
}

void StartupCommands(tamberSDK& sdk, const _host_state& state) {
  sdk.ConsoleCommand("SetGlobalParameterf( 0, 0.25, 0.25, 0.27)");
  sdk.ConsoleCommand("SetGlobalParameterf( 4, 0.25, 0.25, 0.27)");

  // The default scene: the model's meshes stand in a room of their own.
  sdk.ConsoleCommand("CreateRoom( %s)", "empty");
  sdk.ConsoleCommand("ImportMesh( %s, %s)", kDefaultModel, "");
  sdk.ConsoleCommand("room = SearchClass( %s)", "empty");
  for (int i = 0; i < kDefaultModelMeshes; ++i) {
    sdk.ConsoleCommand("md = SearchClass( \"data://objs/gomba1/gomba1.obj#%d\")", i);
    sdk.ConsoleCommand("m = AddMesh( \"_%d\", room, md)", i);
  }
  sdk.ConsoleCommand("RunScriptFromFile( %s)", kDefaultSceneScript);

  sdk.ConsoleCommand("SetGlobalParameterui( 6, 1)");
  sdk.ConsoleCommand("SetGlobalParameterui( 13, %d)", state.glow_level);
  sdk.ConsoleCommand("SetGlobalParameterui( 16, 0)");
  sdk.ConsoleCommand("SetGlobalParameterui( 18, %d)", state.ssao_level);
  sdk.ConsoleCommand("SetGlobalParameterui( 19, 0)");
  sdk.ConsoleCommand("SetGlobalParameterf( 7*4, %f)", static_cast<double>(state.exposure));
  sdk.ConsoleCommand("SetGlobalParameterf( 128*4, 0.05)");
  sdk.ConsoleCommand("SetGlobalParameterf( 200*4, %f)", 4.0);
}

// ---------------------------------------------------------------------------------------------
// Key map

bool Down(uint8_t key) { return input_state.current_keys[key] != 0; }
bool Pressed(uint8_t key) { return !input_state.previous_keys[key] && input_state.current_keys[key]; }
bool Released(uint8_t key) { return input_state.previous_keys[key] && !input_state.current_keys[key]; }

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

void ApplyKeyMap(tamberSDK& sdk, _host_state& state) {
  const bool shift = Down(DIK_LSHIFT);
  const float step = shift ? 0.05f : 0.01f;

  if (Pressed(DIK_TAB)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NEXT_ITEM);
  if (Pressed(DIK_BACK)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_NEXT_SPELL);
  if (shift) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_RUN);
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
  for (const MoveKey& move : kMoveKeys) {
    if (!Down(move.key)) continue;
    sdk.SetLegActionOfUserControlledActor(ACTOR_ACTION_MOVE);
    sdk.SetActionFlagOfUserControlledActor(move.flag);
  }
  if (Down(DIK_LEFT)) sdk.TurnUserControlledActor(2.0f);
  if (Down(DIK_RIGHT)) sdk.TurnUserControlledActor(-2.0f);

  const int16_t dx = static_cast<int16_t>(input_state.current_mouse[MOUSE_DX]);
  const int16_t dy = static_cast<int16_t>(input_state.current_mouse[MOUSE_DY]);
  if (dx != 0) sdk.TurnUserControlledActor(-dx * 0.33f);
  if (dy != 0) sdk.BowUserControlledActor(dy * 0.33f);

  if (Down(DIK_SPACE)) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_JUMP);
  if (input_state.current_mouse[MOUSE_RIGHT]) sdk.SetActionFlagOfUserControlledActor(ACTOR_FLAG_JUMP);
  if (Down(DIK_LCONTROL)) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_SHOOT);
  if (input_state.current_mouse[MOUSE_LEFT]) sdk.SetTorsoActionOfUserControlledActor(ACTOR_ACTION_SHOOT);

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
  static constexpr CameraKey kCameraKeys[] = {
      {DIK_1, 0, -1.0f}, {DIK_2, 0, 1.0f}, {DIK_3, 1, -1.0f},
      {DIK_4, 1, 1.0f},  {DIK_5, 2, -1.0f}, {DIK_6, 2, 1.0f},
  };
  for (const CameraKey& camera : kCameraKeys)
    if (Down(camera.key)) sdk.SetCameraDistance(true, camera.component, camera.sign * step);

  // The focal distance changes first and is sent after, so a single tap reaches the engine.
  if (Down(DIK_O)) {
    if (state.focal_distance > 0.1f) state.focal_distance -= 0.1f;
    sdk.ConsoleCommand("SetGlobalParameterf( 10*4, %f)", static_cast<double>(state.focal_distance));
  }
  if (Down(DIK_P)) {
    if (state.focal_distance < 128.0f) state.focal_distance += 0.1f;
    sdk.ConsoleCommand("SetGlobalParameterf( 10*4, %f)", static_cast<double>(state.focal_distance));
  }

  const float exposure_step = (shift ? 10.0f : 1.0f) * 0.01f;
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
  for (const ToggleKey& toggle : kToggleKeys)
    if (Released(toggle.key)) sdk.ConsoleCommand(toggle.command);
  if (Released(DIK_F8)) {
    state.glow_level = state.glow_level == 2 ? 0 : state.glow_level + 1;
    sdk.ConsoleCommand("SetGlobalParameterui( 13, %d)", state.glow_level);
  }
  if (Released(DIK_F9)) {
    state.ssao_level = state.ssao_level == 2 ? 0 : state.ssao_level + 1;
    sdk.ConsoleCommand("SetGlobalParameterui( 18, %d)", state.ssao_level);
  }
  if (Released(DIK_F10)) sdk.ConsoleCommand("ToggleGlobalParameterui( 19)");
  // F12 (a numbered save) joins once the engine can save a game.

  if (Released(DIK_ESCAPE)) {
    state.paused = !state.paused;
    ShowCursor(state.paused);
  }
  if (PollFocusChange(render_window) == -1 && !state.paused) {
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

void QueueOverlays(tamberSDK& sdk, const _host_state& state) {
  const char* kShow = "ShowMessage( %s, %s, %f, %d, %d, %d, %d)";
  if (state.help) sdk.ConsoleCommand(kShow, "verdana12o.fnt", host_texts::kHelp, 1.0, 0, 0, 2, 2);
  if (state.advanced_help) sdk.ConsoleCommand(kShow, "verdana12o.fnt", host_texts::kAdvancedHelp, 1.0, 0, 0, 2, 0);
  sdk.ConsoleCommand(kShow, "arial12.fnt", host_texts::kCreditAuthor, 1.0, -25, 0, 2, 0);
  sdk.ConsoleCommand(kShow, "solitarium36.fnt", host_texts::kCreditTitle, 1.0, -5, 0, 2, 0);
  sdk.ConsoleCommand(kShow, "arial12.fnt", host_texts::kCreditRights, 1.0, -5, 40, 2, 0);
  if (state.paused) {
    sdk.ConsoleCommand(kShow, "solitarium36.fnt", host_texts::kPaused, 1.0, 0, 0, 2, 2);
    sdk.ConsoleCommand(kShow, "verdana12o.fnt", host_texts::kPausedHint, 1.0, 0, 40, 2, 2);
  }
}

// The typed text reaches Lua unchanged: it is the format, so every '%' is doubled.
void RunConsoleCommand(tamberSDK& sdk, const char* command) {
  std::string format;
  for (const char* c = command; *c; ++c) {
    format += *c;
    if (*c == '%') format += '%';
  }
  sdk.ConsoleCommand(format.c_str());
  ShowConsoleResult(sdk.GetConsoleResultString());
}

void SleepSeconds(double seconds) {
  if (!(seconds > 0.0)) return;
  timespec wait;
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void RunMainLoop(tamberSDK& sdk, _host_state& state) {
  double last_time = GetTimeSeconds();
  ShowCursor(false);
  for (;;) {
    const double now = GetTimeSeconds();
    const float dt = static_cast<float>(now - last_time);
    if (dt < kFrameSeconds) {
      // Give the processor away for the rest of the frame instead of spinning.
      SleepSeconds(kFrameSeconds - dt);
      continue;
    }
    last_time = now;

    if (!PollInput(direct_input, input_state) || close_requested) return;
    ApplyKeyMap(sdk, state);

    if (state.paused) {
      if (Down(DIK_RETURN)) return;
    } else {
      RecenterCursor(render_window);
      sdk.Simulate(dt);
    }
    QueueOverlays(sdk, state);

    if (Down(DIK_M))
      sdk.RenderStereo(0);
    else
      sdk.Render();
    if (Released(DIK_F11)) sdk.SaveScreenshot(4);
    SwapRenderWindow(render_window);
    if (close_requested) return;

    if (const char* command = TakeConsoleCommand()) RunConsoleCommand(sdk, command);
  }
}

// system("pause"): only a person at a terminal can answer, and only in the foreground.
void WaitForEnter() {
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  std::fputs("Press Enter to continue . . .\n", stdout);
  std::fflush(stdout);
  char c;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || c == '\n') return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach a pipe as they are written, so whoever reads the log sees them at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  _window_settings settings;
  _host_state state;
  const std::string data_path = DataPath();
  if (argc > 1 && std::strcmp(argv[1], "-f") == 0) settings.fullscreen = true;
  settings.width = 1280;
  settings.height = 720;

  // GLEW is the GLX build: without an X display no other driver may stand in (one that
  // opens a window GLEW cannot use). SDL_VIDEODRIVER in the environment still wins.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");

  std::printf("main.\n");
  InitTimer();
  bool window_ok = false;
  render_window = CreateRenderWindow(settings, window_ok);
  _openal_device openal;
  if (!window_ok) {
    std::printf("!!!error: cannot create window (%dx%d)!\n", settings.width, settings.height);
  } else {
    CreateConsoleWindow();
    for (int i = 0; i < 2; ++i) {
      glClear(GL_COLOR_BUFFER_BIT);
      SwapRenderWindow(render_window);
    }
    direct_input = InitDirectInput(render_window);
    int max_sources = 0;
    openal = InitOpenAL(max_sources);

    const std::string options = OptionText(settings, data_path, ReadConfig("config.ini"));
    engine = new tamberSDK(options.c_str(), LogCallback, FrameCallback);
    resize_callback = ResizeEngine;
    StartupCommands(*engine, state);
    engine->DebugInit(nullptr);
    RunMainLoop(*engine, state);
  }

  resize_callback = nullptr;
  delete engine;
  engine = nullptr;
  ShutdownOpenAL(openal);
  ShutdownDirectInput(direct_input);
  DestroyRenderWindow(render_window);
  std::printf("return.\n");
  std::fflush(stdout);
  WaitForEnter();
  return 0;
}
