/*
 * Tests that room cutting removes the walls two overlapping or touching rooms share, connects
 * those rooms, and keeps each cut mesh descriptor mapped to the uncut one it was made from.
 * Helpers save box shell meshes under the data root, put them in rooms as a child named "shell",
 * and sum the world-space area of triangles lying in one axis plane to check which walls remain.
 * The tests drive the engine through Lua calls and through room_graph methods. The global
 * csg_mesh_map is shared by all tests, so the fixture clears it before and after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "core/stream.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mesh_utilities.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_csg.h"
#include "world/room_test_support.h"

namespace {

using room_test::RoomFixture;
using tamber_test::LogCapture;
using tamber_test::Lua;

// The id is written as decimal text so it can be pasted into a Lua call; a null class gives "0".
std::string Id(const _class* c) { return std::to_string(c ? c->id : 0u); }

// An uncut box shell (all six faces seen from inside) of the given half size, saved as a raw
// mesh file so that a save script can import it again.
_mesh_descriptor* Shell(const std::string& file, _vec3 half) {
  const std::string name = "data://meshes/" + file + "#0";
  // A name already registered as a mesh descriptor is reused, so several rooms given the same file
  // share one descriptor.
  _class* existing = FindClassByName(name.c_str());
  if (existing->type == CT_MESH_DESCRIPTOR) return static_cast<_mesh_descriptor*>(existing);
  _array<_mesh_vertex> vertices;
  _array<uint16_t> indices;
  // The box spans -half to +half on each axis, centred on the mesh's origin.
  const _aabb box = {-half.x, -half.y, -half.z, 0, half.x, half.y, half.z, 0};
  for (int face = 0; face < 6; ++face) BuildBoxMesh(vertices, indices, face, box, false);
  auto* d = new _mesh_descriptor(name.c_str(), GetDefaultMaterial());
  // The scratch arrays are copied into the descriptor's own buffers and then freed; only index
  // list 0 is filled.
  d->vertices.Resize(vertices.count);
  std::memcpy(d->vertices.data, vertices.data, sizeof(_mesh_vertex) * vertices.count);
  d->indices[0].Resize(indices.count);
  std::memcpy(d->indices[0].data, indices.data, sizeof(uint16_t) * indices.count);
  vertices.Free();
  indices.Free();
  // The meshes folder is created first because a test may have removed it, and Save writes into
  // it.
  std::filesystem::create_directories(tamber_test::DataRoot() + "meshes");
  d->Upload();
  // A failed save fails the calling test, but the descriptor is still returned and used.
  EXPECT_TRUE(d->Save());
  return d;
}

// A room at centre holding the shell as its mesh "shell".
_room_graph_node* ShellRoom(const char* name, _vec3 centre, _vec3 half, const std::string& file) {
  _room_graph_node* room = room_graph.CreateRoom(name, centre.x, centre.y, centre.z);
  AddMeshNode(room, "shell", Shell(file, half), nullptr);
  room->UpdateBounds();
  return room;
}

// The shell is looked up by name each time because a cut replaces the mesh's descriptor.
_mesh* ShellOf(const _room_graph_node* room) { return AsMesh(FindChildClass(room->name.text, "shell")); }

// World-space area of the mesh's triangles that lie in the plane axis = value.
double AreaInPlane(const _mesh* mesh, int axis, float value) {
  double area = 0.0;
  const _mesh_descriptor* d = mesh->descriptor;
  const float* m = mesh->global.m;
  // Indices are read three at a time; a trailing group of fewer than three is skipped by the t + 2
  // bound.
  for (uint32_t t = 0; t + 2 < d->indices[0].count; t += 3) {
    double p[3][3];
    bool in_plane = true;
    for (int k = 0; k < 3; ++k) {
      const float* v = d->vertices[d->indices[0][t + k]].position;
      // Each vertex goes through the column-major world matrix, with m[12..14] as the translation.
      for (int c = 0; c < 3; ++c) p[k][c] = m[c] * v[0] + m[4 + c] * v[1] + m[8 + c] * v[2] + m[12 + c];
      // A triangle counts only when all three corners lie within 1e-3 of the plane.
      in_plane = in_plane && std::fabs(p[k][axis] - value) < 1e-3;
    }
    if (!in_plane) continue;
    const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // Half the cross product's length is the triangle's area; a 10 by 10 wall split into two
    // triangles gives 50 + 50 = 100.
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return area;
}

// Scans a's edges; Other(a) gives the room at the far end of each edge.
bool Connected(const _room_graph_node* a, const _room_graph_node* b) {
  for (const _room_graph_edge* c : a->connections)
    if (c->Other(a) == b) return true;
  return false;
}

class RoomCsg : public RoomFixture {
protected:
  void SetUp() override {
    RoomFixture::SetUp();
    csg_mesh_map.clear();
  }
  void TearDown() override {
    csg_mesh_map.clear();
    RoomFixture::TearDown();
  }
};

TEST_F(RoomCsg, MappingsResolveToUncutDescriptors) {
  _mesh_descriptor* a = Shell("map_a.raw", {1, 1, 1});
  _mesh_descriptor* b = Shell("map_b.raw", {1, 1, 1});
  _mesh_descriptor* c = Shell("map_c.raw", {1, 1, 1});
  LogCapture log;
  // a maps to b. Mapping b to a would then resolve to b to b, and that is refused. Mapping c to a
  // is stored as c to b.
  room_graph.MapCSGMeshDescriptor(a, b);
  room_graph.MapCSGMeshDescriptor(b, a);
  EXPECT_EQ(log.All(), "!!!error: CSG mesh mapped to itself (data://meshes/map_b.raw#0)\n");
  room_graph.MapCSGMeshDescriptor(c, a);
  EXPECT_EQ(csg_mesh_map.size(), 2u);
  EXPECT_EQ(csg_mesh_map[a], b);
  EXPECT_EQ(csg_mesh_map[c], b);
  log.Clear();
  Lua("MapCSGMeshDescriptor('data://meshes/map_a.raw#0', 'data://meshes/map_a.raw#0')");
  EXPECT_EQ(log.All(), "!!!error: MapCSGMeshDescriptor same to same (data://meshes/map_a.raw#0)\n");

  struct _case {
    const char* call;
    const char* line;
  };
  // Each call has bad arguments, so the binding should log exactly one line and store no mapping.
  const _case cases[] = {
      {"MapCSGMeshDescriptor('x')", "'MapCSGMeshDescriptor' : function does not take 1 arguments,\n"},
      {"MapCSGMeshDescriptor({}, 'data://meshes/map_a.raw#0')", "'MapCSGMeshDescriptor' : invalid argument 1.\n"},
      {"MapCSGMeshDescriptor('data://meshes/map_a.raw#0', {})", "'MapCSGMeshDescriptor' : invalid argument 2.\n"},
      {"MapCSGMeshDescriptor('floor1', 'data://meshes/map_a.raw#0')",
       "'MapCSGMeshDescriptor' : 1 parameter, class conflicts with CT_MESH_DESCRIPTOR.\n"},
      {"MapCSGMeshDescriptor('data://meshes/map_a.raw#0', 'no such')",
       "'MapCSGMeshDescriptor' : 2 parameter, class conflicts with CT_MESH_DESCRIPTOR.\n"},
  };
  for (const _case& k : cases) {
    log.Clear();
    Lua(k.call);
    EXPECT_EQ(log.All(), k.line) << k.call;
  }
  // The failed Lua calls leave the two earlier mappings as they were.
  EXPECT_EQ(csg_mesh_map.size(), 2u);
}

TEST_F(RoomCsg, TouchingRoomsLoseTheirSharedWallsAndConnect) {
  // a spans x 0..10 and b spans x 10..20, so they share the wall at x = 10; far spans x 40..50 and
  // touches neither.
  _room_graph_node* a = ShellRoom("csg_a", {5, 0, 0}, {5, 5, 5}, "csg_box_a.raw");
  _room_graph_node* b = ShellRoom("csg_b", {15, 0, 0}, {5, 5, 5}, "csg_box_b.raw");
  _room_graph_node* far = ShellRoom("csg_far", {45, 0, 0}, {5, 5, 5}, "csg_box_far.raw");
  // This hand-made link to far must be gone after the cut, which leaves only the a–b connection.
  room_graph.CreateRoomConnection(a, far);
  _mesh_descriptor* uncut_a = ShellOf(a)->descriptor;

  LogCapture log;
  Lua("AutofabricateRooms(1)");
  // On the first run the shells have no mapping yet, so a warning names the uncut descriptor.
  EXPECT_TRUE(log.Contains("!warning: data://meshes/csg_box_a.raw#0 has no original mesh.\n"));
  // Cut descriptors are named after the room and the mesh node and are saved under the meshes
  // folder.
  EXPECT_STREQ(ShellOf(a)->descriptor->name.text, "data://meshes/csg_a#shell#0");
  EXPECT_STREQ(ShellOf(b)->descriptor->name.text, "data://meshes/csg_b#shell#0");
  EXPECT_EQ(ShellOf(far)->descriptor->name.text, std::string("data://meshes/csg_box_far.raw#0"));
  EXPECT_TRUE(std::filesystem::exists(tamber_test::DataRoot() + "meshes/csg_a#shell#0"));
  EXPECT_EQ(csg_mesh_map[ShellOf(a)->descriptor], uncut_a);

  EXPECT_NEAR(AreaInPlane(ShellOf(a), 0, 10.0f), 0.0, 1e-6);
  EXPECT_NEAR(AreaInPlane(ShellOf(b), 0, 10.0f), 0.0, 1e-6);
  // a's outer wall at x = 0 is untouched and still covers its full 10 by 10.
  EXPECT_NEAR(AreaInPlane(ShellOf(a), 0, 0.0f), 100.0, 1e-3);
  for (const _room_graph_node* r : {a, b}) {
    EXPECT_NEAR(AreaInPlane(ShellOf(r), 2, -5.0f), 100.0, 1e-3) << r->name.text;
    EXPECT_NEAR(AreaInPlane(ShellOf(r), 2, 5.0f), 100.0, 1e-3) << r->name.text;
  }
  EXPECT_TRUE(Connected(a, b));
  EXPECT_FALSE(Connected(a, far));
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);

  // Again from the uncut meshes: the same result and no new objects.
  const uint32_t vertices_a = ShellOf(a)->descriptor->vertices.count;
  // The second run starts again from the uncut mesh through csg_mesh_map. It reuses the cut
  // descriptor, so the registry does not grow.
  _mesh_descriptor* cut_a = ShellOf(a)->descriptor;
  const size_t objects = class_registry.size();
  log.Clear();
  Lua("AutofabricateRooms(1)");
  EXPECT_FALSE(log.Contains("csg_box_a.raw#0 has no original mesh")) << log.All();
  EXPECT_EQ(ShellOf(a)->descriptor, cut_a);
  EXPECT_EQ(cut_a->vertices.count, vertices_a);
  EXPECT_EQ(class_registry.size(), objects);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
}

TEST_F(RoomCsg, SavedCutRoomsLoadWithTheirCutsAndMappings) {
  _room_graph_node* a = ShellRoom("csgs_a", {5, 0, 0}, {5, 5, 5}, "csgs_box_a.raw");
  ShellRoom("csgs_b", {15, 0, 0}, {5, 5, 5}, "csgs_box_b.raw");
  Lua("AutofabricateRooms(1)");
  const uint32_t vertices_a = ShellOf(a)->descriptor->vertices.count;
  {
    // The block closes the stream so the file is complete before it is read back.
    _stream out("data://csg_save.lua", IO_WRITE);
    ASSERT_TRUE(out.is_open);
    // Auto room updates stay off while the rooms load and come back on before the connections are
    // written.
    StreamPrintf(&out, "DisableAutoRoomUpdate()\n");
    // Mesh imports come before the rooms so the descriptors exist when the rooms refer to them.
    // The imports also carry the cut-to-uncut mappings, as the checks below show.
    room_graph.WriteMeshImports(&out);
    for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r)) r->WriteScript(&out);
    StreamPrintf(&out, "EnableAutoRoomUpdate()\n");
    for (_room_graph_edge* c = room_graph.connections.First(); c; c = room_graph.connections.Next(c))
      c->WriteScript(&out);
  }
  const std::string script = [] {
    _stream in("data://csg_save.lua", IO_READ);
    return std::string(in.Text(), in.size);
  }();
  EXPECT_NE(script.find("ImportMesh( \"data://meshes/csgs_a#shell\", \"\")\n"), std::string::npos) << script;
  EXPECT_NE(script.find("ImportMesh( \"data://meshes/csgs_box_a.raw\", \"\")\n"), std::string::npos) << script;
  EXPECT_NE(script.find("MapCSGMeshDescriptor( \"data://meshes/csgs_a#shell#0\", "
                        "\"data://meshes/csgs_box_a.raw#0\")\n"),
            std::string::npos)
      << script;

  // As in a fresh engine: no rooms, no descriptors, no mappings.
  room_graph.DeleteAllRooms();
  csg_mesh_map.clear();
  // The descriptors are deleted by hand so the script must import them again.
  for (const char* name : {"data://meshes/csgs_a#shell#0", "data://meshes/csgs_b#shell#0",
                           "data://meshes/csgs_box_a.raw#0", "data://meshes/csgs_box_b.raw#0"})
    delete FindClassByName(name);
  LogCapture log;
  Lua("RunScriptFromFile('data://csg_save.lua')");
  // "rror" matches both "error" and "Error".
  EXPECT_FALSE(log.Contains("rror")) << log.All();
  a = static_cast<_room_graph_node*>(FindClassByName("csgs_a"));
  ASSERT_EQ(a->type, CT_ROOM);
  ASSERT_NE(ShellOf(a), nullptr);
  EXPECT_STREQ(ShellOf(a)->descriptor->name.text, "data://meshes/csgs_a#shell#0");
  EXPECT_EQ(ShellOf(a)->descriptor->vertices.count, vertices_a);
  // Both rooms' mappings come back from the script.
  ASSERT_EQ(csg_mesh_map.size(), 2u);
  EXPECT_STREQ(csg_mesh_map[ShellOf(a)->descriptor]->name.text, "data://meshes/csgs_box_a.raw#0");
  // The single saved connection is restored.
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);

  // The loaded level cuts again from its uncut meshes.
  log.Clear();
  // After loading, the mapping lets the cut start from the uncut mesh again. It gives the same
  // vertex count and no warning.
  Lua("AutofabricateRooms(1)");
  EXPECT_FALSE(log.Contains("no original mesh")) << log.All();
  EXPECT_EQ(ShellOf(a)->descriptor->vertices.count, vertices_a);
}

TEST_F(RoomCsg, TrimeshifierGivesEveryRoomMeshACollider) {
  _room_graph_node* a = ShellRoom("tm_a", {0, 0, 0}, {2, 2, 2}, "tm_box.raw");
  _room_graph_node* cube = room_graph.CreateEmptyCubeRoom("tm_cube", 1.0f, true);
  Lua("RoomsTrimeshifier()");
  // The collider is named "<room>#<index>trimesh". It is parented to the mesh and uses the mesh's
  // descriptor.
  const _shape2* shape = AsShape(FindClassByName("tm_a#0trimesh"));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->shape_type, SHAPE_TRIMESH);
  EXPECT_EQ(shape->parent, ShellOf(a));
  EXPECT_EQ(shape->descriptor, ShellOf(a)->descriptor);
  // The cube's walls go; it has no mesh to make a collider of.
  EXPECT_EQ(cube->shape_lists[SHAPE_LIST_SOLID].First(), nullptr);
  LogCapture log;
  Lua("RoomsTrimeshifier(1)");
  EXPECT_EQ(log.All(), "'RoomsTrimeshifier' : function does not take 1 arguments,\n");
}

TEST_F(RoomCsg, ConvexAndBezierRoomMeshes) {
  // The folder of room meshes is made when missing.
  std::filesystem::remove_all(tamber_test::DataRoot() + "meshes");
  _room_graph_node* cube = room_graph.CreateEmptyCubeRoom("cv_cube", 2.0f, false);
  // The call is given the id of a node inside the room rather than the room itself, and it still
  // builds the room's meshes.
  Lua("ConvertRoomToConvexMesh(" + Id(FindChildClass("cv_cube", "corner_3")) + ", 0, 1)");
  // Three descriptors are built, numbered #0 to #2.
  for (const char* name : {"data://meshes/cv_cube#0", "data://meshes/cv_cube#1", "data://meshes/cv_cube#2"})
    EXPECT_EQ(FindClassByName(name)->type, CT_MESH_DESCRIPTOR) << name;
  EXPECT_TRUE(std::filesystem::exists(tamber_test::DataRoot() + "meshes/cv_cube#0"));
  EXPECT_STREQ(static_cast<_mesh_descriptor*>(FindClassByName("data://meshes/cv_cube#1"))->material->name.text,
               "borton_fal");

  // Nodes "<room>#i_j" make the control grid.
  auto grid = [](const char* name, uint32_t columns, uint32_t rows) {
    // Node "i_j" sits at (i, j). Odd columns are raised to z = 0.5 so the patch is not flat.
    _room_graph_node* room = room_graph.CreateRoom(name, 0, 0, 0);
    for (uint32_t j = 0; j < rows; ++j) {
      for (uint32_t i = 0; i < columns; ++i) {
        _node2* n = room->AddNode((std::to_string(i) + "_" + std::to_string(j)).c_str());
        const _vec3 p = {static_cast<float>(i), static_cast<float>(j), (i % 2) ? 0.5f : 0.0f};
        n->SetLocalTransform(&p, nullptr);
      }
    }
    room->UpdateBounds();
    return room;
  };
  _room_graph_node* good = grid("bz_good", 5, 5);
  _room_graph_node* short_grid = grid("bz_short", 4, 5);
  LogCapture log;
  Lua("ConvertRoomToBezierMesh(" + Id(good) + ", 1, 0)");
  EXPECT_EQ(log.All(), "");
  const auto* patch = static_cast<_mesh_descriptor*>(FindClassByName("data://meshes/bz_good#0"));
  ASSERT_EQ(patch->type, CT_MESH_DESCRIPTOR);
  // The 5 by 5 grid yields a 21 by 21 vertex patch with these arguments.
  EXPECT_EQ(patch->vertices.count, 21u * 21u);
  // A 4 by 5 grid logs exactly one line and makes no descriptor.
  Lua("ConvertRoomToBezierMesh(" + Id(short_grid) + ", 1, 0)");
  EXPECT_EQ(log.Count("\n"), 1u) << log.All();
  EXPECT_TRUE(IsInvalid(FindClassByName("data://meshes/bz_short#0")));

  // Connections, actors and unknown ids pass silently; a root that is no room is refused.
  room_graph.CreateRoomConnection(cube, good);
  log.Clear();
  // The first connection's id is passed in place of a room and produces no output.
  Lua("ConvertRoomToConvexMesh(" + Id(room_graph.connections.First()) + ", 0, 0)");
  Lua("ConvertRoomToConvexMesh(12345, 0, 0)");
  EXPECT_EQ(log.All(), "");
  // The room graph itself is found by name but is not a room, so the type check rejects it.
  Lua("ConvertRoomToBezierMesh(SearchClass('g_room_graph2'), 0, 0)");
  EXPECT_EQ(log.All(), "'ConvertRoomToBezierMesh' : 1 parameter, class conflicts with CT_ROOM.\n");
  log.Clear();
  Lua("ConvertRoomToConvexMesh(1, 2)");
  EXPECT_EQ(log.All(), "'ConvertRoomToConvexMesh' : function does not take 2 arguments,\n");
}

TEST_F(RoomCsg, RoomNamesThatLeaveTheDataRootMakeNoFiles) {
  // The name contains "..", which would put the mesh file outside the meshes folder.
  _room_graph_node* room = room_graph.CreateEmptyCubeRoom("../cv_escape", 1.0f, false);
  ASSERT_NE(room, nullptr);
  LogCapture log;
  Lua("ConvertRoomToConvexMesh(" + Id(room) + ", 0, 0)");
  EXPECT_TRUE(log.Contains("refused")) << log.All();
  // No descriptor is registered under the refused name.
  EXPECT_TRUE(IsInvalid(FindClassByName("data://meshes/../cv_escape#0")));
}

TEST_F(RoomCsg, ACutPastSixteenBitIndicesKeepsTheMesh) {
  // 21845 separate triangles (65535 vertices), each with two corners behind x = 0: every kept
  // part is a quad, so the cut would need 87380 vertices.
  constexpr uint32_t kTriangles = 21845;
  auto* d = new _mesh_descriptor("ov_mesh#0", GetDefaultMaterial());
  d->vertices.Resize(kTriangles * 3);
  d->indices[0].Resize(kTriangles * 3);
  for (uint32_t k = 0; k < kTriangles; ++k) {
    // Triangles are laid out in rows of 150, spaced 0.05 apart in y and z. Each is only 0.03 tall,
    // so none overlap.
    const float y = static_cast<float>(k % 150) * 0.05f, z = static_cast<float>(k / 150) * 0.05f;
    const float corners[3][3] = {{-1, y, z}, {-1, y + 0.03f, z}, {1, y, z}};
    for (int c = 0; c < 3; ++c) {
      _mesh_vertex& v = d->vertices[k * 3 + c];
      for (int i = 0; i < 3; ++i) v.position[i] = corners[c][i];
      v.position[3] = 1.0f;
      v.normal[2] = 1.0f;
      // 21845 * 3 = 65535 vertices, the last index that fits in 16 bits.
      d->indices[0][k * 3 + c] = static_cast<uint16_t>(k * 3 + c);
    }
  }
  _room_graph_node* a = room_graph.CreateRoom("ov_a", 0, 0, 0);
  _mesh* mesh = AddMeshNode(a, "shell", d, nullptr);
  a->UpdateBounds();
  // b covers x 0..10, so each triangle's corner at x = 1 is inside it. Cutting that corner out
  // leaves four vertices per triangle, 21845 * 4 = 87380.
  _room_graph_node* b = room_test::Box("ov_b", {0, -10, -10}, {10, 20, 20});
  LogCapture log;
  // ClipRoomMeshes reports failure and leaves the original descriptor on the mesh.
  EXPECT_FALSE(room_graph.ClipRoomMeshes(a, b));
  EXPECT_TRUE(log.Contains("does not fit 16-bit indices")) << log.All();
  EXPECT_EQ(mesh->descriptor, d);
  EXPECT_TRUE(IsInvalid(FindClassByName("data://meshes/ov_a#shell#0")));
  // Rooms are deleted first so no mesh node still holds d when it is freed.
  room_graph.DeleteAllRooms();
  delete d;
}

TEST_F(RoomCsg, OnlyRoomsWhoseBoxesMeetAreClipped) {
  // Twelve rooms apart in a row and one over the first: one pair meets, so two clips, not one
  // for every pair of rooms.
  for (int i = 0; i < 12; ++i)
    ShellRoom(("cp_" + std::to_string(i)).c_str(), {30.0f * float(i), 0, 0}, {5, 5, 5}, "cp_box.raw");
  // cp_over spans x 1..11 and overlaps only cp_0 (x -5..5). The other rooms are 30 apart with
  // width 10, so they leave gaps of 20.
  ShellRoom("cp_over", {6, 0, 0}, {5, 5, 5}, "cp_box.raw");
  // The counter is zeroed so only this run's clips are counted: each room of the single meeting
  // pair is clipped once.
  csg_mesh_clips = 0;
  Lua("AutofabricateRooms(1)");
  EXPECT_EQ(csg_mesh_clips, 2u);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
}

TEST_F(RoomCsg, APileOfRoomsIsCutOnlyAsFarAsItsPairsAllow) {
  // Forty rooms over one another meet in 780 pairs, past the 16 a room (640) it may look at.
  constexpr int kRooms = 40;
  std::vector<_room_graph_node*> pile;
  for (int i = 0; i < kRooms; ++i)
    pile.push_back(ShellRoom(("pl_" + std::to_string(i)).c_str(), {0.01f * float(i), 0, 0}, {5, 5, 5}, "pl_box.raw"));
  // csg_pair_floor is zeroed for this run and restored afterwards so later tests see its old
  // value.
  const uint64_t floor = csg_pair_floor;
  csg_pair_floor = 0;
  LogCapture log;
  Lua("AutofabricateRooms(1)");
  csg_pair_floor = floor;
  // 40 rooms give 40 * 39 / 2 = 780 pairs, against a limit of 16 * 40 = 640. The warning is logged
  // once, not once per dropped pair.
  EXPECT_EQ(log.Count("!warning: room cut: the rooms meet in more than 640 pairs; the rest is left uncut.\n"), 1u)
      << log.All();
  // The first room is cut, while the last room's pairs fall past the limit and it keeps its uncut
  // mesh.
  EXPECT_STREQ(ShellOf(pile.front())->descriptor->name.text, "data://meshes/pl_0#shell#0");
  EXPECT_STREQ(ShellOf(pile.back())->descriptor->name.text, "data://meshes/pl_box.raw#0");
}

TEST_F(RoomCsg, ARoomOverlappedTwiceLosesBothParts) {
  // b and c each reach 2 into a from either side; they do not meet each other.
  _room_graph_node* a = ShellRoom("ot_a", {0, 0, 0}, {5, 5, 5}, "ot_box.raw");
  ShellRoom("ot_b", {8, 0, 0}, {5, 5, 5}, "ot_box.raw");
  ShellRoom("ot_c", {-8, 0, 0}, {5, 5, 5}, "ot_box.raw");
  LogCapture log;
  Lua("AutofabricateRooms(1)");
  EXPECT_FALSE(log.Contains("is taken")) << log.All();
  // Both of a's end walls lie inside b or c and are removed completely.
  EXPECT_NEAR(AreaInPlane(ShellOf(a), 0, 5.0f), 0.0, 1e-6);
  EXPECT_NEAR(AreaInPlane(ShellOf(a), 0, -5.0f), 0.0, 1e-6);
  // The floor keeps its middle, 6 of its 10 along x.
  EXPECT_NEAR(AreaInPlane(ShellOf(a), 2, -5.0f), 60.0, 1e-3);
  // a connects to b and to c, and b and c do not connect to each other.
  EXPECT_EQ(room_graph.CountRoomConnections(), 2);
}

TEST_F(RoomCsg, MappingDoesNotSweepTheWholeMap) {
  constexpr int kMappings = 300;
  std::vector<_mesh_descriptor*> made;
  for (int i = 0; i < 2 * kMappings; ++i)
    made.push_back(new _mesh_descriptor(("mq_" + std::to_string(i) + "#0").c_str(), nullptr));
  // The counter measures how many entries the mapping calls inspect. At most two per call means
  // the cost does not grow with the map's size.
  csg_mapping_checks = 0;
  for (int i = 0; i < kMappings; ++i) room_graph.MapCSGMeshDescriptor(made[2 * i], made[2 * i + 1]);
  EXPECT_EQ(csg_mesh_map.size(), size_t(kMappings));
  // Each mapping looks at its own entry only.
  EXPECT_LE(csg_mapping_checks, uint64_t(2 * kMappings));
  // A deleted descriptor's mapping is neither resolved nor saved.
  delete made[1];
  // made[0] maps to the deleted made[1], so that entry is not followed. The new mapping stays
  // made[598] to made[0].
  room_graph.MapCSGMeshDescriptor(made[2 * kMappings - 2], made[0]);
  EXPECT_EQ(csg_mesh_map[made[2 * kMappings - 2]], made[0]);
  for (size_t i = 2; i < made.size(); ++i) delete made[i];
  delete made[0];
  // Every descriptor is now deleted, so purging removes every entry and the map ends empty.
  ForgetDeletedCsgMappings();
  EXPECT_TRUE(csg_mesh_map.empty());
}

TEST_F(RoomCsg, TheCutRunsUnderABudgetOfItsOwn) {
  _room_graph_node* a = ShellRoom("cb_a", {5, 0, 0}, {5, 5, 5}, "cb_box_a.raw");
  ShellRoom("cb_b", {12, 0, 0}, {5, 5, 5}, "cb_box_b.raw");
  // The current rules are saved so they can be restored after the run, before the checks.
  const _load_allowance geometry = LoadBudgetRule(_load_cost::geometry_bytes);
  const _load_allowance lines = LoadBudgetRule(_load_cost::log_lines);
  // Both budgets are set to 1, so the first vertex data and the first log line use them up.
  SetLoadBudgetRule(_load_cost::geometry_bytes, {1, 0, 1});
  SetLoadBudgetRule(_load_cost::log_lines, {1, 0, 1});
  LogCapture log;
  Lua("AutofabricateRooms(1)");
  SetLoadBudgetRule(_load_cost::geometry_bytes, geometry);
  SetLoadBudgetRule(_load_cost::log_lines, lines);
  // One of the two "no original mesh" lines, then why the cut stopped and what was left out.
  EXPECT_EQ(log.Count("has no original mesh"), 1u) << log.All();
  EXPECT_TRUE(log.Contains("!warning: AutofabricateRooms makes more than 1 bytes of vertices, indices and animation keys")) << log.All();
  EXPECT_TRUE(log.Contains("!warning: AutofabricateRooms: 1 more log lines left out")) << log.All();
  // The budget stops the cut, so a keeps its uncut descriptor.
  EXPECT_STREQ(ShellOf(a)->descriptor->name.text, "data://meshes/cb_box_a.raw#0");
}

TEST_F(RoomCsg, TrimeshNamesAreCountedOnNotProbedFromZero) {
  auto* d = Shell("tn_box.raw", {1, 1, 1});
  _room_graph_node* room = room_graph.CreateRoom("tn_room", 0, 0, 0);
  constexpr int kMeshes = 40;
  // All 40 meshes share one descriptor, so the room gets 40 colliders from the same geometry.
  for (int i = 0; i < kMeshes; ++i) AddMeshNode(room, ("m" + std::to_string(i)).c_str(), d, nullptr);
  room->UpdateBounds();
  // Each new collider name is found with a single probe, one per mesh. Probing from index 0 for
  // each mesh would take far more.
  node_name_probes = 0;
  Lua("RoomsTrimeshifier()");
  EXPECT_EQ(node_name_probes, uint64_t(kMeshes));
  // The last collider takes index 39, one past the 39 before it.
  EXPECT_EQ(FindClassByName(("tn_room#" + std::to_string(kMeshes - 1) + "trimesh").c_str())->type, CT_SHAPE_NODE);
}

}  // namespace
