// Vertex welding, per-material welder sets, the triangle-gathering mesh builder and the merger
// of a model file's descriptors.
#include "scene/vertex_welder.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "core/class_registry.h"
#include "core/log.h"
#include "core/maths.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_utilities.h"

namespace {

// Stored points closer than this are the same vertex in _vertex_welder.
constexpr float kWeldDistance = 0.005f;
constexpr float kWeldNormalDot = 0.99f;
// Welders below this many vertices are searched without a grid.
constexpr size_t kScannedVertices = 16;
// A search by position that compares more vertices than this makes the grid over all fields.
constexpr uint64_t kCrowdedSearch = 32;

_vec3 Position(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

float Distance2(const float a[2], const float b[2]) {
  const float du = a[0] - b[0], dv = a[1] - b[1];
  return std::sqrt(du * du + dv * dv);
}

float Dot3(const float a[], const float b[]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool PositionsClose(const _mesh_vertex& a, const _mesh_vertex& b, float tolerance) {
  float d;
  DistanceVec3(d, Position(a), Position(b));
  return d < tolerance;
}

}  // namespace

double WeldTriangleArea(const _mesh_vertex& a, const _mesh_vertex& b, const _mesh_vertex& c) {
  // The edges are taken from the corner opposite the longest edge: the two shorter edges
  // give the cross product with the least cancellation.
  const _mesh_vertex* corner[3] = {&a, &b, &c};
  double length2[3];  // of the edge opposite each corner
  for (int i = 0; i < 3; ++i) {
    const _mesh_vertex& p = *corner[(i + 1) % 3];
    const _mesh_vertex& q = *corner[(i + 2) % 3];
    length2[i] = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double d = double(q.position[k]) - double(p.position[k]);
      length2[i] += d * d;
    }
  }
  int base = 0;
  if (length2[1] > length2[base]) base = 1;
  if (length2[2] > length2[base]) base = 2;
  const _mesh_vertex& o = *corner[base];
  const _mesh_vertex& p = *corner[(base + 1) % 3];
  const _mesh_vertex& q = *corner[(base + 2) % 3];
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = double(p.position[k]) - double(o.position[k]);
    v[k] = double(q.position[k]) - double(o.position[k]);
  }
  const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  const double area = 0.5 * std::sqrt(x * x + y * y + z * z);
  return std::isfinite(area) ? area : 0.0;
}

// ---- _weld_grid ----

namespace {

// Narrower cells would let a value whose square underflows (and so weighs nothing in a
// distance) lie further than half a cell from its match.
constexpr double kMinimumCellWidth = 1e-12;
constexpr double kMinimumDirectionCellWidth = 0.4;
// Where in its cell a query's coordinate counts as near a border (cells are three match
// distances wide; the margin covers rounding).
constexpr double kNearLowBorder = 1.0 / 3.0 + 0.05;
constexpr double kNearHighBorder = 2.0 / 3.0 - 0.05;
// Unit directions are those within this of length 1 in their square.
constexpr double kUnitSlack = 1.0 / 1024.0;

const float* Floats(const _mesh_vertex& v) { return reinterpret_cast<const float*>(&v); }

uint64_t Mix(uint64_t h, uint64_t value) {
  uint64_t x = h ^ (value * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

_weld_grid::_weld_grid(const _weld_field* fields, size_t count) : field_count_(std::min(count, kMaxFields)) {
  usable_ = count > 0 && count <= kMaxFields;
  std::copy(fields, fields + field_count_, fields_);
  for (size_t f = 0; f < field_count_ && usable_; ++f) {
    const _weld_field& field = fields_[f];
    double radius;  // the most a coordinate of a match can differ by
    if (field.direction) {
      // Unit a and b with a.b > t: |a - b|^2 = |a|^2 + |b|^2 - 2 a.b < 2 (1 + slack) - 2 t.
      if (std::isnan(field.tolerance) || field.size != 3) usable_ = false;
      radius = std::sqrt(std::max(0.0, 2.0 * (1.0 + kUnitSlack) - 2.0 * double(field.tolerance)));
    } else {
      if (!(field.tolerance > 0.0f) || field.size < 1 || field.size > 3) usable_ = false;
      radius = double(field.tolerance);
    }
    // Cells three radii wide: a match lies within a third of a cell (plus rounding) of the
    // query, so in its cell or the neighbour on the side of its nearer cell border. Direction
    // cells stay wide enough that a query may visit all of them.
    const double width = std::max(3.0 * radius, field.direction ? kMinimumDirectionCellWidth : kMinimumCellWidth);
    inverse_width_[f] = std::isfinite(width) ? 1.0 / width : 0.0;
    if (field.first + field.size > sizeof(_mesh_vertex) / sizeof(float)) usable_ = false;
  }
}

void _weld_grid::Clear() {
  slots_.clear();
  slots_used_ = 0;
  keys_.clear();
  next_.clear();
  previous_.clear();
}

bool _weld_grid::CellsOf(const _mesh_vertex& v, bool query, _cells cells[]) const {
  const float* floats = Floats(v);
  for (size_t f = 0; f < field_count_; ++f) {
    const _weld_field& field = fields_[f];
    const float* x = floats + field.first;
    _cells& c = cells[f];
    c.other = false;
    for (int k = 0; k < 3; ++k) {
      c.low[k] = 0;
      c.span[k] = 1;
    }
    if (field.direction) {
      if (std::isnan(x[0]) || std::isnan(x[1]) || std::isnan(x[2])) return false;
      // Below a threshold of 0 a zero direction matches anything: all share one cell then.
      if (field.tolerance < 0.0f) {
        c.low[0] = c.low[1] = c.low[2] = kOtherDirectionCell;
        continue;
      }
      if (x[0] == 0.0f && x[1] == 0.0f && x[2] == 0.0f) return false;
      const double length2 = double(x[0]) * x[0] + double(x[1]) * x[1] + double(x[2]) * x[2];
      const bool unit = std::fabs(length2 - 1.0) <= kUnitSlack;
      if (!unit) {
        // Others may match any direction; they are found in their own cell.
        if (!query) {
          c.low[0] = c.low[1] = c.low[2] = kOtherDirectionCell;
          continue;
        }
        for (int k = 0; k < 3; ++k) {
          c.low[k] = int64_t(std::floor(-(1.0 + kUnitSlack) * inverse_width_[f]));
          c.span[k] = int64_t(std::floor((1.0 + kUnitSlack) * inverse_width_[f])) - c.low[k] + 1;
        }
        c.other = true;
        continue;
      }
      c.other = query;
    } else {
      for (uint32_t k = 0; k < field.size; ++k)
        if (!std::isfinite(x[k])) return false;
    }
    for (uint32_t k = 0; k < field.size; ++k) {
      if (inverse_width_[f] == 0.0) continue;  // one cell holds everything
      // Cell indices are clamped: clamping keeps neighbours within one cell of each other.
      constexpr double kCellLimit = 1152921504606846976.0;  // 2^60
      const double scaled = double(x[k]) * inverse_width_[f];
      const double cell = std::floor(scaled);
      double low = cell;
      if (query) {
        // A match lies within a third of a cell (plus rounding): a query near the middle of its
        // cell finds it there, one nearer a border there or across that border.
        const double inside = scaled - cell;
        if (inside < kNearLowBorder) {
          low = cell - 1.0;
          c.span[k] = 2;
        } else if (inside > kNearHighBorder) {
          c.span[k] = 2;
        }
      }
      c.low[k] = int64_t(std::clamp(low, -kCellLimit, kCellLimit));
    }
  }
  return true;
}

uint64_t _weld_grid::FieldKey(uint64_t prefix, size_t field, const int64_t cell[3], uint32_t size) {
  uint64_t h = Mix(prefix, 0x5745'4C44'0000ull + field);
  for (uint32_t k = 0; k < size; ++k) h = Mix(h, uint64_t(cell[k]));
  return h ? h : 1;
}

uint32_t _weld_grid::FindSlot(uint64_t key) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = key & mask;; i = (i + 1) & mask) {
    if (slots_[i].key == key) return uint32_t(i);
    if (slots_[i].key == 0) return kNone;
  }
}

uint32_t _weld_grid::AddSlot(uint64_t key) {
  if (uint64_t(slots_used_ + 1) * 2 > slots_.size()) {
    std::vector<_slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(8, old.size() * 2), _slot{0, kNone, kNone});
    const size_t mask = slots_.size() - 1;
    for (const _slot& s : old) {
      if (s.key == 0) continue;
      size_t i = s.key & mask;
      while (slots_[i].key != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = key & mask;
  for (; slots_[i].key != 0; i = (i + 1) & mask)
    if (slots_[i].key == key) return uint32_t(i);
  slots_[i] = {key, kNone, kNone};
  ++slots_used_;
  return uint32_t(i);
}

void _weld_grid::Append(const _mesh_vertex& point) {
  const uint32_t index = uint32_t(keys_.size());
  _cells cells[kMaxFields];
  next_.push_back(kNone);
  previous_.push_back(kNone);
  if (!usable_ || !CellsOf(point, false, cells)) {
    keys_.push_back(0);
    return;
  }
  uint64_t key = 0;
  uint32_t slot = kNone;
  // Every field's cell is kept, so a query descends only where points lie.
  for (size_t f = 0; f < field_count_; ++f) {
    key = FieldKey(key, f, cells[f].low, fields_[f].size);
    slot = AddSlot(key);
  }
  keys_.push_back(key);
  _slot& s = slots_[slot];
  previous_[index] = s.tail;
  if (s.tail == kNone)
    s.head = index;
  else
    next_[s.tail] = index;
  s.tail = index;
}

void _weld_grid::RemoveLast() {
  if (keys_.empty()) return;
  const uint32_t index = uint32_t(keys_.size() - 1);
  if (keys_[index] != 0) {
    // The newest point is the tail of its chain; the cells above it stay (they only lead the
    // way to a chain).
    _slot& s = slots_[FindSlot(keys_[index])];
    const uint32_t before = previous_[index];
    s.tail = before;
    if (before == kNone)
      s.head = kNone;
    else
      next_[before] = kNone;
  }
  keys_.pop_back();
  next_.pop_back();
  previous_.pop_back();
}

// ---- _vertex_welder ----

_vertex_welder::_vertex_welder(_gmaterial2* welder_key, float uv0, float lightmap)
    : uv0_tolerance(uv0), lightmap_tolerance(lightmap), key(welder_key) {}

void _vertex_welder::AppendIndex(uint32_t index) {
  indices32.push_back(index);
  if (index >= kMaxMeshVertices && !index_overflow) {
    engine_log("!!!error: vertex welder: more than %u vertices, 16-bit indices refused.\n", kMaxMeshVertices);
    index_overflow = 1;
    indices16.clear();
    indices16.shrink_to_fit();
  }
  if (!index_overflow) indices16.push_back(uint16_t(index));
}

_weld_grid& _vertex_welder::Grid(bool by_position) {
  std::unique_ptr<_weld_grid>& grid = by_position ? by_position_ : by_fields_;
  if (!grid) {
    if (by_position)
      grid = std::make_unique<_weld_grid>(std::initializer_list<_weld_field>{{0, 3, false, kWeldDistance}});
    else
      grid = std::make_unique<_weld_grid>(std::initializer_list<_weld_field>{
          {0, 3, false, kWeldDistance},
          {offsetof(_mesh_vertex, uv0) / sizeof(float), 2, false, uv0_tolerance},
          {offsetof(_mesh_vertex, uv1) / sizeof(float), 2, false, lightmap_tolerance},
          {offsetof(_mesh_vertex, normal) / sizeof(float), 3, true, kWeldNormalDot}});
    for (const _mesh_vertex& v : vertices) grid->Append(v);
  }
  return *grid;
}

uint32_t _vertex_welder::Add(const _mesh_vertex& v, uint32_t value, bool by_position) {
  last_was_new = 1;
  auto match = [&](uint32_t i) {
    ++comparisons;
    return by_position ? PositionsClose(vertices[i], v, kWeldDistance) : Matches(vertices[i], v);
  };
  uint32_t found = UINT32_MAX;
  if (!by_position_ && vertices.size() < kScannedVertices) {
    // A welder of a few vertices is scanned: a model of many materials has many welders of a
    // triangle or two, and a grid would cost each more than it saves.
    for (uint32_t i = 0; i < vertices.size() && found == UINT32_MAX; ++i)
      if (match(i)) found = i;
  } else if (by_position || !by_fields_) {
    // The position grid serves both searches while positions tell vertices apart; the first
    // search that meets many vertices at one spot makes the grid over all compared fields.
    const uint64_t before = comparisons;
    found = Grid(true).FindFirst(v, match);
    if (!by_position && comparisons - before > kCrowdedSearch) Grid(false);
  } else {
    found = by_fields_->FindFirst(v, match);
  }
  if (found != UINT32_MAX) {
    last_was_new = 0;
    AppendIndex(found);
    return found;
  }
  const uint32_t index = uint32_t(vertices.size());
  // Most welders of a model of many materials hold a triangle: room for one at once.
  if (index == 0) {
    vertices.reserve(3);
    values.reserve(3);
    indices16.reserve(3);
    indices32.reserve(3);
  }
  if (by_position) {
    _mesh_vertex stored;
    std::memset(&stored, 0, sizeof stored);
    std::memcpy(stored.position, v.position, 3 * sizeof(float));
    vertices.push_back(stored);
  } else {
    vertices.push_back(v);
  }
  values.push_back(value);
  // The grids index what is stored, which later searches compare with.
  if (by_fields_) by_fields_->Append(vertices.back());
  if (by_position_) by_position_->Append(vertices.back());
  AppendIndex(index);
  return index;
}

bool _vertex_welder::Matches(const _mesh_vertex& s, const _mesh_vertex& v) const {
  return PositionsClose(s, v, kWeldDistance) && Distance2(s.uv0, v.uv0) < uv0_tolerance &&
         Distance2(s.uv1, v.uv1) < lightmap_tolerance && Dot3(s.normal, v.normal) > kWeldNormalDot;
}

uint32_t _vertex_welder::AddVertex(const _mesh_vertex& v, uint32_t value) { return Add(v, value, false); }

uint32_t _vertex_welder::AddVertexByPosition(const _mesh_vertex& v, uint32_t value) { return Add(v, value, true); }

void _vertex_welder::AddKnownVertex(uint32_t index) {
  last_was_new = 0;
  AppendIndex(index);
}

bool _vertex_welder::AddTriangle(const _mesh_vertex corners[3], const uint32_t corner_values[3]) {
  const size_t vertex_count = vertices.size();
  const size_t index_count = indices32.size();
  const size_t index16_count = indices16.size();
  uint32_t index[3];
  for (int k = 0; k < 3; ++k) index[k] = AddVertex(corners[k], corner_values[k]);
  const bool distinct = index[0] != index[1] && index[1] != index[2] && index[0] != index[2];
  if (distinct && WeldTriangleArea(corners[0], corners[1], corners[2]) >= double(0.001f)) return true;
  while (vertices.size() > vertex_count) {
    vertices.pop_back();
    if (by_fields_) by_fields_->RemoveLast();
    if (by_position_) by_position_->RemoveLast();
  }
  values.resize(vertex_count);
  indices32.resize(index_count);
  if (indices16.size() > index16_count) indices16.resize(index16_count);
  return false;
}

// ---- _vertex_welder_chain ----

_vertex_welder_chain::_vertex_welder_chain(_gmaterial2* chain_key, float uv0, float lightmap)
    : key_(chain_key), uv0_tolerance_(uv0), lightmap_tolerance_(lightmap) {
  welders.push_back(std::make_unique<_vertex_welder>(key_, uv0_tolerance_, lightmap_tolerance_));
}

_vertex_welder& _vertex_welder_chain::ForTriangle(uint32_t new_vertices, bool* started) {
  const bool full = !_mesh_piece_split::Takes(welders.back()->vertices.size(), new_vertices);
  if (full) welders.push_back(std::make_unique<_vertex_welder>(key_, uv0_tolerance_, lightmap_tolerance_));
  if (started) *started = full;
  return *welders.back();
}

// ---- _vertex_welder_set ----

uint32_t _vertex_welder_set::AddVertex(const _mesh_vertex& vertex, uint32_t value, _gmaterial2* welder_key) {
  _vertex_welder* open = nullptr;
  for (auto it = welders.rbegin(); it != welders.rend() && !open; ++it)
    if ((*it)->key == welder_key) open = it->get();
  // Each welder starts on a triangle's first corner, so its own add count tells where one begins.
  const bool full = open && open->indices32.size() % 3 == 0 && !_mesh_piece_split::Takes(open->vertices.size(), 3);
  if (!open || full) {
    welders.push_back(std::make_unique<_vertex_welder>(welder_key, 1.0f / 1024.0f, 1.0f / 256.0f));
    open = welders.back().get();
  }
  return open->AddVertex(vertex, value);
}

void _vertex_welder_set::Clear() { welders.clear(); }

// ---- _triangle_collector and _mesh_builder ----

_triangle_collector::_triangle_collector(uint32_t collector_key) : key(collector_key) {
  std::memset(pending, 0, sizeof pending);
}

void _triangle_collector::AddVertex(const _mesh_vertex& v) {
  pending[pending_count++] = v;
  if (pending_count < 3) return;
  pending_count = 0;
  if (!(WeldTriangleArea(pending[0], pending[1], pending[2]) > double(0.00001f))) return;
  for (int k = 0; k < 3; ++k) {
    raw_indices.push_back(uint32_t(raw_vertices.size()));
    raw_vertices.push_back(pending[k]);
  }
}

void _triangle_collector::Weld() {
  pieces.clear();
  GenerateTangents(uint32_t(raw_vertices.size()), raw_vertices.data(), raw_indices.data(),
                   uint32_t(raw_indices.size()), 3);
  _weld_grid grid({{0, 3, false, position_tolerance},
                   {offsetof(_mesh_vertex, uv0) / sizeof(float), 2, false, uv0_tolerance},
                   {offsetof(_mesh_vertex, normal) / sizeof(float), 3, true, direction_tolerance},
                   {offsetof(_mesh_vertex, tangent) / sizeof(float), 3, true, direction_tolerance}});
  _mesh_piece_split split;
  // The raw list holds whole triangles, three new vertices each; the weld is within a piece.
  for (size_t t = 0; t + 2 < raw_vertices.size(); t += 3) {
    bool started = false;
    _mesh_piece& piece = split.ForTriangle(3, &started);
    if (started) grid.Clear();
    for (size_t k = t; k < t + 3; ++k) {
      const _mesh_vertex& v = raw_vertices[k];
      uint32_t index = grid.FindFirst(v, [&](uint32_t i) {
        const _mesh_vertex& s = piece.vertices[i];
        return PositionsClose(s, v, position_tolerance) && Distance2(s.uv0, v.uv0) < uv0_tolerance &&
               Dot3(s.normal, v.normal) > direction_tolerance && Dot3(s.tangent, v.tangent) > direction_tolerance;
      });
      if (index == UINT32_MAX) {
        index = uint32_t(piece.vertices.size());
        piece.vertices.push_back(v);
        grid.Append(v);
      }
      piece.indices.push_back(uint16_t(index));
    }
  }
  pieces = std::move(split.pieces);
}

void _mesh_builder::AddVertex(const _mesh_vertex& vertex, uint32_t collector_key) {
  for (auto& collector : collectors) {
    if (collector->key == collector_key) {
      collector->AddVertex(vertex);
      return;
    }
  }
  collectors.push_back(std::make_unique<_triangle_collector>(collector_key));
  collectors.back()->AddVertex(vertex);
}

void _mesh_builder::WeldAll() {
  for (auto& collector : collectors) collector->Weld();
}

void _mesh_builder::Clear() { collectors.clear(); }

// ---- _mesh_merger ----

_mesh_merger::_mesh_merger(const char* merger_name) { name.Assign(merger_name ? merger_name : ""); }

uint32_t _mesh_merger::Add(_gmaterial2* material, const _fixed_array<_mesh_vertex>& in_vertices,
                           const _fixed_array<uint16_t>& in_indices, const _fixed_array<uint8_t>& palette) {
  // The material's open part is its last one.
  auto [open, first_use] = open_part_.try_emplace(material, parts.size());
  if (first_use)
    parts.push_back({{}, material, {}});
  else
    ++parts_visited;
  size_t part_index = open->second;
  uint32_t highest = 0;
  for (uint16_t index : in_indices) highest = std::max<uint32_t>(highest, index);
  // Indices past the given vertices would reach into another descriptor's geometry.
  if (in_indices.count && highest >= in_vertices.count) {
    engine_log("!!!error: mesh (%s) merge: index %u is not below the vertex count %u.\n", name.text, highest,
               in_vertices.count);
    failed = 1;
    return kMergeRefused;
  }
  // Every given vertex is kept, used or not, so the count decides (it also covers the highest
  // index, which is below it).
  if (in_vertices.count > kMaxMeshVertices) {
    engine_log("!!!error: mesh (%s) merge: a piece of %u vertices, more than %u, 16-bit indices refused.\n",
               name.text, in_vertices.count, kMaxMeshVertices);
    failed = 1;
    return kMergeRefused;
  }
  if (palette.count) {
    for (const _mesh_vertex& v : in_vertices) {
      for (uint8_t bone : v.bone_indices) {
        if (bone >= palette.count) {
          engine_log("!!!error: mesh (%s) merge: bone %u is not in the palette of %u.\n", name.text, bone,
                     palette.count);
          failed = 1;
          return kMergeRefused;
        }
      }
    }
  }
  const bool further = !_mesh_piece_split::Takes(parts[part_index].vertices.size(), in_vertices.count);
  const size_t was_open = part_index;
  if (further) {
    parts.push_back({{}, material, {}});
    part_index = parts.size() - 1;
    open->second = part_index;
  }
  _part& part = parts[part_index];
  const uint32_t n = uint32_t(part.vertices.size());
  if (palette.count) {
    for (uint8_t id : palette) part.bones.insert(id);
    if (part.bones.size() >= 32) {
      engine_log("!!!error: mesh (%s) merge: %u bones in one material.\n", name.text, uint32_t(part.bones.size()));
      failed = 1;
      // A further part opened for this piece alone would only build an empty descriptor.
      if (further) {
        parts.pop_back();
        open->second = was_open;
      }
      return kMergeRefused;
    }
  }
  for (const _mesh_vertex& v : in_vertices) {
    part.vertices.push_back(v);
    if (palette.count)
      for (uint8_t& bone : part.vertices.back().bone_indices) bone = palette[bone];
  }
  for (uint16_t index : in_indices) part.indices.push_back(uint16_t(index + n));
  return n;
}

bool _mesh_merger::Build() {
  if (built_) {
    engine_log("!!!error: mesh (%s) merge: built twice.\n", name.text);
    return false;
  }
  built_ = true;
  for (uint32_t i = 0; i < parts.size(); ++i) {
    _part& part = parts[i];
    _string descriptor_name;
    MakeIndexedName(descriptor_name, name.text, int32_t(i));
    auto* d = new _mesh_descriptor(descriptor_name.text, part.material);
    if (!d->SetPiece(part)) {
      delete d;
      continue;
    }
    if (!part.bones.empty()) {
      d->bone_palette.Resize(uint32_t(part.bones.size()));
      uint8_t position[256] = {};
      uint32_t p = 0;
      for (uint8_t id : part.bones) {
        d->bone_palette[p] = id;
        position[id] = uint8_t(p++);
      }
      for (_mesh_vertex& v : d->vertices)
        for (uint8_t& bone : v.bone_indices) bone = position[bone];
    }
    d->OptimizeIndices();
    d->Upload();
  }
  return !failed;
}
