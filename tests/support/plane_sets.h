// Plane sets for comparing polytope searches: named solids and degenerate sets, and seeded
// random sets of many kinds (tangent planes, hulls, near duplicates, open sets).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/planes.h"

namespace tamber_test {

// A label with its planes kept in a std::vector, so a set can be copied and edited before
// ToPlaneSet turns it into a _plane_set.
struct _named_plane_set {
  std::string name;
  std::vector<_plane> planes;
};

// Planes are appended in order, so index i of the result is planes[i]; per-plane faces refer to
// these indices.
inline _plane_set ToPlaneSet(const std::vector<_plane>& planes) {
  _plane_set set;
  for (const _plane& p : planes) set.Append(p);
  return set;
}

// Outward planes of the box centre +- half.
inline std::vector<_plane> BoxPlanes(_vec3 centre, _vec3 half) {
  // The order is +x, -x, +y, -y, +z, -z, and FixedPlaneSets depends on it (index 2 is +y, 4 and 5
  // are the z faces). For centre 0.5 and half 0.5, +x is {1, 0, 0, -1}, the plane x = 1, and -x is
  // {-1, 0, 0, 0}, the plane x = 0.
  return {{1, 0, 0, -(centre.x + half.x)}, {-1, 0, 0, centre.x - half.x}, {0, 1, 0, -(centre.y + half.y)},
          {0, -1, 0, centre.y - half.y},   {0, 0, 1, -(centre.z + half.z)}, {0, 0, -1, centre.z - half.z}};
}

// n planes tangent to a sphere at Hammersley points.
inline std::vector<_plane> TangentPlanes(uint32_t n, float radius = 1.0f, _vec3 centre = {0, 0, 0}) {
  std::vector<_plane> planes;
  for (uint32_t i = 0; i < n; ++i) {
    _vec3 p;
    HammersleySpherePoint(p, i, n);
    // The plane p·x = p·centre + radius, which touches the sphere where p is a unit normal.
    planes.push_back({p.x, p.y, p.z, -(p.x * centre.x + p.y * centre.y + p.z * centre.z) - radius});
  }
  return planes;
}

// Draws come only from mt19937, whose sequence the standard fixes, with no std distributions. A
// seed therefore names one set only as long as the draws stay in the same order.
class _plane_random {
public:
  explicit _plane_random(uint32_t seed) : engine_(seed) {}
  // Uniform in [low, high), the same on every platform.
  float Uniform(float low, float high) { return low + (high - low) * float(engine_() >> 8) / float(1u << 24); }
  // n must not be zero.
  uint32_t Below(uint32_t n) { return uint32_t(engine_() % n); }
  _vec3 Direction() {
    for (;;) {
      const _vec3 v = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
      const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
      // Rejection sampling: only points inside the unit ball are kept, so directions come out
      // uniform. Points within 0.1 of the origin are also dropped, so the division by l never uses
      // a tiny length.
      if (l2 > 0.01f && l2 <= 1.0f) {
        const float l = std::sqrt(l2);
        return {v.x / l, v.y / l, v.z / l};
      }
    }
  }

private:
  std::mt19937 engine_;
};

inline std::vector<_named_plane_set> FixedPlaneSets() {
  std::vector<_named_plane_set> sets;
  // The cube [0, 1]^3, the base of most of the sets below.
  auto box = BoxPlanes({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
  sets.push_back({"unit box", box});
  sets.push_back({"far box", BoxPlanes({1000, -2000, 500}, {5, 10, 1.5f})});
  {
    auto scaled = box;
    for (size_t i = 0; i < scaled.size(); ++i) {
      // The odd indices (-x, -y, -z) are multiplied by 3 and the even ones by 0.2. Each half-space
      // stays the same while the plane lengths differ.
      const float s = i % 2 ? 3.0f : 0.2f;
      scaled[i] = {scaled[i].a * s, scaled[i].b * s, scaled[i].c * s, scaled[i].d * s};
    }
    sets.push_back({"box of unnormalised planes", scaled});
  }
  sets.push_back({"64 tangent planes", TangentPlanes(64)});
  sets.push_back({"128 tangent planes", TangentPlanes(128)});
  sets.push_back({"96 tangent planes of a far ball", TangentPlanes(96, 40.0f, {300, 50, -20})});
  {
    auto planes = box;
    planes.push_back({0, 0, 1, -5});                            // far outside
    planes.push_back(box[2]);                                   // repeated
    planes.push_back({1, 1, 1, -3.0f});                         // touches the corner (1, 1, 1)
    planes.push_back({0.70710678f, 0.70710678f, 0, -1.41421356f});  // along the edge x = y = 1
    planes.push_back({-1, 0, 0, -2});                           // behind another plane
    sets.push_back({"redundant planes", planes});
  }
  {
    auto planes = box;
    // These cut the box to 0.2 <= x <= 0.5. The plane x <= 0.7 adds nothing, and z >= 0 repeats
    // the -z face {0, 0, -1, 0} exactly.
    planes.push_back({1, 0, 0, -0.5f});
    planes.push_back({1, 0, 0, -0.7f});
    planes.push_back({-1, 0, 0, 0.2f});
    planes.push_back({0, 0, -1, 0.0f});
    sets.push_back({"parallel planes", planes});
  }
  {
    auto planes = box;
    // Planes within about 0.01 of the top face z = 1 or the +x face, some slightly tilted, so
    // their corners nearly coincide.
    planes.push_back({0, 0, 1, -1.003f});
    planes.push_back({0, 0, 1, -1.007f});
    planes.push_back({0.002f, 0, 0.999998f, -1.0f});
    planes.push_back({0, -0.004f, 0.999992f, -1.002f});
    planes.push_back({1, 0.0001f, 0, -1.0001f});
    planes.push_back({0.99999f, 0, 0.0045f, -1.0f});
    sets.push_back({"nearly coincident planes", planes});
  }
  {
    auto planes = box;
    // Index 4 is +z and index 5 is -z: first z lies in [-0.002, 0.002], a slab 0.004 thick, then
    // in [0, 0], a slab of no thickness.
    planes[4] = {0, 0, 1, -0.002f};
    planes[5] = {0, 0, -1, -0.002f};
    sets.push_back({"near-flat slab", planes});
    planes[4].d = planes[5].d = 0.0f;
    sets.push_back({"flat slab", planes});
  }
  // Only x <= 0, y <= 0 and z <= 0, so the region has no bound.
  sets.push_back({"open corner", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  // The first five box planes, which leaves out -z.
  sets.push_back({"open box", {box.begin(), box.begin() + 5}});
  // The half-spaces x + z <= 0 and -x + z <= 0.
  sets.push_back({"open wedge", {{1, 0, 1, 0}, {-1, 0, 1, 0}}});
  {
    std::vector<_plane> cone;
    for (int i = 0; i < 8; ++i) {
      // 0.785398 is about pi/4, so the eight normals lie 45 degrees apart around the z axis, each
      // with the same -0.5 z part.
      const float a = float(i) * 0.785398f;
      cone.push_back({std::cos(a), std::sin(a), -0.5f, -1.0f});
    }
    sets.push_back({"open cone", cone});
    cone.push_back({0, 0, -1, -3});
    sets.push_back({"closed cone", cone});
  }
  sets.push_back({"one plane", {{0, 0, 1, 0}}});
  sets.push_back({"no planes", {}});
  {
    auto planes = box;
    // Each later line overwrites the same last plane, so all four sets have seven planes. With the
    // outward convention of BoxPlanes, a zero normal leaves d alone to decide: -1 holds everywhere
    // and 0.5 nowhere.
    planes.push_back({NAN, 0, 0, 0});
    sets.push_back({"box with a NaN plane", planes});
    planes.back() = {0, 0, 1, INFINITY};
    sets.push_back({"box with an infinite plane", planes});
    planes.back() = {0, 0, 0, -1};
    sets.push_back({"box with a zero normal", planes});
    planes.back() = {0, 0, 0, 0.5f};
    sets.push_back({"box with a zero normal outside", planes});
  }
  {
    // Top z <= 1, bottom z >= 0, and sixteen side planes at distance 1 from the z axis.
    std::vector<_plane> prism = {{0, 0, 1, -1}, {0, 0, -1, 0}};
    for (int i = 0; i < 16; ++i) {
      const float a = float(i) * 2.0f * 3.14159265f / 16.0f;
      prism.push_back({std::cos(a), std::sin(a), 0, -1});
    }
    sets.push_back({"16-sided prism", prism});
  }
  return sets;
}

// A random set of one of several kinds; the kind shows in the name.
inline _named_plane_set RandomPlaneSet(uint32_t seed, uint32_t max_planes) {
  _plane_random random(seed);
  // The scale is 10^u with u in [-1, 3), so from 0.1 up to just under 1000. The centre is up to 4
  // scales from the origin on each axis.
  const float scale = std::pow(10.0f, random.Uniform(-1.0f, 3.0f));
  const _vec3 centre = {random.Uniform(-1, 1) * scale * 4, random.Uniform(-1, 1) * scale * 4,
                        random.Uniform(-1, 1) * scale * 4};
  // Below(max_planes - 3) gives 0 to max_planes - 4, so n runs from 4 to max_planes. For example,
  // 10 gives n in 4..10. max_planes must be at least 4.
  const uint32_t n = 4 + random.Below(max_planes - 3);
  _named_plane_set set;
  // The plane with normal d at distance r beyond the centre, for a unit d.
  auto tangent = [&](const _vec3& d, float r) {
    return _plane{d.x, d.y, d.z, -(d.x * centre.x + d.y * centre.y + d.z * centre.z) - r};
  };
  switch (random.Below(6)) {
    case 0:  // tangent to a ball at random points
      set.name = "ball";
      for (uint32_t i = 0; i < n; ++i) set.planes.push_back(tangent(random.Direction(), scale));
      break;
    case 1: {  // an ellipsoid-like hull: tangent at random distances, some far
      set.name = "lumpy";
      for (uint32_t i = 0; i < n; ++i) set.planes.push_back(tangent(random.Direction(), scale * random.Uniform(0.5f, 1.5f)));
      break;
    }
    case 2: {  // near duplicates of a few planes
      set.name = "near duplicates";
      // Between 4 and 15 source planes, each copied many times with small changes.
      const uint32_t base = 4 + random.Below(12);
      std::vector<_plane> originals;
      for (uint32_t i = 0; i < base; ++i) originals.push_back(tangent(random.Direction(), scale));
      for (uint32_t i = 0; i < n; ++i) {
        _plane p = originals[random.Below(base)];
        const float tilt = random.Uniform(0.0f, 0.01f), shift = random.Uniform(-0.01f, 0.01f);
        const _vec3 d = random.Direction();
        _vec3 normal = {p.a + d.x * tilt, p.b + d.y * tilt, p.c + d.z * tilt};
        const float l = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        normal = {normal.x / l, normal.y / l, normal.z / l};
        // Keep the plane through about the same point.
        const _vec3 on = {-p.a * p.d, -p.b * p.d, -p.c * p.d};
        set.planes.push_back({normal.x, normal.y, normal.z,
                              -(normal.x * on.x + normal.y * on.y + normal.z * on.z) + shift});
      }
      break;
    }
    case 3: {  // a fan of planes around a few axes (small determinants)
      set.name = "fans";
      for (uint32_t i = 0; i < n; ++i) {
        // The axis alternates between z and x. Each normal lies within 0.02 of perpendicular to
        // its axis, so triples from one axis meet almost along a line.
        const _vec3 axis = i % 2 ? _vec3{0, 0, 1} : _vec3{1, 0, 0};
        const float a = random.Uniform(0, 6.2831853f);
        _vec3 d = axis.z ? _vec3{std::cos(a), std::sin(a), random.Uniform(-0.02f, 0.02f)}
                         : _vec3{random.Uniform(-0.02f, 0.02f), std::cos(a), std::sin(a)};
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x / l, d.y / l, d.z / l};
        set.planes.push_back(tangent(d, scale * random.Uniform(0.9f, 1.1f)));
      }
      break;
    }
    case 4: {  // open: normals in one half-space only
      set.name = "open";
      const _vec3 up = random.Direction();
      for (uint32_t i = 0; i < n; ++i) {
        _vec3 d = random.Direction();
        // Flipping keeps every normal within 90 degrees of up, so the region stays open towards
        // -up.
        if (d.x * up.x + d.y * up.y + d.z * up.z < 0) d = {-d.x, -d.y, -d.z};
        set.planes.push_back(tangent(d, scale));
      }
      break;
    }
    default: {  // unnormalised and duplicated planes of a ball
      set.name = "unnormalised";
      for (uint32_t i = 0; i < n; ++i) {
        _plane p = tangent(random.Direction(), scale);
        // s lies in [0.1, 10). One draw in five also adds a duplicate, so the list can reach 2n
        // planes before the cap below.
        const float s = std::pow(10.0f, random.Uniform(-1.0f, 1.0f));
        p = {p.a * s, p.b * s, p.c * s, p.d * s};
        set.planes.push_back(p);
        if (random.Below(5) == 0) set.planes.push_back(p);
      }
      if (set.planes.size() > 512) set.planes.resize(512);
      break;
    }
  }
  // For example, "ball 17 (23 planes)".
  set.name += " " + std::to_string(seed) + " (" + std::to_string(set.planes.size()) + " planes)";
  return set;
}

}  // namespace tamber_test
