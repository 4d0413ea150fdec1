// Script functions over rooms and connections, and the save lines that rebuild them.
#include "world/room_script_functions.h"

#include <map>
#include <set>
#include <string>

#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "world/room_csg.h"
#include "world/room_graph.h"

namespace {

// Matrix stack slot that RotateRoomAroundAxis uses to compose a rotation onto a room's placement.
constexpr int kPlacementStack = 7;
// Highest id SetRoomSky accepts, so a room's sky id ranges from -1 to 127.
constexpr int32_t kLastSkyId = 127;

// The type tag is checked before the cast, so a null object or one of another class yields null
// rather than a cast attempt.
_room_graph_node* AsRoom(_class* object) {
  return object && object->type == CT_ROOM ? dynamic_cast<_room_graph_node*>(object) : nullptr;
}

_room_graph_edge* AsConnection(_class* object) {
  return object && object->type == CT_ROOM_CONNECTION ? dynamic_cast<_room_graph_edge*>(object) : nullptr;
}

// On a non-room argument the conflict is reported against that argument position and null comes
// back; every caller then returns 0, pushing no result.
_room_graph_node* RoomArgument(const ScriptArgs& a, int position) {
  _room_graph_node* room = AsRoom(a.Object(position));
  if (!room) a.ClassConflict(position, "CT_ROOM");
  return room;
}

_room_graph_edge* ConnectionArgument(const ScriptArgs& a, int position) {
  _room_graph_edge* connection = AsConnection(a.Object(position));
  if (!connection) a.ClassConflict(position, "CT_ROOM_CONNECTION");
  return connection;
}

// Reads three consecutive floats starting at position first and stops at the first failure, so out
// may be partly written when false is returned.
bool VectorArgument(const ScriptArgs& a, int first, _vec3& out) {
  return a.Float(first, out.x) && a.Float(first + 1, out.y) && a.Float(first + 2, out.z);
}

// Address of a point of the hull's triangle or edge index list; 0 outside the list.
int PushHullPoint(lua_State* L, const _room_graph_node* room, const _array<uint16_t>& list, uint32_t index) {
  // Both the list index and the vertex index stored there are range-checked; for example, index 5
  // in a list of count 3 pushes a null address instead of reading past the list.
  if (index >= list.count || list[index] >= room->hull.vertices.count) return PushAddress(L, nullptr);
  return PushAddress(L, &room->hull.vertices[list[index]]);
}

}  // namespace

// ---- save lines ----

void _room_graph_node::WriteScript(_stream* out) {
  // The name is escaped once and reused in the begin marker, the CreateRoom call and the end
  // marker, so all three always match.
  _string own;
  EscapeLuaString(own, name.text);
  StreamPrintf(out, "--begin room \"%s\"\n", own.text);
  // Every room block reassigns the script variable id0, and the matrix and sky lines below address
  // the room through it.
  StreamPrintf(out, "id0 = CreateRoom( \"%s\")\n", own.text);
  const float* m = global.m;
  // All 16 elements go out in array order, which is exactly the 17 arguments SetRoomMatrix
  // demands; %g keeps six significant digits.
  StreamPrintf(out, "SetRoomMatrix( id0, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)\n", m[0],
               m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
  // A negative sky id writes no line at all.
  if (sky_id >= 0) StreamPrintf(out, "SetRoomSky( id0, %d)\n", sky_id);
  // Child nodes write their own lines at depth 1 inside this room's block.
  for (const _node2* c = children.First(); c; c = children.Next(c)) c->WriteSubtreeScript(out, 1);
  StreamPrintf(out, "--end room \"%s\"\n", own.text);
}

void _room_graph_edge::WriteScript(_stream* out) {
  // A connection missing either room writes nothing.
  if (!rooms[0] || !rooms[1]) return;
  _string name0, name1;
  EscapeLuaString(name0, rooms[0]->name.text);
  EscapeLuaString(name1, rooms[1]->name.text);
  StreamPrintf(out, "--begin room connection\n");
  // The rooms are looked up by name when the line runs, so the room blocks must be run before the
  // connection blocks.
  StreamPrintf(out, "room0 = SearchClass(\"%s\")\n", name0.text);
  StreamPrintf(out, "room1 = SearchClass(\"%s\")\n", name1.text);
  StreamPrintf(out, "CreateRoomConnection( room0, room1)\n");
  StreamPrintf(out, "--end room connection\n");
}

void _room_graph::WriteMeshImports(_stream* out) const {
  // Byte-wise order; the model file is the descriptor name up to its last '#'.
  std::set<std::string> files;
  // Keeps the part of a descriptor name before its last '#', so "models\crate.obj#3" becomes
  // "models/crate.obj"; names without '#' and null descriptors are skipped.
  auto add = [&files](const _mesh_descriptor* descriptor) {
    if (!descriptor) return;
    const std::string name = descriptor->name.text;
    const size_t hash = name.rfind('#');
    if (hash == std::string::npos) return;
    std::string path = name.substr(0, hash);
    // Paths inside data files use '/'.
    for (char& c : path)
      if (c == '\\') c = '/';
    files.insert(path);
  };
  for (const _room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    // Only plain meshes and solid shapes are scanned for imports.
    const _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      const _mesh* mesh = AsMesh(n);
      // Voxel chunks come back from their voxel mesh's own files.
      if (mesh && !(mesh->parent && mesh->parent->OwnsChild(mesh))) add(mesh->descriptor);
    }
    const _node_list& solids = room->shape_lists[SHAPE_LIST_SOLID];
    for (_node2* n = solids.First(); n; n = solids.Next(n))
      if (const _shape2* shape = AsShape(n)) add(shape->descriptor);
  }
  // The uncut descriptor of every cut one, so the cut can run again after loading.
  for (const auto& [cut, uncut] : csg_mesh_map) {
    // Mappings whose cut or uncut descriptor is no longer live are left out here and in the
    // mapping lines below.
    if (!CsgMappingLive(cut) || !CsgMappingLive(uncut)) continue;
    const std::string name = uncut->name.text;
    const size_t hash = name.rfind('#');
    files.insert(hash == std::string::npos ? std::string() : name.substr(0, hash));
  }
  for (const std::string& file : files) {
    _string escaped;
    EscapeLuaString(escaped, file.c_str());
    // Iterating the set gives each file once, in sorted order, so the import lines come out in the
    // same order on every save.
    StreamPrintf(out, "ImportMesh( \"%s\", \"\")\n", escaped.text);
  }
  // The map is keyed by address, which differs from process to process: by name instead, so a
  // save of a loaded save is the same.
  std::map<std::string, std::string> mappings;
  for (const auto& [cut, uncut] : csg_mesh_map)
    if (CsgMappingLive(cut) && CsgMappingLive(uncut))
      mappings[cut->name.text] = uncut->name.text;
  // The std::map orders these lines by cut name.
  for (const auto& [cut, uncut] : mappings) {
    _string cut_name, uncut_name;
    EscapeLuaString(cut_name, cut.c_str());
    EscapeLuaString(uncut_name, uncut.c_str());
    StreamPrintf(out, "MapCSGMeshDescriptor( \"%s\", \"%s\")\n", cut_name.text, uncut_name.text);
  }
}

// ---- script functions ----

namespace script {

// Works as an iterator: an invalid object starts at the first room, each room gives the next one,
// and id 0 marks the end.
int GetNextRoom(lua_State* L) {
  ScriptArgs a(L, "GetNextRoom");
  if (!a.Exactly(1)) return 0;
  _class* object = a.Object(1);
  if (IsInvalid(object)) {
    const _room_graph_node* first = room_graph.rooms.First();
    return PushId(L, first ? first->id : 0u);
  }
  // A valid object that is not a room reports a class conflict and pushes nothing.
  _room_graph_node* room = RoomArgument(a, 1);
  if (!room) return 0;
  const _room_graph_node* next = room_graph.rooms.Next(room);
  return PushId(L, next ? next->id : 0u);
}

// Same iteration protocol as GetNextRoom, applied to the connection list.
int GetNextRoomConnection(lua_State* L) {
  ScriptArgs a(L, "GetNextRoomConnection");
  if (!a.Exactly(1)) return 0;
  _class* object = a.Object(1);
  if (IsInvalid(object)) {
    const _room_graph_edge* first = room_graph.connections.First();
    return PushId(L, first ? first->id : 0u);
  }
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  if (!connection) return 0;
  const _room_graph_edge* next = room_graph.connections.Next(connection);
  return PushId(L, next ? next->id : 0u);
}

int GetRoomByPosition(lua_State* L) {
  ScriptArgs a(L, "GetRoomByPosition");
  if (!a.Exactly(4)) return 0;
  _vec3 p;
  if (!VectorArgument(a, 1, p)) return 0;
  a.Id(4);  // read and not used
  // A room that contains the point exactly is preferred; failing that, a nearby room is searched
  // for with 1.0 as the distance passed to RoomNear.
  _room_graph_node* room = room_graph.RoomAt(p);
  if (!room) room = room_graph.RoomNear(p, 1.0f);
  return PushId(L, room ? room->id : 0u);
}

int DeleteRoom(lua_State* L) {
  ScriptArgs a(L, "DeleteRoom");
  if (!a.Exactly(1)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  if (!room) return 0;
  room_graph.DeleteRoom(room);
  return 0;
}

int SpawnRoom(lua_State* L) {
  ScriptArgs a(L, "SpawnRoom");
  if (!a.AtLeast(3)) return 0;
  return PushId(L, 0u);
}

int MoveRoomAlongAxis(lua_State* L) {
  ScriptArgs a(L, "MoveRoomAlongAxis");
  if (!a.Exactly(3)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  int32_t axis;
  float distance;
  // The placement has three axis columns; any other axis is refused.
  if (!room || !a.Index(2, 0, 2, axis) || !a.Float(3, distance)) return 0;
  // Column axis of the matrix starts at element axis*4, and elements 12 to 14 hold the
  // translation; for axis 1 and distance 2, the new position is the translation plus 2 times
  // (m[4], m[5], m[6]).
  const float* column = &room->global.m[axis * 4];
  const _vec3 p = {room->global.m[12] + distance * column[0], room->global.m[13] + distance * column[1],
                   room->global.m[14] + distance * column[2]};
  room->SetPlacement(&p, nullptr);
  // Bounds are refreshed after every placement change, because visibility tests rooms against
  // them.
  room->UpdateBounds();
  return 0;
}

int RotateRoomAroundAxis(lua_State* L) {
  ScriptArgs a(L, "RotateRoomAroundAxis");
  if (!a.Exactly(3)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  int32_t axis;
  float degrees;
  if (!room || !a.Index(2, 0, 2, axis) || !a.Float(3, degrees)) return 0;
  // The placement is loaded onto the stack, rotated, and read back; an axis of 0, 1 or 2 picks the
  // unit x, y or z vector.
  LoadMatrix(kPlacementStack, room->global);
  Rotate(kPlacementStack, degrees, axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
  GetMatrix(kPlacementStack, room->global);
  room->UpdateBounds();
  return 0;
}

int SetRoomPosition(lua_State* L) {
  ScriptArgs a(L, "SetRoomPosition");
  if (!a.Exactly(4)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  _vec3 p;
  if (!room || !VectorArgument(a, 2, p)) return 0;
  room->SetPlacement(&p, nullptr);
  room->UpdateBounds();
  return 0;
}

int SetRoomOrientationFromEuler(lua_State* L) {
  ScriptArgs a(L, "SetRoomOrientationFromEuler");
  if (!a.Exactly(4)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  _vec3 angles;
  if (!room || !VectorArgument(a, 2, angles)) return 0;
  room->SetPlacement(nullptr, &angles);
  room->UpdateBounds();
  return 0;
}

int SetRoomMatrix(lua_State* L) {
  ScriptArgs a(L, "SetRoomMatrix");
  // A matrix with missing elements would collapse the room; all 16 are required.
  if (!a.Exactly(17)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  if (!room) return 0;
  _mat4 m;
  for (int i = 0; i < 16; ++i)
    if (!a.Float(2 + i, m.m[i])) return 0;
  // m is a local matrix assigned only after all 16 floats have been read, so one bad argument
  // leaves the room unchanged.
  room->global = m;
  room->UpdateBounds();
  return 0;
}

int CreateRoom(lua_State* L) {
  ScriptArgs a(L, "CreateRoom");
  if (!a.Exactly(1)) return 0;
  const char* text;
  if (!a.Text(1, text)) return 0;
  // The script text is copied into a _string before the room is created.
  _string room_name(text);
  _room_graph_node* room = room_graph.CreateRoom(room_name.text, 0.0f, 0.0f, 0.0f);
  return PushId(L, room ? room->id : 0u);
}

int GetRoomBoundTriangle(lua_State* L) {
  ScriptArgs a(L, "GetRoomBoundTriangle");
  if (!a.Exactly(2)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  uint32_t index;
  if (!room || !a.Unsigned(2, index)) return 0;
  // index selects an entry in the hull's triangle index list, and the address of the vertex it
  // names is pushed.
  return PushHullPoint(L, room, room->hull.triangles, index);
}

int GetRoomBoundLine(lua_State* L) {
  ScriptArgs a(L, "GetRoomBoundLine");
  if (!a.Exactly(2)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  uint32_t index;
  if (!room || !a.Unsigned(2, index)) return 0;
  // Same as GetRoomBoundTriangle, but over the hull's edge index list.
  return PushHullPoint(L, room, room->hull.edges, index);
}

int CreateRoomConnection(lua_State* L) {
  ScriptArgs a(L, "CreateRoomConnection");
  if (!a.Exactly(2)) return 0;
  _room_graph_node* room0 = RoomArgument(a, 1);
  if (!room0) return 0;
  // The second argument is only checked after the first one has passed.
  _room_graph_node* room1 = RoomArgument(a, 2);
  if (!room1) return 0;
  _room_graph_edge* connection = room_graph.CreateRoomConnection(room0, room1);
  return PushId(L, connection ? connection->id : 0u);
}

int DeleteRoomConnection(lua_State* L) {
  ScriptArgs a(L, "DeleteRoomConnection");
  if (!a.Exactly(1)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  if (!connection) return 0;
  room_graph.DeleteRoomConnection(connection);
  return 0;
}

int GetRoomConnectionLine(lua_State* L) {
  ScriptArgs a(L, "GetRoomConnectionLine");
  if (!a.Exactly(2)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  int32_t which;
  if (!connection || !a.Integer(2, which)) return 0;
  // Any nonzero value, such as 5 or -1, selects the second room; the pushed address points at that
  // room's translation, elements 12 to 14.
  const _room_graph_node* room = connection->rooms[which != 0 ? 1 : 0];
  return PushAddress(L, &room->global.m[12]);
}

int GetRoomConnectionRoom(lua_State* L) {
  ScriptArgs a(L, "GetRoomConnectionRoom");
  if (!a.Exactly(2)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  int32_t which;
  if (!connection || !a.Integer(2, which)) return 0;
  // Same room selection as GetRoomConnectionLine, but the room's id is pushed instead.
  return PushId(L, connection->rooms[which != 0 ? 1 : 0]->id);
}

int SetRoomSky(lua_State* L) {
  ScriptArgs a(L, "SetRoomSky");
  if (!a.Exactly(2)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  int32_t sky;
  // -1 is no sky; the sky table has 128 slots.
  if (!room || !a.Index(2, -1, kLastSkyId, sky)) return 0;
  room->sky_id = sky;
  return 0;
}

int GetRoomSky(lua_State* L) {
  ScriptArgs a(L, "GetRoomSky");
  if (!a.Exactly(1)) return 0;
  _room_graph_node* room = RoomArgument(a, 1);
  if (!room) return 0;
  // Pushes -1 for a room that has no sky.
  return PushInteger(L, room->sky_id);
}

int EnableRoomConnectionPortal(lua_State* L) {
  ScriptArgs a(L, "EnableRoomConnectionPortal");
  if (!a.Exactly(1)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  if (!connection) return 0;
  // Makes the connection a portal, which visibility then clips against instead of crossing freely.
  connection->CreatePortal();
  return 0;
}

int DisableRoomConnectionPortal(lua_State* L) {
  ScriptArgs a(L, "DisableRoomConnectionPortal");
  if (!a.Exactly(1)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  if (!connection) return 0;
  connection->ClearPortal();
  return 0;
}

int IsRoomConnectionPortal(lua_State* L) {
  ScriptArgs a(L, "IsRoomConnectionPortal");
  if (!a.Exactly(1)) return 0;
  _room_graph_edge* connection = ConnectionArgument(a, 1);
  if (!connection) return 0;
  // Answers 1 or 0 as an integer rather than as a Lua boolean.
  return PushInteger(L, connection->IsPortal() ? 1 : 0);
}

int DisableAutoRoomUpdate(lua_State* L) {
  ScriptArgs a(L, "DisableAutoRoomUpdate");
  if (!a.Exactly(0)) return 0;
  room_graph.DisableAutoRoomUpdate();
  return 0;
}

int EnableAutoRoomUpdate(lua_State* L) {
  ScriptArgs a(L, "EnableAutoRoomUpdate");
  if (!a.Exactly(0)) return 0;
  room_graph.EnableAutoRoomUpdate();
  return 0;
}

int DeleteRoomsNodes(lua_State* L) {
  ScriptArgs a(L, "DeleteRoomsNodes");
  if (!a.Exactly(0)) return 0;
  // Next is called on each room after its meshes and shapes have been deleted, so that call must
  // leave the room itself in the list.
  for (_room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room))
    room->DeleteMeshesAndShapes(true, true);
  return 0;
}

}  // namespace script
