// A planar mirror: the plane in world space, the reflected camera with its own visible set,
// and the texture its view was last rendered into.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/mesh_vertex.h"

struct _camera;
struct _render_list;

constexpr int kMirrorParameterCount = 4;

struct _mirror {
  _plane plane = {0.0f, 0.0f, 1.0f, 0.0f};
  // The vertex array of the mirror mesh's descriptor (the array header, so a descriptor whose
  // vertices are replaced is read afresh); null for mirrors placed by their plane alone.
  const _fixed_array<_mesh_vertex>* source = nullptr;
  _fixed_array<_vec4> points;  // source positions in world space
  // 0 and 1 go to the mesh pass as mirror_parameters; 2 and 3 are only stored.
  float parameters[kMirrorParameterCount] = {0.0f, 0.0f, 0.0f, 0.0f};
  _render_list* render_list;
  _camera* camera;
  unsigned int texture = 0;
  // False until a plane was found; the plane then holds the last valid one.
  bool has_plane = false;
  // Visibility pass that last listed the mirror: faces sharing it list it once per pass.
  uint32_t listed_stamp = 0;

  _mirror();
  ~_mirror();
  _mirror(const _mirror&) = delete;
  _mirror& operator=(const _mirror&) = delete;

  // Transforms the source positions by the mesh's global matrix and takes the plane through
  // the first three of them (the first non-collinear three when those are collinear). Fewer
  // than three usable points keep the last valid plane; returns whether a plane was found.
  bool UpdatePlane(const _mat4& global);
  // The mirror camera: the main camera's view reflected about the plane, with the plane as
  // oblique near plane; matrices loaded and frustum computed. False (camera unchanged) while
  // the mirror has no plane.
  bool SetupView();
};
