// The ambient-cube lookup through its index: the same tetrahedron, weights and cube as testing
// every tetrahedron in order, inside, on shared faces, just outside each face and far away,
// after probes move and after one is deleted; and the work per lookup and per deletion stays
// with the tetrahedra near the point or the probe as the probes grow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/halton_probes.h"
#include "world/probe_test_support.h"

namespace {

// Searching every tetrahedron in order after the hint, as the lookup is defined.
const _lightprobe_tetrahedron* EveryTetrahedron(const _lightprobe_tetrahedron* hint, _vec4 cube[6],
                                                const _vec3& point) {
  for (int i = 0; i < 6; ++i) cube[i] = kDefaultAmbientCube[i];
  auto interpolate = [&](const _lightprobe_tetrahedron& t) {
    if (!t.probes[0]) return false;
    _vec3 p[4];
    for (int k = 0; k < 4; ++k) p[k] = t.probes[k]->Position();
    float w[4];
    if (!TetrahedronWeights(p, point, w)) return false;
    for (int face = 0; face < 6; ++face) {
      cube[face].x = cube[face].y = cube[face].z = 0.0f;
      for (int k = 0; k < 4; ++k) {
        cube[face].x += w[k] * t.probes[k]->colors[face].x;
        cube[face].y += w[k] * t.probes[k]->colors[face].y;
        cube[face].z += w[k] * t.probes[k]->colors[face].z;
      }
    }
    return true;
  };
  if (hint && interpolate(*hint)) return hint;
  for (const _lightprobe_tetrahedron& t : room_graph.tetrahedra)
    if (interpolate(t)) return &t;
  return nullptr;
}

_vec3 Mix(const _vec3& a, const _vec3& b, const _vec3& c, float wa, float wb, float wc) {
  return {wa * a.x + wb * b.x + wc * c.x, wa * a.y + wb * b.y + wc * c.y, wa * a.z + wb * b.z + wc * c.z};
}

// Inside, on every face (exactly, in dyadic fractions of integer corners), 0.001 to either
// side of every face, at corners and edge middles, and far away.
std::vector<_vec3> PointsAroundTheTetrahedra() {
  std::vector<_vec3> points = {{1000, 0, 0}, {-50, -50, -50}, {4, 4, -0.001f}, {4, 4, 8.001f}, {-0.001f, 4, 4},
                               {std::numeric_limits<float>::quiet_NaN(), 1, 1}};
  for (const _lightprobe_tetrahedron& t : room_graph.tetrahedra) {
    if (!t.probes[0]) continue;
    _vec3 p[4];
    for (int k = 0; k < 4; ++k) p[k] = t.probes[k]->Position();
    points.push_back(Mix(p[0], p[1], Mix(p[2], p[3], p[3], 0.5f, 0.5f, 0.0f), 0.25f, 0.25f, 0.5f));
    for (int k = 0; k < 4; ++k) {
      points.push_back(p[k]);
      const _vec3 a = p[k], b = p[(k + 1) % 4], c = p[(k + 2) % 4];
      points.push_back(Mix(a, b, c, 0.5f, 0.5f, 0.0f));
      const _vec3 on_face = Mix(a, b, c, 0.25f, 0.25f, 0.5f);
      points.push_back(on_face);
      _vec3 u, v, n;
      SubVec3(u, b, a);
      SubVec3(v, c, a);
      CrossVec3(n, u, v);
      NormalizeVec3(n);
      for (float side : {0.001f, -0.001f}) points.push_back({on_face.x + side * n.x, on_face.y + side * n.y,
                                                               on_face.z + side * n.z});
    }
  }
  return points;
}

class ProbeLookup : public probe_test::ProbeFixture {
protected:
  std::vector<_lightprobe*> Place(const std::vector<_vec3>& places) {
    std::vector<_lightprobe*> probes;
    for (size_t i = 0; i < places.size(); ++i) {
      _lightprobe* p = room_graph.CreateLightprobe();
      room_graph.SetLightprobePosition(p, places[i].x, places[i].y, places[i].z);
      for (int face = 0; face < 6; ++face)
        room_graph.SetLightprobeColor(p, face, 0.1f * float(i) + face, 0.5f + 0.03f * float(i * face),
                                      1.0f / float(i + 1));
      probes.push_back(p);
    }
    return probes;
  }

  // Every point with no hint, its own tetrahedron, the first and the last record as the hint.
  void ExpectSameAsEveryTetrahedron(const char* what) {
    SCOPED_TRACE(what);
    const std::vector<_vec3> points = PointsAroundTheTetrahedra();
    size_t inside = 0;
    for (const _vec3& x : points) {
      _vec4 plain[6];
      const _lightprobe_tetrahedron* own = EveryTetrahedron(nullptr, plain, x);
      inside += own != nullptr;
      const _lightprobe_tetrahedron* hints[] = {nullptr, own, &room_graph.tetrahedra[0],
                                                &room_graph.tetrahedra[room_graph.tetrahedra.count - 1]};
      for (const _lightprobe_tetrahedron* hint : hints) {
        _vec4 expected[6], got[6];
        const _lightprobe_tetrahedron* want = EveryTetrahedron(hint, expected, x);
        const _lightprobe_tetrahedron* found = room_graph.GetAmbientCube(hint, got, x);
        ASSERT_EQ(found, want) << x.x << " " << x.y << " " << x.z << " hint " << hint;
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0) << x.x << " " << x.y << " " << x.z;
      }
    }
    EXPECT_GT(inside, points.size() / 2);
  }
};

TEST_F(ProbeLookup, SameTetrahedronWeightsAndCubeAsTestingEveryOne) {
  // A cube's corners (cospherical: Delaunay ties) and irregular points inside.
  std::vector<_lightprobe*> probes = Place({{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}, {8, 8, 0}, {8, 0, 8},
                                            {0, 8, 8}, {8, 8, 8}, {3, 4, 2}, {5, 2, 6}, {2, 6, 5}, {6, 5, 3},
                                            {4, 4, 7}, {1, 3, 4}});
  room_graph.UpdateLightprobes();
  ASSERT_GT(room_graph.tetrahedra.count, 20u);
  ExpectSameAsEveryTetrahedron("as built");

  // Moved probes keep their tetrahedra until the next build: the lookup follows them.
  room_graph.SetLightprobePosition(probes[9], 5.5f, 2.5f, 6.0f);
  room_graph.SetLightprobePosition(probes[8], 2, 5, 1);
  ExpectSameAsEveryTetrahedron("moved");

  // A deleted probe's tetrahedra are gone at once.
  room_graph.DeleteLightprobe(probes[11]);
  ExpectSameAsEveryTetrahedron("deleted");

  room_graph.UpdateLightprobes();
  ExpectSameAsEveryTetrahedron("rebuilt");
}

using tamber_test::HaltonProbes;

TEST_F(ProbeLookup, WorkPerLookupAndPerDeletionStaysNearThePoint) {
  struct Work {
    double per_walk_step, per_lookup_without_hint;
    uint64_t deletion;
  };
  auto measure = [](int count) {
    room_graph.DeleteLightprobes();
    HaltonProbes(count);
    room_graph.UpdateLightprobes();
    EXPECT_GT(room_graph.tetrahedra.count, uint32_t(4 * count));
    Work work{};
    // A point walking in steps of 0.05 from outside the probes, through them and out again,
    // handing each lookup the tetrahedron of the one before.
    _vec4 cube[6];
    const _lightprobe_tetrahedron* hint = nullptr;
    lightprobe_tetrahedra_tested = 0;
    int steps = 0;
    for (float x = -5.0f; x < 45.0f; x += 0.05f, ++steps) hint = room_graph.GetAmbientCube(hint, cube, {x, 0.3f, 1.4f});
    work.per_walk_step = double(lightprobe_tetrahedra_tested) / steps;
    // Lookups without a hint, inside and outside.
    lightprobe_tetrahedra_tested = 0;
    for (int i = 0; i < 400; ++i)
      room_graph.GetAmbientCube(nullptr, cube, {-10.0f + 0.15f * i, -25.0f + 0.125f * i, 0.2f + 0.007f * i});
    work.per_lookup_without_hint = double(lightprobe_tetrahedra_tested) / 400;
    // One probe deleted looks at its own tetrahedra only.
    probe_reference_scans = 0;
    room_graph.DeleteLightprobe(room_graph.lightprobes.First());
    work.deletion = probe_reference_scans;
    return work;
  };
  const Work small = measure(500), large = measure(4000);
  for (const Work& w : {small, large}) {
    EXPECT_LT(w.per_walk_step, 8.0);
    EXPECT_LT(w.per_lookup_without_hint, 64.0);
    EXPECT_LT(w.deletion, 200u);
  }
  EXPECT_LT(large.per_walk_step, 2.0 * small.per_walk_step + 2.0);
  EXPECT_LT(large.per_lookup_without_hint, 2.0 * small.per_lookup_without_hint + 8.0);
}

}  // namespace
