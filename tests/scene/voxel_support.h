// Voxel mesh tests: a root per test with its voxel mesh, the files the voxel mesh writes under
// the test data root removed afterwards, and face queries on the chunks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/node.h"
#include "scene/voxel_mesh.h"
#include "support/engine.h"

namespace voxel_test {

inline std::string DataFile(const std::string& relative) { return tamber_test::DataRoot() + relative; }

// Deletes every registered descriptor of the voxel mesh's chunks (the registry keeps them after
// the voxel mesh goes), with materials nobody else holds.
inline void ForgetChunkDescriptors(const std::string& owner, const std::string& own) {
  for (int slot = 0; slot < kVoxelChunkCount; ++slot) {
    const std::string path = "data://meshes/" + owner + "_" + own + "_md#" + std::to_string(slot);
    _class* c = FindClassByName(path.c_str());
    if (c->type != CT_MESH_DESCRIPTOR) continue;
    auto* d = static_cast<_mesh_descriptor*>(c);
    if (d->reference_count) continue;
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

inline void RemoveFiles(const std::string& owner, const std::string& own) {
  std::error_code ec;
  std::filesystem::remove(DataFile("voxels/" + owner + "_" + own), ec);
  for (int slot = 0; slot < kVoxelChunkCount; ++slot)
    std::filesystem::remove(DataFile("meshes/" + owner + "_" + own + "_md#" + std::to_string(slot)), ec);
}

// A plain root named `owner` with the voxel mesh `own` under it; everything goes at the end.
class VoxelRoot {
public:
  VoxelRoot(const std::string& owner, const std::string& own = "v") : owner_(owner), own_(own) {
    tamber_test::Engine();
    RemoveFiles(owner_, own_);
    root = new _root_node2(CT_NODE, owner_.c_str());
    mesh = AddVoxelMeshNode(root, own_.c_str());
  }
  ~VoxelRoot() { Drop(); }
  VoxelRoot(const VoxelRoot&) = delete;
  VoxelRoot& operator=(const VoxelRoot&) = delete;

  // Deletes the root (the voxel mesh saves its files) and the registered chunk descriptors.
  void Destroy() {
    delete root;
    root = nullptr;
    mesh = nullptr;
    ForgetChunkDescriptors(owner_, own_);
  }
  // Makes the voxel mesh again under a new root of the same name.
  void Recreate() {
    Destroy();
    root = new _root_node2(CT_NODE, owner_.c_str());
    mesh = AddVoxelMeshNode(root, own_.c_str());
  }
  void Drop() {
    Destroy();
    RemoveFiles(owner_, own_);
  }

  _root_node2* root = nullptr;
  _voxel_mesh* mesh = nullptr;

private:
  std::string owner_, own_;
};

// The six indices of a face of the voxel at (x, y, z) in its chunk.
inline bool FaceIndices(const _voxel_mesh& mesh, int x, int y, int z, int face, uint16_t out[6]) {
  const _voxel* v = mesh.FindVoxel(x, y, z);
  if (!v) return false;
  const _mesh_descriptor* d = mesh.ChunkDescriptor(v->chunk);
  const uint32_t first = uint32_t(v->number) * kVoxelIndices + uint32_t(face) * 6;
  if (!d || first + 6 > d->indices[0].count) return false;
  for (int i = 0; i < 6; ++i) out[i] = d->indices[0][first + i];
  return true;
}

inline bool FaceHidden(const _voxel_mesh& mesh, int x, int y, int z, int face) {
  uint16_t i[6];
  if (!FaceIndices(mesh, x, y, z, face, i)) return false;
  for (int k = 1; k < 6; ++k)
    if (i[k] != i[0]) return false;
  return true;
}

// Non-degenerate triangles of a chunk's index list.
inline uint32_t ShownFaces(const _mesh_descriptor* d) {
  uint32_t triangles = 0;
  for (uint32_t t = 0; t + 2 < d->indices[0].count; t += 3) {
    const uint16_t* i = &d->indices[0][t];
    if (i[0] != i[1] && i[1] != i[2] && i[0] != i[2]) ++triangles;
  }
  return triangles / 2;
}

}  // namespace voxel_test
