// Input: pieces of bytes that become names of rooms and their nodes, environment probes,
// script variable keys with their texts, and the save comment. The scene is saved, emptied, loaded from the save and
// saved again: both saves must be the same bytes, the load must bring back exactly the saved
// objects, and no name may run code while the save loads (no new global besides the save's own
// working variables).
#include <lua5.2/lua.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/class_registry.h"
#include "core/log.h"
#include "core/script.h"
#include "core/stream.h"
#include "engine/save_game.h"
#include "engine/script_registration.h"
#include "world/room_graph.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_save_names: %s\n", what);
    std::abort();
  }
}

// The loading screen needs a window; the save's other lines run for real.
int NoDrawing(lua_State*) { return 0; }

void StopRunaway(lua_State* L, lua_Debug*) { lua_pushstring(L, "instruction limit"), lua_error(L); }

std::string root;
_script* variables = nullptr;

bool SetUp() {
  engine_log = SilentLog;
  InstallScriptFunctionTable();
  CreateGlobalScript();
  lua_register(global_script->lua, "RenderProgressBar", NoDrawing);
  lua_register(global_script->lua, "ShowMessage", NoDrawing);
  char dir[] = "/tmp/tamber_fuzz_save_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  root = std::string(dir) + "/";
  AddIORoot("data://", root.c_str());
  std::ofstream(root + "fz.lua") << "function init() end\n";
  variables = CreateScriptObject("fz.lua", nullptr, "");
  Check(variables != nullptr, "no script object");
  return true;
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Piece() {
    const size_t length = Byte() % 24;
    std::string piece;
    while (piece.size() < length && at < size) piece += static_cast<char>(data[at++]);
    return piece;
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> GlobalKeys() {
  std::set<std::string> keys;
  lua_State* L = global_script->lua;
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      keys.emplace(key, length);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return keys;
}

// The script file assigns every variable a text, as a game's script would before a save sets it.
void ResetVariables(const std::vector<std::pair<std::string, std::string>>& assigned) {
  variables->Load();
  lua_State* L = variables->lua;
  lua_pushglobaltable(L);
  for (const auto& [key, value] : assigned) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushlstring(L, "", 0);
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUp();
  (void)ready;
  Reader in{data, size};
  std::vector<std::pair<std::string, std::string>> assigned;
  std::string comment;
  _room_graph_node* room = nullptr;
  for (int piece = 0; piece < 24 && in.More(); ++piece) {
    switch (in.Byte() % 5) {
      case 0: {
        const std::string name = in.Piece();
        room = room_graph.CreateRoom(name.c_str(), float(piece), 0.0f, 0.0f);
        break;
      }
      case 1: {
        const std::string name = in.Piece();
        if (room) room->AddNode(name.c_str());
        break;
      }
      case 2: {
        std::string key = in.Piece();
        std::string value = in.Piece();
        assigned.emplace_back(std::move(key), std::move(value));
        break;
      }
      case 3: {
        const std::string name = in.Piece();
        if (_envprobe* probe = room_graph.CreateEnvprobe(name.c_str()))
          room_graph.SetEnvprobePosition(probe, float(piece), 1.0f, 2.0f);
        break;
      }
      default:
        comment = in.Piece();
        break;
    }
  }
  ResetVariables(assigned);
  lua_State* V = variables->lua;
  lua_pushglobaltable(V);
  for (const auto& [key, value] : assigned) {
    lua_pushlstring(V, key.data(), key.size());
    lua_pushlstring(V, value.data(), value.size());
    lua_rawset(V, -3);
  }
  lua_pop(V, 1);

  const size_t objects = class_registry.size();
  const uint32_t rooms = room_graph.CountRooms();
  const int32_t probes = room_graph.CountEnvprobes();
  Check(WriteSaveScript(comment.c_str(), "data://fz_save.lua", "data://fz_save.png"), "first save failed");
  const std::string first = ReadFile(root + "fz_save.lua");

  room_graph.DeleteAllRooms();
  room_graph.DeleteEnvprobes();
  ResetVariables(assigned);
  const std::set<std::string> before = GlobalKeys();
  lua_sethook(global_script->lua, StopRunaway, LUA_MASKCOUNT, 1000000);
  _string ignored;
  RunLuaText(first.c_str(), ignored);
  lua_sethook(global_script->lua, nullptr, 0, 0);
  // The save's own working variables.
  static const std::set<std::string> allowed = {"s", "id0", "id1", "md", "n", "what", "from", "gmat", "room0",
                                                "room1", "lp", "ep"};
  for (const std::string& key : GlobalKeys())
    if (!before.count(key)) Check(allowed.count(key) == 1, "the load made a global of its own");
  Check(room_graph.CountRooms() == rooms, "a different number of rooms");
  Check(room_graph.CountEnvprobes() == probes, "a different number of environment probes");
  Check(class_registry.size() == objects, "a different number of objects");

  Check(WriteSaveScript(comment.c_str(), "data://fz_save.lua", "data://fz_save.png"), "second save failed");
  Check(ReadFile(root + "fz_save.lua") == first, "the save of the loaded save differs");

  room_graph.DeleteAllRooms();
  room_graph.DeleteEnvprobes();
  // Lua frees late; collected now, an input's allocations balance and leak checks stay rare.
  lua_gc(global_script->lua, LUA_GCCOLLECT, 0);
  return 0;
}
