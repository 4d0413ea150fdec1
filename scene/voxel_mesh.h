// Voxel meshes: a scene node holding a sparse grid of boxes ("voxels"), each with a material
// slot, drawn as one child mesh ("chunk") per material. Scripts select voxel faces with a ray
// from a screen point, grow voxels out of the selected faces, delete them or change their
// material. The voxels are kept in their own file and the chunks as raw mesh files, so a voxel
// mesh comes back drawn at once; its first edit reads the voxel file and rebuilds the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "scene/node.h"

class _mesh;
class _mesh_descriptor;
struct lua_State;

constexpr int32_t kVoxelMaterialCount = 32;         // chunk slots 0..31 draw voxels of that material
constexpr int32_t kVoxelHighlightChunk = 32;         // the selection highlight
constexpr int32_t kVoxelChunkCount = 33;
// Vertices and indices of one voxel in its chunk.
constexpr uint32_t kVoxelVertices = 24;
constexpr uint32_t kVoxelIndices = 36;

struct _voxel_key {
  int16_t x, y, z;
  bool operator<(const _voxel_key& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    return z < o.z;
  }
  bool operator==(const _voxel_key& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct _voxel {
  _voxel_key key;
  uint8_t neighbours[6];  // +X, -X, +Y, -Y, +Z, -Z: 1 when a voxel is there
  int32_t chunk;          // the material slot
  int32_t number;         // k: vertices 24 k.., indices 36 k.. of the chunk
};

// A selected face. Ordered by place and face kind; chunk and number say where its voxel is drawn.
struct _voxel_face {
  int16_t x, y, z;
  int32_t kind;  // 0..5: +X, -X, +Y, -Y, +Z, -Z
  int32_t chunk;
  int32_t number;
  bool operator<(const _voxel_face& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    if (z != o.z) return z < o.z;
    return kind < o.kind;
  }
};

// The parsed contents of a voxel file.
struct _voxel_file {
  std::string name;
  float size[4];
  uint32_t current_material;
  struct _entry {
    uint32_t material;
    int16_t x, y, z;
  };
  std::vector<_entry> voxels;
};

// Checks every length and count against the bytes present and the sizes for finite, positive
// values; false with the reason when the data is refused.
bool ParseVoxelFile(const uint8_t* data, size_t size, _voxel_file& out, std::string& reason);
// The file's bytes (little-endian).
std::vector<uint8_t> EncodeVoxelFile(const _voxel_file& file);

class _voxel_mesh : public _node2 {
public:
  using _voxel_map = std::map<_voxel_key, _voxel>;
  using _selection = std::set<_voxel_face>;

  std::unique_ptr<_voxel_map> voxels;  // null until the first edit
  _mesh* chunks[kVoxelChunkCount] = {};
  float voxel_size[4] = {0.1f, 0.1f, 0.1f, 0.0f};
  uint32_t current_material = 0;
  std::unique_ptr<_selection> selection;  // null until the first edit
  // Times a chunk was laid out again to reclaim the room of deleted voxels.
  uint32_t compactions = 0;
  _string material_names[kVoxelChunkCount];
  float texture_scales[kVoxelChunkCount] = {};

  // Node of type CT_VOXEL_MESH_NODE with the default material table; every chunk whose raw
  // mesh file exists (or whose descriptor is registered) gets its chunk mesh.
  _voxel_mesh(const char* name, _node2* parent, _root_node2* root);
  // Saves the chunks and (after an edit) the voxel file.
  ~_voxel_mesh() override;

  // A copy under the new root with the same size, materials and voxels (files of its own).
  _node2* Clone(_root_node2* new_root, _node2* new_parent) override;
  void WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                          const char* parent_variable) const override;
  // The chunk meshes belong to the voxel mesh: neither saved nor cloned as children.
  bool OwnsChild(const _node2* child) const override;

  // Reads the voxel file (or lays the 9 x 9 floor) when there is no voxel map yet.
  void FirstUse();
  // Adds a voxel of the current material; false when one is there or it cannot be drawn.
  bool AddVoxel(int32_t x, int32_t y, int32_t z);
  bool DeleteVoxel(int32_t x, int32_t y, int32_t z);
  // The voxel face through which the segment from a to b (local space) first enters a voxel.
  bool PickVoxel(const _vec3& a, const _vec3& b, _voxel_face& hit) const;
  // Mode 0 empties the selection first; a hit face is removed with mode 1 and added otherwise.
  // The points are in world space. Rebuilds the highlight.
  void SelectStep(const _vec3& a, const _vec3& b, int32_t mode);
  void AddVoxelsAtSelection();
  void DeleteSelectedVoxels();
  void AssignMaterialToSelection(uint32_t material);
  bool SaveVoxels();
  bool LoadVoxels();
  // The voxels of a voxel file's bytes added to the map; false (logged) when they are refused.
  bool LoadVoxelsFrom(const uint8_t* data, size_t size, const char* source);
  // An empty voxel map and selection, and empty chunks (the highlight made).
  void ClearVoxels();
  // Before a lightmap bake: saves the voxels, frees the map, welds, uploads and saves every
  // chunk. The next edit reads the voxel file again.
  void Finalise();

  // "data://voxels/<owner>_<name>" and "data://meshes/<owner>_<name>_md#<slot>".
  void VoxelFilePath(_string& out) const;
  void ChunkDescriptorPath(_string& out, int32_t slot) const;
  _mesh_descriptor* ChunkDescriptor(int32_t slot) const;
  // The voxel at a place, or null.
  const _voxel* FindVoxel(int32_t x, int32_t y, int32_t z) const;
  // Uploads a chunk and its vertex lightmaps.
  void RefreshChunk(int32_t slot);
  void RefreshAllChunks();
  void RebuildHighlight();

private:
  struct _capacity {
    const void* vertex_data = nullptr;
    uint32_t vertices = 0;
    const void* index_data = nullptr;
    uint32_t indices = 0;
  };

  _mesh* CreateChunk(int32_t slot);
  void ForgetLostChunks();
  // Room for one more voxel in the chunk, compacting it when it holds deleted voxels; false
  // when the live voxels alone fill it (logged, or counted while refusals are gathered).
  bool MakeRoom(int32_t slot);
  // Refusals for full chunks are counted from here on, and then given as one line naming what
  // was loaded or done.
  void GatherRefusals();
  void ReportRefusals(const char* what);
  void Compact(int32_t slot);
  void AppendVoxelGeometry(_voxel& voxel);
  void SetFaceShown(const _voxel& voxel, int32_t face, bool shown);
  bool SaveChunk(int32_t slot);
  void CopyFrom(_voxel_mesh& source);
  // Whether the file names made from the node's name stay inside the data root (logged once per
  // name when they do not).
  bool FilesAllowed();

  _capacity capacity_[kVoxelChunkCount];
  // Voxels deleted from each chunk since it was last laid out: only then can compacting make room.
  uint32_t deleted_[kVoxelChunkCount] = {};
  bool gathering_refusals_ = false;
  uint32_t gathered_refusals_ = 0;
  _string checked_name_;
  bool files_allowed_ = false;
};

// _root_node2::AddVoxelMesh: a voxel mesh named MakeChildName(root name, name) under parent;
// null (nothing created) when the name is taken.
_voxel_mesh* AddVoxelMeshNode(_node2* parent, const char* name);

inline _voxel_mesh* AsVoxelMesh(_class* object) {
  return object && object->type == CT_VOXEL_MESH_NODE ? dynamic_cast<_voxel_mesh*>(object) : nullptr;
}

namespace script {

int AddVoxelMesh(lua_State* L);
int SelectVoxels(lua_State* L);
int AddVoxels(lua_State* L);
int DeleteVoxels(lua_State* L);
int AssignNewMaterialToVoxels(lua_State* L);

}  // namespace script
