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

#include "engine/tamber_sdk.h"
#include "host/dik_codes.h"
#include "host/host_texts.h"
#include "host/key_map.h"
#include "host/platform.h"

namespace {

constexpr float kFrameSeconds = 0.016666f;
constexpr int kNumThreads = 4;
constexpr const char* kShaderDefines = "#define REFLECTION\\n#define EMAX 256.0\\n#define RGBE\\n";
constexpr const char* kDefaultModel = "data://objs/gomba1/gomba1.obj";
constexpr int kDefaultModelMeshes = 13;
constexpr const char* kDefaultSceneScript = "data://scripts/default_scene.lua";

// Read by the resize callback, which the event pump may run at any poll.
tamberSDK* engine = nullptr;

_render_window render_window;
_direct_input direct_input;
// Set when a close request arrives while the engine polls from inside a loading bar; the
// main loop ends on it at its next poll.
bool close_requested = false;

// One line per message: many engine messages already end with a newline of their own.
void LogCallback(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stdout);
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

void SleepSeconds(double seconds) {
  if (!(seconds > 0.0)) return;
  timespec wait;
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Every line waiting at this point runs, oldest first; lines that arrive meanwhile wait for
// the next frame. A failed line's message is already in the log, on the same output.
void RunConsoleLines(tamberSDK& sdk) {
  PollConsole(console);
  for (size_t waiting = console.queue.size(); waiting > 0; --waiting) {
    const char* command = TakeConsoleCommand();
    if (!command) break;
    const char* result = RunConsoleCommand(sdk, command);
    if (!sdk.LastConsoleCommandFailed()) ShowConsoleResult(result);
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
    ApplyKeyMap(sdk, state, input_state, PollFocusChange(render_window));

    if (state.paused) {
      if (KeyDown(input_state, DIK_RETURN)) return;
    } else {
      RecenterCursor(render_window);
      sdk.Simulate(dt);
    }
    QueueOverlays(sdk, state);

    if (KeyDown(input_state, DIK_M))
      sdk.RenderStereo(0);
    else
      sdk.Render();
    if (KeyReleased(input_state, DIK_F11)) sdk.SaveScreenshot(4);
    SwapRenderWindow(render_window);
    if (close_requested) return;

    RunConsoleLines(sdk);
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
