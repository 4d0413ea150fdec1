// A small writer of Ghoul 2 skeletal models for tests, fuzz seeds and benchmarks: GLM meshes
// (surface hierarchy, level of detail 0, packed bone weights), GLA skeletons (bones with base
// poses, per-frame indices into a pool of compressed bones), "animation.cfg" text and skin
// text. Only the standard library: fuzz targets include the source as it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tamber_test {

struct GlmVertex {
  std::array<float, 3> normal = {0, 0, 1};
  std::array<float, 3> position = {0, 0, 0};
  std::array<float, 2> uv = {0, 0};
  // Weights 1 to 4: the index into the surface's bone references and the 10-bit weight.
  uint32_t weight_count = 1;
  std::array<uint8_t, 4> references = {0, 0, 0, 0};
  std::array<uint16_t, 4> weights = {1023, 0, 0, 0};
};

struct GlmSurface {
  std::string name;
  std::string shader;
  std::vector<GlmVertex> vertices;
  std::vector<std::array<int32_t, 3>> triangles;
  std::vector<int32_t> bone_references;
  std::vector<int32_t> children;  // hierarchy child indices
  int32_t parent = -1;
};

struct GlmModel {
  int32_t bone_count = 72;
  std::vector<GlmSurface> surfaces;
};

// Where the parts of a written GLM lie, for breaking files on purpose.
struct GlmLayout {
  std::string bytes;
  uint32_t hierarchy = 0;  // first hierarchy entry
  uint32_t lod = 0;        // level of detail 0
  std::vector<uint32_t> surfaces;  // each surface header of level 0
};

// Packed vertex word: weight count - 1 in bits 30-31, reference i in bits 5i to 5i + 4, the
// high two bits of weight i in bits 20 + 2i and 21 + 2i.
uint32_t PackGlmWeights(const GlmVertex& v);
GlmLayout WriteGlm(const GlmModel& model);

// Header offsets of the GLM fields the importer reads.
constexpr uint32_t kGlmBoneCountAt = 140;
constexpr uint32_t kGlmLodOffsetAt = 148;
constexpr uint32_t kGlmSurfaceCountAt = 152;
constexpr uint32_t kGlmHierarchyOffsetAt = 156;

// A surface of a quad (two triangles) of the given size in file units at height z, each
// vertex weighted to reference 0.
GlmSurface GlmQuad(const std::string& name, const std::string& shader, float size, float z);

struct GlaBone {
  std::string name;
  int32_t parent = -1;
  // Rows of the base pose: rotation in columns 0-2, translation in column 3.
  std::array<std::array<float, 4>, 3> base = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
};

// One compressed bone: rotation quaternion and translation.
struct GlaPose {
  std::array<float, 4> rotation = {0, 0, 0, 1};  // x, y, z, w
  std::array<float, 3> translation = {0, 0, 0};
};

struct GlaModel {
  std::vector<GlaBone> bones;
  std::vector<std::array<uint16_t, 7>> pool;
  std::vector<std::vector<uint32_t>> frames;  // per frame, per bone: the pool index
};

struct GlaLayout {
  std::string bytes;
  uint32_t skeleton = 0;
  uint32_t frames = 0;
  uint32_t pool = 0;
};

// Header offsets of the GLA fields the importer reads.
constexpr uint32_t kGlaFrameCountAt = 76;
constexpr uint32_t kGlaFramesOffsetAt = 80;
constexpr uint32_t kGlaBoneCountAt = 84;
constexpr uint32_t kGlaPoolOffsetAt = 88;
constexpr uint32_t kGlaSkeletonOffsetAt = 92;

// Words (w, x, y, z) as (value + 2) x 16383 and the translation as (value + 512) x 64.
std::array<uint16_t, 7> CompressGlaPose(const GlaPose& pose);
GlaLayout WriteGla(const GlaModel& model);

// A chain of bones "b0", "b1", ... each the child of the one before, with frame_count frames:
// frame f turns bone i by (f + i) x 5 degrees about z and moves it up by 0.5 x f units.
GlaModel GlaChain(uint32_t bone_count, uint32_t frame_count);

struct CfgEntry {
  std::string name;
  int32_t first = 0;
  int32_t count = 1;
  int32_t loop = 0;
  int32_t fps = 20;
};

std::string AnimationCfg(const std::vector<CfgEntry>& entries);
// count entries "ANIM_0000", "ANIM_0001", ...: entry i plays frame i mod frame_count alone
// at 10 frames per second, looped.
std::vector<CfgEntry> CfgEntries(uint32_t count, int32_t frame_count);

// "surface,texture" lines.
std::string SkinText(const std::vector<std::array<std::string, 2>>& pairs);

}  // namespace tamber_test
