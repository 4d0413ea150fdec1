// Mesh descriptors: named, reference-counted blocks of 96-byte vertices with 16-bit index
// lists and a material, their GPU buffers, hull points and the raw mesh file cache.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/class_registry.h"
#include "core/engine_strings.h"
#include "core/maths.h"
#include "scene/mesh_piece.h"
#include "scene/mesh_vertex.h"

class _gmaterial2;
class _stream;

// Longest descriptor or material name a raw mesh file may hold.
constexpr uint32_t kMaxRawMeshNameLength = 4096;

class _mesh_descriptor : public _descriptor {
public:
  _gmaterial2* material;
  _fixed_array<_mesh_vertex> vertices;
  // 0: the triangle list that is drawn; 1: a level-of-detail list, kept but not drawn.
  _fixed_array<uint16_t> indices[2];
  // Bone indices of the owner's skeletal controller; non-empty for skinned meshes.
  _fixed_array<uint8_t> bone_palette;
  uint8_t optimised = 0;
  uint8_t has_lightmap_uv = 0;
  uint32_t reserved[4] = {0, 0, 0, 0};
  _array<_vec4> hull_points;
  unsigned int vertex_buffer = 0;
  unsigned int element_buffer = 0;

  // Takes a reference on the material (which may be null).
  _mesh_descriptor(const char* name, _gmaterial2* material);
  ~_mesh_descriptor() override;

  // Swaps the material, moving the reference.
  void ReplaceMaterial(_gmaterial2* new_material);
  // Takes copies of the piece's vertices and of its triangles as index list 0; false, with
  // nothing changed, when the load may make no more geometry.
  bool SetPiece(const _mesh_piece& piece);
  // (Re)creates the vertex and element buffers; false, with nothing changed, when the GL
  // buffer functions are not there.
  bool Upload();
  // Puts index list 0 in vertex-cache order (the vertices follow, list 1 is renumbered with
  // them) and sets the optimised flag; false when the list cannot be reordered.
  bool OptimizeIndices();
  // Hull points for convex shapes (w = 1): the corners of the polytope rebuilt from the
  // planes of the positions' convex hull, or every vertex position when it has none.
  void BuildHullPoints(float tolerance);
  // Positions (w = 1), transformed as points when a matrix is given.
  void AppendPositions(_array<_vec4>& points, const _mat4* matrix) const;
  void CopyPositions(_array<_vec4>& points, const _mat4* matrix) const;
  // Writes the raw mesh file to the path that is the descriptor's name.
  bool Save() const;

  // Passes of the import code (scene/mesh_import.cpp). Weld joins vertices that agree within
  // 0.003 in position, texture coordinates, tangent and normal and drops triangles of area
  // 0.0001 or less; Subdivide cuts every triangle so its vertices lie about spacing apart,
  // then welds. When the result passes 65,536 vertices, Subdivide keeps the first triangles in
  // the descriptor and hands the rest on in further pieces, in order, each within 16-bit
  // indices; without further (and Weld always) the descriptor is left as it was (false,
  // logged). ComputeBorderDirections lists the vertices on open edges, each with the unit
  // direction into its triangle (zero for the others, one per vertex).
  bool Weld();
  bool Subdivide(float spacing, std::vector<_mesh_piece>* further = nullptr);
  void ComputeBorderDirections(_array<uint32_t>& border, _fixed_array<_vec4>& directions) const;
  bool WriteRawMesh(_stream* out) const;
};

// Every mesh descriptor alive, in no particular order: a script's address is checked against
// their arrays, not against every registered object.
const std::unordered_set<const _mesh_descriptor*>& LiveMeshDescriptors();

// Gives up the descriptor's reference on its material and deletes it: the material's count
// then tells whether anything still uses it.
void DeleteDescriptorReleasingMaterial(_mesh_descriptor* descriptor);

// Charges vertices and indices a descriptor is about to get to the load on this thread
// (core/load_budget.h); false when the load may make no more: the maker leaves the piece out.
bool ChargeDescriptorGeometry(uint64_t vertex_count, uint64_t index_count);

// Reads a raw mesh file into a new, uploaded descriptor. 1 when the path already names a
// registered object (nothing read) or the file was read; 0 when it does not open or is
// refused (logged; nothing is created).
int ReadRawMesh(const char* path);
// Everything ReadRawMesh does after opening, except the upload: the descriptor, or null when
// the data is refused. source names the data in log lines.
_mesh_descriptor* ReadRawMeshFrom(_stream& in, const char* source);
