// Input: the bytes of a skeletal controller file. Parsed from memory (an accepted file writes
// back the bytes it was read from), then loaded from a data root onto a root node with two
// fixed clips, stepped, posed, partly deleted and stepped again under the sanitizers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "scene/animation_clip.h"
#include "scene/node.h"
#include "scene/skeletal_controller.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Quiet(const char*, ...) {}

std::string root_folder;

void WriteFile(const std::string& relative, const void* data, size_t size) {
  FILE* f = std::fopen((root_folder + relative).c_str(), "wb");
  Check(f != nullptr);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Clip n of "fz": four bones turning and moving over half a second; clip 1 has priority 1.
void WriteClip(uint32_t n, uint32_t priority) {
  std::vector<_key_list> rotations(4), positions(4);
  for (uint32_t b = 0; b < 4; ++b) {
    for (int k = 0; k < 3; ++k) {
      _animation_key r;
      r.type = KEY_ROTATION;
      r.time = 0.25f * float(k);
      r.value[2] = 0.3f * float(k);
      r.value[3] = 1.0f - 0.1f * float(k);
      rotations[b].push_back(r);
      _animation_key p;
      p.type = KEY_VECTOR_LINEAR;
      p.time = r.time;
      p.value[0] = float(b + k);
      positions[b].push_back(p);
    }
  }
  const std::string name = "fz_clip_" + std::to_string(n);
  _animation4_clip2* clip = CreateAnimationClip(name.c_str(), "fuzz", 4, 0, priority, rotations, positions);
  Check(clip != nullptr);
  _stream out(static_cast<const void*>(nullptr), 0);
  clip->Write(&out);
  delete clip;
  WriteFile("animations/afz_" + std::to_string(n), out.data, out.size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_log = Quiet;
  char folder[] = "/tmp/fuzz_skeletal_controllerXXXXXX";
  Check(mkdtemp(folder) != nullptr);
  root_folder = std::string(folder) + "/";
  Check(std::system(("mkdir -p " + root_folder + "animations").c_str()) == 0);
  AddIORoot("data://", root_folder.c_str());
  WriteClip(0, 0);
  WriteClip(1, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  {
    _stream in(static_cast<const void*>(data), uint32_t(size));
    std::vector<_controller_bone_entry> entries;
    const char* why = nullptr;
    if (ReadControllerEntries(&in, entries, why)) {
      const uint32_t consumed = in.Tell();
      _stream out(static_cast<const void*>(nullptr), 0);
      WriteControllerEntries(&out, entries);
      Check(out.size == consumed && std::memcmp(out.data, data, consumed) == 0);
    } else {
      Check(why != nullptr);
    }
  }

  WriteFile("animations/afz_controller", data, size);
  auto* root = new _root_node2(CT_NODE, "fz_actor");
  if (LoadSkeletalControllerFile(root, "fz")) {
    _skeletal_controller* c = root->skeletal_controller;
    Check(c != nullptr);
    for (int frame = 0; frame < 4; ++frame) {
      c->Play(frame == 1 ? 1 : 0, 0, 0.1f);
      c->Play(0, 1, 0.1f);
      c->Step(frame == 2 ? 2.5f : 1.0f, 0.1f);
      LoadMatrix(7, root->global);
      root->UpdateTransforms();
    }
    for (uint32_t bone = 0; bone < 256; ++bone) SkeletonBoneSkin(root, bone);
    // A bone deleted with its subtree leaves the controller; stepping goes on.
    if (c->bone_nodes.count && c->bone_nodes[c->bone_nodes.count / 2]) delete c->bone_nodes[c->bone_nodes.count / 2];
    c->Play(0, 0, 0.1f);
    c->Step(1.0f, 0.1f);
    // Loaded again: the bones are reused.
    LoadSkeletalControllerFile(root, "fz");
  }
  delete root;
  return 0;
}
