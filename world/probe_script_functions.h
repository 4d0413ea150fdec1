// Script functions over light and environment probes.
#pragma once

// Declared here only, so that files including this header need not pull in the Lua headers.
struct lua_State;

namespace script {

// Each function takes the Lua state and returns how many values it pushed.
int UpdateLightprobes(lua_State* L);
int UpdateEnvprobes(lua_State* L);
int CreateLightprobe(lua_State* L);
int SetLightprobePosition(lua_State* L);
int DeleteLightprobe(lua_State* L);
int DeleteLightprobes(lua_State* L);
int ActivateLightprobe(lua_State* L);
int SetLightprobeColor(lua_State* L);
int RecreateLightprobes(lua_State* L);
int CreateEnvprobe(lua_State* L);
int SetEnvprobePosition(lua_State* L);
int DeleteEnvprobe(lua_State* L);
int DeleteEnvprobes(lua_State* L);
int ActivateEnvprobe(lua_State* L);
int LoadEnvprobeImage(lua_State* L);
int SetEnvprobeSpecular(lua_State* L);

}  // namespace script
