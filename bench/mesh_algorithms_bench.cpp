/*
 * Times two mesh algorithms on fixed inputs: vertex cache reordering of a shuffled grid index
 * list, and 2D Delaunay triangulation of random points and of a regular lattice. The vertex cache
 * benchmark builds its input once and copies it back, untimed, before each call, then scores the
 * order before and after with LruMissRatio. The Delaunay benchmarks build and free a triangulation
 * in every iteration and report the face count of the last one.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "scene/delaunay.h"
#include "scene/vertex_cache.h"

namespace {

// 182 x 182 vertices: 65522 triangles, fed in shuffled order.
constexpr uint32_t kGridSide = 182;

// Makes 181 x 181 cells of two triangles each, then shuffles whole triangles with a Fisher-Yates
// pass so each triangle's three indices stay together; the largest vertex number, 182 * 182 - 1 =
// 33123, fits uint16_t.
std::vector<uint16_t> ShuffledGrid() {
  std::vector<uint16_t> indices;
  for (uint32_t y = 0; y + 1 < kGridSide; ++y)
    for (uint32_t x = 0; x + 1 < kGridSide; ++x) {
      // a is the cell's corner, b its neighbour along x, c the one a row up and d the diagonal, so
      // (a, b, d) and (a, d, c) cover the cell.
      const uint16_t a = uint16_t(y * kGridSide + x), b = uint16_t(a + 1), c = uint16_t(a + kGridSide),
                     d = uint16_t(c + 1);
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  // A fixed seed gives the same shuffle on every run, so acmr_before stays repeatable.
  std::mt19937 rng(3);
  const size_t triangles = indices.size() / 3;
  for (size_t i = triangles; i > 1; --i) {
    // Swaps triangle i - 1 with triangle j, j being at most i - 1, moving all three indices.
    const size_t j = rng() % i;
    for (int c = 0; c < 3; ++c) std::swap(indices[(i - 1) * 3 + c], indices[j * 3 + c]);
  }
  return indices;
}

// Misses per triangle through an LRU cache of cache_size vertices. A hit moves the vertex to the
// front; a miss inserts it there and evicts the back entry once the cache is over capacity. A list
// where every index misses scores 3.0. The lookup is a linear scan, so the cost per index grows
// with cache_size.
double LruMissRatio(const uint16_t* indices, size_t count, size_t cache_size) {
  std::list<uint16_t> cache;
  size_t misses = 0;
  for (size_t i = 0; i < count; ++i) {
    auto it = std::find(cache.begin(), cache.end(), indices[i]);
    if (it != cache.end()) {
      // Moves the found node to the front without reallocating, making it most recently used.
      cache.splice(cache.begin(), cache, it);
      continue;
    }
    ++misses;
    cache.push_front(indices[i]);
    if (cache.size() > cache_size) cache.pop_back();
  }
  // Integer division: a trailing partial triangle is not counted.
  return double(misses) / double(count / 3);
}

void BM_OptimizeVertexCacheGrid64k(benchmark::State& state) {
  const std::vector<uint16_t> input = ShuffledGrid();
  // Kept across iterations and resized each time rather than reallocated inside the loop.
  _fixed_array<uint16_t> indices;
  _fixed_array<_mesh_vertex> vertices;
  for (auto _ : state) {
    // acmr_after is read from indices after the last call, so indices hold the optimizer's output;
    // the shuffled input is copied back before every timed call, with the copy left out of the
    // timing.
    state.PauseTiming();
    indices.Resize(uint32_t(input.size()));
    std::copy(input.begin(), input.end(), indices.begin());
    // One vertex per grid point, 182 * 182 = 33124.
    vertices.Resize(kGridSide * kGridSide);
    state.ResumeTiming();
    benchmark::DoNotOptimize(OptimizeVertexCache(indices, vertices));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(input.size() / 3));
  // Both ratios use the same 8-entry cache so they compare directly; the after ratio scores the
  // last iteration's output.
  state.counters["acmr_before"] = LruMissRatio(input.data(), input.size(), 8);
  state.counters["acmr_after"] = LruMissRatio(indices.data, indices.count, 8);
}
BENCHMARK(BM_OptimizeVertexCacheGrid64k)->Unit(benchmark::kMillisecond);

void BM_Delaunay2DRandom10k(benchmark::State& state) {
  // A fixed seed; the 20000 values are read as 10000 interleaved x, y pairs in [0, 1).
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> points(20000);
  for (double& v : points) v = unit(rng);
  uint32_t faces = 0;
  for (auto _ : state) {
    // Building and freeing in the same iteration puts both the allocation and the release in the
    // timing.
    _delaunay2d* d = Delaunay2D(points.data(), 10000);
    faces = d->face_count;
    FreeDelaunay2D(d);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["faces"] = faces;
}
BENCHMARK(BM_Delaunay2DRandom10k)->Unit(benchmark::kMillisecond);

// The lightmap subdivision's case: a dense lattice, where every cell is cocircular and the
// exact stage decides most in-circle tests.
void BM_Delaunay2DGrid100x100(benchmark::State& state) {
  // A 100 x 100 lattice of spacing 0.01, x running fastest, covering [0, 0.99] on both axes.
  std::vector<double> points;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) points.insert(points.end(), {x * 0.01, y * 0.01});
  uint32_t faces = 0;
  for (auto _ : state) {
    _delaunay2d* d = Delaunay2D(points.data(), 10000);
    faces = d->face_count;
    FreeDelaunay2D(d);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["faces"] = faces;
}
BENCHMARK(BM_Delaunay2DGrid100x100)->Unit(benchmark::kMillisecond);

}  // namespace
