// Script functions over mesh nodes and mesh descriptors. Objects come as ids; the vertex
// getter and ImportRawMesh pass engine memory as full-width addresses, and every address a
// script hands back is checked before anything is read through it.
#include "scene/mesh_script_functions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/script_api.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mirror.h"

namespace {

// Class names passed to ClassConflict when an argument is the wrong kind of object.
constexpr char kMeshTag[] = "CT_MESH_NODE";
constexpr char kDescriptorTag[] = "CT_MESH_DESCRIPTOR";
constexpr char kMaterialTag[] = "CT_GMATERIAL";

// Both the type tag and the dynamic cast must agree; any other object gives null.
_mesh_descriptor* AsDescriptor(_class* object) {
  return object && object->type == CT_MESH_DESCRIPTOR ? dynamic_cast<_mesh_descriptor*>(object) : nullptr;
}

// When the argument is not a mesh, a class conflict is reported at that position and null
// returned.
_mesh* MeshArgument(const ScriptArgs& a, int position) {
  _mesh* mesh = AsMesh(a.Object(position));
  if (!mesh) a.ClassConflict(position, kMeshTag);
  return mesh;
}

_mesh_descriptor* DescriptorArgument(const ScriptArgs& a, int position) {
  _mesh_descriptor* descriptor = AsDescriptor(a.Object(position));
  if (!descriptor) a.ClassConflict(position, kDescriptorTag);
  return descriptor;
}

// Indices and counts are unsigned: a negative or huge number is simply out of range.
constexpr uint64_t kOutOfRange = UINT64_MAX;
bool UnsignedArgument(const ScriptArgs& a, int position, uint64_t& out) {
  double d;
  if (!a.Double(position, d)) return false;
  out = d >= 0.0 && d < 4294967296.0 ? static_cast<uint64_t>(d) : kOutOfRange;
  return true;
}

// Compares offset and size by subtraction, so no sum can overflow. For a 100-byte block, offset 96
// with 8 bytes fails because 8 > 100 − 96; a null block never matches.
bool Inside(uintptr_t address, size_t bytes, const void* block, size_t block_bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (!block || address < start) return false;
  const uintptr_t offset = address - start;
  return offset <= block_bytes && bytes <= block_bytes - offset;
}

// A mirror mesh of the first argument, or null after the misuse line.
_mesh* MirrorMeshArgument(const ScriptArgs& a) {
  _mesh* mesh = MeshArgument(a, 1);
  if (!mesh) return nullptr;
  // A mesh that is not a mirror is reported as an invalid first argument.
  if (!mesh->mirror) {
    a.InvalidArgument(1);
    return nullptr;
  }
  return mesh;
}

bool MirrorIndexArgument(const ScriptArgs& a, uint32_t& index) {
  uint64_t value;
  if (!UnsignedArgument(a, 2, value)) return false;
  // Indices from kMirrorParameterCount up, kOutOfRange included, are reported as invalid.
  if (value >= kMirrorParameterCount) {
    a.InvalidArgument(2);
    return false;
  }
  index = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

namespace {

// The whole range must lie inside one of the vertex array, the two index arrays or the bone
// palette; a range spanning two arrays fails.
bool InsideDescriptor(uintptr_t address, size_t bytes, const _mesh_descriptor* d) {
  return Inside(address, bytes, d->vertices.data, size_t(d->vertices.count) * sizeof(_mesh_vertex)) ||
         Inside(address, bytes, d->indices[0].data, size_t(d->indices[0].count) * sizeof(uint16_t)) ||
         Inside(address, bytes, d->indices[1].data, size_t(d->indices[1].count) * sizeof(uint16_t)) ||
         Inside(address, bytes, d->bone_palette.data, d->bone_palette.count);
}

// The descriptors whose addresses scripts were handed last: an address that comes back is
// usually one of theirs, found without a walk over every descriptor.
constexpr size_t kRecentDescriptors = 16;
uint32_t recent_descriptors[kRecentDescriptors] = {};
size_t next_recent = 0;

// A ring of ids in which an id already listed is not added again. A new id overwrites the oldest
// slot, so the 17th distinct descriptor replaces the first.
void HandedOut(const _mesh_descriptor* d) {
  for (uint32_t id : recent_descriptors)
    if (id == d->id) return;
  recent_descriptors[next_recent] = d->id;
  next_recent = (next_recent + 1) % kRecentDescriptors;
}

}  // namespace

uint64_t script_memory_probes = 0;
uint64_t script_memory_checks = 0;

// Zero bytes read nothing and pass. Otherwise the range must lie in the scratch buffer or in one
// array of a descriptor still in the registry.
bool IsScriptMemoryRange(uintptr_t address, size_t bytes) {
  if (bytes == 0) return true;
  if (Inside(address, bytes, scratch_buffer, sizeof scratch_buffer)) return true;
  for (uint32_t id : recent_descriptors) {
    // Ids are looked up again rather than kept as pointers, so a descriptor destroyed since it was
    // handed out is simply not found; id 0 is an empty slot.
    const _mesh_descriptor* d = id ? AsDescriptor(FindClass(id)) : nullptr;
    ++script_memory_probes;
    if (d && InsideDescriptor(address, bytes, d)) return true;
  }
  // The fallback walk over every live descriptor; script_memory_checks counts only this walk,
  // while probes count both loops.
  for (const _mesh_descriptor* d : LiveMeshDescriptors()) {
    ++script_memory_probes;
    ++script_memory_checks;
    // One that another object of its name replaced in the registry is not handed out.
    if (InsideDescriptor(address, bytes, d) && FindClass(d->id) == d) return true;
  }
  return false;
}

// Collects the descriptor under the exact name, or else the indexed ones under it, counting from 0
// until the first index with no object.
void ManipulateMeshDescriptor(const char* name, const char* operation, const char* argument, bool save) {
  (void)argument;
  std::vector<_mesh_descriptor*> descriptors;
  _class* named = FindClassByName(name ? name : "");
  if (!IsInvalid(named)) {
    // Another kind of object under the name is left alone.
    if (_mesh_descriptor* d = AsDescriptor(named)) descriptors.push_back(d);
  } else {
    for (int32_t i = 0;; ++i) {
      _class* indexed = FindIndexedClass(name ? name : "", i);
      if (IsInvalid(indexed)) break;
      if (_mesh_descriptor* d = AsDescriptor(indexed)) descriptors.push_back(d);
    }
  }
  if (descriptors.empty()) return;
  // One box spans all collected descriptors, so centring moves them together: x from −2 to 6
  // across them gives centre 2 and a new range of −4 to 4.
  _aabb box = _aabb::Empty();
  bool any_vertex = false;
  for (const _mesh_descriptor* d : descriptors) {
    for (const _mesh_vertex& v : d->vertices) {
      box.AddPoint(_vec3{v.position[0], v.position[1], v.position[2]});
      any_vertex = true;
    }
  }
  // Any other operation changes no vertex, but every descriptor is still uploaded and, when save
  // is set, saved.
  if (any_vertex && operation && std::strcmp(operation, "center") == 0) {
    const float centre[3] = {(box.min_x + box.max_x) * 0.5f, (box.min_y + box.max_y) * 0.5f,
                             (box.min_z + box.max_z) * 0.5f};
    for (_mesh_descriptor* d : descriptors)
      for (_mesh_vertex& v : d->vertices)
        for (int k = 0; k < 3; ++k) v.position[k] -= centre[k];
  }
  for (_mesh_descriptor* d : descriptors) {
    d->Upload();
    if (save) d->Save();
  }
}

namespace script {

int AddMesh(lua_State* L) {
  ScriptArgs a(L, "AddMesh");
  if (!a.Exactly(3)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  // A non-node object is reported as misuse with its type; when the lookup gave no object, nothing
  // more is reported here.
  _class* parent_object = a.Node(2);
  _node2* parent = AsNode(parent_object);
  if (!parent) {
    if (parent_object) ReportScriptMisuse(MISUSE_NODE_EXPECTED, a.Name(), 2, static_cast<int>(parent_object->type));
    return 0;
  }
  _mesh_descriptor* descriptor = DescriptorArgument(a, 3);
  if (!descriptor) return 0;
  // The mesh starts with the descriptor's own material. When AddMeshNode returns null, id 0 is
  // pushed, and the owner refresh below still runs.
  _mesh* mesh = AddMeshNode(parent, name, descriptor, descriptor->material);
  RefreshNodeOwnerLater(parent->root);
  return PushId(L, mesh ? mesh->id : 0u);
}

int GetMeshMeshDescriptor(lua_State* L) {
  ScriptArgs a(L, "GetMeshMeshDescriptor");
  if (!a.Exactly(1)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (!mesh) return 0;
  return PushId(L, mesh->descriptor ? mesh->descriptor->id : 0u);
}

int GetMeshGmaterial(lua_State* L) {
  ScriptArgs a(L, "GetMeshGmaterial");
  if (!a.Exactly(1)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (!mesh) return 0;
  return PushId(L, mesh->material ? mesh->material->id : 0u);
}

int SetMeshGmaterial(lua_State* L) {
  ScriptArgs a(L, "SetMeshGmaterial");
  if (!a.Exactly(2)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (!mesh) return 0;
  _class* object = a.Object(2);
  _gmaterial2* material = nullptr;
  // An invalid object clears the material, which SetMaterial turns into the descriptor's or the
  // default one; a valid object of another kind is a class conflict.
  if (!IsInvalid(object)) {
    if (object->type != CT_GMATERIAL || !(material = dynamic_cast<_gmaterial2*>(object))) {
      a.ClassConflict(2, kMaterialTag);
      return 0;
    }
  }
  mesh->SetMaterial(material);
  return 0;
}

int GetMeshDescriptorVertexIndex(lua_State* L) {
  ScriptArgs a(L, "GetMeshDescriptorVertexIndex");
  if (!a.Exactly(2)) return 0;
  _mesh_descriptor* descriptor = DescriptorArgument(a, 1);
  uint64_t i;
  if (!descriptor || !UnsignedArgument(a, 2, i)) return 0;
  // An index out of range, negative numbers included, gives -1 instead of an error.
  if (i >= descriptor->indices[0].count) return PushInteger(L, -1);
  return PushInteger(L, descriptor->indices[0][uint32_t(i)]);
}

int GetMeshDescriptorVertex(lua_State* L) {
  ScriptArgs a(L, "GetMeshDescriptorVertex");
  if (!a.Exactly(2)) return 0;
  _mesh_descriptor* descriptor = DescriptorArgument(a, 1);
  uint64_t i;
  if (!descriptor || !UnsignedArgument(a, 2, i)) return 0;
  // An out-of-range index pushes a null address.
  if (i >= descriptor->vertices.count) return PushAddress(L, nullptr);
  // Recording the descriptor lets IsScriptMemoryRange find this address, when the script hands it
  // back, without walking every descriptor.
  HandedOut(descriptor);
  return PushAddress(L, &descriptor->vertices[uint32_t(i)]);
}

int GetMeshDescriptorGmaterial(lua_State* L) {
  ScriptArgs a(L, "GetMeshDescriptorGmaterial");
  if (!a.Exactly(1)) return 0;
  _mesh_descriptor* descriptor = DescriptorArgument(a, 1);
  if (!descriptor) return 0;
  return PushId(L, descriptor->material ? descriptor->material->id : 0u);
}

int EnableMeshMirror(lua_State* L) {
  ScriptArgs a(L, "EnableMeshMirror");
  if (!a.Exactly(1)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (mesh) mesh->EnableMirror();
  return 0;
}

int DisableMeshMirror(lua_State* L) {
  ScriptArgs a(L, "DisableMeshMirror");
  if (!a.Exactly(1)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (mesh) mesh->DisableMirror();
  return 0;
}

int IsMeshMirror(lua_State* L) {
  ScriptArgs a(L, "IsMeshMirror");
  if (!a.Exactly(1)) return 0;
  _mesh* mesh = MeshArgument(a, 1);
  if (!mesh) return 0;
  return PushInteger(L, mesh->mirror ? 1 : 0);
}

int SetMeshMirrorf(lua_State* L) {
  ScriptArgs a(L, "SetMeshMirrorf");
  if (!a.Exactly(3)) return 0;
  _mesh* mesh = MirrorMeshArgument(a);
  uint32_t index;
  float value;
  // Checks run mesh, then index, then value, and stop at the first that fails.
  if (!mesh || !MirrorIndexArgument(a, index) || !a.Float(3, value)) return 0;
  mesh->mirror->parameters[index] = value;
  return 0;
}

int GetMeshMirrorf(lua_State* L) {
  ScriptArgs a(L, "GetMeshMirrorf");
  if (!a.Exactly(2)) return 0;
  _mesh* mesh = MirrorMeshArgument(a);
  uint32_t index;
  if (!mesh || !MirrorIndexArgument(a, index)) return 0;
  return PushNumber(L, mesh->mirror->parameters[index]);
}

int ManipulateMeshDescriptor(lua_State* L) {
  ScriptArgs a(L, "ManipulateMeshDescriptor");
  if (!a.Exactly(3)) return 0;
  const char* name;
  const char* operation;
  const char* argument;
  if (!a.Text(1, name) || !a.Text(2, operation) || !a.Text(3, argument)) return 0;
  ::ManipulateMeshDescriptor(name, operation, argument, false);
  return 0;
}

int ImportRawMesh(lua_State* L) {
  ScriptArgs a(L, "ImportRawMesh");
  if (!a.Exactly(6)) return 0;
  const char* name;
  double replace;
  uint64_t vertex_count, index_count;
  uintptr_t vertex_address, index_address;
  if (!a.Text(1, name) || !a.Double(2, replace) || !UnsignedArgument(a, 3, vertex_count) ||
      !a.Address(4, vertex_address) || !UnsignedArgument(a, 5, index_count) || !a.Address(6, index_address))
    return 0;
  // An empty name is refused before any lookup.
  if (!*name) {
    a.InvalidArgument(1);
    return 0;
  }
  _mesh_descriptor* descriptor = nullptr;
  _class* existing = FindClassByName(name);
  if (!IsInvalid(existing)) {
    descriptor = AsDescriptor(existing);
    // Another kind of object keeps its name.
    if (!descriptor) {
      a.ClassConflict(1, kDescriptorTag);
      return 0;
    }
    // With replace 0, an existing descriptor's id is returned at once; the counts and addresses
    // are not examined.
    if (replace == 0.0) return PushId(L, descriptor->id);
  }
  // 16-bit indices address no more vertices than this.
  if (vertex_count > kMaxMeshVertices) {
    // kOutOfRange also fails here, being above 65,536.
    a.InvalidArgument(3);
    return 0;
  }
  // The index count only has to be in range; its bytes are checked against script memory next.
  if (index_count == kOutOfRange) {
    a.InvalidArgument(5);
    return 0;
  }
  // For example, 6 indices are 12 bytes; both ranges must pass IsScriptMemoryRange before anything
  // is read through them.
  const size_t vertex_bytes = size_t(vertex_count) * sizeof(_mesh_vertex);
  const size_t index_bytes = size_t(index_count) * sizeof(uint16_t);
  if (!IsScriptMemoryRange(vertex_address, vertex_bytes)) {
    a.InvalidArgument(4);
    return 0;
  }
  if (!IsScriptMemoryRange(index_address, index_bytes)) {
    a.InvalidArgument(6);
    return 0;
  }
  // Copies first: the source may be this descriptor's own arrays.
  _fixed_array<_mesh_vertex> vertices;
  _fixed_array<uint16_t> indices;
  vertices.Resize(uint32_t(vertex_count));
  indices.Resize(uint32_t(index_count));
  if ((vertex_count && !vertices.data) || (index_count && !indices.data)) {
    engine_log("!!!error: ImportRawMesh: no memory for %s.\n", name);
    return 0;
  }
  if (vertex_bytes) std::memcpy(vertices.data, reinterpret_cast<const void*>(vertex_address), vertex_bytes);
  if (index_bytes) std::memcpy(indices.data, reinterpret_cast<const void*>(index_address), index_bytes);
  // Each index must address a copied vertex: with 4 vertices, an index of 4 rejects the import and
  // leaves any existing descriptor unchanged.
  for (uint16_t index : indices) {
    if (index >= vertex_count) {
      a.InvalidArgument(6);
      return 0;
    }
  }
  // A new descriptor gets the default material; a replaced one keeps its own.
  if (!descriptor) descriptor = new _mesh_descriptor(name, GetDefaultMaterial());
  descriptor->indices[0] = indices;
  descriptor->vertices = vertices;
  descriptor->optimised = 0;
  descriptor->Upload();
  // Baked lighting is per vertex: meshes that draw this descriptor need buffers of the new
  // vertex count, or the mesh pass would read past their ends.
  ReloadVertexLightmapsOf(descriptor);
  return PushId(L, descriptor->id);
}

}  // namespace script
