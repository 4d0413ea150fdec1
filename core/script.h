// Lua scripts: the engine-wide global script that runs option, console and file text, script
// objects with their own Lua states, and the per-frame calls into them.
#pragma once

#include <cstdint>

#include "core/class_registry.h"
#include "core/engine_strings.h"
#include "core/intrusive_list.h"

struct lua_State;
struct _script_function;

class _script : public _class {
public:
  _link all_link;
  _link active_link;
  _string source;
  // 0 inactive, 1 active, -1 ignores triggers, else the last trigger or "active" result.
  int32_t state = 0;
  lua_State* lua = nullptr;
  _class* actor = nullptr;  // the owning actor, null for plain scripts
  _string path;

  _script(const char* name, _class* actor);
  ~_script() override;
  void WriteScript(_stream* out) override;
  // Moves the script's entry in the index of scripts by name with it.
  bool Rename(const char* new_name) override;

  // (Re)builds the Lua state from the source and calls "init".
  void Load();
  // Reads the file at path again and loads it; nothing when the file does not open.
  void Reload();
};

// One touching pair reported by the physics step.
struct _trigger_contact {
  _link link;
  _script* script;
  _class* object;
  int32_t contact_state;  // -1 entered, 1 touched again, 0 not touched since the last update
  const _string* name;    // the part after the last '#' names the Lua function
  const _class* owner = nullptr;  // the script's actor when the contact began (indexed under it)
};

struct _queued_script_call {
  _script* script;
  const _string* function_name;  // owned by the caller; alive until the next UpdateScripts
};

// What the script layer needs of actors; the actor module fills it in.
struct _script_actor_hooks {
  _script* (*get_script)(_class* actor) = nullptr;
  const _string* (*trigger_function)(_class* actor) = nullptr;
  void (*activate)(_class* actor) = nullptr;
  uint32_t (*kind_word)(_class* actor) = nullptr;
  bool (*script_is_saved)(_class* actor) = nullptr;
};
extern _script_actor_hooks script_actor_hooks;

extern _script* global_script;
extern _string console_result;
extern _array<_queued_script_call> queued_script_calls;
extern _intrusive_list<_script, &_script::all_link> all_scripts;
extern _intrusive_list<_script, &_script::active_link> active_scripts;
extern _intrusive_list<_trigger_contact, &_trigger_contact::link> trigger_contacts;

void CreateGlobalScript();
// Closes the global script's Lua state and forgets it (shut-down).
void DeleteGlobalScript();
// Runs text as one chunk in the global script; appends the returned values (last first) to
// output and returns the raw value of the first one (see RunLuaText's notes in script.cpp).
// A load or run error is logged, becomes the output and sets *failed when failed is given.
uintptr_t RunLuaText(const char* text, _string& output, bool* failed = nullptr);
// Runs Lua text that came inside a data file (a material script a model names) in a Lua state
// of its own holding only the given functions (rows that outlive the call). Any other function
// it calls does nothing and logs one line naming source; the run is held to a small memory, an
// instruction budget (every engine call counts as many instructions) and a time of its own work:
// the clock stands still while the engine functions it calls run, which the load's budget
// bounds. False, logged with what stopped it, when it did not run to its end.
bool RunDataLuaText(const char* text, const char* source, const _script_function* allowed, size_t count);
// The time of its own work one run of data Lua text may take; tests set another.
constexpr double kDataScriptSeconds = 2.0;
void SetDataScriptSeconds(double seconds);
double DataScriptSeconds();
// The clock data Lua text is timed with, in microseconds; null gives back the steady clock.
// Tests set one that jumps.
using _script_clock = uint64_t (*)();
void SetDataScriptClock(_script_clock clock);
bool GetGlobalString(_string& output, const char* key);
bool GetGlobalInteger(int32_t& output, const char* key);
bool LuaIsIntegral(lua_State* L, int index);
bool LuaIsUnsignedIntegral(lua_State* L, int index);

_script* CreateScriptObject(const char* file, _class* actor, const char* template_file);
// The first script of the list of all scripts with exactly that name, through an index.
_script* FindScriptByName(const char* name);
// Scripts compared by name lookups, and trigger contacts looked at to find or drop one, so far:
// for tests that count the work.
extern uint64_t script_name_probes;
extern uint64_t trigger_contact_probes;
void ActivateScriptObject(_script* script);
_trigger_contact* TriggerScript(_script* script, _class* object, const _string* name);
// Drops the contacts that involve an object (or its script) that goes away.
void ForgetTriggerContactsOf(_class* object);
// Drops the contacts whose function is named by a text that goes away (a shape's name).
void ForgetTriggerContactsNamed(const _string* name);
void QueueScriptCall(_script* script, const _string* function_name);
void UpdateScripts();
void SaveAllScripts(_stream* out);
uint32_t CountActiveScripts();
uint32_t CountTriggerContacts();
uint32_t CountQueuedScriptCalls();
