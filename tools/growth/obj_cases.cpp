// OBJ models: read from memory by the reader, and imported whole through ImportMesh.
#include <string>

#include "core/class_registry.h"
#include "core/stream.h"
#include "growth.h"
#include "import/obj_import.h"
#include "scene/mesh_descriptor.h"

namespace growth {
namespace {

// kinds: positions, usemtl names (one face each), faces of the last material, groups.
std::string MakeObj(const _counts& n) {
  std::string out;
  const uint32_t positions = std::max(n[0], 3u);
  for (uint32_t i = 0; i < positions; ++i)
    out += "v " + std::to_string(i % 97) + " " + std::to_string(i / 97) + " " + std::to_string(i % 13) + "\n";
  auto face = [&](uint32_t i) {
    const uint32_t a = i % positions, b = (i + 1) % positions, c = (i + 2) % positions;
    out += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
  };
  for (uint32_t g = 0; g < std::max(n[3], 1u); ++g) {
    out += "g group" + std::to_string(g) + "\n";
    for (uint32_t m = 0; m < n[1]; ++m) {
      out += "usemtl material" + std::to_string(m) + "\n";
      face(m);
    }
    for (uint32_t f = 0; f < n[2]; ++f) face(f);
  }
  return out;
}

void ReleaseDescriptors(const char* name) {
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(name, i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    auto* d = static_cast<_mesh_descriptor*>(c);
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

void AddCases() {
  Register({"obj/reader",
            {"positions", "usemtl", "faces", "groups"},
            {2000, 250, 4000, 2},
            MakeObj,
            [](const std::string& input) {
              _stream in(static_cast<const void*>(input.data()), uint32_t(input.size()));
              ImportOBJFrom(in, "growth.obj");
              ReleaseDescriptors("growth.obj");
            }});
  Register({"obj/ImportMesh",
            {"positions", "usemtl", "faces", "groups"},
            {2000, 250, 4000, 2},
            MakeObj,
            [](const std::string& input) {
              const std::string relative = FreshName("obj", ".obj");
              const std::string path = WriteData(relative, input);
              Lua("ImportMesh(\"" + path + "\", \"\")");
              ReleaseDescriptors(path.c_str());
              RemoveData(relative);
            },
            true});
}

const _registrar registrar(AddCases);

}  // namespace
}  // namespace growth
