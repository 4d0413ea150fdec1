// BSP levels in motion at 1280 x 720: Simulate + Render along a fixed path through the spawn
// origins of oa_shouse and oasago2 at 1/32 (entity order, eye 1.7 up, 90 frames from one origin
// to the next, looking ahead); and the visibility walk and the bucket build alone on the same
// path. Counters give the averages per frame of draws, triangles and visible faces.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "engine/render.h"
#include "engine/simulate.h"
#include "scene/camera.h"
#include "scene/material.h"
#include "scene/render_list.h"
#include "scene/sky.h"
#include "support/engine.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kScale = 1.0f / 32.0f;
// Each leg between two spawn points takes 90 frames, so the path's length in frames is 90 times
// its number of legs.
constexpr int kFramesPerLeg = 90;
const char* const kMaps[] = {"oa_shouse", "oasago2"};

// Swallows every log line while the level loads and renders.
void SilentLog(const char*, ...) {}

// One frame of the path: the placement matrix and the eye position it was built from.
struct PathFrame {
  _mat4 placement;
  _vec3 eye;
};

// The level loaded, the window at 1280 x 720, and the path's frames.
class Walk {
public:
  explicit Walk(const char* map) {
    engine_ = &tamber_test::Engine();
    saved_log_ = engine_log;
    engine_log = SilentLog;
    const std::string oa = tamber_test::OpenArenaFolder();
    const std::string link = tamber_test::DataRoot() + "oa";
    std::error_code ignored;
    if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
    // The window size is saved only when a current GL window exists. Without one, the saved sizes
    // stay 0 and the destructor falls back to 640 x 480.
    window_ = SDL_GL_GetCurrentWindow();
    if (window_) {
      SDL_GetWindowSize(window_, &saved_width_, &saved_height_);
      SDL_SetWindowSize(window_, kWidth, kHeight);
    }
    engine_->Resize(kWidth, kHeight, kWidth, kHeight);
    // The whole parameter block is copied before the changes below and copied back in the
    // destructor, so each benchmark leaves the engine's parameters as it found them.
    saved_ = global_parameters;
    float* f = global_parameters.f;
    f[20] = f[21] = f[22] = f[23] = 0.0f;
    global_parameters.u[17] = 0;
    room_graph.LoadBSP(("data://oa/maps/" + std::string(map) + ".bsp").c_str(), kScale);
    // The path is built from the raw file on disk, not from the level the engine has just loaded.
    BuildPath(oa + "maps/" + map + ".bsp");
  }
  ~Walk() {
    // The render list is emptied before the level and its materials are released. Then the
    // parameters, window size, engine size and log function are put back.
    main_render_list.Clear();
    tamber_test::ReleaseLevelAndItsMaterials();
    global_parameters = saved_;
    if (window_) SDL_SetWindowSize(window_, saved_width_, saved_height_);
    engine_->Resize(saved_width_ ? saved_width_ : 640, saved_height_ ? saved_height_ : 480, 640, 480);
    engine_log = saved_log_;
  }

  // Ready needs a loaded level and at least two frames. Place and PlaceCamera take the index
  // modulo the frame count, so iterations past the path's end start over at its first frame.
  bool Ready() const { return room_graph.bsp_level && frames.size() > 1; }
  // Place only sets the spectator placement. PlaceCamera sets the main camera itself and refreshes
  // its matrices and frustum, which the visibility benchmarks use without calling Simulate.
  void Place(size_t i) const {
    SetSpectatorPlacement(frames[i % frames.size()].placement, 0.0f);
  }
  void PlaceCamera(size_t i) const {
    const PathFrame& p = frames[i % frames.size()];
    main_camera.SetOrientationPosition(p.placement, p.eye.x, p.eye.y, p.eye.z);
    main_camera.LoadMatrices();
    main_camera.UpdateFrustum();
  }

  std::vector<PathFrame> frames;
  tamberSDK* engine_;

private:
  void BuildPath(const std::string& file_path) {
    std::ifstream file(file_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Bytes 8 to 15 hold the offset and length of the first lump, the entity text that
    // ParseBSPEntities reads. A file shorter than 16 bytes, or a lump running past the end, yields
    // no path.
    if (bytes.size() < 16) return;
    int32_t offset = 0, length = 0;
    std::memcpy(&offset, bytes.data() + 8, 4);
    std::memcpy(&length, bytes.data() + 12, 4);
    if (offset < 0 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > bytes.size()) return;
    const std::string text = bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    std::vector<_vec3> points;
    _bsp_entity_list entities;
    float grid[3] = {64, 64, 128};
    ParseBSPEntities(entities, text.c_str(), grid);
    // Only deathmatch and player-start entities give points, in file order. Each origin is scaled
    // by 1/32 and raised 1.7 to eye height.
    for (_bsp_entity* e = entities.First(); e; e = entities.Next(e)) {
      const std::string type = e->ValueForKey("classname");
      if (type != "info_player_deathmatch" && type != "info_player_start") continue;
      _vec3 p = {0, 0, 0};
      std::sscanf(e->ValueForKey("origin"), "%f %f %f", &p.x, &p.y, &p.z);
      points.push_back({p.x * kScale, p.y * kScale, p.z * kScale + 1.7f});
    }
    FreeBSPEntities(entities);
    // Each consecutive pair of points is a leg of 90 frames, with t = k / 90 running from 0 to
    // 89/90. A leg's end is therefore the next leg's first frame, and the last point gets no frame
    // of its own; n points give (n - 1) x 90 frames.
    for (size_t leg = 0; leg + 1 < points.size(); ++leg) {
      const _vec3 a = points[leg], b = points[leg + 1];
      // The yaw turns the placement's first column toward the next point. From (0, 0, 1.7) to (10,
      // 0, 1.7) the yaw is 0, and frame 45 has t = 0.5 and eye (5, 0, 1.7).
      const float yaw = std::atan2(b.y - a.y, b.x - a.x);
      const float c = std::cos(yaw), s = std::sin(yaw);
      for (int k = 0; k < kFramesPerLeg; ++k) {
        const float t = static_cast<float>(k) / kFramesPerLeg;
        const _vec3 eye = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
        frames.push_back({{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, eye.x, eye.y, eye.z, 1}}, eye});
      }
    }
  }

  EngineLogFunction saved_log_;
  SDL_Window* window_ = nullptr;
  int saved_width_ = 0, saved_height_ = 0;
  _global_parameters saved_;
};

void BM_BspWalkFrame(benchmark::State& state) {
  Walk walk(kMaps[state.range(0)]);
  if (!walk.Ready()) {
    state.SkipWithError("level or path missing");
    return;
  }
  size_t i = 0;
  double draws = 0, triangles = 0, faces = 0;
  for (auto _ : state) {
    walk.Place(i++);
    walk.engine_->Simulate(1.0f / 60.0f);
    walk.engine_->Render();
    // glFinish waits for the GPU, so the real-time measure includes the frame's rendering and not
    // only its submission.
    glFinish();
    draws += frame_statistics.draw_calls;
    triangles += frame_statistics.triangles;
    faces += main_render_list.opaque_faces.count + main_render_list.translucent_faces.count;
  }
  const double n = static_cast<double>(state.iterations());
  // kIsRate divides the iteration count by the elapsed time, giving frames per second. The other
  // counters are plain per-frame averages.
  state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["draws"] = draws / n;
  state.counters["triangles"] = triangles / n;
  state.counters["visible_faces"] = faces / n;
  state.counters["path_frames"] = static_cast<double>(walk.frames.size());
  state.SetLabel(kMaps[state.range(0)]);
}
// One iteration a frame, the whole path once: 19 legs of oa_shouse, 5 of oasago2.
BENCHMARK(BM_BspWalkFrame)->Arg(0)->Iterations(19 * kFramesPerLeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BspWalkFrame)->Arg(1)->Iterations(5 * kFramesPerLeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BspComputeVisibility(benchmark::State& state) {
  Walk walk(kMaps[state.range(0)]);
  if (!walk.Ready()) {
    state.SkipWithError("level or path missing");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    walk.PlaceCamera(i++);
    main_render_list.Clear();
    // The eye for the visibility walk is the translation part of the camera placement that
    // PlaceCamera set.
    const _vec3 eye = {main_camera.placement.m[12], main_camera.placement.m[13], main_camera.placement.m[14]};
    room_graph.ComputeVisibility(main_render_list, main_camera.frustum, 6, eye);
    benchmark::DoNotOptimize(main_render_list.opaque_faces.count);
  }
  state.SetLabel(kMaps[state.range(0)]);
}
BENCHMARK(BM_BspComputeVisibility)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BspBuildPageIndexBuffers(benchmark::State& state) {
  Walk walk(kMaps[state.range(0)]);
  if (!walk.Ready()) {
    state.SkipWithError("level or path missing");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    walk.PlaceCamera(i++);
    main_render_list.Clear();
    const _vec3 eye = {main_camera.placement.m[12], main_camera.placement.m[13], main_camera.placement.m[14]};
    room_graph.ComputeVisibility(main_render_list, main_camera.frustum, 6, eye);
    // Visibility runs outside the measured span. The glFinish calls before and after keep earlier
    // GPU work out of the span and the buffer build's own GPU work in it, and SetIterationTime
    // reports just that span under UseManualTime.
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    room_graph.bsp_level->BuildPageIndexBuffers(main_render_list);
    glFinish();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetLabel(kMaps[state.range(0)]);
}
BENCHMARK(BM_BspBuildPageIndexBuffers)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

}  // namespace
