#include <benchmark/benchmark.h>

#include <string>

#include "scene/camera.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "support/engine.h"
#include "world/room_graph.h"

namespace {

constexpr int kGrid = 10;
constexpr float kCell = 10.0f;

// kGrid x kGrid rooms of 10 x 10 x 4, each joined to its right and upper neighbour by a portal
// on their shared wall; with a descriptor, each room holds `meshes` mesh nodes of it spread
// over its floor.
void BuildGrid(_mesh_descriptor* descriptor = nullptr, int meshes = 0) {
  room_graph.DeleteAllRooms();
  _room_graph_node* cells[kGrid][kGrid];
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      const std::string name = "bench_room_" + std::to_string(i) + "_" + std::to_string(j);
      _room_graph_node* room = room_graph.CreateRoom(name.c_str(), (i + 0.5f) * kCell, (j + 0.5f) * kCell, 0.0f);
      for (int c = 0; c < 8; ++c) {
        _node2* corner = room->AddNode(("corner_" + std::to_string(c)).c_str());
        const _vec3 p = {(c & 1) ? 5.0f : -5.0f, (c & 2) ? 5.0f : -5.0f, (c & 4) ? 2.0f : -2.0f};
        corner->SetLocalTransform(&p, nullptr);
      }
      for (int m = 0; m < meshes; ++m) {
        _mesh* mesh = AddMeshNode(room, ("mesh_" + std::to_string(m)).c_str(), descriptor, descriptor->material);
        const _vec3 p = {-4.0f + 2.0f * (m % 5), m < 5 ? -2.0f : 2.0f, -1.0f};
        mesh->SetLocalTransform(&p, nullptr);
      }
      room->UpdateBounds();
      cells[i][j] = room;
    }
  }
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      if (i + 1 < kGrid) room_graph.CreateRoomConnection(cells[i][j], cells[i + 1][j])->CreatePortal();
      if (j + 1 < kGrid) room_graph.CreateRoomConnection(cells[i][j], cells[i][j + 1])->CreatePortal();
    }
  }
}

void Aim(_camera& camera, _vec3 eye, _vec3 forward) {
  camera.SetPerspective(90.0f, 16.0f / 10.0f, 0.1f, 1000.0f, -1);
  NormalizeVec3(forward);
  _vec3 up = {0.0f, 0.0f, 1.0f}, left;
  CrossVec3(left, up, forward);
  NormalizeVec3(left);
  _mat4 m = {{forward.x, forward.y, forward.z, 0, left.x, left.y, left.z, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  camera.SetOrientationPosition(m, eye.x, eye.y, eye.z);
  camera.LoadMatrices();
  camera.UpdateFrustum();
}

// Arg 0: the eye in a corner room looking across the grid's diagonal; 1: in the middle of
// the first row looking along the columns; 2: above the grid (the frustum fall-back).
void BM_ComputeVisibility(benchmark::State& state) {
  BuildGrid();
  _camera camera;
  switch (state.range(0)) {
    case 0: Aim(camera, {1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}); break;
    case 1: Aim(camera, {kGrid * kCell * 0.55f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}); break;
    default: Aim(camera, {kGrid * kCell * 0.5f, -20.0f, 30.0f}, {0.0f, 1.0f, -0.6f}); break;
  }
  _render_list list;
  for (auto _ : state) {
    list.Clear();
    const _vec3 eye = {camera.placement.m[12], camera.placement.m[13], camera.placement.m[14]};
    room_graph.ComputeVisibility(list, camera.frustum, 6, eye);
    benchmark::DoNotOptimize(list.rooms.count);
  }
  state.counters["rooms"] = list.rooms.count;
  state.counters["portals"] = list.portals.count;
  room_graph.DeleteAllRooms();
}
BENCHMARK(BM_ComputeVisibility)->Arg(0)->Arg(1)->Arg(2);

// The same grid with 10 meshes in every room (a 0.5 x 0.5 quad each), the eye in the corner
// room looking across the diagonal: one frame's visibility pass, meshes collected included.
void BM_ComputeVisibilityTenMeshesPerRoom(benchmark::State& state) {
  tamber_test::Engine();  // mesh nodes need the GL context
  _mesh_descriptor* quad = new _mesh_descriptor("bench_room_quad", GetDefaultMaterial());
  quad->vertices.Resize(4);
  for (uint32_t i = 0; i < 4; ++i) {
    quad->vertices[i].position[0] = (i & 1) ? 0.25f : -0.25f;
    quad->vertices[i].position[1] = 0.0f;
    quad->vertices[i].position[2] = (i & 2) ? 0.25f : -0.25f;
    quad->vertices[i].position[3] = 1.0f;
  }
  quad->indices[0].Resize(6);
  const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) quad->indices[0][i] = order[i];
  BuildGrid(quad, 10);
  _camera camera;
  Aim(camera, {1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f});
  _render_list list;
  for (auto _ : state) {
    list.Clear();
    const _vec3 eye = {camera.placement.m[12], camera.placement.m[13], camera.placement.m[14]};
    room_graph.ComputeVisibility(list, camera.frustum, 6, eye);
    benchmark::DoNotOptimize(list.meshes.count);
  }
  state.counters["rooms"] = list.rooms.count;
  state.counters["portals"] = list.portals.count;
  state.counters["meshes"] = list.meshes.count;
  state.SetItemsProcessed(state.iterations());  // frames
  room_graph.DeleteAllRooms();
  delete quad;
}
BENCHMARK(BM_ComputeVisibilityTenMeshesPerRoom);

}  // namespace
