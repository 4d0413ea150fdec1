// BSP level files in their two variants: "IBSP" (version 46, 17 lumps) and "RBSP" (version 1,
// 18 lumps, wider vertex, surface, brush-side and light-grid records with four lightmap
// slots). A reader loads the header and every lump the engine uses into exact-size arrays.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"

class _stream;
struct _bsp_shader;

struct _bsp_lump {
  int32_t offset;
  int32_t length;
};

template <int N>
struct _bsp_header {
  char magic[4];
  int32_t version;
  _bsp_lump lumps[N];
};

enum : int32_t {
  BSP_LUMP_ENTITIES = 0,
  BSP_LUMP_SHADERS = 1,
  BSP_LUMP_PLANES = 2,
  BSP_LUMP_NODES = 3,
  BSP_LUMP_LEAVES = 4,
  BSP_LUMP_LEAF_SURFACES = 5,
  BSP_LUMP_LEAF_BRUSHES = 6,
  BSP_LUMP_MODELS = 7,
  BSP_LUMP_BRUSHES = 8,
  BSP_LUMP_BRUSH_SIDES = 9,
  BSP_LUMP_VERTICES = 10,
  BSP_LUMP_INDICES = 11,
  BSP_LUMP_FOGS = 12,
  BSP_LUMP_SURFACES = 13,
  BSP_LUMP_LIGHTMAPS = 14,
  BSP_LUMP_LIGHT_GRID = 15,
  BSP_LUMP_VISIBILITY = 16,
  BSP_LUMP_LIGHT_ARRAY = 17,
};

enum : int32_t { BSP_SURFACE_PLANAR = 1, BSP_SURFACE_PATCH = 2, BSP_SURFACE_TRIANGLES = 3 };

constexpr int32_t kBspShaderContentSolid = 1;
constexpr int32_t kBspShaderSurfaceSky = 0x4;
constexpr int32_t kBspShaderSurfaceNodraw = 0x80;
constexpr int32_t kBspLightmapByVertex = -3;  // a surface's lightmap index: lit by its vertex colours  // surface flag: the game draws nothing of it
constexpr int32_t kBspShaderNone = 0x800000;  // bit 23 of a shader index: no shader
constexpr int32_t kBspLightmapSize = 128;
constexpr uint32_t kBspMaxShaders = 1024;
constexpr uint32_t kBspMaxAreas = 256;
constexpr uint32_t kBspMaxPatchPoints = 1024;
// The game's grid of a curved surface has at most 65 vertices a side, one per span at the
// least: a side of more than 64 spans (129 control points) does not fit it.
constexpr int32_t kBspMaxPatchControlSide = 129;
// Limits of the game and its compiler: a file past them is no level the game loads.
constexpr uint32_t kBspMaxModels = 1024;
constexpr uint32_t kBspMaxBrushes = 32768;
constexpr int32_t kBspMaxSurfaceIndices = 6000;  // the game draws no surface of more
constexpr int32_t kBspMaxSurfaceVertices = 1000;

struct _bsp_shader_record {
  char name[64];
  int32_t surface_flags;
  int32_t content_flags;
};

struct _bsp_plane_record {
  float normal[3];
  float distance;
};

struct _bsp_node_record {
  int32_t plane;
  int32_t children[2];  // >= 0 node, v < 0 leaf -1 - v
  int32_t mins[3];
  int32_t maxs[3];
};

struct _bsp_leaf_record {
  int32_t cluster;
  int32_t area;
  int32_t mins[3];
  int32_t maxs[3];
  int32_t first_leaf_surface;
  int32_t leaf_surface_count;
  int32_t first_leaf_brush;
  int32_t leaf_brush_count;
};

struct _bsp_model_record {
  float mins[3];
  float maxs[3];
  int32_t first_surface;
  int32_t surface_count;
  int32_t first_brush;
  int32_t brush_count;
};

struct _bsp_brush_record {
  int32_t first_side;
  int32_t side_count;
  int32_t shader;
};

struct _ibsp_brush_side {
  int32_t plane;
  int32_t shader;
};

struct _rbsp_brush_side {
  int32_t plane;
  int32_t shader;
  int32_t surface;
};

struct _ibsp_vertex {
  float position[3];
  float texture[2];
  float lightmap[2];
  float normal[3];
  uint8_t color[4];
};

struct _rbsp_vertex {
  float position[3];
  float texture[2];
  float lightmap[4][2];
  float normal[3];
  uint8_t color[4][4];
};

struct _ibsp_surface {
  int32_t shader;
  int32_t fog;
  int32_t type;
  int32_t first_vertex;
  int32_t vertex_count;
  int32_t first_index;
  int32_t index_count;
  int32_t lightmap;
  int32_t lightmap_x;
  int32_t lightmap_y;
  int32_t lightmap_width;
  int32_t lightmap_height;
  float lightmap_origin[3];
  float lightmap_vectors[9];
  int32_t patch_width;
  int32_t patch_height;
};

struct _rbsp_surface {
  int32_t shader;
  int32_t fog;
  int32_t type;
  int32_t first_vertex;
  int32_t vertex_count;
  int32_t first_index;
  int32_t index_count;
  uint8_t lightmap_styles[4];
  uint8_t vertex_styles[4];
  int32_t lightmap[4];
  int32_t lightmap_x[4];
  int32_t lightmap_y[4];
  int32_t lightmap_width;
  int32_t lightmap_height;
  float lightmap_origin[3];
  float lightmap_vectors[9];
  int32_t patch_width;
  int32_t patch_height;
};

struct _bsp_lightmap {
  uint8_t texels[kBspLightmapSize * kBspLightmapSize * 3];
};

struct _ibsp_light_grid_point {
  uint8_t ambient[3];
  uint8_t directed[3];
  uint8_t angles[2];
};

struct _rbsp_light_grid_point {
  uint8_t ambient[4][3];
  uint8_t directed[4][3];
  uint8_t styles[4];
  uint8_t angles[2];
};

static_assert(sizeof(_bsp_header<17>) == 144 && sizeof(_bsp_header<18>) == 152);
static_assert(sizeof(_bsp_shader_record) == 72 && sizeof(_bsp_plane_record) == 16);
static_assert(sizeof(_bsp_node_record) == 36 && sizeof(_bsp_leaf_record) == 48);
static_assert(sizeof(_bsp_model_record) == 40 && sizeof(_bsp_brush_record) == 12);
static_assert(sizeof(_ibsp_brush_side) == 8 && sizeof(_rbsp_brush_side) == 12);
static_assert(sizeof(_ibsp_vertex) == 44 && sizeof(_rbsp_vertex) == 80);
static_assert(sizeof(_ibsp_surface) == 104 && sizeof(_rbsp_surface) == 148);
static_assert(sizeof(_bsp_lightmap) == 49152);
static_assert(sizeof(_ibsp_light_grid_point) == 8 && sizeof(_rbsp_light_grid_point) == 30);

// What differs between the variants.
struct _ibsp_variant {
  static constexpr char kMagic[5] = "IBSP";
  static constexpr int32_t kVersion = 46;
  static constexpr int kLumpCount = 17;
  static constexpr int kLightmapSlots = 1;
  using vertex = _ibsp_vertex;
  using surface = _ibsp_surface;
  using brush_side = _ibsp_brush_side;
  using light_grid_point = _ibsp_light_grid_point;
};

struct _rbsp_variant {
  static constexpr char kMagic[5] = "RBSP";
  static constexpr int32_t kVersion = 1;
  static constexpr int kLumpCount = 18;
  static constexpr int kLightmapSlots = 4;
  using vertex = _rbsp_vertex;
  using surface = _rbsp_surface;
  using brush_side = _rbsp_brush_side;
  using light_grid_point = _rbsp_light_grid_point;
};

template <class Variant>
class _bsp_reader {
public:
  using vertex_type = typename Variant::vertex;
  using surface_type = typename Variant::surface;
  using brush_side_type = typename Variant::brush_side;
  using light_grid_point_type = typename Variant::light_grid_point;
  static constexpr int kLightmapSlots = Variant::kLightmapSlots;

  explicit _bsp_reader(_stream* stream) : stream(stream) {}
  _bsp_reader(const _bsp_reader&) = delete;
  _bsp_reader& operator=(const _bsp_reader&) = delete;
  ~_bsp_reader();

  // False when the header is not this variant's (error stays empty) or when a lump does not
  // lie inside the file or the visibility block is broken (error says why).
  bool ReadHeaderAndLumps();

  _stream* stream;
  _bsp_header<Variant::kLumpCount> header = {};
  uint32_t entity_length = 0;
  char* entity_text = nullptr;
  _fixed_array<_bsp_shader_record> shaders;
  _fixed_array<_bsp_plane_record> planes;
  _fixed_array<vertex_type> vertices;
  _fixed_array<surface_type> surfaces;
  _fixed_array<int32_t> indices;
  _fixed_array<int32_t> leaf_surfaces;
  _fixed_array<int32_t> leaf_brushes;
  _fixed_array<_bsp_model_record> models;
  _fixed_array<_bsp_node_record> nodes;
  _fixed_array<_bsp_leaf_record> leaves;
  _fixed_array<_bsp_brush_record> brushes;
  _fixed_array<brush_side_type> brush_sides;
  int32_t cluster_count = 0;
  int32_t row_bytes = 0;
  _fixed_array<uint8_t> rows;
  _fixed_array<_bsp_lightmap> lightmaps;
  _fixed_array<light_grid_point_type> light_grid;
  // 32-bit entries: large levels have more than 65,536 grid points.
  _fixed_array<uint32_t> light_array;
  _array<_bsp_shader*> script_shaders;  // parsed from the level's shader scripts
  _string error;

private:
  template <class T>
  bool ReadLump(_fixed_array<T>& array, int lump);
  bool LumpInFile(int lump);
};

using _ibsp_reader = _bsp_reader<_ibsp_variant>;
using _rbsp_reader = _bsp_reader<_rbsp_variant>;

extern template class _bsp_reader<_ibsp_variant>;
extern template class _bsp_reader<_rbsp_variant>;

// True when the shader index names a shader of the file (not negative, bit 23 clear, in range).
template <class Reader>
bool ValidShaderIndex(const Reader& reader, int32_t shader) {
  return shader >= 0 && !(shader & kBspShaderNone) && static_cast<uint32_t>(shader) < reader.shaders.count;
}

// Checks every cross-reference the level as a whole depends on (planes, children, the node
// walk, leaf, model and leaf-list ranges, clusters, areas, shader, model and brush counts,
// light array); false with the cause in cause. The compiler gives every leaf, model and brush
// ranges of its own, so the ranges of all leaves (of all models, of all different brushes)
// together name no more records than there are.
template <class Reader>
bool CheckBSPStructure(const Reader& reader, _string& cause);

// Why a surface cannot be built (shader, vertex or index range, more indices or vertices than
// the game draws in one surface, an index past its vertices, patch size), or null when it can.
template <class Reader>
const char* CheckBSPSurface(const Reader& reader, uint32_t surface);

// Why a brush cannot be built (side range, more sides than a hull takes, side plane), or null
// when it can.
template <class Reader>
const char* CheckBSPBrush(const Reader& reader, uint32_t brush);
