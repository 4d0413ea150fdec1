/*
 * Registers the script function table into a Lua state and checks the arguments script functions
 * receive. Each table row becomes a global closure that carries a pointer to its row and runs
 * through CallScriptFunction. That wrapper finishes any waiting deferred work first, unless the
 * row opts out, and turns C++ exceptions into a logged line. ScriptArgs reads the Lua stack for
 * one call and reports misuse through ReportScriptMisuse, whose message is picked by the misuse
 * kind. The Push helpers each return 1, the result count a script function hands back to Lua.
 */
#include "core/script_api.h"

#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>

#include <cmath>
#include <cstdarg>
#include <exception>
#include <new>

#include "core/log.h"

uint8_t scratch_buffer[kScratchBufferSize];

namespace {

// Indexed by the _script_misuse value, so the order must follow the enum. The number of
// conversions in each format matches what ReportScriptMisuse reads for that kind.
const char* const kMisuseFormats[] = {
    "'%s' : function does not take %d arguments,\n",
    "'%s' : function does not take %d arguments - %d required at least.\n",
    "'%s' : invalid argument %d.\n",
    "'%s' : %d parameter, class conflicts with %s.\n",
    "'%s' : %d parameter, node class expected instead of %d.\n",
    "'%s' : %s not found.\n",
};

}  // namespace

_script_function_table script_function_table;
_deferred_script_work_hooks deferred_script_work_hooks;
bool deferred_script_work_waiting = false;

void FinishDeferredScriptWork() {
  // The flag is cleared before the hook runs. A script function called from inside finish
  // therefore sees no waiting work and does not start finish again.
  if (!deferred_script_work_waiting) return;
  deferred_script_work_waiting = false;
  if (deferred_script_work_hooks.finish) deferred_script_work_hooks.finish();
}

const _script_function* ScriptFunctionTable(size_t& count) {
  count = script_function_table.count;
  return script_function_table.rows;
}

namespace {

// Every script function runs through here: a C++ exception (a failed allocation) must not cross
// the script layer, where Lua would end the call as an error without a message. Lua's own
// errors are not std::exceptions and pass through.
int CallScriptFunction(lua_State* L) {
  // The light userdata upvalue is the row pointer stored by PushLuaApiFunction, so one C function
  // serves every row.
  const auto* row = static_cast<const _script_function*>(lua_touserdata(L, lua_upvalueindex(1)));
  try {
    if (deferred_script_work_waiting && !row->leaves_deferred_work) FinishDeferredScriptWork();
    return row->function(L);
  } catch (const std::bad_alloc&) {
    engine_log("'%s' : out of memory, nothing done.\n", row->name);
  } catch (const std::exception& e) {
    engine_log("'%s' : %s, nothing done.\n", row->name, e.what());
  }
  // Returning 0 after a caught exception gives the Lua caller no values instead of an error.
  return 0;
}

}  // namespace

void PushLuaApiFunction(lua_State* L, const _script_function& row) {
  // Light userdata takes a non-const pointer; the row is only read back as const, and it must
  // outlive the state because only its address is kept.
  lua_pushlightuserdata(L, const_cast<_script_function*>(&row));
  lua_pushcclosure(L, CallScriptFunction, 1);
}

void RegisterLuaApi(lua_State* L) {
  for (size_t i = 0; i < script_function_table.count; ++i) {
    const _script_function& f = script_function_table.rows[i];
    PushLuaApiFunction(L, f);
    // A later row with the same name overwrites the earlier global.
    lua_setglobal(L, f.name);
  }
}

// The variadic reads must match the kind. For example, MISUSE_ARGUMENTS_NEEDED with 1 given and 2
// needed for a function named move logs "'move' : function does not take 1 arguments - 2 required
// at least."
void ReportScriptMisuse(_script_misuse kind, const char* function, ...) {
  va_list args;
  va_start(args, function);
  switch (kind) {
    case MISUSE_ARGUMENT_COUNT:
    case MISUSE_INVALID_ARGUMENT: {
      int a = va_arg(args, int);
      engine_log(kMisuseFormats[kind], function, a);
      break;
    }
    case MISUSE_ARGUMENTS_NEEDED:
    case MISUSE_NODE_EXPECTED: {
      int a = va_arg(args, int);
      int b = va_arg(args, int);
      engine_log(kMisuseFormats[kind], function, a, b);
      break;
    }
    case MISUSE_CLASS_CONFLICT: {
      int a = va_arg(args, int);
      const char* tag = va_arg(args, const char*);
      engine_log(kMisuseFormats[kind], function, a, tag);
      break;
    }
    case MISUSE_NOT_FOUND: {
      const char* thing = va_arg(args, const char*);
      engine_log(kMisuseFormats[kind], function, thing);
      break;
    }
  }
  va_end(args);
}

ScriptArgs::ScriptArgs(lua_State* L, const char* function_name)
    : L_(L), name_(function_name), count_(lua_gettop(L)) {}

bool ScriptArgs::Exactly(int n) const {
  if (count_ == n) return true;
  ReportScriptMisuse(MISUSE_ARGUMENT_COUNT, name_, count_);
  return false;
}

bool ScriptArgs::AtLeast(int n) const {
  if (count_ >= n) return true;
  ReportScriptMisuse(MISUSE_ARGUMENTS_NEEDED, name_, count_, n);
  return false;
}

bool ScriptArgs::Between(int low, int high) const {
  if (count_ >= low && count_ <= high) return true;
  ReportScriptMisuse(MISUSE_ARGUMENT_COUNT, name_, count_);
  return false;
}

bool ScriptArgs::Text(int position, const char*& out) const {
  // lua_isstring is also true for numbers; lua_tolstring then turns that stack slot into text in
  // place.
  if (position <= count_ && lua_isstring(L_, position)) {
    out = lua_tolstring(L_, position, nullptr);
    if (out) return true;
  }
  InvalidArgument(position);
  return false;
}

bool ScriptArgs::Double(int position, double& out) const {
  if (position <= count_ && lua_isnumber(L_, position)) {
    out = lua_tonumberx(L_, position, nullptr);
    return true;
  }
  InvalidArgument(position);
  return false;
}

bool ScriptArgs::Float(int position, float& out) const {
  double d;
  if (!Double(position, d)) return false;
  out = static_cast<float>(d);
  return true;
}

bool ScriptArgs::Integer(int position, int32_t& out) const {
  double d;
  if (!Double(position, d)) return false;
  // d only checks that the slot is a number; the value itself comes through Lua's integer
  // conversion.
  out = static_cast<int32_t>(lua_tointegerx(L_, position, nullptr));
  return true;
}

bool ScriptArgs::Unsigned(int position, uint32_t& out) const {
  double d;
  if (!Double(position, d)) return false;
  out = lua_tounsignedx(L_, position, nullptr);
  return true;
}

bool ScriptArgs::Index(int position, int32_t low, int32_t high, int32_t& out) const {
  double d;
  if (position > count_ || !lua_isnumber(L_, position)) {
    InvalidArgument(position);
    return false;
  }
  d = lua_tonumberx(L_, position, nullptr);
  // Accepts d in [low, high + 1) and then floors it. With low 0 and high 3, 3.7 gives 3, while 4.0
  // and -0.5 fail. NaN fails because every comparison with it is false.
  if (!(d >= low && d < static_cast<double>(high) + 1.0)) {
    InvalidArgument(position);
    return false;
  }
  out = static_cast<int32_t>(std::floor(d));
  return true;
}

uint32_t ScriptArgs::Id(int position) const {
  if (position > count_) return 0;
  // An absent slot gives 0, and so does a non-number, through lua_tounsignedx.
  return lua_tounsignedx(L_, position, nullptr);
}

_class* ScriptArgs::Object(int position) const { return FindClass(Id(position)); }

_class* ScriptArgs::Typed(int position, int32_t type, const char* tag) const {
  _class* object = Object(position);
  if (object->type != type) {
    ClassConflict(position, tag);
    return nullptr;
  }
  return object;
}

_class* ScriptArgs::Node(int position) const {
  _class* object = Object(position);
  if (!IsNodeType(object->type)) {
    ReportScriptMisuse(MISUSE_NODE_EXPECTED, name_, position, static_cast<int>(object->type));
    return nullptr;
  }
  return object;
}

bool ScriptArgs::Address(int position, uintptr_t& out) const {
  if (position > count_ || !lua_isnumber(L_, position)) {
    InvalidArgument(position);
    return false;
  }
  double d = lua_tonumberx(L_, position, nullptr);
  // The upper bound is 2^64, exclusive. A fractional value such as 4096.5 fails the floor test,
  // and NaN fails the range test.
  if (!(d >= 0.0 && d < 18446744073709551616.0) || d != std::floor(d)) {
    InvalidArgument(position);
    return false;
  }
  out = static_cast<uintptr_t>(d);
  return true;
}

void ScriptArgs::InvalidArgument(int position) const {
  ReportScriptMisuse(MISUSE_INVALID_ARGUMENT, name_, position);
}

void ScriptArgs::ClassConflict(int position, const char* tag) const {
  ReportScriptMisuse(MISUSE_CLASS_CONFLICT, name_, position, tag);
}

void ScriptArgs::NotFound(const char* thing) const { ReportScriptMisuse(MISUSE_NOT_FOUND, name_, thing); }

// Ids go out as unsigned, matching Id, which reads them back with lua_tounsignedx.
int PushId(lua_State* L, uint32_t id) {
  lua_pushunsigned(L, id);
  return 1;
}

int PushUnsigned(lua_State* L, uint32_t value) {
  lua_pushunsigned(L, value);
  return 1;
}

int PushInteger(lua_State* L, int32_t value) {
  lua_pushinteger(L, value);
  return 1;
}

int PushNumber(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

int PushText(lua_State* L, const char* text) {
  lua_pushstring(L, text);
  return 1;
}

int PushAddress(lua_State* L, const void* address) {
  // Pushed as a double, so the address is exact only below 2^53, the range Address reads back
  // unchanged.
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(address)));
  return 1;
}
