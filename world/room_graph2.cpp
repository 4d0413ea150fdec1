/*
 * Sets up and tears down the second room graph's root, and picks the first room whose planes hold
 * the eye as the current room.
 */
#include "world/room_graph2.h"

_room_graph2* room_graph2 = nullptr;

_room_graph2::_room_graph2() : _root_node2(CT_ROOM, "g_room_graph2") {}

_room_graph2::~_room_graph2() {
  scratch.Free();
  // The global is cleared only when it points at this instance.
  if (room_graph2 == this) room_graph2 = nullptr;
}

// When no room holds the eye, current_room keeps its earlier value.
void _room_graph2::ComputeVisibility(_render_list&, const _plane*, uint32_t, const _vec3& eye) {
  for (_room2* room = rooms.First(); room; room = rooms.Next(room)) {
    if (room->planes.Contains(eye, 0.0f)) {
      current_room = room;
      return;
    }
  }
}
