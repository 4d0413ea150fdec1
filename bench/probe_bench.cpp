#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/maths.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/engine.h"
#include "support/halton_probes.h"
#include "world/room_graph.h"

namespace {

// A 10 x 10 x 10 room whose six walls glow, each a quad of its own material.
class GlowingRoom {
public:
  GlowingRoom() {
    room_graph.DeleteAllRooms();
    room = room_graph.CreateRoom("bench_probe_room", 0, 0, 0);
    const _vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
      const std::string name = "bench_probe_wall" + std::to_string(face);
      _gmaterial2* material = new _gmaterial2((name + "_material").c_str());
      material->uints[0] = 2;
      material->floats[20] = 0.2f + 0.1f * face;
      material->floats[21] = 0.5f;
      material->floats[22] = 0.8f - 0.1f * face;
      material->floats[23] = face == 4 ? 20.0f : 1.0f;
      _mesh_descriptor* d = new _mesh_descriptor((name + "_md").c_str(), material);
      d->vertices.Resize(4);
      const _vec3 n = normals[face];
      const _vec3 u = face < 2 ? _vec3{0, 5, 0} : _vec3{5, 0, 0}, v = face < 4 ? _vec3{0, 0, 5} : _vec3{0, 5, 0};
      const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (int i = 0; i < 4; ++i) {
        _mesh_vertex& vertex = d->vertices[i];
        vertex = {};
        vertex.position[0] = 5 * n.x + corners[i][0] * u.x + corners[i][1] * v.x;
        vertex.position[1] = 5 * n.y + corners[i][0] * u.y + corners[i][1] * v.y;
        vertex.position[2] = 5 * n.z + corners[i][0] * u.z + corners[i][1] * v.z;
        vertex.position[3] = 1;
      }
      d->indices[0].Resize(6);
      const uint16_t order[6] = {0, 2, 1, 2, 3, 1};
      for (int i = 0; i < 6; ++i) d->indices[0][i] = order[i];
      d->Upload();
      AddMeshNode(room, ("wall" + std::to_string(face)).c_str(), d, material);
      materials.push_back(material);
      descriptors.push_back(d);
    }
    room->UpdateBounds();
  }
  ~GlowingRoom() {
    room_graph.DeleteAllRooms();
    for (_mesh_descriptor* d : descriptors) delete d;
    for (_gmaterial2* m : materials) delete m;
  }
  _room_graph_node* room;
  std::vector<_gmaterial2*> materials;
  std::vector<_mesh_descriptor*> descriptors;
};

// Six 512 x 512 faces drawn and averaged for one light probe.
void BM_LightprobeCapture(benchmark::State& state) {
  tamber_test::Engine();
  GlowingRoom scene;
  _vec4 colours[6];
  for (auto _ : state) {
    room_graph.CaptureEnvironment(colours, nullptr, {1, 0.5f, -0.5f}, 512);
    benchmark::DoNotOptimize(colours[0].x);
  }
}
BENCHMARK(BM_LightprobeCapture)->Unit(benchmark::kMillisecond);

// One environment probe update: capture, six Radiance faces written, 65,536-sample analysis.
void BM_EnvprobeCaptureSaveAnalysis(benchmark::State& state) {
  tamber_test::Engine();
  GlowingRoom scene;
  room_graph.DeleteEnvprobes();
  _envprobe* probe = room_graph.CreateEnvprobe("bench_probe_env");
  room_graph.SetEnvprobePosition(probe, 1, 0.5f, -0.5f);
  for (auto _ : state) {
    room_graph.ActivateEnvprobe(probe);
    room_graph.UpdateEnvprobes();
  }
  room_graph.DeleteEnvprobes();
}
BENCHMARK(BM_EnvprobeCaptureSaveAnalysis)->Unit(benchmark::kMillisecond);

// 1,000 probes scattered in a 20-unit box; a point walking a straight line through them looks
// its ambient cube up with the previous tetrahedron as the hint (arg 1) or without (arg 0).
void BM_AmbientCube(benchmark::State& state) {
  tamber_test::Engine();
  room_graph.DeleteLightprobes();
  _random_generator random;
  for (int i = 0; i < 1000; ++i) {
    _lightprobe* p = room_graph.CreateLightprobe();
    room_graph.SetLightprobePosition(p, 20 * random.Unit(), 20 * random.Unit(), 20 * random.Unit());
    for (int face = 0; face < 6; ++face) room_graph.SetLightprobeColor(p, face, random.Unit(), random.Unit(), 1);
  }
  room_graph.UpdateLightprobes();
  const bool hinted = state.range(0) != 0;
  const _lightprobe_tetrahedron* hint = nullptr;
  _vec4 cube[6];
  int64_t step = 0, found = 0;
  for (auto _ : state) {
    const float t = static_cast<float>(step++ % 1000) / 1000.0f;
    const _vec3 p = {2 + 16 * t, 3 + 14 * t, 10 + 5 * t};
    const _lightprobe_tetrahedron* t_found = room_graph.GetAmbientCube(hinted ? hint : nullptr, cube, p);
    hint = t_found;
    found += t_found != nullptr;
    benchmark::DoNotOptimize(cube[0].x);
  }
  state.counters["tetrahedra"] = room_graph.tetrahedra.count;
  state.counters["inside"] = static_cast<double>(found) / static_cast<double>(step);
  room_graph.DeleteLightprobes();
}
BENCHMARK(BM_AmbientCube)->Arg(0)->Arg(1);

using tamber_test::HaltonProbes;

// One lookup among range(0) Halton probes. range(1): 0 a point walking along x in steps of
// 0.05 with the previous tetrahedron as the hint (an actor), 1 points spread through the
// probes without a hint (the probe view), 2 points outside the probes' hull without a hint.
void BM_AmbientCubeHalton(benchmark::State& state) {
  tamber_test::Engine();
  room_graph.DeleteLightprobes();
  HaltonProbes(static_cast<int>(state.range(0)));
  room_graph.UpdateLightprobes();
  const int64_t mode = state.range(1);
  const _lightprobe_tetrahedron* hint = nullptr;
  _vec4 cube[6];
  int64_t step = 0, found = 0;
  lightprobe_tetrahedra_tested = 0;
  for (auto _ : state) {
    const int64_t i = step++;
    _vec3 p;
    if (mode == 0) {
      p = {-5.0f + 0.05f * static_cast<float>(i % 1000), 0.3f, 1.4f};
    } else if (mode == 1) {
      p = {0.5f + static_cast<float>((i * 7919) % 3900) * 0.01f,
           -19.5f + static_cast<float>((i * 104729) % 3900) * 0.01f, 0.1f + static_cast<float>((i * 31) % 280) * 0.01f};
    } else {
      p = {-30.0f + static_cast<float>(i % 400) * 0.05f, -8.75f + static_cast<float>(i % 8) * 2.5f, 1.5f};
    }
    hint = room_graph.GetAmbientCube(mode == 0 ? hint : nullptr, cube, p);
    found += hint != nullptr;
    benchmark::DoNotOptimize(cube[0].x);
  }
  state.counters["tetrahedra"] = room_graph.tetrahedra.count;
  state.counters["tested"] = static_cast<double>(lightprobe_tetrahedra_tested) / static_cast<double>(step);
  state.counters["inside"] = static_cast<double>(found) / static_cast<double>(step);
  room_graph.DeleteLightprobes();
}
// A thousand lookups each, so that every run walks the same line and meets the same points.
BENCHMARK(BM_AmbientCubeHalton)
    ->ArgsProduct({{2000, 4000, 8000, 16000}, {0, 1, 2}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// Tetrahedra and lookup index of range(0) Halton probes, built again after one probe moved.
void BM_BuildLightprobeTetrahedra(benchmark::State& state) {
  tamber_test::Engine();
  room_graph.DeleteLightprobes();
  HaltonProbes(static_cast<int>(state.range(0)));
  room_graph.UpdateLightprobes();
  _lightprobe* first = room_graph.lightprobes.First();
  for (auto _ : state) {
    room_graph.SetLightprobePosition(first, first->position.x, first->position.y, first->position.z);
    room_graph.UpdateLightprobes();
  }
  state.counters["tetrahedra"] = room_graph.tetrahedra.count;
  room_graph.DeleteLightprobes();
}
BENCHMARK(BM_BuildLightprobeTetrahedra)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// 100 of range(0) Halton probes deleted one by one before the next build; time per deletion.
void BM_DeleteLightprobe(benchmark::State& state) {
  tamber_test::Engine();
  for (auto _ : state) {
    state.PauseTiming();
    room_graph.DeleteLightprobes();
    HaltonProbes(static_cast<int>(state.range(0)));
    room_graph.UpdateLightprobes();
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) room_graph.DeleteLightprobe(room_graph.lightprobes.First());
  }
  state.SetItemsProcessed(state.iterations() * 100);
  room_graph.DeleteLightprobes();
}
BENCHMARK(BM_DeleteLightprobe)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
