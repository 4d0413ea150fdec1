// Light and environment probes: the room graph's lists and queues, the Delaunay tetrahedra of
// the light probes and the ambient cube lookup, automatic placement and the save lines.
#include "world/probes.h"

#include <tetgen.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/log.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/light.h"
#include "world/bsp_level.h"
#include "world/navigation.h"
#include "world/room_graph.h"

// Raised once per ProbesShareTetrahedron call, once per indexed tetrahedron emptied in
// DeleteLightprobe, and once per room cleared in DeleteEnvprobe and DeleteEnvprobes.
uint64_t probe_reference_scans = 0;
uint64_t lightprobe_tetrahedra_tested = 0;

// Faces in the same order as _lightprobe::colors, which GetAmbientCube indexes face by face.
const _vec4 kDefaultAmbientCube[6] = {{1.0f, 0.5f, 0.5f, 1.0f},   {0.5f, 0.25f, 0.25f, 1.0f},
                                      {0.5f, 1.0f, 0.5f, 1.0f},   {0.25f, 0.5f, 0.25f, 1.0f},
                                      {0.5f, 0.5f, 1.0f, 1.0f},   {0.25f, 0.25f, 0.5f, 1.0f}};

namespace {

// A failed tetrahedralisation is logged once until one succeeds again.
bool tetrahedra_failure_logged = false;

// det of the 4 x 4 matrix with rows (a, 1), (b, 1), (c, 1), (d, 1) = -det(b - a, c - a, d - a).
double Det4(const _vec3& a, const _vec3& b, const _vec3& c, const _vec3& d) {
  // The edges from a are subtracted in double rather than float before the triple product is
  // formed.
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double wx = double(d.x) - a.x, wy = double(d.y) - a.y, wz = double(d.z) - a.z;
  return -(ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx));
}

// Why the positions cannot be tetrahedralised, or null when they can: TetGen aborts on
// degenerate input (and then crashes unwinding), so only sets with at least four distinct
// points, extent on every axis and a tetrahedron of clear volume reach it.
const char* DegenerateReason(const _array<_vec3>& points) {
  // Each test returns the first reason that applies, so TetGen is reached only when every test
  // passes.
  if (points.count < 4) return "fewer than four light probes";
  _vec3 lo = points[0], hi = points[0];
  for (const _vec3& p : points) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  // fmin and fmax ignore a NaN operand, so the bounds alone could miss a NaN position; this pass
  // rejects any non-finite coordinate.
  for (const _vec3& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return "a light probe off every axis";
  const double ex = double(hi.x) - lo.x, ey = double(hi.y) - lo.y, ez = double(hi.z) - lo.z;
  // Written with ! so that a NaN extent, such as infinity minus infinity, also fails.
  if (!(ex > 0.0) || !(ey > 0.0) || !(ez > 0.0)) return "light probes flat along an axis";
  // A tetrahedron of clear volume: the largest triangle from the first point, then the point
  // farthest from its plane.
  const double extent = std::fmax(ex, std::fmax(ey, ez));
  const _vec3& a = points[0];
  uint32_t far_index = 0;
  double far_distance = 0.0;
  // Farthest point from a by squared distance; strict > keeps the first of equal points and leaves
  // far_index at 0 when every point equals a.
  for (uint32_t i = 1; i < points.count; ++i) {
    const double dx = double(points[i].x) - a.x, dy = double(points[i].y) - a.y, dz = double(points[i].z) - a.z;
    const double d = dx * dx + dy * dy + dz * dz;
    if (d > far_distance) far_distance = d, far_index = i;
  }
  if (far_index == 0) return "light probes at one point";
  const _vec3& b = points[far_index];
  double best_area = 0.0;
  uint32_t c_index = 0;
  // area is the squared length of cross(b - a, c - a), four times the squared triangle area.
  // Starting at 1 also visits b, whose cross product is zero.
  for (uint32_t i = 1; i < points.count; ++i) {
    const _vec3& c = points[i];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    const double area = cx * cx + cy * cy + cz * cz;
    if (area > best_area) best_area = area, c_index = i;
  }
  // Both sides scale as length to the fourth: extent 10 gives a threshold of 1e-12 * 1e4 = 1e-8 on
  // the squared cross product.
  if (c_index == 0 || best_area <= 1e-12 * extent * extent * extent * extent) return "light probes on one line";
  const _vec3& c = points[c_index];
  double best_volume = 0.0;
  // |Det4| is six times the tetrahedron's volume and scales as length cubed: extent 10 gives a
  // threshold of 1e-9 * 1e3 = 1e-6 on the largest value.
  for (const _vec3& d : points) best_volume = std::fmax(best_volume, std::fabs(Det4(a, b, c, d)));
  if (best_volume <= 1e-9 * extent * extent * extent) return "light probes in one plane";
  return nullptr;
}

bool ProbesShareTetrahedron(const _lightprobe_tetrahedron& t, const _lightprobe* probe) {
  ++probe_reference_scans;
  for (const _lightprobe* p : t.probes)
    if (p == probe) return true;
  return false;
}

// ---- the lookup index ----

// A box is widened by this share of its largest side (see TetrahedronWeights).
constexpr double kBoxWidening = 1e-6;
// Grid cells per live tetrahedron at most, and box-cell entries per live tetrahedron at most
// before the cells are made coarser.
constexpr double kCellsPerTetrahedron = 4.0;
constexpr double kEntriesPerTetrahedron = 24.0;
// Moved tetrahedra searched everywhere at most; past that every lookup searches all of them
// until the next build.
constexpr size_t kMovedTetrahedra = 1024;

// Kill nulls all four pointers, so the first alone tells a deleted tetrahedron from a live one.
bool Live(const _lightprobe_tetrahedron& t) { return t.probes[0] != nullptr; }

// Dereferences all four probes, so it is only for live tetrahedra.
void Corners(const _lightprobe_tetrahedron& t, _vec3 p[4]) {
  for (int k = 0; k < 4; ++k) p[k] = t.probes[k]->Position();
}

void Kill(_lightprobe_tetrahedron& t) {
  for (_lightprobe*& p : t.probes) p = nullptr;
}

bool Indexed(const _lightprobe_index& index, const _lightprobe* probe) {
  // A probe created after the build keeps UINT32_MAX and fails the range test; a deleted probe's
  // slot holds null and fails the pointer test.
  return index.built && probe->index_slot < index.slot_probes.size() && index.slot_probes[probe->index_slot] == probe;
}

// The cell of v along an axis, or -1 / cells when it lies before / past the grid. Monotonic in
// v, so the end cells of a box bound the cell of every point inside it.
int64_t CellOf(const _lightprobe_index& index, double v, int axis, double inverse) {
  // Example: origin 0 and inverse 0.5 (cells of side 2): v = 3.9 gives floor(1.95) = 1, v = -0.1
  // gives -1, and a NaN v fails c >= 0 and also gives -1.
  const double c = std::floor((v - index.origin[axis]) * inverse);
  if (!(c >= 0.0)) return -1;
  if (c >= static_cast<double>(index.cells[axis])) return index.cells[axis];
  return static_cast<int64_t>(c);
}

// The cell of v for a grid not sized yet, as a double: a trial size may give far too many.
double RawCell(double origin, double v, double inverse) { return std::floor((v - origin) * inverse); }

void BuildIndex(_room_graph& graph, const _array<_lightprobe*>& probes) {
  _lightprobe_index& index = graph.tetrahedra_index;
  // Clear(false) keeps the vectors' capacity for the next build.
  index.Clear(false);
  const uint32_t count = graph.tetrahedra.count;
  // With no tetrahedra, built stays false, so GetAmbientCube falls back to scanning the array.
  if (count == 0) return;

  // The probes' slots and the tetrahedra of each probe.
  index.slot_probes.assign(probes.begin(), probes.end());
  // Slots follow the order of probes, the same order as TetGen's point indices.
  for (uint32_t slot = 0; slot < probes.count; ++slot) probes[slot]->index_slot = slot;
  // Counting sort into compressed lists. Example: slot 0 is in tetrahedra 0 and 2, slot 1 only in
  // 0. The counts [0, 2, 1] become the starts [0, 2, 3], so slot 0 owns entries 0..1 and slot 1
  // owns entry 2.
  index.probe_start.assign(probes.count + 1, 0);
  for (const _lightprobe_tetrahedron& t : graph.tetrahedra)
    for (const _lightprobe* p : t.probes) ++index.probe_start[p->index_slot + 1];
  for (uint32_t slot = 0; slot < probes.count; ++slot) index.probe_start[slot + 1] += index.probe_start[slot];
  index.probe_entries.resize(index.probe_start[probes.count]);
  {
    // One write cursor per slot, each starting at that slot's start. Filling in ascending i leaves
    // every probe's list ascending.
    std::vector<uint32_t> next(index.probe_start.begin(), index.probe_start.end() - 1);
    for (uint32_t i = 0; i < count; ++i)
      for (const _lightprobe* p : graph.tetrahedra[i].probes) index.probe_entries[next[p->index_slot]++] = i;
  }
  // One flag per tetrahedron, so MarkMoved lists each tetrahedron once.
  index.moved_flags.assign(count, 0);

  // The widened boxes of the tetrahedra a point can be inside (a flat one never holds one).
  std::vector<double> boxes(6 * size_t(count));
  std::vector<uint8_t> live(count, 0);
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-lo[0], -lo[1], -lo[2]};
  uint32_t live_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    _vec3 p[4];
    Corners(graph.tetrahedra[i], p);
    const double d0 = Det4(p[0], p[1], p[2], p[3]);
    // A zero or non-finite D0 makes TetrahedronWeights reject every point, so leaving such a
    // tetrahedron out of the grid loses no hit.
    if (d0 == 0.0 || !std::isfinite(d0)) continue;
    double* box = &boxes[6 * size_t(i)];
    TetrahedronBox(p, box, box + 3);
    live[i] = 1;
    ++live_count;
    // lo and hi become the union of the widened live boxes, which is the grid's extent.
    for (int a = 0; a < 3; ++a) lo[a] = std::fmin(lo[a], box[a]), hi[a] = std::fmax(hi[a], box[3 + a]);
  }
  index.tetrahedra = count;
  index.built = true;
  // Set before the live check, so an index with no live tetrahedron is still built. It then has an
  // empty grid and is searched only through the moved list.
  index.cell_start.assign(2, 0);
  index.cells[0] = index.cells[1] = index.cells[2] = 0;
  if (live_count == 0) return;

  // Cubic cells about as many as the tetrahedra, coarser while the boxes would fill too many.
  for (int a = 0; a < 3; ++a) index.origin[a] = lo[a];
  const double volume = (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]);
  // Example: a union of 20 x 10 x 5 = 1000 with 8 live tetrahedra gives cell = cbrt(125) = 5. That
  // makes 5 x 3 x 2 = 30 cells, with floor(extent / 5) + 1 cells on each axis.
  double cell = std::cbrt(volume / live_count);
  // A zero or non-finite estimate falls back to a cell as wide as the union's largest side.
  if (!(cell > 0.0) || !std::isfinite(cell)) cell = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
  double inverse = 1.0 / cell;
  for (;;) {
    inverse = 1.0 / cell;
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) cells *= RawCell(lo[a], hi[a], inverse) + 1.0;
    // Continuing the example, 30 <= 4 * 8 + 64 = 96 passes. Then the cells each box spans are
    // summed and must stay at most 24 * 8 + 4096. The added constants let small sets keep fine
    // cells.
    if (cells <= kCellsPerTetrahedron * live_count + 64.0) {
      double entries = 0.0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!live[i]) continue;
        const double* box = &boxes[6 * size_t(i)];
        double spanned = 1.0;
        for (int a = 0; a < 3; ++a)
          spanned *= RawCell(lo[a], box[3 + a], inverse) - RawCell(lo[a], box[a], inverse) + 1.0;
        entries += spanned;
      }
      if (entries <= kEntriesPerTetrahedron * live_count + 4096.0) break;
    }
    // Each failing trial makes the cells half as wide again. Once a cell covers the whole union
    // there is one cell and live_count entries, both tests pass, and the loop ends.
    cell *= 1.5;
  }
  // Uses the inverse of the accepted trial, so the grid matches the counts that passed.
  for (int a = 0; a < 3; ++a) index.cells[a] = static_cast<int64_t>(RawCell(lo[a], hi[a], inverse)) + 1;
  index.inverse_cell = inverse;
  const size_t cells = size_t(index.cells[0]) * size_t(index.cells[1]) * size_t(index.cells[2]);

  // Two passes: counts, then the tetrahedra in array order into their cells.
  auto for_each_cell = [&](uint32_t i, auto&& visit) {
    // from and to are the box's end cells. CellOf is monotonic and every box lies inside the
    // union, so each visited cell is inside the grid.
    const double* box = &boxes[6 * size_t(i)];
    int64_t from[3], to[3];
    for (int a = 0; a < 3; ++a) {
      from[a] = CellOf(index, box[a], a, inverse);
      to[a] = CellOf(index, box[3 + a], a, inverse);
    }
    for (int64_t z = from[2]; z <= to[2]; ++z)
      for (int64_t y = from[1]; y <= to[1]; ++y)
        for (int64_t x = from[0]; x <= to[0]; ++x)
          visit(size_t((z * index.cells[1] + y) * index.cells[0] + x));
  };
  // Same counting sort as the probe lists. Filling in ascending i keeps each cell's list in array
  // order, which the merge in GetAmbientCube relies on.
  index.cell_start.assign(cells + 1, 0);
  for (uint32_t i = 0; i < count; ++i)
    if (live[i]) for_each_cell(i, [&](size_t c) { ++index.cell_start[c + 1]; });
  for (size_t c = 0; c < cells; ++c) index.cell_start[c + 1] += index.cell_start[c];
  index.cell_entries.resize(index.cell_start[cells]);
  std::vector<uint32_t> next(index.cell_start.begin(), index.cell_start.end() - 1);
  for (uint32_t i = 0; i < count; ++i)
    if (live[i]) for_each_cell(i, [&](size_t c) { index.cell_entries[next[c]++] = i; });
}

// The tetrahedra of a probe that moved are searched wherever a point is, until the next build.
void MarkMoved(_lightprobe_index& index, const _lightprobe* probe) {
  // A probe unknown to the build owns no tetrahedra. Once all_moved is set, nothing more is
  // recorded until the next build.
  if (!Indexed(index, probe) || index.all_moved) return;
  const size_t before = index.moved.size();
  for (uint32_t k = index.probe_start[probe->index_slot]; k < index.probe_start[probe->index_slot + 1]; ++k) {
    const uint32_t t = index.probe_entries[k];
    // A tetrahedron shared by several moved probes enters the list once.
    if (index.moved_flags[t]) continue;
    index.moved_flags[t] = 1;
    index.moved.push_back(t);
  }
  // Past 1024 entries the list is dropped, and every lookup scans all tetrahedra until the next
  // build.
  if (index.moved.size() > kMovedTetrahedra) {
    index.all_moved = true;
    index.moved.clear();
    return;
  }
  // The new entries are sorted and merged into the sorted prefix, so moved stays ascending for the
  // merge in GetAmbientCube.
  std::sort(index.moved.begin() + static_cast<std::ptrdiff_t>(before), index.moved.end());
  std::inplace_merge(index.moved.begin(), index.moved.begin() + static_cast<std::ptrdiff_t>(before), index.moved.end());
}

// Points to four decimals, in ascending order of their key text.
using _candidate_map = std::map<std::string, _vec3>;

void AddCandidate(_candidate_map& candidates, const _vec3& p) {
  _string key;
  ProbeKeyText(key, p);
  // emplace keeps the first point for a key; a later point that prints the same text is dropped.
  candidates.emplace(key.text, p);
}

// Six points at the light's position plus and minus offset along each axis.
void AddLightCandidates(_candidate_map& candidates, const _room_graph& graph, float offset) {
  for (_room_graph_node* room = graph.rooms.First(); room; room = graph.rooms.Next(room))
    for (_node2* n = room->light_list.First(); n; n = room->light_list.Next(n)) {
      // Elements 12 to 14 of the light's global matrix are taken as its position.
      const _vec3 c = {n->global.m[12], n->global.m[13], n->global.m[14]};
      for (int axis = 0; axis < 3; ++axis)
        for (float sign : {1.0f, -1.0f}) {
          _vec3 p = c;
          (&p.x)[axis] += sign * offset;
          AddCandidate(candidates, p);
        }
    }
}

_vec3 TowardsCentre(const _vec3& p, const _vec3& centre, float amount) {
  _vec3 d;
  SubVec3(d, centre, p);
  NormalizeVec3(d);
  _vec3 out;
  // out = p + amount * unit direction to the centre, so p moves a fixed distance whatever its
  // distance from the centre.
  MulAddVec3(out, p, d, amount);
  return out;
}

}  // namespace

// Example: (1, 2.5, -0.00004) prints "1.0000 2.5000 -0.0000", and any point that rounds to the
// same text shares the key.
void ProbeKeyText(_string& out, const _vec3& p) { out.Format("%.4f %.4f %.4f", p.x, p.y, p.z); }

void _lightprobe_index::Clear(bool release) {
  built = false;
  all_moved = false;
  tetrahedra = 0;
  inverse_cell = 0.0;
  for (int a = 0; a < 3; ++a) origin[a] = 0.0, cells[a] = 0;
  if (release) {
    // Megabytes for a large set: kept across rebuilds, given back with the probes.
    *this = _lightprobe_index();
    return;
  }
  cell_start.clear();
  cell_entries.clear();
  slot_probes.clear();
  probe_start.clear();
  probe_entries.clear();
  moved_flags.clear();
  moved.clear();
}

void TetrahedronBox(const _vec3 p[4], double lo[3], double hi[3]) {
  double side = 0.0;
  for (int a = 0; a < 3; ++a) {
    // Reads x, y and z as consecutive floats through a pointer to x.
    lo[a] = hi[a] = (&p[0].x)[a];
    for (int k = 1; k < 4; ++k) {
      lo[a] = std::fmin(lo[a], double((&p[k].x)[a]));
      hi[a] = std::fmax(hi[a], double((&p[k].x)[a]));
    }
    side = std::fmax(side, hi[a] - lo[a]);
  }
  // Example: a tetrahedron 2 wide on its largest axis is widened by 2e-6 on every side.
  const double widen = kBoxWidening * side;
  for (int a = 0; a < 3; ++a) lo[a] -= widen, hi[a] += widen;
}

bool TetrahedronWeights(const _vec3 p[4], const _vec3& x, float weights[4]) {
  double lo[3], hi[3];
  TetrahedronBox(p, lo, hi);
  // Written so that a NaN coordinate is outside.
  if (!(x.x >= lo[0] && x.x <= hi[0] && x.y >= lo[1] && x.y <= hi[1] && x.z >= lo[2] && x.z <= hi[2])) return false;
  const double d0 = Det4(p[0], p[1], p[2], p[3]);
  if (d0 == 0.0 || !std::isfinite(d0)) return false;
  double d[4] = {Det4(x, p[1], p[2], p[3]), Det4(p[0], x, p[2], p[3]), Det4(p[0], p[1], x, p[3]),
                 Det4(p[0], p[1], p[2], x)};
  // Rounding leaves points on a face or corner a hair off zero, on either side.
  const double zero = 1e-9 * std::fabs(d0);
  for (double& v : d)
    if (std::fabs(v) <= zero) v = 0.0;
  const bool positive = d0 > 0.0;
  // With D0 > 0 every determinant must be strictly positive. With D0 < 0 each must be at most
  // zero, so zeroed values pass only in that case.
  for (double v : d)
    if (positive ? !(v > 0.0) : !(v <= 0.0)) return false;
  // The four determinants sum to D0, so the weights sum to one. For x at p0, the first determinant
  // equals D0 and the rest are zero, giving weights (1, 0, 0, 0).
  for (int i = 0; i < 4; ++i) weights[i] = static_cast<float>(d[i] / d0);
  return true;
}

void _probe::CollectEditPoint(_array<_vec4>& points, _array<uint32_t>& ids) const {
  points.Append(position);
  ids.Append(id);
}

void _lightprobe::WriteScript(_stream* out) {
  // A null stream writes nothing.
  if (!out) return;
  out->Printf("--begin lightprobe\n");
  out->Printf("lp = CreateLightprobe()\n");
  out->Printf("SetLightprobePosition( lp, %g, %g, %g)\n", position.x, position.y, position.z);
  // A probe still waiting for capture is saved with an activation line instead of its current
  // colours, so running the script queues it again.
  if (queued) {
    out->Printf("ActivateLightprobe( lp)\n");
  } else {
    for (int face = 0; face < 6; ++face)
      out->Printf("SetLightprobeColor( lp, %d, %g, %g, %g)\n", face, colors[face].x, colors[face].y, colors[face].z);
  }
  out->Printf("--end lightprobe\n");
}

void _envprobe::WriteScript(_stream* out) {
  if (!out) return;
  _string escaped;
  // The name is escaped before it goes between double quotes in the script.
  EscapeLuaString(escaped, name.text);
  out->Printf("--begin envprobe\n");
  out->Printf("ep = CreateEnvprobe( \"%s\")\n", escaped.text);
  out->Printf("SetEnvprobePosition( ep, %g, %g, %g)\n", position.x, position.y, position.z);
  out->Printf("SetEnvprobeSpecular( ep, %g, %g, %g, %g, %g, %g)\n", specular_color.x, specular_color.y,
              specular_color.z, specular_dir.x, specular_dir.y, specular_dir.z);
  // A queued probe is activated again on load; any other loads its saved image.
  out->Printf(queued ? "ActivateEnvprobe( ep)\n" : "LoadEnvprobeImage( ep)\n");
  out->Printf("--end envprobe\n");
}

// ---- light probes ----

_lightprobe* _room_graph::CreateLightprobe() {
  // Created with an empty name and appended to the list; it is not queued for capture until
  // ActivateLightprobe.
  _lightprobe* probe = new _lightprobe("");
  lightprobes.Append(probe);
  return probe;
}

void _room_graph::SetLightprobePosition(_lightprobe* probe, float x, float y, float z) {
  if (!probe) return;
  probe->position = {x, y, z, 1.0f};
  // Puts its indexed tetrahedra on the moved list, so lookups before the rebuild still find them
  // wherever they now reach.
  MarkMoved(tetrahedra_index, probe);
  // With four or fewer probes, this call requests no rebuild.
  if (lightprobes.Count() > 4) lightprobe_rebuild = 1;
}

void _room_graph::SetLightprobeColor(_lightprobe* probe, int32_t face, float r, float g, float b) {
  // A null probe or a face outside 0..5 is ignored.
  if (!probe || face < 0 || face > 5) return;
  probe->colors[face].x = r;
  probe->colors[face].y = g;
  probe->colors[face].z = b;
}

void _room_graph::ActivateLightprobe(_lightprobe* probe) {
  // queued keeps a probe from being appended twice to the intrusive queue.
  if (!probe || probe->queued) return;
  probe->queued = 1;
  lightprobe_queue.Append(probe);
}

void _room_graph::DeleteLightprobe(_lightprobe* probe) {
  if (!probe) return;
  // Unlinked from both lists before the delete, so neither keeps a link to freed memory.
  if (probe->queued) lightprobe_queue.Remove(probe);
  lightprobes.Remove(probe);
  // No tetrahedron may keep pointing at it until the rebuild: its own are emptied, found
  // through the index when the latest build knew the probe.
  if (Indexed(tetrahedra_index, probe)) {
    const uint32_t slot = probe->index_slot;
    for (uint32_t k = tetrahedra_index.probe_start[slot]; k < tetrahedra_index.probe_start[slot + 1]; ++k) {
      ++probe_reference_scans;
      Kill(tetrahedra[tetrahedra_index.probe_entries[k]]);
    }
    // Nulling the slot makes Indexed fail for this pointer from then on.
    tetrahedra_index.slot_probes[slot] = nullptr;
  } else {
    // Without an index entry, every live tetrahedron is checked; killed ones are skipped by Live.
    for (_lightprobe_tetrahedron& t : tetrahedra)
      if (Live(t) && ProbesShareTetrahedron(t, probe)) Kill(t);
  }
  delete probe;
  // The rebuild is requested whatever the count, so the killed tetrahedra are dropped.
  lightprobe_rebuild = 1;
}

void _room_graph::DeleteLightprobes() {
  // The tetrahedra go first: no probe then looks for its own among them.
  tetrahedra.Clear();
  tetrahedra_index.Clear(true);
  while (_lightprobe* probe = lightprobes.First()) DeleteLightprobe(probe);
  // No probes remain, so there is nothing to build.
  lightprobe_rebuild = 0;
}

void _room_graph::BuildLightprobeTetrahedra() {
  tetrahedra.Clear();
  tetrahedra_index.Clear(false);
  _array<_vec3> points;
  _array<_lightprobe*> probes;
  // points[i] and probes[i] stay paired, so TetGen's point index i names probes[i].
  for (_lightprobe* p = lightprobes.First(); p; p = lightprobes.Next(p)) {
    points.Append(p->Position());
    probes.Append(p);
  }
  if (const char* reason = DegenerateReason(points)) {
    // Only the first failure in a run is logged.
    if (points.count > 0 && !tetrahedra_failure_logged)
      engine_log("!warning: no light probe tetrahedra: %s (%u probes).\n", reason, points.count);
    // An empty set does not count as a failure; it resets the flag so the next failure is logged.
    tetrahedra_failure_logged = points.count > 0;
    points.Free();
    probes.Free();
    return;
  }
  tetgenio in, out;
  // Output indices then start at 0; subtracting out.firstnumber below handles either base.
  in.firstnumber = 0;
  in.numberofpoints = static_cast<int>(points.count);
  in.pointlist = new REAL[3 * points.count];
  for (uint32_t i = 0; i < points.count; ++i) {
    in.pointlist[3 * i] = points[i].x;
    in.pointlist[3 * i + 1] = points[i].y;
    in.pointlist[3 * i + 2] = points[i].z;
  }
  bool failed = false;
  try {
    tetgenbehavior b;
    // "Q" is TetGen's quiet switch; parse_commandline needs a writable char array.
    char switches[] = "Q";
    b.parse_commandline(switches);
    tetrahedralize(&b, &in, &out);
  } catch (...) {
    failed = true;
  }
  // Only the first four entries of each record are read as corners; the stride numberofcorners
  // steps over any further entries.
  if (!failed && out.tetrahedronlist && out.numberofcorners >= 4) {
    for (int t = 0; t < out.numberoftetrahedra; ++t) {
      const int* corners = &out.tetrahedronlist[t * out.numberofcorners];
      _lightprobe_tetrahedron record;
      bool usable = true;
      for (int k = 0; k < 4; ++k) {
        const int index = corners[k] - out.firstnumber;
        // A corner index outside the probe list drops that tetrahedron rather than reading past
        // the array.
        if (index < 0 || static_cast<uint32_t>(index) >= probes.count) {
          usable = false;
          break;
        }
        record.probes[k] = probes[static_cast<uint32_t>(index)];
      }
      if (usable) tetrahedra.Append(record);
    }
  }
  if (tetrahedra.count == 0) {
    if (!tetrahedra_failure_logged)
      engine_log("!warning: no light probe tetrahedra: tetrahedralisation failed (%u probes).\n", points.count);
    tetrahedra_failure_logged = true;
  } else {
    tetrahedra_failure_logged = false;
  }
  // Also called with no tetrahedra, in which case BuildIndex leaves the index unbuilt.
  BuildIndex(*this, probes);
  points.Free();
  probes.Free();
}

const _lightprobe_tetrahedron* _room_graph::GetAmbientCube(const _lightprobe_tetrahedron* hint, _vec4 cube[6],
                                                           const _vec3& point) const {
  // Starts from the default cube. The BSP light grid, when present, may replace it, and a
  // tetrahedron holding the point replaces the RGB with interpolated colours.
  for (int i = 0; i < 6; ++i) cube[i] = kDefaultAmbientCube[i];
  if (bsp_level) {
    _ambient_cube grid;
    for (int i = 0; i < 6; ++i) grid.faces[i] = cube[i];
    bsp_level->SampleLightGrid(grid, point);
    for (int i = 0; i < 6; ++i) cube[i] = grid.faces[i];
  }
  auto interpolate = [&](const _lightprobe_tetrahedron& t) {
    if (!Live(t)) return false;
    ++lightprobe_tetrahedra_tested;
    _vec3 p[4];
    Corners(t, p);
    float w[4];
    if (!TetrahedronWeights(p, point, w)) return false;
    for (int face = 0; face < 6; ++face) {
      _vec4& c = cube[face];
      // Only RGB is rebuilt; w keeps the default or grid value.
      c.x = c.y = c.z = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const _vec4& s = t.probes[k]->colors[face];
        c.x += w[k] * s.x;
        c.y += w[k] * s.y;
        c.z += w[k] * s.z;
      }
    }
    return true;
  };
  // A hint from before a rebuild may point at a record that is gone, or into the middle of one.
  const uintptr_t base = reinterpret_cast<uintptr_t>(tetrahedra.data), at = reinterpret_cast<uintptr_t>(hint);
  // Compared as integers so that a stale pointer is checked without pointer arithmetic across
  // arrays. It must sit on a record boundary inside the current array.
  const bool hint_valid = hint && at >= base && (at - base) % sizeof(_lightprobe_tetrahedron) == 0 &&
                          (at - base) / sizeof(_lightprobe_tetrahedron) < tetrahedra.count;
  // The returned tetrahedron can come back as the next hint, so a point that stays inside it costs
  // one test.
  if (hint_valid && interpolate(*hint)) return hint;
  // The first tetrahedron in array order that holds the point, as a search of them all would
  // find it: the cell's tetrahedra and the moved ones hold every one that can.
  const _lightprobe_index& index = tetrahedra_index;
  // Scans everything when there is no index, when too many tetrahedra moved, or when the array
  // count changed since the build.
  if (!index.built || index.all_moved || index.tetrahedra != tetrahedra.count) {
    for (const _lightprobe_tetrahedron& t : tetrahedra)
      if (&t != hint && interpolate(t)) return &t;
    return nullptr;
  }
  const uint32_t *cell = nullptr, *cell_end = nullptr;
  int64_t c[3];
  // A point outside the grid lies outside every unmoved box, so only moved tetrahedra can hold it.
  bool in_grid = index.cells[0] > 0;
  for (int a = 0; a < 3 && in_grid; ++a) {
    c[a] = CellOf(index, (&point.x)[a], a, index.inverse_cell);
    in_grid = c[a] >= 0 && c[a] < index.cells[a];
  }
  if (in_grid) {
    const size_t k = size_t((c[2] * index.cells[1] + c[1]) * index.cells[0] + c[0]);
    cell = index.cell_entries.data() + index.cell_start[k];
    cell_end = index.cell_entries.data() + index.cell_start[k + 1];
  }
  const uint32_t* moved = index.moved.data();
  const uint32_t* moved_end = moved + index.moved.size();
  while (cell != cell_end || moved != moved_end) {
    uint32_t i;
    // Both lists are ascending, so taking the smaller head visits tetrahedra in array order. An
    // index on both lists is taken once.
    if (moved == moved_end || (cell != cell_end && *cell < *moved)) {
      i = *cell++;
    } else {
      if (cell != cell_end && *cell == *moved) ++cell;
      i = *moved++;
    }
    const _lightprobe_tetrahedron& t = tetrahedra[i];
    // Killed tetrahedra stay on the lists; interpolate rejects them through Live.
    if (&t != hint && interpolate(t)) return &t;
  }
  return nullptr;
}

void _room_graph::UpdateLightprobes() {
  if (lightprobe_rebuild) {
    // A pending rebuild runs before any capture.
    BuildLightprobeTetrahedra();
    lightprobe_rebuild = 0;
  }
  // One capture per call, taken from the end of the queue.
  _lightprobe* probe = lightprobe_queue.Last();
  if (!probe) return;
  _vec4 colors[6];
  // An incomplete capture (logged) leaves the probe's colours as they were.
  if (CaptureEnvironment(colors, nullptr, probe->Position(), 512))
    for (int face = 0; face < 6; ++face) probe->colors[face] = colors[face];
  // queued is cleared before the save, so this probe is written with its colours, not an
  // activation line.
  probe->queued = 0;
  // Saves only when this probe is the last one queued.
  if (lightprobe_queue.Count() == 1) SaveClassesOfType("data://lightprobes.lua", CT_LIGHTPROBE, false);
  lightprobe_queue.Remove(probe);
}

void _room_graph::RecreateLightprobesFromRooms(bool with_lights) {
  DeleteLightprobes();
  _candidate_map candidates;
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    const _convex& hull = room->hull;
    // An empty hull contributes nothing and would divide by zero below.
    if (hull.vertices.count == 0) continue;
    _vec3 centre = {0.0f, 0.0f, 0.0f};
    for (const _vec4& v : hull.vertices) AddVec3(centre, centre, {v.x, v.y, v.z});
    ScaleVec3(centre, centre, 1.0f / static_cast<float>(hull.vertices.count));
    // Each hull vertex, pulled 0.3 toward the average of the hull's vertices.
    for (const _vec4& v : hull.vertices) AddCandidate(candidates, TowardsCentre({v.x, v.y, v.z}, centre, 0.3f));
    for (uint32_t k = 0; k < kMaxConvexPlanes; ++k) {
      const _array<uint16_t>& face = hull.faces[k];
      // The first empty face ends the hull's face list.
      if (face.count == 0) break;
      _vec3 face_centre = {0.0f, 0.0f, 0.0f};
      uint32_t n = 0;
      for (uint16_t index : face) {
        // Out-of-range vertex indices are skipped rather than read.
        if (index >= hull.vertices.count) continue;
        const _vec4& v = hull.vertices[index];
        AddVec3(face_centre, face_centre, {v.x, v.y, v.z});
        ++n;
      }
      if (n == 0) continue;
      ScaleVec3(face_centre, face_centre, 1.0f / static_cast<float>(n));
      AddCandidate(candidates, TowardsCentre(face_centre, centre, 0.3f));
    }
  }
  if (with_lights)
    for (int d = 1; d <= 2; ++d) AddLightCandidates(candidates, *this, 0.2f * static_cast<float>(d));
  // The map iterates in key-text order, so probes are created in an order that does not depend on
  // room order; each is queued for capture.
  for (const auto& [key, p] : candidates) {
    _lightprobe* probe = CreateLightprobe();
    SetLightprobePosition(probe, p.x, p.y, p.z);
    ActivateLightprobe(probe);
  }
}

void _room_graph::RecreateLightprobesFromNavmesh(bool with_lights, float height) {
  DeleteLightprobes();
  _candidate_map candidates;
  auto add_pair = [&](const _vec3& p) {
    // One probe 0.05 above the navmesh point and one at the given height, along z.
    AddCandidate(candidates, {p.x, p.y, p.z + 0.05f});
    AddCandidate(candidates, {p.x, p.y, p.z + height});
  };
  for (const _vec4& v : nav_vertices) add_pair({v.x, v.y, v.z});
  for (const _nav_polygon* polygon : nav_polygons) {
    add_pair(polygon->centre);
    const uint32_t n = polygon->edges.count;
    for (uint32_t i = 0; i < n; ++i) {
      // Edge i runs from its own vertex to the next edge's vertex, wrapping to the first, and its
      // midpoint also gets a pair.
      const uint32_t a = polygon->edges[i].vertex, b = polygon->edges[(i + 1) % n].vertex;
      if (a >= nav_vertices.count || b >= nav_vertices.count) continue;
      const _vec4 &va = nav_vertices[a], &vb = nav_vertices[b];
      add_pair({0.5f * (va.x + vb.x), 0.5f * (va.y + vb.y), 0.5f * (va.z + vb.z)});
    }
  }
  if (with_lights) AddLightCandidates(candidates, *this, 0.1f);
  for (const auto& [key, p] : candidates) {
    _lightprobe* probe = CreateLightprobe();
    SetLightprobePosition(probe, p.x, p.y, p.z);
    ActivateLightprobe(probe);
  }
}

// ---- environment probes ----

_envprobe* _room_graph::CreateEnvprobe(const char* probe_name) {
  // Returns null for a null or empty name, or when FindClassByName gives a valid result for the
  // name.
  if (!probe_name || !probe_name[0] || !IsInvalid(FindClassByName(probe_name))) return nullptr;
  _envprobe* probe = new _envprobe(probe_name);
  envprobes.Append(probe);
  return probe;
}

void _room_graph::SetEnvprobePosition(_envprobe* probe, float x, float y, float z) {
  if (!probe) return;
  probe->position = {x, y, z, 1.0f};
  // Rooms are reassigned at the next UpdateEnvprobes.
  envprobe_changed = 1;
}

void _room_graph::SetEnvprobeSpecular(_envprobe* probe, const _vec3& color, const _vec3& direction) {
  if (!probe) return;
  // The colour's w keeps its old value.
  probe->specular_color = {color.x, color.y, color.z, probe->specular_color.w};
  probe->specular_dir = direction;
  probe->has_specular = 1;
}

void _room_graph::ActivateEnvprobe(_envprobe* probe) {
  if (!probe || probe->queued) return;
  probe->queued = 1;
  envprobe_queue.Append(probe);
}

void _room_graph::DeleteEnvprobe(_envprobe* probe) {
  if (!probe) return;
  // Only the rooms recorded in holders are cleared.
  for (_room_graph_node* room : probe->holders) {
    ++probe_reference_scans;
    room->envprobe = nullptr;
  }
  probe->holders.Clear();
  DropEnvprobe(probe);
  envprobe_changed = 1;
}

void _room_graph::SetRoomEnvprobe(_room_graph_node* room, _envprobe* probe) {
  if (room->envprobe == probe) return;
  if (_envprobe* old = room->envprobe) {
    _array<_room_graph_node*>& h = old->holders;
    // Swap-remove: the last holder fills the room's slot and takes over its slot number. Example:
    // removing A at slot 0 from [A, B, C] leaves [C, B] with C at slot 0. The test skips a slot
    // that no longer names this room.
    if (room->envprobe_slot < h.count && h[room->envprobe_slot] == room) {
      h[room->envprobe_slot] = h[h.count - 1];
      h[room->envprobe_slot]->envprobe_slot = room->envprobe_slot;
      --h.count;
    }
  }
  room->envprobe = probe;
  if (!probe) return;
  // Recorded before the append, so it equals the new entry's index.
  room->envprobe_slot = probe->holders.count;
  probe->holders.Append(room);
}

void _room_graph::DropEnvprobe(_envprobe* probe) {
  // Taken out of the queue and the list before the delete; the destructor deletes the cube
  // texture.
  if (probe->queued) envprobe_queue.Remove(probe);
  envprobes.Remove(probe);
  delete probe;
}

void _room_graph::DeleteEnvprobes() {
  // No room keeps any of them: one pass over the rooms, not one for each probe.
  for (_room_graph_node* room = rooms.First(); room; room = rooms.Next(room)) {
    ++probe_reference_scans;
    room->envprobe = nullptr;
  }
  // The holders arrays are emptied while every probe still exists, before any is dropped.
  for (_envprobe* probe = envprobes.First(); probe; probe = envprobes.Next(probe)) probe->holders.Clear();
  while (_envprobe* probe = envprobes.First()) DropEnvprobe(probe);
  // No probes remain, so there is nothing to assign.
  envprobe_changed = 0;
}

void _room_graph::UpdateEnvprobes() {
  if (envprobe_changed) {
    // Rooms are assigned before any capture.
    AssignEnvprobes();
    envprobe_changed = 0;
  }
  _envprobe* probe = envprobe_queue.Last();
  if (!probe) return;
  // An incomplete capture (logged) keeps the old cube, which is not saved again.
  if (CaptureEnvironment(nullptr, &probe->cube_texture, probe->Position(), 512)) probe->SaveEnvmaps();
  probe->queued = 0;
  envprobe_queue.Remove(probe);
}
