// Rooms and connections: creation, deletion, hulls and bounds, portals, counters and the debug
// geometry of the room view.
#include "world/room_graph.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "world/physics.h"

_room_graph room_graph;
uint64_t connection_array_steps = 0;
uint64_t room_bounds_updates = 0;

namespace {

constexpr int kPlacementStack = 7;
// qhull merges facets whose normals are closer than this cosine.
constexpr float kHullMergeCosine = 0.99f;
constexpr float kCoplanarTolerance = 0.001f;

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

// Takes the connection out of a room's array, keeping the order of the rest. The search runs
// in from both ends: rooms that go in the order they were joined, or in the reverse, are then
// found at once.
void RemoveConnection(_array<_room_graph_edge*>& connections, const _room_graph_edge* connection) {
  uint32_t low = 0, high = connections.count;
  while (low < high) {
    uint32_t at;
    ++connection_array_steps;
    if (connections[high - 1] == connection) {
      at = high - 1;
    } else if (connections[low] == connection) {
      at = low;
    } else {
      ++low;
      --high;
      continue;
    }
    std::memmove(static_cast<void*>(connections.data + at), connections.data + at + 1,
                 sizeof(_room_graph_edge*) * (connections.count - at - 1));
    --connections.count;
    return;
  }
}

// Area of a planar polygon (first two points repeated at the end) from its projection on the
// coordinate plane of the normal's largest component, scaled back by the normal's length.
float PolygonArea(const _array<_vec4>& closed, const _vec3& normal) {
  const uint32_t n = closed.count >= 2 ? closed.count - 2 : 0;
  if (n < 3) return 0.0f;
  const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  const int drop = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
  auto u = [drop](const _vec4& p) { return drop == 0 ? p.y : p.x; };
  auto v = [drop](const _vec4& p) { return drop == 2 ? p.y : p.z; };
  float sum = 0.0f;
  for (uint32_t i = 1; i <= n; ++i) sum += u(closed[i]) * (v(closed[i + 1]) - v(closed[i - 1]));
  const float length = std::sqrt(Dot(normal, normal));
  const float largest = drop == 0 ? ax : (drop == 1 ? ay : az);
  if (largest == 0.0f) return 0.0f;
  return std::fabs(sum * (length / (2.0f * largest)));
}

// Points of hull face `face` (1-based, 0 none) of a room, and its area.
float ExitFace(const _room_graph_node* room, uint32_t face, _array<_vec4>& points) {
  points.Clear();
  if (face == 0) return 0.0f;
  room->hull.AppendFaceVertices(points, face - 1);
  if (points.count < 3) return 0.0f;
  _array<_vec4> closed;
  for (const _vec4& p : points) closed.Append(p);
  closed.Append(points[0]);
  closed.Append(points[1]);
  const _plane& plane = room->hull.planes.planes[face - 1];
  const float area = PolygonArea(closed, {plane.a, plane.b, plane.c});
  closed.Free();
  return area;
}

}  // namespace

// ---- rooms ----

_room_graph_node::_room_graph_node(const char* room_name) : _root_node2(CT_ROOM, room_name) {
  bounds = {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f, -FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
}

_room_graph_node::~_room_graph_node() {
  while (connections.count) delete connections[connections.count - 1];
  connections.Free();
  // Links into a room that is gone would outlive it; their influences drop them.
  while (_influence_link* link = influences.First()) {
    RemoveInfluenceLink(link);
    PointerArrayRemove(link->influence->room_links, link);
    delete link;
  }
  room_graph.SetRoomEnvprobe(this, nullptr);
  room_graph.ForgetRoom(this);
  room_graph.rooms.Remove(this);
  room_graph.rooms_to_update.Remove(this);
  if (room_graph.camera_room == this) room_graph.camera_room = nullptr;
  ForgetInRenderLists(this);
}

void _room_graph_node::AddInfluenceLink(_influence_link* link) {
  influences.Append(link);
  link->slot = uint32_t(influence_slots.size());
  influence_slots.push_back({link, link->influence});
}

void _room_graph_node::RemoveInfluenceLink(_influence_link* link) {
  influences.Remove(link);
  if (link->slot >= influence_slots.size() || influence_slots[link->slot].link != link) return;
  influence_slots[link->slot] = {nullptr, nullptr};
  ++influence_holes;
  while (!influence_slots.empty() && !influence_slots.back().link) {
    influence_slots.pop_back();
    --influence_holes;
  }
  if (influence_holes > 16 && influence_holes * 2 > influence_slots.size()) {
    uint32_t kept = 0;
    for (const _influence_slot& entry : influence_slots) {
      if (!entry.link) continue;
      entry.link->slot = kept;
      influence_slots[kept++] = entry;
    }
    influence_slots.resize(kept);
    influence_holes = 0;
  }
}

void _room_graph_node::RefreshOwnerLater() {
  // UpdateBounds would do nothing now, and enabling the update rebuilds every room.
  if (room_graph.auto_room_update_disabled) return;
  room_graph.rooms_to_update.Append(this);
  deferred_script_work_waiting = true;
}

void _room_graph_node::UpdateBounds() {
  if (room_graph.auto_room_update_disabled) return;
  ++room_bounds_updates;
  LoadMatrix(kPlacementStack, global);
  UpdateTransforms();
  dirty = 0;
  UpdateMirrorPlanes(this);
  UpdateRootShapes(this);

  bounds = {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f, -FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f};
  hull.planes.Free();

  _array<_vec4> points;
  for (int list : {MESH_LIST_PLAIN, MESH_LIST_MIRROR}) {
    for (_node2* n = mesh_lists[list].First(); n; n = mesh_lists[list].Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (mesh && mesh->descriptor) mesh->descriptor->AppendPositions(points, &mesh->global);
    }
  }
  _array<_node2*> markers;
  CollectDescendants(markers, true);
  for (const _node2* n : markers) points.Append({n->global.m[12], n->global.m[13], n->global.m[14], 1.0f});
  markers.Free();

  // Flat, collinear and coincident contents of any size give no hull, as a small flat set
  // does: qhull would only refuse them, at every edit.
  if (!IsCoplanar(points.data, points.count, kCoplanarTolerance)) {
    std::string failure;
    if (hull.planes.BuildConvexHull(points.count, points.data, sizeof(_vec4), kHullMergeCosine, &failure)) {
      hull_failure_logged = 0;
    } else if (!hull_failure_logged) {
      engine_log("%s", failure.c_str());
      hull_failure_logged = 1;
    }
  }
  points.Free();

  hull.Rebuild();
  hull.BuildIndexLists();
  bounds.AddPoints(hull.vertices.data, hull.vertices.count);

  shape_bounds = _aabb::Empty();
  _node_list& solids = shape_lists[SHAPE_LIST_SOLID];
  for (_node2* n = solids.First(); n; n = solids.Next(n)) {
    _aabb box;
    if (ShapeWorldBounds(AsShape(n), box)) shape_bounds.Merge(box);
  }
  // A room on its way into the graph is placed once it is in the list.
  if (room_graph.rooms.Contains(this)) room_graph.IndexRoom(this);
}

float _room_graph_node::DistanceToWall(const _room_graph_edge* connection) const {
  if (!connection) return 0.0f;
  const _vec3 from = Position();
  _vec3 exit;
  if (!hull.planes.FindExitPlane(exit, from, connection->Other(this)->Position())) return 0.0f;
  float d;
  DistanceVec3(d, from, exit);
  return d;
}

// ---- connections ----

_room_graph_edge::_room_graph_edge(_room_graph_node* room0, _room_graph_node* room1)
    : _class(CT_ROOM_CONNECTION, "") {
  rooms[0] = room0;
  rooms[1] = room1;
}

_room_graph_edge::~_room_graph_edge() {
  for (_room_graph_node* room : rooms)
    if (room) RemoveConnection(room->connections, this);
  room_graph.connections.Remove(this);
  ForgetInRenderLists(&portal);
  portal.Free();
}

void _room_graph_edge::CreatePortal() {
  _vec3 exit;
  const _vec3 p0 = rooms[0]->Position(), p1 = rooms[1]->Position();
  const uint32_t face0 = rooms[0]->hull.planes.FindExitPlane(exit, p0, p1);
  const uint32_t face1 = rooms[1]->hull.planes.FindExitPlane(exit, p1, p0);
  _array<_vec4> points0, points1;
  const _array<_vec4>* chosen = &points1;
  const float area1 = ExitFace(rooms[1], face1, points1);
  if (rooms[0]->hull.planes.count && rooms[1]->hull.planes.count) {
    const float area0 = ExitFace(rooms[0], face0, points0);
    // The larger face; on a tie the face of room 1. A missing face counts as no area.
    if (area1 < area0) chosen = &points0;
  } else {
    engine_log("!warning: CreatePortal fail - no convex hull.");
  }
  // A second enable replaces the polygon instead of appending the face again.
  portal.polygon.Clear();
  portal.clipped.Clear();
  if (chosen->count >= 3) {
    for (const _vec4& p : *chosen) portal.polygon.Append(p);
    ComputeTrianglePlane(portal.plane, Xyz(portal.polygon[0]), Xyz(portal.polygon[1]), Xyz(portal.polygon[2]));
  }
  points0.Free();
  points1.Free();
}

void _room_graph_edge::ClearPortal() {
  // Nothing may draw the old clipped polygon.
  ForgetInRenderLists(&portal);
  portal.Free();
}

float _room_graph_edge::GapLength() const {
  float d;
  DistanceVec3(d, rooms[0]->Position(), rooms[1]->Position());
  return d - rooms[0]->DistanceToWall(this) - rooms[1]->DistanceToWall(this);
}

void _portal::Free() {
  polygon.Free();
  clipped.Free();
}

// ---- the graph ----

_room_graph::_room_graph() {
  deferred_script_work_hooks.finish = [] { room_graph.UpdateWaitingRooms(); };
}

_room_graph::~_room_graph() {
  deferred_script_work_hooks.finish = nullptr;
  DeleteAllRooms();
  tetrahedra.Free();
  for (uint32_t i = 0; i < frusta_.count; ++i) frusta_[i].Free();
  frusta_.Free();
  for (auto& f : frontiers_) f.Free();
  for (auto& f : search_frontiers_) f.Free();
}

_room_graph_node* _room_graph::CreateRoom(const char* room_name, float x, float y, float z) {
  if (!room_name) room_name = "";
  if (room_name[0] && !IsInvalid(FindClassByName(room_name))) return nullptr;
  auto* room = new _room_graph_node(room_name);
  const _vec3 position = {x, y, z};
  room->SetPlacement(&position, nullptr);
  room->list_order = next_room_order_++;
  rooms.Append(room);
  // Something may be visible again: the empty-world error may be told once more.
  ForgetReports(this);
  room->UpdateBounds();
  return room;
}

void _room_graph::DeleteRoom(_room_graph_node* room) {
  // The destructor takes the room out of the graph with its connections and links.
  delete room;
}

void _room_graph::DeleteAllRooms() {
  while (_room_graph_node* room = rooms.First()) DeleteRoom(room);
  camera_room = nullptr;
}

_room_graph_edge* _room_graph::CreateRoomConnection(_room_graph_node* room0, _room_graph_node* room1) {
  if (!room0 || !room1 || room0 == room1) return nullptr;
  // The pair's connection is in both rooms' arrays: the shorter one is searched.
  const _room_graph_node* from = room0->connections.count <= room1->connections.count ? room0 : room1;
  const _room_graph_node* to = from == room0 ? room1 : room0;
  for (_room_graph_edge* c : from->connections) {
    ++connection_array_steps;
    if (c->Other(from) == to) return c;
  }
  auto* connection = new _room_graph_edge(room0, room1);
  connections.Append(connection);
  room0->connections.Append(connection);
  room1->connections.Append(connection);
  return connection;
}

void _room_graph::DeleteRoomConnection(_room_graph_edge* connection) { delete connection; }

void _room_graph::DeleteRoomConnectionBetween(const _room_graph_node* a, const _room_graph_node* b) {
  for (_room_graph_edge* c = connections.First(); c; c = connections.Next(c)) {
    if ((c->rooms[0] == a && c->rooms[1] == b) || (c->rooms[0] == b && c->rooms[1] == a)) {
      delete c;
      return;
    }
  }
}

void _room_graph::UpdateWaitingRooms() {
  while (_room_graph_node* room = rooms_to_update.First()) {
    rooms_to_update.Remove(room);
    room->UpdateBounds();
  }
}

void _room_graph::EnableAutoRoomUpdate() {
  if (!auto_room_update_disabled) return;
  auto_room_update_disabled = 0;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) room->UpdateBounds();
}

int32_t _room_graph::CountRooms() const {
  int32_t n = 0;
  for (const _room_graph_node* r = rooms.First(); r; r = rooms.Next(r)) ++n;
  return n;
}

int32_t _room_graph::CountRoomConnections() const {
  int32_t n = 0;
  for (const _room_graph_edge* c = connections.First(); c; c = connections.Next(c)) ++n;
  return n;
}

void _room_graph::WarnIfEmpty() const {
  if (!rooms.First() && !bsp_level) engine_log("!error: no rooms nor bsp.\n");
}

void _room_graph::CollectRoomPoints(_array<_vec3>& points, bool with_connections) const {
  for (const _room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    points.Append(room->Position());
    for (const _vec4& v : room->hull.vertices) points.Append(Xyz(v));
  }
  if (!with_connections) return;
  for (const _room_graph_edge* c = connections.First(); c; c = connections.Next(c)) {
    const _vec3 p0 = c->rooms[0]->Position(), p1 = c->rooms[1]->Position();
    _vec3 exit;
    // A room without a hull has no wall to mark.
    if (c->rooms[0]->hull.planes.FindExitPlane(exit, p0, p1)) points.Append(exit);
    if (c->rooms[1]->hull.planes.FindExitPlane(exit, p1, p0)) points.Append(exit);
  }
}

void _room_graph::CollectConnectionArrows(_array<_vec3>& lines) const {
  for (const _room_graph_edge* c = connections.First(); c; c = connections.Next(c)) {
    const _vec3 p0 = c->rooms[0]->Position(), p1 = c->rooms[1]->Position();
    _vec3 d, tip;
    SubVec3(d, p1, p0);
    MulAddVec3(tip, p0, d, 0.9f);
    const _vec3 low = {tip.x, tip.y, tip.z - 0.05f}, high = {tip.x, tip.y, tip.z + 0.05f};
    for (const _vec3& p : {p0, tip, p1, low, p1, high, low, high}) lines.Append(p);
  }
}

void _room_graph::CollectConnectionLines(_array<_vec3>& lines, _array<uint32_t>& ids) const {
  for (const _room_graph_edge* c = connections.First(); c; c = connections.Next(c)) {
    lines.Append(c->rooms[0]->Position());
    lines.Append(c->rooms[1]->Position());
    ids.Append(c->id);
    ids.Append(c->id);
  }
}
