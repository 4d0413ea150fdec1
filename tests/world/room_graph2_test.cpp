/*
 * Checks the second room graph object, g_room_graph2, as scripts and the engine see it. It is
 * registered under its name, reports class type 7 and the type name "room", and holds no rooms.
 * Even so, the room script functions refuse it as not being CT_ROOM and leave it untouched. Its
 * visibility pass runs after the main pass on the same list and leaves that list as it was. The
 * class statistics file lists it in the room column.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_graph2.h"
#include "world/room_test_support.h"

namespace {

using room_test::Aim;
using room_test::Box;
using room_test::RoomFixture;
using tamber_test::LogCapture;
using tamber_test::Lua;

using SecondRoomGraph = RoomFixture;

TEST_F(SecondRoomGraph, IsARegisteredRoomTypedObjectThatHoldsNoRooms) {
  ASSERT_NE(room_graph2, nullptr);
  // The id text is the hash of the name plus a trailing space, the same form room ids take.
  const std::string id = std::to_string(HashId("g_room_graph2")) + " ";
  EXPECT_EQ(Lua("return SearchClass('g_room_graph2')"), id);
  EXPECT_EQ(Lua("return GetClassType(SearchClass('g_room_graph2'))"), "7 ");
  EXPECT_STREQ(room_graph2->GetTypeName(), "room");
  EXPECT_EQ(room_graph2->rooms.First(), nullptr);

  // Its information is that of a plain root.
  text_queue_count = 0;
  LogCapture log;
  Lua("ShowClassInformation(SearchClass('g_room_graph2'))");
  ASSERT_EQ(text_queue_count, 1u);
  const std::string text = text_queue[0].text.text;
  EXPECT_NE(text.find("Name=g_room_graph2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Neighbours="), std::string::npos) << text;
  text_queue_count = 0;
}

// Its type name is "room", yet each call here is refused on the CT_ROOM check.
TEST_F(SecondRoomGraph, RoomFunctionsRefuseIt) {
  const std::string g = "SearchClass('g_room_graph2')";
  struct _case {
    std::string call;
    const char* line;
  };
  const _case cases[] = {
      {"SetRoomSky(" + g + ", 1)", "'SetRoomSky' : 1 parameter, class conflicts with CT_ROOM.\n"},
      {"SetRoomPosition(" + g + ", 1, 2, 3)", "'SetRoomPosition' : 1 parameter, class conflicts with CT_ROOM.\n"},
      {"DeleteRoom(" + g + ")", "'DeleteRoom' : 1 parameter, class conflicts with CT_ROOM.\n"},
      {"GetNextRoom(" + g + ")", "'GetNextRoom' : 1 parameter, class conflicts with CT_ROOM.\n"},
      {"CreateRoomConnection(" + g + ", " + g + ")",
       "'CreateRoomConnection' : 1 parameter, class conflicts with CT_ROOM.\n"},
  };
  // Snapshot of the transform, so the test can show that SetRoomPosition left it alone.
  const _mat4 before = room_graph2->global;
  for (const _case& c : cases) {
    // A fresh capture for each case, so log.All() holds only this call's line. The refused call
    // returns nothing, so the result text is "".
    LogCapture log;
    EXPECT_EQ(Lua(c.call), "") << c.call;
    EXPECT_EQ(log.All(), c.line) << c.call;
  }
  EXPECT_EQ(std::memcmp(&before, &room_graph2->global, sizeof before), 0);
  // DeleteRoom was refused, so the object is still registered. CreateRoomConnection was refused as
  // well, so no connection exists.
  EXPECT_FALSE(IsInvalid(FindClassByName("g_room_graph2")));
  EXPECT_EQ(room_graph.CountRoomConnections(), 0);
}

// Two adjacent boxes, seen once from inside g2_a at the origin and once from x = 100, outside both
// rooms.
TEST_F(SecondRoomGraph, ItsPassLeavesTheMainListAsTheMainPassFilledIt) {
  Box("g2_a", {-5, -5, -5}, {5, 5, 5});
  Box("g2_b", {5, -5, -5}, {15, 5, 5});
  for (const _vec3 eye : {_vec3{0, 0, 0}, _vec3{100, 0, 0}}) {
    Aim(camera, eye, {1, 0, 0});
    // See fills list with the main pass. The second graph then runs over that same list, frustum
    // and eye, and must change neither the rooms, the sky nor the mesh count.
    See(camera);
    const std::vector<std::string> rooms = room_test::RoomNames(list);
    const int32_t sky = list.sky_id;
    const uint32_t meshes = list.meshes.count;
    room_graph2->ComputeVisibility(list, camera.frustum, 6, eye);
    EXPECT_EQ(room_test::RoomNames(list), rooms);
    EXPECT_EQ(list.sky_id, sky);
    EXPECT_EQ(list.meshes.count, meshes);
    // With no rooms of its own it never settles on a current room.
    EXPECT_EQ(room_graph2->current_room, nullptr);
  }
}

TEST_F(SecondRoomGraph, ClassStatisticsCountItAsARoom) {
  Lua("PrintClassStatistic()");
  // PrintClassStatistic writes a numbered CSV file. FindNumberedFileName fills path from that
  // numbered pattern so the test can read the file back.
  _string path;
  FindNumberedFileName(path, "data://class_statistic_%04u.csv", true);
  _stream in(path.text, IO_READ);
  ASSERT_TRUE(in.is_open) << path.text;
  const std::string text(in.Text(), in.size);
  std::vector<std::vector<std::string>> rows;
  // Splits the text at each '\n'; a last line with no newline is dropped. Each line is then cut at
  // ';', and the last cell runs to the end of the line, so "a;b" gives {"a", "b"}.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> cells;
    const std::string line = text.substr(start, end - start);
    for (size_t a = 0, b;; a = b + 1) {
      b = line.find(';', a);
      cells.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
    }
    rows.push_back(cells);
  }
  ASSERT_FALSE(rows.empty());
  // Row 0 is the header. The test finds the "room" column there, then looks for the object's name
  // in that column of any data row.
  size_t column = 0;
  while (column < rows[0].size() && rows[0][column] != "room") ++column;
  ASSERT_LT(column, rows[0].size()) << text;
  bool listed = false;
  for (size_t r = 1; r < rows.size(); ++r) listed = listed || (column < rows[r].size() && rows[r][column] == "g_room_graph2");
  EXPECT_TRUE(listed) << text;
}

}  // namespace
