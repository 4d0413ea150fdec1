// growth [--list] [--only TEXT] [--kind TEXT] [--singles] [--slow SECONDS] [--max-bytes N] [--show-log N]
//        [--show-view] [TEXT]
//
// A TEXT without an option is --only TEXT; a --kind TEXT that starts with "=" takes only the
// series whose kinds are exactly the rest.
//
// Runs every registered case (or those whose name or kinds contain TEXT), one kind at a time and
// then each pair of kinds together, at 1x, 2x, 4x and 8x (some cases on to 16x), and prints per step the input's bytes,
// the processor time of the process (the least of a few runs when runs are short; other programs
// on the machine do not change it), the peak memory above what the process
// held before, the log lines written, and the ratio of each doubling (t: time, m: memory; divided
// by how much more than twice the input grew, where it did). A time or memory step above 2.5x is
// marked FAULT; the exit status is 1 when any step is.
//
// Frame cases (names "frames/..."; run only them with --only frames/) load each step's input
// untimed, with the player's actor made and steered there, and give the time and peak memory of
// one frame (Simulate and Render) over it, and in brackets the share of the thread that calls
// them (the GL driver rasterises on threads of its own). --show-view prints, for each load, where the player
// stands and what its view holds.
//
// Engine cases need a display: run it as
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/tools/growth/growth
#include "growth.h"

#include <GL/glew.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/class_registry.h"
#include "engine/render.h"
#include "engine/tamber_sdk.h"
#include "gameplay/actor.h"
#include "scene/render_list.h"
#include "support/engine.h"
#include "support/imported_models.h"
#include "support/harness.h"

namespace growth {

namespace {

std::vector<_case>& Cases() {
  static std::vector<_case> cases;
  return cases;
}

constexpr double kFaultRatio = 2.5;
// Steps below these are within the noise of a run: their ratio is shown but not judged.
constexpr double kJudgedSeconds = 0.01;
constexpr double kJudgedBytes = 4.0 * 1024 * 1024;

struct _options {
  bool list = false;
  bool singles_only = false;
  std::string only;
  std::string kind;  // only series whose kinds contain this
  double slow_seconds = 20.0;
  uint64_t max_bytes = 8u << 20;
  size_t show_log = 0;  // log lines of each series' largest run to print
  bool show_view = false;  // frame cases print what each load's view holds
};

bool show_view = false;

struct _sample {
  uint64_t bytes = 0;
  double seconds = 0;
  double own_seconds = 0;  // frame cases: the calling thread's share (the driver draws on threads of its own)
  double peak = 0;  // bytes above the resident size before the run
  size_t lines = 0;
  std::vector<std::string> log;  // the first lines, when asked for
  bool skipped = false;
};

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  return 0;
}

// The kernel's high-water mark of resident memory, brought down to what is resident now.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A run that never ends would hang the whole tool: past this it says which and stops.
std::atomic<const char*> running_case{nullptr};
std::atomic<int64_t> run_deadline{0};

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StartWatchdog(double hard_seconds) {
  std::thread([hard_seconds] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const int64_t deadline = run_deadline.load();
      if (deadline && NowMilliseconds() > deadline) {
        std::fprintf(stdout, "\n%s: one run (or the work around it) took more than %.0f s: FAULT (stopped)\n", running_case.load(),
                     hard_seconds);
        std::fflush(stdout);
        _exit(1);
      }
    }
  }).detach();
}

// The process's processor time: other programs on the machine do not change it.
double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t;
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kFramesPerRun = 2;

_sample Measure(const _case& c, const std::string& input, double hard_seconds, const std::string& label,
                size_t keep_lines) {
  _sample s;
  s.bytes = input.size();
  auto arm = [&] { run_deadline = NowMilliseconds() + int64_t(hard_seconds * 1000); };
  running_case = label.c_str();
  // A frame case loads once and times its frames over that load.
  if (c.frames && c.prepare) {
    arm();
    c.prepare(input);
  }
  // Short runs are repeated and the least time kept; the peak is that of the first run (of a frame
  // case the least).
  double best = 1e300, best_own = 1e300;
  double total = 0;
  for (int run = 0; run < 20; ++run) {
    tamber_test::LogCapture capture;
    arm();
    if (!c.frames && c.prepare) c.prepare(input);
    if (c.frames && c.again) c.again();
    capture.Clear();
    ResetPeak();
    const long before = StatusKilobytes("VmRSS:");
    arm();
    const double start = CpuSeconds(), own_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    c.run(input);
    const double seconds = CpuSeconds() - start;
    best_own = std::min(best_own, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own_start);
    run_deadline = 0;
    // A frame case's peak is its least over the runs, as its time is: what every frame needs, not
    // what a driver's one-time growth took in one of them.
    const double peak = double(StatusKilobytes("VmHWM:") - before) * 1024.0;
    if (c.frames && run > 0) s.peak = std::min(s.peak, peak);
    if (run == 0) {
      s.peak = peak;
      s.lines = capture.Lines().size();
      for (size_t i = 0; i < s.lines && i < keep_lines; ++i) s.log.push_back(capture.Lines()[i]);
    }
    if (!c.frames && c.finish) {
      arm();
      c.finish(input);
      run_deadline = 0;
    }
    best = std::min(best, seconds);
    total += seconds;
    if (total > 0.3 && run >= 2) break;
  }
  if (c.frames && c.finish) {
    arm();
    c.finish(input);
    run_deadline = 0;
  }
  // A frame case's run is kFramesPerRun frames: its figure is one frame's.
  s.seconds = c.frames ? best / kFramesPerRun : best;
  s.own_seconds = c.frames ? best_own / kFramesPerRun : 0.0;
  return s;
}

std::string Bytes(double b) {
  char text[32];
  if (b < 0) b = 0;
  if (b < 1024) std::snprintf(text, sizeof text, "%.0fB", b);
  else if (b < 1024 * 1024) std::snprintf(text, sizeof text, "%.0fK", b / 1024);
  else std::snprintf(text, sizeof text, "%.1fM", b / (1024 * 1024));
  return text;
}

std::string Seconds(double s) {
  char text[32];
  if (s < 1) std::snprintf(text, sizeof text, "%.2fms", s * 1000);
  else std::snprintf(text, sizeof text, "%.2fs", s);
  return text;
}

// Prints one series and returns its faults.
int Series(const _case& c, const std::vector<size_t>& grown, const _options& options) {
  std::string what;
  for (size_t k : grown) what += (what.empty() ? "" : "+") + c.kinds[k];
  const std::string label = c.name + " " + what;
  if (options.kind.empty() ? false
      : options.kind[0] == '=' ? what != options.kind.substr(1)
                               : what.find(options.kind) == std::string::npos)
    return 0;
  std::vector<_sample> samples;
  for (uint32_t scale = 1; scale <= (1u << c.doublings); scale *= 2) {
    _counts counts = c.base;
    for (size_t k : grown) counts[k] = c.base[k] * scale;
    if (!samples.empty() && (samples.back().skipped || samples.back().seconds > options.slow_seconds)) {
      samples.push_back({});
      samples.back().skipped = true;
      continue;
    }
    const std::string input = c.make(counts);
    if (input.size() > options.max_bytes) {
      samples.push_back({});
      samples.back().skipped = true;
      continue;
    }
    const std::string step_label = label + " x" + std::to_string(scale);
    samples.push_back(Measure(c, input, std::max(120.0, options.slow_seconds * 6), step_label, options.show_log));
  }
  int faults = 0;
  std::string row = label;
  row.resize(std::max<size_t>(row.size() + 1, 44), ' ');
  std::string times, peaks, notes;
  for (size_t i = 0; i < samples.size(); ++i) {
    const _sample& s = samples[i];
    if (s.skipped) {
      times += "  -";
      continue;
    }
    times += "  " + Bytes(double(s.bytes)) + " " + Seconds(s.seconds) + (c.frames ? "(" + Seconds(s.own_seconds) + ")" : "") +
             " " + Bytes(s.peak) + " " + std::to_string(s.lines) + "l";
    if (i == 0 || samples[i - 1].skipped) continue;
    const _sample& p = samples[i - 1];
    // An input that more than doubled (a pair whose records multiply, say) may cost that much more.
    const double input_ratio = std::max(1.0, double(s.bytes) / double(std::max<uint64_t>(p.bytes, 1)) / 2);
    const double time_ratio = s.seconds / std::max(p.seconds, 1e-6) / input_ratio;
    const double peak_ratio = s.peak / std::max(p.peak, 1.0) / input_ratio;
    const double own_ratio = s.own_seconds / std::max(p.own_seconds, 1e-6) / input_ratio;
    char ratio[64];
    if (c.frames)
      std::snprintf(ratio, sizeof ratio, " t%.1f(%.1f) m%.1f", time_ratio, own_ratio, peak_ratio);
    else
      std::snprintf(ratio, sizeof ratio, " t%.1f m%.1f", time_ratio, peak_ratio);
    notes += ratio;
    if ((time_ratio > kFaultRatio && s.seconds >= kJudgedSeconds) ||
        (c.frames && own_ratio > kFaultRatio && s.own_seconds >= kJudgedSeconds) ||
        (peak_ratio > kFaultRatio && s.peak >= kJudgedBytes))
      ++faults;
  }
  std::printf("%s%s |%s%s\n", row.c_str(), times.c_str(), notes.c_str(), faults ? "  FAULT" : "");
  for (auto s = samples.rbegin(); s != samples.rend(); ++s) {
    if (s->skipped) continue;
    for (const std::string& line : s->log) std::printf("    | %s%s", line.c_str(), line.empty() || line.back() != '\n' ? "\n" : "");
    break;
  }
  std::fflush(stdout);
  return faults;
}

_options ParseOptions(int argc, char** argv) {
  _options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "growth: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--list") o.list = true;
    else if (a == "--singles") o.singles_only = true;
    else if (a == "--only") o.only = next();
    else if (a == "--kind") o.kind = next();
    else if (a == "--slow") o.slow_seconds = std::atof(next());
    else if (a == "--max-bytes") o.max_bytes = std::strtoull(next(), nullptr, 10);
    else if (a == "--show-log") o.show_log = std::strtoull(next(), nullptr, 10);
    else if (a == "--show-view") o.show_view = true;
    else if (a[0] != '-' && o.only.empty()) o.only = a;
    else {
      std::fprintf(stderr, "usage: growth [--list] [--only TEXT] [--kind TEXT] [--singles] [--slow SECONDS] [--max-bytes N] [--show-log N] [--show-view] [TEXT]\n");
      std::exit(2);
    }
  }
  return o;
}

bool Selected(const _case& c, const std::string& only) {
  if (only.empty() || c.name.find(only) != std::string::npos) return true;
  return false;
}

}  // namespace

void Register(_case c) { Cases().push_back(std::move(c)); }

const std::string& DataRoot() {
  static bool sized = false;
  if (!sized) {
    sized = true;
    tamber_test::Engine().Resize(640, 480, 640, 480);  // frames are simulated and drawn only once sized
  }
  return tamber_test::DataRoot();
}

std::string Lua(const std::string& line) { return tamber_test::Lua(line); }

std::string WriteData(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path path = DataRoot() + relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return "data://" + relative;
}

void RemoveData(const std::string& relative) {
  const std::filesystem::path path = DataRoot() + relative;
  const std::string stem = path.filename().string();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error))
    if (entry.path().filename().string().compare(0, stem.size(), stem) == 0) std::filesystem::remove(entry.path());
}

std::string FolderOfFiles(const std::string& stem, uint32_t count, const std::string& file_stem) {
  const std::string folder = "growth/" + stem + "_" + std::to_string(count) + "/";
  if (!std::filesystem::exists(DataRoot() + folder)) {
    std::filesystem::create_directories(DataRoot() + folder);
    for (uint32_t i = 0; i < count; ++i) WriteData(folder + file_stem + std::to_string(i) + ".txt", "x");
  }
  return folder;
}

std::string EmptyRawMesh(const std::string& name, const std::string& material) {
  auto text = [](const std::string& t) { return Bytes(uint32_t(t.size())) + t; };
  return text(name) + text(material) + std::string{1, 0} + Bytes(uint32_t(0)) + Bytes(uint32_t(0)) +
         Bytes(uint32_t(0)) + Bytes(uint32_t(0)) + std::string(16, '\0');
}

void RunMaterialScriptThroughRawMesh(const std::string& stem, const std::string& script) {
  const std::string name = FreshName(stem, "");
  const std::string material = "data://" + name + "_material";
  std::string text = script;
  text.replace(text.find("MATERIAL"), 8, "'" + material + "'");
  WriteData(name + "_material", text);
  const std::string mesh = WriteData(name + ".raw", EmptyRawMesh("data://" + name + ".raw", material));
  Lua("ImportMesh(\"" + mesh + "\", \"\")");
  tamber_test::ForgetObjectsUnder("data://" + name);
  RemoveData(name + ".raw");
  RemoveData(name + "_material");
}

std::string FreshName(const std::string& stem, const std::string& extension) {
  static uint64_t serial = 0;
  return "growth/" + stem + "_" + std::to_string(++serial) + extension;
}

void MakePlayer() {
  if (!IsInvalid(FindClassByName("en"))) return;
  Lua("en = CreateActor(\"humanoid\", \"en\") body = SearchClass(\"en#null_shape\") "
      "SetShapeType(body, \"capsule\") SetShapeSize(body, 0.46875, 0.46875, 0.8125)");
}

void Frames(uint32_t count) {
  tamberSDK& engine = tamber_test::Engine();
  for (uint32_t i = 0; i < count; ++i) {
    engine.Simulate(0.05f);
    engine.Render();
    // The driver draws when it must: waiting here puts each frame's drawing into its own time.
    glFinish();
  }
}

// Where the latest load put the player.
_vec3 player_start = {0, 0, 0};

void PlacePlayer() {
  char line[160];
  std::snprintf(line, sizeof line, "SetActorPosition(SearchClass('en'), %.9g, %.9g, %.9g)", player_start.x,
                player_start.y, player_start.z);
  Lua(line);
}

void SteerPlayer() {
  if (const _actor3* en = AsActor(FindClassByName("en"))) player_start = en->Position();
  Lua("en = SearchClass('en') SetUserControlledActor(en) SetActorInFocus(en)");
  Frames(3);
  if (!show_view) return;
  const _actor3* en = AsActor(FindClassByName("en"));
  const _vec3 p = en ? en->Position() : _vec3{0, 0, 0};
  const _render_list& l = main_render_list;
  std::printf("    view: en at %.2f %.2f %.2f; meshes %u, lights %u+%u, actors %u, rooms %u, portals %u, mirrors %u, "
              "faces %u+%u; %u triangles in %u draws\n",
              p.x, p.y, p.z, l.meshes.count, l.lights.count, l.actor_lights.count, l.actors.count, l.rooms.count,
              l.portals.count, l.mirrors.count, l.opaque_faces.count, l.translucent_faces.count,
              frame_statistics.triangles, frame_statistics.draw_calls);
}

void FreePlayer() { Lua("SetUserControlledActor(0) SetActorInFocus(0)"); }

void RegisterFrames(const std::string& name, std::vector<std::string> kinds, _counts base,
                    std::function<std::string(const _counts& counts)> make,
                    std::function<void(const std::string& input)> load,
                    std::function<void(const std::string& input)> release) {
  _case c{"frames/" + name, std::move(kinds), std::move(base), std::move(make),
          [](const std::string&) { Frames(kFramesPerRun); }, true};
  c.frames = true;
  c.again = PlacePlayer;
  c.prepare = [load](const std::string& input) {
    DataRoot();
    MakePlayer();
    load(input);
    SteerPlayer();
  };
  c.finish = [release](const std::string& input) {
    FreePlayer();
    release(input);
  };
  Register(std::move(c));
}

}  // namespace growth

int main(int argc, char** argv) {
  using namespace growth;
  const _options options = ParseOptions(argc, argv);
  show_view = options.show_view;
  setenv("ALSOFT_DRIVERS", "null", 0);  // engine cases open a sound device; none is needed
  std::vector<_case*> chosen;
  for (_case& c : Cases())
    if (Selected(c, options.only)) chosen.push_back(&c);
  if (options.list) {
    for (const _case* c : chosen) {
      std::printf("%s:", c->name.c_str());
      for (size_t k = 0; k < c->kinds.size(); ++k) std::printf(" %s(%u)", c->kinds[k].c_str(), c->base[k]);
      std::printf("%s\n", c->engine ? "  [engine]" : "");
    }
    return 0;
  }
  StartWatchdog(std::max(120.0, options.slow_seconds * 6));
  int faults = 0;
  for (const _case* c : chosen) {
    if (c->engine) DataRoot();
    for (size_t k = 0; k < c->kinds.size(); ++k) faults += Series(*c, {k}, options);
    if (options.singles_only) continue;
    for (size_t i = 0; i < c->kinds.size(); ++i)
      for (size_t j = i + 1; j < c->kinds.size(); ++j) faults += Series(*c, {i, j}, options);
  }
  std::printf("%d faulty step%s\n", faults, faults == 1 ? "" : "s");
  return faults ? 1 : 0;
}
