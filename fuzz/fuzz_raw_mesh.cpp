// Input: the bytes of a raw mesh file, read from memory. A descriptor that is accepted must
// hold only indices below its vertex count and at most 65536 vertices, and writing it again
// must give back the bytes it was read from (with the name of the material it ended up
// with). Nothing is uploaded: the fuzz process has no GL context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t U32At(const uint8_t* data, size_t at) {
  return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
}

// The default material lives for the whole process; let it go before the registry does, so
// the leak check at exit sees nothing.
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
  if (size > kMaxMemoryStreamSize) return 0;
  const size_t objects = class_registry.size();
  _stream in(static_cast<const void*>(data), uint32_t(size));
  _mesh_descriptor* d = ReadRawMeshFrom(in, "fuzz");
  if (!d) {
    // A refused file leaves nothing behind.
    Check(class_registry.size() == objects);
    return 0;
  }
  Check(d->vertices.count <= kMaxMeshVertices);
  for (const _fixed_array<uint16_t>& list : d->indices)
    for (uint16_t index : list) Check(index < d->vertices.count);
  Check(d->material != nullptr && d->material->type == CT_GMATERIAL);
  Check(FindClassByString(d->name) == d);

  const uint32_t consumed = in.Tell();
  const uint32_t name_length = U32At(data, 0);
  const uint32_t material_length = U32At(data, 4 + name_length);
  const size_t after_material = 4 + size_t(name_length) + 4 + material_length;
  std::string expected(reinterpret_cast<const char*>(data), 4 + name_length);
  const std::string material_name = d->material->name.text;
  const uint32_t length = uint32_t(material_name.size());
  expected.append(reinterpret_cast<const char*>(&length), 4);
  expected += material_name;
  expected.append(reinterpret_cast<const char*>(data) + after_material, consumed - after_material);

  _stream out(static_cast<const void*>(nullptr), 0);
  Check(d->WriteRawMesh(&out));
  Check(out.size == expected.size() && std::memcmp(out.data, expected.data(), expected.size()) == 0);
  delete d;
  return 0;
}
