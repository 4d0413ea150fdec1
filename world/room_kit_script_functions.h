// Script functions that furnish rooms from the kits, cut rooms against each other and
// convert rooms into meshes and collision shapes.
#pragma once

struct lua_State;

namespace script {

int AutofabricateRooms(lua_State* L);
int AutofabricatePortals(lua_State* L);
int Corridorizing(lua_State* L);
int CreateEmptyCubeRoom(lua_State* L);
int MapCSGMeshDescriptor(lua_State* L);
int ConvertRoomToConvexMesh(lua_State* L);
int ConvertRoomToBezierMesh(lua_State* L);
int RoomsTrimeshifier(lua_State* L);

}  // namespace script
