// Start-up with an empty option text: its own process, since the facade is made once.
#include <gtest/gtest.h>

#include <lua5.2/lua.h>

#include <string>
#include <vector>

#include "core/script.h"
#include "core/stream.h"
#include "engine/tamber_sdk.h"
#include "support/harness.h"

namespace {

TEST(FacadeStartup, EmptyOptionTextKeepsEveryDefault) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  tamber_test::LogCapture log;
  tamberSDK engine("", nullptr, nullptr);
  const std::vector<std::string>& lines = log.Lines();
  const char* expected[] = {
      "!warning: global key datapath not found", "!warning: global key width not found",
      "!warning: global key height not found",   "!warning: global key width2 not found",
      "!warning: global key height2 not found",  "!warning: global key num_threads not found",
      "!warning: global key shader_defines not found",
      ".info: datapath=", ".info: width=320", ".info: height=240", ".info: width2=320",
      ".info: height2=320", ".info: num_threads=1",
  };
  ASSERT_GE(lines.size(), std::size(expected)) << log.All();
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // No data root: every data path fails to open.
  EXPECT_STREQ(GetIORoot("data://", 0), "");

  // The debug entry points change nothing.
  log.Clear();
  engine.DebugInit(nullptr);
  engine.DebugLoad("anything");
  engine.DebugAction("1 2 3");
  engine.DebugAction("not numbers");
  EXPECT_TRUE(log.Lines().empty());

  // Later option values come from the global script, so they read back the same way: a number
  // for a text key as its text, a fraction for an integer key as not found.
  engine.ConsoleCommand("datapath = 5 width = 800.5 height = 600");
  EXPECT_STREQ(engine.GetConsoleResultString(), "");
  lua_State* L = global_script->lua;
  const int top = lua_gettop(L);
  log.Clear();
  _string datapath("kept");
  EXPECT_TRUE(GetGlobalString(datapath, "datapath"));
  EXPECT_STREQ(datapath.text, "5");
  int32_t width = 320, height = 240;
  EXPECT_FALSE(GetGlobalInteger(width, "width"));
  EXPECT_EQ(width, 320);
  EXPECT_TRUE(GetGlobalInteger(height, "height"));
  EXPECT_EQ(height, 600);
  _string absent("kept");
  EXPECT_FALSE(GetGlobalString(absent, "shader_defines"));
  EXPECT_STREQ(absent.text, "kept");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"!warning: global key width not found",
                                                   "!warning: global key shader_defines not found"}));
  // Reading leaves the stack and the values as they were.
  EXPECT_EQ(lua_gettop(L), top);
  lua_getglobal(L, "datapath");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  lua_pop(L, 1);
}

}  // namespace
