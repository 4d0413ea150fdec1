// The 16-bit limit of a model file's merged meshes, at its exact edge: groups of one material
// that together hold 65,536 vertices merge; one vertex more reports the merge failure and keeps
// the first group; a single group past the limit is refused by its welder and the rest imports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;

// A group of w x h vertices one unit apart (all used by quads), plus `extra` vertices each
// used by one more triangle, numbered after the vertices already in the file.
struct ObjWriter {
  std::string text;
  int vertices = 0;

  void Group(const char* name, int w, int h, int extra, float z) {
    const int base = vertices + 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    for (int e = 0; e < extra; ++e) text += "v " + std::to_string(-1 - e) + " 0.5 " + std::to_string(z) + "\n";
    vertices += w * h + extra;
    text += std::string("g ") + name + "\n";
    for (int y = 0; y + 1 < h; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const int a = base + y * w + x;
        text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + w + 1) + " " +
                std::to_string(a + w) + "\n";
      }
    for (int e = 0; e < extra; ++e)
      text += "f " + std::to_string(base) + " " + std::to_string(base + w) + " " + std::to_string(base + w * h + e) + "\n";
  }
};

_mesh_descriptor* Piece(const std::string& file, int32_t i) {
  _class* c = FindIndexedClass(file.c_str(), i);
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

TEST(MeshImportLimits, MergedVerticesAtTheSixteenBitEdge) {
  tamber_test::Engine();
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  struct Group {
    int w, h, extra;
  };
  struct Case {
    const char* name;
    std::vector<Group> groups;
    bool merge_fails;
    bool welder_refuses;
    std::vector<uint32_t> vertices;  // of the merged descriptors
  };
  const Case cases[] = {
      {"two groups of 32,768: exactly 65,536", {{256, 128, 0}, {256, 128, 0}}, false, false, {65536}},
      {"32,768 and 32,769: one over", {{256, 128, 0}, {256, 128, 1}}, true, false, {32768}},
      {"three groups, the third one over", {{256, 128, 0}, {256, 127, 256}, {2, 2, 0}}, true, false, {65536}},
      {"one group of 65,537 beside a small one", {{256, 256, 1}, {3, 2, 0}}, false, true, {6}},
  };
  tamber_test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjWriter obj;
    char name[] = "ga";
    for (const Group& g : c.groups) {
      obj.Group(name, g.w, g.h, g.extra, float(name[1] - 'a') * 10.0f);
      ++name[1];
    }
    const std::string relative = "limit" + std::to_string(n++) + ".obj";
    dir.Write(relative, obj.text);
    const std::string model = "file://" + dir.Path() + relative;
    LogCapture log;
    ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
    EXPECT_EQ(log.Contains("!!!error: mesh (" + model + ") merge failed.\n"), c.merge_fails) << log.All();
    EXPECT_EQ(log.Count("!!!error: vertex welder: more than 65536 vertices, 16-bit indices refused.\n"),
              c.welder_refuses ? 1u : 0u)
        << log.All();
    std::vector<uint32_t> vertices;
    for (int32_t i = 0; _mesh_descriptor* d = Piece(model, i); ++i) {
      vertices.push_back(d->vertices.count);
      for (uint16_t index : d->indices[0]) ASSERT_LT(index, d->vertices.count);
    }
    EXPECT_EQ(vertices, c.vertices);
    EXPECT_TRUE(dir.Exists(relative + "#0"));
    for (int32_t i = 0; _mesh_descriptor* d = Piece(model, i); ++i) {
      d->ReplaceMaterial(nullptr);
      delete d;
    }
  }
}

}  // namespace
