// Input: the bytes of an OBJ file, read from memory by the text pass alone (tokens, indices,
// groups, materials and welding), without building descriptors, so many more inputs per
// second reach the parser than fuzz_obj's full import. Every welded mesh addresses only its
// own vertices in whole triangles, keeps one value per vertex and 16-bit indices that agree
// with the 32-bit ones, and carries finite positions and unit or zero normals.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "import/obj_import.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  _obj_reader reader(&in);
  reader.ParseText(in.Text(), in.size);
  for (const auto& group : reader.groups) {
    Check(group->name.length > 0);
    for (const auto& entry : group->materials) {
      const _vertex_welder& w = *entry.welder;
      Check(w.values.size() == w.vertices.size());
      Check(w.indices32.size() % 3 == 0);
      if (!w.index_overflow) {
        Check(w.indices16.size() == w.indices32.size());
        for (size_t i = 0; i < w.indices16.size(); ++i) Check(w.indices16[i] == w.indices32[i]);
      }
      for (uint32_t index : w.indices32) Check(index < w.vertices.size());
      for (const _mesh_vertex& v : w.vertices) {
        for (int k = 0; k < 3; ++k) Check(std::isfinite(v.position[k]) && std::isfinite(v.normal[k]));
        const float l = v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2];
        Check(l == 0.0f || std::fabs(l - 1.0f) < 1e-3f);
      }
    }
  }
  for (const auto& entry : reader.materials) Check(entry.name.length > 0 && !entry.material);
  return 0;
}
