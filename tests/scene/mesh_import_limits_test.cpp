// Models past the 16-bit limit of one mesh: a material whose vertices do not fit 65,536 goes on
// in further descriptors, every triangle is imported whole, the raw mesh cache gives the same
// descriptors back, and an import that made nothing reports 0.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "shader_draw.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;

// OBJ text of flat grids: a patch of w x h vertices `spacing` apart in the file's x-z plane
// (the engine's ground plane), split into quads, plus `extra` vertices each used by one more
// triangle.
struct ObjWriter {
  std::string text;
  int vertices = 0;
  uint64_t triangles = 0;

  void Patch(const std::string& group, const std::string& material, int w, int h, int extra, float spacing,
             float offset) {
    const int base = vertices + 1;
    char line[96];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::snprintf(line, sizeof line, "v %g 0 %g\n", double(offset + x * spacing), double(y * spacing));
        text += line;
      }
    for (int e = 0; e < extra; ++e) {
      std::snprintf(line, sizeof line, "v %g 0 %g\n", double(offset - 1 - e), double(0.5f * spacing));
      text += line;
    }
    vertices += w * h + extra;
    if (!group.empty()) text += "g " + group + "\n";
    if (!material.empty()) text += "usemtl " + material + "\n";
    for (int y = 0; y + 1 < h; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const int a = base + y * w + x;
        std::snprintf(line, sizeof line, "f %d %d %d %d\n", a, a + w, a + w + 1, a + 1);
        text += line;
        triangles += 2;
      }
    for (int e = 0; e < extra; ++e) {
      std::snprintf(line, sizeof line, "f %d %d %d\n", base, base + w, base + w * h + e);
      text += line;
      ++triangles;
    }
  }
};

std::vector<_mesh_descriptor*> Pieces(const std::string& file) {
  std::vector<_mesh_descriptor*> out;
  for (int32_t i = 0;; ++i) {
    _class* c = FindIndexedClass(file.c_str(), i);
    if (c->type != CT_MESH_DESCRIPTOR) break;
    out.push_back(static_cast<_mesh_descriptor*>(c));
  }
  return out;
}

void Unregister(const std::string& file) {
  for (_mesh_descriptor* d : Pieces(file)) {
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

uint64_t Fnv(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Every descriptor's vertex and index bytes and material name.
std::vector<uint64_t> Fingerprints(const std::string& file) {
  std::vector<uint64_t> out;
  for (const _mesh_descriptor* d : Pieces(file)) {
    uint64_t h = Fnv(14695981039346656037ull, d->vertices.data, d->vertices.count * sizeof(_mesh_vertex));
    h = Fnv(h, d->indices[0].data, d->indices[0].count * sizeof(uint16_t));
    const char* material = d->material ? d->material->name.text : "";
    out.push_back(Fnv(h, material, std::strlen(material)));
  }
  return out;
}

class MeshImportLimits : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
  }
  std::string Write(const std::string& relative, const std::string& text) {
    dir_.Write(relative, text);
    return "file://" + dir_.Path() + relative;
  }
  tamber_test::TempDir dir_;
};

TEST_F(MeshImportLimits, NothingIsDroppedPastSixteenBitsAndTheCacheGivesItAllBack) {
  struct Patch {
    int w, h, extra;
    const char* material;  // no MTL is written: every name falls back to the default material
  };
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::vector<uint32_t> vertices;  // of the merged descriptors; empty: only their sum is known
  };
  std::vector<Patch> sixteen;
  for (int m = 0; m < 16; ++m) sixteen.push_back({126, 126, 0, m % 2 ? "odd" : "even"});
  const Case cases[] = {
      {"two groups of 32,768: exactly 65,536", {{256, 128, 0, ""}, {256, 128, 0, ""}}, {65536}},
      {"32,768 and 32,769 go on in a second descriptor", {{256, 128, 0, ""}, {256, 128, 1, ""}}, {32768, 32769}},
      {"three groups, the third after a full one", {{256, 128, 0, ""}, {256, 127, 256, ""}, {2, 2, 0, ""}},
       {65536, 4}},
      {"one group of 65,537 beside a small one", {{256, 256, 1, ""}, {3, 2, 0, ""}}, {}},
      {"four patches of 15,876, no MTL", {{126, 126, 0, ""}, {126, 126, 0, ""}, {126, 126, 0, ""}, {126, 126, 0, ""}},
       {63504}},
      {"16 missing materials of 31,250 triangles", sixteen, {63504, 63504, 63504, 63504}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjWriter obj;
    float offset = 0.0f;
    int group = 0;
    for (const Patch& p : c.patches) {
      obj.Patch("g" + std::to_string(group++), p.material, p.w, p.h, p.extra, 1.0f, offset);
      offset += float(p.w + p.extra + 2);
    }
    const std::string relative = "limit" + std::to_string(n++) + ".obj";
    const std::string model = Write(relative, obj.text);
    LogCapture log;
    ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
    EXPECT_FALSE(log.Contains("merge failed")) << log.All();
    EXPECT_FALSE(log.Contains("16-bit indices refused")) << log.All();
    std::vector<uint32_t> vertices;
    uint64_t indices = 0;
    for (const _mesh_descriptor* d : Pieces(model)) {
      vertices.push_back(d->vertices.count);
      EXPECT_LE(d->vertices.count, 65536u);
      indices += d->indices[0].count;
      for (uint16_t index : d->indices[0]) ASSERT_LT(index, d->vertices.count);
    }
    EXPECT_EQ(indices, 3 * obj.triangles);
    if (!c.vertices.empty()) {
      EXPECT_EQ(vertices, c.vertices);
    } else {
      EXPECT_GE(vertices.size(), 2u);
    }

    // The raw mesh files stand in for the model: registered, and read back with the model gone.
    const std::vector<uint64_t> first = Fingerprints(model);
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
    for (size_t i = 0; i < vertices.size(); ++i) EXPECT_TRUE(dir_.Exists(relative + "#" + std::to_string(i)));
    EXPECT_FALSE(dir_.Exists(relative + "#" + std::to_string(vertices.size())));
    Unregister(model);
    std::filesystem::remove(dir_.Path() + relative);
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
    EXPECT_EQ(Fingerprints(model), first);
    Unregister(model);
  }
}

// Pixels covered by the model's triangles drawn flat from above into a 256 x 256 target
// that shows engine x from -305 to 5 and y from -5 to 305.
std::vector<uint8_t> Coverage(const std::string& model) {
  shader_test::Target target(256, 256);
  EXPECT_TRUE(target.Complete());
  target.BindAndClear();
  glUseProgram(0);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(-305.0, 5.0, -5.0, 305.0, -10.0, 10.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glColor4f(1, 1, 1, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (const _mesh_descriptor* d : Pieces(model)) {
    glVertexPointer(3, GL_FLOAT, sizeof(_mesh_vertex), d->vertices.data[0].position);
    glDrawElements(GL_TRIANGLES, GLsizei(d->indices[0].count), GL_UNSIGNED_SHORT, d->indices[0].data);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  std::vector<uint8_t> covered;
  for (const shader_test::Rgba& p : target.Read()) covered.push_back(p.r > 0.5f ? 1 : 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return covered;
}

TEST_F(MeshImportLimits, LargeSingleMaterialGridImportsWholeWithoutHoles) {
  // 301 x 301 vertices one unit apart (90,601 vertices, 180,000 triangles), and 201 x 201 one
  // and a half apart over the same square.
  ObjWriter large, small;
  large.Patch("grid", "", 301, 301, 0, 1.0f, 0.0f);
  small.Patch("grid", "", 201, 201, 0, 1.5f, 0.0f);
  const std::string large_model = Write("grid300.obj", large.text);
  const std::string small_model = Write("grid200.obj", small.text);
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(large_model.c_str(), ""), 1);
  ASSERT_EQ(ImportMeshFile(small_model.c_str(), ""), 1);
  EXPECT_FALSE(log.Contains("!!!error")) << log.All();
  const std::vector<_mesh_descriptor*> pieces = Pieces(large_model);
  EXPECT_GE(pieces.size(), 2u);
  uint64_t indices = 0;
  for (const _mesh_descriptor* d : pieces) {
    indices += d->indices[0].count;
    for (uint16_t index : d->indices[0]) ASSERT_LT(index, d->vertices.count);
  }
  EXPECT_EQ(indices, 540000u);
  ASSERT_EQ(Pieces(small_model).size(), 1u);

  const std::vector<uint8_t> a = Coverage(large_model), b = Coverage(small_model);
  size_t covered = 0;
  for (uint8_t c : a) covered += c;
  // The square spans about 300 / 310 of the target on each side.
  EXPECT_GT(covered, size_t(240 * 240));
  EXPECT_LT(covered, size_t(256 * 256));
  EXPECT_TRUE(a == b) << "the large grid leaves pixels the small one covers, or the other way round";
  Unregister(large_model);
  Unregister(small_model);
}

TEST_F(MeshImportLimits, AnImportThatMadeNothingReturnsZero) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"every face malformed", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 4\nf 0 1 2\nf 1 2 x\nf -9 1 2\n"},
      {"faces of two corners", "v 0 0 0\nv 1 0 0\nf 1 2\n"},
      {"vertices only", "v 0 0 0\nv 1 0 0\nv 0 0 1\n"},
      {"empty", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relative = "nothing" + std::to_string(n++) + ".obj";
    const std::string model = Write(relative, c.text);
    LogCapture log;
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 0);
    EXPECT_TRUE(log.Contains("no face to import")) << log.All();
    EXPECT_TRUE(Pieces(model).empty());
    EXPECT_FALSE(dir_.Exists(relative + "#0"));
    // Nothing was cached, so the next try reads the file again and says the same.
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 0);
  }
}

// What an import makes is charged to its load's budget where the pieces are made, whatever the
// reader checked: an OBJ has no count of its own for the pieces of its materials. Past the
// budget (lowered here, so that a few triangles reach it) the rest is left out with one line,
// and the import is not cached, so the next one reads the file again.
TEST_F(MeshImportLimits, AnImportStopsAtItsLoadBudget) {
  std::string text = "mtllib budget.mtl\nv 0 0 0\nv 1 0 0\nv 0 0 1\n", materials;
  for (int m = 0; m < 5; ++m) {
    text += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
    materials += "newmtl m" + std::to_string(m) + "\n";
  }
  Write("budget.mtl", materials);
  const std::string model = Write("budget.obj", text);
  const _load_allowance geometry = LoadBudgetRule(_load_cost::geometry_bytes);
  // A piece is 3 vertices and 3 indices, charged as the reader's piece and again as the merged one.
  const uint64_t piece = 3 * sizeof(_mesh_vertex) + 3 * sizeof(uint16_t);
  SetLoadBudgetRule(_load_cost::geometry_bytes, {7 * piece, 0, 1});
  {
    LogCapture log;
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
    SetLoadBudgetRule(_load_cost::geometry_bytes, geometry);
    EXPECT_EQ(log.Count(model + " makes more than " + std::to_string(7 * piece) + " bytes of vertices, indices and animation keys"),
              1u)
        << log.All();
    // Five pieces read (5 charged), two of them merged (2 more charged).
    EXPECT_EQ(Pieces(model).size(), 2u);
    EXPECT_FALSE(dir_.Exists("budget.obj#0"));
  }
  Unregister(model);
  LogCapture log;
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  EXPECT_EQ(Pieces(model).size(), 5u) << log.All();
  EXPECT_TRUE(dir_.Exists("budget.obj#4"));
  Unregister(model);
}

// The cache of an import is whole or absent: when the load refuses a write partway (its
// allowance lowered here to a piece and a half), no piece stays behind for the next import to
// read as the whole model, which imports it whole from the file instead.
TEST_F(MeshImportLimits, ACacheCutShortLeavesNoPiece) {
  std::string text = "mtllib cut.mtl\nv 0 0 0\nv 1 0 0\nv 0 0 1\n", materials;
  for (int m = 0; m < 3; ++m) {
    text += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
    materials += "newmtl m" + std::to_string(m) + "\n";
  }
  Write("cut.mtl", materials);
  const std::string model = Write("cut.obj", text);
  auto cache_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().filename().string().rfind("cut.obj#", 0) == 0) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> whole = {"cut.obj#0", "cut.obj#1", "cut.obj#2"};
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const std::vector<uint64_t> expected = Fingerprints(model);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(cache_files(), whole);
  const uint64_t piece = std::filesystem::file_size(dir_.Path() + "cut.obj#0");
  Unregister(model);
  for (const std::string& name : whole) std::filesystem::remove(dir_.Path() + name);

  const _load_allowance written = LoadBudgetRule(_load_cost::bytes_written);
  SetLoadBudgetRule(_load_cost::bytes_written, {piece + piece / 2, 0, 1});
  {
    LogCapture log;
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
    SetLoadBudgetRule(_load_cost::bytes_written, written);
    EXPECT_EQ(log.Count("mesh (" + model + ") not cached"), 1u) << log.All();
    EXPECT_TRUE(cache_files().empty());
  }
  Unregister(model);
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  EXPECT_EQ(Fingerprints(model), expected);
  EXPECT_EQ(cache_files(), whole);
  Unregister(model);
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
  EXPECT_EQ(Fingerprints(model), expected);
  Unregister(model);
}

// A piece whose finished name is taken by something the import cannot replace (a folder) leaves
// the import uncached: the pieces renamed before it and those never renamed go, the folder stays.
TEST_F(MeshImportLimits, ACacheWhoseRenameFailsLeavesOthersAlone) {
  std::string text = "mtllib taken.mtl\nv 0 0 0\nv 1 0 0\nv 0 0 1\n", materials;
  for (int m = 0; m < 3; ++m) {
    text += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
    materials += "newmtl m" + std::to_string(m) + "\n";
  }
  Write("taken.mtl", materials);
  const std::string model = Write("taken.obj", text);
  std::filesystem::create_directory(dir_.Path() + "taken.obj#1");
  auto cache_entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().filename().string().rfind("taken.obj#", 0) == 0) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  LogCapture log;
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  EXPECT_EQ(log.Count("mesh (" + model + ") not cached"), 1u) << log.All();
  EXPECT_EQ(cache_entries(), std::vector<std::string>{"taken.obj#1"});
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() + "taken.obj#1"));
  Unregister(model);
}

}  // namespace
