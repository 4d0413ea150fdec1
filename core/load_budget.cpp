#include "core/load_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

namespace {

// Allowance = floor + the bytes the load read x per_byte / per_bytes. The floors sit far above
// what the largest real files make (the 72 OpenArena levels make at most 20 MB of geometry,
// 51 MB of decoded pictures and 33 log lines; the test models at most 55 MB of geometry and
// 28 MB written, from a 10 MB file); the factors let a bigger file make proportionally more.
// Actors keep the game's limit of entities a level may hold, whatever the file's size. Scripts
// inside data (material scripts, a few dozen lines each) share ten seconds a load, so many
// files that each name a slow script do not add up to minutes.
struct _cost_rule {
  _load_allowance allowance;
  const char* what;
};

_cost_rule kRules[] = {
    {{uint64_t(256) << 20, 16, 1}, "bytes of vertices, indices and animation keys"},
    {{4096, 0, 1}, "actors"},
    {{uint64_t(256) << 20, 32, 1}, "bytes of decoded pictures"},
    {{uint64_t(64) << 20, 16, 1}, "bytes written"},
    {{1000, 1, 1024}, "log lines"},
    {{10000000, 1, 16}, "microseconds of scripts inside its data"},
};
static_assert(std::size(kRules) == static_cast<size_t>(_load_cost::count));

struct _load {
  std::string source;
  uint64_t bytes_read = 0;
  std::set<std::pair<uint64_t, uint64_t>> files;  // (device, inode) counted
  uint64_t charged[static_cast<int>(_load_cost::count)] = {};
  bool refused[static_cast<int>(_load_cost::count)] = {};
  bool over = false;
  uint64_t lines_left_out = 0;
};

thread_local _load* current = nullptr;
// The sink lines went to before the first open load took it over, for every thread: a thread
// with no load of its own writes there unbudgeted.
std::atomic<int> open_loads{0};
std::atomic<EngineLogFunction> sink_outside_loads{nullptr};
std::atomic<uint64_t> reads_outside_loads{0};

uint64_t Allowance(const _cost_rule& rule, uint64_t bytes_read) {
  const _load_allowance& a = rule.allowance;
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(bytes_read) * a.per_byte / (a.per_bytes ? a.per_bytes : 1);
  return scaled > UINT64_MAX - a.floor ? UINT64_MAX : a.floor + static_cast<uint64_t>(scaled);
}

// The load's lines go through here: past the allowance they are counted, not written.
void BudgetedLog(const char* format, ...) {
  _load* load = current;
  va_list args;
  va_start(args, format);
  char local[2048];
  const int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  EngineLogFunction out = sink_outside_loads.load();
  if (!out) out = SilentLog;
  if (load) {
    auto& lines = load->charged[static_cast<int>(_load_cost::log_lines)];
    if (lines >= Allowance(kRules[static_cast<int>(_load_cost::log_lines)], load->bytes_read)) {
      ++load->lines_left_out;
      return;
    }
    ++lines;
  }
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof local) {
    out("%s", local);
    return;
  }
  std::vector<char> whole(static_cast<size_t>(n) + 1);
  va_start(args, format);
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  out("%s", whole.data());
}

}  // namespace

_load_scope::_load_scope(const char* source) : outermost_(current == nullptr) {
  if (!outermost_) return;
  current = new _load;
  current->source = source ? source : "";
  if (open_loads.fetch_add(1) == 0 && engine_log != BudgetedLog) {
    sink_outside_loads = engine_log;
    engine_log = BudgetedLog;
  }
}

_load_scope::~_load_scope() {
  if (!outermost_) return;
  _load* load = current;
  current = nullptr;
  // The last load gives the sink back, unless someone changed it meanwhile (they keep theirs).
  if (open_loads.fetch_sub(1) == 1 && engine_log == BudgetedLog) engine_log = sink_outside_loads.load();
  if (load->lines_left_out)
    engine_log("!warning: %s: %llu more log lines left out, the limit of a load is %llu.\n", load->source.c_str(),
               static_cast<unsigned long long>(load->lines_left_out),
               static_cast<unsigned long long>(
                   Allowance(kRules[static_cast<int>(_load_cost::log_lines)], load->bytes_read)));
  delete load;
}

bool ChargeLoad(_load_cost cost, uint64_t amount) {
  _load* load = current;
  if (!load || cost == _load_cost::count) return true;
  const int k = static_cast<int>(cost);
  const uint64_t allowance = Allowance(kRules[k], load->bytes_read);
  uint64_t& charged = load->charged[k];
  if (charged <= allowance && amount <= allowance - charged) {
    charged += amount;
    return true;
  }
  if (cost != _load_cost::log_lines) load->over = true;
  if (!load->refused[k]) {
    load->refused[k] = true;
    // Past the line allowance too: this line says why the load stops.
    EngineLogFunction out = sink_outside_loads.load();
    (out ? out : SilentLog)(
        "!warning: %s makes more than %llu %s, the limit of a load of its %llu bytes; the rest is left out.\n",
        load->source.c_str(), static_cast<unsigned long long>(allowance), kRules[k].what,
        static_cast<unsigned long long>(load->bytes_read));
  }
  return false;
}

void RefundLoad(_load_cost cost, uint64_t amount) {
  _load* load = current;
  if (!load || cost == _load_cost::count) return;
  uint64_t& charged = load->charged[static_cast<int>(cost)];
  charged -= amount < charged ? amount : charged;
}

bool LoadOverBudget() { return current && current->over; }

void CountLoadRead(uint64_t device, uint64_t inode, uint64_t bytes) {
  _load* load = current;
  if (!load) {
    ++reads_outside_loads;
    return;
  }
  if (!load->files.emplace(device, inode).second) return;
  load->bytes_read += bytes;
}

uint64_t LoadAllowanceFor(_load_cost cost, uint64_t bytes_read) {
  if (cost == _load_cost::count) return 0;
  return Allowance(kRules[static_cast<int>(cost)], bytes_read);
}

uint64_t LoadAllowance(_load_cost cost) {
  return current ? LoadAllowanceFor(cost, current->bytes_read) : 0;
}

uint64_t LoadCharged(_load_cost cost) {
  return current && cost != _load_cost::count ? current->charged[static_cast<int>(cost)] : 0;
}

bool InLoad() { return current != nullptr; }

uint64_t FilesReadOutsideLoads() { return reads_outside_loads.load(); }

_load_allowance LoadBudgetRule(_load_cost cost) {
  return cost == _load_cost::count ? _load_allowance{} : kRules[static_cast<int>(cost)].allowance;
}

void SetLoadBudgetRule(_load_cost cost, const _load_allowance& allowance) {
  if (cost != _load_cost::count) kRules[static_cast<int>(cost)].allowance = allowance;
}
