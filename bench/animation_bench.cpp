// Skeletal animation: N skeletons of the 01_01 motion capture (31 bones) on two layers, with a
// cross-fade always running on the leg layer; one frame = Play on both layers, Step and the
// transform update of every skeleton. Reported per skeleton.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/node.h"
#include "scene/skeletal_controller.h"
#include "support/engine.h"
#include "support/skeleton_files.h"

namespace {

constexpr float kDt = 1.0f / 60.0f;
// Clips switch every 15 frames and fade out over 20: the leg layer always blends two players.
constexpr int kSwitchFrames = 15;

bool WriteMotionCaptureFiles() {
  static bool written = false;
  if (written) return true;
  tamber_test::Engine();
  tamber_test::MotionCapture mocap;
  std::string error;
  if (!tamber_test::ReadMotionCapture("/usr/share/assimp/models/BVH/01_01.bvh", mocap, error)) return false;
  tamber_test::WriteControllerFile("bench_mocap", mocap.bones);
  // Clip 1: the second half of the capture, started at its own time 0.
  std::vector<_key_list> rotations = mocap.rotations, positions = mocap.positions;
  for (std::vector<_key_list>* channels : {&rotations, &positions})
    for (_key_list& keys : *channels) {
      if (keys.size() < 2) continue;
      const size_t half = keys.size() / 2;
      keys.erase(keys.begin(), keys.begin() + long(half));
      const float start = keys.front().time;
      for (_animation_key& k : keys) k.time -= start;
    }
  written = tamber_test::WriteClipFile("bench_mocap", 0, "bench_mocap_a", 31, 1, 0, mocap.rotations, mocap.positions) &&
            tamber_test::WriteClipFile("bench_mocap", 1, "bench_mocap_b", 31, 1, 0, rotations, positions);
  return written;
}

void BM_SkeletonsStepAndTransform(benchmark::State& state) {
  if (!WriteMotionCaptureFiles()) {
    state.SkipWithError("01_01.bvh could not be read");
    return;
  }
  const int n = int(state.range(0));
  const EngineLogFunction log = engine_log;
  engine_log = SilentLog;  // the missing clips 2 to 24 of every load
  std::vector<std::unique_ptr<_root_node2>> skeletons;
  for (int i = 0; i < n; ++i) {
    skeletons.push_back(std::make_unique<_root_node2>(CT_NODE, ("bench_skeleton_" + std::to_string(i)).c_str()));
    LoadSkeletalControllerFile(skeletons.back().get(), "bench_mocap");
  }
  engine_log = log;
  int frame = 0;
  for (auto _ : state) {
    const uint32_t leg_clip = (frame++ / kSwitchFrames) & 1;
    for (auto& skeleton : skeletons) {
      _skeletal_controller* c = skeleton->skeletal_controller;
      c->Play(leg_clip, 0, kDt);
      c->Play(0, 1, kDt);
      c->Step(1.0f, kDt);
      LoadMatrix(7, skeleton->global);
      skeleton->UpdateTransforms();
    }
  }
  state.counters["skeleton"] = benchmark::Counter(double(state.iterations()) * n,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SkeletonsStepAndTransform)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
