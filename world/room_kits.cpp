// The room and prop kits, the choice of a room's piece from its connections, the piece
// builders, junction portals, corridors and empty cube rooms.
#include "world/room_kits.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/load_budget.h"
#include "core/log.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "world/physics.h"

namespace {

// Directions are unit vectors, so |dot| is the cosine of their angle: perpendicular means within
// about 6 degrees of a right angle, parallel within about 26 degrees of a line, and a 60-degree
// pair (dot 0.5) is neither.
constexpr float kPerpendicular = 0.1f;  // |dot| below: perpendicular
constexpr float kParallel = 0.9f;       // |dot| above: parallel
// HangarSpan accepts a neighbour distance within this much of kHangarSpan on either side.
constexpr float kHangarTolerance = 0.01f;
// Corridorize splits only connections whose gap is longer than this.
constexpr float kCorridorMinimumGap = 0.01f;
// A direction whose horizontal part is shorter than this turns nothing.
constexpr float kHorizontalMinimum = 0.001f;

// The pieces' lines go to standard output. Within a call they count as its log lines, so a
// level of many rooms prints what a load may log, not a line for every room.
__attribute__((format(printf, 1, 2))) void KitLine(const char* format, ...) {
  // When the load budget refuses the line it is dropped silently and nothing is printed.
  if (!ChargeLoad(_load_cost::log_lines, 1)) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// ---- materials ----

struct _kit_material {
  // MakeKitMaterial applies a row: the three paths load into the color, normal and emissive layers
  // in that order.
  const char* name;
  const char* color;     // image paths; null: the layer keeps its default
  const char* normal;
  const char* emissive;
  bool when_absent;      // made only when no object has the name
  float f3;              // < 0: float 3 not set
  // Rows written {} are all zero, which the f20[3] test reads as not set.
  float f20[4];          // f20[3] == 0: floats 20 to 23 not set
};

// Prefix joined to each path by literal concatenation; undefined again after the two tables.
#define KIT "data://textures/kit/"

// The rows with when_absent false are rebuilt on every CreateRoomKit call; the others are only
// made while no object holds their name.
const _kit_material kRoomKitMaterials[] = {
    {"floor1", KIT "floor1.png", KIT "floor1_normal.png", nullptr, false, -1, {}},
    {"floor2", KIT "floor2.png", KIT "floor2_normal.png", nullptr, false, -1, {}},
    {"floor3", KIT "floor3.png", KIT "floor3_normal.png", nullptr, false, -1, {}},
    {"wall1", KIT "wall1.png", KIT "wall1_normal.png", nullptr, false, -1, {}},
    {"wall2", KIT "wall2.png", KIT "wall2_normal.png", nullptr, false, -1, {}},
    {"wall4", KIT "wall4.png", KIT "wall4_normal.png", nullptr, false, -1, {}},
    {"wall5", KIT "wall5.png", KIT "wall5_normal.png", nullptr, false, -1, {}},
    {"wood1", KIT "wood1.png", KIT "wood1_normal.png", nullptr, false, -1, {}},
    {"wall3", KIT "wall3.png", KIT "wall3_normal.png", KIT "wall3_emissive.png", false, -1, {1.0f, 0.5f, 0.01f, 20.0f}},
    {"wall6", KIT "wall3.png", KIT "wall3_normal.png", KIT "wall3_emissive.png", false, -1, {0.21f, 0.85f, 1.0f, 20.0f}},
    {"borton_padlo", KIT "borton_padlo.png", KIT "borton_padlo_normal.png", nullptr, true, 0.0f, {}},
    {"borton_plafon", KIT "borton_plafon.png", KIT "borton_plafon_normal.png", nullptr, true, 0.0f, {}},
    {"borton_fal", KIT "borton_fal.png", KIT "borton_fal_normal.png", nullptr, true, 0.0f, {}},
    {"padlo_gmat", KIT "padlo.png", KIT "padlo_normal.png", nullptr, true, 0.01f, {}},
    {"folyoso_padlo_gmat", KIT "padlo.png", KIT "padlo_normal.png", nullptr, true, 0.01f, {}},
    {"fal_gmat", KIT "fal.png", KIT "fal_normal.png", nullptr, true, -1, {}},
    {"folyoso_fal_gmat", KIT "fal.png", KIT "fal_normal.png", nullptr, true, -1, {}},
    {"plafon_gmat", KIT "plafon.png", KIT "plafon_normal.png", KIT "plafon_emissive.png", true, -1, {1, 1, 1, 50}},
    {"folyoso_plafon_gmat", KIT "plafon.png", KIT "plafon_normal.png", KIT "plafon_emissive.png", true, -1,
     {1, 1, 1, 50}},
    {"hangar_padlo_gmat", KIT "hangar_padlo.png", KIT "hangar_padlo_normal.png", KIT "hangar_padlo_emissive.png",
     true, 0.0f, {1, 1, 1, 10}},
    {"hangar_fal_gmat", KIT "hangar_padlo.png", KIT "hangar_padlo_normal.png", KIT "hangar_padlo_emissive.png", true,
     0.05f, {1, 1, 1, 10}},
    {"hangar_plafon_gmat", KIT "hangar_plafon.png", KIT "hangar_plafon_normal.png", KIT "hangar_plafon_emissive.png",
     true, 0.2f, {1, 1, 1, 50}},
};

// Every prop row is made only when its name is free.
const _kit_material kPropKitMaterials[] = {
    {"ajto_gmat", KIT "ajto.png", KIT "ajto_normal.png", nullptr, true, -1, {}},
    {"ajto_panel_gmat", KIT "ajto_panel.png", KIT "ajto_panel_normal.png", KIT "ajto_panel_emissive.png", true, 0.5f,
     {1, 1, 1, 30}},
    {"VBEK_gmat", KIT "vbek.png", KIT "vbek_normal.png", nullptr, true, 0.5f, {}},
    {"kulcs_gmat", KIT "kulcs.png", KIT "kulcs_normal.png", nullptr, true, 0.02f, {}},
    {"hangar_ajto_gmat", KIT "hangar_ajto.png", KIT "hangar_ajto_normal.png", KIT "hangar_ajto_emissive.png", true,
     -1, {1, 1, 1, 18}},
    {"felirat_tabla_gmat0", KIT "felirat_tabla.png", KIT "felirat_tabla_normal.png",
     "data://textures/placeholders/crate_large_trim_felirat0.png", true, 0.02f, {1, 1, 1, 10}},
    {"felirat_tabla_gmat1", KIT "felirat_tabla.png", KIT "felirat_tabla_normal.png",
     "data://textures/placeholders/crate_large_trim_felirat1.png", true, 0.02f, {1, 1, 1, 10}},
    {"felirat_tabla_gmat2", KIT "felirat_tabla.png", KIT "felirat_tabla_normal.png",
     "data://textures/placeholders/crate_large_trim_felirat2.png", true, 0.02f, {1, 1, 1, 10}},
    {"felirat_tabla_gmat3", KIT "felirat_tabla.png", KIT "felirat_tabla_normal.png",
     "data://textures/placeholders/crate_large_trim_felirat3.png", true, 0.02f, {1, 1, 1, 10}},
    {"vilagito_gmat", "data://textures/colors/white.png", "data://textures/colors/up.png",
     "data://textures/colors/white.png", true, -1, {25.5f, 25.5f, 20.2f, 18.0f}},
};

#undef KIT

void LoadKitLayer(_gmaterial2* material, int32_t slot, const char* file) {
  // A null path leaves that layer as it is; a path that loads no image only logs a warning, and
  // the caller still returns the material.
  if (!file) return;
  _gmaterial2_layer* layer = material->layers[slot];
  layer->LoadImage(file, "", 0);
  if (!layer->image) engine_log("!warning: kit image %s of %s not found.\n", file, material->name.text);
}

// The material of the row, made or (for the always-made rows) rebuilt in place.
_gmaterial2* MakeKitMaterial(const _kit_material& row) {
  _class* existing = FindClassByName(row.name);
  if (!IsInvalid(existing)) {
    // An existing object of a made-when-absent row is returned untouched, with no floats or images
    // reloaded; a non-material of that name gives null without a warning.
    if (row.when_absent) return existing->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(existing) : nullptr;
    if (existing->type != CT_GMATERIAL) {
      engine_log("!warning: %s is a %s, not a material; the kit goes on without it.\n", row.name,
                 existing->GetTypeName());
      return nullptr;
    }
  }
  // A fresh material when the name is free, otherwise the existing material rebuilt in place.
  _gmaterial2* material = IsInvalid(existing) ? new _gmaterial2(row.name) : static_cast<_gmaterial2*>(existing);
  if (row.f3 >= 0.0f) material->floats[3] = row.f3;
  // The four floats are written together, and only when the row's fourth is nonzero.
  if (row.f20[3] != 0.0f)
    for (int i = 0; i < 4; ++i) material->floats[20 + i] = row.f20[i];
  LoadKitLayer(material, LAYER_COLOR, row.color);
  LoadKitLayer(material, LAYER_NORMAL, row.normal);
  LoadKitLayer(material, LAYER_EMISSIVE, row.emissive);
  return material;
}

_gmaterial2* KitMaterial(const char* name) {
  _class* c = FindClassByName(name);
  return c->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(c) : nullptr;
}

// ---- descriptors ----

struct _kit_mesh {
  // Both arrays are owned by the mesh and freed when it goes out of scope, so a descriptor must
  // copy them.
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;
  ~_kit_mesh() {
    vertices.Free();
    indices.Free();
  }
  void Faces(std::initializer_list<int32_t> faces, const _aabb& box, bool outward) {
    // Appends the listed faces of box in the given order; outward is passed through to
    // BuildBoxMesh.
    for (int32_t f : faces) BuildBoxMesh(vertices, indices, f, box, outward);
  }
  void ScaleUV(float u, float v) {
    // Scales the first uv pair of every vertex present, so it must follow the last Faces call it
    // should cover.
    for (_mesh_vertex& vertex : vertices) {
      vertex.uv0[0] *= u;
      vertex.uv0[1] *= v;
    }
  }
};

// The descriptor of that name filled with the mesh: an existing one is refilled in place, so
// the meshes that use it see the new data.
_mesh_descriptor* StoreKitMesh(const char* name, _gmaterial2* material, const _kit_mesh& mesh) {
  _class* existing = FindClassByName(name);
  _mesh_descriptor* d = nullptr;
  if (IsInvalid(existing)) {
    d = new _mesh_descriptor(name, material);
  } else if (existing->type == CT_MESH_DESCRIPTOR) {
    d = static_cast<_mesh_descriptor*>(existing);
    // A refilled descriptor also takes the new material.
    d->ReplaceMaterial(material);
  } else {
    engine_log("!warning: %s is a %s, not a mesh descriptor; the kit goes on without it.\n", name,
               existing->GetTypeName());
    return nullptr;
  }
  // The kit mesh is copied rather than handed over, since its destructor frees the arrays after
  // this returns.
  d->vertices.Resize(mesh.vertices.count);
  if (mesh.vertices.count) std::memcpy(d->vertices.data, mesh.vertices.data, sizeof(_mesh_vertex) * mesh.vertices.count);
  d->indices[0].Resize(mesh.indices.count);
  if (mesh.indices.count) std::memcpy(d->indices[0].data, mesh.indices.data, sizeof(uint16_t) * mesh.indices.count);
  // Only the first index list carries the kit data; the second is emptied and the optimised mark
  // cleared.
  d->indices[1].Free();
  d->optimised = 0;
  return d;
}

// Inward faces of kRoomPieceBox, subdivided and uploaded; a name held by another class type skips
// the subdivision and upload.
void RoomKitMesh(const char* name, const char* material, std::initializer_list<int32_t> faces) {
  _kit_mesh mesh;
  mesh.Faces(faces, kRoomPieceBox, false);
  if (_mesh_descriptor* d = StoreKitMesh(name, KitMaterial(material), mesh)) {
    d->Subdivide(kKitSubdivision);
    d->Upload();
  }
}

// Face 0 or 1 of the hangar, appended last to the mesh, rebuilt around its door opening
// (y from -2 to 2, z from 0 to 4).
void CutHangarDoor(_kit_mesh& mesh, int32_t face) {
  // Precondition: the face was the last thing appended, as four vertices and six indices; t is its
  // first vertex.
  const uint32_t t = mesh.vertices.count - 4;
  // Face 0 lies at the box's max x, face 1 at its min x.
  const float x = face == 0 ? kHangarBox.max_x : kHangarBox.min_x;
  // The opening's corners copy the face's first vertex, so they keep its other attributes and only
  // position and uv change.
  const _mesh_vertex model = mesh.vertices[t];
  const float corners[4][2] = {{-2, 0}, {2, 0}, {2, 4}, {-2, 4}};
  for (const auto& c : corners) {
    _mesh_vertex v = model;
    v.position[0] = x;
    v.position[1] = c[0];
    v.position[2] = c[1];
    const float along = (c[0] - kHangarBox.min_y) / (kHangarBox.max_y - kHangarBox.min_y);
    // u is the corner's fraction from min y to max y, taken as 1 - along on face 0, and v its
    // height divided by max z.
    v.uv0[0] = face == 0 ? 1.0f - along : along;
    v.uv0[1] = c[1] / kHangarBox.max_z;
    mesh.vertices.Append(v);
  }
  // Walking the wall from its vertex 0 to vertex 1: the opening's near and far edges.
  const uint16_t e0 = static_cast<uint16_t>(t + 4), e1 = static_cast<uint16_t>(t + 5),
                 e2 = static_cast<uint16_t>(t + 6), e3 = static_cast<uint16_t>(t + 7);
  const uint16_t near_bottom = face == 0 ? e1 : e0, near_top = face == 0 ? e2 : e3;
  const uint16_t far_top = face == 0 ? e3 : e2, far_bottom = face == 0 ? e0 : e1;
  const uint16_t v0 = static_cast<uint16_t>(t), v1 = static_cast<uint16_t>(t + 1), v2 = static_cast<uint16_t>(t + 2),
                 v3 = static_cast<uint16_t>(t + 3);
  // The face's two triangles are dropped and replaced by six running around the opening from v0 to
  // v1; none lie below the opening, whose bottom edge is at z 0.
  mesh.indices.count -= 6;
  for (uint16_t i : {v0, near_bottom, near_top, v0, near_top, v3, v3, near_top, far_top, v3, far_top, v2, v2, far_top,
                     far_bottom, v2, far_bottom, v1})
    mesh.indices.Append(i);
}

void HangarKitMeshes() {
  {
    _kit_mesh mesh;
    // Face 5 alone, its uv scaled 20 in both directions.
    mesh.Faces({5}, kHangarBox, false);
    mesh.ScaleUV(20, 20);
    if (_mesh_descriptor* d = StoreKitMesh("hangar_padlo", KitMaterial("hangar_padlo_gmat"), mesh)) {
      d->Subdivide(kKitSubdivision);
      d->Upload();
    }
  }
  {
    _kit_mesh mesh;
    mesh.Faces({4}, kHangarBox, false);
    mesh.ScaleUV(8, 8);
    if (_mesh_descriptor* d = StoreKitMesh("hangar_plafon", KitMaterial("hangar_plafon_gmat"), mesh)) {
      d->Subdivide(kKitSubdivision);
      d->Upload();
    }
  }
  _kit_mesh mesh;
  // Each door cut must follow its face directly, because CutHangarDoor rebuilds the last four
  // vertices and six indices appended.
  mesh.Faces({2, 3, 0}, kHangarBox, false);
  CutHangarDoor(mesh, 0);
  mesh.Faces({1}, kHangarBox, false);
  CutHangarDoor(mesh, 1);
  // Tangents are generated from the unscaled uv, before ScaleUV; the two single-face meshes above
  // get none here.
  GenerateTangents(mesh.vertices.count, mesh.vertices.data, mesh.indices.data, mesh.indices.count, 3);
  mesh.ScaleUV(20, 4);
  if (_mesh_descriptor* d = StoreKitMesh("hangar_fal", KitMaterial("hangar_fal_gmat"), mesh)) {
    d->Subdivide(kKitSubdivision);
    d->Upload();
  }
}

// ---- directions ----

_vec3 DirectionTo(const _room_graph_node* room, const _room_graph_edge* connection) {
  _vec3 d;
  // Unit direction from this room's position to the other end of the connection.
  SubVec3(d, connection->Other(room)->Position(), room->Position());
  NormalizeVec3(d);
  return d;
}

bool Perpendicular(const _vec3& a, const _vec3& b) { return std::fabs(Dot(a, b)) < kPerpendicular; }
bool Parallel(const _vec3& a, const _vec3& b) { return std::fabs(Dot(a, b)) > kParallel; }

// The two neighbours of a two-connection room lie on a line 72 apart.
bool HangarSpan(const _room_graph_node* room) {
  float d;
  // Reads connections 0 and 1, so it is only called for rooms with two connections.
  DistanceVec3(d, room->connections[0]->Other(room)->Position(), room->connections[1]->Other(room)->Position());
  return std::fabs(d - kHangarSpan) < kHangarTolerance;
}

// Index of the branch of a T (the one direction perpendicular to the other two, which are
// parallel), -1 when the three directions make no T.
int32_t TBranch(const _vec3 d[3]) {
  // Checks the three pairs: for d = {+x, -x, +y} pair (0,1) is parallel and the other two
  // perpendicular, and since the indices sum to 3 the branch is 3 - 0 - 1 = 2.
  int32_t perpendicular = 0, parallel = 0, parallel_pair = -1;
  const int32_t pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int32_t p = 0; p < 3; ++p) {
    if (Perpendicular(d[pairs[p][0]], d[pairs[p][1]])) ++perpendicular;
    if (Parallel(d[pairs[p][0]], d[pairs[p][1]])) {
      ++parallel;
      parallel_pair = p;
    }
  }
  if (perpendicular != 2 || parallel != 1) return -1;
  return 3 - pairs[parallel_pair][0] - pairs[parallel_pair][1];
}

bool IsCross(const _vec3 d[4]) {
  // Of the six pairs, a cross of +x, -x, +y, -y has the two opposite pairs parallel and the other
  // four perpendicular.
  int32_t perpendicular = 0, parallel = 0;
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = i + 1; j < 4; ++j) {
      if (Perpendicular(d[i], d[j])) ++perpendicular;
      if (Parallel(d[i], d[j])) ++parallel;
    }
  }
  return perpendicular == 4 && parallel == 2;
}

// Turns the room so that its local x runs along the horizontal part of x_direction and its
// local y is x turned a quarter to the left; z stays up. False (nothing changed) when the
// direction is vertical.
bool Orient(_room_graph_node* room, const _vec3& x_direction) {
  _vec3 x = {x_direction.x, x_direction.y, 0.0f};
  if (NormalizeVec3Length(x) < kHorizontalMinimum) {
    engine_log("!warning: room %s has a neighbour straight above or below; it is left unfurnished.\n",
               room->name.text);
    return false;
  }
  // Only the rotation part of the room's global matrix is written; the translation entries stay as
  // they were. For x = (0, 1), local y becomes (-1, 0).
  float* m = room->global.m;
  m[0] = x.x, m[1] = x.y, m[2] = 0.0f;
  m[4] = -x.y, m[5] = x.x, m[6] = 0.0f;
  m[8] = 0.0f, m[9] = 0.0f, m[10] = 1.0f;
  return true;
}

// ---- pieces ----

struct _piece {
  // Names of the kit descriptors for a room piece; the collider faces are indices of kRoomPieceBox
  // faces.
  const char* floor;
  const char* wall;  // null: no walls
  const char* ceiling;
  std::initializer_list<int32_t> collider_faces;
  const char* message;
};

_mesh_descriptor* KitDescriptor(const char* name) {
  _class* c = FindClassByName(name);
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

// A missing descriptor only logs a warning; the node takes the descriptor's own material, and with
// at null keeps the transform AddMeshNode gave it.
void AddKitMesh(_room_graph_node* room, const char* node_name, const char* descriptor_name, const _vec3* at) {
  _mesh_descriptor* d = KitDescriptor(descriptor_name);
  if (!d) {
    engine_log("!warning: room kit mesh %s is missing; %s goes without it.\n", descriptor_name, room->name.text);
    return;
  }
  _mesh* mesh = AddMeshNode(room, node_name, d, d->material);
  if (mesh && at) mesh->SetLocalTransform(at, nullptr);
}

void BuildPiece(_room_graph_node* room, const _piece& piece) {
  AddKitMesh(room, "padlo", piece.floor, nullptr);
  if (piece.wall) AddKitMesh(room, "fal", piece.wall, nullptr);
  AddKitMesh(room, "plafon", piece.ceiling, nullptr);
  for (int32_t face : piece.collider_faces) AddCubeShapeFace(room, kRoomPieceBox, face, 0);
  // The piece's message is charged to the load budget through KitLine.
  KitLine("%s", piece.message);
}

// Face 0 is the max-x side, which Orient turns toward the first neighbour: the end piece leaves
// only it without a collider, the straight piece both x ends, the T also face 2 and the cross
// faces 2 and 3.
const _piece kEndPiece = {"veg_padlo", "veg_fal", "veg_plafon", {1, 2, 3, 4, 5}, "veg\n"};
const _piece kCornerPiece = {"sarok_padlo", "sarok_fal", "sarok_plafon", {1, 3, 4, 5}, "90 fokos sarok\n"};
const _piece kCrossPiece = {"kereszt_elagazas_padlo", nullptr, "kereszt_elagazas_plafon", {4, 5},
                            "kereszt elagazas\n"};
const _piece kTPiece = {"T_elagazas_padlo", "T_elagazas_fal", "T_elagazas_plafon", {3, 4, 5}, "T elagazas\n"};
const _piece kStraightPiece = {"egyenes_padlo", "egyenes_fal", "egyenes_plafon", {2, 3, 4, 5},
                               "egyenes folytatas\n"};

void BuildHangar(_room_graph_node* room) {
  AddKitMesh(room, "padlo", "hangar_padlo", nullptr);
  AddKitMesh(room, "fal", "hangar_fal", nullptr);
  AddKitMesh(room, "plafon", "hangar_plafon", nullptr);
  // Faces 2 to 5 get whole colliders; the end faces 0 and 1 are built below from three boxes.
  for (int32_t face = 2; face <= 5; ++face) AddCubeShapeFace(room, kHangarBox, face, 0);
  // The end walls in three parts around the door openings.
  const _aabb parts[3] = {{-34, -34, 0, 0, 34, -2, 16, 0}, {-34, 2, 0, 0, 34, 34, 16, 0}, {-34, -2, 4, 0, 34, 2, 16, 0}};
  // Boxes list min x, y, z, a fourth value, then the maxima: the parts cover y -34 to -2, y 2 to
  // 34, and y -2 to 2 above z 4, leaving the same y -2 to 2, z 0 to 4 gap as the door cut in the
  // mesh.
  for (int32_t part = 0; part < 3; ++part)
    for (int32_t face = 0; face <= 1; ++face) AddCubeShapeFace(room, parts[part], face, part + 1);
  KitLine("hangar\n");
}

// A segment draws the three straight descriptors again: what they hold is charged to the call
// for every segment, so the number of segments follows the budget, not the gap alone.
bool ChargeCorridorSegment() {
  // Totals the three descriptors' vertices and both index lists in 64 bits; a missing descriptor
  // adds nothing, and a refused charge stops the corridor's segments.
  uint64_t vertices = 0, indices = 0;
  for (const char* name : {"egyenes_padlo", "egyenes_fal", "egyenes_plafon"}) {
    if (const _mesh_descriptor* d = KitDescriptor(name)) {
      vertices += d->vertices.count;
      indices += uint64_t(d->indices[0].count) + d->indices[1].count;
    }
  }
  return ChargeDescriptorGeometry(vertices, indices);
}

void BuildCorridor(_room_graph_node* room) {
  const float length = room->corridor_length;
  // Whole segments that fit, worked in double and clamped to INT32_MAX; a NaN or negative length
  // gives 0.
  const double whole = std::floor(double(length) / kCorridorSegment);
  const int32_t segments = whole > 0.0 ? int32_t(std::min(whole, double(INT32_MAX))) : 0;
  int32_t built = 0;
  // Stops at the first of three limits: the segments that fit, the per-call count shared by all
  // corridors, or a refused geometry charge.
  for (; built < segments && room_graph.corridor_segments_left > 0 && ChargeCorridorSegment(); ++built) {
    --room_graph.corridor_segments_left;
    // Segments start 2 past the near end and step by kCorridorSegment; for length 12 the first
    // sits at x = -4.
    const _vec3 at = {2.0f - length / 2.0f + kCorridorSegment * static_cast<float>(built), 0.0f, 0.0f};
    _string name;
    name.Format("padlo%d", built);
    AddKitMesh(room, name.text, "egyenes_padlo", &at);
    name.Format("fal%d", built);
    AddKitMesh(room, name.text, "egyenes_fal", &at);
    name.Format("plafon%d", built);
    AddKitMesh(room, name.text, "egyenes_plafon", &at);
  }
  if (built < segments)
    engine_log("!warning: corridor %s: %d of its %d segments left out.\n", room->name.text, segments - built, segments);
  // The collider spans the full length even when segments were left out; faces 2 to 5 only, so
  // both x ends stay open.
  const _aabb box = {-length / 2.0f, -2.0f, 0.0f, 0.0f, length / 2.0f, 2.0f, 4.0f, 0.0f};
  for (int32_t face = 2; face <= 5; ++face) AddCubeShapeFace(room, box, face, 0);
  KitLine("%g hosszu generalt folyoso\n", static_cast<double>(length));
}

}  // namespace

// ---- kits ----

void _room_graph::CreateRoomKit() {
  // Materials come first, since each RoomKitMesh looks its material up by name.
  for (const _kit_material& row : kRoomKitMaterials) MakeKitMaterial(row);

  RoomKitMesh("veg_padlo", "padlo_gmat", {5});
  RoomKitMesh("veg_fal", "fal_gmat", {1, 2, 3});
  RoomKitMesh("veg_plafon", "plafon_gmat", {4});
  RoomKitMesh("egyenes_padlo", "folyoso_padlo_gmat", {5});
  RoomKitMesh("egyenes_fal", "folyoso_fal_gmat", {2, 3});
  RoomKitMesh("egyenes_plafon", "folyoso_plafon_gmat", {4});
  RoomKitMesh("sarok_padlo", "padlo_gmat", {5});
  RoomKitMesh("sarok_fal", "fal_gmat", {1, 3});
  RoomKitMesh("sarok_plafon", "plafon_gmat", {4});
  RoomKitMesh("kereszt_elagazas_padlo", "padlo_gmat", {5});
  RoomKitMesh("kereszt_elagazas_plafon", "plafon_gmat", {4});
  RoomKitMesh("T_elagazas_padlo", "padlo_gmat", {5});
  RoomKitMesh("T_elagazas_fal", "fal_gmat", {3});
  RoomKitMesh("T_elagazas_plafon", "plafon_gmat", {4});
  HangarKitMeshes();
}

void _room_graph::CreatePropKit() {
  for (const _kit_material& row : kPropKitMaterials) MakeKitMaterial(row);
  struct _prop {
    const char* mesh;
    const char* material;
    _aabb box;
  };
  const _prop props[] = {
      {"ajtoszarny#0", "ajto_gmat", {-0.1f, -1, -2, 0, 0.1f, 1, 2, 0}},
      {"ajtopanel#0", "ajto_panel_gmat", {-0.5f, -0.1f, -0.2f, 0, 0.5f, 0.1f, 0.2f, 0}},
      {"VBEK_mesh#0", "VBEK_gmat", {-0.25f, -0.25f, -0.25f, 0, 0.25f, 0.25f, 0.25f, 0}},
      {"kulcs_mesh#0", "kulcs_gmat", {-0.25f, -0.25f, -0.25f, 0, 0.25f, 0.25f, 0.25f, 0}},
      {"hangar_ajtoszarny#0", "hangar_ajto_gmat", {-0.1f, -2, -2, 0, 0.1f, 2, 2, 0}},
      {"felirat_tabla_mesh#0", kDefaultMaterialName, {-0.1f, -2, -0.5f, 0, 0.1f, 2, 0.5f, 0}},
      {"vilagito_kocka_mesh#0", "vilagito_gmat", {-2, -2, -2, 0, 2, 2, 2, 0}},
  };
  for (const _prop& prop : props) {
    _kit_mesh mesh;
    mesh.Faces({0, 1, 2, 3, 4, 5}, prop.box, true);
    // The default-material name is matched by text and gets the engine default instead of a kit
    // material.
    _gmaterial2* material = std::strcmp(prop.material, kDefaultMaterialName) == 0 ? GetDefaultMaterial()
                                                                                   : KitMaterial(prop.material);
    _mesh_descriptor* d = StoreKitMesh(prop.mesh, material, mesh);
    if (!d) continue;
    // Only this prop is subdivided and has its indices optimised; every stored prop is uploaded.
    if (std::strcmp(prop.mesh, "kulcs_mesh#0") == 0) {
      d->Subdivide(kKitSubdivision);
      d->OptimizeIndices();
    }
    d->Upload();
  }
}

// ---- furnishing ----

void _room_graph::AutofabricateRooms() {
  // A fresh segment budget for the whole pass; furnishing 1 keeps ChooseRoomPiece from resetting
  // it per room.
  corridor_segments_left = kCorridorSegmentsPerCall;
  furnishing = 1;
  // The room kit is built once per graph, on the first call.
  if (!room_kit_created) {
    CreateRoomKit();
    room_kit_created = 1;
  }
  // Rooms that already have any child node are left as they are.
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room))
    if (!room->children.First()) ChooseRoomPiece(room);
  furnishing = 0;
}

void _room_graph::ChooseRoomPiece(_room_graph_node* room) {
  // A call outside a pass, with furnishing 0, gets its own fresh segment budget.
  if (!furnishing) corridor_segments_left = kCorridorSegmentsPerCall;
  const uint32_t n = room->connections.count;
  _vec3 d[4];
  // At most four directions are filled; rooms with more connections fall to the default case,
  // which reads none.
  for (uint32_t i = 0; i < n && i < 4; ++i) d[i] = DirectionTo(room, room->connections[i]);
  switch (n) {
    case 0:
      KitLine("elszigetelt szoba\n");
      break;
    case 1:
      if (Orient(room, d[0])) BuildPiece(room, kEndPiece);
      break;
    case 2:
      if (Perpendicular(d[0], d[1])) {
        // Local y is the neighbour a quarter turn to the left of local x.
        const _vec3 left_of_first = {-d[0].y, d[0].x, 0.0f};
        // For d0 = +x and d1 = +y the dot is 1 and the room turns along d0; for d1 = -y it turns
        // along d1, whose left is then d0. Either way the other neighbour ends on local +y.
        if (Orient(room, Dot(left_of_first, d[1]) > 0.0f ? d[0] : d[1])) BuildPiece(room, kCornerPiece);
      } else if (Parallel(d[0], d[1])) {
        if (!Orient(room, d[0])) break;
        // A positive corridor_length takes the corridor before the hangar span is tested.
        if (room->corridor_length > 0.0f)
          BuildCorridor(room);
        else if (HangarSpan(room))
          BuildHangar(room);
        else
          BuildPiece(room, kStraightPiece);
      } else {
        // Neither perpendicular nor parallel: only the line is printed, no geometry.
        KitLine("tores\n");
      }
      break;
    case 3: {
      const int32_t branch = TBranch(d);
      if (branch < 0) {
        KitLine("harmas elagazas\n");
        break;
      }
      // The first of the through line in connection order, turned so the branch is on +y.
      _vec3 x = d[branch == 0 ? 1 : 0];
      const _vec3 up = {0.0f, 0.0f, 1.0f};
      _vec3 left;
      CrossVec3(left, up, x);
      // up × x is the local y Orient builds from x. For d = {+x, -x, +y}, x starts as +x and up ×
      // x is (0, 1, 0), matching the branch; a branch on -y would flip x to -x.
      if (Dot(left, d[branch]) < 0.0f) ScaleVec3(x, x, -1.0f);
      if (Orient(room, x)) BuildPiece(room, kTPiece);
      break;
    }
    case 4:
      // The cross is built without Orient, in the room's current rotation.
      if (IsCross(d))
        BuildPiece(room, kCrossPiece);
      else
        KitLine("negyes elagazas\n");
      break;
    default:
      KitLine("bonyolult elagazas\n");
      break;
  }
  // Flushes the KitLine output; bounds are updated for every room, furnished or not.
  std::fflush(stdout);
  room->UpdateBounds();
}

void _room_graph::AutofabricatePortals(int32_t flag) {
  // Nonzero makes a portal on every connection; zero follows the piece rules below.
  if (flag != 0) {
    for (_room_graph_edge* c = connections.First(); c; c = connections.Next(c)) c->CreatePortal();
    return;
  }
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    const uint32_t n = room->connections.count;
    _vec3 d[4];
    for (uint32_t i = 0; i < n && i < 4; ++i) d[i] = DirectionTo(room, room->connections[i]);
    switch (n) {
      case 2:
        // Portals go on both connections of corners and hangars; corridors and plain straight
        // pieces get none.
        if (Perpendicular(d[0], d[1]) ||
            (Parallel(d[0], d[1]) && !(room->corridor_length > 0.0f) && HangarSpan(room))) {
          room->connections[0]->CreatePortal();
          room->connections[1]->CreatePortal();
        }
        break;
      case 3: {
        const int32_t branch = TBranch(d);
        // A T gets a portal only on its branch.
        if (branch >= 0) room->connections[static_cast<uint32_t>(branch)]->CreatePortal();
        break;
      }
      case 4:
        if (IsCross(d))
          for (uint32_t i = 0; i < 4; ++i) room->connections[i]->CreatePortal();
        break;
      default:
        KitLine("bonyolult elagazas\n");
        break;
    }
  }
  std::fflush(stdout);
}

// ---- corridors ----

_room_graph_node* _room_graph_node::SplitConnection(_room_graph_edge* connection, _room_graph_edge*& to_new,
                                                    _room_graph_edge*& from_new) {
  _room_graph_node* a = connection->rooms[0];
  _room_graph_node* b = connection->rooms[1];
  // The middle of the free space, not of the two centres: rooms of different sizes would put
  // it inside the larger one.
  _vec3 direction;
  SubVec3(direction, b->Position(), a->Position());
  NormalizeVec3(direction);
  _vec3 middle;
  // With a at 0, b at 10 on x, a wall distance of 1 and a gap of 6, the new room lands at 1 + 3 =
  // 4, not at 5.
  MulAddVec3(middle, a->Position(), direction, a->DistanceToWall(connection) + connection->GapLength() * 0.5f);

  _room_graph_node* m = room_graph.CreateRoom("", middle.x, middle.y, middle.z);
  to_new = new _room_graph_edge(a, m);
  from_new = new _room_graph_edge(m, b);
  // Each end swaps the old connection for its new one, appended at the end of its list; the old
  // edge is not deleted here and the new ones are not yet in the graph's list.
  PointerArrayRemove(a->connections, connection);
  a->connections.Append(to_new);
  m->connections.Append(to_new);
  m->connections.Append(from_new);
  PointerArrayRemove(b->connections, connection);
  b->connections.Append(from_new);
  return m;
}

void _room_graph::Corridorize() {
  corridor_segments_left = kCorridorSegmentsPerCall;
  furnishing = 1;
  struct _gap {
    _room_graph_edge* connection;
    float length;
  };
  // Gaps are collected first, so the connections appended while splitting are not split again in
  // the same call.
  _array<_gap> gaps;
  for (_room_graph_edge* c = connections.First(); c; c = connections.Next(c)) {
    const float gap = c->GapLength();
    if (gap > kCorridorMinimumGap) gaps.Append({c, gap});
  }
  for (const _gap& gap : gaps) {
    _room_graph_edge *to_new = nullptr, *from_new = nullptr;
    _room_graph_node* m = gap.connection->rooms[0]->SplitConnection(gap.connection, to_new, from_new);
    // Set before ChooseRoomPiece so the new room, whose two connections point opposite ways, takes
    // the corridor piece.
    m->corridor_length = gap.length;
    ChooseRoomPiece(m);
    connections.Append(to_new);
    connections.Append(from_new);
    // The old edge goes only after both new edges are in the list.
    DeleteRoomConnection(gap.connection);
  }
  gaps.Free();
  furnishing = 0;
}

_room_graph_node* _room_graph::CreateEmptyCubeRoom(const char* room_name, float half_size, bool walls) {
  _room_graph_node* room = CreateRoom(room_name, 0.0f, 0.0f, 0.0f);
  if (!room) return nullptr;
  const float h = half_size;
  // Bits 0, 1 and 2 of i pick the sign of x, y and z: corner 5 (binary 101) sits at (h, -h, h).
  for (uint32_t i = 0; i < 8; ++i) {
    _string corner;
    corner.Format("corner_%u", i);
    _node2* node = room->AddNode(corner.text);
    if (!node) continue;
    const _vec3 p = {(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h};
    node->SetLocalTransform(&p, nullptr);
  }
  // With walls, all six faces of the cube get colliders.
  if (walls) {
    const _aabb box = {-h, -h, -h, 0.0f, h, h, h, 0.0f};
    for (int32_t face = 0; face < 6; ++face) AddCubeShapeFace(room, box, face, 0);
  }
  room->UpdateBounds();
  return room;
}
