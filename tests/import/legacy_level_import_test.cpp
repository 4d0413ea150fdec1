// Tomb Raider level import through LoadTombRaider: room placement, nodes under a room, portals
// that agree with the geometry, page images written once and reused, variants, alternate rooms,
// entries that name what is not there, and misuse of the script function.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "gameplay/actor.h"
#include "import/legacy_level_import.h"
#include "import/legacy_level_writer.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "world/room_graph.h"

namespace {

namespace fs = std::filesystem;
namespace lw = legacy_writer;
using tamber_test::DataRoot;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Writes the level under data://legacy/<name>.phd and returns that path.
std::string Store(const lw::Level& level, const std::string& name, int variant = 1) {
  // The variant chosen here sets the byte layout, so each test that passes a variant must pass the
  // same one to Import, as VariantsImportAlike does with 0 and 1.
  const std::vector<uint8_t> bytes = lw::Write(level, variant).bytes;
  fs::create_directories(DataRoot() + "legacy");
  // The file is opened in binary mode so no byte is translated. The temporary stream is closed at
  // the end of this statement, so the file is complete before the path is returned.
  std::ofstream(DataRoot() + "legacy/" + name + ".phd", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return "data://legacy/" + name + ".phd";
}

void Import(const std::string& format, const std::string& path, int variant = 1) {
  // The format and the path are pasted into quoted Lua string literals as they are, so neither may
  // hold a double quote. The importer fills the %u in the format with the room index, so "T%u"
  // gives rooms T0, T1 and so on.
  Lua("LoadTombRaider(\"" + format + "\", \"" + path + "\", " + std::to_string(variant) + ")");
}

_room_graph_node* Room(const std::string& name) {
  _class* c = FindClassByName(name.c_str());
  // Only a room is returned. A mesh or shape node found under the same name reads as nullptr,
  // which lets tests check that no room was made.
  return c->type == CT_ROOM ? static_cast<_room_graph_node*>(c) : nullptr;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // This reads the whole file as bytes. A file that could not be opened gives an empty string, so
  // a later find() fails rather than throwing.
  return {std::istreambuf_iterator<char>(in), {}};
}

class LegacyLevelImport : public ::testing::Test {
protected:
  void SetUp() override { tamber_test::Engine(); }
  // Every format used in these tests begins with 'T', so this removes all rooms the tests imported
  // and keeps the others. The rooms are gathered first and deleted after the walk, so the list is
  // not changed while it is being walked.
  void TearDown() override {
    std::vector<_room_graph_node*> ours;
    for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
      if (r->name.text[0] == 'T') ours.push_back(r);
    for (_room_graph_node* r : ours) room_graph.DeleteRoom(r);
  }
};

TEST_F(LegacyLevelImport, RoomPlacement) {
  lw::Level level = lw::TwoRooms();
  level.rooms.resize(1);
  lw::Room& r = level.rooms[0];
  r.portals.clear();
  r.x = 1024;
  r.z = 2048;
  r.sectors_x = 2;
  r.sectors_z = 1;
  r.y_bottom = 256;
  r.y_top = -768;
  // The room's two by one sectors start at (1024, 2048), and its flipped heights run from -256 to
  // 768. The expected translation is 2048/440, 2560/440 and 256/440: the middle of the sector grid
  // in x and y, and the middle of the height span in z.
  Import("T%u", Store(level, "placement"));
  ASSERT_NE(Room("T0"), nullptr);
  // The room is saved as a Lua script and searched as text, so the matrix must print exactly as
  // written, down to the last float digit.
  Lua("SaveClass(SearchClass(\"T0\"),\"data://legacy/l.lua\",0)");
  EXPECT_NE(ReadFile(DataRoot() + "legacy/l.lua")
                .find("SetRoomMatrix( id0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4.6545453, 5.818182, 0.58181816, 1)"),
            std::string::npos);
}

TEST_F(LegacyLevelImport, TwoRoomsJoinedByTheirPortal) {
  LogCapture log;
  Import("Tj%u", Store(lw::TwoRooms(), "two"));
  // A clean import writes nothing to the log. On failure, the captured text is printed.
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  _room_graph_node* a = Room("Tj0");
  _room_graph_node* b = Room("Tj1");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->connections.count, 1u);
  ASSERT_EQ(b->connections.count, 1u);
  // Both rooms must hold the same edge object, not two separate edges.
  _room_graph_edge* c = a->connections[0];
  EXPECT_EQ(c, b->connections[0]);
  // Lua results come back as text, each value followed by a space.
  EXPECT_EQ(Lua("return IsRoomConnectionPortal(" + std::to_string(c->id) + ")"), "1 ");
  // The wall at x = 2048 (engine x 4.654), corners 0, 3, 2, 1 of room 0's portal.
  const float w = 2048.0f / 440.0f, h = 1024.0f / 440.0f;
  const std::vector<std::array<float, 3>> expected = {{w, 0, 0}, {w, w, 0}, {w, w, h}, {w, 0, h}};
  ASSERT_EQ(c->portal.polygon.count, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(c->portal.polygon[i].x, expected[i][0], 1e-4f) << i;
    EXPECT_NEAR(c->portal.polygon[i].y, expected[i][1], 1e-4f) << i;
    EXPECT_NEAR(c->portal.polygon[i].z, expected[i][2], 1e-4f) << i;
  }
  // The last two probes sit on either side of the wall at 4.654: 4.5 falls in room 0 and 4.8 falls
  // in room 1.
  EXPECT_EQ(Lua("return GetRoomByPosition(0.2, 0.2, 0.2, 0)"), std::to_string(a->id) + " ");
  EXPECT_EQ(Lua("return GetRoomByPosition(9.1, 4.5, 2.1, 0)"), std::to_string(b->id) + " ");
  EXPECT_EQ(Lua("return GetRoomByPosition(4.5, 4.5, 2.1, 0)"), std::to_string(a->id) + " ");
  EXPECT_EQ(Lua("return GetRoomByPosition(4.8, 0.2, 0.2, 0)"), std::to_string(b->id) + " ");

  // Room 0: the static cube, then the opaque page mesh with its shape. Room 1: opaque mesh
  // and shape, then the see-through floor without a shape.
  auto node = [](const char* name) { return AsNode(FindClassByName(name)); };
  // Nodes are named "<room>#<n>", numbered in the order they are made within each room.
  _node2* statue = node("Tj0#0");
  ASSERT_TRUE(statue && statue->type == CT_MESH_NODE && statue->parent == a);
  // The static lies at x 512, and room 0's centre lies at 1024, so its local x is -512/440.
  EXPECT_NEAR(statue->local.m[12], (512.0f - 1024.0f) / 440.0f, 1e-4f);
  EXPECT_NEAR(statue->local.m[1], -1.0f, 1e-5f);  // -90 degrees about z
  _node2* walls = node("Tj0#1");
  ASSERT_TRUE(walls && walls->type == CT_MESH_NODE && walls->parent == a);
  _node2* shape = node("Tj0#2");
  // The collision shape hangs under its mesh, not under the room.
  ASSERT_TRUE(shape && shape->type == CT_SHAPE_NODE && shape->parent == walls);
  EXPECT_STREQ(static_cast<_shape2*>(shape)->GetTypeName(), "trimesh");
  // Room 0 has exactly three nodes: the statue, the walls and the walls' shape.
  EXPECT_EQ(node("Tj0#3"), nullptr);
  ASSERT_TRUE(node("Tj1#0") && node("Tj1#0")->type == CT_MESH_NODE);
  ASSERT_TRUE(node("Tj1#1") && node("Tj1#1")->type == CT_SHAPE_NODE);
  _node2* floor = node("Tj1#2");
  ASSERT_TRUE(floor && floor->type == CT_MESH_NODE && floor->parent == b);
  EXPECT_EQ(floor->children.First(), nullptr);
  const auto* floor_mesh = static_cast<_mesh*>(floor);
  // Six indices make two triangles, which is one quad.
  EXPECT_EQ(floor_mesh->descriptor->indices[0].count, 6u);
  // Vertices are relative to the room's vertical middle, so a floor at height 0 in a room 1024
  // tall lands at -512/440.
  for (uint32_t i = 0; i < floor_mesh->descriptor->vertices.count; ++i)
    EXPECT_NEAR(floor_mesh->descriptor->vertices[i].position[2], -h / 2, 1e-4f);
}

TEST_F(LegacyLevelImport, PagesWrittenOnceThenReused) {
  const std::string path = Store(lw::TwoRooms(), "pages");
  // Page images are named after the level file, with the page number, "32", and "_nrm" for the
  // normal map.
  const std::string color = DataRoot() + "legacy/pages.phd_000_32.png";
  const std::string normal = DataRoot() + "legacy/pages.phd_000_32_nrm.png";
  // Old images are removed first, so the existence checks prove that this import wrote them.
  fs::remove(color);
  fs::remove(normal);
  Import("Tp%u", path);
  ASSERT_TRUE(fs::exists(color));
  ASSERT_TRUE(fs::exists(normal));
  ASSERT_TRUE(fs::exists(DataRoot() + "legacy/pages.phd_001_32.png"));
  // The write times are kept, so the second import can be shown not to rewrite the pages.
  const auto color_time = fs::last_write_time(color), normal_time = fs::last_write_time(normal);
  _mesh* walls = static_cast<_mesh*>(AsNode(FindClassByName("Tp0#1")));
  ASSERT_NE(walls, nullptr);
  const _image* picture = walls->material->layers[LAYER_COLOR]->image;
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(walls->material->layers[LAYER_NORMAL]->HasDefaultTexture());

  const size_t rooms = size_t(room_graph.CountRooms());
  // A new format gives new names, so a full second set of rooms is made from the same file.
  Import("Tq%u", path);
  _mesh* again = static_cast<_mesh*>(AsNode(FindClassByName("Tq0#1")));
  ASSERT_NE(again, nullptr);
  // Each import makes its own material, even when the page images are shared.
  EXPECT_NE(again->material, walls->material);
  EXPECT_FALSE(again->material->layers[LAYER_COLOR]->HasDefaultTexture());
  EXPECT_NE(std::string(again->material->layers[LAYER_NORMAL]->file_name.text).find("_nrm.png"), std::string::npos);
  // The same times mean the images already on disk were reused, not written again.
  EXPECT_EQ(fs::last_write_time(color), color_time);
  EXPECT_EQ(fs::last_write_time(normal), normal_time);
  EXPECT_EQ(size_t(room_graph.CountRooms()), rooms + 2);

  // Same format again: every name is taken, nothing is made and the first rooms stay whole.
  _room_graph_node* first = Room("Tp0");
  const uint32_t connections = first->connections.count;
  LogCapture log;
  // Importing again with the "Tp" format hits names that already exist.
  Import("Tp%u", path);
  EXPECT_EQ(Room("Tp0"), first);
  EXPECT_EQ(first->connections.count, connections);
  EXPECT_EQ(size_t(room_graph.CountRooms()), rooms + 2);
  // A clash is reported once for the whole import, not once per room.
  EXPECT_EQ(log.Count("name is taken"), 1u) << log.All();
}

TEST_F(LegacyLevelImport, VariantsImportAlike) {
  const lw::Level level = lw::TwoRooms();
  Import("Tv%u", Store(level, "variant0", 0), 0);
  Import("Tw%u", Store(level, "variant1", 1), 1);
  for (const char* n : {"0", "1"}) {
    _room_graph_node* a = Room(std::string("Tv") + n);
    _room_graph_node* b = Room(std::string("Tw") + n);
    ASSERT_TRUE(a && b);
    // Room matrices and first-mesh vertices are compared bytewise, so both variants must give
    // bit-identical results.
    EXPECT_EQ(std::memcmp(a->global.m, b->global.m, sizeof(a->global.m)), 0);
    _mesh* ma = static_cast<_mesh*>(AsNode(FindClassByName((std::string("Tv") + n + "#0").c_str())));
    _mesh* mb = static_cast<_mesh*>(AsNode(FindClassByName((std::string("Tw") + n + "#0").c_str())));
    ASSERT_TRUE(ma && mb);
    ASSERT_EQ(ma->descriptor->vertices.count, mb->descriptor->vertices.count);
    EXPECT_EQ(std::memcmp(ma->descriptor->vertices.data, mb->descriptor->vertices.data,
                          ma->descriptor->vertices.count * sizeof(_mesh_vertex)),
              0);
  }
}

TEST_F(LegacyLevelImport, AlternateRoomRemovedWithItsConnections) {
  lw::Level level = lw::TwoRooms();
  // Room 0 names room 1 as its alternate. Room 1 is not kept, and room 0's portal to it goes with
  // it.
  level.rooms[0].alternate = 1;
  Import("Ta%u", Store(level, "alternate"));
  ASSERT_NE(Room("Ta0"), nullptr);
  EXPECT_EQ(Room("Ta1"), nullptr);
  EXPECT_EQ(Room("Ta0")->connections.count, 0u);
}

// A room joined to many: each portal finds its pair's connection, and each room that goes
// finds its connection in the hub's array, without a walk of the hub's connections.
TEST_F(LegacyLevelImport, AHubIsJoinedAndPartedInStepsThatFollowItsConnections) {
  constexpr int kSpokes = 300;
  lw::Level level = lw::TwoRooms();
  level.rooms.clear();
  lw::Room hub;
  for (int i = 0; i < kSpokes; ++i) {
    lw::Room spoke;
    // Spokes are placed 4096 apart, so none of them overlap.
    spoke.x = i * 4096;
    level.rooms.push_back(spoke);
    // Each hub portal leads to spoke i: a 1024 by 1024 quad in the plane x = 0, facing -x.
    hub.portals.push_back({uint16_t(i), {-1, 0, 0}, {{{0, 0, 0}, {0, -1024, 0}, {0, -1024, 1024}, {0, 0, 1024}}}});
  }
  // The hub is pushed last, so it is room 300 and is named "Th300".
  level.rooms.push_back(hub);
  const std::string path = Store(level, "hub");
  // The global counter is reset, so only this import and the deletes below are counted.
  connection_array_steps = 0;
  Import("Th%u", path);
  ASSERT_NE(Room("Th" + std::to_string(kSpokes)), nullptr);
  EXPECT_EQ(Room("Th" + std::to_string(kSpokes))->connections.count, uint32_t(kSpokes));
  // The rooms go in the order they were made, the spokes first.
  for (int i = 0; i <= kSpokes; ++i) room_graph.DeleteRoom(Room("Th" + std::to_string(i)));
  // The bound is linear: 600 steps for 300 spokes, covering both joining and parting.
  EXPECT_LE(connection_array_steps, uint64_t(2 * kSpokes));
}

// Entries that name what is not there: one line each, the rest imported.
TEST_F(LegacyLevelImport, IndexFaultsSkipOnlyTheEntry) {
  struct Case {
    const char* name;
    void (*edit)(lw::Level&);
    int rooms;  // rooms left
  };
  // Each case breaks one index in TwoRooms. For example, vertex 8 is one past room 0's eight
  // vertices, object texture 7 is past the two that exist, static id 6 is not the defined id 5,
  // mesh 4 is past the only mesh, and one portal points back to its own room.
  const std::vector<Case> cases = {
      {"face vertex", [](lw::Level& l) { l.rooms[0].rectangles[0].v[2] = 8; }, 2},
      {"object texture", [](lw::Level& l) { l.rooms[1].triangles[0].texture = 7; }, 2},
      {"tile", [](lw::Level& l) { l.object_textures[1].tile = 0x8002; }, 2},
      {"mesh face vertex", [](lw::Level& l) { l.meshes[0].coloured_triangles[0].v[0] = 99; }, 2},
      {"static id", [](lw::Level& l) { l.rooms[0].statics[0].mesh_id = 6; }, 2},
      {"static mesh", [](lw::Level& l) { l.static_meshes[0].mesh = 4; }, 2},
      {"portal to itself", [](lw::Level& l) { l.rooms[1].portals[0].room = 1; }, 2},
      {"portal to 99", [](lw::Level& l) { l.rooms[1].portals[0].room = 99; }, 2},
      {"alternate 99", [](lw::Level& l) { l.rooms[1].alternate = 99; }, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lw::Level level = lw::TwoRooms();
    c.edit(level);
    // Each case gets its own prefix (Tf0_, Tf1_, ...), so names from earlier cases are never
    // taken.
    const std::string format = "Tf" + std::to_string(n++) + "_%u";
    LogCapture log;
    Import(format, Store(level, "fault"));
    EXPECT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_NE(log.All().find("skipped"), std::string::npos);
    // Dropping the trailing "%u" leaves the prefix, for example "Tf0_".
    const std::string prefix = format.substr(0, format.size() - 2);
    EXPECT_NE(Room(prefix + "0"), nullptr);
    EXPECT_NE(Room(prefix + "1"), nullptr);
    // The bad entry costs one log line, while room 0 still gets its nodes.
    EXPECT_NE(Room(prefix + "0")->children.First(), nullptr);
  }
  // A room named as the alternate of two rooms goes once.
  lw::Level level = lw::TwoRooms();
  // Room 2 is a copy of room 1 with no portals. Rooms 0 and 1 both name it as their alternate.
  level.rooms.push_back(level.rooms[1]);
  level.rooms[2].portals.clear();
  level.rooms[0].alternate = 2;
  level.rooms[1].alternate = 2;
  LogCapture log;
  Import("Tg%u", Store(level, "twice"));
  // Naming the same alternate twice is not an error and adds no log line.
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
  EXPECT_NE(Room("Tg0"), nullptr);
  EXPECT_NE(Room("Tg1"), nullptr);
  EXPECT_EQ(Room("Tg2"), nullptr);
}

// Static meshes place a mesh again and again: the names of a room are counted on, not probed
// from zero for each node, and the nodes and vertices placed are held to the file's size.
TEST_F(LegacyLevelImport, WhatStaticMeshesPlaceIsBounded) {
  // A mesh of 1000 separate squares: 4000 vertices.
  lw::Mesh large;
  for (uint16_t k = 0; k < 1000; ++k) {
    // The squares lie in rows of 32, 16 apart, each 8 wide. For example, k = 33 starts at (16, 0,
    // 16).
    const int16_t x = int16_t(k % 32 * 16), z = int16_t(k / 32 * 16);
    for (const auto& corner : {std::array<int16_t, 3>{x, 0, z}, {int16_t(x + 8), 0, z},
                               {int16_t(x + 8), 0, int16_t(z + 8)}, {x, 0, int16_t(z + 8)}}) {
      large.vertices.push_back(corner);
      large.normals.push_back({0, -16384, 0});
    }
    // Square k uses vertices 4k to 4k + 3.
    const uint16_t v = uint16_t(4 * k);
    large.textured_rectangles.push_back({{v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 3)}, 0});
  }
  struct Case {
    const char* name;
    int statics;
    bool large_mesh;
    uint64_t most_probes;  // names tried
    bool left_out;
  };
  // The first case places a small cube 2000 times, within budget. The second places the
  // 4000-vertex mesh 300 times, which is 1.2 million vertices, and expects some placements to be
  // dropped with one log line.
  const Case cases[] = {
      {"2000 static meshes", 2000, false, 3 * 2000, false},
      {"a large mesh placed 300 times", 300, true, 3 * 300, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lw::Level level = lw::TwoRooms();
    if (c.large_mesh) level.meshes[0] = large;
    // The room's first static is repeated to make the count.
    level.rooms[0].statics.assign(size_t(c.statics), level.rooms[0].statics[0]);
    const std::string format = "Ts" + std::to_string(n++) + "_%u";
    const std::string path = Store(level, "statics");
    // The file size is the basis for the vertex cap checked below.
    const uint64_t file_bytes = fs::file_size(DataRoot() + "legacy/statics.phd");
    // The counter runs across all imports, so only the increase during this import is compared.
    const uint64_t probes = node_name_probes;
    LogCapture log;
    Import(format, path);
    _room_graph_node* room = Room(format.substr(0, format.size() - 2) + "0");
    ASSERT_NE(room, nullptr);
    EXPECT_LE(node_name_probes - probes, c.most_probes);
    // The room's own walls are a few dozen vertices besides.
    uint64_t nodes = 0, vertices = 0;
    // Only direct mesh children that have a descriptor are counted. Shapes hang under meshes, so
    // they are not counted.
    for (_node2* child = room->children.First(); child; child = room->children.Next(child)) {
      const _mesh* mesh = child->type == CT_MESH_NODE ? static_cast<const _mesh*>(child) : nullptr;
      if (!mesh || !mesh->descriptor) continue;
      ++nodes;
      vertices += mesh->descriptor->vertices.count;
    }
    EXPECT_EQ(log.Count("static meshes left out"), c.left_out ? 1u : 0u) << log.All();
    // The cap is the larger of the floor and the per-byte allowance times the file size, plus 3000
    // spare for the room's own geometry.
    EXPECT_LE(vertices, std::max(kLegacyStaticVerticesFloor, kLegacyStaticVerticesPerByte * file_bytes) + 3000);
    if (!c.left_out) {
      // When nothing is dropped, each static gives at least one node, and the room's own meshes
      // add more.
      EXPECT_GE(nodes, uint64_t(c.statics));
    }
  }
}

TEST_F(LegacyLevelImport, BrokenFileMakesNothing) {
  lw::Written w = lw::Write(lw::TwoRooms(), 1);
  // The file ends two bytes into the items section.
  w.bytes.resize(w.sections.at("items") + 2);
  fs::create_directories(DataRoot() + "legacy");
  std::ofstream(DataRoot() + "legacy/cut.phd", std::ios::binary)
      .write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
  const size_t objects = class_registry.size();
  LogCapture log;
  Import("Tb%u", "data://legacy/cut.phd");
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  // A failed read registers no objects at all.
  EXPECT_EQ(class_registry.size(), objects);
  // The file fails before any page image is written.
  EXPECT_FALSE(fs::exists(DataRoot() + "legacy/cut.phd_000_32.png"));
}

TEST_F(LegacyLevelImport, StartPositionPlacesEn) {
  lw::Level level = lw::TwoRooms();
  // This is a type 0 item with angle 0. The type 3 item added next does not move the actor.
  level.items[0] = {0, 0, 880, -440, 1320, 0, 0, 0};
  level.items.push_back({3, 0, 0, 0, 0, 0, 0, 0});
  const std::string path = Store(level, "start");
  // The actor named "en" must exist before the import for the start item to move it.
  _actor3* en = NewActor(ACTOR_HUMANOID, "en");
  ASSERT_NE(en, nullptr);
  Import("Ts%u", path);
  EXPECT_EQ(en->spawn_state, uint32_t(SPAWN_ACTIVE));
  // Angle 0 turns by 90 degrees; (880, -440, 1320) lands at (2, 3, 1) and 1.2 above.
  const float expected[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 3, 2.2f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(en->global.m[i], expected[i], 1e-5f) << i;

  // No item of type 0: nothing moves.
  const _mat4 before = en->global;
  // With only a type 3 item left, there is no start position.
  level.items = {{3, 0, 0, 0, 0, 0, 0, 0}};
  Import("Tt%u", Store(level, "nostart"));
  EXPECT_EQ(std::memcmp(before.m, en->global.m, sizeof(before.m)), 0);
  DeleteAllActors();
  // No actor named "en": the import goes on without one.
  Import("Tu%u", path);
  EXPECT_NE(Room("Tu0"), nullptr);
}

TEST_F(LegacyLevelImport, Misuse) {
  const std::string path = Store(lw::TwoRooms(), "misuse");
  struct Case {
    std::string call, line;
  };
  // The refused calls are: two arguments instead of three, a table as the format, a format with %s
  // and %n, one with no %u, one with two %u, a table as the path, variant 3, and a string variant.
  // Each must give exactly its line.
  const std::vector<Case> cases = {
      {"LoadTombRaider(\"a\",\"b\")", "'LoadTombRaider' : function does not take 2 arguments,\n"},
      {"LoadTombRaider({},\"b\",0)", "'LoadTombRaider' : invalid argument 1.\n"},
      {"LoadTombRaider(\"Tm%s%n\",\"" + path + "\",0)", "'LoadTombRaider' : invalid argument 1.\n"},
      {"LoadTombRaider(\"Tm\",\"" + path + "\",0)", "'LoadTombRaider' : invalid argument 1.\n"},
      {"LoadTombRaider(\"Tm%u%u\",\"" + path + "\",0)", "'LoadTombRaider' : invalid argument 1.\n"},
      {"LoadTombRaider(\"Tm%u\",{},0)", "'LoadTombRaider' : invalid argument 2.\n"},
      {"LoadTombRaider(\"Tm%u\",\"" + path + "\",3)", "'LoadTombRaider' : invalid argument 3.\n"},
      {"LoadTombRaider(\"Tm%u\",\"" + path + "\",\"x\")", "'LoadTombRaider' : invalid argument 3.\n"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(tamber_test::RefusedWithLine(Lua, c.call, c.line)) << c.call;
  // None of the refused calls made a room.
  EXPECT_EQ(Room("Tm0"), nullptr);
  // Flags, width and "%%" are fine.
  Import("Tm%%%-3u", path);
  EXPECT_NE(Room("Tm%0  "), nullptr);
}

}  // namespace
