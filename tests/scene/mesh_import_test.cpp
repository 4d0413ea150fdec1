// Import dispatch: the raw mesh cache (and an edited model), the importer by extension, merging
// per material, raw mesh and material script files, "sentry" subdivision, the default scene's
// model, real OBJ files from the assimp test models, the descriptor passes (weld, subdivide,
// border directions, box-mapped rooms, patches) and ImportMesh.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/planes.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_utilities.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

_mesh_descriptor* Descriptor(const std::string& name) {
  _class* c = FindClassByName(name.c_str());
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

_mesh_descriptor* Piece(const std::string& file, int32_t i) { return Descriptor(file + "#" + std::to_string(i)); }

uint32_t PieceCount(const std::string& file) {
  uint32_t n = 0;
  while (Piece(file, int32_t(n))) ++n;
  return n;
}

// Unregisters the pieces of a model, as if the program started again (files stay).
void Forget(const std::string& file) {
  for (int32_t i = 0; _mesh_descriptor* d = Piece(file, i); ++i) {
    d->ReplaceMaterial(nullptr);
    delete d;
  }
}

_vec3 P(const _mesh_vertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

_vec3 FaceNormal(const _mesh_descriptor& d, uint32_t t) {
  _vec3 e1, e2, n;
  SubVec3(e1, P(d.vertices[d.indices[0][t + 1]]), P(d.vertices[d.indices[0][t]]));
  SubVec3(e2, P(d.vertices[d.indices[0][t + 2]]), P(d.vertices[d.indices[0][t]]));
  CrossVec3(n, e1, e2);
  return n;
}

float Area(const _mesh_descriptor& d) {
  float sum = 0.0f;
  for (uint32_t t = 0; t + 2 < d.indices[0].count; t += 3) {
    const _vec3 n = FaceNormal(d, t);
    sum += 0.5f * std::sqrt(Dot(n, n));
  }
  return sum;
}

// Every index addresses a vertex and every vertex normal is unit length.
void ExpectSound(const _mesh_descriptor& d) {
  SCOPED_TRACE(d.name.text);
  EXPECT_LE(d.vertices.count, kMaxMeshVertices);
  EXPECT_EQ(d.indices[0].count % 3, 0u);
  for (uint16_t index : d.indices[0]) ASSERT_LT(index, d.vertices.count);
  for (const _mesh_vertex& v : d.vertices)
    ASSERT_NEAR(std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]), 1.0,
                1e-3);
}

_mesh_vertex V(float x, float y, float z) {
  _mesh_vertex v;
  std::memset(&v, 0, sizeof v);
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.position[3] = 1.0f;
  v.normal[2] = 1.0f;
  v.tangent[0] = 1.0f;
  return v;
}

void Fill(_mesh_descriptor& d, const std::vector<_mesh_vertex>& vertices, const std::vector<uint16_t>& indices) {
  d.vertices.Resize(uint32_t(vertices.size()));
  std::memcpy(static_cast<void*>(d.vertices.data), vertices.data(), vertices.size() * sizeof(_mesh_vertex));
  d.indices[0].Resize(uint32_t(indices.size()));
  if (!indices.empty()) std::memcpy(d.indices[0].data, indices.data(), indices.size() * 2);
}

const char kSquare[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// Each test works in its own folder of the data root and leaves nothing registered there.
class MeshImport : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    folder_ = std::string("imp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(DataRoot() + folder_);
    fs::create_directories(DataRoot() + folder_);
  }
  void TearDown() override {
    const std::string prefix = "data://" + folder_ + "/";
    for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
      std::vector<_class*> doomed;
      for (const auto& [id, object] : class_registry)
        if (object->type == type && std::string(object->name.text).rfind(prefix, 0) == 0) doomed.push_back(object);
      for (_class* object : doomed) delete object;
    }
    fs::remove_all(DataRoot() + folder_);
  }
  std::string Data(const std::string& relative) const { return "data://" + folder_ + "/" + relative; }
  std::string File(const std::string& relative) const { return DataRoot() + folder_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(File(relative)).parent_path());
    std::ofstream(File(relative), std::ios::binary) << text;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(File(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Two materials, each on one square.
  void WriteTwoMaterialModel(const std::string& name) const {
    Write("two.mtl", "newmtl a\nnewmtl b\n");
    Write(name, std::string("mtllib two.mtl\n") + kSquare + "v 0 0 1\nusemtl a\nf 1 2 3 4\nusemtl b\nf 1 2 5\n");
  }
  std::string folder_;
};

TEST_F(MeshImport, SecondImportReadsTheRawMeshFiles) {
  WriteTwoMaterialModel("x.obj");
  const std::string x = Data("x.obj");
  ASSERT_EQ(ImportMeshFile(x.c_str(), ""), 1);
  ASSERT_EQ(PieceCount(x), 2u);
  EXPECT_TRUE(fs::exists(File("x.obj#0")));
  EXPECT_TRUE(fs::exists(File("x.obj#1")));
  EXPECT_EQ(Read("a").rfind("--begin gmaterial", 0), 0u);
  EXPECT_EQ(Read("b").rfind("--begin gmaterial", 0), 0u);
  const uint32_t counts[2] = {Piece(x, 0)->vertices.count, Piece(x, 1)->vertices.count};

  // Registered: nothing is read at all.
  fs::remove(File("x.obj"));
  const _mesh_descriptor* first = Piece(x, 0);
  EXPECT_EQ(ImportMeshFile(x.c_str(), ""), 2);
  EXPECT_EQ(Piece(x, 0), first);

  // A new run with only the raw mesh files: both come back with their materials.
  Forget(x);
  ASSERT_EQ(PieceCount(x), 0u);
  EXPECT_EQ(ImportMeshFile(x.c_str(), ""), 2);
  ASSERT_EQ(PieceCount(x), 2u);
  EXPECT_EQ(Piece(x, 0)->vertices.count, counts[0]);
  EXPECT_EQ(Piece(x, 1)->vertices.count, counts[1]);
  EXPECT_EQ(Piece(x, 0)->material->name.text, Data("a"));
  EXPECT_EQ(Piece(x, 1)->material->name.text, Data("b"));
}

TEST_F(MeshImport, AnEditedModelIsImportedAgain) {
  WriteTwoMaterialModel("e.obj");
  const std::string e = Data("e.obj");
  ASSERT_EQ(ImportMeshFile(e.c_str(), ""), 1);
  ASSERT_EQ(PieceCount(e), 2u);
  Forget(e);
  // The model now has one material; its file is newer than the raw mesh files.
  Write("e.obj", std::string(kSquare) + "f 1 2 3 4\n");
  fs::last_write_time(File("e.obj"), fs::last_write_time(File("e.obj#1")) + std::chrono::seconds(5));
  LogCapture log;
  EXPECT_EQ(ImportMeshFile(e.c_str(), ""), 1);
  EXPECT_TRUE(log.Contains("!info: " + e + " is newer than its raw mesh files, imported again.\n")) << log.All();
  EXPECT_EQ(PieceCount(e), 1u);
  EXPECT_STREQ(Piece(e, 0)->material->name.text, kDefaultMaterialName);
  // The next run reads the new raw mesh file and not the old second one.
  fs::last_write_time(File("e.obj#0"), fs::last_write_time(File("e.obj")) + std::chrono::seconds(5));
  Forget(e);
  EXPECT_EQ(ImportMeshFile(e.c_str(), ""), 2);
  EXPECT_EQ(PieceCount(e), 1u);
}

TEST_F(MeshImport, ImporterChosenByExtension) {
  const std::string obj = std::string(kSquare) + "f 1 2 3 4\n";
  Write("upper/X.OBJ", obj);
  Write("x.md5mesh", obj);
  Write("x.txt", obj);
  Write("obj", obj);
  Write("dotted.obj/model", obj);
  LogCapture log;
  EXPECT_EQ(ImportMeshFile(Data("upper/X.OBJ").c_str(), ""), 1);
  EXPECT_EQ(PieceCount(Data("upper/X.OBJ")), 1u);
  for (const char* name : {"x.md5mesh", "x.txt", "obj", "dotted.obj/model", "absent.obj"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ImportMeshFile(Data(name).c_str(), ""), 0);
    EXPECT_EQ(PieceCount(Data(name)), 0u);
  }
  EXPECT_EQ(ImportMeshFile("", ""), 0);
  EXPECT_EQ(ImportMeshFile(nullptr, nullptr), 0);
  uint32_t count = 0;
  const _mesh_import_format* formats = MeshImportFormats(count);
  std::set<std::string> extensions;
  for (uint32_t i = 0; i < count; ++i) extensions.insert(formats[i].extension);
  EXPECT_EQ(extensions, (std::set<std::string>{".obj", ".ase", ".md3", ".3ds", ".md5mesh", ".md5anim", ".glm", ".fbx", ".raw"}));
}

TEST_F(MeshImport, RawFileExtensionReadsARawMesh) {
  auto* d = new _mesh_descriptor("raw_source", GetDefaultMaterial());
  Fill(*d, {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {0, 1, 2});
  _stream out(Data("m.raw").c_str(), IO_WRITE);
  ASSERT_TRUE(d->WriteRawMesh(&out));
  out.CloseFile();
  delete d;
  EXPECT_EQ(ImportMeshFile(Data("m.raw").c_str(), ""), 1);
  _mesh_descriptor* read = Descriptor("raw_source");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->vertices.count, 3u);
  delete read;
}

TEST_F(MeshImport, PiecesMergePerMaterialInFirstUseOrder) {
  Write("m.mtl", "newmtl one\nnewmtl two\n");
  Write("m.obj", std::string("mtllib m.mtl\n") + kSquare +
                     "v 5 0 0\nv 6 0 0\nv 6 1 0\n"
                     "g a\nusemtl one\nf 1 2 3 4\n"
                     "g b\nusemtl two\nf 1 2 3\n"
                     "g c\nusemtl one\nf 5 6 7\n");
  const std::string m = Data("m.obj");
  ASSERT_EQ(ImportMeshFile(m.c_str(), ""), 1);
  ASSERT_EQ(PieceCount(m), 2u);
  const _mesh_descriptor* one = Piece(m, 0);
  const _mesh_descriptor* two = Piece(m, 1);
  EXPECT_EQ(one->material->name.text, Data("one"));
  EXPECT_EQ(two->material->name.text, Data("two"));
  EXPECT_EQ(one->vertices.count, 4u + 3u);
  EXPECT_EQ(one->indices[0].count, 9u);
  EXPECT_EQ(two->vertices.count, 3u);
  EXPECT_EQ(one->optimised, 1);
  EXPECT_NE(one->vertex_buffer, 0u);
  ExpectSound(*one);
  ExpectSound(*two);
  EXPECT_FALSE(fs::exists(File("m.obj#2")));
}

// Pieces whose names share a 32-bit id (file names found by trying): each piece is merged
// once, and the merged mesh is all that stays registered under the file.
TEST_F(MeshImport, PiecesWhoseNamesShareAnIdAllMerge) {
  struct Case {
    const char* file;
    int pieces, first, second;
  } cases[] = {{"c1425462.obj", 21, 11, 20}, {"c1643507.obj", 32, 20, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string m = Data(c.file);
    ASSERT_EQ(HashId((m + "#" + std::to_string(c.first)).c_str()),
              HashId((m + "#" + std::to_string(c.second)).c_str()));
    std::string obj = kSquare;
    for (int g = 0; g < c.pieces; ++g) obj += "g p" + std::to_string(g) + "\nf 1 2 3\n";
    Write(c.file, obj);
    LogCapture log;
    ASSERT_EQ(ImportMeshFile(m.c_str(), ""), 1);
    EXPECT_FALSE(log.Contains("taken")) << log.All();
    ASSERT_EQ(PieceCount(m), 1u);
    EXPECT_EQ(Piece(m, 0)->indices[0].count, 3u * uint32_t(c.pieces));
    size_t under_file = 0;
    for (const auto& [id, object] : class_registry) under_file += std::string(object->name.text).rfind(m, 0) == 0;
    EXPECT_EQ(under_file, 1u);
  }
}

TEST_F(MeshImport, AMaterialPastTheLimitGoesOnInTheNextMesh) {
  // Two groups of one material with 182 x 182 vertices each cannot share 16-bit indices.
  std::string obj;
  const int n = 182;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  std::string faces;
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const int i = y * n + x + 1;
      faces += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + n + 1) + " " +
               std::to_string(i + n) + "\n";
    }
  Write("big.obj", obj + "g first\n" + faces + "g second\n" + faces);
  LogCapture log;
  const std::string big = Data("big.obj");
  ASSERT_EQ(ImportMeshFile(big.c_str(), ""), 1);
  EXPECT_FALSE(log.Contains("merge failed")) << log.All();
  ASSERT_EQ(PieceCount(big), 2u);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Piece(big, i)->vertices.count, uint32_t(n * n));
    EXPECT_EQ(Piece(big, i)->indices[0].count, uint32_t(6 * (n - 1) * (n - 1)));
    EXPECT_EQ(Piece(big, i)->material, Piece(big, 0)->material);
    ExpectSound(*Piece(big, i));
  }
}

TEST_F(MeshImport, MaterialScriptsOnlyForDataPathsThatStayInside) {
  Write("s.mtl", "newmtl s.obj\nnewmtl ../escape\nnewmtl fine\n");
  Write("s.obj", std::string("mtllib s.mtl\n") + kSquare +
                     "usemtl s.obj\nf 1 2 3\nusemtl ../escape\nf 1 3 4\nusemtl fine\nf 1 2 4\nusemtl none\nf 2 3 4\n");
  const std::string before = Read("s.obj");
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(Data("s.obj").c_str(), ""), 1);
  EXPECT_EQ(PieceCount(Data("s.obj")), 4u);
  // A material named like the model does not overwrite it.
  EXPECT_EQ(Read("s.obj"), before);
  EXPECT_TRUE(log.Contains("!warning: material script " + Data("s.obj") + " would replace another file, not written.\n"))
      << log.All();
  EXPECT_TRUE(log.Contains("!warning: material script " + Data("../escape") + " refused: leaves its data root.\n"));
  EXPECT_FALSE(fs::exists(DataRoot() + "escape"));
  EXPECT_EQ(Read("fine").rfind("--begin gmaterial \"" + Data("fine") + "\"\n", 0), 0u);
  // The default material has no data path and no file.
  EXPECT_FALSE(fs::exists(File(kDefaultMaterialName)));
  EXPECT_FALSE(fs::exists(DataRoot() + kDefaultMaterialName));
  EXPECT_FALSE(log.Contains("cant save material")) << log.All();
}

TEST_F(MeshImport, SentryModelsAreSubdivided) {
  const std::string quad = "v -2 0 -2\nv 2 0 -2\nv 2 0 2\nv -2 0 2\nf 1 2 3 4\n";
  Write("plain.obj", quad);
  Write("sentry_gun.obj", quad);
  ASSERT_EQ(ImportMeshFile(Data("plain.obj").c_str(), ""), 1);
  ASSERT_EQ(ImportMeshFile(Data("sentry_gun.obj").c_str(), ""), 1);
  const _mesh_descriptor* plain = Piece(Data("plain.obj"), 0);
  const _mesh_descriptor* sentry = Piece(Data("sentry_gun.obj"), 0);
  ASSERT_TRUE(plain && sentry);
  EXPECT_EQ(plain->vertices.count, 4u);
  // 4 / 0.4 = 10 steps: 11 x 11 grid points.
  EXPECT_EQ(sentry->vertices.count, 121u);
  EXPECT_NEAR(Area(*sentry), 16.0f, 1e-3f);
  for (uint32_t t = 0; t < sentry->indices[0].count; t += 3) ASSERT_LT(FaceNormal(*sentry, t).z, 0.0f);
  // The quad faces -y in the file, so -z in the engine's axes, as the plain import does.
  EXPECT_LT(FaceNormal(*plain, 0).z, 0.0f);
  ExpectSound(*sentry);
  // The raw mesh file holds the subdivided mesh.
  Forget(Data("sentry_gun.obj"));
  ASSERT_EQ(ImportMeshFile(Data("sentry_gun.obj").c_str(), ""), 2);
  EXPECT_EQ(Piece(Data("sentry_gun.obj"), 0)->vertices.count, 121u);
}

// ---------------------------------------------------------------------------------------------
// The default scene's model.

TEST_F(MeshImport, GombaGivesThirteenOutwardMeshes) {
  const char* const parts[] = {"cap",    "spots", "gills", "body", "eyes", "pupils", "brows",
                               "mouth",  "cheeks", "hands", "feet", "base", "sprout"};
  const std::string gomba = "data://objs/gomba1/gomba1.obj";
  // A copy of a played-in gamedata/ may hold raw mesh files: start from the model itself.
  for (const auto& entry : fs::directory_iterator(DataRoot() + "objs/gomba1"))
    if (entry.path().filename().string().find('#') != std::string::npos) fs::remove(entry.path());
  Forget(gomba);
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(gomba.c_str(), ""), 1);
  EXPECT_FALSE(log.Contains("error")) << log.All();
  EXPECT_FALSE(log.Contains("mtl file")) << log.All();
  ASSERT_EQ(PieceCount(gomba), 13u);
  for (int i = 0; i < 13; ++i) {
    const _mesh_descriptor& d = *Piece(gomba, i);
    SCOPED_TRACE(d.name.text);
    EXPECT_EQ(d.material->name.text, std::string("data://objs/gomba1/gomba1_") + parts[i]);
    EXPECT_FALSE(d.material->layers[LAYER_COLOR]->HasDefaultTexture());
    ExpectSound(d);
    // Counter-clockwise seen from outside: each face agrees with its corners' normals.
    uint32_t against = 0;
    for (uint32_t t = 0; t < d.indices[0].count; t += 3) {
      _vec3 mean = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        const _mesh_vertex& v = d.vertices[d.indices[0][t + k]];
        AddVec3(mean, mean, _vec3{v.normal[0], v.normal[1], v.normal[2]});
      }
      if (Dot(FaceNormal(d, t), mean) <= 0.0f) ++against;
    }
    EXPECT_EQ(against, 0u);
    EXPECT_TRUE(fs::exists(DataRoot() + "objs/gomba1/gomba1.obj#" + std::to_string(i)));
    EXPECT_TRUE(fs::exists(DataRoot() + "objs/gomba1/gomba1_" + parts[i]));
  }
  // Standing on the ground, Z up.
  float low = 1e9f, high = -1e9f;
  for (int i = 0; i < 13; ++i)
    for (const _mesh_vertex& v : Piece(gomba, i)->vertices) low = std::min(low, v.position[2]), high = std::max(high, v.position[2]);
  EXPECT_NEAR(low, 0.0f, 1e-3f);
  EXPECT_GT(high, 1.4f);
  EXPECT_EQ(PieceCount(gomba), 13u);
  Forget(gomba);
  EXPECT_EQ(ImportMeshFile(gomba.c_str(), ""), 2);
  EXPECT_EQ(PieceCount(gomba), 13u);
  Forget(gomba);
}

// ---------------------------------------------------------------------------------------------
// Real files: the OBJ models of Debian's assimp-testmodels (tools/deps.sh installs it).

struct FileCounts {
  uint64_t triangles = 0;
  std::set<std::string> materials;
};

// The test's own reading of a file: triangles of the faces with three or more corners.
FileCounts CountFaces(const std::string& path) {
  FileCounts counts;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword != "f") continue;
    size_t corners = 0;
    for (std::string corner; words >> corner && corner[0] != '#';) ++corners;
    if (corners >= 3) counts.triangles += corners - 2;
  }
  return counts;
}

TEST_F(MeshImport, AssimpTestModels) {
  const std::string source = "/usr/share/assimp/models/OBJ/";
  ASSERT_TRUE(fs::exists(source + "spider.obj")) << "install assimp-testmodels (tools/deps.sh)";
  for (const auto& entry : fs::directory_iterator(source)) fs::copy_file(entry.path(), File(entry.path().filename()));
  constexpr uint32_t kAny = UINT32_MAX;
  struct Case {
    const char* file;
    uint32_t pieces;           // one per material
    uint32_t textured;         // own materials whose colour layer loaded an image
    uint32_t merged_vertices;  // at least this many vertices in all
    uint32_t against;          // at most this many faces against their corners' normals
  } cases[] = {
      {"spider.obj", 4, 4, 700, 60},        // groups, v/vt/vn, backslash texture paths; a few
                                            // faces of the file disagree with its normals
      {"regr01.obj", 12, 0, 1000, 13},      // no normals, names with '-', many groups
      {"WusonOBJ.obj", 1, 0, 2000, 2},      // file normals; no material library
      {"box.obj", 1, 0, 8, 0},              // quads without normals
      {"box_without_lineending.obj", 1, 0, 8, 0},
      {"concave_polygon.obj", 1, 0, 64, kAny},  // one 64-corner polygon, fanned
      {"cube_usemtl.obj", 3, 0, 24, 0},     // three materials, one without a "newmtl" block
      {"empty_mat.obj", 1, 0, 100, 0},      // "usemtl" and "newmtl" without a name
      {"space_in_material_name.obj", 1, 0, 64, kAny},
      {"box_mat_with_spaces.obj", 1, 0, 8, 0},
      {"number_formats.obj", 1, 0, 3, kAny},  // exponents
      {"point_cloud.obj", 0, 0, 0, 0},      // no faces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string model = Data(c.file);
    LogCapture log;
    // A file without a face made nothing, which is no success.
    ASSERT_EQ(ImportMeshFile(model.c_str(), ""), c.pieces ? 1 : 0);
    EXPECT_EQ(log.Contains("error"), c.pieces == 0) << log.All();
    EXPECT_FALSE(log.Contains("skipped")) << log.All();
    ASSERT_EQ(PieceCount(model), c.pieces);
    const FileCounts counts = CountFaces(File(c.file));
    uint64_t triangles = 0, vertices = 0;
    uint32_t textured = 0, against = 0;
    std::set<const _gmaterial2*> materials;
    for (uint32_t i = 0; i < PieceCount(model); ++i) {
      const _mesh_descriptor& d = *Piece(model, int32_t(i));
      ExpectSound(d);
      triangles += d.indices[0].count / 3;
      vertices += d.vertices.count;
      materials.insert(d.material);
      const std::string material = d.material->name.text;
      EXPECT_TRUE(material == kDefaultMaterialName || material.rfind(Data(""), 0) == 0) << material;
      if (material != kDefaultMaterialName && !d.material->layers[LAYER_COLOR]->HasDefaultTexture()) ++textured;
      for (uint32_t t = 0; t < d.indices[0].count; t += 3) {
        _vec3 mean = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
          const _mesh_vertex& v = d.vertices[d.indices[0][t + k]];
          AddVec3(mean, mean, _vec3{v.normal[0], v.normal[1], v.normal[2]});
        }
        if (Dot(FaceNormal(d, t), mean) <= 0.0f) ++against;
      }
    }
    if (c.against != kAny) {
      EXPECT_LE(against, c.against);
    }
    EXPECT_EQ(materials.size(), c.pieces);
    EXPECT_EQ(textured, c.textured);
    EXPECT_GE(vertices, c.merged_vertices);
    // Every polygon arrives as its fan; the weld keeps even the thinnest triangles.
    EXPECT_EQ(triangles, counts.triangles);
  }
}

// ---------------------------------------------------------------------------------------------
// Descriptor passes.

TEST_F(MeshImport, WeldJoinsCopiesAndDropsTinyTriangles) {
  auto* d = new _mesh_descriptor(Data("weld").c_str(), GetDefaultMaterial());
  // Two triangles over one edge, each with its own copies; a third vertex 0.002 off a corner
  // (joined) and one 0.004 off (kept apart); a tiny triangle of area 0.00005.
  _mesh_vertex near = V(1.002f, 0, 0), far = V(0, 1.004f, 0);
  Fill(*d,
       {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0), near, V(2, 0, 0), V(2, 1, 0), far,
        V(5, 5, 0), V(5.01f, 5, 0), V(5, 5.01f, 0)},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 10, 11, 12});
  d->indices[1].Resize(3);
  d->indices[1][0] = 3, d->indices[1][1] = 4, d->indices[1][2] = 12;  // its corner 12 goes
  ASSERT_TRUE(d->Weld());
  EXPECT_EQ(d->vertices.count, 4u + 2u + 1u);
  EXPECT_EQ(d->indices[0].count, 12u);
  EXPECT_EQ(d->indices[0][3], d->indices[0][1]);  // the shared edge
  EXPECT_EQ(d->indices[0][6], d->indices[0][1]);  // 0.002 off
  EXPECT_EQ(d->indices[1].count, 0u);
  EXPECT_EQ(d->optimised, 0);
  for (uint16_t i : d->indices[0]) EXPECT_LT(i, d->vertices.count);

  // A different texture coordinate, normal or tangent keeps a vertex apart.
  _mesh_vertex uv = V(1, 0, 0), normal = V(1, 0, 0), tangent = V(1, 0, 0);
  uv.uv0[1] = 0.01f;
  normal.normal[0] = 0.01f;
  tangent.tangent[2] = 0.01f;
  Fill(*d, {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), uv, normal, tangent}, {0, 1, 2, 0, 3, 2, 0, 4, 2, 0, 5, 2});
  ASSERT_TRUE(d->Weld());
  EXPECT_EQ(d->vertices.count, 6u);
  delete d;
}

TEST_F(MeshImport, SubdivideKeepsShapeAndWinding) {
  auto* d = new _mesh_descriptor(Data("sub").c_str(), GetDefaultMaterial());
  Fill(*d, {V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0)}, {0, 1, 2, 0, 2, 3});
  ASSERT_TRUE(d->Subdivide(0.4f));
  // Planes at -1, -0.6, ..., 1 on x and y: a 6 x 6 grid, shared along the diagonal.
  EXPECT_EQ(d->vertices.count, 36u);
  EXPECT_NEAR(Area(*d), 4.0f, 1e-4f);
  float longest = 0.0f;
  for (uint32_t t = 0; t < d->indices[0].count; t += 3) {
    ASSERT_GT(FaceNormal(*d, t).z, 0.0f);
    for (int k = 0; k < 3; ++k) {
      float length;
      DistanceVec3(length, P(d->vertices[d->indices[0][t + k]]), P(d->vertices[d->indices[0][t + (k + 1) % 3]]));
      longest = std::max(longest, length);
    }
  }
  EXPECT_LT(longest, 0.4f * 1.4143f + 1e-3f);
  // A wall (normal along y) is sliced in x and z.
  Fill(*d, {V(0, 0, 0), V(0, 0, 1), V(1, 0, 0)}, {0, 1, 2});
  ASSERT_TRUE(d->Subdivide(0.25f));
  EXPECT_GT(d->indices[0].count, 3u * 8u);
  for (uint32_t t = 0; t < d->indices[0].count; t += 3) ASSERT_GT(FaceNormal(*d, t).y, 0.0f);

  // Unusable spacings leave the mesh as it was.
  const uint32_t vertices = d->vertices.count;
  LogCapture log;
  EXPECT_FALSE(d->Subdivide(0.0f));
  EXPECT_FALSE(d->Subdivide(NAN));
  EXPECT_FALSE(d->Subdivide(1e-5f));
  EXPECT_EQ(d->vertices.count, vertices);
  EXPECT_EQ(log.Count("!warning: mesh (" + Data("sub") + ") subdivision with spacing"), 2u) << log.All();
  EXPECT_TRUE(log.Contains("makes too many vertices, left as it was.\n")) << log.All();
  delete d;
}

// A subdivision past 65,536 vertices keeps its first triangles and hands the rest on in
// further pieces: a square of side 300 at spacing 1 is 90,601 grid points and 180,000
// triangles in all. Without a place for further pieces the mesh stays as it was.
TEST_F(MeshImport, SubdivisionPastTheLimitGoesOnInFurtherPieces) {
  auto* d = new _mesh_descriptor(Data("big").c_str(), GetDefaultMaterial());
  const std::vector<_mesh_vertex> square = {V(0, 0, 0), V(300, 0, 0), V(300, 300, 0), V(0, 300, 0)};
  Fill(*d, square, {0, 1, 2, 0, 2, 3});
  LogCapture log;
  EXPECT_FALSE(d->Subdivide(1.0f));
  EXPECT_EQ(d->vertices.count, 4u);
  EXPECT_EQ(d->indices[0].count, 6u);
  EXPECT_EQ(log.Count("subdivision: 90601 vertices do not fit 16-bit indices, left as it was."), 1u) << log.All();

  log.Clear();
  std::vector<_mesh_piece> further;
  ASSERT_TRUE(d->Subdivide(1.0f, &further));
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  ASSERT_EQ(further.size(), 1u);
  ExpectSound(*d);
  size_t triangles = d->indices[0].count / 3, vertices = d->vertices.count;
  double area = Area(*d);
  for (uint32_t t = 0; t < d->indices[0].count; t += 3) ASSERT_GT(FaceNormal(*d, t).z, 0.0f);
  for (const _mesh_piece& piece : further) {
    EXPECT_LE(piece.vertices.size(), kMaxMeshVertices);
    ASSERT_EQ(piece.indices.size() % 3, 0u);
    auto* more = new _mesh_descriptor(Data("big_more").c_str(), nullptr);
    Fill(*more, piece.vertices, piece.indices);
    ExpectSound(*more);
    for (uint32_t t = 0; t < more->indices[0].count; t += 3) ASSERT_GT(FaceNormal(*more, t).z, 0.0f);
    triangles += more->indices[0].count / 3;
    vertices += more->vertices.count;
    area += Area(*more);
    delete more;
  }
  EXPECT_EQ(triangles, 180000u);
  EXPECT_GE(vertices, 90601u);
  EXPECT_NEAR(area, 90000.0, 0.5);
  delete d;
}

// A sentry model whose subdivision passes 65,536 vertices is imported as further pieces after
// the merged ones, and read back whole from its raw mesh files.
TEST_F(MeshImport, LargeSentrySubdivisionKeepsEveryTriangle) {
  Write("sentry_big.obj", "v -52 0 -52\nv 52 0 -52\nv 52 0 52\nv -52 0 52\nf 1 2 3 4\n");
  LogCapture log;
  ASSERT_EQ(ImportMeshFile(Data("sentry_big.obj").c_str(), ""), 1);
  EXPECT_FALSE(log.Contains("!!!")) << log.All();
  auto count = [&](uint32_t& triangles, double& area) {
    triangles = 0;
    area = 0.0;
    for (int32_t i = 0; const _mesh_descriptor* piece = Piece(Data("sentry_big.obj"), i); ++i) {
      ExpectSound(*piece);
      triangles += piece->indices[0].count / 3;
      for (uint32_t t = 0; t < piece->indices[0].count; t += 3) {
        const _vec3 n = FaceNormal(*piece, t);
        area += 0.5 * std::sqrt(double(Dot(n, n)));
      }
    }
  };
  // 104 / 0.4 = 260 steps each way: 261 x 261 points, 135,200 triangles.
  ASSERT_EQ(PieceCount(Data("sentry_big.obj")), 2u);
  uint32_t triangles;
  double area;
  count(triangles, area);
  EXPECT_EQ(triangles, 135200u);
  EXPECT_NEAR(area, 104.0 * 104.0, 0.1);
  Forget(Data("sentry_big.obj"));
  ASSERT_EQ(ImportMeshFile(Data("sentry_big.obj").c_str(), ""), 2);
  ASSERT_EQ(PieceCount(Data("sentry_big.obj")), 2u);
  count(triangles, area);
  EXPECT_EQ(triangles, 135200u);
}

TEST_F(MeshImport, BorderDirectionsPointInwards) {
  auto* d = new _mesh_descriptor(Data("border").c_str(), GetDefaultMaterial());
  // A 3 x 3 grid of vertices: the middle one is inside.
  std::vector<_mesh_vertex> vertices;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) vertices.push_back(V(float(x), float(y), 0));
  std::vector<uint16_t> indices;
  for (uint16_t y = 0; y < 2; ++y)
    for (uint16_t x = 0; x < 2; ++x) {
      const uint16_t i = uint16_t(y * 3 + x);
      indices.insert(indices.end(), {i, uint16_t(i + 1), uint16_t(i + 4), i, uint16_t(i + 4), uint16_t(i + 3)});
    }
  Fill(*d, vertices, indices);
  _array<uint32_t> border;
  _fixed_array<_vec4> directions;
  d->ComputeBorderDirections(border, directions);
  ASSERT_EQ(directions.count, 9u);
  EXPECT_EQ(border.count, 8u);
  std::set<uint32_t> listed(border.begin(), border.end());
  EXPECT_EQ(listed.count(4), 0u);
  EXPECT_EQ(listed.size(), 8u);
  EXPECT_EQ(directions[4].x, 0.0f);
  EXPECT_EQ(directions[4].y, 0.0f);
  for (uint32_t v : listed) {
    const _vec4& dir = directions[v];
    EXPECT_NEAR(std::hypot(dir.x, dir.y, dir.z), 1.0f, 1e-5f);
    // Towards the inside of the grid.
    EXPECT_GT(dir.x * (1.0f - vertices[v].position[0]) + dir.y * (1.0f - vertices[v].position[1]), 0.0f);
  }
  border.Free();
  delete d;
}

TEST_F(MeshImport, BoxMappedRoomMeshes) {
  _gmaterial2* floor = new _gmaterial2(Data("floor").c_str());
  _gmaterial2* wall = new _gmaterial2(Data("wall").c_str());
  _gmaterial2* ceiling = new _gmaterial2(Data("ceiling").c_str());
  std::vector<_vec4> points;
  for (int k = 0; k < 8; ++k) points.push_back({k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f, 1.0f});
  _gmaterial2* const materials[3] = {floor, wall, ceiling};
  const float scales[6] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
  const std::string room = Data("room");
  BoxMapMeshDescriptor(room.c_str(), materials, points.data(), uint32_t(points.size()), 0, scales);
  for (int i = 0; i < 3; ++i) {
    _mesh_descriptor* d = Piece(room, i);
    ASSERT_NE(d, nullptr) << i;
    EXPECT_EQ(d->material, materials[i]);
    EXPECT_EQ(d->optimised, 1);
    EXPECT_TRUE(fs::exists(File("room#" + std::to_string(i))));
    ExpectSound(*d);
  }
  EXPECT_EQ(Piece(room, 0)->vertices.count, 4u);  // the top face, welded
  EXPECT_EQ(Piece(room, 1)->indices[0].count, 24u);
  // Again with other materials: the same descriptors take them, references moved.
  _gmaterial2* const others[3] = {wall, wall, wall};
  _mesh_descriptor* top = Piece(room, 0);
  const uint32_t floor_references = floor->reference_count;
  BoxMapMeshDescriptor(room.c_str(), others, points.data(), uint32_t(points.size()), 0, scales);
  EXPECT_EQ(Piece(room, 0), top);
  EXPECT_EQ(top->material, wall);
  EXPECT_EQ(floor->reference_count, floor_references - 1);
}

TEST_F(MeshImport, PatchesNeedOddNonZeroGrids) {
  _gmaterial2* material = new _gmaterial2(Data("patch_material").c_str());
  std::vector<_vec4> grid;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) grid.push_back({float(x), float(y), (x == 2 && y == 2) ? 1.0f : 0.0f, 1.0f});
  _patch_params patch = {grid.data(), 0, 1.0f, 1.0f, 4, 3, 4, 4};
  const std::string name = Data("patch");
  LogCapture log;
  EXPECT_EQ(evaluatePatch(name.c_str(), material, patch), nullptr);
  EXPECT_TRUE(log.Contains("!warning: evaluatePatch - invalid number of controll points (" + name + ").\n"));
  patch.width = 0;
  EXPECT_EQ(evaluatePatch(name.c_str(), material, patch), nullptr);
  EXPECT_TRUE(log.Contains("!warning: evaluatePatch - zero controll points (" + name + ").\n"));
  EXPECT_EQ(PieceCount(name), 0u);

  patch.width = 5;
  patch.height = 5;
  _mesh_descriptor* d = evaluatePatch(name.c_str(), material, patch);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, Piece(name, 0));
  EXPECT_EQ(d->material, material);
  EXPECT_EQ(d->vertices.count, 9u * 9u);
  EXPECT_EQ(d->indices[0].count, 8u * 8u * 6u);
  EXPECT_EQ(d->optimised, 1);
  EXPECT_TRUE(fs::exists(File("patch#0")));
  ExpectSound(*d);
}

// ---------------------------------------------------------------------------------------------
// ImportMesh

TEST_F(MeshImport, ImportMeshScriptFunction) {
  Write("s.obj", std::string(kSquare) + "f 1 2 3 4\n");
  LogCapture log;
  EXPECT_EQ(Lua("return ImportMesh('" + Data("s.obj") + "', '')"), "1 ");
  EXPECT_EQ(Lua("return ImportMesh('" + Data("s.obj") + "', '')"), "2 ");
  EXPECT_EQ(log.All().find("'ImportMesh'"), std::string::npos) << log.All();

  // Nothing imported says why, in one line, unless the importer already did.
  Write("scene.dae", "<COLLADA/>");
  Write("x.md5mesh", "MD5Version 10\n");
  Write("noextension", "v 0 0 0\n");
  Write("empty.obj", "");
  const std::string formats = "models are read from .obj .ase .md3 .3ds .glm .fbx .raw files.\n";
  const struct {
    std::string file;
    std::string line;
  } nothing[] = {
      {Data("absent.obj"), "'ImportMesh' : " + Data("absent.obj") + " not found.\n"},
      {Data("absent.dae"), "'ImportMesh' : " + Data("absent.dae") + " not found.\n"},
      {Data("scene.dae"), "'ImportMesh' : no importer reads " + Data("scene.dae") + "; " + formats},
      {Data("x.md5mesh"), "'ImportMesh' : no importer reads " + Data("x.md5mesh") + "; " + formats},
      {Data("noextension"), "'ImportMesh' : no importer reads " + Data("noextension") + "; " + formats},
  };
  for (const auto& n : nothing) {
    SCOPED_TRACE(n.file);
    log.Clear();
    EXPECT_EQ(Lua("return ImportMesh('" + n.file + "', '')"), "0 ");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{n.line});
  }
  log.Clear();
  EXPECT_EQ(Lua("return ImportMesh('" + Data("empty.obj") + "', '')"), "0 ");
  EXPECT_TRUE(log.Contains("!error: obj (" + Data("empty.obj") + "): no face to import.\n")) << log.All();
  EXPECT_EQ(log.All().find("'ImportMesh'"), std::string::npos) << log.All();

  const struct {
    const char* call;
    const char* line;
  } misuse[] = {
      {"ImportMesh('a')", "'ImportMesh' : function does not take 1 arguments,\n"},
      {"ImportMesh('a', '', '')", "'ImportMesh' : function does not take 3 arguments,\n"},
      {"ImportMesh(nil, '')", "'ImportMesh' : invalid argument 1.\n"},
      {"ImportMesh({}, '')", "'ImportMesh' : invalid argument 1.\n"},
      {"ImportMesh('a', nil)", "'ImportMesh' : invalid argument 2.\n"},
  };
  for (const auto& m : misuse) {
    SCOPED_TRACE(m.call);
    log.Clear();
    EXPECT_EQ(Lua(std::string("return ") + m.call + " == nil and 1 or 0"), "1 ");
    EXPECT_TRUE(log.Contains(m.line)) << log.All();
  }
  // First of the mesh functions, right after the node group.
  size_t count = 0;
  const _script_function* table = ScriptFunctionTable(count);
  size_t at = count;
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(table[i].name, "ImportMesh") == 0) at = i;
  ASSERT_LT(at + 1, count);
  EXPECT_STREQ(table[at - 1].name, "AddVoxelMesh");
  EXPECT_STREQ(table[at + 1].name, "GetMeshGmaterial");
}

}  // namespace
