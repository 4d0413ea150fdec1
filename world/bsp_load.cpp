#include "world/bsp_load.h"

#include <GL/glew.h>
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "core/waves.h"
#include "import/shader_script.h"
#include "scene/convex.h"
#include "scene/default_textures.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"
#include "scene/mirror.h"
#include "scene/node.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "world/bsp_budget.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_look.h"
#include "world/bsp_spawn.h"
#include "world/room_graph.h"

namespace {

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// A texture, sky or script name read from a level stays inside the data root.
bool ContainedName(const char* name, const char* what) {
  if (!*name) return true;
  std::string probe = "data://";
  probe += name;
  return IsContainedDataPath(probe.c_str(), what);
}

// Once per cause and level: a level with many faulty records gets one line per kind of fault.
class _fault_log {
public:
  explicit _fault_log(const char* level) : level_(level) {}
  void Skip(const char* what, uint32_t index, const char* cause) {
    if (!logged_.insert(std::string(what) + cause).second) return;
    engine_log("!warning: %s: %s %u skipped: %s (further ones alike skipped silently).\n", level_, what, index, cause);
  }

private:
  const char* level_;
  std::set<std::string> logged_;
};

template <class Reader>
const typename Reader::vertex_type& VertexAt(const Reader& reader, int32_t first, int32_t i) {
  return reader.vertices[static_cast<uint32_t>(first + i)];
}

template <class Reader>
const float* LightmapCoordinates(const typename Reader::vertex_type& v, int slot) {
  if constexpr (Reader::kLightmapSlots == 1) {
    return v.lightmap;
  } else {
    return v.lightmap[slot];
  }
}

template <class Reader>
int32_t SurfaceLightmap(const typename Reader::surface_type& s, int slot) {
  if constexpr (Reader::kLightmapSlots == 1) {
    return s.lightmap;
  } else {
    return s.lightmap[slot];
  }
}

// The vertex colour of the lightmap slot (0 to 1); page vertices carry it in their tangent.
template <class Reader>
const uint8_t* VertexColour(const typename Reader::vertex_type& v, int slot) {
  if constexpr (Reader::kLightmapSlots == 1) {
    return v.color;
  } else {
    return v.color[slot];
  }
}

template <class Reader>
void FillVertex(_mesh_vertex& out, const typename Reader::vertex_type& v, float scale, int slot) {
  std::memset(&out, 0, sizeof(out));
  for (int k = 0; k < 3; ++k) out.position[k] = v.position[k] * scale;
  out.uv0[0] = v.texture[0];
  out.uv0[1] = v.texture[1];
  const float* lm = LightmapCoordinates<Reader>(v, slot);
  out.uv1[0] = lm[0];
  out.uv1[1] = lm[1];
  for (int k = 0; k < 3; ++k) out.normal[k] = v.normal[k];
  const uint8_t* colour = VertexColour<Reader>(v, slot);
  for (int k = 0; k < 4; ++k) out.tangent[k] = colour[k] / 255.0f;
}

_plane ScaledPlane(const _bsp_plane_record& p, float scale) {
  return {p.normal[0], p.normal[1], p.normal[2], -p.distance * scale};
}

// Touching counts, within the slack.
bool BoxesTouch(const _aabb& a, const _aabb& b, float slack) {
  return a.min_x <= b.max_x + slack && b.min_x <= a.max_x + slack && a.min_y <= b.max_y + slack &&
         b.min_y <= a.max_y + slack && a.min_z <= b.max_z + slack && b.min_z <= a.max_z + slack;
}

// What the brushes of leaves without a cluster may cost to place in the clusters they touch
// (the shipped maps take at most 13 million tests and 60,000 listings).
constexpr uint64_t kMaxFanOutTests = 64000000;
constexpr uint64_t kMaxFanOutListings = 250000;

// The clusters' boxes in a tree, each node the union of those below it: a brush without a
// cluster finds the clusters it touches in about the logarithm of their count plus those it
// touches, where a test of every cluster made brushes times clusters.
class _cluster_box_tree {
public:
  explicit _cluster_box_tree(const _fixed_array<_bsp_cluster*>& clusters) : clusters_(clusters) {
    const uint32_t count = clusters.count;
    if (!count) return;
    order_.resize(count);
    for (uint32_t c = 0; c < count; ++c) order_[c] = c;
    nodes_.reserve(2 * (count / kLeafClusters + 1));
    std::vector<uint32_t> pending = {Add(0, count)};
    while (!pending.empty()) {
      const uint32_t n = pending.back();
      pending.pop_back();
      const uint32_t first = nodes_[n].first, size = nodes_[n].count;
      if (size <= kLeafClusters) continue;
      // Split at the median centre along the axis where the centres spread most.
      float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
      for (uint32_t k = first; k < first + size; ++k) {
        const _vec3 c = Centre(order_[k]);
        const float v[3] = {c.x, c.y, c.z};
        for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], v[a]), high[a] = std::max(high[a], v[a]);
      }
      int axis = 0;
      for (int a = 1; a < 3; ++a)
        if (high[a] - low[a] > high[axis] - low[axis]) axis = a;
      const uint32_t half = size / 2;
      std::nth_element(order_.begin() + first, order_.begin() + first + half, order_.begin() + first + size,
                       [&](uint32_t x, uint32_t y) {
                         const _vec3 cx = Centre(x), cy = Centre(y);
                         const float vx[3] = {cx.x, cx.y, cx.z}, vy[3] = {cy.x, cy.y, cy.z};
                         return vx[axis] < vy[axis] || (vx[axis] == vy[axis] && x < y);
                       });
      const uint32_t left = Add(first, half), right = Add(first + half, size - half);
      nodes_[n].children[0] = left;
      nodes_[n].children[1] = right;
      nodes_[n].count = 0;
      pending.push_back(right);
      pending.push_back(left);
    }
  }

  // Calls touch(c) for every cluster c whose box the box touches within the slack (in no
  // particular order); tests counts the boxes tested.
  template <class Touch>
  void Touching(const _aabb& box, float slack, uint64_t& tests, Touch&& touch) const {
    if (nodes_.empty()) return;
    stack_.clear();
    stack_.push_back(0);
    while (!stack_.empty()) {
      const _node& node = nodes_[stack_.back()];
      stack_.pop_back();
      ++tests;
      if (!BoxesTouch(node.box, box, slack)) continue;
      if (node.count == 0) {
        stack_.push_back(node.children[1]);
        stack_.push_back(node.children[0]);
        continue;
      }
      for (uint32_t k = node.first; k < node.first + node.count; ++k) {
        ++tests;
        if (BoxesTouch(clusters_[order_[k]]->bounds, box, slack)) touch(order_[k]);
      }
    }
  }

private:
  static constexpr uint32_t kLeafClusters = 4;
  struct _node {
    _aabb box;
    uint32_t first, count;  // count 0: an inner node
    uint32_t children[2];
  };

  _vec3 Centre(uint32_t c) const {
    const _aabb& b = clusters_[c]->bounds;
    return {0.5f * (b.min_x + b.max_x), 0.5f * (b.min_y + b.max_y), 0.5f * (b.min_z + b.max_z)};
  }

  // A node over order_[first, first + count), its box the union of theirs.
  uint32_t Add(uint32_t first, uint32_t count) {
    _node node = {_aabb::Empty(), first, count, {0, 0}};
    for (uint32_t k = first; k < first + count; ++k) node.box.Merge(clusters_[order_[k]]->bounds);
    nodes_.push_back(node);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  const _fixed_array<_bsp_cluster*>& clusters_;
  std::vector<uint32_t> order_;
  std::vector<_node> nodes_;
  mutable std::vector<uint32_t> stack_;
};

// In file units, for a brush box that had to come from its hull corners: those are plane
// intersections in floats, off by up to a tenth of a unit where planes meet at a slant.
constexpr float kHullBoxSlack = 0.125f;

_aabb ScaledBox(const int32_t mins[3], const int32_t maxs[3], float scale) {
  _aabb box = _aabb::Empty();
  box.min_x = static_cast<float>(mins[0]) * scale;
  box.min_y = static_cast<float>(mins[1]) * scale;
  box.min_z = static_cast<float>(mins[2]) * scale;
  box.max_x = static_cast<float>(maxs[0]) * scale;
  box.max_y = static_cast<float>(maxs[1]) * scale;
  box.max_z = static_cast<float>(maxs[2]) * scale;
  return box;
}

// The fewest halvings, at most kBspMaxPatchHalvings, after which the curve's middle
// (p0 + 2 p1 + p2) / 4 lies within the error of the line p0-p2: each halving quarters that
// distance. Compared squared in doubles (chord x offset against error x chord), so that a
// middle exactly at the error is within it.
uint32_t GameHalvings(const _vec3& p0, const _vec3& p1, const _vec3& p2, double error) {
  const double cx = double(p2.x) - p0.x, cy = double(p2.y) - p0.y, cz = double(p2.z) - p0.z;
  const double mx = (p0.x + 2.0 * p1.x + p2.x) * 0.25 - p0.x, my = (p0.y + 2.0 * p1.y + p2.y) * 0.25 - p0.y,
               mz = (p0.z + 2.0 * p1.z + p2.z) * 0.25 - p0.z;
  const double x = cy * mz - cz * my, y = cz * mx - cx * mz, z = cx * my - cy * mx;
  double chord = cx * cx + cy * cy + cz * cz, offset = x * x + y * y + z * z;
  if (chord == 0.0) {  // a loop: the middle's distance from its ends
    chord = 1.0;
    offset = mx * mx + my * my + mz * mz;
  }
  uint32_t halvings = 0;
  for (double limit = error; halvings < kBspMaxPatchHalvings && offset > limit * limit * chord; limit *= 4.0)
    ++halvings;
  return halvings;
}

}  // namespace

template <class Reader>
bool TessellateBSPPatch(const Reader& reader, _fixed_array<_mesh_vertex>& vertices, _fixed_array<uint16_t>& indices,
                        float level, uint32_t s, float scale, int slot, _bsp_surface_budget* budget) {
  vertices.Free();
  indices.Free();
  const auto& surface = reader.surfaces[s];
  const uint32_t w = static_cast<uint32_t>(surface.patch_width), h = static_cast<uint32_t>(surface.patch_height);
  // A side of more spans than the grid has vertices cannot be drawn in it (the checks refuse it).
  if ((w - 1) / 2 > kBspMaxPatchSide - 1 || (h - 1) / 2 > kBspMaxPatchSide - 1) return true;
  std::vector<_vec4> positions(w * h), coordinates(w * h), normals(w * h), colours(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    const auto& v = VertexAt(reader, surface.first_vertex, static_cast<int32_t>(i));
    const float* lm = LightmapCoordinates<Reader>(v, slot);
    positions[i] = {v.position[0] * scale, v.position[1] * scale, v.position[2] * scale, 0.0f};
    coordinates[i] = {v.texture[0], v.texture[1], lm[0], lm[1]};
    normals[i] = {v.normal[0], v.normal[1], v.normal[2], 0.0f};
    const uint8_t* colour = VertexColour<Reader>(v, slot);
    colours[i] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f};
  }
  uint32_t counts[2];
  if (level < 0.0f) {
    counts[0] = counts[1] = static_cast<uint32_t>(-level);
  } else {
    // Per direction, segments per span: the flatness level within the level's own tolerance,
    // and 2 to the halvings that bring the middle of every curve within the game's
    // subdivision error of its chord. The level alone leaves large curves a few straight
    // segments, at small scales all curves.
    const double error = double(kBspPatchError) * std::fabs(scale);
    uint32_t halvings[2] = {0, 0};
    counts[0] = counts[1] = 0;
    auto at = [&](uint32_t x, uint32_t y) {
      const _vec4& p = positions[y * w + x];
      return _vec3{p.x, p.y, p.z};
    };
    auto curve = [&](int direction, const _vec3& a, const _vec3& b, const _vec3& c) {
      counts[direction] = std::max(counts[direction], TessellateBezierPatch(level, a, b, c));
      halvings[direction] = std::max(halvings[direction], GameHalvings(a, b, c, error));
    };
    for (uint32_t y = 0; y + 2 < h; y += 2)
      for (uint32_t x = 0; x + 2 < w; x += 2)
        for (uint32_t k = 0; k < 3; ++k) {
          curve(0, at(x, y + k), at(x + 1, y + k), at(x + 2, y + k));
          curve(1, at(x + k, y), at(x + k, y + 1), at(x + k, y + 2));
        }
    for (int d = 0; d < 2; ++d) counts[d] = std::max({counts[d], 1u << halvings[d], 2u});
  }
  // The game's grid has at most kBspMaxPatchSide vertices a side; so has ours, whatever a
  // hostile file's curves ask for (a side of more spans than that is refused above).
  static_assert((kBspMaxPatchControlSide - 1) / 2 == kBspMaxPatchSide - 1);
  const uint32_t spans[2] = {(w - 1) / 2, (h - 1) / 2};
  for (int d = 0; d < 2; ++d)
    if (spans[d] * counts[d] + 1 > kBspMaxPatchSide) counts[d] = std::max((kBspMaxPatchSide - 1) / spans[d], 1u);
  const uint32_t columns = counts[0], rows = counts[1];
  const uint32_t out_w = (w - 1) / 2 * columns + 1, out_h = (h - 1) / 2 * rows + 1;
  if (budget && !budget->TakeGrid(uint64_t(out_w) * out_h)) return false;
  if (!ChargeDescriptorGeometry(uint64_t(out_w) * out_h, uint64_t(out_w - 1) * (out_h - 1) * 6)) return false;
  _fixed_array<_vec4> p, c, n, k;
  if (!EvaluateBezierPatchGrid(positions.data(), w, h, p, columns, rows, false) ||
      !EvaluateBezierPatchGrid(coordinates.data(), w, h, c, columns, rows, false) ||
      !EvaluateBezierPatchGrid(normals.data(), w, h, n, columns, rows, false) ||
      !EvaluateBezierPatchGrid(colours.data(), w, h, k, columns, rows, false))
    return true;
  if (!BuildGridIndices(indices, out_w, out_h, false)) return true;
  vertices.Resize(p.count);
  for (uint32_t i = 0; i < p.count; ++i) {
    _mesh_vertex& v = vertices[i];
    v.position[0] = p[i].x;
    v.position[1] = p[i].y;
    v.position[2] = p[i].z;
    v.uv0[0] = c[i].x;
    v.uv0[1] = c[i].y;
    v.uv1[0] = c[i].z;
    v.uv1[1] = c[i].w;
    v.normal[0] = n[i].x;
    v.normal[1] = n[i].y;
    v.normal[2] = n[i].z;
    const float colour[4] = {k[i].x, k[i].y, k[i].z, k[i].w};
    for (int j = 0; j < 4; ++j) v.tangent[j] = std::min(std::max(colour[j], 0.0f), 1.0f);
  }
  for (uint32_t t = 0; t + 2 < indices.count; t += 3) {
    auto pos = [&](uint32_t k) {
      const float* q = vertices[indices[t + k]].position;
      return _vec3{q[0], q[1], q[2]};
    };
    float perimeter;
    if (TriangleArea(pos(0), pos(1), pos(2), perimeter) > 0.00001f) return true;
  }
  vertices.Free();
  indices.Free();
  return true;
}

bool BSPBaseFolder(_string& base, const char* path) {
  // The last "maps" element: a folder above it may itself end in "maps" ("data://oamaps/").
  const char* found = nullptr;
  for (const char* p = std::strstr(path, "maps"); p; p = std::strstr(p + 1, "maps")) {
    const bool starts = p == path || p[-1] == '/' || p[-1] == '\\';
    const bool ends = p[4] == '/' || p[4] == '\\';
    if (starts && ends) found = p;
  }
  if (!found) return false;
  base.Assign(path, static_cast<size_t>(found - path));
  return true;
}

namespace {

// A brush of at most this many sides is searched whole: the square of its sides is small.
constexpr uint32_t kBspFewSides = 16;

// The region of a brush that its hull's corners can lie in, in double: the box of its axial
// sides cut by every other side, each side moved out by the corner test's tolerance and a slack
// for the rounding of a float corner. The corner search tries every plane against every other
// near it, so that a brush's cost grows with the square of its sides; a side beyond the whole
// region by a margin meets no corner and turns none away, and is left out of the search.
// Compilers give every brush its six axial sides; a brush without them is searched whole.
class _hull_region {
public:
  // False when the sides give no box of axial sides or a value is not finite: every side stays.
  bool Cut(const _plane* planes, uint32_t count, uint64_t& work) {
    double low[3], high[3];
    bool found[3][2] = {};
    for (uint32_t i = 0; i < count; ++i) {
      const _plane& p = planes[i];
      if (!std::isfinite(p.a) || !std::isfinite(p.b) || !std::isfinite(p.c) || !std::isfinite(p.d)) return false;
      const float n[3] = {p.a, p.b, p.c};
      for (int a = 0; a < 3; ++a) {
        if (n[(a + 1) % 3] != 0.0f || n[(a + 2) % 3] != 0.0f || std::fabs(n[a]) != 1.0f) continue;
        // Inside: n x + d <= 0, so x <= -d for +1 and x >= d for -1.
        const bool upper = n[a] > 0.0f;
        const double bound = upper ? -double(p.d) : double(p.d);
        double& side = upper ? high[a] : low[a];
        side = found[a][upper] ? (upper ? std::min(side, bound) : std::max(side, bound)) : bound;
        found[a][upper] = true;
      }
    }
    for (const auto& axis : found)
      if (!axis[0] || !axis[1]) return false;
    radius_ = 0.0;
    for (int a = 0; a < 3; ++a) radius_ = std::max({radius_, std::fabs(low[a]), std::fabs(high[a])});
    radius_ *= std::sqrt(3.0);
    for (int a = 0; a < 3; ++a) {
      const double reach = Reach(1.0, std::max(std::fabs(low[a]), std::fabs(high[a])));
      low[a] -= reach;
      high[a] += reach;
      if (low[a] > high[a]) {
        faces_.clear();
        return true;
      }
    }
    Box(low, high);
    for (uint32_t i = 0; i < count && !faces_.empty(); ++i) {
      const _plane& p = planes[i];
      const double n[3] = {p.a, p.b, p.c};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      Clip(n, double(p.d) - Reach(length, std::fabs(double(p.d))), work);
      // Cut short: a region this intricate is no brush's; the search takes every side.
      if (entries_ > kMostEntries) return false;
    }
    // Numbers too large for the cuts leave every side to the search.
    for (const auto& face : faces_)
      for (const _point& q : face)
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return false;
    return true;
  }

  // Whether the side may hold a corner or turn one away: some point of the region lies within
  // the margin of it.
  bool Reaches(const _plane& p) const {
    const double n[3] = {p.a, p.b, p.c};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double margin = 2.0 * Reach(length, std::fabs(double(p.d)));
    for (const auto& face : faces_)
      for (const _point& q : face)
        if (n[0] * q.x + n[1] * q.y + n[2] * q.z + p.d > -margin) return true;
    return false;
  }

private:
  struct _point {
    double x, y, z;
  };
  static constexpr size_t kMostEntries = 8192;

  // How far out of a side the corner test takes a point, with slack for the float corner and
  // the float test, for a side of this normal length and offset.
  double Reach(double length, double offset) const {
    return 0.01 + length * (1e-3 + 1e-4 * radius_) + 1e-4 * offset;
  }

  void Box(const double low[3], const double high[3]) {
    faces_.clear();
    for (int a = 0; a < 3; ++a)
      for (int side = 0; side < 2; ++side) {
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        std::vector<_point> face;
        for (int c = 0; c < 4; ++c) {
          double q[3];
          q[a] = side ? high[a] : low[a];
          q[u] = (c == 1 || c == 2) ? high[u] : low[u];
          q[v] = c >= 2 ? high[v] : low[v];
          face.push_back({q[0], q[1], q[2]});
        }
        faces_.push_back(std::move(face));
      }
    entries_ = 24;
  }

  // Keeps the part where n x + d <= 0; the cut closes the region with a face of its own.
  void Clip(const double n[3], double d, uint64_t& work) {
    auto value = [&](const _point& q) { return n[0] * q.x + n[1] * q.y + n[2] * q.z + d; };
    work += entries_;
    bool any_out = false;
    for (const auto& face : faces_)
      for (const _point& q : face) any_out = any_out || value(q) > 0.0;
    if (!any_out) return;
    std::vector<_point> cap;
    std::vector<std::vector<_point>> kept;
    entries_ = 0;
    for (const auto& face : faces_) {
      std::vector<_point> out;
      for (size_t k = 0; k < face.size(); ++k) {
        const _point& a = face[k];
        const _point& b = face[k + 1 == face.size() ? 0 : k + 1];
        const double va = value(a), vb = value(b);
        if (va <= 0.0) out.push_back(a);
        if ((va <= 0.0) != (vb <= 0.0)) {
          const double t = va / (va - vb);
          const _point q = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
          out.push_back(q);
          cap.push_back(q);
        }
      }
      if (out.size() >= 3) {
        entries_ += out.size();
        kept.push_back(std::move(out));
      }
    }
    faces_.swap(kept);
    if (cap.size() < 3 || faces_.empty()) return;
    // The cap's points in order around their centre.
    _point centre = {0, 0, 0};
    for (const _point& q : cap) centre = {centre.x + q.x, centre.y + q.y, centre.z + q.z};
    const double k = 1.0 / double(cap.size());
    centre = {centre.x * k, centre.y * k, centre.z * k};
    double u[3] = {cap[0].x - centre.x, cap[0].y - centre.y, cap[0].z - centre.z};
    const double w[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < cap.size(); ++i) {
      const double r[3] = {cap[i].x - centre.x, cap[i].y - centre.y, cap[i].z - centre.z};
      order.push_back({std::atan2(r[0] * w[0] + r[1] * w[1] + r[2] * w[2], r[0] * u[0] + r[1] * u[1] + r[2] * u[2]), i});
    }
    std::sort(order.begin(), order.end());
    std::vector<_point> face;
    for (const auto& entry : order) face.push_back(cap[entry.second]);
    entries_ += face.size();
    faces_.push_back(std::move(face));
  }

  std::vector<std::vector<_point>> faces_;
  size_t entries_ = 0;
  double radius_ = 0.0;
};

}  // namespace

template <class Reader>
bool BuildBSPBrushHull(const Reader& reader, uint32_t b, float scale, _array<uint16_t>* faces, _array<_vec4>& points,
                       _bsp_hull_budget& budget, const char* level) {
  const _bsp_brush_record& brush = reader.brushes[b];
  const uint32_t count = static_cast<uint32_t>(brush.side_count);
  std::vector<_plane> sides(count);
  for (uint32_t i = 0; i < count; ++i) {
    const auto& side = reader.brush_sides[static_cast<uint32_t>(brush.first_side) + i];
    sides[i] = ScaledPlane(reader.planes[static_cast<uint32_t>(side.plane)], scale);
  }
  // Only the sides the hull's region reaches go to the corner search, in their order.
  _hull_region region;
  uint64_t work = 0;
  const bool cut = count > kBspFewSides && region.Cut(sides.data(), count, work);
  budget.polytope.tests_left -= std::min(work, budget.polytope.tests_left);
  _plane_set planes;
  planes.planes = new _plane[count];
  for (const _plane& p : sides)
    if (!cut || region.Reaches(p)) planes.planes[planes.count++] = p;
  const _polytope_outcome outcome = BuildPolytopeWithin(points, faces, planes, budget.polytope);
  for (uint32_t f = 0; f < kMaxConvexPlanes; ++f) faces[f].Free();
  if (outcome != _polytope_outcome::over_budget) return true;
  points.Free();
  if (!budget.logged)
    engine_log("!warning: %s: the brush hulls spent the level's %llu plane tests at brush %u; it and the brushes "
               "after it make no shape.\n",
               level, static_cast<unsigned long long>(kBspHullBudget), b);
  budget.logged = true;
  return false;
}

template <class Reader>
void LoadBSPShaderScripts(Reader& reader, const char* folder) {
  std::string directory;
  static const char kData[] = "data://";
  if (std::strncmp(folder, kData, sizeof(kData) - 1) == 0) {
    directory = GetIORoot(kData, 0);
    directory += folder + sizeof(kData) - 1;
  } else {
    _io_protocol protocol;
    directory = GetIOProtocol(folder, protocol);
  }
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    engine_log("!warning: no shader scripts: cannot list %s.\n", folder);
    return;
  }
  closedir(dir);
  _string_list files;
  ListFiles(files, directory.c_str(), "*.shader");
  // Only the shaders the level names are kept, each once: the first found stands. Scripts
  // may hold any number of others (every line outside a block names one).
  std::unordered_set<std::string> wanted;
  for (const _bsp_shader_record& r : reader.shaders) wanted.emplace(r.name, strnlen(r.name, sizeof(r.name)));
  const _shader_name_filter take = [&wanted](const char* name, size_t length) {
    return wanted.erase(std::string(name, length)) != 0;
  };
  // Files in reverse name order: a shader defined again in a later file (an add-on's
  // override) is found first, as the game finds it; within one file the first definition
  // stands.
  for (uint32_t i = files.count; i-- > 0;) {
    std::string path = folder;
    path += files[i].text;
    _stream stream(path.c_str(), IO_READ);
    if (stream.is_open) ParseShaderScript(reader.script_shaders, &stream, take);
  }
}

namespace {

// Level pictures are filtered as the game filters them: trilinear, without the anisotropic
// sampling other pictures get (the game leaves it off, and in software rendering it takes
// half the frame).
void FilterAsTheGame(unsigned int texture) {
  if (!texture || !(GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic)) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
  glBindTexture(GL_TEXTURE_2D, 0);
}

template <class T>
bool SameRecords(const T* a, uint32_t a_count, const T* b, uint32_t b_count) {
  return a_count == b_count && (a_count == 0 || std::memcmp(a, b, sizeof(T) * a_count) == 0);
}

// The descriptor a load is about to make of a surface or brush may find its name taken by one
// an earlier load of the level made. One nothing uses any more makes way (null: the name is
// free). One still held (it stayed for its holder when its level went) is taken up again when
// it holds just what this load makes (and reusable is set), so the level loaded again keeps that
// face and collision; anything else keeps the name, and taken is set: the load leaves the
// surface or brush out.
_mesh_descriptor* EarlierDescriptor(const char* name, bool reusable, const _gmaterial2* material,
                                    const _fixed_array<_mesh_vertex>& vertices, const _fixed_array<uint16_t>& indices,
                                    const _array<_vec4>& hull, bool& taken) {
  taken = false;
  _class* found = FindClassByName(name);
  if (IsInvalid(found)) return nullptr;
  taken = true;
  if (found->type != CT_MESH_DESCRIPTOR || found->maker == 0) return nullptr;
  auto* d = static_cast<_mesh_descriptor*>(found);
  if (d->reference_count == 0) {
    DeleteDescriptorReleasingMaterial(d);
    taken = false;
    return nullptr;
  }
  const bool same = reusable && d->material == material &&
                    SameRecords(d->vertices.data, d->vertices.count, vertices.data, vertices.count) &&
                    SameRecords(d->indices[0].data, d->indices[0].count, indices.data, indices.count) &&
                    d->indices[1].count == 0 && d->bone_palette.count == 0 &&
                    SameRecords(d->hull_points.data, d->hull_points.count, hull.data, hull.count);
  if (!same) return nullptr;
  taken = false;
  return d;
}

// Everything the steps share while one level is built.
template <class Reader>
struct _bsp_builder {
  Reader& reader;
  const char* name;
  std::string base;
  _bsp_load_options options;
  _bsp_level* level;
  _fault_log faults;
  std::vector<_bsp_shader*> level_shaders;    // per level shader: its script block or made sky
  std::vector<_mesh_descriptor*> patch_descriptors;  // per surface
  std::vector<int32_t> patch_collision;       // per surface: its collision entry, -1 none yet
  std::vector<_aabb> brush_boxes;
  std::map<std::string, unsigned int> stage_textures;  // by path and edge mode
  std::vector<float> brush_box_slack;
  std::vector<uint32_t> shape_brush;  // per brush: the brush whose shape it has (itself, or one of the same sides)
  std::set<std::pair<int32_t, const _shape2*>> cluster_shapes;
  _bsp_hull_budget hull_budget;        // shared with the submodels
  _bsp_surface_budget surface_budget;  // shared with the submodels
  int32_t largest_cluster = -1;
  int32_t largest_area = -1;
  _bsp_entity_list entities;  // parsed before the surfaces (cobwebs count with them), spawned last
  float grid_cell_size[3] = {64.0f, 64.0f, 128.0f};
  std::set<std::tuple<int32_t, int32_t, int32_t>> cobweb_points;  // first control point, width, height
  uint64_t cobweb_pairs = 0;
  // Portal faces by the bits of their plane: faces on one plane show one mirror view.
  std::map<std::array<uint32_t, 4>, _mirror*> mirrors_by_plane;

  _bsp_builder(Reader& r, const char* n, const char* b, const _bsp_load_options& o)
      : reader(r), name(n), base(b), options(o), level(new _bsp_level), faults(n), surface_budget(r) {}

  bool Solid(int32_t shader) const {
    return ValidShaderIndex(reader, shader) &&
           (reader.shaders[static_cast<uint32_t>(shader)].content_flags & kBspShaderContentSolid);
  }
  const _bsp_shader* ShaderOf(int32_t shader) const {
    return ValidShaderIndex(reader, shader) ? level_shaders[static_cast<uint32_t>(shader)] : nullptr;
  }
  bool IsSky(int32_t shader) const {
    const _bsp_shader* s = ShaderOf(shader);
    return s && s->sky;
  }
  _gmaterial2* MaterialOf(int32_t shader) const {
    return ValidShaderIndex(reader, shader) ? level->materials[static_cast<uint32_t>(shader)] : nullptr;
  }

  std::string TexturePath(const char* relative, const char* what) const {
    if (!*relative || !ContainedName(relative, what)) return std::string();
    return base + relative;
  }

  void Shaders() {
    // Shaders and skies often name one picture file: it is decoded and uploaded once.
    const _shared_layer_pictures shared_pictures;
    const uint32_t count = reader.shaders.count;
    level_shaders.assign(count, nullptr);
    level->materials.Resize(count);
    level->looks.Resize(count);
    int32_t next_sky = 0;
    // A look is built once per script shader, however many level shaders name it.
    std::map<const _bsp_shader*, uint32_t> built_looks;
    // The first script shader of a name is the one found.
    std::unordered_map<std::string, _bsp_shader*> by_name;
    for (_bsp_shader* s : reader.script_shaders) by_name.emplace(s->name.text, s);
    for (uint32_t i = 0; i < count; ++i) {
      char shader_name[65];
      std::memcpy(shader_name, reader.shaders[i].name, 64);
      shader_name[64] = 0;
      const auto named = by_name.find(shader_name);
      _bsp_shader* found = named != by_name.end() ? named->second : nullptr;
      std::string texture;
      if (found) {
        if (found->sky) {
          found->sky_id = next_sky++;
          if (options.with_gl) LevelSky(*found, shader_name);
        }
        if (const _bsp_shader_stage* colour = BSPColourStage(*found))
          texture = TexturePath(colour->texture_name.text, "texture");
        level_shaders[i] = found;
      } else {
        texture = TexturePath(shader_name, "texture");
        // Any name under textures/skies/ is a sky; another with "sky" in it only when the
        // compiler marked it one: levels also show sky pictures as plain textures
        // (env/sky1/sky001_lf on islandctf), which the game draws as such.
        const bool marked = (reader.shaders[i].surface_flags & kBspShaderSurfaceSky) != 0;
        if (Contains(shader_name, "textures/skies/") || (Contains(shader_name, "sky") && marked)) {
          _bsp_shader* sky = new _bsp_shader;
          sky->sky = 1;
          sky->sky_id = next_sky++;
          reader.script_shaders.Append(sky);
          by_name.emplace(sky->name.text, sky);  // found as the list's later entries were
          level_shaders[i] = sky;
          if (options.with_gl) Sky(sky->sky_id, "box", "quake3", shader_name);
        }
      }
      if (options.with_gl) level->materials[i] = Material(shader_name, texture, level_shaders[i], found);
      if (auto built = built_looks.find(found); found && built != built_looks.end()) {
        level->looks[i] = level->looks[built->second];
        continue;
      }
      _bsp_stage_texture texture_of;
      if (options.with_gl)
        texture_of = [this](const char* stage_name, bool clamp) {
          return StageTexture(TexturePath(stage_name, "texture"), clamp);
        };
      level->looks[i] = BuildBSPLook(found, texture_of);
      if (found) built_looks.emplace(found, i);
    }
  }

  // The pictures of the level's materials and stages, made here or found (a material outlives
  // its level, a model may name it too, and a stage shares the texture of a layer of its file),
  // are filtered as the game filters them while the level is loaded; each gets its own
  // filtering back when the level goes.
  void FilterLevelPictures() {
    if (!(GLEW_EXT_texture_filter_anisotropic || GLEW_ARB_texture_filter_anisotropic)) return;
    std::set<unsigned int> seen(std::begin(solid_color_textures), std::end(solid_color_textures));
    std::vector<unsigned int> textures;
    for (const _gmaterial2* m : level->materials)
      if (m)
        for (int layer : {LAYER_COLOR, LAYER_EMISSIVE}) textures.push_back(m->layers[layer]->texture);
    textures.insert(textures.end(), level->stage_textures.begin(), level->stage_textures.end());
    for (unsigned int texture : textures) {
      if (!texture || !seen.insert(texture).second) continue;
      _bsp_filtered_picture picture = {texture, 1.0f};
      glBindTexture(GL_TEXTURE_2D, texture);
      glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &picture.anisotropy);
      level->filtered_pictures.Append(picture);
      FilterAsTheGame(texture);
    }
  }

  // The pass states, once the looks know their vertex-lit faces and the materials their pass.
  void FinishLooks() {
    for (uint32_t i = 0; i < level->looks.count; ++i) {
      const _gmaterial2* material = level->materials[i];
      FinishBSPLook(level->looks[i], material && material->uints[2]);
    }
  }

  // A texture of the level's own, loaded once per path and edge mode; 0 when it is missing.
  unsigned int StageTexture(const std::string& path, bool clamp) {
    if (path.empty()) return 0;
    const std::string key = path + (clamp ? "#clamp" : "");
    if (auto known = stage_textures.find(key); known != stage_textures.end()) return known->second;
    // Shared with the materials' layers naming the same file.
    uint8_t refusal = IMAGE_ACCEPTED;
    const unsigned int texture = TakePictureTexture(path.c_str(), clamp ? UPLOAD_CLAMP : 0u, refusal);
    if (texture) {
      level->stage_textures.Append(texture);
    } else if (refusal == IMAGE_ACCEPTED) {
      // A picture refused for a limit or for its data has said so.
      engine_log("!info: stage texture missing - %s, the stage is left out.\n", path.c_str());
    }
    stage_textures[key] = texture;
    return texture;
  }

  // The sky of a sky shader as the game shows it: its far box where the box's pictures are
  // there ("-" names none), and over it, or alone, its stages as cloud layers, each blended as
  // the stage says (the first over nothing is laid down as it is). Without either: the box of
  // its name (logged missing) or, for a short name, the dome of its first stage.
  void LevelSky(const _bsp_shader& shader, const char* shader_name) {
    const int32_t id = shader.sky_id;
    bool box = false;
    if (shader.sky_box_name.length >= 2) {
      const std::string front = TexturePath(shader.sky_box_name.text, "sky");
      if (!front.empty()) {
        _stream* probe = OpenImageWithFallback((front + "_ft.jpg").c_str());
        box = probe != nullptr;
        delete probe;
      }
      if (box) Sky(id, "box", "quake3", shader.sky_box_name.text);
    }
    // Layers start a sky of their own: the slot may still hold the sky of a level before, or
    // the one a save wrote before its LoadBSP line.
    if (!box) DeleteSkySlot(id);
    bool layers = false;
    for (const _bsp_sky_layer& layer : BSPSkyLayers(shader, shader_name)) {
      const std::string texture = TexturePath(layer.texture.c_str(), "sky");
      if (texture.empty()) continue;
      _sky_part_look look;
      if (box || layers) {
        look.blend_source = layer.blend_source;
        look.blend_destination = layer.blend_destination;
      }
      for (int k = 0; k < 4; ++k) look.color[k] = layer.color[k];
      layers = AddSkyLayer(id, texture.c_str(), layer.cloud_height, layer.scale[0], layer.scale[1], look,
                           kBspSkyScale) != nullptr ||
               layers;
    }
    if (box || layers) return;
    if (shader.sky_box_name.length >= 2) {
      Sky(id, "box", "quake3", shader.sky_box_name.text);
    } else {
      Sky(id, "dome", "", shader.stages.count ? shader.stages[0]->texture_name.text : shader_name);
    }
  }

  void Sky(int32_t sky_id, const char* geometry, const char* mapping, const char* relative) {
    const std::string texture = TexturePath(relative, "sky");
    if (!texture.empty()) BuildSky(sky_id, geometry, mapping, texture.c_str(), kBspSkyScale);
  }

  _gmaterial2* Material(const char* shader_name, const std::string& texture, const _bsp_shader* shader,
                        const _bsp_shader* found) {
    _class* existing = FindClassByName(shader_name);
    if (!IsInvalid(existing)) return existing->type == CT_GMATERIAL ? static_cast<_gmaterial2*>(existing) : nullptr;
    _gmaterial2* m = new _gmaterial2(shader_name);
    _bsp_material_look look;
    if (shader) look = BSPMaterialLook(*shader, shader_name);
    const bool clamp = BSPCobweb(shader_name) || (found && look.clamp);
    m->layers[LAYER_COLOR]->LoadImage(texture.c_str(), "", clamp ? 1u : 0u);
    const float* emissive = nullptr;
    static const float kCobweb[4] = {0.1f, 0.8f, 1.0f, 20.0f}, kCrystal[4] = {0.1f, 0.8f, 1.0f, 100.0f};
    if (BSPCobweb(shader_name)) emissive = kCobweb;
    if (Contains(shader_name, "env_crystal")) emissive = kCrystal;
    if (emissive)
      for (int k = 0; k < 4; ++k) m->floats[20 + k] = emissive[k];
    if (m->layers[LAYER_COLOR]->HasDefaultTexture()) {
      m->layers[LAYER_COLOR]->texture = solid_color_textures[4];
      if (!shader) {
        engine_log("!info: texture missing - %s.", texture.c_str());
      } else {
        engine_log("!info: shader's texture missing - %s.", shader->name.text);
      }
    }
    if (!shader) return m;
    m->uints[0] = static_cast<uint32_t>(shader->cull_mode);
    m->uints[7] = look.blend_source;
    m->uints[8] = look.blend_destination;
    for (_bsp_shader_stage* stage : shader->stages) {
      if (!stage->glow) continue;
      const std::string glow = TexturePath(stage->texture_name.text, "texture");
      m->layers[LAYER_EMISSIVE]->LoadImage(glow.c_str(), "", stage->clamp);
      if (!m->layers[LAYER_EMISSIVE]->HasDefaultTexture()) {
        m->floats[20] = m->floats[21] = m->floats[22] = 1.0f;
        m->floats[23] = 10.0f;
        break;
      }
    }
    if (look.blend_missing) engine_log("!info: shader's blend_func missing - %s.", shader->name.text);
    m->uints[2] = look.translucent ? 1u : 0u;
    m->uints[9] = look.polygon_offset ? 1u : 0u;
    return m;
  }

  void Lightmaps() {
    const uint32_t count = reader.lightmaps.count;
    level->lightmap_textures.Resize(count);
    if (!count) return;
    glGenTextures(static_cast<GLsizei>(count), level->lightmap_textures.data);
    for (uint32_t i = 0; i < count; ++i) {
      glBindTexture(GL_TEXTURE_2D, level->lightmap_textures[i]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kBspLightmapSize, kBspLightmapSize, 0, GL_RGB, GL_UNSIGNED_BYTE,
                   reader.lightmaps[i].texels);
      if (glGenerateMipmap) glGenerateMipmap(GL_TEXTURE_2D);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  void NodesAndLeaves() {
    level->nodes.Resize(reader.nodes.count);
    for (uint32_t i = 0; i < reader.nodes.count; ++i) {
      const _bsp_node_record& r = reader.nodes[i];
      _bsp_node* n = new _bsp_node;
      n->plane = ScaledPlane(reader.planes[static_cast<uint32_t>(r.plane)], options.scale);
      n->bounds = ScaledBox(r.mins, r.maxs, options.scale);
      n->children[0] = r.children[0];
      n->children[1] = r.children[1];
      level->nodes[i] = n;
    }
    level->leaves.Resize(reader.leaves.count);
    for (uint32_t i = 0; i < reader.leaves.count; ++i) {
      const _bsp_leaf_record& r = reader.leaves[i];
      _bsp_leaf* l = new _bsp_leaf;
      l->cluster = r.cluster;
      l->area = r.area;
      l->bounds = ScaledBox(r.mins, r.maxs, options.scale);
      largest_cluster = std::max(largest_cluster, r.cluster);
      largest_area = std::max(largest_area, r.area);
      level->leaves[i] = l;
    }
  }

  // Copies a surface's vertices into the current page (a new one when it would pass 65,536);
  // false when a fifth page would be needed.
  bool WriteIntoPage(_bsp_face& face, const _mesh_vertex* vertices, const uint16_t* local, uint32_t count,
                     uint32_t highest, uint32_t surface) {
    if (level->page_vertex_counts[level->page_count - 1] + highest > kBspPageVertices - 1 && !level->AddPage()) {
      faults.Skip("surface", surface, "all four vertex pages are full");
      return false;
    }
    if (!ChargeDescriptorGeometry(highest + 1, count)) return false;
    const uint32_t page = level->page_count - 1u;
    const uint32_t start = level->page_vertex_counts[page];
    face.page = static_cast<int32_t>(page);
    face.indices.Resize(count);
    for (uint32_t k = 0; k < count; ++k) {
      face.indices[k] = static_cast<uint16_t>(start + local[k]);
      level->pages[page][start + local[k]] = vertices[k];
    }
    level->page_vertex_counts[page] = start + highest + 1;
    return true;
  }

  void Surfaces() {
    const uint32_t count = reader.surfaces.count;
    level->faces.Resize(count);
    level->surface_stamps.Resize(count);
    patch_descriptors.assign(count, nullptr);
    patch_collision.assign(count, -1);
    level->AddPage();
    const _bsp_model_record& world = reader.models[0];
    for (int32_t k = 0; k < world.surface_count; ++k) {
      // A load that made all it may leaves the rest out (its budget said so once).
      if (LoadOverBudget()) break;
      const uint32_t s = static_cast<uint32_t>(world.first_surface + k);
      const auto& surface = reader.surfaces[s];
      if (!ValidShaderIndex(reader, surface.shader) || IsSky(surface.shader)) continue;
      if (surface.type < BSP_SURFACE_PLANAR || surface.type > BSP_SURFACE_TRIANGLES) continue;
      if (const char* cause = CheckBSPSurface(reader, s)) {
        faults.Skip("surface", s, cause);
        continue;
      }
      int slot = 0;
      uint16_t lightmap = 0xFFFF;
      if (SurfaceLightmap<Reader>(surface, 0) == kBspLightmapByVertex)
        level->looks[static_cast<uint32_t>(surface.shader)].vertex_lit = 1;
      for (int j = 0; j < Reader::kLightmapSlots; ++j) {
        const int32_t index = SurfaceLightmap<Reader>(surface, j);
        if (index >= 0) {
          // An index past the lightmaps counts as none, as every negative one does.
          if (static_cast<uint32_t>(index) < reader.lightmaps.count) {
            lightmap = static_cast<uint16_t>(index);
            slot = j;
          }
          break;
        }
      }
      _gmaterial2* material = MaterialOf(surface.shader);
      // Compilers keep surfaces the game never draws (caulk, collision copies of patches); drawn,
      // they fight the faces they lie on. A patch among them still gives its collision.
      const bool drawn = !(reader.shaders[static_cast<uint32_t>(surface.shader)].surface_flags & kBspShaderSurfaceNodraw);
      if (surface.type == BSP_SURFACE_PATCH) {
        Patch(s, material, lightmap, slot, drawn);
      } else if (drawn && surface_budget.TakeIndices(static_cast<uint32_t>(surface.index_count))) {
        Planar(s, lightmap, slot);
      }
    }
  }

  // Each run of four vertices of the face is a quad that the level pass turns to the eye: its
  // vertices take the quad's centre, their corner's offset along the quad's right and up (seen
  // from its front, up as near the world's up as the quad allows) and the corner of the whole
  // picture. A face whose vertices do not make whole quads stays as it is.
  template <class Surface>
  void MakeSprites(const Surface& surface, _mesh_vertex* vertices, const uint16_t* local, uint32_t count,
                   uint32_t highest) const {
    if ((highest + 1) % 4 != 0) return;
    struct _sprite_frame {
      _vec3 corner[4];
      _vec3 centre, right, up;
      bool usable;
    };
    // Each quad's frame once, then one walk over the indices: a large surface stays linear.
    std::vector<_sprite_frame> frames((highest + 1) / 4);
    for (uint32_t q = 0; q < frames.size(); ++q) {
      _sprite_frame& f = frames[q];
      for (int c = 0; c < 4; ++c) {
        const auto& v = VertexAt(reader, surface.first_vertex, static_cast<int32_t>(q * 4 + c));
        f.corner[c] = {v.position[0] * options.scale, v.position[1] * options.scale, v.position[2] * options.scale};
      }
      f.centre = {(f.corner[0].x + f.corner[1].x + f.corner[2].x + f.corner[3].x) * 0.25f,
                  (f.corner[0].y + f.corner[1].y + f.corner[2].y + f.corner[3].y) * 0.25f,
                  (f.corner[0].z + f.corner[1].z + f.corner[2].z + f.corner[3].z) * 0.25f};
      const auto& first = VertexAt(reader, surface.first_vertex, static_cast<int32_t>(q * 4));
      const _vec3 normal = {first.normal[0], first.normal[1], first.normal[2]};
      // Up: the world's up flattened onto the quad, or its first edge for a level quad.
      _vec3 up = {0.0f, 0.0f, 1.0f};
      const float along = up.x * normal.x + up.y * normal.y + up.z * normal.z;
      up = {up.x - along * normal.x, up.y - along * normal.y, up.z - along * normal.z};
      float length = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
      if (length < 0.001f) {
        up = {f.corner[1].x - f.corner[0].x, f.corner[1].y - f.corner[0].y, f.corner[1].z - f.corner[0].z};
        length = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
      }
      f.usable = length >= 0.000001f;
      if (!f.usable) continue;
      f.up = {up.x / length, up.y / length, up.z / length};
      f.right = {f.up.y * normal.z - f.up.z * normal.y, f.up.z * normal.x - f.up.x * normal.z,
                 f.up.x * normal.y - f.up.y * normal.x};
    }
    for (uint32_t k = 0; k < count; ++k) {
      const _sprite_frame& f = frames[local[k] / 4u];
      if (!f.usable) continue;
      const _vec3& p = f.corner[local[k] % 4u];
      const _vec3 d = {p.x - f.centre.x, p.y - f.centre.y, p.z - f.centre.z};
      const float x = d.x * f.right.x + d.y * f.right.y + d.z * f.right.z;
      const float y = d.x * f.up.x + d.y * f.up.y + d.z * f.up.z;
      _mesh_vertex& v = vertices[k];
      v.position[0] = f.centre.x;
      v.position[1] = f.centre.y;
      v.position[2] = f.centre.z;
      v.normal[0] = x;
      v.normal[1] = y;
      v.normal[2] = 0.0f;
      v.uv0[0] = x < 0.0f ? 0.0f : 1.0f;
      v.uv0[1] = y > 0.0f ? 0.0f : 1.0f;
    }
  }

  // "deformVertexes move" at a standstill: the offset of the shader's faces, scaled.
  _vec3 MoveOffset(int32_t shader) const {
    const _bsp_shader* s = ShaderOf(shader);
    if (!s || !s->deform_move) return {0.0f, 0.0f, 0.0f};
    const float k = BSPWaveAtRest(s->move_wave) * options.scale;
    return {s->move_vector[0] * k, s->move_vector[1] * k, s->move_vector[2] * k};
  }

  static void Move(_mesh_vertex* vertices, uint32_t count, const _vec3& offset) {
    if (offset.x == 0.0f && offset.y == 0.0f && offset.z == 0.0f) return;
    for (uint32_t i = 0; i < count; ++i) {
      vertices[i].position[0] += offset.x;
      vertices[i].position[1] += offset.y;
      vertices[i].position[2] += offset.z;
    }
  }

  // A web becomes an actor with a soft body: the level's webs count against the entities it
  // may hold, a web of the control points of one before is that web again, and the pairs of
  // index-list positions their soft bodies may link share one budget.
  bool CobwebAllowed(uint32_t s) {
    const auto& surface = reader.surfaces[s];
    if (!cobweb_points.insert({surface.first_vertex, surface.patch_width, surface.patch_height}).second) {
      faults.Skip("cobweb", s, "it names the control points of a cobweb before");
      return false;
    }
    if (entities.Count() + level->cobweb_descriptors.count >= kBspMaxEntities) {
      static const std::string cause =
          "past the " + std::to_string(kBspMaxEntities) + " entities and cobwebs a level may hold";
      faults.Skip("cobweb", s, cause.c_str());
      return false;
    }
    return true;
  }

  bool CobwebPairsAllowed(uint32_t s, uint32_t index_count) {
    const uint64_t pairs = uint64_t(index_count) * (index_count - 1) / 2;
    if (pairs > kBspCobwebPairBudget - cobweb_pairs) {
      static const std::string cause =
          "past the level's " + std::to_string(kBspCobwebPairBudget) + " soft-body position pairs";
      faults.Skip("cobweb", s, cause.c_str());
      return false;
    }
    cobweb_pairs += pairs;
    return true;
  }

  void Patch(uint32_t s, _gmaterial2* material, uint16_t lightmap, int slot, bool drawn) {
    const auto& surface = reader.surfaces[s];
    const bool cobweb = material && BSPCobweb(material->name.text);
    if (cobweb && !CobwebAllowed(s)) return;
    _fixed_array<_mesh_vertex> vertices;
    _fixed_array<uint16_t> indices;
    if (!TessellateBSPPatch(reader, vertices, indices, cobweb ? -6.0f : 0.25f, s, options.scale, slot, &surface_budget))
      return;
    if (cobweb && indices.count && !CobwebPairsAllowed(s, indices.count)) return;
    _string descriptor_name;
    descriptor_name.Format("%s_faces#%u", name, s);
    if (!vertices.count || !indices.count) {
      engine_log("!!!error: no points of patch (%s) in BSP.\n", descriptor_name.text);
      return;
    }
    // A web's descriptor is changed by the actor that takes it: never the same again.
    bool taken;
    _mesh_descriptor* d = EarlierDescriptor(descriptor_name.text, !cobweb, material, vertices, indices, {}, taken);
    if (taken) {
      faults.Skip("surface", s, "its descriptor name is taken");
      return;
    }
    if (!d) {
      d = new _mesh_descriptor(descriptor_name.text, material);
      d->vertices = vertices;
      d->indices[0] = indices;
    }
    if (cobweb) {
      GenerateTangents(d->vertices.count, d->vertices.data, d->indices[0].data, d->indices[0].count, 3);
      level->cobweb_descriptors.Append(d);
      return;
    }
    if (!drawn) {
      patch_descriptors[s] = d;
      return;
    }
    Move(vertices.data, vertices.count, MoveOffset(surface.shader));
    _bsp_face* face = new _bsp_face;
    face->shader = static_cast<uint16_t>(surface.shader);
    face->lightmap = lightmap;
    if (!WriteIntoPage(*face, vertices.data, LocalOrder(vertices.count).data(), vertices.count, vertices.count - 1, s)) {
      delete face;
      ReleaseBSPDescriptor(d);
      return;
    }
    // Patch indices address the grid: renumber them into the page.
    const uint32_t start = face->indices[0];
    face->indices.Resize(indices.count);
    for (uint32_t k = 0; k < indices.count; ++k) face->indices[k] = static_cast<uint16_t>(start + indices[k]);
    level->faces[s] = face;
    patch_descriptors[s] = d;
  }

  static std::vector<uint16_t> LocalOrder(uint32_t count) {
    std::vector<uint16_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = static_cast<uint16_t>(i);
    return order;
  }

  void Planar(uint32_t s, uint16_t lightmap, int slot) {
    const auto& surface = reader.surfaces[s];
    const uint32_t count = static_cast<uint32_t>(surface.index_count);
    std::vector<_mesh_vertex> vertices(count);
    std::vector<uint16_t> local(count);
    uint32_t highest = 0;
    for (uint32_t k = 0; k < count; ++k) {
      // Last index first: the level's winding is the other way round.
      const int32_t i = reader.indices[static_cast<uint32_t>(surface.first_index) + count - 1 - k];
      FillVertex<Reader>(vertices[k], VertexAt(reader, surface.first_vertex, i), options.scale, slot);
      local[k] = static_cast<uint16_t>(i);
      highest = std::max(highest, static_cast<uint32_t>(i));
    }
    if (surface.shader >= 0 && level->looks[static_cast<uint32_t>(surface.shader)].sprite)
      MakeSprites(surface, vertices.data(), local.data(), count, highest);
    Move(vertices.data(), count, MoveOffset(surface.shader));
    _bsp_face* face = new _bsp_face;
    face->shader = static_cast<uint16_t>(surface.shader);
    face->lightmap = lightmap;
    if (count && !WriteIntoPage(*face, vertices.data(), local.data(), count, highest, s)) {
      delete face;
      return;
    }
    const _bsp_shader* shader = ShaderOf(surface.shader);
    if (shader && shader->portal && count) {
      const _mesh_vertex& v = vertices[0];
      const _vec3 n = {v.normal[0], v.normal[1], v.normal[2]};
      const _plane plane = {n.x, n.y, n.z, -(n.x * v.position[0] + n.y * v.position[1] + n.z * v.position[2])};
      // The reflected view depends on the plane alone, so every face on it shares one view
      // instead of each face computing its own.
      static_assert(sizeof(_plane) == sizeof(std::array<uint32_t, 4>));
      std::array<uint32_t, 4> key;
      std::memcpy(key.data(), &plane, sizeof key);
      _mirror*& shared = mirrors_by_plane[key];
      if (shared) {
        face->owns_mirror = false;
      } else {
        shared = new _mirror;
        shared->plane = plane;
        shared->has_plane = true;
        const float parameters[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        for (int k = 0; k < 4; ++k) shared->parameters[k] = parameters[k];
      }
      face->mirror = shared;
    }
    level->faces[s] = face;
  }

  void Brushes() {
    level->collision_descriptors.Clear();
    level->collision_shapes.Clear();
    brush_boxes.assign(reader.brushes.count, _aabb::Empty());
    brush_box_slack.assign(reader.brushes.count, 0.0f);
    shape_brush.resize(reader.brushes.count);
    for (uint32_t b = 0; b < reader.brushes.count; ++b) shape_brush[b] = b;
    std::map<std::pair<int32_t, int32_t>, uint32_t> by_sides;
    for (uint32_t b = 0; b < reader.brushes.count; ++b) {
      level->collision_descriptors.Append(nullptr);
      level->collision_shapes.Append(nullptr);
    }
    _array<uint16_t>* faces = new _array<uint16_t>[kMaxConvexPlanes];
    const _bsp_model_record& world = reader.models[0];
    for (int32_t k = 0; k < world.brush_count; ++k) {
      const uint32_t b = static_cast<uint32_t>(world.first_brush + k);
      const _bsp_brush_record& brush = reader.brushes[b];
      if (!Solid(brush.shader)) continue;
      if (const char* cause = CheckBSPBrush(reader, b)) {
        faults.Skip("brush", b, cause);
        continue;
      }
      // A brush of the sides of one made before is that brush again: it adds no shape.
      const auto [made, first] = by_sides.try_emplace({brush.first_side, brush.side_count}, b);
      if (!first) {
        shape_brush[b] = made->second;
        continue;
      }
      _array<_vec4> points;
      if (!BuildBSPBrushHull(reader, b, options.scale, faces, points, hull_budget, name)) continue;
      _string descriptor_name;
      descriptor_name.Format("%s_brushes#%u", name, b);
      if (points.count == 0) {
        engine_log("!!!error: no points of convex (%s) in BSP.\n", descriptor_name.text);
      } else if (points.count >= kBspMaxHullPoints) {
        engine_log("!!!error: too many (%u) points in %s.\n", points.count, descriptor_name.text);
      } else {
        _array<_vec4> hull;
        for (const _vec4& p : points) hull.Append({p.x, p.y, p.z, 1.0f});
        bool taken;
        _mesh_descriptor* d =
            EarlierDescriptor(descriptor_name.text, true, MaterialOf(brush.shader), {}, {}, hull, taken);
        if (!d && !taken) {
          d = new _mesh_descriptor(descriptor_name.text, MaterialOf(brush.shader));
          std::swap(d->hull_points, hull);
        }
        hull.Free();
        if (!d) {
          points.Free();
          continue;
        }
        level->collision_descriptors[b] = d;
        level->collision_shapes[b] = Shape(b, d, SHAPE_CONVEX);
        brush_boxes[b] = ClusterTestBox(brush, points, brush_box_slack[b]);
      }
      points.Free();
    }
    delete[] faces;
  }

  // The brush's box for finding the clusters it touches. Its axis-aligned sides (compilers
  // give every brush all six, as bevels at its bounds) are the box exactly, in the same
  // arithmetic as the clusters' boxes, so a brush that exactly touches a cluster is found. A
  // side without one takes the hull's extent, and the brush's test then some slack.
  _aabb ClusterTestBox(const _bsp_brush_record& brush, const _array<_vec4>& points, float& slack) const {
    _aabb box = _aabb::Empty();
    box.AddPoints(points.data, points.count);
    float* lows[3] = {&box.min_x, &box.min_y, &box.min_z};
    float* highs[3] = {&box.max_x, &box.max_y, &box.max_z};
    bool found[3][2] = {};
    for (int32_t i = 0; i < brush.side_count; ++i) {
      const _bsp_plane_record& p =
          reader.planes[static_cast<uint32_t>(reader.brush_sides[static_cast<uint32_t>(brush.first_side + i)].plane)];
      for (int a = 0; a < 3; ++a) {
        if (p.normal[(a + 1) % 3] != 0.0f || p.normal[(a + 2) % 3] != 0.0f) continue;
        if (p.normal[a] != 1.0f && p.normal[a] != -1.0f) continue;
        // The solid side is behind the plane: +a bounds from above, -a from below (in file units).
        const bool upper = p.normal[a] > 0.0f;
        const float bound = (upper ? p.distance : -p.distance) * options.scale;
        // A negative scale mirrors the level: an upper bound becomes a lower one.
        const bool high = upper == (options.scale >= 0.0f);
        float& side = high ? *highs[a] : *lows[a];
        const bool first = !found[a][high];
        found[a][high] = true;
        // The tightest of two planes on one side.
        side = first ? bound : (high ? std::min(side, bound) : std::max(side, bound));
      }
    }
    bool all = true;
    for (const auto& axis : found) all = all && axis[0] && axis[1];
    slack = all ? 0.0f : kHullBoxSlack * std::fabs(options.scale);
    return box;
  }

  // A solid shape of the "BSP" root. Its body stays out of the physics world until an actor
  // comes near (the clusters list it): thousands of brushes put in at once cost the broadphase
  // time that grows with their square.
  _shape2* Shape(uint32_t number, _mesh_descriptor* descriptor, _shape_type type) {
    if (!level->root) return nullptr;
    char shape_name[16];
    std::snprintf(shape_name, sizeof(shape_name), "%u", number);
    return AddShapeNode(level->root, shape_name, false, descriptor, false, type);
  }

  // A cluster lists a shape once, however many of its leaves hold it.
  void ListInCluster(int32_t cluster, _shape2* shape) {
    if (!shape || !cluster_shapes.insert({cluster, shape}).second) return;
    level->clusters[static_cast<uint32_t>(cluster)]->solid_shapes.Append(shape);
  }

  void AreasAndClusters() {
    level->InitAreas(largest_area + 1);
    if (reader.row_bytes != 0) {
      level->InitClusters(reader.cluster_count, reader.row_bytes, reader.rows.data);
    } else {
      level->InitClusters(largest_cluster + 1, 1, nullptr);
    }
    for (_bsp_cluster* c : level->clusters) c->bounds = _aabb::Empty();
    for (_bsp_leaf* l : level->leaves)
      if (l->cluster >= 0) level->clusters[static_cast<uint32_t>(l->cluster)]->bounds.Merge(l->bounds);
  }

  enum _fan_out : uint8_t { FAN_UNTRIED, FAN_LISTED, FAN_OUTSIDE, FAN_PAST_BUDGET };
  struct _fan_budget {
    uint64_t tests = 0, listings = 0;
    uint32_t left_out = 0;
  };

  // A brush of a leaf without a cluster joins every cluster whose box it touches, found in the
  // tree of their boxes. All such brushes share a budget of box tests and listings, far above
  // what any shipped level takes.
  _fan_out FanOut(uint32_t b, _shape2* shape, _fan_budget& budget, const _cluster_box_tree& tree) {
    if (budget.tests >= kMaxFanOutTests || budget.listings >= kMaxFanOutListings) {
      ++budget.left_out;
      return FAN_PAST_BUDGET;
    }
    bool listed = false;
    tree.Touching(brush_boxes[b], brush_box_slack[b], budget.tests, [&](uint32_t c) {
      ListInCluster(static_cast<int32_t>(c), shape);
      ++budget.listings;
      listed = true;
    });
    return listed ? FAN_LISTED : FAN_OUTSIDE;
  }

  void LeafLists() {
    uint32_t outside_listings = 0;
    std::set<uint32_t> outside_brushes;
    // Per brush: its fan-out, done once however many leaves without a cluster list it.
    std::vector<_fan_out> fanned(reader.brushes.count, FAN_UNTRIED);
    _fan_budget budget;
    std::optional<_cluster_box_tree> tree;  // made for the first brush that needs it
    for (uint32_t i = 0; i < reader.leaves.count; ++i) {
      const _bsp_leaf_record& r = reader.leaves[i];
      _bsp_leaf* leaf = level->leaves[i];
      for (int32_t k = 0; k < r.leaf_surface_count; ++k) {
        const int32_t s = reader.leaf_surfaces[static_cast<uint32_t>(r.first_leaf_surface + k)];
        const auto& surface = reader.surfaces[static_cast<uint32_t>(s)];
        if (!ValidShaderIndex(reader, surface.shader)) continue;
        const _bsp_shader* shader = ShaderOf(surface.shader);
        if (shader && shader->sky) {
          if (leaf->sky_id < 0) {
            leaf->sky_id = shader->sky_id;
          } else if (leaf->sky_id != shader->sky_id) {
            engine_log("!warning: sky_id conflict.");
          }
        }
        const _gmaterial2* material = MaterialOf(surface.shader);
        const bool translucent = material && material->uints[2];
        if (level->faces[static_cast<uint32_t>(s)]) (translucent ? leaf->translucent : leaf->opaque).Append(s);
        if (surface.type == BSP_SURFACE_PATCH && Solid(surface.shader)) {
          int32_t& entry = patch_collision[static_cast<uint32_t>(s)];
          if (entry < 0 && patch_descriptors[static_cast<uint32_t>(s)]) {
            // One collision entry per solid patch, however many leaves list it.
            entry = static_cast<int32_t>(level->collision_descriptors.count);
            _mesh_descriptor* d = patch_descriptors[static_cast<uint32_t>(s)];
            patch_descriptors[static_cast<uint32_t>(s)] = nullptr;
            level->collision_descriptors.Append(d);
            level->collision_shapes.Append(Shape(level->collision_descriptors.count, d, SHAPE_TRIMESH));
          }
          if (entry >= 0 && leaf->cluster >= 0)
            ListInCluster(leaf->cluster, level->collision_shapes[static_cast<uint32_t>(entry)]);
        }
      }
      for (int32_t k = 0; k < r.leaf_brush_count; ++k) {
        const uint32_t b = static_cast<uint32_t>(reader.leaf_brushes[static_cast<uint32_t>(r.first_leaf_brush + k)]);
        const uint32_t maker = shape_brush[b];
        _shape2* shape = level->collision_shapes[maker];
        if (!shape) continue;
        if (leaf->cluster >= 0) {
          ListInCluster(leaf->cluster, shape);
          continue;
        }
        if (fanned[maker] == FAN_UNTRIED) {
          if (!tree) tree.emplace(level->clusters);
          fanned[maker] = FanOut(maker, shape, budget, *tree);
        }
        if (fanned[maker] == FAN_OUTSIDE) {
          ++outside_listings;
          outside_brushes.insert(b);
        }
      }
    }
    if (budget.left_out)
      engine_log("!warning: %s: %u %s out of clusters past the level's %llu cluster tests and %llu listings join no "
                 "cluster.\n",
                 name, budget.left_out, budget.left_out == 1 ? "brush" : "brushes",
                 static_cast<unsigned long long>(kMaxFanOutTests), static_cast<unsigned long long>(kMaxFanOutListings));
    bsp_work.fan_out_box_tests = budget.tests;
    // One line per level: a brush in several solid leaves counts once.
    if (outside_listings)
      engine_log("!warning: brush out of clusters: %u %s (%u solid leaf listings) in %s.\n",
                 static_cast<uint32_t>(outside_brushes.size()), outside_brushes.size() == 1 ? "brush" : "brushes",
                 outside_listings, name);
  }

  void Entities() {
    if (const uint32_t left_out = ParseBSPEntities(entities, reader.entity_text, grid_cell_size))
      engine_log("!warning: %u entities past the %u a level may hold left out of %s.\n", left_out, kBspMaxEntities, name);
  }

  void LightGrid() {
    const float* size = grid_cell_size;
    const _bsp_model_record& world = reader.models[0];
    float origin[3], inverse[3];
    int64_t cells = 1;
    bool usable = true;
    for (int k = 0; k < 3; ++k) {
      level->light_grid_cell_size[k] = size[k];
      inverse[k] = 1.0f / size[k];
      origin[k] = size[k] * std::ceil(world.mins[k] / size[k]);
      const float top = size[k] * std::floor(world.maxs[k] / size[k]);
      const double span = (static_cast<double>(top) - origin[k]) / size[k] + 1.0;
      if (!std::isfinite(span) || span < 1.0 || span > 1e7) {
        usable = false;
        level->m_lightgrid_bounds[k] = 0;
      } else {
        level->m_lightgrid_bounds[k] = static_cast<int32_t>(span);
        cells *= level->m_lightgrid_bounds[k];
      }
    }
    if (!usable || cells != static_cast<int64_t>(reader.light_array.count)) {
      engine_log("!!!error: m_lightgrid_bounds - m_lightgrid_array mismatch!\n");
      return;  // no light grid: lookups leave their cubes as they are
    }
    level->light_grid_origin = {origin[0] * options.scale, origin[1] * options.scale, origin[2] * options.scale, 0.0f};
    level->light_grid_inverse_size = {inverse[0] / options.scale, inverse[1] / options.scale,
                                      inverse[2] / options.scale, 0.0f};
    level->m_lightgrid_array = reader.light_array;
    level->light_grid_points.Resize(reader.light_grid.count);
    for (uint32_t i = 0; i < reader.light_grid.count; ++i) ConvertGridPoint(level->light_grid_points[i], reader.light_grid[i]);
  }

  static void ConvertGridPoint(_ambient_cube& cube, const typename Reader::light_grid_point_type& point) {
    float ambient[3] = {0, 0, 0}, directed[3] = {0, 0, 0};
    if constexpr (Reader::kLightmapSlots == 1) {
      for (int c = 0; c < 3; ++c) {
        ambient[c] = point.ambient[c] / 255.0f;
        directed[c] = point.directed[c] / 255.0f;
      }
    } else {
      int styles = 0;
      for (int k = 0; k < 4; ++k) {
        if (point.styles[k] != 0) continue;
        ++styles;
        for (int c = 0; c < 3; ++c) {
          ambient[c] += point.ambient[k][c] / 255.0f;
          directed[c] += point.directed[k][c] / 255.0f;
        }
      }
      if (styles)
        for (int c = 0; c < 3; ++c) {
          ambient[c] /= static_cast<float>(styles);
          directed[c] /= static_cast<float>(styles);
        }
    }
    const float a = point.angles[0] / 255.0f, b = point.angles[1] / 255.0f;
    auto wave = [](float t, double phase) { return WaveValue(0, t, 0.0f, 1.0f, phase, 1.0); };
    const float dir[3] = {wave(b, 0.25) * wave(a, 0.0), wave(b, 0.0) * wave(a, 0.0), wave(a, 0.25)};
    for (int axis = 0; axis < 3; ++axis) {
      _vec4& plus = cube.faces[2 * axis];
      _vec4& minus = cube.faces[2 * axis + 1];
      const float d = dir[axis];
      const float p[3] = {d > 0 ? directed[0] * d : 0.1f, d > 0 ? directed[1] * d : 0.1f, d > 0 ? directed[2] * d : 0.1f};
      const float m[3] = {d < 0 ? -directed[0] * d : 0.1f, d < 0 ? -directed[1] * d : 0.1f,
                          d < 0 ? -directed[2] * d : 0.1f};
      // In the engine's radiance scale, as the level shader takes the lightmaps.
      const float k = kBspLightScale;
      plus = {k * (p[0] + ambient[0]), k * (p[1] + ambient[1]), k * (p[2] + ambient[2]), 0.0f};
      minus = {k * (m[0] + ambient[0]), k * (m[1] + ambient[1]), k * (m[2] + ambient[2]), 0.0f};
    }
  }

  ~_bsp_builder() {
    FreeBSPEntities(entities);
    // Patches that give no collision: theirs went nowhere, unless something took them up.
    for (_mesh_descriptor* d : patch_descriptors) ReleaseBSPDescriptor(d);
  }
};

}  // namespace

template <class Reader>
_bsp_level* BuildBSPLevel(Reader& reader, const char* name, const char* base, const _bsp_load_options& options) {
  _string cause;
  if (!CheckBSPStructure(reader, cause)) {
    engine_log("!!!error: BSP %s refused: %s.\n", name, cause.text);
    return nullptr;
  }
  _bsp_builder<Reader> builder(reader, name, base, options);
  _bsp_level* level = builder.level;
  if (IsInvalid(FindClassByName("BSP"))) {
    level->root = new _root_node2(7, "BSP");
  } else {
    engine_log("!warning: %s: the name BSP is taken, the level's shapes have no root.\n", name);
  }
  if (options.with_gl) builder.Lightmaps();
  builder.Shaders();
  if (options.with_gl) builder.FilterLevelPictures();
  builder.NodesAndLeaves();
  builder.Entities();
  builder.Surfaces();
  builder.FinishLooks();
  if (options.with_gl) BuildBSPPassPrograms(*level);
  if (options.with_gl) UploadPageBuffers(*level);
  builder.Brushes();
  builder.AreasAndClusters();
  builder.LeafLists();
  builder.LightGrid();
  if (options.graph) {
    // Spawned objects link into the level they stand in.
    options.graph->bsp_level = level;
    _bsp_reader_submodels<Reader> models(reader, builder.level_shaders.data(), level->materials.data, options.scale,
                                         builder.hull_budget, builder.surface_budget, name);
    SpawnBSPLevelObjects(builder.entities, models, *level, options.scale, base);
  }
  builder.surface_budget.Report(name);
  return level;
}

template _bsp_level* BuildBSPLevel(_ibsp_reader&, const char*, const char*, const _bsp_load_options&);
template _bsp_level* BuildBSPLevel(_rbsp_reader&, const char*, const char*, const _bsp_load_options&);
template void LoadBSPShaderScripts(_ibsp_reader&, const char*);
template void LoadBSPShaderScripts(_rbsp_reader&, const char*);
template bool BuildBSPBrushHull(const _ibsp_reader&, uint32_t, float, _array<uint16_t>*, _array<_vec4>&,
                                _bsp_hull_budget&, const char*);
template bool BuildBSPBrushHull(const _rbsp_reader&, uint32_t, float, _array<uint16_t>*, _array<_vec4>&,
                                _bsp_hull_budget&, const char*);
template bool TessellateBSPPatch(const _ibsp_reader&, _fixed_array<_mesh_vertex>&, _fixed_array<uint16_t>&, float,
                                 uint32_t, float, int, _bsp_surface_budget*);
template bool TessellateBSPPatch(const _rbsp_reader&, _fixed_array<_mesh_vertex>&, _fixed_array<uint16_t>&, float,
                                 uint32_t, float, int, _bsp_surface_budget*);

namespace {

// The file's header and lumps, read and checked: everything either reader refuses is found
// here, before anything of the loaded level is touched. Null without a word when the header is
// another variant's (rejected stays true then).
template <class Reader>
std::unique_ptr<Reader> ReadUsable(_stream& stream, const char* path, bool& rejected) {
  stream.Seek(0, 0);
  auto reader = std::make_unique<Reader>(&stream);
  rejected = false;
  if (!reader->ReadHeaderAndLumps()) {
    if (!reader->error.Empty()) {
      engine_log("!!!error: BSP %s refused: %s.\n", path, reader->error.text);
    } else {
      rejected = true;
    }
    return nullptr;
  }
  _string cause;
  if (!CheckBSPStructure(*reader, cause)) {
    engine_log("!!!error: BSP %s refused: %s.\n", path, cause.text);
    return nullptr;
  }
  return reader;
}

template <class Reader>
_bsp_level* Build(Reader& reader, const char* path, const _string& base, float scale, const char* script_folder,
                  _room_graph* graph) {
  std::string folder = base.text;
  folder += script_folder;
  LoadBSPShaderScripts(reader, folder.c_str());
  _bsp_load_options options;
  options.scale = scale;
  options.graph = graph;
  return BuildBSPLevel(reader, path, base.text, options);
}

template <class Reader>
_bsp_level* LoadPath(const char* path, float scale, const char* script_folder) {
  const _load_scope load(path);
  _string base;
  if (!BSPBaseFolder(base, path)) {
    engine_log("!warning: %s is an invalid BSP path.\n", path);
    return nullptr;
  }
  _stream stream(path, IO_READ);
  if (!stream.is_open) return nullptr;
  bool rejected;
  std::unique_ptr<Reader> reader = ReadUsable<Reader>(stream, path, rejected);
  return reader ? Build(*reader, path, base, scale, script_folder, nullptr) : nullptr;
}

}  // namespace

_bsp_level* LoadRBSP(const char* path, float scale) { return LoadPath<_rbsp_reader>(path, scale, "shaders/"); }
_bsp_level* LoadIBSP(const char* path, float scale) { return LoadPath<_ibsp_reader>(path, scale, "scripts/"); }

namespace {

// Marks of the levels loaded so far whose objects may still be registered.
std::set<uint32_t> level_marks;

// Lets go of what earlier levels made and nothing uses now: their skies still in the table,
// then the descriptors and materials no holder counts (a descriptor holds its material, a mesh
// node both), the pictures going with the materials' layers. What the current level made, and
// the materials it took by name from an earlier one, stay.
void ReleaseEarlierLevelObjects(const _bsp_level* current) {
  const uint32_t current_mark = current ? current->maker : 0;
  auto earlier = [current_mark](const _class* c) {
    return c->maker != 0 && c->maker != current_mark && level_marks.count(c->maker) != 0;
  };
  for (int32_t slot = 0; slot < kSkySlotCount; ++slot)
    if (sky_table[slot] && earlier(sky_table[slot])) DeleteSkySlot(slot);
  std::set<const _class*> taken;
  if (current)
    for (const _gmaterial2* m : current->materials) taken.insert(m);
  std::vector<_descriptor*> unused;
  for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
    unused.clear();
    for (const auto& [id, object] : class_registry)
      if (object->type == type && earlier(object) && !taken.count(object) &&
          static_cast<_descriptor*>(object)->reference_count == 0)
        unused.push_back(static_cast<_descriptor*>(object));
    for (_descriptor* d : unused) {
      if (type == CT_MESH_DESCRIPTOR)
        DeleteDescriptorReleasingMaterial(static_cast<_mesh_descriptor*>(d));
      else
        delete d;
    }
  }
  // A mark no object carries any more is forgotten.
  std::set<uint32_t> carried;
  for (const auto& [id, object] : class_registry)
    if (object->maker && level_marks.count(object->maker)) carried.insert(object->maker);
  if (current_mark) carried.insert(current_mark);
  level_marks.swap(carried);
}

}  // namespace

void _room_graph::ReleaseBSP() {
  delete bsp_level;
  bsp_level = nullptr;
  ReleaseEarlierLevelObjects(nullptr);
}

void _room_graph::LoadBSP(const char* path, float scale) {
  const _load_scope load(path);
  // No file names no level: the scene goes on without one.
  if (!path || !*path) {
    RemoveBSPSpawnedObjects();
    ReleaseBSP();
    return;
  }
  // A file that cannot be used leaves the loaded level as it is: a typo must not cost the
  // world the user stands in.
  _string base;
  if (!BSPBaseFolder(base, path)) {
    engine_log("!warning: %s is an invalid BSP path.\n", path);
    return;
  }
  // One read of the file serves both variants.
  _stream stream(path, IO_READ);
  if (!stream.is_open) {
    engine_log("!warning: BSP %s not found.\n", path);
    return;
  }
  bool rejected;
  std::unique_ptr<_rbsp_reader> rbsp = ReadUsable<_rbsp_reader>(stream, path, rejected);
  std::unique_ptr<_ibsp_reader> ibsp;
  if (!rbsp && rejected) {
    ibsp = ReadUsable<_ibsp_reader>(stream, path, rejected);
    if (rejected) engine_log("!warning: BSP %s is neither IBSP nor RBSP.\n", path);
  }
  if (!rbsp && !ibsp) return;
  // A new level replaces the old one whole, with the actors it spawned (their names are the
  // new level's to take). What else the old one made goes once the new one is built, so the
  // materials both name are taken over rather than loaded again.
  RemoveBSPSpawnedObjects();
  delete bsp_level;
  bsp_level = nullptr;
  const uint32_t mark = NewMakerMark();
  level_marks.insert(mark);
  {
    const _maker_scope made_by_level(mark);
    bsp_level =
        rbsp ? Build(*rbsp, path, base, scale, "shaders/", this) : Build(*ibsp, path, base, scale, "scripts/", this);
  }
  if (bsp_level) {
    bsp_level->path = path;
    bsp_level->scale = scale;
    bsp_level->maker = mark;
  }
  ReleaseEarlierLevelObjects(bsp_level);
}
