// Object links of the room graph: which rooms a sphere touches, what lies near an object, the
// room at a point and the breadth-first searches over connections.
#include "world/influence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "scene/light.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

_influence_actor_hooks influence_actor_hooks;
_loose_grid<_influence> influence_grid;
_object_link_work object_link_work;

namespace {

// Rises with every link made, rooms and clusters alike.
uint64_t link_sequence = 0;

// Every actor influence, for searches by the owner's name; rises with each that comes or goes.
_array<_influence*> actor_influences;
uint64_t actor_influence_changes = 0;

// False for an empty (inverted) box.
bool SphereTouchesBox(const _vec3& centre, float radius, const _aabb& box) {
  if (!(box.min_x <= box.max_x && box.min_y <= box.max_y && box.min_z <= box.max_z)) return false;
  const float dx = std::max({box.min_x - centre.x, 0.0f, centre.x - box.max_x});
  const float dy = std::max({box.min_y - centre.y, 0.0f, centre.y - box.max_y});
  const float dz = std::max({box.min_z - centre.z, 0.0f, centre.z - box.max_z});
  return dx * dx + dy * dy + dz * dz <= radius * radius;
}

bool Finite(const _vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float Coordinate(const _vec4& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Room grid entries: cubes around a box's middle, of its largest half size plus the margin.
void PlaceBox(_loose_grid<_room_graph_node>& grid, _room_graph_node* room, _grid_slot& slot, const _vec3& low,
              const _vec3& high, float margin) {
  const _vec3 middle = {0.5f * (low.x + high.x), 0.5f * (low.y + high.y), 0.5f * (low.z + high.z)};
  const float half = 0.5f * std::max({high.x - low.x, high.y - low.y, high.z - low.z}) + margin;
  grid.Place(room, slot, middle, half);
}

// Proves, for each direction e of the six axis directions, how far the hull reaches along e
// when every plane is moved out by a tolerance t: at the hull's corner furthest along e, the
// planes that meet there give e as a sum of their normals with weights y >= 0, and then every
// point x with dot(n, x) + d <= t for all planes has dot(e, x) <= sum(y (t - d)). The weights
// with the least sum are kept. False when some direction has no such proof (the hull is then
// tested by every lookup).
bool ComputeReach(const _convex& hull, float base[6], float slope[6]) {
  const uint32_t plane_count = std::min(hull.planes.count, kMaxConvexPlanes);
  if (plane_count == 0 || hull.vertices.count == 0) return false;
  for (int direction = 0; direction < 6; ++direction) {
    const int axis = direction / 2;
    const double sign = direction % 2 ? -1.0 : 1.0;
    double e[3] = {0.0, 0.0, 0.0};
    e[axis] = sign;
    uint32_t corner = 0;
    double furthest = -HUGE_VAL;
    for (uint32_t i = 0; i < hull.vertices.count; ++i) {
      const double v = sign * Coordinate(hull.vertices[i], axis);
      if (v > furthest) {
        furthest = v;
        corner = i;
      }
    }
    if (!std::isfinite(furthest)) return false;
    constexpr uint32_t kMaxMeeting = 16;
    uint32_t meeting[kMaxMeeting];
    uint32_t meeting_count = 0;
    for (uint32_t p = 0; p < plane_count && meeting_count < kMaxMeeting; ++p)
      for (uint16_t index : hull.faces[p])
        if (index == corner) {
          meeting[meeting_count++] = p;
          break;
        }
    double best_slope = HUGE_VAL, best_base = 0.0;
    auto normal = [&](uint32_t p, double n[3]) {
      const _plane& q = hull.planes.planes[p];
      n[0] = q.a;
      n[1] = q.b;
      n[2] = q.c;
    };
    // Weights for the chosen planes: kept when they are not negative and give e back.
    auto consider = [&](const uint32_t* planes, const double* y, int n) {
      double residual[3] = {-e[0], -e[1], -e[2]};
      double sum = 0.0, at = 0.0;
      for (int k = 0; k < n; ++k) {
        if (!(y[k] >= 0.0) || !std::isfinite(y[k])) return;
        double nk[3];
        normal(planes[k], nk);
        for (int a = 0; a < 3; ++a) residual[a] += y[k] * nk[a];
        sum += y[k];
        at -= y[k] * double(hull.planes.planes[planes[k]].d);
      }
      if (residual[0] * residual[0] + residual[1] * residual[1] + residual[2] * residual[2] > 1e-14) return;
      if (sum < best_slope) {
        best_slope = sum;
        best_base = at;
      }
    };
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (uint32_t i = 0; i < meeting_count; ++i) {
      double a[3];
      normal(meeting[i], a);
      const double aa = dot(a, a);
      if (aa > 0.0) {
        const double y = dot(a, e) / aa;
        consider(&meeting[i], &y, 1);
      }
      for (uint32_t j = i + 1; j < meeting_count; ++j) {
        double b[3];
        normal(meeting[j], b);
        const double ab = dot(a, b), bb = dot(b, b), ae = dot(a, e), be = dot(b, e);
        const double det = aa * bb - ab * ab;
        if (std::fabs(det) > 1e-12) {
          const uint32_t pair[2] = {meeting[i], meeting[j]};
          const double y[2] = {(ae * bb - be * ab) / det, (be * aa - ae * ab) / det};
          consider(pair, y, 2);
        }
        for (uint32_t k = j + 1; k < meeting_count; ++k) {
          double c[3];
          normal(meeting[k], c);
          const double bc[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
          const double ca[3] = {c[1] * a[2] - c[2] * a[1], c[2] * a[0] - c[0] * a[2], c[0] * a[1] - c[1] * a[0]};
          const double abx[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
          const double volume = dot(a, bc);
          if (std::fabs(volume) < 1e-9) continue;
          const uint32_t triple[3] = {meeting[i], meeting[j], meeting[k]};
          const double y[3] = {dot(e, bc) / volume, dot(e, ca) / volume, dot(e, abx) / volume};
          consider(triple, y, 3);
        }
      }
    }
    if (!(best_slope < HUGE_VAL) || !std::isfinite(best_base) || best_slope > 1e6) return false;
    base[direction] = float(best_base);
    slope[direction] = float(best_slope);
  }
  return true;
}

// What float rounding may add to a proven reach.
float ReachMargin(const _room_graph_node* room, float tolerance) {
  float largest = 0.0f;
  for (int d = 0; d < 6; ++d)
    largest = std::max(largest, std::fabs(room->reach_base[d]) + tolerance * room->reach_slope[d]);
  return 1e-3f * (1.0f + largest);
}

// The proven box of the hull moved out by the tolerance holds the point.
bool InReach(const _room_graph_node* room, const _vec3& point, float tolerance) {
  const float margin = ReachMargin(room, tolerance);
  const float p[3] = {point.x, point.y, point.z};
  for (int axis = 0; axis < 3; ++axis) {
    const float high = room->reach_base[2 * axis] + tolerance * room->reach_slope[2 * axis] + margin;
    const float low = -(room->reach_base[2 * axis + 1] + tolerance * room->reach_slope[2 * axis + 1]) - margin;
    if (!(p[axis] <= high && p[axis] >= low)) return false;
  }
  return true;
}

void SortByListOrder(_array<_room_graph_node*>& rooms) {
  std::sort(rooms.begin(), rooms.end(),
            [](const _room_graph_node* a, const _room_graph_node* b) { return a->list_order < b->list_order; });
}

// Actors a gathering found, with what orders them as the old walks over the lists did.
struct _found_actor {
  uint32_t list;   // the asking influence's link whose room or cluster lists it first
  uint64_t order;  // its place in that list
  _class* owner;
};
_array<_found_actor> found_actors;

void AppendInListOrder(_array<_class*>& actors) {
  std::sort(found_actors.begin(), found_actors.end(), [](const _found_actor& a, const _found_actor& b) {
    return a.list != b.list ? a.list < b.list : a.order < b.order;
  });
  for (const _found_actor& f : found_actors) actors.Append(f.owner);
  found_actors.Clear();
}

// Removes the influence's room links from their rooms; the records stay for the next link.
void DetachRoomLinks(_influence* influence) {
  for (_influence_link* link : influence->room_links)
    if (link->room) link->room->RemoveInfluenceLink(link);
}

void FreeRoomLinks(_influence* influence, uint32_t from) {
  for (uint32_t i = from; i < influence->room_links.count; ++i) delete influence->room_links[i];
  influence->room_links.count = std::min(influence->room_links.count, from);
}

}  // namespace

uint64_t NextLinkSequence() { return ++link_sequence; }

void PlaceInfluence(_influence* influence) {
  if (!influence) return;
  if (influence->kind != INFLUENCE_ACTOR || (influence->room_links.count == 0 && influence->bsp_links.count == 0)) {
    influence_grid.Remove(influence->grid_slot);
    return;
  }
  influence_grid.Place(influence, influence->grid_slot, influence->Centre(), std::max(influence->radius, 0.0f));
}

_influence::_influence(_class* owner, uint32_t kind) : owner(owner), kind(kind) {
  if (kind != INFLUENCE_ACTOR) return;
  actor_slot = actor_influences.count;
  actor_influences.Append(this);
  ++actor_influence_changes;
}

_influence::~_influence() {
  if (actor_slot < actor_influences.count && actor_influences[actor_slot] == this) {
    _influence* last = actor_influences[actor_influences.count - 1];
    actor_influences[actor_slot] = last;
    last->actor_slot = actor_slot;
    --actor_influences.count;
    ++actor_influence_changes;
  }
  room_graph.UnlinkInfluence(this);
  influence_grid.Remove(grid_slot);
  room_links.Free();
  bsp_links.Free();
}

void _room_graph::IndexRoom(_room_graph_node* room) {
  if (!room) return;
  unindexed_rooms_.Remove(room);
  if (room->hull.planes.count == 0) {
    // Holds nothing: no lookup can find it.
    hull_grid_.Remove(room->hull_slot);
  } else if (ComputeReach(room->hull, room->reach_base, room->reach_slope)) {
    const _vec3 high = {room->reach_base[0], room->reach_base[2], room->reach_base[4]};
    const _vec3 low = {-room->reach_base[1], -room->reach_base[3], -room->reach_base[5]};
    PlaceBox(hull_grid_, room, room->hull_slot, low, high, ReachMargin(room, 0.0f));
    for (float s : room->reach_slope) reach_slope_max_ = std::max(reach_slope_max_, s);
  } else {
    hull_grid_.Remove(room->hull_slot);
    unindexed_rooms_.Append(room);
  }
  const _aabb& b = room->shape_bounds;
  if (b.min_x <= b.max_x && b.min_y <= b.max_y && b.min_z <= b.max_z) {
    const _vec3 low = {b.min_x, b.min_y, b.min_z}, high = {b.max_x, b.max_y, b.max_z};
    if (Finite(low) && Finite(high)) {
      PlaceBox(shape_grid_, room, room->shape_slot, low, high, 0.0f);
    } else {
      // Not finite: the grid keeps it among what every query meets.
      shape_grid_.Place(room, room->shape_slot, {NAN, NAN, NAN}, 0.0f);
    }
  } else {
    shape_grid_.Remove(room->shape_slot);
  }
}

void _room_graph::ForgetRoom(_room_graph_node* room) {
  if (!room) return;
  hull_grid_.Remove(room->hull_slot);
  shape_grid_.Remove(room->shape_slot);
  unindexed_rooms_.Remove(room);
}

void _room_graph::FindHullRooms(_array<_room_graph_node*>& out, const _vec3& point, float tolerance, uint64_t& tests) {
  out.Clear();
  const float reach = std::max(tolerance, 0.0f) * reach_slope_max_;
  const float slack = 1e-3f * (1.0f + std::max({std::fabs(point.x), std::fabs(point.y), std::fabs(point.z)}) + reach);
  const _vec3 low = {point.x - reach - slack, point.y - reach - slack, point.z - reach - slack};
  const _vec3 high = {point.x + reach + slack, point.y + reach + slack, point.z + reach + slack};
  hull_grid_.Query(low, high, [&](_room_graph_node* room) {
    if (!InReach(room, point, tolerance)) return;
    ++tests;
    if (room->hull.planes.Contains(point, tolerance)) out.Append(room);
  });
  for (_room_graph_node* room = unindexed_rooms_.First(); room; room = unindexed_rooms_.Next(room)) {
    ++tests;
    if (room->hull.planes.Contains(point, tolerance)) out.Append(room);
  }
  SortByListOrder(out);
}

void _room_graph::FindShapeRooms(_array<_room_graph_node*>& out, const _vec3& centre, float radius) {
  out.Clear();
  const float reach = std::fabs(radius);
  if (!Finite(centre) || !std::isfinite(reach)) {
    for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
      ++object_link_work.shape_room_tests;
      if (SphereTouchesBox(centre, radius, room->shape_bounds)) out.Append(room);
    }
    return;
  }
  shape_grid_.Query({centre.x - reach, centre.y - reach, centre.z - reach},
                    {centre.x + reach, centre.y + reach, centre.z + reach}, [&](_room_graph_node* room) {
                      ++object_link_work.shape_room_tests;
                      if (SphereTouchesBox(centre, radius, room->shape_bounds)) out.Append(room);
                    });
  SortByListOrder(out);
}

void _room_graph::LinkInfluence(_influence* influence) {
  if (!influence) return;
  DetachRoomLinks(influence);
  const _vec3 centre = influence->Centre();
  const float radius = influence->radius;
  _array<_room_graph_node*>& found = found_rooms_;
  found.Clear();
  if (Finite(centre) && std::isfinite(radius)) {
    FindHullRooms(found, centre, radius, object_link_work.room_link_tests);
  } else {
    // A tolerance or a point that is not a number passes every plane test: the rooms are
    // taken as the plain rule takes them.
    for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
      ++object_link_work.room_link_tests;
      if (room->hull.planes.Contains(centre, radius)) found.Append(room);
    }
  }
  // The records of the last link serve again; a room without hull planes holds nothing.
  const uint32_t reused = std::min(influence->room_links.count, found.count);
  FreeRoomLinks(influence, found.count);
  for (uint32_t i = 0; i < found.count; ++i) {
    _influence_link* link = i < reused ? influence->room_links[i] : new _influence_link;
    link->room = found[i];
    link->influence = influence;
    link->sequence = NextLinkSequence();
    if (i >= reused) influence->room_links.Append(link);
    found[i]->AddInfluenceLink(link);
  }
  if (bsp_level) bsp_level->LinkInfluence(influence);
  PlaceInfluence(influence);
}

void _room_graph::UnlinkInfluence(_influence* influence) {
  if (!influence) return;
  DetachRoomLinks(influence);
  FreeRoomLinks(influence, 0);
  // Also without a level: links left by a released level are freed here.
  _bsp_level::UnlinkInfluence(influence);
  influence_grid.Remove(influence->grid_slot);
}

void _room_graph::CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence) {
  if (!influence) return;
  const uint32_t s = stamp;
  const _vec3 centre = influence->Centre();
  const uint32_t links = influence->room_links.count;
  for (uint32_t k = 0; k < links; ++k) {
    _room_graph_node* room = influence->room_links[k]->room;
    room->gather_stamp = s;
    room->gather_index = k;
  }
  if (links) {
    // The actors of the rooms it is linked into whose spheres overlap its own, found where
    // they stand and put in the order of the rooms' lists (rooms in link order, each list
    // oldest link first), each once. The asking actor finds itself as well.
    const float reach = std::max(influence->radius, 0.0f);
    found_actors.Clear();
    influence_grid.Query({centre.x - reach, centre.y - reach, centre.z - reach},
                         {centre.x + reach, centre.y + reach, centre.z + reach}, [&](_influence* other) {
                           ++object_link_work.gather_candidates;
                           if (other->query_stamp == s) return;
                           other->query_stamp = s;
                           if (other->kind != INFLUENCE_ACTOR || !InfluencesOverlap(*influence, *other)) return;
                           _found_actor f = {UINT32_MAX, 0, other->owner};
                           for (const _influence_link* l : other->room_links) {
                             if (l->room->gather_stamp != s || l->room->gather_index >= f.list) continue;
                             f.list = l->room->gather_index;
                             f.order = l->sequence;
                           }
                           if (f.list != UINT32_MAX) found_actors.Append(f);
                         });
    AppendInListOrder(actors);
    // A shape belongs to the one room it hangs under, and each room is linked once, so every
    // solid shape comes once per gathering.
    for (const _influence_link* own : influence->room_links) {
      _node_list& solids = own->room->shape_lists[0];
      for (_node2* shape = solids.First(); shape; shape = solids.Next(shape)) shapes.Append(shape);
    }
  }
  // The shapes of rooms the sphere reaches outside their hull (a floor-only or thin room under
  // the actor standing on it) are near as well.
  _array<_room_graph_node*>& touched = found_rooms_;
  FindShapeRooms(touched, centre, influence->radius);
  for (_room_graph_node* room : touched) {
    if (links && room->gather_stamp == s) continue;  // linked: its shapes are in
    _node_list& solids = room->shape_lists[0];
    for (_node2* shape = solids.First(); shape; shape = solids.Next(shape)) shapes.Append(shape);
  }
  ++stamp;
  if (bsp_level) bsp_level->CollectLinkedObjects(actors, shapes, influence);
}

_room_graph_node* _room_graph::FindRoom(const _vec3& point, bool by_hull, float distance, bool overlap_once) {
  _array<_room_graph_node*>& matches = found_rooms_;
  if (by_hull && Finite(point)) {
    FindHullRooms(matches, point, 0.0f, object_link_work.room_lookup_tests);
  } else {
    matches.Clear();
    for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
      ++object_link_work.room_lookup_tests;
      bool match;
      if (by_hull) {
        match = room->hull.planes.Contains(point, 0.0f);
      } else {
        float d;
        DistanceVec3(d, room->Position(), point);
        match = d < distance;
      }
      if (match) matches.Append(room);
    }
  }
  for (uint32_t i = 1; i < matches.count; ++i) {
    _room_graph_node* room = matches[i];
    if (!overlap_once || ReportOnce(room, "overlapping rooms")) {
      std::printf("!warning: overlapping rooms: %s\n", room->name.text);
      std::fflush(stdout);
    }
  }
  return matches.count ? matches[matches.count - 1] : nullptr;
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

const std::vector<_influence*>& _room_graph::NameMatches(const char* text) {
  const uint64_t generation = actor_influence_changes + root_renames;
  for (_name_matches& m : name_matches_)
    if (m.generation == generation && m.text == text) return m.found;
  // A few texts at a time: the AI asks for one, scripts for a handful.
  constexpr size_t kKept = 8;
  if (name_matches_.size() < kKept) name_matches_.emplace_back();
  _name_matches& m = name_matches_[next_name_matches_++ % name_matches_.size()];
  m.text = text;
  m.generation = generation;
  m.found.clear();
  for (_influence* influence : actor_influences) {
    ++object_link_work.name_search_steps;
    if (influence->owner && std::strstr(influence->owner->name.text, text)) m.found.push_back(influence);
  }
  return m.found;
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
  // Few actors of that name among many in a room: each room's first match (its lowest link
  // sequence, the room list's order) is marked once from the matches' own links, and a room is
  // then asked instead of walked.
  const std::vector<_influence*>& matches = NameMatches(wanted);
  bool marked = false;
  auto mark = [&] {
    marked = true;
    for (_influence* influence : matches)
      for (_influence_link* link : influence->room_links) {
        ++object_link_work.name_search_steps;
        _room_graph_node* room = link->room;
        if (room->match_stamp != s || link->sequence < room->match->sequence) {
          room->match_stamp = s;
          room->match = link;
        }
      }
  };
  _class* result = nullptr;
  while (current->count && !result) {
    for (_room_graph_node* room : *current) {
      if (room->search_stamp == s) continue;
      room->search_stamp = s;
      if (matches.size() < room->influence_slots.size() - room->influence_holes) {
        if (!marked) mark();
        if (room->match_stamp == s) result = room->match->influence->owner;
      } else {
        for (_influence_link* link = room->influences.First(); link && !result; link = room->influences.Next(link)) {
          ++object_link_work.name_search_steps;
          const _influence* influence = link->influence;
          if (influence->kind == INFLUENCE_ACTOR && influence->owner && std::strstr(influence->owner->name.text, wanted))
            result = influence->owner;
        }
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
