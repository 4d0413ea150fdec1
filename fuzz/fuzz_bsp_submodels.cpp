// Input: the bytes of an IBSP level file, read from memory; the geometry of every submodel is
// built as the entity spawner builds it for doors and other movers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/mesh_descriptor.h"
#include "world/bsp_budget.h"
#include "world/bsp_file.h"
#include "world/bsp_load.h"
#include "world/bsp_spawn.h"

namespace {

// Builds the name "BSP_model_<m>_<base>" (for m = 2 and "face", "BSP_model_2_face") and returns
// the i-th class registered under it, but only when that class is a mesh descriptor; the loops
// below stop at the first null.
_mesh_descriptor* Indexed(const char* base, uint32_t m, int32_t i) {
  _string name;
  name.Format("BSP_model_%u_%s", m, base);
  _class* c = FindIndexedClass(name.text, i);
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x4000000) return 0;
  _stream stream(static_cast<const void*>(data), static_cast<uint32_t>(size));
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return 0;
  _string cause;
  if (!CheckBSPStructure(reader, cause)) return 0;
  // One null slot per shader of the file, in both tables, handed to the geometry builder.
  std::vector<const _bsp_shader*> shaders(reader.shaders.count, nullptr);
  std::vector<_gmaterial2*> materials(reader.shaders.count, nullptr);
  _bsp_hull_budget budget;
  _bsp_surface_budget surfaces(reader);
  // Starts at model 1, so model 0 is never built here, and stops before model 16 to bound the work
  // per input.
  for (uint32_t m = 1; m < reader.models.count && m < 16; ++m) {
    _aabb bounds;
    BuildBSPSubmodelGeometry(m, reader, shaders.data(), materials.data(), 1.0f / 32.0f, bounds, budget, surfaces,
                             "fuzz");
    for (int32_t i = 0; _mesh_descriptor* d = Indexed("face", m, i); ++i) {
      // Every face index must address a vertex of its own descriptor.
      for (uint16_t index : d->indices[0])
        if (index >= d->vertices.count) std::abort();
      delete d;
    }
    for (int32_t i = 0; _mesh_descriptor* d = Indexed("brush", m, i); ++i) {
      // A brush hull must have from 1 to 127 points.
      if (d->hull_points.count == 0 || d->hull_points.count >= 128) std::abort();
      delete d;
    }
  }
  return 0;
}
