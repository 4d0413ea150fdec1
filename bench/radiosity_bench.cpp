// Lightmap bake of a Cornell-like room: six 16 x 16 walls (289 vertices each), two blocks, one
// light, 2 passes, the engine's settings (hemicube 64, batches of 64 x 64). Argument 0 gathers
// on the GPU with the compute program, 1 reads the atlas back and sums on the CPU. Reported: the
// whole bake and the time per vertex per pass.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/engine.h"
#include "world/radiosity.h"
#include "world/room_graph.h"

namespace {

GLuint Solid(float r, float g, float b) {
  const uint8_t texel[4] = {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255), 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// A parallelogram face: the corner o, the edge vectors u and v, and the normal n. The point at
// parameters (a, b) is o + a u + b v.
struct Face {
  _vec3 o, u, v, n;
};

// Maps face parameters a and b in 0..1 to a vertex. Wall 0 at (0.5, 0.25) lands at (2, 1, 0). The
// tangent is u scaled to unit length, so u must not be zero.
_mesh_vertex Vertex(const Face& f, float a, float b) {
  _mesh_vertex vertex = {};
  const float* o = &f.o.x;
  const float* u = &f.u.x;
  const float* v = &f.v.x;
  for (int k = 0; k < 3; ++k) vertex.position[k] = o[k] + u[k] * a + v[k] * b;
  vertex.position[3] = 1.0f;
  vertex.normal[0] = f.n.x;
  vertex.normal[1] = f.n.y;
  vertex.normal[2] = f.n.z;
  const float length = std::sqrt(f.u.x * f.u.x + f.u.y * f.u.y + f.u.z * f.u.z);
  vertex.tangent[0] = f.u.x / length;
  vertex.tangent[1] = f.u.y / length;
  vertex.tangent[2] = f.u.z / length;
  return vertex;
}

// Faces gridded cells x cells into one descriptor.
_mesh_descriptor* Mesh(const std::string& name, const std::vector<Face>& faces, int cells, _gmaterial2* material) {
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices;
  for (const Face& f : faces) {
    // Each face's vertices follow the earlier faces' vertices. Indices are 16-bit, so one
    // descriptor must stay under 65,536 vertices; a 16-cell face adds 17 x 17 = 289.
    const uint16_t base = uint16_t(vertices.size());
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i) vertices.push_back(Vertex(f, float(i) / cells, float(j) / cells));
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        // The grid is stored row by row with cells + 1 vertices per row. a is a cell's corner, b
        // is the next vertex along i, c is the vertex one row up and d is diagonal to a. With base
        // 0 and cells 16, cell (0, 0) gives a = 0, b = 1, c = 17 and d = 18.
        const uint16_t a = uint16_t(base + j * (cells + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + cells + 1),
                       d = uint16_t(c + 1);
        // Two triangles split along the a to d diagonal.
        for (uint16_t k : {a, b, d, a, d, c}) indices.push_back(k);
      }
  }
  auto* descriptor = new _mesh_descriptor(name.c_str(), material);
  descriptor->vertices.Resize(uint32_t(vertices.size()));
  for (size_t i = 0; i < vertices.size(); ++i) descriptor->vertices[uint32_t(i)] = vertices[i];
  descriptor->indices[0].Resize(uint32_t(indices.size()));
  for (size_t i = 0; i < indices.size(); ++i) descriptor->indices[0][uint32_t(i)] = indices[i];
  // Called only after both arrays are filled, so the whole grid goes up at once.
  descriptor->Upload();
  return descriptor;
}

// Returns the six faces of the box from lo to hi, with normals pointing out of the box. For the
// first face, u x v gives -z, which matches its normal.
std::vector<Face> BoxFaces(_vec3 lo, _vec3 hi) {
  const _vec3 s = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  return {{lo, {0, s.y, 0}, {s.x, 0, 0}, {0, 0, -1}},          {{lo.x, lo.y, hi.z}, {s.x, 0, 0}, {0, s.y, 0}, {0, 0, 1}},
          {lo, {s.x, 0, 0}, {0, 0, s.z}, {0, -1, 0}},          {{lo.x, hi.y, lo.z}, {0, 0, s.z}, {s.x, 0, 0}, {0, 1, 0}},
          {lo, {0, 0, s.z}, {0, s.y, 0}, {-1, 0, 0}},          {{hi.x, lo.y, lo.z}, {0, s.y, 0}, {0, 0, s.z}, {1, 0, 0}}};
}

void BM_BakeCornellRoom(benchmark::State& state) {
  tamber_test::Engine();
  room_graph.DeleteAllRooms();
  // Argument 0 selects the compute path.
  const bool compute = state.range(0) == 0;
  std::vector<_gmaterial2*> materials;
  auto material = [&](const char* name, float r, float g, float b) {
    auto* m = new _gmaterial2(name);
    m->layers[LAYER_COLOR]->texture = Solid(r, g, b);
    materials.push_back(m);
    return m;
  };
  _gmaterial2* red = material("bench_red", 0.8f, 0.1f, 0.1f);
  _gmaterial2* green = material("bench_green", 0.1f, 0.8f, 0.1f);
  _gmaterial2* white = material("bench_white", 0.8f, 0.8f, 0.8f);

  _room_graph_node* room = room_graph.CreateRoom("bench_cornell", 0, 0, 0);
  // The room spans 0..4 on each axis, with normals pointing inward. 16 cells make each grid cell
  // 0.25 units wide.
  const Face walls[6] = {
      {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1}},  {{0, 0, 4}, {4, 0, 0}, {0, 4, 0}, {0, 0, -1}},
      {{0, 4, 0}, {4, 0, 0}, {0, 0, 4}, {0, -1, 0}}, {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {0, 1, 0}},
      {{0, 0, 0}, {0, 4, 0}, {0, 0, 4}, {1, 0, 0}},  {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {-1, 0, 0}},
  };
  // The x = 0 wall is red and the x = 4 wall is green.
  _gmaterial2* wall_materials[6] = {white, white, white, white, red, green};
  std::vector<_mesh_descriptor*> descriptors;
  uint32_t vertices = 0;
  for (int i = 0; i < 6; ++i) {
    descriptors.push_back(Mesh("bench_wall" + std::to_string(i), {walls[i]}, 16, wall_materials[i]));
    AddMeshNode(room, ("wall" + std::to_string(i)).c_str(), descriptors.back(), nullptr);
  }
  // With one cell, each block face has 4 vertices, so a block has 24. The scene totals 6 x 289 +
  // 48 = 1782 vertices.
  descriptors.push_back(Mesh("bench_block0", BoxFaces({0.6f, 0.8f, 0}, {1.8f, 2.0f, 2.4f}), 1, white));
  AddMeshNode(room, "block0", descriptors.back(), nullptr);
  descriptors.push_back(Mesh("bench_block1", BoxFaces({2.3f, 2.2f, 0}, {3.3f, 3.2f, 1.2f}), 1, white));
  AddMeshNode(room, "block1", descriptors.back(), nullptr);
  for (const _mesh_descriptor* d : descriptors) vertices += d->vertices.count;
  _light2* light = AddLightNode(room, "lamp");
  const _vec3 position = {2.0f, 2.0f, 3.6f};
  light->SetLocalTransform(&position, nullptr);
  light->floats[0] = light->floats[1] = light->floats[2] = 1.0f;
  light->floats[3] = 20.0f;
  room->UpdateBounds();

  EngineLogFunction saved_log = engine_log;
  engine_log = SilentLog;
  // With argument 1, GLEW's compute dispatch pointer is null for the bake. Both it and the log are
  // restored after the loop.
  const PFNGLDISPATCHCOMPUTEPROC saved_dispatch = __glewDispatchCompute;
  if (!compute) __glewDispatchCompute = nullptr;
  double seconds = 0.0;
  for (auto _ : state) {
    // Each bake is timed here, including the setup and Reset of _radiosity.
    const auto start = std::chrono::steady_clock::now();
    _radiosity radiosity;
    radiosity.passes = 2;
    radiosity.normal_offset = 0.001f;
    radiosity.Collect(&room_graph);
    radiosity.Reset();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  __glewDispatchCompute = saved_dispatch;
  engine_log = saved_log;
  std::fflush(stdout);

  // Vertices times the 2 passes: 1782 x 2 = 3564.
  const double lumexes = double(vertices) * 2.0;
  state.counters["vertices"] = vertices;
  state.counters["us_per_vertex_per_pass"] = seconds * 1e6 / (lumexes * double(state.iterations()));
  state.SetItemsProcessed(int64_t(lumexes) * state.iterations());

  // Rooms go first, because their nodes refer to the descriptors and materials deleted after them.
  room_graph.DeleteAllRooms();
  for (_mesh_descriptor* d : descriptors) delete d;
  for (_gmaterial2* m : materials) delete m;
}
// A single iteration measured in real time, since a bake runs for seconds.
BENCHMARK(BM_BakeCornellRoom)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
