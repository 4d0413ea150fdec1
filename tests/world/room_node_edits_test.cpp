// Node edits a script makes in a room: a whole script run of them rebuilds the room's hull once,
// to what a rebuild over the room's contents gives, and a script function that reads the room
// within the same run sees every edit before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "support/engine.h"
#include "world/room_test_support.h"

namespace {

using room_test::RoomFixture;
using tamber_test::Lua;

struct _hull_state {
  _aabb bounds;
  std::vector<_plane> planes;
  std::vector<_vec4> vertices;
  std::vector<uint16_t> triangles;
};

_hull_state StateOf(const _room_graph_node* room) {
  _hull_state s;
  s.bounds = room->bounds;
  s.planes.assign(room->hull.planes.planes, room->hull.planes.planes + room->hull.planes.count);
  s.vertices.assign(room->hull.vertices.begin(), room->hull.vertices.end());
  s.triangles.assign(room->hull.triangles.begin(), room->hull.triangles.end());
  return s;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The room as it stands equals the room rebuilt from its contents now, byte for byte.
void ExpectSameAsRebuilt(_room_graph_node* room, const std::string& what) {
  const _hull_state kept = StateOf(room);
  room->UpdateBounds();
  const _hull_state rebuilt = StateOf(room);
  EXPECT_EQ(std::memcmp(&kept.bounds, &rebuilt.bounds, sizeof kept.bounds), 0) << what;
  EXPECT_TRUE(SameBytes(kept.planes, rebuilt.planes)) << what;
  EXPECT_TRUE(SameBytes(kept.vertices, rebuilt.vertices)) << what;
  EXPECT_TRUE(SameBytes(kept.triangles, rebuilt.triangles)) << what;
}

class RoomNodeEdits : public RoomFixture {};

TEST_F(RoomNodeEdits, AScriptRunOfEditsRebuildsTheRoomOnceToItsContents) {
  _room_graph_node* room = room_graph.CreateRoom("ne_room", 1, 2, 3);
  ASSERT_NE(room, nullptr);
  // A chain of placed nodes: every one a step from its parent, a hull around them all.
  uint64_t before = room_bounds_updates;
  Lua("ne_room = SearchClass('ne_room') tip = ne_room for i = 1, 600 do tip = AddNode('n' .. i, tip) "
      "SetNodePosition(tip, (i % 3) * 0.5 - 0.45, (i % 5) * 0.3 - 0.55, (i % 7) * 0.25 - 0.7) end");
  EXPECT_EQ(room_bounds_updates - before, 1u);
  ASSERT_GT(room->hull.planes.count, 3u);
  ExpectSameAsRebuilt(room, "after the chain");

  const struct {
    const char* lua;
    float max_x;  // the room's bounds after the edit reach this far in x (0: not checked)
  } edits[] = {
      {"SetNodePosition(SearchClass('ne_room#n5'), 40, 0, 0)", 0.0f},
      {"DeleteNode(SearchClass('ne_room#n300'))", 0.0f},
      {"ReparentingNode(ne_room, SearchClass('ne_room#n100'))", 0.0f},
      {"m = AddNode('far', ne_room) SetNodeMatrix(m, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 60, 0, 0, 1) "
       "MoveNodeAlongAxis(m, 0, 5) RotateNodeAroundAxis(m, 2, 90)",
       66.0f},
  };
  for (const auto& edit : edits) {
    const _aabb old_bounds = room->bounds;
    before = room_bounds_updates;
    Lua(edit.lua);
    EXPECT_EQ(room_bounds_updates - before, 1u) << edit.lua;
    EXPECT_NE(std::memcmp(&old_bounds, &room->bounds, sizeof old_bounds), 0) << edit.lua;
    if (edit.max_x != 0.0f) {
      EXPECT_FLOAT_EQ(room->bounds.max_x, edit.max_x) << edit.lua;
    }
    ExpectSameAsRebuilt(room, edit.lua);
  }
}

TEST_F(RoomNodeEdits, AFunctionThatReadsTheRoomSeesTheEditsBeforeIt) {
  // The eight corners of a cube, then, in the same run, the hull's first triangle and the room
  // at a point inside the cube.
  const std::string made = Lua(
      "r = CreateRoom('ne_cube') "
      "for i = 0, 7 do SetNodePosition(AddNode('c' .. i, r), i % 2 * 4 - 2, (i - i % 2) % 4 / 2 * 4 - 2, "
      "(i - i % 4) / 4 * 4 - 2) end "
      "return (GetRoomBoundTriangle(r, 0) ~= 0) and 1 or 0, GetRoomByPosition(1, 1, 1, 0) == r and 1 or 0");
  EXPECT_EQ(made, "1 1 ") << made;
  auto* room = dynamic_cast<_room_graph_node*>(FindClassByName("ne_cube"));
  ASSERT_NE(room, nullptr);
  EXPECT_FLOAT_EQ(room->bounds.max_z, 2.0f);
}

}  // namespace
