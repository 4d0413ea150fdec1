// Script functions over sounds and music.
#pragma once

struct lua_State;

namespace script {

int ImportSound(lua_State* L);
int PlaySoundAt(lua_State* L);
int PlayMusic(lua_State* L);

}  // namespace script
