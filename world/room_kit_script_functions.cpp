/*
 * Exposes room-graph operations to Lua. Each function checks its arguments through ScriptArgs and
 * returns 0 without acting when a check fails, then hands the work to the global room_graph or to
 * one room. The long calls open a _load_scope named after themselves only once the arguments pass.
 * CreateEmptyCubeRoom alone pushes a value, the new room's id. The two conversion calls share
 * ConvertArguments for the room, the flag and the material set.
 */
#include "world/room_kit_script_functions.h"

#include <cmath>

#include "core/load_budget.h"
#include "core/script_api.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "world/room_csg.h"

namespace {

// Every one of the six texture scales handed to both room exports takes this value.
constexpr float kConvertTextureScale = 0.3f;
constexpr uint32_t kBezierSubdivision = 10;

// Returns the mesh descriptor named by the text argument at position; any other class type is
// reported as a class conflict on that argument and gives null.
_mesh_descriptor* DescriptorByName(const ScriptArgs& a, int position) {
  const char* name;
  if (!a.Text(position, name)) return nullptr;
  _class* c = FindClassByName(name);
  if (c->type != CT_MESH_DESCRIPTOR) {
    a.ClassConflict(position, "CT_MESH_DESCRIPTOR");
    return nullptr;
  }
  return static_cast<_mesh_descriptor*>(c);
}

_gmaterial2* MaterialByName(const char* name) {
  _class* c = FindClassByName(name);
  // Null unless the name belongs to a material, so a set-1 slot can come back null.
  return c->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(c) : nullptr;
}

// The room of a ConvertRoomTo* call: connections, other resources and actors are ignored
// without a word; a node stands for its root, which must be a room.
bool ConvertArguments(const ScriptArgs& a, _room_graph_node*& room, bool& flag, _gmaterial2* materials[3]) {
  if (!a.Exactly(3)) return false;
  _class* object = a.Object(1);
  if (object->type >= CT_ROOM_CONNECTION || object->type == CT_ACTOR) return false;
  _node2* node = AsNode(object);
  room = node && node->root ? dynamic_cast<_room_graph_node*>(node->root) : nullptr;
  if (!room) {
    a.ClassConflict(1, "CT_ROOM");
    return false;
  }
  float flag_value;
  int32_t set;
  // Argument 2 is read as a float and argument 3 as an integer; either failing ends the call with
  // no room work.
  if (!a.Float(2, flag_value) || !a.Integer(3, set)) return false;
  // Any nonzero value counts as set, so 0.5 and -1 both give true.
  flag = flag_value != 0.0f;
  // Set 1 picks the three named materials; every other value, 0 included, puts the default
  // material in all three slots.
  if (set == 1) {
    materials[0] = MaterialByName("borton_padlo");
    materials[1] = MaterialByName("borton_fal");
    materials[2] = MaterialByName("borton_plafon");
  } else {
    materials[0] = materials[1] = materials[2] = GetDefaultMaterial();
  }
  return true;
}

}  // namespace

namespace script {

int AutofabricateRooms(lua_State* L) {
  ScriptArgs a(L, "AutofabricateRooms");
  if (!a.Exactly(1)) return 0;
  int32_t mode;
  if (!a.Integer(1, mode)) return 0;
  const _load_scope scope("AutofabricateRooms");
  // Any nonzero mode runs the CSG pass instead of kit furnishing.
  if (mode != 0)
    room_graph.RunRoomCSG();
  else
    room_graph.AutofabricateRooms();
  return 0;
}

int AutofabricatePortals(lua_State* L) {
  ScriptArgs a(L, "AutofabricatePortals");
  if (!a.Exactly(1)) return 0;
  int32_t flag;
  if (!a.Integer(1, flag)) return 0;
  const _load_scope scope("AutofabricatePortals");
  // The integer goes through unchanged: nonzero makes a portal on every connection, zero applies
  // the per-room rules.
  room_graph.AutofabricatePortals(flag);
  return 0;
}

int Corridorizing(lua_State* L) {
  ScriptArgs a(L, "Corridorizing");
  if (!a.Exactly(0)) return 0;
  const _load_scope scope("Corridorizing");
  room_graph.Corridorize();
  return 0;
}

int CreateEmptyCubeRoom(lua_State* L) {
  ScriptArgs a(L, "CreateEmptyCubeRoom");
  if (!a.Exactly(3)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  float half_size, walls;
  if (!a.Float(2, half_size)) return 0;
  // A cube needs a real, positive size.
  if (!std::isfinite(half_size) || half_size <= 0.0f) {
    a.InvalidArgument(2);
    return 0;
  }
  if (!a.Float(3, walls)) return 0;
  _string room_name(name);
  // Only a walls value above zero adds the wall faces; 0 or -1 give a room with corner nodes only.
  _room_graph_node* room = room_graph.CreateEmptyCubeRoom(room_name.text, half_size, walls > 0.0f);
  // A failed creation pushes id 0 instead of a room id.
  return PushId(L, room ? room->id : 0u);
}

int MapCSGMeshDescriptor(lua_State* L) {
  ScriptArgs a(L, "MapCSGMeshDescriptor");
  if (!a.Exactly(2)) return 0;
  _mesh_descriptor* first = DescriptorByName(a, 1);
  if (!first) return 0;
  // The second name is only looked up when the first is a descriptor.
  _mesh_descriptor* second = DescriptorByName(a, 2);
  if (!second) return 0;
  room_graph.MapCSGMeshDescriptor(first, second);
  return 0;
}

int ConvertRoomToConvexMesh(lua_State* L) {
  ScriptArgs a(L, "ConvertRoomToConvexMesh");
  _room_graph_node* room = nullptr;
  bool flag = false;
  _gmaterial2* materials[3];
  if (!ConvertArguments(a, room, flag, materials)) return 0;
  const float scales[6] = {kConvertTextureScale, kConvertTextureScale, kConvertTextureScale,
                           kConvertTextureScale, kConvertTextureScale, kConvertTextureScale};
  const _load_scope scope("ConvertRoomToConvexMesh");
  room->ExportConvexMesh(flag, scales, materials);
  return 0;
}

int ConvertRoomToBezierMesh(lua_State* L) {
  ScriptArgs a(L, "ConvertRoomToBezierMesh");
  _room_graph_node* room = nullptr;
  bool flag = false;
  _gmaterial2* materials[3];
  if (!ConvertArguments(a, room, flag, materials)) return 0;
  const float scales[6] = {kConvertTextureScale, kConvertTextureScale, kConvertTextureScale,
                           kConvertTextureScale, kConvertTextureScale, kConvertTextureScale};
  const _load_scope scope("ConvertRoomToBezierMesh");
  // Only the first material of the set reaches the Bezier export; the convex export gets all
  // three.
  room->ExportBezierMesh(flag, scales, kBezierSubdivision, kBezierSubdivision, materials[0]);
  return 0;
}

int RoomsTrimeshifier(lua_State* L) {
  ScriptArgs a(L, "RoomsTrimeshifier");
  if (!a.Exactly(0)) return 0;
  const _load_scope scope("RoomsTrimeshifier");
  room_graph.RoomsTrimeshifier();
  return 0;
}

}  // namespace script
