// Where a point or box lies in a BSP level (leaf, cluster, area), which areas open portals join,
// and the per-frame visibility walk: front to back, limited by the eye cluster's row of the
// potentially visible set, the areas joined to the eye's and the view planes.
#include <cstring>

#include "core/log.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "world/bsp_level.h"
#include "world/room_graph.h"

namespace {

// Bit 0: part of the box lies in front of the plane; bit 1: part of it lies behind.
int BoxSide(const _plane& plane, const _aabb& box) {
  const float far_x = plane.a >= 0.0f ? box.max_x : box.min_x, near_x = plane.a >= 0.0f ? box.min_x : box.max_x;
  const float far_y = plane.b >= 0.0f ? box.max_y : box.min_y, near_y = plane.b >= 0.0f ? box.min_y : box.max_y;
  const float far_z = plane.c >= 0.0f ? box.max_z : box.min_z, near_z = plane.c >= 0.0f ? box.min_z : box.max_z;
  int sides = 0;
  if (plane.a * far_x + plane.b * far_y + plane.c * far_z + plane.d >= 0.0f) sides |= 1;
  if (plane.a * near_x + plane.b * near_y + plane.c * near_z + plane.d < 0.0f) sides |= 2;
  return sides;
}

int32_t LeafOf(int32_t child) { return -1 - child; }

}  // namespace

void _bsp_level::CM_ChangeAreaPortalState(int32_t area0, int32_t area1, bool open) {
  if (area0 < 0 || area1 < 0) return;
  if (area0 >= area_count || area1 >= area_count) {
    engine_log("CM_ChangeAreaPortalState: bad area number");
    return;
  }
  int32_t& forward = area_portals[static_cast<uint32_t>(area0 * area_count + area1)];
  int32_t& backward = area_portals[static_cast<uint32_t>(area1 * area_count + area0)];
  if (open) {
    ++forward;
    ++backward;
  } else {
    --forward;
    --backward;
    // The count stays negative: the connection opens again only after as many opens.
    if (backward < 0) engine_log("CM_AdjustAreaPortalState: negative reference count");
  }
  FloodAreaConnections();
}

void _bsp_level::ComputeAreaMask(int32_t area) {
  std::memset(area_mask, 0, sizeof(area_mask));
  const bool known = area >= 0 && area < area_count;
  const int32_t flood = known ? areas[static_cast<uint32_t>(area)].flood_number : 0;
  // The loader refuses levels of more areas than the mask holds.
  const int32_t n = area_count < 256 ? area_count : 256;
  for (int32_t i = 0; i < n; ++i)
    if (!known || areas[static_cast<uint32_t>(i)].flood_number == flood) area_mask[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  for (uint8_t& byte : area_mask) byte = static_cast<uint8_t>(~byte);
}

int32_t _bsp_level::PointLeaf(const _vec3& point) const {
  if (nodes.count == 0) return leaves.count ? 0 : -1;
  int32_t index = 0;
  // The loader checked that the children form a tree, so the walk ends.
  while (index >= 0) {
    const _bsp_node* node = nodes[static_cast<uint32_t>(index)];
    index = node->children[PlaneDistance(node->plane, point) < 0.0f ? 1 : 0];
  }
  return LeafOf(index);
}

void _bsp_level::BoxLeaves(int32_t node, _array<int32_t>& leaf_list, const _aabb& box) const {
  if (nodes.count == 0) return;
  _array<int32_t>& stack = walk_stack;
  const uint32_t bottom = stack.count;
  stack.Append(node);
  while (stack.count > bottom) {
    const int32_t index = stack[--stack.count];
    if (index < 0) {
      leaf_list.Append(LeafOf(index));
      continue;
    }
    const _bsp_node* n = nodes[static_cast<uint32_t>(index)];
    const int sides = BoxSide(n->plane, box);
    // The front subtree first, as a recursive walk would list the leaves.
    if (sides & 2) stack.Append(n->children[1]);
    if (sides & 1) stack.Append(n->children[0]);
  }
}

void _bsp_level::BoxAreas(int32_t& area0, int32_t& area1, const _aabb& box) const {
  area0 = area1 = -1;
  leaf_scratch.Clear();
  BoxLeaves(0, leaf_scratch, box);
  for (int32_t l : leaf_scratch) {
    const int32_t area = leaves[static_cast<uint32_t>(l)]->area;
    if (area == -1) continue;
    if (area0 == -1 || area0 == area) {
      area0 = area;
      continue;
    }
    if (area1 != -1 && area1 != area) engine_log("Object touching 3 areas at \n");
    area1 = area;
  }
}

bool _bsp_level::ClusterVisible(int32_t cluster) const {
  if (all_visible) return cluster >= 0 && cluster < cluster_count;
  return current_row && cluster >= 0 && (cluster >> 3) < row_bytes && ((current_row[cluster >> 3] >> (cluster & 7)) & 1);
}

void _bsp_level::ComputeVisibility(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye) {
  mirror_faces.Clear();
  const int32_t leaf_index = PointLeaf(eye);
  if (leaf_index < 0) return;
  const _bsp_leaf* leaf = leaves[static_cast<uint32_t>(leaf_index)];
  if (leaf->cluster < 0) return;  // in the void outside the level
  if (leaf->area < 0) {
    // Once per leaf while the eye stays in it, not every frame.
    if (wrong_area_leaf != leaf_index) engine_log("!!!error: eye in wrong area of BSP.\n");
    wrong_area_leaf = leaf_index;
    return;
  }
  wrong_area_leaf = -1;
  const uint64_t row_start = static_cast<uint64_t>(leaf->cluster) * static_cast<uint64_t>(row_bytes);
  current_row = row_start + static_cast<uint64_t>(row_bytes) <= rows.count ? rows.data + row_start : nullptr;
  ComputeAreaMask(leaf->area);
  CollectVisibleLeaves(0, list, planes, count, eye);
  ++draw_stamp;
}

void _bsp_level::CollectVisibleLeaves(int32_t node, _render_list& list, const _plane* planes, uint32_t count,
                                      const _vec3& eye) {
  if (nodes.count == 0) return;
  const uint32_t s = draw_stamp;
  _array<int32_t>& stack = walk_stack;
  const uint32_t bottom = stack.count;
  // Spheres linked by a node are listed at the first visible leaf under it.
  const bool node_linked = node_links.lists.count != 0;
  _array<_bsp_node_links::_pending>& pending = node_links.pending;
  pending.Clear();
  stack.Append(node);
  while (stack.count > bottom) {
    // Those of a subtree the walk has left without a visible leaf are not seen.
    while (pending.count && stack.count <= pending[pending.count - 1].bottom) --pending.count;
    const int32_t index = stack[--stack.count];
    if (index >= 0) {
      const _bsp_node* n = nodes[static_cast<uint32_t>(index)];
      if (ClassifyBoxPlanes(planes, count, n->bounds) == BOX_OUTSIDE) continue;
      if (node_linked) {
        if (const _bsp_node_list* held = node_links.Find(index)) {
          for (_bsp_link* link = held->links.First(); link; link = held->links.Next(link)) {
            _influence* influence = link->influence;
            if (influence->bsp_visible_stamp == s) continue;
            if (!PointInPlanes(planes, count, influence->Centre(), influence->radius)) continue;
            pending.Append({influence, stack.count});
          }
        }
      }
      // Near side first: pushed last, so taken first.
      const bool behind = PlaneDistance(n->plane, eye) < 0.0f;
      stack.Append(n->children[behind ? 0 : 1]);
      stack.Append(n->children[behind ? 1 : 0]);
      continue;
    }
    _bsp_leaf* leaf = leaves[static_cast<uint32_t>(LeafOf(index))];
    if (leaf->cluster < 0 || leaf->area < 0 || leaf->area >= 256 || !ClusterVisible(leaf->cluster) ||
        AreaHidden(leaf->area) || ClassifyBoxPlanes(planes, count, leaf->bounds) == BOX_OUTSIDE)
      continue;
    for (int pass = 0; pass < 2; ++pass) {
      const _array<int32_t>& surfaces = pass == 0 ? leaf->opaque : leaf->translucent;
      _array<_bsp_face*>& out = pass == 0 ? list.opaque_faces : list.translucent_faces;
      for (int32_t surface : surfaces) {
        int32_t& stamp = surface_stamps[static_cast<uint32_t>(surface)];
        if (stamp == static_cast<int32_t>(s)) continue;
        stamp = static_cast<int32_t>(s);
        _bsp_face* face = faces[static_cast<uint32_t>(surface)];
        if (face->mirror) {
          // Each mirror once, however many of its faces are seen: one view serves them all.
          if (face->mirror->listed_stamp != s) {
            face->mirror->listed_stamp = s;
            list.mirrors.Append(face->mirror);
          }
          list.mirror_faces.Append(face);
          mirror_faces.Append(face);
        } else {
          out.Append(face);
        }
      }
    }
    if (leaf->sky_id >= 0) list.sky_id = leaf->sky_id;
    if (static_cast<uint32_t>(leaf->cluster) < clusters.count) {
      _bsp_cluster* cluster = clusters[static_cast<uint32_t>(leaf->cluster)];
      if (cluster->stamp != s) {
        cluster->stamp = s;
        for (_bsp_link* link = cluster->influences.First(); link; link = cluster->influences.Next(link)) {
          _influence* influence = link->influence;
          if (influence->bsp_visible_stamp == s) continue;
          if (!PointInPlanes(planes, count, influence->Centre(), influence->radius)) continue;
          influence->bsp_visible_stamp = s;
          ListVisibleInfluence(list, influence);
        }
      }
    }
    for (const _bsp_node_links::_pending& p : pending) {
      if (p.influence->bsp_visible_stamp == s) continue;
      p.influence->bsp_visible_stamp = s;
      ListVisibleInfluence(list, p.influence);
    }
    pending.Clear();
  }
}

void _room_graph::SetBSPAreaPortalState(int32_t area0, int32_t area1, bool open) {
  if (bsp_level) bsp_level->CM_ChangeAreaPortalState(area0, area1, open);
}
