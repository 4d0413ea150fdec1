#include "world/room_csg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/csg_clip.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "scene/shape.h"
#include "scene/vertex_welder.h"

std::map<_mesh_descriptor*, _mesh_descriptor*> csg_mesh_map;
uint64_t csg_mesh_clips = 0;
uint64_t csg_mapping_checks = 0;
uint64_t csg_pair_floor = uint64_t(1) << 20;

namespace {

// The id each descriptor of a mapping had when it was recorded: a descriptor is alive while
// the registry still holds it under that id, which is a lookup, not a walk of every object.
std::unordered_map<const _mesh_descriptor*, uint32_t> mapped_ids;

void RecordMappedId(const _mesh_descriptor* d) { mapped_ids[d] = d->id; }

// A triangle counts as reaching into a brush within this distance of its planes (the clip's
// own tolerance), and boxes are widened by a little more for rounding.
constexpr float kClipReach = 0.001f;
constexpr float kBoxSlack = 0.01f;
constexpr float kBoxRelativeSlack = 1e-5f;
constexpr uint64_t kCsgPairsPerRoom = 16;

void SetMeshDescriptor(_mesh* mesh, _mesh_descriptor* descriptor) {
  if (mesh->descriptor == descriptor) return;
  ++descriptor->reference_count;
  if (mesh->descriptor && mesh->descriptor->reference_count) --mesh->descriptor->reference_count;
  mesh->descriptor = descriptor;
}

_aabb Widened(_aabb box) {
  const float extent = std::max({std::fabs(box.min_x), std::fabs(box.min_y), std::fabs(box.min_z),
                                 std::fabs(box.max_x), std::fabs(box.max_y), std::fabs(box.max_z)});
  const float slack = kBoxSlack + kBoxRelativeSlack * extent;
  box.min_x -= slack, box.min_y -= slack, box.min_z -= slack;
  box.max_x += slack, box.max_y += slack, box.max_z += slack;
  return box;
}

bool Overlap(const _aabb& a, const _aabb& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y &&
         a.min_z <= b.max_z && b.min_z <= a.max_z;
}

bool IsEmpty(const _aabb& box) { return !(box.min_x <= box.max_x && box.min_y <= box.max_y && box.min_z <= box.max_z); }

constexpr _aabb kEverywhere = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f, FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};

// World box of a mesh's vertices (empty without any; everywhere when one is not finite, as
// nothing then tells where its triangles reach).
_aabb MeshBox(const _mesh* mesh) {
  _aabb box = _aabb::Empty();
  _array<_vec4> points;
  mesh->descriptor->CopyPositions(points, &mesh->global);
  for (const _vec4& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      box = kEverywhere;
      break;
    }
    box.AddPoint({p.x, p.y, p.z});
  }
  points.Free();
  return box;
}

// Box of what a clip by the room's hull can reach: the hull's planes moved out by the clip's
// tolerance, whose corners may lie further out than the hull's own at sharp edges. Empty for
// a room without a hull: such a brush encloses nothing.
_aabb BrushBox(const _room_graph_node* room) {
  if (room->hull.planes.count == 0) return _aabb::Empty();
  _convex reach;
  for (uint32_t p = 0; p < room->hull.planes.count; ++p) {
    _plane plane = room->hull.planes.planes[p];
    const float length = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
    plane.d -= kClipReach * length;
    reach.planes.Append(plane);
  }
  _aabb box = room->bounds;
  if (reach.Rebuild() && reach.vertices.count) {
    box.AddPoints(reach.vertices.data, reach.vertices.count);
  } else {
    // No corners to bound it by: anything may be reached.
    box = kEverywhere;
  }
  return Widened(box);
}

// The brushes by where their boxes lie: each in the one cell of a grid that holds its lowest
// corner, the cells as large as a typical brush, and brushes far larger kept apart. A query
// looks only at the cells whose brushes can reach the box, and in each only at the brushes after
// a given one, so a room's query costs the brushes near it that come later.
class _brush_grid {
public:
  explicit _brush_grid(const std::vector<_aabb>& brushes) : brushes_(brushes) {
    std::vector<float> sizes;
    for (const _aabb& b : brushes_)
      if (Placeable(b)) sizes.push_back(Extent(b));
    float largest = 0.0f;
    if (!sizes.empty()) {
      std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
      const float typical = std::max(sizes[sizes.size() / 2], 1e-3f);
      for (float size : sizes)
        if (size <= kLargest * typical) largest = std::max(largest, size);
      cell_ = std::max(largest, 1e-3f);
    }
    for (uint32_t i = 0; i < brushes_.size(); ++i) {
      const _aabb& b = brushes_[i];
      if (IsEmpty(b)) continue;
      if (!Placeable(b) || Extent(b) > cell_)
        apart_.push_back(i);
      else
        cells_[Key(Cell(b.min_x), Cell(b.min_y), Cell(b.min_z))].push_back(i);
    }
  }

  // The brushes after `after` whose boxes meet the box, ascending; every brush and cell looked
  // at counts in examined.
  void Meeting(const _aabb& box, uint32_t after, std::vector<uint32_t>& out, uint64_t& examined) {
    out.clear();
    if (IsEmpty(box)) return;
    auto scan = [&](const std::vector<uint32_t>& list) {
      ++examined;
      for (auto it = std::upper_bound(list.begin(), list.end(), after); it != list.end(); ++it) {
        ++examined;
        if (Overlap(box, brushes_[*it])) out.push_back(*it);
      }
    };
    scan(apart_);
    // A brush that meets the box has its lowest corner at most a cell below the box's.
    const bool placed = Placeable(box);
    double span = 1.0;
    int64_t low[3] = {}, high[3] = {};
    if (placed) {
      const float lo[3] = {box.min_x, box.min_y, box.min_z}, hi[3] = {box.max_x, box.max_y, box.max_z};
      for (int k = 0; k < 3; ++k) {
        low[k] = Cell(lo[k] - cell_);
        high[k] = Cell(hi[k]);
        span *= double(high[k] - low[k] + 1);
      }
    }
    if (!placed || span > double(cells_.size())) {
      for (const auto& [key, list] : cells_) scan(list);
    } else {
      for (int64_t x = low[0]; x <= high[0]; ++x)
        for (int64_t y = low[1]; y <= high[1]; ++y)
          for (int64_t z = low[2]; z <= high[2]; ++z) {
            const auto found = cells_.find(Key(x, y, z));
            if (found != cells_.end()) scan(found->second);
          }
    }
    std::sort(out.begin(), out.end());
  }

private:
  // Brushes more than this many typical sizes across are kept apart, not in a cell.
  static constexpr float kLargest = 8.0f;

  static float Extent(const _aabb& b) { return std::max({b.max_x - b.min_x, b.max_y - b.min_y, b.max_z - b.min_z}); }
  static bool Placeable(const _aabb& b) {
    return !IsEmpty(b) && std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.min_z) &&
           std::isfinite(b.max_x) && std::isfinite(b.max_y) && std::isfinite(b.max_z);
  }
  int64_t Cell(float v) const { return int64_t(std::clamp(std::floor(double(v) / cell_), -1e15, 1e15)); }
  static uint64_t Key(int64_t x, int64_t y, int64_t z) {
    return (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full) ^ uint64_t(z);
  }

  const std::vector<_aabb>& brushes_;
  float cell_ = 1.0f;
  std::vector<uint32_t> apart_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

}  // namespace

bool CsgMappingLive(const _mesh_descriptor* d) {
  ++csg_mapping_checks;
  if (!d) return false;
  const auto it = mapped_ids.find(d);
  return it != mapped_ids.end() && FindClass(it->second) == d;
}

_mesh_descriptor* CsgOriginalOf(_mesh_descriptor* d) {
  const auto it = csg_mesh_map.find(d);
  if (it == csg_mesh_map.end()) return nullptr;
  if (CsgMappingLive(it->first) && CsgMappingLive(it->second)) return it->second;
  csg_mesh_map.erase(it);
  return nullptr;
}

void ForgetDeletedCsgMappings() {
  for (auto it = csg_mesh_map.begin(); it != csg_mesh_map.end();) {
    if (CsgMappingLive(it->first) && CsgMappingLive(it->second)) {
      ++it;
    } else {
      it = csg_mesh_map.erase(it);
    }
  }
  for (auto it = mapped_ids.begin(); it != mapped_ids.end();) {
    if (FindClass(it->second) == it->first)
      ++it;
    else
      it = mapped_ids.erase(it);
  }
}

bool MakeRoomMeshPath(_string& output, const char* name) {
  output.Assign("data://meshes/");
  output.Append(name ? name : "");
  if (!IsContainedDataPath(output.text, "room mesh")) return false;
  const char* root = GetIORoot("data://", 0);
  if (root && *root) {
    _string folder(root);
    if (folder.length && folder.text[folder.length - 1] != '/') folder.Append("/");
    folder.Append("meshes");
    if (mkdir(folder.text, 0755) != 0 && errno != EEXIST)
      engine_log("!warning: cannot make the folder %s.\n", folder.text);
  }
  return true;
}

void _room_graph::MapCSGMeshDescriptor(_mesh_descriptor* first, _mesh_descriptor* second) {
  if (!first || !second) return;
  if (first == second) {
    engine_log("!!!error: MapCSGMeshDescriptor same to same (%s)\n", first->name.text);
    return;
  }
  // Every stored value is itself no key, so one step resolves; the bound guards the map.
  for (size_t steps = 0; steps <= csg_mesh_map.size(); ++steps) {
    _mesh_descriptor* original = CsgOriginalOf(second);
    if (!original) break;
    second = original;
  }
  if (std::strcmp(second->name.text, first->name.text) == 0) {
    engine_log("!!!error: CSG mesh mapped to itself (%s)\n", first->name.text);
    return;
  }
  RecordMappedId(first);
  RecordMappedId(second);
  csg_mesh_map[first] = second;
}

// One cut of the rooms: the boxes that tell which meshes a brush can reach, and the
// descriptors cut so far, which later cuts cut again in place; each is uploaded and saved
// once, at the end.
struct _csg_run {
  std::unordered_map<const _mesh*, _aabb> mesh_boxes;
  std::unordered_map<const _room_graph_node*, _aabb> brush_boxes;
  std::unordered_set<const _mesh_descriptor*> cut;
  std::vector<_mesh_descriptor*> cut_order;

  bool MayReach(const _mesh* mesh, const _room_graph_node* brush) const {
    const auto m = mesh_boxes.find(mesh);
    const auto b = brush_boxes.find(brush);
    return m == mesh_boxes.end() || b == brush_boxes.end() || Overlap(m->second, b->second);
  }
  void Finish() {
    for (_mesh_descriptor* d : cut_order) {
      d->OptimizeIndices();
      d->Upload();
      d->Save();
    }
    cut.clear();
    cut_order.clear();
  }
};

bool _room_graph::ClipRoomMeshes(_room_graph_node* a, _room_graph_node* b) {
  _csg_run run;
  const bool cut = ClipRoomMeshes(a, b, run);
  run.Finish();
  return cut;
}

bool _room_graph::ClipRoomMeshes(_room_graph_node* a, _room_graph_node* b, _csg_run& run) {
  bool cut = false;
  const _plane_set& hull = b->hull.planes;
  // A brush without planes encloses nothing.
  if (hull.count == 0) return false;
  _node_list& plain = a->mesh_lists[MESH_LIST_PLAIN];
  for (_node2* n = plain.First(); n; n = plain.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (!mesh || !mesh->descriptor || !run.MayReach(mesh, b)) continue;
    _mesh_descriptor* old = mesh->descriptor;
    _csg_clip clip;
    for (const _mesh_vertex& v : old->vertices) clip.vertices.Append(v);
    for (uint16_t i : old->indices[0]) clip.indices.Append(i);
    // The other hull, facing into it, in the mesh's frame: the plane times the global matrix.
    const float* m = mesh->global.m;
    for (uint32_t p = 0; p < hull.count; ++p) {
      const _plane& w = hull.planes[p];
      const float q[4] = {-w.a, -w.b, -w.c, -w.d};
      _plane local;
      float* out[4] = {&local.a, &local.b, &local.c, &local.d};
      for (int i = 0; i < 4; ++i)
        *out[i] = q[0] * m[i * 4] + q[1] * m[i * 4 + 1] + q[2] * m[i * 4 + 2] + q[3] * m[i * 4 + 3];
      clip.planes.Append(local);
    }
    ++csg_mesh_clips;
    if (!clip.ClipMesh()) continue;
    _vertex_welder* welder = clip.welder;
    if (!welder || welder->index_overflow) {
      engine_log("!warning: the cut of %s does not fit 16-bit indices; it keeps its mesh.\n", mesh->name.text);
      continue;
    }
    _mesh_descriptor* d = nullptr;
    bool made = false;
    if (run.cut.count(old)) {
      // Cut before in this run: the descriptor is the mesh's own, mapped to its uncut one.
      d = old;
    } else {
      // "<node>#0": the name the save script's ImportMesh line finds again.
      _string path;
      if (!MakeRoomMeshPath(path, mesh->name.text)) continue;
      path.Append("#0");
      _class* existing = FindClassByName(path.text);
      if (IsInvalid(existing)) {
        d = new _mesh_descriptor(path.text, old->material);
        made = true;
      } else if (existing->type == CT_MESH_DESCRIPTOR && existing != old) {
        d = static_cast<_mesh_descriptor*>(existing);
        d->ReplaceMaterial(old->material);
      } else {
        engine_log("!warning: %s is taken; %s keeps its mesh.\n", path.text, mesh->name.text);
        continue;
      }
    }
    // What a cut makes is charged to the call; past its budget the mesh keeps what it has.
    if (!ChargeDescriptorGeometry(welder->vertices.size(), welder->indices16.size())) {
      if (made) delete d;
      break;
    }
    d->vertices.Resize(static_cast<uint32_t>(welder->vertices.size()));
    if (d->vertices.count)
      std::memcpy(d->vertices.data, welder->vertices.data(), sizeof(_mesh_vertex) * d->vertices.count);
    d->indices[0].Resize(static_cast<uint32_t>(welder->indices16.size()));
    if (d->indices[0].count)
      std::memcpy(d->indices[0].data, welder->indices16.data(), sizeof(uint16_t) * d->indices[0].count);
    d->indices[1].Free();
    d->optimised = 0;
    if (run.cut.insert(d).second) run.cut_order.push_back(d);
    if (d != old) {
      MapCSGMeshDescriptor(d, old);
      SetMeshDescriptor(mesh, d);
    }
    cut = true;
  }
  return cut;
}

void _room_graph::RunRoomCSG() {
  if (CountRooms() < 2) return;
  ForgetDeletedCsgMappings();
  std::vector<_room_graph_node*> order;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (!mesh || !mesh->descriptor) continue;
      if (_mesh_descriptor* original = CsgOriginalOf(mesh->descriptor))
        SetMeshDescriptor(mesh, original);
      else
        engine_log("!warning: %s has no original mesh.\n", mesh->descriptor->name.text);
    }
    room->UpdateBounds();
    if (room->mesh_lists[MESH_LIST_MIRROR].First())
      engine_log("!warning: room (%s) has mirrors during CSG operation.\n", room->name.text);
    order.push_back(room);
  }

  // Which room's meshes may reach into which later room's hull: a cut only takes the parts of
  // triangles inside the brush, which lie in both boxes. Hulls used are the ones above: each
  // room's is rebuilt only after its last pair.
  _csg_run run;
  const uint32_t count = uint32_t(order.size());
  std::unordered_map<const _room_graph_node*, uint32_t> position;
  std::vector<_aabb> mesh_boxes(count, _aabb::Empty()), brush_boxes(count);
  for (uint32_t i = 0; i < count; ++i) {
    _room_graph_node* room = order[i];
    position[room] = i;
    _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      const _mesh* mesh = AsMesh(n);
      if (!mesh || !mesh->descriptor) continue;
      const _aabb box = Widened(MeshBox(mesh));
      run.mesh_boxes[mesh] = box;
      if (!IsEmpty(box)) mesh_boxes[i].Merge(box);
    }
    brush_boxes[i] = BrushBox(room);
    run.brush_boxes[room] = brush_boxes[i];
  }
  _brush_grid grid(brush_boxes);
  // Rooms may overlap in many more pairs than there are rooms: the pairs looked at are held to
  // a number that grows with the rooms, and the rest is left uncut.
  const uint64_t pair_limit = csg_pair_floor + kCsgPairsPerRoom * uint64_t(count);
  uint64_t examined = 0;
  bool stopped = false;
  std::vector<uint32_t> meeting;
  std::vector<_room_graph_edge*> connections;
  std::unordered_set<const _room_graph_node*> disconnected;
  for (uint32_t i = 0; i < count; ++i) {
    _room_graph_node* b = order[i];
    // Over the budget, or past the pairs it may look at, the rest is left as it is.
    bool cutting = !stopped && !LoadOverBudget();
    if (cutting) {
      grid.Meeting(mesh_boxes[i], i, meeting, examined);
      if (examined > pair_limit) {
        stopped = true;
        cutting = false;
        engine_log("!warning: room cut: the rooms meet in more than %llu pairs; the rest is left uncut.\n",
                   static_cast<unsigned long long>(pair_limit));
      }
    }
    if (cutting) {
      // The cut decides anew which later rooms b is connected to: the first connection to each
      // goes.
      connections.assign(b->connections.data, b->connections.data + b->connections.count);
      disconnected.clear();
      for (_room_graph_edge* c : connections) {
        const _room_graph_node* other = c->Other(b);
        const auto at = position.find(other);
        if (at != position.end() && at->second > i && disconnected.insert(other).second) DeleteRoomConnection(c);
      }
      for (uint32_t j : meeting) {
        if (LoadOverBudget()) break;
        _room_graph_node* a = order[j];
        if (ClipRoomMeshes(b, a, run)) {
          ClipRoomMeshes(a, b, run);
          CreateRoomConnection(b, a);
        }
      }
    }
    b->DeleteMeshesAndShapes(false, true);
    b->UpdateBounds();
  }
  run.Finish();
}

void _room_graph::RoomsTrimeshifier() {
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    room->DeleteMeshesAndShapes(false, true);
    // Names are counted on from the last one given, not tried from 0 for every mesh.
    int32_t next_name = 0;
    bool added = false;
    _node_list& plain = room->mesh_lists[MESH_LIST_PLAIN];
    for (_node2* n = plain.First(); n; n = plain.Next(n)) {
      _mesh* mesh = AsMesh(n);
      if (!mesh || !mesh->descriptor || mesh->descriptor->vertices.count == 0) continue;
      if (LoadOverBudget()) break;
      _string full;
      room->GenerateValidNodeName(full, "trimesh", next_name);
      ++next_name;
      // AddShapeNode puts the room's name and '#' in front again.
      const size_t prefix = std::strlen(room->name.text) + 1;
      const size_t length = static_cast<size_t>(full.length);
      _shape2* shape = AddShapeNode(mesh, full.text + (length > prefix ? prefix : length), false,
                                    mesh->descriptor, true);
      if (shape) shape->SetType("trimesh");
      added = true;
    }
    // The shapes add no point to the hull: one update after them all gives what one after each did.
    if (added) room->UpdateBounds();
  }
}

// ---- conversions ----

void _room_graph_node::ExportConvexMesh(bool flag, const float scales[6], _gmaterial2* const materials[3]) {
  _string path;
  if (!MakeRoomMeshPath(path, name.text)) return;
  _array<_node2*> nodes;
  CollectDescendants(nodes, true);
  _array<_vec4> points;
  const _vec3 p = Position();
  for (const _node2* n : nodes) points.Append({n->global.m[12] - p.x, n->global.m[13] - p.y, n->global.m[14] - p.z, 1});
  nodes.Free();
  BoxMapMeshDescriptor(path.text, materials, points.data, points.count, flag ? 1u : 0u, scales);
  points.Free();
}

void _room_graph_node::ExportBezierMesh(bool flag, const float scales[6], uint32_t columns, uint32_t rows,
                                        _gmaterial2* material) {
  constexpr uint32_t kGrid = 5;
  _array<_vec4> points;
  uint32_t row_count = 0;
  bool square = true;
  for (uint32_t j = 0;; ++j) {
    uint32_t i = 0;
    for (;; ++i) {
      _string own;
      own.Format("%u_%u", i, j);
      _class* c = FindChildClass(name.text, own.text);
      if (c->type != CT_NODE) break;
      const _node2* node = static_cast<const _node2*>(c);
      points.Append({node->world.m[12], node->world.m[13], node->world.m[14], 1.0f});
    }
    if (i == 0) break;
    if (i != kGrid) square = false;
    ++row_count;
  }
  // The patch reads a 5 x 5 grid whatever was gathered.
  if (!square || row_count != kGrid) {
    engine_log("!warning: room %s needs a 5 x 5 grid of nodes for a Bezier mesh, not %u rows.\n", name.text,
               row_count);
    points.Free();
    return;
  }
  _string path;
  if (MakeRoomMeshPath(path, name.text)) {
    const _patch_params patch = {points.data, flag ? 1u : 0u, scales[0], scales[1], kGrid, kGrid, columns, rows};
    evaluatePatch(path.text, material, patch);
  }
  points.Free();
}
