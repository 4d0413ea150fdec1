// Shared pieces of the room tests: box rooms made of corner markers, portals set by hand,
// cameras, and a fixture that leaves the room graph and the switches as it found them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/render_list.h"
#include "support/engine.h"
#include "world/room_graph.h"

namespace room_test {

// A room at centre whose hull is the box centre +- half, from eight corner nodes.
inline _room_graph_node* BoxRoom(const char* name, _vec3 centre, _vec3 half) {
  _room_graph_node* room = room_graph.CreateRoom(name, centre.x, centre.y, centre.z);
  if (!room) return nullptr;
  for (int i = 0; i < 8; ++i) {
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 p = {(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z};
    corner->SetLocalTransform(&p, nullptr);
  }
  room->UpdateBounds();
  return room;
}

// A box room given by its extent, placed at the extent's centre.
inline _room_graph_node* Box(const char* name, _vec3 low, _vec3 high) {
  return BoxRoom(name, {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f},
                 {(high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f, (high.z - low.z) * 0.5f});
}

// Replaces the portal polygon of a connection, with the plane through its first three points.
inline void SetPortal(_room_graph_edge* connection, const std::vector<_vec3>& points) {
  connection->portal.polygon.Clear();
  for (const _vec3& p : points) connection->portal.polygon.Append({p.x, p.y, p.z, 0.0f});
  ComputeTrianglePlane(connection->portal.plane, points[0], points[1], points[2]);
}

// A square portal in the plane x = x0 (or y = y0, z = z0 by axis) between low and high of the
// other two coordinates.
inline std::vector<_vec3> Square(int axis, float at, float low0, float high0, float low1, float high1) {
  auto point = [&](float u, float v) {
    if (axis == 0) return _vec3{at, u, v};
    if (axis == 1) return _vec3{u, at, v};
    return _vec3{u, v, at};
  };
  return {point(low0, low1), point(high0, low1), point(high0, high1), point(low0, high1)};
}

// A perspective camera at eye looking along forward (z up), frustum planes ready.
inline void Aim(_camera& camera, _vec3 eye, _vec3 forward, float fov = 90.0f) {
  camera.SetPerspective(fov, 1.0f, 0.1f, 1000.0f, -1);
  NormalizeVec3(forward);
  _vec3 up = {0.0f, 0.0f, 1.0f};
  if (std::fabs(forward.z) > 0.99f) up = {1.0f, 0.0f, 0.0f};
  _vec3 left;
  CrossVec3(left, up, forward);
  NormalizeVec3(left);
  CrossVec3(up, forward, left);
  _mat4 m;
  LoadIdentity4x4(m.m);
  const _vec3 axes[3] = {forward, left, up};
  for (int a = 0; a < 3; ++a) {
    m.m[a * 4] = axes[a].x;
    m.m[a * 4 + 1] = axes[a].y;
    m.m[a * 4 + 2] = axes[a].z;
  }
  camera.SetOrientationPosition(m, eye.x, eye.y, eye.z);
  camera.LoadMatrices();
  camera.UpdateFrustum();
}

template <class T>
std::vector<T*> Items(const _array<T*>& array) {
  return std::vector<T*>(array.begin(), array.end());
}

inline std::vector<std::string> RoomNames(const _render_list& list) {
  std::vector<std::string> names;
  for (const _room_graph_node* room : list.rooms) names.push_back(room->name.text);
  return names;
}

class RoomFixture : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    room_graph.DeleteAllRooms();
    room_graph.auto_room_update_disabled = 0;
    saved_u4_ = global_parameters.u[4];
    saved_u16_ = global_parameters.u[16];
    global_parameters.u[4] = 0;
    global_parameters.u[16] = 0;
  }
  void TearDown() override {
    room_graph.DeleteAllRooms();
    room_graph.auto_room_update_disabled = 0;
    global_parameters.u[4] = saved_u4_;
    global_parameters.u[16] = saved_u16_;
    list.Clear();
  }
  // One visibility pass from the camera into list.
  void See(const _camera& camera) { ComputeMainVisibility(list, camera); }

  _render_list list;
  _camera camera;

private:
  uint32_t saved_u4_ = 0, saved_u16_ = 0;
};

}  // namespace room_test
