// Convex polytopes from plane sets.
#include "scene/convex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/log.h"
#include "scene/vertex_welder.h"

namespace {

// A corner counts as inside the polytope within this distance of every plane.
constexpr float kInsideTolerance = 0.01f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

bool FaceHas(const _array<uint16_t>& face, uint16_t index) {
  for (uint16_t i : face)
    if (i == index) return true;
  return false;
}

// Some unit vector perpendicular to the unit vector n.
_vec3 Perpendicular(const _vec3& n) {
  const _vec3 axis = std::fabs(n.x) < 0.6f ? _vec3{1, 0, 0} : _vec3{0, 1, 0};
  _vec3 u;
  CrossVec3(u, n, axis);
  NormalizeVec3(u);
  return u;
}

_vec3 Cross(const _vec3& a, const _vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Corners of plane i with pairs of later planes, as the full search over every triple accepts
// them: the common point of the three planes as IntersectThreePlanes finds it, finite and
// inside all planes within kInsideTolerance. The cross products of plane i with each candidate
// are found once for all its pairs and handed to IntersectThreePlanes. Only the planes in
// checks are tested: the others are known to hold every point the test can accept (see
// _corner_search).
class _corners_of_plane {
public:
  _corners_of_plane(const _plane* planes, uint32_t i, const std::vector<uint32_t>& candidates)
      : p_(planes), i_(i) {
    const _vec3 u = Normal(planes[i]);
    crosses_.resize(candidates.size());
    for (size_t c = 0; c < candidates.size(); ++c) {
      _pair& pair = crosses_[c];
      const _vec3 m = Normal(planes[candidates[c]]);
      pair.uv = Cross(u, m);  // plane i x plane m, with m as the second plane
      pair.wu = Cross(m, u);  // plane m x plane i, with m as the third
      pair.usable = !NearParallelCross(pair.uv) && !NearParallelCross(pair.wu);
    }
  }

  // Corner of planes i, candidate a (as j) and candidate b (as k); tests counts the planes
  // tried. last_rejecting only orders the test.
  bool Corner(const std::vector<uint32_t>& candidates, const std::vector<uint32_t>& checks, size_t a, size_t b,
              uint32_t& last_rejecting, _vec3& point, uint64_t& tests) const {
    ++tests;
    const _pair &j = crosses_[a], &k = crosses_[b];
    if (!j.usable || !k.usable) return false;  // IntersectThreePlanes refuses such a triple
    const _plane &pj = p_[candidates[a]], &pk = p_[candidates[b]];
    if (!IntersectThreePlanes(p_[i_], pj, pk, Cross(Normal(pj), Normal(pk)), k.wu, j.uv, point)) return false;
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return false;
    if (PlaneDistance(p_[last_rejecting], point) > kInsideTolerance) return false;
    for (size_t c = 0; c < checks.size(); ++c) {
      if (PlaneDistance(p_[checks[c]], point) > kInsideTolerance) {
        last_rejecting = checks[c];
        tests += c + 1;
        return false;
      }
    }
    tests += checks.size();
    return true;
  }

private:
  struct _pair {
    _vec3 uv, wu;
    bool usable;
  };
  static _vec3 Normal(const _plane& p) { return {p.a, p.b, p.c}; }

  const _plane* p_;
  uint32_t i_;
  std::vector<_pair> crosses_;
};

// The corners of a plane set are found plane by plane instead of over every triple. On plane i,
// a corner of planes i < j < k lies inside every plane (within the tolerance) and on the lines
// where planes j and k cross plane i. So the region of plane i inside all planes is cut out of
// a square larger than any corner can be far (a convex polygon, in double), and only pairs of
// the planes whose lines pass through that region are tried, by the same test as the full
// search and in the same order: the result is the same, at a cost of about planes x corners.
// The region and the line test get some slack beyond the tolerance, so that rounding in the
// float corner test can never accept a triple the search left out.
class _corner_search {
public:
  explicit _corner_search(const _plane_set& set)
      : p_(set.planes), n_(set.count), planes_(set.count), neighbours_(set.count) {
    double largest_offset = 0.0, largest_normal = 0.0;
    for (uint32_t m = 0; m < n_; ++m) {
      _dplane& q = planes_[m];
      q.n[0] = p_[m].a, q.n[1] = p_[m].b, q.n[2] = p_[m].c, q.d = p_[m].d;
      if (!std::isfinite(q.n[0]) || !std::isfinite(q.n[1]) || !std::isfinite(q.n[2]) || !std::isfinite(q.d)) {
        all_finite_ = false;
        continue;
      }
      q.length = std::sqrt(q.n[0] * q.n[0] + q.n[1] * q.n[1] + q.n[2] * q.n[2]);
      q.fixed_slack = q.length * kAbsoluteSlack + kRelativeSlack * std::fabs(q.d);
      q.growing_slack = q.length * kRelativeSlack;
      largest_normal = std::max(largest_normal, q.length);
      largest_offset = std::max(largest_offset, std::fabs(q.d));
    }
    // A corner solves three planes whose determinant is at least 1e-6 and whose normals'
    // cross products are no longer than the product of their lengths.
    reach_ = 2.0 * (3.0 * largest_offset * largest_normal * largest_normal / 1e-6 + 1.0);
  }

  // Planes after i that may meet plane i in a corner, ascending, most likely all of them
  // cutting the region of plane i.
  const std::vector<uint32_t>& Candidates(uint32_t i) {
    candidates_.clear();
    checks_.clear();
    if (!all_finite_) {
      // Non-finite values defeat the region; such sets are searched in full.
      for (uint32_t m = i + 1; m < n_; ++m) candidates_.push_back(m);
      for (uint32_t m = 0; m < n_; ++m) checks_.push_back(m);
    } else {
      FindCandidates(i);
    }
    return candidates_;
  }

  // The planes a corner on plane i must still be tested against: a plane whose value over the
  // whole region of plane i stays below the tolerance by its slack holds every point the other
  // planes let through. (Those points lie in the region, which such a plane does not bound.)
  const std::vector<uint32_t>& Checks() const { return checks_; }

private:
  struct _dplane {
    double n[3] = {0, 0, 0}, d = 0, length = 0;
    // Slack of the tests against the plane at a point r from the origin: fixed + growing * r.
    // Rounding of the float corner grows with the size of the numbers involved.
    double fixed_slack = 0, growing_slack = 0;
  };
  struct _line {
    double a, b, c;  // value of the plane at (s, t) of plane i: a s + b t + c
  };
  struct _point2 {
    double s, t;
  };

  // After the polygon changed: its largest distance from the origin and its bounding box.
  void Measure() {
    double r2 = 0.0;
    low_ = high_ = polygon_[0];
    for (const _point2& q : polygon_) {
      r2 = std::max(r2, q.s * q.s + q.t * q.t);
      low_.s = std::min(low_.s, q.s), low_.t = std::min(low_.t, q.t);
      high_.s = std::max(high_.s, q.s), high_.t = std::max(high_.t, q.t);
    }
    radius_ = std::sqrt(origin_distance2_ + r2);
  }

  // Largest value of a s + b t + c over the region's bounding box, a little high against
  // rounding.
  double Highest(double a, double b, double c) const {
    const double most = std::max(a * low_.s, a * high_.s) + std::max(b * low_.t, b * high_.t);
    return c + most + 1e-9 * (std::fabs(c) + std::fabs(most));
  }

  // Radius the slack of the cuts is taken at: at least that of the final region.
  double SlackRadius() const { return assumed_radius_ > 0.0 ? std::min(radius_, assumed_radius_) : radius_; }

  // True when plane m cut the region with about the slack it would cut with now. A cut with
  // a larger slack leaves the region larger, never smaller.
  bool CutLately(uint32_t m) const {
    const _dplane& q = planes_[m];
    return cut_radius_[m] != HUGE_VAL && q.growing_slack * (cut_radius_[m] - SlackRadius()) < 0.25 * q.fixed_slack;
  }

  // Keeps the part of the region inside plane m with tolerance and slack. A cut left out by
  // rounding in the quick test only leaves the region larger.
  void ClipBy(uint32_t m) {
    const _line& l = Line(m);
    const _dplane& q = planes_[m];
    cut_radius_[m] = SlackRadius();
    const double c = l.c - kInsideTolerance - q.fixed_slack - q.growing_slack * SlackRadius();
    if (c + std::max(l.a * low_.s, l.a * high_.s) + std::max(l.b * low_.t, l.b * high_.t) > 0.0) Cut(l.a, l.b, c);
  }

  // Keeps the part of the polygon where a s + b t + c <= 0.
  [[gnu::noinline]]
  void Cut(double a, double b, double c) {
    const size_t count = polygon_.size();
    bool all_in = true, all_out = true;
    for (size_t v = 0; v < count; ++v) {
      const double value = a * polygon_[v].s + b * polygon_[v].t + c;
      values_[v] = value;
      all_in &= value <= 0.0;
      all_out &= value > 0.0;
    }
    if (all_in) return;
    if (all_out) {
      polygon_.clear();
      return;
    }
    clipped_.clear();
    for (size_t v = 0; v < count; ++v) {
      const size_t w = v + 1 == count ? 0 : v + 1;
      const double fv = values_[v], fw = values_[w];
      if (fv <= 0.0) clipped_.push_back(polygon_[v]);
      if ((fv <= 0.0) != (fw <= 0.0)) {
        const double t = fv / (fv - fw);
        clipped_.push_back({polygon_[v].s + t * (polygon_[w].s - polygon_[v].s),
                            polygon_[v].t + t * (polygon_[w].t - polygon_[v].t)});
      }
    }
    polygon_.swap(clipped_);
    if (values_.size() < polygon_.size() + 1) values_.resize(polygon_.size() + 1);
    Measure();
  }

  // The first cuts take their slack from a radius assumed from the plane before; a region that
  // ends up farther out is searched again with the slack of the region as it shrinks.
  void FindCandidates(uint32_t i) {
    assumed_radius_ = next_assumed_radius_;
    Search(i);
    if (assumed_radius_ > 0.0 && !polygon_.empty() && radius_ > assumed_radius_) {
      candidates_.clear();
      checks_.clear();
      assumed_radius_ = 0.0;
      Search(i);
    }
    next_assumed_radius_ = polygon_.empty() ? 0.0 : 2.0 * radius_;
  }

  // The line of plane m on plane i, found when first needed for this plane i.
  const _line& Line(uint32_t m) {
    if (line_stamps_[m] != line_stamp_) {
      const _dplane& q = planes_[m];
      lines_[m] = {q.n[0] * u_[0] + q.n[1] * u_[1] + q.n[2] * u_[2], q.n[0] * v_[0] + q.n[1] * v_[1] + q.n[2] * v_[2],
                   q.n[0] * origin_[0] + q.n[1] * origin_[1] + q.n[2] * origin_[2] + q.d};
      line_stamps_[m] = line_stamp_;
    }
    return lines_[m];
  }

  // The planes that may still cut the region, be a candidate or need checking, ascending.
  // Once the first cuts made the region small, most planes lie far outside it: over a ball
  // around the region's bounding box such a plane stays below minus its largest slack by a
  // margin far above rounding, so it would cut nothing, hold every point and meet no corner.
  // The region only shrinks from here, so what holds now holds to the end. Plane i itself is
  // kept: far from the origin its own slack can exceed the tolerance.
  void FindNearPlanes(uint32_t i) {
    near_.clear();
    const double half_s = 0.5 * (high_.s - low_.s), half_t = 0.5 * (high_.t - low_.t);
    const double mid_s = low_.s + half_s, mid_t = low_.t + half_t;
    const double ball = std::sqrt(half_s * half_s + half_t * half_t);
    double centre[3];
    for (int k = 0; k < 3; ++k) centre[k] = origin_[k] + mid_s * u_[k] + mid_t * v_[k];
    const double centre_distance = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    const double reach = radius_ + ball;
    for (uint32_t m = 0; m < n_; ++m) {
      const _dplane& q = planes_[m];
      const double highest = q.n[0] * centre[0] + q.n[1] * centre[1] + q.n[2] * centre[2] + q.d + q.length * ball;
      const double margin = 1e-6 * (std::fabs(q.d) + q.length * (centre_distance + reach) + 1.0);
      if (m != i && highest + q.fixed_slack + q.growing_slack * reach + margin < 0.0) continue;
      Line(m);
      near_.push_back(m);
    }
  }

  void Search(uint32_t i) {
    const _dplane& pi = planes_[i];
    if (pi.length == 0.0) return;  // no corner: its cross products vanish
    const double e[3] = {pi.n[0] / pi.length, pi.n[1] / pi.length, pi.n[2] / pi.length};
    // Axes u, v in the plane and the plane's point nearest the origin.
    double u[3];
    if (std::fabs(e[0]) < 0.6)
      u[0] = 0.0, u[1] = e[2], u[2] = -e[1];
    else
      u[0] = -e[2], u[1] = 0.0, u[2] = e[0];
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= ul;
    const double v[3] = {e[1] * u[2] - e[2] * u[1], e[2] * u[0] - e[0] * u[2], e[0] * u[1] - e[1] * u[0]};
    const double offset = -pi.d / pi.length;
    const double origin[3] = {e[0] * offset, e[1] * offset, e[2] * offset};
    origin_distance2_ = offset * offset;

    lines_.resize(n_);
    line_stamps_.resize(n_, 0);
    if (++line_stamp_ == 0) {
      std::fill(line_stamps_.begin(), line_stamps_.end(), 0u);
      line_stamp_ = 1;
    }
    for (int k = 0; k < 3; ++k) u_[k] = u[k], v_[k] = v[k], origin_[k] = origin[k];
    order_.clear();
    for (uint32_t m = 0; m < n_; ++m) {
      const _dplane& q = planes_[m];
      if (m != i && q.length > 0.0) order_.push_back({(q.n[0] * e[0] + q.n[1] * e[1] + q.n[2] * e[2]) / q.length, m});
    }
    polygon_.assign({{-reach_, -reach_}, {reach_, -reach_}, {reach_, reach_}, {-reach_, reach_}});
    values_.resize(8);
    Measure();
    // Earlier planes that found plane i near their region are most likely its neighbours, and
    // so are the planes whose normals lie closest to plane i's. Cutting with them first leaves
    // a small region that the other planes mostly miss, which is tested quickly.
    cut_radius_.assign(n_, HUGE_VAL);
    for (uint32_t m : neighbours_[i]) {
      if (polygon_.empty()) return;
      ClipBy(m);
    }
    const size_t first = std::min<size_t>(order_.size(), 12);
    std::nth_element(order_.begin(), order_.begin() + first, order_.end(),
                     [](const _closeness& a, const _closeness& b) { return a.cosine > b.cosine; });
    for (size_t o = 0; o < first; ++o) {
      if (polygon_.empty()) return;
      ClipBy(order_[o].plane);
    }
    if (polygon_.empty()) return;
    FindNearPlanes(i);
    // Then every plane near the region, except those that already cut at about the present
    // slack.
    for (uint32_t m : near_) {
      if (polygon_.empty()) return;
      if (m != i && !CutLately(m)) ClipBy(m);
    }
    // The slack shrinks with the region: planes cut while it was much larger cut again.
    for (uint32_t m : near_) {
      if (polygon_.empty()) return;
      if (m != i && !CutLately(m)) ClipBy(m);
    }
    if (polygon_.empty()) return;

    corner_radius_.resize(polygon_.size());
    for (size_t c = 0; c < polygon_.size(); ++c)
      corner_radius_[c] = std::sqrt(origin_distance2_ + polygon_[c].s * polygon_[c].s + polygon_[c].t * polygon_[c].t);
    const _vec3 ni = {p_[i].a, p_[i].b, p_[i].c};
    for (uint32_t m : near_) {
      const _line& l = lines_[m];
      const _dplane& q = planes_[m];
      const double most_slack = q.fixed_slack + q.growing_slack * radius_;
      const double highest_value = Highest(l.a, l.b, l.c);
      if (highest_value + most_slack > kInsideTolerance) checks_.push_back(m);
      // Does the line of plane m come within the slack of the region? The slack grows with the
      // distance from the origin, so the extremes over the region lie at its corners.
      if (m <= i || highest_value < -most_slack || Highest(-l.a, -l.b, -l.c) < -most_slack) continue;
      double lowest = HUGE_VAL, highest = -HUGE_VAL;
      for (size_t c = 0; c < polygon_.size(); ++c) {
        const double value = l.a * polygon_[c].s + l.b * polygon_[c].t + l.c;
        const double slack = q.fixed_slack + q.growing_slack * corner_radius_[c];
        lowest = std::min(lowest, value - slack);
        highest = std::max(highest, value + slack);
      }
      if (lowest > 0.0 || highest < 0.0) continue;
      // Planes i and m must pass the corner test's own float cross-product test.
      if (NearParallelCross(Cross(ni, {p_[m].a, p_[m].b, p_[m].c}))) continue;
      candidates_.push_back(m);
      neighbours_[m].push_back(i);
    }
  }

  static constexpr double kAbsoluteSlack = 1e-3;
  static constexpr double kRelativeSlack = 1e-4;

  const _plane* p_;
  uint32_t n_;
  std::vector<_dplane> planes_;
  bool all_finite_ = true;
  double reach_ = 0.0;
  double origin_distance2_ = 0.0;
  double radius_ = 0.0;
  double assumed_radius_ = 0.0, next_assumed_radius_ = 0.0;
  _point2 low_ = {0, 0}, high_ = {0, 0};
  std::vector<_line> lines_;
  std::vector<uint32_t> line_stamps_, near_;
  uint32_t line_stamp_ = 0;
  double u_[3] = {0, 0, 0}, v_[3] = {0, 0, 0}, origin_[3] = {0, 0, 0};
  std::vector<_point2> polygon_, clipped_;
  std::vector<double> values_, cut_radius_, corner_radius_;
  struct _closeness {
    double cosine;
    uint32_t plane;
  };
  std::vector<_closeness> order_;
  std::vector<uint32_t> candidates_, checks_;
  std::vector<std::vector<uint32_t>> neighbours_;
};

}  // namespace

bool MakeFaceFrame(_face_frame& frame, const _vec3& normal, const _vec4* vertices, const uint16_t* face,
                   uint32_t count) {
  if (count == 0) return false;
  _vec3 centre = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) AddVec3(centre, centre, Xyz(vertices[face[i]]));
  ScaleVec3(centre, centre, 1.0f / float(count));
  _vec3 n = normal;
  NormalizeVec3(n);
  _vec3 d;
  SubVec3(d, Xyz(vertices[face[0]]), centre);
  MulAddVec3(d, d, n, -Dot(d, n));  // into the plane
  const bool extent = NormalizeVec3Length(d) > 0.0f;
  frame.centre = centre;
  frame.u = extent ? d : Perpendicular(n);
  CrossVec3(frame.v, n, frame.u);
  return extent;
}

float FaceAngle(const _face_frame& frame, const _vec4& point) {
  _vec3 d;
  SubVec3(d, Xyz(point), frame.centre);
  float angle = std::atan2(Dot(d, frame.v), Dot(d, frame.u));
  if (std::isnan(angle)) return 7.0f;
  if (angle < 0.0f) angle += kTwoPi;
  // The first vertex defines the u axis; rounding may put it just below a full turn.
  if (angle > kTwoPi - 1e-5f) angle = 0.0f;
  return angle;
}

int CompareFaceVertices(const _face_frame& frame, const _vec4& a, const _vec4& b) {
  const float angle_a = FaceAngle(frame, a), angle_b = FaceAngle(frame, b);
  return angle_a < angle_b ? -1 : angle_a > angle_b ? 1 : 0;
}

namespace {

// The first plane of the set with the same bits as each plane (its own index when none before
// has them). Bits, not values: they order every plane a file can hold, NaN too.
std::vector<uint32_t> FirstEqualPlanes(const _plane_set& planes) {
  const uint32_t n = planes.count;
  std::vector<uint32_t> order(n), first(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  auto key = [&](uint32_t i) {
    std::array<uint32_t, 4> bits;
    static_assert(sizeof bits == sizeof(_plane));
    std::memcpy(bits.data(), &planes.planes[i], sizeof bits);
    return bits;
  };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return key(x) < key(y); });
  for (uint32_t k = 0; k < n; ++k)
    first[order[k]] = k > 0 && key(order[k]) == key(order[k - 1]) ? first[order[k - 1]] : order[k];
  return first;
}

}  // namespace

_polytope_outcome BuildPolytopeWithin(_array<_vec4>& vertices, _array<uint16_t>* faces, const _plane_set& planes,
                                      _polytope_budget& budget) {
  vertices.Free();
  for (uint32_t f = 0; f < kMaxConvexPlanes; ++f) faces[f].Free();
  const uint32_t n = planes.count;
  if (n > kMaxConvexPlanes) return _polytope_outcome::too_many_planes;
  if (budget.tests_left < n) {
    budget.tests_left = 0;
    return _polytope_outcome::over_budget;
  }
  // A repeated plane meets no other copy of itself in a corner: the search runs over the first
  // of each, and a repeat takes its first's face at the end.
  const std::vector<uint32_t> first = FirstEqualPlanes(planes);
  _plane_set distinct;
  std::vector<uint32_t> original;
  for (uint32_t i = 0; i < n; ++i)
    if (first[i] == i) {
      distinct.Append(planes.planes[i]);
      original.push_back(i);
    }
  const uint32_t m = distinct.count;
  uint64_t tests = n;
  _vertex_welder welder(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
  _mesh_vertex corner;
  std::memset(&corner, 0, sizeof corner);
  uint32_t last_rejecting = 0;
  const _plane* p = distinct.planes;
  _corner_search search(distinct);
  _polytope_outcome outcome = _polytope_outcome::built;
  for (uint32_t i = 0; i < m && outcome == _polytope_outcome::built; ++i) {
    const std::vector<uint32_t>& candidates = search.Candidates(i);
    const _corners_of_plane corners(p, i, candidates);
    tests += m;
    for (size_t a = 0; a < candidates.size() && outcome == _polytope_outcome::built; ++a) {
      for (size_t b = a + 1; b < candidates.size(); ++b) {
        if (tests > budget.tests_left) {
          outcome = _polytope_outcome::over_budget;
          break;
        }
        const uint32_t j = candidates[a], k = candidates[b];
        _vec3 point;
        if (!corners.Corner(candidates, search.Checks(), a, b, last_rejecting, point, tests)) continue;
        corner.position[0] = point.x;
        corner.position[1] = point.y;
        corner.position[2] = point.z;
        const uint32_t index = welder.AddVertexByPosition(corner, 0);
        if (index >= budget.max_corners) {
          outcome = _polytope_outcome::too_many_corners;
          break;
        }
        // A corner where more than three planes meet joins every one of their faces.
        for (uint32_t f : {original[i], original[j], original[k]})
          if (!FaceHas(faces[f], uint16_t(index))) faces[f].Append(uint16_t(index));
      }
    }
  }
  budget.tests_left -= std::min(tests, budget.tests_left);
  if (outcome != _polytope_outcome::built) {
    for (uint32_t f = 0; f < kMaxConvexPlanes; ++f) faces[f].Free();
    // Found so far: the caller may report how many corners there were at least.
    for (const _mesh_vertex& v : welder.vertices) vertices.Append({v.position[0], v.position[1], v.position[2], 0.0f});
    return outcome;
  }
  for (const _mesh_vertex& v : welder.vertices) vertices.Append({v.position[0], v.position[1], v.position[2], 0.0f});

  std::vector<std::pair<float, uint16_t>> by_angle;
  for (uint32_t f = 0; f < n; ++f) {
    _array<uint16_t>& face = faces[f];
    if (first[f] != f) {
      for (uint16_t index : faces[first[f]]) face.Append(index);
      continue;
    }
    if (face.count <= 2) continue;
    _face_frame frame;
    MakeFaceFrame(frame, {planes.planes[f].a, planes.planes[f].b, planes.planes[f].c}, vertices.data, face.data,
                  face.count);
    // Sorted as CompareFaceVertices orders them, with each angle found once.
    by_angle.clear();
    for (uint16_t index : face) by_angle.push_back({FaceAngle(frame, vertices[index]), index});
    std::stable_sort(by_angle.begin(), by_angle.end(),
                     [](const std::pair<float, uint16_t>& a, const std::pair<float, uint16_t>& b) { return a.first < b.first; });
    for (uint32_t c = 0; c < face.count; ++c) face[c] = by_angle[c].second;
  }
  return _polytope_outcome::built;
}

bool BuildPolytope(_array<_vec4>& vertices, _array<uint16_t>* faces, const _plane_set& planes) {
  _polytope_budget unbounded;
  switch (BuildPolytopeWithin(vertices, faces, planes, unbounded)) {
    case _polytope_outcome::built:
      return true;
    case _polytope_outcome::too_many_planes:
      engine_log("!!!error: convex polytope of %u planes refused (at most %u).\n", planes.count, kMaxConvexPlanes);
      break;
    default:
      engine_log("!!!error: convex polytope of %u planes has more than %u corners, refused.\n", planes.count,
                 kMaxMeshVertices);
      break;
  }
  vertices.Free();
  return false;
}

_convex::~_convex() { Free(); }

void _convex::Free() {
  vertices.Free();
  for (auto& face : faces) face.Free();
  triangles.Free();
  edges.Free();
}

bool _convex::Rebuild() { return BuildPolytope(vertices, faces, planes); }

void _convex::BuildIndexLists() {
  triangles.Free();
  edges.Free();
  for (const auto& face : faces) {
    const uint32_t k = face.count;
    for (uint32_t j = 2; j < k; ++j) {
      triangles.Append(face[0]);
      triangles.Append(face[j - 1]);
      triangles.Append(face[j]);
    }
    for (uint32_t j = 0; j < k; ++j) {
      edges.Append(face[j]);
      edges.Append(face[(j + 1) % k]);
    }
  }
}

void _convex::AppendFaceVertices(_array<_vec4>& out, uint32_t face) const {
  if (face >= kMaxConvexPlanes) return;
  for (uint16_t index : faces[face])
    if (index < vertices.count) out.Append(vertices[index]);
}
