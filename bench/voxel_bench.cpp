// Voxel meshes: a selection ray over 10,000 voxels, one AddVoxels (with the refresh of every
// chunk) on a 10,000-voxel mesh, Finalise of a full chunk and LoadVoxels of 10,000 voxels.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/log.h"
#include "scene/mesh_descriptor.h"
#include "scene/node.h"
#include "scene/voxel_mesh.h"
#include "support/engine.h"

namespace {

// A voxel mesh under its own root; its files are removed at the end.
struct Bench {
  explicit Bench(const char* owner) : owner_(owner) {
    tamber_test::Engine();
    saved_log_ = engine_log;
    engine_log = SilentLog;
    root = new _root_node2(CT_NODE, owner);
    mesh = AddVoxelMeshNode(root, "v");
    mesh->ClearVoxels();
    mesh->voxel_size[0] = mesh->voxel_size[1] = mesh->voxel_size[2] = 1.0f;
  }
  ~Bench() {
    delete root;
    for (int slot = 0; slot < kVoxelChunkCount; ++slot) {
      const std::string name = "data://meshes/" + owner_ + "_v_md#" + std::to_string(slot);
      _class* c = FindClassByName(name.c_str());
      if (c->type == CT_MESH_DESCRIPTOR) {
        static_cast<_mesh_descriptor*>(c)->ReplaceMaterial(nullptr);
        delete c;
      }
      std::filesystem::remove(tamber_test::DataRoot() + "meshes/" + owner_ + "_v_md#" + std::to_string(slot));
    }
    std::filesystem::remove(tamber_test::DataRoot() + "voxels/" + owner_ + "_v");
    engine_log = saved_log_;
  }
  // side x side voxels at z = 0, material by quarter of the rows (at most 2730 per chunk).
  void Floor(int side, int materials) {
    for (int y = 0; y < side; ++y) {
      mesh->current_material = uint32_t(y * materials / side);
      for (int x = 0; x < side; ++x) mesh->AddVoxel(x, y, 0);
    }
    mesh->current_material = 0;
  }

  _root_node2* root;
  _voxel_mesh* mesh;

private:
  std::string owner_;
  EngineLogFunction saved_log_;
};

void BM_SelectVoxels(benchmark::State& state) {
  Bench b("bench_vx_select");
  b.Floor(100, 4);
  b.mesh->RefreshAllChunks();
  int i = 0;
  for (auto _ : state) {
    // Straight down onto a different voxel each time, the selection replaced.
    const float x = float(i % 100), y = float((i / 100) % 100);
    b.mesh->SelectStep({x, y, 10.0f}, {x + 0.1f, y + 0.1f, -10.0f}, 0);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectVoxels)->Unit(benchmark::kMicrosecond);

void BM_AddVoxels(benchmark::State& state) {
  Bench b("bench_vx_add");
  b.Floor(100, 4);
  b.mesh->RefreshAllChunks();
  for (auto _ : state) {
    state.PauseTiming();
    const _voxel* v = b.mesh->FindVoxel(50, 50, 0);
    b.mesh->selection->clear();
    b.mesh->selection->insert({50, 50, 0, 4, v->chunk, v->number});
    state.ResumeTiming();
    b.mesh->AddVoxelsAtSelection();
    state.PauseTiming();
    b.mesh->DeleteVoxel(50, 50, 1);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddVoxels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FinaliseFullChunk(benchmark::State& state) {
  Bench b("bench_vx_final");
  for (auto _ : state) {
    state.PauseTiming();
    b.mesh->ClearVoxels();
    for (int i = 0; i < 2730; ++i) b.mesh->AddVoxel(i % 52, i / 52, 0);
    state.ResumeTiming();
    b.mesh->Finalise();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinaliseFullChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadVoxels(benchmark::State& state) {
  Bench b("bench_vx_load");
  b.Floor(100, 4);
  b.mesh->SaveVoxels();
  for (auto _ : state) {
    state.PauseTiming();
    b.mesh->ClearVoxels();
    state.ResumeTiming();
    b.mesh->LoadVoxels();
  }
  state.counters["voxels"] = double(b.mesh->voxels->size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadVoxels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
