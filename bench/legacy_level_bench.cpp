// Tomb Raider level reading, page expansion and import on a written level of 200 rooms of 300
// faces, 16 pages, 100 meshes and 50 static meshes (no such level is packaged).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/legacy_level.h"
#include "import/legacy_level_import.h"
#include "import/legacy_level_writer.cpp"
#include "support/engine.h"
#include "world/room_graph.h"

namespace {

namespace lw = legacy_writer;

lw::Level LargeLevel() {
  lw::Level level;
  // 16 pages of 65,536 bytes each, filled with the pattern i * 7 + p so every page differs.
  level.pages.assign(16, std::vector<uint8_t>(65536));
  for (size_t p = 0; p < 16; ++p)
    for (size_t i = 0; i < 65536; ++i) level.pages[p][i] = uint8_t(i * 7 + p);
  // Each channel stays in 0..63.
  for (int i = 0; i < 256; ++i) level.palette[size_t(i)] = {uint8_t(i % 64), uint8_t(i / 4), uint8_t(63 - i % 64)};
  for (uint16_t p = 0; p < 16; ++p) {
    // Two textures per page make 32 object textures, which is why face textures below are taken
    // modulo 32.
    level.object_textures.push_back(lw::FullPageTexture(p, 0));
    level.object_textures.push_back(lw::FullPageTexture(p, 1));
  }
  // 16 x 11 vertices: 150 quads and 150 triangles over a bumpy floor.
  for (int r = 0; r < 200; ++r) {
    lw::Room room;
    // Rooms form a 20 x 10 grid: 16,384 = 16 sectors * 1,024 across and 11,264 = 11 * 1,024 deep.
    room.x = (r % 20) * 16384;
    room.z = (r / 20) * 11264;
    room.y_bottom = 0;
    room.y_top = -2048;
    room.sectors_x = 16;
    room.sectors_z = 11;
    for (int z = 0; z < 11; ++z)
      for (int x = 0; x < 16; ++x)
        room.vertices.push_back({int16_t(x * 1024), int16_t(-((x * 37 + z * 91) % 256)), int16_t(z * 1024), 0});
    for (int z = 0; z < 10; ++z) {
      for (int x = 0; x < 15; ++x) {
        // In rows of 16 vertices, d = a + 16 is the vertex below a and c = a + 17 is diagonal; 15
        // * 10 gives 150 quads and 150 triangles.
        const uint16_t a = uint16_t(z * 16 + x), b = uint16_t(a + 1), c = uint16_t(a + 17), d = uint16_t(a + 16);
        const uint16_t texture = uint16_t((x + z + r) % 32);
        room.rectangles.push_back({{a, b, c, d}, texture});
        room.triangles.push_back({{a, c, b}, uint16_t((texture + 1) % 32)});
      }
    }
    // Every fourth room gets one static, 50 in all, with ids 0..49 matching the 50 static_meshes
    // entries.
    if (r % 4 == 0) room.statics.push_back({room.x + 2048, -512, room.z + 2048, 8192, 0, uint16_t(r / 4)});
    // Each room links to the next except the last of every row of 20; the portal spans the room's
    // x = 16,384 side, from 0 to -2,048 in height.
    if (r % 20 != 19) {
      room.portals.push_back({uint16_t(r + 1), {-1, 0, 0}, {{{16384, 0, 0}, {16384, -2048, 0},
                                                             {16384, -2048, 11264}, {16384, 0, 11264}}}});
    }
    level.rooms.push_back(room);
  }
  for (int m = 0; m < 100; ++m) {
    lw::Mesh mesh;
    mesh.centre = {0, -128, 0};
    const int16_t s = int16_t(64 + m);
    for (int i = 0; i < 8; ++i)
      mesh.vertices.push_back({int16_t(i & 1 ? s : -s), int16_t(i & 2 ? -2 * s : 0), int16_t(i & 4 ? s : -s)});
    const uint16_t t = uint16_t(m % 32);
    mesh.textured_rectangles = {{{0, 1, 5, 4}, t}, {{2, 6, 7, 3}, t}, {{0, 2, 3, 1}, t}, {{4, 5, 7, 6}, t}};
    mesh.coloured_triangles = {{{0, 4, 6}, t}, {{0, 6, 2}, t}, {{1, 3, 7}, t}, {{1, 7, 5}, t}};
    mesh.lights.assign(8, 100);
    level.meshes.push_back(mesh);
  }
  for (uint16_t i = 0; i < 50; ++i) level.static_meshes.push_back({i, uint16_t(i * 2)});
  return level;
}

const std::vector<uint8_t>& LevelBytes() {
  // Written once and kept for the byte counts in BM_LegacyLevelLoad.
  static const std::vector<uint8_t> bytes = lw::Write(LargeLevel(), 1).bytes;
  return bytes;
}

std::string LevelPath() {
  static const std::string path = [] {
    // The engine is set up before DataRoot is used; the file is written once, on first call.
    tamber_test::Engine();
    std::filesystem::create_directories(tamber_test::DataRoot() + "legacy");
    std::ofstream(tamber_test::DataRoot() + "legacy/large.phd", std::ios::binary)
        .write(reinterpret_cast<const char*>(LevelBytes().data()), std::streamsize(LevelBytes().size()));
    return std::string("data://legacy/large.phd");
  }();
  return path;
}

void BM_LegacyLevelLoad(benchmark::State& state) {
  const std::string path = LevelPath();
  for (auto _ : state) {
    _legacy_level level;
    benchmark::DoNotOptimize(level.Load(path.c_str(), 1));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(LevelBytes().size()));
}
BENCHMARK(BM_LegacyLevelLoad)->Unit(benchmark::kMillisecond);

void BM_LegacyLevelBuildTexturePages(benchmark::State& state) {
  // Loaded once outside the loop, so only BuildTexturePages is timed.
  _legacy_level level;
  level.Load(LevelPath().c_str(), 1);
  for (auto _ : state) {
    level.BuildTexturePages();
    benchmark::DoNotOptimize(level.pages32.data());
  }
}
BENCHMARK(BM_LegacyLevelBuildTexturePages)->Unit(benchmark::kMillisecond);

// The first import writes the page images; the timed ones load them.
void BM_ImportLegacyLevel(benchmark::State& state) {
  const std::string path = LevelPath();
  // Untimed warm-up import; per the comment above, this first import writes the page images.
  ImportLegacyLevel(room_graph, "legacy_warm_%u", path.c_str(), 1);
  int run = 0;
  for (auto _ : state) {
    // A new name format each run, so the names of each import's objects do not collide with
    // earlier ones.
    const std::string format = "legacy_bench" + std::to_string(run++) + "_%u";
    ImportLegacyLevel(room_graph, format.c_str(), path.c_str(), 1);
    state.PauseTiming();
    std::vector<_room_graph_node*> made;
    // Rooms are collected first so the walk does not run over rooms while they are being deleted;
    // every room in the graph goes, including the warm-up's.
    for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r)) made.push_back(r);
    for (_room_graph_node* r : made) room_graph.DeleteRoom(r);
    state.ResumeTiming();
  }
}
// Fixed at three iterations.
BENCHMARK(BM_ImportLegacyLevel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
