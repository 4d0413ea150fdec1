// ASE reader and ImportASE: tokens and blocks, faces split by submaterial, flat normals and
// welding, texture coordinates, materials and their names, broken inputs, the 16-bit limit,
// and the ASE files of assimp-testmodels against the triangle counts assimp reads from them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/ase_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/vertex_welder.h"
#include "support/imported_models.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::ImportedPieces;
using tamber_test::LogCapture;

// Directory of the installed ASE sample models, read by the import tests.
const char kAssimpAse[] = "/usr/share/assimp/models/ASE/";

// Reads text from memory the way ImportASE sets the reader up.
struct Parsed {
  _stream stream;
  _ase_reader reader;
  explicit Parsed(const std::string& text)
      : stream(static_cast<const void*>(text.data()), uint32_t(text.size())), reader(&stream) {
    // With flip set, texture v comes out as 1 − v. Folder is the prefix that bitmap paths get,
    // giving "m/blue.png" in the submaterial test.
    reader.flip = 1;
    reader.folder = "m/";
    reader.ParseText(text.data(), text.size());
  }
  // Counts triangles over every object and every submesh, three indices each.
  size_t Triangles() const {
    size_t n = 0;
    for (const auto& object : reader.objects)
      for (const _ase_submesh& s : object->submeshes) n += s.indices.size() / 3;
    return n;
  }
  // Uses at(), so a missing object or submesh throws instead of reading past the lists.
  const _ase_submesh& Sub(size_t object, size_t sub) const { return reader.objects.at(object)->submeshes.at(sub); }
};

// A geometry object from vertex and face lines ("i x y z", "i a b c [id]").
std::string Geom(const std::vector<std::string>& vertices, const std::vector<std::string>& faces,
                 const std::string& extra = "") {
  // Builds one object whose counts match the lines given. The extra text lands inside the mesh
  // block, after the face list.
  std::string s = "*GEOMOBJECT {\n\t*NODE_NAME \"obj\"\n\t*MESH {\n\t\t*MESH_NUMVERTEX " +
                  std::to_string(vertices.size()) + "\n\t\t*MESH_NUMFACES " + std::to_string(faces.size()) +
                  "\n\t\t*MESH_VERTEX_LIST {\n";
  for (const std::string& v : vertices) s += "\t\t\t*MESH_VERTEX " + v + "\n";
  s += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
  for (const std::string& f : faces) {
    std::vector<std::string> w;
    size_t at = 0;
    // Splits a face line on single spaces: "1 0 2 3 0" gives face 1, corners A 0, B 2, C 3, and
    // material id 0.
    while (at < f.size()) {
      const size_t next = f.find(' ', at);
      w.push_back(f.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next == std::string::npos ? f.size() : next + 1;
    }
    // Edge flags and smoothing are fixed; the material id defaults to 0 when the line has only
    // four words.
    s += "\t\t\t*MESH_FACE " + w[0] + ":    A: " + w[1] + " B: " + w[2] + " C: " + w[3] +
         " AB:    1 BC:    1 CA:    0\t *MESH_SMOOTHING 1 \t*MESH_MTLID " + (w.size() > 4 ? w[4] : "0") + "\n";
  }
  return s + "\t\t}\n" + extra + "\t}\n" + "}\n";
}

// Lines of "index x y z" for a unit square at z = 0.
const std::vector<std::string> kSquare = {"0 0 0 0", "1 1 0 0", "2 1 1 0", "3 0 1 0"};
const std::vector<std::string> kSquareFaces = {"0 0 1 2", "1 0 2 3"};

// Wraps material blocks in a list with the given count, which the tests may set to disagree with
// the blocks.
std::string MaterialList(const std::string& materials, int count) {
  return "*MATERIAL_LIST {\n\t*MATERIAL_COUNT " + std::to_string(count) + "\n" + materials + "}\n";
}

TEST(AseReader, CoplanarFacesWeldAndCreasesStayApart) {
  Parsed flat(Geom(kSquare, kSquareFaces));
  ASSERT_EQ(flat.reader.objects.size(), 1u);
  ASSERT_EQ(flat.reader.objects[0]->submeshes.size(), 1u);
  EXPECT_EQ(flat.Sub(0, 0).vertices.size(), 4u);
  // Both triangles lie in one plane, so the two shared corners weld and four vertices remain.
  EXPECT_EQ(flat.Sub(0, 0).indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
  for (const _mesh_vertex& v : flat.Sub(0, 0).vertices) {
    EXPECT_FLOAT_EQ(v.normal[2], 1.0f);
    EXPECT_FLOAT_EQ(v.position[3], 1.0f);
    // Without a second texture set, uv1 is (−1, −1).
    EXPECT_FLOAT_EQ(v.uv1[0], -1.0f);
    EXPECT_FLOAT_EQ(v.uv1[1], -1.0f);
    // No texture vertices: (y, x).
    EXPECT_FLOAT_EQ(v.uv0[0], v.position[1]);
    EXPECT_FLOAT_EQ(v.uv0[1], v.position[0]);
  }
  // Folded along the shared edge by 90 degrees: the two faces keep their own corners.
  Parsed crease(Geom({"0 0 0 0", "1 1 0 0", "2 1 1 0", "3 1 1 1"}, {"0 0 1 2", "1 1 3 2"}));
  // Corner 3 at (1, 1, 1) puts the second face in the plane x = 1, at right angles to the first,
  // so 3 + 3 corners stay apart.
  EXPECT_EQ(crease.Sub(0, 0).vertices.size(), 6u);
}

TEST(AseReader, TextureVerticesAreFlippedAndMatchedByTextureFaces) {
  const std::string tverts =
      "\t\t*MESH_NUMTVERTEX 3\n\t\t*MESH_TVERTLIST {\n\t\t\t*MESH_TVERT 0\t0.25\t0.0\t0.0\n"
      "\t\t\t*MESH_TVERT 1\t0.5\t0.25\t0.0\n\t\t\t*MESH_TVERT 2\t1.0\t1.0\t0.0\n\t\t}\n"
      "\t\t*MESH_NUMTVFACES 1\n\t\t*MESH_TFACELIST {\n\t\t\t*MESH_TFACE 0\t2\t1\t0\n\t\t}\n";
  Parsed p(Geom({"0 0 0 0", "1 1 0 0", "2 0 1 0"}, {"0 0 1 2"}, tverts));
  ASSERT_EQ(p.Triangles(), 1u);
  const _ase_submesh& s = p.Sub(0, 0);
  // The texture face maps corners A, B, C to texture vertices 2, 1, 0. Flipping v gives (1, 1 − 1)
  // = (1, 0), then (0.5, 1 − 0.25) = (0.5, 0.75), then (0.25, 1 − 0) = (0.25, 1).
  const float expected[3][2] = {{1.0f, 0.0f}, {0.5f, 0.75f}, {0.25f, 1.0f}};
  for (int k = 0; k < 3; ++k) {
    const _mesh_vertex& v = s.vertices[s.indices[k]];
    EXPECT_FLOAT_EQ(v.uv0[0], expected[k][0]) << k;
    EXPECT_FLOAT_EQ(v.uv0[1], expected[k][1]) << k;
  }
}

TEST(AseReader, SubmaterialsSplitTheFacesInSlotOrder) {
  const std::string materials =
      "\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"Multi\"\n\t\t*MATERIAL_CLASS \"Multi/Sub-Object\"\n"
      "\t\t*NUMSUBMTLS 2\n"
      "\t\t*SUBMATERIAL 0 {\n\t\t\t*MATERIAL_NAME \"red\"\n\t\t\t*MATERIAL_TWOSIDED\n\t\t}\n"
      "\t\t*SUBMATERIAL 1 {\n\t\t\t*MATERIAL_NAME \"blue\"\n\t\t\t*MAP_DIFFUSE {\n\t\t\t\t*MAP_NAME \"Map #1\"\n"
      "\t\t\t\t*BITMAP \"C:\\textures\\..\\blue.png\"\n\t\t\t}\n\t\t}\n\t}\n";
  Parsed p(MaterialList(materials, 1) +
           Geom(kSquare, {"0 0 1 2 1", "1 0 2 3 0", "2 0 1 3 1"}, "\t*MATERIAL_REF 0\n"));
  ASSERT_EQ(p.reader.materials.size(), 1u);
  const _ase_material& multi = *p.reader.materials[0];
  // Names keep their quotes, and a submaterial's name starts with its parent's name.
  EXPECT_STREQ(multi.name.text, "\"Multi\"");
  EXPECT_STREQ(multi.class_name.text, "\"Multi/Sub-Object\"");
  ASSERT_EQ(multi.submaterials.size(), 2u);
  EXPECT_STREQ(multi.submaterials[0]->name.text, "\"Multi\"\"red\"");
  EXPECT_EQ(multi.submaterials[0]->two_sided, 1);
  ASSERT_TRUE(multi.submaterials[1]->diffuse_map);
  // The bitmap path ends up as the reader's folder followed by blue.png.
  EXPECT_STREQ(multi.submaterials[1]->diffuse_map->bitmap.text, "m/blue.png");
  EXPECT_STREQ(multi.submaterials[1]->diffuse_map->name.text, "\"Map #1\"");
  ASSERT_EQ(p.reader.objects[0]->submeshes.size(), 2u);
  EXPECT_EQ(p.Sub(0, 0).material, multi.submaterials[0]);
  EXPECT_EQ(p.Sub(0, 0).indices.size(), 3u);
  EXPECT_EQ(p.Sub(0, 1).material, multi.submaterials[1]);
  // The faces have ids 1, 0, 1, yet the submeshes come in slot order: red with 1 face (3 indices)
  // first, then blue with 2 faces (6 indices).
  EXPECT_EQ(p.Sub(0, 1).indices.size(), 6u);
}

// The expected reader counts for one malformed text; cut_names counts shortened names, and the
// last two fields default to 0.
struct BrokenCase {
  const char* name;
  std::string text;
  size_t triangles;
  uint32_t skipped;
  uint32_t cut_names = 0;
  uint64_t split_lists = 0;  // face lists the split by submaterial makes
};

// The names of a material and its submaterials, depth first.
void CollectNames(const _ase_material* material, std::vector<size_t>& lengths) {
  if (!material) return;
  lengths.push_back(size_t(material->name.length));
  for (const _ase_material* sub : material->submaterials) CollectNames(sub, lengths);
}

TEST(AseReader, BrokenInputs) {
  const std::string one_material = MaterialList("\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"a\"\n\t}\n", 1);
  // 2000 submaterial blocks nested inside one another, none of them closed.
  std::string deep = "*MATERIAL_LIST {\n*MATERIAL_COUNT 1\n*MATERIAL 0 {\n";
  for (int i = 0; i < 2000; ++i) deep += "*NUMSUBMTLS 1\n*SUBMATERIAL 0 {\n";
  std::string utf16;
  // Each byte is followed by a NUL, which is ASCII text in little-endian UTF-16.
  for (char c : Geom(kSquare, kSquareFaces)) utf16 += std::string{c, '\0'};
  // A material of 100,000 submaterial slots, one used, and 100 objects using it.
  std::string many_slots = "*MATERIAL_LIST {\n*MATERIAL_COUNT 1\n*MATERIAL 0 {\n*NUMSUBMTLS 100000\n"
                           "*SUBMATERIAL 0 {\n}\n}\n}\n";
  // 100 objects of 2 triangles make the 200 expected. The expected split is one list per object,
  // 100 in all, not one per slot.
  for (int i = 0; i < 100; ++i) many_slots += Geom(kSquare, kSquareFaces, "*MATERIAL_REF 0\n");
  many_slots += std::string(200000, ' ');  // room for the slots in the count budget
  // A name of 100,000 bytes that 1,000 submaterials copy.
  std::string long_name = "*MATERIAL_LIST {\n*MATERIAL_COUNT 1\n*MATERIAL 0 {\n*MATERIAL_NAME " +
                          std::string(100000, 'n') + "\n*NUMSUBMTLS 1\n";
  for (int i = 0; i < 1000; ++i) long_name += "*SUBMATERIAL 0 {\n*MATERIAL_NAME s\n}\n";
  long_name += "}\n}\n";
  // A few of the cases in numbers. Index 4 with 4 vertices, or −2, skips one face and keeps 1
  // triangle. A face numbered 7 of 2 is kept. Cutting the last 6 characters leaves the face list
  // closed but not the mesh or the object, and both triangles still count.
  const BrokenCase cases[] = {
      {"empty", "", 0, 0},
      {"position index past the list", Geom(kSquare, {"0 0 1 2", "1 0 2 4"}), 1, 1},
      {"texture index past the list",
       Geom(kSquare, kSquareFaces, "*MESH_NUMTVERTEX 1\n*MESH_TVERT 0 0 0 0\n*MESH_TFACE 1 0 0 1\n"), 1, 1},
      {"face number past the count", Geom(kSquare, {"0 0 1 2", "7 0 2 3"}), 1, 0},
      {"negative index", Geom(kSquare, {"0 0 1 2", "1 0 -2 3"}), 1, 1},
      {"material slot past the count",
       MaterialList("\t*MATERIAL 3 {\n\t\t*MATERIAL_NAME \"x\"\n\t}\n", 1) + Geom(kSquare, kSquareFaces), 2, 0},
      {"material reference past the list", one_material + Geom(kSquare, kSquareFaces, "*MATERIAL_REF 9\n"), 2, 0},
      {"count larger than the text", "*GEOMOBJECT {\n*MESH_NUMVERTEX 4000000000\n*MESH_NUMFACES 4000000000\n"
                                     "*MESH_FACE 0: A: 0 B: 1 C: 2\n}\n", 0, 0},
      {"count that is no number", "*GEOMOBJECT {\n*MESH_NUMVERTEX -3\n*MESH_NUMFACES x\n}\n", 0, 0},
      {"values missing before the closing brace",
       "*GEOMOBJECT {\n*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n*MESH_VERTEX 0\n}\n" + Geom(kSquare, kSquareFaces), 2, 0},
      {"no closing braces", Geom(kSquare, kSquareFaces).substr(0, Geom(kSquare, kSquareFaces).size() - 6), 2, 0},
      {"stray closing braces", "}\n}\n" + Geom(kSquare, kSquareFaces) + "}\n", 2, 0},
      {"brace inside a quoted name", "*GEOMOBJECT {\n*NODE_NAME \"a { b\"\n}\n" + Geom(kSquare, kSquareFaces), 2, 0},
      {"submaterials nested 2000 deep", deep + Geom(kSquare, kSquareFaces), 0, 0},
      {"UTF-16 text", utf16, 0, 0},
      {"material list given again after an object took its material",
       one_material + Geom(kSquare, kSquareFaces, "*MATERIAL_REF 0\n") + MaterialList("", 0) + one_material, 2, 0},
      {"block keyword without its block", "*GEOMOBJECT\n*MATERIAL_LIST\n" + Geom(kSquare, kSquareFaces), 2, 0},
      {"face without edge flags or smoothing",
       "*GEOMOBJECT {\n*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 0 0\n"
       "*MESH_VERTEX 2 0 1 0\n*MESH_FACE 0: A: 0 B: 1 C: 2 *MESH_MTLID 0\n}\n",
       1, 0},
      {"objects using a material of many submaterial slots", many_slots, 200, 0, 0, 100},
      {"a long material name copied by many submaterials", long_name, 0, 0, 1001},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p(c.text);
    // Beyond the case's own numbers, every input must keep names within kMaxAseNameLength,
    // submeshes within kMaxMeshVertices, and each index inside its submesh.
    EXPECT_EQ(p.Triangles(), c.triangles);
    EXPECT_EQ(p.reader.split_lists, c.split_lists);
    EXPECT_EQ(p.reader.skipped_faces, c.skipped);
    EXPECT_EQ(p.reader.cut_names, c.cut_names);
    std::vector<size_t> names;
    for (const _ase_material* m : p.reader.materials) CollectNames(m, names);
    for (size_t length : names) EXPECT_LE(length, kMaxAseNameLength);
    for (const auto& object : p.reader.objects) {
      for (const _ase_submesh& s : object->submeshes) {
        EXPECT_LE(s.vertices.size(), kMaxMeshVertices);
        for (uint16_t i : s.indices) EXPECT_LT(i, s.vertices.size());
      }
    }
  }
}

// Each triangle sits in its own cell, (i mod 200, i / 200), with corners offset by 0.5, so no two
// vertices share a position and none weld.
std::string SeparateTriangles(int count) {
  std::string text = "*GEOMOBJECT {\n*MESH {\n*MESH_NUMVERTEX " + std::to_string(3 * count) + "\n*MESH_NUMFACES " +
                     std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) {
    const float x = float(i % 200), y = float(i / 200);
    for (int k = 0; k < 3; ++k)
      text += "*MESH_VERTEX " + std::to_string(3 * i + k) + " " + std::to_string(x + (k == 1 ? 0.5f : 0.0f)) + " " +
              std::to_string(y + (k == 2 ? 0.5f : 0.0f)) + " 0\n";
  }
  for (int i = 0; i < count; ++i)
    text += "*MESH_FACE " + std::to_string(i) + ": A: " + std::to_string(3 * i) + " B: " + std::to_string(3 * i + 1) +
            " C: " + std::to_string(3 * i + 2) + "\n";
  return text + "}\n}\n";
}

TEST(AseReader, AMaterialGoesOnInAFurtherMeshAtTheIndexLimit) {
  // 22,000 faces of their own three corners: 66,000 vertices that never weld.
  const std::string text = SeparateTriangles(22000);
  Parsed p(text);
  ASSERT_EQ(p.reader.objects[0]->submeshes.size(), 2u);
  // 65535 is a multiple of 3, so the first mesh ends on a whole triangle, 21,845 of them, and
  // 66,000 − 65,535 = 465 vertices go on to the second.
  EXPECT_EQ(p.Sub(0, 0).vertices.size(), 65535u);
  EXPECT_EQ(p.Sub(0, 1).vertices.size(), 66000u - 65535u);
  EXPECT_EQ(p.Triangles(), 22000u);
  EXPECT_EQ(p.Sub(0, 0).material, p.Sub(0, 1).material);
}

class AseImport : public tamber_test::ModelImportTest {};

TEST_F(AseImport, ThreeCubesGreenGivesOneMeshPerMaterial) {
  const std::string model = Copy(std::string(kAssimpAse) + "ThreeCubesGreen.ASE", "ThreeCubesGreen.ASE");
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  const char* names[3] = {"\"02 - Default\"", "\"03 - Default\"", "\"01 - Default\""};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each cube gives 12 triangles, so 36 indices.
    EXPECT_EQ(pieces[i]->indices[0].count, 36u);
    // Imported material names are the data path plus the quoted name from the file.
    EXPECT_EQ(pieces[i]->material->name.text, Data(names[i]));
    // Flat cubes: each face keeps its four corners.
    EXPECT_EQ(pieces[i]->vertices.count, 24u);
  }
  // A second import of the same path gives 2.
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
}

TEST_F(AseImport, LargeObjectsBecomeSeveralMeshesOfOneMaterial) {
  const std::string model = Write("large.ase", SeparateTriangles(22000));
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0]->material, pieces[1]->material);
  // Together, the two meshes hold all 22,000 × 3 = 66,000 indices.
  EXPECT_EQ(pieces[0]->indices[0].count + pieces[1]->indices[0].count, 66000u);
  EXPECT_FALSE(log.Contains("!!!error")) << log.All();
}

TEST_F(AseImport, MaterialsFromTheFile) {
  const std::string materials =
      "\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"plain\"\n\t}\n"
      "\t*MATERIAL 1 {\n\t\t*MATERIAL_NAME two\n\t\t*MATERIAL_TWOSIDED\n"
      "\t\t*MAP_DIFFUSE {\n\t\t\t*BITMAP \"..\\..\\wall.png\"\n\t\t}\n\t}\n"
      "\t*MATERIAL 2 {\n\t\t*MATERIAL_NAME ../../escaped\n\t}\n";
  const std::string model = Write(
      "m.ase", MaterialList(materials, 3) + Geom(kSquare, kSquareFaces, "*MATERIAL_REF 0\n") +
                   Geom(kSquare, kSquareFaces, "*MATERIAL_REF 1\n") + Geom(kSquare, kSquareFaces, "*MATERIAL_REF 2\n") +
                   Geom(kSquare, kSquareFaces, "*MATERIAL_REF 5\n"));
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0]->material->name.text, Data("\"plain\""));
  EXPECT_EQ(pieces[0]->material->uints[0], 0u);
  // Plain has no diffuse map, so its color layer keeps the default texture.
  EXPECT_EQ(pieces[0]->material->layers[LAYER_COLOR]->texture, DefaultLayerTexture(LAYER_COLOR));
  EXPECT_EQ(pieces[1]->material->name.text, Data("two"));
  // uints[0] is 2 for the two-sided material and 0 for the plain one.
  EXPECT_EQ(pieces[1]->material->uints[0], 2u);
  EXPECT_EQ(pieces[2]->material->name.text, Data("../../escaped"));
  EXPECT_STREQ(pieces[3]->material->name.text, kDefaultMaterialName);
  // Material scripts land next to the model, and never outside the data root.
  EXPECT_TRUE(fs::exists(File("\"plain\"")));
  EXPECT_TRUE(fs::exists(File("two")));
  // The "../../escaped" name must not lead to a file two levels above the data root, or at its
  // top.
  EXPECT_FALSE(fs::exists(fs::path(tamber_test::DataRoot()).parent_path().parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists(fs::path(tamber_test::DataRoot()) / "escaped"));
  for (const _mesh_descriptor* d : pieces)
    for (const _mesh_vertex& v : d->vertices) EXPECT_NEAR(std::hypot(v.normal[0], v.normal[1], v.normal[2]), 1.0, 1e-5);
}

TEST_F(AseImport, UnreadableFilesImportNothing) {
  // An empty file is read, but makes no mesh.
  const std::string empty = Write("empty.ase", "");
  // ImportASE reports a readable file even when it holds nothing; the dispatch reports 0 for it,
  // and an absent file gives 0 from ImportASE.
  EXPECT_EQ(ImportASE(empty.c_str()), 1);
  EXPECT_EQ(ImportMeshFile(empty.c_str(), ""), 0);
  EXPECT_TRUE(ImportedPieces(empty).empty());
  EXPECT_EQ(ImportASE(Data("absent.ase").c_str()), 0);
  LogCapture log;
  // Face 1 uses index 9 and face 2 uses only 9s with 4 vertices, so 2 faces go and one line
  // reports them.
  const std::string broken = Write("broken.ase", Geom(kSquare, {"0 0 1 2", "1 0 2 9", "2 9 9 9"}));
  EXPECT_EQ(ImportMeshFile(broken.c_str(), ""), 1);
  EXPECT_EQ(log.Count("faces skipped"), 1u);
  EXPECT_TRUE(log.Contains("!warning: ase (" + broken + "): 2 faces skipped for indices outside their lists.\n"))
      << log.All();
}

// Triangles that assimp 5.2 ("assimp info -r") reads from each file; the UTF-16 copies of
// ThreeCubesGreen are no ASE text to this reader and import nothing.
TEST_F(AseImport, AssimpTestModelsGiveAssimpsTriangleCounts) {
  struct Expected {
    const char* file;
    uint32_t triangles;
  };
  const Expected table[] = {
      {"CameraRollAnim.ase", 12},
      {"CameraRollAnimWithChildObject.ase", 24},
      {"MotionCaptureROM.ase", 2016},
      {"RotatingCube.ASE", 12},
      {"TargetCameraAnim.ase", 12},
      {"ThreeCubesGreen.ASE", 36},
      {"ThreeCubesGreen_UTF16BE.ASE", 0},
      {"ThreeCubesGreen_UTF16LE.ASE", 0},
      {"anim.ASE", 24},
      {"anim2.ASE", 24},
      {"TestUVTransform/UVTransform_Normal.ASE", 32},
      {"TestUVTransform/UVTransform_ScaleUV1-2_OffsetUV0-0.9_Rotate-72_mirrorU.ase", 32},
      {"TestUVTransform/UVTransform_ScaleUV2x.ASE", 32},
      {"TestUVTransform/UVTransform_ScaleUV2x_Rotate45.ASE", 32},
  };
  ASSERT_TRUE(fs::exists(std::string(kAssimpAse) + "ThreeCubesGreen.ASE")) << "install assimp-testmodels";
  for (const Expected& e : table) {
    SCOPED_TRACE(e.file);
    const std::string model = Copy(kAssimpAse + std::string(e.file), e.file);
    LogCapture log;
    // The dispatch returns 0 for the files expected to give no triangles.
    EXPECT_EQ(ImportMeshFile(model.c_str(), ""), e.triangles ? 1 : 0);
    uint32_t triangles = 0;
    for (const _mesh_descriptor* d : ImportedPieces(model)) {
      triangles += d->indices[0].count / 3;
      // ASSERT stops checking this file at the first index outside its vertices.
      for (uint16_t i : d->indices[0]) ASSERT_LT(i, d->vertices.count);
    }
    EXPECT_EQ(triangles, e.triangles);
    EXPECT_FALSE(log.Contains("!!!error")) << log.All();
  }
}

}  // namespace
