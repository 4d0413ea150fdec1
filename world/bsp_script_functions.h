// Script function of BSP levels.
#pragma once

struct lua_State;

namespace script {

// LoadBSP( file, scale): the level of the file replaces the room graph's level.
int LoadBSP(lua_State* L);

}  // namespace script
