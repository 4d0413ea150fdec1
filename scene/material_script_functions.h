// Script functions over materials and their layers.
#pragma once

struct lua_State;

namespace script {

int CreateGmaterial(lua_State* L);
int GetGmaterialLayer(lua_State* L);
int LoadGmaterialImage(lua_State* L);
int SetGmaterialf(lua_State* L);
int SetGmaterialui(lua_State* L);
int LoadGmaterialLayerImage(lua_State* L);
int GetGmaterialf(lua_State* L);
int GetGmaterialui(lua_State* L);
int GetGmaterialLayerImageFilename(lua_State* L);

}  // namespace script
