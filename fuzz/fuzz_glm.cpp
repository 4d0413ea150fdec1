// Input: a 16-bit little-endian skin length (0xFFFF: no skin file), that many bytes of skin
// text, then the bytes of a GLM model. The import must register descriptors path#0, path#1, ...
// with whole triangles over their own vertices, every weighted bone inside the descriptor's
// palette, and leave nothing else registered.
// With TAMBER_FUZZ_SEEDS set to a folder, writes the test writer's models there as seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/ghoul_writer.cpp"
#include "core/log.h"
#include "core/stream.h"
#include "import/glm_import.h"
#include "imported_descriptors.h"

namespace {

void Quiet(const char*, ...) {}

void WriteSeed(const std::string& folder, const char* name, const std::string* skin, const std::string& glm) {
  std::string bytes;
  const uint32_t length = skin ? uint32_t(skin->size()) : 0xFFFFu;
  bytes.push_back(char(length & 0xFF));
  bytes.push_back(char(length >> 8));
  if (skin) bytes += *skin;
  bytes += glm;
  if (FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void WriteSeeds(const std::string& folder) {
  using namespace tamber_test;
  GlmModel model;
  model.surfaces = {GlmQuad("body", "models/body.tga", 64, 0), GlmQuad("*tag", "x", 8, 0),
                    GlmQuad("head", "models/head_caps.tga", 8, 0), GlmQuad("arm", "models/arm", 16, 4)};
  model.surfaces[0].vertices[1].weight_count = 3;
  model.surfaces[0].vertices[1].references = {0, 1, 2, 0};
  model.surfaces[0].vertices[1].weights = {512, 256, 255, 0};
  model.surfaces[0].bone_references = {5, 71, 33};
  model.surfaces[0].children = {1, 2};
  const std::string glm = WriteGlm(model).bytes;
  const std::string skin = SkinText({{"body", "models/skin.tga"}, {"arm", "models/arm.jpg"}});
  WriteSeed(folder, "skinned", &skin, glm);
  WriteSeed(folder, "unskinned", nullptr, glm);
  model.bone_count = 20;
  WriteSeed(folder, "twenty_bones", &skin, WriteGlm(model).bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_log = Quiet;
  GetDefaultMaterial();
  std::atexit(ReleaseDefaultMaterial);
  if (const char* folder = std::getenv("TAMBER_FUZZ_SEEDS")) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // A material named like a descriptor ("m.glm#0") would take its registry entry; the
  // registry's own rule for that is not what this target checks.
  if (Contains(data, size, "m.glm#")) return 0;
  const uint32_t length = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  const bool skinned = length != 0xFFFFu;
  const size_t skin_size = skinned ? std::min<size_t>(length, size - 2) : 0;
  const char* skin = reinterpret_cast<const char*>(data + 2);
  for (const auto& pair : ReadGLMSkin(skin, skin_size)) Check(pair.first.size() + pair.second.size() < skin_size);
  _stream in(static_cast<const void*>(data + 2 + skin_size), uint32_t(size - 2 - skin_size));
  const size_t objects = class_registry.size();
  const int result = ImportGLMWithSkin(in, "fuzz/m.glm", "fuzz/m.skin", skinned ? skin : nullptr, skin_size);
  Check(result == 1);
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass("fuzz/m.glm", i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    const auto* d = static_cast<_mesh_descriptor*>(c);
    Check(d->bone_palette.count <= 256);
    Check(skinned || d->bone_palette.count == 0);
    for (const _mesh_vertex& v : d->vertices) {
      Check(v.position[3] == 1.0f);
      for (int w = 0; w < 4; ++w)
        if (v.bone_weights[w] != 0.0f) Check(v.bone_indices[w] < d->bone_palette.count);
    }
  }
  CheckAndForgetPieces("fuzz/m.glm");
  ForgetMaterialsUnder("fuzz/");
  Check(class_registry.size() == objects);
  return 0;
}
