/*
 * Drives the engine's script functions through Lua and checks their effects on engine globals, the
 * scene and the log. Some functions return an array of floats as the decimal text of its address,
 * and ScratchFloats turns that text back into a pointer. The EngineFunctions fixture makes sure
 * the shared engine exists and resets the global parameters after each test, so tests that write
 * global_parameters.f don't leak into later ones. EditAxis adds a root turned 90 degrees about z
 * with one child, and calls Update after every change so the global matrices the script functions
 * read are current. The last test pairs each call made with the wrong arguments with the refusal
 * line it logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "core/planes.h"
#include "core/stream.h"
#include "core/waves.h"
#include "engine/engine_script_functions.h"
#include "engine/simulate.h"
#include "scene/camera.h"
#include "scene/material.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"

namespace {

using tamber_test::Lua;
using tamber_test::LogCapture;

// The Lua result is the address of a float array written in decimal; strtoull reads it back and
// the pointer is used at once by each caller.
const float* ScratchFloats(const std::string& result) {
  return reinterpret_cast<const float*>(std::strtoull(result.c_str(), nullptr, 10));
}

struct EngineFunctions : ::testing::Test {
  // Called only for its side effect of making the shared engine exist before any Lua call.
  void SetUp() override { tamber_test::Engine(); }
  // Undoes writes such as global_parameters.f[32] and f[33] made by the snapping test.
  void TearDown() override { ResetGlobalParameters(); }
};

TEST_F(EngineFunctions, SpectatorPlacementRoundTrip) {
  // Thirteen numbers: nine orientation values, the position (10, 20, 30), then one more value that
  // must come back unchanged.
  Lua("SetSpectatorPO(0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 30, 15)");
  const float* v = ScratchFloats(Lua("return GetSpectatorPO()"));
  const float expected[13] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 30, 15};
  for (int i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
  // The position's y lands in the matrix translation, and m[15] stays 1.
  EXPECT_FLOAT_EQ(spectator_placement.matrix.m[13], 20);
  EXPECT_FLOAT_EQ(spectator_placement.matrix.m[15], 1);
  const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  // Restores an identity placement so later tests start from the default spectator.
  SetSpectatorPlacement(identity, 0);
}

TEST_F(EngineFunctions, WaveCountsDecideTheTime) {
  LogCapture log;
  // Four arguments give "0 " with nothing logged; results come back as "%f " text with a trailing
  // space.
  EXPECT_EQ(Lua("return Wave(0, 1, 2, 0)"), "0 ");
  EXPECT_NEAR(std::stod(Lua("return Wave(0, 0.25, 1, 2, 0, 1)")), WaveValue(0, 0.25, 1, 2, 0, 1), 1e-5);
  // With five arguments the clock supplies the time: Wave(1, 0, 1, 0, 1) is compared to
  // WaveValue(1, 0.125, 0, 1, 0, 1), the clock's 0.125 going in second.
  frame_clock.seconds = 0.125;
  const float expected = WaveValue(1, 0.125, 0, 1, 0, 1);
  char text[64];
  // Formatted exactly as the script result is, so the strings can be compared with no tolerance.
  std::snprintf(text, sizeof text, "%f ", expected);
  EXPECT_EQ(Lua("return Wave(1, 0, 1, 0, 1)"), text);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(EngineFunctions, DebugPrintIsNotAFormat) {
  LogCapture log;
  // The % sequences must be logged as written, a number as its text, and a table not at all.
  Lua("DebugPrint('100%s %d done') DebugPrint(12) DebugPrint({})");
  // Three calls give two lines, because the table argument logs nothing.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0], "100%s %d done");
  EXPECT_EQ(log.Lines()[1], "12");
}

TEST_F(EngineFunctions, ReloadRegisteredShadersKeepsOrReplacesTheDefines) {
  const std::string before = glsl_global_defines.text;
  Lua("ReloadRegisteredShaders()");
  EXPECT_EQ(std::string(glsl_global_defines.text), before);
  Lua("ReloadRegisteredShaders('#define TEST_RELOAD\\n')");
  EXPECT_STREQ(glsl_global_defines.text, "#define TEST_RELOAD\n");
  EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  LogCapture log;
  Lua("ReloadRegisteredShaders({})");
  EXPECT_TRUE(log.Contains("'ReloadRegisteredShaders' : invalid argument 1."));
  // Counts log lines that are exactly the function's name, which the test takes as one line per
  // rebuild.
  auto rebuilds = [&log] {
    return std::count(log.Lines().begin(), log.Lines().end(), std::string("ReloadRegisteredShaders"));
  };
  // A table argument is refused with no rebuild, and the defines stay as set by the previous call.
  EXPECT_EQ(rebuilds(), 0) << log.All();  // refused: no rebuild
  // Two arguments rebuild with the defines as they were, whatever the first one says.
  for (const char* call : {"ReloadRegisteredShaders('', 'x')", "ReloadRegisteredShaders('#define OTHER\\n', 'x')"}) {
    SCOPED_TRACE(call);
    log.Clear();
    Lua(call);
    EXPECT_STREQ(glsl_global_defines.text, "#define TEST_RELOAD\n");
    EXPECT_EQ(rebuilds(), 1) << log.All();
    EXPECT_NE(GetGlslProgram(PROGRAM_SIMPLE), nullptr);
  }
  // Rebuilds with the original defines so later tests don't build their programs with TEST_RELOAD.
  BuildAllGlslPrograms(before.c_str());
}

TEST_F(EngineFunctions, PrintClassStatisticWritesTheNextFile) {
  _string first, second, third;
  // With false the name of the first free number is only found and nothing is created; the script
  // then writes to that name.
  FindNumberedFileName(first, "data://class_statistic_%04u.csv", false);
  LogCapture log;
  Lua("PrintClassStatistic()");
  FindNumberedFileName(second, "data://class_statistic_%04u.csv", false);
  WriteClassStatistics();
  FindNumberedFileName(third, "data://class_statistic_%04u.csv", false);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  // Each table takes the next number: ...N, N+1, then N+2 is free.
  const unsigned n = unsigned(std::strtoul(first.text + std::strlen(first.text) - 8, nullptr, 10));
  char expected[64];
  std::snprintf(expected, sizeof expected, "data://class_statistic_%04u.csv", n + 1);
  EXPECT_STREQ(second.text, expected);
  std::snprintf(expected, sizeof expected, "data://class_statistic_%04u.csv", n + 2);
  EXPECT_STREQ(third.text, expected);
  // The script function writes the very table of the registry (the exact rows of a small
  // registry are checked where no engine runs): the same bytes as the writer called here,
  // with the registry unchanged in between, and the engine's objects in it.
  _stream by_script(first.text, IO_READ), direct(second.text, IO_READ);
  ASSERT_TRUE(by_script.is_open) << first.text;
  ASSERT_TRUE(direct.is_open) << second.text;
  const std::string text(by_script.Text(), by_script.size);
  EXPECT_EQ(text, std::string(direct.Text(), direct.size));
  const std::string header = text.substr(0, text.find('\n'));
  EXPECT_NE(header.find("gmaterial;"), std::string::npos) << header;
  EXPECT_EQ(header.substr(header.size() - 8), ";invalid") << header;
  EXPECT_NE(text.find(";" + std::string(kDefaultMaterialName) + ";"), std::string::npos);
}

struct EditAxis : EngineFunctions {
  _root_node2* root = nullptr;
  _node2* child = nullptr;
  void SetUp() override {
    EngineFunctions::SetUp();
    // The fixture owns the root and deletes it in TearDown, so a test that deletes it must put a
    // new one in its place.
    root = new _root_node2(CT_NODE, "edit_root");
    child = root->AddNode("child");
    // The root turned 90 degrees about z and moved; the child 1 unit along the root's x.
    _vec3 root_position = {10, 0, 0}, root_angles = {0, 0, 90};
    // Position (10, 0, 0) and angles (0, 0, 90): the root's x axis then points along world y,
    // which puts the child at (10, 1, 0).
    root->SetPlacement(&root_position, &root_angles);
    _vec3 child_position = {1, 0, 0};
    child->SetLocalTransform(&child_position, nullptr);
    Update();
  }
  void TearDown() override {
    delete root;
    EngineFunctions::TearDown();
  }
  void Update() {
    // Each recompute loads the root's global matrix into matrix slot 7 first and then walks the
    // tree from the root.
    LoadMatrix(7, root->global);
    root->UpdateTransforms();
  }
  // Objects are passed to Lua by their numeric id as decimal text.
  std::string Id(_class* c) { return std::to_string(c->id); }
};

TEST_F(EditAxis, MovesAlongTheChosenGlobalAxisThroughTheParent) {
  EXPECT_NEAR(child->global.m[12], 10, 1e-5);
  EXPECT_NEAR(child->global.m[13], 1, 1e-5);
  Lua("SetEditAxis(" + Id(child) + ", 0)");
  EXPECT_NEAR(edit_axis.axis.y, 1, 1e-6);  // the child's x axis points along world y
  // Moving 2 along world y takes the child from global y 1 to 3; in the root's turned space that
  // is local x 1 to 3.
  Lua("MoveAlongEditAxis(" + Id(child) + ", 2)");
  Update();
  EXPECT_NEAR(child->global.m[13], 3, 1e-5);
  EXPECT_NEAR(child->local.m[12], 3, 1e-5);  // in the parent's (rotated) space

  // A root moves its placement.
  Lua("SetEditAxis(" + Id(root) + ", 2)");
  // The root has no parent, so axis 2 is world z and the move of 5 shows up directly in
  // global.m[14].
  Lua("MoveAlongEditAxis(" + Id(root) + ", 5)");
  EXPECT_NEAR(root->global.m[14], 5, 1e-5);
}

TEST_F(EditAxis, AxisCosineFollowsTheScreenAndADeletedObjectEndsTheEdit) {
  ASSERT_TRUE(main_camera.SetPerspective(90, 1, 0.1f, 100, -1));
  // At (0, 1, 0) looking along +X with a 90 degree field and aspect 1, world +Y points left on
  // screen, so its cosine with screen direction (1, 0) is -1 and with (0, 1) is 0.
  _mat4 placement = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}};  // at (0, 1, 0) looking along +X
  main_camera.SetMatrix(placement);
  main_camera.UpdateFrustum();
  Lua("SetEditAxis(" + Id(child) + ", 0)");  // world +Y: to the left on screen
  EXPECT_NEAR(ScratchFloats(Lua("return GetEditAxisCos(1, 0)"))[0], -1, 1e-4);
  EXPECT_NEAR(ScratchFloats(Lua("return GetEditAxisCos(0, 1)"))[0], 0, 1e-4);
  // Deleting the root takes the child being edited with it, after which the cosine reads 0; the
  // new root keeps TearDown's delete valid.
  delete root;
  root = new _root_node2(CT_NODE, "edit_root2");
  EXPECT_EQ(ScratchFloats(Lua("return GetEditAxisCos(1, 0)"))[0], 0.0f);
  LogCapture log;
  // Axis 3 is refused as argument 2.
  Lua("SetEditAxis(" + Id(root) + ", 3)");
  EXPECT_TRUE(log.Contains("'SetEditAxis' : invalid argument 2."));
}

TEST_F(EditAxis, SnapToGridSnapsTheGlobalPosition) {
  // SnapToGrid takes its step values from these two parameters; the expected point is computed by
  // SnapToGridStep with the same 4 and 0.5.
  global_parameters.f[32] = 4;
  global_parameters.f[33] = 0.5f;
  _vec3 odd = {1.3f, -0.2f, 0.3f};
  child->SetLocalTransform(&odd, nullptr);
  Update();
  _vec3 expected = {child->global.m[12], child->global.m[13], child->global.m[14]};
  SnapToGridStep(expected, 4, 0.5f);
  Lua("SnapToGrid(" + Id(child) + ")");
  Update();
  EXPECT_NEAR(child->global.m[12], expected.x, 1e-4);
  EXPECT_NEAR(child->global.m[13], expected.y, 1e-4);
  EXPECT_NEAR(child->global.m[14], expected.z, 1e-4);
  // Not a node: nothing happens.
  LogCapture log;
  // Id 0 is not a node: nothing moves and nothing is logged.
  Lua("SnapToGrid(0)");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EngineFunctions, Misuse) {
  struct Case {
    const char* lua;
    const char* line;
  } cases[] = {
      {"GetCamPos(1)", "'GetCamPos' : function does not take 1 arguments,\n"},
      {"SetSpectatorPO(1, 2)", "'SetSpectatorPO' : function does not take 2 arguments,\n"},
      {"SetSpectatorPO(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 'x')", "'SetSpectatorPO' : invalid argument 13.\n"},
      {"GetSpectatorPO(1)", "'GetSpectatorPO' : function does not take 1 arguments,\n"},
      {"DebugPrint()", "'DebugPrint' : function does not take 0 arguments,\n"},
      {"PrintClassStatistic(1)", "'PrintClassStatistic' : function does not take 1 arguments,\n"},
      {"SetEditAxis(1)", "'SetEditAxis' : function does not take 1 arguments,\n"},
      {"GetEditAxisCos(1)", "'GetEditAxisCos' : function does not take 1 arguments,\n"},
      {"MoveAlongEditAxis(1)", "'MoveAlongEditAxis' : function does not take 1 arguments,\n"},
      {"SnapToGrid()", "'SnapToGrid' : function does not take 0 arguments,\n"},
  };
  // A wrong argument count logs "function does not take N arguments," and a wrong type logs
  // "invalid argument K.".
  for (const Case& c : cases) EXPECT_TRUE(tamber_test::LogsOneLine(Lua, c.lua, c.line));
}

}  // namespace
