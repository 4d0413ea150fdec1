// doors_level write <count> <file> - writes a level of <count> doors standing at one spot over a
// floor, the player start among them (tamber_test::DoorsAtOneSpot); with DOORS_LEVEL_COBWEBS=<n>
// also n cobwebs hanging at one spot beside them.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
  if (argc != 4 || std::strcmp(argv[1], "write") != 0) {
    std::fprintf(stderr, "usage: doors_level write <count> <file> | doors_level run <level path>\n");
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
