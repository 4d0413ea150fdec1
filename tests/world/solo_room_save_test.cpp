// A room with one node saved by SaveClass: the exact lines, and those lines run by an engine
// that has never held a room (this process) save again byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_graph.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

const char kSaved[] =
    "--begin room \"r\"\n"
    "id0 = CreateRoom( \"r\")\n"
    "SetRoomMatrix( id0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
    "\t--begin node \"n\"\n"
    "\tid1 = AddNode( \"n\", id0)\n"
    "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)\n"
    "\t--end node \"n\"\n"
    "--end room \"r\"\n";

std::string ReadData(const char* file) {
  std::ifstream in(DataRoot() + file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteData(const char* file, const std::string& text) {
  std::ofstream out(DataRoot() + file, std::ios::binary);
  out << text;
}

TEST(SoloRoomSave, SavedLinesLoadInAFreshEngineAndSaveTheSameBytes) {
  tamber_test::Engine();
  // Nothing of an earlier room (registry, room list, Lua globals) can help the load.
  ASSERT_EQ(room_graph.CountRooms(), 0);
  ASSERT_TRUE(IsInvalid(FindClassByName("r")));
  ASSERT_EQ(Lua("return id0 == nil and r == nil and 1 or 0"), "1 ");

  WriteData("t.lua", kSaved);
  {
    LogCapture log;
    Lua("RunScriptFromFile(\"data://t.lua\")");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"script name: data://t.lua"}) << log.All();
  }
  _room_graph_node* room = room_graph.rooms.First();
  ASSERT_NE(room, nullptr);
  EXPECT_STREQ(room->name.text, "r");
  _class* node = FindClassByName("r#n");
  ASSERT_FALSE(IsInvalid(node));
  EXPECT_EQ(AsNode(node)->parent, room);
  Lua("SaveClass(SearchClass(\"r\"), \"data://t_again.lua\", 0)");
  EXPECT_EQ(ReadData("t_again.lua"), kSaved);

  // The statements themselves write exactly those lines.
  room_graph.DeleteAllRooms();
  ASSERT_TRUE(IsInvalid(FindClassByName("r")));
  {
    LogCapture log;
    Lua("r=CreateRoom(\"r\") n=AddNode(\"n\", r) SetNodePosition(n,1,2,3) SaveClass(r,\"data://t.lua\",0)");
    EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  }
  EXPECT_EQ(ReadData("t.lua"), kSaved);
  room_graph.DeleteAllRooms();
}

}  // namespace
