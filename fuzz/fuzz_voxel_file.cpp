// Input: the bytes of a voxel file. An accepted file must have finite, positive sizes and a
// voxel count that its bytes hold, and encoding it again must give back the bytes it was read
// from. Its voxels are then added to a voxel mesh: every chunk must keep its indices below its
// vertex count and at most 65536 vertices, and every voxel of the map must lie in a material
// chunk, and no chunk is laid out again. Nothing is uploaded: the fuzz process has no GL context.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/class_registry.h"
#include "core/log.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/voxel_mesh.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

_root_node2* root = nullptr;
_voxel_mesh* mesh = nullptr;

void Release() {
  delete root;  // its chunks saved nowhere: no data root is registered
  for (auto it = class_registry.begin(); it != class_registry.end();) {
    _class* object = it->second;
    ++it;
    if (object->type == CT_MESH_DESCRIPTOR) {
      static_cast<_mesh_descriptor*>(object)->ReplaceMaterial(nullptr);
      delete object;
      it = class_registry.begin();
    }
  }
  _class* material = FindClassByName(kDefaultMaterialName);
  if (material->type == CT_GMATERIAL) delete material;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDefaultMaterial();
  root = new _root_node2(CT_NODE, "fuzz");
  mesh = AddVoxelMeshNode(root, "v");
  std::atexit(Release);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _voxel_file file;
  std::string reason;
  if (ParseVoxelFile(data, size, file, reason)) {
    for (int i = 0; i < 3; ++i) Check(std::isfinite(file.size[i]) && file.size[i] > 0.0f);
    const std::vector<uint8_t> again = EncodeVoxelFile(file);
    Check(again.size() <= size && std::memcmp(again.data(), data, again.size()) == 0);
  } else {
    Check(!reason.empty());
  }

  mesh->ClearVoxels();
  const uint32_t compactions = mesh->compactions;
  const bool loaded = mesh->LoadVoxelsFrom(data, size, "fuzz");
  Check(loaded == reason.empty());
  // A load deletes nothing, so no chunk is laid out again, however many voxels are refused.
  Check(mesh->compactions == compactions);
  Check(mesh->current_material < uint32_t(kVoxelMaterialCount));
  for (const auto& [key, voxel] : *mesh->voxels) {
    Check(voxel.chunk >= 0 && voxel.chunk < kVoxelMaterialCount);
    Check(voxel.key == key);
    const _mesh_descriptor* d = mesh->ChunkDescriptor(voxel.chunk);
    Check(d && voxel.number >= 0 && uint32_t(voxel.number + 1) * kVoxelVertices <= d->vertices.count);
  }
  for (int slot = 0; slot < kVoxelChunkCount; ++slot) {
    const _mesh_descriptor* d = mesh->ChunkDescriptor(slot);
    if (!d) continue;
    Check(d->vertices.count <= kMaxMeshVertices);
    for (uint16_t index : d->indices[0]) Check(index < d->vertices.count);
  }
  return 0;
}
