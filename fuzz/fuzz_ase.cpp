// Input: the bytes of an ASE file. The reader's meshes must address only their own vertices,
// stay within 16-bit indices and hold no two vertices the weld would join, and material names
// stay within their limit; ImportASE over the same bytes (a path without scheme, so no
// image is ever opened) registers sound descriptors and materials, which are deleted again.
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "import/ase_import.h"
#include "scene/vertex_welder.h"
#include "imported_descriptors.h"

namespace {

// Material names, submaterials' included, stay within their limit.
void CheckNames(const _ase_material* material, uint32_t depth) {
  if (!material) return;
  Check(size_t(material->name.length) <= kMaxAseNameLength && depth < 64);
  for (const _ase_material* sub : material->submaterials) CheckNames(sub, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDefaultMaterial();
  std::atexit(ReleaseDefaultMaterial);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A material named like a descriptor ("m.ase#0") would take its registry entry; the
  // registry's own rule for that is not what this target checks.
  if (Contains(data, size, "m.ase#")) return 0;
  _stream in(static_cast<const void*>(data), uint32_t(size));
  {
    _ase_reader reader(&in);
    reader.ParseText(in.Text(), in.size);
    for (const _ase_material* material : reader.materials) CheckNames(material, 0);
    for (const auto& object : reader.objects) {
      for (const _ase_submesh& s : object->submeshes) {
        Check(!s.indices.empty() && s.indices.size() % 3 == 0);
        Check(s.vertices.size() <= kMaxMeshVertices);
        for (uint16_t i : s.indices) Check(i < s.vertices.size());
        // Welded: no two vertices the weld rule would join (up to a size that keeps the pairs few).
        const _vertex_welder rule(nullptr, 1.0f / 1024.0f, 1.0f / 256.0f);
        if (s.vertices.size() <= 1024)
          for (size_t j = 1; j < s.vertices.size(); ++j)
            for (size_t i = 0; i < j; ++i) Check(!rule.Matches(s.vertices[i], s.vertices[j]));
      }
    }
  }
  const size_t objects = class_registry.size();
  Check(ImportASEFrom(in, "fuzz/m.ase") == 1);
  CheckAndForgetPieces("fuzz/m.ase");
  ForgetMaterialsUnder("fuzz/");
  Check(class_registry.size() == objects);
  return 0;
}
