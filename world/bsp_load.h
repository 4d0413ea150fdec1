// Loading BSP levels: the file's records become the runtime level, its shaders materials, its
// surfaces vertex pages, its light grid ambient cubes.
#pragma once

#include <cstdint>

#include "core/engine_strings.h"
#include "scene/convex.h"
#include "scene/mesh_vertex.h"

class _bsp_level;
class _room_graph;
class _bsp_surface_budget;
struct _bsp_shader;

struct _bsp_load_options {
  float scale = 1.0f;
  // False: the steps that need OpenGL (lightmap textures, materials and their images, page
  // buffers) are left out; the fuzz targets build levels this way.
  bool with_gl = true;
  // The level becomes this graph's level, and then its entities are spawned into it; null:
  // no entity is spawned.
  _room_graph* graph = nullptr;
};

// The level of an RBSP or IBSP file, its entities not spawned; null (logged unless the header
// is another variant's). _room_graph::LoadBSP spawns them.
_bsp_level* LoadRBSP(const char* path, float scale);
_bsp_level* LoadIBSP(const char* path, float scale);

// The same from a reader whose header and lumps are read; name names the level in its log
// lines and object names, base is the folder its texture names are relative to.
template <class Reader>
_bsp_level* BuildBSPLevel(Reader& reader, const char* name, const char* base, const _bsp_load_options& options);

// Parses every "*.shader" file of the folder (a "data://" folder resolved against the first
// data root), in reverse name order, into the reader's shader list: the first shader of each
// name the level's shader lump holds, no other. An unlistable folder logs a line.
template <class Reader>
void LoadBSPShaderScripts(Reader& reader, const char* folder);

// How far the middle of a curved surface's curve may lie from its chord, in the level file's
// units: the game's own subdivision error. The curves of a direction get 2^n segments, n the
// halvings that bring each within it, at most kBspMaxPatchHalvings; a patch's grid has at most
// the game's kBspMaxPatchSide vertices a side.
constexpr float kBspPatchError = 4.0f;
constexpr uint32_t kBspMaxPatchHalvings = 4;
constexpr uint32_t kBspMaxPatchSide = 65;

// The vertices and 16-bit indices of patch surface s: control points scaled, subdivided by the
// flatness of its rows and columns within level (or -level times in both directions when
// level < 0), and never coarser than kBspPatchError at the scale while the grid stays within
// kBspMaxPatchSide vertices a side; lightmap coordinates of the slot; empty when every
// triangle is degenerate. With a budget the grid's vertices are charged to it before they are
// made; false, with nothing made, when the budget refuses them.
template <class Reader>
bool TessellateBSPPatch(const Reader& reader, _fixed_array<_mesh_vertex>& vertices, _fixed_array<uint16_t>& indices,
                        float level, uint32_t s, float scale, int slot, _bsp_surface_budget* budget = nullptr);

// A cobweb's soft body links the pairs of positions of its index list that lie near each other:
// for a small web, every pair (a 3 x 3 web's 216 positions make 23,220 links, 2 MB). The webs
// of one level may ask for this many pairs together (86 such webs).
constexpr uint64_t kBspCobwebPairBudget = 2000000;

// A brush hull of this many corners or more makes no shape.
constexpr uint32_t kBspMaxHullPoints = 128;
// Plane tests that the brush hulls of one level (world and submodels) may take together; the
// shipped maps take at most 5 million.
constexpr uint64_t kBspHullBudget = 100000000;

// What building a level's brush hulls may still cost; the first brush past it logs one line.
struct _bsp_hull_budget {
  _bsp_hull_budget() { polytope.max_corners = kBspMaxHullPoints - 1; polytope.tests_left = kBspHullBudget; }
  _polytope_budget polytope;
  bool logged = false;
};

// The corners of checked brush b's hull from its side planes times scale, searched no further
// than a hull the level refuses (kBspMaxHullPoints corners) and within the budget. False when
// the budget is spent: the brush makes no shape (the level, named by level, logs it once).
// faces must hold kMaxConvexPlanes lists; they are left empty.
template <class Reader>
bool BuildBSPBrushHull(const Reader& reader, uint32_t b, float scale, _array<uint16_t>* faces, _array<_vec4>& points,
                       _bsp_hull_budget& budget, const char* level);

// The base folder of a level path: the text before its last "maps" path element. False when
// the path has none.
bool BSPBaseFolder(_string& base, const char* path);
