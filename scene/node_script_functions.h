// Script functions over the scene tree.
#pragma once

// Declarations of the script functions that act on scene-tree nodes. Each takes the Lua state and
// returns an int, as a Lua C function does: the count of values it pushed. The forward declaration
// keeps the Lua headers out of includers.
struct lua_State;

namespace script {

int DeleteNode(lua_State* L);
int AddNode(lua_State* L);
int AddShape(lua_State* L);
int AddTriggerShape(lua_State* L);
int RotateNodeAroundAxis(lua_State* L);
int SetNodePosition(lua_State* L);
int SetNodeOrientationFromEuler(lua_State* L);
int MoveNodeAlongAxis(lua_State* L);
int GetNodeOwner(lua_State* L);
int IsNode(lua_State* L);
int MoveTo(lua_State* L);
int RotateTo(lua_State* L);
int SetNodeMatrix(lua_State* L);
int GetMoveTo(lua_State* L);
int GetRotateTo(lua_State* L);
int GetNextNode(lua_State* L);
int ReparentingNode(lua_State* L);
int SetNodePositionGlobal(lua_State* L);
int GenerateValidNodeName(lua_State* L);

}  // namespace script
