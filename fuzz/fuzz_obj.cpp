// Input: the bytes of an OBJ file, read from memory. Every mesh the reader welds must address
// only its own vertices, hold no more than 16-bit indices can reach, and carry finite positions
// and unit or zero normals. Then the same bytes go through ImportOBJ's descriptor step (the
// path has no scheme, so no material library or texture is ever opened): every descriptor it
// registers is sound, named by the path and a running number, and has unit normals, and the
// result is 1 exactly when it registered one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/class_registry.h"
#include "core/stream.h"
#include "import/obj_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "obj_reader_checks.h"

namespace {

void ReleaseDefaultMaterial() {
  _class* material = FindClassByName(kDefaultMaterialName);
  if (material->type == CT_GMATERIAL) delete material;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDefaultMaterial();
  std::atexit(ReleaseDefaultMaterial);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  {
    _obj_reader reader(&in);
    reader.ParseText(in.Text(), in.size);
    CheckReader(reader);
  }

  const size_t objects = class_registry.size();
  const int result = ImportOBJFrom(in, "fuzz.obj");
  int32_t pieces = 0;
  for (;; ++pieces) {
    _class* c = FindIndexedClass("fuzz.obj", pieces);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    const auto* d = static_cast<_mesh_descriptor*>(c);
    Check(d->vertices.count > 0 && d->vertices.count <= kMaxMeshVertices);
    Check(d->indices[0].count % 3 == 0);
    for (uint16_t index : d->indices[0]) Check(index < d->vertices.count);
    for (const _mesh_vertex& v : d->vertices) Check(UnitOrZero(v.normal));
    Check(d->material && d->material->name.Equals(kDefaultMaterialName));
  }
  // 1 exactly when a descriptor was made: an import that made nothing is no success.
  Check(result == (pieces > 0 ? 1 : 0));
  Check(class_registry.size() == objects + size_t(pieces));
  for (int32_t i = 0; i < pieces; ++i) {
    auto* d = static_cast<_mesh_descriptor*>(FindIndexedClass("fuzz.obj", i));
    d->ReplaceMaterial(nullptr);
    delete d;
  }
  return 0;
}
