// Script function of BSP levels.
#pragma once

struct lua_State;

namespace script {

// LoadBSP( file, scale): the level of the file replaces the room graph's level.
int LoadBSP(lua_State* L);
// SetBSPAreaPortalState( area0, area1, open): opens (open not 0) or closes the portal between
// two areas of the level; portals count their opens.
int SetBSPAreaPortalState(lua_State* L);

}  // namespace script
