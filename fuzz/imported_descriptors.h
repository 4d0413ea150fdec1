// What every model importer must leave behind, whatever the input: the descriptors path#0,
// path#1, ... with no gap, each with whole triangles that address its own vertices, no more
// vertices than 16-bit indices reach, and a material; afterwards they are deleted again.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Checks and deletes the pieces; returns how many there were.
inline int32_t CheckAndForgetPieces(const char* path) {
  std::vector<_mesh_descriptor*> pieces;
  for (;;) {
    _class* c = FindIndexedClass(path, int32_t(pieces.size()));
    if (c->type != CT_MESH_DESCRIPTOR) break;
    pieces.push_back(static_cast<_mesh_descriptor*>(c));
  }
  for (_mesh_descriptor* d : pieces) {
    Check(d->vertices.count <= kMaxMeshVertices);
    Check(d->indices[0].count % 3 == 0);
    for (uint16_t index : d->indices[0]) Check(index < d->vertices.count);
    Check(d->material != nullptr);
    d->ReplaceMaterial(nullptr);
    delete d;
  }
  return int32_t(pieces.size());
}

// Materials an import made under the prefix (their names come from the input).
inline void ForgetMaterialsUnder(const char* prefix) {
  std::vector<_class*> doomed;
  const size_t length = std::char_traits<char>::length(prefix);
  for (const auto& [id, object] : class_registry)
    if (object->type == CT_GMATERIAL && std::char_traits<char>::compare(object->name.text, prefix, length) == 0 &&
        object->name.length >= int32_t(length))
      doomed.push_back(object);
  for (_class* object : doomed) delete object;
}

inline bool Contains(const uint8_t* data, size_t size, const char* text) {
  const size_t n = std::char_traits<char>::length(text);
  for (size_t i = 0; i + n <= size; ++i)
    if (std::char_traits<char>::compare(reinterpret_cast<const char*>(data) + i, text, n) == 0) return true;
  return false;
}

inline void ReleaseDefaultMaterial() {
  _class* material = FindClassByName(kDefaultMaterialName);
  if (material->type == CT_GMATERIAL) delete material;
}
