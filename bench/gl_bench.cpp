#include <benchmark/benchmark.h>

#include <vector>

#include "core/glsl_programs.h"
#include "core/log.h"
#include "core/maths.h"
#include "core/planes.h"
#include "support/engine.h"

namespace {

// Every registered program, as at start-up (the engine's own registrations plus whatever
// sources exist in gamedata/).
void BM_BuildAllGlslPrograms(benchmark::State& state) {
  tamber_test::Engine();
  EngineLogFunction saved = engine_log;
  engine_log = SilentLog;
  for (auto _ : state) BuildAllGlslPrograms("");
  engine_log = saved;
}
BENCHMARK(BM_BuildAllGlslPrograms)->Unit(benchmark::kMillisecond);

void BM_ClassifyBoxPlanes10k(benchmark::State& state) {
  // A 90-degree frustum looking down -z from the origin, near 1, far 100.
  const _mat4 projection = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99.0f, -1, 0, 0, -200.0f / 99.0f, 0}};
  _plane planes[6];
  ExtractFrustumPlanes(planes, projection);
  _random_generator random;
  std::vector<_aabb> boxes(10000);
  for (_aabb& b : boxes) {
    const float x = random.Signed() * 120, y = random.Signed() * 120, z = -random.Unit() * 150;
    const float s = 0.5f + random.Unit() * 4;
    b = {x - s, y - s, z - s, 0, x + s, y + s, z + s, 0};
  }
  for (auto _ : state) {
    int sum = 0;
    for (const _aabb& b : boxes) sum += ClassifyBoxPlanes(planes, 6, b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(boxes.size()));
}
BENCHMARK(BM_ClassifyBoxPlanes10k)->Unit(benchmark::kMicrosecond);

}  // namespace
