// Loading a raw mesh file of 65,000 vertices: the read alone and the read with its upload.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/class_registry.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"

namespace {

constexpr uint32_t kVertices = 65000;

// A 250 x 260 grid of vertices saved once under a temporary folder; returns its path (the
// descriptor's name), or "" when it could not be written.
// Set once the file exists, so the exit handler never builds it (the registry may be gone).
std::string* made_mesh_file = nullptr;

const std::string& MeshFile() {
  static const std::string path = [] {
    char folder[] = "/tmp/tamber_bench_XXXXXX";
    if (!mkdtemp(folder)) return std::string();
    const std::string name = "file://" + std::string(folder) + "/grid.obj#0";
    _mesh_descriptor d(name.c_str(), GetDefaultMaterial());
    const uint32_t across = 250, down = kVertices / across;
    d.vertices.Resize(kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
      _mesh_vertex& v = d.vertices[i];
      v = {};
      const float x = float(i % across), y = float(i / across);
      v.position[0] = x, v.position[1] = std::sin(x * 0.1f) * std::cos(y * 0.1f), v.position[2] = y, v.position[3] = 1;
      v.uv0[0] = x / across, v.uv0[1] = y / down;
      v.normal[1] = 1;
      v.tangent[0] = 1;
    }
    const uint32_t quads = (across - 1) * (down - 1);
    d.indices[0].Resize(quads * 6);
    uint32_t k = 0;
    for (uint32_t y = 0; y + 1 < down; ++y) {
      for (uint32_t x = 0; x + 1 < across; ++x) {
        const uint16_t a = uint16_t(y * across + x), b = uint16_t(a + 1), c = uint16_t(a + across), e = uint16_t(c + 1);
        const uint16_t quad[6] = {a, c, b, b, c, e};
        for (uint16_t q : quad) d.indices[0][k++] = q;
      }
    }
    d.optimised = 1;
    if (!d.Save()) return std::string();
    made_mesh_file = new std::string(name);
    return name;
  }();
  return path;
}

void RemoveMeshFile() {
  if (!made_mesh_file) return;
  const std::string name = *made_mesh_file;
  const std::filesystem::path file(name.substr(std::string("file://").size()));
  std::filesystem::remove_all(file.parent_path());
}

// The mesh file with the engine started, or null once the benchmark is marked failed.
const char* MeshFileFor(benchmark::State& state) {
  tamber_test::Engine();
  const std::string& path = MeshFile();
  if (path.empty()) {
    state.SkipWithError("could not write the mesh");
    return nullptr;
  }
  return path.c_str();
}

// ReadRawMeshFrom over the opened file: reading and checking, no GL work.
void BM_RawMeshRead65k(benchmark::State& state) {
  const char* path = MeshFileFor(state);
  if (!path) return;
  for (auto _ : state) {
    _stream in(path, IO_READ);
    _mesh_descriptor* d = ReadRawMeshFrom(in, path);
    if (!d || d->vertices.count != kVertices) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    delete d;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

// ReadRawMesh as the importers call it: open, read and upload the GL buffers.
void BM_RawMeshReadAndUpload65k(benchmark::State& state) {
  const char* path = MeshFileFor(state);
  if (!path) return;
  for (auto _ : state) {
    if (ReadRawMesh(path) != 1) {
      state.SkipWithError("read failed");
      break;
    }
    state.PauseTiming();
    _class* d = FindClassByName(path);
    if (d->type != CT_MESH_DESCRIPTOR || static_cast<_mesh_descriptor*>(d)->vertex_buffer == 0) {
      state.SkipWithError("not uploaded");
      break;
    }
    delete static_cast<_mesh_descriptor*>(d);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

BENCHMARK(BM_RawMeshRead65k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMeshReadAndUpload65k)->Unit(benchmark::kMillisecond);

// The temporary folder goes when the process ends.
const int kCleanUp = std::atexit(RemoveMeshFile);

}  // namespace
