// Script functions over the object registry.
#include <lua5.2/lua.h>

#include "core/class_registry.h"
#include "core/script_api.h"
#include "core/script_functions.h"
#include "core/stream.h"

namespace script {

int SetClassName(lua_State* L) {
  ScriptArgs a(L, "SetClassName");
  if (!a.Exactly(2)) return 0;
  const char* name;
  if (!a.Text(2, name)) return 0;
  _class* object = a.Object(1);
  bool renamed = !IsInvalid(object) && object->Rename(name);
  return PushInteger(L, renamed ? 1 : 0);
}

namespace {

// The id of the object of that name. An absent name gives the id its object would get, unless
// another object holds that id: then 0, never an id that names something else.
uint32_t IdOfName(const char* name) {
  const _class* found = FindClassByName(name);
  if (!IsInvalid(found)) return found->id;
  const uint32_t hash = HashId(name);
  return IsInvalid(FindClass(hash)) ? hash : 0u;
}

}  // namespace

int SearchClass(lua_State* L) {
  ScriptArgs a(L, "SearchClass");
  if (!a.AtLeast(1)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  if (a.Count() >= 2) {
    int32_t index;
    if (!a.Integer(2, index)) return 0;
    _string indexed;
    MakeIndexedName(indexed, name, index);
    return PushId(L, IdOfName(indexed.text));
  }
  return PushId(L, IdOfName(name));
}

int GetClassName(lua_State* L) {
  ScriptArgs a(L, "GetClassName");
  if (!a.Exactly(1)) return 0;
  return PushText(L, a.Object(1)->name.text);
}

int GetClassType(lua_State* L) {
  ScriptArgs a(L, "GetClassType");
  if (!a.Exactly(1)) return 0;
  return PushUnsigned(L, static_cast<uint32_t>(a.Object(1)->type));
}

int GetClassByIndex(lua_State* L) {
  ScriptArgs a(L, "GetClassByIndex");
  if (!a.Exactly(2)) return 0;
  int32_t type;
  uint32_t index;
  if (!a.Integer(1, type) || !a.Unsigned(2, index)) return 0;
  return PushId(L, FindClassByIndex(type, index)->id);
}

int IsClassInvalid(lua_State* L) {
  ScriptArgs a(L, "IsClassInvalid");
  if (!a.Exactly(1)) return 0;
  return PushUnsigned(L, IsInvalid(a.Object(1)) ? 1u : 0u);
}

int SaveClass(lua_State* L) {
  ScriptArgs a(L, "SaveClass");
  if (!a.AtLeast(1)) return 0;
  if (a.Count() == 2) return 0;
  _class* object = a.Object(1);
  // An absent object has nothing to save (and no name to save it under).
  if (IsInvalid(object)) {
    a.InvalidArgument(1);
    return 0;
  }
  if (a.Count() == 1) {
    object->SaveScriptFile();
    return 0;
  }
  const char* path;
  double append;
  if (!a.Text(2, path) || !a.Double(3, append)) return 0;
  _stream out(path, append > 0 ? IO_APPEND : IO_WRITE);
  if (out.is_open) object->WriteScript(&out);
  return 0;
}

}  // namespace script
