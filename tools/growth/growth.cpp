// growth [--list] [--only TEXT] [--kind TEXT] [--singles] [--slow SECONDS] [--max-bytes N]
//
// Runs every registered case (or those whose name or kinds contain TEXT), one kind at a time and
// then each pair of kinds together, at 1x, 2x, 4x and 8x, and prints per step the input's bytes,
// the time (the least of a few runs when runs are short), the peak memory above what the process
// held before, the log lines written, and the ratio of each doubling (t: time, m: memory; divided
// by how much more than twice the input grew, where it did). A time or memory step above 2.5x is
// marked FAULT; the exit status is 1 when any step is. --kind runs only the series whose kinds
// (joined by "+", e.g. "nodes+leaves") contain TEXT.
//
// Engine cases need a display: run it as
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/tools/growth/growth
#include "growth.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/tamber_sdk.h"
#include "support/engine.h"
#include "support/harness.h"

namespace growth {

namespace {

std::vector<_case>& Cases() {
  static std::vector<_case> cases;
  return cases;
}

constexpr double kFaultRatio = 2.5;
// Steps below these are within the noise of a run: their ratio is shown but not judged.
constexpr double kJudgedSeconds = 0.004;
constexpr double kJudgedBytes = 4.0 * 1024 * 1024;

struct _options {
  bool list = false;
  bool singles_only = false;
  std::string only;
  std::string kind;
  double slow_seconds = 20.0;
  uint64_t max_bytes = 8u << 20;
};

struct _sample {
  uint64_t bytes = 0;
  double seconds = 0;
  double peak = 0;  // bytes above the resident size before the run
  size_t lines = 0;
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
        std::fprintf(stdout, "\n%s: one run took more than %.0f s: FAULT (stopped)\n", running_case.load(),
                     hard_seconds);
        std::fflush(stdout);
        _exit(1);
      }
    }
  }).detach();
}

_sample Measure(const _case& c, const std::string& input, double hard_seconds, const std::string& label) {
  _sample s;
  s.bytes = input.size();
  // Short runs are repeated and the least time kept; the peak is that of the first run.
  double best = 1e300;
  double total = 0;
  for (int run = 0; run < 5; ++run) {
    ResetPeak();
    const long before = StatusKilobytes("VmRSS:");
    tamber_test::LogCapture capture;
    running_case = label.c_str();
    run_deadline = NowMilliseconds() + int64_t(hard_seconds * 1000);
    const auto start = std::chrono::steady_clock::now();
    c.run(input);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run_deadline = 0;
    if (run == 0) {
      s.peak = double(StatusKilobytes("VmHWM:") - before) * 1024.0;
      s.lines = capture.Lines().size();
    }
    best = std::min(best, seconds);
    total += seconds;
    if (total > 0.25) break;
  }
  s.seconds = best;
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
  if (what.find(options.kind) == std::string::npos) return 0;
  const std::string label = c.name + " " + what;
  std::vector<_sample> samples;
  for (uint32_t scale = 1; scale <= 8; scale *= 2) {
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
    samples.push_back(Measure(c, input, std::max(120.0, options.slow_seconds * 6), step_label));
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
    times += "  " + Bytes(double(s.bytes)) + " " + Seconds(s.seconds) + " " + Bytes(s.peak) + " " +
             std::to_string(s.lines) + "l";
    if (i == 0 || samples[i - 1].skipped) continue;
    const _sample& p = samples[i - 1];
    // An input that more than doubled (a pair whose records multiply, say) may cost that much more.
    const double input_ratio = std::max(1.0, double(s.bytes) / double(std::max<uint64_t>(p.bytes, 1)) / 2);
    const double time_ratio = s.seconds / std::max(p.seconds, 1e-6) / input_ratio;
    const double peak_ratio = s.peak / std::max(p.peak, 1.0) / input_ratio;
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, " t%.1f m%.1f", time_ratio, peak_ratio);
    notes += ratio;
    if ((time_ratio > kFaultRatio && s.seconds >= kJudgedSeconds) ||
        (peak_ratio > kFaultRatio && s.peak >= kJudgedBytes))
      ++faults;
  }
  std::printf("%s%s |%s%s\n", row.c_str(), times.c_str(), notes.c_str(), faults ? "  FAULT" : "");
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
    else {
      std::fprintf(stderr, "usage: growth [--list] [--only TEXT] [--kind TEXT] [--singles] [--slow SECONDS] [--max-bytes N]\n");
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
  tamber_test::Engine();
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

std::string FreshName(const std::string& stem, const std::string& extension) {
  static uint64_t serial = 0;
  return "growth/" + stem + "_" + std::to_string(++serial) + extension;
}

}  // namespace growth

int main(int argc, char** argv) {
  using namespace growth;
  const _options options = ParseOptions(argc, argv);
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
