/*
 * Times the room-kit stages one at a time on a sketch of 100 empty rooms in a 10 x 10 grid:
 * fabricating rooms from the sketch, turning connections into corridors, placing portals, CSG over
 * 20 overlapping box rooms, and rebuilding both kits. Every benchmark starts the engine through
 * StartUp, which also records how long that first start took. Building the sketch and running the
 * earlier stages happen with the clock paused, so only the named stage is measured. All share the
 * global room_graph, and the room benchmarks empty it when they finish.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "support/engine.h"
#include "world/room_csg.h"
#include "world/room_kits.h"

namespace {

constexpr int kGrid = 10;
constexpr float kSpacing = 8.0f;

// Seconds the facade's construction took (measured on the first call).
double StartUp() {
  // A negative value means not yet measured; every later call returns the figure from the first
  // call unchanged.
  static double seconds = -1.0;
  if (seconds < 0.0) {
    const auto start = std::chrono::steady_clock::now();
    tamber_test::Engine();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return seconds;
}

// The piece builders print a line per room; benchmarks keep their own output clean.
class QuietStdout {
public:
  // The copy of descriptor 1 is taken before stdout is pointed at /dev/null, and pending output is
  // flushed first so it still reaches the real stream.
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    if (std::FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
  }
  // Flushes what went to /dev/null, then dup2 puts the saved descriptor back on 1 and the spare
  // copy is closed.
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

private:
  int saved_;
};

// kGrid x kGrid empty rooms kSpacing apart, each joined to its right and upper neighbour.
void BuildSketch() {
  // Emptied first so each iteration starts from the same 100 rooms.
  room_graph.DeleteAllRooms();
  _room_graph_node* cells[kGrid][kGrid];
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      _string name;
      name.Format("kit_bench_%d_%d", i, j);
      // Room (i, j) sits at (i * 8, j * 8, 0); for example, cells[2][3] is at (16, 24, 0).
      cells[i][j] = room_graph.CreateRoom(name.text, i * kSpacing, j * kSpacing, 0.0f);
    }
  }
  // Joins each room to its +i and +j neighbours, giving 2 * 10 * 9 = 180 connections.
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      if (i + 1 < kGrid) room_graph.CreateRoomConnection(cells[i][j], cells[i + 1][j]);
      if (j + 1 < kGrid) room_graph.CreateRoomConnection(cells[i][j], cells[i][j + 1]);
    }
  }
}

void BM_AutofabricateRooms(benchmark::State& state) {
  StartUp();
  room_graph.room_kit_created = 1;
  // Lives until the function returns, so the final DeleteAllRooms is silenced too.
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    BuildSketch();
    state.ResumeTiming();
    room_graph.AutofabricateRooms();
  }
  room_graph.DeleteAllRooms();
}
BENCHMARK(BM_AutofabricateRooms)->Unit(benchmark::kMillisecond);

void BM_Corridorize(benchmark::State& state) {
  StartUp();
  room_graph.room_kit_created = 1;
  QuietStdout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    BuildSketch();
    // Fabrication runs untimed here, so Corridorize is measured on fabricated rooms.
    room_graph.AutofabricateRooms();
    state.ResumeTiming();
    room_graph.Corridorize();
  }
  room_graph.DeleteAllRooms();
}
BENCHMARK(BM_Corridorize)->Unit(benchmark::kMillisecond);

void BM_AutofabricatePortals(benchmark::State& state) {
  StartUp();
  room_graph.room_kit_created = 1;
  QuietStdout quiet;
  // Built once: every iteration runs AutofabricatePortals on the same rooms, after whatever the
  // previous iteration left.
  BuildSketch();
  room_graph.AutofabricateRooms();
  for (auto _ : state) room_graph.AutofabricatePortals(0);
  room_graph.DeleteAllRooms();
}
BENCHMARK(BM_AutofabricatePortals)->Unit(benchmark::kMillisecond);

// 20 box rooms of 10 x 10 x 10 in a row, each overlapping the next by 2.
void BM_RunRoomCSG(benchmark::State& state) {
  StartUp();
  room_graph.DeleteAllRooms();
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;
  // Minimum (-5, -5, -5) and maximum (5, 5, 5), with the fourth component 0 in each: a box 10
  // units on a side.
  const _aabb box = {-5, -5, -5, 0, 5, 5, 5, 0};
  // Each call appends one face to the shared vertex and index arrays.
  for (int face = 0; face < 6; ++face) BuildBoxMesh(vertices, indices, face, box, false);
  auto* shell = new _mesh_descriptor("kit_bench_shell#0", GetDefaultMaterial());
  shell->vertices.Resize(vertices.count);
  for (uint32_t i = 0; i < vertices.count; ++i) shell->vertices[i] = vertices[i];
  shell->indices[0].Resize(indices.count);
  for (uint32_t i = 0; i < indices.count; ++i) shell->indices[0][i] = indices[i];
  shell->Subdivide(2.0f);
  vertices.Free();
  indices.Free();
  for (int i = 0; i < 20; ++i) {
    _string name;
    name.Format("kit_bench_csg_%d", i);
    // Rooms sit at x = 0, 8, ..., 152, so the span -5..5 overlaps the next span 3..13 by 2.
    _room_graph_node* room = room_graph.CreateRoom(name.text, i * 8.0f, 0.0f, 0.0f);
    // All 20 rooms use the same shell descriptor.
    AddMeshNode(room, "shell", shell, nullptr);
    room->UpdateBounds();
  }
  for (auto _ : state) room_graph.RunRoomCSG();
  // Three indices per triangle, counted after Subdivide.
  state.counters["shell_triangles"] = shell->indices[0].count / 3;
  room_graph.DeleteAllRooms();
}
BENCHMARK(BM_RunRoomCSG)->Unit(benchmark::kMillisecond);

// The kits' share of start-up: both builds as the facade runs them (the room kit rebuilds in place).
void BM_KitsAtStartUp(benchmark::State& state) {
  StartUp();
  for (auto _ : state) {
    room_graph.CreateRoomKit();
    room_graph.CreatePropKit();
  }
  // The engine start-up time from the first StartUp call, in milliseconds.
  state.counters["startup_ms"] = StartUp() * 1000.0;
}
BENCHMARK(BM_KitsAtStartUp)->Unit(benchmark::kMillisecond);

}  // namespace
