/*
 * Keeps an editable grid of voxels on a node, drawn through one mesh child per material slot in
 * which each voxel owns a fixed block of 24 vertices and 36 16-bit indices found by its number. A
 * face toward a neighbour is hidden by pointing its six indices at one vertex, so adding or
 * removing neighbours never moves a block. The voxel map and the selection stay null until
 * FirstUse loads the voxel file or lays a default floor, so editing calls come after it. Deleted
 * voxels leave holes that Compact closes when a chunk runs out of room. Finalise saves, welds and
 * drops the map for a later FirstUse to rebuild.
 */
#include "scene/voxel_mesh.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/load_budget.h"
#include "core/byte_order.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/camera.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"

namespace {

// Face kinds: outward normal and the two texture axes.
const float kNormals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Each face's tangent crossed with its bitangent gives its normal (checked face by face), so
// corners taken in kCorners order run counter-clockwise when seen from outside the voxel.
const float kTangents[6][3] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
const float kBitangents[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
// One grid step across each face kind; faces come in pairs, so face ^ 1 (Opposite) is the face a
// neighbour shows back.
const int kSteps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Corner signs along tangent and bitangent, in the order the quads' indices v, v+1, v+3 and v+1,
// v+2, v+3 expect.
const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

struct _default_material {
  const char* name;
  float scale;
};
// Slot i starts with name i and scale i; the constructor copies them in this order, and a name
// that is not a material falls back to the default material in CreateChunk.
const _default_material kDefaultMaterials[] = {{"floor1", 1.0f}, {"floor2", 0.5f}, {"floor3", 0.5f}, {"wall1", 0.5f},
                                               {"wall2", 0.5f},  {"wall3", 0.5f},  {"wall4", 1.0f},  {"wall5", 2.0f},
                                               {"wood1", 1.0f},  {"wall6", 0.5f}};

// How far the highlight floats above the faces it marks.
constexpr float kHighlightLift = 0.01f;
// Corners of the highlight: four per selected face.
constexpr uint32_t kHighlightFaceLimit = kMaxMeshVertices / 4;
// The default floor: 9 x 9 voxels of material 0 at z = 0.
constexpr int32_t kFloorHalf = 4;
// Edge length on every axis of the default floor, used only when no voxel file loads.
constexpr float kDefaultVoxelSize = 0.1f;

// Header bytes besides the name: name length, four size floats, current material and voxel count,
// 28 in all.
constexpr int32_t kVoxelFileHeader = 4 + 4 * 4 + 4 + 4;
// One record: a 32-bit material, then x, y and z as 16-bit integers, all little-endian.
constexpr int32_t kVoxelRecord = 10;

// Pairs 0 with 1, 2 with 3 and 4 with 5: +x with -x, and so on.
int Opposite(int face) { return face ^ 1; }

// Voxel keys hold 16-bit coordinates, so values outside are refused rather than wrapped onto other
// voxels.
bool InInt16(int32_t v) { return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max(); }

// A name is free when the class lookup gives the invalid class.
bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

// Grows a descriptor array to hold `needed` elements, keeping what it holds. The capacity is
// only trusted while the array still holds the block it was recorded for.
template <class T>
bool Reserve(_fixed_array<T>& array, uint32_t needed, const void*& recorded, uint32_t& capacity) {
  // A block freed or swapped elsewhere (Free in ClearVoxels, say) makes the recorded capacity
  // stale, so only the element count can be assumed.
  if (recorded != array.data || capacity < array.count) capacity = array.count;
  // A null block is grown even when needed is 0, so a successful return always leaves data set.
  if (needed <= capacity && array.data) {
    recorded = array.data;
    return true;
  }
  // Growth by half keeps appends amortised: capacity 0 gives 64, 64 gives 96, and 96 with 200
  // needed gives 200.
  uint32_t grown = capacity < 64 ? 64 : capacity + capacity / 2;
  if (grown < needed) grown = needed;
  // On failure the array keeps its old block and count untouched.
  T* data = static_cast<T*>(std::realloc(static_cast<void*>(array.data), sizeof(T) * grown));
  if (!data) return false;
  array.data = data;
  recorded = data;
  capacity = grown;
  return true;
}

// Little-endian, low byte first, matching LoadU32LE in ParseVoxelFile.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Two's complement bits, low byte first, matching LoadI16LE.
void PutI16(std::vector<uint8_t>& out, int16_t v) {
  out.push_back(uint8_t(uint16_t(v)));
  out.push_back(uint8_t(uint16_t(v) >> 8));
}

// Makes "<root>/<folder>" under the first data root, so that writes below it can open.
void EnsureDataFolder(const char* folder) {
  // Without a data root nothing is made, and the write that follows reports its own failure.
  const char* root = GetIORoot("data://", 0);
  if (!root || !*root) return;
  _string path(root);
  path.Append(folder);
  // An existing folder is fine; any other error is only a warning, since the save logs again when
  // it cannot open.
  if (::mkdir(path.text, 0755) != 0 && errno != EEXIST)
    engine_log("!warning: cannot make the folder %s (%s).\n", path.text, std::strerror(errno));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Voxel files

bool ParseVoxelFile(const uint8_t* data, size_t size, _voxel_file& out, std::string& reason) {
  // Null data reads as empty, so it fails the first check instead of being read.
  if (!data) size = 0;
  if (size < 4) {
    reason = "no name length";
    return false;
  }
  const uint32_t name_length = LoadU32LE(data);
  // Both tests subtract only what is known to fit, so a huge length cannot wrap: with 30 bytes and
  // a 3-byte name, 23 bytes remain, one short of the 24 header bytes after the name.
  if (name_length > size - 4 || size - 4 - name_length < kVoxelFileHeader - 4) {
    reason = "the name of " + std::to_string(name_length) + " bytes runs past the end of the file";
    return false;
  }
  const uint8_t* p = data + 4;
  out.name.assign(reinterpret_cast<const char*>(p), name_length);
  p += name_length;
  // All four floats are kept; only the first three, the voxel size per axis, are checked.
  for (int i = 0; i < 4; ++i) out.size[i] = LoadF32LE(p + 4 * i);
  p += 16;
  for (int i = 0; i < 3; ++i) {
    // Zero, negative, NaN and infinite sizes are refused, since positions and picking multiply by
    // them.
    if (!std::isfinite(out.size[i]) || !(out.size[i] > 0.0f)) {
      reason = "voxel size " + std::to_string(out.size[i]) + " is not finite and positive";
      return false;
    }
  }
  out.current_material = LoadU32LE(p);
  const uint32_t count = LoadU32LE(p + 4);
  p += 8;
  const size_t left = size - size_t(p - data);
  // The product in 64 bits cannot wrap for any count: 3 voxels need 30 bytes, so 29 left is
  // refused. Bytes after the last record are ignored.
  if (uint64_t(count) * kVoxelRecord > left) {
    reason = std::to_string(count) + " voxels run past the end of the file";
    return false;
  }
  out.voxels.resize(count);
  for (uint32_t i = 0; i < count; ++i, p += kVoxelRecord)
    out.voxels[i] = {LoadU32LE(p), LoadI16LE(p + 4), LoadI16LE(p + 6), LoadI16LE(p + 8)};
  return true;
}

// Writes the layout ParseVoxelFile reads, each float as its raw bits.
std::vector<uint8_t> EncodeVoxelFile(const _voxel_file& file) {
  std::vector<uint8_t> out;
  out.reserve(kVoxelFileHeader + file.name.size() + file.voxels.size() * kVoxelRecord);
  PutU32(out, uint32_t(file.name.size()));
  out.insert(out.end(), file.name.begin(), file.name.end());
  for (float f : file.size) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(out, bits);
  }
  PutU32(out, file.current_material);
  PutU32(out, uint32_t(file.voxels.size()));
  for (const _voxel_file::_entry& v : file.voxels) {
    PutU32(out, v.material);
    PutI16(out, v.x);
    PutI16(out, v.y);
    PutI16(out, v.z);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Construction

_voxel_mesh::_voxel_mesh(const char* mesh_name, _node2* parent_node, _root_node2* root_node)
    : _node2(CT_VOXEL_MESH_NODE, mesh_name, parent_node, root_node) {
  int32_t i = 0;
  for (const _default_material& m : kDefaultMaterials) {
    material_names[i].Assign(m.name);
    texture_scales[i] = m.scale;
    ++i;
  }
  // When the voxel file path is not an allowed data path, chunk files are not read and only
  // descriptors already loaded are used.
  const bool allowed = FilesAllowed();
  // The chunks' cached meshes are one load.
  const _load_scope load(name.text);
  for (int32_t slot = 0; slot < kVoxelChunkCount; ++slot) {
    _string path;
    ChunkDescriptorPath(path, slot);
    _class* existing = FindClassByString(path);
    _mesh_descriptor* descriptor = nullptr;
    // A descriptor already loaded under the chunk's path is used as it is; otherwise the chunk
    // file is read, if files are allowed.
    if (existing->type == CT_MESH_DESCRIPTOR) {
      descriptor = static_cast<_mesh_descriptor*>(existing);
    } else if (IsInvalid(existing) && allowed) {
      _stream in(path.text, IO_READ);
      if (!in.is_open) continue;
      descriptor = ReadRawMeshFrom(in, path.text);
      if (!descriptor) continue;
      // The file names the descriptor; it must be this chunk.
      if (!descriptor->name.Equals(path)) {
        engine_log("!warning: voxel chunk %s holds the mesh %s, not read.\n", path.text, descriptor->name.text);
        delete descriptor;
        continue;
      }
      descriptor->Upload();
    }
    // A slot without a stored mesh stays empty until CreateChunk makes it for the first voxel of
    // that material.
    if (!descriptor) continue;
    _string chunk_name;
    chunk_name.Format("%s_%u", name.text, static_cast<uint32_t>(slot));
    // A chunk name already used by another node leaves the slot empty rather than clash.
    if (NameTaken(chunk_name)) continue;
    chunks[slot] = new _mesh(chunk_name.text, this, root, descriptor, 0, descriptor->material);
  }
  if (root) {
    LoadMatrix(7, root->global);
    root->UpdateTransforms();
  }
}

// Chunk pointers a script deleted are dropped first so no freed mesh is saved; the voxel file is
// written only when the voxels were loaded, so a mesh never edited leaves its file alone.
_voxel_mesh::~_voxel_mesh() {
  ForgetLostChunks();
  for (int32_t slot = 0; slot < kVoxelChunkCount; ++slot)
    if (chunks[slot]) SaveChunk(slot);
  if (voxels) SaveVoxels();
  // The chunk meshes go with the children.
}

// The copy's constructor picks up chunk files under its own name; CopyFrom then rebuilds every
// chunk from the source's voxels.
_node2* _voxel_mesh::Clone(_root_node2* new_root, _node2* new_parent) {
  _string copy_name;
  MakeChildName(copy_name, new_root ? new_root->name.text : "", name.text);
  if (NameTaken(copy_name)) return nullptr;
  _voxel_mesh* copy = new _voxel_mesh(copy_name.text, new_parent, new_root);
  copy->local = local;
  copy->MarkDirty();
  copy->CopyFrom(*this);
  copy->FinishClone(this);
  return copy;
}

// Replaces this mesh's voxels with the source's by re-adding each through AddVoxel with the
// current material set to its chunk, so geometry is rebuilt with the copied sizes and scales and
// full chunks are reported once.
void _voxel_mesh::CopyFrom(_voxel_mesh& source) {
  // The source's voxels: its map, or its file when it was never edited.
  source.FirstUse();
  for (int32_t i = 0; i < kVoxelChunkCount; ++i) {
    material_names[i] = source.material_names[i];
    texture_scales[i] = source.texture_scales[i];
  }
  ClearVoxels();
  // The size goes in before any voxel is added, since AppendVoxelGeometry scales positions by it.
  std::memcpy(voxel_size, source.voxel_size, sizeof voxel_size);
  GatherRefusals();
  for (const auto& [key, voxel] : *source.voxels) {
    current_material = uint32_t(voxel.chunk);
    AddVoxel(key.x, key.y, key.z);
  }
  ReportRefusals(name.text);
  current_material = source.current_material;
  RefreshAllChunks();
  RebuildHighlight();
}

// Writes the script line that recreates the node; the chunks need no lines, since the constructor
// finds them by path.
void _voxel_mesh::WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                                     const char* parent_variable) const {
  StreamPrintf(out, "%s%s = AddVoxelMesh( \"%s\", %s)\n", indent, variable, own_name, parent_variable);
}

bool _voxel_mesh::OwnsChild(const _node2* child) const {
  for (const _mesh* chunk : chunks)
    if (chunk && chunk == child) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Names

bool _voxel_mesh::FilesAllowed() {
  // The containment check is cached per name and redone after a rename; an empty name is never
  // cached.
  if (checked_name_.Equals(name) && !checked_name_.Empty()) return files_allowed_;
  checked_name_ = name;
  // The chunk files differ from the voxel file only by fixed text.
  _string path;
  VoxelFilePath(path);
  files_allowed_ = IsContainedDataPath(path.text, "voxel file");
  return files_allowed_;
}

void _voxel_mesh::VoxelFilePath(_string& out) const {
  _string owner, own;
  SplitName(owner, own);
  out.Format("data://voxels/%s_%s", owner.text, own.text);
}

void _voxel_mesh::ChunkDescriptorPath(_string& out, int32_t slot) const {
  _string owner, own;
  SplitName(owner, own);
  out.Format("data://meshes/%s_%s_md#%u", owner.text, own.text, static_cast<uint32_t>(slot));
}

_mesh_descriptor* _voxel_mesh::ChunkDescriptor(int32_t slot) const {
  // Null for a slot out of range or without a chunk, which every caller treats as nothing to do.
  if (slot < 0 || slot >= kVoxelChunkCount || !chunks[slot]) return nullptr;
  return chunks[slot]->descriptor;
}

const _voxel* _voxel_mesh::FindVoxel(int32_t x, int32_t y, int32_t z) const {
  if (!voxels || !InInt16(x) || !InInt16(y) || !InInt16(z)) return nullptr;
  auto it = voxels->find({int16_t(x), int16_t(y), int16_t(z)});
  return it == voxels->end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Chunks

void _voxel_mesh::ForgetLostChunks() {
  // A script may have deleted a chunk mesh as a node of its own.
  for (_mesh*& chunk : chunks) {
    if (!chunk) continue;
    bool found = false;
    // A linear walk of the children per chunk; a missing chunk is forgotten, not deleted, since
    // something else already removed it.
    for (const _node2* c = children.First(); c && !found; c = children.Next(c)) found = c == chunk;
    if (!found) chunk = nullptr;
  }
}

_mesh* _voxel_mesh::CreateChunk(int32_t slot) {
  if (chunks[slot]) return chunks[slot];
  // An empty name, or one naming no material, gives the default material.
  _class* named = material_names[slot].Empty() ? &invalid_class : FindClassByString(material_names[slot]);
  _gmaterial2* material = named->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(named) : GetDefaultMaterial();
  _string path, chunk_name;
  ChunkDescriptorPath(path, slot);
  chunk_name.Format("%s_%u", name.text, static_cast<uint32_t>(slot));
  // A taken name gives null, so AddVoxel refuses the voxel.
  if (NameTaken(chunk_name)) {
    engine_log("!warning: voxel chunk %s cannot be made, the name is taken.\n", chunk_name.text);
    return nullptr;
  }
  // A descriptor of that name (a chunk file of a slot the voxels no longer use) is reused.
  _class* existing = FindClassByString(path);
  _mesh_descriptor* descriptor = nullptr;
  if (existing->type == CT_MESH_DESCRIPTOR) {
    descriptor = static_cast<_mesh_descriptor*>(existing);
    // Freed geometry no longer matches the recorded block, so Reserve starts again from the
    // element count.
    descriptor->ReplaceMaterial(material);
    descriptor->vertices.Free();
    descriptor->indices[0].Free();
  } else {
    descriptor = new _mesh_descriptor(path.text, material);
  }
  chunks[slot] = new _mesh(chunk_name.text, this, root, descriptor, 0, material);
  // A fresh chunk has no holes to compact.
  deleted_[slot] = 0;
  if (root) {
    LoadMatrix(7, root->global);
    root->UpdateTransforms();
  }
  return chunks[slot];
}

void _voxel_mesh::RefreshChunk(int32_t slot) {
  _mesh* chunk = chunks[slot];
  if (!chunk || !chunk->descriptor) return;
  // Lightmaps are reloaded and the descriptor uploaded after geometry changes; the batch edits
  // refresh once at their end.
  chunk->LoadVertexLightmaps();
  chunk->descriptor->Upload();
}

void _voxel_mesh::RefreshAllChunks() {
  for (int32_t slot = 0; slot < kVoxelChunkCount; ++slot) RefreshChunk(slot);
}

bool _voxel_mesh::SaveChunk(int32_t slot) {
  const _mesh_descriptor* descriptor = ChunkDescriptor(slot);
  if (!descriptor || !FilesAllowed()) return false;
  EnsureDataFolder("meshes");
  _stream out(descriptor->name.text, IO_WRITE);
  if (!out.is_open || !descriptor->WriteRawMesh(&out)) {
    engine_log("!!!error: %s cannot be saved.\n", descriptor->name.text);
    return false;
  }
  return true;
}

void _voxel_mesh::SetFaceShown(const _voxel& voxel, int32_t face, bool shown) {
  _mesh_descriptor* d = ChunkDescriptor(voxel.chunk);
  if (!d) return;
  // Voxel n's block starts at n × kVoxelIndices indices and n × kVoxelVertices vertices, face f
  // six indices and four vertices into it: voxel 2, face 3 gives indices 90 to 95 and vertices 60
  // to 63.
  const uint32_t first = uint32_t(voxel.number) * kVoxelIndices + uint32_t(face) * 6;
  const uint32_t v = uint32_t(voxel.number) * kVoxelVertices + uint32_t(face) * 4;
  // Blocks past the index list, or vertices a 16-bit index cannot reach, are left alone.
  if (first + 6 > d->indices[0].count || v + 3 >= kMaxMeshVertices) return;
  uint16_t* at = &d->indices[0][first];
  if (shown) {
    const uint16_t quad[6] = {uint16_t(v), uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 1), uint16_t(v + 2),
                              uint16_t(v + 3)};
    std::memcpy(at, quad, sizeof quad);
  } else {
    // Six indices at one vertex make two zero-area triangles, so the face vanishes while the block
    // keeps its size.
    for (int i = 0; i < 6; ++i) at[i] = uint16_t(v);
  }
}

// Appends the voxel's 24 vertices and 36 indices to its chunk (room was made) and sets its
// number; faces toward a neighbour are hidden.
void _voxel_mesh::AppendVoxelGeometry(_voxel& voxel) {
  _mesh_descriptor* d = ChunkDescriptor(voxel.chunk);
  _capacity& c = capacity_[voxel.chunk];
  // Each chunk keeps its own recorded capacity, so appends do not reallocate for every voxel.
  const uint32_t vertex_count = d->vertices.count, index_count = d->indices[0].count;
  if (!Reserve(d->vertices, vertex_count + kVoxelVertices, c.vertex_data, c.vertices) ||
      !Reserve(d->indices[0], index_count + kVoxelIndices, c.index_data, c.indices)) {
    engine_log("!!!error: no memory for the voxel chunk %s.\n", d->name.text);
    voxel.number = -1;
    return;
  }
  // Blocks are contiguous, so the voxel's number is the count of blocks before it.
  voxel.number = int32_t(vertex_count / kVoxelVertices);
  const float scale = texture_scales[voxel.chunk];
  const float centre[3] = {float(voxel.key.x), float(voxel.key.y), float(voxel.key.z)};
  _mesh_vertex* vertices = d->vertices.data + vertex_count;
  std::memset(static_cast<void*>(vertices), 0, sizeof(_mesh_vertex) * kVoxelVertices);
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      _mesh_vertex& v = vertices[f * 4 + k];
      const float su = kCorners[k][0], sv = kCorners[k][1];
      // Half a voxel along the normal plus the corner signs along tangent and bitangent: voxel (2,
      // 0, 0) of size 0.1, face 0, corner 0 lands at (0.25, -0.05, -0.05), on the same box
      // PickVoxel tests.
      for (int a = 0; a < 3; ++a)
        v.position[a] = ((kNormals[f][a] + su * kTangents[f][a] + sv * kBitangents[f][a]) * 0.5f + centre[a]) *
                        voxel_size[a];
      // Texture coordinates project the position onto the face's axes, so textures run on across
      // neighbouring voxels; scale multiplies the repeat rate.
      float u = 0.0f, t = 0.0f;
      for (int a = 0; a < 3; ++a) {
        u += kTangents[f][a] * v.position[a];
        t += kBitangents[f][a] * v.position[a];
      }
      v.uv0[0] = u * scale;
      v.uv0[1] = t * scale;
      // The second texture pair is the same fixed point (0, 1) on every vertex.
      v.uv1[0] = 0.0f;
      v.uv1[1] = 1.0f;
      std::memcpy(v.tangent, kTangents[f], sizeof kTangents[f]);
      std::memcpy(v.normal, kNormals[f], sizeof kNormals[f]);
    }
  }
  // Counts are raised before the faces are set, since SetFaceShown refuses a block past the index
  // count.
  d->vertices.count = vertex_count + kVoxelVertices;
  d->indices[0].count = index_count + kVoxelIndices;
  for (int f = 0; f < 6; ++f) SetFaceShown(voxel, f, !voxel.neighbours[f]);
}

bool _voxel_mesh::MakeRoom(int32_t slot) {
  const _mesh_descriptor* d = ChunkDescriptor(slot);
  if (!d) return false;
  // kMaxMeshVertices is the 16-bit limit, so a chunk holds at most kMaxMeshVertices /
  // kVoxelVertices voxels.
  if (d->vertices.count + kVoxelVertices <= kMaxMeshVertices) return true;
  // A chunk of live voxels only is laid out again for nothing.
  if (deleted_[slot] > 0) Compact(slot);
  if (d->vertices.count + kVoxelVertices <= kMaxMeshVertices) return true;
  // In a batch, refusals are counted and reported once by ReportRefusals instead of once per
  // voxel.
  if (gathering_refusals_)
    ++gathered_refusals_;
  else
    engine_log("!warning: voxel chunk %s is full (%u voxels of 16-bit indices), voxel refused.\n", d->name.text,
               kMaxMeshVertices / kVoxelVertices);
  return false;
}

void _voxel_mesh::GatherRefusals() {
  // GatherRefusals and ReportRefusals bracket batch edits; ReportRefusals also ends the gathering,
  // so later refusals log singly again.
  gathering_refusals_ = true;
  gathered_refusals_ = 0;
}

void _voxel_mesh::ReportRefusals(const char* what) {
  if (gathered_refusals_)
    engine_log("!warning: %s: %u voxels refused, their chunks are full (%u voxels of 16-bit indices).\n", what,
               gathered_refusals_, kMaxMeshVertices / kVoxelVertices);
  gathering_refusals_ = false;
  gathered_refusals_ = 0;
}

void _voxel_mesh::Compact(int32_t slot) {
  _mesh_descriptor* d = ChunkDescriptor(slot);
  if (!d || !voxels) return;
  ++compactions;
  deleted_[slot] = 0;
  std::map<int32_t, int32_t> renumbered;
  // Counts reset but the block stays allocated, so live voxels are appended again without
  // reallocating, in map order and with their neighbour flags, which keeps hidden faces hidden.
  d->vertices.count = 0;
  d->indices[0].count = 0;
  for (auto& [key, voxel] : *voxels) {
    if (voxel.chunk != slot) continue;
    if (d->vertices.count + kVoxelVertices > kMaxMeshVertices) {
      voxel.number = -1;
      continue;
    }
    const int32_t old = voxel.number;
    AppendVoxelGeometry(voxel);
    // Old number to new, for renumbering the selection below.
    renumbered[old] = voxel.number;
  }
  if (!selection) return;
  _selection updated;
  // Selected faces of this chunk take their voxel's new number, or -1 when it was deleted, which
  // RebuildHighlight skips.
  for (_voxel_face face : *selection) {
    if (face.chunk == slot) {
      auto it = renumbered.find(face.number);
      face.number = it == renumbered.end() ? -1 : it->second;
    }
    updated.insert(face);
  }
  selection->swap(updated);
}

// ---------------------------------------------------------------------------------------------
// Editing

bool _voxel_mesh::AddVoxel(int32_t x, int32_t y, int32_t z) {
  if (!voxels) return false;
  if (!InInt16(x) || !InInt16(y) || !InInt16(z)) {
    engine_log("!warning: voxel (%d, %d, %d) of %s is outside the grid, refused.\n", x, y, z, name.text);
    return false;
  }
  const _voxel_key key = {int16_t(x), int16_t(y), int16_t(z)};
  // An occupied place returns false with nothing changed.
  if (voxels->count(key)) return false;
  const int32_t slot = int32_t(current_material);
  if (slot < 0 || slot >= kVoxelMaterialCount) return false;
  // Chunk and room are secured before anything changes, so a refused voxel leaves no trace;
  // MakeRoom may compact, renumbering other voxels of the slot.
  if (!CreateChunk(slot) || !MakeRoom(slot)) return false;

  _voxel voxel = {};
  voxel.key = key;
  voxel.chunk = slot;
  // Flags for the six faces; AppendVoxelGeometry hides each face whose flag is set.
  for (int f = 0; f < 6; ++f)
    voxel.neighbours[f] = FindVoxel(x + kSteps[f][0], y + kSteps[f][1], z + kSteps[f][2]) ? 1 : 0;
  AppendVoxelGeometry(voxel);
  if (voxel.number < 0) return false;
  // Each neighbour hides the face it shows back: adding (1, 0, 0) beside (0, 0, 0) hides face 1 of
  // the new voxel and face 0 of the old one.
  for (int f = 0; f < 6; ++f) {
    if (!voxel.neighbours[f]) continue;
    auto it = voxels->find({int16_t(x + kSteps[f][0]), int16_t(y + kSteps[f][1]), int16_t(z + kSteps[f][2])});
    _voxel& other = it->second;
    other.neighbours[Opposite(f)] = 1;
    SetFaceShown(other, Opposite(f), false);
  }
  // Inserted last, so the lookups above never find the voxel itself.
  voxels->emplace(key, voxel);
  return true;
}

bool _voxel_mesh::DeleteVoxel(int32_t x, int32_t y, int32_t z) {
  if (!voxels || !InInt16(x) || !InInt16(y) || !InInt16(z)) return false;
  auto it = voxels->find({int16_t(x), int16_t(y), int16_t(z)});
  if (it == voxels->end()) return false;
  // Copied, since the map entry is erased below.
  const _voxel voxel = it->second;
  for (int f = 0; f < 6; ++f) {
    auto n = voxels->find({int16_t(x + kSteps[f][0]), int16_t(y + kSteps[f][1]), int16_t(z + kSteps[f][2])});
    if (!InInt16(x + kSteps[f][0]) || !InInt16(y + kSteps[f][1]) || !InInt16(z + kSteps[f][2]) ||
        n == voxels->end())
      continue;
    n->second.neighbours[Opposite(f)] = 0;
    SetFaceShown(n->second, Opposite(f), true);
  }
  // The block stays in the chunk as six collapsed faces; deleted_ counts these holes for MakeRoom.
  for (int f = 0; f < 6; ++f) SetFaceShown(voxel, f, false);
  if (voxel.chunk >= 0 && voxel.chunk < kVoxelChunkCount) ++deleted_[voxel.chunk];
  voxels->erase(it);
  return true;
}

bool _voxel_mesh::PickVoxel(const _vec3& a, const _vec3& b, _voxel_face& hit) const {
  if (!voxels) return false;
  const float start[3] = {a.x, a.y, a.z};
  const float delta[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  // A ray of NaN or infinite points would pass every slab test.
  for (int axis = 0; axis < 3; ++axis)
    if (!std::isfinite(start[axis]) || !std::isfinite(delta[axis])) return false;
  // A linear scan of all voxels; the nearest entry along the segment wins, and ties keep the voxel
  // scanned first.
  float best = std::numeric_limits<float>::infinity();
  bool found = false;
  for (const auto& [key, voxel] : *voxels) {
    const float centre[3] = {float(key.x), float(key.y), float(key.z)};
    float t_near = 0.0f, t_far = 1.0f;
    int entry = 1;  // a segment that starts inside reports the min-x side
    bool miss = false;
    for (int axis = 0; axis < 3 && !miss; ++axis) {
      const float low = (centre[axis] - 0.5f) * voxel_size[axis], high = (centre[axis] + 0.5f) * voxel_size[axis];
      // Parallel to this axis: a hit only when the start lies within the slab.
      if (delta[axis] == 0.0f) {
        miss = start[axis] < low || start[axis] > high;
        continue;
      }
      float t0 = (low - start[axis]) / delta[axis], t1 = (high - start[axis]) / delta[axis];
      // Entering through the min side is the face kind 2 axis + 1, through the max side 2 axis.
      int side = 2 * axis + 1;
      if (t0 > t1) {
        std::swap(t0, t1);
        side = 2 * axis;
      }
      if (t0 > t_near) {
        t_near = t0;
        entry = side;
      }
      if (t1 < t_far) t_far = t1;
      miss = t_near > t_far;
    }
    // t stays in [0, 1], so only boxes the segment reaches count: from (-1, 0, 0) to (1, 0, 0),
    // voxel (0, 0, 0) of size 1 is entered at t 0.25 through face 1.
    if (miss || !(t_near < best)) continue;
    best = t_near;
    hit = {key.x, key.y, key.z, entry, voxel.chunk, voxel.number};
    found = true;
  }
  return found;
}

void _voxel_mesh::RebuildHighlight() {
  // The highlight is a chunk of its own, rebuilt from scratch after each selection change.
  _mesh* chunk = CreateChunk(kVoxelHighlightChunk);
  if (!chunk || !chunk->descriptor) return;
  _mesh_descriptor* h = chunk->descriptor;
  _capacity& c = capacity_[kVoxelHighlightChunk];
  h->vertices.count = 0;
  h->indices[0].count = 0;
  uint32_t faces = selection ? uint32_t(selection->size()) : 0;
  // Four corners a face, so this many faces still fit 16-bit indices; the rest go undrawn and the
  // warning shows once.
  if (faces > kHighlightFaceLimit) {
    if (ReportOnce(this, "highlight full"))
      engine_log("!warning: %u faces of %s selected, the first %u are highlighted.\n", faces, name.text,
                 kHighlightFaceLimit);
    faces = kHighlightFaceLimit;
  }
  if (faces && (!Reserve(h->vertices, faces * 4, c.vertex_data, c.vertices) ||
                !Reserve(h->indices[0], faces * 6, c.index_data, c.indices))) {
    engine_log("!!!error: no memory for the voxel highlight %s.\n", h->name.text);
    faces = 0;
  }
  uint32_t done = 0;
  if (selection) {
    for (const _voxel_face& face : *selection) {
      if (done == faces) break;
      const _mesh_descriptor* source = ChunkDescriptor(face.chunk);
      // Faces whose chunk is gone, whose voxel was lost in a compaction or whose kind is invalid
      // are skipped without using up the limit.
      if (!source || face.number < 0 || face.kind < 0 || face.kind > 5) continue;
      const uint32_t first = uint32_t(face.number) * kVoxelVertices + uint32_t(face.kind) * 4;
      if (first + 4 > source->vertices.count) continue;
      const uint32_t v = h->vertices.count;
      for (uint32_t k = 0; k < 4; ++k) {
        _mesh_vertex corner = source->vertices[first + k];
        // Lifted along the face normal so the copy lies just in front of the face it marks.
        for (int a = 0; a < 3; ++a) corner.position[a] += corner.normal[a] * kHighlightLift;
        h->vertices.data[v + k] = corner;
      }
      const uint16_t quad[6] = {uint16_t(v), uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 1), uint16_t(v + 2),
                                uint16_t(v + 3)};
      std::memcpy(h->indices[0].data + h->indices[0].count, quad, sizeof quad);
      h->vertices.count += 4;
      h->indices[0].count += 6;
      ++done;
    }
  }
  RefreshChunk(kVoxelHighlightChunk);
}

void _voxel_mesh::ClearVoxels() {
  ForgetLostChunks();
  // A fresh map and selection; every chunk's geometry is freed, the highlight's included.
  voxels = std::make_unique<_voxel_map>();
  selection = std::make_unique<_selection>();
  for (_mesh* chunk : chunks) {
    if (!chunk || !chunk->descriptor) continue;
    chunk->descriptor->vertices.Free();
    chunk->descriptor->indices[0].Free();
  }
  for (uint32_t& deleted : deleted_) deleted = 0;
  // Made again so RebuildHighlight always finds the highlight chunk.
  CreateChunk(kVoxelHighlightChunk);
}

void _voxel_mesh::FirstUse() {
  // Runs once; the map's existence marks that voxels were loaded.
  if (voxels) return;
  ClearVoxels();
  if (!LoadVoxels()) {
    // No loadable file: a 9 × 9 floor from -4 to 4 in x and y at z 0 in material 0, with the
    // current material kept.
    voxel_size[0] = voxel_size[1] = voxel_size[2] = kDefaultVoxelSize;
    const uint32_t kept = current_material;
    current_material = 0;
    for (int32_t y = -kFloorHalf; y <= kFloorHalf; ++y)
      for (int32_t x = -kFloorHalf; x <= kFloorHalf; ++x) AddVoxel(x, y, 0);
    current_material = kept;
  }
  RefreshAllChunks();
}

void _voxel_mesh::SelectStep(const _vec3& a, const _vec3& b, int32_t mode) {
  // Mode 0 replaces the selection, 1 removes the picked face, any other value adds it; the clear
  // happens even when nothing is picked.
  if (mode == 0) selection->clear();
  _mat4 inverse;
  // Voxel boxes are in the node's local frame, so the world-space segment goes through the inverse
  // of the global matrix; a singular matrix picks nothing.
  if (InvertMatrix4(global, inverse)) {
    _vec3 la = a, lb = b;
    TransformPointInPlace(inverse, la);
    TransformPointInPlace(inverse, lb);
    _voxel_face face;
    if (PickVoxel(la, lb, face)) {
      if (mode == 1)
        selection->erase(face);
      else
        selection->insert(face);
    }
  }
  RebuildHighlight();
}

void _voxel_mesh::AddVoxelsAtSelection() {
  const uint32_t kept = current_material;
  // The selection may be renumbered while chunks compact; its places stay.
  const std::vector<_voxel_face> faces(selection->begin(), selection->end());
  // The new selection holds the matching face of each grown voxel, so repeated calls extrude
  // further.
  _selection grown;
  GatherRefusals();
  for (const _voxel_face& face : faces) {
    if (face.chunk < 0 || face.chunk >= kVoxelMaterialCount) continue;
    // A face's chunk is its material slot, so the new voxel takes the material of the voxel it
    // grows from.
    current_material = uint32_t(face.chunk);
    const int32_t x = face.x + kSteps[face.kind][0], y = face.y + kSteps[face.kind][1], z = face.z + kSteps[face.kind][2];
    AddVoxel(x, y, z);
    // Looked up rather than taken from AddVoxel, so growing into an existing voxel still selects
    // it; a refused voxel selects nothing.
    if (const _voxel* v = FindVoxel(x, y, z))
      grown.insert({int16_t(x), int16_t(y), int16_t(z), face.kind, v->chunk, v->number});
  }
  ReportRefusals(name.text);
  selection->swap(grown);
  RefreshAllChunks();
  RebuildHighlight();
  current_material = kept;
}

void _voxel_mesh::DeleteSelectedVoxels() {
  // Several faces of one voxel are fine: the later deletes find nothing and return false.
  for (const _voxel_face& face : *selection) DeleteVoxel(face.x, face.y, face.z);
  selection->clear();
  RefreshAllChunks();
  RebuildHighlight();
}

void _voxel_mesh::AssignMaterialToSelection(uint32_t material) {
  const uint32_t kept = current_material;
  const int32_t slot = int32_t(material);
  const std::vector<_voxel_face> faces(selection->begin(), selection->end());
  _selection moved;
  GatherRefusals();
  for (const _voxel_face& face : faces) {
    // A face already recorded in the target slot is skipped and so leaves the selection.
    if (face.chunk == slot) continue;
    const _voxel* voxel = FindVoxel(face.x, face.y, face.z);
    if (!voxel) continue;
    if (voxel->chunk != slot) {
      // The voxel is only taken out once the new chunk can take it.
      if (!CreateChunk(slot) || !MakeRoom(slot)) {
        moved.insert(face);
        continue;
      }
      DeleteVoxel(face.x, face.y, face.z);
      current_material = material;
      AddVoxel(face.x, face.y, face.z);
    }
    // Number 0 is a placeholder; the loop below fills chunk and number from the map.
    moved.insert({face.x, face.y, face.z, face.kind, slot, 0});
  }
  ReportRefusals(name.text);
  // Where each voxel is drawn now (a voxel with two selected faces moved once per face).
  _selection updated;
  for (_voxel_face face : moved) {
    if (const _voxel* v = FindVoxel(face.x, face.y, face.z)) {
      face.chunk = v->chunk;
      face.number = v->number;
    }
    updated.insert(face);
  }
  selection->swap(updated);
  RefreshAllChunks();
  current_material = kept;
}

bool _voxel_mesh::SaveVoxels() {
  if (!voxels) return false;
  if (!FilesAllowed()) return false;
  _string path;
  VoxelFilePath(path);
  _voxel_file file;
  // The file stores the node's full name, while its path is built from the split name.
  file.name.assign(name.text, name.length);
  std::memcpy(file.size, voxel_size, sizeof file.size);
  file.current_material = current_material;
  file.voxels.reserve(voxels->size());
  // The material stored is the chunk slot, which LoadVoxelsFrom puts back as the current material
  // for AddVoxel.
  for (const auto& [key, voxel] : *voxels) file.voxels.push_back({uint32_t(voxel.chunk), key.x, key.y, key.z});
  const std::vector<uint8_t> bytes = EncodeVoxelFile(file);
  EnsureDataFolder("voxels");
  _stream out(path.text, IO_WRITE);
  if (!out.is_open || out.Write(bytes.data(), 1, bytes.size()) != bytes.size()) {
    engine_log("!!!error: %s cannot be saved.\n", path.text);
    return false;
  }
  return true;
}

bool _voxel_mesh::LoadVoxels() {
  if (!voxels || !FilesAllowed()) return false;
  _string path;
  VoxelFilePath(path);
  const _load_scope load(path.text);
  _stream in(path.text, IO_READ);
  if (!in.is_open) return false;
  // The stream's bytes are parsed in place.
  return LoadVoxelsFrom(in.data, in.size, path.text);
}

bool _voxel_mesh::LoadVoxelsFrom(const uint8_t* data, size_t size, const char* source) {
  if (!voxels) return false;
  _voxel_file file;
  std::string reason;
  if (!ParseVoxelFile(data, size, file, reason)) {
    engine_log("!warning: voxel file %s refused: %s.\n", source, reason.c_str());
    return false;
  }
  // Set before adding, so the new geometry uses the file's size.
  std::memcpy(voxel_size, file.size, sizeof voxel_size);
  uint32_t skipped = 0;
  GatherRefusals();
  for (const _voxel_file::_entry& v : file.voxels) {
    // Out-of-range materials are counted and skipped; duplicate places are refused by AddVoxel
    // without a message.
    if (v.material >= uint32_t(kVoxelMaterialCount)) {
      ++skipped;
      continue;
    }
    current_material = v.material;
    AddVoxel(v.x, v.y, v.z);
  }
  _string what;
  what.Format("voxel file %s", source);
  ReportRefusals(what.text);
  if (skipped)
    engine_log("!warning: voxel file %s: %u voxels of a material outside 0 to %d skipped.\n", source, skipped,
               kVoxelMaterialCount - 1);
  // A stored current material outside the slots falls back to 0; the result is true even when some
  // voxels were skipped or refused.
  current_material = file.current_material < uint32_t(kVoxelMaterialCount) ? file.current_material : 0;
  return true;
}

void _voxel_mesh::Finalise() {
  ForgetLostChunks();
  SaveVoxels();
  // Welding drops the hidden faces' triangles, so the block layout the map relies on is gone; the
  // next FirstUse clears the chunks and reloads the saved file.
  voxels.reset();
  selection.reset();
  for (int32_t slot = 0; slot < kVoxelChunkCount; ++slot) {
    _mesh_descriptor* d = ChunkDescriptor(slot);
    if (!d) continue;
    // Hidden faces are degenerate triangles and go with the weld.
    d->Weld();
    d->Upload();
    SaveChunk(slot);
  }
}

_voxel_mesh* AddVoxelMeshNode(_node2* parent, const char* mesh_name) {
  if (!parent) return nullptr;
  _string full;
  // The full name joins the root's name and the given one; a null parent or a taken name gives
  // null.
  MakeChildName(full, parent->root ? parent->root->name.text : "", mesh_name ? mesh_name : "");
  if (NameTaken(full)) return nullptr;
  return new _voxel_mesh(full.text, parent, parent->root);
}

// ---------------------------------------------------------------------------------------------
// Script functions

namespace {

_voxel_mesh* VoxelMeshArgument(const ScriptArgs& a) {
  _voxel_mesh* mesh = AsVoxelMesh(a.Object(1));
  if (!mesh) a.ClassConflict(1, "CT_VOXEL_MESH_NODE");
  return mesh;
}

}  // namespace

namespace script {

// AddVoxelMesh(name, parent) returns the new node's id, or 0 when none was made.
int AddVoxelMesh(lua_State* L) {
  ScriptArgs a(L, "AddVoxelMesh");
  if (!a.Exactly(2)) return 0;
  const char* mesh_name;
  if (!a.Text(1, mesh_name)) return 0;
  _class* object = a.Node(2);
  _node2* parent = AsNode(object);
  if (!parent) return 0;
  _string kept(mesh_name);
  _voxel_mesh* mesh = AddVoxelMeshNode(parent, kept.text);
  RefreshNodeOwner(parent->root);
  return PushId(L, mesh ? mesh->id : 0u);
}

int SelectVoxels(lua_State* L) {
  ScriptArgs a(L, "SelectVoxels");
  if (!a.Exactly(8)) return 0;
  _voxel_mesh* mesh = VoxelMeshArgument(a);
  if (!mesh) return 0;
  float sx, sy;
  int32_t viewport[4], mode;
  if (!a.Float(2, sx) || !a.Float(3, sy) || !a.Integer(4, viewport[0]) || !a.Integer(5, viewport[1]) ||
      !a.Integer(6, viewport[2]) || !a.Integer(7, viewport[3]) || !a.Integer(8, mode))
    return 0;
  // FirstUse comes before the selection is touched, since it is null until then.
  mesh->FirstUse();
  _vec3 near_point, far_point;
  const int vp[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
  // The screen point unprojected at depths -1 and 1 gives the two ends of the picking segment;
  // either failing means no ray.
  const bool ray = UnProject(sx, sy, -1.0f, main_camera.view, main_camera.projection, vp, near_point.x, near_point.y,
                             near_point.z) &&
                   UnProject(sx, sy, 1.0f, main_camera.view, main_camera.projection, vp, far_point.x, far_point.y,
                             far_point.z);
  if (ray) {
    mesh->SelectStep(near_point, far_point, mode);
  } else {
    // No ray: the selection stays as the mode leaves it.
    if (mode == 0) mesh->selection->clear();
    mesh->RebuildHighlight();
  }
  RefreshNodeOwner(mesh->root);
  return 0;
}

int AddVoxels(lua_State* L) {
  ScriptArgs a(L, "AddVoxels");
  if (!a.Exactly(1)) return 0;
  _voxel_mesh* mesh = VoxelMeshArgument(a);
  if (!mesh) return 0;
  mesh->FirstUse();
  mesh->AddVoxelsAtSelection();
  RefreshNodeOwner(mesh->root);
  return 0;
}

int DeleteVoxels(lua_State* L) {
  ScriptArgs a(L, "DeleteVoxels");
  if (!a.Exactly(1)) return 0;
  _voxel_mesh* mesh = VoxelMeshArgument(a);
  if (!mesh) return 0;
  mesh->FirstUse();
  mesh->DeleteSelectedVoxels();
  RefreshNodeOwner(mesh->root);
  return 0;
}

int AssignNewMaterialToVoxels(lua_State* L) {
  ScriptArgs a(L, "AssignNewMaterialToVoxels");
  if (!a.Exactly(2)) return 0;
  _voxel_mesh* mesh = VoxelMeshArgument(a);
  if (!mesh) return 0;
  int32_t material;
  // The material must be a slot from 0 to kVoxelMaterialCount - 1, checked before the voxels load.
  if (!a.Index(2, 0, kVoxelMaterialCount - 1, material)) return 0;
  mesh->FirstUse();
  mesh->AssignMaterialToSelection(uint32_t(material));
  RefreshNodeOwner(mesh->root);
  return 0;
}

}  // namespace script
