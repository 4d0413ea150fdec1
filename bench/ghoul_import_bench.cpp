// GLM and GLA import on writer-made files: a skinned humanoid GLM of 20,000 triangles in ten
// surfaces (three weights per vertex over a 72-bone skeleton), read from memory, descriptors
// and materials forgotten after each iteration; and its GLA of 72 bones whose
// "animation.cfg" gives all 24 clip slots 30 frames each, written as the controller file and
// 24 clip files under the data root.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "gameplay/gla_import.h"
#include "import/glm_import.h"
#include "support/engine.h"
#include "support/ghoul_writer.h"
#include "support/imported_models.h"

namespace {

using namespace tamber_test;

constexpr int kSurfaces = 10;
constexpr int kColumns = 40, kRows = 25;  // 2,000 triangles a surface

const std::string& HumanoidGlm() {
  static const std::string bytes = [] {
    GlmModel model;
    model.bone_count = 72;
    for (int s = 0; s < kSurfaces; ++s) {
      GlmSurface surface;
      surface.name = "part" + std::to_string(s);
      surface.shader = "models/humanoid/part" + std::to_string(s) + ".tga";
      for (int b = 0; b < 8; ++b) surface.bone_references.push_back((s * 7 + b) % 72);
      for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x) {
          GlmVertex v;
          v.position = {float(x) * 4.0f, float(s) * 8.0f, float(y) * 4.0f};
          v.normal = {0, -1, 0};
          v.uv = {float(x) / kColumns, float(y) / kRows};
          v.weight_count = 3;
          v.references = {uint8_t(x % 8), uint8_t((x + 1) % 8), uint8_t((y + 2) % 8), 0};
          v.weights = {600, 300, 123, 0};
          surface.vertices.push_back(v);
        }
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
          const int32_t a = y * (kColumns + 1) + x, b = a + 1, c = a + kColumns + 2, d = a + kColumns + 1;
          surface.triangles.push_back({a, b, c});
          surface.triangles.push_back({a, c, d});
        }
      model.surfaces.push_back(surface);
    }
    return WriteGlm(model).bytes;
  }();
  return bytes;
}

void BM_GlmHumanoid20kTriangles(benchmark::State& state) {
  Engine();
  const std::string& bytes = HumanoidGlm();
  std::string skin;
  for (int s = 0; s < kSurfaces; ++s) skin += "part" + std::to_string(s) + ",models/humanoid/skin" + std::to_string(s) + ".tga\n";
  const char* path = "bench_glm/humanoid/model.glm";
  double triangles = 0.0;
  for (auto _ : state) {
    _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    benchmark::DoNotOptimize(ImportGLMWithSkin(in, path, "model.skin", skin.data(), skin.size()));
    state.PauseTiming();
    triangles = 0.0;
    for (int32_t i = 0; _mesh_descriptor* d = ImportedPiece(path, i); ++i) triangles += d->indices[0].count / 3;
    ForgetObjectsUnder("bench_glm/");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(bytes.size()) * int64_t(state.iterations()));
  state.counters["triangles"] = triangles;
}
BENCHMARK(BM_GlmHumanoid20kTriangles)->Unit(benchmark::kMillisecond);

// Humanoid slot entries, each given 30 of the 720 frames.
constexpr uint32_t kHumanoidEntries[24] = {912, 1322, 754, 503, 1328, 757, 917, 918, 760, 761, 218, 246,
                                           184, 198,  235, 485, 538,  267, 395, 402, 824, 199, 675, 676};

void BM_GlaHumanoid72Bones24Clips(benchmark::State& state) {
  Engine();
  const std::string folder = DataRoot() + "bench_gla/humanoid/";
  std::filesystem::create_directories(folder);
  GlaModel gla = GlaChain(72, 720);
  // A skeleton of limbs rather than one chain: every sixth bone hangs from the root bone.
  for (size_t i = 6; i < gla.bones.size(); i += 6) gla.bones[i].parent = 0;
  const std::string bytes = WriteGla(gla).bytes;
  std::vector<CfgEntry> cfg = CfgEntries(1329, 720);
  for (uint32_t r = 0; r < 24; ++r) cfg[kHumanoidEntries[r]] = {"CLIP_" + std::to_string(r), int32_t(r * 30), 30, 0, 20};
  const std::string text = AnimationCfg(cfg);
  std::ofstream(folder + "humanoid.gla", std::ios::binary) << bytes;
  const std::string path = "data://bench_gla/humanoid/humanoid.gla";
  for (auto _ : state) {
    _stream in(path.c_str(), IO_READ);
    benchmark::DoNotOptimize(ImportGLASkeletonFrom(in, path.c_str(), text.data(), text.size(), 1.0f / 64.0f));
  }
  state.counters["bones"] = 72;
  state.counters["clips"] = 24;
  state.counters["keys"] = 2.0 * 72 * 30 * 24;
}
BENCHMARK(BM_GlaHumanoid72Bones24Clips)->Unit(benchmark::kMillisecond);

}  // namespace
