// The room graph: convex rooms (each the root of a node tree) joined by connections, some of
// which carry a portal polygon through which one room sees the other. One global instance,
// room_graph, owns every room and connection and runs the per-frame visibility pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/convex.h"
#include "scene/node.h"
#include "world/influence.h"
#include "world/probes.h"

class _room_graph_edge;
struct _csg_run;
class _bsp_level;
struct _bsp_draw_counts;
class _gmaterial2;
class _mesh_descriptor;
struct _camera;
struct _render_list;
class _stream;

// The planar polygon of a connection through which its rooms see each other.
struct _portal {
  _array<_vec4> polygon;  // empty: the connection is no portal
  _plane plane = {0.0f, 0.0f, 0.0f, 0.0f};
  _array<_vec4> clipped;  // result of the latest Clip

  _portal() = default;
  _portal(const _portal&) = delete;
  _portal& operator=(const _portal&) = delete;
  ~_portal() { Free(); }

  // Replaces the clipped polygon by the polygon cut by every plane (inside = negative side).
  // No planes: the clipped polygon stays empty.
  void Clip(const _plane* planes, uint32_t count);
  // The frustum through the clipped portal as seen from eye: the portal plane (facing the eye)
  // and one plane per clipped edge. Empty when nothing of the portal is left.
  void BuildFrustum(_array<_plane>& out, const _vec3& eye, const _plane* planes, uint32_t count);
  void Free();
};

class _room_graph_node : public _root_node2 {
public:
  _link room_link;  // in room_graph.rooms
  _link update_link;  // in room_graph.rooms_to_update while a script edit waits for UpdateBounds
  _string type_text;
  _convex hull;
  int32_t sky_id = -1;
  _array<_room_graph_edge*> connections;  // in attachment order
  _aabb bounds;
  uint32_t search_stamp = 0;
  // A search by name that looks through the matching actors rather than the room's list: the
  // stamp of that search, and the first matching link of the room.
  uint32_t match_stamp = 0;
  _influence_link* match = nullptr;
  // Stamp of the latest visibility pass that collected the room (each pass collects it once).
  uint32_t visible_stamp = 0;
  _influence_list influences;
  // The same links in the same order, side by side, for the near-object walk that every active
  // actor makes (a list walk would wait on each link in turn); removed links leave a null
  // until the array is compacted.
  std::vector<_influence_slot> influence_slots;
  uint32_t influence_holes = 0;
  float corridor_length = 0.0f;
  _envprobe* envprobe = nullptr;  // given by AssignEnvprobes; cleared when the probe goes
  uint32_t envprobe_slot = 0;     // its place among the probe's holders
  // A hull that qhull refused is logged once, then again only after a hull was built.
  uint8_t hull_failure_logged = 0;
  // Box of the solid shapes' static bodies (empty without any). An actor whose sphere touches
  // it keeps them in the physics world even where it touches no hull: a floor-only room has
  // none, and a thin one lies below what stands on it.
  _aabb shape_bounds = _aabb::Empty();

  // Object lookups (world/influence.cpp). The room's place in the graph's list (rooms are
  // appended, so creation order is list order), its places in the room grids, and the box its
  // hull holds for a tolerance t: per direction (+x, -x, +y, -y, +z, -z) reach_base + t *
  // reach_slope, proven from the hull's planes.
  uint64_t list_order = 0;
  _grid_slot hull_slot;
  _grid_slot shape_slot;
  _link unindexed_link;  // in the graph's list of hulls the grid cannot place
  float reach_base[6] = {};
  float reach_slope[6] = {};
  // The latest gathering that was linked into the room, and the room's index in its links.
  uint32_t gather_stamp = 0;
  uint32_t gather_index = 0;

  explicit _room_graph_node(const char* name);
  // Leaves the graph: its connections are deleted, its influence links detached, and no
  // render list nor the camera room keeps pointing at it.
  ~_room_graph_node() override;

  void WriteScript(_stream* out) override;
  void RefreshOwner() override { UpdateBounds(); }
  // Queued: a script loop of node edits rebuilds the hull once, when the deferred script work
  // is finished (before anything else runs).
  void RefreshOwnerLater() override;
  // Links and unlinks an influence link at the end of / anywhere in both lists.
  void AddInfluenceLink(_influence_link* link);
  void RemoveInfluenceLink(_influence_link* link);

  // Transforms, mirror planes, hull and bounds from the room's contents; nothing while the
  // automatic update is disabled.
  void UpdateBounds();

  _vec3 Position() const { return {global.m[12], global.m[13], global.m[14]}; }
  const char* GetTypeText() const { return type_text.text; }
  uint32_t GetConnectionCount() const { return connections.count; }

  // Distance from the room's position to where the line towards the other room of the
  // connection leaves the hull; 0 when it leaves through no face (no hull).
  float DistanceToWall(const _room_graph_edge* connection) const;

  // The room's share of a visibility pass. The room itself, its sky, meshes, mirrors and lights
  // are taken once per pass; linked influences inside the planes are taken on every call until
  // each is in (once per pass).
  void CollectVisible(_render_list& list, const _plane* planes, uint32_t count, uint32_t stamp);

  // Construction kits (world/room_kits.cpp): a new room in the gap of a connection of this
  // room, joined to both ends by two new connections that replace the old one in the rooms'
  // arrays; the caller links the connections and deletes the old one.
  _room_graph_node* SplitConnection(_room_graph_edge* connection, _room_graph_edge*& to_new, _room_graph_edge*& from_new);
  // Conversions (world/room_csg.cpp): a box-mapped convex mesh from the plain nodes, and a
  // Bezier surface from the 5 x 5 grid of nodes "<room>#<i>_<j>", under "data://meshes/<room>".
  void ExportConvexMesh(bool flag, const float scales[6], _gmaterial2* const materials[3]);
  void ExportBezierMesh(bool flag, const float scales[6], uint32_t columns, uint32_t rows, _gmaterial2* material);
};

class _room_graph_edge : public _class {
public:
  _link connection_link;  // in room_graph.connections
  _room_graph_node* rooms[2] = {nullptr, nullptr};
  _portal portal;
  uint32_t visit_stamp = 0;
  // Stamp of the latest pass that put the portal in a render list (each pass lists it once).
  uint32_t listed_stamp = 0;

  _room_graph_edge(_room_graph_node* room0, _room_graph_node* room1);
  ~_room_graph_edge() override;

  void WriteScript(_stream* out) override;

  _room_graph_node* Other(const _room_graph_node* room) const { return rooms[0] == room ? rooms[1] : rooms[0]; }
  bool IsPortal() const { return portal.polygon.count != 0; }

  // Makes the portal from the larger of the two hull faces that the line between the rooms'
  // positions leaves through; replaces an earlier polygon. Empty when there is no face to take.
  void CreatePortal();
  void ClearPortal();
  // Free space between the two hulls along the line between the rooms' positions.
  float GapLength() const;
};

using _room_list = _intrusive_list<_room_graph_node, &_room_graph_node::room_link>;
using _room_update_list = _intrusive_list<_room_graph_node, &_room_graph_node::update_link>;
using _connection_list = _intrusive_list<_room_graph_edge, &_room_graph_edge::connection_link>;
using _unindexed_room_list = _intrusive_list<_room_graph_node, &_room_graph_node::unindexed_link>;

// Portal traversal stops after this many generations of rooms or frusta per pass.
constexpr uint32_t kMaxPortalDepth = 64;
constexpr uint32_t kMaxPortalFrusta = 4096;

class _room_graph {
public:
  _room_list rooms;
  _connection_list connections;
  _room_graph_node* camera_room = nullptr;  // room of the eye in the latest pass
  _bsp_level* bsp_level = nullptr;          // set by the BSP loaders
  uint32_t stamp = 1;
  uint8_t auto_room_update_disabled = 0;
  uint8_t room_kit_created = 0;  // the second room kit build of AutofabricateRooms ran
  // Corridor segments the current furnishing call may still lay (each is three mesh nodes); a
  // piece chosen outside AutofabricateRooms and Corridorize is a call of its own.
  uint32_t corridor_segments_left = 0;
  uint8_t furnishing = 0;

  // Probes (world/probes.cpp), in creation order, and their capture queues.
  _lightprobe_list lightprobes;
  _envprobe_list envprobes;
  _lightprobe_queue lightprobe_queue;
  _envprobe_queue envprobe_queue;
  uint8_t lightprobe_rebuild = 0;
  uint8_t envprobe_changed = 0;
  _array<_lightprobe_tetrahedron> tetrahedra;
  _lightprobe_index tetrahedra_index;  // kept by world/probes.cpp with the tetrahedra

  // Rooms whose UpdateBounds a script edit left for later, each once.
  _room_update_list rooms_to_update;

  _room_graph();
  _room_graph(const _room_graph&) = delete;
  _room_graph& operator=(const _room_graph&) = delete;
  ~_room_graph();

  // Null when the name is taken.
  _room_graph_node* CreateRoom(const char* name, float x, float y, float z);
  void DeleteRoom(_room_graph_node* room);
  // Every room goes, and with the rooms every connection.
  void DeleteAllRooms();
  // The existing connection of the pair (either order), or a new one; null for a room with
  // itself or a missing room.
  _room_graph_edge* CreateRoomConnection(_room_graph_node* room0, _room_graph_node* room1);
  void DeleteRoomConnection(_room_graph_edge* connection);
  void DeleteRoomConnectionBetween(const _room_graph_node* a, const _room_graph_node* b);

  void DisableAutoRoomUpdate() { auto_room_update_disabled = 1; }
  // The UpdateBounds that script edits left for later.
  void UpdateWaitingRooms();
  // Rebuilds every room once when the update was disabled.
  void EnableAutoRoomUpdate();

  int32_t CountRooms() const;
  int32_t CountRoomConnections() const;
  int32_t CountLightprobes() const { return static_cast<int32_t>(lightprobes.Count()); }
  int32_t CountActiveLightprobes() const { return static_cast<int32_t>(lightprobe_queue.Count()); }
  int32_t CountEnvprobes() const { return static_cast<int32_t>(envprobes.Count()); }
  int32_t CountActiveEnvprobes() const { return static_cast<int32_t>(envprobe_queue.Count()); }

  // Light probes (world/probes.cpp).
  _lightprobe* CreateLightprobe();
  // More than 4 probes: the tetrahedra are rebuilt at the next update.
  void SetLightprobePosition(_lightprobe* probe, float x, float y, float z);
  // Face 0..5; alpha stays.
  void SetLightprobeColor(_lightprobe* probe, int32_t face, float r, float g, float b);
  void ActivateLightprobe(_lightprobe* probe);
  // The tetrahedra using the probe go with it.
  void DeleteLightprobe(_lightprobe* probe);
  void DeleteLightprobes();
  // TetGen over the checked positions; a set it cannot take leaves no tetrahedra.
  void BuildLightprobeTetrahedra();
  // The default cube, replaced by the interpolation of the tetrahedron holding the point
  // (the hint first); returns that tetrahedron or null.
  const _lightprobe_tetrahedron* GetAmbientCube(const _lightprobe_tetrahedron* hint, _vec4 cube[6],
                                                const _vec3& point) const;
  // One step: rebuild when asked, capture the last queued probe, write
  // "data://lightprobes.lua" after the last one.
  void UpdateLightprobes();
  void RecreateLightprobesFromRooms(bool with_lights);
  void RecreateLightprobesFromNavmesh(bool with_lights, float height);

  // Environment probes (world/probes.cpp). Null when the name is taken or empty.
  _envprobe* CreateEnvprobe(const char* name);
  void SetEnvprobePosition(_envprobe* probe, float x, float y, float z);
  void SetEnvprobeSpecular(_envprobe* probe, const _vec3& color, const _vec3& direction);
  void ActivateEnvprobe(_envprobe* probe);
  // Rooms pointing at the probe lose it.
  void DeleteEnvprobe(_envprobe* probe);
  // Gives the room its probe (or none), kept among the probe's holders.
  void SetRoomEnvprobe(_room_graph_node* room, _envprobe* probe);
  void DeleteEnvprobes();
  // One step: assign probes to rooms when they changed, capture, save and analyse the last
  // queued probe.
  void UpdateEnvprobes();

  // Environment capture (world/environment_capture.cpp). The six faces at the position into a
  // float cube map; ambient gets each face's mean colour (+X, -X, +Y, -Y, +Z, -Z); slot keeps
  // the cube map (replacing the texture there). False, with nothing written, when the capture
  // framebuffer is incomplete.
  bool CaptureEnvironment(_vec4* ambient, unsigned int* slot, const _vec3& position, int size);
  void RenderCaptureFace(const _vec3& position, int face);
  // Every room takes the probe inside it or floods from its neighbours.
  void AssignEnvprobes();
  // "!error: no rooms nor bsp.\n" when there is nothing to see.
  void WarnIfEmpty() const;

  // Object links (world/influence.cpp).
  // Puts the room where its hull and its shapes stand in the room grids (after UpdateBounds),
  // or takes it out of them (a room that goes).
  void IndexRoom(_room_graph_node* room);
  void ForgetRoom(_room_graph_node* room);
  void LinkInfluence(_influence* influence);
  void UnlinkInfluence(_influence* influence);
  // Owners of linked kind-1 influences whose spheres overlap the given one, and the solid
  // shapes of its rooms, each once.
  void CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence);
  // The last room whose hull holds the point; further matches are reported on standard output.
  _room_graph_node* RoomAt(const _vec3& point) { return FindRoom(point, true, 0.0f, false); }
  // The last room whose position is nearer than distance to the point.
  _room_graph_node* RoomNear(const _vec3& point, float distance) { return FindRoom(point, false, distance, false); }
  // Breadth-first over connections from the start room's neighbours in the direction.
  _node2* SearchNearestNode(_room_graph_node* start, const _vec3& direction, const char* text);
  // The owner of the first kind-1 influence whose name holds the text, breadth-first from the
  // start room (and from its neighbours in the direction, when given, first).
  _class* SearchNearestActor(_room_graph_node* start, const _vec3* direction, const char* text);

  // Releases the level loaded before, then loads the file as RBSP or else as IBSP (world/bsp_load.cpp).
  void LoadBSP(const char* path, float scale);
  // Deletes the BSP level with everything it made that nothing else uses (materials with their
  // pictures, skies, descriptors).
  void ReleaseBSP();
  // Opens or closes (reference counted) the portal between two areas of the level.
  void SetBSPAreaPortalState(int32_t area0, int32_t area1, bool open);
  // Draws the list's level faces of one pass (world/bsp_render.cpp); the opaque pass first
  // rebuilds the buckets, which the translucent pass of the same list then draws. with_mirror
  // _faces: the portal faces showing mirror views are drawn too. Nothing without a level.
  _bsp_draw_counts RenderBSP(const _render_list& list, const _camera& camera, bool translucent, bool with_mirror_faces);

  // Visibility (world/room_visibility.cpp).
  void ComputeVisibility(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye);

  // Debug geometry.
  void CollectRoomPoints(_array<_vec3>& points, bool with_connections) const;
  void CollectConnectionArrows(_array<_vec3>& lines) const;
  void CollectConnectionLines(_array<_vec3>& lines, _array<uint32_t>& ids) const;

  // Rebuilds the navigation mesh from the rooms' meshes and the loaded level (world/navigation.cpp).
  void UpdateNavigationMesh();

  // Bakes the vertex lightmaps of every room mesh (world/radiosity.cpp), then every room mesh
  // loads them.
  void BakeLightmaps();

  // Save lines: "ImportMesh" for every model file a room's meshes come from, and the CSG
  // mappings.
  void WriteMeshImports(_stream* out) const;

  // Construction kits (world/room_kits.cpp).
  void CreateRoomKit();
  void CreatePropKit();
  // The room kit once more on the first call, then a piece for every room without children.
  void AutofabricateRooms();
  void ChooseRoomPiece(_room_graph_node* room);
  // flag not 0: a portal on every connection; 0: on the open sides of junction pieces.
  void AutofabricatePortals(int32_t flag);
  // A corridor room in the gap of every connection whose rooms lie apart.
  void Corridorize();
  // Null when the name is taken.
  _room_graph_node* CreateEmptyCubeRoom(const char* name, float half_size, bool walls);

  // Room CSG and conversions (world/room_csg.cpp).
  void MapCSGMeshDescriptor(_mesh_descriptor* first, _mesh_descriptor* second);
  void RunRoomCSG();
  // Cuts a's plain meshes by b's hull; true when some mesh was cut.
  bool ClipRoomMeshes(_room_graph_node* a, _room_graph_node* b);
  void RoomsTrimeshifier();

private:
  friend class _room_graph_node;
  // The same within one cut of all rooms, which keeps what it cut for the end.
  bool ClipRoomMeshes(_room_graph_node* a, _room_graph_node* b, _csg_run& run);
  // By hull (the point inside) or by position (nearer than distance). overlap_once: the
  // per-frame lookup reports each overlapping room once, not every frame.
  _room_graph_node* FindRoom(const _vec3& point, bool by_hull, float distance, bool overlap_once);
  void TraversePortals(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye);
  void CollectAllRoomsInFrustum(_render_list& list, const _plane* planes, uint32_t count);
  void ListPortal(_render_list& list, _room_graph_edge* connection);
  uint32_t NewFrustum();
  // Unlinks and deletes the probe; the caller has cleared the rooms that kept it.
  void DropEnvprobe(_envprobe* probe);

  struct _frontier_entry {
    _room_graph_node* room;
    uint32_t frustum;
  };
  // Visibility scratch, reused from pass to pass.
  _array<_array<_plane>> frusta_;
  uint32_t frustum_count_ = 0;
  _array<_frontier_entry> frontiers_[2];
  _array<_room_graph_node*> search_frontiers_[2];
  // Actor influences whose owner's name holds a text, for the latest few texts searched; kept
  // while no actor influence comes or goes and no root is renamed.
  struct _name_matches {
    std::string text;
    uint64_t generation = UINT64_MAX;
    std::vector<_influence*> found;
  };
  std::vector<_name_matches> name_matches_;
  uint32_t next_name_matches_ = 0;
  const std::vector<_influence*>& NameMatches(const char* text);

  // Object lookups (world/influence.cpp): rooms by the box of their hull and by the box of
  // their solid shapes, the hulls no box is proven for, and the largest reach_slope placed.
  _loose_grid<_room_graph_node> hull_grid_;
  _loose_grid<_room_graph_node> shape_grid_;
  _unindexed_room_list unindexed_rooms_;
  float reach_slope_max_ = 1.0f;
  uint64_t next_room_order_ = 0;
  // Rooms that a lookup keeps, sorted into list order.
  _array<_room_graph_node*> found_rooms_;
  // Hull rooms that hold the point (or the sphere), in list order.
  void FindHullRooms(_array<_room_graph_node*>& out, const _vec3& point, float tolerance, uint64_t& tests);
  // Rooms whose shape box the sphere touches, in list order.
  void FindShapeRooms(_array<_room_graph_node*>& out, const _vec3& centre, float radius);
};

extern _room_graph room_graph;
// For tests that count the work: connections looked at while joining or parting two rooms.
extern uint64_t connection_array_steps;
// For tests that count the work: hull rebuilds of UpdateBounds (those the switch lets run).
extern uint64_t room_bounds_updates;

// Frame steps of the rooms for Simulate: the main list cleared (sky -1) and filled through the
// camera's frustum from its position; then, unless u[16] is set (which empties the mirror
// array), the view of each of the first kMirrorTargetCount visible mirrors (those the frame
// draws) is set up, its list cleared and filled through the mirror camera's frustum from the
// main camera's position; the lists of the others are only cleared.
void ComputeMainVisibility(_render_list& list, const _camera& camera);
void ComputeMirrorVisibility(_render_list& list, const _camera& camera);
// Mirror views computed so far, for tests that count a frame's work.
extern uint64_t mirror_views_computed;
// Both of the above, in that order.
void UpdateRoomVisibility(_render_list& list, const _camera& camera);
