// Script functions that build and edit the room graph.
#pragma once

// A forward declaration is enough for these signatures, so this header does not need to include
// the Lua headers.
struct lua_State;

namespace script {

// Each of these functions has the lua_CFunction shape: it returns the number of values it pushed,
// which is 0 when the argument count or types are refused.
int GetNextRoom(lua_State* L);
int GetRoomByPosition(lua_State* L);
int DeleteRoom(lua_State* L);
int SpawnRoom(lua_State* L);
int MoveRoomAlongAxis(lua_State* L);
int RotateRoomAroundAxis(lua_State* L);
int SetRoomPosition(lua_State* L);
int CreateRoom(lua_State* L);
int SetRoomOrientationFromEuler(lua_State* L);
int SetRoomMatrix(lua_State* L);
int GetRoomBoundTriangle(lua_State* L);
int GetRoomBoundLine(lua_State* L);
int CreateRoomConnection(lua_State* L);
int DeleteRoomConnection(lua_State* L);
int GetRoomConnectionLine(lua_State* L);
int GetNextRoomConnection(lua_State* L);
int GetRoomConnectionRoom(lua_State* L);
int SetRoomSky(lua_State* L);
int EnableRoomConnectionPortal(lua_State* L);
int DisableRoomConnectionPortal(lua_State* L);
int IsRoomConnectionPortal(lua_State* L);
int DisableAutoRoomUpdate(lua_State* L);
int EnableAutoRoomUpdate(lua_State* L);
int GetRoomSky(lua_State* L);
int DeleteRoomsNodes(lua_State* L);

}  // namespace script
