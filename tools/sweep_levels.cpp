// sweep_levels [scale] - loads the 72 OpenArena maps one after another in one engine (under
// Xvfb: xvfb-run -a build/tools/sweep_levels) and prints, per map, the movers its entities ask
// for, the movers standing after the load, the actors left over from the map before, and the
// "is taken" and "out of clusters" lines. Exits 1 when a map lacks a mover or keeps another
// map's actors. TAMBER_TEST_DATA_CACHE names the unpacked OpenArena data, as for the tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/stream.h"
#include "gameplay/actor.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"
#include "world/bsp_entities.h"
#include "world/bsp_file.h"
#include "world/room_graph.h"

namespace {

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Entities that make a mover: the spawner's classes, with a model naming a submodel with surfaces.
uint32_t ExpectedMovers(const std::string& file) {
  _stream stream(("file://" + file).c_str(), IO_READ);
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return 0;
  _bsp_entity_list entities;
  float grid[3] = {64.0f, 64.0f, 128.0f};
  ParseBSPEntities(entities, reader.entity_text, grid);
  uint32_t count = 0;
  for (_bsp_entity* e = entities.First(); e; e = entities.Next(e)) {
    const char* c = e->ValueForKey("classname");
    if (Contains(c, "NPC")) continue;
    if (!Contains(c, "func_door") && !Contains(c, "func_usable") && !Contains(c, "func_static") &&
        !Contains(c, "func_breakable"))
      continue;
    const char* model = e->ValueForKey("model");
    const long m = *model ? std::strtol(model + 1, nullptr, 10) : 0;
    if (m >= 1 && static_cast<uint32_t>(m) < reader.models.count && reader.models[static_cast<uint32_t>(m)].surface_count > 0)
      ++count;
  }
  FreeBSPEntities(entities);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const float scale = argc > 1 ? std::strtof(argv[1], nullptr) : 1.0f / 32.0f;
  tamber_test::Engine();
  const std::string oa = tamber_test::OpenArenaFolder();
  if (oa.empty()) return 2;
  const std::string link = tamber_test::DataRoot() + "oa";
  std::error_code ignored;
  if (!std::filesystem::exists(link)) std::filesystem::create_directory_symlink(oa, link, ignored);
  std::vector<std::string> maps;
  for (const auto& e : std::filesystem::directory_iterator(oa + "maps"))
    if (e.path().extension() == ".bsp") maps.push_back(e.path().stem().string());
  std::sort(maps.begin(), maps.end());

  // A player and a script's actor, which every load must keep.
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  _actor3* kept = NewActor(ACTOR_OBJECT, "sweep_script_actor");
  std::printf("%-16s %7s %7s %9s %6s %9s %8s\n", "map", "movers", "made", "leftover", "taken", "clusters", "load_ms");
  uint32_t total_expected = 0, total_made = 0, total_taken = 0, total_leftover = 0, missing_maps = 0;
  double total_ms = 0.0;
  for (const std::string& map : maps) {
    // A frame between loads: actors born in it (unsigned 8) are this load's.
    tamber_test::Engine().Simulate(0.0f);
    tamber_test::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    room_graph.LoadBSP(("data://oa/maps/" + map + ".bsp").c_str(), scale);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const uint32_t expected = ExpectedMovers(oa + "maps/" + map + ".bsp");
    uint32_t made = 0, leftover = 0;
    for (_actor3* a = actor_list.First(); a; a = actor_list.Next(a)) {
      if (!a->spawned_by_level) continue;
      if (a->uints[8] != frame_clock.frame) {
        ++leftover;
      } else if (std::strncmp(a->name.text, "BSP_door_", 9) == 0) {
        ++made;
      }
    }
    const size_t taken = log.Count("is taken");
    std::string clusters = "-";
    for (const std::string& line : log.Lines())
      if (line.find("out of clusters") != std::string::npos) {
        const size_t colon = line.find(": ", line.find("clusters"));
        clusters = line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2);
      }
    std::printf("%-16s %7u %7u %9u %6zu %9s %8.0f\n", map.c_str(), expected, made, leftover, taken, clusters.c_str(), ms);
    total_expected += expected;
    total_made += made;
    total_taken += static_cast<uint32_t>(taken);
    total_leftover += leftover;
    total_ms += ms;
    if (made != expected) ++missing_maps;
  }
  const bool kept_both = FindClassByName("en") == en && FindClassByName("sweep_script_actor") == kept;
  std::printf("%zu maps: %u movers asked for, %u made, %u maps short, %u leftover actors, %u \"is taken\" lines, "
              "%.1f s of loading; en and the script's actor %s\n",
              maps.size(), total_expected, total_made, missing_maps, total_leftover, total_taken, total_ms / 1000.0,
              kept_both ? "kept" : "LOST");
  return missing_maps == 0 && total_leftover == 0 && total_taken == 0 && kept_both ? 0 : 1;
}
