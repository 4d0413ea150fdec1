#include "world/room_csg.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/stream.h"
#include "scene/csg_clip.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "scene/shape.h"
#include "scene/vertex_welder.h"

std::map<_mesh_descriptor*, _mesh_descriptor*> csg_mesh_map;

namespace {

// Drops entries whose descriptors are gone, so no stale pointer is followed or written.
void ForgetDeletedDescriptors() {
  for (auto it = csg_mesh_map.begin(); it != csg_mesh_map.end();) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(it->first), value = reinterpret_cast<uintptr_t>(it->second);
    if (FindClassByAddress(key) != it->first || FindClassByAddress(value) != it->second)
      it = csg_mesh_map.erase(it);
    else
      ++it;
  }
}

void SetMeshDescriptor(_mesh* mesh, _mesh_descriptor* descriptor) {
  if (mesh->descriptor == descriptor) return;
  ++descriptor->reference_count;
  if (mesh->descriptor && mesh->descriptor->reference_count) --mesh->descriptor->reference_count;
  mesh->descriptor = descriptor;
}

}  // namespace

bool MakeRoomMeshPath(_string& output, const char* name) {
  output.Assign("data://meshes/");
  output.Append(name ? name : "");
  if (!IsContainedDataPath(output.text, "room mesh")) return false;
  const char* root = GetIORoot("data://", 0);
  if (root && *root) {
    _string folder(root);
    if (folder.length && folder.text[folder.length - 1] != '/') folder.Append("/");
    folder.Append("meshes");
    if (mkdir(folder.text, 0755) != 0 && errno != EEXIST)
      engine_log("!warning: cannot make the folder %s.\n", folder.text);
  }
  return true;
}

void _room_graph::MapCSGMeshDescriptor(_mesh_descriptor* first, _mesh_descriptor* second) {
  if (!first || !second) return;
  if (first == second) {
    engine_log("!!!error: MapCSGMeshDescriptor same to same (%s)\n", first->name.text);
    return;
  }
  ForgetDeletedDescriptors();
  // Every stored value is itself no key, so one step resolves; the bound guards the map.
  for (size_t steps = 0; steps <= csg_mesh_map.size(); ++steps) {
    auto it = csg_mesh_map.find(second);
    if (it == csg_mesh_map.end()) break;
    second = it->second;
  }
  if (std::strcmp(second->name.text, first->name.text) == 0) {
    engine_log("!!!error: CSG mesh mapped to itself (%s)\n", first->name.text);
    return;
  }
  csg_mesh_map[first] = second;
}

bool _room_graph::ClipRoomMeshes(_room_graph_node* a, _room_graph_node* b) {
  bool cut = false;
  const _plane_set& hull = b->hull.planes;
  _node_list& plain = a->mesh_lists[MESH_LIST_PLAIN];
  for (_node2* n = plain.First(); n; n = plain.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (!mesh || !mesh->descriptor) continue;
    _mesh_descriptor* old = mesh->descriptor;
    _csg_clip clip;
    for (const _mesh_vertex& v : old->vertices) clip.vertices.Append(v);
    for (uint16_t i : old->indices[0]) clip.indices.Append(i);
    // The other hull, facing into it, in the mesh's frame: the plane times the global matrix.
    const float* m = mesh->global.m;
    for (uint32_t p = 0; p < hull.count; ++p) {
      const _plane& w = hull.planes[p];
      const float q[4] = {-w.a, -w.b, -w.c, -w.d};
      _plane local;
      float* out[4] = {&local.a, &local.b, &local.c, &local.d};
      for (int i = 0; i < 4; ++i)
        *out[i] = q[0] * m[i * 4] + q[1] * m[i * 4 + 1] + q[2] * m[i * 4 + 2] + q[3] * m[i * 4 + 3];
      clip.planes.Append(local);
    }
    if (!clip.ClipMesh()) continue;
    _vertex_welder* welder = clip.welder;
    if (!welder || welder->index_overflow) {
      engine_log("!warning: the cut of %s does not fit 16-bit indices; it keeps its mesh.\n", mesh->name.text);
      continue;
    }
    // "<node>#0": the name the save script's ImportMesh line finds again.
    _string path;
    if (!MakeRoomMeshPath(path, mesh->name.text)) continue;
    path.Append("#0");
    _class* existing = FindClassByName(path.text);
    _mesh_descriptor* d = nullptr;
    if (IsInvalid(existing)) {
      d = new _mesh_descriptor(path.text, old->material);
    } else if (existing->type == CT_MESH_DESCRIPTOR && existing != old) {
      d = static_cast<_mesh_descriptor*>(existing);
      d->ReplaceMaterial(old->material);
    } else {
      engine_log("!warning: %s is taken; %s keeps its mesh.\n", path.text, mesh->name.text);
      continue;
    }
    d->vertices.Resize(static_cast<uint32_t>(welder->vertices.size()));
    if (d->vertices.count)
      std::memcpy(d->vertices.data, welder->vertices.data(), sizeof(_mesh_vertex) * d->vertices.count);
    d->indices[0].Resize(static_cast<uint32_t>(welder->indices16.size()));
    if (d->indices[0].count)
      std::memcpy(d->indices[0].data, welder->indices16.data(), sizeof(uint16_t) * d->indices[0].count);
    d->indices[1].Free();
    d->optimised = 0;
    d->OptimizeIndices();
    d->Upload();
    d->Save();
    MapCSGMeshDescriptor(d, old);
    SetMeshDescriptor(mesh, d);
    cut = true;
  }
  return cut;
}

void _room_graph::RunRoomCSG() {
  if (CountRooms() < 2) return;
  ForgetDeletedDescriptors();
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (!mesh || !mesh->descriptor) continue;
      auto it = csg_mesh_map.find(mesh->descriptor);
      if (it == csg_mesh_map.end())
        engine_log("!warning: %s has no original mesh.\n", mesh->descriptor->name.text);
      else
        SetMeshDescriptor(mesh, it->second);
    }
    room->UpdateBounds();
    if (room->mesh_lists[MESH_LIST_MIRROR].First())
      engine_log("!warning: room (%s) has mirrors during CSG operation.\n", room->name.text);
  }
  for (_room_graph_node* b = rooms.First(); b; b = rooms.Next(b)) {
    for (_room_graph_node* a = rooms.Next(b); a; a = rooms.Next(a)) {
      DeleteRoomConnectionBetween(b, a);
      if (ClipRoomMeshes(b, a)) {
        ClipRoomMeshes(a, b);
        CreateRoomConnection(b, a);
      }
    }
    b->DeleteMeshesAndShapes(false, true);
    b->UpdateBounds();
  }
}

void _room_graph::RoomsTrimeshifier() {
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    room->DeleteMeshesAndShapes(false, true);
    _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (!mesh || !mesh->descriptor || mesh->descriptor->vertices.count == 0) continue;
      _string full;
      room->GenerateValidNodeName(full, "trimesh");
      // AddShapeNode puts the room's name and '#' in front again.
      const size_t prefix = std::strlen(room->name.text) + 1;
      const size_t length = static_cast<size_t>(full.length);
      _shape2* shape = AddShapeNode(mesh, full.text + (length > prefix ? prefix : length), false,
                                    mesh->descriptor, true);
      if (shape) shape->SetType("trimesh");
      room->UpdateBounds();
    }
  }
}

// ---- conversions ----

void _room_graph_node::ExportConvexMesh(bool flag, const float scales[6], _gmaterial2* const materials[3]) {
  _string path;
  if (!MakeRoomMeshPath(path, name.text)) return;
  _array<_node2*> nodes;
  CollectDescendants(nodes, true);
  _array<_vec4> points;
  const _vec3 p = Position();
  for (const _node2* n : nodes) points.Append({n->global.m[12] - p.x, n->global.m[13] - p.y, n->global.m[14] - p.z, 1});
  nodes.Free();
  BoxMapMeshDescriptor(path.text, materials, points.data, points.count, flag ? 1u : 0u, scales);
  points.Free();
}

void _room_graph_node::ExportBezierMesh(bool flag, const float scales[6], uint32_t columns, uint32_t rows,
                                        _gmaterial2* material) {
  constexpr uint32_t kGrid = 5;
  _array<_vec4> points;
  uint32_t row_count = 0;
  bool square = true;
  for (uint32_t j = 0;; ++j) {
    uint32_t i = 0;
    for (;; ++i) {
      _string own;
      own.Format("%u_%u", i, j);
      _class* c = FindChildClass(name.text, own.text);
      if (c->type != CT_NODE) break;
      const _node2* node = static_cast<const _node2*>(c);
      points.Append({node->world.m[12], node->world.m[13], node->world.m[14], 1.0f});
    }
    if (i == 0) break;
    if (i != kGrid) square = false;
    ++row_count;
  }
  // The patch reads a 5 x 5 grid whatever was gathered.
  if (!square || row_count != kGrid) {
    engine_log("!warning: room %s needs a 5 x 5 grid of nodes for a Bezier mesh, not %u rows.\n", name.text,
               row_count);
    points.Free();
    return;
  }
  _string path;
  if (MakeRoomMeshPath(path, name.text)) {
    const _patch_params patch = {points.data, flag ? 1u : 0u, scales[0], scales[1], kGrid, kGrid, columns, rows};
    evaluatePatch(path.text, material, patch);
  }
  points.Free();
}
