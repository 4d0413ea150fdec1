// Writes BSP level files of both variants from a small description, and converts IBSP files to
// RBSP (no RBSP level is public). Records are those of world/bsp_file.h; vertices, surfaces and
// light-grid points are described in their wider RBSP form and narrowed for IBSP.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "world/bsp_file.h"

namespace tamber_test {

struct BspVertex {
  std::array<float, 3> position = {0, 0, 0};
  std::array<float, 2> texture = {0, 0};
  std::array<std::array<float, 2>, 4> lightmap = {};  // IBSP keeps slot 0
  std::array<float, 3> normal = {0, 0, 1};
  std::array<uint8_t, 4> color = {255, 255, 255, 255};  // RBSP: in every slot
};

struct BspSurface {
  int32_t shader = 0;
  int32_t type = BSP_SURFACE_PLANAR;
  int32_t first_vertex = 0;
  int32_t vertex_count = 0;
  int32_t first_index = 0;
  int32_t index_count = 0;
  std::array<int32_t, 4> lightmap = {-1, -1, -1, -1};  // IBSP keeps slot 0
  int32_t patch_width = 0;
  int32_t patch_height = 0;
};

struct BspGridPoint {
  std::array<std::array<uint8_t, 3>, 4> ambient = {};   // IBSP keeps style slot 0
  std::array<std::array<uint8_t, 3>, 4> directed = {};
  std::array<uint8_t, 4> styles = {0, 255, 255, 255};
  std::array<uint8_t, 2> angles = {0, 0};
};

struct BspDescription {
  std::string entities;
  std::vector<_bsp_shader_record> shaders;
  std::vector<_bsp_plane_record> planes;
  std::vector<_bsp_node_record> nodes;
  std::vector<_bsp_leaf_record> leaves;
  std::vector<int32_t> leaf_surfaces;
  std::vector<int32_t> leaf_brushes;
  std::vector<_bsp_model_record> models;
  std::vector<_bsp_brush_record> brushes;
  std::vector<std::array<int32_t, 2>> brush_sides;  // plane, shader
  std::vector<BspVertex> vertices;
  std::vector<int32_t> indices;
  std::vector<BspSurface> surfaces;
  std::vector<std::vector<uint8_t>> lightmaps;  // 49152 bytes each
  std::vector<BspGridPoint> light_grid;
  std::vector<uint16_t> light_array;  // RBSP lump 17; empty: 0, 1, 2, ... per grid point
  bool visibility = true;             // false: empty lump 16
  int32_t cluster_count = 0;
  int32_t row_bytes = 0;
  std::vector<uint8_t> rows;
};

std::string WriteIBSP(const BspDescription& level);
std::string WriteRBSP(const BspDescription& level);
// Reads an IBSP file (no checks: test input) back into a description.
BspDescription ReadIBSPDescription(const std::string& file);
// The same level as RBSP: 80-byte vertices, 148-byte surfaces with slots 1 to 3 at -1,
// 12-byte sides, 30-byte grid points (style 0 in slot 0, 255 elsewhere), lump 17 = 0, 1, 2, ...
std::string ConvertIBSPToRBSP(const std::string& ibsp);

// Directory entry of a lump in a written file (both variants share the layout).
_bsp_lump GetLump(const std::string& file, int lump);
void SetLump(std::string& file, int lump, int32_t offset, int32_t length);
void PokeInt32(std::string& file, size_t offset, int32_t value);

_bsp_shader_record ShaderRecord(const std::string& name, int32_t content_flags);

// A two-leaf level split by the plane x = 0: one floor quad per leaf (clusters 0 and 1, area 0),
// one solid box brush, one lightmap, visibility with both clusters seeing each other, a light
// grid of 3 x 3 x 2 points over the world box (-64, -64, 0) to (64, 64, 128), and a worldspawn.
BspDescription SmallLevel();

}  // namespace tamber_test
