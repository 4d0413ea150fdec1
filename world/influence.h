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
};

using _influence_list = _intrusive_list<_influence_link, &_influence_link::room_link>;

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
