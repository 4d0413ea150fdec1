// Script functions of the engine core (object registry, scripts, global parameters).
#pragma once

struct lua_State;

namespace script {

int SearchClass(lua_State* L);
int SetClassName(lua_State* L);
int IsClassInvalid(lua_State* L);
int SaveClass(lua_State* L);
int GetClassByIndex(lua_State* L);
int GetClassName(lua_State* L);
int GetClassType(lua_State* L);

int RunScriptFromFile(lua_State* L);
int CreateScript(lua_State* L);
int ActivateScript(lua_State* L);
int SetScriptVariable(lua_State* L);
int SetActorScriptVariable(lua_State* L);
int TriggerActor(lua_State* L);

int SetGlobalParameterf(lua_State* L);
int SetGlobalParameterui(lua_State* L);
int ToggleGlobalParameterui(lua_State* L);

}  // namespace script
