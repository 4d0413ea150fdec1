// BSP levels over every OpenArena map: the reader (ReadHeaderAndLumps) beside a plain read of
// the file, and the whole LoadBSP at 1/32 (shader scripts, textures, uploads, shapes). Each
// iteration takes every map once; the counters give the median and the largest time of one
// map and the label names the slowest. Level materials are deleted after each load, so every
// load makes its materials and loads its textures again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "support/engine.h"
#include "support/level_release.h"
#include "support/openarena_data.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

std::vector<std::string> Maps() {
  static std::vector<std::string> names;
  if (names.empty()) {
    tamber_test::Engine();
    const std::string oa = tamber_test::OpenArenaFolder();
    const std::string link = tamber_test::DataRoot() + "oa";
    std::error_code ignored;
    if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
    for (const auto& e : std::filesystem::directory_iterator(oa + "maps"))
      if (e.path().extension() == ".bsp") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
  }
  return names;
}

template <class F>
void PerMap(benchmark::State& state, F&& run) {
  const std::vector<std::string> maps = Maps();
  std::vector<double> last(maps.size());
  for (auto _ : state)
    for (size_t i = 0; i < maps.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      run("data://oa/maps/" + maps[i] + ".bsp");
      last[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  std::vector<double> sorted = last;
  std::sort(sorted.begin(), sorted.end());
  const size_t slowest = static_cast<size_t>(std::max_element(last.begin(), last.end()) - last.begin());
  state.counters["maps"] = static_cast<double>(maps.size());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["max_ms"] = sorted.back();
  state.SetLabel("slowest " + maps[slowest]);
}

void BM_PlainFileRead(benchmark::State& state) {
  PerMap(state, [](const std::string& path) {
    _stream stream(path.c_str(), IO_READ);
    benchmark::DoNotOptimize(stream.data);
  });
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);

void BM_ReadHeaderAndLumps(benchmark::State& state) {
  PerMap(state, [](const std::string& path) {
    _stream stream(path.c_str(), IO_READ);
    _ibsp_reader reader(&stream);
    benchmark::DoNotOptimize(reader.ReadHeaderAndLumps());
  });
}
BENCHMARK(BM_ReadHeaderAndLumps)->Unit(benchmark::kMillisecond);

void BM_LoadBSP(benchmark::State& state) {
  PerMap(state, [](const std::string& path) {
    room_graph.LoadBSP(path.c_str(), 1.0f / 32.0f);
    tamber_test::ReleaseLevelAndItsMaterials();
  });
}
BENCHMARK(BM_LoadBSP)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
