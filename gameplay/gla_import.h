// Ghoul 2 GLA skeletons: the bones with their base poses and the compressed animation frames,
// cut into clips by the "animation.cfg" beside the file and written as the engine's skeletal
// controller file and clip files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths.h"

class _stream;

// One 14-byte pool entry of seven 16-bit words: rotation (w1, w2, w3, w0) / 16383 - 2,
// translation (w4, w5, w6) / 64 - 512.
void DecodeCompressedBone(const uint8_t entry[14], _quat& rotation, _vec3& translation);

struct _animation_cfg_entry {
  std::string name;
  int32_t first_frame = 0;
  int32_t frame_count = 0;
  int32_t loop_frames = 0;
  int32_t fps = 0;
};

// The lines of an "animation.cfg" that read as a name and four integers; others are left out.
std::vector<_animation_cfg_entry> ReadAnimationCfg(const char* text, size_t size);

// Keys the clips of one import may hold together, two per bone and frame, each about 66 bytes
// in its clip file (about 66 MB).
constexpr uint64_t kMaxGlaImportKeys = uint64_t(1) << 20;

// Reads the GLA at path and the "animation.cfg" in its folder and writes the controller file
// and clip files named after the GLA's file name (bone positions times scale). False, with
// nothing written, when either file does not open or the skeleton is broken. Clips past
// kMaxGlaImportKeys of the import are left out with one line.
bool ImportGLASkeleton(const char* path, float scale);
// The same over a GLA the caller opened for path and the configuration text (null: missing),
// with max_keys for the clips.
bool ImportGLASkeletonFrom(_stream& gla, const char* path, const char* cfg_text, size_t cfg_size, float scale,
                           uint64_t max_keys = kMaxGlaImportKeys);
