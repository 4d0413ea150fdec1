// lua_session - times a game session typed as Lua lines, as the console would run them.
//
//   lua_session [-frames N] [-size S] [-oa] file.lua...
//       (under Xvfb: xvfb-run -a build/tools/lua_session -oa tools/cases/crowd.lua) runs each
//       line of each file as one console chunk in a facade over a copy of gamedata/, prints the
//       lines that took 0.1 s or more, then N frames (default 20) of Simulate(0.05) and Render
//       at S x S pixels (default 64), then one more console line. Prints the time of the lines
//       and of each frame, the frames' total, the warning and error lines of the log and the peak
//       resident memory. -oa links the OpenArena data (unpacked for the tests) in as data://oa/,
//       where the README's players find it.
//       A line "--frames" runs the frames there and the lines after it run after them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/engine.h"
#include "support/harness.h"
#include "support/openarena_data.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Usage() {
  std::fprintf(stderr, "usage: lua_session [-frames N] [-size S] [-oa] file.lua...\n");
  return 2;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void RunFrames(tamberSDK& engine, int count) {
  const auto frames = std::chrono::steady_clock::now();
  for (int frame = 0; frame < count; ++frame) {
    const auto start = std::chrono::steady_clock::now();
    engine.Simulate(0.05f);
    engine.Render();
    std::printf("frame %d %.3f s\n", frame, Seconds(start));
    std::fflush(stdout);
  }
  std::printf("%d frames %.3f s\n", count, Seconds(frames));
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 20;
  int size = 64;
  bool oa = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-frames") == 0 && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-size") == 0 && i + 1 < argc) {
      size = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "-oa") == 0) {
      oa = true;
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty() || frames < 0 || size < 1) return Usage();

  tamberSDK& engine = tamber_test::Engine();
  engine.Resize(size, size, size, size);
  if (oa) {
    const std::string folder = tamber_test::OpenArenaFolder();
    if (folder.empty()) return 1;
    std::error_code ec;
    std::filesystem::create_directory_symlink(folder, tamber_test::DataRoot() + "oa", ec);
  }
  tamber_test::LogCapture log;
  const auto session = std::chrono::steady_clock::now();
  bool framed = false;
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "lua_session: cannot read %s\n", file.c_str());
      return 1;
    }
    std::string line;
    const auto lines = std::chrono::steady_clock::now();
    while (std::getline(in, line)) {
      if (line == "--frames") {
        RunFrames(engine, frames);
        framed = true;
        continue;
      }
      if (line.empty() || line.rfind("--", 0) == 0) continue;
      const auto start = std::chrono::steady_clock::now();
      const std::string result = tamber_test::Lua(line);
      const double took = Seconds(start);
      if (took >= 0.1) std::printf("line %.3f s: %.60s\n", took, line.c_str());
      if (!result.empty()) std::printf("result: %.200s\n", result.c_str());
    }
    std::printf("lines of %s %.3f s\n", file.c_str(), Seconds(lines));
  }
  if (!framed) RunFrames(engine, frames);
  const auto next = std::chrono::steady_clock::now();
  const std::string answer = tamber_test::Lua("return 6 * 7");
  std::printf("next line: %s (%.3f s)\n", answer.c_str(), Seconds(next));
  std::printf("session %.3f s\n", Seconds(session));
  size_t shown = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("!warning") == std::string::npos && line.find("!error") == std::string::npos) continue;
    if (++shown > 20) continue;
    std::printf("log: %s%s", line.c_str(), !line.empty() && line.back() == '\n' ? "" : "\n");
  }
  if (shown > 20) std::printf("log: %zu more fault lines\n", shown - 20);
  std::printf("peak resident %.1f MB\n", PeakMegabytes());
  return 0;
}
