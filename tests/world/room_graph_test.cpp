/*
 * Tests the main room graph directly in C++. Rooms build a hull and bounds from mesh vertices and
 * marker node positions, and rebuild them when something is edited. Flat, collinear or
 * single-point sets give no hull and no qhull line, and a hull that qhull refuses is logged once
 * per room. Further tests cover naming at creation, one connection per pair, how a portal picks
 * its face, and how deleting a room clears its connections, influence links, list entries and the
 * camera room. The rest cover turning auto update off, wall and gap distances, and the debug
 * collectors. The helpers build cube and quad descriptors and check axis-aligned boxes, and the
 * tests rely on RoomFixture's room_graph, list and camera.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/class_registry.h"
#include "core/planes.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/harness.h"
#include "world/room_test_support.h"

namespace {

using room_test::Box;
using room_test::BoxRoom;
using room_test::RoomFixture;
using tamber_test::LogCapture;

// Bits 0, 1 and 2 of i pick the sign on x, y and z, so i = 5 (binary 101) gives (half, -half,
// half). The caller owns the descriptor, and any room using it must be deleted before it goes.
std::unique_ptr<_mesh_descriptor> CubeDescriptor(const char* name, float half) {
  auto d = std::make_unique<_mesh_descriptor>(name, GetDefaultMaterial());
  d->vertices.Resize(8);
  for (uint32_t i = 0; i < 8; ++i) {
    float* p = d->vertices[i].position;
    p[0] = (i & 1) ? half : -half;
    p[1] = (i & 2) ? half : -half;
    p[2] = (i & 4) ? half : -half;
    p[3] = 1.0f;
  }
  return d;
}

// Only x and y are written, so all four vertices lie in one plane. This gives a coplanar set that
// cannot make a hull.
std::unique_ptr<_mesh_descriptor> QuadDescriptor(const char* name) {
  auto d = std::make_unique<_mesh_descriptor>(name, GetDefaultMaterial());
  d->vertices.Resize(4);
  const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (uint32_t i = 0; i < 4; ++i) {
    d->vertices[i].position[0] = xy[i][0];
    d->vertices[i].position[1] = xy[i][1];
  }
  return d;
}

// Each of the six box limits must match within 1e-4.
void ExpectBounds(const _aabb& b, _vec3 low, _vec3 high) {
  EXPECT_NEAR(b.min_x, low.x, 1e-4f);
  EXPECT_NEAR(b.min_y, low.y, 1e-4f);
  EXPECT_NEAR(b.min_z, low.z, 1e-4f);
  EXPECT_NEAR(b.max_x, high.x, 1e-4f);
  EXPECT_NEAR(b.max_y, high.y, 1e-4f);
  EXPECT_NEAR(b.max_z, high.z, 1e-4f);
}

// True only when all three axes have min above max. That is the state the tests below expect from
// a room with no hull.
bool Inverted(const _aabb& b) { return b.min_x > b.max_x && b.min_y > b.max_y && b.min_z > b.max_z; }

class RoomGraph : public RoomFixture {};

TEST_F(RoomGraph, HullAndBoundsComeFromMeshPositionsAndFollowAMovedMesh) {
  auto cube = CubeDescriptor("rg_cube", 1.0f);
  // CreateRoom takes a name and the x, y, z position. This room sits at x = 10 and starts with no
  // planes and inverted bounds.
  _room_graph_node* room = room_graph.CreateRoom("rg_room", 10.0f, 0.0f, 0.0f);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->hull.planes.count, 0u);
  EXPECT_TRUE(Inverted(room->bounds));

  _mesh* mesh = AddMeshNode(room, "cube", cube.get(), nullptr);
  ASSERT_NE(mesh, nullptr);
  // The refresh makes the room rebuild from its new mesh. A cube of half-size 1 at x = 10 gives
  // bounds from 9 to 11 on x and from -1 to 1 on y and z.
  RefreshNodeOwner(room);
  EXPECT_EQ(room->hull.planes.count, 6u);
  EXPECT_EQ(room->hull.vertices.count, 8u);
  EXPECT_EQ(room->hull.triangles.count, 36u);  // a fan of two triangles per face
  EXPECT_EQ(room->hull.edges.count, 48u);      // four edges per face, shared edges twice
  ExpectBounds(room->bounds, {9, -1, -1}, {11, 1, 1});
  for (uint32_t i = 0; i < room->hull.planes.count; ++i) {
    // Outward planes: the room's position lies behind every one.
    EXPECT_LT(PlaneDistance(room->hull.planes.planes[i], room->Position()), 0.0f);
  }

  // A node edit refreshes the owning room.
  EXPECT_EQ(tamber_test::Lua("SetNodePosition(" + std::to_string(mesh->id) + ", 0, 5, 0)"), "");
  // The mesh moved to local y = 5, so y now runs from 4 to 6 while x stays at 9 to 11.
  ExpectBounds(room->bounds, {9, 4, -1}, {11, 6, 1});
  // So does moving the room itself.
  const _vec3 p = {0.0f, 0.0f, 3.0f};
  // The room moves to (0, 0, 3) and its bounds are updated at once. The mesh offset (0, 5, 0) then
  // gives x from -1 to 1, y from 4 to 6, and z from 2 to 4.
  room->SetPlacement(&p, nullptr);
  room->UpdateBounds();
  ExpectBounds(room->bounds, {-1, 4, 2}, {1, 6, 4});

  // Plain marker nodes add their positions: eight corners around the mesh make the hull.
  for (int i = 0; i < 8; ++i) {
    // Corners at ±10 around the room at z = 3 give z from -7 to 13. The mesh lies inside these
    // corners, so the hull is their box.
    _node2* corner = room->AddNode(("corner_" + std::to_string(i)).c_str());
    const _vec3 q = {(i & 1) ? 10.0f : -10.0f, (i & 2) ? 10.0f : -10.0f, (i & 4) ? 10.0f : -10.0f};
    corner->SetLocalTransform(&q, nullptr);
  }
  RefreshNodeOwner(room);
  EXPECT_EQ(room->hull.planes.count, 6u);
  ExpectBounds(room->bounds, {-10, -10, -7}, {10, 10, 13});
  // Deleted while the cube descriptor still exists.
  room_graph.DeleteRoom(room);
}

TEST_F(RoomGraph, FlatContentsGiveNoHullAndThePointLookupNeverFindsTheRoom) {
  auto quad = QuadDescriptor("rg_quad");
  _room_graph_node* room = room_graph.CreateRoom("rg_flat", 0.0f, 0.0f, 0.0f);
  AddMeshNode(room, "floor", quad.get(), nullptr);
  LogCapture log;
  RefreshNodeOwner(room);
  EXPECT_TRUE(log.Lines().empty()) << log.All();  // coplanar sets are not handed to qhull
  EXPECT_EQ(room->hull.planes.count, 0u);
  EXPECT_EQ(room->hull.vertices.count, 0u);
  EXPECT_TRUE(Inverted(room->bounds));
  // RoomAt needs a hull to contain the point, so it finds nothing. RoomNear goes by the room's
  // position: (0.5, 0.5, 0) is about 0.71 away, which is within the radius of 1.
  EXPECT_EQ(room_graph.RoomAt({0.5f, 0.5f, 0.0f}), nullptr);
  EXPECT_EQ(room_graph.RoomNear({0.5f, 0.5f, 0.0f}, 1.0f), room);
  room_graph.DeleteRoom(room);  // before its descriptor goes
}

TEST_F(RoomGraph, DegenerateContentsOfAnySizeGiveNoHullAndNoQhullLineAtEdits) {
  // More than nine marker nodes (the size qhull used to get unchecked): flat, on one line, all
  // at one point.
  struct Case {
    const char* name;
    int nodes;
    _vec3 (*at)(int i);
  };
  const Case cases[] = {
      {"a flat floor of 12 nodes", 12, [](int i) { return _vec3{float(i % 4), float(i / 4), 0.0f}; }},
      {"12 nodes on a tilted plane", 12,
       [](int i) { return _vec3{float(i % 4), float(i / 4), 0.5f * float(i % 4) - 0.25f * float(i / 4)}; }},
      {"12 nodes on one line", 12, [](int i) { return _vec3{float(i), 2.0f * float(i), -float(i)}; }},
      {"300 nodes at one point", 300, [](int) { return _vec3{0.0f, 0.0f, 0.0f}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _room_graph_node* room = room_graph.CreateRoom("rg_degenerate", 20.0f, 0.0f, 0.0f);
    ASSERT_NE(room, nullptr);
    LogCapture log;
    _node2* last = nullptr;
    // Refreshing after each add makes every size, from one node up, pass through the hull build.
    for (int i = 0; i < c.nodes; ++i) {
      last = room->AddNode(("corner_" + std::to_string(i)).c_str());
      const _vec3 p = c.at(i);
      last->SetLocalTransform(&p, nullptr);
      RefreshNodeOwner(room);
    }
    // Editing keeps the set degenerate: the last node moves back and forth within it.
    const _vec3 a = c.at(c.nodes - 1), b = c.at(c.nodes - 2);
    for (int edit = 0; edit < 100; ++edit) {
      const _vec3& p = edit % 2 ? a : b;
      char lua[160];
      std::snprintf(lua, sizeof lua, "SetNodePosition(%u, %g, %g, %g)", last->id, double(p.x), double(p.y), double(p.z));
      ASSERT_EQ(tamber_test::Lua(lua), "");
    }
    EXPECT_FALSE(log.Contains("convex hull")) << log.All();
    EXPECT_EQ(room->hull.planes.count, 0u);
    EXPECT_EQ(room->hull.vertices.count, 0u);
    EXPECT_TRUE(Inverted(room->bounds));
    // The script lookup still finds the room near its position.
    EXPECT_EQ(tamber_test::Lua("return GetRoomByPosition(20, 0, 0, 0)"), std::to_string(room->id) + " ");
    EXPECT_EQ(tamber_test::Lua("return GetRoomByPosition(20, 0, 0.5, 0)"), std::to_string(room->id) + " ");
    EXPECT_EQ(tamber_test::Lua("return GetRoomByPosition(30, 0, 0, 0)"), "0 ");
    // One node off the plane makes a solid: the hull comes back.
    if (c.nodes == 12 && c.at(0).z == 0.0f && c.at(11).z == 0.0f) {
      // An apex above the 3 by 2 floor makes a pyramid. The point (21.5, 1, 0.5) is local (1.5, 1,
      // 0.5), directly under the apex and so inside the pyramid.
      const _vec3 up = {1.5f, 1.0f, 2.0f};
      room->AddNode("corner_up")->SetLocalTransform(&up, nullptr);
      RefreshNodeOwner(room);
      EXPECT_GT(room->hull.planes.count, 3u);
      EXPECT_EQ(room_graph.RoomAt({21.5f, 1.0f, 0.5f}), room);
    }
    room_graph.DeleteRoom(room);
  }
}

TEST_F(RoomGraph, AHullThatQhullRefusesIsLoggedOncePerRoomUntilOneIsBuilt) {
  // Thin enough for qhull to call its first simplex flat, too thick for the coplanar test:
  // a square 10^12 units wide, its corners 0.002 apart in z.
  const float w = 1.0e12f;
  const _vec3 sheet[] = {{0, 0, 0}, {w, 0, 0.002f}, {0, w, 0.002f}, {w, w, 0}, {w * 0.5f, w * 0.5f, 0.002f}};
  _room_graph_node* room = room_graph.CreateRoom("rg_sheet", 0.0f, 0.0f, 0.0f);
  ASSERT_NE(room, nullptr);
  for (size_t i = 0; i < std::size(sheet); ++i)
    room->AddNode(("corner_" + std::to_string(i)).c_str())->SetLocalTransform(&sheet[i], nullptr);
  LogCapture log;
  // Twenty refreshes, but the failure must be logged only once.
  for (int edit = 0; edit < 20; ++edit) RefreshNodeOwner(room);
  ASSERT_EQ(room->hull.planes.count, 0u) << "qhull built this hull; the test needs a thinner sheet";
  EXPECT_EQ(log.Count("!!!error: convex hull of 5 points failed"), 1u) << log.All();
  // A second room with the same contents says so for itself.
  _room_graph_node* other = room_graph.CreateRoom("rg_sheet2", 0.0f, 0.0f, 0.0f);
  for (size_t i = 0; i < std::size(sheet); ++i)
    other->AddNode(("corner_" + std::to_string(i)).c_str())->SetLocalTransform(&sheet[i], nullptr);
  RefreshNodeOwner(other);
  RefreshNodeOwner(other);
  EXPECT_EQ(log.Count("!!!error: convex hull of 5 points failed"), 2u) << log.All();
  // A solid in between resets the report: the next refusal is logged again.
  const _vec3 up = {0.0f, 0.0f, 1000.0f};
  _node2* lift = room->AddNode("corner_up");
  lift->SetLocalTransform(&up, nullptr);
  RefreshNodeOwner(room);
  EXPECT_GT(room->hull.planes.count, 3u);
  const _vec3 down = {w * 0.25f, w * 0.25f, 0.001f};
  lift->SetLocalTransform(&down, nullptr);
  RefreshNodeOwner(room);
  RefreshNodeOwner(room);
  EXPECT_EQ(log.Count("!!!error: convex hull of 6 points failed"), 1u) << log.All();
  room_graph.DeleteRoom(other);
  room_graph.DeleteRoom(room);
}

TEST_F(RoomGraph, CreateRefusesTakenNamesAndAutoNamesEmptyOnes) {
  _room_graph_node* a = room_graph.CreateRoom("rg_a", 1.0f, 2.0f, 3.0f);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, CT_ROOM);
  EXPECT_EQ(a->Position().z, 3.0f);
  // A taken name gives nullptr. An empty name gets a generated name starting with "room", and
  // rooms stay listed in the order they were created.
  EXPECT_EQ(room_graph.CreateRoom("rg_a", 0.0f, 0.0f, 0.0f), nullptr);
  _room_graph_node* unnamed = room_graph.CreateRoom("", 0.0f, 0.0f, 0.0f);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(std::strncmp(unnamed->name.text, "room", 4), 0) << unnamed->name.text;
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.rooms.First(), a);
  EXPECT_EQ(room_graph.rooms.Next(a), unnamed);
}

TEST_F(RoomGraph, ConnectionsAreOnePerPairAndNeverToItself) {
  // BoxRoom takes a centre and a half-size, as the bounds checked in a later test show.
  _room_graph_node* a = BoxRoom("rg_a", {0, 0, 0}, {1, 1, 1});
  _room_graph_node* b = BoxRoom("rg_b", {3, 0, 0}, {1, 1, 1});
  _room_graph_edge* ab = room_graph.CreateRoomConnection(a, b);
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->type, CT_ROOM_CONNECTION);
  EXPECT_EQ(std::strncmp(ab->name.text, "room_connection", 15), 0);
  // The reversed pair returns ab, and rooms[0] and rooms[1] keep the order of the first request.
  EXPECT_EQ(room_graph.CreateRoomConnection(b, a), ab);
  EXPECT_EQ(room_graph.CreateRoomConnection(a, a), nullptr);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  EXPECT_EQ(a->GetConnectionCount(), 1u);
  EXPECT_EQ(b->GetConnectionCount(), 1u);
  EXPECT_EQ(ab->rooms[0], a);
  EXPECT_EQ(ab->rooms[1], b);

  // Deleting by pair accepts either order and clears both rooms' entries.
  room_graph.DeleteRoomConnectionBetween(b, a);
  EXPECT_EQ(room_graph.CountRoomConnections(), 0);
  EXPECT_EQ(a->GetConnectionCount(), 0u);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
}

TEST_F(RoomGraph, PortalTakesTheLargerExitFaceOnceAndRoomOneOnATie) {
  _room_graph_node* a = Box("rg_a", {0, -5, -5}, {10, 5, 5});
  _room_graph_node* b = Box("rg_b", {10, -5, -5}, {20, 5, 5});
  _room_graph_node* big = Box("rg_big", {-20, -10, -10}, {0, 10, 10});
  _room_graph_edge* ab = room_graph.CreateRoomConnection(a, b);
  _room_graph_edge* big_a = room_graph.CreateRoomConnection(a, big);

  // Equal faces: room 1's, whose outward normal faces room 0.
  ab->CreatePortal();
  ASSERT_EQ(ab->portal.polygon.count, 4u);
  EXPECT_NEAR(ab->portal.plane.a, -1.0f, 1e-5f);
  EXPECT_NEAR(ab->portal.plane.d, 10.0f, 1e-4f);
  for (const _vec4& p : ab->portal.polygon) EXPECT_NEAR(p.x, 10.0f, 1e-4f);
  // A second enable does not add the face again.
  ab->CreatePortal();
  EXPECT_EQ(ab->portal.polygon.count, 4u);
  EXPECT_TRUE(ab->IsPortal());

  // The larger face wins: the big room's 20 x 20 face (its outward normal is +x).
  big_a->CreatePortal();
  ASSERT_EQ(big_a->portal.polygon.count, 4u);
  EXPECT_NEAR(big_a->portal.plane.a, 1.0f, 1e-5f);
  float low = 1e9f, high = -1e9f;
  for (const _vec4& p : big_a->portal.polygon) {
    low = std::min(low, p.y);
    high = std::max(high, p.y);
  }
  EXPECT_NEAR(low, -10.0f, 1e-4f);
  EXPECT_NEAR(high, 10.0f, 1e-4f);

  // Clearing frees both the polygon and the clipped arrays, down to capacity 0.
  ab->ClearPortal();
  EXPECT_FALSE(ab->IsPortal());
  EXPECT_EQ(ab->portal.polygon.capacity, 0u);
  EXPECT_EQ(ab->portal.clipped.capacity, 0u);
}

TEST_F(RoomGraph, WithoutAHullThePortalWarnsAndStaysEmptyUnlessRoomOneHasAFace) {
  _room_graph_node* hollow = room_graph.CreateRoom("rg_hollow", -5.0f, 0.0f, 0.0f);
  _room_graph_node* box = Box("rg_box", {0, -1, -1}, {2, 1, 1});
  _room_graph_edge* to_hollow = room_graph.CreateRoomConnection(box, hollow);
  {
    LogCapture log;
    // rooms[1] is the hollow room, which has no hull, so the portal stays empty with one warning.
    to_hollow->CreatePortal();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "!warning: CreatePortal fail - no convex hull.");
  }
  EXPECT_FALSE(to_hollow->IsPortal());

  // The same pair the other way round: room 1 has a hull, so its exit face is taken.
  room_graph.DeleteRoomConnection(to_hollow);
  _room_graph_edge* to_box = room_graph.CreateRoomConnection(hollow, box);
  LogCapture log;
  // The hollow room still warns once, but rooms[1] is now the box. Its face at its low x, 0,
  // becomes the portal.
  to_box->CreatePortal();
  EXPECT_EQ(log.Count("CreatePortal fail"), 1u);
  ASSERT_EQ(to_box->portal.polygon.count, 4u);
  for (const _vec4& p : to_box->portal.polygon) EXPECT_NEAR(p.x, 0.0f, 1e-5f);
}

TEST_F(RoomGraph, DeletingARoomTakesItsConnectionsLinksAndListEntries) {
  _room_graph_node* a = Box("rg_a", {0, -5, -5}, {10, 5, 5});
  _room_graph_node* b = Box("rg_b", {10, -5, -5}, {20, 5, 5});
  _room_graph_node* c = Box("rg_c", {20, -5, -5}, {30, 5, 5});
  _room_graph_edge* ab = room_graph.CreateRoomConnection(a, b);
  room_graph.CreateRoomConnection(b, c);
  _room_graph_edge* ac = room_graph.CreateRoomConnection(a, c);
  ab->CreatePortal();

  // A radius of 1 around x = 10 straddles the face that a and b share, so the influence links into
  // both rooms.
  _influence influence(a, INFLUENCE_ACTOR);
  influence.centre = {10.0f, 0.0f, 0.0f, 1.0f};
  influence.radius = 1.0f;
  room_graph.LinkInfluence(&influence);
  ASSERT_EQ(influence.room_links.count, 2u);

  _camera camera;
  // The camera sits in a looking toward +x. All three rooms are listed, and only ab's portal,
  // because only ab was given one.
  room_test::Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  ASSERT_EQ(list.rooms.count, 3u);
  ASSERT_EQ(list.portals.count, 1u);
  _light2* lamp = AddLightNode(b, "lamp");
  See(camera);
  ASSERT_EQ(list.lights.count, 1u);

  const uint32_t b_id = b->id;
  // Deleting b removes ab and bc and leaves ac. It also drops the influence's link into b and b's
  // entries in every list.
  room_graph.DeleteRoom(b);
  EXPECT_TRUE(IsInvalid(FindClass(b_id)));
  EXPECT_EQ(room_graph.CountRooms(), 2);
  EXPECT_EQ(room_graph.CountRoomConnections(), 1);
  ASSERT_EQ(a->connections.count, 1u);
  EXPECT_EQ(a->connections[0], ac);
  ASSERT_EQ(c->connections.count, 1u);
  EXPECT_EQ(c->connections[0], ac);
  // The influence keeps only its link into a.
  ASSERT_EQ(influence.room_links.count, 1u);
  EXPECT_EQ(influence.room_links[0]->room, a);
  // No list keeps the room, its portal or its light.
  EXPECT_EQ(room_test::RoomNames(list), (std::vector<std::string>{"rg_a", "rg_c"}));
  EXPECT_EQ(list.portals.count, 0u);
  EXPECT_EQ(list.lights.count, 0u);
  (void)lamp;

  // The camera room does not outlive its room.
  EXPECT_EQ(room_graph.camera_room, a);
  room_graph.DeleteRoom(a);
  EXPECT_EQ(room_graph.camera_room, nullptr);
  EXPECT_EQ(influence.room_links.count, 0u);

  // Deleting every room leaves no connection behind.
  room_graph.DeleteAllRooms();
  EXPECT_EQ(room_graph.CountRooms(), 0);
  EXPECT_EQ(room_graph.CountRoomConnections(), 0);
  EXPECT_EQ(room_graph.connections.First(), nullptr);
}

TEST_F(RoomGraph, DisabledUpdateKeepsHullsAndEnablingRebuildsEveryRoomOnce) {
  // While updates are off, new rooms get no hull and keep inverted bounds.
  room_graph.DisableAutoRoomUpdate();
  _room_graph_node* a = BoxRoom("rg_a", {0, 0, 0}, {1, 1, 1});
  _room_graph_node* b = BoxRoom("rg_b", {5, 0, 0}, {2, 2, 2});
  EXPECT_EQ(a->hull.planes.count, 0u);
  EXPECT_EQ(b->hull.planes.count, 0u);
  EXPECT_TRUE(Inverted(a->bounds));

  // Enabling rebuilds both rooms from their contents. b, centred at x = 5 with half-size 2, gives
  // 3 to 7.
  room_graph.EnableAutoRoomUpdate();
  EXPECT_EQ(room_graph.auto_room_update_disabled, 0);
  ExpectBounds(a->bounds, {-1, -1, -1}, {1, 1, 1});
  ExpectBounds(b->bounds, {3, -2, -2}, {7, 2, 2});

  // A second enable rebuilds nothing: a move that was not refreshed stays unseen.
  const _vec3 p = {100.0f, 0.0f, 0.0f};
  a->SetPlacement(&p, nullptr);
  // The flag is already 0, so nothing is rebuilt and a's bounds ignore the move to x = 100.
  room_graph.EnableAutoRoomUpdate();
  ExpectBounds(a->bounds, {-1, -1, -1}, {1, 1, 1});
}

TEST_F(RoomGraph, WallDistanceAndGapLength) {
  _room_graph_node* a = Box("rg_a", {0, -5, -5}, {10, 5, 5});
  _room_graph_node* b = Box("rg_b", {20, -5, -5}, {30, 5, 5});
  _room_graph_node* hollow = room_graph.CreateRoom("rg_hollow", 5.0f, 20.0f, 0.0f);
  _room_graph_edge* ab = room_graph.CreateRoomConnection(a, b);
  _room_graph_edge* a_hollow = room_graph.CreateRoomConnection(a, hollow);
  // The centres are at x = 5 and x = 25, and the facing walls at x = 10 and x = 20. That gives 5
  // from each centre and a gap of 10.
  EXPECT_NEAR(a->DistanceToWall(ab), 5.0f, 1e-4f);
  EXPECT_NEAR(b->DistanceToWall(ab), 5.0f, 1e-4f);
  EXPECT_NEAR(ab->GapLength(), 10.0f, 1e-4f);
  // A room without a hull has no wall: the gap runs to its position.
  EXPECT_EQ(hollow->DistanceToWall(a_hollow), 0.0f);
  // The hollow room sits at y = 20 and a's wall toward it is at y = 5, so the gap is 15.
  EXPECT_NEAR(a_hollow->GapLength(), 15.0f, 1e-4f);
}

TEST_F(RoomGraph, DebugCollectorsCountersAndTheEmptyWarning) {
  {
    LogCapture log;
    // With no rooms at all, an error line is logged. Once rooms exist, nothing is logged.
    room_graph.WarnIfEmpty();
    EXPECT_EQ(log.All(), "!error: no rooms nor bsp.\n");
  }
  _room_graph_node* a = Box("rg_a", {0, -5, -5}, {10, 5, 5});
  _room_graph_node* b = Box("rg_b", {20, -5, -5}, {30, 5, 5});
  _room_graph_edge* ab = room_graph.CreateRoomConnection(a, b);
  LogCapture log;
  room_graph.WarnIfEmpty();
  EXPECT_TRUE(log.Lines().empty());

  _array<_vec3> points;
  // Without connections each room gives its position and eight corners, with a's position (x = 5)
  // first. The true flag adds two points per connection.
  room_graph.CollectRoomPoints(points, false);
  EXPECT_EQ(points.count, 18u);  // two positions and eight corners each
  EXPECT_EQ(points[0].x, 5.0f);
  points.Clear();
  room_graph.CollectRoomPoints(points, true);
  ASSERT_EQ(points.count, 20u);
  EXPECT_NEAR(points[18].x, 10.0f, 1e-4f);  // where the line leaves a
  EXPECT_NEAR(points[19].x, 20.0f, 1e-4f);  // and where the reverse line leaves b
  points.Free();

  _array<_vec3> lines;
  // One connection gives eight points. lines[1] stops 90 percent of the way from a's centre to
  // b's: 5 + 0.9 × 20 = 23.
  room_graph.CollectConnectionArrows(lines);
  ASSERT_EQ(lines.count, 8u);
  EXPECT_NEAR(lines[1].x, 5.0f + 0.9f * 20.0f, 1e-4f);
  EXPECT_NEAR(lines[3].z, -0.05f, 1e-6f);
  EXPECT_NEAR(lines[5].z, 0.05f, 1e-6f);
  EXPECT_EQ(lines[2].x, 25.0f);
  lines.Clear();
  _array<uint32_t> ids;
  // One segment per connection, with the connection's id stored once for each of its two points.
  room_graph.CollectConnectionLines(lines, ids);
  ASSERT_EQ(lines.count, 2u);
  ASSERT_EQ(ids.count, 2u);
  EXPECT_EQ(ids[0], ab->id);
  EXPECT_EQ(ids[1], ab->id);
  lines.Free();
  ids.Free();
}

}  // namespace
