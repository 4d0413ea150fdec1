// mirror_level - the crafted level of many portal faces and a session over it.
//
//   mirror_level write <folder> <faces> [spread]
//       writes folder/maps/mirrors.bsp and folder/scripts/mirrors.shader: <faces> portal faces
//       in one leaf without visibility data, all naming one quad ahead of the player start, or,
//       with "spread", each a quad on a plane of its own. Copy the folder to gamedata/hostile to
//       load it as data://hostile/maps/mirrors.bsp (scale 1).
//   mirror_level session <faces> [spread]
//       (under Xvfb: xvfb-run -a build/tools/mirror_level session 10900) the README's player
//       lines with that level (faces 0: oa_dm1 at 0.03125, its start line too) in a 64 x 64
//       frame, then five frames of Simulate(0.05) and Render, and one more console line. Prints
//       the load and frame times, the mirror views computed and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/engine.h"
#include "support/harness.h"
#include "support/mirror_level.h"
#include "world/room_graph.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Usage() {
  std::fprintf(stderr, "usage: mirror_level write <folder> <faces> [spread] | session <faces> [spread]\n");
  return 2;
}

int Session(uint32_t faces, bool spread) {
  tamberSDK& engine = tamber_test::Engine();
  engine.Resize(64, 64, 64, 64);
  std::string level = "data://oa/maps/oa_dm1.bsp\", 0.03125";
  // The tests' data root leaves out the OpenArena data the README unpacks: it is linked in.
  std::error_code ec;
  std::filesystem::create_directory_symlink(tamber_test::SourceDir() + "/gamedata/oa", tamber_test::DataRoot() + "oa", ec);
  tamber_test::LogCapture log;
  if (faces > 0) {
    if (!tamber_test::WriteMirrorLevel(tamber_test::DataRoot() + "hostile", faces, !spread, false)) return 1;
    level = "data://hostile/maps/mirrors.bsp\", 1";
  }
  tamber_test::Lua("en = CreateActor(\"humanoid\", \"en\")");
  tamber_test::Lua("body = SearchClass(\"en#null_shape\")");
  tamber_test::Lua("SetShapeType(body, \"capsule\")");
  tamber_test::Lua("SetShapeSize(body, 0.46875, 0.46875, 0.8125)");
  const auto load = std::chrono::steady_clock::now();
  tamber_test::Lua("LoadBSP(\"" + level + ")");
  std::printf("load %.3f s\n", Seconds(load));
  tamber_test::Lua("SetUserControlledActor(en) SetActorInFocus(en)");
  tamber_test::Lua("SetGlobalParameterf(20, 0, 0, 0.375)");
  tamber_test::Lua("DeleteRoom(SearchClass(\"empty\"))");
  if (faces == 0) tamber_test::Lua("SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)");
  const auto frames = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 5; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    const uint64_t views = mirror_views_computed;
    engine.Simulate(0.05f);
    engine.Render();
    std::printf("frame %d %.3f s, mirror views %llu\n", frame, Seconds(start),
                static_cast<unsigned long long>(mirror_views_computed - views));
  }
  std::printf("five frames %.3f s\n", Seconds(frames));
  std::printf("next line: %s\n", tamber_test::Lua("return 6 * 7").c_str());
  size_t shown = 0;
  for (const std::string& line : log.Lines())
    if (line.find('!') != std::string::npos && ++shown <= 20) std::printf("log: %s", line.c_str());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const bool spread = argc > 3 && std::strcmp(argv[argc - 1], "spread") == 0;
  if (std::strcmp(argv[1], "write") == 0 && argc >= 4) {
    const long faces = std::strtol(argv[3], nullptr, 10);
    if (faces < 1 || faces > 1000000) return Usage();
    return tamber_test::WriteMirrorLevel(argv[2], static_cast<uint32_t>(faces), !spread, false) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "session") == 0) {
    const long faces = std::strtol(argv[2], nullptr, 10);
    if (faces < 0 || faces > 1000000) return Usage();
    return Session(static_cast<uint32_t>(faces), spread);
  }
  return Usage();
}
