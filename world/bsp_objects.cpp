// Moving objects in a BSP level: an influence's sphere is linked into the clusters it touches,
// so the visibility pass finds it in the visible clusters and the near-object gathering finds
// the actors and level shapes around it.
#include "scene/shape.h"
#include "world/bsp_level.h"

namespace {

bool SphereTouchesBox(const _vec3& c, float radius, const _aabb& box) {
  auto gap = [](float v, float low, float high) { return v < low ? low - v : (v > high ? v - high : 0.0f); };
  const float dx = gap(c.x, box.min_x, box.max_x), dy = gap(c.y, box.min_y, box.max_y),
              dz = gap(c.z, box.min_z, box.max_z);
  return dx * dx + dy * dy + dz * dz <= radius * radius;
}

}  // namespace

void _bsp_level::LinkInfluence(_influence* influence) {
  if (!influence) return;
  UnlinkInfluence(influence);
  if (nodes.count == 0) return;
  const _vec3 c = influence->Centre();
  const float r = influence->radius;
  const uint32_t s = draw_stamp;
  _array<int32_t>& stack = walk_stack;
  const uint32_t bottom = stack.count;
  stack.Append(0);
  while (stack.count > bottom) {
    const int32_t index = stack[--stack.count];
    if (index >= 0) {
      const _bsp_node* n = nodes[static_cast<uint32_t>(index)];
      if (!SphereTouchesBox(c, r, n->bounds)) continue;
      const float distance = PlaneDistance(n->plane, c);
      // The front subtree first, as a recursive walk would link.
      if (distance <= r) stack.Append(n->children[1]);
      if (distance >= -r) stack.Append(n->children[0]);
      continue;
    }
    const _bsp_leaf* leaf = leaves[static_cast<uint32_t>(-1 - index)];
    if (leaf->cluster < 0 || static_cast<uint32_t>(leaf->cluster) >= clusters.count) continue;
    if (!SphereTouchesBox(c, r, leaf->bounds)) continue;
    _bsp_cluster* cluster = clusters[static_cast<uint32_t>(leaf->cluster)];
    if (cluster->stamp == s) continue;  // another leaf of the cluster linked it already
    cluster->stamp = s;
    auto* link = new _bsp_link;
    link->cluster = cluster;
    link->influence = influence;
    influence->bsp_links.Append(link);
    cluster->influences.Prepend(link);
  }
  ++draw_stamp;
}

void _bsp_level::UnlinkInfluence(_influence* influence) {
  if (!influence) return;
  for (_bsp_link* link : influence->bsp_links) {
    if (link->cluster) link->cluster->influences.Remove(link);
    delete link;
  }
  influence->bsp_links.Clear();
}

void _bsp_level::CollectClusterObjects(_bsp_cluster* cluster, _array<_class*>& actors, _array<_node2*>& shapes,
                                       const _influence* influence, uint32_t stamp) {
  for (_bsp_link* link = cluster->influences.First(); link; link = cluster->influences.Next(link)) {
    _influence* other = link->influence;
    if (other->bsp_query_stamp == stamp) continue;
    other->bsp_query_stamp = stamp;
    if (other->kind != INFLUENCE_ACTOR) continue;
    // The asking actor finds itself as well.
    if (InfluencesOverlap(*influence, *other)) actors.Append(other->owner);
  }
  for (_shape2* shape : cluster->solid_shapes) {
    if (shape->query_stamp == stamp) continue;
    shape->query_stamp = stamp;
    shapes.Append(shape);
  }
}

void _bsp_level::CollectLinkedObjects(_array<_class*>& actors, _array<_node2*>& shapes, _influence* influence) {
  if (!influence) return;
  const uint32_t s = draw_stamp;
  for (_bsp_link* link : influence->bsp_links)
    if (link->cluster) CollectClusterObjects(link->cluster, actors, shapes, influence, s);
  ++draw_stamp;
}
