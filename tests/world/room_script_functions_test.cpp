/*
 * Tests the room script functions by calling them through Lua and checking both the returned text
 * and the room graph they change: registration, creating and querying rooms and connections,
 * moving and turning, walking and deleting, refused misuse, and the save lines with their round
 * trip. Run swaps the placeholders {A}, {B} and {C} for the ids of the fixture's rooms and
 * connection, and Address and Id turn expected pointers and objects into the text Lua returns,
 * each value followed by a space. Descriptor supplies cube meshes for the rooms to hold. SaveRooms
 * writes the save section in the order a reload needs. Snapshot and ConnectionPairs sort by name,
 * so a graph rebuilt in another order still compares equal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "world/room_test_support.h"

namespace {

using room_test::Box;
using room_test::RoomFixture;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RefusedWithLine;
using tamber_test::TempDir;
using tamber_test::WithIds;

// A pointer as the script returns it: its integer value then a space, so a function that gives an
// address can be checked as text.
std::string Address(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)) + " "; }
// A null object gives "0 ", the value the functions return when they find nothing.
std::string Id(const _class* c) { return std::to_string(c ? c->id : 0u) + " "; }

// Eight vertices at the corners of a cube with half size half; bit 0 of i picks the sign of x, bit
// 1 of y, bit 2 of z, so i = 5 gives (half, -half, half).
std::unique_ptr<_mesh_descriptor> Descriptor(const char* name, float half) {
  auto d = std::make_unique<_mesh_descriptor>(name, GetDefaultMaterial());
  d->vertices.Resize(8);
  for (uint32_t i = 0; i < 8; ++i) {
    d->vertices[i].position[0] = (i & 1) ? half : -half;
    d->vertices[i].position[1] = (i & 2) ? half : -half;
    d->vertices[i].position[2] = (i & 4) ? half : -half;
  }
  return d;
}

// Two box rooms a [0, 10] and b [10, 20] (10 wide in y and z) and their connection c.
class RoomScriptFunctions : public RoomFixture {
protected:
  void SetUp() override {
    RoomFixture::SetUp();
    // Box centres each room in its span, so a sits at (5, 0, 0) and b at (15, 0, 0), each reaching
    // 5 from its centre.
    a = Box("sf_a", {0, -5, -5}, {10, 5, 5});
    b = Box("sf_b", {10, -5, -5}, {20, 5, 5});
    c = room_graph.CreateRoomConnection(a, b);
  }
  // Tests write {A}, {B} or {C} wherever an id goes, and Run puts the id of a, b or c in its place
  // before the script runs.
  std::string Run(const std::string& lua) { return Lua(WithIds(lua, {{"A", a}, {"B", b}, {"C", c}})); }
  _room_graph_node* a = nullptr;
  _room_graph_node* b = nullptr;
  _room_graph_edge* c = nullptr;
};

TEST_F(RoomScriptFunctions, Registered) {
  for (const char* name :
       {"GetNextRoom", "GetRoomByPosition", "DeleteRoom", "SpawnRoom", "MoveRoomAlongAxis", "RotateRoomAroundAxis",
        "SetRoomPosition", "CreateRoom", "SetRoomOrientationFromEuler", "SetRoomMatrix", "GetRoomBoundTriangle",
        "GetRoomBoundLine", "CreateRoomConnection", "DeleteRoomConnection", "GetRoomConnectionLine",
        "GetNextRoomConnection", "GetRoomConnectionRoom", "SetRoomSky", "EnableRoomConnectionPortal",
        "DisableRoomConnectionPortal", "IsRoomConnectionPortal", "DisableAutoRoomUpdate", "EnableAutoRoomUpdate",
        "GetRoomSky", "DeleteRoomsNodes", "AddLight", "SetLightf", "SetLightui", "GetLightf", "GetLightui"})
    EXPECT_EQ(Lua(std::string("return ") + name + " ~= nil and 1 or 0"), "1 ") << name;
}

TEST_F(RoomScriptFunctions, CreatingConnectingAndQuerying) {
  // CreateRoom returns the hash of the name as the new room's id; the room is appended after b and
  // starts at the origin.
  EXPECT_EQ(Run("return CreateRoom('sf_new')"), std::to_string(HashId("sf_new")) + " ");
  _room_graph_node* created = room_graph.rooms.Next(b);
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->name.text, "sf_new");
  EXPECT_EQ(created->Position().x, 0.0f);
  // A name already in use is refused with 0, and SpawnRoom with these four numbers also gives 0;
  // the count of 3 shows neither added a room.
  EXPECT_EQ(Run("return CreateRoom('sf_new')"), "0 ");
  EXPECT_EQ(Run("return SpawnRoom(1, 2, 3, 4)"), "0 ");
  EXPECT_EQ(room_graph.CountRooms(), 3);

  // Asking again for a connection that exists, with its rooms in either order, returns the
  // existing one rather than a second, and a room cannot connect to itself.
  EXPECT_EQ(Run("return CreateRoomConnection({B}, {A})"), Id(c));
  EXPECT_EQ(Run("return CreateRoomConnection({A}, {A})"), "0 ");
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  // Index 0 gives the connection's first room; any other index, here 7, gives its second.
  EXPECT_EQ(Run("return GetRoomConnectionRoom({C}, 0)"), Id(a));
  EXPECT_EQ(Run("return GetRoomConnectionRoom({C}, 7)"), Id(b));
  // The line's end points are the addresses of each room's translation row, m[12] to m[14] of its
  // global matrix.
  EXPECT_EQ(Run("return GetRoomConnectionLine({C}, 0)"), Address(&a->global.m[12]));
  EXPECT_EQ(Run("return GetRoomConnectionLine({C}, 1)"), Address(&b->global.m[12]));

  EXPECT_EQ(Run("return IsRoomConnectionPortal({C})"), "0 ");
  // Enabling twice leaves one portal, a four-point polygon, and disabling clears it again.
  EXPECT_EQ(Run("EnableRoomConnectionPortal({C}) EnableRoomConnectionPortal({C}) return IsRoomConnectionPortal({C})"),
            "1 ");
  EXPECT_EQ(c->portal.polygon.count, 4u);
  EXPECT_EQ(Run("DisableRoomConnectionPortal({C}) return IsRoomConnectionPortal({C})"), "0 ");

  EXPECT_EQ(Run("return GetRoomByPosition(5, 0, 0, 0)"), Id(a));
  // The fourth argument makes no difference here: point (15, 0, 0) lies inside b's hull either
  // way.
  EXPECT_EQ(Run("return GetRoomByPosition(15, 0, 0, 12345)"), Id(b));
  // Outside every hull, the room whose position is within 1 of the point.
  EXPECT_EQ(Run("return GetRoomByPosition(-0.5, 0, 0, 0)"), Id(created));
  // Point (100, 0, 0) is inside no hull and within 1 of no room's position.
  EXPECT_EQ(Run("return GetRoomByPosition(100, 0, 0, 0)"), "0 ");

  // Hull points by index: 6 faces give 36 triangle points and 48 edge points.
  EXPECT_EQ(Run("return GetRoomBoundTriangle({A}, 0)"), Address(&a->hull.vertices[a->hull.triangles[0]]));
  EXPECT_EQ(Run("return GetRoomBoundTriangle({A}, 35)"), Address(&a->hull.vertices[a->hull.triangles[35]]));
  // Index 36 is one past the last triangle point, and -1 is refused the same way, both with 0.
  EXPECT_EQ(Run("return GetRoomBoundTriangle({A}, 36)"), "0 ");
  EXPECT_EQ(Run("return GetRoomBoundTriangle({A}, -1)"), "0 ");
  EXPECT_EQ(Run("return GetRoomBoundLine({A}, 47)"), Address(&a->hull.vertices[a->hull.edges[47]]));
  EXPECT_EQ(Run("return GetRoomBoundLine({A}, 48)"), "0 ");
  EXPECT_EQ(Run("return GetRoomBoundLine(SearchClass('sf_new'), 0)"), "0 ");  // no hull

  // A new room's sky is -1; 127 is the largest value accepted, and -1 clears it again.
  EXPECT_EQ(Run("return GetRoomSky({A})"), "-1 ");
  EXPECT_EQ(Run("SetRoomSky({A}, 127) return GetRoomSky({A})"), "127 ");
  EXPECT_EQ(Run("SetRoomSky({A}, -1) return GetRoomSky({A})"), "-1 ");
}

TEST_F(RoomScriptFunctions, MovingAndTurningRebuildTheBounds) {
  // Axis 1 is y: a moves 2 along y, so its y extent -5..5 becomes -3..7.
  Run("MoveRoomAlongAxis({A}, 1, 2)");
  EXPECT_EQ(a->Position().y, 2.0f);
  EXPECT_NEAR(a->bounds.max_y, 7.0f, 1e-4f);
  // The position is absolute, not added: from (1, 2, 3) with half size 5 the bounds run from x =
  // -4 and up to z = 8.
  Run("SetRoomPosition({A}, 1, 2, 3)");
  EXPECT_NEAR(a->bounds.min_x, -4.0f, 1e-4f);
  EXPECT_NEAR(a->bounds.max_z, 8.0f, 1e-4f);

  // A quarter turn about z: the room's own x axis becomes the world's y axis.
  Run("RotateRoomAroundAxis({A}, 2, 90)");
  // A quarter turn about z puts cos 90 = 0 in m[0] and sin 90 = 1 in m[1], while the translation x
  // stays 1.
  EXPECT_NEAR(a->global.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(a->global.m[1], 1.0f, 1e-6f);
  EXPECT_EQ(a->global.m[12], 1.0f);
  // Moving along the room's own x axis now goes along the world's y.
  Run("MoveRoomAlongAxis({A}, 0, 3)");
  // Three along the turned x axis lifts y from 2 to 5 and leaves x at 1.
  EXPECT_NEAR(a->Position().y, 5.0f, 1e-5f);
  EXPECT_NEAR(a->Position().x, 1.0f, 1e-5f);

  Run("SetRoomOrientationFromEuler({B}, 0, 0, 90)");
  EXPECT_NEAR(b->global.m[1], 1.0f, 1e-6f);
  // Setting the orientation keeps b's position at 15.
  EXPECT_EQ(b->global.m[12], 15.0f);

  Run("SetRoomMatrix({B}, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 30, 0, 0, 1)");
  const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 30, 0, 0, 1};
  EXPECT_EQ(std::memcmp(b->global.m, expected, sizeof expected), 0);
  // Scale 2 doubles b's half size from 5 to 10 about x = 30, so its bounds run from 20 to 40.
  EXPECT_NEAR(b->bounds.min_x, 20.0f, 1e-4f);
  EXPECT_NEAR(b->bounds.max_x, 40.0f, 1e-4f);

  // With the update off the hull stays until the update comes back on.
  Run("DisableAutoRoomUpdate() SetRoomPosition({A}, 100, 0, 0)");
  // While updates are off the hull still holds the old bounds, up to about 6 in x; turning them
  // back on rebuilds it around x = 100, from 95.
  EXPECT_LT(a->bounds.max_x, 20.0f);
  Run("EnableAutoRoomUpdate()");
  EXPECT_GT(a->bounds.min_x, 90.0f);
}

TEST_F(RoomScriptFunctions, WalkingDeletingAndClearingRooms) {
  _room_graph_node* d = Box("sf_d", {30, 0, 0}, {31, 1, 1});
  _room_graph_edge* bd = room_graph.CreateRoomConnection(b, d);
  // Rooms are walked in creation order a, b, d; after the last comes 0, and an id naming no object
  // starts again at the first room.
  EXPECT_EQ(Run("return GetNextRoom(0)"), Id(a));
  EXPECT_EQ(Run("return GetNextRoom({A})"), Id(b));
  EXPECT_EQ(Run("return GetNextRoom({B})"), Id(d));
  EXPECT_EQ(Run("return GetNextRoom(" + std::to_string(d->id) + ")"), "0 ");
  EXPECT_EQ(Run("return GetNextRoom(424242)"), Id(a));  // no object: the first room
  // Connections are walked the same way, from 0 to c, then bd, then 0.
  EXPECT_EQ(Run("return GetNextRoomConnection(0)"), Id(c));
  EXPECT_EQ(Run("return GetNextRoomConnection({C})"), Id(bd));
  EXPECT_EQ(Run("return GetNextRoomConnection(" + std::to_string(bd->id) + ")"), "0 ");

  auto cube = Descriptor("sf_cube", 1.0f);
  AddMeshNode(a, "cube", cube.get(), nullptr);
  _light2* lamp = AddLightNode(a, "lamp");
  // DeleteRoomsNodes removes the mesh node from the room and its plain mesh list, but keeps the
  // light and the corner nodes.
  Run("DeleteRoomsNodes()");
  EXPECT_TRUE(IsInvalid(FindClassByName("sf_a#cube")));
  EXPECT_EQ(AsLight(FindClassByName("sf_a#lamp")), lamp);
  EXPECT_EQ(a->mesh_lists[MESH_LIST_PLAIN].Count(), 0u);
  EXPECT_EQ(a->children.Count(), 9u);  // eight corners and the lamp

  // Removing c leaves bd and empties a's list; deleting b takes bd with it, so d has no
  // connections left.
  Run("DeleteRoomConnection({C})");
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  EXPECT_EQ(a->connections.count, 0u);
  Run("DeleteRoom({B})");
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 0);
  EXPECT_EQ(d->connections.count, 0u);
  room_graph.DeleteAllRooms();
  // With every room gone both walks give 0 from the start.
  EXPECT_EQ(Lua("return GetNextRoom(0)"), "0 ");
  EXPECT_EQ(Lua("return GetNextRoomConnection(0)"), "0 ");
}

// Each call is wrong in one way, by argument count, by a value of the wrong type or out of range
// (axis 3 or -1, sky 128 or -2), or by an id of the wrong class (reported as "n parameter"), and
// must log just its one line and return nothing; the state checks after the loop show no call
// changed anything.
TEST_F(RoomScriptFunctions, MisuseLogsOneLineReturnsNothingAndChangesNothing) {
  const std::string room = "class conflicts with CT_ROOM.\n";
  const std::string connection = "class conflicts with CT_ROOM_CONNECTION.\n";
  const std::string sixteen = "1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1";
  struct Case {
    std::string lua;
    std::string line;
  } cases[] = {
      {"SpawnRoom(1, 2)", "'SpawnRoom' : function does not take 2 arguments - 3 required at least.\n"},
      {"CreateRoom()", "'CreateRoom' : function does not take 0 arguments,\n"},
      {"CreateRoom(nil)", "'CreateRoom' : invalid argument 1.\n"},
      {"CreateRoomConnection({A})", "'CreateRoomConnection' : function does not take 1 arguments,\n"},
      {"CreateRoomConnection({C}, {B})", "'CreateRoomConnection' : 1 parameter, " + room},
      {"CreateRoomConnection({A}, 0)", "'CreateRoomConnection' : 2 parameter, " + room},
      {"DeleteRoomConnection()", "'DeleteRoomConnection' : function does not take 0 arguments,\n"},
      {"DeleteRoomConnection({A})", "'DeleteRoomConnection' : 1 parameter, " + connection},
      {"EnableRoomConnectionPortal({C}, 1)", "'EnableRoomConnectionPortal' : function does not take 2 arguments,\n"},
      {"EnableRoomConnectionPortal({A})", "'EnableRoomConnectionPortal' : 1 parameter, " + connection},
      {"DisableRoomConnectionPortal()", "'DisableRoomConnectionPortal' : function does not take 0 arguments,\n"},
      {"DisableRoomConnectionPortal(0)", "'DisableRoomConnectionPortal' : 1 parameter, " + connection},
      {"IsRoomConnectionPortal()", "'IsRoomConnectionPortal' : function does not take 0 arguments,\n"},
      {"IsRoomConnectionPortal({B})", "'IsRoomConnectionPortal' : 1 parameter, " + connection},
      {"GetRoomConnectionLine({C})", "'GetRoomConnectionLine' : function does not take 1 arguments,\n"},
      {"GetRoomConnectionLine({A}, 0)", "'GetRoomConnectionLine' : 1 parameter, " + connection},
      {"GetRoomConnectionLine({C}, 'x')", "'GetRoomConnectionLine' : invalid argument 2.\n"},
      {"GetRoomConnectionRoom({C})", "'GetRoomConnectionRoom' : function does not take 1 arguments,\n"},
      {"GetRoomConnectionRoom({A}, 1)", "'GetRoomConnectionRoom' : 1 parameter, " + connection},
      {"GetRoomByPosition(1, 2, 3)", "'GetRoomByPosition' : function does not take 3 arguments,\n"},
      {"GetRoomByPosition(1, 'x', 3, 0)", "'GetRoomByPosition' : invalid argument 2.\n"},
      {"DeleteRoom()", "'DeleteRoom' : function does not take 0 arguments,\n"},
      {"DeleteRoom({C})", "'DeleteRoom' : 1 parameter, " + room},
      {"MoveRoomAlongAxis({A}, 0)", "'MoveRoomAlongAxis' : function does not take 2 arguments,\n"},
      {"MoveRoomAlongAxis({C}, 0, 1)", "'MoveRoomAlongAxis' : 1 parameter, " + room},
      {"MoveRoomAlongAxis({A}, 3, 1)", "'MoveRoomAlongAxis' : invalid argument 2.\n"},
      {"MoveRoomAlongAxis({A}, 0, 'x')", "'MoveRoomAlongAxis' : invalid argument 3.\n"},
      {"RotateRoomAroundAxis({A}, 0)", "'RotateRoomAroundAxis' : function does not take 2 arguments,\n"},
      {"RotateRoomAroundAxis({C}, 0, 90)", "'RotateRoomAroundAxis' : 1 parameter, " + room},
      {"RotateRoomAroundAxis({A}, -1, 90)", "'RotateRoomAroundAxis' : invalid argument 2.\n"},
      {"SetRoomPosition({A}, 1, 2)", "'SetRoomPosition' : function does not take 3 arguments,\n"},
      {"SetRoomPosition({B}, 1, 2, nil)", "'SetRoomPosition' : invalid argument 4.\n"},
      {"SetRoomPosition({C}, 1, 2, 3)", "'SetRoomPosition' : 1 parameter, " + room},
      {"SetRoomMatrix({A}, 1)", "'SetRoomMatrix' : function does not take 2 arguments,\n"},
      {"SetRoomMatrix({A}, " + sixteen + ", 0)", "'SetRoomMatrix' : function does not take 18 arguments,\n"},
      {"SetRoomMatrix({C}, " + sixteen + ")", "'SetRoomMatrix' : 1 parameter, " + room},
      {"SetRoomMatrix({A}, 'x', 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)", "'SetRoomMatrix' : invalid argument 2.\n"},
      {"SetRoomOrientationFromEuler({A}, 1, 2)", "'SetRoomOrientationFromEuler' : function does not take 3 arguments,\n"},
      {"SetRoomOrientationFromEuler({C}, 1, 2, 3)", "'SetRoomOrientationFromEuler' : 1 parameter, " + room},
      {"GetRoomBoundTriangle({A})", "'GetRoomBoundTriangle' : function does not take 1 arguments,\n"},
      {"GetRoomBoundTriangle({C}, 0)", "'GetRoomBoundTriangle' : 1 parameter, " + room},
      {"GetRoomBoundTriangle({A}, 'x')", "'GetRoomBoundTriangle' : invalid argument 2.\n"},
      {"GetRoomBoundLine({A}, 0, 0)", "'GetRoomBoundLine' : function does not take 3 arguments,\n"},
      {"GetRoomBoundLine({C}, 0)", "'GetRoomBoundLine' : 1 parameter, " + room},
      {"SetRoomSky({A})", "'SetRoomSky' : function does not take 1 arguments,\n"},
      {"SetRoomSky({C}, 1)", "'SetRoomSky' : 1 parameter, " + room},
      {"SetRoomSky({A}, 128)", "'SetRoomSky' : invalid argument 2.\n"},
      {"SetRoomSky({A}, -2)", "'SetRoomSky' : invalid argument 2.\n"},
      {"GetRoomSky()", "'GetRoomSky' : function does not take 0 arguments,\n"},
      {"GetRoomSky({C})", "'GetRoomSky' : 1 parameter, " + room},
      {"DisableAutoRoomUpdate(1)", "'DisableAutoRoomUpdate' : function does not take 1 arguments,\n"},
      {"EnableAutoRoomUpdate(1)", "'EnableAutoRoomUpdate' : function does not take 1 arguments,\n"},
      {"DeleteRoomsNodes(1)", "'DeleteRoomsNodes' : function does not take 1 arguments,\n"},
      {"GetNextRoom()", "'GetNextRoom' : function does not take 0 arguments,\n"},
      {"GetNextRoom({C})", "'GetNextRoom' : 1 parameter, " + room},
      {"GetNextRoomConnection(0, 0)", "'GetNextRoomConnection' : function does not take 2 arguments,\n"},
      {"GetNextRoomConnection({A})", "'GetNextRoomConnection' : 1 parameter, " + connection},
  };
  // Taken before the loop, so any change that a refused call made would show.
  const _mat4 placement = a->global;
  const _aabb bounds = a->bounds;
  for (const Case& k : cases)
    EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); }, k.lua, k.line));
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  EXPECT_EQ(std::memcmp(&placement, &a->global, sizeof placement), 0);
  EXPECT_EQ(std::memcmp(&bounds, &a->bounds, sizeof bounds), 0);
  EXPECT_EQ(a->sky_id, -1);
  EXPECT_FALSE(c->IsPortal());
  EXPECT_EQ(room_graph.auto_room_update_disabled, 0);
}

// The save section of the rooms, in SaveAll's order, into a file.
std::string SaveRooms(const TempDir& dir, const char* file) {
  const std::string path = "file://" + dir.Path() + file;
  {
    _stream out(path.c_str(), IO_WRITE);
    StreamPrintf(&out, "DisableAutoRoomUpdate()\n");
    room_graph.WriteMeshImports(&out);
  }
  SaveClassesOfType(path.c_str(), CT_ROOM, true);
  {
    _stream out(path.c_str(), IO_APPEND);
    StreamPrintf(&out, "EnableAutoRoomUpdate()\n");
  }
  SaveClassesOfType(path.c_str(), CT_ROOM_CONNECTION, true);
  return dir.Read(file);
}

// Writes the script of one object to one.lua, replacing what was there, and returns the text.
std::string WriteOne(_class* object, const TempDir& dir) {
  const std::string path = "file://" + dir.Path() + "one.lua";
  {
    _stream out(path.c_str(), IO_WRITE);
    object->WriteScript(&out);
  }
  return dir.Read("one.lua");
}

TEST_F(RoomScriptFunctions, SaveLinesOfARoomAndAConnection) {
  TempDir dir;
  _room_graph_node* hall = room_graph.CreateRoom("sv_hall", 1.0f, 2.0f, 3.0f);
  hall->sky_id = 0;
  _node2* corner = hall->AddNode("corner_0");
  const _vec3 at = {4, 5, 6};
  corner->SetLocalTransform(&at, nullptr);
  _light2* lamp = AddLightNode(corner, "lamp");
  lamp->floats[0] = 0.5f;
  lamp->floats[1] = 0.25f;
  lamp->floats[3] = 2.0f;
  // Ids are numbered in writing order, each node is indented one tab deeper than its parent, and
  // SetLightf lists index 0 then floats 0 to 3, float 2 keeping the 1 it was created with.
  EXPECT_EQ(WriteOne(hall, dir),
            "--begin room \"sv_hall\"\n"
            "id0 = CreateRoom( \"sv_hall\")\n"
            "SetRoomMatrix( id0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)\n"
            "SetRoomSky( id0, 0)\n"
            "\t--begin node \"corner_0\"\n"
            "\tid1 = AddNode( \"corner_0\", id0)\n"
            "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1)\n"
            "\t--end node \"corner_0\"\n"
            "\t\t--begin node \"lamp\"\n"
            "\t\tid2 = AddLight( \"lamp\", id1)\n"
            "\t\tSetLightf( id2, 0, 0.5, 0.25, 1, 2)\n"
            "\t\tSetNodeMatrix( id2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
            "\t\t--end node \"lamp\"\n"
            "--end room \"sv_hall\"\n");
  // No sky, no line; a name with a quote and a line break stays one escaped line.
  _room_graph_node* odd = room_graph.CreateRoom("sv \"odd\"\nroom", 0.0f, 0.0f, 0.0f);
  // A room whose sky is still -1 gets no SetRoomSky line, and the quote and line break are written
  // as escapes.
  EXPECT_EQ(WriteOne(odd, dir),
            "--begin room \"sv \\\"odd\\\"\\nroom\"\n"
            "id0 = CreateRoom( \"sv \\\"odd\\\"\\nroom\")\n"
            "SetRoomMatrix( id0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
            "--end room \"sv \\\"odd\\\"\\nroom\"\n");
  _room_graph_edge* link = room_graph.CreateRoomConnection(hall, odd);
  // A connection names its rooms through SearchClass on their names, not through ids.
  EXPECT_EQ(WriteOne(link, dir),
            "--begin room connection\n"
            "room0 = SearchClass(\"sv_hall\")\n"
            "room1 = SearchClass(\"sv \\\"odd\\\"\\nroom\")\n"
            "CreateRoomConnection( room0, room1)\n"
            "--end room connection\n");
}

TEST_F(RoomScriptFunctions, MeshImportsNameEachModelFileOnceInByteOrder) {
  TempDir dir;
  auto hall0 = Descriptor("data://models/hall.obj#0", 1.0f);
  auto hall1 = Descriptor("data://models/hall.obj#1", 1.0f);
  auto yard = Descriptor("data://models\\yard.obj#0", 1.0f);
  auto quoted = Descriptor("data://a\"b.obj#2", 1.0f);
  auto plain = Descriptor("sv_plain", 1.0f);
  AddMeshNode(a, "m0", hall0.get(), nullptr);
  AddMeshNode(b, "m1", hall1.get(), nullptr);
  AddMeshNode(b, "m2", yard.get(), nullptr);
  AddMeshNode(a, "m3", quoted.get(), nullptr);
  AddMeshNode(a, "m4", plain.get(), nullptr);
  const std::string path = "file://" + dir.Path() + "imports.lua";
  {
    _stream out(path.c_str(), IO_WRITE);
    room_graph.WriteMeshImports(&out);
  }
  EXPECT_EQ(dir.Read("imports.lua"),
            "ImportMesh( \"data://a\\\"b.obj\", \"\")\n"
            "ImportMesh( \"data://models/hall.obj\", \"\")\n"
            "ImportMesh( \"data://models/yard.obj\", \"\")\n");
  room_graph.DeleteAllRooms();  // before the descriptors go
}

// One room's state in comparable form; the defaulted equality compares every field.
struct RoomRecord {
  std::string name;
  std::vector<float> matrix;
  int32_t sky;
  std::vector<float> bounds;
  std::vector<std::string> nodes;  // name, type and local translation of every descendant
  bool operator==(const RoomRecord&) const = default;
};

// Walks every room, records its name, matrix, sky, bounds and descendants, and sorts by name so
// the order of creation does not matter.
std::vector<RoomRecord> Snapshot() {
  std::vector<RoomRecord> records;
  for (_room_graph_node* room = room_graph.rooms.First(); room; room = room_graph.rooms.Next(room)) {
    RoomRecord r{room->name.text, std::vector<float>(room->global.m, room->global.m + 16), room->sky_id,
                 {room->bounds.min_x, room->bounds.min_y, room->bounds.min_z, room->bounds.max_x, room->bounds.max_y,
                  room->bounds.max_z},
                 {}};
    _array<_node2*> nodes;
    room->CollectDescendants(nodes, false);
    for (const _node2* n : nodes) {
      // std::to_string prints six decimals, so the translations are compared at that precision.
      std::string text = std::string(n->name.text) + " " + std::to_string(n->type) + " " +
                         std::to_string(n->local.m[12]) + " " + std::to_string(n->local.m[13]);
      if (const _light2* light = dynamic_cast<const _light2*>(n)) text += " " + std::to_string(light->floats[0]);
      r.nodes.push_back(text);
    }
    // The descendant array is released by hand after each room.
    nodes.Free();
    records.push_back(r);
  }
  std::sort(records.begin(), records.end(), [](const RoomRecord& x, const RoomRecord& y) { return x.name < y.name; });
  return records;
}

// Each connection as "first room - second room", sorted so the comparison ignores list order.
std::vector<std::string> ConnectionPairs() {
  std::vector<std::string> pairs;
  for (_room_graph_edge* e = room_graph.connections.First(); e; e = room_graph.connections.Next(e))
    pairs.push_back(std::string(e->rooms[0]->name.text) + " - " + e->rooms[1]->name.text);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST_F(RoomScriptFunctions, SavedLinesRunBackIntoAnEquivalentGraph) {
  TempDir dir;
  // Without a '#' in its name the descriptor is not imported, so it must stay alive for the reload
  // to find it.
  auto cube = Descriptor("sv_cube", 2.0f);  // no '#': nothing to import
  _room_graph_node* hall = Box("sv_hall", {30, 0, 0}, {40, 8, 6});
  _room_graph_node* odd = room_graph.CreateRoom("sv \"odd\"", 50.0f, 0.0f, 0.0f);
  AddMeshNode(odd, "cube", cube.get(), nullptr);
  RefreshNodeOwner(odd);
  // Turned through a script call, so the room's bounds are rebuilt around the 30 degree turn.
  Lua("SetRoomOrientationFromEuler(" + std::to_string(odd->id) + ", 0, 0, 30)");
  _light2* lamp = AddLightNode(hall, "lamp");
  lamp->floats[0] = 0.75f;
  hall->sky_id = 4;
  room_graph.CreateRoomConnection(a, b);
  room_graph.CreateRoomConnection(hall, odd);
  room_graph.CreateRoomConnection(odd, a);
  const std::vector<RoomRecord> before = Snapshot();
  const std::vector<std::string> pairs = ConnectionPairs();
  ASSERT_EQ(before.size(), 4u);

  const std::string text = SaveRooms(dir, "rooms.lua");
  // rfind at position 0 only matches at the start, so the text must begin with the line that turns
  // updates off.
  EXPECT_EQ(text.rfind("DisableAutoRoomUpdate()\n", 0), 0u);
  EXPECT_NE(text.find("EnableAutoRoomUpdate()\n--begin room connection\n"), std::string::npos);

  // The graph is emptied so that every room and connection afterwards comes from the file alone.
  room_graph.DeleteAllRooms();
  LogCapture log;
  Lua("RunScriptFromFile('file://" + dir.Path() + "rooms.lua')");
  EXPECT_EQ(log.Count("error"), 0u) << log.All();
  // Every misuse line quotes the function's name, so a log without a quote mark holds none.
  EXPECT_EQ(log.Count("'"), 0u) << log.All();  // no misuse line
  // The EnableAutoRoomUpdate line in the file has turned updates back on.
  EXPECT_EQ(room_graph.auto_room_update_disabled, 0);
  const std::vector<RoomRecord> after = Snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].sky, before[i].sky) << before[i].name;
    EXPECT_EQ(after[i].nodes, before[i].nodes) << before[i].name;
    // Matrices and bounds go through text, so they are compared within a tolerance, the bounds
    // more loosely as they are rebuilt.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(after[i].matrix[k], before[i].matrix[k], 1e-5f) << before[i].name;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(after[i].bounds[k], before[i].bounds[k], 1e-3f) << before[i].name;
  }
  EXPECT_EQ(ConnectionPairs(), pairs);
  room_graph.DeleteAllRooms();  // before the descriptor goes
}

}  // namespace
