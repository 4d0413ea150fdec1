// Geometry helpers shared by importers, level loaders, room kits, the sky and the facade:
// normals and tangents of vertex arrays, triangle adjacency, quadratic Bezier patches, grid
// indices, the UV sphere, box faces, strips and box mapping. None keeps state.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "scene/mesh_vertex.h"

class _gmaterial2;

// A vertex array with a 16-bit triangle list.
struct _mesh_arrays {
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;

  _mesh_arrays() = default;
  _mesh_arrays(const _mesh_arrays&) = delete;
  _mesh_arrays& operator=(const _mesh_arrays&) = delete;
  ~_mesh_arrays() {
    vertices.Free();
    indices.Free();
  }
};

// The 12 x 12 sphere of the light-probe debug view, made by BuildUnitSphere at start-up.
extern _mesh_arrays unit_sphere;
// Empties unit_sphere and builds the 12 x 12 sphere into it.
void BuildUnitSphere();

// Normal of every vertex that is one of the first three corners of some polygon: the
// normalised sum of the unit plane normals of those polygons ((0, 0, 1) when the sum is
// zero). Other vertices are not touched. Polygons with a corner index past vertex_count are
// skipped. vertices_per_polygon of 2 or less logs and changes nothing.
void GenerateNormals(uint32_t vertex_count, _mesh_vertex* vertices, const uint16_t* indices, uint32_t index_count,
                     uint32_t vertices_per_polygon);
void GenerateNormals(uint32_t vertex_count, _mesh_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                     uint32_t vertices_per_polygon);
// Tangent xyz of the same vertices: the normalised sum of e1 dv2 - e2 dv1 (not divided by the
// texture-space determinant); w = -1 where the summed determinant is negative (mirrored
// mapping), else 1. A zero sum gives a unit vector perpendicular to the vertex normal.
void GenerateTangents(uint32_t vertex_count, _mesh_vertex* vertices, const uint16_t* indices, uint32_t index_count,
                      uint32_t vertices_per_polygon);
void GenerateTangents(uint32_t vertex_count, _mesh_vertex* vertices, const uint32_t* indices, uint32_t index_count,
                      uint32_t vertices_per_polygon);

// Twelve 32-bit words per triangle.
struct _triangle_adjacency {
  uint32_t vertices[3];
  int32_t neighbours[3];  // across vertex k -> vertex (k + 1) mod 3; -1 for none
  uint32_t other[6];      // not touched here
};
static_assert(sizeof(_triangle_adjacency) == 48, "twelve words per triangle");

// Neighbours by shared vertex indices (never by position), with the pairing of a scan over
// every pair of triangles i < l in order, done through an edge table.
void BuildTriangleAdjacency(_triangle_adjacency* triangles, uint32_t triangle_count);

// (1 - t)^2 p0 + 2 t (1 - t) p1 + t^2 p2 on all four components; t p2 + (1 - t) p0 when linear.
void EvaluateQuadraticBezier(_vec4& out, float t, const _vec4& p0, const _vec4& p1, const _vec4& p2, bool linear);

// Evaluates a grid of width x height control points (both odd, at least 3) of quadratic
// patches into ((width - 1) / 2 c + 1) x ((height - 1) / 2 r + 1) points, row after row,
// shared edges once. False (out emptied) for unusable sizes or more than 2^24 points.
bool EvaluateBezierPatchGrid(const _vec4* grid, uint32_t width, uint32_t height, _fixed_array<_vec4>& out,
                             uint32_t columns, uint32_t rows, bool linear);

// Number of halvings the quadratic curve needs to be flat within the tolerance; at most 16.
uint32_t TessellateBezierPatch(float tolerance, const _vec3& p0, const _vec3& p1, const _vec3& p2);

// Two triangles per cell of a w x h vertex grid (6 (w - 1)(h - 1) indices); the index count.
// A grid of more than 65,536 vertices is refused with a log line (0, empty).
uint32_t BuildGridIndices(_fixed_array<uint16_t>& indices, uint32_t w, uint32_t h, bool flip);

// A room's Bezier surface.
struct _patch_params {
  const _vec4* control_points;
  uint32_t flip;  // winding flag of BuildGridIndices
  float u_scale, v_scale;
  uint32_t width, height;    // control grid
  uint32_t columns, rows;    // per patch
};

// Evaluated positions (w = 1) with texture coordinates 0 (u scale x column, v scale x row)
// and 1 (0, 1), and the grid indices. False (both emptied) when the grid cannot be evaluated
// or indexed.
bool BuildPatchMesh(_fixed_array<_mesh_vertex>& vertices, _fixed_array<uint16_t>& indices,
                    const _patch_params& patch);

// Appends a UV sphere of (rings + 1)(segments + 1) vertices, poles on the y axis; its indices
// count from the first appended vertex. False (nothing appended; logged when it would pass
// 65,536 vertices) for zero segments or rings.
bool BuildSphereMesh(_array<_mesh_vertex>& vertices, _array<uint16_t>& indices, uint32_t segments, uint32_t rings);

// Appends face 0 to 5 (+x, -x, +y, -y, +z, -z) of the box as 4 vertices and 6 indices facing
// into the box (outward: out of it), then regenerates the tangents of the whole arrays.
// False for another face number, or (logged) when the vertices would pass 65,536.
bool BuildBoxMesh(_array<_mesh_vertex>& vertices, _array<uint16_t>& indices, int32_t face, const _aabb& box,
                  bool outward);

// Copies the triangle list into list when given; when strip is given, stores one stitched
// strip of it made for a vertex cache of cache_size entries (the importers use 32).
void OptimizeIndexList(_fixed_array<uint16_t>* strip, _fixed_array<uint16_t>* list, const uint16_t* triangles,
                       uint32_t index_count, uint32_t cache_size);

// Surface classes of box mapping.
enum : int32_t { BOX_MAP_UP = 0, BOX_MAP_SIDE = 1, BOX_MAP_DOWN = 2 };

struct _box_map_params {
  const _vec4* points;
  uint32_t point_count;
  uint32_t flip;  // swaps the second and third corner of every hull triangle
  float u_scale[3], v_scale[3];
  _gmaterial2* materials[3];  // null: class not produced
};

// Box-maps the convex hull of the points into up to three meshes (up-facing, side,
// down-facing); each output pair holds the mesh of the class whose material it welded under.
// Outputs of classes without triangles are empty.
void BoxMapConvexHull(_fixed_array<_mesh_vertex> vertices[3], _fixed_array<uint16_t> indices[3],
                      const _box_map_params& params);
