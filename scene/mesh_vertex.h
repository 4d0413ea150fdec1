// The engine's one vertex layout (96 bytes), shared by meshes, importers, levels, voxels,
// screen text and full-screen passes.
#pragma once

#include <cstddef>
#include <cstdint>

struct _mesh_vertex {
  float position[4];
  float uv0[2];
  float uv1[2];  // lightmap coordinates of levels
  float tangent[4];
  float normal[4];  // screen text keeps an RGBA colour here
  float bone_weights[4];
  uint8_t bone_indices[4];  // into the descriptor's bone palette
  uint8_t reserved[12];     // not read; carried through raw mesh files
};

static_assert(sizeof(_mesh_vertex) == 96, "the vertex layout is part of the file formats");
static_assert(offsetof(_mesh_vertex, uv0) == 16 && offsetof(_mesh_vertex, uv1) == 24 &&
                  offsetof(_mesh_vertex, tangent) == 32 && offsetof(_mesh_vertex, normal) == 48 &&
                  offsetof(_mesh_vertex, bone_weights) == 64 && offsetof(_mesh_vertex, bone_indices) == 80,
              "attribute offsets are fixed");
