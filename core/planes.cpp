/*
 * Tests points, segments and boxes against arrays of planes, using the signed distances from
 * PlaneDistance; points at or below a tolerance count as inside, so planes face outwards.
 * _plane_set owns a heap array of planes, grown one at a time by Append or by a whole convex hull
 * in BuildConvexHull, which runs qhull over strided float points and captures qhull's messages.
 * The free functions extract outward frustum planes from a view-projection matrix, intersect three
 * planes or a segment and a plane, check coplanarity, and supply Hammersley sphere points, grid
 * snapping and 16-bit colour packing.
 */
#include "core/planes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "core/log.h"

// Example: (0, 0, 2, 4) becomes (0, 0, 1, 2). A zero or non-finite length, including squares that
// overflow, gives the zero plane, not NaNs.
void NormalizePlane(_plane& plane) {
  float length = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
  if (length > 0.0f && std::isfinite(length)) {
    plane = {plane.a / length, plane.b / length, plane.c / length, plane.d / length};
  } else {
    plane = {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

void ComputeTrianglePlane(_plane& out, const _vec3& a, const _vec3& b, const _vec3& c) {
  _vec3 ab, ac, n;
  SubVec3(ab, b, a);
  SubVec3(ac, c, a);
  CrossVec3(n, ab, ac);
  NormalizeVec3(n);
  // The normal is (b - a) x (c - a), following the right-hand rule over a, b, c; d = -n·a puts a
  // on the plane. A degenerate triangle gives the zero plane.
  out = {n.x, n.y, n.z, -Dot(n, a)};
}

// ---- _plane_set ----

_plane_set::_plane_set(const _plane_set& other) { *this = other; }

// The moved-from set is left empty, so its destructor frees nothing.
_plane_set::_plane_set(_plane_set&& other) noexcept
    : planes(std::exchange(other.planes, nullptr)), count(std::exchange(other.count, 0u)) {}

_plane_set& _plane_set::operator=(const _plane_set& other) {
  // Without this check Free would delete the array about to be copied.
  if (this == &other) return *this;
  Free();
  if (other.count > 0) {
    planes = new _plane[other.count];
    std::memcpy(planes, other.planes, sizeof(_plane) * other.count);
    count = other.count;
  }
  return *this;
}

_plane_set& _plane_set::operator=(_plane_set&& other) noexcept {
  if (this != &other) {
    Free();
    planes = std::exchange(other.planes, nullptr);
    count = std::exchange(other.count, 0u);
  }
  return *this;
}

_plane_set::~_plane_set() { Free(); }

void _plane_set::Free() {
  delete[] planes;
  planes = nullptr;
  count = 0;
}

void _plane_set::Append(const _plane& plane) {
  // Each append reallocates and copies the whole array, so n appends copy on the order of n²
  // planes.
  _plane* grown = new _plane[count + 1];
  if (count > 0) std::memcpy(grown, planes, sizeof(_plane) * count);
  grown[count] = plane;
  delete[] planes;
  planes = grown;
  ++count;
}

bool _plane_set::Contains(const _vec3& point, float tolerance) const {
  // An empty set contains no point, though PointInPlanes over zero planes reports true.
  if (count == 0) return false;
  return PointInPlanes(planes, count, point, tolerance);
}

uint32_t _plane_set::FindExitPlane(_vec3& out_point, const _vec3& start, const _vec3& end) const {
  _ray_segment ray;
  ray.Set(start, end);
  const _vec3& dir = ray.direction;
  // Returns one plus the index of the first plane, in array order, whose crossing point lies
  // within 0.01 of every plane; 0 means none.
  for (uint32_t i = 0; i < count; ++i) {
    const _plane& p = planes[i];
    _vec3 normal = {p.a, p.b, p.c};
    float facing = Dot(dir, normal);
    // Planes the direction enters by more than 0.001 are skipped.
    if (facing < -0.001f) continue;
    // A line parallel to the plane never meets it.
    if (std::fabs(facing) < 1e-6f) continue;
    // t is not limited to the segment, so the hit may lie before start or past end.
    float t = -PlaneDistance(p, ray.origin) / facing;
    _vec3 hit;
    MulAddVec3(hit, ray.origin, dir, t);
    if (PointInPlanes(planes, count, hit, 0.01f)) {
      out_point = hit;
      return i + 1;
    }
  }
  return 0;
}

namespace {

// One qhull run over the points: the outward plane of every facet, or qhull's exit code and
// the first line of its report. qhull's messages go to a buffer of ours, never printed.
int RunQhull(std::vector<coordT>& coords, uint32_t count, const char* options, std::vector<_plane>& hull,
             std::string& reason) {
  hull.clear();
  reason.clear();
  char* error_text = nullptr;
  size_t error_size = 0;
  // Writes to this FILE grow a malloc'd buffer; error_text and error_size are valid after a flush
  // or close.
  FILE* errors = open_memstream(&error_text, &error_size);
  if (errors == nullptr) {
    reason = "cannot open qhull's message buffer";
    return qh_ERRother;
  }
  // qhull's reentrant state lives in one qhT; qh_zero clears it and sets our stream for its
  // messages.
  auto qh = std::make_unique<qhT>();
  qh_zero(qh.get(), errors);
  char option_text[64];
  // qh_new_qhull takes a writable command string, so the options are copied into a local buffer,
  // at most 63 characters.
  std::snprintf(option_text, sizeof option_text, "%s", options);
  // Dimension 3; False tells qhull the coords array is ours to free; with no output file nothing
  // is printed.
  const int exit_code = qh_new_qhull(qh.get(), 3, int(count), coords.data(), False, option_text, nullptr, errors);
  if (exit_code == qh_ERRnone) {
    // qhull ends its facet list with a sentinel whose next is null; the facet->next test keeps
    // that sentinel out.
    for (facetT* facet = qh->facet_list; facet && facet->next; facet = facet->next) {
      if (facet->normal == nullptr) continue;
      // The outward normal becomes (a, b, c) and qhull's offset becomes d.
      hull.push_back({float(facet->normal[0]), float(facet->normal[1]), float(facet->normal[2]),
                      float(facet->offset)});
    }
  }
  // Long memory is freed here and the short-memory pools next; both run even after a failed build.
  qh_freeqhull(qh.get(), !qh_ALL);
  int current_long = 0, total_long = 0;
  qh_memfreeshort(qh.get(), &current_long, &total_long);
  std::fclose(errors);
  // The first non-empty line of qhull's report says what went wrong (flat or too few points).
  if (error_text != nullptr && error_size > 0) {
    const char* p = error_text;
    while (*p == '\n') ++p;
    const char* e = std::strchr(p, '\n');
    reason.assign(p, e ? size_t(e - p) : std::strlen(p));
  }
  // The stream's buffer is freed with free, as open_memstream requires.
  std::free(error_text);
  return exit_code;
}

}  // namespace

bool _plane_set::BuildConvexHull(uint32_t count_in, const void* points, uint32_t stride,
                                 float tolerance, std::string* failure) {
  // A message goes to *failure, or to the engine log if failure is null; with no arguments the
  // text is copied without format processing.
  auto report = [failure](const char* format, auto... args) {
    char line[512];
    if constexpr (sizeof...(args) == 0)
      std::snprintf(line, sizeof line, "%s", format);
    else
      std::snprintf(line, sizeof line, format, args...);
    if (failure)
      failure->assign(line);
    else
      engine_log("%s", line);
  };
  // Four points are the fewest that can span a solid.
  if (count_in < 4) {
    report("!!!error: convex hull needs at least 4 points (%u given).\n", count_in);
    return false;
  }
  // Each point is read as three floats from the start of its stride, so the stride must cover 12
  // bytes.
  if (points == nullptr || stride < 3 * sizeof(float)) {
    report("!!!error: convex hull: invalid point data (stride %u).\n", stride);
    return false;
  }
  if (!std::isfinite(tolerance)) {
    report("!!!error: convex hull: invalid tolerance.\n");
    return false;
  }

  std::vector<coordT> coords(size_t(count_in) * 3);
  const auto* bytes = static_cast<const unsigned char*>(points);
  for (uint32_t i = 0; i < count_in; ++i) {
    float xyz[3];
    // memcpy reads each point without needing float alignment.
    std::memcpy(xyz, bytes + size_t(i) * stride, sizeof xyz);
    if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
      report("!!!error: convex hull: point %u is not finite.\n", i);
      return false;
    }
    for (int k = 0; k < 3; ++k) coords[size_t(i) * 3 + k] = xyz[k];
  }

  char options[64];
  // qh_new_qhull expects the command to start with "qhull"; the tolerance becomes the value of
  // qhull's A option.
  std::snprintf(options, sizeof options, "qhull A%g", double(tolerance));
  std::vector<_plane> hull;
  std::string reason;
  int exit_code = RunQhull(coords, count_in, options, hull, reason);
  // Merging by angle can fold every side of a thin hull (a flat floor and one point a little
  // above it) into too few facets for a solid; without it qhull still merges what is coplanar
  // within its precision, and the thin hull is a bound like any other.
  if (exit_code == qh_ERRtopology) {
    std::vector<_plane> exact;
    std::string exact_reason;
    // The retry is kept only if it succeeds with at least one plane; otherwise the first run's
    // code and reason are reported.
    if (RunQhull(coords, count_in, "qhull", exact, exact_reason) == qh_ERRnone && !exact.empty()) {
      exit_code = qh_ERRnone;
      hull = std::move(exact);
    }
  }
  if (exit_code != qh_ERRnone || hull.empty()) {
    report("!!!error: convex hull of %u points failed (qhull %d): %s\n", count_in, exit_code,
           reason.empty() ? "no facets" : reason.c_str());
    return false;
  }

  // Hull planes go after any planes already held; every failure path above leaves the set
  // unchanged.
  _plane* grown = new _plane[count + hull.size()];
  if (count > 0) std::memcpy(grown, planes, sizeof(_plane) * count);
  std::memcpy(grown + count, hull.data(), sizeof(_plane) * hull.size());
  delete[] planes;
  planes = grown;
  count += uint32_t(hull.size());
  return true;
}

// ---- tests on plane arrays ----

bool PointInPlanes(const _plane* planes, uint32_t count, const _vec3& point, float tolerance) {
  for (uint32_t i = 0; i < count; ++i) {
    // With zero planes every point is inside.
    if (PlaneDistance(planes[i], point) > tolerance) return false;
  }
  return true;
}

bool PointInPlanes(uint32_t count, const _plane* planes, const _vec3& point, float tolerance) {
  return PointInPlanes(planes, count, point, tolerance);
}

int ClassifyBoxPlanes(const _plane* planes, uint32_t count, const _aabb& box) {
  bool straddles = false;
  for (uint32_t i = 0; i < count; ++i) {
    const _plane& p = planes[i];
    // Nearest corner: the smallest signed distance; farthest: the largest.
    _vec3 nearest = {p.a > 0.0f ? box.min_x : box.max_x, p.b > 0.0f ? box.min_y : box.max_y,
                     p.c > 0.0f ? box.min_z : box.max_z};
    // Example: for a plane x = 5 facing +x, a box from x 4 to 6 has its nearest corner inside and
    // its farthest outside, so it straddles; a box from 6 to 7 has even its nearest corner
    // outside.
    if (PlaneDistance(p, nearest) > 0.0f) return BOX_OUTSIDE;
    _vec3 farthest = {p.a > 0.0f ? box.max_x : box.min_x, p.b > 0.0f ? box.max_y : box.min_y,
                      p.c > 0.0f ? box.max_z : box.min_z};
    if (PlaneDistance(p, farthest) >= 0.0f) straddles = true;
  }
  // With no planes the box is reported inside.
  return straddles ? BOX_STRADDLES : BOX_INSIDE;
}

void ExtractFrustumPlanes(_plane planes[6], const _mat4& view_projection) {
  const float* m = view_projection.m;
  // row(r) reads row r of the column-major matrix.
  auto row = [m](int r) { return _plane{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
  auto add = [](const _plane& x, const _plane& y, float s) {
    return _plane{x.a + s * y.a, x.b + s * y.b, x.c + s * y.c, x.d + s * y.d};
  };
  const _plane r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  // For a point inside clip space w + x, w - x and the other sums are non-negative, so these
  // planes face inwards until the flip below.
  planes[0] = add(r3, r0, 1.0f);   // left
  planes[1] = add(r3, r0, -1.0f);  // right
  planes[2] = add(r3, r1, 1.0f);   // bottom
  planes[3] = add(r3, r1, -1.0f);  // top
  planes[4] = add(r3, r2, -1.0f);  // far
  planes[5] = add(r3, r2, 1.0f);   // near
  for (int i = 0; i < 6; ++i) {
    // Normalised before the flip, so PlaneDistance gives true distances in the matrix's input
    // space.
    NormalizePlane(planes[i]);
    // Turned to face outwards; the zero plane of a degenerate matrix stays zero.
    planes[i] = {-planes[i].a + 0.0f, -planes[i].b + 0.0f, -planes[i].c + 0.0f, -planes[i].d + 0.0f};
  }
}

// ---- constructions ----

bool IsCoplanar(const _vec4* points, uint32_t count, float tolerance) {
  if (count <= 3) return true;
  auto at = [points](uint32_t i) { return _vec3{points[i].x, points[i].y, points[i].z}; };
  // The plane through the first three points, or through the first three that are not on one
  // line: a collinear start would otherwise call any point set flat.
  const _vec3 p0 = at(0);
  uint32_t i1 = 1;
  _vec3 e1;
  for (; i1 < count; ++i1) {
    SubVec3(e1, at(i1), p0);
    if (Dot(e1, e1) > 0.0f) break;
  }
  if (i1 >= count) return true;  // every point is the same point
  uint32_t i2 = i1 + 1;
  for (; i2 < count; ++i2) {
    _vec3 e2, n;
    SubVec3(e2, at(i2), p0);
    CrossVec3(n, e1, e2);
    // A relative test: |e1 x e2|² > 1e-12 |e1|² |e2|² means sin² of their angle exceeds 1e-12, an
    // angle above about 1e-6 radians, whatever the points' scale.
    if (Dot(n, n) > 1e-12f * Dot(e1, e1) * Dot(e2, e2)) break;
  }
  if (i2 >= count) return true;  // all on one line
  _plane plane;
  ComputeTrianglePlane(plane, p0, at(i1), at(i2));
  // Starts at 1 because p0 lies on the plane by construction; the tolerance is an absolute
  // distance.
  for (uint32_t i = 1; i < count; ++i) {
    if (std::fabs(PlaneDistance(plane, at(i))) > tolerance) return false;
  }
  return true;
}

bool IntersectThreePlanes(const _plane planes[3], _vec3& out) {
  const _vec3 u = {planes[0].a, planes[0].b, planes[0].c};
  const _vec3 v = {planes[1].a, planes[1].b, planes[1].c};
  const _vec3 w = {planes[2].a, planes[2].b, planes[2].c};
  _vec3 vw, wu, uv;
  CrossVec3(vw, v, w);
  CrossVec3(wu, w, u);
  CrossVec3(uv, u, v);
  // The pairwise cross products are passed to the overload below, which callers may also give
  // precomputed values.
  return IntersectThreePlanes(planes[0], planes[1], planes[2], vw, wu, uv, out);
}

bool IntersectThreePlanes(const _plane& a, const _plane& b, const _plane& c, const _vec3& vw, const _vec3& wu,
                          const _vec3& uv, _vec3& out) {
  if (NearParallelCross(vw) || NearParallelCross(wu) || NearParallelCross(uv)) return false;
  // u·(v x w) is the determinant of the matrix with rows u, v and w.
  const float determinant = Dot({a.a, a.b, a.c}, vw);
  if (std::fabs(determinant) < 1e-6f) return false;
  const float du = a.d, dv = b.d, dw = c.d;
  // Cramer's rule for u·x = -du, v·x = -dv, w·x = -dw.
  out = {-(du * vw.x + dv * wu.x + dw * uv.x) / determinant,
         -(du * vw.y + dv * wu.y + dw * uv.y) / determinant,
         -(du * vw.z + dv * wu.z + dw * uv.z) / determinant};
  return true;
}

namespace {

// Parameter of the crossing along a->b; 0 when both distances are equal (no crossing, and no
// division by zero).
float CrossingParameter(float da, float db) { return da == db ? 0.0f : da / (da - db); }

}  // namespace

bool IntersectSegmentPlane(_vec3& out, const _vec3& a, const _vec3& b, const _plane& plane) {
  float da = PlaneDistance(plane, a);
  float db = PlaneDistance(plane, b);
  // Example: da = 2 and db = -2 give t = 0.5, the midpoint.
  float t = CrossingParameter(da, db);
  // out is written even with no crossing; equal distances give a itself.
  out = {t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y, t * b.z + (1.0f - t) * a.z};
  // A point exactly on the plane counts as the non-negative side.
  return (da >= 0.0f) != (db >= 0.0f);
}

bool IntersectVertexSegmentPlane(_mesh_vertex& out, const _mesh_vertex& a, const _mesh_vertex& b,
                                 const _plane& plane) {
  // Float slots of the 96-byte record: position 0-2, texture pairs 4-7, tangent 8-10, normal 12-14.
  static constexpr int kInterpolated[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
  float fa[24], fb[24], fo[24];
  std::memcpy(fa, &a, sizeof fa);
  std::memcpy(fb, &b, sizeof fb);
  std::memcpy(fo, &out, sizeof fo);
  float da = PlaneDistance(plane, {fa[0], fa[1], fa[2]});
  float db = PlaneDistance(plane, {fb[0], fb[1], fb[2]});
  float t = CrossingParameter(da, db);
  // fo starts as a copy of out, so out keeps its own slots 3, 11 and 15 to 23.
  for (int k : kInterpolated) fo[k] = t * fb[k] + (1.0f - t) * fa[k];
  std::memcpy(&out, fo, sizeof fo);
  return (da >= 0.0f) != (db >= 0.0f);
}

void HammersleySpherePoint(_vec3& out, uint32_t i, uint32_t n) {
  double u = 0.0, weight = 0.5;
  // u is the base-2 radical inverse of i, its bits mirrored behind the binary point; i = 3 gives
  // 0.5 + 0.25 = 0.75.
  for (uint32_t bits = i; bits != 0; bits >>= 1, weight *= 0.5) {
    if (bits & 1u) u += weight;
  }
  // A uniform z in [-1, 1) spreads points evenly by area; i = 3 gives z = 0.5 and r ≈ 0.866.
  double z = 2.0 * u - 1.0;
  double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
  // A set of no points still spreads point i around the circle as for a set of one.
  double phi = 2.0 * M_PI * (double(i) + 0.5) / double(n == 0 ? 1u : n);
  out = {float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)};
}

namespace {

float SnapComponent(float v, float step) {
  step = std::fabs(step);
  // A step that is zero, NaN or infinite leaves the value unchanged.
  if (!(step > 0.0f) || !std::isfinite(step)) return v;
  // fmod keeps v's sign. With step 5, 7 gives e = 2 and snaps to 5, 8 gives e = 3 and goes to 10,
  // -8 goes to -10, and an exact half such as 7.5 goes to 5.
  float e = std::fmod(v, step);
  if (e > step * 0.5f) return v + (step - e);
  if (e < -step * 0.5f) return v - (step + e);
  return v - e;
}

}  // namespace

// x and y share one step and z has its own.
void SnapToGridStep(_vec3& v, float xy_step, float z_step) {
  v.x = SnapComponent(v.x, xy_step);
  v.y = SnapComponent(v.y, xy_step);
  v.z = SnapComponent(v.z, z_step);
}

uint16_t PackRGB5A1(uint8_t r, uint8_t g, uint8_t b, uint32_t flag) {
  // Each channel is scaled from 0-255 to 0-31 by truncation (255 gives 31, 128 gives 15), then
  // packed as red in bits 11-15, green 6-10, blue 1-5 and the flag in bit 0.
  return uint16_t((r * 31 / 255) << 11 | (g * 31 / 255) << 6 | (b * 31 / 255) << 1 |
                  (flag != 0 ? 1 : 0));
}
