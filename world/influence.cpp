// Object links of the room graph: which rooms a sphere touches, what lies near an object, the
// room at a point and the breadth-first searches over connections.
#include "world/influence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "scene/light.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

_influence_actor_hooks influence_actor_hooks;

namespace {

// False for an empty (inverted) box.
bool SphereTouchesBox(const _vec3& centre, float radius, const _aabb& box) {
  if (!(box.min_x <= box.max_x && box.min_y <= box.max_y && box.min_z <= box.max_z)) return false;
  const float dx = std::max({box.min_x - centre.x, 0.0f, centre.x - box.max_x});
  const float dy = std::max({box.min_y - centre.y, 0.0f, centre.y - box.max_y});
  const float dz = std::max({box.min_z - centre.z, 0.0f, centre.z - box.max_z});
  return dx * dx + dy * dy + dz * dz <= radius * radius;
}

}  // namespace

_influence::~_influence() {
  room_graph.UnlinkInfluence(this);
  room_links.Free();
  bsp_links.Free();
}

void _room_graph::LinkInfluence(_influence* influence) {
  if (!influence) return;
  UnlinkInfluence(influence);
  const _vec3 centre = influence->Centre();
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    // A room without hull planes holds nothing.
    if (!room->hull.planes.Contains(centre, influence->radius)) continue;
    auto* link = new _influence_link;
    link->room = room;
    link->influence = influence;
    influence->room_links.Append(link);
    room->AddInfluenceLink(link);
  }
  if (bsp_level) bsp_level->LinkInfluence(influence);
}

void _room_graph::UnlinkInfluence(_influence* influence) {
  if (!influence) return;
  for (_influence_link* link : influence->room_links) {
    if (link->room) link->room->RemoveInfluenceLink(link);
    delete link;
  }
  influence->room_links.Clear();
  // Also without a level: links left by a released level are freed here.
  _bsp_level::UnlinkInfluence(influence);
}

void _room_graph::CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence) {
  if (!influence) return;
  const uint32_t s = stamp;
  const _vec3 centre = influence->Centre();
  for (_influence_link* own : influence->room_links) {
    _room_graph_node* room = own->room;
    for (const _influence_slot& entry : room->influence_slots) {
      _influence* other = entry.influence;
      if (!other) continue;
      if (other->query_stamp == s) continue;
      other->query_stamp = s;
      if (other->kind != INFLUENCE_ACTOR) continue;
      // The asking actor finds itself as well.
      if (InfluencesOverlap(*influence, *other)) actors.Append(other->owner);
    }
    // A shape belongs to the one room it hangs under, and each room is linked once, so every
    // solid shape comes once per gathering.
    _node_list& solids = room->shape_lists[0];
    for (_node2* shape = solids.First(); shape; shape = solids.Next(shape)) shapes.Append(shape);
  }
  // The shapes of rooms the sphere reaches outside their hull (a floor-only or thin room under
  // the actor standing on it) are near as well.
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    if (!SphereTouchesBox(centre, influence->radius, room->shape_bounds)) continue;
    bool linked = false;
    for (const _influence_link* own : influence->room_links) linked = linked || own->room == room;
    if (linked) continue;
    _node_list& solids = room->shape_lists[0];
    for (_node2* shape = solids.First(); shape; shape = solids.Next(shape)) shapes.Append(shape);
  }
  ++stamp;
  if (bsp_level) bsp_level->CollectLinkedObjects(actors, shapes, influence);
}

_room_graph_node* _room_graph::FindRoom(const _vec3& point, bool by_hull, float distance, bool overlap_once) {
  _room_graph_node* found = nullptr;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    bool match;
    if (by_hull) {
      match = room->hull.planes.Contains(point, 0.0f);
    } else {
      float d;
      DistanceVec3(d, room->Position(), point);
      match = d < distance;
    }
    if (!match) continue;
    if (found && (!overlap_once || ReportOnce(room, "overlapping rooms"))) {
      std::printf("!warning: overlapping rooms: %s\n", room->name.text);
      std::fflush(stdout);
    }
    found = room;
  }
  return found;
}

_node2* _room_graph::SearchNearestNode(_room_graph_node* start, const _vec3& direction, const char* text) {
  if (!start) return nullptr;
  const uint32_t s = stamp;
  _array<_room_graph_node*>* current = &search_frontiers_[0];
  _array<_room_graph_node*>* next = &search_frontiers_[1];
  current->Clear();
  next->Clear();
  // The start room is never searched, also when a neighbour leads back to it.
  start->search_stamp = s;
  const _vec3 origin = start->Position();
  for (_room_graph_edge* c : start->connections) {
    _room_graph_node* neighbour = c->Other(start);
    _vec3 offset;
    SubVec3(offset, neighbour->Position(), origin);
    if (Dot(offset, direction) > 0.001f) current->Append(neighbour);
  }
  _array<_node2*> found;
  _node2* result = nullptr;
  while (current->count && !result) {
    for (_room_graph_node* room : *current) {
      if (room->search_stamp == s) continue;
      room->search_stamp = s;
      found.Clear();
      room->FindNodesByName(found, text ? text : "");
      if (found.count) {
        result = found[0];
        break;
      }
      for (_room_graph_edge* c : room->connections) next->Append(c->Other(room));
    }
    current->Clear();
    std::swap(current, next);
  }
  found.Free();
  ++stamp;
  return result;
}

_class* _room_graph::SearchNearestActor(_room_graph_node* start, const _vec3* direction, const char* text) {
  if (!start) return nullptr;
  const uint32_t s = stamp;
  _array<_room_graph_node*>* current = &search_frontiers_[0];
  _array<_room_graph_node*>* next = &search_frontiers_[1];
  current->Clear();
  next->Clear();
  if (direction) {
    const _vec3 origin = start->Position();
    for (_room_graph_edge* c : start->connections) {
      _room_graph_node* neighbour = c->Other(start);
      _vec3 offset;
      SubVec3(offset, neighbour->Position(), origin);
      if (Dot(offset, *direction) > 0.001f) current->Append(neighbour);
    }
  }
  current->Append(start);
  const char* wanted = text ? text : "";
  _class* result = nullptr;
  while (current->count && !result) {
    for (_room_graph_node* room : *current) {
      if (room->search_stamp == s) continue;
      room->search_stamp = s;
      for (_influence_link* link = room->influences.First(); link && !result; link = room->influences.Next(link)) {
        const _influence* influence = link->influence;
        if (influence->kind == INFLUENCE_ACTOR && influence->owner && std::strstr(influence->owner->name.text, wanted))
          result = influence->owner;
      }
      if (result) break;
      for (_room_graph_edge* c : room->connections) next->Append(c->Other(room));
    }
    current->Clear();
    std::swap(current, next);
  }
  ++stamp;
  return result;
}

namespace {

_influence* CreateLightInfluence(_light2* light) { return new _influence(light, INFLUENCE_LIGHT); }

void DestroyLightInfluence(_influence* influence) { delete influence; }

void UpdateLightInfluence(_influence* influence, const _vec3& centre, float radius) {
  influence->centre = {centre.x, centre.y, centre.z, 1.0f};
  influence->radius = radius;
  room_graph.LinkInfluence(influence);
}

}  // namespace

void InstallLightInfluenceHooks() {
  light_influence_hooks.create = CreateLightInfluence;
  light_influence_hooks.destroy = DestroyLightInfluence;
  light_influence_hooks.update = UpdateLightInfluence;
}
