// Saved Lua lines taken literally: a material saved through the script layer, and a node tree
// saved, deleted, rebuilt from its lines and saved again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::TempDir;

TEST(SaveLines, MaterialSavedThroughTheScriptLayer) {
  Engine();
  LogCapture log;
  Lua(R"(g=CreateGmaterial("m") SetGmaterialui(g,0,2) SetGmaterialf(g,20,1,2,3) SaveClass(g,"data://m.lua",0))");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  // The expected text has a SetGmaterialf line for slot 0 that the script never set, so the save
  // must write that slot too.
  const std::string expected =
      "--begin gmaterial \"m\"\n"
      "gmat = CreateGmaterial(\"m\")\n"
      "SetGmaterialui( gmat, 0, 2)\n"
      "SetGmaterialf( gmat, 20, 1, 2, 3)\n"
      "SetGmaterialf( gmat, 0, 1, 1, 1, 0)\n"
      "--end gmaterial \"m\"\n";
  const std::string path = DataRoot() + "m.lua";
  _stream saved(("file://" + path).c_str(), IO_READ);
  ASSERT_TRUE(saved.is_open) << path;
  EXPECT_EQ(std::string(saved.Text(), saved.size), expected);

  // The expected class name includes its trailing space.
  EXPECT_EQ(Lua("return GetClassName(GetGmaterialLayer(g,1))"), "m#normal ");

  _class* object = FindClassByName("m");
  ASSERT_EQ(object->type, CT_GMATERIAL);
  _gmaterial2* m = static_cast<_gmaterial2*>(object);
  // Snapshot of every float slot, so the rejected call at slot 64 can be shown to leave all of
  // them untouched.
  float before[kGmaterialFloatCount];
  std::copy(m->floats, m->floats + kGmaterialFloatCount, before);
  Lua("SetGmaterialf(g,64,1)");
  ASSERT_EQ(log.Lines().size(), 1u) << log.All();
  EXPECT_EQ(log.Lines()[0], "'SetGmaterialf' : invalid argument 2.\n");
  EXPECT_TRUE(std::equal(before, before + kGmaterialFloatCount, m->floats));

  // The saved file rebuilds the same material, which saves the same six lines.
  delete m;
  // The name must no longer resolve after delete, so the run below has to create a fresh object
  // instead of finding the old one.
  ASSERT_TRUE(IsInvalid(FindClassByName("m")));
  log.Clear();
  // The saved text is run directly as Lua; its "--" lines are Lua comments.
  Lua(expected);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  object = FindClassByName("m");
  ASSERT_EQ(object->type, CT_GMATERIAL);
  // Writes into a stream built from a null pointer and size 0, and compares its Text() and size
  // directly.
  _stream again(static_cast<const void*>(nullptr), 0);
  object->WriteScript(&again);
  EXPECT_EQ(std::string(again.Text(), again.size), expected);
  delete static_cast<_gmaterial2*>(object);
}

// Rotation about z by the given degrees, with the translation in elements 12 to 14. For example,
// 90 degrees gives m[1] = 1 and m[4] = -1.
_mat4 Rotation(float degrees_about_z, float x, float y, float z) {
  const float a = degrees_about_z * 3.14159265f / 180.0f;
  _mat4 m = {};
  m.m[0] = std::cos(a), m.m[1] = std::sin(a);
  m.m[4] = -std::sin(a), m.m[5] = std::cos(a);
  m.m[10] = 1;
  m.m[12] = x, m.m[13] = y, m.m[14] = z, m.m[15] = 1;
  return m;
}

std::string SaveChildren(const _root_node2& root) {
  TempDir dir;
  {
    _stream out(("file://" + dir.Path() + "tree.lua").c_str(), IO_WRITE);
    for (const _node2* c = root.children.First(); c; c = root.children.Next(c)) c->WriteSubtreeScript(&out, 1);
  }
  return dir.Read("tree.lua");
}

// The values cover awkward cases: a name containing quotes, -0.0, 1e-7, 1e6 and 65504. The second
// save must match the first byte for byte, so both float text and quote escaping must round-trip.
TEST(SaveLines, NodeTreeSavedDeletedRunAndSavedAgainIsByteIdentical) {
  Engine();
  const char* room_name = "sl_room";
  auto* room = new _root_node2(CT_ROOM, room_name);
  _node2* arm = room->AddNode("arm");
  arm->local = Rotation(30, 1.0f / 3, -2.5f, 1e-7f);
  _node2* hand = arm->AddNode("hand \"left\"");
  hand->local = Rotation(-123.456f, 0.1f, 1e6f, -0.0f);
  hand->AddNode("finger")->local = Rotation(89.999f, 3.14159265f, 2.0f / 3, 12345.678f);
  arm->AddNode("elbow")->local = Rotation(0, 0, 0, 0);
  room->AddNode("leg")->local = Rotation(180, -1e-3f, 7, 65504);

  const std::string first = SaveChildren(*room);
  ASSERT_NE(first.find("--begin node \"finger\""), std::string::npos) << first;

  delete room;
  ASSERT_TRUE(IsInvalid(FindClassByName("sl_room#arm")));
  room = new _root_node2(CT_ROOM, room_name);
  LogCapture log;
  // Sets id0 to the new room's id before the saved lines run. The lookup of sl_room#finger below
  // checks that the nodes were rebuilt under that room.
  Lua("id0 = " + std::to_string(room->id) + "\n" + first);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  ASSERT_FALSE(IsInvalid(FindClassByName("sl_room#finger")));

  EXPECT_EQ(SaveChildren(*room), first);
  delete room;
}

}  // namespace
