// Input: ASCII FBX text. The reader must refuse or accept it without reading outside the text
// or nesting past its limit; what it accepts goes through the scene and the patch builder,
// whose records must hold 16 vertices and indices per patch.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/fbx_import.h"
#include "import/fbx_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckDepth(const _fbx_node& node, uint32_t depth) {
  Check(depth <= kMaxFbxDepth + 1);
  for (const auto& child : node.children) CheckDepth(*child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  _fbx_document document;
  std::string error;
  if (!ReadFbxDocument(data, size, document, error)) {
    Check(!error.empty());
    return 0;
  }
  Check(!document.binary || size >= 27);
  for (const auto& node : document.nodes) CheckDepth(*node, 1);
  for (const _fbx_nurbs_surface& surface : RootNurbsSurfaces(document)) {
    _imported_patch_record record;
    if (BuildPatchRecord(surface, record) != PATCHES_MADE) {
      Check(record.vertices.empty() && record.indices.empty());
      continue;
    }
    Check(record.vertices.size() % 16 == 0 && record.vertices.size() == record.indices.size());
    Check(record.vertices.size() <= kMaxPatchVertices);
  }
  return 0;
}
