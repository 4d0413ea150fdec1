/*
 * Tests the script functions that read and change shape nodes, run through the Lua helper against
 * a room "p" holding a solid shape "s". Each test's SetUp starts the engine, sets up physics,
 * empties the room graph and then makes the room and shape by script, so every test begins from
 * the same defaults; TearDown empties the room graph again. The checks cover type names, size
 * limits, trigger shapes, the per-damage-kind hit tables, the exact refusal lines of misused
 * calls, the script lines a shape writes when saved, and cloning into a second room. Getters that
 * return an array come back from Lua as an address string, which FloatAt turns back into floats.
 */
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/script_api.h"
#include "core/stream.h"
#include "scene/mesh_descriptor.h"
#include "scene/shape.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "world/physics.h"
#include "world/room_graph.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RefusedWithLine;
using tamber_test::TempDir;
using tamber_test::WithIds;

// Fixture around the shape registered as "p#s"; in every test the Lua globals r and s hold the
// room and that shape, so test scripts can name them directly.
class ShapeScripts : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    // Physics is set up before the script runs so the shape AddShape makes can get a body in the
    // world, which TypeByNameWithoutRegardToCase checks.
    InitPhysics({1, 3, 3, false});
    // Rooms left by an earlier test are removed first, so the name "p" and its shape "p#s" are
    // free for this one.
    room_graph.DeleteAllRooms();
    Lua("r = CreateRoom(\"p\") s = AddShape(\"s\", r, 0)");
    shape = AsShape(FindClassByName("p#s"));
    ASSERT_NE(shape, nullptr);
  }
  void TearDown() override { room_graph.DeleteAllRooms(); }
  // Reads a float out of an array whose address a getter returned as decimal text: stoull parses
  // the text, index steps in whole floats, and memcpy copies the four bytes out. For example,
  // index 5 reads the bytes 20 to 23 past the address.
  static float FloatAt(const std::string& address, int index = 0) {
    float v;
    std::memcpy(&v, reinterpret_cast<const float*>(std::stoull(address)) + index, sizeof v);
    return v;
  }
  _shape2* shape = nullptr;
};

TEST_F(ShapeScripts, TypeByNameWithoutRegardToCase) {
  // A new shape is of type 0, which ShapeTypeName below gives as "sphere"; returned values come
  // back joined, each followed by a space.
  EXPECT_EQ(Lua("return GetShapeType(s)"), "0 ");
  ASSERT_TRUE(shape->body && shape->body->isInWorld());
  EXPECT_EQ(Lua("SetShapeType(s, \"BOX\") return GetShapeType(s)"), "1 ");
  EXPECT_EQ(shape->collision_shape->getShapeType(), BOX_SHAPE_PROXYTYPE);
  EXPECT_TRUE(shape->body->isInWorld());
  const btRigidBody* body = shape->body;
  // Other names for a box, and the empty name, leave the type at box; since the type does not
  // change, the body pointer stays the same, showing nothing was rebuilt.
  for (const char* same : {"cube", "Box", ""}) {
    SCOPED_TRACE(same);
    Lua(std::string("SetShapeType(s, \"") + same + "\")");
    EXPECT_EQ(shape->shape_type, SHAPE_BOX);
    EXPECT_EQ(shape->body, body) << "nothing rebuilt";
  }
  const char* const names[] = {"sphere", "box", "capsule", "convex", "trimesh", "", ""};
  // Types 0 to 4 have names; type 5 and -1 both give the empty string, and t == 6 is the step that
  // passes -1.
  for (int32_t t = 0; t <= 6; ++t) EXPECT_STREQ(ShapeTypeName(t == 6 ? -1 : t), names[t]);
}

TEST_F(ShapeScripts, SizeKeepsComponentsOfMinusOneOrLess) {
  // The -1 components keep their earlier value, which for a new shape is 1, so only y becomes 2.
  Lua("SetShapeType(s, \"box\") SetShapeSize(s, -1, 2, -1)");
  EXPECT_FLOAT_EQ(shape->size[0], 1);
  EXPECT_FLOAT_EQ(shape->size[1], 2);
  EXPECT_FLOAT_EQ(shape->size[2], 1);
  // For a box the half extent along y equals the size component, 2.
  const btVector3 half = static_cast<btBoxShape*>(shape->collision_shape)->getHalfExtentsWithMargin();
  EXPECT_NEAR(half.y(), 2.0f, 1e-5);
  EXPECT_FLOAT_EQ(FloatAt(Lua("return GetShapeSize(s, 1)")), 2.0f);
  // Sizes that would collide with nothing are refused.
  EXPECT_TRUE(RefusedWithLine(Lua, "SetShapeSize(s, -0.5, 3, 3)", "'SetShapeSize' : invalid argument 2.\n"));
  // NaN and infinity are refused like a size below -1 but above 0; each line names the argument's
  // position, counting the shape as argument 1.
  EXPECT_TRUE(RefusedWithLine(Lua, "SetShapeSize(s, 3, 0/0, 3)", "'SetShapeSize' : invalid argument 3.\n"));
  EXPECT_TRUE(RefusedWithLine(Lua, "SetShapeSize(s, 3, 3, 1/0)", "'SetShapeSize' : invalid argument 4.\n"));
  // The refused calls leave the sizes set before them untouched.
  EXPECT_FLOAT_EQ(shape->size[0], 1);
  EXPECT_FLOAT_EQ(shape->size[1], 2);
}

TEST_F(ShapeScripts, TriggersActorsAndTables) {
  EXPECT_EQ(Lua("t = AddTriggerShape(\"t\", r, 0) return IsShapeTrigger(t), IsShapeTrigger(s), GetShapeActor(t)"),
            "0 0 1 ");
  _shape2* t = AsShape(FindClassByName("p#t"));
  ASSERT_NE(t, nullptr);
  _room_graph_node* room = room_graph.rooms.First();
  EXPECT_TRUE(room->shape_lists[SHAPE_LIST_TRIGGER].Contains(t));
  EXPECT_TRUE(room->shape_lists[SHAPE_LIST_SOLID].Contains(shape));
  // A room's trigger has no script to call: no body, nothing in the world.
  EXPECT_EQ(t->body, nullptr);
  EXPECT_EQ(t->ghost, nullptr);
  // A second shape named "s" in the same room is refused: AddShape returns 0.
  EXPECT_EQ(Lua("return AddShape(\"s\", r, 0)"), "0 ");
  _array<_node2*> triggers;
  // Only the trigger shape is collected; the solid shape "s" is in the other list.
  room->CollectTriggerShapes(triggers);
  ASSERT_EQ(triggers.count, 1u);
  EXPECT_EQ(triggers[0], t);
  triggers.Free();

  // With one value a call sets every damage kind; with a kind first it sets only that kind.
  // Rebound is stored as 0 or 1: the 2 given for every kind reads back as 1, and kind 7 then gets
  // 0.
  Lua("SetShapeHitRebound(s, 2) SetShapeHitFactor(s, 0.25) SetShapeHitFactor(s, 5, 0.5) SetShapeHitRebound(s, 7, 0)");
  for (uint32_t k = 0; k < kDamageKinds; ++k) {
    EXPECT_EQ(shape->rebound[k], k == 7 ? 0 : 1) << k;
    EXPECT_FLOAT_EQ(shape->hit_factors[k], k == 5 ? 0.5f : 0.25f) << k;
  }
  // Without a kind the getter returns the whole table's address; index 127 is the last kind, the
  // one before 128, which Misuse shows refused.
  const std::string factors = Lua("return GetShapeHitFactor(s)");
  EXPECT_FLOAT_EQ(FloatAt(factors, 5), 0.5f);
  EXPECT_FLOAT_EQ(FloatAt(factors, 127), 0.25f);
  LogCapture log;
  // Calls with one argument too many change nothing and log nothing: hit_factors[1] stays 0.25 and
  // rebound[1] stays 1.
  Lua("SetShapeHitFactor(s, 1, 2, 3) SetShapeHitRebound(s, 1, 0, 3)");
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FLOAT_EQ(shape->hit_factors[1], 0.25f);
  EXPECT_EQ(shape->rebound[1], 1);
}

// Each misused call must be refused with exactly its error line; afterwards the shape keeps its
// default type and a hit factor of 0, and no "p#a" was made.
TEST_F(ShapeScripts, Misuse) {
  _room_graph_node* room = room_graph.rooms.First();
  // WithIds puts the ids of the room and the shape in place of {R} and {S}, so the same table can
  // hand a call the wrong kind of object.
  const std::map<std::string, const _class*> ids = {{"R", room}, {"S", shape}};
  const struct {
    std::string lua, line;
  } cases[] = {
      {"GetShapeType({R})", "'GetShapeType' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"GetShapeType({S}, 1)", "'GetShapeType' : function does not take 2 arguments,\n"},
      {"SetShapeType({S})", "'SetShapeType' : function does not take 1 arguments,\n"},
      {"SetShapeType({S}, nil)", "'SetShapeType' : invalid argument 2.\n"},
      {"SetShapeType(0, 'box')", "'SetShapeType' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"SetShapeSize({S}, 1, 2)", "'SetShapeSize' : function does not take 3 arguments,\n"},
      {"SetShapeSize({R}, 1, 2, 3)", "'SetShapeSize' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"GetShapeActor({R})", "'GetShapeActor' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"IsShapeTrigger()", "'IsShapeTrigger' : function does not take 0 arguments,\n"},
      {"SetShapeHitFactor({S})", "'SetShapeHitFactor' : function does not take 1 arguments - 2 required at least.\n"},
      {"SetShapeHitFactor({R}, 1)", "'SetShapeHitFactor' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"SetShapeHitFactor({S}, 128, 1)", "'SetShapeHitFactor' : invalid argument 2.\n"},
      {"SetShapeHitRebound({S}, -1, 1)", "'SetShapeHitRebound' : invalid argument 2.\n"},
      {"SetShapeHitRebound({S})", "'SetShapeHitRebound' : function does not take 1 arguments - 2 required at least.\n"},
      {"GetShapeSize({S}, 3)", "'GetShapeSize' : invalid argument 2.\n"},
      {"GetShapeSize({S})", "'GetShapeSize' : function does not take 1 arguments,\n"},
      {"GetShapeHitFactor({R})", "'GetShapeHitFactor' : 1 parameter, class conflicts with CT_SHAPE_NODE.\n"},
      {"AddShape('a', 0, 0)", "'AddShape' : 2 parameter, node class expected instead of 897.\n"},
      {"AddShape(nil, {R}, 0)", "'AddShape' : invalid argument 1.\n"},
      {"AddShape('a', {R}, {R})", "'AddShape' : 3 parameter, class conflicts with CT_MESH_DESCRIPTOR.\n"},
      {"AddShape('a', {R}, 12345)", "'AddShape' : 3 parameter, class conflicts with CT_MESH_DESCRIPTOR.\n"},
      {"AddTriggerShape('a', {R})", "'AddTriggerShape' : function does not take 2 arguments,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lua);
    EXPECT_TRUE(RefusedWithLine(Lua, WithIds(c.lua, ids), c.line));
  }
  EXPECT_EQ(shape->shape_type, SHAPE_SPHERE);
  EXPECT_FLOAT_EQ(shape->hit_factors[0], 0);
  // A name with no object behind it finds an object of type CT_INVALID, not null, so the result
  // can be read here.
  EXPECT_EQ(FindClassByName("p#a")->type, CT_INVALID);
}

TEST_F(ShapeScripts, SaveLinesAndMeshImports) {
  // Four points not in one plane: enough for the convex hull checked at the end.
  auto descriptor = std::make_unique<_mesh_descriptor>("meshes/rock.obj#0", nullptr);
  descriptor->vertices.Resize(4);
  const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) std::memcpy(descriptor->vertices[i].position, p[i], sizeof p[i]);
  _room_graph_node* room = room_graph.rooms.First();
  _shape2* rock = AddShapeNode(room, "rock", false, descriptor.get(), true);
  rock->SetType("convex");
  // The true flag makes "t" a trigger shape, which is saved with AddTriggerShape below.
  _shape2* plain = AddShapeNode(room, "t", true, nullptr, true);
  Lua("SetShapeType(s, 'capsule') SetShapeSize(s, 0.5, 1, 2) SetShapeHitFactor(s, 3, 0.5) SetShapeHitRebound(s, 9, 1)");
  TempDir dir;
  {
    _stream out(("file://" + dir.Path() + "room.lua").c_str(), IO_WRITE);
    shape->WriteSubtreeScript(&out, 1);
    rock->WriteSubtreeScript(&out, 1);
    plain->WriteSubtreeScript(&out, 1);
    room_graph.WriteMeshImports(&out);
  }
  const std::string text = dir.Read("room.lua");
  // Each shape writes its mesh descriptor into md (0 without one, a SearchClass lookup of the
  // descriptor's name with one), then its add call under parent id0, then only settings that were
  // set, then its matrix; WriteMeshImports writes the descriptor's path without the part from '#'.
  for (const char* line :
       {"\tmd = 0\n\tid1 = AddShape( \"s\", id0, md)\n\tSetShapeType( id1, \"capsule\")\n"
        "\tSetShapeSize( id1, 0.5, 1, 2)\n\tSetShapeHitFactor( id1, 3, 0.5)\n\tSetShapeHitRebound( id1, 9, 1)\n"
        "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n",
        "\tmd = SearchClass( \"meshes/rock.obj#0\")\n\tid1 = AddShape( \"rock\", id0, md)\n"
        "\tSetShapeType( id1, \"convex\")\n\tSetNodeMatrix(",
        "\tmd = 0\n\tid1 = AddTriggerShape( \"t\", id0, md)\n\tSetNodeMatrix(",
        "ImportMesh( \"meshes/rock.obj\", \"\")\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // The hull was built from the descriptor.
  EXPECT_EQ(rock->collision_shape->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  EXPECT_GE(descriptor->hull_points.count, 4u);
  // The shape goes before the descriptor it was built from, which the unique_ptr frees only when
  // the test ends.
  delete rock;
}

// Clone into room "q": the copy takes the new room's prefix and the type, size and both tables,
// and gets a body that is not put in the world, so the count of active room shapes does not
// change.
TEST_F(ShapeScripts, CloneCopiesTablesWithoutAttaching) {
  Lua("SetShapeType(s, 'box') SetShapeSize(s, 2, 3, 4) SetShapeHitFactor(s, 7, 0.5) SetShapeHitRebound(s, 7, 1)");
  _room_graph_node* other = room_graph.CreateRoom("q", 0, 0, 0);
  const int32_t active = CountActiveRoomShapes();
  auto* copy = AsShape(shape->Clone(other, other));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name.text, "q#s");
  EXPECT_EQ(copy->shape_type, SHAPE_BOX);
  EXPECT_FLOAT_EQ(copy->size[2], 4);
  EXPECT_FLOAT_EQ(copy->hit_factors[7], 0.5f);
  EXPECT_EQ(copy->rebound[7], 1);
  ASSERT_NE(copy->body, nullptr);
  EXPECT_FALSE(copy->body->isInWorld());
  EXPECT_EQ(CountActiveRoomShapes(), active);
  EXPECT_TRUE(other->shape_lists[SHAPE_LIST_SOLID].Contains(copy));
}

}  // namespace

namespace {

// The text queue is cleared before the call so only its text is read, and after it so nothing is
// left for other tests; the size shows 1.000 for the -1 components, as they kept the default.
TEST_F(ShapeScripts, ClassInformation) {
  Lua("SetShapeType(s, 'box') SetShapeSize(s, -1, 2, -1) SetShapeHitFactor(s, 0, 0.5)");
  ClearTextQueue();
  Lua("ShowClassInformation(s)");
  ASSERT_EQ(text_queue_count, 1u);
  const std::string shown = text_queue[0].text.text;
  EXPECT_NE(shown.find("Owner=p\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Type=box\nSize=1.000, 2.000, 1.000\nTrigger=0\nHit factors=0.500, 0.000, 0.000, 0.000\nMesh=none"),
            std::string::npos)
      << shown;
  ClearTextQueue();
}

}  // namespace
