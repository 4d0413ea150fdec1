#include "import/legacy_level_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/planes.h"
#include "core/stream.h"
#include "import/legacy_level.h"
#include "scene/image_codecs.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "world/room_graph.h"

namespace {

constexpr uint32_t kObjectTextureMask = 0x0FFFu;
constexpr int kPngLevel = 6;

// The file's own values of a flipped position (x, -y, -z) mapped to the engine's Z-up axes:
// (x, z, -y).
_vec3 EngineAxes(const _vec3& flipped) { return {flipped.x, -flipped.z, flipped.y}; }

_vec3 Scaled(const _vec3& v) {
  return {v.x / kLegacyUnitsPerMetre, v.y / kLegacyUnitsPerMetre, v.z / kLegacyUnitsPerMetre};
}

// Emits faces into builders with the level's texture lookups and index checks.
class _face_emitter {
public:
  _face_emitter(const _legacy_level& level, const std::vector<_vec3>& positions, _legacy_import_faults& faults)
      : level_(level), positions_(positions), faults_(faults) {}

  // Object texture of a face, or null (skipped and logged) when it or its page is missing.
  const _legacy_object_texture* Texture(uint16_t texture) {
    const uint32_t index = texture & kObjectTextureMask;
    if (index >= level_.object_textures.size()) {
      faults_.Skip("face with an object texture outside the file");
      return nullptr;
    }
    const _legacy_object_texture& t = level_.object_textures[index];
    if (t.Page() >= level_.page_count) {
      faults_.Skip("object texture with a texture page outside the file");
      return nullptr;
    }
    return &t;
  }

  template <size_t N>
  bool VerticesInside(const uint16_t (&v)[N]) {
    for (uint16_t i : v) {
      if (i >= positions_.size()) {
        faults_.Skip("face with a vertex outside its list");
        return false;
      }
    }
    return true;
  }

  // A triangle (a, b, c) goes out as (c, b, a) with corners 2, 1, 0.
  void Triangle(const _legacy_face3& f, const _legacy_object_texture& t, _mesh_builder& builder) {
    const uint16_t v[3] = {f.vertices[2], f.vertices[1], f.vertices[0]};
    const int corners[3] = {2, 1, 0};
    Emit(v, corners, t, builder);
  }
  // A rectangle (a, b, c, d) goes out as (a, c, b) and (a, d, c), corner k with vertex k.
  void Rectangle(const _legacy_face4& f, const _legacy_object_texture& t, _mesh_builder& builder) {
    const uint16_t v0[3] = {f.vertices[0], f.vertices[2], f.vertices[1]};
    const int c0[3] = {0, 2, 1};
    Emit(v0, c0, t, builder);
    const uint16_t v1[3] = {f.vertices[0], f.vertices[3], f.vertices[2]};
    const int c1[3] = {0, 3, 2};
    Emit(v1, c1, t, builder);
  }

private:
  void Emit(const uint16_t v[3], const int corners[3], const _legacy_object_texture& t, _mesh_builder& builder) {
    _plane plane;
    ComputeTrianglePlane(plane, positions_[v[0]], positions_[v[1]], positions_[v[2]]);
    for (int k = 0; k < 3; ++k) {
      _mesh_vertex out = {};
      const _vec3& p = positions_[v[k]];
      out.position[0] = p.x;
      out.position[1] = p.y;
      out.position[2] = p.z;
      out.position[3] = 1.0f;
      out.normal[0] = plane.a;
      out.normal[1] = plane.b;
      out.normal[2] = plane.c;
      out.uv0[0] = t.U(corners[k]) / 255.0f;
      out.uv0[1] = t.V(corners[k]) / 255.0f;
      out.uv1[0] = 0.0f;
      out.uv1[1] = 1.0f;
      builder.AddVertex(out, t.Page());
    }
  }

  const _legacy_level& level_;
  const std::vector<_vec3>& positions_;
  _legacy_import_faults& faults_;
};

template <class Face, class Route>
void EmitFaces(_face_emitter& emitter, const std::vector<Face>& faces, Route&& route) {
  for (const Face& f : faces) {
    if (!emitter.VerticesInside(f.vertices)) continue;
    const _legacy_object_texture* t = emitter.Texture(f.texture);
    if (!t) continue;
    if constexpr (sizeof(f.vertices) / sizeof(f.vertices[0]) == 3) {
      emitter.Triangle(f, *t, route(*t));
    } else {
      emitter.Rectangle(f, *t, route(*t));
    }
  }
}

// A descriptor for every welded piece of every collector, with the page's material, uploaded.
void BuildDescriptors(_mesh_builder& builder, const std::vector<_gmaterial2*>& materials,
                      std::vector<_mesh_descriptor*>& out) {
  builder.WeldAll();
  for (const auto& collector : builder.collectors) {
    if (collector->key >= materials.size()) continue;
    for (const _mesh_piece& piece : collector->pieces) {
      if (piece.indices.empty()) continue;
      auto* d = new _mesh_descriptor("", materials[collector->key]);
      if (!d->SetPiece(piece)) {
        delete d;
        return;
      }
      d->Upload();
      out.push_back(d);
    }
  }
}

// The import is the only one naming nodes in the rooms it makes: each room's names are counted
// on from the last one given instead of probed from zero every time.
_mesh* AddRoomMesh(_room_graph_node* room, _node2* parent, _mesh_descriptor* d, int32_t& next_name) {
  _string name;
  room->GenerateValidNodeName(name, "", next_name);
  return AddMeshNode(parent, name.text, d, d->material);
}

_gmaterial2* PageMaterial(const _legacy_level& level, const char* path, uint32_t page) {
  auto* material = new _gmaterial2("");
  _string color;
  color.Format("%s_%03u_32.png", path, page);
  material->layers[LAYER_COLOR]->LoadImage(color.text, "", 0);
  if (!material->layers[LAYER_COLOR]->HasDefaultTexture()) {
    _string normal;
    normal.Format("%s_%03u_32_nrm.png", path, page);
    material->layers[LAYER_NORMAL]->LoadImage(normal.text, "", 0);
    return material;
  }
  // No picture of the page yet: write it from the level's own pixels.
  {
    _stream out(color.text, IO_WRITE);
    const uint8_t* pixels = level.pages32.data() + size_t(page) * kLegacyPageBytes * 4;
    if (!out.is_open || !WritePNG(kLegacyPageSide, kLegacyPageSide, 4, pixels, &out, kPngLevel, false)) {
      engine_log("!warning: cannot write the texture page %s.\n", color.text);
      return material;
    }
  }
  material->layers[LAYER_COLOR]->LoadImage(color.text, "", 0);
  material->layers[LAYER_NORMAL]->LoadImage(color.text, "normal 2.0", 0);
  return material;
}

}  // namespace

_legacy_level_hooks legacy_level_hooks;

void _legacy_import_faults::Skip(const char* cause) {
  if (causes_.insert(cause).second) engine_log("!warning: legacy level %s: skipped %s.\n", source_.text, cause);
}

bool IsLegacyRoomNameFormat(const char* format) {
  if (!format) return false;
  int conversions = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (!*p || !std::strchr("diuxXo", *p)) return false;
    ++conversions;
  }
  return conversions == 1;
}

_vec3 LegacyRoomCentre(const _legacy_room& room) {
  const float hx = 512.0f * room.sectors_x, hz = 512.0f * room.sectors_z;
  // y bottom and y top are stored flipped: -(yb + yt) / 2 of the file is their mean.
  return {room.x + hx, room.z + hz, (room.y_bottom + room.y_top) * 0.5f};
}

void GatherLegacyMeshFaces(const _legacy_level& level, const _legacy_mesh& mesh, _mesh_builder& builder,
                           _legacy_import_faults& faults) {
  std::vector<_vec3> positions;
  positions.reserve(mesh.vertices.size());
  const _vec3 centre = EngineAxes(mesh.centre);
  for (const _vec3& v : mesh.vertices) {
    const _vec3 p = EngineAxes(v);
    positions.push_back(Scaled({p.x - centre.x, p.y - centre.y, p.z - centre.z}));
  }
  _face_emitter emitter(level, positions, faults);
  auto route = [&](const _legacy_object_texture&) -> _mesh_builder& { return builder; };
  EmitFaces(emitter, mesh.coloured_triangles, route);
  EmitFaces(emitter, mesh.textured_triangles, route);
  EmitFaces(emitter, mesh.textured_rectangles, route);
  EmitFaces(emitter, mesh.coloured_rectangles, route);
}

void GatherLegacyRoomFaces(const _legacy_level& level, const _legacy_room& room, _mesh_builder& opaque,
                           _mesh_builder& see_through, _legacy_import_faults& faults) {
  const _vec3 centre = LegacyRoomCentre(room);
  // Room vertices lie relative to the room's corner in x and z; their height is absolute.
  const _vec3 offset = {centre.x - room.x, centre.y - room.z, centre.z};
  std::vector<_vec3> positions;
  positions.reserve(room.vertices.size());
  for (const _legacy_room_vertex& v : room.vertices) {
    const _vec3 p = EngineAxes(v.position);
    positions.push_back(Scaled({p.x - offset.x, p.y - offset.y, p.z - offset.z}));
  }
  _face_emitter emitter(level, positions, faults);
  auto route = [&](const _legacy_object_texture& t) -> _mesh_builder& {
    return t.attribute == 0 ? opaque : see_through;
  };
  EmitFaces(emitter, room.triangles, route);
  EmitFaces(emitter, room.rectangles, route);
}

void ImportLegacyLevel(_room_graph& graph, const char* name_format, const char* path, int32_t variant) {
  if (!path) path = "";
  const _load_scope load(path);
  if (!IsLegacyRoomNameFormat(name_format)) {
    engine_log("!error: legacy level %s: room name format refused.\n", path);
    return;
  }
  _legacy_level* level = new _legacy_level();
  if (!level->Load(path, variant)) {
    delete level;
    return;
  }
  level->BuildTexturePages();
  _legacy_import_faults faults(path);

  std::vector<_gmaterial2*> materials;
  for (uint32_t i = 0; i < level->page_count; ++i) materials.push_back(PageMaterial(*level, path, i));

  std::vector<std::vector<_mesh_descriptor*>> mesh_descriptors(level->meshes.size());
  for (size_t j = 0; j < level->meshes.size(); ++j) {
    _mesh_builder builder;
    GatherLegacyMeshFaces(*level, level->meshes[j], builder, faults);
    BuildDescriptors(builder, materials, mesh_descriptors[j]);
  }

  // The first definition of each static mesh id.
  std::unordered_map<uint32_t, const _legacy_static_mesh*> definitions;
  for (const _legacy_static_mesh& s : level->static_meshes) definitions.emplace(s.id, &s);
  // A static mesh places a node per descriptor of its mesh, each node with the descriptor's
  // vertices: one mesh may be placed many times, so the nodes and vertices placed are held to
  // the file's size.
  const uint64_t static_node_limit = std::max(kLegacyStaticNodesFloor, level->file_bytes / kLegacyBytesPerStaticNode);
  const uint64_t static_vertex_limit =
      std::max(kLegacyStaticVerticesFloor, level->file_bytes * kLegacyStaticVerticesPerByte);
  uint64_t static_nodes = 0, static_vertices = 0, statics_left_out = 0;

  // This import's rooms by file index; null where the name was taken or the room deleted.
  const size_t room_count = level->rooms.size();
  std::vector<_room_graph_node*> made(room_count, nullptr);
  for (size_t r = 0; r < room_count; ++r) {
    const _legacy_room& source = level->rooms[r];
    char name[256];
    std::snprintf(name, sizeof(name), name_format, static_cast<unsigned>(r));
    const _vec3 c = LegacyRoomCentre(source);
    _room_graph_node* room = graph.CreateRoom(name, c.x / kLegacyUnitsPerMetre, c.y / kLegacyUnitsPerMetre,
                                              c.z / kLegacyUnitsPerMetre);
    if (!room) {
      faults.Skip("room whose name is taken");
      continue;
    }
    made[r] = room;
    int32_t next_name = 0;

    for (const _legacy_room_static& s : source.statics) {
      const auto known = definitions.find(s.mesh_id);
      const _legacy_static_mesh* definition = known == definitions.end() ? nullptr : known->second;
      if (!definition) {
        faults.Skip("static mesh of an unknown id");
        continue;
      }
      if (definition->mesh >= level->mesh_pointers.size()) {
        faults.Skip("static mesh definition with a mesh outside the pointer table");
        continue;
      }
      const _vec3 p = EngineAxes(s.position);
      const _vec3 t = Scaled({p.x - c.x, p.y - c.y, p.z - c.z});
      const float radians = s.rotation * static_cast<float>(M_PI / 180.0);
      const float cosine = std::cos(radians), sine = std::sin(radians);
      const std::vector<_mesh_descriptor*>& placed = mesh_descriptors[level->mesh_pointers[definition->mesh]];
      uint64_t vertices = 0;
      for (const _mesh_descriptor* d : placed) vertices += d->vertices.count;
      if (placed.size() > static_node_limit - static_nodes || vertices > static_vertex_limit - static_vertices) {
        ++statics_left_out;
        continue;
      }
      static_nodes += placed.size();
      static_vertices += vertices;
      for (_mesh_descriptor* d : placed) {
        _mesh* node = AddRoomMesh(room, room, d, next_name);
        if (!node) continue;
        _mat4 m;
        LoadIdentity4x4(m.m);
        m.m[0] = cosine;
        m.m[1] = sine;
        m.m[4] = -sine;
        m.m[5] = cosine;
        m.m[12] = t.x;
        m.m[13] = t.y;
        m.m[14] = t.z;
        node->local = m;
        node->MarkDirty();
      }
    }

    _mesh_builder opaque, see_through;
    GatherLegacyRoomFaces(*level, source, opaque, see_through, faults);
    std::vector<_mesh_descriptor*> opaque_meshes, see_through_meshes;
    BuildDescriptors(opaque, materials, opaque_meshes);
    BuildDescriptors(see_through, materials, see_through_meshes);
    for (_mesh_descriptor* d : opaque_meshes) {
      _mesh* node = AddRoomMesh(room, room, d, next_name);
      if (!node) continue;
      _string shape_name;
      room->GenerateValidNodeName(shape_name, "", next_name);
      if (_shape2* shape = AddShapeNode(node, shape_name.text, false, d, true)) shape->SetType("trimesh");
    }
    for (_mesh_descriptor* d : see_through_meshes) AddRoomMesh(room, room, d, next_name);
    room->UpdateBounds();
  }

  if (statics_left_out)
    engine_log("!warning: legacy level %s: %llu static meshes left out: they would place more than %llu nodes or "
               "%llu vertices.\n",
               path, static_cast<unsigned long long>(statics_left_out), static_cast<unsigned long long>(static_node_limit),
               static_cast<unsigned long long>(static_vertex_limit));

  // Alternate rooms go before the portals join anything: a connection of theirs would only be
  // deleted with them, and the portals of the rooms that stay make the same connections.
  for (size_t r = 0; r < room_count; ++r) {
    const int32_t alternate = level->rooms[r].alternate_room;
    if (alternate < 0) continue;
    if (static_cast<size_t>(alternate) >= room_count) {
      faults.Skip("alternate room outside the file");
      continue;
    }
    // A room named as the alternate of several rooms goes once.
    if (made[alternate]) {
      graph.DeleteRoom(made[alternate]);
      made[alternate] = nullptr;
    }
  }

  // This import's connections by their two rooms' file indices: every room is new, so no other
  // connection joins them, and a portal finds its pair's without a walk of a room's connections.
  std::unordered_map<uint64_t, _room_graph_edge*> joined;
  for (size_t r = 0; r < room_count; ++r) {
    if (!made[r]) continue;
    const _legacy_room& source = level->rooms[r];
    for (const _legacy_portal& portal : source.portals) {
      if (portal.adjoining_room >= room_count) {
        faults.Skip("portal to a room outside the file");
        continue;
      }
      if (portal.adjoining_room == r) {
        faults.Skip("portal to its own room");
        continue;
      }
      if (!made[portal.adjoining_room]) continue;
      const uint64_t pair = (uint64_t(std::min<size_t>(r, portal.adjoining_room)) << 32) |
                            uint64_t(std::max<size_t>(r, portal.adjoining_room));
      _room_graph_edge*& connection = joined[pair];
      if (!connection) connection = graph.CreateRoomConnection(made[r], made[portal.adjoining_room]);
      if (!connection || connection->IsPortal()) continue;
      static const int kOrder[4] = {0, 3, 2, 1};
      _vec3 points[4];
      for (int k = 0; k < 4; ++k) {
        const _vec3 v = EngineAxes(portal.vertices[kOrder[k]]);
        points[k] = Scaled({v.x + source.x, v.y + source.z, v.z});
        connection->portal.polygon.Append({points[k].x, points[k].y, points[k].z, 0.0f});
      }
      ComputeTrianglePlane(connection->portal.plane, points[0], points[1], points[2]);
    }
  }

  // Start position: every item of type 0 in turn, 1.2 above the point the file gives.
  for (const _legacy_item& item : level->items) {
    if (item.type != 0 || !legacy_level_hooks.place_start) continue;
    const _vec3 p = Scaled(EngineAxes(item.position));
    legacy_level_hooks.place_start({p.x, p.y, p.z + 1.2f}, item.angle + 90.0f);
  }

  delete level;
}
