#include "core/log.h"

#include <set>
#include <string>
#include <utility>

void SilentLog(const char*, ...) {}

EngineLogFunction engine_log = SilentLog;
FrameCallbackFunction frame_callback = nullptr;

namespace {

std::set<std::pair<const void*, std::string>>& Reported() {
  // Never destroyed: objects unregister from static destructors at unload.
  static auto* reported = new std::set<std::pair<const void*, std::string>>();
  return *reported;
}

}  // namespace

bool ReportOnce(const void* object, const char* cause) {
  return Reported().emplace(object, cause ? cause : "").second;
}

void ForgetReports(const void* object) {
  auto& reported = Reported();
  auto it = reported.lower_bound({object, std::string()});
  while (it != reported.end() && it->first == object) it = reported.erase(it);
}
