/*
 * Builds a small IBSP level description for mirror-view tests and writes it, along with its shader
 * script, into a data folder. AddQuad appends four vertices and six indices for a square facing
 * -x. Surface wraps one such quad as a face with a given shader. MirrorLevel lays out one split
 * plane with two leaves and puts every surface in leaf 0. WriteMirrorLevel serialises the
 * description with WriteIBSP.
 */
#include "support/mirror_level.h"

#include <filesystem>
#include <fstream>

namespace tamber_test {

// Marks textures/hostile/mirror, shader 1 of the level, as a portal.
const char* const kMirrorShaderScript = "textures/hostile/mirror\n{\n portal\n}\n";

namespace {

// A quad in the plane x = `x`, y in [-h, h], z in [40 - h, 40 + h], seen from the eye's side.
void AddQuad(BspDescription& d, float x, float h) {
  // For h = 64, texture coordinates run from (0, 0) at corner (-64, -64) to (1, 1) at corner (64,
  // 64).
  const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  for (const auto& c : corners) {
    BspVertex v;
    v.position = {x, c[0], 40.0f + c[1]};
    v.texture = {c[0] / (2 * h) + 0.5f, c[1] / (2 * h) + 0.5f};
    v.normal = {-1, 0, 0};
    d.vertices.push_back(v);
  }
  // The loader reverses a face's indices (the level's winding).
  for (int32_t i : {0, 1, 2, 0, 2, 3}) d.indices.push_back(i);
}

// Each surface uses exactly one quad: 4 vertices and 6 indices from the given offsets.
BspSurface Surface(int32_t shader, int32_t first_vertex, int32_t first_index) {
  BspSurface s;
  s.shader = shader;
  s.first_vertex = first_vertex;
  s.vertex_count = 4;
  s.first_index = first_index;
  s.index_count = 6;
  return s;
}

}  // namespace

BspDescription MirrorLevel(uint32_t faces, bool one_plane, bool backdrop) {
  BspDescription d;
  // A worldspawn entity plus one player start at (0, 0, 40) facing angle 0.
  d.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"0 0 40\"\n\"angle\" \"0\"\n}\n";
  d.shaders = {ShaderRecord("textures/hostile/wall", kBspShaderContentSolid),
               ShaderRecord("textures/hostile/mirror", 0)};
  // One split far away: the back side (leaf 0) holds everything, the front leaf is empty.
  d.planes = {{{1, 0, 0}, 4096}};
  // By the BSP convention that a negative child c means leaf -(c + 1), the front child -2 is leaf
  // 1 (x above 4096) and the back child -1 is leaf 0.
  d.nodes = {{0, {-2, -1}, {-8192, -8192, -8192}, {8192, 8192, 8192}}};
  d.leaves = {{0, 0, {-8192, -8192, -8192}, {4096, 8192, 8192}, 0, 0, 0, 0},
              {0, 0, {4096, -8192, -8192}, {8192, 8192, 8192}, 0, 0, 0, 0}};
  if (backdrop) {
    AddQuad(d, -24.0f, 512.0f);
    d.surfaces.push_back(Surface(0, 0, 0));
  }
  for (uint32_t k = 0; k < faces; ++k) {
    // With one_plane, face 0 builds the quad and every later face repeats its surface record, so
    // all faces share the same vertices and indices.
    if (one_plane && k > 0) {
      d.surfaces.push_back(d.surfaces.back());
      continue;
    }
    const int32_t first_vertex = static_cast<int32_t>(d.vertices.size());
    const int32_t first_index = static_cast<int32_t>(d.indices.size());
    // Face k sits at 32 + k/64, so face 3 is at x = 32.046875 and each face has a plane of its
    // own.
    AddQuad(d, 32.0f + static_cast<float>(k) / 64.0f, 64.0f);
    d.surfaces.push_back(Surface(1, first_vertex, first_index));
  }
  // With a backdrop and faces = 3 there are 4 surfaces, and leaf 0 lists 0 to 3 starting at its
  // first leaf surface, 0.
  for (size_t s = 0; s < d.surfaces.size(); ++s) d.leaf_surfaces.push_back(static_cast<int32_t>(s));
  d.leaves[0].leaf_surface_count = static_cast<int32_t>(d.surfaces.size());
  // Model 0 spans every surface: first surface 0, count = surfaces.size().
  d.models = {{{-8192, -8192, -8192}, {8192, 8192, 8192}, 0, static_cast<int32_t>(d.surfaces.size()), 0, 0}};
  d.visibility = false;
  return d;
}

bool WriteMirrorLevel(const std::string& folder, uint32_t faces, bool one_plane, bool backdrop) {
  std::error_code ec;
  std::filesystem::create_directories(folder + "/maps", ec);
  std::filesystem::create_directories(folder + "/scripts", ec);
  std::ofstream level(folder + "/maps/mirrors.bsp", std::ios::binary);
  level << WriteIBSP(MirrorLevel(faces, one_plane, backdrop));
  std::ofstream script(folder + "/scripts/mirrors.shader", std::ios::binary);
  script << kMirrorShaderScript;
  // Checks both streams after writing, so an open or write failure in either file returns false.
  return static_cast<bool>(level) && static_cast<bool>(script);
}

}  // namespace tamber_test
