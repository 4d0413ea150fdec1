// Script functions that create, activate and feed scripts.
#include <lua5.2/lua.h>

#include <cstdlib>

#include "core/log.h"
#include "core/script.h"
#include "core/script_api.h"
#include "core/script_functions.h"
#include "core/stream.h"

namespace {

// Sets an existing global of the script's state from a text: a number stays a number. Name
// and text are Lua strings, which may hold zero bytes.
void SetVariable(_script* script, lua_State* from, int name_position, int value_position) {
  lua_State* L = script->lua;
  if (!L) return;
  size_t name_length = 0, value_length = 0;
  const char* name = lua_tolstring(from, name_position, &name_length);
  const char* value = lua_tolstring(from, value_position, &value_length);
  lua_pushglobaltable(L);
  lua_pushlstring(L, name, name_length);
  lua_rawget(L, -2);
  // The variable keeps its type: a text that looks like a number ("007") stays a text.
  const int type = lua_type(L, -1);
  lua_pop(L, 1);
  lua_pushlstring(L, name, name_length);
  if (type == LUA_TNUMBER) {
    lua_pushnumber(L, std::atof(value));
  } else if (type == LUA_TBOOLEAN) {
    // Saves write booleans as "1" and "0".
    lua_pushboolean(L, std::atof(value) != 0.0);
  } else if (type == LUA_TSTRING) {
    lua_pushlstring(L, value, value_length);
  } else {
    lua_pop(L, 2);
    return;
  }
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

}  // namespace

namespace script {

int RunScriptFromFile(lua_State* L) {
  ScriptArgs a(L, "RunScriptFromFile");
  if (!a.Exactly(1)) return 0;
  const char* path;
  if (!a.Text(1, path)) return 0;
  _stream in(path, IO_READ);
  if (!in.is_open) {
    a.NotFound(in.full_path.Empty() ? path : in.full_path.text);
    return 0;
  }
  engine_log("script name: %s", path);
  _string source(in.Text());
  _string ignored;
  RunLuaText(source.text, ignored);
  return 0;
}

int CreateScript(lua_State* L) {
  ScriptArgs a(L, "CreateScript");
  if (!a.Exactly(1)) return 0;
  const char* file;
  if (!a.Text(1, file)) return 0;
  _string name(file);  // the Lua string may move once the script runs
  _script* script = CreateScriptObject(name.text, nullptr, name.text);
  return PushId(L, script->id);
}

int ActivateScript(lua_State* L) {
  ScriptArgs a(L, "ActivateScript");
  if (!a.Exactly(1)) return 0;
  auto* script = a.As<_script>(1, CT_SCRIPT, "CT_SCRIPT");
  if (!script) return 0;
  ActivateScriptObject(script);
  return 0;
}

int SetScriptVariable(lua_State* L) {
  ScriptArgs a(L, "SetScriptVariable");
  if (!a.Exactly(3)) return 0;
  const char* name;
  const char* value;
  if (!a.Text(2, name) || !a.Text(3, value)) return 0;
  auto* script = a.As<_script>(1, CT_SCRIPT, "CT_SCRIPT");
  if (!script) return 0;
  SetVariable(script, L, 2, 3);
  return 0;
}

int SetActorScriptVariable(lua_State* L) {
  ScriptArgs a(L, "SetActorScriptVariable");
  if (!a.Exactly(3)) return 0;
  const char* name;
  const char* value;
  if (!a.Text(2, name) || !a.Text(3, value)) return 0;
  _class* actor = a.Typed(1, CT_ACTOR, "CT_ACTOR");
  if (!actor) return 0;
  _script* script = script_actor_hooks.get_script ? script_actor_hooks.get_script(actor) : nullptr;
  if (!script) {
    a.InvalidArgument(1);
    return 0;
  }
  SetVariable(script, L, 2, 3);
  return 0;
}

int TriggerActor(lua_State* L) {
  ScriptArgs a(L, "TriggerActor");
  if (!a.Exactly(2)) return 0;
  uintptr_t triggering_address, triggered_address;
  if (!a.Address(1, triggering_address) || !a.Address(2, triggered_address)) return 0;
  if (triggering_address == 0) {
    a.InvalidArgument(1);
    return 0;
  }
  if (triggered_address == 0) {
    a.InvalidArgument(2);
    return 0;
  }
  // Addresses come back from scripts: only registered objects are accepted.
  _class* triggering = FindClassByAddress(triggering_address);
  _class* triggered = FindClassByAddress(triggered_address);
  if (!triggering) {
    a.InvalidArgument(1);
    return 0;
  }
  if (!triggered) {
    a.InvalidArgument(2);
    return 0;
  }
  if (triggering->type != CT_ACTOR) {
    a.ClassConflict(1, "CT_ACTOR");
    return 0;
  }
  if (triggered->type != CT_ACTOR) {
    a.ClassConflict(2, "CT_ACTOR");
    return 0;
  }
  const _string* function = script_actor_hooks.trigger_function ? script_actor_hooks.trigger_function(triggered) : nullptr;
  if (!function || function->Empty()) {
    engine_log("!!!error: %s is triggered without function!", triggered->name.text);
    return 0;
  }
  _script* script = script_actor_hooks.get_script ? script_actor_hooks.get_script(triggered) : nullptr;
  if (!script) {
    // Nothing can be recorded without a script to call.
    a.InvalidArgument(2);
    return 0;
  }
  TriggerScript(script, triggering, function);
  return 0;
}

}  // namespace script
