// Save games: a Lua script that rebuilds the scene with its picture, and actor clones
// appended to a prefab file.
#pragma once

struct lua_State;

// Writes the save script (path may be empty: the next free "data://save_%04u.lua") and its
// picture. False when the script could not be written whole; an older file of that name then
// stays as it was.
bool SaveGame(const char* comment, const char* path);
// The script alone, naming the picture its loading screen shows; false as above.
bool WriteSaveScript(const char* comment, const char* path, const char* picture_path);

namespace script {
int SaveAll(lua_State* L);
int GetLastSavedScriptName(lua_State* L);
int SaveActorClone(lua_State* L);
}  // namespace script
