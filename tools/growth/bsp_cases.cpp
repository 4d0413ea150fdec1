// BSP levels: the reader and the level build without GL (both variants, and without
// visibility rows), LoadBSP through the engine (materials, shader scripts, collision shapes,
// spawning), the entity kinds that spawn actors and movers, level shaders and their scripts,
// the shader script parser, and the level's work over frames.
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/stream.h"
#include "growth.h"
#include "import/shader_script.h"
#include "scene/light.h"
#include "scene/mesh_descriptor.h"
#include "scene/render_list.h"
#include "support/bsp_writer.h"
#include "support/level_release.h"
#include "world/bsp_file.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"
#include "world/bsp_spawn.h"

namespace growth {
namespace {

using tamber_test::BspDescription;
using tamber_test::BspSurface;
using tamber_test::BspVertex;

// Record kinds of a level file, in the order of the counts.
enum : size_t {
  K_ENTITIES,       // entity blocks
  K_PAIRS,          // key/value pairs per entity
  K_SHADERS,        // shader lump records
  K_PLANES,         // planes the nodes split by (the brushes have their own)
  K_NODES,
  K_LEAVES,
  K_LEAF_SURFACES,  // entries of lump 5, shared out among the leaves
  K_LEAF_BRUSHES,   // entries of lump 6
  K_MODELS,         // submodels, a quad and a box brush each
  K_BRUSHES,        // box brushes of the world
  K_SIDES,          // sides per brush (six of the box, the rest outside it)
  K_PLANAR,         // planar quads
  K_SOUPS,          // triangle soups
  K_VERTICES,       // vertices per soup
  K_INDICES,        // indices per soup
  K_PATCHES,        // curved surfaces
  K_PATCH_SPANS,    // spans per curved surface (its control grid's width)
  K_FLARES,         // surfaces of type 4 (not drawn)
  K_FOGS,           // fog records (not read)
  K_LIGHTMAPS,
  K_GRID,           // light grid points
  K_CLUSTERS,       // visibility clusters (rows of cluster count bits each)
  K_AREAS,
  K_KIND_COUNT
};

const std::vector<std::string> kLevelKinds = {
    "entities", "pairs",   "shaders",     "planes",  "nodes",    "leaves",    "leaf_surfaces", "leaf_brushes",
    "models",   "brushes", "brush_sides", "planar",  "soups",    "vertices",  "indices",       "patches",
    "patch_spans", "flares", "fogs",      "lightmaps", "grid",   "clusters",  "areas"};
// Small at 1x, so that the kind grown dominates the file at 8x.
const _counts kLevelBase = {100, 4,  64,  500, 500, 500, 1000, 1000, 16, 100, 6, 250,
                            25,  64, 96,  50,  4,   250, 250,  1,    1000, 100, 8};

_bsp_plane_record Plane(float x, float y, float z, float d) { return {{x, y, z}, d}; }

// The entity text: a worldspawn, then entities with a target chain and pairs beyond the four
// they always have. extra is appended to every entity but the world.
std::string Entities(uint32_t count, uint32_t pairs, const std::string& classname, const std::string& extra = "") {
  std::string text = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"64 64 128\"\n}\n";
  for (uint32_t e = 1; e < std::max(count, 1u); ++e) {
    text += "{\n\"classname\" \"" + classname + "\"\n\"targetname\" \"t" + std::to_string(e) + "\"\n\"target\" \"t" +
            std::to_string(e + 1) + "\"\n\"origin\" \"" + std::to_string(e % 64 * 64) + " " +
            std::to_string(e / 64 * 64) + " 16\"\n";
    for (uint32_t p = 4; p < pairs; ++p)
      text += "\"key" + std::to_string(p) + "\" \"value " + std::to_string(p) + "\"\n";
    text += extra + "}\n";
  }
  return text;
}

void AddBrush(BspDescription& level, float x, float y, uint32_t sides, int32_t shader) {
  const int32_t first_plane = static_cast<int32_t>(level.planes.size());
  const float lo[3] = {x, y, 0.0f}, hi[3] = {x + 48.0f, y + 48.0f, 48.0f};
  for (int a = 0; a < 3; ++a) {
    _bsp_plane_record plus = Plane(0, 0, 0, hi[a]), minus = Plane(0, 0, 0, -lo[a]);
    plus.normal[a] = 1.0f;
    minus.normal[a] = -1.0f;
    level.planes.push_back(plus);
    level.planes.push_back(minus);
  }
  // Sides past the box's six lie outside it, each at another slant: they cut nothing.
  for (uint32_t k = 6; k < sides; ++k) {
    const float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(sides);
    const float nx = std::cos(angle) * 0.8f, ny = std::sin(angle) * 0.8f, nz = 0.6f;
    const float cx = x + 24.0f, cy = y + 24.0f, cz = 24.0f;
    level.planes.push_back(Plane(nx, ny, nz, nx * cx + ny * cy + nz * cz + 200.0f));
  }
  const int32_t first_side = static_cast<int32_t>(level.brush_sides.size());
  for (uint32_t k = 0; k < sides; ++k) level.brush_sides.push_back({first_plane + static_cast<int32_t>(k), shader});
  level.brushes.push_back({first_side, static_cast<int32_t>(sides), shader});
}

BspSurface AddQuad(BspDescription& level, float x, float y, float z, int32_t shader, int32_t lightmap) {
  BspSurface s;
  s.shader = shader;
  s.type = BSP_SURFACE_PLANAR;
  s.first_vertex = static_cast<int32_t>(level.vertices.size());
  s.vertex_count = 4;
  s.first_index = static_cast<int32_t>(level.indices.size());
  s.index_count = 6;
  s.lightmap = {lightmap, -1, -1, -1};
  for (int c = 0; c < 4; ++c) {
    BspVertex v;
    v.position = {x + ((c == 1 || c == 2) ? 32.0f : 0.0f), y + (c >= 2 ? 32.0f : 0.0f), z};
    v.texture = {c == 1 || c == 2 ? 1.0f : 0.0f, c >= 2 ? 1.0f : 0.0f};
    v.lightmap[0] = v.texture;
    level.vertices.push_back(v);
  }
  for (int32_t i : {0, 1, 2, 0, 2, 3}) level.indices.push_back(i);
  return s;
}

// A level of counts[k] records of each kind; cobweb_every > 0 gives every that many curved
// surfaces a cobweb shader (the shader after the lump's others); each submodel has
// model_brushes brushes.
BspDescription MakeLevel(const _counts& n, uint32_t cobweb_every = 0, bool visibility = true,
                         uint32_t model_brushes = 1, bool models_at_one_spot = false) {
  BspDescription level;
  level.entities = Entities(n[K_ENTITIES], n[K_PAIRS], "info_notnull");
  const uint32_t shaders = std::max(n[K_SHADERS], 1u);
  for (uint32_t i = 0; i < shaders; ++i)
    level.shaders.push_back(tamber_test::ShaderRecord("textures/growth/s" + std::to_string(i), kBspShaderContentSolid));
  const int32_t cobweb_shader = static_cast<int32_t>(level.shaders.size());
  if (cobweb_every) level.shaders.push_back(tamber_test::ShaderRecord("textures/growth/cobweb", 0));
  const uint32_t lightmaps = n[K_LIGHTMAPS];
  level.lightmaps.assign(lightmaps, std::vector<uint8_t>(49152, 160));
  auto shader_of = [&](uint32_t i) { return static_cast<int32_t>(i % shaders); };
  auto lightmap_of = [&](uint32_t i) { return lightmaps ? static_cast<int32_t>(i % lightmaps) : -1; };

  // World surfaces: quads, soups, curved surfaces, flares.
  for (uint32_t i = 0; i < n[K_PLANAR]; ++i)
    level.surfaces.push_back(AddQuad(level, float(i % 64) * 64.0f, float(i / 64) * 64.0f, 0.0f, shader_of(i), lightmap_of(i)));
  const uint32_t soup_vertices = std::max(n[K_VERTICES], 3u);
  const uint32_t soup_indices = std::max(n[K_INDICES] / 3 * 3, 3u);
  for (uint32_t i = 0; i < n[K_SOUPS]; ++i) {
    BspSurface s;
    s.shader = shader_of(i + 1);
    s.type = BSP_SURFACE_TRIANGLES;
    s.first_vertex = static_cast<int32_t>(level.vertices.size());
    s.vertex_count = static_cast<int32_t>(soup_vertices);
    s.first_index = static_cast<int32_t>(level.indices.size());
    s.index_count = static_cast<int32_t>(soup_indices);
    s.lightmap = {lightmap_of(i), -1, -1, -1};
    for (uint32_t v = 0; v < soup_vertices; ++v) {
      BspVertex vertex;
      vertex.position = {float(i % 64) * 64.0f + float(v % 16) * 4.0f, float(i / 64) * 64.0f + float(v / 16) * 4.0f,
                         float(v % 5)};
      vertex.texture = {float(v % 16) / 16.0f, float(v / 16) / 16.0f};
      level.vertices.push_back(vertex);
    }
    for (uint32_t k = 0; k < soup_indices; ++k)
      level.indices.push_back(static_cast<int32_t>((k / 3 + (k % 3) * 17) % soup_vertices));
    level.surfaces.push_back(s);
  }
  const uint32_t width = 2 * std::max(n[K_PATCH_SPANS], 1u) + 1;
  for (uint32_t i = 0; i < n[K_PATCHES]; ++i) {
    BspSurface s;
    const bool cobweb = cobweb_every && i % cobweb_every == 0;
    s.shader = cobweb ? cobweb_shader : shader_of(i + 2);
    s.type = BSP_SURFACE_PATCH;
    s.first_vertex = static_cast<int32_t>(level.vertices.size());
    s.vertex_count = static_cast<int32_t>(width * 3);
    s.patch_width = static_cast<int32_t>(width);
    s.patch_height = 3;
    s.lightmap = {lightmap_of(i), -1, -1, -1};
    for (uint32_t row = 0; row < 3; ++row)
      for (uint32_t column = 0; column < width; ++column) {
        BspVertex v;
        v.position = {float(i % 64) * 64.0f + float(column) * 8.0f, float(i / 64) * 64.0f + float(row) * 16.0f,
                      64.0f + (column % 2 ? 24.0f : 0.0f) + (row == 1 ? 24.0f : 0.0f)};
        v.texture = {float(column) / float(width), 0.5f * float(row)};
        v.normal = {0, 0, 1};
        level.vertices.push_back(v);
      }
    level.surfaces.push_back(s);
  }
  for (uint32_t i = 0; i < n[K_FLARES]; ++i) {
    BspSurface s;
    s.shader = shader_of(i);
    s.type = 4;
    s.first_vertex = 0;
    level.surfaces.push_back(s);
  }

  // World brushes on a grid beside the surfaces.
  const uint32_t sides = std::max(n[K_SIDES], 6u);
  for (uint32_t b = 0; b < n[K_BRUSHES]; ++b)
    AddBrush(level, float(b % 64) * 64.0f, float(b / 64) * 64.0f, sides, shader_of(b));
  const int32_t world_surfaces = static_cast<int32_t>(level.surfaces.size());
  const int32_t world_brushes = static_cast<int32_t>(level.brushes.size());

  // The world's box holds the light grid: one cell per point along x.
  const uint32_t grid = std::max(n[K_GRID], 1u);
  level.light_grid.resize(grid);
  for (uint32_t i = 0; i < grid; ++i) {
    level.light_grid[i].ambient[0] = {static_cast<uint8_t>(i), 64, 64};
    level.light_grid[i].directed[0] = {128, 128, 128};
    level.light_grid[i].angles = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)};
  }
  level.models.push_back({{0, 0, 0}, {64.0f * float(grid - 1), 0, 0}, 0, world_surfaces, 0, world_brushes});
  // Submodels: a quad and box brushes each.
  for (uint32_t m = 1; m < std::max(n[K_MODELS], 1u); ++m) {
    const float x = models_at_one_spot ? 64.0f : float(m % 32) * 64.0f;
    const float y = models_at_one_spot ? 64.0f : -256.0f - float(m / 32) * 64.0f;
    const int32_t surface = static_cast<int32_t>(level.surfaces.size()), brush = static_cast<int32_t>(level.brushes.size());
    level.surfaces.push_back(AddQuad(level, x, y, 8.0f, shader_of(m), lightmap_of(m)));
    for (uint32_t b = 0; b < model_brushes; ++b) AddBrush(level, x + float(b % 8), y + float(b / 8 % 8), 6, shader_of(m));
    level.models.push_back({{x, y, 0}, {x + 56, y + 56, 48}, surface, 1, brush, int32_t(model_brushes)});
  }

  // Node planes after the brushes' own.
  const int32_t node_planes = static_cast<int32_t>(level.planes.size());
  const uint32_t planes = std::max(n[K_PLANES], 1u);
  for (uint32_t p = 0; p < planes; ++p) {
    _bsp_plane_record plane = Plane(0, 0, 0, float(p % 64) * 64.0f);
    plane.normal[p % 3] = 1.0f;
    level.planes.push_back(plane);
  }
  const uint32_t nodes = std::max(n[K_NODES], 1u), leaves = std::max(n[K_LEAVES], 1u);
  uint32_t next_leaf = 0;
  for (uint32_t i = 0; i < nodes; ++i) {
    _bsp_node_record node = {node_planes + static_cast<int32_t>(i % planes), {0, 0}, {-4096, -4096, -64}, {4096, 4096, 512}};
    for (uint32_t c = 0; c < 2; ++c) {
      const uint32_t child = 2 * i + 1 + c;
      node.children[c] = child < nodes ? static_cast<int32_t>(child) : -1 - static_cast<int32_t>(next_leaf++ % leaves);
    }
    level.nodes.push_back(node);
  }
  // Leaves on a grid; clusters take runs of neighbouring leaves, every eighth leaf is solid
  // (no cluster, no area).
  const uint32_t clusters = std::max(n[K_CLUSTERS], 1u), areas = std::clamp(n[K_AREAS], 1u, 256u);
  const uint32_t leaf_surfaces = n[K_LEAF_SURFACES], leaf_brushes = n[K_LEAF_BRUSHES];
  const uint32_t surfaces = static_cast<uint32_t>(level.surfaces.size()), brushes = static_cast<uint32_t>(level.brushes.size());
  for (uint32_t i = 0; i < leaves; ++i) {
    const bool solid = i % 8 == 7;
    const int32_t x = static_cast<int32_t>(i % 64) * 64, y = static_cast<int32_t>(i / 64) * 64;
    _bsp_leaf_record leaf = {solid ? -1 : static_cast<int32_t>(uint64_t(i) * clusters / leaves),
                             solid ? -1 : static_cast<int32_t>(i % areas),
                             {x, y, -64},
                             {x + 64, y + 64, 256},
                             static_cast<int32_t>(uint64_t(i) * leaf_surfaces / leaves),
                             static_cast<int32_t>(uint64_t(i + 1) * leaf_surfaces / leaves - uint64_t(i) * leaf_surfaces / leaves),
                             static_cast<int32_t>(uint64_t(i) * leaf_brushes / leaves),
                             static_cast<int32_t>(uint64_t(i + 1) * leaf_brushes / leaves - uint64_t(i) * leaf_brushes / leaves)};
    level.leaves.push_back(leaf);
  }
  for (uint32_t j = 0; j < leaf_surfaces && surfaces; ++j)
    level.leaf_surfaces.push_back(static_cast<int32_t>(uint64_t(j) * surfaces / std::max(leaf_surfaces, 1u) % surfaces));
  for (uint32_t j = 0; j < leaf_brushes && brushes; ++j)
    level.leaf_brushes.push_back(static_cast<int32_t>(uint64_t(j) * brushes / std::max(leaf_brushes, 1u) % brushes));
  if (!surfaces || !brushes)
    for (auto& leaf : level.leaves) {
      if (!surfaces) leaf.leaf_surface_count = 0;
      if (!brushes) leaf.leaf_brush_count = 0;
    }

  level.visibility = visibility;
  level.cluster_count = static_cast<int32_t>(clusters);
  level.row_bytes = static_cast<int32_t>((clusters + 7) / 8);
  level.rows.assign(size_t(clusters) * size_t(level.row_bytes), 0xFF);
  return level;
}

// Where the player starts in frame levels: on the floor, facing +y.
const char* const kFrameStart = "{\n\"classname\" \"info_player_start\"\n\"origin\" \"96 32 48\"\n\"angle\" \"90\"\n}\n";

// For frames: a solid floor under the whole world, then a tree that matches the geometry: the
// world's extent cut into cells (a leaf and cluster each, one area) by planes along x and y,
// each leaf listing the world surfaces and brushes that reach into it. So the player stands on
// the floor and objects link into the clusters they stand in.
void GroundAndGrid(BspDescription& level, uint32_t cells) {
  _bsp_model_record& world = level.models[0];
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  auto grow = [&](const float* p) {
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  };
  std::vector<std::array<float, 6>> surface_boxes, brush_boxes;
  for (int32_t i = 0; i < world.surface_count; ++i) {
    const BspSurface& surface = level.surfaces[size_t(world.first_surface + i)];
    std::array<float, 6> box = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (int32_t v = 0; v < surface.vertex_count; ++v) {
      const auto& position = level.vertices[size_t(surface.first_vertex + v)].position;
      const float p[3] = {position[0], position[1], position[2]};
      for (int a = 0; a < 3; ++a) box[a] = std::min(box[a], p[a]), box[3 + a] = std::max(box[3 + a], p[a]);
      grow(p);
    }
    surface_boxes.push_back(box);
  }
  auto brush_box = [&](const _bsp_brush_record& brush) {
    std::array<float, 6> box;
    for (int a = 0; a < 3; ++a) {
      box[3 + a] = level.planes[size_t(level.brush_sides[size_t(brush.first_side + 2 * a)][0])].distance;
      box[a] = -level.planes[size_t(level.brush_sides[size_t(brush.first_side + 2 * a + 1)][0])].distance;
    }
    return box;
  };
  for (int32_t b = 0; b < world.brush_count; ++b) {
    const std::array<float, 6> box = brush_box(level.brushes[size_t(world.first_brush + b)]);
    grow(box.data());
    grow(box.data() + 3);
    brush_boxes.push_back(box);
  }
  if (lo[0] > hi[0]) lo[0] = lo[1] = lo[2] = 0, hi[0] = hi[1] = hi[2] = 64;
  // The floor: a box brush 16 deep under the extent, and a margin of a cell's worth around it.
  lo[0] -= 128, lo[1] -= 128, hi[0] += 128, hi[1] += 128;
  {
    const int32_t first_plane = int32_t(level.planes.size()), first_side = int32_t(level.brush_sides.size());
    const float floor_lo[3] = {lo[0], lo[1], -16.0f}, floor_hi[3] = {hi[0], hi[1], 0.0f};
    for (int a = 0; a < 3; ++a) {
      _bsp_plane_record plus = Plane(0, 0, 0, floor_hi[a]), minus = Plane(0, 0, 0, -floor_lo[a]);
      plus.normal[a] = 1.0f;
      minus.normal[a] = -1.0f;
      level.planes.push_back(plus);
      level.planes.push_back(minus);
    }
    for (int32_t k = 0; k < 6; ++k) level.brush_sides.push_back({first_plane + k, 0});
    const int32_t at = world.first_brush + world.brush_count;
    level.brushes.insert(level.brushes.begin() + at, {first_side, 6, 0});
    for (size_t m = 1; m < level.models.size(); ++m)
      if (level.models[m].first_brush >= at) ++level.models[m].first_brush;
    ++world.brush_count;
    brush_boxes.push_back({floor_lo[0], floor_lo[1], floor_lo[2], floor_hi[0], floor_hi[1], floor_hi[2]});
  }
  lo[2] = std::min(lo[2], -16.0f);
  hi[2] = std::max(hi[2], 512.0f);
  for (int a = 0; a < 3; ++a) world.mins[a] = lo[a], world.maxs[a] = hi[a];
  const uint32_t columns = std::max(1u, uint32_t(std::ceil(std::sqrt(double(std::max(cells, 1u))))));
  const uint32_t rows = std::max(1u, (std::max(cells, 1u) + columns - 1) / columns);
  const float width = (hi[0] - lo[0]) / float(columns), depth = (hi[1] - lo[1]) / float(rows);
  level.nodes.clear();
  level.leaves.clear();
  level.leaf_surfaces.clear();
  level.leaf_brushes.clear();
  auto touches = [](const std::array<float, 6>& box, float x0, float y0, float x1, float y1) {
    return box[0] <= x1 && box[3] >= x0 && box[1] <= y1 && box[4] >= y0;
  };
  // Cells [c0, c1) x [r0, r1): a leaf for one cell, else a node split across the longer side.
  std::function<int32_t(uint32_t, uint32_t, uint32_t, uint32_t)> build = [&](uint32_t c0, uint32_t c1, uint32_t r0,
                                                                                uint32_t r1) -> int32_t {
    const float x0 = lo[0] + float(c0) * width, x1 = lo[0] + float(c1) * width;
    const float y0 = lo[1] + float(r0) * depth, y1 = lo[1] + float(r1) * depth;
    if (c1 - c0 == 1 && r1 - r0 == 1) {
      _bsp_leaf_record leaf = {int32_t(level.leaves.size()),
                               0,
                               {int32_t(std::floor(x0)), int32_t(std::floor(y0)), int32_t(std::floor(lo[2]))},
                               {int32_t(std::ceil(x1)), int32_t(std::ceil(y1)), int32_t(std::ceil(hi[2]))},
                               int32_t(level.leaf_surfaces.size()), 0, int32_t(level.leaf_brushes.size()), 0};
      for (size_t i = 0; i < surface_boxes.size(); ++i)
        if (touches(surface_boxes[i], x0, y0, x1, y1)) level.leaf_surfaces.push_back(world.first_surface + int32_t(i)), ++leaf.leaf_surface_count;
      for (size_t i = 0; i < brush_boxes.size(); ++i)
        if (touches(brush_boxes[i], x0, y0, x1, y1)) level.leaf_brushes.push_back(world.first_brush + int32_t(i)), ++leaf.leaf_brush_count;
      level.leaves.push_back(leaf);
      return -int32_t(level.leaves.size());
    }
    const bool along_x = c1 - c0 >= r1 - r0;
    const uint32_t cm = along_x ? (c0 + c1) / 2 : c1, rm = along_x ? r1 : (r0 + r1) / 2;
    _bsp_plane_record plane = Plane(0, 0, 0, along_x ? lo[0] + float(cm) * width : lo[1] + float(rm) * depth);
    plane.normal[along_x ? 0 : 1] = 1.0f;
    const int32_t plane_index = int32_t(level.planes.size());
    level.planes.push_back(plane);
    const int32_t index = int32_t(level.nodes.size());
    level.nodes.push_back({plane_index,
                           {0, 0},
                           {int32_t(std::floor(x0)), int32_t(std::floor(y0)), int32_t(std::floor(lo[2]))},
                           {int32_t(std::ceil(x1)), int32_t(std::ceil(y1)), int32_t(std::ceil(hi[2]))}});
    // The front child holds the side the normal points to.
    const int32_t front = along_x ? build(cm, c1, r0, r1) : build(c0, c1, rm, r1);
    const int32_t back = along_x ? build(c0, cm, r0, r1) : build(c0, c1, r0, rm);
    level.nodes[size_t(index)].children[0] = front;
    level.nodes[size_t(index)].children[1] = back;
    return index;
  };
  if (build(0, columns, 0, rows) < 0) {
    // A single cell: a node whose both sides lead to it.
    const int32_t plane_index = int32_t(level.planes.size());
    level.planes.push_back(Plane(1, 0, 0, lo[0] - 1024.0f));
    level.nodes.push_back({plane_index, {-1, -1}, {int32_t(lo[0]), int32_t(lo[1]), int32_t(lo[2])},
                           {int32_t(hi[0]), int32_t(hi[1]), int32_t(hi[2])}});
  }
  const uint32_t clusters = uint32_t(level.leaves.size());
  level.visibility = true;
  level.cluster_count = int32_t(clusters);
  level.row_bytes = int32_t((clusters + 7) / 8);
  level.rows.assign(size_t(clusters) * size_t(level.row_bytes), 0xFF);
}

// The file with counts[K_FOGS] fog records (72 bytes each, never read) after everything else.
std::string WithFogs(std::string file, uint32_t fogs) {
  if (!fogs) return file;
  while (file.size() % 4) file.push_back('\0');
  const int32_t offset = static_cast<int32_t>(file.size());
  for (uint32_t f = 0; f < fogs; ++f) {
    char record[72] = {};
    std::snprintf(record, 64, "textures/fog/f%u", f);
    const int32_t brush = -1, side = -1;
    std::memcpy(record + 64, &brush, 4);
    std::memcpy(record + 68, &side, 4);
    file.append(record, sizeof record);
  }
  tamber_test::SetLump(file, BSP_LUMP_FOGS, offset, static_cast<int32_t>(fogs * 72));
  return file;
}

// Without visibility rows every cluster sees every other: the kinds that place leaves in
// clusters and brushes in them, the rest at their base.
const std::vector<std::string> kNoVisibilityKinds = {"leaves", "clusters", "leaf_brushes", "brushes"};
const _counts kNoVisibilityBase = {2000, 1000, 1000, 100};
std::string MakeNoVisibility(const _counts& n) {
  _counts counts = kLevelBase;
  counts[K_LEAVES] = n[0];
  counts[K_CLUSTERS] = n[1];
  counts[K_LEAF_BRUSHES] = n[2];
  counts[K_BRUSHES] = n[3];
  return tamber_test::WriteIBSP(MakeLevel(counts, 0, false));
}

std::string MakeIBSP(const _counts& n) { return WithFogs(tamber_test::WriteIBSP(MakeLevel(n)), n[K_FOGS]); }
std::string MakeRBSP(const _counts& n) { return WithFogs(tamber_test::WriteRBSP(MakeLevel(n)), n[K_FOGS]); }

// The reader and the level build without GL, as the fuzz targets build levels.
template <class Reader>
void BuildInProcess(const std::string& input) {
  const char* name = "growth/maps/level.bsp";
  const _load_scope load(name);
  _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
  Reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return;
  _bsp_load_options options;
  options.with_gl = false;
  _bsp_level* level = BuildBSPLevel(reader, name, "growth/", options);
  delete level;
}

// A 4 x 4 picture the level's shader scripts name.
std::string SmallTga() {
  std::string tga(18, '\0');
  tga[2] = 2;  // uncompressed true colour
  tga[12] = 4;
  tga[14] = 4;
  tga[16] = 24;
  for (int i = 0; i < 16; ++i) tga += std::string{char(40 * (i % 4)), char(200), char(16 * i)};
  return tga;
}

// A script block for every level shader: a picture stage and a lightmap stage.
std::string ShaderScript(uint32_t shaders) {
  std::string text;
  for (uint32_t i = 0; i < shaders; ++i)
    text += "textures/growth/s" + std::to_string(i) +
            "\n{\n\tsurfaceparm nolightmap\n\t{\n\t\tmap textures/growth/t.tga\n\t\ttcMod scroll 0.1 0\n\t}\n\t{\n"
            "\t\tmap $lightmap\n\t\tblendfunc GL_DST_COLOR GL_ZERO\n\t}\n}\n";
  return text;
}

// A level folder of its own per run (its materials and models go with it), loaded through the
// script call.
std::string WriteLevelFolder(const std::string& bytes, const std::string& script) {
  const std::string folder = FreshName("bsp", "");
  WriteData(folder + "/maps/level.bsp", bytes);
  if (!script.empty()) {
    WriteData(folder + "/scripts/level.shader", script);
    WriteData(folder + "/textures/growth/t.tga", SmallTga());
  }
  return folder;
}

void ReleaseDescriptors(const std::string& name) {
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(name.c_str(), i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    auto* d = static_cast<_mesh_descriptor*>(c);
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

void ReleaseLevel(const std::string& folder, uint32_t model_files) {
  RemoveBSPSpawnedObjects();
  tamber_test::ReleaseLevelAndItsMaterials();
  for (uint32_t f = 0; f < model_files; ++f)
    ReleaseDescriptors("data://" + folder + "/models/p" + std::to_string(f) + ".obj");
  std::filesystem::remove_all(DataRoot() + folder);
}

void LoadAndRelease(const std::string& folder, uint32_t model_files = 0) {
  Lua("LoadBSP(\"data://" + folder + "/maps/level.bsp\", 1)");
  ReleaseLevel(folder, model_files);
}

// The level a frame case loaded (at the README's scale), until its release.
std::string frame_folder;
uint32_t frame_model_files = 0;

void LoadForFrames(const std::string& folder, uint32_t model_files = 0) {
  frame_folder = folder;
  frame_model_files = model_files;
  Lua("LoadBSP(\"data://" + folder + "/maps/level.bsp\", 0.03125)");
}

void ReleaseFrameLevel(const std::string&) {
  ReleaseLevel(frame_folder, frame_model_files);
  frame_folder.clear();
  frame_model_files = 0;
}

// Entity kinds that spawn objects, in a small level.
enum : size_t {
  E_ENTITIES,
  E_PAIRS,
  E_DOORS,
  E_STATICS,
  E_PROPS,
  E_PROP_FILES,
  E_NPCS,
  E_TRIGGERS,
  E_COBWEBS,
  E_MODEL_BRUSHES,  // brushes of each mover's submodel (a door's shapes)
  E_KIND_COUNT
};
const std::vector<std::string> kEntityKinds = {"entities", "pairs", "doors",    "statics", "props",
                                               "prop_files", "npcs", "triggers", "cobwebs", "model_brushes"};
const _counts kEntityBase = {300, 4, 32, 32, 64, 2, 64, 200, 1, 8};

// The level, then after a NUL the count of model files its props name (written beside it).
std::string MakeEntityLevel(const _counts& n, bool grounded = false) {
  // A small world around the movers.
  _counts level_counts = {1, 4, 4, 16, 16, 16, 16, 16, 1, 4, 6, 8, 1, 8, 12, 0, 1, 0, 0, 1, 8, 4, 2};
  level_counts[K_MODELS] = 1 + n[E_DOORS] + n[E_STATICS];
  level_counts[K_PATCHES] = n[E_COBWEBS];
  BspDescription level = MakeLevel(level_counts, 1, true, n[E_MODEL_BRUSHES]);
  // Doors of a team share their key; every mover is a submodel of its own.
  std::string text = Entities(n[E_ENTITIES], n[E_PAIRS], "info_notnull", "\"team\" \"t1\"\n");
  const std::string pad = [&] {
    std::string p;
    for (uint32_t k = 4; k < n[E_PAIRS]; ++k) p += "\"key" + std::to_string(k) + "\" \"value\"\n";
    return p;
  }();
  uint32_t model = 1;
  for (uint32_t d = 0; d < n[E_DOORS]; ++d)
    text += "{\n\"classname\" \"func_door\"\n\"model\" \"*" + std::to_string(model++) +
            "\"\n\"angle\" \"-1\"\n\"team\" \"doors\"\n\"targetname\" \"door" + std::to_string(d) + "\"\n" + pad + "}\n";
  for (uint32_t d = 0; d < n[E_STATICS]; ++d)
    text += "{\n\"classname\" \"func_static\"\n\"model\" \"*" + std::to_string(model++) + "\"\n" + pad + "}\n";
  const uint32_t files = std::max(n[E_PROP_FILES], 1u);
  for (uint32_t p = 0; p < n[E_PROPS]; ++p)
    text += "{\n\"classname\" \"misc_model_static\"\n\"model\" \"models/p" + std::to_string(p % files) +
            ".obj\"\n\"origin\" \"" + std::to_string(p % 32 * 64) + " 512 16\"\n\"angle\" \"90\"\n" + pad + "}\n";
  for (uint32_t c = 0; c < n[E_NPCS]; ++c)
    text += "{\n\"classname\" \"NPC_guard\"\n\"origin\" \"" + std::to_string(c % 32 * 64) + " 640 16\"\n\"target\" \"door" +
            std::to_string(c) + "\"\n" + pad + "}\n";
  for (uint32_t t = 0; t < n[E_TRIGGERS]; ++t)
    text += "{\n\"classname\" \"trigger_multiple\"\n\"target\" \"door" + std::to_string(t) + "\"\n" + pad + "}\n";
  level.entities = text;
  if (grounded) {
    GroundAndGrid(level, 16);
    level.entities.insert(level.entities.find("}\n") + 2, kFrameStart);
  }
  return tamber_test::WriteIBSP(level) + std::string(1, '\0') + std::to_string(files);
}

const std::string kPropModel =
    "v 0 0 0\nv 8 0 0\nv 8 8 0\nv 0 8 0\nv 0 0 8\nv 8 0 8\nv 8 8 8\nv 0 8 8\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// Writes the level and its model files; returns the folder and the count of files.
std::string WriteEntityLevel(const std::string& input, const std::string& script, uint32_t& files) {
  static const bool actors = [] {
    Lua("CreateActor('humanoid', 'npc_template')");
    MakePlayer();
    return true;
  }();
  (void)actors;
  const size_t cut = input.rfind('\0');
  files = static_cast<uint32_t>(std::stoul(input.substr(cut + 1)));
  const std::string folder = WriteLevelFolder(input.substr(0, cut), script);
  for (uint32_t f = 0; f < files; ++f) WriteData(folder + "/models/p" + std::to_string(f) + ".obj", kPropModel);
  return folder;
}

void SpawnEntityLevel(const std::string& input) {
  uint32_t files = 0;
  const std::string folder = WriteEntityLevel(input, "", files);
  LoadAndRelease(folder, files);
}

void LoadEntityLevelForFrames(const std::string& input) {
  uint32_t files = 0;
  const std::string folder = WriteEntityLevel(input, "", files);
  LoadForFrames(folder, files);
}

// Objects that matter only in frames, in a small level around the player's start: each kind
// either gathered at one spot before the start or spread over the level.
enum : size_t {
  O_DOORS,          // sliding doors, a submodel each
  O_PLATFORMS,      // doors that rise
  O_TRAINS,         // path movers (their class spawns nothing)
  O_STATICS,        // still submodels
  O_PROPS,          // model props whose file is there
  O_PROPS_MISSING,  // model props whose file is not
  O_TRIGGERS,
  O_ITEMS,
  O_LIGHTS,
  O_MIRRORS,  // quads of a portal shader: a case of their own, each draws the level again
  O_KIND_COUNT
};
const std::vector<std::string> kObjectKinds = {"doors", "platforms",     "trains",   "statics", "props",
                                               "props_missing", "triggers", "items",   "lights"};
const _counts kObjectBase = {8, 8, 8, 8, 16, 16, 32, 32, 32};

// Where object i of a kind stands (level units): one spot before the start, or a grid.
std::string Spot(bool gathered, uint32_t i) {
  const uint32_t x = gathered ? 96 : 32 + i % 32 * 64, y = gathered ? 96 : 32 + i / 32 * 64;
  return std::to_string(x) + " " + std::to_string(y) + " 24";
}

// floor_quads: 64 by 8 of them cover the spots.
std::string MakeObjectLevel(const _counts& n, bool gathered, uint32_t floor_quads = 512) {
  // A floor of quads under a light grid, a few leaves and clusters.
  _counts level_counts = {1, 4, 4, 16, 16, 16, 64, 16, 1, 16, 6, 64, 0, 8, 12, 0, 1, 0, 0, 1, 64, 4, 1};
  const uint32_t movers = n[O_DOORS] + n[O_PLATFORMS] + n[O_TRAINS] + n[O_STATICS];
  level_counts[K_MODELS] = 1 + movers + n[O_TRIGGERS];
  level_counts[K_PLANAR] = floor_quads + n[O_MIRRORS];
  BspDescription level = MakeLevel(level_counts, 0, true, 1, gathered);
  // The last quads are mirrors: a portal shader, stood up at their spots.
  level.shaders.push_back(tamber_test::ShaderRecord("textures/growth/portal", kBspShaderContentSolid));
  for (uint32_t i = 0; i < n[O_MIRRORS]; ++i) {
    BspSurface& s = level.surfaces[floor_quads + i];
    s.shader = int32_t(level.shaders.size() - 1);
    const float x = gathered ? 96.0f : float(32 + i % 32 * 64), y = gathered ? 160.0f : float(64 + i / 32 * 64);
    for (int c = 0; c < 4; ++c) {
      BspVertex& v = level.vertices[size_t(s.first_vertex) + size_t(c)];
      v.position = {x + ((c == 1 || c == 2) ? 32.0f : 0.0f), y, 8.0f + (c >= 2 ? 32.0f : 0.0f)};
      v.normal = {0, -1, 0};
    }
  }
  std::string text = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"64 64 128\"\n}\n" + std::string(kFrameStart);
  uint32_t model = 1;
  auto mover = [&](const std::string& classname, const std::string& angle, uint32_t count) {
    for (uint32_t d = 0; d < count; ++d, ++model)
      text += "{\n\"classname\" \"" + classname + "\"\n\"model\" \"*" + std::to_string(model) + "\"\n\"angle\" \"" +
              angle + "\"\n\"targetname\" \"m" + std::to_string(model) + "\"\n}\n";
  };
  mover("func_door", "90", n[O_DOORS]);
  mover("func_door", "-1", n[O_PLATFORMS]);
  mover("func_train", "0", n[O_TRAINS]);
  mover("func_static", "0", n[O_STATICS]);
  mover("trigger_multiple", "0", n[O_TRIGGERS]);
  auto placed = [&](const std::string& classname, const std::string& extra, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      text += "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + Spot(gathered, i) + "\"\n" + extra + "}\n";
  };
  placed("misc_model_static", "\"model\" \"models/p0.obj\"\n\"angle\" \"90\"\n", n[O_PROPS]);
  placed("misc_model_static", "\"model\" \"models/missing.obj\"\n", n[O_PROPS_MISSING]);
  placed("item_health", "", n[O_ITEMS]);
  placed("light", "\"light\" \"300\"\n", n[O_LIGHTS]);
  level.entities = text;
  GroundAndGrid(level, 16);
  return tamber_test::WriteIBSP(level) + std::string(1, '\0') + "1";
}

const std::string kObjectScript =
    "textures/growth/portal\n{\n\tportal\n\t{\n\t\tmap $lightmap\n\t}\n}\n";

void LoadObjectLevel(const std::string& input) {
  uint32_t files = 0;
  const std::string folder = WriteEntityLevel(input, kObjectScript, files);
  LoadForFrames(folder, files);
}

// Shader scripts: kinds of lines and blocks.
enum : size_t { S_BLOCKS, S_UNWANTED, S_STAGES, S_LINES, S_WORDS, S_TCMODS, S_COMMENTS, S_DEEP, S_KIND_COUNT };
const std::vector<std::string> kScriptKinds = {"blocks", "unwanted", "stages",   "lines",
                                               "words",  "tcmods",   "comments", "deep"};
const _counts kScriptBase = {500, 500, 2, 4, 4, 2, 500, 100};

std::string MakeScript(const _counts& n) {
  std::string text;
  auto block = [&](const std::string& name) {
    text += name + "\n{\n\tsurfaceparm trans\n\tcull none\n";
    for (uint32_t d = 0; d < n[S_DEEP] / 50; ++d) text += "\t{\n\t\t{\n\t\t\tmap deep.tga\n\t\t}\n\t}\n";
    for (uint32_t s = 0; s < n[S_STAGES]; ++s) {
      text += "\t{\n\t\tmap textures/a/b.tga\n";
      for (uint32_t l = 0; l < n[S_LINES]; ++l) {
        text += "\t\trgbGen wave sin 0 1";
        for (uint32_t w = 4; w < n[S_WORDS]; ++w) text += " 0.5";
        text += "\n";
      }
      for (uint32_t t = 0; t < n[S_TCMODS]; ++t) text += "\t\ttcMod scroll 0.1 0.2\n";
      text += "\t}\n";
    }
    text += "}\n";
  };
  for (uint32_t c = 0; c < n[S_COMMENTS]; ++c) text += "// a comment line of the script, " + std::to_string(c) + "\n";
  for (uint32_t b = 0; b < std::max(n[S_BLOCKS], n[S_UNWANTED]); ++b) {
    if (b < n[S_BLOCKS]) block("textures/w/" + std::to_string(b));
    if (b < n[S_UNWANTED]) block("textures/u/" + std::to_string(b));
  }
  return text;
}

void ParseScript(const std::string& input) {
  _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
  _array<_bsp_shader*> shaders;
  ParseShaderScript(shaders, &stream, [](const char* name, size_t length) {
    return length > 11 && std::strncmp(name, "textures/w/", 11) == 0;
  });
  for (_bsp_shader* s : shaders) delete s;
  shaders.Free();
}

// Level shaders and their scripts through LoadBSP: kinds of shader, and the script files and
// pictures they name. Every level shader has a quad of its own in the one leaf.
enum : size_t { H_SHADERS, H_STAGES, H_SKIES, H_PORTALS, H_SPRITES, H_GLOWS, H_PICTURES, H_UNNAMED, H_FILES, H_KIND_COUNT };
const std::vector<std::string> kShaderKinds = {"shaders", "stages",   "skies",   "portals", "sprites",
                                               "glows",   "pictures", "unnamed", "script_files"};
const _counts kShaderBase = {64, 2, 8, 8, 8, 8, 8, 500, 16};

// The level, then after a NUL each file to write beside it: its name, a NUL, its length, a
// NUL and its bytes.
std::string MakeShaderLevel(const _counts& n) {
  _counts level_counts = {1, 4, 0, 16, 16, 16, 0, 16, 1, 4, 6, 0, 0, 8, 12, 0, 1, 0, 0, 1, 8, 4, 2};
  BspDescription level = MakeLevel(level_counts);
  level.shaders.clear();
  std::vector<std::string> kinds;
  auto add = [&](const std::string& kind, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = "textures/" + kind + "/" + std::to_string(i);
      level.shaders.push_back(tamber_test::ShaderRecord(name, kBspShaderContentSolid));
      kinds.push_back(kind);
    }
  };
  add("plain", n[H_SHADERS]);
  add("sky", n[H_SKIES]);
  add("portal", n[H_PORTALS]);
  add("sprite", n[H_SPRITES]);
  add("glow", n[H_GLOWS]);
  // One quad per shader, all in leaf 0 (which the world's other leaves share).
  level.surfaces.clear();
  level.vertices.clear();
  level.indices.clear();
  for (uint32_t i = 0; i < level.shaders.size(); ++i)
    level.surfaces.push_back(AddQuad(level, float(i % 64) * 64.0f, float(i / 64) * 64.0f, 0.0f, int32_t(i), 0));
  level.brushes.clear();
  level.brush_sides.clear();
  level.leaf_brushes.clear();
  level.models.resize(1);
  level.models[0].surface_count = int32_t(level.surfaces.size());
  level.models[0].brush_count = 0;
  level.leaf_surfaces.clear();
  for (uint32_t i = 0; i < level.surfaces.size(); ++i) level.leaf_surfaces.push_back(int32_t(i));
  for (auto& leaf : level.leaves) leaf.first_leaf_surface = leaf.leaf_surface_count = leaf.first_leaf_brush = leaf.leaf_brush_count = 0;
  level.leaves[0].leaf_surface_count = int32_t(level.surfaces.size());

  const uint32_t pictures = std::max(n[H_PICTURES], 1u), files = std::max(n[H_FILES], 1u);
  std::vector<std::string> scripts(files);
  for (uint32_t i = 0; i < level.shaders.size(); ++i) {
    const std::string& kind = kinds[i];
    std::string& text = scripts[i % files];
    text += std::string(level.shaders[i].name) + "\n{\n";
    if (kind == "sky") text += "\tsurfaceparm sky\n\tskyParms env/sky" + std::to_string(i) + " 512 -\n";
    if (kind == "portal") text += "\tportal\n";
    if (kind == "sprite") text += "\tdeformVertexes autosprite\n";
    for (uint32_t k = 0; k < n[H_STAGES]; ++k) {
      text += "\t{\n\t\tmap textures/p" + std::to_string((i + k) % pictures) + ".tga\n";
      if (k) text += "\t\tblendFunc GL_ONE GL_ONE\n";
      if (kind == "glow" && k == 0) text += "\t\tglow\n";
      text += "\t}\n";
    }
    text += "}\n";
  }
  for (uint32_t u = 0; u < n[H_UNNAMED]; ++u)
    scripts[u % files] += "textures/unnamed/" + std::to_string(u) + "\n{\n\t{\n\t\tmap textures/p0.tga\n\t}\n}\n";
  std::string out = tamber_test::WriteIBSP(level);
  auto file = [&](const std::string& name, const std::string& bytes) {
    out += std::string(1, '\0') + name + std::string(1, '\0') + std::to_string(bytes.size()) + std::string(1, '\0') + bytes;
  };
  for (uint32_t f = 0; f < files; ++f) file("scripts/s" + std::to_string(f) + ".shader", scripts[f]);
  for (uint32_t p = 0; p < pictures; ++p) file("textures/p" + std::to_string(p) + ".tga", SmallTga());
  return out;
}

void LoadShaderLevel(const std::string& input) {
  size_t at = input.find('\0');
  // The level's own bytes hold NULs: its length is in its header's last lump.
  const _bsp_lump last = tamber_test::GetLump(input, BSP_LUMP_VISIBILITY);
  at = input.find('\0', std::max<size_t>(at, size_t(last.offset) + size_t(last.length)));
  const std::string folder = WriteLevelFolder(input.substr(0, at), "");
  while (at != std::string::npos && at < input.size()) {
    const size_t name_end = input.find('\0', at + 1), length_end = input.find('\0', name_end + 1);
    const std::string name = input.substr(at + 1, name_end - at - 1);
    const size_t length = std::stoul(input.substr(name_end + 1, length_end - name_end - 1));
    WriteData(folder + "/" + name, input.substr(length_end + 1, length));
    at = length_end + 1 + length;
  }
  LoadAndRelease(folder);
}

// The level's runtime over frames, without GL buffers: the visibility pass, the index buffers'
// buckets and mirror faces, influence links and the near-object gathering, light grid samples.
enum : size_t { F_PLANAR, F_PORTALS, F_LEAVES, F_LEAF_SURFACES, F_CLUSTERS, F_INFLUENCES, F_KIND_COUNT };
const std::vector<std::string> kFrameKinds = {"planar", "portals", "leaves", "leaf_surfaces", "clusters", "influences"};
const _counts kFrameBase = {500, 50, 500, 1000, 100, 20};
constexpr uint32_t kFrames = 20;

std::string MakeFrameLevel(const _counts& n) {
  _counts counts = {1, 4, 8, 16, 16, 16, 0, 0, 1, 0, 6, 0, 0, 8, 12, 0, 1, 0, 0, 1, 8, 4, 1};
  counts[K_PLANAR] = n[F_PLANAR] + n[F_PORTALS];
  counts[K_LEAVES] = n[F_LEAVES];
  counts[K_NODES] = n[F_LEAVES];
  counts[K_LEAF_SURFACES] = n[F_LEAF_SURFACES];
  counts[K_CLUSTERS] = n[F_CLUSTERS];
  BspDescription level = MakeLevel(counts);
  // The last shader is a portal's; the first portal quads use it.
  level.shaders.push_back(tamber_test::ShaderRecord("textures/growth/portal", kBspShaderContentSolid));
  for (uint32_t i = 0; i < n[F_PORTALS]; ++i) level.surfaces[i].shader = int32_t(level.shaders.size() - 1);
  // Every leaf in a cluster: the eye's leaf must have one.
  for (auto& leaf : level.leaves) leaf.cluster = std::max(leaf.cluster, 0), leaf.area = 0;
  return tamber_test::WriteIBSP(level) + std::string(1, '\0') + std::to_string(n[F_INFLUENCES]);
}

void RunFrames(const std::string& input) {
  DataRoot();  // the facade's GL context
  const size_t cut = input.rfind('\0');
  const uint32_t influences = static_cast<uint32_t>(std::stoul(input.substr(cut + 1)));
  const char* name = "growth/maps/level.bsp";
  const _load_scope load(name);
  _stream stream(static_cast<const void*>(input.data()), uint32_t(cut));
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return;
  const std::string script = "textures/growth/portal\n{\n\tportal\n\t{\n\t\tmap $lightmap\n\t}\n}\n";
  _stream script_stream(static_cast<const void*>(script.data()), uint32_t(script.size()));
  ParseShaderScript(reader.script_shaders, &script_stream);
  _bsp_load_options options;
  options.with_gl = false;
  _bsp_level* level = BuildBSPLevel(reader, name, "growth/", options);
  if (!level) return;
  static _light2* owner = new _light2("growth_bsp_frame_light", nullptr, nullptr);
  std::vector<std::unique_ptr<_influence>> spheres;
  for (uint32_t i = 0; i < influences; ++i) {
    spheres.push_back(std::make_unique<_influence>(owner, INFLUENCE_LIGHT));
    spheres[i]->centre = {float(i % 64) * 64.0f + 32.0f, float(i / 64) * 64.0f + 32.0f, 16.0f, 1.0f};
    spheres[i]->radius = 96.0f;
  }
  _render_list list;
  _array<_class*> actors;
  _array<_node2*> shapes;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    list.Clear();
    const _vec3 eye = {float(frame) * 64.0f + 32.0f, 32.0f, 16.0f};
    level->ComputeVisibility(list, nullptr, 0, eye);
    level->BuildPageIndexBuffers(list);
    for (const auto& sphere : spheres) {
      level->LinkInfluence(sphere.get());
      actors.Clear();
      shapes.Clear();
      level->CollectLinkedObjects(actors, shapes, sphere.get());
    }
    _ambient_cube cube = {};
    level->SampleLightGrid(cube, eye);
  }
  for (const auto& sphere : spheres) _bsp_level::UnlinkInfluence(sphere.get());
  actors.Free();
  shapes.Free();
  list.Free();
  delete level;
}

// Some kinds of a case picked by index, with their base counts; a step's counts of them spread
// back over every kind, the others at their base.
struct _picked {
  std::vector<std::string> kinds;
  _counts base;
};

_picked Pick(const std::vector<std::string>& kinds, const _counts& base, const std::vector<size_t>& picks) {
  _picked picked;
  for (size_t k : picks) picked.kinds.push_back(kinds[k]), picked.base.push_back(base[k]);
  return picked;
}

_counts Spread(_counts counts, const std::vector<size_t>& picks, const _counts& n) {
  for (size_t i = 0; i < picks.size(); ++i) counts[picks[i]] = n[i];
  return counts;
}

void AddCases() {
  Register({"bsp/ibsp", kLevelKinds, kLevelBase, MakeIBSP, BuildInProcess<_ibsp_reader>});
  Register({"bsp/rbsp", kLevelKinds, kLevelBase, MakeRBSP, BuildInProcess<_rbsp_reader>});
  Register({"bsp/novis", kNoVisibilityKinds, kNoVisibilityBase, MakeNoVisibility, BuildInProcess<_ibsp_reader>});
  Register({"bsp/LoadBSP",
            kLevelKinds,
            kLevelBase,
            MakeIBSP,
            [](const std::string& input) {
              // The shaders lump names as many shaders as the counts say: a block for each.
              _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
              _ibsp_reader reader(&stream);
              reader.ReadHeaderAndLumps();
              LoadAndRelease(WriteLevelFolder(input, ShaderScript(reader.shaders.count)));
            },
            true});
  Register({"bsp/entities", kEntityKinds, kEntityBase, [](const _counts& n) { return MakeEntityLevel(n); }, SpawnEntityLevel, true});
  Register({"bsp/shader_script", kScriptKinds, kScriptBase, MakeScript, ParseScript});
  Register({"bsp/shaders", kShaderKinds, kShaderBase, MakeShaderLevel, LoadShaderLevel, true});
  Register({"bsp/frames", kFrameKinds, kFrameBase, MakeFrameLevel, RunFrames, true});

  // Frames over loaded levels: the kinds drawn and walked every frame, the rest at their base.
  // The tree is made to match the geometry: its cells are the clusters.
  const std::vector<size_t> drawn = {K_ENTITIES, K_SHADERS, K_BRUSHES,   K_PLANAR,
                                     K_SOUPS,    K_PATCHES, K_LIGHTMAPS, K_CLUSTERS};
  const _picked drawn_kinds = Pick(kLevelKinds, kLevelBase, drawn);
  RegisterFrames(
      "bsp/LoadBSP", drawn_kinds.kinds, drawn_kinds.base,
      [drawn](const _counts& n) {
        const _counts counts = Spread(kLevelBase, drawn, n);
        BspDescription level = MakeLevel(counts);
        GroundAndGrid(level, counts[K_CLUSTERS]);
        level.entities.insert(level.entities.find("}\n") + 2, kFrameStart);
        return tamber_test::WriteIBSP(level);
      },
      [](const std::string& input) {
        _stream stream(static_cast<const void*>(input.data()), uint32_t(input.size()));
        _ibsp_reader reader(&stream);
        reader.ReadHeaderAndLumps();
        LoadForFrames(WriteLevelFolder(input, ShaderScript(reader.shaders.count)));
      },
      ReleaseFrameLevel);
  const std::vector<size_t> moving = {E_DOORS, E_STATICS, E_PROPS, E_NPCS, E_COBWEBS, E_MODEL_BRUSHES};
  const _picked moving_kinds = Pick(kEntityKinds, kEntityBase, moving);
  RegisterFrames(
      "bsp/entities", moving_kinds.kinds, moving_kinds.base,
      [moving](const _counts& n) { return MakeEntityLevel(Spread(kEntityBase, moving, n), true); },
      LoadEntityLevelForFrames, ReleaseFrameLevel);
  auto objects = [](bool gathered) {
    return [gathered](const _counts& n) {
      _counts counts = n;
      counts.push_back(0);
      return MakeObjectLevel(counts, gathered);
    };
  };
  RegisterFrames("bsp/objects gathered", kObjectKinds, kObjectBase, objects(true), LoadObjectLevel, ReleaseFrameLevel);
  RegisterFrames("bsp/objects spread", kObjectKinds, kObjectBase, objects(false), LoadObjectLevel, ReleaseFrameLevel);
  auto mirrors = [](bool gathered) {
    return [gathered](const _counts& n) {
      _counts counts(O_KIND_COUNT, 0);
      counts[O_MIRRORS] = n[0];
      return MakeObjectLevel(counts, gathered, n[1]);
    };
  };
  // With the floor as a kind: a mirror's view draws the level again, so the pair tells whether
  // that work is capped.
  RegisterFrames("bsp/mirrors gathered", {"mirrors", "floor"}, {1, 128}, mirrors(true), LoadObjectLevel,
                 ReleaseFrameLevel);
  RegisterFrames("bsp/mirrors spread", {"mirrors", "floor"}, {1, 128}, mirrors(false), LoadObjectLevel,
                 ReleaseFrameLevel);
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
