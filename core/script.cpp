#include "core/script.h"

#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine_globals.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/script_api.h"
#include "core/script_functions.h"
#include "core/stream.h"
#include "core/text_utils.h"

_script_actor_hooks script_actor_hooks;
_script* global_script = nullptr;
_string console_result;
_array<_queued_script_call> queued_script_calls;
_intrusive_list<_script, &_script::all_link> all_scripts;
_intrusive_list<_script, &_script::active_link> active_scripts;
_intrusive_list<_trigger_contact, &_trigger_contact::link> trigger_contacts;

namespace {

lua_State* NewLuaState() {
  lua_State* L = luaL_newstate();
  RegisterLuaApi(L);
  return L;
}

const char* ErrorText(lua_State* L) {
  const char* message = lua_tolstring(L, -1, nullptr);
  return message ? message : "(error object is not a string)";
}

// Calls the function below nargs arguments on top of the stack. A Lua error is logged and
// counts as a call that returned nothing. Returns the integer result (0 when not a number).
int32_t ProtectedCall(lua_State* L, int nargs, int nresults) {
  const int status = lua_pcallk(L, nargs, nresults, 0, 0, nullptr);
  FinishDeferredScriptWork();
  if (status != LUA_OK) {
    engine_log("!!!error:%s\n", ErrorText(L));
    lua_pop(L, 1);
    return 0;
  }
  int32_t result = 0;
  if (nresults > 0) {
    if (lua_isnumber(L, -1)) result = static_cast<int32_t>(lua_tointegerx(L, -1, nullptr));
    lua_pop(L, nresults);
  }
  return result;
}

// Looks a global function up; logs (once per script and function) when it is missing. The
// name is pushed as a value (lua_getglobal would make it without a collection step): a long
// name, which Lua makes anew each time, is then collected in a state whose functions never run.
bool PushScriptFunction(_script* script, const char* function) {
  lua_State* L = script->lua;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(L, function);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  if (lua_type(L, -1) == LUA_TFUNCTION) return true;
  lua_pop(L, 1);
  _string cause("without function ");
  cause.Append(function);
  if (ReportOnce(script, cause.text))
    engine_log("!!!error: script (%s) without function (%s)!", script->name.text, function);
  return false;
}

const char* FunctionNameOf(const _string* name) {
  if (!name) return "";
  const char* hash = std::strrchr(name->text, '#');
  return hash ? hash + 1 : name->text;
}

bool IsActor(_class* object) { return object && object->type == CT_ACTOR; }

void ActivateActor(_class* object) {
  if (IsActor(object) && script_actor_hooks.activate) script_actor_hooks.activate(object);
}

uint32_t ActorKindWord(_class* object) {
  if (IsActor(object) && script_actor_hooks.kind_word) return script_actor_hooks.kind_word(object);
  return 0;
}

void SetScriptState(_script* script, int32_t result) {
  if (script->state == 1) active_scripts.Remove(script);
  script->state = result;
}

// The listed scripts by name, each name's in list order (the order they were listed in, which
// is the list's: scripts are appended and never moved).
struct _script_index {
  std::unordered_map<std::string, std::map<uint64_t, _script*>> by_name;
  std::unordered_map<const _script*, uint64_t> places;
  uint64_t next_place = 0;
};
// Never destroyed: scripts may still go while the program ends.
_script_index& ScriptIndex() {
  static auto* index = new _script_index();
  return *index;
}

void IndexScript(_script* script, uint64_t place) {
  _script_index& index = ScriptIndex();
  index.places[script] = place;
  index.by_name[script->name.text].emplace(place, script);
}

// Takes the script out of the index under the name it was entered with; returns its place.
uint64_t UnindexScript(const _script* script, const char* name) {
  _script_index& index = ScriptIndex();
  auto place = index.places.find(script);
  if (place == index.places.end()) return 0;
  const uint64_t at = place->second;
  index.places.erase(place);
  auto named = index.by_name.find(name);
  if (named != index.by_name.end()) {
    named->second.erase(at);
    if (named->second.empty()) index.by_name.erase(named);
  }
  return at;
}

// Trigger contacts by their (script, touching object) pair, and by every object a contact
// involves (its script, the script's actor, the touching object), so a contact is found, and the
// contacts of an object that goes are dropped, without a walk over every contact.
struct _contact_index {
  std::unordered_map<const _script*, std::unordered_map<const _class*, _trigger_contact*>> by_pair;
  std::unordered_map<const _class*, std::unordered_set<_trigger_contact*>> by_party;
  std::unordered_map<const _string*, std::unordered_set<_trigger_contact*>> by_name;
};
_contact_index& ContactIndex() {
  static auto* index = new _contact_index();
  return *index;
}

void IndexContact(_trigger_contact* c) {
  _contact_index& index = ContactIndex();
  c->owner = c->script->actor;
  index.by_pair[c->script][c->object] = c;
  const _class* parties[] = {c->script, c->object, c->owner};
  for (const _class* party : parties)
    if (party) index.by_party[party].insert(c);
  if (c->name) index.by_name[c->name].insert(c);
}

template <class Key>
void Unlist(std::unordered_map<Key, std::unordered_set<_trigger_contact*>>& map, Key key, _trigger_contact* c) {
  auto contacts = map.find(key);
  if (contacts == map.end()) return;
  contacts->second.erase(c);
  if (contacts->second.empty()) map.erase(contacts);
}

void DeleteContact(_trigger_contact* c) {
  ++trigger_contact_probes;
  _contact_index& index = ContactIndex();
  auto pairs = index.by_pair.find(c->script);
  if (pairs != index.by_pair.end()) {
    pairs->second.erase(c->object);
    if (pairs->second.empty()) index.by_pair.erase(pairs);
  }
  const _class* parties[] = {c->script, c->object, c->owner};
  for (const _class* party : parties)
    if (party) Unlist(index.by_party, party, c);
  if (c->name) Unlist(index.by_name, c->name, c);
  trigger_contacts.Remove(c);
  delete c;
}

}  // namespace

_script::_script(const char* script_name, _class* owner) : _class(CT_SCRIPT, script_name), actor(owner) {}

_script::~_script() {
  // Nothing may call a script that is gone: its contacts and queued calls go first.
  ForgetTriggerContactsOf(this);
  for (uint32_t i = 0; i < queued_script_calls.count;) {
    if (queued_script_calls[i].script == this)
      queued_script_calls.RemoveAt(i);
    else
      ++i;
  }
  if (lua) lua_close(lua);
  UnindexScript(this, name.text);
  all_scripts.Remove(this);
  active_scripts.Remove(this);
}

bool _script::Rename(const char* new_name) {
  const std::string old_name(name.text);
  if (!_class::Rename(new_name)) return false;
  if (all_scripts.Contains(this)) IndexScript(this, UnindexScript(this, old_name.c_str()));
  return true;
}

void _script::Load() {
  if (lua) lua_close(lua);
  lua = NewLuaState();
  const bool ran =
      luaL_loadstring(lua, source.text) == LUA_OK && lua_pcallk(lua, 0, LUA_MULTRET, 0, 0, nullptr) == LUA_OK;
  FinishDeferredScriptWork();
  if (!ran) {
    engine_log("!!!error:%s\n", ErrorText(lua));
    lua_settop(lua, 0);
    return;
  }
  lua_settop(lua, 0);
  lua_getglobal(lua, "init");
  if (lua_type(lua, -1) != LUA_TFUNCTION) {
    engine_log("!!!error: script (%s) without function (%s)!", name.text, "init");
    lua_pop(lua, 1);
    return;
  }
  lua_pushunsigned(lua, id);
  lua_pushunsigned(lua, actor ? actor->id : 0u);
  ProtectedCall(lua, 2, 0);
}

void _script::Reload() {
  _stream in(path.text, IO_READ);
  if (!in.is_open) return;
  source.Assign(in.Text(), in.size);
  Load();
}

void _script::WriteScript(_stream* out) {
  _string escaped;
  EscapeLuaString(escaped, name.text);
  StreamPrintf(out, "s = SearchClass( \"%s\")\n", escaped.text);
  if (lua) {
    lua_State* L = lua;
    lua_pushglobaltable(L);
    // Lua's table order changes with each state's string-hash seed: keys in byte order keep
    // saves of the same scene identical.
    std::vector<std::string> keys;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      // Only text keys: lua_tolstring on a numeric key would break the traversal.
      if (lua_type(L, -2) == LUA_TSTRING) {
        size_t key_length = 0;
        const char* key = lua_tolstring(L, -2, &key_length);
        if (key[0] && key[0] != '_') keys.emplace_back(key, key_length);
      }
      lua_pop(L, 1);
    }
    std::sort(keys.begin(), keys.end());
    for (const std::string& key_text : keys) {
      const char* key = key_text.c_str();
      lua_pushlstring(L, key_text.data(), key_text.size());
      lua_rawget(L, -2);
      _string escaped_key;
      EscapeLuaString(escaped_key, key_text.data(), key_text.size());
      int type = lua_type(L, -1);
      // Functions and tables are never written, so only a value that would be gets the warning
      // (not the engine's own SetShapeHitFactor, whose "Factor" holds "actor").
      const bool writable = type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING;
      bool names_object = std::strstr(key, "node") ||
                          (std::strstr(key, "actor") && !std::strstr(key, "factor"));
      if (names_object && writable) {
        engine_log("!warning: script variable(%s) not saved.", key);
      } else if (type == LUA_TBOOLEAN) {
        StreamPrintf(out, "SetScriptVariable( s, \"%s\", \"%d\")\n", escaped_key.text, lua_toboolean(L, -1) ? 1 : 0);
      } else if (type == LUA_TNUMBER) {
        double value = lua_tonumberx(L, -1, nullptr);
        // Whole only when exactly whole: a value near one (3.00000001) or -0 keeps its digits.
        const bool whole = value == std::trunc(value) && value > -9223372036854775808.0 &&
                           value < 9223372036854775808.0 && !(value == 0 && std::signbit(value));
        if (whole && value >= 0)
          StreamPrintf(out, "SetScriptVariable( s, \"%s\", \"%" PRIu64 "\")\n", escaped_key.text,
                       static_cast<uint64_t>(value));
        else if (whole)
          StreamPrintf(out, "SetScriptVariable( s, \"%s\", \"%" PRId64 "\")\n", escaped_key.text,
                       static_cast<int64_t>(value));
        else {
          // A text that SetScriptVariable reads with atof, which takes "nan" and "inf" as they are;
          // "%g" when that reads back as the value, else the fewest digits that do.
          char number[32];
          for (int digits = 6; digits <= 17; ++digits) {
            std::snprintf(number, sizeof number, "%.*g", digits, value);
            if (!std::isfinite(value) || std::strtod(number, nullptr) == value) break;
          }
          StreamPrintf(out, "SetScriptVariable( s, \"%s\", \"%s\")\n", escaped_key.text, number);
        }
      } else if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        _string value;
        EscapeLuaString(value, text, length);
        StreamPrintf(out, "SetScriptVariable( s, \"%s\", \"%s\")\n", escaped_key.text, value.text);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  if (state == 1) StreamPrintf(out, "ActivateScript( s)\n");
}

void CreateGlobalScript() {
  if (global_script) return;
  global_script = new _script("", nullptr);
  global_script->lua = NewLuaState();
}

void DeleteGlobalScript() {
  delete global_script;
  global_script = nullptr;
}

bool LuaIsIntegral(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  double d = lua_tonumberx(L, index, nullptr);
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  return std::fabs(d - static_cast<double>(static_cast<int64_t>(d))) <= 1.1920929e-7;
}

bool LuaIsUnsignedIntegral(lua_State* L, int index) {
  return LuaIsIntegral(L, index) && lua_tonumberx(L, index, nullptr) >= 0.0;
}

namespace {

// What Lua text from a data file may use: material scripts are a few dozen lines. A call of an
// engine function counts as many instructions, so the whole run is bounded: at most 10,000
// calls, each bounded by the load's budget. The clock times the text's own work only and stands
// still while an engine function runs, so a picture that takes long to decode on a loaded machine
// never stops the script that named it: the same files make the same material anywhere. One
// instruction can compare or copy a string as large as the memory allows, so the memory is small
// and the clock is read every hundred instructions: no stretch between two looks at the clock
// holds more than a few hundred megabytes of copying.
constexpr size_t kDataScriptMemory = size_t(1) << 20;
constexpr int kDataScriptInstructions = 10000000;
constexpr int kDataScriptHookStep = 100;
constexpr int kDataScriptCallInstructions = 1000;
double data_script_seconds = kDataScriptSeconds;

uint64_t SteadyMicroseconds() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

_script_clock data_script_clock = SteadyMicroseconds;

enum class _data_script_stop { none, steps, time, memory };

struct _data_script_run {
  const char* source;
  uint64_t limit = 0;       // microseconds of its own work
  uint64_t own = 0;         // its own work before the stretch that runs now
  uint64_t resumed_at = 0;  // the clock when that stretch began
  bool in_engine = false;   // an engine function it called runs: the clock stands still
  size_t used = 0;
  int instructions = 0;
  _data_script_stop stop = _data_script_stop::none;

  uint64_t OwnTime() const {
    if (in_engine) return own;
    const uint64_t now = data_script_clock();
    return own + (now > resumed_at ? now - resumed_at : 0);
  }
};

// Stops the run's clock while an engine function runs, and starts it again however the
// function ends.
class _engine_call_pause {
public:
  explicit _engine_call_pause(_data_script_run* run) : run_(run) {
    run_->own = run_->OwnTime();
    run_->in_engine = true;
  }
  ~_engine_call_pause() {
    run_->in_engine = false;
    run_->resumed_at = data_script_clock();
  }
  _engine_call_pause(const _engine_call_pause&) = delete;
  _engine_call_pause& operator=(const _engine_call_pause&) = delete;

private:
  _data_script_run* run_;
};

void* DataScriptAllocate(void* ud, void* block, size_t old_size, size_t new_size) {
  auto* run = static_cast<_data_script_run*>(ud);
  if (!block) old_size = 0;
  if (new_size == 0) {
    std::free(block);
    run->used -= old_size;
    return nullptr;
  }
  if (new_size > old_size && new_size - old_size > kDataScriptMemory - std::min(run->used, kDataScriptMemory)) {
    // Lua collects and asks again once: the stop is the memory's only when the run ends with
    // Lua's memory error.
    if (run->stop == _data_script_stop::none) run->stop = _data_script_stop::memory;
    return nullptr;
  }
  void* grown = std::realloc(block, new_size);
  if (grown) run->used = run->used - old_size + new_size;
  return grown;
}

_data_script_run* RunOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<_data_script_run*>(ud);
}

// Charges instructions to the run and looks at the clock; a Lua error ends the run when either
// is spent.
void ChargeDataScript(lua_State* L, int instructions) {
  _data_script_run* run = RunOf(L);
  run->instructions += instructions;
  if (run->instructions > kDataScriptInstructions) {
    run->stop = _data_script_stop::steps;
    luaL_error(L, "out of instructions");
  }
  if (run->OwnTime() >= run->limit) {
    run->stop = _data_script_stop::time;
    luaL_error(L, "out of time");
  }
}

void DataScriptHook(lua_State* L, lua_Debug*) { ChargeDataScript(L, kDataScriptHookStep); }

void ChargeDataScriptCall(lua_State* L) { ChargeDataScript(L, kDataScriptCallInstructions); }

// An engine function the text may call (upvalue 1): charged to the run before it runs, and
// run with the run's clock stopped.
int ChargedDataScriptCall(lua_State* L) {
  ChargeDataScriptCall(L);
  const int arguments = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  {
    const _engine_call_pause pause(RunOf(L));
    lua_callk(L, arguments, LUA_MULTRET, 0, nullptr);
  }
  return lua_gettop(L);
}

// Stands for every function the text may not call: one line per name, nothing done.
int RefusedDataScriptCall(lua_State* L) {
  ChargeDataScriptCall(L);
  const char* name = lua_tolstring(L, lua_upvalueindex(1), nullptr);
  const int reported = lua_toboolean(L, lua_upvalueindex(2));
  if (!reported) {
    engine_log("!warning: %s calls %s, which a script inside data may not call; nothing done.\n", RunOf(L)->source,
               name ? name : "?");
    lua_pushboolean(L, 1);
    lua_replace(L, lua_upvalueindex(2));
  }
  return 0;
}

// __index of the globals: a name that is not there gives its refusing stand-in, made once.
int RefusedDataScriptGlobal(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  lua_pushvalue(L, 2);
  lua_pushboolean(L, 0);
  lua_pushcclosure(L, RefusedDataScriptCall, 2);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

}  // namespace

bool RunDataLuaText(const char* text, const char* source, const _script_function* allowed, size_t count) {
  _data_script_run run{source ? source : ""};
  // A run inside a load takes what is left of the load's script time, when that is less.
  uint64_t microseconds = uint64_t(std::clamp(data_script_seconds, 0.0, 1e9) * 1e6);
  if (InLoad()) {
    const uint64_t allowance = LoadAllowance(_load_cost::script_microseconds);
    const uint64_t charged = LoadCharged(_load_cost::script_microseconds);
    if (charged >= allowance) {
      ChargeLoad(_load_cost::script_microseconds, 1);
      engine_log("!warning: %s not run: its load spent the time its scripts may take.\n", run.source);
      return false;
    }
    microseconds = std::min(microseconds, allowance - charged);
  }
  run.limit = microseconds;
  run.resumed_at = data_script_clock();
  lua_State* L = lua_newstate(DataScriptAllocate, &run);
  if (!L) {
    engine_log("!warning: %s not run: no memory for its Lua state.\n", run.source);
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    PushLuaApiFunction(L, allowed[i]);
    lua_pushcclosure(L, ChargedDataScriptCall, 1);
    lua_setglobal(L, allowed[i].name);
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_createtable(L, 0, 1);
  lua_pushcclosure(L, RefusedDataScriptGlobal, 0);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  lua_sethook(L, DataScriptHook, LUA_MASKCOUNT, kDataScriptHookStep);
  int status = luaL_loadbufferx(L, text ? text : "", text ? std::strlen(text) : 0, run.source, "t");
  if (status == LUA_OK) status = lua_pcallk(L, 0, 0, 0, 0, nullptr);
  {
    // Deferred work is the engine's, not the text's.
    const _engine_call_pause pause(&run);
    FinishDeferredScriptWork();
  }
  if (status != LUA_OK) {
    if (run.stop == _data_script_stop::steps)
      engine_log("!warning: %s stopped: it ran past %d instructions (a call of an engine function counts %d).\n",
                 run.source, kDataScriptInstructions, kDataScriptCallInstructions);
    else if (run.stop == _data_script_stop::time)
      engine_log("!warning: %s stopped: it ran past %g seconds of its own work (the engine functions it called not "
                 "counted).\n",
                 run.source, double(microseconds) * 1e-6);
    else if (run.stop == _data_script_stop::memory && status == LUA_ERRMEM)
      engine_log("!warning: %s stopped: it needed more than the %zu bytes of memory a script inside data has.\n",
                 run.source, kDataScriptMemory);
    else
      engine_log("!warning: %s stopped: %s\n", run.source, ErrorText(L));
  }
  lua_close(L);
  // Its own work is charged to the load, up to its limit: what it spends past the limit (the
  // last stretch between two looks at the clock) is not, so the load's time ends exactly and
  // the next script is not run.
  ChargeLoad(_load_cost::script_microseconds, std::min(run.OwnTime(), microseconds));
  return status == LUA_OK;
}

void SetDataScriptClock(_script_clock clock) { data_script_clock = clock ? clock : SteadyMicroseconds; }

void SetDataScriptSeconds(double seconds) { data_script_seconds = seconds; }

double DataScriptSeconds() { return data_script_seconds; }

namespace {

// Appends the texts of the values above base (last first), pops them and returns the raw
// value of the first one; see RunLuaText.
uintptr_t AppendResultTexts(lua_State* L, int base, _string& output) {
  uintptr_t result = 0;
  char number[64];
  while (lua_gettop(L) > base) {
    int type = lua_type(L, -1);
    if (type == LUA_TSTRING) {
      const char* s = lua_tolstring(L, -1, nullptr);
      output.Append(s);
      output.Append(" ");
      result = reinterpret_cast<uintptr_t>(s);
    } else if (type == LUA_TNUMBER) {
      double d = lua_tonumberx(L, -1, nullptr);
      // Integral values print at full width, so addresses above 4 GiB survive the trip.
      if (LuaIsUnsignedIntegral(L, -1)) {
        uint64_t v = static_cast<uint64_t>(d);
        std::snprintf(number, sizeof number, "%" PRIu64 " ", v);
        result = static_cast<uintptr_t>(v);
      } else if (LuaIsIntegral(L, -1)) {
        int64_t v = static_cast<int64_t>(d);
        std::snprintf(number, sizeof number, "%" PRId64 " ", v);
        result = static_cast<uintptr_t>(v);
      } else {
        float f = static_cast<float>(d);
        std::snprintf(number, sizeof number, "%f ", static_cast<double>(f));
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        result = bits;
      }
      output.Append(number);
    }
    lua_pop(L, 1);
  }
  return result;
}

}  // namespace

uintptr_t RunLuaText(const char* text, _string& output, bool* failed) {
  if (failed) *failed = false;
  if (!global_script) return 0;
  lua_State* L = global_script->lua;
  int base = lua_gettop(L);
  // The texts of the results, or of the error, are copied into output: one as large as the
  // memory holds (a 2 GB string built by a loop) cannot be copied, and the line ends with an
  // error line instead.
  try {
    const bool ran = luaL_loadstring(L, text) == LUA_OK && lua_pcallk(L, 0, LUA_MULTRET, 0, 0, nullptr) == LUA_OK;
    FinishDeferredScriptWork();
    if (ran) return AppendResultTexts(L, base, output);
    const char* message = ErrorText(L);
    engine_log("%s\n", message);
    output.Assign(message);
  } catch (const std::bad_alloc&) {
    output.Assign("!error: no memory for the text of the result; nothing shown.");
    engine_log("%s\n", output.text);
  }
  lua_settop(L, base);
  if (failed) *failed = true;
  return 0;
}

bool GetGlobalString(_string& output, const char* key) {
  lua_State* L = global_script->lua;
  lua_getglobal(L, key);
  int type = lua_type(L, -1);
  bool found = type == LUA_TSTRING || type == LUA_TNUMBER;
  if (found) {
    lua_pushvalue(L, -1);  // convert a copy, not the global's own slot
    try {
      output.Assign(lua_tolstring(L, -1, nullptr));
    } catch (const std::bad_alloc&) {
      engine_log("!error: no memory for the text of global key %s.\n", key);
      found = false;
    }
    lua_pop(L, 1);
  } else {
    engine_log("!warning: global key %s not found", key);
  }
  lua_pop(L, 1);
  return found;
}

bool GetGlobalInteger(int32_t& output, const char* key) {
  lua_State* L = global_script->lua;
  lua_getglobal(L, key);
  bool found = LuaIsIntegral(L, -1);
  if (found)
    output = static_cast<int32_t>(lua_tounsignedx(L, -1, nullptr));
  else
    engine_log("!warning: global key %s not found", key);
  lua_pop(L, 1);
  return found;
}

uint64_t script_name_probes = 0;
uint64_t trigger_contact_probes = 0;

_script* FindScriptByName(const char* name) {
  const _script_index& index = ScriptIndex();
  auto named = index.by_name.find(name ? name : "");
  if (named == index.by_name.end()) return nullptr;
  ++script_name_probes;
  return named->second.begin()->second;
}

_script* CreateScriptObject(const char* file, _class* actor, const char* template_file) {
  _string name;
  name.Format("%s_%s", file, actor ? actor->name.text : "");
  if (_script* existing = FindScriptByName(name.text)) return existing;

  _script* script = new _script(name.text, actor);
  _string path("data://scripts/");
  path.Append(file);
  {
    _stream in(path.text, IO_READ);
    if (in.is_open) {
      script->source.Assign(in.Text(), in.size);
    } else {
      _string fallback("data://scripts/");
      fallback.Append(template_file ? template_file : "");
      _stream from_template(fallback.text, IO_READ);
      if (from_template.is_open) {
        script->source.Assign(from_template.Text(), from_template.size);
      } else {
        _stream empty("data://scripts/_empty.lua", IO_READ);
        if (empty.is_open) script->source.Assign(empty.Text(), empty.size);
      }
      // The missing script starts as a copy of what it was made from.
      _stream out(path.text, IO_WRITE);
      if (out.is_open) out.Write(script->source.text, 1, static_cast<size_t>(script->source.length));
    }
  }
  script->path = path;
  all_scripts.Append(script);
  IndexScript(script, ScriptIndex().next_place++);
  script->Load();
  return script;
}

void ActivateScriptObject(_script* script) {
  if (script->state != 0) return;
  active_scripts.Append(script);
  script->state = 1;
}

_trigger_contact* TriggerScript(_script* script, _class* object, const _string* name) {
  if (!script || object == script->actor || script->state == -1) return nullptr;
  _contact_index& index = ContactIndex();
  auto pairs = index.by_pair.find(script);
  if (pairs != index.by_pair.end()) {
    auto found = pairs->second.find(object);
    if (found != pairs->second.end()) {
      ++trigger_contact_probes;
      _trigger_contact* c = found->second;
      if (c->contact_state == 0) c->contact_state = 1;
      return c;
    }
  }
  auto* contact = new _trigger_contact{};
  contact->script = script;
  contact->object = object;
  contact->contact_state = -1;
  contact->name = name;
  trigger_contacts.Append(contact);
  IndexContact(contact);
  return contact;
}

void ForgetTriggerContactsOf(_class* object) {
  _contact_index& index = ContactIndex();
  auto contacts = index.by_party.find(object);
  if (contacts == index.by_party.end()) return;
  std::vector<_trigger_contact*> doomed(contacts->second.begin(), contacts->second.end());
  for (_trigger_contact* c : doomed) DeleteContact(c);
}

void ForgetTriggerContactsNamed(const _string* name) {
  _contact_index& index = ContactIndex();
  auto contacts = index.by_name.find(name);
  if (contacts == index.by_name.end()) return;
  std::vector<_trigger_contact*> doomed(contacts->second.begin(), contacts->second.end());
  for (_trigger_contact* c : doomed) DeleteContact(c);
}

void QueueScriptCall(_script* script, const _string* function_name) {
  if (!script || !function_name) return;
  queued_script_calls.Append({script, function_name});
}

void UpdateScripts() {
  const double step = frame_clock.step;

  // Trigger contacts.
  for (_trigger_contact* c = trigger_contacts.First(); c;) {
    _script* script = c->script;
    ActivateActor(script->actor);
    ActivateActor(c->object);
    const char* function = FunctionNameOf(c->name);
    bool has_hash = c->name && std::strchr(c->name->text, '#');
    if (!has_hash && function[0] == 0) {
      _trigger_contact* next = trigger_contacts.Next(c);
      DeleteContact(c);
      c = next;
      continue;
    }
    if (!script->lua || !PushScriptFunction(script, function)) {
      c = trigger_contacts.Next(c);
      continue;
    }
    int32_t event;
    bool left = false;
    if (c->contact_state == -1) {
      event = 1;
      c->contact_state = 0;
    } else if (c->contact_state == 1) {
      event = 0;
      c->contact_state = 0;
    } else {
      event = -1;
      left = true;
    }
    lua_State* L = script->lua;
    lua_pushnumber(L, step);
    lua_pushunsigned(L, c->object ? c->object->id : 0u);
    lua_pushunsigned(L, ActorKindWord(c->object));
    lua_pushinteger(L, event);
    int32_t result = ProtectedCall(L, 4, 1);
    if (result == 1) {
      ActivateScriptObject(script);
    } else if (result != 2) {
      SetScriptState(script, result);
    }
    _trigger_contact* next = trigger_contacts.Next(c);
    if (left) DeleteContact(c);
    c = next;
  }

  // Active scripts.
  for (_script* s = active_scripts.First(); s;) {
    if (s->lua && PushScriptFunction(s, "active")) {
      lua_pushnumber(s->lua, step);
      int32_t result = ProtectedCall(s->lua, 1, 1);
      if (result != 1) SetScriptState(s, result);
    }
    s = active_scripts.Next(s);
  }

  // Queued calls: those queued while this pass runs wait for the next frame.
  const uint32_t queued = queued_script_calls.count;
  for (uint32_t i = 0; i < queued; ++i) {
    _queued_script_call call = queued_script_calls[i];
    if (!call.script->lua) continue;
    if (PushScriptFunction(call.script, call.function_name->text)) {
      lua_pushnumber(call.script->lua, step);
      ProtectedCall(call.script->lua, 1, 0);
    }
  }
  if (queued_script_calls.count == queued) {
    queued_script_calls.Clear();
  } else {
    std::memmove(static_cast<void*>(queued_script_calls.data), queued_script_calls.data + queued,
                 sizeof(_queued_script_call) * (queued_script_calls.count - queued));
    queued_script_calls.count -= queued;
  }
}

void SaveAllScripts(_stream* out) {
  // In byte order of their names, so a save of a loaded save keeps its order.
  std::vector<_script*> scripts;
  for (_script* s = all_scripts.First(); s; s = all_scripts.Next(s)) {
    // Its lines would name a script the load never makes.
    if (s->actor && script_actor_hooks.script_is_saved && !script_actor_hooks.script_is_saved(s->actor)) continue;
    scripts.push_back(s);
  }
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const _script* a, const _script* b) { return std::strcmp(a->name.text, b->name.text) < 0; });
  for (_script* s : scripts) s->WriteScript(out);
}

uint32_t CountActiveScripts() { return active_scripts.Count(); }
uint32_t CountTriggerContacts() { return trigger_contacts.Count(); }
uint32_t CountQueuedScriptCalls() { return queued_script_calls.count; }
