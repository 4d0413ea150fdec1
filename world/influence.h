// Moving objects (actors, the lights actors carry) are tied to the rooms their bounding
// spheres touch, so the world can tell which objects are near each other and which lie in the
// rooms the camera sees.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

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
};

using _influence_list = _intrusive_list<_influence_link, &_influence_link::room_link>;

// An entry of a room's link array; both null once the link is gone.
struct _influence_slot {
  _influence_link* link;
  _influence* influence;  // the link's, read without going through the link
};

struct _bsp_cluster;

// One per BSP cluster the sphere touches.
struct _bsp_link {
  _link cluster_link;  // in the cluster's influence list
  _bsp_cluster* cluster = nullptr;  // null once the level that held the cluster is gone
  _influence* influence = nullptr;
};

using _bsp_link_list = _intrusive_list<_bsp_link, &_bsp_link::cluster_link>;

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

  _influence(_class* owner, uint32_t kind) : owner(owner), kind(kind) {}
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
