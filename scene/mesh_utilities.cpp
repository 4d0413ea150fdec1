// Mesh utilities: normals, tangents, adjacency, Bezier patches, grids, spheres, box faces,
// strips and box mapping.
#include "scene/mesh_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/log.h"
#include "core/planes.h"
#include "scene/convex.h"
#include "scene/mesh_descriptor.h"
#include "scene/stripifier.h"
#include "scene/vertex_welder.h"

// _mesh_arrays frees both arrays when destroyed and cannot be copied, so this one instance is only
// refilled in place by BuildUnitSphere.
_mesh_arrays unit_sphere;

void BuildUnitSphere() {
  // Freeing first matters because BuildSphereMesh appends and numbers its indices from
  // vertices.count. Without it, a second call would stack another sphere after the first, with
  // indices offset by 169 (the 13 x 13 vertices of a 12 x 12 sphere).
  unit_sphere.vertices.Free();
  unit_sphere.indices.Free();
  BuildSphereMesh(unit_sphere.vertices, unit_sphere.indices, 12, 12);
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Halvings of a Bezier curve stop here whatever the tolerance.
constexpr uint32_t kMaxTessellationLevel = 16;
// Evaluated patch grids stay below this many points.
constexpr uint64_t kMaxPatchPoints = 1u << 24;

_vec3 Position(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

// Callers treat false as a degenerate vector and substitute a fallback direction.
bool UnitOrZero(_vec3& v) { return NormalizeVec3Length(v) > 0.0f; }

// A unit vector perpendicular to n (any unit vector when n is not one).
_vec3 PerpendicularTo(const float n[3]) {
  _vec3 normal = {n[0], n[1], n[2]};
  // A zero normal gives the x axis as its fallback.
  if (!UnitOrZero(normal)) return {1, 0, 0};
  const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  // Picks the world axis least aligned with the normal (smallest absolute component), so its
  // projection below stays well away from zero. For example, normal (0, 0.6, 0.8) picks x, and t
  // stays (1, 0, 0) because their dot product is 0.
  const _vec3 axis = ax <= ay && ax <= az ? _vec3{1, 0, 0} : ay <= az ? _vec3{0, 1, 0} : _vec3{0, 0, 1};
  _vec3 t;
  // t = axis - (axis . n) n, the part of the axis perpendicular to n.
  MulAddVec3(t, axis, normal, -Dot(axis, normal));
  if (!UnitOrZero(t)) return {1, 0, 0};
  return t;
}

// Calls visit(i0, i1, i2) for the first three corners of every polygon whose corners all
// lie below vertex_count.
template <class Index, class Visit>
void ForEachPolygon(uint32_t vertex_count, const Index* indices, uint32_t index_count, uint32_t per_polygon,
                    Visit&& visit) {
  if (!indices) return;
  // p is 64-bit so p + per_polygon cannot wrap near 2^32. A trailing partial polygon is dropped:
  // 10 indices at 3 per polygon visit 3 polygons and ignore the last index. Callers reject
  // per_polygon of 2 or less, so p + 2 stays inside the list.
  for (uint64_t p = 0; p + per_polygon <= index_count; p += per_polygon) {
    const uint32_t i0 = indices[p], i1 = indices[p + 1], i2 = indices[p + 2];
    // Skipping out-of-range corners keeps every write into the per-vertex arrays within
    // vertex_count.
    if (i0 >= vertex_count || i1 >= vertex_count || i2 >= vertex_count) continue;
    visit(i0, i1, i2);
  }
}

template <class Index>
void Normals(uint32_t vertex_count, _mesh_vertex* vertices, const Index* indices, uint32_t index_count,
             uint32_t per_polygon) {
  if (per_polygon <= 2) {
    engine_log("!!!error: GenerateNormals invalid (%u) vertex_per_polygon.\n", per_polygon);
    return;
  }
  if (!vertices || vertex_count == 0) return;
  // Plane normals are summed, not written, so each vertex gets the average over all its polygons.
  // Unit plane normals weight every polygon alike whatever its area.
  std::vector<_vec3> sum(vertex_count, _vec3{0, 0, 0});
  // Marks which vertices belong to some polygon; only those are written below, so the normals of
  // all others are left as they were.
  std::vector<uint8_t> touched(vertex_count, 0);
  ForEachPolygon(vertex_count, indices, index_count, per_polygon, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
    _plane plane;
    ComputeTrianglePlane(plane, Position(vertices[i0]), Position(vertices[i1]), Position(vertices[i2]));
    const _vec3 n = {plane.a, plane.b, plane.c};
    for (uint32_t i : {i0, i1, i2}) {
      AddVec3(sum[i], sum[i], n);
      touched[i] = 1;
    }
  });
  for (uint32_t i = 0; i < vertex_count; ++i) {
    if (!touched[i]) continue;
    _vec3 n = sum[i];
    // Two opposite-facing triangles sharing a vertex cancel to a zero sum and fall back to (0, 0,
    // 1).
    if (!UnitOrZero(n)) n = {0, 0, 1};
    vertices[i].normal[0] = n.x;
    vertices[i].normal[1] = n.y;
    vertices[i].normal[2] = n.z;
  }
}

template <class Index>
void Tangents(uint32_t vertex_count, _mesh_vertex* vertices, const Index* indices, uint32_t index_count,
              uint32_t per_polygon) {
  if (per_polygon <= 2) {
    engine_log("!!!error: GenerateTangents invalid (%u) vertex_per_polygon.\n", per_polygon);
    return;
  }
  if (!vertices || vertex_count == 0) return;
  std::vector<_vec3> sum(vertex_count, _vec3{0, 0, 0});
  // Only the sign of this sum is used, for the handedness in tangent w.
  std::vector<double> determinant(vertex_count, 0.0);
  std::vector<uint8_t> touched(vertex_count, 0);
  ForEachPolygon(vertex_count, indices, index_count, per_polygon, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
    const _mesh_vertex &a = vertices[i0], &b = vertices[i1], &c = vertices[i2];
    _vec3 e1, e2, t;
    SubVec3(e1, Position(b), Position(a));
    SubVec3(e2, Position(c), Position(a));
    const float du1 = b.uv0[0] - a.uv0[0], dv1 = b.uv0[1] - a.uv0[1];
    const float du2 = c.uv0[0] - a.uv0[0], dv2 = c.uv0[1] - a.uv0[1];
    // This is the texture-space tangent times the determinant; the division is left out because
    // only the direction survives normalising.
    t = {e1.x * dv2 - e2.x * dv1, e1.y * dv2 - e2.y * dv1, e1.z * dv2 - e2.z * dv1};
    const float det = du1 * dv2 - du2 * dv1;
    for (uint32_t i : {i0, i1, i2}) {
      AddVec3(sum[i], sum[i], t);
      // A non-finite determinant from extreme UVs is skipped so one triangle cannot poison the
      // sign test.
      if (std::isfinite(det)) determinant[i] += det;
      touched[i] = 1;
    }
  });
  for (uint32_t i = 0; i < vertex_count; ++i) {
    if (!touched[i]) continue;
    _vec3 t = sum[i];
    // The fallback is built from the stored normal, so normals should be generated first, as
    // BoxMapConvexHull does.
    if (!UnitOrZero(t)) t = PerpendicularTo(vertices[i].normal);
    vertices[i].tangent[0] = t.x;
    vertices[i].tangent[1] = t.y;
    vertices[i].tangent[2] = t.z;
    // Handedness: mirrored texture mapping has a negative texture-space determinant.
    vertices[i].tangent[3] = determinant[i] < 0.0 ? -1.0f : 1.0f;
  }
}

// The flatness test's measure of a curve, 10 h^2 / chord with h the middle point's distance
// from the chord; a chord too short to measure makes the curve flat.
struct _bend {
  // Set when the chord is 0.0001 or shorter; such a curve counts as flat whatever its measure.
  bool short_chord;
  float measure;
};

_bend Bend(const _vec3& p0, const _vec3& p1, const _vec3& p2) {
  _vec3 chord;
  SubVec3(chord, p2, p0);
  const float length = std::sqrt(Dot(chord, chord));
  // For p0 (0,0,0), p1 (1,1,0), p2 (2,0,0): length is 2 and u is (1,0,0).
  if (length <= 0.0001f) return {true, 0.0f};
  const _vec3 u = {chord.x / length, chord.y / length, chord.z / length};
  _vec3 e;
  SubVec3(e, p1, p0);
  // Deviation of the middle point from the chord: e minus its projection on the chord, so a
  // straight slanted curve is flat.
  const float along = Dot(u, e);
  const _vec3 h = {e.x - u.x * along, e.y - u.y * along, e.z - u.z * along};
  // Continuing that example: e (1,1,0), along 1, h (0,1,0), so the measure is 10 x 1 / 2 = 5.
  return {false, 10.0f * Dot(h, h) / length};
}

// The example curve is flat at tolerance 5 or more and not flat at 4.
bool Flat(float tolerance, const _bend& bend) { return bend.short_chord || tolerance >= bend.measure; }

// The halvings down the deepest path of halves that are not flat. A piece of a quadratic curve
// measures by its length and by the curve's speed at its middle, and that speed grows alike on
// both sides of the curve's slowest point: the half that measures more mirrors the other half
// or bends more at every depth below. Following that half alone gives the depth of trying
// both, at a cost that grows with the depth instead of doubling with it.
uint32_t Flatness(float tolerance, _vec3 p0, _vec3 p1, _vec3 p2) {
  _bend bend = Bend(p0, p1, p2);
  uint32_t depth = 0;
  // depth counts halvings and stops at 16 even when the curve is still not flat.
  for (; depth < kMaxTessellationLevel && !Flat(tolerance, bend); ++depth) {
    // Splits the curve at t = 0.5: q0 and q1 become the halves' middle control points, and m is
    // the curve's midpoint shared by both halves. For the example, the halves measure about 0.45
    // each, so tolerance 1 gives depth 1.
    const _vec3 q0 = {(p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f, (p0.z + p1.z) * 0.5f};
    const _vec3 q1 = {(p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f, (p1.z + p2.z) * 0.5f};
    const _vec3 m = {(q0.x + q1.x) * 0.5f, (q0.y + q1.y) * 0.5f, (q0.z + q1.z) * 0.5f};
    const _bend left = Bend(p0, q0, m), right = Bend(m, q1, p2);
    // A half with a short chord is already flat, so the other half is followed. Equal measures
    // take the left half.
    if (right.short_chord || (!left.short_chord && left.measure >= right.measure)) {
      p1 = q0;
      p2 = m;
      bend = left;
    } else {
      p0 = m;
      p1 = q1;
      bend = right;
    }
  }
  return depth;
}

void PutVertex(_mesh_vertex& v, const _vec3& p) {
  // Zeroing first leaves every normal, tangent and UV a caller does not set at 0.
  std::memset(&v, 0, sizeof v);
  v.position[0] = p.x;
  v.position[1] = p.y;
  v.position[2] = p.z;
  v.position[3] = 1.0f;
}

}  // namespace

void GenerateNormals(uint32_t vertex_count, _mesh_vertex* vertices, const uint16_t* indices, uint32_t index_count,
                     uint32_t vertices_per_polygon) {
  Normals(vertex_count, vertices, indices, index_count, vertices_per_polygon);
}

void GenerateNormals(uint32_t vertex_count, _mesh_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                     uint32_t vertices_per_polygon) {
  Normals(vertex_count, vertices, indices, index_count, vertices_per_polygon);
}

void GenerateTangents(uint32_t vertex_count, _mesh_vertex* vertices, const uint16_t* indices, uint32_t index_count,
                      uint32_t vertices_per_polygon) {
  Tangents(vertex_count, vertices, indices, index_count, vertices_per_polygon);
}

void GenerateTangents(uint32_t vertex_count, _mesh_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                      uint32_t vertices_per_polygon) {
  Tangents(vertex_count, vertices, indices, index_count, vertices_per_polygon);
}

void BuildTriangleAdjacency(_triangle_adjacency* triangles, uint32_t triangle_count) {
  if (!triangles || triangle_count == 0) return;
  struct _edge {
    uint64_t key;  // the two vertex indices, smaller first
    uint32_t triangle;
    uint32_t corner;
  };
  std::vector<_edge> edges;
  edges.reserve(size_t(triangle_count) * 3);
  auto key_of = [&](uint32_t t, uint32_t k) {
    const uint32_t a = triangles[t].vertices[k], b = triangles[t].vertices[(k + 1) % 3];
    // The key ignores direction, so edge a->b of one triangle matches b->a of its neighbour.
    // Vertices 7 and 3 give key 3 << 32 | 7 either way.
    return uint64_t(std::min(a, b)) << 32 | std::max(a, b);
  };
  for (uint32_t t = 0; t < triangle_count; ++t) {
    for (uint32_t k = 0; k < 3; ++k) {
      // All neighbours start at -1; the pairing loop reads -1 as an edge still free.
      triangles[t].neighbours[k] = -1;
      edges.push_back({key_of(t, k), t, k});
    }
  }
  auto less = [](const _edge& a, const _edge& b) {
    // Orders by key, then triangle, then corner, so the entries of one edge sit together in
    // ascending triangle order.
    return a.key != b.key ? a.key < b.key : a.triangle != b.triangle ? a.triangle < b.triangle : a.corner < b.corner;
  };
  std::sort(edges.begin(), edges.end(), less);
  // Triangle i, in ascending order, pairs each still-free edge with the first later triangle
  // that shares it and marks every matching edge of that triangle; a later i overwrites
  // those marks, as the pairwise scan does.
  for (uint32_t i = 0; i < triangle_count; ++i) {
    for (uint32_t m = 0; m < 3; ++m) {
      if (triangles[i].neighbours[m] != -1) continue;
      // Corner 3 exceeds every real corner, so upper_bound skips triangle i's own entries and any
      // earlier triangle's. It lands on the first later triangle that has this edge.
      const _edge probe = {key_of(i, m), i, 3};
      auto it = std::upper_bound(edges.begin(), edges.end(), probe, less);
      if (it == edges.end() || it->key != probe.key) continue;
      const uint32_t l = it->triangle;
      triangles[i].neighbours[m] = int32_t(l);
      // Every corner of l carrying this key is pointed back at i, including a degenerate triangle
      // that repeats the edge.
      for (; it != edges.end() && it->key == probe.key && it->triangle == l; ++it)
        triangles[l].neighbours[it->corner] = int32_t(i);
    }
  }
}

void EvaluateQuadraticBezier(_vec4& out, float t, const _vec4& p0, const _vec4& p1, const _vec4& p2, bool linear) {
  // The linear case ignores p1 and blends straight from p0 to p2.
  if (linear) {
    const float s = 1.0f - t;
    out = {t * p2.x + s * p0.x, t * p2.y + s * p0.y, t * p2.z + s * p0.z, t * p2.w + s * p0.w};
    return;
  }
  // The three weights sum to 1; at t = 0.5 they are 0.25, 0.5 and 0.25.
  const float a = (1.0f - t) * (1.0f - t), b = 2.0f * t * (1.0f - t), c = t * t;
  out = {a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y, a * p0.z + b * p1.z + c * p2.z,
         a * p0.w + b * p1.w + c * p2.w};
}

bool EvaluateBezierPatchGrid(const _vec4* grid, uint32_t width, uint32_t height, _fixed_array<_vec4>& out,
                             uint32_t columns, uint32_t rows, bool linear) {
  // Emptied before the checks so every false return leaves out empty.
  out.Free();
  // Sizes must be odd because neighbouring quadratic patches share their edge control points: a
  // 5-wide grid holds patches at columns 0 to 2 and 2 to 4.
  if (!grid || width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0 || columns == 0 || rows == 0)
    return false;
  const uint32_t patches_u = (width - 1) / 2, patches_v = (height - 1) / 2;
  // For width 5, height 3, columns 4, rows 4: 2 x 1 patches give 9 x 5 = 45 points. The products
  // are 64-bit so the limit test below cannot wrap.
  const uint64_t out_w = uint64_t(patches_u) * columns + 1, out_h = uint64_t(patches_v) * rows + 1;
  if (out_w * out_h > kMaxPatchPoints) return false;
  out.Resize(uint32_t(out_w * out_h));
  for (uint32_t y = 0; y < out_h; ++y) {
    // The last row has y / rows equal to patches_v, which is past the end. Clamping keeps the last
    // patch with tv = 1; for rows 4 and one patch, y = 4 gives pv 0 and tv 1.
    const uint32_t pv = std::min(y / rows, patches_v - 1);
    const float tv = float(y - pv * rows) / float(rows);
    for (uint32_t x = 0; x < out_w; ++x) {
      const uint32_t pu = std::min(x / columns, patches_u - 1);
      const float tu = float(x - pu * columns) / float(columns);
      _vec4 along[3];
      for (uint32_t r = 0; r < 3; ++r) {
        // Control row 2 pv + r, starting at column 2 pu; column 2 pu + 2 is shared with the next
        // patch.
        const _vec4* row = grid + size_t(2 * pv + r) * width + 2 * pu;
        EvaluateQuadraticBezier(along[r], tu, row[0], row[1], row[2], linear);
      }
      // Each of the three control rows was evaluated along u; those three results are now blended
      // along v.
      EvaluateQuadraticBezier(out[uint32_t(y * out_w + x)], tv, along[0], along[1], along[2], linear);
    }
  }
  return true;
}

uint32_t TessellateBezierPatch(float tolerance, const _vec3& p0, const _vec3& p1, const _vec3& p2) {
  return Flatness(tolerance, p0, p1, p2);
}

uint32_t BuildGridIndices(_fixed_array<uint16_t>& indices, uint32_t w, uint32_t h, bool flip) {
  indices.Free();
  // A grid with fewer than two vertices along either side has no cells.
  if (w < 2 || h < 2) return 0;
  if (uint64_t(w) * h > kMaxMeshVertices) {
    engine_log("!!!error: grid of %u x %u vertices is over %u, 16-bit indices refused.\n", w, h, kMaxMeshVertices);
    return 0;
  }
  indices.Resize(6 * (w - 1) * (h - 1));
  uint32_t n = 0;
  for (uint32_t r = 1; r < h; ++r) {
    for (uint32_t k = 0; k + 1 < w; ++k) {
      const uint32_t e = r * w + k, up = e - w;
      // Unflipped, each cell gives (e, up, e + 1) and (up, up + 1, e + 1); flip swaps the second
      // and third corner of each triangle, reversing the winding. For w = h = 2: e = 2, up = 0
      // gives (2, 0, 3) and (0, 1, 3).
      const uint32_t cell[6] = {e, flip ? e + 1 : up, flip ? up : e + 1, up, flip ? e + 1 : up + 1,
                                flip ? up + 1 : e + 1};
      for (uint32_t i : cell) indices[n++] = uint16_t(i);
    }
  }
  return n;
}

bool BuildPatchMesh(_fixed_array<_mesh_vertex>& vertices, _fixed_array<uint16_t>& indices,
                    const _patch_params& patch) {
  vertices.Free();
  indices.Free();
  _fixed_array<_vec4> points;
  if (!EvaluateBezierPatchGrid(patch.control_points, patch.width, patch.height, points, patch.columns, patch.rows,
                               false))
    return false;
  // The same sizes EvaluateBezierPatchGrid produced; it succeeded, so w and h are at least 2.
  const uint32_t w = (patch.width - 1) / 2 * patch.columns + 1;
  const uint32_t h = (patch.height - 1) / 2 * patch.rows + 1;
  if (BuildGridIndices(indices, w, h, patch.flip != 0) == 0) return false;
  // If the charge is refused, the indices already built are freed so both outputs end empty.
  if (!ChargeDescriptorGeometry(uint64_t(w) * h, indices.count)) {
    indices.Free();
    return false;
  }
  vertices.Resize(w * h);
  for (uint32_t i = 0; i < h; ++i) {
    for (uint32_t j = 0; j < w; ++j) {
      _mesh_vertex& v = vertices[i * w + j];
      PutVertex(v, Xyz(points[i * w + j]));
      // Texture coordinates advance by the scale per grid step, not per patch.
      v.uv0[0] = patch.u_scale * float(j);
      v.uv0[1] = patch.v_scale * float(i);
      v.uv1[0] = 0.0f;
      v.uv1[1] = 1.0f;
    }
  }
  return true;
}

bool BuildSphereMesh(_array<_mesh_vertex>& vertices, _array<uint16_t>& indices, uint32_t segments, uint32_t rings) {
  // Zero segments or rings would divide by zero in the angles below.
  if (segments == 0 || rings == 0) return false;
  const uint32_t base = vertices.count;
  // Counting in 64 bits from the current count keeps the absolute 16-bit indices of this sphere in
  // range.
  if (uint64_t(base) + uint64_t(rings + 1ull) * (segments + 1ull) > kMaxMeshVertices) {
    engine_log("!!!error: sphere of %u x %u would pass %u vertices, 16-bit indices refused.\n", segments, rings,
               kMaxMeshVertices);
    return false;
  }
  for (uint32_t i = 0; i <= rings; ++i) {
    // theta runs from the +y pole (0) to the -y pole (pi). Column j = segments repeats j = 0 at
    // the seam, with u 0 instead of 1.
    const float theta = kPi * float(i) / float(rings);
    for (uint32_t j = 0; j <= segments; ++j) {
      const float phi = 2.0f * kPi * float(j) / float(segments);
      // The sphere has unit radius, so the position is also its normal.
      const _vec3 p = {std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta)};
      _mesh_vertex v;
      PutVertex(v, p);
      v.normal[0] = p.x;
      v.normal[1] = p.y;
      v.normal[2] = p.z;
      v.uv0[0] = 1.0f - float(j) / float(segments);
      v.uv0[1] = 1.0f - float(i) / float(rings);
      v.uv1[1] = 1.0f;
      vertices.Append(v);
    }
  }
  for (uint32_t j = 0; j < segments; ++j) {
    for (uint32_t k = 0; k < rings; ++k) {
      // a is column j of ring k and b the same column of ring k + 1; each quad gives two
      // triangles.
      const uint32_t a = base + k * (segments + 1) + j, b = base + (k + 1) * (segments + 1) + j;
      for (uint32_t i : {a, a + 1, b, b, a + 1, b + 1}) indices.Append(uint16_t(i));
    }
  }
  return true;
}

bool BuildBoxMesh(_array<_mesh_vertex>& vertices, _array<uint16_t>& indices, int32_t face, const _aabb& box,
                  bool outward) {
  // Per face, four corner numbers into GetCorners's output and the normal pointing into the box.
  static constexpr int kCorners[6][4] = {{3, 1, 5, 7}, {0, 2, 6, 4}, {2, 3, 7, 6},
                                         {1, 0, 4, 5}, {7, 5, 4, 6}, {0, 1, 3, 2}};
  static constexpr float kInward[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  static constexpr float kUvIn[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  static constexpr float kUvOut[4][2] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  // Rejected before anything is appended, so a bad face leaves both arrays unchanged.
  if (face < 0 || face > 5) return false;
  const uint32_t t = vertices.count;
  if (uint64_t(t) + 4 > kMaxMeshVertices) {
    engine_log("!!!error: box face would pass %u vertices, 16-bit indices refused.\n", kMaxMeshVertices);
    return false;
  }
  _vec4 corners[8];
  box.GetCorners(corners);
  // The +0.0f below turns the -0 that the sign makes of zero components into +0.
  const float sign = outward ? -1.0f : 1.0f;
  for (int k = 0; k < 4; ++k) {
    _mesh_vertex v;
    PutVertex(v, Xyz(corners[kCorners[face][k]]));
    for (int c = 0; c < 3; ++c) v.normal[c] = sign * kInward[face][c] + 0.0f;
    // Outward faces swap u between 0 and 1, mirroring the texture along with the reversed winding.
    v.uv0[0] = outward ? kUvOut[k][0] : kUvIn[k][0];
    v.uv0[1] = outward ? kUvOut[k][1] : kUvIn[k][1];
    vertices.Append(v);
  }
  const uint32_t in[6] = {t, t + 1, t + 2, t, t + 2, t + 3};
  const uint32_t out[6] = {t, t + 2, t + 1, t, t + 3, t + 2};
  for (uint32_t i : outward ? out : in) indices.Append(uint16_t(i));
  // Tangents are regenerated over the whole arrays, including faces appended earlier. The normals
  // are already set from the table, so the fallback has one to work from.
  GenerateTangents(vertices.count, vertices.data, indices.data, indices.count, 3);
  return true;
}

void OptimizeIndexList(_fixed_array<uint16_t>* strip, _fixed_array<uint16_t>* list, const uint16_t* triangles,
                       uint32_t index_count, uint32_t cache_size) {
  // Null triangles count as an empty list, so both outputs are resized to zero.
  if (!triangles) index_count = 0;
  if (list) {
    list->Resize(index_count);
    if (index_count) std::memcpy(list->data, triangles, size_t(index_count) * sizeof(uint16_t));
  }
  if (strip) {
    std::vector<uint16_t> result;
    BuildTriangleStrip(triangles, index_count, cache_size, result);
    strip->Resize(uint32_t(result.size()));
    if (!result.empty()) std::memcpy(strip->data, result.data(), result.size() * sizeof(uint16_t));
  }
}

void BoxMapConvexHull(_fixed_array<_mesh_vertex> vertices[3], _fixed_array<uint16_t> indices[3],
                      const _box_map_params& params) {
  for (int c = 0; c < 3; ++c) {
    vertices[c].Free();
    indices[c].Free();
  }
  if (!params.points || params.point_count == 0) return;
  _convex hull;
  // Any failure to build or rebuild the hull leaves all three outputs empty.
  if (!hull.planes.BuildConvexHull(params.point_count, params.points, sizeof(_vec4), 0.99f)) return;
  if (!hull.Rebuild()) return;
  hull.BuildIndexLists();

  // The hull has at most 512 faces (more are refused), so at most 1,020 corners and 2,036
  // triangles: every class fits one welder, far below 16-bit indices.
  _vertex_welder_set welders;
  float min_u = INFINITY, min_v = INFINITY;
  // t + 2 < count ignores a trailing partial triangle.
  for (uint32_t t = 0; t + 2 < hull.triangles.count; t += 3) {
    _vec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = Xyz(hull.vertices[hull.triangles[t + k]]);
    // Swapping two corners reverses the winding, and with it the plane normal used for classing.
    if (params.flip) std::swap(p[1], p[2]);
    float perimeter;
    // Slivers with an area under 0.001 are skipped; the perimeter output is not used.
    if (TriangleArea(p[0], p[1], p[2], perimeter) < 0.001f) continue;
    _plane plane;
    ComputeTrianglePlane(plane, p[0], p[1], p[2]);
    const _vec3 n = {plane.a, plane.b, plane.c};
    // Classes by the normal's z: above 0.8 is up, below -0.1 is down, otherwise side. So n.z = 0.5
    // is side and -0.5 is down.
    const int32_t surface = n.z > 0.8f ? BOX_MAP_UP : n.z < -0.1f ? BOX_MAP_DOWN : BOX_MAP_SIDE;
    _gmaterial2* material = params.materials[surface];
    if (!material) continue;
    // Each class's reference axis is never parallel to a normal of that class, so u is never zero.
    // u = reference x n and v = u x n span the face plane.
    const _vec3 reference = surface == BOX_MAP_SIDE ? _vec3{0, 0, 1} : _vec3{1, 0, 0};
    _vec3 u, v;
    CrossVec3(u, reference, n);
    NormalizeVec3(u);
    CrossVec3(v, u, n);
    NormalizeVec3(v);
    ScaleVec3(u, u, params.u_scale[surface]);
    ScaleVec3(v, v, params.v_scale[surface]);
    for (const _vec3& corner : p) {
      _mesh_vertex vertex;
      PutVertex(vertex, corner);
      // A planar projection onto the scaled in-plane axes.
      vertex.uv0[0] = Dot(corner, u);
      vertex.uv0[1] = Dot(corner, v);
      // The minima are taken over every class together, not per material.
      min_u = std::min(min_u, vertex.uv0[0]);
      min_v = std::min(min_v, vertex.uv0[1]);
      welders.AddVertex(vertex, 0, material);
    }
  }
  for (auto& welder : welders.welders) {
    for (_mesh_vertex& vertex : welder->vertices) {
      // Shifts all UVs by the shared minimum so the smallest u and v over all classes become 0.
      vertex.uv0[0] -= min_u;
      vertex.uv0[1] -= min_v;
    }
    const uint32_t count = uint32_t(welder->vertices.size());
    // Normals go before tangents because the tangent fallback reads the vertex normal.
    GenerateNormals(count, welder->vertices.data(), welder->indices16.data(), uint32_t(welder->indices16.size()), 3);
    GenerateTangents(count, welder->vertices.data(), welder->indices16.data(), uint32_t(welder->indices16.size()), 3);
    for (int c = 0; c < 3; ++c) {
      // The output slot is the first class whose material is the welder's key. If two classes
      // share one material, their triangles share one welder and fill the lower slot.
      if (params.materials[c] != welder->key) continue;
      vertices[c].Resize(count);
      if (count) std::memcpy(static_cast<void*>(vertices[c].data), welder->vertices.data(), count * sizeof(_mesh_vertex));
      indices[c].Resize(uint32_t(welder->indices16.size()));
      if (!welder->indices16.empty())
        std::memcpy(indices[c].data, welder->indices16.data(), welder->indices16.size() * sizeof(uint16_t));
      break;
    }
  }
}
