// Moving objects in a BSP level: an influence's sphere is linked into the clusters it touches
// (or, when it touches many, into the one node that holds them), so the visibility pass finds
// it in the visible clusters and the near-object gathering finds the actors and level shapes
// around it.
#include <algorithm>
#include <cstdint>

#include "scene/shape.h"
#include "world/bsp_level.h"

namespace {

bool SphereTouchesBox(const _vec3& c, float radius, const _aabb& box) {
  auto gap = [](float v, float low, float high) { return v < low ? low - v : (v > high ? v - high : 0.0f); };
  const float dx = gap(c.x, box.min_x, box.max_x), dy = gap(c.y, box.min_y, box.max_y),
              dz = gap(c.z, box.min_z, box.max_z);
  return dx * dx + dy * dy + dz * dz <= radius * radius;
}

// Calls visit(leaf) for each leaf under node start that the sphere may reach through the node
// boxes and planes, front subtree first, as a recursive walk meets them; a visit that returns
// false ends the walk.
template <class Visit>
void WalkLeavesNearSphere(const _bsp_level& level, int32_t start, const _vec3& c, float r, Visit&& visit) {
  _array<int32_t>& stack = level.walk_stack;
  const uint32_t bottom = stack.count;
  stack.Append(start);
  while (stack.count > bottom) {
    const int32_t index = stack[--stack.count];
    if (index >= 0) {
      const _bsp_node* n = level.nodes[static_cast<uint32_t>(index)];
      if (!SphereTouchesBox(c, r, n->bounds)) continue;
      const float distance = PlaneDistance(n->plane, c);
      if (distance <= r) stack.Append(n->children[1]);
      if (distance >= -r) stack.Append(n->children[0]);
      continue;
    }
    if (!visit(level.leaves[static_cast<uint32_t>(-1 - index)])) {
      stack.count = bottom;
      return;
    }
  }
}

// Takes the links out of their clusters' and nodes' lists; the records stay with the influence.
void DetachLinks(_influence* influence) {
  for (_bsp_link* link : influence->bsp_links) {
    if (link->cluster) link->cluster->influences.Remove(link);
    if (link->node_list) link->node_list->links.Remove(link);
    link->cluster = nullptr;
    link->node_list = nullptr;
    link->node = -1;
  }
}

void FreeLinks(_influence* influence, uint32_t from) {
  for (uint32_t i = from; i < influence->bsp_links.count; ++i) delete influence->bsp_links[i];
  influence->bsp_links.count = std::min(influence->bsp_links.count, from);
}

// The influence's record number i, made when it has fewer.
_bsp_link* LinkRecord(_influence* influence, uint32_t i) {
  if (i < influence->bsp_links.count) return influence->bsp_links[i];
  auto* link = new _bsp_link;
  link->influence = influence;
  influence->bsp_links.Append(link);
  return link;
}

// Actors a gathering found, ordered as the walk over the clusters' lists found them.
struct _found_actor {
  uint32_t list;   // the asking influence's link that lists it first
  uint64_t order;  // its place in that cluster's list (newest first)
  _class* owner;
};
_array<_found_actor> found_actors;

}  // namespace

void _bsp_level::LinkInfluence(_influence* influence) {
  if (!influence) return;
  DetachLinks(influence);
  if (nodes.count == 0) {
    FreeLinks(influence, 0);
    PlaceInfluence(influence);
    return;
  }
  const _vec3 c = influence->Centre();
  const float r = influence->radius;
  const uint32_t s = draw_stamp;
  // Down to the node that holds all the sphere reaches: the first where it goes both ways.
  int32_t head = 0;
  bool reaches = true;
  while (head >= 0) {
    const _bsp_node* n = nodes[static_cast<uint32_t>(head)];
    ++object_link_work.bsp_link_leaves;
    if (!SphereTouchesBox(c, r, n->bounds)) {
      reaches = false;
      break;
    }
    const float distance = PlaneDistance(n->plane, c);
    const bool front = distance >= -r, back = distance <= r;
    if (front && back) break;
    if (!front && !back) {
      reaches = false;
      break;
    }
    head = n->children[front ? 0 : 1];
  }
  // The clusters it touches, in the order a recursive walk meets them (front subtree first),
  // until there are more than a sphere may be linked into.
  _bsp_cluster* touched[kMaxBspClusterLinks];
  uint32_t touched_count = 0;
  bool too_many = false;
  if (reaches)
    WalkLeavesNearSphere(*this, head, c, r, [&](const _bsp_leaf* leaf) {
      ++object_link_work.bsp_link_leaves;
      if (leaf->cluster < 0 || static_cast<uint32_t>(leaf->cluster) >= clusters.count) return true;
      if (!SphereTouchesBox(c, r, leaf->bounds)) return true;
      _bsp_cluster* cluster = clusters[static_cast<uint32_t>(leaf->cluster)];
      if (cluster->stamp == s) return true;  // another leaf of the cluster took it already
      cluster->stamp = s;
      if (touched_count == kMaxBspClusterLinks) {
        too_many = true;
        return false;
      }
      touched[touched_count++] = cluster;
      return true;
    });
  if (too_many && head >= 0) {
    // One link, by the node; the visibility pass and the gathering test it by its sphere.
    FreeLinks(influence, 1);
    _bsp_link* link = LinkRecord(influence, 0);
    link->node = head;
    link->node_list = node_links.At(head, nodes.count);
    link->sequence = NextLinkSequence();
    link->node_list->links.Prepend(link);
  } else {
    FreeLinks(influence, touched_count);
    for (uint32_t i = 0; i < touched_count; ++i) {
      _bsp_link* link = LinkRecord(influence, i);
      link->cluster = touched[i];
      link->sequence = NextLinkSequence();
      touched[i]->influences.Prepend(link);
    }
  }
  ++draw_stamp;
  PlaceInfluence(influence);
}

void _bsp_level::UnlinkInfluence(_influence* influence) {
  if (!influence) return;
  DetachLinks(influence);
  FreeLinks(influence, 0);
  PlaceInfluence(influence);
}

void _bsp_level::CollectClusterShapes(_bsp_cluster* cluster, _array<_node2*>& shapes, uint32_t stamp) {
  for (_shape2* shape : cluster->solid_shapes) {
    if (shape->query_stamp == stamp) continue;
    shape->query_stamp = stamp;
    shapes.Append(shape);
  }
}

void _bsp_level::CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence) {
  if (!influence) return;
  const uint32_t s = draw_stamp;
  int32_t own_node = -1;
  bool held = false;
  for (uint32_t i = 0; i < influence->bsp_links.count; ++i) {
    const _bsp_link* link = influence->bsp_links[i];
    if (link->cluster) {
      link->cluster->gather_stamp = s;
      link->cluster->gather_index = i;
      held = true;
    } else if (link->node_list) {
      own_node = link->node;
      held = true;
    }
  }
  if (held) {
    // The actors overlapping its sphere that share a cluster with it, found where they stand
    // and put in the order of the clusters' lists (clusters in link order, each list newest
    // first); a sphere linked by a node meets every linked actor its sphere overlaps. Each
    // once; the asking actor finds itself as well.
    const _vec3 c = influence->Centre();
    const float reach = std::max(influence->radius, 0.0f);
    found_actors.Clear();
    influence_grid.Query({c.x - reach, c.y - reach, c.z - reach}, {c.x + reach, c.y + reach, c.z + reach},
                         [&](_influence* other) {
                           ++object_link_work.gather_candidates;
                           if (other->bsp_query_stamp == s) return;
                           other->bsp_query_stamp = s;
                           if (other->kind != INFLUENCE_ACTOR || !InfluencesOverlap(*influence, *other)) return;
                           _found_actor f = {UINT32_MAX, 0, other->owner};
                           bool other_held = false, by_node = own_node >= 0;
                           for (const _bsp_link* l : other->bsp_links) {
                             if (l->node_list) other_held = by_node = true;
                             if (!l->cluster) continue;
                             other_held = true;
                             if (l->cluster->gather_stamp != s || l->cluster->gather_index >= f.list) continue;
                             f.list = l->cluster->gather_index;
                             f.order = ~l->sequence;
                           }
                           if (f.list == UINT32_MAX) {
                             if (!other_held || !by_node) return;
                             // Met through a node link: after those of the shared clusters.
                             f.list = influence->bsp_links.count;
                             f.order = other->bsp_links.count ? other->bsp_links[0]->sequence : 0;
                           }
                           found_actors.Append(f);
                         });
    std::sort(found_actors.begin(), found_actors.end(), [](const _found_actor& a, const _found_actor& b) {
      return a.list != b.list ? a.list < b.list : a.order < b.order;
    });
    for (const _found_actor& f : found_actors) actors.Append(f.owner);
    found_actors.Clear();
    for (_bsp_link* link : influence->bsp_links)
      if (link->cluster) CollectClusterShapes(link->cluster, shapes, s);
    if (own_node >= 0 && static_cast<uint32_t>(own_node) < nodes.count) {
      // The clusters under its node that the sphere touches give their shapes.
      const float r = influence->radius;
      WalkLeavesNearSphere(*this, own_node, c, r, [&](const _bsp_leaf* leaf) {
        if (leaf->cluster < 0 || static_cast<uint32_t>(leaf->cluster) >= clusters.count) return true;
        if (!SphereTouchesBox(c, r, leaf->bounds)) return true;
        _bsp_cluster* cluster = clusters[static_cast<uint32_t>(leaf->cluster)];
        if (cluster->gather_stamp != s) {
          cluster->gather_stamp = s;
          CollectClusterShapes(cluster, shapes, s);
        }
        return true;
      });
    }
  }
  ++draw_stamp;
}
