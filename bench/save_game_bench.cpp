// Save games of a large scene (100 rooms of 10 meshes each, 200 actors, 100 light probes) at a 1280 x 720
// window: the script alone, the picture (engine encoder against plain libpng on the same
// pixels), the whole SaveAll, and loading the save into the emptied scene; then picking one
// object id under the mouse.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "engine/save_game.h"
#include "engine/screenshot.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "support/engine.h"
#include "world/room_graph.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::Lua;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kPrefab = "CreateActor('humanoid', 'bench_template')";

void Quiet(const char*, ...) {}

void BuildScene() {
  Lua("DisableAutoRoomUpdate() ImportMesh('data://objs/gomba1/gomba1.obj', '')"
      " md = SearchClass('data://objs/gomba1/gomba1.obj#0')"
      " for r = 0, 99 do"
      "   room = CreateRoom('bench_room' .. r) SetRoomPosition(room, (r % 10) * 12, math_floor(r / 10) * 12, 0)"
      "   for m = 0, 9 do n = AddMesh('m' .. m, room, md) SetNodePosition(n, m - 5, 0, 0) end"
      " end EnableAutoRoomUpdate()");
  Lua(kPrefab);
  Lua("t = SearchClass('bench_template')"
      " for a = 0, 199 do"
      "   c = CloneActor(t, 'bench_actor' .. a, (a % 20) * 6, math_floor(a / 20) * 6, 1) SetActorf(c, 16, a, 1, 2, 3)"
      " end");
  // Probes with colours as a capture leaves them, one above each room.
  Lua("for p = 0, 99 do"
      "   lp = CreateLightprobe() SetLightprobePosition(lp, (p % 10) * 12, math_floor(p / 10) * 12, 2 + p % 3)"
      "   for f = 0, 5 do SetLightprobeColor(lp, f, 0.25 + f / 10, 0.5, p / 100) end"
      " end");
}

struct Scene {
  Scene() {
    Engine();
    // The window itself must have the size, not only the engine's view of it: shown, so
    // the server resizes its buffers.
    if (SDL_Window* window = SDL_GL_GetCurrentWindow()) {
      SDL_SetWindowSize(window, kWidth, kHeight);
      SDL_ShowWindow(window);
      for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
      }
      SDL_GL_SwapWindow(window);
    }
    Engine().Resize(kWidth, kHeight, kWidth, kHeight);
    // The engine opens none of Lua's libraries.
    Lua("function math_floor(x) return x - x % 1 end");
    BuildScene();
    // A frame of the scene: along the rows of rooms from before the first.
    Lua("SetSpectatorPO(1, 0, 0, 0, 1, 0, 0, 0, 1, -20, 54, 6, 0)");
    Engine().Simulate(1.0f / 60.0f);
    Engine().Render();
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

std::vector<uint8_t> FramePixels() {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void BM_SaveScript(benchmark::State& state) {
  TheScene();
  for (auto _ : state) WriteSaveScript("bench", "data://bench_save.lua", "data://bench_save.png");
  state.counters["bytes"] = double(std::filesystem::file_size(DataRoot() + "bench_save.lua"));
}
BENCHMARK(BM_SaveScript)->Unit(benchmark::kMillisecond);

void BM_SavePicture(benchmark::State& state) {
  TheScene();
  Engine().Render();
  for (auto _ : state) SaveFramebufferPng("data://bench_save.png", 4);
  state.counters["bytes"] = double(std::filesystem::file_size(DataRoot() + "bench_save.png"));
}
BENCHMARK(BM_SavePicture)->Unit(benchmark::kMillisecond);

// The encoders alone on one frame's pixels, bottom row first, level 4.
void BM_EnginePngEncode(benchmark::State& state) {
  TheScene();
  Engine().Render();
  const std::vector<uint8_t> pixels = FramePixels();
  for (auto _ : state) {
    _stream out("data://bench_engine.png", IO_WRITE);
    WritePNG(kWidth, kHeight, 4, pixels.data(), &out, 4, true);
  }
}
BENCHMARK(BM_EnginePngEncode)->Unit(benchmark::kMillisecond);

void BM_PlainLibpngEncode(benchmark::State& state) {
  TheScene();
  Engine().Render();
  const std::vector<uint8_t> pixels = FramePixels();
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[y] = const_cast<png_bytep>(pixels.data() + size_t(kHeight - 1 - y) * kWidth * 4);
  const std::string path = DataRoot() + "bench_plain.png";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 4);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
}
BENCHMARK(BM_PlainLibpngEncode)->Unit(benchmark::kMillisecond);

void BM_SaveAll(benchmark::State& state) {
  TheScene();
  for (auto _ : state) SaveGame("bench", "data://bench_save.lua");
}
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond);

// The saved script run into a scene emptied of its rooms and actors, after the prefab.
void BM_LoadSave(benchmark::State& state) {
  TheScene();
  WriteSaveScript("bench", "data://bench_load.lua", "data://bench_save.png");
  auto* log = engine_log;
  for (auto _ : state) {
    state.PauseTiming();
    DeleteAllActors();
    room_graph.DeleteAllRooms();
    room_graph.DeleteLightprobes();
    Lua(kPrefab);
    state.ResumeTiming();
    engine_log = Quiet;
    Lua("RunScriptFromFile('data://bench_load.lua')");
    engine_log = log;
  }
  state.counters["rooms"] = room_graph.CountRooms();
  state.counters["probes"] = room_graph.CountLightprobes();
}
BENCHMARK(BM_LoadSave)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PickClass(benchmark::State& state) {
  TheScene();
  tamberSDK& engine = Engine();
  // From the origin along +X: the room at (12, 0, 0) stands in the middle of the view.
  const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  main_camera.SetPerspective(90.0f, float(kWidth) / float(kHeight), 0.1f, 1000.0f, -1);
  main_camera.SetOrientationPosition(identity, 0.0f, 0.0f, 0.0f);
  main_camera.LoadMatrices();
  main_camera.UpdateFrustum();
  engine.RenderEditOverlay("rooms", nullptr, true);
  int pos[6] = {kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight};
  void* picked = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(picked = engine.PickFromScreen(pos, "class"));
  state.counters["id"] = double(reinterpret_cast<uintptr_t>(picked));
}
BENCHMARK(BM_PickClass)->Unit(benchmark::kMicrosecond);

}  // namespace
