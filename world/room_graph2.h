// The second, node-based room graph: a registered root named "g_room_graph2" (class type 7)
// that the facade makes and Simulate consults once a frame. Nothing ever gives it rooms.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/planes.h"
#include "scene/node.h"

struct _render_list;

class _room_graph2 : public _root_node2 {
public:
  // Its own rooms: plane sets the eye is looked up in. Always empty.
  struct _room2 {
    _link link;
    _plane_set planes;
  };

  _intrusive_list<_room2, &_room2::link> rooms;
  _intrusive_list<_room2, &_room2::link> spare;
  _array<_room2*> scratch;
  _room2* current_room = nullptr;

  _room_graph2();
  ~_room_graph2() override;

  // Nothing to save: it never holds anything a script made.
  void WriteScript(_stream*) override {}

  // The first of its rooms that holds the eye becomes the current one; the list is not touched.
  void ComputeVisibility(_render_list& list, const _plane* planes, uint32_t count, const _vec3& eye);
};

// Made by the facade constructor, deleted by its destructor; null outside.
extern _room_graph2* room_graph2;
