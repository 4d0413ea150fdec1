// Script functions over collision and trigger shapes.
#pragma once

struct lua_State;

namespace script {

int SetShapeType(lua_State* L);
int SetShapeSize(lua_State* L);
int GetShapeActor(lua_State* L);
int IsShapeTrigger(lua_State* L);
int SetShapeHitFactor(lua_State* L);
int SetShapeHitRebound(lua_State* L);
int GetShapeType(lua_State* L);
int GetShapeSize(lua_State* L);
int GetShapeHitFactor(lua_State* L);

}  // namespace script
