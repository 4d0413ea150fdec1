// Mesh vertices for tests.
#pragma once

#include <cstring>

#include "scene/mesh_vertex.h"

namespace tamber_test {

// A vertex at (x, y, z) with w = 1 and every other byte zero (so whole vertices compare with
// memcmp); tests set the attributes they need on top.
inline _mesh_vertex VertexAt(float x, float y, float z) {
  _mesh_vertex v;
  std::memset(&v, 0, sizeof v);
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.position[3] = 1.0f;
  return v;
}

}  // namespace tamber_test
