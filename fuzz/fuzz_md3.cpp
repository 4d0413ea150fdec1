// Input: the bytes of an MD3 file. ImportMD3 over them (a path without scheme, so no image is
// opened) must register sound descriptors or none, each with its "nv: %u, ni: %u" text. The
// skin-file reader gets the same bytes as text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/stream.h"
#include "import/md3_import.h"
#include "imported_descriptors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDefaultMaterial();
  std::atexit(ReleaseDefaultMaterial);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A texture named like a descriptor ("m.md3#0") would take its registry entry; the
  // registry's own rule for that is not what this target checks.
  if (Contains(data, size, "m.md3#")) return 0;
  for (const auto& pair : ReadSkinPairs(reinterpret_cast<const char*>(data), size))
    Check(pair.first.size() + pair.second.size() < size);
  _stream in(static_cast<const void*>(data), uint32_t(size));
  const size_t objects = class_registry.size();
  const int result = ImportMD3From(in, "fuzz/m.md3", "");
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass("fuzz/m.md3", i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    const auto* d = static_cast<_mesh_descriptor*>(c);
    char info[64];
    std::snprintf(info, sizeof info, "nv: %u, ni: %u", d->vertices.count, d->indices[0].count);
    Check(std::strcmp(d->info.text, info) == 0);
  }
  const int32_t pieces = CheckAndForgetPieces("fuzz/m.md3");
  Check(result == 1 || pieces == 0);
  ForgetMaterialsUnder("fuzz/");
  Check(class_registry.size() == objects);
  return 0;
}
