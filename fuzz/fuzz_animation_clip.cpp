// Input: the bytes of an animation clip stream, read from memory. An accepted clip that the
// reader did not have to correct (priority of death clips, looped clips with a priority) must
// write back the bytes it was read from, up to the end of its last tree, and its
// trees evaluate under the sanitizers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/stream.h"
#include "scene/animation_clip.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool corrected = false;

void Log(const char* format, ...) {
  if (std::strstr(format, "priority")) corrected = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_log = Log;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  corrected = false;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  _animation4_clip2* clip = _animation4_clip2::Read(&in);
  if (!clip) return 0;
  const uint32_t consumed = in.Tell();
  _stream out(static_cast<const void*>(nullptr), 0);
  clip->Write(&out);
  if (!corrected) Check(out.size == consumed && std::memcmp(out.data, data, consumed) == 0);
  for (uint32_t bone = 0; bone < clip->bone_count; ++bone) {
    for (const _key_tree_node* tree : {clip->rotation_trees[bone].get(), clip->position_trees[bone].get()}) {
      float value[4];
      const float t = tree->split_time;
      EvaluateKeyTree(value, tree, t);
    }
  }
  delete clip;
  return 0;
}
