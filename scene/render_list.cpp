/*
 * Keeps every live _render_list in an intrusive doubly linked list, so that an object being
 * destroyed can be removed from all of them. Outside a batch, each removal walks every list at
 * once. While a _render_list_forget_batch lives, objects are gathered in a set, and the outermost
 * batch's destructor drops them all in one walk. ForEachArray visits the ten arrays in their
 * numbered order, which Count and Capacity use as indices.
 */
#include "scene/render_list.h"

#include <unordered_set>

namespace {

// Plain pointer, zero before any constructor runs: lists built at load time register safely.
_render_list* live_lists = nullptr;

// Objects gone while a forget batch lives; never destroyed (objects go from static destructors).
uint32_t batch_depth = 0;
// Created on first use, so a batch opened during static initialisation still finds it.
std::unordered_set<const void*>& BatchedObjects() {
  static auto* objects = new std::unordered_set<const void*>();
  return *objects;
}

// The arrays in their numbered order; all hold plain pointers, so their headers share
// one layout.
template <class List, class F>
void ForEachArray(List& list, F&& f) {
  // The order must match the numbers in the header: Count(7) reads opaque_faces because it is the
  // eighth call here.
  f(list.meshes);
  f(list.lights);
  f(list.actor_lights);
  f(list.actors);
  f(list.rooms);
  f(list.portals);
  f(list.mirrors);
  f(list.opaque_faces);
  f(list.translucent_faces);
  f(list.mirror_faces);
}

template <class List>
bool ArrayHeader(List& list, uint32_t index, uint32_t& count, uint32_t& capacity) {
  // i counts calls across the whole walk. Index 2 matches the third array, actor_lights; index 10
  // or more matches none, so found stays false.
  uint32_t i = 0;
  bool found = false;
  ForEachArray(list, [&](const auto& array) {
    if (i++ == index) {
      count = array.count;
      capacity = array.capacity;
      found = true;
    }
  });
  return found;
}

}  // namespace

_render_list main_render_list;
uint64_t render_list_walks = 0;

_render_list::_render_list() {
  // Pushes the new list at the head of the live chain.
  next_live = live_lists;
  if (live_lists) live_lists->previous_live = this;
  live_lists = this;
}

_render_list::~_render_list() {
  // A list with no previous entry is the head, so the head pointer moves to its successor.
  if (previous_live) previous_live->next_live = next_live;
  else if (live_lists == this) live_lists = next_live;
  if (next_live) next_live->previous_live = previous_live;
  // Frees the arrays only after the list has left the chain, so no walk can reach a list being
  // torn down.
  Free();
}

namespace {

// Removes every entry that gone(entry) holds for, keeping the order of the others.
template <class Gone>
void DropEntries(_render_list& list, Gone gone) {
  ForEachArray(list, [&gone](auto& array) {
    // Stable compaction: forgetting A in [A, B, A, C] copies B and C forward and sets the count to
    // 2.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < array.count; ++i)
      if (!gone(static_cast<const void*>(array.data[i]))) array.data[kept++] = array.data[i];
    array.count = kept;
  });
}

}  // namespace

void _render_list::Forget(const void* object) {
  DropEntries(*this, [object](const void* entry) { return entry == object; });
}

void ForgetInRenderLists(const void* object) {
  if (!object) return;
  // Inside a batch the object is only recorded; the set makes an object forgotten twice count
  // once.
  if (batch_depth > 0) {
    BatchedObjects().insert(object);
    return;
  }
  for (_render_list* list = live_lists; list; list = list->next_live) {
    // Counts one step per list visited, not per object.
    ++render_list_walks;
    list->Forget(object);
  }
}

_render_list_forget_batch::_render_list_forget_batch() { ++batch_depth; }

_render_list_forget_batch::~_render_list_forget_batch() {
  // Only the outermost batch flushes; an inner one just lowers the depth.
  if (--batch_depth > 0) return;
  std::unordered_set<const void*>& gone = BatchedObjects();
  if (gone.empty()) return;
  for (_render_list* list = live_lists; list; list = list->next_live) {
    ++render_list_walks;
    DropEntries(*list, [&gone](const void* entry) { return gone.count(entry) != 0; });
  }
  // Empties the set so that the next batch starts fresh.
  gone.clear();
}

void _render_list::Clear() {
  sky_id = -1;
  ForEachArray(*this, [](auto& array) { array.Clear(); });
}

void _render_list::Free() {
  sky_id = -1;
  ForEachArray(*this, [](auto& array) { array.Free(); });
}

uint32_t _render_list::Count(uint32_t array) const {
  uint32_t count = 0, capacity = 0;
  return ArrayHeader(*this, array, count, capacity) ? count : 0;
}

uint32_t _render_list::Capacity(uint32_t array) const {
  uint32_t count = 0, capacity = 0;
  return ArrayHeader(*this, array, count, capacity) ? capacity : 0;
}

void ForgetBSPFacesInRenderLists() {
  // Clears only the three BSP face arrays of each list; meshes, actors and the other arrays stay
  // as they are.
  for (_render_list* list = live_lists; list; list = list->next_live) {
    list->opaque_faces.Clear();
    list->translucent_faces.Clear();
    list->mirror_faces.Clear();
  }
}
