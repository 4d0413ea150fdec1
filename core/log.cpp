#include "core/log.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

void SilentLog(const char*, ...) {}

EngineLogFunction engine_log = SilentLog;
FrameCallbackFunction frame_callback = nullptr;

namespace {

// What was reported, by object: each cause by a 64-bit hash of its text, so a long text costs no
// more to remember than a short one.
struct _object_reports {
  std::unordered_set<uint64_t> causes;
  bool full_told = false;
};

struct _reports {
  std::unordered_map<const void*, _object_reports> by_object;
  size_t count = 0;
  bool full_told = false;
  uint64_t left_out = 0;
};

_reports& Reported() {
  // Never destroyed: objects unregister from static destructors at unload.
  static auto* reported = new _reports();
  return *reported;
}

uint64_t CauseHash(const char* cause) {
  return std::hash<std::string_view>{}(std::string_view(cause, std::strlen(cause)));
}

}  // namespace

bool ReportOnce(const void* object, const char* cause) {
  _reports& reported = Reported();
  _object_reports& own = reported.by_object[object];
  const uint64_t hash = CauseHash(cause ? cause : "");
  if (own.causes.count(hash)) return false;
  // A cause that cannot be remembered any more is not reported: reporting it would repeat it
  // every frame. Such causes are counted, and the bound that stopped them is told once.
  if (own.causes.size() >= kReportsPerObject || reported.count >= kReportsRemembered) {
    ++reported.left_out;
    if (reported.count >= kReportsRemembered) {
      if (!reported.full_told)
        engine_log("!warning: %zu different faults are remembered, the most the engine keeps; further new ones "
                   "are not logged.\n",
                   kReportsRemembered);
      reported.full_told = true;
    } else if (!own.full_told) {
      engine_log("!warning: %zu different faults of one object are remembered, the most the engine keeps for one; "
                 "its further new ones are not logged.\n",
                 kReportsPerObject);
      own.full_told = true;
    }
    if (own.causes.empty()) reported.by_object.erase(object);
    return false;
  }
  own.causes.insert(hash);
  ++reported.count;
  return true;
}

void ForgetReports(const void* object) {
  _reports& reported = Reported();
  auto it = reported.by_object.find(object);
  if (it == reported.by_object.end()) return;
  reported.count -= it->second.causes.size();
  reported.by_object.erase(it);
}

uint64_t ReportsLeftOut() { return Reported().left_out; }

size_t ReportsRemembered() { return Reported().count; }
