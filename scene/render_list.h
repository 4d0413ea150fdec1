// The visible set of one view: filled by the visibility pass, drawn by the frame renderer.
// The main view has one (main_render_list) and every mirror has its own.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"

class _mesh;
class _light2;
class _actor3;
class _room_graph_node;
struct _portal;
struct _mirror;
struct _bsp_face;

constexpr uint32_t kRenderListArrays = 10;

struct _render_list {
  int32_t sky_id = -1;  // sky slot to draw, -1 for none
  _array<_mesh*> meshes;                 // 0
  _array<_light2*> lights;               // 1 room lights
  _array<_light2*> actor_lights;         // 2 lights carried by actors
  _array<_actor3*> actors;               // 3
  _array<_room_graph_node*> rooms;       // 4
  _array<_portal*> portals;              // 5
  _array<_mirror*> mirrors;              // 6
  _array<_bsp_face*> opaque_faces;       // 7 visible BSP faces
  _array<_bsp_face*> translucent_faces;  // 8
  // 9: visible BSP faces that show a mirror view; faces on one plane share one mirror, so the
  // mirrors array holds each mirror once while every face of it is drawn.
  _array<_bsp_face*> mirror_faces;

  _render_list();
  ~_render_list();
  _render_list(const _render_list&) = delete;
  _render_list& operator=(const _render_list&) = delete;

  // Sky -1 and every count 0; the arrays keep their capacity for the next frame.
  void Clear();
  // Frees every array.
  void Free();
  // Element count of array i (0..9); 0 outside.
  uint32_t Count(uint32_t array) const;
  uint32_t Capacity(uint32_t array) const;
  // Removes every entry that points at object, keeping the order of the others.
  void Forget(const void* object);

  // Live lists, so that an object going away can leave all of them.
  _render_list* previous_live = nullptr;
  _render_list* next_live = nullptr;
};

// Every live render list forgets the object (a mesh, a mirror, ...) that is being destroyed,
// so that no pass draws it from a list filled before it went away.
void ForgetInRenderLists(const void* object);

// While one lives, objects going away are gathered, and every live list drops them all in one
// pass when the outermost batch ends: deleting many objects walks the lists once, not once per
// object. Nothing may draw from the lists meanwhile.
class _render_list_forget_batch {
public:
  _render_list_forget_batch();
  ~_render_list_forget_batch();
  _render_list_forget_batch(const _render_list_forget_batch&) = delete;
  _render_list_forget_batch& operator=(const _render_list_forget_batch&) = delete;
};

// Live lists walked to drop objects that went away, for tests that count the work.
extern uint64_t render_list_walks;

// Every live render list drops its BSP faces (a level is going away).
void ForgetBSPFacesInRenderLists();

extern _render_list main_render_list;
