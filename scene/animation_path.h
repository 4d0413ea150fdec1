// Animation paths: a camera flight along a spline through the positions of scene nodes.
#pragma once

#include <cstdint>

#include "core/class_registry.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

struct _spline;

class _animation_path : public _class {
public:
  _link link;           // in animation_paths
  uint8_t dirty = 1;    // the spline is rebuilt before the next evaluation
  _spline* spline = nullptr;  // owned; null until three nodes give one
  _array<uint32_t> node_ids;
  // With exactly two usable nodes the path is the straight segment between them.
  uint32_t usable_nodes = 0;
  _vec3 segment[2] = {};

  // Registers the path (the caller checks that the name is free) and appends it to the list.
  explicit _animation_path(const char* name);
  ~_animation_path() override;

  void AddNode(uint32_t id);
  // The positions of the nodes that still exist, in list order, into a new spline.
  void Rebuild();
  // The placement at t: forward along the path, z up, at the point 0.01 before t. Returns false
  // (out untouched, logged once) when fewer than two of its nodes exist. Where the flight goes
  // straight up or stands still only the position changes.
  bool Evaluate(_mat4& out, float t);
  // The path position at t (after a rebuild).
  void PointAt(float t, _vec3& out) const;
};

using _animation_path_list = _intrusive_list<_animation_path, &_animation_path::link>;
extern _animation_path_list animation_paths;

// The facade's shut-down: every path that scripts left.
void DeleteAllAnimationPaths();
