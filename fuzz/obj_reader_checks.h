// What every OBJ text pass must leave behind, whatever the input: each welded mesh addresses
// only its own vertices in whole triangles, keeps one value per vertex and 16-bit indices that
// agree with the 32-bit ones, carries finite positions and unit or zero normals, and holds no
// two vertices the weld rule would join.
#pragma once

#include <cmath>
#include <cstdlib>

#include "import/obj_import.h"

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline bool UnitOrZero(const float* n) {
  const float l = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  return std::isfinite(l) && (l == 0.0f || std::fabs(l - 1.0f) < 1e-3f);
}

// A welder keeps a vertex only when no earlier one matches it: no two of its vertices match
// (checked up to a size that keeps the pairs few).
inline void CheckWeldedApart(const _vertex_welder& w) {
  if (w.vertices.size() > 1024) return;
  for (size_t j = 1; j < w.vertices.size(); ++j)
    for (size_t i = 0; i < j; ++i) Check(!w.Matches(w.vertices[i], w.vertices[j]));
}

inline void CheckReader(const _obj_reader& reader) {
  for (const auto& group : reader.groups) {
    Check(group->name.length > 0);
    for (const auto& entry : group->materials) {
      for (const auto& welder : entry.welders->welders) {
        const _vertex_welder& w = *welder;
        Check(w.values.size() == w.vertices.size());
        Check(w.indices32.size() % 3 == 0);
        // A material goes on in a further welder before 16-bit indices would overflow.
        Check(!w.index_overflow && w.vertices.size() <= 65536);
        Check(w.indices16.size() == w.indices32.size());
        for (size_t i = 0; i < w.indices16.size(); ++i) Check(w.indices16[i] == w.indices32[i]);
        for (uint32_t index : w.indices32) Check(index < w.vertices.size());
        for (const _mesh_vertex& v : w.vertices) {
          for (int k = 0; k < 3; ++k) Check(std::isfinite(v.position[k]));
          Check(UnitOrZero(v.normal));
        }
        CheckWeldedApart(w);
      }
    }
  }
}
