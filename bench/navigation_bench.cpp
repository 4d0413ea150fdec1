// Navigation mesh: rebuilding from a grid of rooms, path queries and random walks, with Detour
// (single tile, 6 vertices a polygon, over the same Recast settings) as the peer on the same rooms.
#include <benchmark/benchmark.h>

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <memory>
#include <random>
#include <vector>

#include "support/engine.h"
#include "world/navigation.h"
#include "world/navigation_rooms.h"

namespace {

// Rooms per side: 10 x 10 = 100 rooms.
constexpr int kGrid = 10;

struct Pair {
  _vec3 from, to;
};

// The grid of rooms, its navigation mesh, and query points on its floors.
struct Scene {
  // Held for the scene's lifetime because BuildRoomGrid receives only its raw pointer.
  std::unique_ptr<_mesh_descriptor> shell;
  std::vector<Pair> random_pairs;
  Pair corners;

  // Order matters: the engine starts, earlier rooms are deleted, the grid is built, and only then
  // is the navigation mesh built, so every query sees exactly these rooms.
  Scene() {
    tamber_test::Engine();
    room_graph.DeleteAllRooms();
    shell = nav_test::GridRoomDescriptor("nav_bench_shell.mesh#0");
    nav_test::BuildRoomGrid(shell.get(), kGrid);
    room_graph.UpdateNavigationMesh();
    // Inset 2 units from the far edge, mirroring the near corner at (2, 2), so the two points are
    // diagonally opposite across the whole grid.
    const float far = kGrid * nav_test::kRoomSize - 2.0f;
    corners = {{2.0f, 2.0f, 0.0f}, {far, far, 0.0f}};
    // A fixed seed keeps the 256 pairs identical between runs and between the engine and Detour
    // benchmarks.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> room(0, kGrid - 1);
    std::uniform_real_distribution<float> offset(-3.5f, 3.5f);
    auto point = [&] {
      // A point near a random room's centre: (index + 0.5) * kRoomSize, shifted by up to 3.5 units
      // on each floor axis, at height 0.
      return _vec3{(room(random) + 0.5f) * nav_test::kRoomSize + offset(random),
                   (room(random) + 0.5f) * nav_test::kRoomSize + offset(random), 0.0f};
    };
    for (int i = 0; i < 256; ++i) random_pairs.push_back({point(), point()});
  }
};

// A function-local static is built on first use by any benchmark and then shared, so the engine
// and Detour query the same rooms.
Scene& GetScene() {
  static Scene scene;
  return scene;
}

// The rooms' triangles in engine space, as UpdateNavigationMesh gathers them.
void GatherTriangles(std::vector<float>& recast_points, std::vector<int>& triangles) {
  // Appends every plain mesh's positions in Recast's axes as (x, z, -y). Indices are offset by
  // base, the number of points already gathered, so all meshes share one vertex array; a second
  // mesh after 24 points has its indices raised by 24. Only index list 0 of each descriptor is
  // read.
  _array<_vec4> positions;
  for (_room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room)) {
    for (_node2* node = room->mesh_lists[MESH_LIST_PLAIN].First(); node;
         node = room->mesh_lists[MESH_LIST_PLAIN].Next(node)) {
      const _mesh* mesh = static_cast<const _mesh*>(node);
      mesh->descriptor->CopyPositions(positions, &mesh->global);
      const int base = static_cast<int>(recast_points.size() / 3);
      for (const _vec4& p : positions) {
        recast_points.push_back(p.x);
        recast_points.push_back(p.z);
        recast_points.push_back(-p.y);
      }
      for (uint16_t i : mesh->descriptor->indices[0]) triangles.push_back(base + i);
    }
  }
  // One buffer is reused for every mesh and freed once at the end.
  positions.Free();
}

// Detour over the same rooms and Recast settings.
struct DetourPeer {
  dtNavMesh* mesh = nullptr;
  dtNavMeshQuery* query = nullptr;
  dtQueryFilter filter;
  int polygons = 0;

  // Rasterizes the gathered triangles into a heightfield of 0.2 cells and 0.1 layers, filters it,
  // compacts and erodes it by one cell, then builds regions, contours and polygons of up to 6
  // vertices before handing them to Detour. A climb of 6 layers is 0.6 units, passed on as
  // walkableClimb.
  DetourPeer() {
    // Makes sure the rooms exist before their triangles are gathered.
    GetScene();
    std::vector<float> points;
    std::vector<int> triangles;
    GatherTriangles(points, triangles);
    const int nv = static_cast<int>(points.size() / 3), nt = static_cast<int>(triangles.size() / 3);
    float bmin[3], bmax[3];
    rcCalcBounds(points.data(), nv, bmin, bmax);
    int w = 0, h = 0;
    const float cs = 0.2f, ch = 0.1f;
    rcCalcGridSize(bmin, bmax, cs, &w, &h);
    rcContext ctx(false);
    rcHeightfield* hf = rcAllocHeightfield();
    rcCreateHeightfield(&ctx, *hf, w, h, bmin, bmax, cs, ch);
    std::vector<unsigned char> areas(nt, 0);
    // Triangles steeper than 50 degrees keep area 0 and are not walkable.
    rcMarkWalkableTriangles(&ctx, 50.0f, points.data(), nv, triangles.data(), nt, areas.data());
    rcRasterizeTriangles(&ctx, points.data(), nv, triangles.data(), areas.data(), nt, *hf, 6);
    rcFilterLowHangingWalkableObstacles(&ctx, 6, *hf);
    rcFilterLedgeSpans(&ctx, 0, 6, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, 0, *hf);
    rcCompactHeightfield* chf = rcAllocCompactHeightfield();
    rcBuildCompactHeightfield(&ctx, 0, 6, *hf, *chf);
    rcErodeWalkableArea(&ctx, 1, *chf);
    rcBuildDistanceField(&ctx, *chf);
    rcBuildRegions(&ctx, *chf, 0, 49, 159);
    rcContourSet* cset = rcAllocContourSet();
    rcBuildContours(&ctx, *chf, 1.0f, 4999, *cset, RC_CONTOUR_TESS_WALL_EDGES);
    rcPolyMesh* pmesh = rcAllocPolyMesh();
    rcBuildPolyMesh(&ctx, *cset, 6, *pmesh);
    polygons = pmesh->npolys;
    // Every polygon gets a nonzero flag; the default dtQueryFilter accepts only polygons whose
    // flags meet its include flags.
    for (int i = 0; i < pmesh->npolys; ++i) pmesh->flags[i] = 1;

    dtNavMeshCreateParams params = {};
    params.verts = pmesh->verts;
    params.vertCount = pmesh->nverts;
    params.polys = pmesh->polys;
    params.polyAreas = pmesh->areas;
    params.polyFlags = pmesh->flags;
    params.polyCount = pmesh->npolys;
    params.nvp = pmesh->nvp;
    params.walkableHeight = 0.0f;
    params.walkableRadius = cs;
    params.walkableClimb = 6 * ch;
    rcVcopy(params.bmin, pmesh->bmin);
    rcVcopy(params.bmax, pmesh->bmax);
    params.cs = cs;
    params.ch = ch;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (dtCreateNavMeshData(&params, &data, &size)) {
      mesh = dtAllocNavMesh();
      // DT_TILE_FREE_DATA hands ownership of data to the nav mesh, which frees it.
      mesh->init(data, size, DT_TILE_FREE_DATA);
      query = dtAllocNavMeshQuery();
      query->init(mesh, 4096);
    }
    // The intermediate Recast stages are no longer needed once the Detour data is built from the
    // polygon mesh.
    rcFreePolyMesh(pmesh);
    rcFreeContourSet(cset);
    rcFreeCompactHeightfield(chf);
    rcFreeHeightField(hf);
  }

  // Path polygons and the straight path between two engine points; its point count.
  int FindPath(const _vec3& from, const _vec3& to) {
    // Engine points go to Recast axes the same way GatherTriangles converts the rooms.
    const float start[3] = {from.x, from.z, -from.y}, end[3] = {to.x, to.z, -to.y};
    // Half extents of the nearest-polygon search; 5 is along Recast's y, the engine's vertical, so
    // a point at height 0 still finds its floor.
    const float extents[3] = {0.5f, 5.0f, 0.5f};
    dtPolyRef start_ref = 0, end_ref = 0;
    float start_on[3], end_on[3];
    query->findNearestPoly(start, extents, &filter, &start_ref, start_on);
    query->findNearestPoly(end, extents, &filter, &end_ref, end_on);
    // 0 is returned when either point has no polygon within the extents.
    if (!start_ref || !end_ref) return 0;
    dtPolyRef polys[512];
    int count = 0;
    // Up to 512 polygons; a shorter partial path can come back when the goal is not reached.
    query->findPath(start_ref, end_ref, start_on, end_on, &filter, polys, &count, 512);
    if (count == 0) return 0;
    float straight[256 * 3];
    int straight_count = 0;
    // The straight path is capped at 256 points; its count is what callers test against 0.
    query->findStraightPath(start_on, end_on, polys, count, straight, nullptr, nullptr, &straight_count, 256);
    return straight_count;
  }
};

DetourPeer& GetPeer() {
  static DetourPeer peer;
  return peer;
}

// Each iteration rebuilds the whole navigation mesh from the same rooms; the counters describe the
// last build.
void BM_UpdateNavigationMesh_RoomGrid(benchmark::State& state) {
  GetScene();
  for (auto _ : state) room_graph.UpdateNavigationMesh();
  state.counters["rooms"] = room_graph.CountRooms();
  state.counters["polygons"] = GetNavMeshPolygonArrayCount();
  state.counters["vertices"] = GetNavMeshVertexArrayCount();
}
BENCHMARK(BM_UpdateNavigationMesh_RoomGrid)->Unit(benchmark::kMillisecond);

void BM_NavFindPath_CornerToCorner(benchmark::State& state) {
  const Pair pair = GetScene().corners;
  size_t points = 0;
  for (auto _ : state) {
    // NavFindPath returns null when there is no path; the unique_ptr deletes any returned path
    // each iteration.
    std::unique_ptr<_nav_path> path(NavFindPath(pair.from, pair.to));
    points = path ? path->points.count : 0;
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = points;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NavFindPath_CornerToCorner)->Unit(benchmark::kMicrosecond);

void BM_NavFindPath_RandomPairs(benchmark::State& state) {
  const std::vector<Pair>& pairs = GetScene().random_pairs;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    // Cycles through the 256 pairs so successive iterations query different routes.
    const Pair& pair = pairs[i++ % pairs.size()];
    std::unique_ptr<_nav_path> path(NavFindPath(pair.from, pair.to));
    found += path != nullptr;
  }
  // The share of queries that found a path, between 0 and 1.
  state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NavFindPath_RandomPairs)->Unit(benchmark::kMicrosecond);

void BM_NavRandomWalkPath(benchmark::State& state) {
  const std::vector<Pair>& pairs = GetScene().random_pairs;
  size_t i = 0;
  for (auto _ : state) {
    // A walk from each pair's start point; the end points are not used.
    std::unique_ptr<_nav_path> path(NavRandomWalkPath(pairs[i++ % pairs.size()].from));
    benchmark::DoNotOptimize(path.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NavRandomWalkPath)->Unit(benchmark::kMicrosecond);

void BM_DetourFindPath_CornerToCorner(benchmark::State& state) {
  DetourPeer& peer = GetPeer();
  const Pair pair = GetScene().corners;
  int points = 0;
  for (auto _ : state) {
    points = peer.FindPath(pair.from, pair.to);
    benchmark::DoNotOptimize(points);
  }
  state.counters["points"] = points;
  // Polygon count of the Detour mesh, to set beside the engine's polygons counter.
  state.counters["polygons"] = peer.polygons;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetourFindPath_CornerToCorner)->Unit(benchmark::kMicrosecond);

void BM_DetourFindPath_RandomPairs(benchmark::State& state) {
  DetourPeer& peer = GetPeer();
  const std::vector<Pair>& pairs = GetScene().random_pairs;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const Pair& pair = pairs[i++ % pairs.size()];
    // A path counts as found when the straight path has at least one point.
    found += peer.FindPath(pair.from, pair.to) > 0;
  }
  state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetourFindPath_RandomPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
