// doors_level write <count> <file> - writes a level of <count> doors standing at one spot over a
// floor, the player start among them (tamber_test::DoorsAtOneSpot); with DOORS_LEVEL_COBWEBS=<n>
// also n cobwebs hanging at one spot beside them.
// doors_level spread <doors> <side> <file> - writes a level of side x side leaves over a square
// 120,000 units wide (a balanced tree of axis-aligned splits, each leaf its own cluster, no
// visibility data) and <doors> func_doors without brushes whose one face (a surface of its own
// over the quad's shared vertices) spans the whole square; the player start stands in its middle. With 1,023 doors and
// side 146 it is the 2 MB level of tools/cases/doors_over_leaves.sh.
// doors_level run <level path> - in one engine (under Xvfb: xvfb-run -a build/tools/doors_level
// run ...): the player's lines of the README ("en" with its capsule), LoadBSP of the path at
// scale 0.03125, "en" steered and in focus, then five frames of Simulate(0.05) and Render, each
// with its processor time, and one console line answered. Measure its peak memory with
// /usr/bin/time -v; compare a level of doors with "data://oa/maps/oa_dm1.bsp"
// (TAMBER_TEST_DATA_CACHE names the unpacked OpenArena data, as for the tests).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/bsp_entity_level.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "world/physics.h"

namespace {

double ProcessorSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int Run(const std::string& path) {
  tamber_test::Engine();
  const std::string oa = tamber_test::OpenArenaFolder();
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!oa.empty() && !std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  tamber_test::Lua(
      "en = CreateActor(\"humanoid\", \"en\") body = SearchClass(\"en#null_shape\") SetShapeType(body, \"capsule\") "
      "SetShapeSize(body, 0.46875, 0.46875, 0.8125)");
  double start = ProcessorSeconds();
  {
    tamber_test::LogCapture log;
    tamber_test::Lua("LoadBSP(\"" + path + "\", 0.03125) SetUserControlledActor(en) SetActorInFocus(en)");
    std::printf("load %.3f s\n", ProcessorSeconds() - start);
    // Errors and warnings of the load.
    for (const std::string& line : log.Lines())
      if (line.rfind("!", 0) == 0) std::printf("  %s", line.c_str());
  }
  for (int frame = 0; frame < 5; ++frame) {
    start = ProcessorSeconds();
    tamber_test::Engine().Simulate(0.05f);
    tamber_test::Engine().Render();
    std::printf("frame %d %.3f s, %llu pairs of bodies\n", frame, ProcessorSeconds() - start,
                static_cast<unsigned long long>(physics_work.body_pairs));
    std::fflush(stdout);
  }
  std::printf("en at %s\n", tamber_test::Lua("return GetActorPosition(en, 0), GetActorPosition(en, 1), "
                                              "GetActorPosition(en, 2)").c_str());
  std::printf("console: %s\n", tamber_test::Lua("return 6 * 7").c_str());
  return 0;
}

constexpr float kSquare = 120000.0f;

// Appends the subtree over the columns [x0, x1) and rows [y0, y1) of the leaf grid; returns its
// child index (a node, or -1 - leaf). Planes are shared: one per split line.
int32_t BuildSpreadTree(tamber_test::BspDescription& level, int32_t side, int32_t x0, int32_t x1, int32_t y0,
                        int32_t y1) {
  const float cell = kSquare / static_cast<float>(side);
  auto at = [&](int32_t i) { return static_cast<int32_t>(-kSquare / 2 + cell * static_cast<float>(i)); };
  if (x1 - x0 == 1 && y1 - y0 == 1) {
    const int32_t leaf = static_cast<int32_t>(level.leaves.size());
    level.leaves.push_back({leaf, 0, {at(x0), at(y0), -64}, {at(x1), at(y1), 1024}, 0, 0, 0, 0});
    return -1 - leaf;
  }
  const bool split_x = x1 - x0 >= y1 - y0;
  const int32_t middle = split_x ? (x0 + x1) / 2 : (y0 + y1) / 2;
  // Plane 1 + i: x = at(i); plane side + i: y = at(i).
  const int32_t plane = split_x ? middle : side + middle;
  const int32_t node = static_cast<int32_t>(level.nodes.size());
  level.nodes.push_back({plane, {0, 0}, {at(x0), at(y0), -64}, {at(x1), at(y1), 1024}});
  // The front child holds the greater coordinates.
  const int32_t front = split_x ? BuildSpreadTree(level, side, middle, x1, y0, y1)
                                : BuildSpreadTree(level, side, x0, x1, middle, y1);
  const int32_t back = split_x ? BuildSpreadTree(level, side, x0, middle, y0, y1)
                               : BuildSpreadTree(level, side, x0, x1, y0, middle);
  level.nodes[static_cast<size_t>(node)].children[0] = front;
  level.nodes[static_cast<size_t>(node)].children[1] = back;
  return node;
}

tamber_test::BspDescription DoorsOverLeaves(uint32_t doors, int32_t side) {
  tamber_test::BspDescription level;
  level.shaders = {tamber_test::ShaderRecord("textures/base/floor", kBspShaderContentSolid)};
  const float cell = kSquare / static_cast<float>(side);
  level.planes.push_back({{0, 0, 1}, 0});  // plane 0 is unused: split i stands at plane i
  for (int32_t i = 1; i < side; ++i) level.planes.push_back({{1, 0, 0}, -kSquare / 2 + cell * static_cast<float>(i)});
  level.planes.push_back({{0, 0, 1}, 0});
  for (int32_t i = 1; i < side; ++i) level.planes.push_back({{0, 1, 0}, -kSquare / 2 + cell * static_cast<float>(i)});
  BuildSpreadTree(level, side, 0, side, 0, side);
  // The quad every door shows: the whole square at height 0.
  for (int c = 0; c < 4; ++c) {
    tamber_test::BspVertex v;
    v.position = {(c == 1 || c == 2) ? kSquare / 2 : -kSquare / 2, c >= 2 ? kSquare / 2 : -kSquare / 2, 0.0f};
    level.vertices.push_back(v);
  }
  for (int32_t i : {0, 1, 2, 0, 2, 3}) level.indices.push_back(i);
  const float half = kSquare / 2;
  level.models.push_back({{-half, -half, -64}, {half, half, 1024}, 0, 0, 0, 0});
  std::string entities = tamber_test::Entity({{"classname", "worldspawn"}});
  for (uint32_t d = 0; d < doors; ++d) {
    // Each door its own surface record over the shared vertices and indices.
    tamber_test::BspSurface quad;
    quad.vertex_count = 4;
    quad.index_count = 6;
    level.surfaces.push_back(quad);
    level.models.push_back({{-half, -half, 0}, {half, half, 0}, static_cast<int32_t>(d), 1, 0, 0});
    entities += tamber_test::Entity({{"classname", "func_door"}, {"model", "*" + std::to_string(d + 1)}});
  }
  level.entities = entities + tamber_test::Entity({{"classname", "info_player_start"}, {"origin", "0 0 40"}});
  level.visibility = false;
  level.cluster_count = side * side;
  return level;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "spread") == 0) {
    const long doors = std::strtol(argv[2], nullptr, 10), side = std::strtol(argv[3], nullptr, 10);
    if (doors < 1 || doors > 100000 || side < 1 || side > 1024) {
      std::fprintf(stderr, "doors_level: doors from 1 to 100000, side from 1 to 1024\n");
      return 2;
    }
    std::ofstream(argv[4], std::ios::binary)
        << tamber_test::WriteIBSP(DoorsOverLeaves(static_cast<uint32_t>(doors), static_cast<int32_t>(side)));
    return 0;
  }
  if (argc != 4 || std::strcmp(argv[1], "write") != 0) {
    std::fprintf(stderr,
                 "usage: doors_level write <count> <file> | doors_level spread <doors> <side> <file> | "
                 "doors_level run <level path>\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count < 1 || count > 100000) {
    std::fprintf(stderr, "doors_level: count from 1 to 100000\n");
    return 2;
  }
  tamber_test::BspDescription level = tamber_test::DoorsAtOneSpot(static_cast<uint32_t>(count));
  // That many cobwebs hanging at one spot beside the doors.
  if (const char* cobwebs = std::getenv("DOORS_LEVEL_COBWEBS"))
    for (long c = std::strtol(cobwebs, nullptr, 10); c > 0; --c) tamber_test::AddCobweb(level);
  std::ofstream(argv[3], std::ios::binary) << tamber_test::WriteIBSP(level);
  return 0;
}
