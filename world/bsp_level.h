// A loaded BSP level: the node tree, leaves with their surface lists, drawn faces in up to four
// 65,536-vertex pages, clusters with their visibility rows, areas, the light grid as ambient
// cubes, lightmap textures, the level's materials and its collision descriptors.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "core/planes.h"
#include "scene/mesh_vertex.h"
#include "world/influence.h"

class _gmaterial2;
class _mesh_descriptor;
class _node2;
class _root_node2;
class _shape2;
struct _mirror;

constexpr uint32_t kBspPageVertices = 65536;  // one page: 0x600000 bytes of 96-byte vertices
constexpr uint32_t kBspMaxPages = 4;
constexpr uint32_t kBspPageIndexBytes = 0x200000;

// Six colours in the order +X, -X, +Y, -Y, +Z, -Z; r, g, b filled, a left 0.
struct _ambient_cube {
  _vec4 faces[6];
};

struct _bsp_node {
  _plane plane;  // signed distance dot(normal, p) + d
  _aabb bounds;
  int32_t children[2];  // node index, or -1 - leaf index
};

struct _bsp_leaf {
  int32_t cluster;
  int32_t area;
  int32_t sky_id = -1;
  _aabb bounds;
  _array<int32_t> opaque;       // surface indices
  _array<int32_t> translucent;

  ~_bsp_leaf() {
    opaque.Free();
    translucent.Free();
  }
};

struct _bsp_face {
  int32_t page = 0;
  uint16_t shader = 0;
  uint16_t lightmap = 0xFFFF;  // 0xFFFF: none
  _fixed_array<uint16_t> indices;  // into the page's vertices
  _mirror* mirror = nullptr;

  ~_bsp_face();
};

struct _bsp_cluster {
  _influence_list influences;
  _array<_shape2*> solid_shapes;
  uint32_t stamp = 0;
  _aabb bounds;

  ~_bsp_cluster() { solid_shapes.Free(); }
};

struct _bsp_area {
  int32_t flood_number = 0;
  uint32_t flood_stamp = 0;
};

class _bsp_level {
public:
  _fixed_array<unsigned int> lightmap_textures;
  float light_grid_cell_size[3] = {64.0f, 64.0f, 128.0f};
  _vec4 light_grid_origin = {0.0f, 0.0f, 0.0f, 0.0f};
  _vec4 light_grid_inverse_size = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t m_lightgrid_bounds[3] = {0, 0, 0};
  _fixed_array<_gmaterial2*> materials;  // one per level shader
  _fixed_array<int32_t> surface_stamps;
  _fixed_array<_bsp_node*> nodes;
  _fixed_array<_bsp_leaf*> leaves;
  _fixed_array<_bsp_face*> faces;  // null for surfaces that are not drawn
  _array<_mesh_descriptor*> collision_descriptors;  // per brush (null: no shape), then solid patches
  _array<_shape2*> collision_shapes;                 // parallel to the descriptors
  uint32_t draw_stamp = 1;
  _array<_bsp_face*> mirror_faces;
  _fixed_array<_ambient_cube> light_grid_points;
  _fixed_array<uint32_t> m_lightgrid_array;  // per grid cell, its point (32-bit: large grids)

  // Vertex pages.
  unsigned int vertex_buffers[kBspMaxPages] = {0, 0, 0, 0};
  unsigned int index_buffers[kBspMaxPages] = {0, 0, 0, 0};
  _mesh_vertex* pages[kBspMaxPages] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t page_vertex_counts[kBspMaxPages] = {0, 0, 0, 0};  // write positions, in vertices
  uint8_t page_count = 0;

  int32_t cluster_count = 0;
  int32_t row_bytes = 0;
  _fixed_array<uint8_t> rows;
  const uint8_t* current_row = nullptr;
  _fixed_array<_bsp_cluster*> clusters;

  uint32_t flood_counter = 0;
  int32_t area_count = 0;
  _fixed_array<_bsp_area> areas;
  _fixed_array<int32_t> area_portals;  // area count squared
  uint8_t area_mask[32] = {};

  _root_node2* root = nullptr;  // "BSP": parent of the level's collision shapes
  // Descriptors of cobweb patches, kept for the entity spawner.
  _array<_mesh_descriptor*> cobweb_descriptors;

  _bsp_level() = default;
  _bsp_level(const _bsp_level&) = delete;
  _bsp_level& operator=(const _bsp_level&) = delete;
  // Releases everything the level made: records, pages, GL buffers and lightmap textures, the
  // "BSP" root with its shapes, and the collision and cobweb descriptors. Materials stay.
  ~_bsp_level();

  void InitAreas(int32_t count);
  void FloodAreaConnections();
  void FloodArea(int32_t area, int32_t flood_number);
  // rows null: every cluster sees every cluster, in rows of (count + 7) / 8 bytes (row_bytes is
  // widened to that when smaller).
  void InitClusters(int32_t count, int32_t row_bytes, const uint8_t* rows);

  // Starts a new page; false when four are in use.
  bool AddPage();

  // Appends every written page vertex and the indices of the opaque surfaces (each surface
  // once, page by page) to the arrays, after what they already hold. Every call gives the same
  // geometry.
  void GatherPageIndices(_array<_mesh_vertex>& vertices, _array<uint32_t>& indices);
};

// Lets the navigation-mesh builder take a loaded level's geometry.
void InstallBSPNavigationHooks();

// GL vertex buffers (the written vertices, static) and index buffers (0x200000 bytes, streamed)
// for every page of the level.
void UploadPageBuffers(_bsp_level& level);
