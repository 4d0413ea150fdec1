// Script function that imports a Tomb Raider level as rooms.
#pragma once

struct lua_State;

namespace script {

int LoadTombRaider(lua_State* L);

}  // namespace script
