// MD3 import: surfaces into descriptors (first frame, winding b a c, texture names from the
// shader or surface name), materials with their companion images, the skin file, broken files,
// railgun.md3 and every MD3 of the OpenArena packages against the triangles assimp reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/stream.h"
#include "import/md3_import.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/imported_models.h"
#include "support/openarena_data.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::ImportedPiece;
using tamber_test::ImportedPieces;
using tamber_test::LogCapture;

// These helpers copy the value's bytes in host order into a string that is concatenated into the
// file.
std::string I32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string F32(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string I16(int16_t v) {
  std::string s(2, '\0');
  std::memcpy(s.data(), &v, 2);
  return s;
}
// Cuts the name to 64 characters or pads it with NULs; a name of exactly 64 characters has no
// terminator.
std::string Name64(const std::string& name) {
  std::string s = name.substr(0, 64);
  s.resize(64, '\0');
  return s;
}

struct Surface {
  std::string name;
  std::string shader;
  std::vector<std::array<int16_t, 3>> vertices;
  std::vector<std::array<int32_t, 3>> triangles;
  // The number of shader records written. 0 writes none, so the surface has no shader name at all.
  int32_t shader_count = 1;
};

// Surface header field offsets, for breaking files on purpose.
constexpr size_t kTriangleCountField = 84, kNextField = 104;

// One frame; texture coordinates (i / 10, i / 100) for vertex i.
std::string Md3(const std::vector<Surface>& surfaces, int32_t version = 15) {
  // Each surface is a 108-byte header, 68 bytes per shader, 12 per triangle, and 8 per vertex each
  // for texture coordinates and positions. Offsets are relative to the surface start. A quad with
  // one shader gives triangles at 176, st at 200, xyz at 232 and an end of 264.
  std::string body;
  for (const Surface& s : surfaces) {
    const int32_t nv = int32_t(s.vertices.size()), nt = int32_t(s.triangles.size());
    // std::max keeps a negative shader_count from pulling the later offsets backwards; the loop
    // below then writes no shader records.
    const int32_t shaders_at = 108, triangles_at = shaders_at + 68 * std::max(s.shader_count, 0);
    const int32_t st_at = triangles_at + 12 * nt, xyz_at = st_at + 8 * nv, end = xyz_at + 8 * nv;
    // The header has flags 0 at 68, one frame at 72, then the counts at 76 (shaders), 80
    // (vertices) and 84 (triangles), then the offsets at 88 to 104. The end offset at 104 also
    // steps to the next surface, which follows immediately.
    std::string h = "IDP3" + Name64(s.name) + I32(0) + I32(1) + I32(s.shader_count) + I32(nv) + I32(nt) +
                    I32(triangles_at) + I32(shaders_at) + I32(st_at) + I32(xyz_at) + I32(end);
    for (int32_t i = 0; i < s.shader_count; ++i) h += Name64(s.shader) + I32(i);
    for (const auto& t : s.triangles) h += I32(t[0]) + I32(t[1]) + I32(t[2]);
    for (int32_t i = 0; i < nv; ++i) h += F32(float(i) / 10.0f) + F32(float(i) / 100.0f);
    for (const auto& v : s.vertices) h += I16(v[0]) + I16(v[1]) + I16(v[2]) + I16(0);
    body += h;
  }
  // The file header has the surface count at 84 and the surface offset at 100, both of which the
  // broken cases patch. The frame, tag and surface offsets are all 108, where the first surface
  // starts.
  return "IDP3" + I32(version) + Name64("model") + I32(0) + I32(1) + I32(0) + I32(int32_t(surfaces.size())) + I32(0) +
         I32(108) + I32(108) + I32(108) + I32(int32_t(108 + body.size())) + body;
}

// A 64-unit square in the xy plane, listed counter-clockwise and split into two triangles.
const std::vector<std::array<int16_t, 3>> kQuad = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
const std::vector<std::array<int32_t, 3>> kQuadTriangles = {{0, 1, 2}, {0, 2, 3}};

class Md3Import : public tamber_test::ModelImportTest {};

TEST_F(Md3Import, SurfacesBecomeDescriptors) {
  const std::string model = Write(
      "models/m.md3",
      Md3({{"body", "textures/other/skin.tga", kQuad, kQuadTriangles},
           {"visor", "", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}},
           {"eyes", "C:\\art\\eyes.jpg", {{0, 0, 0}, {0, 10, 0}, {0, 0, 10}}, {{0, 1, 2}}, 0}}));
  ASSERT_EQ(ImportMD3(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  // The shader name's file name without extension; the surface name when there is no shader.
  EXPECT_EQ(pieces[0]->material->name.text, Data("models/skin"));
  EXPECT_EQ(pieces[1]->material->name.text, Data("models/visor"));
  EXPECT_EQ(pieces[2]->material->name.text, Data("models/eyes"));
  // Four vertices; two triangles give six indices.
  EXPECT_STREQ(pieces[0]->info.text, "nv: 4, ni: 6");
  EXPECT_STREQ(pieces[1]->info.text, "nv: 3, ni: 3");
  // Triangle (a, b, c) is drawn as (b, a, c); positions as stored, w = 1.
  EXPECT_EQ(std::vector<uint16_t>(pieces[0]->indices[0].begin(), pieces[0]->indices[0].end()),
            (std::vector<uint16_t>{1, 0, 2, 2, 0, 3}));
  // Vertex 2 is (64, 64, 0), and Md3 gives it texture coordinates 2 / 10 and 2 / 100.
  const _mesh_vertex& v = pieces[0]->vertices[2];
  EXPECT_FLOAT_EQ(v.position[0], 64.0f);
  EXPECT_FLOAT_EQ(v.position[1], 64.0f);
  EXPECT_FLOAT_EQ(v.position[3], 1.0f);
  EXPECT_FLOAT_EQ(v.uv0[0], 0.2f);
  EXPECT_FLOAT_EQ(v.uv0[1], 0.02f);
  EXPECT_FLOAT_EQ(v.uv1[0], -1.0f);
  EXPECT_FLOAT_EQ(v.normal[2], -1.0f);  // b a c turns the counter-clockwise quad over
}

// skin has both a _spec and a _glow image, and floats 20 to 22 all become 1. plain has only a _glw
// image, and float 21 is checked. dull has neither and keeps a default material's values and layer
// texture.
TEST_F(Md3Import, MaterialsTakeTheCompanionImages) {
  Write("models/skin.tga", tamber_test::TinyTga());
  Write("models/skin_spec.tga", tamber_test::TinyTga());
  Write("models/skin_glow.tga", tamber_test::TinyTga());
  Write("models/plain.tga", tamber_test::TinyTga());
  Write("models/plain_glw.tga", tamber_test::TinyTga());
  Write("models/dull.tga", tamber_test::TinyTga());
  const std::string model = Write("models/m.md3", Md3({{"a", "skin", kQuad, kQuadTriangles},
                                                      {"b", "x/plain.tga", kQuad, kQuadTriangles},
                                                      {"c", "dull", kQuad, kQuadTriangles}}));
  // Imports from an opened stream rather than by path. The same stream is passed to the material
  // lookup at the end.
  _stream in(model.c_str(), IO_READ);
  ASSERT_TRUE(in.is_open);
  ASSERT_EQ(ImportMD3From(in, model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  const _gmaterial2& skin = *pieces[0]->material;
  EXPECT_NE(std::string(skin.layers[LAYER_COLOR]->file_name.text).find("skin.tga"), std::string::npos);
  EXPECT_NE(std::string(skin.layers[LAYER_MASK]->file_name.text).find("skin_spec.tga"), std::string::npos);
  EXPECT_NE(std::string(skin.layers[LAYER_EMISSIVE]->file_name.text).find("skin_glow.tga"), std::string::npos);
  EXPECT_NE(skin.layers[LAYER_NORMAL]->image, nullptr);
  for (int i = 20; i <= 22; ++i) EXPECT_FLOAT_EQ(skin.floats[i], 1.0f);
  const _gmaterial2& plain = *pieces[1]->material;
  EXPECT_NE(std::string(plain.layers[LAYER_EMISSIVE]->file_name.text).find("plain_glw.tga"), std::string::npos);
  EXPECT_FLOAT_EQ(plain.floats[21], 1.0f);
  const _gmaterial2& dull = *pieces[2]->material;
  EXPECT_EQ(dull.layers[LAYER_EMISSIVE]->image, nullptr);
  EXPECT_EQ(dull.layers[LAYER_MASK]->texture, DefaultLayerTexture(LAYER_MASK));
  const _gmaterial2 defaults("md3_default_probe");
  for (int i = 20; i <= 22; ++i) EXPECT_FLOAT_EQ(dull.floats[i], defaults.floats[i]);
  // A registered material of that name is taken as it is.
  EXPECT_EQ(GetSurfaceMaterial(in, skin.name.text, "anything"), &skin);
}

TEST(Md3Skin, PairsOfSurfaceAndTexture) {
  // The CRLF is stripped, an empty texture is kept, a line without a comma is dropped, and the
  // leading space is kept while the trailing one is removed.
  const std::string text = "h_head,models/players/x/head.tga\r\ntag_head,\nno comma here\nu_torso, models/t.tga \n";
  const auto pairs = ReadSkinPairs(text.data(), text.size());
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"h_head", "models/players/x/head.tga"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"tag_head", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"u_torso", " models/t.tga"}));
}

// The two models have identical bytes: one is imported with a skin naming another texture, the
// other with a skin file that does not exist. Equal materials show the skin is not applied, yet it
// is still recorded among the used files.
TEST_F(Md3Import, TheSkinFileChangesNothing) {
  Write("models/s.skin", "a,models/other.tga\n");
  const std::string with = Write("models/with.md3", Md3({{"a", "skin", kQuad, kQuadTriangles}}));
  const std::string without = Write("models/without.md3", Md3({{"a", "skin", kQuad, kQuadTriangles}}));
  ASSERT_EQ(ImportMeshFile(with.c_str(), Data("models/s.skin").c_str()), 1);
  ASSERT_EQ(ImportMeshFile(without.c_str(), Data("models/absent.skin").c_str()), 1);
  EXPECT_EQ(ImportedPiece(with, 0)->material, ImportedPiece(without, 0)->material);
  EXPECT_TRUE(used_files.count(folder_ + "/models/s.skin"));
}

struct BrokenCase {
  const char* name;
  std::string bytes;
  // result is the expected return value of the import; descriptors is how many pieces it should
  // leave.
  int result;
  size_t descriptors;
  const char* log;  // "" for none
};

TEST_F(Md3Import, BrokenFiles) {
  const Surface quad{"q", "skin", kQuad, kQuadTriangles};
  const std::string one = Md3({quad});
  const std::string two = Md3({quad, quad});
  // Works on a copy and overwrites 4 bytes at the given offset.
  auto patched = [](std::string bytes, size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  std::string truncated = two;
  // Two quads make 108 + 2 x 264 = 636 bytes. Cutting 20 bytes leaves the second surface's 32-byte
  // position block short.
  truncated.resize(two.size() - 20);
  const size_t second = 108 + (two.size() - 108) / 2;
  // 70000 vertices, more than a 16-bit index can reach; only the quad after it should be imported.
  Surface big{"big", "skin", std::vector<std::array<int16_t, 3>>(70000), {{0, 1, 2}}};
  const BrokenCase cases[] = {
      {"version 14", Md3({quad}, 14), 0, 0, ""},
      {"shorter than the header", one.substr(0, 100), 0, 0, ""},
      {"first surface past the end", patched(one, 100, 1 << 30), 1, 0, "the surface chain leaves the file after 0 of 1"},
      {"negative first surface", patched(one, 100, -50), 1, 0, "the surface chain leaves the file"},
      {"next offset zero with surfaces left", patched(two, 108 + kNextField, 0), 1, 1, "after 1 of 2"},
      {"surface count negative", patched(one, 84, -1), 1, 0, ""},
      {"surface count larger than the chain", patched(one, 84, 1000), 1, 1, "after 1 of 1000"},
      {"second surface cut short", truncated, 1, 1, "1 surfaces skipped"},
      {"triangle count past the file", patched(one, 108 + kTriangleCountField, 1 << 28), 1, 0, "1 surfaces skipped"},
      {"negative vertex count", patched(one, 108 + 80, -4), 1, 0, "1 surfaces skipped"},
      {"shader past the file", patched(one, 108 + 92, 1 << 29), 1, 0, "1 surfaces skipped"},
      {"vertex index past the surface", Md3({{"q", "skin", kQuad, {{0, 1, 2}, {0, 2, 4}, {-1, 0, 1}}}}), 1, 1,
       "2 triangles skipped"},
      {"surface without triangles", Md3({{"e", "skin", kQuad, {}}, quad}), 1, 1, ""},
      {"more vertices than 16-bit indices address", Md3({big, quad}), 1, 1, "70000 vertices"},
  };
  (void)second;
  int n = 0;
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = Write("b" + std::to_string(n++) + ".md3", c.bytes);
    LogCapture log;
    _stream in(model.c_str(), IO_READ);
    EXPECT_EQ(ImportMD3From(in, model.c_str(), ""), c.result);
    const auto pieces = ImportedPieces(model);
    EXPECT_EQ(pieces.size(), c.descriptors);
    // Whatever was skipped, every index that is kept stays below its piece's vertex count.
    for (const _mesh_descriptor* d : pieces)
      for (uint16_t i : d->indices[0]) EXPECT_LT(i, d->vertices.count);
    // An empty log text means no md3 warning line may appear at all.
    if (*c.log)
      EXPECT_TRUE(log.Contains(c.log)) << log.All();
    else
      EXPECT_FALSE(log.Contains("!warning: md3")) << log.All();
  }
}

// Surfaces whose offsets name shared blocks after the surface headers: one block of vertices
// (surface s starting step x s vertices into it) or one per surface, likewise for triangles.
struct SharedCase {
  const char* name;
  int32_t surfaces, vertices, triangles;
  bool own_vertices, own_triangles;
  int32_t step;
  size_t made;
};

// All surface headers come first, at 108 + 108 x s, followed by one shader record, the triangles,
// the texture coordinates and the positions. Each header's offsets are relative to that header,
// and its end field of 108 steps the chain to the next header.
std::string SharedMd3(const SharedCase& c) {
  const int32_t n = c.surfaces;
  // With a shared block, the block is stretched so the last surface's range still fits: 40
  // vertices with step 1 over 10 surfaces give 40 + 9 = 49 records.
  const int32_t block = c.vertices + (c.own_vertices ? 0 : c.step * (n - 1));
  const int32_t all_vertices = block * (c.own_vertices ? n : 1);
  const int32_t all_triangles = c.triangles * (c.own_triangles ? n : 1);
  const int32_t shader_at = 108 + 108 * n, triangles_at = shader_at + 68;
  const int32_t st_at = triangles_at + 12 * all_triangles, xyz_at = st_at + 8 * all_vertices;
  std::string out = "IDP3" + I32(15) + Name64("model") + I32(0) + I32(1) + I32(0) + I32(n) + I32(0) + I32(108) +
                    I32(108) + I32(108) + I32(xyz_at + 8 * all_vertices);
  for (int32_t s = 0; s < n; ++s) {
    const int32_t start = 108 + 108 * s;
    const int32_t first = c.own_vertices ? s * block : s * c.step;
    const int32_t triangles = triangles_at + (c.own_triangles ? 12 * c.triangles * s : 0);
    out += "IDP3" + Name64("s") + I32(0) + I32(1) + I32(1) + I32(c.vertices) + I32(c.triangles) +
           I32(triangles - start) + I32(shader_at - start) + I32(st_at + 8 * first - start) +
           I32(xyz_at + 8 * first - start) + I32(108);
  }
  out += Name64("skin") + I32(0);
  // Every triangle is 0, 1, 2, so it is valid for any surface with at least three vertices.
  for (int32_t t = 0; t < all_triangles; ++t) out += I32(0) + I32(1) + I32(2);
  for (int32_t v = 0; v < all_vertices; ++v) out += F32(0) + F32(0);
  for (int32_t v = 0; v < all_vertices; ++v) out += I16(int16_t(v % 3 * 10)) + I16(int16_t(v % 2 * 10)) + I16(0) + I16(0);
  return out;
}

// Each surface copies what it names: all of them together at most 4 times the vertex and
// triangle records the file holds; the surfaces past that are left out with one line.
TEST_F(Md3Import, SurfacesSharingRecordsCopyAtMostFourTimesThem) {
  // made is how many surfaces should be imported. In the last case the file holds 49 vertex
  // records and each surface copies 40: four surfaces copy 160, within 4 x 49 = 196, but a fifth
  // would reach 200.
  const SharedCase cases[] = {
      {"blocks of their own", 10, 3, 2, true, true, 0, 10},
      {"one block of vertices and triangles", 10, 3, 1, false, false, 0, 4},
      {"four surfaces on one block", 4, 3, 1, false, false, 0, 4},
      {"one block of triangles", 10, 3, 50, true, false, 0, 4},
      {"vertex ranges one record apart", 10, 40, 1, false, true, 1, 4},
  };
  int n = 0;
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string model = Write("s" + std::to_string(n++) + ".md3", SharedMd3(c));
    LogCapture log;
    ASSERT_EQ(ImportMD3(model.c_str(), ""), 1);
    tamber_test::ExpectSurfacesLeftOut(log, "md3", model, size_t(c.surfaces), c.made, size_t(c.vertices));
  }
}

TEST_F(Md3Import, RailgunHasSkinEnergyAndGlass) {
  const std::string oa = tamber_test::OpenArenaFolder();
  ASSERT_FALSE(oa.empty());
  // Copies the whole model folder, so the companion images sit beside the model.
  for (const auto& entry : fs::directory_iterator(oa + "models/weapons2/railgun"))
    Copy(entry.path().string(), "railgun/" + entry.path().filename().string());
  const std::string model = Data("railgun/railgun.md3");
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  const auto pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 3u);
  const char* materials[3] = {"railgun/skin", "railgun/energy", "railgun/glass"};
  // 1194 indices are 398 triangles; each of the other two surfaces has 8.
  const uint32_t indices[3] = {1194, 24, 24};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pieces[i]->material->name.text, Data(materials[i]));
    EXPECT_EQ(pieces[i]->indices[0].count, indices[i]);
  }
  const std::string layer0 = pieces[0]->material->layers[LAYER_COLOR]->file_name.text;
  EXPECT_EQ(layer0.substr(layer0.size() - 8), "skin.tga");
  EXPECT_NE(pieces[0]->material->layers[LAYER_COLOR]->image, nullptr);
}

// Triangles of "assimp info -r", or -1 when assimp does not read the file.
long AssimpFaces(const std::string& file) {
  // The value of the last "Faces:" line wins; if no such line appears the result stays -1.
  FILE* pipe = popen(("assimp info '" + file + "' -r 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  long faces = -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe))
    if (std::strncmp(line, "Faces:", 6) == 0) faces = std::strtol(line + 6, nullptr, 10);
  pclose(pipe);
  return faces;
}

// assimp joins a player's parts when it reads one of them and finds the other two beside it.
bool PlayerPart(const fs::path& file) {
  // A stem must start with lower, upper or head. The rest plus the extension forms the suffix, so
  // "upper_blue.md3" gives "_blue.md3", and the result is true only if lower_blue.md3,
  // upper_blue.md3 and head_blue.md3 all exist. The first matching prefix decides.
  const std::string stem = file.stem().string();
  for (const char* part : {"lower", "upper", "head"}) {
    if (stem.rfind(part, 0) != 0) continue;
    const std::string suffix = stem.substr(std::strlen(part)) + file.extension().string();
    bool all = true;
    for (const char* other : {"lower", "upper", "head"})
      all = all && fs::exists(file.parent_path() / (other + suffix));
    return all;
  }
  return false;
}

// Each pk3 unpacked on its own, so a model a later archive replaces is read too.
std::vector<fs::path> EveryPackagedMd3(const fs::path& into) {
  std::vector<fs::path> models;
  std::vector<fs::path> archives;
  for (const char* game : {"baseoa", "missionpack"}) {
    const fs::path folder = fs::path("/usr/share/games/openarena") / game;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder))
      // The game's own pak*.pk3 and mp-pak*.pk3, not map packs installed beside them.
      if (entry.path().extension() == ".pk3" && entry.path().filename().string().find("pak") <= 3)
        archives.push_back(entry.path());
  }
  // Archives are unpacked in sorted order, each into its own folder named after its game folder
  // and stem, such as "baseoa_pak0".
  std::sort(archives.begin(), archives.end());
  for (const fs::path& archive : archives) {
    const fs::path folder = into / (archive.parent_path().filename().string() + "_" + archive.stem().string());
    fs::create_directories(folder);
    const std::string command = "unzip -qq -o '" + archive.string() + "' '*.md3' '*.MD3' '*animation.cfg' -d '" +
                                folder.string() + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    // 11: an archive without some of the patterns.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1 && WEXITSTATUS(status) != 11)) {
      ADD_FAILURE() << "unzip failed on " << archive << " (run tools/deps.sh)";
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && (entry.path().extension() == ".md3" || entry.path().extension() == ".MD3"))
        models.push_back(entry.path());
  }
  // Sorted, so files are visited and traced in a stable order.
  std::sort(models.begin(), models.end());
  return models;
}

TEST_F(Md3Import, EveryOpenArenaModelImportsWithAssimpsTriangles) {
  ASSERT_EQ(std::system("assimp version > /dev/null 2>&1"), 0) << "install assimp-utils (tools/deps.sh)";
  ASSERT_EQ(std::system("unzip -v > /dev/null 2>&1"), 0) << "install unzip (tools/deps.sh)";
  // The process id keeps concurrent runs apart, and removing the folder first drops anything left
  // by an earlier run.
  const fs::path oa = fs::temp_directory_path() / ("tamber_md3_sweep_" + std::to_string(getpid()));
  fs::remove_all(oa);
  const std::vector<fs::path> models = EveryPackagedMd3(oa);
  // Every MD3 in the archives of the OpenArena packages tools/deps.sh installs.
  EXPECT_EQ(models.size(), 377u);
  size_t compared = 0, triangles_all = 0;
  for (const fs::path& source : models) {
    const std::string relative = fs::relative(source, oa).string();
    SCOPED_TRACE(relative);
    // Geometry only: read from memory under a name without scheme, so the materials look for
    // no images (and write no derived maps into the shared unpacked folder).
    std::ifstream file(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string model = "md3_sweep/" + relative;
    LogCapture log;
    _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    ASSERT_EQ(ImportMD3From(in, model.c_str(), ""), 1);
    EXPECT_FALSE(log.Contains("!warning: md3")) << log.All();
    size_t triangles = 0;
    for (_mesh_descriptor* d : ImportedPieces(model)) {
      // Each triangle is three indices.
      triangles += d->indices[0].count / 3;
      for (uint16_t i : d->indices[0]) ASSERT_LT(i, d->vertices.count);
    }
    triangles_all += triangles;
    // Drops everything registered under md3_sweep/ before the next file, so objects do not pile up
    // over hundreds of imports.
    tamber_test::ForgetObjectsUnder("md3_sweep/");
    // assimp's count for a player part includes the other two parts, so it cannot be compared with
    // one file's triangles.
    if (PlayerPart(source)) continue;
    const long expected = AssimpFaces(source.string());
    if (expected < 0) continue;  // assimp refuses surfaces without triangles
    EXPECT_EQ(long(triangles), expected);
    ++compared;
  }
  // At least half of the files must actually be compared, so the test cannot pass by skipping
  // nearly all of them.
  EXPECT_GT(compared, models.size() / 2);
  EXPECT_GT(triangles_all, 100000u);
  std::printf("[ sweep    ] %zu MD3 files, %zu compared with assimp, %zu triangles\n", models.size(), compared,
              triangles_all);
  fs::remove_all(oa);
}

}  // namespace
