// A grid of box rooms for the navigation tests and benchmarks: floors, ceilings and walls from
// BuildBoxMesh, every wall with a door in its middle so that neighbouring rooms connect.
#pragma once

#include <memory>
#include <string>

#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "world/room_graph.h"

namespace nav_test {

constexpr float kRoomSize = 10.0f;
constexpr float kRoomHeight = 3.0f;
constexpr float kDoorWidth = 2.0f;

// One room around its own origin: floor at z 0, ceiling at kRoomHeight, all faces inward.
inline std::unique_ptr<_mesh_descriptor> GridRoomDescriptor(const char* name) {
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;
  const float h = kRoomSize * 0.5f, door = kDoorWidth * 0.5f;
  auto box = [](float x0, float y0, float z0, float x1, float y1, float z1) {
    _aabb b = {};
    b.min_x = x0, b.min_y = y0, b.min_z = z0, b.max_x = x1, b.max_y = y1, b.max_z = z1;
    return b;
  };
  const _aabb whole = box(-h, -h, 0.0f, h, h, kRoomHeight);
  BuildBoxMesh(vertices, indices, 5, whole, false);  // floor
  BuildBoxMesh(vertices, indices, 4, whole, false);  // ceiling
  for (float side : {-1.0f, 1.0f}) {
    // Wall segments on either side of the door: faces 0/1 are the x walls, 2/3 the y walls.
    const _aabb low_x = box(-h, side < 0 ? -h : door, 0.0f, h, side < 0 ? -door : h, kRoomHeight);
    const _aabb low_y = box(side < 0 ? -h : door, -h, 0.0f, side < 0 ? -door : h, h, kRoomHeight);
    for (int face : {0, 1}) BuildBoxMesh(vertices, indices, face, low_x, false);
    for (int face : {2, 3}) BuildBoxMesh(vertices, indices, face, low_y, false);
  }
  auto d = std::make_unique<_mesh_descriptor>(name, GetDefaultMaterial());
  d->vertices.Resize(vertices.count);
  for (uint32_t i = 0; i < vertices.count; ++i) d->vertices[i] = vertices[i];
  d->indices[0].Resize(indices.count);
  for (uint32_t i = 0; i < indices.count; ++i) d->indices[0][i] = indices[i];
  vertices.Free();
  indices.Free();
  return d;
}

// n x n rooms of the descriptor, room (i, j) centred at ((i + 0.5) size, (j + 0.5) size, 0).
inline void BuildRoomGrid(_mesh_descriptor* descriptor, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const std::string name = "nav_grid_" + std::to_string(i) + "_" + std::to_string(j);
      _room_graph_node* room =
          room_graph.CreateRoom(name.c_str(), (i + 0.5f) * kRoomSize, (j + 0.5f) * kRoomSize, 0.0f);
      AddMeshNode(room, "shell", descriptor, nullptr);
      room->UpdateBounds();
    }
  }
}

}  // namespace nav_test
