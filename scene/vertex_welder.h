// Builders that turn streams of 96-byte vertices into indexed meshes with 16-bit indices: the
// vertex welder (one mesh), the welder set (one welder per material), the triangle-gathering
// mesh builder, and the merger of all descriptors one model file produced.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/engine_strings.h"
#include "scene/mesh_piece.h"
#include "scene/mesh_vertex.h"

class _gmaterial2;

// Area of the triangle through the positions, from the cross product of two edges in double.
// The passes that drop thin triangles use it: Heron's formula over float edge lengths cancels
// on long slivers and reads areas far below a limit as far above it, and the other way round.
// 0 when a position is not finite.
double WeldTriangleArea(const _mesh_vertex& a, const _mesh_vertex& b, const _mesh_vertex& c);

// One field a weld compares, for _weld_grid.
struct _weld_field {
  uint8_t first;  // index of the field's first float in _mesh_vertex
  uint8_t size;   // floats compared, 1 to 3
  // false: matching values lie within the tolerance of each other (a distance below it, or
  // every coordinate within it). true (size 3): matching directions have a dot product above
  // the tolerance; unit ones are placed by direction, the others kept apart.
  bool direction;
  float tolerance;
};

// Candidates for a weld: a hash grid over every field the weld compares (position, texture
// pairs, directions), level after level, so a vertex finds its match in near-constant time
// however many vertices share its position. A point lies in one cell per field; a query visits
// field after field the cells that hold points among its own and the neighbours across the
// cell borders it lies near, so every point within a third of a cell in every coordinate is a
// candidate. The caller decides the full match; the grid only leaves out points that cannot
// match: a non-finite coordinate, a zero or NaN direction never matches, and a tolerance that
// no value is within makes every point such a one.
class _weld_grid {
public:
  _weld_grid(const _weld_field* fields, size_t count);
  _weld_grid(std::initializer_list<_weld_field> fields) : _weld_grid(fields.begin(), fields.size()) {}

  void Clear();
  // Point n (the next index) is appended.
  void Append(const _mesh_vertex& point);
  // Removes the most recently appended point.
  void RemoveLast();
  uint32_t Count() const { return uint32_t(keys_.size()); }

  // Calls match(index) for candidates in ascending index order per cell and returns the
  // lowest index for which it returned true, or UINT32_MAX.
  template <class Match>
  uint32_t FindFirst(const _mesh_vertex& query, Match&& match) const;

private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kMaxFields = 6;
  // The cell of the directions that are not unit (unit ones lie in cells -3 to 2).
  static constexpr int64_t kOtherDirectionCell = 1000;
  struct _slot {
    uint64_t key;  // 0: empty
    uint32_t head, tail;
  };
  // The cells of one field a point lies in (span 1) or a query visits: the box low + [0, span)
  // per coordinate, and the cell of directions that are not unit.
  struct _cells {
    int64_t low[3];
    int64_t span[3];
    bool other;
  };
  bool CellsOf(const _mesh_vertex& v, bool query, _cells cells[]) const;
  static uint64_t FieldKey(uint64_t prefix, size_t field, const int64_t cell[3], uint32_t size);
  uint32_t FindSlot(uint64_t key) const;
  uint32_t AddSlot(uint64_t key);
  template <class Match>
  void Visit(size_t field, uint64_t prefix, const _cells cells[], Match& match, uint32_t& best) const;

  _weld_field fields_[kMaxFields];
  size_t field_count_;
  double inverse_width_[kMaxFields];
  bool usable_;
  std::vector<_slot> slots_;  // open addressing, a power of two long
  uint32_t slots_used_ = 0;
  std::vector<uint64_t> keys_;  // per point: the key of its cell chain, 0 when in none
  std::vector<uint32_t> next_, previous_;
};

class _vertex_welder {
public:
  const float uv0_tolerance;
  const float lightmap_tolerance;
  // 1 when the most recent add appended a vertex, 0 when it reused one.
  uint8_t last_was_new = 0;
  // Set (and logged once) when a vertex index reached 65,536: the 16-bit list is then emptied
  // and stays empty, since 16-bit indices cannot address the vertices.
  uint8_t index_overflow = 0;
  _gmaterial2* key;
  // Stored vertices the searches compared with the added ones so far: what welding cost.
  uint64_t comparisons = 0;
  std::vector<uint32_t> values;  // one caller value per appended vertex
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices16;  // one entry per add
  std::vector<uint32_t> indices32;  // one entry per add

  _vertex_welder(_gmaterial2* key, float uv0_tolerance, float lightmap_tolerance);
  _vertex_welder(const _vertex_welder&) = delete;
  _vertex_welder& operator=(const _vertex_welder&) = delete;

  // Reuses the first stored vertex within 0.005 in position, within the tolerances in both
  // texture-coordinate pairs and with a normal dot product above 0.99; otherwise appends.
  uint32_t AddVertex(const _mesh_vertex& vertex, uint32_t value);
  // The same on position alone; a new vertex keeps only its x, y and z.
  uint32_t AddVertexByPosition(const _mesh_vertex& vertex, uint32_t value);
  // AddVertex's rule: whether a stored vertex takes the place of an added one.
  bool Matches(const _mesh_vertex& stored, const _mesh_vertex& added) const;
  // What AddVertex does for a vertex equal to one it was given before, which returned index:
  // stored vertices never change and later ones come after, so the first match is still that
  // one (unless an AddTriangle rolled it back since). Saves the search for repeated corners.
  void AddKnownVertex(uint32_t index);
  // Adds the triangle, or leaves the welder exactly as it was when its corners weld to fewer
  // than three indices or its area is below 0.001. True when the triangle was kept.
  bool AddTriangle(const _mesh_vertex vertices[3], const uint32_t values[3]);

private:
  uint32_t Add(const _mesh_vertex& vertex, uint32_t value, bool by_position);
  void AppendIndex(uint32_t index);
  // The grid over positions or over all compared fields, made from the vertices stored so far
  // when first needed and kept up with them from then on.
  _weld_grid& Grid(bool by_position);
  std::unique_ptr<_weld_grid> by_fields_, by_position_;
};

// Welders per key for a triangle list given a vertex at a time. A key goes on in a further
// welder (after the welders made so far) when a triangle begins and its open welder could pass
// 65,536 vertices with it, so every triangle lands whole in a welder that 16-bit indices address.
class _vertex_welder_set {
public:
  std::vector<std::unique_ptr<_vertex_welder>> welders;  // in the order they were opened

  // The key's open welder (made with tolerances 1/1024 and 1/256 when missing or full) takes
  // the vertex; the index is within that welder.
  uint32_t AddVertex(const _mesh_vertex& vertex, uint32_t value, _gmaterial2* key);
  void Clear();
};

// The welders of one material of a model: the mesh continues in a further welder when the next
// triangle could take the current one past 65,536 vertices, so every triangle lands whole in a
// mesh that 16-bit indices address and nothing is dropped.
class _vertex_welder_chain {
public:
  std::vector<std::unique_ptr<_vertex_welder>> welders;  // in fill order; never empty

  _vertex_welder_chain(_gmaterial2* key, float uv0_tolerance, float lightmap_tolerance);

  // The welder for a triangle that can append at most new_vertices vertices (3 unless the
  // caller knows some corners are already there): the current one, or a fresh one when the
  // current one has no room. started tells which.
  _vertex_welder& ForTriangle(uint32_t new_vertices, bool* started = nullptr);
  _vertex_welder& Current() { return *welders.back(); }

private:
  _gmaterial2* key_;
  float uv0_tolerance_, lightmap_tolerance_;
};

class _triangle_collector {
public:
  uint32_t key;
  // Filled by Weld: the kept triangles in order; a further piece starts whenever the next
  // triangle could take the current one past 65,536 vertices.
  std::vector<_mesh_piece> pieces;
  float position_tolerance = 0.001f;
  float uv0_tolerance = 1.0f / 1024.0f;
  float direction_tolerance = 0.99f;
  std::vector<_mesh_vertex> raw_vertices;
  // Three entries per kept triangle; 32-bit so that long raw lists never wrap.
  std::vector<uint32_t> raw_indices;
  _mesh_vertex pending[3];
  uint32_t pending_count = 0;

  explicit _triangle_collector(uint32_t key);

  // Every third vertex completes a triangle, kept when its area is above 0.00001.
  void AddVertex(const _mesh_vertex& vertex);
  // Tangents over the raw triangles, then the weld on position, uv0, normal and tangent into
  // pieces.
  void Weld();
};

class _mesh_builder {
public:
  std::vector<std::unique_ptr<_triangle_collector>> collectors;

  void AddVertex(const _mesh_vertex& vertex, uint32_t key);
  void WeldAll();
  void Clear();
};

// What _mesh_merger::Add returns for geometry it left out.
constexpr uint32_t kMergeRefused = UINT32_MAX;

class _mesh_merger {
public:
  uint8_t failed = 0;
  _string name;
  struct _part : _mesh_piece {
    _gmaterial2* material;
    std::set<uint8_t> bones;
  };
  // In first-use order of the materials; a material whose vertices did not fit one part has
  // further parts after it, each opened when the one before was full.
  std::vector<_part> parts;
  // Parts looked at to find a material's open part: one per Add of a material seen before.
  uint64_t parts_visited = 0;

  explicit _mesh_merger(const char* name);

  // Appends one descriptor's geometry under its material and returns the base index of its
  // vertices. A piece that would take its material past 65,536 vertices starts a further part
  // of the same material (built as the next name in part order). kMergeRefused (failure flag
  // set, logged) for what cannot merge: a piece of more than 65,536 vertices on its own, a
  // bone set that would reach 32 ids, an index or bone byte outside what was given.
  uint32_t Add(_gmaterial2* material, const _fixed_array<_mesh_vertex>& vertices,
               const _fixed_array<uint16_t>& indices, const _fixed_array<uint8_t>& palette);
  // One descriptor per material, named "<name>#<i>", optimised and uploaded. Runs once; false
  // when an Add failed (the geometry that merged is still built) or when it already ran.
  bool Build();

private:
  bool built_ = false;
  // The open part (the last one) of each material, so an Add finds it without a walk.
  std::unordered_map<const _gmaterial2*, size_t> open_part_;
};

template <class Match>
uint32_t _weld_grid::FindFirst(const _mesh_vertex& query, Match&& match) const {
  _cells cells[kMaxFields];
  if (!usable_ || keys_.empty() || !CellsOf(query, true, cells)) return kNone;
  uint32_t best = kNone;
  Visit(0, 0, cells, match, best);
  return best;
}

template <class Match>
void _weld_grid::Visit(size_t field, uint64_t prefix, const _cells cells[], Match& match, uint32_t& best) const {
  const _cells& c = cells[field];
  const uint32_t size = fields_[field].size;
  const bool last = field + 1 == field_count_;
  auto visit_cell = [&](const int64_t cell[3]) {
    const uint64_t key = FieldKey(prefix, field, cell, size);
    const uint32_t slot = FindSlot(key);
    if (slot == kNone) return;
    if (!last) {
      Visit(field + 1, key, cells, match, best);
      return;
    }
    // Chains keep insertion order, so the first match in a chain is its lowest index.
    for (uint32_t i = slots_[slot].head; i != kNone && i < best; i = next_[i]) {
      if (match(i)) {
        best = i;
        break;
      }
    }
  };
  int64_t cell[3] = {0, 0, 0};
  int64_t step[3] = {0, 0, 0};
  for (;;) {
    for (uint32_t k = 0; k < size; ++k) cell[k] = c.low[k] + step[k];
    visit_cell(cell);
    uint32_t k = 0;
    while (k < size && ++step[k] == c.span[k]) step[k++] = 0;
    if (k == size) break;
  }
  if (c.other) {
    const int64_t other[3] = {kOtherDirectionCell, kOtherDirectionCell, kOtherDirectionCell};
    visit_cell(other);
  }
}
