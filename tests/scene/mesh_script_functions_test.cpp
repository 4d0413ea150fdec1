/*
 * Drives the mesh script functions through Lua against one fixed scene, and checks both the text
 * each script returns and the engine state it leaves behind. Each test builds a script in which
 * WithIds replaces the {X} placeholders by the ids of fixture objects. Results come back as text,
 * with each value followed by a space. Misuse cases go through RefusedWithLine together with the
 * single log line they must produce. Afterwards the tests compare mirror parameters, materials,
 * vertices and the class registry with snapshots taken before. The ImportRawMesh tests pass raw
 * addresses as plain numbers and check which memory ranges are accepted.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/script_api.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_script_functions.h"
#include "scene/mirror.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/mesh_vertices.h"
#include "support/script_calls.h"

namespace {

using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::RefusedWithLine;
using tamber_test::WithIds;

// Decimal text of a pointer, the form in which scripts receive and pass back addresses; used both
// for expected results and to build script arguments.
std::string Address(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// Besides the position, uv, normal and bone fields are also derived from x, so byte comparisons of
// copied vertices cover more than the position; uint8_t(x) truncates, so Vertex(9, 9, 9) gets bone
// index 9.
_mesh_vertex Vertex(float x, float y, float z) {
  _mesh_vertex v = tamber_test::VertexAt(x, y, z);
  v.uv0[0] = x + 0.5f;
  v.normal[2] = 1.0f;
  v.bone_indices[3] = uint8_t(x);
  return v;
}

// Builds a named descriptor on the default material and fills its vertex array and first index
// list by byte copy; the caller owns it through the returned pointer.
std::unique_ptr<_mesh_descriptor> Descriptor(const char* name, std::vector<_mesh_vertex> vertices,
                                             std::vector<uint16_t> indices) {
  auto d = std::make_unique<_mesh_descriptor>(name, GetDefaultMaterial());
  // An empty vector's data() may be null, which memcpy must not get even for 0 bytes.
  d->vertices.Resize(uint32_t(vertices.size()));
  if (!vertices.empty()) std::memcpy(d->vertices.data, vertices.data(), vertices.size() * sizeof(_mesh_vertex));
  d->indices[0].Resize(uint32_t(indices.size()));
  // Indices are uint16_t, so each takes 2 bytes.
  if (!indices.empty()) std::memcpy(d->indices[0].data, indices.data(), indices.size() * 2);
  return d;
}

// True only when the array holds exactly count vertices that are byte-for-byte equal to b, so a
// change to any field of any vertex shows.
bool SameVertices(const _fixed_array<_mesh_vertex>& a, const _mesh_vertex* b, uint32_t count) {
  return a.count == count && std::memcmp(a.data, b, count * sizeof(_mesh_vertex)) == 0;
}

// Copy of the first index list, so it can be compared with an expected vector.
std::vector<uint16_t> Indices(const _mesh_descriptor* d) { return {d->indices[0].begin(), d->indices[0].end()}; }

// One scene for every test: a root with a plain mesh, a mirror mesh, a plain node, and a
// descriptor of a square (four vertices, two triangles).
class MeshScriptFunctions : public ::testing::Test {
protected:
  // The GL context is asserted before any descriptor or mesh is built, and the descriptors come
  // before the meshes that reference them. Both meshes start on the square's own material; only
  // glass gets a mirror.
  void SetUp() override {
    Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    square = Descriptor("msf_square", {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(1, 1, 0), Vertex(0, 1, 0)},
                        {0, 1, 2, 0, 2, 3});
    // Two vertices and no indices: MirrorFunctions uses it to show that so few vertices get no
    // mirror.
    line = Descriptor("msf_line", {Vertex(0, 0, 0), Vertex(1, 0, 0)}, {});
    material = std::make_unique<_gmaterial2>("msf_material");
    root = std::make_unique<_root_node2>(CT_ACTOR, "msf");
    mesh = AddMeshNode(root.get(), "m", square.get(), square->material);
    glass = AddMeshNode(root.get(), "g", square.get(), square->material);
    node = root->AddNode("n");
    ASSERT_TRUE(mesh && glass && node);
    ASSERT_TRUE(glass->EnableMirror());
    // A non-zero value, so a read can be told apart from an unset parameter and a refused write
    // would be visible.
    glass->mirror->parameters[0] = 0.5f;
    // Placeholder names that WithIds replaces in scripts; some tests add more (S, RM, RAW) once
    // their objects exist.
    ids = {{"R", root.get()}, {"M", mesh}, {"G", glass}, {"N", node}, {"D", square.get()},
           {"L", line.get()}, {"MAT", material.get()}};
  }
  // The root and its meshes go first. Then objects that scripts or new created by name are looked
  // up and deleted only if FindClassByName finds a valid one, so a test that stops early leaves
  // none of these names registered.
  void TearDown() override {
    root.reset();
    for (const char* name : {"msf_raw", "msf_new", "msf_c#0", "msf_c#1"}) {
      _class* object = FindClassByName(name);
      if (!IsInvalid(object)) delete object;
    }
  }
  // Replaces the placeholders by ids, runs the script and returns its results as text.
  std::string Run(const std::string& lua) { return Lua(WithIds(lua, ids)); }

  std::unique_ptr<_mesh_descriptor> square, line;
  std::unique_ptr<_gmaterial2> material;
  std::unique_ptr<_root_node2> root;
  _mesh* mesh = nullptr;
  _mesh* glass = nullptr;
  _node2* node = nullptr;
  std::map<std::string, const _class*> ids;
};

// Each name must be a Lua global; the script yields 1 when it is, and the name is printed on
// failure.
TEST_F(MeshScriptFunctions, Registered) {
  for (const char* name : {"AddMesh", "GetMeshGmaterial", "SetMeshGmaterial", "ImportRawMesh", "GetMeshDescriptorVertex",
                           "GetMeshDescriptorVertexIndex", "GetMeshDescriptorGmaterial", "GetMeshMeshDescriptor",
                           "EnableMeshMirror", "DisableMeshMirror", "IsMeshMirror", "SetMeshMirrorf", "GetMeshMirrorf",
                           "ManipulateMeshDescriptor"})
    EXPECT_EQ(Lua(std::string("return ") + name + " ~= nil and 1 or 0"), "1 ") << name;
}

// The state snapshot is taken once before all the cases and compared after all of them, so a write
// by any single refused call shows.
TEST_F(MeshScriptFunctions, MisuseLogsOneLineReturnsNothingAndChangesNothing) {
  const std::string C = "class conflicts with ";
  // Cases cover wrong argument counts, nil or wrongly typed values, objects of the wrong class, a
  // mesh with no mirror (M) as argument 1 of the mirror calls, and mirror indices outside 0 to 3,
  // both at 4 and at -1.
  struct Case {
    const char* lua;
    std::string line;
  } cases[] = {
      {"AddMesh('a', {R})", "'AddMesh' : function does not take 2 arguments,\n"},
      {"AddMesh(nil, {R}, {D})", "'AddMesh' : invalid argument 1.\n"},
      {"AddMesh('a', {D}, {D})", "'AddMesh' : 2 parameter, node class expected instead of 257.\n"},
      {"AddMesh('a', {R}, {M})", "'AddMesh' : 3 parameter, " + C + "CT_MESH_DESCRIPTOR.\n"},
      {"GetMeshMeshDescriptor()", "'GetMeshMeshDescriptor' : function does not take 0 arguments,\n"},
      {"GetMeshMeshDescriptor({D})", "'GetMeshMeshDescriptor' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"GetMeshGmaterial({M}, 1)", "'GetMeshGmaterial' : function does not take 2 arguments,\n"},
      {"GetMeshGmaterial({N})", "'GetMeshGmaterial' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"SetMeshGmaterial({M})", "'SetMeshGmaterial' : function does not take 1 arguments,\n"},
      {"SetMeshGmaterial({D}, 0)", "'SetMeshGmaterial' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"SetMeshGmaterial({M}, {D})", "'SetMeshGmaterial' : 2 parameter, " + C + "CT_GMATERIAL.\n"},
      {"GetMeshDescriptorVertexIndex({D})", "'GetMeshDescriptorVertexIndex' : function does not take 1 arguments,\n"},
      {"GetMeshDescriptorVertexIndex({M}, 0)",
       "'GetMeshDescriptorVertexIndex' : 1 parameter, " + C + "CT_MESH_DESCRIPTOR.\n"},
      {"GetMeshDescriptorVertexIndex({D}, 'x')", "'GetMeshDescriptorVertexIndex' : invalid argument 2.\n"},
      {"GetMeshDescriptorVertex({D}, 0, 1)", "'GetMeshDescriptorVertex' : function does not take 3 arguments,\n"},
      {"GetMeshDescriptorVertex(0, 0)", "'GetMeshDescriptorVertex' : 1 parameter, " + C + "CT_MESH_DESCRIPTOR.\n"},
      {"GetMeshDescriptorGmaterial()", "'GetMeshDescriptorGmaterial' : function does not take 0 arguments,\n"},
      {"GetMeshDescriptorGmaterial({M})", "'GetMeshDescriptorGmaterial' : 1 parameter, " + C + "CT_MESH_DESCRIPTOR.\n"},
      {"EnableMeshMirror({M}, 1)", "'EnableMeshMirror' : function does not take 2 arguments,\n"},
      {"EnableMeshMirror({D})", "'EnableMeshMirror' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"DisableMeshMirror()", "'DisableMeshMirror' : function does not take 0 arguments,\n"},
      {"DisableMeshMirror(0)", "'DisableMeshMirror' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"IsMeshMirror()", "'IsMeshMirror' : function does not take 0 arguments,\n"},
      {"IsMeshMirror({N})", "'IsMeshMirror' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"SetMeshMirrorf({G}, 0)", "'SetMeshMirrorf' : function does not take 2 arguments,\n"},
      {"SetMeshMirrorf({D}, 0, 1)", "'SetMeshMirrorf' : 1 parameter, " + C + "CT_MESH_NODE.\n"},
      {"SetMeshMirrorf({M}, 0, 1)", "'SetMeshMirrorf' : invalid argument 1.\n"},
      {"SetMeshMirrorf({G}, 4, 1)", "'SetMeshMirrorf' : invalid argument 2.\n"},
      {"SetMeshMirrorf({G}, -1, 1)", "'SetMeshMirrorf' : invalid argument 2.\n"},
      {"SetMeshMirrorf({G}, 0, 'x')", "'SetMeshMirrorf' : invalid argument 3.\n"},
      {"GetMeshMirrorf({G})", "'GetMeshMirrorf' : function does not take 1 arguments,\n"},
      {"GetMeshMirrorf({M}, 0)", "'GetMeshMirrorf' : invalid argument 1.\n"},
      {"GetMeshMirrorf({G}, 4)", "'GetMeshMirrorf' : invalid argument 2.\n"},
      {"ManipulateMeshDescriptor('a', 'center')", "'ManipulateMeshDescriptor' : function does not take 2 arguments,\n"},
      {"ManipulateMeshDescriptor(nil, 'center', '')", "'ManipulateMeshDescriptor' : invalid argument 1.\n"},
      {"ManipulateMeshDescriptor('msf_square', {}, '')", "'ManipulateMeshDescriptor' : invalid argument 2.\n"},
      {"ManipulateMeshDescriptor('msf_square', 'center', nil)", "'ManipulateMeshDescriptor' : invalid argument 3.\n"},
      {"ImportRawMesh('msf_new', 0, 0, 0, 0)", "'ImportRawMesh' : function does not take 5 arguments,\n"},
  };
  // Copied before any case runs, so that a write by a refused SetMeshMirrorf would differ
  // afterwards.
  const float parameters[4] = {glass->mirror->parameters[0], glass->mirror->parameters[1],
                               glass->mirror->parameters[2], glass->mirror->parameters[3]};
  const std::vector<_mesh_vertex> vertices(square->vertices.begin(), square->vertices.end());
  // Each script goes through Run, so the {X} placeholders are replaced before RefusedWithLine
  // checks for its one log line.
  for (const Case& c : cases)
    EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); }, c.lua, c.line));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(glass->mirror->parameters[i], parameters[i]) << i;
  EXPECT_EQ(mesh->material, square->material);
  EXPECT_EQ(mesh->mirror, nullptr);
  EXPECT_TRUE(SameVertices(square->vertices, vertices.data(), 4));
  // A refused AddMesh must not register a mesh under the root's name (AddMesh names a mesh
  // owner#name, as AddMeshRefreshesAndSkipsTakenNames shows), and a refused ImportRawMesh must not
  // register msf_new.
  EXPECT_TRUE(IsInvalid(FindClassByName("msf#a")));
  EXPECT_TRUE(IsInvalid(FindClassByName("msf_new")));
}

// With index list {0, 1, 2, 0, 2, 3}, position 4 holds vertex 2 and position 5 holds vertex 3.
// Positions 6, -1 and 4294967296 (2^32, past 32 bits) give -1. GetMeshDescriptorVertex returns an
// address as a number, or 0 for vertex 4 (past the four vertices) and for -1. GetMeshMirrorf index
// 3 was never set and reads 0.
TEST_F(MeshScriptFunctions, MeshAndDescriptorQueries) {
  // Both meshes were added with the descriptor's material, so the mesh and the descriptor report
  // the same id.
  const std::string material_id = std::to_string(square->material->id);
  struct Case {
    const char* lua;
    std::string result;
  } cases[] = {
      {"return GetMeshMeshDescriptor({M})", std::to_string(square->id) + " "},
      {"return GetMeshGmaterial({M})", material_id + " "},
      {"return GetMeshDescriptorGmaterial({D})", material_id + " "},
      {"return GetMeshDescriptorVertexIndex({D}, 0)", "0 "},
      {"return GetMeshDescriptorVertexIndex({D}, 4)", "2 "},
      {"return GetMeshDescriptorVertexIndex({D}, 5)", "3 "},
      {"return GetMeshDescriptorVertexIndex({D}, 6)", "-1 "},
      {"return GetMeshDescriptorVertexIndex({D}, -1)", "-1 "},
      {"return GetMeshDescriptorVertexIndex({D}, 4294967296)", "-1 "},
      {"return GetMeshDescriptorVertex({D}, 4)", "0 "},
      {"return GetMeshDescriptorVertex({D}, -1)", "0 "},
      {"return GetMeshDescriptorVertex({D}, 0)", Address(&square->vertices[0]) + " "},
      {"return IsMeshMirror({M})", "0 "},
      {"return IsMeshMirror({G})", "1 "},
      {"return GetMeshMirrorf({G}, 0)", "0.500000 "},
      {"return GetMeshMirrorf({G}, 3)", "0 "},
  };
  // No query may log, not even the out-of-range ones that return -1 or 0.
  LogCapture log;
  for (const Case& c : cases) EXPECT_EQ(Run(c.lua), c.result) << c.lua;
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(MeshScriptFunctions, MaterialSwapMovesReferencesAndZeroRestoresTheDescriptors) {
  _gmaterial2* own = square->material;
  // Both fixture meshes reference this material, so the count is taken first and compared as a
  // difference.
  const uint32_t own_count = own->reference_count;
  Run("SetMeshGmaterial({M}, {MAT})");
  EXPECT_EQ(mesh->material, material.get());
  // The fixture's material starts with no references, so after the swap the mesh holds its only
  // one.
  EXPECT_EQ(material->reference_count, 1u);
  EXPECT_EQ(own->reference_count, own_count - 1);
  EXPECT_EQ(Run("return GetMeshGmaterial({M})"), std::to_string(material->id) + " ");
  // Setting the same material twice keeps one reference.
  Run("SetMeshGmaterial({M}, {MAT})");
  EXPECT_EQ(material->reference_count, 1u);
  // Passing 0 as material returns the mesh to its descriptor's material and gives back the
  // reference that the swap took.
  Run("SetMeshGmaterial({M}, 0)");
  EXPECT_EQ(mesh->material, own);
  EXPECT_EQ(material->reference_count, 0u);
  EXPECT_EQ(own->reference_count, own_count);
}

TEST_F(MeshScriptFunctions, MirrorFunctions) {
  // Enabling puts the mesh on the mirror list; the setter then accepts M, which the misuse test
  // refused while M had no mirror.
  Run("EnableMeshMirror({M}) SetMeshMirrorf({M}, 2, 0.75)");
  ASSERT_NE(mesh->mirror, nullptr);
  EXPECT_EQ(mesh->ListKind(), MESH_LIST_MIRROR);
  // The two results come back in the reverse order of the return list: the mirror value first,
  // then the flag.
  EXPECT_EQ(Run("return IsMeshMirror({M}), GetMeshMirrorf({M}, 2)"), "0.750000 1 ");
  Run("DisableMeshMirror({M})");
  EXPECT_EQ(Run("return IsMeshMirror({M})"), "0 ");
  EXPECT_EQ(mesh->ListKind(), MESH_LIST_PLAIN);

  // Two vertices make no mirror.
  _mesh* short_mesh = AddMeshNode(root.get(), "short", line.get(), nullptr);
  // Registered after SetUp, so the {S} placeholder works only from here on.
  ids["S"] = short_mesh;
  LogCapture log;
  // With two vertices EnableMeshMirror leaves the flag at 0 and writes no log line.
  EXPECT_EQ(Run("EnableMeshMirror({S}) return IsMeshMirror({S})"), "0 ");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

// The room root counts RefreshOwner calls. The first AddMesh returns the hash of owner#name as the
// id. The second passes the new floor mesh itself as parent and returns 0, yet by then
// RefreshOwner has run twice.
TEST_F(MeshScriptFunctions, AddMeshRefreshesAndSkipsTakenNames) {
  struct Root : _root_node2 {
    int refreshed = 0;
    Root() : _root_node2(CT_ROOM, "msf_room") {}
    void RefreshOwner() override { ++refreshed; }
  };
  Root room;
  ids["RM"] = &room;
  EXPECT_EQ(Run("return AddMesh('floor', {RM}, {D})"), std::to_string(HashId("msf_room#floor")) + " ");
  EXPECT_EQ(Run("return AddMesh('floor', SearchClass('msf_room#floor'), {D})"), "0 ");
  EXPECT_EQ(room.refreshed, 2);
  _mesh* floor = AsMesh(FindClassByName("msf_room#floor"));
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->material, square->material);
  // Deletes the room's meshes while the stack-allocated root is still alive.
  room.DeleteChildren();
}

// The address text must keep every bit of the pointer: it is parsed back with stoull, compared
// with the real address, and dereferenced. The vertex read through it must be square vertex 2, at
// (1, 1).
TEST_F(MeshScriptFunctions, VertexAddressRoundTripsAtFullWidth) {
  const std::string text = Run("return GetMeshDescriptorVertex({D}, 2)");
  const uintptr_t address = std::stoull(text);
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(&square->vertices[2]));
  const _mesh_vertex* vertex = reinterpret_cast<const _mesh_vertex*>(address);
  EXPECT_EQ(std::memcmp(vertex, &square->vertices[2], sizeof(_mesh_vertex)), 0);
  EXPECT_EQ(vertex->position[0], 1.0f);
  EXPECT_EQ(vertex->position[1], 1.0f);
  // The console hands back the same full-width value.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Engine().ConsoleCommand(WithIds("return GetMeshDescriptorVertex({D}, 2)", ids).c_str())),
            address);
}

// ImportRawMesh takes a name, a replace flag, a vertex count, a vertex address, an index count and
// an index address. Index data is staged in scratch_buffer, and vertex data is read from a
// descriptor's own array through GetMeshDescriptorVertex.
TEST_F(MeshScriptFunctions, ImportRawMeshCopiesCheckedMemory) {
  const uint16_t indices[6] = {2, 1, 0, 3, 2, 0};
  std::memcpy(scratch_buffer, indices, sizeof indices);
  const std::string scratch = Address(scratch_buffer);
  const std::string import = "return ImportRawMesh('msf_raw', ";

  // New: a descriptor of the default material with copies of both arrays.
  LogCapture log;
  // Four vertices from square vertex 0, and six indices from scratch_buffer.
  const std::string id = Run(import + "0, 4, GetMeshDescriptorVertex({D}, 0), 6, " + scratch + ")");
  EXPECT_EQ(id, std::to_string(HashId("msf_raw")) + " ");
  auto* raw = dynamic_cast<_mesh_descriptor*>(FindClassByName("msf_raw"));
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(SameVertices(raw->vertices, square->vertices.data, 4));
  // The vertices are equal in bytes but stored in a separate array, so raw does not share square's
  // storage.
  EXPECT_NE(raw->vertices.data, square->vertices.data);
  EXPECT_EQ(Indices(raw), (std::vector<uint16_t>{2, 1, 0, 3, 2, 0}));
  EXPECT_STREQ(raw->material->name.text, kDefaultMaterialName);
  EXPECT_EQ(raw->optimised, 0);
  EXPECT_NE(raw->vertex_buffer, 0u);
  EXPECT_NE(raw->element_buffer, 0u);
  EXPECT_TRUE(log.Lines().empty()) << log.All();

  // Existing and replace 0: the same id, nothing read or changed.
  ids["RAW"] = raw;
  // Replace 0 on an existing name returns the existing id; the counts 1 and 3 do not fit together,
  // and raw keeps its four vertices and six indices.
  EXPECT_EQ(Run(import + "0, 1, 12345, 3, 678)"), id);
  EXPECT_EQ(raw->vertices.count, 4u);
  EXPECT_EQ(Indices(raw), (std::vector<uint16_t>{2, 1, 0, 3, 2, 0}));

  // Replace from its own arrays: vertices 1 and 2 become the whole mesh. A room mesh that
  // draws it gets a lightmap buffer of the new vertex count.
  _root_node2 room(CT_ROOM, "msf_raw_room");
  // Drawn by a room mesh with no material of its own, so raw now has a lit user whose lightmap
  // buffer must follow a refill.
  _mesh* lit = AddMeshNode(&room, "lit", raw, nullptr);
  ASSERT_NE(lit, nullptr);
  std::memcpy(scratch_buffer, indices + 1, 2 * sizeof(uint16_t));  // 1, 0
  // The source is raw's own vertex 1, inside the array being replaced. Because raw is a copy of
  // square, the result equals square vertices 1 and 2.
  EXPECT_EQ(Run(import + "1, 2, GetMeshDescriptorVertex({RAW}, 1), 2, " + scratch + ")"), id);
  EXPECT_TRUE(SameVertices(raw->vertices, &square->vertices[1], 2));
  EXPECT_EQ(Indices(raw), (std::vector<uint16_t>{1, 0}));
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  GLint lightmap_bytes = 0;
  glBindBuffer(GL_ARRAY_BUFFER, lit->vertex_lightmap_buffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &lightmap_bytes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The buffer holds two vertices times the stride: it was resized to the new vertex count.
  EXPECT_EQ(lightmap_bytes, GLint(2 * kVertexLightmapStride));

  // Refusals: each leaves the descriptor as it was and creates nothing.
  std::vector<_mesh_vertex> outside(4, Vertex(9, 9, 9));
  // Index 7 placed at scratch_buffer + 64; it is not below the vertex count of 2 used in the case
  // that reads it.
  const uint16_t too_big[1] = {7};
  std::memcpy(scratch_buffer + 64, too_big, sizeof too_big);
  // Two bytes before the end: one index would fit there, but the case reads two, which runs past
  // the buffer.
  const std::string scratch_end = Address(scratch_buffer + kScratchBufferSize - 2);
  // Argument 4 is refused for vertices outside every descriptor, a range running past the array (3
  // from vertex 2 of 4), a far-off, negative or fractional address. Argument 6 is refused past
  // scratch_buffer's end, outside it (the local indices) or for an index of 7. Argument 3 is
  // refused for 65537 or -1. The last case shows that creating a new descriptor checks addresses
  // too.
  struct Case {
    std::string lua;
    std::string line;
  } cases[] = {
      {import + "1, 4, " + Address(outside.data()) + ", 0, 0)", "'ImportRawMesh' : invalid argument 4.\n"},
      {import + "1, 3, GetMeshDescriptorVertex({D}, 2), 0, 0)", "'ImportRawMesh' : invalid argument 4.\n"},
      {import + "1, 1, GetMeshDescriptorVertex({D}, 0) + 1e9, 0, 0)", "'ImportRawMesh' : invalid argument 4.\n"},
      {import + "1, 1, -96, 0, 0)", "'ImportRawMesh' : invalid argument 4.\n"},
      {import + "1, 1, 0.5, 0, 0)", "'ImportRawMesh' : invalid argument 4.\n"},
      {import + "1, 2, GetMeshDescriptorVertex({D}, 0), 2, " + scratch_end + ")",
       "'ImportRawMesh' : invalid argument 6.\n"},
      {import + "1, 2, GetMeshDescriptorVertex({D}, 0), 1, " + Address(indices) + ")",
       "'ImportRawMesh' : invalid argument 6.\n"},
      {import + "1, 2, GetMeshDescriptorVertex({D}, 0), 1, " + Address(scratch_buffer + 64) + ")",
       "'ImportRawMesh' : invalid argument 6.\n"},
      {import + "1, 65537, GetMeshDescriptorVertex({D}, 0), 0, 0)", "'ImportRawMesh' : invalid argument 3.\n"},
      {import + "1, -1, GetMeshDescriptorVertex({D}, 0), 0, 0)", "'ImportRawMesh' : invalid argument 3.\n"},
      {import + "'x', 1, 0, 0, 0)", "'ImportRawMesh' : invalid argument 2.\n"},
      {"return ImportRawMesh('msf#n', 1, 0, 0, 0, 0)",
       "'ImportRawMesh' : 1 parameter, class conflicts with CT_MESH_DESCRIPTOR.\n"},
      {"return ImportRawMesh('', 1, 0, 0, 0, 0)", "'ImportRawMesh' : invalid argument 1.\n"},
      {"return ImportRawMesh('msf_new', 0, 1, " + Address(outside.data()) + ", 0, 0)",
       "'ImportRawMesh' : invalid argument 4.\n"},
  };
  for (const Case& c : cases) {
    // substr(7) drops the leading "return " so each call runs as a statement.
    EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); }, c.lua.substr(7), c.line));
    EXPECT_TRUE(SameVertices(raw->vertices, &square->vertices[1], 2)) << c.lua;
    EXPECT_EQ(Indices(raw), (std::vector<uint16_t>{1, 0})) << c.lua;
  }
  EXPECT_TRUE(IsInvalid(FindClassByName("msf_new")));
  // msf#n is still a plain node: the class-conflict refusal did not turn it into a descriptor.
  EXPECT_EQ(node->type, CT_NODE);
}

// Refilling a descriptor looks at the meshes that have baked lighting, not at every object: many
// unlit meshes of it (an actor's) cost nothing, and the lit room mesh still gets its new buffer.
TEST_F(MeshScriptFunctions, ARefilledDescriptorLooksOnlyAtLitMeshes) {
  // Many meshes of the descriptor under an actor root; the check counter must grow by fewer than a
  // quarter of them.
  constexpr int kUnlit = 400;
  for (int i = 0; i < kUnlit; ++i)
    ASSERT_NE(AddMeshNode(root.get(), ("u" + std::to_string(i)).c_str(), square.get(), nullptr), nullptr);
  _root_node2 room(CT_ROOM, "msf_lit_room");
  _mesh* lit = AddMeshNode(&room, "lit", square.get(), nullptr);
  ASSERT_NE(lit, nullptr);
  ASSERT_NE(lit->vertex_lightmap_buffer, 0u);
  const std::string import = "return ImportRawMesh('msf_square', 1, 2, GetMeshDescriptorVertex({D}, 1), 0, 0)";
  // Read before the import, so only this refill's checks are counted.
  const uint64_t before = lightmap_mesh_checks;
  EXPECT_EQ(Run(import), std::to_string(square->id) + " ");
  EXPECT_EQ(square->vertices.count, 2u);
  // Meshes of a non-room root are not each looked at.
  EXPECT_LT(lightmap_mesh_checks - before, uint64_t(kUnlit / 4));
  GLint lightmap_bytes = 0;
  glBindBuffer(GL_ARRAY_BUFFER, lit->vertex_lightmap_buffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &lightmap_bytes);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The lit mesh's buffer was resized to the new count of two vertices.
  EXPECT_EQ(lightmap_bytes, GLint(2 * kVertexLightmapStride));
}

// An address a script hands back is looked for among the descriptors' arrays: the nodes, actors
// and other objects of the world are not looked at.
TEST_F(MeshScriptFunctions, AnAddressIsLookedForAmongDescriptorsOnly) {
  // Extra nodes that a search over all objects would have to visit.
  for (int i = 0; i < 400; ++i) ASSERT_NE(root->AddNode(("other" + std::to_string(i)).c_str()), nullptr);
  const uint64_t before = script_memory_checks;
  EXPECT_EQ(Run("return ImportRawMesh('msf_raw', 0, 2, GetMeshDescriptorVertex({D}, 1), 0, 0)"),
            std::to_string(HashId("msf_raw")) + " ");
  // At most one check per live descriptor, however many other objects exist.
  EXPECT_LE(script_memory_checks - before, LiveMeshDescriptors().size());
  // Outside every descriptor: refused as before.
  std::vector<_mesh_vertex> outside(1, Vertex(9, 9, 9));
  EXPECT_TRUE(RefusedWithLine([this](const std::string& lua) { return Run(lua); },
                              "ImportRawMesh('msf_new', 0, 1, " + Address(outside.data()) + ", 0, 0)",
                              "'ImportRawMesh' : invalid argument 4.\n"));
}

// Centring under a base name moves the indexed descriptors msf_c#0 and msf_c#1 by one shared
// offset. Their x values 2, 3 and 4 shift by 3 to -1, 0 and 1; y (10 to 12) shifts by 11, and z (0
// to 4) by 2.
TEST_F(MeshScriptFunctions, ManipulateMeshDescriptorCentresIndexedDescriptors) {
  // Created with new and left to the registry; TearDown deletes them by name.
  new _mesh_descriptor("msf_c#0", GetDefaultMaterial());
  new _mesh_descriptor("msf_c#1", GetDefaultMaterial());
  auto* a = static_cast<_mesh_descriptor*>(FindClassByName("msf_c#0"));
  auto* b = static_cast<_mesh_descriptor*>(FindClassByName("msf_c#1"));
  a->vertices.Resize(2);
  a->vertices[0] = Vertex(2, 10, 0);
  a->vertices[1] = Vertex(3, 12, 4);
  b->vertices.Resize(1);
  b->vertices[0] = Vertex(4, 11, 2);
  // Any other operation only uploads.
  Lua("ManipulateMeshDescriptor('msf_c', 'keep', '')");
  EXPECT_EQ(a->vertices[0].position[0], 2.0f);
  // Even the operation that does not centre gives the descriptor a vertex buffer.
  EXPECT_NE(a->vertex_buffer, 0u);
  Lua("ManipulateMeshDescriptor('msf_c', 'center', '')");
  EXPECT_EQ(a->vertices[0].position[0], -1.0f);
  EXPECT_EQ(a->vertices[1].position[0], 0.0f);
  EXPECT_EQ(b->vertices[0].position[0], 1.0f);
  EXPECT_EQ(a->vertices[0].position[1], -1.0f);
  EXPECT_EQ(a->vertices[1].position[2], 2.0f);
  EXPECT_EQ(b->vertices[0].position[2], 0.0f);
  // A name of another kind of object is left alone.
  const std::vector<_mesh_vertex> before(square->vertices.begin(), square->vertices.end());
  LogCapture log;
  Lua("ManipulateMeshDescriptor('msf#n', 'center', '')");
  Lua("ManipulateMeshDescriptor('msf_none', 'center', '')");
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  // The single descriptor of the exact name.
  Lua("ManipulateMeshDescriptor('msf_square', 'center', '')");
  // The square spans 0 to 1 on x and y, so it is shifted by 0.5 on both.
  EXPECT_EQ(square->vertices[0].position[0], -0.5f);
  EXPECT_EQ(square->vertices[2].position[1], 0.5f);
}

}  // namespace
