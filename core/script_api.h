// Script functions: the registration of a table of them into every Lua state, and the argument
// checks with their misuse messages that all script functions share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/class_registry.h"

struct lua_State;
using _lua_function = int (*)(lua_State*);

struct _script_function {
  const char* name;
  _lua_function function;
  // Reads nothing that deferred work brings up to date (it edits scene trees, or reads only
  // their links and local matrices): runs without that work being finished first.
  bool leaves_deferred_work = false;
};

// Work a script function may leave for later, so that a loop of edits pays for it once (a
// room's hull after its nodes changed). It is finished before any other script function runs
// and when a script run ends, so nothing outside those functions sees it undone. The upper
// floors fill the hook.
struct _deferred_script_work_hooks {
  void (*finish)() = nullptr;
};
extern _deferred_script_work_hooks deferred_script_work_hooks;
extern bool deferred_script_work_waiting;
void FinishDeferredScriptWork();

// The table every Lua state receives; the engine layer fills it with its registration table
// at start-up, before the first Lua state.
struct _script_function_table {
  const _script_function* rows = nullptr;
  size_t count = 0;
};
extern _script_function_table script_function_table;

// Stores every function of the table as a global of L; opens no Lua library.
void RegisterLuaApi(lua_State* L);
// Pushes a script function as Lua calls it: a C++ exception it throws becomes its line, and the
// call returns nothing. The row must outlive the state.
void PushLuaApiFunction(lua_State* L, const _script_function& row);
// The whole table, in registration order.
const _script_function* ScriptFunctionTable(size_t& count);

enum _script_misuse {
  MISUSE_ARGUMENT_COUNT,    // name, count given
  MISUSE_ARGUMENTS_NEEDED,  // name, count given, minimum
  MISUSE_INVALID_ARGUMENT,  // name, position
  MISUSE_CLASS_CONFLICT,    // name, position, expected tag
  MISUSE_NODE_EXPECTED,     // name, position, type found
  MISUSE_NOT_FOUND,         // name, thing
};

void ReportScriptMisuse(_script_misuse kind, const char* function, ...);

// Argument access for one call of a script function. Every check logs the shared message
// on failure; the function then returns 0 results.
class ScriptArgs {
public:
  ScriptArgs(lua_State* L, const char* function_name);

  int Count() const { return count_; }
  bool Exactly(int n) const;
  bool AtLeast(int n) const;
  bool Between(int low, int high) const;  // reports like Exactly when outside

  // Text (numbers accepted in their text form).
  bool Text(int position, const char*& out) const;
  // Numbers; a non-number is an invalid argument.
  bool Integer(int position, int32_t& out) const;
  bool Unsigned(int position, uint32_t& out) const;
  bool Float(int position, float& out) const;
  bool Double(int position, double& out) const;
  // Integer in [low, high]; anything else is an invalid argument.
  bool Index(int position, int32_t low, int32_t high, int32_t& out) const;

  // Ids are read as unsigned 32-bit numbers; never fails (an absent id gives invalid_class).
  uint32_t Id(int position) const;
  _class* Object(int position) const;
  // The object of the given type, or null after logging the class conflict with tag.
  _class* Typed(int position, int32_t type, const char* tag) const;
  template <class T>
  T* As(int position, int32_t type, const char* tag) const {
    return static_cast<T*>(Typed(position, type, tag));
  }
  // Any scene-tree node, or null after the "node class expected" line.
  _class* Node(int position) const;

  // An engine address handed out as a number (full width, exact below 2^53).
  bool Address(int position, uintptr_t& out) const;

  void InvalidArgument(int position) const;
  void ClassConflict(int position, const char* tag) const;
  void NotFound(const char* thing) const;

  lua_State* L() const { return L_; }
  const char* Name() const { return name_; }

private:
  lua_State* L_;
  const char* name_;
  int count_;
};

// Result helpers.
int PushId(lua_State* L, uint32_t id);
int PushUnsigned(lua_State* L, uint32_t value);
int PushInteger(lua_State* L, int32_t value);
int PushNumber(lua_State* L, double value);
int PushText(lua_State* L, const char* text);
int PushAddress(lua_State* L, const void* address);

// Scratch block shared by the functions that return several values through memory.
constexpr size_t kScratchBufferSize = 4096;
extern uint8_t scratch_buffer[kScratchBufferSize];
