// Script function over the navigation mesh.
#pragma once

struct lua_State;

namespace script {

int UpdateNavigationMesh(lua_State* L);

}  // namespace script
