// Shared pieces of the navigation tests: floors, ramps and boxes as room meshes, and a fixture
// that starts and ends with no rooms and no navigation mesh.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/engine.h"
#include "world/navigation.h"
#include "world/room_graph.h"

namespace nav_test {

struct Quad {
  _vec3 corners[4];  // counter-clockwise seen from above
};

// A horizontal rectangle at height z.
inline Quad Floor(float x0, float y0, float x1, float y1, float z) {
  return {{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}};
}

// A ramp along +x from (x0, y0..y1, z0) rising to z0 + rise at x0 + run.
inline Quad Ramp(float x0, float y0, float y1, float z0, float run, float rise) {
  return {{{x0, y0, z0}, {x0 + run, y0, z0 + rise}, {x0 + run, y1, z0 + rise}, {x0, y1, z0}}};
}

// Owns descriptors for the rooms a test builds; rooms go before their descriptors.
class NavFixture : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    room_graph.DeleteAllRooms();
    FreeNavigationMesh();
    nav_random_seed = 1;
  }
  void TearDown() override {
    room_graph.DeleteAllRooms();
    FreeNavigationMesh();
  }

  // One mesh of two triangles per quad, in a new room at the origin.
  _room_graph_node* Room(const char* name, const std::vector<Quad>& quads) {
    _room_graph_node* room = room_graph.CreateRoom(name, 0.0f, 0.0f, 0.0f);
    if (!room) return nullptr;
    auto d = std::make_unique<_mesh_descriptor>((std::string(name) + ".mesh#0").c_str(), GetDefaultMaterial());
    d->vertices.Resize(static_cast<uint32_t>(quads.size() * 4));
    d->indices[0].Resize(static_cast<uint32_t>(quads.size() * 6));
    for (uint32_t q = 0; q < quads.size(); ++q) {
      for (uint32_t k = 0; k < 4; ++k) {
        float* p = d->vertices[q * 4 + k].position;
        p[0] = quads[q].corners[k].x;
        p[1] = quads[q].corners[k].y;
        p[2] = quads[q].corners[k].z;
        p[3] = 1.0f;
      }
      const uint16_t tri[6] = {0, 1, 2, 0, 2, 3};
      for (uint32_t k = 0; k < 6; ++k) d->indices[0][q * 6 + k] = static_cast<uint16_t>(q * 4 + tri[k]);
    }
    EXPECT_NE(AddMeshNode(room, "floor", d.get(), nullptr), nullptr);
    room->UpdateBounds();
    descriptors_.push_back(std::move(d));
    return room;
  }

  // The L of two quads (0, 0)-(20, 4) and (16, 4)-(20, 20) at z 0.
  void BuildL() {
    Room("nav_l", {Floor(0, 0, 20, 4, 0), Floor(16, 4, 20, 20, 0)});
    room_graph.UpdateNavigationMesh();
  }

private:
  std::vector<std::unique_ptr<_mesh_descriptor>> descriptors_;
};

// Owns a path and deletes it at scope end.
using PathPtr = std::unique_ptr<_nav_path>;

inline std::vector<_vec3> Points(const _nav_path* path) {
  std::vector<_vec3> out;
  if (path)
    for (const _vec4& p : path->points) out.push_back({p.x, p.y, p.z});
  return out;
}

}  // namespace nav_test
