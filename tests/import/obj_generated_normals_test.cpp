// Normals made for corners without one are unit length even where the face normals around a
// vertex all but cancel: a far-flung triangle and a flat one meet at a vertex whose summed
// normal is tiny (found by fuzz_obj).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "import/obj_import.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

TEST(ObjGeneratedNormals, UnitLengthWhereFaceNormalsCancel) {
  tamber_test::Engine();
  tamber_test::TempDir dir;
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"cancelling", "v\nv -1e21\nv 7 1.11359\nv\nv 0 1.11359 -.61\nv 6 1.11359 -.6\nv 6 1.11359\nf 2 6 5\nf 3 7 6\n"},
      {"ordinary", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 5 2\nf 1 4 5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".obj";
    dir.Write(file, c.text);
    const std::string path = "file://" + dir.Path() + file;
    tamber_test::LogCapture log;
    ASSERT_EQ(ImportOBJ(path.c_str()), 1);
    int32_t pieces = 0;
    for (;; ++pieces) {
      _class* found = FindIndexedClass(path.c_str(), pieces);
      if (found->type != CT_MESH_DESCRIPTOR) break;
      auto* d = static_cast<_mesh_descriptor*>(found);
      for (const _mesh_vertex& v : d->vertices) {
        const double length = std::sqrt(double(v.normal[0]) * v.normal[0] + double(v.normal[1]) * v.normal[1] +
                                         double(v.normal[2]) * v.normal[2]);
        EXPECT_NEAR(length, 1.0, 1e-5) << v.normal[0] << " " << v.normal[1] << " " << v.normal[2];
      }
    }
    EXPECT_EQ(pieces, 1);
    for (int32_t i = 0; i < pieces; ++i) {
      auto* d = static_cast<_mesh_descriptor*>(FindIndexedClass(path.c_str(), i));
      d->ReplaceMaterial(nullptr);
      delete d;
    }
  }
}

}  // namespace
