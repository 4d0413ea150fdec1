// GLM import: packed bone weights into palettes (with the 72-bone remap), the size of the
// model keys, the surfaces that are not shown, the skin file, the import dispatch and broken
// files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/glm_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/ghoul_writer.h"
#include "support/imported_models.h"

namespace {

using tamber_test::GlmModel;
using tamber_test::GlmQuad;
using tamber_test::GlmSurface;
using tamber_test::ImportedPieces;
using tamber_test::LogCapture;
using tamber_test::SkinText;
using tamber_test::WriteGlm;

// Fixture for the GLM tests; the unqualified Write, Data and File calls below come through it.
class GlmImport : public tamber_test::ModelImportTest {};

// One triangle whose first vertex has three weights of 10-bit values 512, 256 and 255 on the
// surface's references 0, 1 and 2.
GlmSurface WeightedTriangle(std::vector<int32_t> references) {
  GlmSurface s = GlmQuad("body", "models/body.tga", 64, 0);
  s.triangles = {{0, 1, 2}};
  s.vertices.resize(3);
  s.vertices[0].weight_count = 3;
  s.vertices[0].references = {0, 1, 2, 0};
  // The three weights add up to 1023, the largest 10-bit value, so the split the test expects
  // gives 512/1023, 256/1023 and then the remainder.
  s.vertices[0].weights = {512, 256, 255, 0};
  // Vertex 1 is expected to carry one whole weight on reference 2, which is the same bone as the
  // third weight of vertex 0.
  s.vertices[1].references = {2, 0, 0, 0};
  s.bone_references = std::move(references);
  return s;
}

// In the third case, reference 0x105 has low byte 5, which matches reference 2. The palette
// therefore holds 5 only once, giving {5, 7}, while the weights still name bones 5, 7 and 5.
TEST_F(GlmImport, PackedWeightsBecomeBytesOfTheBonePalette) {
  struct Case {
    int32_t bone_count;
    std::vector<int32_t> references;
    std::vector<uint8_t> palette;
    std::array<uint8_t, 3> bones;  // of the three weights
  };
  // 72-bone skeletons go through the remap (33 -> 34, 71 -> 52); the low byte of a reference
  // is the bone id.
  const Case cases[] = {
      {10, {5, 9, 2}, {5, 9, 2}, {5, 9, 2}},
      {72, {33, 71, 0}, {34, 52, 0}, {34, 52, 0}},
      {20, {0x105, 7, 5}, {5, 7}, {5, 7, 5}},
  };
  // A skin file is written because a model imported without one gets no bone weights.
  Write("models/m.skin", SkinText({{"body", "models/body.tga"}}));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bone_count);
    GlmModel model;
    model.bone_count = c.bone_count;
    model.surfaces = {WeightedTriangle(c.references)};
    // Each case gets its own file name, so the pieces found for one path are never those of an
    // earlier case.
    const std::string path = Write("models/m" + std::to_string(n++) + ".glm", WriteGlm(model).bytes);
    ASSERT_EQ(ImportGLM(path.c_str(), Data("models/m.skin").c_str()), 1);
    const auto pieces = ImportedPieces(path);
    ASSERT_EQ(pieces.size(), 1u);
    const _mesh_descriptor& d = *pieces[0];
    // The palette holds each bone once, in the order the references first use it.
    EXPECT_EQ(std::vector<uint8_t>(d.bone_palette.begin(), d.bone_palette.end()), c.palette);
    const _mesh_vertex& v = d.vertices[0];
    // 512 / 1023, 256 / 1023, and the last takes the rest.
    EXPECT_NEAR(v.bone_weights[0], 0.5005f, 5e-5f);
    EXPECT_NEAR(v.bone_weights[1], 0.2502f, 5e-5f);
    EXPECT_NEAR(v.bone_weights[2], 0.2493f, 5e-5f);
    EXPECT_FLOAT_EQ(v.bone_weights[3], 0.0f);
    // Vertex bone indices point into the palette, so each check compares the palette byte and not
    // the raw index.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.bone_palette[v.bone_indices[i]], c.bones[i]);
    // One weight takes the whole vertex.
    EXPECT_FLOAT_EQ(d.vertices[1].bone_weights[0], 1.0f);
    EXPECT_EQ(d.bone_palette[d.vertices[1].bone_indices[0]], c.bones[2]);
  }
}

TEST_F(GlmImport, VerticesTrianglesAndScale) {
  GlmModel model;
  // GlmQuad is given 64 and 32 in file units. After division by 64 these reappear as 1 and 0.5 in
  // the vertex 2 position checked below.
  GlmSurface s = GlmQuad("body", "body", 64, 32);
  s.vertices[2].normal = {0, 1, 0};
  model.surfaces = {s};
  const std::string bytes = WriteGlm(model).bytes;
  // The same bytes are written under three folders because the folder name is the model key that
  // selects the scale.
  const std::string humanoid = Write("humanoid/m.glm", bytes);
  const std::string walker = Write("walker/m.glm", bytes);
  const std::string brute = Write("mutant_brute/m.glm", bytes);
  // An empty skin path imports each copy without weights.
  for (const std::string& path : {humanoid, walker, brute}) ASSERT_EQ(ImportGLM(path.c_str(), ""), 1);
  const _mesh_descriptor& h = *ImportedPieces(humanoid)[0];
  // Triangle (a, b, c) is drawn as (b, a, c); file units / 64, w = 1; normals as stored.
  EXPECT_EQ(std::vector<uint16_t>(h.indices[0].begin(), h.indices[0].end()), (std::vector<uint16_t>{1, 0, 2, 2, 0, 3}));
  EXPECT_FLOAT_EQ(h.vertices[2].position[0], 1.0f);
  EXPECT_FLOAT_EQ(h.vertices[2].position[1], 1.0f);
  EXPECT_FLOAT_EQ(h.vertices[2].position[2], 0.5f);
  EXPECT_FLOAT_EQ(h.vertices[2].position[3], 1.0f);
  EXPECT_FLOAT_EQ(h.vertices[2].normal[1], 1.0f);
  EXPECT_FLOAT_EQ(h.vertices[2].uv0[0], 1.0f);
  EXPECT_FLOAT_EQ(h.vertices[2].uv1[1], -1.0f);
  // The walker and the mutant brute are twice the size of a humanoid.
  for (const std::string& path : {walker, brute}) {
    const _mesh_descriptor& d = *ImportedPieces(path)[0];
    for (uint32_t i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d.vertices[i].position[k], 2.0f * h.vertices[i].position[k]);
  }
  // Without a skin file nothing is weighted.
  EXPECT_EQ(h.bone_palette.count, 0u);
  EXPECT_FLOAT_EQ(h.vertices[0].bone_weights[0], 0.0f);
}

// The test expects three pieces with the skin. The tag, the "_off" surface, head_cap, and hands
// (which has no skin line) make none.
TEST_F(GlmImport, HiddenSurfacesMakeNoDescriptor) {
  GlmModel model;
  model.surfaces = {GlmQuad("*tag_head", "body", 8, 0),
                    GlmQuad("stupidtriangle_off", "body", 8, 0),
                    GlmQuad("head", "models/head.tga", 8, 0),
                    GlmQuad("head_cap", "models/head_caps.tga", 8, 0),
                    GlmQuad("glow", "*glow", 8, 0),
                    GlmQuad("torso", "models/torso.jpg", 8, 0),
                    GlmQuad("hands", "models/hands.tga", 8, 0)};
  // This gives the head surface two children in the hierarchy: indices 3 and 4, which are head_cap
  // and glow.
  model.surfaces[2].children = {3, 4};
  const std::string path = Write("models/m.glm", WriteGlm(model).bytes);
  // The skin file names the textures; "hands" has no line and is not shown.
  Write("models/m.skin", "head,models/face.tga\nhead_cap,models/caps.tga\nglow,models/glow.tga\n"
                         "torso,other/armour.tga\n*tag_head,models/x.tga\n");
  ASSERT_EQ(ImportGLM(path.c_str(), Data("models/m.skin").c_str()), 1);
  auto pieces = ImportedPieces(path);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0]->material->name.text, Data("models/face"));
  EXPECT_EQ(pieces[1]->material->name.text, Data("models/glow"));
  // The skin's "other/armour.tga" becomes models/armour. Only the stem of the texture name is
  // kept, and it is placed in the model's own folder.
  EXPECT_EQ(pieces[2]->material->name.text, Data("models/armour"));
  // The objects of the first import are forgotten so that the second import is counted on its own.
  tamber_test::ForgetObjectsUnder(path);

  // Without a skin file: the hierarchy's shaders, every surface but the hidden ones.
  {
    LogCapture log;
    // No "models/none.skin" is ever written, so the importer falls back to the surfaces' own
    // shaders and logs the warning checked below.
    ASSERT_EQ(ImportGLM(path.c_str(), Data("models/none.skin").c_str()), 1);
    EXPECT_TRUE(log.Contains("!warning: no " + Data("models/none.skin") +
                             " file found - import as a non-skinned mesh."))
        << log.All();
  }
  pieces = ImportedPieces(path);
  ASSERT_EQ(pieces.size(), 3u);
  // Without a skin, "models/head.tga" becomes models/head. Here glow is not shown, while hands now
  // makes a piece.
  EXPECT_EQ(pieces[0]->material->name.text, Data("models/head"));
  EXPECT_EQ(pieces[1]->material->name.text, Data("models/torso"));
  EXPECT_EQ(pieces[2]->material->name.text, Data("models/hands"));
}

// Each surface finds its skin line by name in one lookup, the first line of its name winning,
// however many lines the skin has.
TEST_F(GlmImport, SurfacesFindTheirSkinLineByLookup) {
  GlmModel model;
  std::vector<std::array<std::string, 2>> lines;
  // 2000 lines that match no surface are placed before the real ones, so a lookup that scanned the
  // lines one by one would show up in the probe count.
  for (int l = 0; l < 2000; ++l) lines.push_back({"other" + std::to_string(l), "models/other.tga"});
  for (int s = 0; s < 200; ++s) {
    model.surfaces.push_back(GlmQuad("s" + std::to_string(s), "shader", 8, 0));
    lines.push_back({"s" + std::to_string(s), "models/t" + std::to_string(s % 3) + ".tga"});
    // Every surface gets a second line that must lose to the first.
    lines.push_back({"s" + std::to_string(s), "models/late.tga"});
  }
  const std::string path = Write("models/many.glm", WriteGlm(model).bytes);
  Write("models/many.skin", SkinText(lines));
  // glm_skin_probes is read before and after the import. A difference of at most 200 means at most
  // one probe for each of the 200 surfaces.
  const uint64_t probes = glm_skin_probes;
  ASSERT_EQ(ImportGLM(path.c_str(), Data("models/many.skin").c_str()), 1);
  EXPECT_LE(glm_skin_probes - probes, 200u);
  const auto pieces = ImportedPieces(path);
  ASSERT_EQ(pieces.size(), 200u);
  // Surface s4 takes the texture of its first line, t(4 % 3) = t1, and not "late".
  EXPECT_EQ(pieces[4]->material->name.text, Data("models/t1"));
}

TEST(GlmSkin, LastCommaSplitsTwoWords) {
  const std::string text = "head,models/face.tga\r\nhand , a,b.tga\nlonely\n\n   \nx y z\n" + std::string(600, 'q') +
                           ",t\n";
  // Lines that are blank, all spaces, or hold a single word ("lonely") give no pair. Only the
  // first two words of "x y z" are kept.
  const auto pairs = ReadGLMSkin(text.data(), text.size());
  // A line longer than 511 bytes goes on as the next line.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"head", "models/face.tga"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"hand", ","}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"x", "y"}));
  // The 600 q's are split after 511 bytes. That first part is one word and gives no pair, and the
  // remaining 89 q's plus ",t" give the last pair.
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{std::string(89, 'q'), "t"}));
}

TEST_F(GlmImport, DispatchAndMaterialNamesStayInTheFolder) {
  GlmModel model;
  model.surfaces = {GlmQuad("a", "../../evil.tga", 8, 0), GlmQuad("b", "..\\..\\worse.tga", 8, 0),
                    GlmQuad("c", "textures/..", 8, 0), GlmQuad("d", "x/..\\..\\mixed.tga", 8, 0)};
  const std::string path = Write("models/M.GLM", WriteGlm(model).bytes);
  // The upper-case ".GLM" extension still sends the file to the GLM importer.
  ASSERT_EQ(ImportMeshFile(path.c_str(), ""), 1);
  std::vector<std::string> materials;
  for (const _mesh_descriptor* d : ImportedPieces(path)) materials.push_back(d->material->name.text);
  // Each "..", in either slash style, is dropped, and only the stem is kept. "textures/.." has no
  // stem, so it gets the default material.
  EXPECT_EQ(materials, (std::vector<std::string>{Data("models/evil"), Data("models/worse"), kDefaultMaterialName,
                                                 Data("models/mixed")}));
  EXPECT_TRUE(std::filesystem::exists(File("models/evil")));
  // The material file must exist inside the model's folder and nowhere above the data root.
  EXPECT_FALSE(std::filesystem::exists(tamber_test::DataRoot() + "../evil"));
  // Importing the same path a second time is expected to return 2 instead of 1.
  EXPECT_EQ(ImportMeshFile(path.c_str(), ""), 2);
}

struct BrokenCase {
  const char* name;
  std::string bytes;
  size_t descriptors;
  // descriptors is the number of pieces the broken file must still produce, and log is a substring
  // the log must contain.
  const char* log;  // "" for no glm warning
};

TEST_F(GlmImport, BrokenFiles) {
  GlmModel model;
  model.surfaces = {GlmQuad("a", "a", 8, 0), GlmQuad("b", "b", 8, 0)};
  const tamber_test::GlmLayout two = WriteGlm(model);
  // Each patch copies the good file and overwrites one little-endian 4-byte field at the given
  // offset.
  auto patched = [&](size_t at, int32_t value) {
    std::string bytes = two.bytes;
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  GlmModel bad = model;
  // Index 4 is past the quad's four vertices and -1 is negative. These two added triangles are the
  // two expected to be skipped.
  bad.surfaces[0].triangles.push_back({0, 1, 4});
  bad.surfaces[0].triangles.push_back({-1, 1, 2});
  // Reference 3 is outside the surface's bone reference table.
  bad.surfaces[1].vertices[0].references = {3, 0, 0, 0};
  GlmModel empty = model;
  empty.surfaces[0].triangles.clear();
  GlmModel big = model;
  // 70000 vertices exceed the 65536 that a 16-bit index can address.
  big.surfaces[0].vertices.resize(70000);
  const uint32_t second = two.surfaces[1];
  // The child count sits 140 bytes into a hierarchy entry, and the next entry's count is 144 bytes
  // further on. Damage found after the first surface still leaves that surface's piece in place.
  const BrokenCase cases[] = {
      {"shorter than the header", two.bytes.substr(0, 100), 0, "shorter than its header"},
      {"hierarchy past the end", patched(tamber_test::kGlmHierarchyOffsetAt, 1 << 30), 0, "leaves the file after 0 of 2"},
      {"negative hierarchy offset", patched(tamber_test::kGlmHierarchyOffsetAt, -8), 0, "after 0 of 2"},
      {"child count past the file", patched(two.hierarchy + 140, 1 << 29), 0, "after 0 of 2"},
      {"negative child count", patched(two.hierarchy + 144 + 140, -1), 1, "after 1 of 2"},
      {"surface count past the hierarchy", patched(tamber_test::kGlmSurfaceCountAt, 5000), 0, "leave the file"},
      {"negative surface count", patched(tamber_test::kGlmSurfaceCountAt, -3), 0, ""},
      {"level past the end", patched(tamber_test::kGlmLodOffsetAt, 1 << 30), 0, "level 0 leave the file"},
      {"vertex count past the file", patched(two.surfaces[0] + 12, 1 << 27), 0, "level 0 leave the file"},
      {"negative triangle count", patched(second + 20, -2), 1, "level 0 leave the file"},
      {"surface end inside its header", patched(two.surfaces[0] + 36, 8), 1, "level 0 leave the file"},
      {"cut inside the second surface", two.bytes.substr(0, second + 50), 1, "level 0 leave the file"},
      {"indices and references outside their tables", WriteGlm(bad).bytes, 2, "2 triangles skipped"},
      {"surface without triangles", WriteGlm(empty).bytes, 1, ""},
      {"more vertices than 16-bit indices address", WriteGlm(big).bytes, 1, "more vertices than 16-bit"},
  };
  Write("all.skin", "a,a\nb,b\n");
  int n = 0;
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("b" + std::to_string(n++) + ".glm", c.bytes);
    LogCapture log;
    EXPECT_EQ(ImportGLM(path.c_str(), Data("all.skin").c_str()), 1);
    const auto pieces = ImportedPieces(path);
    EXPECT_EQ(pieces.size(), c.descriptors);
    for (const _mesh_descriptor* d : pieces) {
      // Every piece that survives must keep its indices inside its vertices. Every non-zero weight
      // must point inside its palette.
      for (uint16_t i : d->indices[0]) EXPECT_LT(i, d->vertices.count);
      for (const _mesh_vertex& v : d->vertices)
        for (int w = 0; w < 4; ++w)
          if (v.bone_weights[w] != 0.0f) {
            EXPECT_LT(v.bone_indices[w], d->bone_palette.count);
          }
    }
    // An empty log string means no "!warning: glm" line may appear at all.
    if (*c.log)
      EXPECT_TRUE(log.Contains(c.log)) << log.All();
    else
      EXPECT_FALSE(log.Contains("!warning: glm")) << log.All();
  }
  // A file that does not exist gives 0.
  EXPECT_EQ(ImportGLM(Data("absent.glm").c_str(), ""), 0);
}

// Level 0 of a model of `surfaces` shown surfaces replaced by headers 40 bytes apart: each
// surface reads its triangles and vertices from the bytes after its header, over the headers
// that follow it and the zeros after the last.
std::string OverlappingGlm(int32_t surfaces, int32_t vertices, int32_t triangles) {
  GlmModel model;
  for (int32_t i = 0; i < surfaces; ++i) model.surfaces.push_back(GlmQuad("s" + std::to_string(i), "s", 8, 0));
  const tamber_test::GlmLayout layout = WriteGlm(model);
  std::string bytes = layout.bytes.substr(0, layout.surfaces[0]);
  auto put = [&](int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  for (int32_t i = 0; i < surfaces; ++i)
    for (int32_t field : {0, 0, 0, vertices, 0, triangles, 0, 0, 0, 40}) put(field);
  // These zeros hold one surface's 12-byte triangles and 40-byte vertices. For example, (3, 64, 1)
  // gives 12 + 2560 = 2572 bytes, so the last surface's reads end exactly at the end of the file.
  bytes.append(size_t(12 * triangles + 40 * vertices), '\0');
  return bytes;
}

// Each surface copies what it reads: all of them together at most 4 times the vertex and
// triangle records the file holds; the surfaces past that are left out with one line.
TEST_F(GlmImport, OverlappingSurfacesCopyAtMostFourTimesTheRecords) {
  GlmModel apart;
  // Six separate quads, each given its own last argument, laid out one after another: all six are
  // made.
  for (int i = 0; i < 6; ++i) apart.surfaces.push_back(GlmQuad("q" + std::to_string(i), "q", 8, float(i)));
  struct Case {
    const char* name;
    std::string bytes;
    int32_t surfaces, vertices;
    size_t made;
  } cases[] = {
      {"surfaces one after another", WriteGlm(apart).bytes, 6, 4, 6},
      {"three surfaces 40 bytes apart", OverlappingGlm(3, 64, 1), 3, 64, 3},
      {"ten surfaces 40 bytes apart", OverlappingGlm(10, 64, 1), 10, 64, 4},
      {"ten surfaces on overlapping triangles", OverlappingGlm(10, 3, 100), 10, 3, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("o" + std::to_string(n++) + ".glm", c.bytes);
    LogCapture log;
    ASSERT_EQ(ImportGLM(path.c_str(), ""), 1);
    // ten surfaces of 64 vertices read nearly the same bytes, so only 4 fit the budget, while
    // three such surfaces all fit.
    tamber_test::ExpectSurfacesLeftOut(log, "glm", path, size_t(c.surfaces), c.made, size_t(c.vertices));
  }
}

TEST_F(GlmImport, AReferenceOutsideItsTableDropsTheWeight) {
  GlmModel model;
  // The table holds one entry, so only reference 0 (bone 4) is valid. References 1 and 2 of vertex
  // 0, and reference 2 of vertex 1, make the three dropped weights.
  model.surfaces = {WeightedTriangle({4})};
  const std::string path = Write("m.glm", WriteGlm(model).bytes);
  Write("m.skin", "body,body\n");
  LogCapture log;
  ASSERT_EQ(ImportGLM(path.c_str(), Data("m.skin").c_str()), 1);
  EXPECT_TRUE(log.Contains("3 bone weights dropped")) << log.All();
  const _mesh_descriptor& d = *ImportedPieces(path)[0];
  EXPECT_EQ(std::vector<uint8_t>(d.bone_palette.begin(), d.bone_palette.end()), std::vector<uint8_t>{4});
  // The weight that is kept stays at 512/1023 and is not scaled back up to 1.
  EXPECT_NEAR(d.vertices[0].bone_weights[0], 0.5005f, 5e-5f);
  EXPECT_FLOAT_EQ(d.vertices[0].bone_weights[1], 0.0f);
  EXPECT_FLOAT_EQ(d.vertices[0].bone_weights[2], 0.0f);
}

}  // namespace
