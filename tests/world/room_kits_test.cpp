/*
 * Tests the room kits: the kit meshes and materials made at start-up, the piece that
 * ChooseRoomPiece and AutofabricateRooms pick from the directions of a room's connections, how
 * portals are marked, and how Corridorize fills gaps between connected rooms with corridor
 * segments. Each test builds rooms through the fixture's room_graph and captures stdout to check
 * the printed piece names. It then inspects the resulting child meshes, solid colliders and
 * transforms. Several tests tighten a load budget rule around one script call and restore the kept
 * allowance afterwards, so later tests run with the normal budget.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/load_budget.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/shape.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_kits.h"
#include "world/room_test_support.h"

namespace {

using room_test::RoomFixture;
using tamber_test::LogCapture;
using tamber_test::Lua;

// Text form of a class id, used to build script calls; a null class gives "0".
std::string Id(const _class* c) { return std::to_string(c ? c->id : 0u); }

// Finds the child of the room with the given own name, looked up under the room's name, and
// returns it as a mesh; the tests read a null result as no such piece.
_mesh* Mesh(const _room_graph_node* room, const char* own) { return AsMesh(FindChildClass(room->name.text, own)); }

// Own names of the room's solid shapes, kept as a set so the comparison ignores list order.
std::set<std::string> Colliders(const _room_graph_node* room) {
  std::set<std::string> names;
  const _node_list& solids = room->shape_lists[SHAPE_LIST_SOLID];
  for (_node2* n = solids.First(); n; n = solids.Next(n)) names.insert(n->OwnName());
  return names;
}

// Applies a column-major 4x4 matrix to a point with an implied w of 1: elements 12 to 14 are the
// translation.
_vec3 Transform(const _mat4& m, const float* p) {
  return {m.m[0] * p[0] + m.m[4] * p[1] + m.m[8] * p[2] + m.m[12],
          m.m[1] * p[0] + m.m[5] * p[1] + m.m[9] * p[2] + m.m[13],
          m.m[2] * p[0] + m.m[6] * p[1] + m.m[10] * p[2] + m.m[14]};
}

// The planes "x = v" or "y = v" (as text) in which the mesh's triangles lie, in world space.
std::set<std::string> TrianglePlanes(const _mesh* mesh) {
  std::set<std::string> planes;
  const _mesh_descriptor* d = mesh->descriptor;
  // Steps through the first index list three at a time; t + 2 < count skips a trailing partial
  // triangle.
  for (uint32_t t = 0; t + 2 < d->indices[0].count; t += 3) {
    _vec3 p[3];
    // Corners go through mesh->global, so the planes show the room's placement, such as the
    // rotation of an end piece.
    for (int k = 0; k < 3; ++k) p[k] = Transform(mesh->global, d->vertices[d->indices[0][t + k]].position);
    // A coordinate counts as shared when the second and third corners are each within 1e-4 of the
    // first.
    auto same = [&](float _vec3::*c) {
      return std::fabs(p[0].*c - p[1].*c) < 1e-4f && std::fabs(p[0].*c - p[2].*c) < 1e-4f;
    };
    char text[32];
    // x is tested before y, so a triangle flat in both is reported as an x plane. The value is
    // rounded to thousandths, and + 0.0 turns -0 into 0 so it prints as "x = 0".
    if (same(&_vec3::x))
      std::snprintf(text, sizeof text, "x = %g", std::round(p[0].x * 1000) / 1000 + 0.0);
    else if (same(&_vec3::y))
      std::snprintf(text, sizeof text, "y = %g", std::round(p[0].y * 1000) / 1000 + 0.0);
    else
      std::snprintf(text, sizeof text, "other");
    // Every triangle of one plane collapses into one set entry; triangles in neither kind of plane
    // add "other".
    planes.insert(text);
  }
  return planes;
}

// Fixture that adds helpers to place rooms by position and to give a connected centre room its
// piece.
class RoomKits : public RoomFixture {
protected:
  // Passes the position to CreateRoom unchanged.
  _room_graph_node* Room(const char* name, _vec3 p) { return room_graph.CreateRoom(name, p.x, p.y, p.z); }
  // A centre room with neighbours at the given offsets, all furnished; the printed lines.
  _room_graph_node* Junction(const std::vector<_vec3>& offsets, std::string* printed) {
    _room_graph_node* centre = Room("rk_centre", {0, 0, 0});
    int i = 0;
    for (const _vec3& o : offsets)
      room_graph.CreateRoomConnection(centre, Room(("rk_n" + std::to_string(i++)).c_str(), o));
    // Only the ChooseRoomPiece call on the centre runs inside the capture, so printed holds that
    // call's output alone.
    testing::internal::CaptureStdout();
    room_graph.ChooseRoomPiece(centre);
    *printed = testing::internal::GetCapturedStdout();
    return centre;
  }
};

TEST_F(RoomKits, StartUpMakesEveryKitObjectWithItsImages) {
  // The script prints the class type number followed by a space.
  EXPECT_EQ(Lua("return GetClassType(SearchClass('T_elagazas_fal'))"), "257 ");
  for (const std::string& line : tamber_test::StartupLog()) {
    EXPECT_EQ(line.find("kit image"), std::string::npos) << line;
    EXPECT_EQ(line.find("warning: image"), std::string::npos) << line;
  }
  for (const char* name :
       {"veg_padlo", "veg_fal", "veg_plafon", "egyenes_padlo", "egyenes_fal", "egyenes_plafon", "sarok_padlo",
        "sarok_fal", "sarok_plafon", "kereszt_elagazas_padlo", "kereszt_elagazas_plafon", "T_elagazas_padlo",
        "T_elagazas_plafon", "hangar_padlo", "hangar_plafon", "hangar_fal", "ajtoszarny#0", "ajtopanel#0",
        "VBEK_mesh#0", "kulcs_mesh#0", "hangar_ajtoszarny#0", "felirat_tabla_mesh#0", "vilagito_kocka_mesh#0"}) {
    _class* c = FindClassByName(name);
    // ASSERT ends the test on a wrong type before the static_cast below reads descriptor fields.
    ASSERT_EQ(c->type, CT_MESH_DESCRIPTOR) << name;
    const auto* d = static_cast<_mesh_descriptor*>(c);
    EXPECT_GT(d->indices[0].count, 0u) << name;
    EXPECT_NE(d->vertex_buffer, 0u) << name;
    ASSERT_NE(d->material, nullptr) << name;
    // Every layer the kit names has its picture.
    for (int slot : {LAYER_COLOR, LAYER_NORMAL}) {
      // Materials with the default material's name are skipped; any other material must have an
      // image on both the colour and the normal layer.
      if (std::string(d->material->name.text) == kDefaultMaterialName) continue;
      EXPECT_NE(d->material->layers[slot]->image, nullptr) << name << " layer " << slot;
    }
  }
  // Each material class named here must be a CT_GMATERIAL with an image on its colour layer.
  for (const char* name : {"floor1", "wood1", "wall6", "borton_fal", "hangar_fal_gmat", "felirat_tabla_gmat3",
                           "vilagito_gmat", "hangar_plafon_gmat"}) {
    _class* c = FindClassByName(name);
    ASSERT_EQ(c->type, CT_GMATERIAL) << name;
    EXPECT_NE(static_cast<_gmaterial2*>(c)->layers[LAYER_COLOR]->image, nullptr) << name;
  }
  const auto* wall6 = static_cast<_gmaterial2*>(FindClassByName("wall6"));
  // Fixed float slots of wall6 and hangar_fal_gmat must hold exactly the values the kit sets, and
  // wall6 must also have an emissive image.
  EXPECT_FLOAT_EQ(wall6->floats[20], 0.21f);
  EXPECT_FLOAT_EQ(wall6->floats[23], 20.0f);
  EXPECT_NE(wall6->layers[LAYER_EMISSIVE]->image, nullptr);
  const auto* hangar_fal = static_cast<_gmaterial2*>(FindClassByName("hangar_fal_gmat"));
  EXPECT_FLOAT_EQ(hangar_fal->floats[3], 0.05f);
}

TEST_F(RoomKits, HangarWallsLeaveTheDoorOpeningsFree) {
  const auto* d = static_cast<_mesh_descriptor*>(FindClassByName("hangar_fal"));
  ASSERT_EQ(d->type, CT_MESH_DESCRIPTOR);
  // Wall area of x = +-34: 2 x (68 x 16 - 4 x 4); the y walls 2 x 68 x 16.
  double end_walls = 0.0, side_walls = 0.0;
  for (uint32_t t = 0; t + 2 < d->indices[0].count; t += 3) {
    const float* a = d->vertices[d->indices[0][t]].position;
    const float* b = d->vertices[d->indices[0][t + 1]].position;
    const float* c = d->vertices[d->indices[0][t + 2]].position;
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    // Cross product of two edges: its length is twice the triangle's area, and its sign follows
    // the winding order.
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    // Seen from inside: the normal points into the hangar.
    if (std::fabs(a[0]) == 34.0f && std::fabs(b[0]) == 34.0f && std::fabs(c[0]) == 34.0f) {
      end_walls += area;
      // At x = +34 the normal's x must be negative and at x = -34 positive, so nx * a[0] < 0 holds
      // on both end walls.
      EXPECT_LT(nx * a[0], 0.0);
      // Nothing inside the opening.
      const double my = (a[1] + b[1] + c[1]) / 3, mz = (a[2] + b[2] + c[2]) / 3;
      // The centroid may not fall in the 4-wide, 4-high opening, that is |y| < 2 and z < 4.
      EXPECT_FALSE(std::fabs(my) < 2 && mz < 4) << my << " " << mz;
    } else {
      // Every triangle not lying wholly on x = +-34 is summed here.
      side_walls += area;
    }
  }
  // 2 x (1088 - 16) = 2144, each 68 x 16 end wall less one 4 x 4 opening; the side walls below
  // give 2 x 1088 = 2176.
  EXPECT_NEAR(end_walls, 2 * (68 * 16 - 16), 0.01);
  EXPECT_NEAR(side_walls, 2 * 68 * 16, 0.01);
}

TEST_F(RoomKits, EndPieceFacesItsNeighbour) {
  _room_graph_node* r = Room("rk_end", {0, 0, 0});
  room_graph.CreateRoomConnection(r, Room("rk_far", {0, 10, 0}));
  testing::internal::CaptureStdout();
  // Both rooms get a piece, hence two veg lines.
  room_graph.AutofabricateRooms();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "veg\nveg\n");
  // The first column of global is the local x axis, which ends up along world y, towards the
  // neighbour at (0, 10, 0).
  EXPECT_NEAR(r->global.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(r->global.m[1], 1.0f, 1e-6f);
  EXPECT_NEAR(r->global.m[2], 0.0f, 1e-6f);
  ASSERT_NE(Mesh(r, "padlo"), nullptr);
  ASSERT_NE(Mesh(r, "plafon"), nullptr);
  ASSERT_NE(Mesh(r, "fal"), nullptr);
  // The wall covers x = -2, x = 2 and y = -2, leaving the +y side open towards the neighbour.
  EXPECT_EQ(TrianglePlanes(Mesh(r, "fal")), (std::set<std::string>{"x = -2", "x = 2", "y = -2"}));
  EXPECT_EQ(Colliders(r),
            (std::set<std::string>{"cubeshape1_0", "cubeshape2_0", "cubeshape3_0", "cubeshape4_0", "cubeshape5_0"}));
  // The hull is the piece box.
  EXPECT_NEAR(r->bounds.min_z, 0.0f, 1e-4f);
  EXPECT_NEAR(r->bounds.max_z, 4.0f, 1e-4f);

  // Rooms that have children are left alone.
  const uint32_t nodes = r->children.Count();
  testing::internal::CaptureStdout();
  room_graph.AutofabricateRooms();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r->children.Count(), nodes);
}

TEST_F(RoomKits, JunctionPiecesByTheirConnections) {
  struct _case {
    std::vector<_vec3> neighbours;
    const char* printed;
    std::vector<const char*> meshes;
    std::set<std::string> colliders;
  };
  // Neighbours at +x and +y give a corner and opposite ones a straight piece. Opposite ones 36
  // away give a hangar, while 35.99 stays straight. A diagonal (7, 7, 0) neighbour prints a line
  // but yields no meshes or colliders.
  const _case cases[] = {
      {{{10, 0, 0}, {0, 10, 0}}, "90 fokos sarok\n", {"padlo", "fal", "plafon"},
       {"cubeshape1_0", "cubeshape3_0", "cubeshape4_0", "cubeshape5_0"}},
      {{{-10, 0, 0}, {10, 0, 0}}, "egyenes folytatas\n", {"padlo", "fal", "plafon"},
       {"cubeshape2_0", "cubeshape3_0", "cubeshape4_0", "cubeshape5_0"}},
      {{{-36, 0, 0}, {36, 0, 0}}, "hangar\n", {"padlo", "fal", "plafon"},
       {"cubeshape2_0", "cubeshape3_0", "cubeshape4_0", "cubeshape5_0", "cubeshape0_1", "cubeshape1_1",
        "cubeshape0_2", "cubeshape1_2", "cubeshape0_3", "cubeshape1_3"}},
      {{{-35.99f, 0, 0}, {35.99f, 0, 0}}, "egyenes folytatas\n", {"padlo", "fal", "plafon"},
       {"cubeshape2_0", "cubeshape3_0", "cubeshape4_0", "cubeshape5_0"}},
      {{{10, 0, 0}, {7, 7, 0}}, "tores\n", {}, {}},
      {{{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}}, "T elagazas\n", {"padlo", "fal", "plafon"},
       {"cubeshape3_0", "cubeshape4_0", "cubeshape5_0"}},
      {{{-10, 0, 0}, {10, 0, 0}, {7, 7, 0}}, "harmas elagazas\n", {}, {}},
      {{{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, -10, 0}}, "kereszt elagazas\n", {"padlo", "plafon"},
       {"cubeshape4_0", "cubeshape5_0"}},
      {{{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}, {7, 7, 0}}, "negyes elagazas\n", {}, {}},
      {{{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, -10, 0}, {7, 7, 0}}, "bonyolult elagazas\n", {}, {}},
      {{}, "elszigetelt szoba\n", {}, {}},
  };
  for (const _case& c : cases) {
    std::string printed;
    _room_graph_node* centre = Junction(c.neighbours, &printed);
    EXPECT_EQ(printed, c.printed);
    std::vector<const char*> meshes;
    // Only the number of meshes is compared, not which ones; for example, the kereszt case expects
    // two.
    for (const char* own : {"padlo", "fal", "plafon"})
      if (Mesh(centre, own)) meshes.push_back(own);
    EXPECT_EQ(meshes.size(), c.meshes.size()) << c.printed;
    EXPECT_EQ(Colliders(centre), c.colliders) << c.printed;
    // Clearing the rooms lets the next case reuse the names rk_centre and rk_n0 onward.
    room_graph.DeleteAllRooms();
  }
}

TEST_F(RoomKits, TeeTurnsItsWallAwayFromTheBranchAndGetsOnePortal) {
  std::string printed;
  _room_graph_node* t = Junction({{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}}, &printed);
  EXPECT_EQ(printed, "T elagazas\n");
  // Only y = -2 is left: the branch is at +y, and the two through neighbours are at -x and +x.
  EXPECT_EQ(TrianglePlanes(Mesh(t, "fal")), (std::set<std::string>{"y = -2"}));
  testing::internal::CaptureStdout();
  room_graph.AutofabricateRooms();  // the three ends
  room_graph.AutofabricatePortals(0);
  const std::string output = testing::internal::GetCapturedStdout();
  // The one-connection ends count as other junctions.
  EXPECT_EQ(output, "veg\nveg\nveg\nbonyolult elagazas\nbonyolult elagazas\nbonyolult elagazas\n");
  // With argument 0 only the third connection, to the branch at +y, becomes a portal; argument 1
  // below makes all three portals.
  ASSERT_EQ(t->connections.count, 3u);
  EXPECT_FALSE(t->connections[0]->IsPortal());
  EXPECT_FALSE(t->connections[1]->IsPortal());
  EXPECT_TRUE(t->connections[2]->IsPortal());

  Lua("AutofabricatePortals(1)");
  for (const _room_graph_edge* c : t->connections) EXPECT_TRUE(c->IsPortal());
}

TEST_F(RoomKits, FiveConnectionsAreTooComplexForBothSteps) {
  std::string printed;
  Junction({{-10, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, -10, 0}, {7, 7, 0}}, &printed);
  EXPECT_EQ(printed, "bonyolult elagazas\n");
  testing::internal::CaptureStdout();
  // The five neighbours have one connection each and print the same line as the centre.
  room_graph.AutofabricatePortals(0);
  std::string expected;
  // The centre and its five one-connection neighbours.
  for (int i = 0; i < 6; ++i) expected += "bonyolult elagazas\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(RoomKits, NeighboursAtOtherHeightsKeepThePieceLevel) {
  _room_graph_node* r = Room("rk_low", {0, 0, 0});
  room_graph.CreateRoomConnection(r, Room("rk_high", {0, 10, 10}));
  testing::internal::CaptureStdout();
  room_graph.ChooseRoomPiece(r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "veg\n");
  // With the neighbour at (0, 10, 10), local x still maps to world y and m[10] stays 1, so the
  // height difference does not tilt the piece.
  EXPECT_NEAR(r->global.m[1], 1.0f, 1e-6f);
  EXPECT_NEAR(r->global.m[2], 0.0f, 1e-6f);
  EXPECT_NEAR(r->global.m[10], 1.0f, 1e-6f);

  // A neighbour straight above gives no horizontal direction: nothing is printed, a log line
  // explains why, and no children are made.
  _room_graph_node* below = Room("rk_below", {0, 0, 0});
  room_graph.CreateRoomConnection(below, Room("rk_above", {0, 0, 10}));
  LogCapture log;
  testing::internal::CaptureStdout();
  room_graph.ChooseRoomPiece(below);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.Contains("straight above or below"));
  EXPECT_EQ(below->children.First(), nullptr);
}

TEST_F(RoomKits, CorridorsFillTheGapsBetweenConnectedRooms) {
  // Cube rooms reaching 2 from their centre; true gives six solid colliders, while the false used
  // later gives none.
  _room_graph_node* a = room_graph.CreateEmptyCubeRoom("rk_a", 2.0f, true);
  _room_graph_node* b = room_graph.CreateEmptyCubeRoom("rk_b", 2.0f, true);
  ASSERT_NE(a, nullptr);
  // A second room with a taken name is refused with null.
  EXPECT_EQ(room_graph.CreateEmptyCubeRoom("rk_a", 2.0f, true), nullptr);
  EXPECT_EQ(Colliders(a).size(), 6u);
  Lua("SetRoomPosition(" + Id(b) + ", 14, 0, 0)");
  _room_graph_edge* old = room_graph.CreateRoomConnection(a, b);
  // Only the id is kept, because Corridorizing invalidates this edge and old must not be read
  // afterwards.
  const uint32_t old_id = old->id;
  testing::internal::CaptureStdout();
  Lua("Corridorizing()");
  // Centres 14 apart with each room reaching 2 leave a gap of 14 - 2 - 2 = 10.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "10 hosszu generalt folyoso\n");
  EXPECT_TRUE(IsInvalid(FindClass(old_id)));
  // The corridor room is added to the room list right after b.
  _room_graph_node* m = room_graph.rooms.Next(b);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->corridor_length, 10.0f);
  // Midway between the near faces at x = 2 and x = 12.
  EXPECT_NEAR(m->Position().x, 7.0f, 1e-5f);
  // The gap of 10 takes two segments of each mesh kind, numbered from 0, and no third.
  for (const char* own : {"padlo0", "fal0", "plafon0", "padlo1", "fal1", "plafon1"})
    EXPECT_NE(Mesh(m, own), nullptr) << own;
  EXPECT_EQ(Mesh(m, "padlo2"), nullptr);
  ASSERT_EQ(m->connections.count, 2u);
  // The edge a-b is replaced by a-m and m-b, so there are two connections in total and a keeps
  // one.
  EXPECT_EQ(m->connections[0]->rooms[0], a);
  EXPECT_EQ(m->connections[1]->rooms[1], b);
  EXPECT_EQ(room_graph.CountRoomConnections(), 2);
  ASSERT_EQ(a->connections.count, 1u);
  EXPECT_EQ(a->connections[0]->Other(a), m);

  // Nothing between rooms that touch.
  room_graph.DeleteAllRooms();
  a = room_graph.CreateEmptyCubeRoom("rk_a", 2.0f, false);
  b = room_graph.CreateEmptyCubeRoom("rk_b", 2.0f, false);
  // Centres 4.005 apart with each room reaching 2 leave a gap of 0.005, which counts as touching:
  // no corridor, and the rooms and edge are unchanged.
  Lua("SetRoomPosition(" + Id(b) + ", 4.005, 0, 0)");
  room_graph.CreateRoomConnection(a, b);
  testing::internal::CaptureStdout();
  room_graph.Corridorize();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
}

TEST_F(RoomKits, CorridorBetweenRoomsOfDifferentSizesSpansTheGap) {
  _room_graph_node* a = room_graph.CreateEmptyCubeRoom("rk_small", 2.0f, false);
  _room_graph_node* b = room_graph.CreateEmptyCubeRoom("rk_large", 6.0f, false);
  Lua("SetRoomPosition(" + Id(b) + ", 30, 0, 0)");
  room_graph.CreateRoomConnection(a, b);
  testing::internal::CaptureStdout();
  room_graph.Corridorize();
  // Rooms reaching 2 and 6 from centres at 0 and 30 leave a gap of 30 - 2 - 6 = 22.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "22 hosszu generalt folyoso\n");
  _room_graph_node* m = room_graph.rooms.Next(b);
  ASSERT_NE(m, nullptr);
  float low = 1e9f, high = -1e9f;
  const _node_list& solids = m->shape_lists[SHAPE_LIST_SOLID];
  int count = 0;
  for (_node2* n = solids.First(); n; n = solids.Next(n), ++count) {
    const _shape2* s = AsShape(n);
    // The corridor's x axis runs along world x (either way), so its half size x is world x.
    low = std::min(low, s->global.m[12] - s->size[0]);
    high = std::max(high, s->global.m[12] + s->size[0]);
  }
  // The corridor has four solid shapes.
  EXPECT_EQ(count, 4);
  // The colliders span exactly from the small room's face at x = 2 to the large room's face at 30
  // - 6 = 24.
  EXPECT_NEAR(low, 2.0f, 1e-4f);
  EXPECT_NEAR(high, 24.0f, 1e-4f);
}

TEST_F(RoomKits, CorridorSegmentsAreChargedToTheCall) {
  // Room for one segment's geometry: the gap of 10 would take two.
  uint64_t segment = 0;
  for (const char* name : {"egyenes_padlo", "egyenes_fal", "egyenes_plafon"}) {
    const auto* d = static_cast<const _mesh_descriptor*>(FindClassByName(name));
    // Bytes per segment as the budget counts them: vertex data plus 2 bytes per index over both
    // index lists.
    segment += d->vertices.count * sizeof(_mesh_vertex) + (d->indices[0].count + d->indices[1].count) * 2;
  }
  _room_graph_node* a = room_graph.CreateEmptyCubeRoom("rc_a", 2.0f, false);
  _room_graph_node* b = room_graph.CreateEmptyCubeRoom("rc_b", 2.0f, false);
  Lua("SetRoomPosition(" + Id(b) + ", 14, 0, 0)");
  room_graph.CreateRoomConnection(a, b);
  const _load_allowance kept = LoadBudgetRule(_load_cost::geometry_bytes);
  // The geometry budget for the call is set to exactly one segment's bytes.
  SetLoadBudgetRule(_load_cost::geometry_bytes, {segment, 0, 1});
  LogCapture log;
  testing::internal::CaptureStdout();
  Lua("Corridorizing()");
  testing::internal::GetCapturedStdout();
  // The budget is restored before any ASSERT, so a failing check cannot leave the tight budget in
  // place for later tests.
  SetLoadBudgetRule(_load_cost::geometry_bytes, kept);
  _room_graph_node* m = room_graph.rooms.Next(b);
  ASSERT_NE(m, nullptr);
  // Only the first segment is laid, and a log line names the segments left out.
  EXPECT_NE(Mesh(m, "padlo0"), nullptr);
  EXPECT_EQ(Mesh(m, "padlo1"), nullptr);
  EXPECT_TRUE(log.Contains("segments left out")) << log.All();
}

TEST_F(RoomKits, ACallLaysAtMostItsShareOfCorridorSegments) {
  // A gap of 6000 would take 1500 segments: the call lays kCorridorSegmentsPerCall of them.
  _room_graph_node* a = room_graph.CreateEmptyCubeRoom("rs_a", 2.0f, false);
  _room_graph_node* b = room_graph.CreateEmptyCubeRoom("rs_b", 2.0f, false);
  // Centres 6004 apart with each room reaching 2 leave a gap of 6000.
  Lua("SetRoomPosition(" + Id(b) + ", 6004, 0, 0)");
  room_graph.CreateRoomConnection(a, b);
  LogCapture log;
  testing::internal::CaptureStdout();
  Lua("Corridorizing()");
  testing::internal::GetCapturedStdout();
  _room_graph_node* m = room_graph.rooms.Next(b);
  ASSERT_NE(m, nullptr);
  // Segment names count from 0, so the last one laid is numbered kCorridorSegmentsPerCall - 1.
  const std::string last = "padlo" + std::to_string(kCorridorSegmentsPerCall - 1);
  const std::string past = "padlo" + std::to_string(kCorridorSegmentsPerCall);
  EXPECT_NE(Mesh(m, last.c_str()), nullptr);
  EXPECT_EQ(Mesh(m, past.c_str()), nullptr);
  // The message fixes the number laid at 1500 - 135 = 1365.
  EXPECT_TRUE(log.Contains("135 of its 1500 segments left out")) << log.All();
}

TEST_F(RoomKits, PieceLinesCountAsTheCallsLogLines) {
  for (int i = 0; i < 3; ++i) {
    // Three pairs 20 apart along x, each a room with one neighbour at +y: six rooms in all.
    _room_graph_node* r = Room(("rl_" + std::to_string(i)).c_str(), {20.0f * float(i), 0, 0});
    room_graph.CreateRoomConnection(r, Room(("rl_end" + std::to_string(i)).c_str(), {20.0f * float(i), 10, 0}));
  }
  const _load_allowance kept = LoadBudgetRule(_load_cost::log_lines);
  // An allowance of 2 log lines lets only two veg lines reach stdout, and a log message reports
  // the excess.
  SetLoadBudgetRule(_load_cost::log_lines, {2, 0, 1});
  LogCapture log;
  testing::internal::CaptureStdout();
  Lua("AutofabricateRooms(0)");
  const std::string printed = testing::internal::GetCapturedStdout();
  // Restored right after the call, before the checks.
  SetLoadBudgetRule(_load_cost::log_lines, kept);
  // Six end pieces, two lines.
  EXPECT_EQ(printed, "veg\nveg\n");
  EXPECT_TRUE(log.Contains("makes more than 2 log lines")) << log.All();
}

TEST_F(RoomKits, CubeRoomScriptFunctionChecksItsArguments) {
  struct _case {
    const char* call;
    const char* line;
  };
  // Wrong argument counts, a name that is not a string, and a size that is zero, negative,
  // infinite or NaN are each rejected with a single log line and no result.
  const _case cases[] = {
      {"CreateEmptyCubeRoom('rk_s', 2)", "'CreateEmptyCubeRoom' : function does not take 2 arguments,\n"},
      {"CreateEmptyCubeRoom({}, 2, 1)", "'CreateEmptyCubeRoom' : invalid argument 1.\n"},
      {"CreateEmptyCubeRoom('rk_s', 0, 1)", "'CreateEmptyCubeRoom' : invalid argument 2.\n"},
      {"CreateEmptyCubeRoom('rk_s', -1, 1)", "'CreateEmptyCubeRoom' : invalid argument 2.\n"},
      {"CreateEmptyCubeRoom('rk_s', 1/0, 1)", "'CreateEmptyCubeRoom' : invalid argument 2.\n"},
      {"CreateEmptyCubeRoom('rk_s', 0/0, 1)", "'CreateEmptyCubeRoom' : invalid argument 2.\n"},
      {"AutofabricateRooms()", "'AutofabricateRooms' : function does not take 0 arguments,\n"},
      {"AutofabricatePortals(1, 2)", "'AutofabricatePortals' : function does not take 2 arguments,\n"},
      {"Corridorizing(1)", "'Corridorizing' : function does not take 1 arguments,\n"},
  };
  for (const _case& c : cases) {
    LogCapture log;
    EXPECT_EQ(Lua(c.call), "") << c.call;
    EXPECT_EQ(log.All(), c.line) << c.call;
  }
  // None of the rejected calls created a room.
  EXPECT_EQ(room_graph.CountRooms(), 0);
  const std::string id = Lua("return CreateEmptyCubeRoom('rk_s', 3, 0)");
  // A new room returns the hash of its name as its id; a second call with the same name returns 0.
  EXPECT_EQ(id, std::to_string(HashId("rk_s")) + " ");
  EXPECT_EQ(Lua("return CreateEmptyCubeRoom('rk_s', 3, 0)"), "0 ");
  const _room_graph_node* room = room_graph.rooms.First();
  // Size 3 gives bounds from -3 to 3, and flag 0 gives no colliders.
  EXPECT_NEAR(room->bounds.max_x, 3.0f, 1e-4f);
  EXPECT_NEAR(room->bounds.min_z, -3.0f, 1e-4f);
  EXPECT_TRUE(Colliders(room).empty());
}

TEST_F(RoomKits, SecondKitBuildRefillsTheDescriptorsInPlace) {
  auto* veg = static_cast<_mesh_descriptor*>(FindClassByName("veg_fal"));
  auto* wall3 = FindClassByName("wall3");
  const uint32_t vertices = veg->vertices.count;
  // Clearing room_kit_created makes the next AutofabricateRooms build the kit again, which sets
  // the flag back to 1.
  room_graph.room_kit_created = 0;
  LogCapture log;
  Lua("AutofabricateRooms(0)");
  EXPECT_EQ(room_graph.room_kit_created, 1);
  // The rebuild keeps the same descriptor and material objects and the same vertex count, and logs
  // no warning.
  EXPECT_EQ(FindClassByName("veg_fal"), veg);
  EXPECT_EQ(FindClassByName("wall3"), wall3);
  EXPECT_EQ(veg->vertices.count, vertices);
  EXPECT_FALSE(log.Contains("warning")) << log.All();
}

}  // namespace
