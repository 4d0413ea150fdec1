// Room and light script functions as a script uses them: one connection per pair whichever way
// round it is asked for, taken names and self-connections refused quietly, and the misuse lines
// the other tables leave out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/light.h"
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
using tamber_test::WithIds;

using Lines = std::vector<std::string>;

class RoomScriptExamples : public RoomFixture {};

// Room ids come back as the hashed room name plus a trailing space, and a refused call reads "0 ",
// so the whole test compares result text.
TEST_F(RoomScriptExamples, ScriptConnectsAPairOnceAndRefusesATakenNameAndASelfConnectionWithoutALine) {
  LogCapture log;
  const std::string a = Lua("a = CreateRoom(\"A\") return a");
  const std::string b = Lua("b = CreateRoom(\"B\") return b");
  ASSERT_EQ(a, std::to_string(HashId("A")) + " ");
  ASSERT_EQ(b, std::to_string(HashId("B")) + " ");
  // The connection id is kept in the script global ab so that later calls can pass it back in.
  const std::string ab = Lua("ab = CreateRoomConnection(a, b) return ab");
  ASSERT_NE(ab, "0 ");
  // Asking for the pair the other way round returns the existing id instead of making a second
  // connection.
  EXPECT_EQ(Lua("return CreateRoomConnection(b, a)"), ab);
  // A name already taken gives 0 and no new room. Giving a room itself as both ends gives 0 for
  // either room.
  EXPECT_EQ(Lua("return CreateRoom(\"A\")"), "0 ");
  EXPECT_EQ(Lua("return CreateRoomConnection(a, a)"), "0 ");
  EXPECT_EQ(Lua("return CreateRoomConnection(b, b)"), "0 ");
  // The pair stays one connection, listed once in each room, in the order first asked for
  // (the result text lists the last value first).
  EXPECT_EQ(Lua("return GetNextRoomConnection(0), GetNextRoomConnection(ab)"), "0 " + ab);
  // Since the last value is printed first, b + a means slot 0 holds a and slot 1 holds b. That is
  // the order of the first request, not of the reversed one.
  EXPECT_EQ(Lua("return GetRoomConnectionRoom(ab, 0), GetRoomConnectionRoom(ab, 1)"), b + a);
  // Read back to front, GetNextRoom(0) gives a, GetNextRoom(a) gives b, and GetNextRoom(b) gives
  // 0, which ends the walk.
  EXPECT_EQ(Lua("return GetNextRoom(0), GetNextRoom(a), GetNextRoom(b)"), "0 " + b + a);
  // The C++ side agrees: the first listed room is a, and each room holds one connection entry even
  // though the pair was asked for twice.
  const _room_graph_node* room_a = room_graph.rooms.First();
  ASSERT_NE(room_a, nullptr);
  EXPECT_EQ(room_a->connections.count, 1u);
  EXPECT_EQ(room_graph.rooms.Next(room_a)->connections.count, 1u);
  // None of this is misuse: the refusals are plain 0 results.
  EXPECT_EQ(log.Lines(), Lines{}) << log.All();
  // Drops the script globals this test set, so that no later script sees them.
  Lua("a, b, ab = nil, nil, nil");
}

// Rooms a and b joined by c, a lamp in a.
class RoomMisuse : public RoomFixture {
protected:
  // Box takes a low and a high corner. a spans x 0 to 10 and b spans x 10 to 20, so the two rooms
  // share the face at x = 10.
  void SetUp() override {
    RoomFixture::SetUp();
    a = Box("rx_a", {0, -5, -5}, {10, 5, 5});
    b = Box("rx_b", {10, -5, -5}, {20, 5, 5});
    c = room_graph.CreateRoomConnection(a, b);
    lamp = AddLightNode(a, "lamp");
  }
  // WithIds fills the {A}, {B}, {C} and {L} placeholders with these objects' ids, so each case
  // names the real rooms, connection and lamp.
  std::string Run(const std::string& lua) { return Lua(WithIds(lua, {{"A", a}, {"B", b}, {"C", c}, {"L", lamp}})); }
  // Null until SetUp fills them, and SetUp runs before every test.
  _room_graph_node* a = nullptr;
  _room_graph_node* b = nullptr;
  _room_graph_edge* c = nullptr;
  _light2* lamp = nullptr;
};

// Each call logs its one line, returns nothing and leaves rooms, connection and lamp as they were.
TEST_F(RoomMisuse, LinesTheOtherTablesLeaveOut) {
  // Shared tails of the type-mismatch lines: a non-room given where a room is expected, and a
  // non-light given where a light is expected.
  const std::string room = "class conflicts with CT_ROOM.\n";
  const std::string light = "class conflicts with CT_LIGHT_NODE.\n";
  // Each case pairs one script call with the exact log line that it must produce.
  struct Case {
    std::string lua;
    std::string line;
  } cases[] = {
      // Rooms.
      {"SpawnRoom()", "'SpawnRoom' : function does not take 0 arguments - 3 required at least.\n"},
      {"CreateRoom('rx_x', 'rx_y')", "'CreateRoom' : function does not take 2 arguments,\n"},
      {"CreateRoom({})", "'CreateRoom' : invalid argument 1.\n"},
      {"CreateRoomConnection({A}, {B}, {A})", "'CreateRoomConnection' : function does not take 3 arguments,\n"},
      {"CreateRoomConnection({L}, {B})", "'CreateRoomConnection' : 1 parameter, " + room},
      {"DeleteRoomConnection({C}, {C})", "'DeleteRoomConnection' : function does not take 2 arguments,\n"},
      {"GetRoomConnectionRoom({C}, 'x')", "'GetRoomConnectionRoom' : invalid argument 2.\n"},
      {"GetRoomConnectionRoom({C}, 0, 1)", "'GetRoomConnectionRoom' : function does not take 3 arguments,\n"},
      {"GetRoomByPosition()", "'GetRoomByPosition' : function does not take 0 arguments,\n"},
      {"GetRoomByPosition('x', 0, 0, 0)", "'GetRoomByPosition' : invalid argument 1.\n"},
      {"GetRoomByPosition(1, 2, {}, 0)", "'GetRoomByPosition' : invalid argument 3.\n"},
      {"DeleteRoom({L})", "'DeleteRoom' : 1 parameter, " + room},
      {"RotateRoomAroundAxis({A}, 3, 90)", "'RotateRoomAroundAxis' : invalid argument 2.\n"},
      {"RotateRoomAroundAxis({A}, 0, 'x')", "'RotateRoomAroundAxis' : invalid argument 3.\n"},
      {"SetRoomPosition({A}, 'x', 2, 3)", "'SetRoomPosition' : invalid argument 2.\n"},
      {"SetRoomOrientationFromEuler({A}, 1, {}, 3)", "'SetRoomOrientationFromEuler' : invalid argument 3.\n"},
      {"SetRoomOrientationFromEuler({A}, 1, 2, 3, 4)",
       "'SetRoomOrientationFromEuler' : function does not take 5 arguments,\n"},
      {"GetRoomBoundLine({A}, 'x')", "'GetRoomBoundLine' : invalid argument 2.\n"},
      {"GetRoomBoundTriangle(0, 0)", "'GetRoomBoundTriangle' : 1 parameter, " + room},
      {"SetRoomSky({A}, 'x')", "'SetRoomSky' : invalid argument 2.\n"},
      {"SetRoomSky({L}, 1)", "'SetRoomSky' : 1 parameter, " + room},
      {"GetRoomSky({A}, 0)", "'GetRoomSky' : function does not take 2 arguments,\n"},
      {"DisableAutoRoomUpdate({A}, {B})", "'DisableAutoRoomUpdate' : function does not take 2 arguments,\n"},
      {"GetNextRoom(0, 0)", "'GetNextRoom' : function does not take 2 arguments,\n"},
      {"GetNextRoom({L})", "'GetNextRoom' : 1 parameter, " + room},
      {"GetNextRoomConnection()", "'GetNextRoomConnection' : function does not take 0 arguments,\n"},
      // Lights.
      {"AddLight()", "'AddLight' : function does not take 0 arguments,\n"},
      {"AddLight('x', {C})", "'AddLight' : 2 parameter, node class expected instead of 9.\n"},
      {"AddLight({}, {A})", "'AddLight' : invalid argument 1.\n"},
      {"SetLightf()", "'SetLightf' : function does not take 0 arguments - 3 required at least.\n"},
      {"SetLightf({C}, 0, 1)", "'SetLightf' : 1 parameter, " + light},
      {"SetLightf({L}, 128, 1)", "'SetLightf' : invalid argument 2.\n"},
      {"SetLightui({L}, 0)", "'SetLightui' : function does not take 2 arguments - 3 required at least.\n"},
      {"SetLightui({A}, 0, 1)", "'SetLightui' : 1 parameter, " + light},
      {"SetLightui({L}, 'x', 1)", "'SetLightui' : invalid argument 2.\n"},
      {"GetLightf({L}, 0, 1, 2)", "'GetLightf' : function does not take 4 arguments,\n"},
      {"GetLightf({L}, 128, 1)", "'GetLightf' : invalid argument 2.\n"},
      {"GetLightui({L}, 0)", "'GetLightui' : function does not take 2 arguments,\n"},
      {"GetLightui({C}, 0, 1)", "'GetLightui' : 1 parameter, " + light},
      {"GetLightui({L}, -1, 1)", "'GetLightui' : invalid argument 2.\n"},
      {"GetLightui({L}, 0, -1)", "'GetLightui' : invalid argument 2.\n"},
      {"GetLightui({L}, 'x', 1)", "'GetLightui' : invalid argument 2.\n"},
      {"GetLightui({L}, 0, 'x')", "'GetLightui' : invalid argument 3.\n"},
  };
  // Takes a snapshot of everything the calls could touch: a's transform and bounds, and the lamp's
  // float and uint arrays. After the loop, memcmp can then show that not a byte changed.
  const _mat4 placement = a->global;
  const _aabb bounds = a->bounds;
  float floats[kLightFloatCount];
  uint32_t uints[kLightUintCount];
  std::memcpy(floats, lamp->floats, sizeof floats);
  std::memcpy(uints, lamp->uints, sizeof uints);
  // The lambda sends each case through Run, so the placeholders are filled before RefusedWithLine
  // runs the call and checks its line.
  for (const Case& k : cases)
    EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); }, k.lua, k.line));
  // Still two rooms and one connection, so neither a creating call nor a deleting call went
  // through.
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  EXPECT_EQ(std::memcmp(&placement, &a->global, sizeof placement), 0);
  EXPECT_EQ(std::memcmp(&bounds, &a->bounds, sizeof bounds), 0);
  // The sky id is still -1, so neither SetRoomSky case set a sky.
  EXPECT_EQ(a->sky_id, -1);
  EXPECT_EQ(a->children.Count(), 9u);  // eight corners and the lamp
  EXPECT_EQ(std::memcmp(floats, lamp->floats, sizeof floats), 0);
  EXPECT_EQ(std::memcmp(uints, lamp->uints, sizeof uints), 0);
  // The flag is still 0, so the misused DisableAutoRoomUpdate call did not turn updates off.
  EXPECT_EQ(room_graph.auto_room_update_disabled, 0);
}

}  // namespace
