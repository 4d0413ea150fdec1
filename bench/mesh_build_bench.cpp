/*
 * Times mesh-building helpers: vertex welding by _vertex_welder against a brute-force scan,
 * triangle strip building of a grid, and rebuilding a convex polytope from a set of planes.
 * GridCorners supplies jittered copies of shared corners so welding has something to merge, and
 * both weld benchmarks report how many vertices survive so their results can be compared. The
 * strip benchmark scores its output with StripAcmr under the same cache size it passes to the
 * builder. Inputs are built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "scene/convex.h"
#include "scene/mesh_utilities.h"
#include "scene/stripifier.h"
#include "scene/vertex_welder.h"

namespace {

// The corners of a w x w grid's triangles, six adds per cell, each corner jittered by less
// than the weld distance: about a sixth of the adds are new vertices.
std::vector<_mesh_vertex> GridCorners(uint32_t adds) {
  // Chosen so the grid has at least adds / 6 cells: adds = 10000 gives floor(40.8) + 2 = 42, that
  // is 41 x 41 = 1681 cells and 10086 corners before trimming.
  const uint32_t w = uint32_t(std::sqrt(double(adds) / 6.0)) + 2;
  std::mt19937 random(5);
  // Two copies of one corner differ by at most 0.002 per axis, about 0.0028 in the plane, under
  // the 0.005 position limit of LinearAdd.
  std::uniform_real_distribution<float> jitter(-0.001f, 0.001f);
  std::vector<_mesh_vertex> out;
  auto corner = [&](uint32_t x, uint32_t y) {
    _mesh_vertex v;
    // Zeroing the whole vertex makes uv1 and the unset normal components equal across copies, so
    // only position and uv0 decide a match.
    std::memset(&v, 0, sizeof v);
    v.position[0] = float(x) * 0.1f + jitter(random);
    v.position[1] = float(y) * 0.1f + jitter(random);
    // uv0 comes from the unjittered grid coordinates, so copies of one corner share exactly the
    // same uv0.
    v.uv0[0] = float(x) / float(w);
    v.uv0[1] = float(y) / float(w);
    v.normal[2] = 1.0f;
    out.push_back(v);
  };
  for (uint32_t y = 1; y < w && out.size() < adds; ++y) {
    for (uint32_t x = 0; x + 1 < w && out.size() < adds; ++x) {
      // Two triangles per cell; an interior corner is shared by up to six triangles, hence about a
      // sixth of the adds being new.
      corner(x, y), corner(x, y - 1), corner(x + 1, y);
      corner(x, y - 1), corner(x + 1, y - 1), corner(x + 1, y);
    }
  }
  // The loop checks the size once per cell and may overshoot by up to five corners; this trims to
  // exactly adds.
  out.resize(adds);
  return out;
}

// The matching rule as a plain scan over every stored vertex.
uint32_t LinearAdd(std::vector<_mesh_vertex>& stored, const _mesh_vertex& v) {
  // Returns the first stored vertex within 0.005 in position, 1/1024 in uv0, 1/256 in uv1 and with
  // a normal dot product above 0.99, else appends. Each add scans every stored vertex, so a whole
  // run is quadratic.
  for (uint32_t i = 0; i < stored.size(); ++i) {
    const _mesh_vertex& s = stored[i];
    const float dx = s.position[0] - v.position[0], dy = s.position[1] - v.position[1],
                dz = s.position[2] - v.position[2];
    const float du = s.uv0[0] - v.uv0[0], dv = s.uv0[1] - v.uv0[1];
    const float lu = s.uv1[0] - v.uv1[0], lv = s.uv1[1] - v.uv1[1];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 0.005f && std::sqrt(du * du + dv * dv) < 1.0f / 1024.0f &&
        std::sqrt(lu * lu + lv * lv) < 1.0f / 256.0f &&
        s.normal[0] * v.normal[0] + s.normal[1] * v.normal[1] + s.normal[2] * v.normal[2] > 0.99f)
      return i;
  }
  // A new vertex's index is its position in stored.
  stored.push_back(v);
  return uint32_t(stored.size() - 1);
}

void BM_WeldHashed(benchmark::State& state) {
  const std::vector<_mesh_vertex> input = GridCorners(uint32_t(state.range(0)));
  size_t welded = 0;
  for (auto _ : state) {
    // A new welder each iteration, so every run starts from an empty vertex set.
    _vertex_welder welder(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
    for (uint32_t i = 0; i < input.size(); ++i) welder.AddVertex(input[i], i);
    welded = welder.vertices.size();
    // Keeps the welder's index output live so its building is not optimized away.
    benchmark::DoNotOptimize(welder.indices16.data());
  }
  state.counters["welded"] = double(welded);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WeldHashed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WeldLinear(benchmark::State& state) {
  const std::vector<_mesh_vertex> input = GridCorners(uint32_t(state.range(0)));
  size_t welded = 0;
  for (auto _ : state) {
    std::vector<_mesh_vertex> stored;
    for (const _mesh_vertex& v : input) benchmark::DoNotOptimize(LinearAdd(stored, v));
    welded = stored.size();
  }
  state.counters["welded"] = double(welded);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
// Only 10000 adds because the scan is quadratic.
BENCHMARK(BM_WeldLinear)->Arg(10000)->Unit(benchmark::kMillisecond);

// Cache misses per triangle of a strip drawn through a FIFO cache.
double StripAcmr(const std::vector<uint16_t>& strip, uint32_t cache_size, uint32_t triangles) {
  // stamp holds the miss count at which each vertex last entered the cache; UINT32_MAX marks one
  // never seen. A vertex counts as cached while fewer than cache_size misses happened since, and
  // hits do not refresh it, which models FIFO. With cache 32, a vertex stamped at 10 hits when
  // misses is 41 (31 < 32) and misses at 42.
  std::vector<uint32_t> stamp(65536, UINT32_MAX);
  uint32_t misses = 0;
  for (uint16_t v : strip) {
    if (stamp[v] != UINT32_MAX && misses - stamp[v] < cache_size) continue;
    stamp[v] = misses++;
  }
  return double(misses) / double(triangles);
}

void BM_StripifyGrid(benchmark::State& state) {
  // 182 x 182 vertices: 65522 triangles.
  _fixed_array<uint16_t> list;
  // 182 x 182 vertices; list is built once, outside the timed loop.
  BuildGridIndices(list, 182, 182, false);
  const uint32_t cache = uint32_t(state.range(0));
  std::vector<uint16_t> strip;
  for (auto _ : state) {
    // The cache size given to the builder is the FIFO size used to score the strip afterwards.
    BuildTriangleStrip(list.data, list.count, cache, strip);
    benchmark::DoNotOptimize(strip.data());
  }
  state.counters["triangles"] = double(list.count / 3);
  state.counters["strip_length"] = double(strip.size());
  // Misses are divided by the triangle count, not the strip length.
  state.counters["acmr"] = StripAcmr(strip, cache, list.count / 3);
}
BENCHMARK(BM_StripifyGrid)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_PolytopeOfTangentPlanes(benchmark::State& state) {
  _plane_set planes;
  const uint32_t n = uint32_t(state.range(0));
  for (uint32_t i = 0; i < n; ++i) {
    _vec3 p;
    // Each plane has normal p and offset -1, so for a unit p it touches the unit sphere at p.
    HammersleySpherePoint(p, i, n);
    planes.Append({p.x, p.y, p.z, -1.0f});
  }
  _convex c;
  for (auto _ : state) {
    // The plane set is assigned inside the timed loop, so the copy is timed together with Rebuild.
    c.planes = planes;
    c.Rebuild();
  }
  state.counters["vertices"] = double(c.vertices.count);
}
BENCHMARK(BM_PolytopeOfTangentPlanes)->Arg(64)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
