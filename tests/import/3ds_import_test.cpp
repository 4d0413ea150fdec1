// 3DS reader and Import3DS: the chunk walk, objects and their descriptors (one per object, or
// per face-material group), the scale, texture coordinates, materials by name, the warnings on
// standard output, broken chunk trees, and the 3DS files of assimp-testmodels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/load_budget.h"
#include "core/stream.h"
#include "import/3ds_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/imported_models.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::ImportedPieces;
using tamber_test::LogCapture;

// Directory of the installed 3DS sample models; the tests that use it first assert that one file
// exists, so a missing package fails with a hint.
const char kAssimp3ds[] = "/usr/share/assimp/models/3DS/";

// Little-endian chunk building.
std::string U16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Low half first: U32(0x12345678) gives the bytes 78 56 34 12.
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
// Copies the float's bit pattern into an integer with memcpy, then writes it little-endian like
// any 32-bit value.
std::string F32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}
// A chunk is a 2-byte id, then a 4-byte length that counts the 6 header bytes as well as the body,
// then the body. Chunk(id, "ab") is 8 bytes long and its length field says 8.
std::string Chunk(uint16_t id, const std::string& body) { return U16(id) + U32(uint32_t(body.size() + 6)) + body; }
// Appends the ending NUL; the broken-input cases leave it out on purpose, writing raw "abc" to
// make names without an end.
std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

// A 16-bit count, then three floats per vertex: kSquare gives a body of 2 + 4 × 12 = 50 bytes.
std::string Vertices(const std::vector<std::array<float, 3>>& v) {
  std::string body = U16(uint32_t(v.size()));
  for (const auto& p : v) body += F32(p[0]) + F32(p[1]) + F32(p[2]);
  return Chunk(0x4110, body);
}
// Faces with their nested chunks (groups) after the face data.
std::string Faces(const std::vector<std::array<uint16_t, 3>>& f, const std::string& nested = "") {
  // Each face is three 16-bit corners and a fourth 16-bit word, written as 7 here. kSquareFaces
  // takes 2 + 2 × 8 = 18 bytes before any nested groups.
  std::string body = U16(uint32_t(f.size()));
  for (const auto& t : f) body += U16(t[0]) + U16(t[1]) + U16(t[2]) + U16(7);
  return Chunk(0x4120, body + nested);
}
// A group is the material name, a 16-bit count, then the face numbers it takes; an empty list
// still makes a chunk.
std::string Group(const std::string& material, const std::vector<uint16_t>& faces) {
  std::string body = Text(material) + U16(uint32_t(faces.size()));
  for (uint16_t f : faces) body += U16(f);
  return Chunk(0x4130, body);
}
// Two floats per vertex; the count may differ from the vertex count, as one broken case uses.
std::string Texcoords(const std::vector<std::array<float, 2>>& uv) {
  std::string body = U16(uint32_t(uv.size()));
  for (const auto& t : uv) body += F32(t[0]) + F32(t[1]);
  return Chunk(0x4140, body);
}
// An object is its NUL-ended name followed by a mesh chunk wrapping the given children. An empty
// string gives a mesh with no vertices or faces, which the camera object uses.
std::string Object(const std::string& name, const std::string& mesh_children) {
  return Chunk(0x4000, Text(name) + Chunk(0x4100, mesh_children));
}
// A material chunk that holds only its name chunk.
std::string Material(const std::string& name) { return Chunk(0xAFFF, Chunk(0xA000, Text(name))); }
// Every test file is built here: the main chunk wraps a small chunk carrying the value 3, then the
// editor chunk holding the objects and materials.
std::string Main(const std::string& editor_children) {
  return Chunk(0x4D4D, Chunk(0x0002, U32(3)) + Chunk(0x3D3D, editor_children));
}

// A unit square in the z = 0 plane, cut into two triangles that share the 0–2 diagonal.
const std::vector<std::array<float, 3>> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<std::array<uint16_t, 3>> kSquareFaces = {{0, 1, 2}, {0, 2, 3}};

// Standard output while alive.
class StdoutCapture {
public:
  // Capturing begins on construction and ends at the first Text call or at destruction, whichever
  // comes first.
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  std::string Text() {
    // Only the first call ends the capture; later calls return the saved text, so the destructor's
    // call adds nothing after an explicit one.
    if (!done_) text_ = ::testing::internal::GetCapturedStdout(), done_ = true;
    return text_;
  }
  ~StdoutCapture() { Text(); }

private:
  std::string text_;
  bool done_ = false;
};

class Import3ds : public tamber_test::ModelImportTest {};

TEST_F(Import3ds, ObjectsGroupsScaleAndWarnings) {
  // Red is declared twice. The camera object has an empty mesh and still warns about texture
  // coordinates. The light object's child is not a mesh chunk, and the expected output holds no
  // line for it.
  const std::string bytes = Main(
      Material("red") + Material("blue") + Material("red") +
      Object("plain", Vertices(kSquare) + Faces(kSquareFaces)) +
      Object("textured", Vertices(kSquare) + Faces(kSquareFaces, Group("red", {0})) +
                             Texcoords({{0, 0}, {1, 0}, {1, 0.25f}, {0, 1}})) +
      Object("three", Vertices(kSquare) +
                          Faces({{0, 1, 2}, {0, 2, 3}, {1, 2, 3}},
                                Group("red", {1}) + Group("unknown", {0}) + Group("empty", {}) + Group("blue", {2, 0})) +
                          Texcoords({{0, 0}, {0, 0}, {0, 0}, {0, 0}})) +
      Object("camera", "") + Chunk(0x4000, Text("light") + Chunk(0x4600, U32(0))));
  const std::string model = Write("m.3ds", bytes);
  StdoutCapture out;
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  EXPECT_EQ(out.Text(),
            ".warning: mesh without texcoords at plain.\n"
            ".warning: mesh multi-material found at three. +1 mesh is generated.\n"
            ".warning: mesh multi-material found at three. +1 mesh is generated.\n"
            ".warning: mesh multi-material found at three. +1 mesh is generated.\n"
            ".warning: mesh without texcoords at camera.\n");
  // Before the merge: plain (default), textured (red, all faces), three: red, unknown
  // (default), blue; merged per material in first-use order.
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_STREQ(pieces[0]->material->name.text, kDefaultMaterialName);
  EXPECT_EQ(pieces[1]->material->name.text, model + "red");
  EXPECT_EQ(pieces[2]->material->name.text, model + "blue");
  // Default: plain's 6 indices plus the 3 of three's unknown group. Red: textured's 6 plus three's
  // red group of 3. Blue: its 2 faces, so 6.
  EXPECT_EQ(pieces[0]->indices[0].count, 6u + 3u);
  EXPECT_EQ(pieces[1]->indices[0].count, 6u + 3u);
  EXPECT_EQ(pieces[2]->indices[0].count, 6u);
  for (const _mesh_descriptor* d : pieces) {
    for (const _mesh_vertex& v : d->vertices) {
      // Positions come out scaled by 32: the square's 1s become 32, so any x is 0 or 32.
      EXPECT_TRUE(v.position[0] == 0.0f || v.position[0] == 32.0f);
      EXPECT_FLOAT_EQ(v.position[3], 1.0f);
      EXPECT_FLOAT_EQ(v.uv1[1], 1.0f);
    }
    // Every vertex a face names has a unit normal.
    for (uint16_t i : d->indices[0])
      EXPECT_NEAR(std::hypot(d->vertices[i].normal[0], d->vertices[i].normal[1], d->vertices[i].normal[2]), 1.0, 1e-5);
  }
  // Without texture coordinates the raw x and y; with them (u, 1 - v).
  bool raw = false, flipped = false;
  // Plain has no texture coordinates, so uv0 comes from the unscaled position: the corner at
  // scaled x = 32 has u = 1.
  for (const _mesh_vertex& v : pieces[0]->vertices) raw = raw || (v.position[0] == 32.0f && v.uv0[0] == 1.0f);
  // Textured's third coordinate, (1, 0.25), comes out as (1, 1 − 0.25) = (1, 0.75).
  for (const _mesh_vertex& v : pieces[1]->vertices) flipped = flipped || (v.uv0[0] == 1.0f && v.uv0[1] == 0.75f);
  EXPECT_TRUE(raw);
  EXPECT_TRUE(flipped);
}

// The notes on standard output are lines of the load: past its allowance of log lines (lowered
// here to 5) a file of many groups prints no more of them.
TEST_F(Import3ds, NotesOnStandardOutputAreLinesOfTheLoad) {
  std::string groups;
  std::vector<std::array<uint16_t, 3>> faces;
  // 30 groups of one face each, every face using corners 0, 1, 2, give this file far more notes
  // than the 5 lines allowed below.
  for (uint16_t g = 0; g < 30; ++g) {
    groups += Group("m" + std::to_string(g), {g});
    faces.push_back({0, 1, 2});
  }
  const std::string model = Write("notes.3ds", Main(Object("many", Vertices(kSquare) + Faces(faces, groups))));
  const _load_allowance lines = LoadBudgetRule(_load_cost::log_lines);
  // The old rule is saved before this line and restored right after the import, so a failing check
  // below cannot leave the lowered limit in place for later tests.
  SetLoadBudgetRule(_load_cost::log_lines, {5, 0, 1});
  StdoutCapture out;
  LogCapture log;
  const int result = ImportMeshFile(model.c_str(), "");
  SetLoadBudgetRule(_load_cost::log_lines, lines);
  EXPECT_EQ(result, 1);
  const std::string text = out.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  EXPECT_TRUE(log.Contains(model + " makes more than 5 log lines")) << log.All();
  // No group names a declared material, so all 30 fall back to the default material and merge into
  // one piece.
  EXPECT_EQ(ImportedPieces(model).size(), 1u);
}

// Groups find their material by its name: a name that only shares the hash of a material the
// file declares (twin111465 and twin111410 do) is an unknown material.
TEST_F(Import3ds, GroupsFindTheirMaterialByName) {
  const std::string model = Write("twins.3ds", Main(Material("twin111410") +
                                                    Object("o", Vertices(kSquare) +
                                                                    Faces(kSquareFaces, Group("twin111465", {0}) +
                                                                                            Group("twin111410", {1})))));
  StdoutCapture out;
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  // Two pieces: the first group went to the default material, not to the declared one.
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_STREQ(pieces[0]->material->name.text, kDefaultMaterialName);
  EXPECT_EQ(pieces[1]->material->name.text, model + "twin111410");
}

TEST_F(Import3ds, GroupDescriptorsCarryTheVerticesOfTheirFaces) {
  _3ds_reader reader;
  const std::string bytes =
      Main(Material("a") + Object("o", Vertices(kSquare) + Faces(kSquareFaces, Group("a", {1}) + Group("a", {0}))));
  StdoutCapture out;
  // Reading from memory with the reader alone shows both groups survive as separate entries,
  // although they name the same material.
  ASSERT_TRUE(reader.Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_EQ(reader.objects.size(), 1u);
  EXPECT_EQ(reader.objects[0].groups.size(), 2u);
  const std::string model = Write("g.3ds", bytes);
  // Import3DS is called directly here rather than through ImportMeshFile, and its descriptors are
  // checked one by one.
  ASSERT_EQ(Import3DS(model.c_str()), 1);
  // Unmerged: two descriptors, each with its group's face and the three vertices it uses, in
  // the order the face names them.
  for (int32_t i = 0; i < 2; ++i) {
    _mesh_descriptor* d = tamber_test::ImportedPiece(model, i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->vertices.count, 3u);
    EXPECT_EQ(std::vector<uint16_t>(d->indices[0].begin(), d->indices[0].end()), (std::vector<uint16_t>{0, 1, 2}));
  }
  const _mesh_descriptor* first = tamber_test::ImportedPiece(model, 0);  // face 1: corners 0, 2, 3
  // Corner 3 of the square, (0, 1, 0), scaled by 32 is (0, 32); corner 2 has x = 32.
  EXPECT_FLOAT_EQ(first->vertices[2].position[0], 0.0f);
  EXPECT_FLOAT_EQ(first->vertices[2].position[1], 32.0f);
  EXPECT_FLOAT_EQ(first->vertices[1].position[0], 32.0f);
}

// Each group's mesh holds the faces it lists: all groups together list at most 4 times the
// faces the file holds; the groups past that are left out with one line.
TEST_F(Import3ds, GroupsListingFacesAgainListAtMostFourTimesTheFaces) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint16_t>> groups;
    size_t made;
    uint32_t vertices;  // of each mesh
  } cases[] = {
      {"groups share the faces out", {{0}, {1}}, 2, 3},
      {"four groups of every face", {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 4, 4},
      {"ten groups of every face", std::vector<std::vector<uint16_t>>(10, {0, 1}), 4, 4},
      {"twenty groups of one face", std::vector<std::vector<uint16_t>>(20, {1}), 8, 3},
  };
  // The file has 2 faces, so the groups may list 8 faces in all. Ten groups of 2 fill that with
  // the first 4 and leave out 6. Twenty groups of 1 face make 8 meshes and leave out 12. A mesh of
  // one face has 3 vertices; a mesh of both faces has the square's 4.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string groups;
    for (const auto& faces : c.groups) groups += Group("a", faces);
    const std::string model =
        Write("l" + std::to_string(n++) + ".3ds", Main(Material("a") + Object("o", Vertices(kSquare) + Faces(kSquareFaces, groups))));
    LogCapture log;
    {
      StdoutCapture out;
      ASSERT_EQ(Import3DS(model.c_str()), 1);
    }
    const auto pieces = ImportedPieces(model);
    EXPECT_EQ(pieces.size(), c.made);
    for (const _mesh_descriptor* d : pieces) EXPECT_EQ(d->vertices.count, c.vertices);
    // Expects exactly one line naming the count left out when any are left out, and none
    // otherwise.
    const std::string left_out = std::to_string(c.groups.size() - c.made) + " material groups left out";
    EXPECT_EQ(log.Count("!warning: 3ds (" + model + "): " + left_out), c.made < c.groups.size() ? 1u : 0u)
        << log.All();
  }
}

// One malformed file: the result Import3DSFrom should return, and the triangles the dispatched
// import should produce.
struct BrokenCase {
  const char* name;
  std::string bytes;
  int result;
  size_t triangles;
};

TEST_F(Import3ds, BrokenChunkTrees) {
  const std::string good = Object("o", Vertices(kSquare) + Faces(kSquareFaces));
  std::string zero_length = Main(good);
  zero_length += Chunk(0x3D3D, "");  // after the main chunk: not read
  // A child header with length 0 sits before the object, so the editor level stops there and the
  // good object after it is never read.
  std::string stuck = Main(U16(0x4000) + U32(0) + good);
  // A length of 3 is smaller than the 6-byte header.
  std::string short_child = Main(U16(0x4000) + U32(3) + good);
  // A length of 1000 runs past the editor chunk that holds it.
  std::string past_parent = Main(U16(0x4000) + U32(1000) + good);
  std::string truncated = Main(good + good);
  // Cutting 10 bytes leaves the main and editor lengths pointing past the end of the file, and no
  // triangle is read.
  truncated.resize(truncated.size() - 10);
  // With indices past the data, only the faces that stay in range count. For example, {0, 2, 9}
  // with 4 vertices is dropped and leaves 1 triangle. A group naming face 5 or face 2 of 2 faces
  // still leaves both triangles.
  const BrokenCase cases[] = {
      {"empty file", "", 0, 0},
      {"not a main chunk", Chunk(0x3D3D, good), 0, 0},
      {"header only", U16(0x4D4D) + U32(6), 1, 0},
      {"main chunk longer than the file", U16(0x4D4D) + U32(100000) + Chunk(0x3D3D, good), 1, 2},
      {"chunk length 0 ends its level", stuck, 1, 0},
      {"chunk length below the header ends its level", short_child, 1, 0},
      {"chunk past its parent ends its level", past_parent, 1, 0},
      {"truncated file: the editor chunk runs past the end", truncated, 1, 0},
      {"vertex count past the chunk", Main(Object("o", U16(0x4110) + U32(8) + U16(50) + Faces(kSquareFaces))), 1, 0},
      {"face count past the chunk", Main(Object("o", Vertices(kSquare) + U16(0x4120) + U32(8) + U16(9))), 1, 0},
      {"face index past the vertices", Main(Object("o", Vertices(kSquare) + Faces({{0, 1, 2}, {0, 2, 9}}))), 1, 1},
      {"group naming faces that are not there",
       Main(Object("o", Vertices(kSquare) + Faces(kSquareFaces, Group("a", {0, 5}) + Group("b", {1, 2})))), 1, 2},
      {"group count past the chunk", Main(Object("o", Vertices(kSquare) + Faces(kSquareFaces, Chunk(0x4130, Text("a") + U16(40))))), 1, 2},
      {"name without its end", Main(Chunk(0x4000, "abc")), 1, 0},
      {"material name without its end", Main(Chunk(0xAFFF, Chunk(0xA000, "abc")) + good), 1, 2},
      {"texture coordinates fewer than vertices", Main(Object("o", Vertices(kSquare) + Faces(kSquareFaces) + Texcoords({{0, 0}}))), 1, 2},
      {"mesh without vertices", Main(Object("o", Faces(kSquareFaces))), 1, 0},
  };
  int n = 0;
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = Write("b" + std::to_string(n++) + ".3ds", c.bytes);
    LogCapture log;
    int dispatched, direct;
    {
      StdoutCapture out;
      // The same file is loaded a second time, under the name plus "-again", so the direct call's
      // objects do not collide with the dispatched ones; ForgetObjectsUnder then drops that second
      // set.
      dispatched = ImportMeshFile(model.c_str(), "");
      _stream in(model.c_str(), IO_READ);
      direct = Import3DSFrom(in, (model + "-again").c_str());
    }
    tamber_test::ForgetObjectsUnder(model + "-again");
    // The dispatch returns 0 for a file it could read but that made no mesh.
    EXPECT_EQ(dispatched, c.triangles ? c.result : 0);
    EXPECT_EQ(direct, c.result);
    size_t triangles = 0;
    for (const _mesh_descriptor* d : ImportedPieces(model)) {
      triangles += d->indices[0].count / 3;
      // Whatever the input, every kept index must point inside its descriptor's vertices.
      for (uint16_t i : d->indices[0]) EXPECT_LT(i, d->vertices.count);
    }
    EXPECT_EQ(triangles, c.triangles);
    // A broken file writes at most two warning lines of its own.
    EXPECT_LE(log.Count("!warning: 3ds (" + model + "):"), 2u) << log.All();
  }
}

// Triangles that assimp 5.2 ("assimp info -r") reads from each file.
TEST_F(Import3ds, AssimpTestModelsGiveAssimpsTriangleCounts) {
  ASSERT_TRUE(fs::exists(std::string(kAssimp3ds) + "test1.3ds")) << "install assimp-testmodels";
  struct Expected {
    const char* file;
    uint32_t triangles;
  };
  const Expected table[] = {
      {"CameraRollAnim.3ds", 12}, {"CameraRollAnimWithChildObject.3ds", 24}, {"RotatingCube.3DS", 12},
      {"TargetCameraAnim.3ds", 12}, {"cube_with_diffuse_texture.3DS", 12}, {"cube_with_specular_texture.3DS", 12},
      {"cubes_with_alpha.3DS", 60}, {"fels.3ds", 768}, {"test1.3ds", 108},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.file);
    // Each model is copied under the test's data root before import.
    const std::string model = Copy(kAssimp3ds + std::string(e.file), e.file);
    LogCapture log;
    int result;
    {
      StdoutCapture out;
      result = ImportMeshFile(model.c_str(), "");
    }
    EXPECT_EQ(result, 1);
    uint32_t triangles = 0;
    for (const _mesh_descriptor* d : ImportedPieces(model)) triangles += d->indices[0].count / 3;
    EXPECT_EQ(triangles, e.triangles);
    // Well-formed files must load with no error and no 3ds warning.
    EXPECT_FALSE(log.Contains("!!!error")) << log.All();
    EXPECT_FALSE(log.Contains("!warning: 3ds")) << log.All();
  }
  const std::string empty = Copy("/usr/share/assimp/models/invalid/empty.3ds", "empty.3ds");
  // The sample set's invalid empty file imports nothing.
  EXPECT_EQ(ImportMeshFile(empty.c_str(), ""), 0);
}

TEST_F(Import3ds, Test1GivesThreeMaterials) {
  const std::string model = Copy(std::string(kAssimp3ds) + "test1.3ds", "test1.3ds");
  StdoutCapture out;
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  const char* materials[3] = {"2 - Default", "1 - Default", "3 - Default"};
  // 72 + 144 + 108 = 324 indices, the 108 triangles the table expects for test1.3ds; the material
  // order is the one the merge gives.
  const uint32_t indices[3] = {72, 144, 108};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i]->material->name.text, model + materials[i]);
    EXPECT_EQ(pieces[i]->indices[0].count, indices[i]);
  }
  // A second import of the same path gives 2 rather than 1.
  EXPECT_EQ(ImportMeshFile(model.c_str(), ""), 2);
}

}  // namespace
