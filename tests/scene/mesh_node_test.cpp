/*
 * These tests cover mesh nodes from end to end. They check that adding a mesh through the Lua
 * `AddMesh` call or `AddMeshNode` takes references on the descriptor and material and files the
 * mesh in one of its root's mesh lists. They also cover deletion and cloning, which give back or
 * copy those references, and `EnableMirror`/`DisableMirror`, which move a mesh between the plain
 * and mirror lists. Further tests cover `ChooseProgram`, saved script lines, and per-vertex
 * lightmaps that room meshes read from Radiance files under the data root. Every test needs the
 * engine and a GL context from the fixture, because room meshes upload a vertex lightmap buffer
 * that the tests read back with GL calls.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/stream.h"
#include "image_samples.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::TempDir;

// A root that counts the refreshes the script functions ask for.
struct CountingRoot : _root_node2 {
  // Counts calls to RefreshOwner; one successful AddMesh bumps it exactly once.
  int refreshed = 0;
  CountingRoot(int32_t type_code, const char* name) : _root_node2(type_code, name) {}
  void RefreshOwner() override { ++refreshed; }
};

// A descriptor of n vertices on the plane z = height (a fan in x and y), or on a line when
// collinear is set.
std::unique_ptr<_mesh_descriptor> Descriptor(const char* name, uint32_t n, _gmaterial2* material = nullptr,
                                             bool collinear = false) {
  // With no material given, the descriptor takes the default one; tests that pass nullptr to
  // AddMeshNode later expect the mesh to use this descriptor material.
  auto d = std::make_unique<_mesh_descriptor>(name, material ? material : GetDefaultMaterial());
  d->vertices.Resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    _mesh_vertex& v = d->vertices[i];
    v.position[0] = float(i % 7);
    // Odd vertices sit one row up, so points 0, 1, 2 are (0,0), (1,1), (2,0) and never all on one
    // line; with collinear every y is 0.
    v.position[1] = collinear ? 0.0f : float(i / 7 + (i % 2));
    v.position[2] = 0.0f;
    v.position[3] = 1.0f;
  }
  return d;
}

// Scripts address objects by this decimal id, so it is pasted straight into the Lua source.
std::string Id(const _class* object) { return std::to_string(object->id); }

std::vector<std::string> ListNames(_root_node2& root, int kind) {
  std::vector<std::string> names;
  // Walks the root's list for one kind in list order, which the tests compare exactly, so appends
  // must keep insertion order.
  for (_node2* n = root.mesh_lists[kind].First(); n; n = root.mesh_lists[kind].Next(n)) names.push_back(n->name.text);
  return names;
}

class MeshNodes : public ::testing::Test {
protected:
  void SetUp() override {
    Engine();
    ASSERT_TRUE(tamber_test::EnsureGlContext());
    // Program choice reads u[16]; it starts each test at 0 and TearDown clears it so a failed case
    // cannot leak into the next test.
    global_parameters.u[16] = 0;
  }
  void TearDown() override { global_parameters.u[16] = 0; }
};

TEST_F(MeshNodes, AddMeshTakesReferencesJoinsThePlainListAndDeleteGivesThemBack) {
  auto descriptor = Descriptor("mn_add_md", 4);
  CountingRoot root(CT_ACTOR, "mn_add");
  _gmaterial2* material = descriptor->material;
  const uint32_t material_count = material->reference_count;
  const uint32_t descriptor_count = descriptor->reference_count;

  LogCapture log;
  // The Lua helper returns each result followed by a space, and the new mesh's id is the hash of
  // its full name, which is the root name, '#', then the given name.
  const std::string id = Lua("return AddMesh('m', " + Id(&root) + ", " + Id(descriptor.get()) + ")");
  EXPECT_EQ(id, std::to_string(HashId("mn_add#m")) + " ");
  EXPECT_EQ(root.refreshed, 1);
  _mesh* mesh = AsMesh(FindClassByName("mn_add#m"));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->parent, &root);
  EXPECT_EQ(mesh->descriptor, descriptor.get());
  EXPECT_EQ(mesh->material, material);
  EXPECT_EQ(mesh->skinned, 0);
  EXPECT_EQ(descriptor->reference_count, descriptor_count + 1);
  EXPECT_EQ(material->reference_count, material_count + 1);
  EXPECT_EQ(ListNames(root, MESH_LIST_PLAIN), std::vector<std::string>{"mn_add#m"});
  // Not a room: no baked lighting.
  EXPECT_EQ(mesh->vertex_lightmap_buffer, 0u);

  // The same full name again is refused without a word.
  EXPECT_EQ(Lua("return AddMesh('x#m', " + Id(&root) + ", " + Id(descriptor.get()) + ")"), "0 ");
  EXPECT_TRUE(log.Lines().empty()) << log.All();

  // A second mesh under the first, then the first deleted with its subtree.
  _mesh* child = AddMeshNode(mesh, "child", descriptor.get(), descriptor->material);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, mesh);
  EXPECT_EQ(descriptor->reference_count, descriptor_count + 2);
  // Putting both meshes on the main render list lets the test check that deleting them also takes
  // them off it.
  main_render_list.meshes.Append(mesh);
  main_render_list.meshes.Append(child);
  // Deleting the parent removes the child too, and each deleted mesh gives back one descriptor
  // reference and one material reference.
  Lua("DeleteNode(" + Id(mesh) + ")");
  EXPECT_TRUE(IsInvalid(FindClassByName("mn_add#m")));
  EXPECT_TRUE(IsInvalid(FindClassByName("mn_add#child")));
  EXPECT_EQ(descriptor->reference_count, descriptor_count);
  EXPECT_EQ(material->reference_count, material_count);
  EXPECT_EQ(root.mesh_lists[MESH_LIST_PLAIN].Count(), 0u);
  // Nothing stays behind to be drawn.
  EXPECT_EQ(main_render_list.meshes.count, 0u);
}

TEST_F(MeshNodes, SkinnedDescriptorWithoutSkeletonIsRefused) {
  auto descriptor = Descriptor("mn_skin_md", 3);
  CountingRoot root(CT_ACTOR, "mn_skin");
  // A non-empty bone palette makes the descriptor need a skeleton that this actor root lacks, so
  // AddMesh logs an error and returns 0.
  descriptor->bone_palette.Resize(2);
  descriptor->bone_palette[1] = 30;
  LogCapture log;
  EXPECT_EQ(Lua("return AddMesh('m', " + Id(&root) + ", " + Id(descriptor.get()) + ")"), "0 ");
  EXPECT_TRUE(log.Contains("!!!error: mn_skin_md is not skinning-compatible with mn_skin.")) << log.All();
  EXPECT_TRUE(IsInvalid(FindClassByName("mn_skin#m")));
  // The refused mesh holds nothing: the fresh descriptor's count stays at 0.
  EXPECT_EQ(descriptor->reference_count, 0u);
}

TEST_F(MeshNodes, CloneCopiesTheSubtreeWithReferencesListsAndMirrors) {
  auto descriptor = Descriptor("mn_clone_md", 5);
  _gmaterial2 other("mn_clone_mat");
  CountingRoot source(CT_ACTOR, "mn_src");
  CountingRoot target(CT_ACTOR, "mn_dst");
  _node2* arm = source.AddNode("arm");
  _mesh* plain = AddMeshNode(arm, "plain", descriptor.get(), &other);
  // With nullptr the mesh falls back to the descriptor's material, as the clone's material check
  // below shows.
  _mesh* glass = AddMeshNode(plain, "glass", descriptor.get(), nullptr);
  ASSERT_TRUE(plain && glass);
  plain->local.m[12] = 4.0f;
  ASSERT_TRUE(glass->EnableMirror());
  glass->mirror->parameters[0] = 0.25f;
  glass->mirror->parameters[1] = 0.5f;
  const uint32_t descriptor_count = descriptor->reference_count;
  const uint32_t other_count = other.reference_count;

  // The copies are named under the target root, mn_dst#, and each copy takes its own descriptor
  // and material references, so the descriptor count rises by 2 and other's by 1.
  _node2* copy = arm->Clone(&target, &target);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->name.text, "mn_dst#arm");
  _mesh* plain_copy = AsMesh(FindClassByName("mn_dst#plain"));
  _mesh* glass_copy = AsMesh(FindClassByName("mn_dst#glass"));
  ASSERT_TRUE(plain_copy && glass_copy);
  EXPECT_EQ(plain_copy->parent, copy);
  EXPECT_EQ(glass_copy->parent, plain_copy);
  EXPECT_EQ(plain_copy->root, &target);
  EXPECT_EQ(plain_copy->material, &other);
  EXPECT_EQ(plain_copy->local.m[12], 4.0f);
  EXPECT_EQ(glass_copy->material, descriptor->material);
  EXPECT_EQ(descriptor->reference_count, descriptor_count + 2);
  EXPECT_EQ(other.reference_count, other_count + 1);
  EXPECT_EQ(ListNames(target, MESH_LIST_PLAIN), std::vector<std::string>{"mn_dst#plain"});
  EXPECT_EQ(ListNames(target, MESH_LIST_MIRROR), std::vector<std::string>{"mn_dst#glass"});
  ASSERT_NE(glass_copy->mirror, nullptr);
  // The mirror record is duplicated rather than shared, and its parameters are copied.
  EXPECT_NE(glass_copy->mirror, glass->mirror);
  EXPECT_EQ(glass_copy->mirror->parameters[0], 0.25f);
  EXPECT_EQ(glass_copy->mirror->parameters[1], 0.5f);
  // The source is untouched.
  EXPECT_EQ(ListNames(source, MESH_LIST_MIRROR), std::vector<std::string>{"mn_src#glass"});

  // A clone whose name is taken creates nothing.
  EXPECT_EQ(plain->Clone(&target, &target), nullptr);
  EXPECT_EQ(descriptor->reference_count, descriptor_count + 2);

  // Deleting the copied arm gives back every reference its subtree took and empties both of
  // target's lists.
  delete copy;
  EXPECT_EQ(descriptor->reference_count, descriptor_count);
  EXPECT_EQ(other.reference_count, other_count);
  EXPECT_EQ(target.mesh_lists[MESH_LIST_PLAIN].Count() + target.mesh_lists[MESH_LIST_MIRROR].Count(), 0u);
  source.DeleteChildren();
  EXPECT_EQ(descriptor->reference_count, 0u);
  EXPECT_EQ(other.reference_count, 0u);
}

TEST_F(MeshNodes, MirrorSwitchesMoveTheMeshBetweenLists) {
  auto two = Descriptor("mn_mirror_two", 2);
  auto boned = Descriptor("mn_mirror_boned", 4);
  boned->bone_palette.Resize(1);
  auto quad = Descriptor("mn_mirror_quad", 4);
  CountingRoot root(CT_ACTOR, "mn_mirror");
  _mesh* line = AddMeshNode(&root, "line", two.get(), nullptr);
  // Added directly: the skinning check would refuse the palette.
  _mesh* skinned = new _mesh("mn_mirror#skinned", &root, &root, boned.get(), 1, nullptr);
  _mesh* glass = AddMeshNode(&root, "glass", quad.get(), nullptr);
  ASSERT_TRUE(line && glass);
  // A two-vertex descriptor and a skinned mesh are both refused: EnableMirror returns false and
  // leaves mirror null.
  EXPECT_FALSE(line->EnableMirror());
  EXPECT_FALSE(skinned->EnableMirror());
  EXPECT_EQ(line->mirror, nullptr);
  EXPECT_EQ(skinned->mirror, nullptr);

  ASSERT_TRUE(glass->EnableMirror());
  EXPECT_EQ(glass->ListKind(), MESH_LIST_MIRROR);
  EXPECT_EQ(ListNames(root, MESH_LIST_PLAIN), (std::vector<std::string>{"mn_mirror#line", "mn_mirror#skinned"}));
  EXPECT_EQ(ListNames(root, MESH_LIST_MIRROR), std::vector<std::string>{"mn_mirror#glass"});
  // The mirror points at the descriptor's own vertex array and keeps one point per vertex, here 4.
  EXPECT_EQ(glass->mirror->source, &quad->vertices);
  EXPECT_EQ(glass->mirror->points.count, 4u);
  // A second enable keeps the same record.
  _mirror* record = glass->mirror;
  EXPECT_TRUE(glass->EnableMirror());
  EXPECT_EQ(glass->mirror, record);

  // Putting the record on the render list lets the test check that DisableMirror also takes it off
  // there.
  main_render_list.mirrors.Append(record);
  glass->DisableMirror();
  EXPECT_EQ(glass->mirror, nullptr);
  EXPECT_EQ(main_render_list.mirrors.count, 0u);
  // A disabled mirror mesh goes to the end of the plain list, after the meshes already there.
  EXPECT_EQ(ListNames(root, MESH_LIST_MIRROR), std::vector<std::string>{});
  EXPECT_EQ(ListNames(root, MESH_LIST_PLAIN),
            (std::vector<std::string>{"mn_mirror#line", "mn_mirror#skinned", "mn_mirror#glass"}));

  // A mirror mesh deleted straight away leaves the mirror list too.
  ASSERT_TRUE(glass->EnableMirror());
  // Deleting a mesh while its mirror is enabled must also unlink it from the mirror list, or the
  // root would keep a dangling entry.
  delete glass;
  EXPECT_EQ(root.mesh_lists[MESH_LIST_MIRROR].Count(), 0u);
  root.DeleteChildren();
  EXPECT_EQ(root.mesh_lists[MESH_LIST_PLAIN].Count(), 0u);
}

TEST_F(MeshNodes, ProgramChoice) {
  auto plain_md = Descriptor("mn_prog_plain", 4);
  auto boned_md = Descriptor("mn_prog_boned", 4);
  boned_md->bone_palette.Resize(1);
  // A room root gives its meshes a vertex lightmap buffer; an actor root does not.
  _root_node2 room(CT_ROOM, "mn_prog_room");
  _root_node2 actor(CT_ACTOR, "mn_prog_actor");
  _mesh* plain = AddMeshNode(&actor, "plain", plain_md.get(), nullptr);
  _mesh* mirror = AddMeshNode(&actor, "mirror", plain_md.get(), nullptr);
  _mesh* lit = AddMeshNode(&room, "lit", plain_md.get(), nullptr);
  _mesh* lit_mirror = AddMeshNode(&room, "lit_mirror", plain_md.get(), nullptr);
  _mesh* bones = new _mesh("mn_prog_actor#bones", &actor, &actor, boned_md.get(), 1, nullptr);
  // soft passes the same constructor argument as bones but has no bone palette, and it gets the
  // plain program: the skeletal program follows the palette.
  _mesh* soft = new _mesh("mn_prog_actor#soft", &actor, &actor, plain_md.get(), 1, nullptr);
  ASSERT_TRUE(plain && mirror && lit && lit_mirror);
  ASSERT_TRUE(mirror->EnableMirror());
  ASSERT_TRUE(lit_mirror->EnableMirror());
  // Room meshes carry a vertex lightmap buffer.
  EXPECT_NE(lit->vertex_lightmap_buffer, 0u);

  // The table maps each case to its program. Room meshes get the lightmapped variants, and enabled
  // mirrors get mirror variants only while u[16] is 0. For example, lit_mirror with u[16] = 1
  // drops to PROGRAM_SIMPLE2_LIGHTMAPPED.
  struct Case {
    const _mesh* mesh;
    uint32_t mirrors_off;
    int32_t program;
  } cases[] = {
      {plain, 0, PROGRAM_SIMPLE2},
      {plain, 1, PROGRAM_SIMPLE2},
      {lit, 0, PROGRAM_SIMPLE2_LIGHTMAPPED},
      {mirror, 0, PROGRAM_SIMPLE2_MIRROR},
      {mirror, 1, PROGRAM_SIMPLE2},
      {lit_mirror, 0, PROGRAM_SIMPLE2_LIGHTMAPPED_MIRROR},
      {lit_mirror, 1, PROGRAM_SIMPLE2_LIGHTMAPPED},
      {bones, 0, PROGRAM_SIMPLE2_SKELETAL},
      {soft, 0, PROGRAM_SIMPLE2},
  };
  for (const Case& c : cases) {
    global_parameters.u[16] = c.mirrors_off;
    EXPECT_EQ(c.mesh->ChooseProgram(), c.program) << c.mesh->name.text << " with u[16] = " << c.mirrors_off;
  }
  room.DeleteChildren();
  actor.DeleteChildren();
}

TEST_F(MeshNodes, SaveLinesEscapeNamesAndCarryMaterialAndMirror) {
  // The quote in the descriptor name and the backslash in the material name check escaping in the
  // saved lines.
  auto descriptor = Descriptor("data://md/q\"uote", 4);
  _gmaterial2 other("mats/od\\d");
  _root_node2 root(CT_ROOM, "mn_save");
  _mesh* mesh = AddMeshNode(&root, "sh\"iny", descriptor.get(), nullptr);
  _mesh* plain = AddMeshNode(&root, "plain", descriptor.get(), nullptr);
  ASSERT_TRUE(mesh && plain);
  // Only a mesh whose material differs from its descriptor's writes the gmat lines; plain, on the
  // default, writes none.
  mesh->SetMaterial(&other);
  ASSERT_TRUE(mesh->EnableMirror());
  mesh->mirror->parameters[0] = 0.5f;
  mesh->mirror->parameters[1] = 2.0f;

  TempDir dir;
  {
    _stream out(("file://" + dir.Path() + "out.lua").c_str(), IO_WRITE);
    // With 1 here, each line is indented one tab and the mesh is bound to id1 under parent id0.
    mesh->WriteSubtreeScript(&out, 1);
    plain->WriteSubtreeScript(&out, 1);
  }
  // The local matrix is written as 16 numbers, identity here, and floats are printed without
  // trailing zeros, so 2.0f becomes 2.
  EXPECT_EQ(dir.Read("out.lua"),
            "\t--begin node \"sh\\\"iny\"\n"
            "\tmd = SearchClass( \"data://md/q\\\"uote\")\n"
            "\tid1 = AddMesh( \"sh\\\"iny\", id0, md)\n"
            "\tgmat = SearchClass( \"mats/od\\\\d\")\n"
            "\tSetMeshGmaterial( id1, gmat)\n"
            "\tEnableMeshMirror( id1)\n"
            "\tSetMeshMirrorf( id1, 0, 0.5)\n"
            "\tSetMeshMirrorf( id1, 1, 2)\n"
            "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
            "\t--end node \"sh\\\"iny\"\n"
            "\t--begin node \"plain\"\n"
            "\tmd = SearchClass( \"data://md/q\\\"uote\")\n"
            "\tid1 = AddMesh( \"plain\", id0, md)\n"
            "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
            "\t--end node \"plain\"\n");

  // The lines rebuild the mesh under another root.
  _root_node2 copy_root(CT_ACTOR, "mn_save2");
  const std::string lines = dir.Read("out.lua");
  // Only the first mesh's block is run, cut off before plain's begin marker, with id0 pointing at
  // copy_root; the results show its mirror, the second mirror parameter and its material came
  // back.
  EXPECT_EQ(Lua("id0 = " + Id(&copy_root) + "\n" + lines.substr(0, lines.find("\t--begin node \"plain\"")) +
                "return IsMeshMirror(id1), GetMeshMirrorf(id1, 1), GetMeshGmaterial(id1)"),
            std::to_string(other.id) + " 2 1 ");
  root.DeleteChildren();
  copy_root.DeleteChildren();
}

// Radiance bytes of width x height flat texels; texel j is (j, 200 - j, 7, 128 + j % 5).
std::string Rgbe(uint32_t width, uint32_t height) {
  std::string body;
  for (uint32_t j = 0; j < width * height; ++j) {
    // Texel j is (10 + j % 200, 200 - j % 200, 7, 128 + j % 5); j = 3 gives (13, 197, 7, 131).
    const uint8_t texel[4] = {uint8_t(10 + j % 200), uint8_t(200 - j % 200), 7, uint8_t(128 + j % 5)};
    body.append(reinterpret_cast<const char*>(texel), 4);
  }
  // The reader wants bytes after the last texel.
  body.append(4, '\0');
  // The resolution line follows the Radiance "-Y height +X width" form; here it is one row of
  // width texels or a grid of width by height.
  return image_samples::Radiance("-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n", body);
}

void WriteDataFile(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path full = std::filesystem::path(DataRoot()) / relative;
  std::filesystem::create_directories(full.parent_path());
  // Writes raw bytes below the data root, creating any missing folders so the lightmap loader can
  // find them.
  std::ofstream(full, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<uint8_t> BufferBytes(unsigned int buffer, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // Reads the GL array buffer back into memory and unbinds it afterwards, so the test can inspect
  // what was uploaded.
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), out.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return out;
}

TEST_F(MeshNodes, VertexLightmapsTakeOnlyRgbeFilesOfTheVertexCount) {
  constexpr uint32_t n = 100;
  // Only _0 is usable. _1 holds the same 100 texels but as 50 x 2, and _2 is a PNG under an .hdr
  // name, so both are refused.
  WriteDataFile("lightmaps/mn_lm#floor_0.hdr", Rgbe(n, 1));
  WriteDataFile("lightmaps/mn_lm#floor_1.hdr", Rgbe(n / 2, 2));
  image_samples::PngSpec png;
  png.width = n;
  png.height = 1;
  png.color_type = 6;  // RGBA
  png.rows = std::string(n * 4, '\x40');
  WriteDataFile("lightmaps/mn_lm#floor_2.hdr", image_samples::Png(png));

  auto descriptor = Descriptor("mn_lm_md", n);
  _root_node2 room(CT_ROOM, "mn_lm");
  LogCapture log;
  _mesh* floor = AddMeshNode(&room, "floor", descriptor.get(), nullptr);
  ASSERT_NE(floor, nullptr);
  ASSERT_NE(floor->vertex_lightmap_buffer, 0u);
  _string path;
  floor->GetLightmapPath(path, 2);
  EXPECT_STREQ(path.text, "data://lightmaps/mn_lm#floor_2.hdr");

  // Each vertex has a slot of kVertexLightmapStride bytes with one RGBE texel per lightmap index.
  // Slot 0 holds the file data, and slots 1 and 2 keep the default (255, 255, 255, 128) because
  // their files were refused.
  const std::vector<uint8_t> texels = BufferBytes(floor->vertex_lightmap_buffer, n * kVertexLightmapStride);
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t* t = &texels[j * kVertexLightmapStride];
    // j runs up to 99, so 10 + j % 200 is just 10 + j, and 200 - j % 200 is 200 - j.
    EXPECT_EQ(t[0], 10 + j) << j;
    EXPECT_EQ(t[1], 200 - j) << j;
    EXPECT_EQ(t[2], 7) << j;
    EXPECT_EQ(t[3], 128 + j % 5) << j;
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(t[4 * i + 0], 255);
      EXPECT_EQ(t[4 * i + 1], 255);
      EXPECT_EQ(t[4 * i + 2], 255);
      EXPECT_EQ(t[4 * i + 3], 128);
    }
  }
  EXPECT_TRUE(log.Contains("vertex lightmap data://lightmaps/mn_lm#floor_1.hdr refused (50 x 2, 100 x 1 needed)"))
      << log.All();
  EXPECT_TRUE(log.Contains("vertex lightmap data://lightmaps/mn_lm#floor_2.hdr refused")) << log.All();
  EXPECT_TRUE(log.Contains("not a Radiance RGBE image")) << log.All();
  // Exactly one log line per refused file, and none for the accepted one.
  EXPECT_EQ(log.Lines().size(), 2u) << log.All();

  // Without files every texel stays at the default; nothing is logged.
  log.Clear();
  _mesh* wall = AddMeshNode(&room, "wall", descriptor.get(), nullptr);
  ASSERT_NE(wall, nullptr);
  const std::vector<uint8_t> plain = BufferBytes(wall->vertex_lightmap_buffer, n * kVertexLightmapStride);
  // With no files, each 4-byte texel starts with 255 and ends with 128.
  for (size_t t = 0; t < plain.size(); t += 4) {
    ASSERT_EQ(plain[t], 255);
    ASSERT_EQ(plain[t + 3], 128);
  }
  EXPECT_TRUE(log.Lines().empty()) << log.All();

  // A node name that would lead out of the data root reads nothing from there.
  _root_node2 escape(CT_ROOM, "mn_esc/../..");
  _mesh* sneaky = AddMeshNode(&escape, "x", descriptor.get(), nullptr);
  ASSERT_NE(sneaky, nullptr);
  EXPECT_TRUE(log.Contains("leaves its data root")) << log.All();
  room.DeleteChildren();
  escape.DeleteChildren();
}

}  // namespace
