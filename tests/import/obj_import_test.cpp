// OBJ and MTL reader: token rules, faces and their winding, index checks, groups and materials,
// the descriptors and materials ImportOBJ registers, and library and texture paths kept in
// the model's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "import/obj_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::TempDir;
using Triangle = std::array<int, 3>;

// The "v" lines of a text, read with the C library (exponents included), in engine axes.
std::vector<std::array<float, 3>> EnginePositions(const std::string& text) {
  std::vector<std::array<float, 3>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 1, "v") != 0 || line.size() < start + 2 ||
        (line[start + 1] != ' ' && line[start + 1] != '\t'))
      continue;
    const char* p = line.c_str() + start + 2;
    char* end;
    float c[3];
    for (float& value : c) {
      value = std::strtof(p, &end);
      p = end;
    }
    out.push_back({-c[0], c[2], c[1]});
  }
  return out;
}

// 1-based number of the file position the vertex came from; 0 when none.
int FileVertex(const _mesh_vertex& v, const std::vector<std::array<float, 3>>& positions) {
  for (size_t i = 0; i < positions.size(); ++i)
    if (std::fabs(v.position[0] - positions[i][0]) < 1e-6f && std::fabs(v.position[1] - positions[i][1]) < 1e-6f &&
        std::fabs(v.position[2] - positions[i][2]) < 1e-6f)
      return int(i + 1);
  return 0;
}

std::vector<Triangle> FileTriangles(const _vertex_welder& welder, const std::vector<std::array<float, 3>>& positions) {
  std::vector<Triangle> out;
  for (size_t i = 0; i + 2 < welder.indices16.size(); i += 3)
    out.push_back({FileVertex(welder.vertices[welder.indices16[i]], positions),
                   FileVertex(welder.vertices[welder.indices16[i + 1]], positions),
                   FileVertex(welder.vertices[welder.indices16[i + 2]], positions)});
  return out;
}

// A reader that parsed text from memory (no material library).
struct Parsed {
  _stream stream;
  _obj_reader reader;
  explicit Parsed(const std::string& text)
      : stream(static_cast<const void*>(text.data()), uint32_t(text.size())), reader(&stream) {
    reader.ParseText(stream.Text(), stream.size);
  }
  const _vertex_welder* Welder(size_t group, size_t material) const {
    if (group >= reader.groups.size() || material >= reader.groups[group]->materials.size()) return nullptr;
    return reader.groups[group]->materials[material].welders->welders.front().get();
  }
};

const char kTriangle[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const char kSquare[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
const char kPentagon[] = "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 1 3 0\nv -1 1 0\n";

struct FaceCase {
  const char* name;
  std::string text;
  std::vector<Triangle> triangles;  // of the first group's first mesh, in file vertex numbers
  uint32_t skipped;
};

TEST(ObjReader, FacesFromTheTable) {
  const FaceCase cases[] = {
      {"triangle", std::string(kTriangle) + "f 1 2 3\n", {{1, 2, 3}}, 0},
      {"quad", std::string(kSquare) + "f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}, 0},
      {"pentagon", std::string(kPentagon) + "f 1 2 3 4 5\n", {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}, 0},
      {"negative", std::string(kTriangle) + "f -3 -2 -1\n", {{1, 2, 3}}, 0},
      {"negative counts from the latest",
       std::string(kTriangle) + "f -3 -2 -1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf -3 -2 -1\n",
       {{1, 2, 3}, {4, 5, 6}},
       0},
      {"v/vt/vn", std::string(kTriangle) + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n", {{1, 2, 3}}, 0},
      {"v//vn", std::string(kTriangle) + "vn 0 0 1\nf 1//1 2//1 3//1\n", {{1, 2, 3}}, 0},
      {"v/vt", std::string(kTriangle) + "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n", {{1, 2, 3}}, 0},
      {"v/vt/ without normal", std::string(kTriangle) + "vt 0 0\nf 1/1/ 2/1/ 3/1/\n", {{1, 2, 3}}, 0},
      {"exponents", "v 0 0 0\nv 1e0 0 0\nv 0 1.0E+0 0\nv 2.5e-1 2.5e-1 1e2\nf 1 2 3\nf 1 3 4\n",
       {{1, 2, 3}, {1, 3, 4}}, 0},
      {"signs", "v +0 -0 0\nv +1. 0 0\nv 0 +1.0 0\nf +1 +2 +3\n", {{1, 2, 3}}, 0},
      {"no final line feed", std::string(kTriangle) + "f 1 2 3", {{1, 2, 3}}, 0},
      {"carriage returns", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", {{1, 2, 3}}, 0},
      {"comments", std::string(kTriangle) + "# v 9 9 9\nf 1 2 3 # f 3 2 1\n", {{1, 2, 3}}, 0},
      {"blanks and tabs", std::string("v\t0 0 0\n  v 1   0\t0\nv 0 1 0   \n") + "f\t1   2\t 3  \n", {{1, 2, 3}}, 0},
      {"unknown keywords",
       std::string(kTriangle) + "o thing\ns 1\nvp 0.5\nl 1 2\np 1\ncstype bezier\nfoo bar\nV 9 9 9\nF 3 2 1\nf 1 2 3\n",
       {{1, 2, 3}},
       0},
      {"index zero", std::string(kTriangle) + "f 0 1 2\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"index past the end", std::string(kTriangle) + "f 1 2 4\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"index before the start", std::string(kTriangle) + "f -4 1 2\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"index of a later vertex", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"texture index out of range", std::string(kTriangle) + "vt 0 0\nf 1/2 2/1 3/1\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"normal index out of range", std::string(kTriangle) + "vn 0 0 1\nf 1//1 2//2 3//1\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"huge index", std::string(kTriangle) + "f 1 2 99999999999999999999\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"not a number", std::string(kTriangle) + "f 1 2 x3\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"too many slashes", std::string(kTriangle) + "f 1/1/1/1 2 3\nf 1 2 3\n", {{1, 2, 3}}, 1},
      {"two corners", std::string(kTriangle) + "f 1 2\nf 1 2 3\n", {{1, 2, 3}}, 0},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed(c.text);
    const _vertex_welder* welder = parsed.Welder(0, 0);
    ASSERT_NE(welder, nullptr);
    EXPECT_EQ(FileTriangles(*welder, EnginePositions(c.text)), c.triangles);
    EXPECT_EQ(parsed.reader.skipped_faces, c.skipped);
    for (uint16_t index : welder->indices16) EXPECT_LT(index, welder->vertices.size());
  }
}

TEST(ObjReader, BrokenFilesGiveNoGeometry) {
  const char* const cases[] = {
      "",
      "\n\n\n",
      "f 1 2 3\n",
      "v 0 0 0\nf 1 1 1 1\n",
      "v\nv\nv\nf 1 2 3\n",  // three vertices at (1, 1, 1): one point
      "f\n",
      "vt\nvn\nv 1 2 3 4 5 6 7\n",
      "g\nusemtl\nmtllib\n",
      "\x00\x01\x02 f 1 2 3",
      "v 1e999 0 0\nv nan 0 0\nv inf 0 0\nf 1 2 3\n",  // each unreadable number takes the default 1
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Parsed parsed(text);
    for (const auto& group : parsed.reader.groups)
      for (const auto& entry : group->materials)
        for (size_t i = 0; i + 2 < entry.welders->Current().indices16.size(); i += 3) {
          // Whatever was kept is a proper triangle of the vertices read.
          EXPECT_LT(entry.welders->Current().indices16[i + 2], entry.welders->Current().vertices.size());
        }
  }
  const char with_nul[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\0b\nf 1 2 3\n";
  Parsed nul(std::string(with_nul, sizeof with_nul - 1));
  ASSERT_EQ(nul.reader.materials.size(), 1u);
  EXPECT_STREQ(nul.reader.materials[0].name.text, "a");
}

TEST(ObjReader, PositionsTexturesAndNormalsTurnToEngineAxes) {
  Parsed parsed(
      "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.25 0.75\nvn 0 0 2\nf 1/1/1 2/1/1 3/1/1\n"
      "v 1 2\nvt 0.5\nf 4 2 3\nv 1e-3 2.5E2 -3e+1");
  const _vertex_welder* welder = parsed.Welder(0, 0);
  ASSERT_NE(welder, nullptr);
  ASSERT_GE(welder->vertices.size(), 3u);
  const _mesh_vertex& v = welder->vertices[0];
  EXPECT_EQ(std::vector<float>(v.position, v.position + 4), (std::vector<float>{-1, 3, 2, 1}));
  EXPECT_EQ(std::vector<float>(v.uv0, v.uv0 + 2), (std::vector<float>{0.25f, 0.25f}));
  EXPECT_EQ(std::vector<float>(v.uv1, v.uv1 + 2), (std::vector<float>{0.25f, 0.25f}));
  // Normals are stored unit length.
  EXPECT_EQ(std::vector<float>(v.normal, v.normal + 4), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(std::vector<float>(v.tangent, v.tangent + 4), (std::vector<float>{0, 0, 0, 0}));
  // A missing z is 1; a face without texture indices takes the position as coordinates.
  const _mesh_vertex& fourth = welder->vertices[3];
  EXPECT_EQ(std::vector<float>(fourth.position, fourth.position + 3), (std::vector<float>{-1, 1, 2}));
  EXPECT_EQ(std::vector<float>(fourth.uv0, fourth.uv0 + 2), (std::vector<float>{-1, 1}));
  EXPECT_EQ(std::vector<float>(fourth.uv1, fourth.uv1 + 2), (std::vector<float>{2, 1}));

  // The last line (no line feed, exponents) reads whole: a face using it sees its position.
  Parsed tail("v 1e-3 2.5E2 -3e+1\nv 0 0 0\nv 0 0 1\nf 1 2 3\n");
  const _vertex_welder* w = tail.Welder(0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->vertices[0].position[0], -0.001f);
  EXPECT_FLOAT_EQ(w->vertices[0].position[1], -30.0f);
  EXPECT_FLOAT_EQ(w->vertices[0].position[2], 250.0f);
}

TEST(ObjReader, GroupsAndMaterialsSplitTheMeshes) {
  Parsed parsed(std::string(kSquare) +
                "f 1 2 3\n"                      // no group yet: "default"
                "g part-1.a rest\nf 1 3 4\n"     // both groups, one material ""
                "usemtl mat-1.0 x\nf 1 2 4\n"    // both groups, second material
                "g rest rest\nf 2 3 4\n"         // a repeated name counts once
                "g part-1.a\nusemtl mat-1.0 x\nf 1 2 3\n");
  const _obj_reader& r = parsed.reader;
  ASSERT_EQ(r.groups.size(), 3u);
  EXPECT_STREQ(r.groups[0]->name.text, "default");
  EXPECT_STREQ(r.groups[1]->name.text, "part-1.a");
  EXPECT_STREQ(r.groups[2]->name.text, "rest");
  ASSERT_EQ(r.materials.size(), 1u);
  EXPECT_STREQ(r.materials[0].name.text, "mat-1.0 x");

  auto triangles = [&](size_t g, size_t m) { return parsed.Welder(g, m)->indices16.size() / 3; };
  ASSERT_EQ(r.groups[0]->materials.size(), 1u);
  EXPECT_EQ(triangles(0, 0), 1u);
  ASSERT_EQ(r.groups[1]->materials.size(), 2u);
  EXPECT_STREQ(r.groups[1]->materials[0].material_name.text, "");
  EXPECT_STREQ(r.groups[1]->materials[1].material_name.text, "mat-1.0 x");
  EXPECT_EQ(triangles(1, 0), 1u);
  EXPECT_EQ(triangles(1, 1), 2u);  // the repeated group collects into the same mesh
  ASSERT_EQ(r.groups[2]->materials.size(), 2u);
  EXPECT_EQ(triangles(2, 0), 1u);
  EXPECT_EQ(triangles(2, 1), 2u);
}

// A face finds the entry of its group's current material by name: with thousands of
// materials in the group, each face still looks at one entry.
TEST(ObjReader, AFaceFindsItsMaterialEntryWithoutWalkingTheOthers) {
  std::string text = kTriangle;
  for (int m = 0; m < 2000; ++m) text += "usemtl m" + std::to_string(m) + "\nf 1 2 3\n";
  for (int f = 0; f < 1000; ++f) text += "f 1 2 3\n";
  Parsed parsed(text);
  const _obj_reader& r = parsed.reader;
  ASSERT_EQ(r.groups.size(), 1u);
  ASSERT_EQ(r.groups[0]->materials.size(), 2000u);
  EXPECT_EQ(r.entries_visited, 3000u);
  EXPECT_EQ(parsed.Welder(0, 1999)->indices16.size(), 3u * 1001u);
}

TEST(ObjReader, CornersWithoutNormalsWeldOnPositionAndTexture) {
  // A square of two triangles shares two corners.
  Parsed plain(std::string(kSquare) + "f 1 2 3 4\n");
  EXPECT_EQ(plain.Welder(0, 0)->vertices.size(), 4u);
  // The same with texture coordinates that differ at a shared corner: a seam keeps both.
  Parsed seam(std::string(kSquare) + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\nf 1/1 2/2 3/3\nf 1/5 3/3 4/4\n");
  EXPECT_EQ(seam.Welder(0, 0)->vertices.size(), 5u);
  // Corners with different normals stay apart.
  Parsed creased(std::string(kSquare) + "vn 0 0 1\nvn 0 1 0\nf 1//1 2//1 3//1\nf 1//2 3//2 4//2\n");
  EXPECT_EQ(creased.Welder(0, 0)->vertices.size(), 6u);
}

TEST(ObjReader, MaterialLibraryKeys) {
  Parsed parsed("usemtl skin\nusemtl bone-2.b\nusemtl unlisted\n");
  parsed.reader.folder = "data://models/m/";
  const std::string mtl =
      "# comment\n"
      "newmtl skin\n"
      "Kd 1 0 0\n"
      "map_Kd textures/..\\skin-1.png\n"
      "map_bump ../../../etc/bump.png\n"
      "two_sided\n"
      "newmtl not_used\n"
      "map_Kd other.png\n"
      "two_sided\n"
      "newmtl bone-2.b\n"
      "map_Kd -s 1 1 1 -bm 0.5 C:\\art\\bone tex.jpg\n"
      "bump sub/dir/bone_n.png\r\n"
      "map_Kd ..\n";
  parsed.reader.ParseMaterialText(mtl.data(), mtl.size());
  const _obj_reader::_material_entry* skin = parsed.reader.FindMaterial("skin");
  ASSERT_TRUE(skin && skin->material);
  EXPECT_STREQ(skin->material->name.text, "skin");
  EXPECT_STREQ(skin->material->diffuse_map.text, "data://models/m/skin-1.png");
  EXPECT_STREQ(skin->material->bump_map.text, "data://models/m/bump.png");
  EXPECT_EQ(skin->material->two_sided, 1);
  const _obj_reader::_material_entry* bone = parsed.reader.FindMaterial("bone-2.b");
  ASSERT_TRUE(bone && bone->material);
  // Options before the file are passed over; a ".." name sets nothing.
  EXPECT_STREQ(bone->material->diffuse_map.text, "data://models/m/tex.jpg");
  EXPECT_STREQ(bone->material->bump_map.text, "data://models/m/bone_n.png");
  EXPECT_EQ(bone->material->two_sided, 0);
  EXPECT_EQ(parsed.reader.FindMaterial("not_used"), nullptr);
  const _obj_reader::_material_entry* unlisted = parsed.reader.FindMaterial("unlisted");
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(unlisted->material, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ImportOBJ: descriptors and materials in the registry.

class ObjImport : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
  }
  void TearDown() override {
    // Everything named under the temporary folder goes: descriptors first, then materials.
    const std::string prefix = "file://" + dir.Path();
    for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
      std::vector<_class*> doomed;
      for (const auto& [id, object] : class_registry)
        if (object->type == type && std::string(object->name.text).rfind(prefix, 0) == 0) doomed.push_back(object);
      for (_class* object : doomed) delete object;
    }
  }
  std::string Path(const std::string& relative) const { return "file://" + dir.Path() + relative; }
  _mesh_descriptor* Piece(const std::string& file, int32_t i) const {
    _class* c = FindIndexedClass(Path(file).c_str(), i);
    return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
  }
  void CopyTexture(const std::string& name) const {
    std::filesystem::copy_file(tamber_test::SourceDir() + "/gamedata/objs/gomba1/gomba1_cap.png", dir.Path() + name);
  }
  TempDir dir;
};

TEST_F(ObjImport, OneDescriptorPerGroupAndMaterialWithMaterials) {
  CopyTexture("skin.png");
  dir.Write("m.mtl", "newmtl skin\nmap_Kd skin.png\ntwo_sided\nnewmtl plain\n");
  dir.Write("m.obj", std::string("mtllib m.mtl\n") + kSquare +
                         "g head\nusemtl skin\nf 1 2 3\nusemtl missing\nf 1 3 4\ng body\nusemtl skin\nf 1 2 4\n"
                         "usemtl plain\nf 2 3 4\n");
  LogCapture log;
  ASSERT_EQ(ImportOBJ(Path("m.obj").c_str()), 1);
  std::vector<_mesh_descriptor*> pieces;
  for (int32_t i = 0; Piece("m.obj", i); ++i) pieces.push_back(Piece("m.obj", i));
  ASSERT_EQ(pieces.size(), 4u);
  const std::string folder = "file://" + dir.Path();
  EXPECT_EQ(pieces[0]->info.text, Path("m.obj") + "head");
  EXPECT_EQ(pieces[2]->info.text, Path("m.obj") + "body");
  EXPECT_EQ(pieces[0]->material->name.text, folder + "skin");
  EXPECT_STREQ(pieces[1]->material->name.text, kDefaultMaterialName);
  EXPECT_EQ(pieces[2]->material, pieces[0]->material);
  EXPECT_EQ(pieces[3]->material->name.text, folder + "plain");
  _gmaterial2* skin = pieces[0]->material;
  EXPECT_EQ(skin->uints[0], 2u);
  EXPECT_EQ(pieces[3]->material->uints[0], 0u);
  EXPECT_EQ(skin->layers[LAYER_COLOR]->file_name.text, folder + "skin.png");
  // Without a bump map the normal layer is derived from the diffuse map.
  EXPECT_EQ(skin->layers[LAYER_NORMAL]->file_name.text, folder + "skin_nrm.png");
  EXPECT_TRUE(dir.Exists("skin_nrm.png"));
  EXPECT_FALSE(log.Contains("mtl file"));
}

TEST_F(ObjImport, MissingNormalsAreGeneratedAlongTheFaces) {
  // Counter-clockwise seen from +z in the file; +z becomes +y in the engine.
  dir.Write("n.obj", std::string(kSquare) + "v 0 0 1\nvn 1 0 0\nf 1 2 3 4\nf 1//1 2//1 5//1\n");
  LogCapture log;
  ASSERT_EQ(ImportOBJ(Path("n.obj").c_str()), 1);
  EXPECT_EQ(log.Count("!warning: mtl file cannot be opened."), 1u);
  _mesh_descriptor* d = Piece("n.obj", 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->material->name.text, kDefaultMaterialName);
  ASSERT_EQ(d->indices[0].count, 9u);
  for (uint32_t t = 0; t < 6; t += 3) {
    for (int k = 0; k < 3; ++k) {
      const _mesh_vertex& v = d->vertices[d->indices[0][t + k]];
      EXPECT_NEAR(v.normal[0], 0.0f, 1e-6f);
      EXPECT_NEAR(v.normal[1], 1.0f, 1e-6f);
      EXPECT_NEAR(v.normal[2], 0.0f, 1e-6f);
      EXPECT_NEAR(std::hypot(v.tangent[0], v.tangent[1], v.tangent[2]), 1.0f, 1e-4f);
    }
  }
  // The file's own normal (x) is kept, turned to -x.
  const _mesh_vertex& given = d->vertices[d->indices[0][8]];
  EXPECT_FLOAT_EQ(given.normal[0], -1.0f);
  EXPECT_EQ(d->vertices.count, 4u + 3u);
}

TEST_F(ObjImport, SkippedFacesAreLogged) {
  dir.Write("bad.obj", std::string(kTriangle) + "f 1 2 3\nf 1 2 7\nf 0 1 2\n");
  LogCapture log;
  ASSERT_EQ(ImportOBJ(Path("bad.obj").c_str()), 1);
  EXPECT_TRUE(log.Contains("!warning: obj (" + Path("bad.obj") +
                           "): 2 faces skipped for corner indices outside the lists (first on line 5).\n"))
      << log.All();
  ASSERT_NE(Piece("bad.obj", 0), nullptr);
  EXPECT_EQ(Piece("bad.obj", 0)->indices[0].count, 3u);
}

// A face goes to the first group of its "g" line, and to the others while the corners they
// add stay within one per byte of the file, a copy that opens a mesh of its own counting that
// mesh as many corners; the copies left out are counted in one line.
TEST_F(ObjImport, FacesInManyGroupsAddAtMostACornerPerByte) {
  auto groups = [](int count) {
    std::string line = "g";
    for (int i = 0; i < count; ++i) line += " g" + std::to_string(i);
    return line + "\n";
  };
  auto faces = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "f 1 2 3\n";
    return lines;
  };
  // Materials of one face each, in turn.
  auto materials = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    return lines;
  };
  struct Case {
    const char* name;
    std::string text;
    uint64_t groups, faces;
    bool own_materials;  // each face of a material of its own: each copy opens a mesh
  } cases[] = {
      {"two faces in two groups", std::string(kSquare) + groups(2) + faces(2), 2, 2, false},
      {"three hundred faces in three hundred groups", std::string(kSquare) + groups(300) + faces(300), 300, 300,
       false},
      {"then a face in one group", std::string(kSquare) + groups(300) + faces(300) + "g last\nf 1 2 4\n", 300, 300,
       false},
      {"two hundred materials in fifty groups", std::string(kSquare) + groups(50) + materials(200), 50, 200, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "g" + std::to_string(n++) + ".obj";
    dir.Write(file, c.text);
    LogCapture log;
    ASSERT_EQ(ImportOBJ(Path(file).c_str()), 1);
    // A copy costs its corners, and one that opens a mesh (a group's first face of a material)
    // the mesh's corners as well; a face's copies stop at the first that does not fit.
    uint64_t spent = 0, copies = 0;
    std::vector<uint8_t> opened(c.groups, 0);
    for (uint64_t f = 0; f < c.faces; ++f) {
      for (uint64_t g = 1; g < c.groups; ++g) {
        const bool opens = c.own_materials || !opened[g];
        const uint64_t cost = 3 + (opens ? _obj_reader::kFurtherMeshCorners : 0);
        if (spent + cost > c.text.size()) break;
        spent += cost;
        opened[g] = 1;
        ++copies;
      }
    }
    const uint64_t left_out = c.faces * (c.groups - 1) - copies;
    uint64_t triangles = 0;
    for (int32_t i = 0; _mesh_descriptor* d = Piece(file, i); ++i) triangles += d->indices[0].count / 3;
    const bool last = c.text.find("g last") != std::string::npos;
    EXPECT_EQ(triangles, c.faces + copies + (last ? 1 : 0));
    ASSERT_NE(Piece(file, 0), nullptr);
    // Every face in its first group.
    if (!c.own_materials) {
      EXPECT_EQ(Piece(file, 0)->indices[0].count, 3 * c.faces);
    }
    EXPECT_EQ(log.Count("!warning: obj (" + Path(file) + "): " + std::to_string(left_out) +
                        " copies of faces into further groups left out"),
              left_out ? 1u : 0u)
        << log.All();
  }
}

TEST_F(ObjImport, UnreadableFileCreatesNothing) {
  const size_t objects = class_registry.size();
  EXPECT_EQ(ImportOBJ(Path("absent.obj").c_str()), 0);
  std::filesystem::create_directory(dir.Path() + "folder.obj");
  EXPECT_EQ(ImportOBJ(Path("folder.obj").c_str()), 0);
  EXPECT_EQ(ImportOBJ(""), 0);
  EXPECT_EQ(class_registry.size(), objects);
}

TEST_F(ObjImport, MaterialLibraryStaysInTheModelFolder) {
  dir.Write("outside.mtl", "newmtl m\n");
  dir.Write("sub/inside.mtl", "newmtl m\n");
  dir.Write("inside2.mtl", "newmtl m\n");
  struct Case {
    const char* library;
    bool loaded;
  } cases[] = {
      {"sub/inside.mtl", true},    {".\\inside2.mtl", true},       {"./sub/inside.mtl", true},
      {"../outside.mtl", false},   {"sub/../../outside.mtl", false}, {"..\\outside.mtl", false},
      {"/etc/passwd", false},      {"file:///etc/passwd", false},  {"data://x.mtl", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string file = "model/l" + std::to_string(n++) + ".obj";
    dir.Write(file, std::string("mtllib ") + c.library + "\n" + kTriangle + "usemtl m\nf 1 2 3\n");
    // The model sits one folder down, so "../outside.mtl" would be a real file.
    dir.Write("model/sub/inside.mtl", "newmtl m\n");
    dir.Write("model/inside2.mtl", "newmtl m\n");
    LogCapture log;
    ASSERT_EQ(ImportOBJ(Path(file).c_str()), 1);
    _mesh_descriptor* d = Piece(file, 0);
    ASSERT_NE(d, nullptr);
    if (c.loaded) {
      EXPECT_EQ(d->material->name.text, "file://" + dir.Path() + "model/m");
      EXPECT_FALSE(log.Contains("mtl file")) << log.All();
    } else {
      EXPECT_STREQ(d->material->name.text, kDefaultMaterialName);
      EXPECT_TRUE(log.Contains(std::string("!warning: mtl file ") + c.library +
                               " refused: outside the model's folder.\n"))
          << log.All();
    }
  }
}

}  // namespace
