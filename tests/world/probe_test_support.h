// Rooms for the probe tests: a cube room whose six walls glow each in a colour of its own,
// optionally with a bright patch under the ceiling, and a fixture that leaves no probe, room or
// switch behind.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/gl_readback.h"
#include "world/room_graph.h"
#include "world/room_test_support.h"

namespace probe_test {

// One emissive quad: a black surface glowing with colour x strength (material floats 20..23).
struct GlowingQuad {
  _gmaterial2* material = nullptr;
  _mesh_descriptor* descriptor = nullptr;

  // The quad spans centre +- u +- v.
  GlowingQuad(const std::string& name, _vec3 centre, _vec3 u, _vec3 v, _vec3 colour, float strength) {
    material = new _gmaterial2((name + "_material").c_str());
    material->uints[0] = 2;
    material->floats[20] = colour.x;
    material->floats[21] = colour.y;
    material->floats[22] = colour.z;
    material->floats[23] = strength;
    // Black albedo: only the glow is seen.
    material->layers[LAYER_COLOR]->texture = tamber_test::SolidTexture(0, 0, 0);
    descriptor = new _mesh_descriptor((name + "_md").c_str(), material);
    descriptor->vertices.Resize(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      _mesh_vertex& vertex = descriptor->vertices[i];
      vertex = {};
      vertex.position[0] = centre.x + corners[i][0] * u.x + corners[i][1] * v.x;
      vertex.position[1] = centre.y + corners[i][0] * u.y + corners[i][1] * v.y;
      vertex.position[2] = centre.z + corners[i][0] * u.z + corners[i][1] * v.z;
      vertex.position[3] = 1.0f;
      vertex.normal[2] = 1.0f;
      vertex.bone_weights[0] = 1.0f;
    }
    descriptor->indices[0].Resize(6);
    const uint16_t order[6] = {0, 2, 1, 2, 3, 1};
    for (int i = 0; i < 6; ++i) descriptor->indices[0][i] = order[i];
    descriptor->Upload();
  }
  ~GlowingQuad() {
    delete descriptor;
    delete material;
  }
};

// A cube room of half size h at centre whose walls (+X, -X, +Y, -Y, +Z, -Z) glow in the given
// colours.
class GlowingRoom {
public:
  _room_graph_node* room = nullptr;
  std::vector<std::unique_ptr<GlowingQuad>> quads;

  GlowingRoom(const std::string& name, _vec3 centre, float h, const _vec3 colours[6], float strength = 1.0f) {
    room = room_test::BoxRoom(name.c_str(), centre, {h, h, h});
    const _vec3 x = {h, 0, 0}, y = {0, h, 0}, z = {0, 0, h};
    const _vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face) {
      const _vec3 n = normals[face];
      const _vec3 u = face < 2 ? y : x, v = face < 4 ? z : y;
      Add("wall" + std::to_string(face), {n.x * h, n.y * h, n.z * h}, u, v, colours[face], strength);
    }
  }
  // A quad in room coordinates.
  void Add(const std::string& part, _vec3 centre, _vec3 u, _vec3 v, _vec3 colour, float strength) {
    quads.push_back(std::make_unique<GlowingQuad>(std::string(room->name.text) + "_" + part, centre, u, v, colour,
                                                  strength));
    AddMeshNode(room, part.c_str(), quads.back()->descriptor, quads.back()->material);
    room->UpdateBounds();
  }
  // The room goes before the quads' descriptors and materials.
  ~GlowingRoom() {
    for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
      if (r == room) {
        room_graph.DeleteRoom(room);
        break;
      }
  }
};

inline const _vec3 kWallColours[6] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.1f}, {0.1f, 0.1f, 0.7f},
                                      {0.6f, 0.6f, 0.1f}, {0.1f, 0.5f, 0.5f}, {0.4f, 0.1f, 0.4f}};

class ProbeFixture : public room_test::RoomFixture {
protected:
  void SetUp() override {
    RoomFixture::SetUp();
    room_graph.DeleteLightprobes();
    room_graph.DeleteEnvprobes();
    saved_u15_ = global_parameters.u[15];
    global_parameters.u[15] = 0;
  }
  void TearDown() override {
    room_graph.DeleteLightprobes();
    room_graph.DeleteEnvprobes();
    global_parameters.u[15] = saved_u15_;
    RoomFixture::TearDown();
  }

private:
  uint32_t saved_u15_ = 0;
};

}  // namespace probe_test
