#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/mesh_vertices.h"

namespace {

using tamber_test::DataRoot;
using tamber_test::Engine;
using tamber_test::LogCapture;

std::string WriteData(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path full = std::filesystem::path(DataRoot()) / relative;
  std::filesystem::create_directories(full.parent_path());
  // Writes with an explicit length so that embedded NUL bytes, which some broken-file cases carry,
  // reach the file.
  std::ofstream(full, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return "data://" + relative;
}

// Joins by plain concatenation, as other paths here do with DataRoot(). A missing file yields an
// empty string because the stream gives no characters.
std::string ReadData(const std::string& relative) {
  std::ifstream in(DataRoot() + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian whatever the host order: 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t v) {
  return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24 & 255)};
}

// Length-prefixed text with no terminator: "ab" becomes 02 00 00 00 'a' 'b'.
std::string Text(const std::string& t) { return U32(uint32_t(t.size())) + t; }

// Raw mesh bytes field by field; each part can be overridden to break the file.
struct RawMesh {
  std::string name = "data://md/mesh";
  // The default material's name, which the broken-file cases show is "default_two_sided".
  std::string material = kDefaultMaterialName;
  uint8_t optimised = 1;
  uint8_t lightmap = 1;
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> list0;
  std::vector<uint16_t> list1;
  std::vector<uint8_t> palette;
  // Distinct values, so a reader that drops, reorders or zeroes the trailing words fails the
  // comparisons in ExpectMatches.
  uint32_t reserved[4] = {11, 22, 0xDEADBEEF, 44};

  // Layout: name and material as length-prefixed text, two flag bytes, then four count-prefixed
  // arrays (raw vertex records, two uint16 index lists, a byte palette), then the four reserved
  // words. The vertex records are copied straight from memory.
  std::string Bytes() const {
    std::string out = Text(name) + Text(material);
    out += char(optimised);
    out += char(lightmap);
    out += U32(uint32_t(vertices.size()));
    out.append(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(_mesh_vertex));
    out += U32(uint32_t(list0.size()));
    out.append(reinterpret_cast<const char*>(list0.data()), list0.size() * 2);
    out += U32(uint32_t(list1.size()));
    out.append(reinterpret_cast<const char*>(list1.data()), list1.size() * 2);
    out += U32(uint32_t(palette.size()));
    out.append(reinterpret_cast<const char*>(palette.data()), palette.size());
    for (uint32_t r : reserved) out += U32(r);
    return out;
  }
};

// Fills fields beyond the position so that records differ throughout. With tag 3, the reserved
// bytes run from 39 to 50 and bone index 0 is 1, which stays inside a two-entry palette.
_mesh_vertex Vertex(float x, float y, float z, uint8_t tag) {
  _mesh_vertex v = tamber_test::VertexAt(x, y, z);
  v.uv0[0] = x * 0.5f;
  v.uv1[1] = y * 0.25f;
  v.normal[2] = 1.0f;
  v.tangent[0] = 1.0f;
  v.bone_weights[0] = 1.0f;
  v.bone_indices[0] = tag % 2;
  for (int i = 0; i < 12; ++i) v.reserved[i] = uint8_t(tag * 13 + i);
  return v;
}

// A small skinned grid: vertices, two lists and a two-bone palette.
RawMesh SampleMesh(const std::string& name) {
  RawMesh m;
  m.name = name;
  // A 3 by 2 grid of six vertices; for i = 4 this gives the position (1, 1, 2) and tag 4.
  for (int i = 0; i < 6; ++i) m.vertices.push_back(Vertex(float(i % 3), float(i / 3), 0.5f * i, uint8_t(i)));
  // Four triangles over the two rows, all with indices below 6, so the reader's range check
  // passes.
  m.list0 = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4};
  // One triangle, which fills the second list.
  m.list1 = {0, 2, 5};
  // Two entries, so the bone indices 0 and 1 that Vertex sets are inside the palette.
  m.palette = {7, 3};
  return m;
}

// Casts only when the registered object's type tag says mesh descriptor, and otherwise returns
// null so that the callers' ASSERT_NE stops the test.
_mesh_descriptor* Descriptor(const std::string& name) {
  _class* c = FindClassByName(name.c_str());
  return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
}

// Wraps raw memory in a string for byte-exact comparisons, which gtest prints on mismatch.
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Compares every field the reader fills against the RawMesh, except the material, which is a
// pointer and is checked separately by each test.
void ExpectMatches(const _mesh_descriptor& d, const RawMesh& m) {
  EXPECT_EQ(std::string(d.name.text), m.name);
  EXPECT_EQ(d.optimised, m.optimised);
  EXPECT_EQ(d.has_lightmap_uv, m.lightmap);
  // ASSERT rather than EXPECT, so a count mismatch stops before the byte comparison reads past the
  // shorter array.
  ASSERT_EQ(d.vertices.count, m.vertices.size());
  EXPECT_EQ(Bytes(d.vertices.data, d.vertices.count * sizeof(_mesh_vertex)),
            Bytes(m.vertices.data(), m.vertices.size() * sizeof(_mesh_vertex)));
  EXPECT_EQ(std::vector<uint16_t>(d.indices[0].begin(), d.indices[0].end()), m.list0);
  EXPECT_EQ(std::vector<uint16_t>(d.indices[1].begin(), d.indices[1].end()), m.list1);
  EXPECT_EQ(std::vector<uint8_t>(d.bone_palette.begin(), d.bone_palette.end()), m.palette);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.reserved[i], m.reserved[i]);
}

// Binds only for the query and then binds 0 again, so tests that check the bound state are not
// disturbed. The -1 stays if the query fails, for example when the name is 0.
GLint BufferSize(GLenum target, unsigned int buffer) {
  GLint size = -1;
  glBindBuffer(target, buffer);
  glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
  glBindBuffer(target, 0);
  return size;
}

class MeshDescriptorTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Called before anything in the test touches the registry, materials or OpenGL.
    Engine();
    // Reading with no material or a refused one falls back to this material, so every test needs
    // it.
    CreateDefaultMaterial();
    // The file layer writes into existing folders only.
    std::filesystem::create_directories(DataRoot() + "md");
  }
};

TEST_F(MeshDescriptorTest, NewDescriptorTakesAMaterialReference) {
  _gmaterial2 material("md_ref_material");
  {
    // The constructor registers the name and takes one reference on the material.
    _mesh_descriptor d("md_new", &material);
    EXPECT_EQ(d.type, CT_MESH_DESCRIPTOR);
    EXPECT_EQ(FindClassByName("md_new"), &d);
    EXPECT_EQ(d.material, &material);
    EXPECT_EQ(material.reference_count, 1u);
    EXPECT_EQ(d.vertices.count, 0u);
    EXPECT_EQ(d.optimised, 0);
    EXPECT_EQ(d.has_lightmap_uv, 0);
    for (uint32_t r : d.reserved) EXPECT_EQ(r, 0u);
    EXPECT_EQ(d.vertex_buffer, 0u);
    EXPECT_EQ(d.element_buffer, 0u);

    _gmaterial2 other("md_ref_other");
    // The reference moves: the old material drops to 0 and the new one rises to 1.
    d.ReplaceMaterial(&other);
    EXPECT_EQ(material.reference_count, 0u);
    EXPECT_EQ(other.reference_count, 1u);
    // Switched back because other is declared later and so is destroyed first at the end of the
    // scope; d must not be left pointing at it.
    d.ReplaceMaterial(&material);
  }
  // Destruction unregisters the name.
  EXPECT_TRUE(IsInvalid(FindClassByName("md_new")));
}

TEST_F(MeshDescriptorTest, SaveAndReadBackGiveAnEqualUploadedDescriptor) {
  _gmaterial2 material("data://md/rt_material");
  RawMesh m = SampleMesh("data://md/rt.obj#0");
  m.material = "data://md/rt_material";
  {
    _mesh_descriptor d(m.name.c_str(), &material);
    // The fields are filled exactly as the reader would fill them from m, so that the saved bytes
    // can be compared with m.Bytes().
    d.optimised = m.optimised;
    d.has_lightmap_uv = m.lightmap;
    d.vertices.Resize(uint32_t(m.vertices.size()));
    std::memcpy(d.vertices.data, m.vertices.data(), m.vertices.size() * sizeof(_mesh_vertex));
    d.indices[0].Resize(uint32_t(m.list0.size()));
    std::memcpy(d.indices[0].data, m.list0.data(), m.list0.size() * 2);
    d.indices[1].Resize(uint32_t(m.list1.size()));
    std::memcpy(d.indices[1].data, m.list1.data(), m.list1.size() * 2);
    d.bone_palette.Resize(uint32_t(m.palette.size()));
    std::memcpy(d.bone_palette.data, m.palette.data(), m.palette.size());
    std::memcpy(d.reserved, m.reserved, sizeof d.reserved);
    ASSERT_TRUE(d.Save());
  }
  EXPECT_EQ(ReadData("md/rt.obj#0"), m.Bytes());
  EXPECT_EQ(material.reference_count, 1u);  // the deleted descriptor does not release it

  LogCapture log;
  // ReadRawMesh returns 1 on success and registers the descriptor under the name stored in the
  // file.
  ASSERT_EQ(ReadRawMesh(m.name.c_str()), 1);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  _mesh_descriptor* d = Descriptor(m.name);
  ASSERT_NE(d, nullptr);
  ExpectMatches(*d, m);
  EXPECT_EQ(d->material, &material);
  // One reference is left by the deleted descriptor, and the read one adds the second.
  EXPECT_EQ(material.reference_count, 2u);

  // Uploaded: sizes from the counts, both targets left unbound.
  ASSERT_TRUE(glIsBuffer(d->vertex_buffer));
  ASSERT_TRUE(glIsBuffer(d->element_buffer));
  // Six vertices of 96 bytes each.
  EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, d->vertex_buffer), GLint(6 * 96));
  // 12 indices of list 0 at 2 bytes each give 24; the 3 indices of list 1 do not count toward the
  // element buffer's size.
  EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, d->element_buffer), GLint(12 * 2));
  delete d;
}

TEST_F(MeshDescriptorTest, EmptyDescriptorReadsBackEqual) {
  RawMesh m;
  m.name = "data://md/empty#1";
  m.lightmap = 0;
  {
    _mesh_descriptor d(m.name.c_str(), GetDefaultMaterial());
    d.optimised = 1;
    std::memcpy(d.reserved, m.reserved, sizeof d.reserved);
    ASSERT_TRUE(d.Save());
  }
  const std::string bytes = ReadData("md/empty#1");
  // The name and the default material name are both 17 characters, so the file is 4+17+4+17+2,
  // plus 16 for the four zero counts and 16 for the reserved words: 76 bytes.
  EXPECT_EQ(bytes.size(), 4 + m.name.size() + 4 + m.material.size() + 2 + 4 + 4 + 4 + 4 + 16);
  EXPECT_EQ(bytes, m.Bytes());
  ASSERT_EQ(ReadRawMesh(m.name.c_str()), 1);
  _mesh_descriptor* d = Descriptor(m.name);
  ASSERT_NE(d, nullptr);
  ExpectMatches(*d, m);
  EXPECT_EQ(d->material, GetDefaultMaterial());
  // A result of 0 rather than -1 means that real buffer objects of zero size were made even with
  // no data.
  EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, d->vertex_buffer), 0);
  EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, d->element_buffer), 0);
  delete d;
}

TEST_F(MeshDescriptorTest, UploadReplacesTheBuffersAndLeavesNothingBound) {
  _mesh_descriptor d("md_upload", GetDefaultMaterial());
  d.vertices.Resize(300);
  d.indices[0].Resize(900);
  // List 1's 30 indices are left out of the element buffer size checked below, as in the
  // round-trip test.
  d.indices[1].Resize(30);
  ASSERT_TRUE(d.Upload());
  const unsigned int vb = d.vertex_buffer, eb = d.element_buffer;
  EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, vb), 300 * 96);
  EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, eb), 900 * 2);
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  // A second upload with smaller arrays must resize the buffers rather than keep the first sizes.
  d.vertices.Resize(4);
  d.indices[0].Resize(6);
  ASSERT_TRUE(d.Upload());
  EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, d.vertex_buffer), 4 * 96);
  EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, d.element_buffer), 6 * 2);
  // An old name that OpenGL gave back to a new buffer is skipped, because glIsBuffer would rightly
  // be true for it.
  for (unsigned int old : {vb, eb})
    if (old != d.vertex_buffer && old != d.element_buffer) {
      EXPECT_FALSE(glIsBuffer(old));
    }
}

TEST_F(MeshDescriptorTest, DestructorDeletesTheBuffers) {
  auto* d = new _mesh_descriptor("md_delete", GetDefaultMaterial());
  d->vertices.Resize(3);
  ASSERT_TRUE(d->Upload());
  const unsigned int vb = d->vertex_buffer, eb = d->element_buffer;
  // The destructor deletes both buffers while the GL context is still current.
  delete d;
  EXPECT_FALSE(glIsBuffer(vb));
  EXPECT_FALSE(glIsBuffer(eb));
}

TEST_F(MeshDescriptorTest, NonOptimisedFileWarnsOnce) {
  RawMesh m = SampleMesh("data://md/nonopt#0");
  m.optimised = 0;
  const std::string path = WriteData("md/nonopt#0", m.Bytes());
  LogCapture log;
  ASSERT_EQ(ReadRawMesh(path.c_str()), 1);
  // The exact warning text, and exactly one of it; the descriptor still loads.
  EXPECT_EQ(log.Count("!warning: non-opt( data://md/nonopt#0)."), 1u) << log.All();
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  _mesh_descriptor* d = Descriptor(m.name);
  ASSERT_NE(d, nullptr);
  ExpectMatches(*d, m);
  delete d;
}

// A material already holds the path's name, so reading must return 1 without touching the file or
// replacing the holder.
TEST_F(MeshDescriptorTest, RegisteredNameIsNotReadAgain) {
  _gmaterial2 holder("data://md/taken#0");
  const std::string path = WriteData("md/taken#0", SampleMesh("data://md/taken#0").Bytes());
  const size_t objects = class_registry.size();
  LogCapture log;
  EXPECT_EQ(ReadRawMesh(path.c_str()), 1);
  EXPECT_EQ(FindClassByName(path.c_str()), &holder);
  EXPECT_EQ(holder.type, CT_GMATERIAL);
  // No object was added, which shows the file was not read at all.
  EXPECT_EQ(class_registry.size(), objects);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(MeshDescriptorTest, MissingFileGivesZero) {
  LogCapture log;
  // A missing file, an empty path and a null path each give 0.
  EXPECT_EQ(ReadRawMesh("data://md/no such file#0"), 0);
  EXPECT_EQ(ReadRawMesh(""), 0);
  EXPECT_EQ(ReadRawMesh(nullptr), 0);
  // Nothing is left registered under the missing path.
  EXPECT_TRUE(IsInvalid(FindClassByName("data://md/no such file#0")));
}

// A material as the engine writes it comes back exactly: every field the script holds.
TEST_F(MeshDescriptorTest, MaterialScriptRecreatesTheMaterial) {
  WriteData("md/scripted/wall.png", "picture");
  WriteData("md/scripted/glow.png", "picture");
  const char* name = "data://md/scripted_material";
  // Values with many significant digits, so the float-to-text-to-float round trip must be exact.
  const float written[] = {0.1234567f, 1234.5678f, 2.0f, 1.0f};
  _string script;
  {
    _gmaterial2 m(name);
    m.uints[0] = 1;
    m.uints[2] = 7;
    // Fills floats[0] to floats[3].
    std::memcpy(m.floats, written, sizeof written);
    m.floats[20] = 0.5f;
    m.floats[21] = 98765.4321f;
    m.floats[22] = -1e-7f;
    m.floats[23] = 3.3f;
    m.layers[0]->LoadImage("data://md/scripted/wall.png", "", 0);
    m.layers[5]->LoadImage("data://md/scripted/glow.png", "", 0);
    // out collects the script text. It is copied into script before the material is destroyed at
    // the end of the scope.
    _stream out(static_cast<const void*>(nullptr), 0);
    m.WriteScript(&out);
    script.Assign(reinterpret_cast<const char*>(out.data), out.size);
  }
  WriteData("md/scripted_material", script.text);
  RawMesh m = SampleMesh("data://md/scripted#0");
  m.material = name;
  const std::string path = WriteData("md/scripted#0", m.Bytes());
  // The material must not be registered before reading, so only the script can make it.
  ASSERT_TRUE(IsInvalid(FindClassByName(name)));
  LogCapture log;
  ASSERT_EQ(ReadRawMesh(path.c_str()), 1);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  _mesh_descriptor* d = Descriptor(m.name);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->material, nullptr);
  _gmaterial2* material = d->material;
  EXPECT_EQ(std::string(material->name.text), name);
  EXPECT_EQ(material->uints[0], 1u);
  EXPECT_EQ(material->uints[2], 7u);
  // memcmp, so the floats must come back bit for bit.
  EXPECT_EQ(std::memcmp(material->floats, written, sizeof written), 0);
  EXPECT_EQ(material->floats[20], 0.5f);
  EXPECT_EQ(material->floats[21], 98765.4321f);
  EXPECT_EQ(material->floats[22], -1e-7f);
  EXPECT_EQ(material->floats[23], 3.3f);
  EXPECT_STREQ(material->layers[0]->file_name.text, "data://md/scripted/wall.png");
  EXPECT_STREQ(material->layers[5]->file_name.text, "data://md/scripted/glow.png");
  // One reference, held by the descriptor.
  EXPECT_EQ(material->reference_count, 1u);
  // Written again, the same text.
  _stream again(static_cast<const void*>(nullptr), 0);
  material->WriteScript(&again);
  // The recreated material writes the same text, byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data), again.size), script.text);
  delete d;
  // Deleting the descriptor does not delete its material, as the round-trip test shows, so the
  // test deletes the material itself.
  delete material;
}

// A material script comes with the model: whatever else it calls does nothing, with a line
// naming the script, and it reaches neither the console's variables nor other objects. The
// descriptor still loads.
TEST_F(MeshDescriptorTest, AMaterialScriptCallsOnlyWhatMaterialScriptsWrite) {
  _gmaterial2 other("md_other_material");
  other.floats[0] = 0.25f;
  // The other material's id is put into one script to check that scripts cannot reach objects they
  // did not make.
  const std::string other_id = std::to_string(other.id);
  const std::string outside = DataRoot() + "md/escaped.lua";
  WriteData("md/hostile/wall.png", "picture");
  // Each case gives the script text and a piece of the log line expected for it.
  struct Case {
    const char* what;
    std::string script;
    const char* line;
  } cases[] = {
      {"save outside", "gmat = CreateGmaterial('data://md/hostile_material')\nSaveClass(gmat, 'file://" + outside + "', 0)\n",
       "calls SaveClass"},
      {"run a file", "RunScriptFromFile('file://" + outside + "')\n", "calls RunScriptFromFile"},
      {"console variable", "pwned = 1\nSetScriptVariable(0, 'pwned', '1')\n", "calls SetScriptVariable"},
      {"another material", "SetGmaterialf(" + other_id + ", 0, 9)\n", "'SetGmaterialf' : invalid argument 1."},
      {"another name", "CreateGmaterial('md_other_material')\n", "may make only the material"},
      {"two materials",
       "CreateGmaterial('data://md/hostile_material')\nCreateGmaterial('data://md/hostile_material')\n",
       "may make only the material"},
      {"a normal map", "gmat = CreateGmaterial('data://md/hostile_material')\n"
                       "LoadGmaterialImage(gmat, 0, 'data://md/hostile/wall.png', 'normal')\n",
       "'LoadGmaterialImage' : invalid argument 4."},
      {"no end", "while true do end\n", "data://md/hostile_material stopped"},
      {"memory", "s = 'xxxxxxxxxxxxxxxx' while true do s = s .. s end\n", "data://md/hostile_material stopped"},
      {"a library", "os.execute('touch " + outside + "')\n", "data://md/hostile_material stopped"},
  };
  // Each case reads a differently named mesh, because a name that is already registered is not
  // read again.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same material file is rewritten for each case; the previous case's material was deleted
    // at the end of its iteration, so the name is free.
    WriteData("md/hostile_material", c.script);
    RawMesh m = SampleMesh("data://md/hostile" + std::to_string(n++) + "#0");
    m.material = "data://md/hostile_material";
    const std::string path = WriteData(m.name.substr(7), m.Bytes());
    LogCapture log;
    ASSERT_EQ(ReadRawMesh(path.c_str()), 1);
    EXPECT_TRUE(log.Contains(c.line)) << log.All();
    EXPECT_FALSE(std::filesystem::exists(outside));
    // A normal-map load would have written this file next to the picture.
    EXPECT_FALSE(std::filesystem::exists(DataRoot() + "md/hostile/wall_nrm.png"));
    EXPECT_EQ(other.floats[0], 0.25f);
    EXPECT_EQ(FindClassByName("md_other_material"), &other);
    // The console's Lua state has no pwned, so the script did not reach the console's variables.
    EXPECT_EQ(tamber_test::Lua("return pwned"), "");
    _mesh_descriptor* d = Descriptor(m.name);
    ASSERT_NE(d, nullptr);
    _gmaterial2* material = d->material;
    delete d;
    // Deletes only a material the script made: not null, not the default fallback, and not the
    // test's own material.
    if (material && material != GetDefaultMaterial() && material != &other) delete material;
  }
}

TEST_F(MeshDescriptorTest, MaterialScriptImagesStayInsideTheDataRoot) {
  // Any bytes do: a file that is no picture still gives the layer an image.
  WriteData("md/img/inside.png", "picture");
  // A real file that does exist, so that refusing it can only come from the path rule.
  const std::string outside = DataRoot() + "md/img/outside.png";
  WriteData("md/img/outside.png", "picture");
  WriteData("md/img_material",
            "gmat = CreateGmaterial(\"data://md/img_material\")\n"
            "LoadGmaterialImage( gmat, 0, \"data://md/img/inside.png\", \"\")\n"
            "LoadGmaterialImage( gmat, 1, \"file://" + outside + "\", \"\")\n"
            "LoadGmaterialImage( gmat, 2, \"data://md/../md/img/inside.png\", \"\")\n");
  RawMesh m = SampleMesh("data://md/img#0");
  m.material = "data://md/img_material";
  const std::string path = WriteData("md/img#0", m.Bytes());
  LogCapture log;
  ASSERT_EQ(ReadRawMesh(path.c_str()), 1);
  // Two warnings, one for each refused layer.
  EXPECT_EQ(log.Count("!warning: image "), 2u) << log.All();
  _mesh_descriptor* d = Descriptor(m.name);
  ASSERT_NE(d, nullptr);
  _gmaterial2* material = d->material;
  ASSERT_EQ(std::string(material->name.text), m.material);
  EXPECT_NE(material->layers[0]->image, nullptr);
  EXPECT_EQ(material->layers[1]->image, nullptr);
  EXPECT_EQ(material->layers[2]->image, nullptr);
  // Scripts of the console are not held to the data root.
  tamber_test::Lua("LoadGmaterialImage(SearchClass('data://md/img_material'), 1, 'file://" + outside + "', '')");
  EXPECT_NE(material->layers[1]->image, nullptr);
  delete d;
  delete material;
}

// Material names the reader must not follow, or objects it must not use: the descriptor is
// made with "default_two_sided", and a marker script placed at the named file never runs.
TEST_F(MeshDescriptorTest, MaterialFallsBackToTheDefault) {
  const std::string marker_script = "CreateGmaterial('md_marker')\n";
  WriteData("md/evil", marker_script);
  const std::string outside = DataRoot() + "md/evil";
  // A registered object of the wrong type, used as a material name to check the type test.
  _mesh_descriptor not_a_material("md_some_descriptor", GetDefaultMaterial());
  struct Case {
    std::string material;
    std::string log;  // "" for silence
  };
  const std::vector<Case> cases = {
      {"data://md/no_such_material", ""},
      {"", ""},
      {"md_some_descriptor", "md_some_descriptor is a mesh_descriptor, not a material"},
      {"md_some_descriptor#x", "not a data:// path"},
      {"data://md/../md/evil", "leaves its data root"},
      {"data://md\\..\\md\\evil", "leaves its data root"},
      {"file://" + outside, "not a data:// path"},
      {outside, "not a data:// path"},
      {"data://" + outside, "absolute path"},
      {"data://md/file://evil", "protocol inside the path"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    RawMesh m = SampleMesh("data://md/fallback#" + std::to_string(n));
    m.material = c.material;
    // n is increased only after both the mesh name and the file path have used it, so the two
    // match.
    const std::string path = WriteData("md/fallback#" + std::to_string(n++), m.Bytes());
    LogCapture log;
    ASSERT_EQ(ReadRawMesh(path.c_str()), 1);
    if (c.log.empty()) {
      EXPECT_TRUE(log.Lines().empty()) << log.All();
    } else {
      // A refused material name logs exactly one line.
      EXPECT_EQ(log.Lines().size(), 1u) << log.All();
      EXPECT_TRUE(log.Contains(c.log)) << log.All();
    }
    _mesh_descriptor* d = Descriptor(m.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->material, GetDefaultMaterial());
    EXPECT_TRUE(IsInvalid(FindClassByName("md_marker")));
    delete d;
  }
}

// A refused input: its trace name, its bytes, and a piece of the expected refusal message.
struct Broken {
  std::string name;
  std::string bytes;
  std::string log;
};

// With 96-byte vertex records, whole is 683 bytes, so the cut loop gives 683 cases and the named
// cases below add 20.
std::vector<Broken> BrokenFiles() {
  std::vector<Broken> cases;
  const RawMesh good = SampleMesh("data://md/broken");
  const std::string whole = good.Bytes();
  // Every cut inside the file, at each field and in the middle of each.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut), "runs past the end of the file"});

  // Changes a copy of the good mesh and serialises it again, so the counts stay consistent with
  // the changed field.
  auto with = [&](auto change) {
    RawMesh m = good;
    change(m);
    return m.Bytes();
  };
  const size_t vertex_count_at = 4 + good.name.size() + 4 + good.material.size() + 2;
  // Overwrites one little-endian count in the good bytes and leaves every other byte unchanged.
  auto patch32 = [&](size_t at, uint32_t v) {
    std::string b = whole;
    b.replace(at, 4, U32(v));
    return b;
  };
  // The offsets are 43+4+576 = 623 for list 0, 623+4+24 = 651 for list 1, and 651+4+6 = 661 for
  // the palette.
  const size_t list0_at = vertex_count_at + 4 + good.vertices.size() * 96;
  const size_t list1_at = list0_at + 4 + good.list0.size() * 2;
  const size_t palette_at = list1_at + 4 + good.list1.size() * 2;
  cases.push_back({"huge name length", patch32(0, 0xFFFFFFFFu), "descriptor name length"});
  // A name length equal to the whole file size cannot fit after its own prefix.
  cases.push_back({"name length past the end", patch32(0, uint32_t(whole.size())), "runs past the end"});
  cases.push_back({"name over the limit", with([](RawMesh& m) { m.name = std::string(5000, 'n'); }),
                   "descriptor name length 5000 is over"});
  cases.push_back({"material over the limit", with([](RawMesh& m) { m.material = std::string(4097, 'm'); }),
                   "material name length 4097 is over"});
  // The material length prefix sits right after the name, at offset 20.
  cases.push_back({"huge material length", patch32(4 + good.name.size(), 0x7FFFFFFFu), "material name length"});
  // The explicit length of 13 keeps the NUL that a C string would cut off.
  cases.push_back({"NUL in the name", with([](RawMesh& m) { m.name = std::string("data://md/a\0b", 13); }),
                   "descriptor name holds a NUL byte"});
  cases.push_back({"NUL in the material", with([](RawMesh& m) { m.material = std::string("x\0", 2); }),
                   "material name holds a NUL byte"});
  cases.push_back({"empty name", with([](RawMesh& m) { m.name.clear(); }), "empty descriptor name"});
  cases.push_back({"huge vertex count", patch32(vertex_count_at, 0xFFFFFFFFu), "vertex count 4294967295 is over"});
  cases.push_back({"vertex count past the end", patch32(vertex_count_at, 1000), "vertex count 1000 runs past"});
  // Chosen so that the count times 2 wraps to 0 in 32-bit arithmetic; the expected message
  // requires it to be seen as running past the end.
  cases.push_back({"huge index count", patch32(list0_at, 0x80000000u), "index list 0 count 2147483648 runs past"});
  cases.push_back({"index count past the end", patch32(list0_at, 100), "index list 0 count 100 runs past"});
  cases.push_back({"huge lod count", patch32(list1_at, 0xFFFFFFFFu), "index list 1 count 4294967295 runs past"});
  cases.push_back({"huge palette", patch32(palette_at, 0xFFFFFFFFu), "bone palette count 4294967295 is over"});
  cases.push_back({"palette over 256", with([](RawMesh& m) { m.palette.assign(300, 0); }),
                   "bone palette count 300 is over 256"});
  // An index equal to the vertex count of 6 must fail, so the check is strictly below.
  cases.push_back({"index out of range", with([](RawMesh& m) { m.list0[4] = 6; }),
                   "index 6 of list 0 is not below the vertex count 6"});
  cases.push_back({"lod index out of range", with([](RawMesh& m) { m.list1[2] = 65535; }),
                   "index 65535 of list 1 is not below the vertex count 6"});
  // With no vertices, the first index, 0, already fails.
  cases.push_back({"indices without vertices", with([](RawMesh& m) { m.vertices.clear(); }),
                   "index 0 of list 0 is not below the vertex count 0"});
  // The palette has 2 entries, so bone index 2 is out of range.
  cases.push_back({"bone outside the palette", with([](RawMesh& m) { m.vertices[3].bone_indices[2] = 2; }),
                   "bone 2 of vertex 3 is not in the palette of 2"});
  // The file names the default material, which is a registered object of another kind.
  cases.push_back({"name of another object", with([](RawMesh& m) { m.name = kDefaultMaterialName; }),
                   "the name default_two_sided is taken"});
  return cases;
}

TEST_F(MeshDescriptorTest, BrokenFilesAreRefusedAndCreateNothing) {
  const auto cases = BrokenFiles();
  // Guards that the cut loop produced its cases at all.
  ASSERT_GT(cases.size(), 400u);
  _gmaterial2* default_material = GetDefaultMaterial();
  // Captured to show that refused reads leave no extra material reference and no registered object
  // behind.
  const uint32_t references = default_material->reference_count;
  const size_t objects = class_registry.size();
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // ReadRawMeshFrom reads from memory, and its second argument appears in the refusal line.
    _stream in(static_cast<const void*>(c.bytes.data()), uint32_t(c.bytes.size()));
    EXPECT_EQ(ReadRawMeshFrom(in, "data://md/broken"), nullptr);
    ASSERT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_TRUE(log.Contains("!warning: raw mesh data://md/broken refused: ")) << log.All();
    EXPECT_TRUE(log.Contains(c.log)) << log.All();
    EXPECT_EQ(class_registry.size(), objects);
  }
  EXPECT_EQ(default_material->reference_count, references);
  EXPECT_EQ(GetDefaultMaterial(), default_material);

  // The same through files: refused with 0, nothing registered under the path.
  for (size_t i = 0; i < cases.size(); i += 37) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = WriteData("md/broken_file#" + std::to_string(i), cases[i].bytes);
    LogCapture log;
    EXPECT_EQ(ReadRawMesh(path.c_str()), 0);
    EXPECT_EQ(log.Count("refused"), 1u) << log.All();
    EXPECT_TRUE(IsInvalid(FindClassByName(path.c_str())));
    EXPECT_EQ(class_registry.size(), objects);
  }
}

TEST_F(MeshDescriptorTest, VertexCountLimit) {
  RawMesh m;
  m.name = "data://md/big#0";
  // Exactly kMaxMeshVertices vertices are accepted. The index 65535 is the largest a uint16 holds
  // and is valid because it is below the count.
  m.vertices.assign(kMaxMeshVertices, Vertex(1, 2, 3, 4));
  m.list0 = {0, 65535, 1};
  {
    const std::string bytes = m.Bytes();
    _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    _mesh_descriptor* d = ReadRawMeshFrom(in, "big");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->vertices.count, kMaxMeshVertices);
    delete d;
  }
  // One more vertex gives 65537, which the message shows is over the limit of 65536.
  m.vertices.push_back(Vertex(0, 0, 0, 0));
  const std::string bytes = m.Bytes();
  _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  LogCapture log;
  EXPECT_EQ(ReadRawMeshFrom(in, "big"), nullptr);
  EXPECT_TRUE(log.Contains("vertex count 65537 is over 65536")) << log.All();
  // The refused file leaves nothing registered under the name it holds.
  EXPECT_TRUE(IsInvalid(FindClassByName("data://md/big#0")));
}

// Keeps x, y and z only, so the comparison ignores order, w and repeated points.
std::set<std::tuple<float, float, float>> PointSet(const _array<_vec4>& points) {
  std::set<std::tuple<float, float, float>> set;
  for (const _vec4& p : points) set.insert({p.x, p.y, p.z});
  return set;
}

TEST_F(MeshDescriptorTest, HullPointsOfACubeAreItsCorners) {
  _mesh_descriptor d("md_hull_cube", GetDefaultMaterial());
  std::vector<_mesh_vertex> v;
  std::set<std::tuple<float, float, float>> corners;
  for (int i = 0; i < 8; ++i) {
    const float x = i & 1 ? 1.0f : -1.0f, y = i & 2 ? 2.0f : -2.0f, z = i & 4 ? 3.0f : -3.0f;
    v.push_back(Vertex(x, y, z, 0));
    v.push_back(Vertex(x, y, z, 1));  // split vertices share positions
    corners.insert({x, y, z});
  }
  // Points inside and on faces are no hull points.
  v.push_back(Vertex(0, 0, 0, 0));
  // This point lies on the top face, z = 3.
  v.push_back(Vertex(0.5f, 0.5f, 3.0f, 0));
  // This point lies on the face x = 1.
  v.push_back(Vertex(1.0f, 0.0f, 0.0f, 0));
  d.vertices.Resize(uint32_t(v.size()));
  std::memcpy(d.vertices.data, v.data(), v.size() * sizeof(_mesh_vertex));
  LogCapture log;
  d.BuildHullPoints(0.99f);
  EXPECT_EQ(PointSet(d.hull_points), corners);
  // Eight points, one for each corner, so the split duplicates are removed.
  EXPECT_EQ(d.hull_points.count, 8u);
  for (const _vec4& p : d.hull_points) EXPECT_EQ(p.w, 1.0f);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST_F(MeshDescriptorTest, HullPointsOfFlatOrTinyMeshesAreTheirPositions) {
  struct Case {
    const char* name;
    std::vector<_mesh_vertex> vertices;
  };
  const Case cases[] = {
      {"quad", {Vertex(0, 0, 0, 0), Vertex(4, 0, 0, 0), Vertex(4, 3, 0, 0), Vertex(0, 3, 0, 0)}},
      {"line", {Vertex(0, 0, 0, 0), Vertex(1, 1, 1, 0), Vertex(2, 2, 2, 0), Vertex(3, 3, 3, 0), Vertex(5, 5, 5, 0)}},
      {"triangle", {Vertex(0, 0, 0, 0), Vertex(1, 0, 0, 0), Vertex(0, 1, 0, 0)}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each iteration reuses the name, which works because each d is destroyed at the end of its
    // iteration.
    _mesh_descriptor d("md_hull_flat", GetDefaultMaterial());
    d.vertices.Resize(uint32_t(c.vertices.size()));
    if (!c.vertices.empty()) std::memcpy(d.vertices.data, c.vertices.data(), c.vertices.size() * sizeof(_mesh_vertex));
    d.hull_points.Append({9, 9, 9, 9});  // replaced, not appended to
    d.BuildHullPoints(0.99f);
    // The count equals the vertex count, so the old entry was dropped and duplicates are not
    // removed here.
    ASSERT_EQ(d.hull_points.count, c.vertices.size());
    for (uint32_t i = 0; i < d.hull_points.count; ++i) {
      EXPECT_EQ(d.hull_points[i].x, c.vertices[i].position[0]);
      EXPECT_EQ(d.hull_points[i].y, c.vertices[i].position[1]);
      EXPECT_EQ(d.hull_points[i].z, c.vertices[i].position[2]);
    }
    d.hull_points.Free();
  }
}

TEST_F(MeshDescriptorTest, PositionsAreCopiedAndTransformed) {
  _mesh_descriptor d("md_positions", GetDefaultMaterial());
  d.vertices.Resize(2);
  d.vertices[0] = Vertex(1, 2, 3, 0);
  d.vertices[1] = Vertex(-1, 0, 4, 0);
  // Rotation by 90 degrees about z (x to y), then a move by (10, 20, 30); column-major.
  _mat4 m = {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}};
  _array<_vec4> points;
  points.Append({7, 7, 7, 7});
  // AppendPositions keeps the existing point 0 and adds the two transformed positions after it.
  d.AppendPositions(points, &m);
  ASSERT_EQ(points.count, 3u);
  EXPECT_EQ(points[1].x, 8.0f);
  EXPECT_EQ(points[1].y, 21.0f);
  EXPECT_EQ(points[1].z, 33.0f);
  EXPECT_EQ(points[2].x, 10.0f);
  EXPECT_EQ(points[2].y, 19.0f);
  EXPECT_EQ(points[2].z, 34.0f);
  // CopyPositions replaces the contents, and with a null matrix copies the positions untransformed
  // with w set to 1.
  d.CopyPositions(points, nullptr);
  ASSERT_EQ(points.count, 2u);
  EXPECT_EQ(points[0].x, 1.0f);
  EXPECT_EQ(points[0].y, 2.0f);
  EXPECT_EQ(points[0].z, 3.0f);
  EXPECT_EQ(points[0].w, 1.0f);
  EXPECT_EQ(points[1].z, 4.0f);
  points.Free();
}

TEST_F(MeshDescriptorTest, OptimizeIndicesKeepsEveryTriangleAndTheLodList) {
  // A 6 x 6 grid of quads with its triangles in a scattered order.
  _mesh_descriptor d("md_optimize", GetDefaultMaterial());
  // Seven vertices per side give 49 vertices and 36 quads, which make 72 triangles and 216
  // indices.
  const int side = 7;
  d.vertices.Resize(side * side);
  for (int i = 0; i < side * side; ++i)
    d.vertices[uint32_t(i)] = Vertex(float(i % side), float(i / side), 0, uint8_t(i));
  std::vector<uint16_t> tris;
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      // a and b are the lower corners of a quad, and c and e the corners above them.
      const uint16_t a = uint16_t(y * side + x), b = uint16_t(a + 1), c = uint16_t(a + side), e = uint16_t(c + 1);
      tris.insert(tris.end(), {a, b, c, b, e, c});
    }
  // Reverse the order of the triangles.
  std::vector<uint16_t> scattered;
  // Counts down from 72 to 0 without the unsigned counter wrapping.
  for (size_t t = tris.size() / 3; t-- > 0;)
    scattered.insert(scattered.end(), tris.begin() + t * 3, tris.begin() + t * 3 + 3);
  d.indices[0].Resize(uint32_t(scattered.size()));
  std::memcpy(d.indices[0].data, scattered.data(), scattered.size() * 2);
  // The four grid corners, the centre vertex and one edge vertex.
  const std::vector<uint16_t> lod = {0, 6, 48, 42, 24, 3};
  d.indices[1].Resize(uint32_t(lod.size()));
  std::memcpy(d.indices[1].data, lod.data(), lod.size() * 2);
  const std::vector<_mesh_vertex> before(d.vertices.begin(), d.vertices.end());

  // Returns the whole vertex record rather than the index, so comparisons still hold after the
  // vertices are renumbered.
  auto corners = [](const _mesh_descriptor& m, uint32_t list, uint32_t i) {
    const _mesh_vertex& v = m.vertices[m.indices[list][i]];
    return Bytes(&v, sizeof v);
  };
  std::multiset<std::string> triangles_before;
  // Each triangle's three records are joined in order, so the corners of a triangle may not be
  // rotated or flipped. The multiset ignores the order of the triangles.
  for (uint32_t t = 0; t < d.indices[0].count; t += 3)
    triangles_before.insert(corners(d, 0, t) + corners(d, 0, t + 1) + corners(d, 0, t + 2));
  std::vector<std::string> lod_before;
  for (uint32_t i = 0; i < d.indices[1].count; ++i) lod_before.push_back(corners(d, 1, i));

  ASSERT_TRUE(d.OptimizeIndices());
  EXPECT_EQ(d.optimised, 1);
  // The triangle order changed, so the optimisation did something.
  EXPECT_NE(std::vector<uint16_t>(d.indices[0].begin(), d.indices[0].end()), scattered);
  std::multiset<std::string> triangles_after;
  for (uint32_t t = 0; t < d.indices[0].count; t += 3)
    triangles_after.insert(corners(d, 0, t) + corners(d, 0, t + 1) + corners(d, 0, t + 2));
  EXPECT_EQ(triangles_after, triangles_before);
  // The vertices were renumbered (whole records, reserved bytes included); list 1 follows.
  EXPECT_NE(Bytes(d.vertices.data, d.vertices.count * 96), Bytes(before.data(), before.size() * 96));
  // Each list 1 entry still names the same vertex record, so list 1 was remapped along with the
  // vertices.
  for (uint32_t i = 0; i < d.indices[1].count; ++i) EXPECT_EQ(corners(d, 1, i), lod_before[i]) << i;
}

}  // namespace
