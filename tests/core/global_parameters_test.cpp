#include <gtest/gtest.h>

#include <cstring>

#include "core/global_parameters.h"
#include "support/engine.h"
#include "support/script_calls.h"

namespace {

using tamber_test::Lua;

struct GlobalParameters : ::testing::Test {
  void SetUp() override { tamber_test::Engine(); }
  void TearDown() override { ResetGlobalParameters(); }
};

TEST_F(GlobalParameters, Defaults) {
  ResetGlobalParameters();
  const _global_parameters& p = global_parameters;
  struct Entry {
    int index;
    float value;
  } floats[] = {{0, 1},   {3, 1},     {4, 0.5f}, {7, 0.5f}, {8, -200}, {9, 0},   {12, 1},  {14, 1},
                {15, 0},  {20, 2},    {21, 0.5f}, {22, 0},  {24, 90},  {25, 0.1f}, {26, 1000}, {28, 0.5f},
                {29, 12}, {32, 4},    {33, 0.5f}, {34, 8},  {40, 6},   {41, 0.08f}, {512, 1}, {514, 1},
                {515, 0}, {1023, 0}};
  for (const Entry& e : floats) EXPECT_FLOAT_EQ(p.f[e.index], e.value) << e.index;
  for (int i = 0; i < kGlobalUnsignedCount; ++i) EXPECT_EQ(p.u[i], i == 8 ? 1u : 0u) << i;
}

TEST_F(GlobalParameters, SettersWriteConsecutiveEntries) {
  Lua("SetGlobalParameterf(20, 3, 1, 0.5)");
  EXPECT_FLOAT_EQ(global_parameters.f[20], 3);
  EXPECT_FLOAT_EQ(global_parameters.f[21], 1);
  EXPECT_FLOAT_EQ(global_parameters.f[22], 0.5f);
  Lua("SetGlobalParameterf(7*4, 0.75)");
  EXPECT_FLOAT_EQ(global_parameters.f[28], 0.75f);
  Lua("SetGlobalParameterui(13, 2, -1)");
  EXPECT_EQ(global_parameters.u[13], 2u);
  EXPECT_EQ(global_parameters.u[14], 0xffffffffu);
  Lua("SetGlobalParameterf(1023, 9)");
  EXPECT_FLOAT_EQ(global_parameters.f[1023], 9);
  Lua("ToggleGlobalParameterui(8)");
  EXPECT_EQ(global_parameters.u[8], 0u);
  Lua("ToggleGlobalParameterui(8)");
  EXPECT_EQ(global_parameters.u[8], 1u);
}

TEST_F(GlobalParameters, MisuseChangesNothing) {
  struct Case {
    const char* lua;
    const char* line;
  } cases[] = {
      {"SetGlobalParameterui(13)", "'SetGlobalParameterui' : function does not take 1 arguments - 2 required at least.\n"},
      {"SetGlobalParameterf()", "'SetGlobalParameterf' : function does not take 0 arguments - 2 required at least.\n"},
      {"SetGlobalParameterf(1024, 1)", "'SetGlobalParameterf' : invalid argument 1.\n"},
      {"SetGlobalParameterf(-1, 1)", "'SetGlobalParameterf' : invalid argument 1.\n"},
      {"SetGlobalParameterui(256, 1)", "'SetGlobalParameterui' : invalid argument 1.\n"},
      {"SetGlobalParameterui(-5, 1)", "'SetGlobalParameterui' : invalid argument 1.\n"},
      {"SetGlobalParameterf('x', 1)", "'SetGlobalParameterf' : invalid argument 1.\n"},
      // Values that would run past the block: nothing is written at all.
      {"SetGlobalParameterf(1022, 1, 2, 3)", "'SetGlobalParameterf' : invalid argument 4.\n"},
      {"SetGlobalParameterui(255, 1, 2)", "'SetGlobalParameterui' : invalid argument 3.\n"},
      {"SetGlobalParameterf(0, 1, {})", "'SetGlobalParameterf' : invalid argument 3.\n"},
      {"ToggleGlobalParameterui()", "'ToggleGlobalParameterui' : function does not take 0 arguments,\n"},
      {"ToggleGlobalParameterui(1, 2)", "'ToggleGlobalParameterui' : function does not take 2 arguments,\n"},
      {"ToggleGlobalParameterui(256)", "'ToggleGlobalParameterui' : invalid argument 1.\n"},
  };
  for (const Case& c : cases) {
    ResetGlobalParameters();
    _global_parameters before = global_parameters;
    EXPECT_TRUE(tamber_test::LogsOneLine(Lua, c.lua, c.line));
    EXPECT_EQ(std::memcmp(&before, &global_parameters, sizeof before), 0) << c.lua;
  }
}

}  // namespace
