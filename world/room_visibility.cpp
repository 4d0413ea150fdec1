// Per-frame room visibility: from the room that holds the eye through the portals with a
// frustum that shrinks at every portal, or, with the eye in no room, every room in the frustum.
#include <cmath>
#include <utility>

#include "core/global_parameters.h"
#include "core/log.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/mesh_node.h"
#include "scene/mirror.h"
#include "scene/pp_buffer.h"
#include "scene/render_list.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

// Edges shorter than 0.001 are skipped by the clipper (compared squared).
constexpr float kShortestEdgeSquared = 0.001f * 0.001f;

struct _clip_scratch {
  _array<_vec4> points;
  _array<float> distances;
  ~_clip_scratch() {
    points.Free();
    distances.Free();
  }
};
_clip_scratch clip_scratch;

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

_vec4 Crossing(const _vec4& a, const _vec4& b, float da, float db) {
  const float t = da / (da - db);
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w)};
}

}  // namespace

void _portal::Clip(const _plane* planes, uint32_t count) {
  clipped.Clear();
  if (!planes || count == 0) return;
  for (const _vec4& p : polygon) clipped.Append(p);
  _array<_vec4>& next = clip_scratch.points;
  _array<float>& distance = clip_scratch.distances;
  for (uint32_t k = 0; k < count && clipped.count; ++k) {
    const _plane& plane = planes[k];
    const uint32_t n = clipped.count;
    // Each point's distance once, for the two edges that share it.
    distance.Clear();
    for (const _vec4& p : clipped) distance.Append(plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d);
    next.Clear();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = i + 1 == n ? 0 : i + 1;
      const _vec4& a = clipped[i];
      const _vec4& b = clipped[j];
      const float ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
      if (ex * ex + ey * ey + ez * ez < kShortestEdgeSquared) continue;
      const float da = distance[i], db = distance[j];
      if (da < 0.0f) {
        next.Append(a);
        if (db >= 0.0f) next.Append(Crossing(a, b, da, db));
      } else if (db < 0.0f) {
        next.Append(Crossing(a, b, da, db));
      }
    }
    std::swap(clipped, next);
  }
}

void _portal::BuildFrustum(_array<_plane>& out, const _vec3& eye, const _plane* planes, uint32_t count) {
  Clip(planes, count);
  out.Clear();
  if (clipped.count == 0) return;
  // The eye on the outer side of the portal plane: the space beyond it is inside.
  const float eye_distance = PlaneDistance(plane, eye);
  out.Append(eye_distance < 0.0f ? _plane{-plane.a, -plane.b, -plane.c, -plane.d} : plane);
  const uint32_t n = clipped.count;
  for (uint32_t i = 0; i < n; ++i) {
    const _vec3 p = Xyz(clipped[i]), q = Xyz(clipped[(i + 1) % n]);
    _vec3 e, d, normal;
    SubVec3(e, q, p);
    SubVec3(d, eye, p);
    if (eye_distance >= 0.0f) {
      CrossVec3(normal, e, d);
    } else {
      CrossVec3(normal, d, e);
    }
    if (NormalizeVec3Length(normal) == 0.0f) continue;
    out.Append({normal.x, normal.y, normal.z, -Dot(normal, p)});
  }
}

void ListVisibleInfluence(_render_list& list, _influence* influence) {
  switch (influence->kind) {
    case INFLUENCE_LIGHT:
      list.actor_lights.Append(static_cast<_light2*>(influence->owner));
      break;
    case INFLUENCE_ACTOR:
      if (influence_actor_hooks.collect_visible) influence_actor_hooks.collect_visible(list, influence->owner);
      break;
    default:
      break;
  }
}

void _room_graph_node::CollectVisible(_render_list& list, const _plane* planes, uint32_t count, uint32_t stamp) {
  const bool first = visible_stamp != stamp;
  if (first) {
    visible_stamp = stamp;
    list.rooms.Append(this);
    // The first collected room that has a sky decides.
    if (list.sky_id == -1) list.sky_id = sky_id;
  }
  // Every path into the room may see other influences; each owner is listed once per pass.
  for (_influence_link* link = influences.First(); link; link = influences.Next(link)) {
    _influence* influence = link->influence;
    if (influence->visible_stamp == stamp) continue;
    if (!PointInPlanes(planes, count, influence->Centre(), influence->radius)) continue;
    influence->visible_stamp = stamp;
    ListVisibleInfluence(list, influence);
  }
  if (!first) return;
  _node_list& mirrors = mesh_lists[MESH_LIST_MIRROR];
  for (_node2* n = mirrors.First(); n; n = mirrors.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (!mesh) continue;
    if (mesh->mirror) list.mirrors.Append(mesh->mirror);
    list.meshes.Append(mesh);
  }
  _node_list& plain = mesh_lists[MESH_LIST_PLAIN];
  for (_node2* n = plain.First(); n; n = plain.Next(n))
    if (_mesh* mesh = AsMesh(n)) list.meshes.Append(mesh);
  for (_node2* n = light_list.First(); n; n = light_list.Next(n))
    if (_light2* light = AsLight(n)) list.lights.Append(light);
}

void _room_graph::ListPortal(_render_list& list, _room_graph_edge* connection) {
  if (connection->listed_stamp == stamp) return;
  connection->listed_stamp = stamp;
  list.portals.Append(&connection->portal);
}

uint32_t _room_graph::NewFrustum() {
  if (frustum_count_ == frusta_.count) frusta_.Append(_array<_plane>{});
  frusta_[frustum_count_].Clear();
  return frustum_count_++;
}

void _room_graph::ComputeVisibility(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye) {
  camera_room = FindRoom(eye, true, 0.0f, true);
  if (camera_room) {
    TraversePortals(list, planes, count, eye);
    ++stamp;
  } else {
    CollectAllRoomsInFrustum(list, planes, count);
  }
  if (bsp_level) bsp_level->ComputeVisibility(list, planes, count, eye);
}

void _room_graph::TraversePortals(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye) {
  const uint32_t s = stamp;
  const bool open_all = global_parameters.u[4] != 0;
  frustum_count_ = 0;
  const uint32_t first = NewFrustum();
  for (uint32_t i = 0; i < count; ++i) frusta_[first].Append(planes[i]);
  _array<_frontier_entry>* current = &frontiers_[0];
  _array<_frontier_entry>* next = &frontiers_[1];
  current->Clear();
  next->Clear();
  current->Append({camera_room, first});
  const _vec3 eye_point = eye;
  for (uint32_t depth = 0; current->count; ++depth) {
    if (depth == kMaxPortalDepth) {
      // A cycle of portals could go on for ever.
      if (ReportOnce(camera_room, "portal depth"))
        engine_log("!warning: portal traversal from room %s stopped after %u steps.\n", camera_room->name.text,
                   kMaxPortalDepth);
      break;
    }
    for (uint32_t e = 0; e < current->count; ++e) {
      _room_graph_node* room = (*current)[e].room;
      const uint32_t f = (*current)[e].frustum;
      if (ClassifyBoxPlanes(frusta_[f].data, frusta_[f].count, room->bounds) == BOX_OUTSIDE) continue;
      room->CollectVisible(list, frusta_[f].data, frusta_[f].count, s);
      const _vec3 room_position = room->Position();
      for (_room_graph_edge* c : room->connections) {
        _room_graph_node* other = c->Other(room);
        if (!c->IsPortal() || open_all) {
          // Crossed once per pass, in either direction, with the frustum unchanged.
          if (c->visit_stamp != s) {
            c->visit_stamp = s;
            next->Append({other, f});
          }
          continue;
        }
        const bool eye_side = PlaneDistance(c->portal.plane, eye_point) > 0.0f;
        const bool room_side = PlaneDistance(c->portal.plane, room_position) > 0.0f;
        if (eye_side != room_side) continue;  // seen from the far side
        if (frustum_count_ == kMaxPortalFrusta) {
          if (ReportOnce(camera_room, "portal frusta"))
            engine_log("!warning: portal traversal from room %s stopped at %u frusta.\n", camera_room->name.text,
                       kMaxPortalFrusta);
          continue;
        }
        const uint32_t built = NewFrustum();
        c->portal.BuildFrustum(frusta_[built], eye_point, frusta_[f].data, frusta_[f].count);
        if (frusta_[built].count == 0) continue;
        next->Append({other, built});
        ListPortal(list, c);
      }
    }
    current->Clear();
    std::swap(current, next);
  }
  current->Clear();
}

void _room_graph::CollectAllRoomsInFrustum(_render_list& list, const _plane* planes, uint32_t count) {
  if (!rooms.First() && !bsp_level && ReportOnce(this, "no rooms nor bsp")) engine_log("!error: no rooms nor bsp.\n");
  const uint32_t n = count < 6 ? count : 6;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    if (ClassifyBoxPlanes(planes, n, room->bounds) == BOX_OUTSIDE) continue;
    room->CollectVisible(list, planes, n, stamp);
    for (_room_graph_edge* c : room->connections) {
      if (!c->IsPortal()) continue;
      c->portal.Clip(planes, n);
      ListPortal(list, c);
    }
  }
  ++stamp;
}

void ComputeMainVisibility(_render_list& list, const _camera& camera) {
  list.Clear();
  const _vec3 eye = {camera.placement.m[12], camera.placement.m[13], camera.placement.m[14]};
  room_graph.ComputeVisibility(list, camera.frustum, 6, eye);
}

uint64_t mirror_views_computed = 0;

void ComputeMirrorVisibility(_render_list& list, const _camera& camera) {
  if (global_parameters.u[16] != 0) {
    list.mirrors.Clear();
    list.mirror_faces.Clear();
    return;
  }
  const _vec3 eye = {camera.placement.m[12], camera.placement.m[13], camera.placement.m[14]};
  // Only the mirrors that get a target are drawn, so only theirs are computed: the work of a
  // frame follows what it draws, not how many mirrors a level holds. The views are taken from
  // this list alone, never from a mirror's own list, so no mirror view computes another.
  for (uint32_t i = 0; i < list.mirrors.count; ++i) {
    _mirror* mirror = list.mirrors[i];
    if (!mirror) continue;
    _render_list& own = *mirror->render_list;
    own.Clear();
    // A mirror without a plane has no view to fill.
    if (i >= kMirrorTargetCount || !mirror->SetupView()) continue;
    ++mirror_views_computed;
    room_graph.ComputeVisibility(own, mirror->camera->frustum, 6, eye);
  }
}

void UpdateRoomVisibility(_render_list& list, const _camera& camera) {
  ComputeMainVisibility(list, camera);
  ComputeMirrorVisibility(list, camera);
}
