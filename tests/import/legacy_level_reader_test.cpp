// Tomb Raider level reader: sections and their conversions, palette placement by variant,
// RGBA pages, mesh numbering, and a table of files broken by the writer's knobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "import/legacy_level.h"
#include "import/legacy_level_writer.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
namespace lw = legacy_writer;

bool Read(_legacy_level& level, const std::vector<uint8_t>& bytes, int variant) {
  _stream stream(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  // A nonzero variant becomes true. "test.phd" is the name that failure lines carry (see
  // BrokenFiles).
  return level.ReadBody(&stream, variant != 0, "test.phd");
}

bool Near(const _vec3& v, float x, float y, float z) {
  return std::fabs(v.x - x) < 1e-4f && std::fabs(v.y - y) < 1e-4f && std::fabs(v.z - z) < 1e-4f;
}

TEST(LegacyLevelReader, NewReaderIsEmpty) {
  _legacy_level level;
  // 127 is the value a new reader holds, and a failed Load puts it back (see
  // LoadThroughFileLayer).
  EXPECT_EQ(level.variant, 127);
  EXPECT_EQ(level.page_count, 0u);
  EXPECT_TRUE(level.rooms.empty());
  EXPECT_EQ(level.FindStaticMesh(5), nullptr);
}

TEST(LegacyLevelReader, SectionsAndConversions) {
  const lw::Level source = lw::TwoRooms();
  _legacy_level level;
  ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
  EXPECT_EQ(level.page_count, 2u);
  ASSERT_EQ(level.rooms.size(), 2u);
  const _legacy_room& a = level.rooms[0];
  const _legacy_room& b = level.rooms[1];
  EXPECT_EQ(b.x, 2048.0f);
  EXPECT_EQ(a.y_bottom, 0.0f);
  EXPECT_EQ(a.y_top, 1024.0f);  // flipped
  ASSERT_EQ(a.vertices.size(), 8u);
  EXPECT_TRUE(Near(a.vertices[7].position, 2048, 1024, -2048));
  // Stored lighting is turned into 32764 - 4 * raw, so a raw 4096 gives 16380.
  EXPECT_EQ(a.vertices[0].lighting, 32764 - 4 * 4096);
  EXPECT_EQ(a.rectangles.size(), 4u);
  EXPECT_EQ(a.triangles.size(), 2u);
  EXPECT_EQ(a.sprites.size(), 1u);
  EXPECT_EQ(a.sectors_x, 2);
  // Two by two sectors give four sector entries.
  EXPECT_EQ(a.sectors.size(), 4u);
  ASSERT_EQ(a.portals.size(), 1u);
  EXPECT_EQ(a.portals[0].adjoining_room, 1);
  EXPECT_TRUE(Near(a.portals[0].normal, -1, 0, 0));
  EXPECT_TRUE(Near(a.portals[0].vertices[2], 2048, 1024, -2048));
  ASSERT_EQ(a.lights.size(), 1u);
  EXPECT_TRUE(Near(a.lights[0].position, 1024, 512, -1024));
  EXPECT_EQ(a.lights[0].intensity, 32764);
  ASSERT_EQ(a.statics.size(), 1u);
  EXPECT_TRUE(Near(a.statics[0].position, 512, 0, -512));
  // Angles come out in degrees. The import test shows this -90 as a turn about z.
  EXPECT_FLOAT_EQ(a.statics[0].rotation, -90.0f);
  EXPECT_EQ(a.statics[0].intensity, 32764 - 400);
  EXPECT_EQ(a.alternate_room, -1);

  ASSERT_EQ(level.meshes.size(), 1u);
  const _legacy_mesh& cube = level.meshes[0];
  EXPECT_TRUE(Near(cube.centre, 0, 128, 0));
  EXPECT_EQ(cube.vertices.size(), 8u);
  EXPECT_EQ(cube.normals.size(), 8u);
  EXPECT_EQ(cube.textured_rectangles.size(), 4u);
  EXPECT_EQ(cube.coloured_triangles.size(), 4u);
  EXPECT_TRUE(cube.textured_triangles.empty() && cube.coloured_rectangles.empty());

  ASSERT_EQ(level.items.size(), 1u);
  EXPECT_TRUE(Near(level.items[0].position, 1024, 0, -1024));
  EXPECT_FLOAT_EQ(level.items[0].angle, -90.0f);
  EXPECT_EQ(level.items[0].intensity, -1);  // negative values stay
  ASSERT_EQ(level.animations.size(), 1u);
  // The frame size is derived: 10 + 2 * 7 = 24.
  EXPECT_EQ(level.animations[0].frame_size, 10 + 2 * 7);
  ASSERT_EQ(level.object_textures.size(), 2u);
  EXPECT_EQ(level.object_textures[1].Page(), 1u);
  // U(2) of object texture 1 reads as 255 in texel units.
  EXPECT_EQ(level.object_textures[1].U(2), 255.0f);
  ASSERT_NE(level.FindStaticMesh(5), nullptr);
  EXPECT_EQ(level.FindStaticMesh(5)->mesh, 0);
  EXPECT_EQ(level.riff_count, 2u);
  EXPECT_EQ(level.light_map.size(), 8192u);
  EXPECT_EQ(level.sound_map[0], -1);
  EXPECT_EQ(level.boxes.size(), 1u);
  EXPECT_EQ(level.cinematic_frames.size(), 1u);
  EXPECT_EQ(level.demo_data.size(), 3u);
  EXPECT_EQ(level.sample_indices.size(), 1u);
  // Palette entries are scaled by four, so the largest 6-bit value, 63, becomes 252. Alpha is left
  // at 0 in the palette.
  EXPECT_EQ(level.palette[2].r, 252);
  EXPECT_EQ(level.palette[2].a, 0);
}

TEST(LegacyLevelReader, SignedCornerFlags) {
  lw::Level source = lw::TwoRooms();
  source.object_textures[0].corners[1] = {0xFF, 10, 0x01, 20};  // flag -1 and +1
  _legacy_level level;
  ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
  // The signed low byte is added to the high byte: 10 + (-1) = 9 for U, and 20 + 1 = 21 for V.
  EXPECT_EQ(level.object_textures[0].U(1), 9.0f);
  EXPECT_EQ(level.object_textures[0].V(1), 21.0f);
}

TEST(LegacyLevelReader, VariantsDifferOnlyInPalettePlace) {
  const lw::Level source = lw::TwoRooms();
  const lw::Written v0 = lw::Write(source, 0), v1 = lw::Write(source, 1);
  // Both variants give files of the same length but different bytes. After reading, their palettes
  // and pages match.
  EXPECT_EQ(v0.bytes.size(), v1.bytes.size());
  EXPECT_NE(v0.bytes, v1.bytes);
  _legacy_level a, b;
  ASSERT_TRUE(Read(a, v0.bytes, 0));
  ASSERT_TRUE(Read(b, v1.bytes, 1));
  a.BuildTexturePages();
  b.BuildTexturePages();
  EXPECT_EQ(a.pages32, b.pages32);
  EXPECT_EQ(std::memcmp(a.palette, b.palette, sizeof(a.palette)), 0);
  // The other variant's reading finds the palette where it is not and breaks.
  LogCapture log;
  _legacy_level c;
  Read(c, v0.bytes, 1);
  EXPECT_NE(std::memcmp(a.palette, c.palette, sizeof(a.palette)), 0);
}

TEST(LegacyLevelReader, LoadThroughFileLayer) {
  tamber_test::TempDir dir;
  const std::vector<uint8_t> bytes = lw::Write(lw::TwoRooms(), 0).bytes;
  const std::string path = dir.Write("l.phd", std::string(bytes.begin(), bytes.end()));
  _legacy_level level;
  EXPECT_TRUE(level.Load(("file://" + path).c_str(), 0));
  EXPECT_EQ(level.variant, 0);
  EXPECT_EQ(level.rooms.size(), 2u);

  LogCapture log;
  _legacy_level other;
  // Variant 3 is refused. The reader stays at 127 with no rooms.
  EXPECT_FALSE(other.Load(("file://" + path).c_str(), 3));
  EXPECT_EQ(other.variant, 127);
  EXPECT_TRUE(other.rooms.empty());
  EXPECT_FALSE(other.Load(("file://" + dir.Path() + "missing.phd").c_str(), 1));
  // One line is logged for the bad variant and one for the missing file.
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(LegacyLevelReader, TexturePages) {
  lw::Level source = lw::TwoRooms();
  source.palette[3] = {64, 100, 255};  // above 63 saturates
  source.pages[0][5] = 3;
  _legacy_level level;
  ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
  level.BuildTexturePages();
  // Two pages of 256 × 256 pixels at 4 bytes each.
  ASSERT_EQ(level.pages32.size(), 2u * 65536 * 4);
  const uint8_t* p = level.pages32.data();
  // Index 0 becomes fully transparent black. Every other index is opaque.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p + 4, p + 8), (std::vector<uint8_t>{40, 80, 120, 255}));
  // Pixel 5 was set to index 3, whose channels above 63 saturate to 255.
  EXPECT_EQ(std::vector<uint8_t>(p + 20, p + 24), (std::vector<uint8_t>{255, 255, 255, 255}));
  // The second page starts 65536 pixels in.
  const uint8_t* q = p + 65536 * 4;
  EXPECT_EQ(std::vector<uint8_t>(q + 4, q + 8), (std::vector<uint8_t>{252, 0, 252, 255}));

  // With no pages and no object textures, building gives nothing.
  source.pages.clear();
  source.object_textures.clear();
  _legacy_level empty;
  ASSERT_TRUE(Read(empty, lw::Write(source, 1).bytes, 1));
  empty.BuildTexturePages();
  EXPECT_EQ(empty.page_count, 0u);
  EXPECT_TRUE(empty.pages32.empty());
}

TEST(LegacyLevelReader, MeshNumbersByDistinctOffset) {
  lw::Level source = lw::TwoRooms();
  lw::Mesh small = source.meshes[0];
  small.vertices.resize(3);
  small.normals.clear();
  small.lights = {0, 8191, 100};
  small.textured_rectangles.clear();
  small.coloured_triangles = {{{0, 1, 2}, 0}};
  source.meshes.push_back(small);
  struct Case {
    std::vector<uint32_t> meshes;
    std::vector<uint32_t> numbers;
  };
  // Mesh 1 lies after mesh 0, so A = offset 0 and B = offset of mesh 1 ... then [0, B, A]
  // with a third mesh at C > B gives rank order.
  lw::Mesh third = small;
  third.lights = {1, 2, 3};
  source.meshes.push_back(third);
  // Numbers are the rank of each distinct offset. In the third case only the offsets of meshes 0
  // and 2 are named, so mesh 0 gets 0 and mesh 2 gets 1.
  for (const Case& c : std::vector<Case>{{{0, 0, 1}, {0, 0, 1}}, {{0, 2, 1}, {0, 2, 1}}, {{2, 0, 0}, {1, 0, 0}}}) {
    source.pointer_meshes = c.meshes;
    _legacy_level level;
    ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
    EXPECT_EQ(level.mesh_pointers, c.numbers);
    uint32_t distinct = 0;
    // There is one mesh per distinct number: the largest number plus one.
    for (uint32_t n : c.numbers) distinct = std::max(distinct, n + 1);
    EXPECT_EQ(level.meshes.size(), distinct);
  }
  source.pointer_meshes = {0, 1};
  _legacy_level level;
  ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
  ASSERT_EQ(level.meshes.size(), 2u);
  EXPECT_TRUE(level.meshes[1].normals.empty());
  // Raw lights 0, 8191 and 100 give 32764, 4 and 32364.
  EXPECT_EQ(level.meshes[1].lights, (std::vector<int32_t>{32764, 32764 - 4 * 8191, 32764 - 400}));
}

// Pointers may name overlapping ranges of the mesh block: a range counts once as held, each
// mesh read from it as made, and meshes past four times what is held are left out (empty).
TEST(LegacyLevelReader, MeshesOverOneAnotherAreHeldToTheBlock) {
  // A mesh of one word repeated reads whole from any even offset inside its first copy.
  const int16_t w = 50;
  lw::Mesh same;
  same.centre = {w, w, w};
  // Both halves of the radius hold w, so every 16-bit word of the mesh is 50, and every count read
  // anywhere inside it is 50.
  same.radius = (int32_t(w) << 16) | w;
  same.vertices.assign(w, {w, w, w});
  same.normals.assign(w, {w, w, w});
  same.textured_rectangles.assign(w, {{uint16_t(w), uint16_t(w), uint16_t(w), uint16_t(w)}, uint16_t(w)});
  same.textured_triangles.assign(w, {{uint16_t(w), uint16_t(w), uint16_t(w)}, uint16_t(w)});
  same.coloured_rectangles = same.textured_rectangles;
  same.coloured_triangles = same.textured_triangles;
  struct Case {
    const char* what;
    std::vector<uint32_t> pointers;
    size_t read;  // meshes with vertices
    bool line;
  };
  std::vector<uint32_t> every_word;
  // The offsets 0, 2, ... 398 all lie inside the first copy.
  for (uint32_t i = 0; i < 200; ++i) every_word.push_back(2 * i);
  // One copy is 1211 words: centre 3, radius 2, then 151, 151, 251, 201, 251 and 201 for the six
  // counted lists.
  const uint32_t second = 2422;  // bytes of one copy
  const Case cases[] = {
      {"each copy once", {0, second}, 2, false},
      {"a copy named twice", {0, 0, second, second}, 2, false},
      {"200 offsets inside one copy", every_word, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lw::Level source = lw::TwoRooms();
    source.meshes = {same, same};
    source.raw_pointers = c.pointers;
    LogCapture log;
    _legacy_level level;
    ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1)) << log.All();
    const size_t read = size_t(std::count_if(level.meshes.begin(), level.meshes.end(),
                                             [](const _legacy_mesh& m) { return !m.vertices.empty(); }));
    // In the last case, only four meshes get vertices and the rest stay empty, with one log line.
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(log.Count("meshes left out"), c.line ? 1u : 0u) << log.All();
  }
}

TEST(LegacyLevelReader, FrameOffsetOutsideFramesKeepsTheByte) {
  lw::Level source = lw::TwoRooms();
  // The first animation's offset 0 gives a derived size of 24, replacing its stored 9. The second
  // animation's offset 100 lies outside the frames, so it keeps its stored 11 and costs one log
  // line.
  source.animations = {{0, 9}, {100, 11}};
  LogCapture log;
  _legacy_level level;
  ASSERT_TRUE(Read(level, lw::Write(source, 1).bytes, 1));
  EXPECT_EQ(level.animations[0].frame_size, 24);
  EXPECT_EQ(level.animations[1].frame_size, 11);
  EXPECT_EQ(log.Lines().size(), 1u);
}

// Every break is caught at its section: one log line, nothing kept.
TEST(LegacyLevelReader, BrokenFiles) {
  const lw::Level source = lw::TwoRooms();
  const lw::Written good = lw::Write(source, 1);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (const auto& [section, offset] : good.sections) {
    // Cutting at "end" would leave the whole file, so that entry is skipped.
    if (section == "end") continue;
    // Cut where the section begins, and inside it.
    cases.push_back({"cut at " + section, {good.bytes.begin(), good.bytes.begin() + long(offset)}});
    cases.push_back({"cut inside " + section, {good.bytes.begin(), good.bytes.begin() + long(offset) + 3}});
  }
  for (const char* section :
       {"texture pages", "rooms", "room 0 vertices", "room 1 portals", "room 0 sectors", "room 0 lights",
        "room 0 statics", "mesh data", "mesh pointers", "animations", "frames", "static meshes",
        "object textures", "items", "cinematic frames", "demo data", "sample indices"}) {
    lw::Written w = good;
    // The named section is written with its count raised and its data left as before.
    lw::RaiseCount(w, section);
    cases.push_back({std::string("count of ") + section, w.bytes});
  }
  {
    lw::Level l = source;
    // Three words are too few for the room's data, and 1 << 30 is more than the file holds.
    l.rooms[0].data_words = 3;
    cases.push_back({"room data size too small", lw::Write(l, 1).bytes});
    l.rooms[0].data_words = 1 << 30;
    cases.push_back({"room data size too large", lw::Write(l, 1).bytes});
    l = source;
    // The offset is the gap between the mesh data and mesh pointer sections, less four bytes.
    l.raw_pointers = {0, uint32_t(lw::Write(source, 1).sections.at("mesh pointers") -
                                  lw::Write(source, 1).sections.at("mesh data") - 4)};
    cases.push_back({"pointer past the block", lw::Write(l, 1).bytes});
    l = source;
    l.raw_pointers = {8};  // a mesh whose vertex list runs past the block
    cases.push_back({"mesh past the block", lw::Write(l, 1).bytes});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    _legacy_level level;
    // Each broken file fails with one line naming "test.phd" and leaves no rooms, meshes, items,
    // pointers or pages. Building pages afterwards still gives nothing.
    EXPECT_FALSE(Read(level, c.bytes, 1));
    ASSERT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_NE(log.Lines()[0].find("test.phd"), std::string::npos);
    EXPECT_EQ(level.page_count, 0u);
    EXPECT_TRUE(level.rooms.empty() && level.meshes.empty() && level.items.empty() && level.mesh_pointers.empty());
    level.BuildTexturePages();
    EXPECT_TRUE(level.pages32.empty());
  }
}

}  // namespace
