// Moving objects (actors, the lights actors carry) are tied to the rooms their bounding
// spheres touch, so the world can tell which objects are near each other and which lie in the
// rooms the camera sees.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"
#include "world/object_grid.h"

class _class;
class _room_graph_node;
struct _influence;
struct _render_list;

enum _influence_kind : uint32_t {
  INFLUENCE_ACTOR = 1,
  INFLUENCE_LIGHT = 4,
};

// One per room the sphere touches.
struct _influence_link {
  _link room_link;  // in the room's influence list
  _room_graph_node* room = nullptr;
  _influence* influence = nullptr;
  uint32_t slot = 0;  // index in the room's influence_slots
  // Rises with every link made: within a room, the order of its influence list.
  uint64_t sequence = 0;
};

using _influence_list = _intrusive_list<_influence_link, &_influence_link::room_link>;

// An entry of a room's link array; both null once the link is gone.
struct _influence_slot {
  _influence_link* link;
  _influence* influence;  // the link's, read without going through the link
};

struct _bsp_cluster;

struct _bsp_node_list;

// One per BSP cluster the sphere touches; or, for a sphere that touches more clusters than
// kMaxBspClusterLinks, the one link by the node whose subtree holds all it touches.
struct _bsp_link {
  _link cluster_link;  // in the cluster's or the node's influence list
  _bsp_cluster* cluster = nullptr;  // null once the level that held the cluster is gone
  _bsp_node_list* node_list = nullptr;  // a node's link: its list, null once the level is gone
  int32_t node = -1;
  _influence* influence = nullptr;
  // Rises with every link made: a cluster's list holds the newest first.
  uint64_t sequence = 0;

  bool Held() const { return cluster || node_list; }
};

using _bsp_link_list = _intrusive_list<_bsp_link, &_bsp_link::cluster_link>;

// The links a BSP node holds.
struct _bsp_node_list {
  _bsp_link_list links;
};

// A sphere touching more clusters than this is linked once, by a node (as the game these
// levels come from caps an entity's cluster links).
constexpr uint32_t kMaxBspClusterLinks = 16;

struct _influence {
  _class* owner;  // the actor (kind 1) or the light (kind 4)
  _vec4 centre = {0.0f, 0.0f, 0.0f, 1.0f};
  float radius = 0.0f;
  uint32_t query_stamp = 0;      // latest near-object gathering that looked at it
  uint8_t active = 0;            // the owning actor is active
  uint32_t activation_stamp = 0;  // frame of the owner's latest activation
  uint32_t kind;
  _array<_influence_link*> room_links;
  // Latest visibility pass that listed the owner (each pass lists it once).
  uint32_t visible_stamp = 0;
  _array<_bsp_link*> bsp_links;
  // The BSP level counts its passes apart from the room graph, so its stamps live apart.
  uint32_t bsp_query_stamp = 0;
  uint32_t bsp_visible_stamp = 0;
  // Where an actor's sphere stands in influence_grid while it is linked.
  _grid_slot grid_slot;

  // Where an actor's influence stands among all of them (for searches by its owner's name).
  uint32_t actor_slot = UINT32_MAX;

  _influence(_class* owner, uint32_t kind);
  // Unlinks from every room and cluster.
  ~_influence();
  _influence(const _influence&) = delete;
  _influence& operator=(const _influence&) = delete;

  _vec3 Centre() const { return {centre.x, centre.y, centre.z}; }
};

// Whether the spheres of two influences overlap: their centre distance (DistanceVec3) is below
// the sum of their radii. The near-object walks ask this of every pair in a room, so the
// square root is taken only where the squared distance is too close to tell.
inline bool InfluencesOverlap(const _influence& a, const _influence& b) {
  const float limit = a.radius + b.radius;
  const float dx = a.centre.x - b.centre.x, dy = a.centre.y - b.centre.y, dz = a.centre.z - b.centre.z;
  const double squared = double(dx * dx + dy * dy + dz * dz);
  const double limit_squared = double(limit) * double(limit);
  // The float square root is within 1e-7 of the true one, the float sum within 4e-7 of the
  // true squared distance: outside a band of 1e-5 the comparison cannot turn out otherwise.
  if (limit > 0.0f && limit_squared < 1e30) {
    if (squared < limit_squared * (1.0 - 1e-5)) return true;
    if (squared > limit_squared * (1.0 + 1e-5)) return false;
  }
  float distance;
  DistanceVec3(distance, a.Centre(), b.Centre());
  return distance < limit;
}

// Every linked actor influence by where its sphere stands: the near-object gatherings of the
// rooms and of a BSP level find their candidates here.
extern _loose_grid<_influence> influence_grid;
// The next number of the rising sequence every room and cluster link gets when it is made.
uint64_t NextLinkSequence();
// Puts a linked actor influence where its sphere stands now, or takes an unlinked one out.
void PlaceInfluence(_influence* influence);

// Work of the object lookups, counted for tests: each grows with what the object touches.
struct _object_link_work {
  uint64_t room_link_tests = 0;    // rooms whose hull a room link looked at
  uint64_t room_lookup_tests = 0;  // rooms whose hull a lookup by position looked at
  uint64_t shape_room_tests = 0;   // rooms whose shape box a gathering looked at
  uint64_t gather_candidates = 0;  // influences a gathering looked at
  uint64_t bsp_link_leaves = 0;    // leaves a BSP link walk reached
  uint64_t name_search_steps = 0;  // influences a search by name looked at
};
extern _object_link_work object_link_work;

// The actor module lists an actor that a visibility pass sees (the actor, its meshes).
struct _influence_actor_hooks {
  void (*collect_visible)(_render_list& list, _class* owner) = nullptr;
};
extern _influence_actor_hooks influence_actor_hooks;

// Lists the influence's owner in a visibility pass: an actor through the hook, a light among
// the actor lights.
void ListVisibleInfluence(_render_list& list, _influence* influence);

// Lets lights of actors follow them through the rooms (fills the lights' hook record).
void InstallLightInfluenceHooks();
