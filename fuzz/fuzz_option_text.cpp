// The option text: Lua assignments run in the global script, then the keys are read back.
#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/script.h"
#include "core/stream.h"
#include "engine/script_registration.h"

namespace {

// Runaway chunks (endless loops) are cut off after a fixed number of instructions.
void StopRunaway(lua_State* L, lua_Debug*) { luaL_error(L, "instruction limit"); }

bool SetUp() {
  engine_log = SilentLog;
  InstallScriptFunctionTable();
  CreateGlobalScript();
  char dir[] = "/tmp/tamber_fuzz_options_XXXXXX";
  if (mkdtemp(dir)) AddIORoot("data://", (std::string(dir) + "/").c_str());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = SetUp();
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  lua_sethook(global_script->lua, StopRunaway, LUA_MASKCOUNT, 200000);
  _string result;
  RunLuaText(text.c_str(), result);
  lua_sethook(global_script->lua, nullptr, 0, 0);

  _string datapath, defines;
  int32_t value = 0;
  GetGlobalString(datapath, "datapath");
  for (const char* key : {"width", "height", "width2", "height2", "num_threads"}) GetGlobalInteger(value, key);
  GetGlobalString(defines, "shader_defines");
  return 0;
}
