// Skies: BuildSky of OpenArena's anoice1 box (six 512 x 512 JPEG faces decoded and uploaded),
// and the sky pass over a 1280 x 720 window (the box and the 25 x 25 panorama sphere).
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/camera.h"
#include "scene/image_codecs.h"
#include "scene/sky.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
// Both sky benchmarks build into this slot and free it with DeleteSkySlot when they finish.
constexpr int32_t kSlot = 20;

// The path has no extension; the six faces are found from this base name.
std::string Anoice() { return "file://" + tamber_test::OpenArenaFolder() + "env/anoice1/anoice1"; }

void BM_BuildSkyJpegBox(benchmark::State& state) {
  tamber_test::Engine();
  const std::string texture = Anoice();
  // Every iteration rebuilds into the same slot. Real time is reported because decoding and GL
  // uploads are not all CPU time of this thread.
  for (auto _ : state) {
    _sky2* sky = BuildSky(kSlot, "box", "quake3", texture.c_str(), 1.0f);
    benchmark::DoNotOptimize(sky);
  }
  DeleteSkySlot(kSlot);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSkyJpegBox)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: the anoice1 box; 1: a 512 x 256 Radiance panorama sphere.
void BM_DrawSky(benchmark::State& state) {
  tamber_test::Engine();
  EngineLogFunction saved_log = engine_log;
  // Swapped for SilentLog while the sky is built and drawn, and restored at the end.
  engine_log = SilentLog;
  tamber_test::TempDir dir;
  if (state.range(0) == 0) {
    BuildSky(kSlot, "box", "quake3", Anoice().c_str(), 1.0f);
  } else {
    // 512 * 256 three-channel floats, all 0.5 (393,216 values), written as a Radiance file.
    std::vector<float> floats(512 * 256 * 3, 0.5f);
    _stream out(("file://" + dir.Path() + "pano.hdr").c_str(), IO_WRITE);
    WriteRGBE(512, 256, 3, floats.data(), &out);
    // Flushed so the file is complete before BuildSky reads it.
    out.Flush();
    BuildSky(kSlot, "sphere", "equirectangular", ("file://" + dir.Path() + "pano.hdr").c_str(), 1.0f);
  }
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  int saved_width = 0, saved_height = 0;
  if (window) {
    // The window size is saved so it can be restored after drawing.
    SDL_GetWindowSize(window, &saved_width, &saved_height);
    SDL_SetWindowSize(window, kWindowWidth, kWindowHeight);
  }
  _camera camera;
  // An identity placement puts the camera at the origin with no rotation.
  const _mat4 placement = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  camera.SetPerspective(90.0f, float(kWindowWidth) / kWindowHeight, 0.1f, 100.0f, -1);
  camera.SetOrientationPosition(placement, 0, 0, 0);
  camera.LoadMatrices();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, kWindowWidth, kWindowHeight);
  glEnable(GL_DEPTH_TEST);
  _sky_draw_counts counts = {};
  for (auto _ : state) {
    // Each frame clears colour and depth; glFinish makes the timing include the GPU work.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    counts = DrawSky(kSlot, camera);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  // The triangle count from the last frame drawn.
  state.counters["triangles"] = counts.triangles;
  DeleteSkySlot(kSlot);
  if (window) SDL_SetWindowSize(window, saved_width, saved_height);
  engine_log = saved_log;
}
BENCHMARK(BM_DrawSky)->ArgName("sphere")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
