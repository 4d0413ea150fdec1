// Cutting a mesh by a convex brush: the parts of the mesh's triangles outside the brush are
// kept and welded into a new mesh.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/planes.h"
#include "scene/mesh_vertex.h"

class _vertex_welder;

// Appends the plane unless its a is NaN or a stored plane has a normal dot product above 0.99
// and a d within 0.01 of it.
void AddUniquePlane(_array<_plane>& planes, const _plane& plane);

// Splits a closed polygon by the plane: vertices at distance >= -0.001 go to the front list,
// the others to the back list; an edge that changes sides adds its crossing to both lists.
void SplitPolygon(const _plane& plane, const _array<_mesh_vertex>& polygon, _array<_mesh_vertex>& front,
                  _array<_mesh_vertex>& back);

struct _csg_clip {
  _array<_mesh_vertex> vertices;  // the mesh
  _array<uint16_t> indices;
  _vertex_welder* welder = nullptr;  // owned; the result
  _array<_plane> planes;             // the brush, facing into it

  _csg_clip() = default;
  _csg_clip(const _csg_clip&) = delete;
  _csg_clip& operator=(const _csg_clip&) = delete;
  ~_csg_clip();

  // Frees everything and empties the record.
  void Clear();
  void Free();
  // Subtracts the brush from the mesh into a new welder. True when some triangle reached
  // into the brush. A brush without planes encloses nothing: every triangle is kept.
  bool ClipMesh();
};
