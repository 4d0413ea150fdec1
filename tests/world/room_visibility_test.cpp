#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/mirror.h"
#include "support/harness.h"
#include "world/room_test_support.h"

namespace {

using room_test::Aim;
using room_test::Box;
using room_test::RoomFixture;
using room_test::RoomNames;
using room_test::SetPortal;
using room_test::Square;
using tamber_test::LogCapture;
using Names = std::vector<std::string>;

_vec3 Xyz(const _vec4& p) { return {p.x, p.y, p.z}; }

TEST(Portal, ClipCutsByEveryPlaneAndTheFrustumHoldsWhatLiesBehindThePortal) {
  _portal portal;
  for (const _vec3& p : Square(0, 5.0f, -1.0f, 1.0f, -1.0f, 1.0f)) portal.polygon.Append({p.x, p.y, p.z, 0.0f});
  ComputeTrianglePlane(portal.plane, Xyz(portal.polygon[0]), Xyz(portal.polygon[1]), Xyz(portal.polygon[2]));

  portal.Clip(nullptr, 0);
  EXPECT_EQ(portal.clipped.count, 0u);
  // Inside is the negative side: y <= 0.5 keeps three quarters of the square.
  const _plane cut = {0.0f, 1.0f, 0.0f, -0.5f};
  portal.Clip(&cut, 1);
  ASSERT_EQ(portal.clipped.count, 4u);
  for (const _vec4& p : portal.clipped) EXPECT_LE(p.y, 0.5f + 1e-6f);
  const _plane away = {0.0f, 1.0f, 0.0f, 2.0f};  // y <= -2: nothing is left
  portal.Clip(&away, 1);
  EXPECT_EQ(portal.clipped.count, 0u);

  // From either side of the portal, behind it is inside and beside it outside.
  const _plane all = {0.0f, 0.0f, 0.0f, -1.0f};  // holds everything
  for (float eye_x : {0.0f, 10.0f}) {
    _array<_plane> frustum;
    const _vec3 eye = {eye_x, 0.0f, 0.0f};
    portal.BuildFrustum(frustum, eye, &all, 1);
    ASSERT_EQ(frustum.count, 5u) << eye_x;
    const float beyond = eye_x < 5.0f ? 8.0f : 2.0f;
    EXPECT_TRUE(PointInPlanes(frustum.data, frustum.count, _vec3{beyond, 0.2f, -0.3f}, 0.0f)) << eye_x;
    EXPECT_FALSE(PointInPlanes(frustum.data, frustum.count, _vec3{beyond, 3.0f, 0.0f}, 0.0f)) << eye_x;
    EXPECT_FALSE(PointInPlanes(frustum.data, frustum.count, _vec3{(eye_x + 5.0f) * 0.5f, 0.0f, 0.0f}, 0.0f)) << eye_x;
    frustum.Free();
  }
  _array<_plane> none;
  portal.BuildFrustum(none, {0, 0, 0}, &away, 1);
  EXPECT_EQ(none.count, 0u);
  none.Free();
}

// Three rooms in a row along x: a [0, 10], b [10, 20], c [20, 30], each 10 wide in y and z,
// joined a-b and b-c with portals on their shared faces.
class Visibility : public RoomFixture {
protected:
  void SetUp() override {
    RoomFixture::SetUp();
    a = Box("rv_a", {0, -5, -5}, {10, 5, 5});
    b = Box("rv_b", {10, -5, -5}, {20, 5, 5});
    c = Box("rv_c", {20, -5, -5}, {30, 5, 5});
    ab = room_graph.CreateRoomConnection(a, b);
    bc = room_graph.CreateRoomConnection(b, c);
    ab->CreatePortal();
    bc->CreatePortal();
  }
  _room_graph_node *a, *b, *c;
  _room_graph_edge *ab, *bc;
};

TEST_F(Visibility, ThePortalChainShowsTheRoomsTheEyeSeesThrough) {
  Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  EXPECT_EQ(room_graph.camera_room, a);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a", "rv_b", "rv_c"}));
  ASSERT_EQ(list.portals.count, 2u);
  EXPECT_EQ(list.portals[0], &ab->portal);
  EXPECT_EQ(list.portals[1], &bc->portal);
  EXPECT_GE(ab->portal.clipped.count, 3u);
  EXPECT_EQ(list.sky_id, -1);

  // Looking away, nothing behind the portal is seen.
  Aim(camera, {2, 0, 0}, {-1, 0, 0});
  See(camera);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a"}));
  EXPECT_EQ(list.portals.count, 0u);

  // From b both neighbours are seen, each through its own portal.
  Aim(camera, {15, 0, 0}, {1, 0, 0}, 179.0f);
  See(camera);
  EXPECT_EQ(room_graph.camera_room, b);
  EXPECT_EQ(RoomNames(list), (Names{"rv_b", "rv_c"}));
}

TEST_F(Visibility, APortalOutsideTheFrustumHidesWhatIsBehindItUnlessEveryConnectionIsOpen) {
  // The portal moves to a corner the narrow view does not reach; b itself is in view.
  SetPortal(ab, Square(0, 10.0f, 4.5f, 5.0f, 4.5f, 5.0f));
  Aim(camera, {2, 0, 0}, {1, 0, 0}, 40.0f);
  See(camera);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a"}));
  EXPECT_EQ(ab->portal.clipped.count, 0u);

  global_parameters.u[4] = 1;  // the lightmap bake passes every connection
  See(camera);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a", "rv_b", "rv_c"}));
  EXPECT_EQ(list.portals.count, 0u);
}

TEST_F(Visibility, APortalSeenFromTheFarSideIsNotCrossed) {
  // a's position on b's side of the portal plane, while the eye stays in a.
  a->global.m[12] = 15.0f;
  Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  EXPECT_EQ(room_graph.camera_room, a);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a"}));
}

TEST_F(Visibility, AnOpenConnectionPassesTheFrustumUnchanged) {
  ab->ClearPortal();
  Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a", "rv_b", "rv_c"}));
  ASSERT_EQ(list.portals.count, 1u);
  EXPECT_EQ(list.portals[0], &bc->portal);
  // The open connection is crossed once: b does not lead back into a.
  EXPECT_EQ(ab->visit_stamp, room_graph.stamp - 1);
}

TEST_F(Visibility, ARoomReachedAlongTwoPathsIsCollectedOnce) {
  // d lies behind both b and c of a second layout: a2 -> b2 -> d and a2 -> c2 -> d.
  _room_graph_node* a2 = Box("rv_a2", {0, 20, -5}, {10, 40, 5});
  _room_graph_node* b2 = Box("rv_b2", {10, 30, -5}, {20, 40, 5});
  _room_graph_node* c2 = Box("rv_c2", {10, 20, -5}, {20, 30, 5});
  _room_graph_node* d = Box("rv_d", {20, 20, -5}, {30, 40, 5});
  auto portal = [](_room_graph_node* x, _room_graph_node* y, float at, float y0, float y1) {
    SetPortal(room_graph.CreateRoomConnection(x, y), Square(0, at, y0, y1, -5.0f, 5.0f));
  };
  portal(a2, b2, 10.0f, 30.0f, 40.0f);
  portal(a2, c2, 10.0f, 20.0f, 30.0f);
  portal(b2, d, 20.0f, 30.0f, 40.0f);
  portal(c2, d, 20.0f, 20.0f, 30.0f);
  _light2* lamp = AddLightNode(d, "lamp");
  ASSERT_NE(lamp, nullptr);

  Aim(camera, {2, 30, 0}, {1, 0, 0}, 120.0f);
  See(camera);
  EXPECT_EQ(room_graph.camera_room, a2);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a2", "rv_b2", "rv_c2", "rv_d"}));
  EXPECT_EQ(room_test::Items(list.lights), (std::vector<_light2*>{lamp}));
  EXPECT_EQ(list.portals.count, 4u);
}

TEST_F(Visibility, WithTheEyeInNoRoomEveryRoomInTheFrustumIsTaken) {
  Aim(camera, {-10, 0, 0}, {1, 0, 0});
  See(camera);
  EXPECT_EQ(room_graph.camera_room, nullptr);
  EXPECT_EQ(RoomNames(list), (Names{"rv_a", "rv_b", "rv_c"}));
  // Each portal once, clipped by the six planes.
  ASSERT_EQ(list.portals.count, 2u);
  EXPECT_GE(ab->portal.clipped.count, 3u);
  EXPECT_GE(bc->portal.clipped.count, 3u);

  Aim(camera, {-10, 0, 0}, {-1, 0, 0});
  See(camera);
  EXPECT_EQ(list.rooms.count, 0u);

  // An empty world says so once, not every frame.
  room_graph.DeleteAllRooms();
  LogCapture log;
  See(camera);
  See(camera);
  EXPECT_EQ(log.All(), "!error: no rooms nor bsp.\n");
  // After a room came and went it is told once more.
  Box("rv_again", {0, 0, 0}, {1, 1, 1});
  room_graph.DeleteAllRooms();
  See(camera);
  EXPECT_EQ(log.Count("no rooms nor bsp"), 2u);
}

TEST_F(Visibility, SkyMeshesMirrorsAndLightsOfVisibleRooms) {
  auto square = std::make_unique<_mesh_descriptor>("rv_square", GetDefaultMaterial());
  square->vertices.Resize(4);
  const float yz[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    square->vertices[i].position[0] = 3.0f;  // x = 8 in the world, inside a
    square->vertices[i].position[1] = yz[i][0];
    square->vertices[i].position[2] = yz[i][1];
  }
  _mesh* floor = AddMeshNode(a, "floor", square.get(), nullptr);
  _mesh* glass = AddMeshNode(a, "glass", square.get(), nullptr);
  ASSERT_TRUE(glass->EnableMirror());
  glass->mirror->parameters[0] = 0.5f;
  _light2* lamp_a = AddLightNode(a, "lamp");
  _light2* lamp_c = AddLightNode(c, "lamp");
  RefreshNodeOwner(a);  // the mirror takes its plane from the room update
  ASSERT_TRUE(glass->mirror->has_plane);
  b->sky_id = 3;
  c->sky_id = 5;

  Aim(main_camera, {2, 0, 0}, {1, 0, 0});
  UpdateRoomVisibility(list, main_camera);
  EXPECT_EQ(list.sky_id, 3);  // the first collected room with a sky
  EXPECT_EQ(room_test::Items(list.meshes), (std::vector<_mesh*>{glass, floor}));
  EXPECT_EQ(room_test::Items(list.mirrors), (std::vector<_mirror*>{glass->mirror}));
  EXPECT_EQ(room_test::Items(list.lights), (std::vector<_light2*>{lamp_a, lamp_c}));
  // The mirror's view from the main eye: the mirror plane hides everything behind it.
  EXPECT_EQ(RoomNames(*glass->mirror->render_list), (Names{"rv_a"}));

  global_parameters.u[16] = 1;
  glass->mirror->render_list->Clear();
  UpdateRoomVisibility(list, main_camera);
  EXPECT_EQ(list.mirrors.count, 0u);
  EXPECT_EQ(glass->mirror->render_list->rooms.count, 0u);

  room_graph.DeleteAllRooms();  // before the descriptor goes
}

TEST_F(Visibility, ALongCycleOfRoomsStopsAtTheDepthBoundAndSaysSoOnce) {
  // A corridor of 70 rooms seen from its first room down its length, its last room joined back
  // to the first: the walk would go 70 portals deep.
  room_graph.DeleteAllRooms();
  constexpr int kRooms = 70;
  std::vector<_room_graph_node*> rooms;
  for (int k = 0; k < kRooms; ++k) {
    const std::string name = "rv_corridor_" + std::to_string(k);
    rooms.push_back(Box(name.c_str(), {float(k), -5, -5}, {float(k + 1), 5, 5}));
    if (k > 0) room_graph.CreateRoomConnection(rooms[k - 1], rooms[k])->CreatePortal();
  }
  room_graph.CreateRoomConnection(rooms[kRooms - 1], rooms[0]);

  Aim(camera, {0.5f, 0, 0}, {1, 0, 0});
  LogCapture log;
  See(camera);
  See(camera);
  // The first 64 rooms of the corridor, and the last one through its open connection to the
  // first; the rooms between are cut off.
  std::vector<_room_graph_node*> expected(rooms.begin(), rooms.begin() + kMaxPortalDepth);
  expected.insert(expected.begin() + 2, rooms[kRooms - 1]);
  EXPECT_EQ(room_test::Items(list.rooms), expected);
  EXPECT_EQ(log.All(), "!warning: portal traversal from room rv_corridor_0 stopped after 64 steps.\n");
}

TEST_F(Visibility, AGridSeenAlongItsDiagonalStopsAtTheFrustumBound) {
  // Every room of a 20 x 20 grid is reached along many portal paths; their frusta add up.
  room_graph.DeleteAllRooms();
  constexpr int kSide = 20;
  _room_graph_node* cells[kSide][kSide];
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const std::string name = "rv_cell_" + std::to_string(i) + "_" + std::to_string(j);
      cells[i][j] = Box(name.c_str(), {i * 10.0f, j * 10.0f, -2}, {i * 10.0f + 10, j * 10.0f + 10, 2});
      if (i) room_graph.CreateRoomConnection(cells[i - 1][j], cells[i][j])->CreatePortal();
      if (j) room_graph.CreateRoomConnection(cells[i][j - 1], cells[i][j])->CreatePortal();
    }
  Aim(camera, {1, 1, 0}, {1, 1, 0});
  LogCapture log;
  See(camera);
  See(camera);
  EXPECT_GT(list.rooms.count, 100u);
  EXPECT_EQ(log.All(), "!warning: portal traversal from room rv_cell_0_0 stopped at 4096 frusta.\n");
}

TEST_F(Visibility, AMovingActorLightLinksIntoTheRoomsItTouchesAndIsListedOnce) {
  _root_node2 walker(CT_ACTOR, "rv_walker");
  _light2* torch = AddLightNode(&walker, "torch");
  ASSERT_NE(torch, nullptr);
  ASSERT_NE(torch->influence, nullptr);
  EXPECT_EQ(torch->influence->kind, INFLUENCE_LIGHT);
  EXPECT_EQ(torch->influence->owner, torch);
  torch->floats[4] = 1.0f;

  auto rooms_of = [&]() {
    Names names;
    for (const _influence_link* link : torch->influence->room_links) names.push_back(link->room->name.text);
    return names;
  };
  auto move = [&](_vec3 p) {
    walker.SetPlacement(&p, nullptr);
    UpdateLightInfluences(&walker);
  };
  move({5, 0, 0});
  EXPECT_EQ(rooms_of(), (Names{"rv_a"}));
  move({9.5f, 0, 0});
  EXPECT_EQ(rooms_of(), (Names{"rv_a", "rv_b"}));
  EXPECT_EQ(a->influences.Count(), 1u);
  EXPECT_EQ(b->influences.Count(), 1u);
  EXPECT_NEAR(torch->influence->centre.x, 9.5f, 1e-6f);

  Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  // In two visible rooms, listed once.
  EXPECT_EQ(room_test::Items(list.actor_lights), (std::vector<_light2*>{torch}));

  move({15, 0, 0});
  EXPECT_EQ(rooms_of(), (Names{"rv_b"}));
  EXPECT_EQ(a->influences.Count(), 0u);
  // The radius follows float 4 at the next update.
  torch->floats[4] = 6.0f;
  UpdateLightInfluences(&walker);
  EXPECT_EQ(rooms_of(), (Names{"rv_a", "rv_b", "rv_c"}));

  // Behind the camera the light is not listed.
  torch->floats[4] = 0.5f;
  move({1, 0, 0});
  Aim(camera, {2, 0, 0}, {1, 0, 0});
  See(camera);
  EXPECT_EQ(list.actor_lights.count, 0u);

  // A deleted light leaves its rooms.
  move({9.5f, 0, 0});
  delete torch;
  EXPECT_EQ(a->influences.Count(), 0u);
  EXPECT_EQ(b->influences.Count(), 0u);
}

TEST_F(Visibility, NearObjectGatheringListsOverlappingActorsAndShapesOnce) {
  _root_node2 one(CT_ACTOR, "rv_one"), two(CT_ACTOR, "rv_two"), far(CT_ACTOR, "rv_far");
  _influence i1(&one, INFLUENCE_ACTOR), i2(&two, INFLUENCE_ACTOR), i3(&far, INFLUENCE_ACTOR);
  _influence glow(&far, INFLUENCE_LIGHT);
  auto place = [](_influence& i, _vec3 p, float r) {
    i.centre = {p.x, p.y, p.z, 1.0f};
    i.radius = r;
    room_graph.LinkInfluence(&i);
  };
  place(i1, {9.5f, 0, 0}, 1.0f);  // in a and b
  place(i2, {11, 0, 0}, 1.0f);    // in b, touching i1
  place(i3, {5, 0, 0}, 0.5f);     // in a, far from i1
  place(glow, {9.5f, 0, 0}, 1.0f);
  _node2* wall = a->AddNode("wall");
  _node2* pillar = b->AddNode("pillar");
  a->shape_lists[0].Append(wall);
  b->shape_lists[0].Append(pillar);

  _array<_class*> actors;
  _array<_node2*> shapes;
  const uint32_t before = room_graph.stamp;
  room_graph.CollectLinkedObjects(actors, shapes, &i1);
  EXPECT_EQ(room_graph.stamp, before + 1);
  EXPECT_EQ(room_test::Items(actors), (std::vector<_class*>{&one, &two}));
  EXPECT_EQ(room_test::Items(shapes), (std::vector<_node2*>{wall, pillar}));

  // A second gathering finds them again.
  actors.Clear();
  shapes.Clear();
  room_graph.CollectLinkedObjects(actors, shapes, &i1);
  EXPECT_EQ(actors.count, 2u);
  EXPECT_EQ(shapes.count, 2u);
  actors.Free();
  shapes.Free();
  a->shape_lists[0].Remove(wall);
  b->shape_lists[0].Remove(pillar);
}

// Through many moves, deletions and compactions of the rooms' link arrays, every gathering
// lists the overlapping actors in the order of the rooms' influence lists.
TEST_F(Visibility, NearObjectGatheringKeepsTheListOrderThroughManyMoves) {
  constexpr int kCount = 80;
  std::vector<std::unique_ptr<_root_node2>> owners;
  std::vector<std::unique_ptr<_influence>> influences;
  for (int i = 0; i < kCount; ++i) {
    owners.push_back(std::make_unique<_root_node2>(CT_ACTOR, ("rv_crowd" + std::to_string(i)).c_str()));
    influences.push_back(std::make_unique<_influence>(owners.back().get(), i % 7 ? INFLUENCE_ACTOR : INFLUENCE_LIGHT));
  }
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto place = [&](_influence& i) {
    i.centre = {0.5f + float(next(2900)) / 100.0f, float(next(800)) / 100.0f - 4.0f, 0.0f, 1.0f};
    i.radius = 0.25f + float(next(300)) / 100.0f;
    room_graph.LinkInfluence(&i);
  };
  for (auto& i : influences) place(*i);
  for (int round = 0; round < 300; ++round) {
    _influence& moved = *influences[next(kCount)];
    if (next(10) == 0)
      room_graph.UnlinkInfluence(&moved);
    else
      place(moved);
    if (round % 10) continue;
    for (_room_graph_node* room : {a, b, c}) {
      std::vector<_influence_link*> listed, slotted;
      for (_influence_link* l = room->influences.First(); l; l = room->influences.Next(l)) listed.push_back(l);
      for (const _influence_slot& entry : room->influence_slots) {
        if (!entry.link) continue;
        slotted.push_back(entry.link);
        EXPECT_EQ(entry.influence, entry.link->influence);
      }
      ASSERT_EQ(slotted, listed) << room->name.text;
    }
    _influence& asking = *influences[next(kCount)];
    std::vector<_class*> expected;
    std::set<_influence*> seen;
    for (_influence_link* own : asking.room_links)
      for (_influence_link* l = own->room->influences.First(); l; l = own->room->influences.Next(l)) {
        _influence* other = l->influence;
        if (!seen.insert(other).second || other->kind != INFLUENCE_ACTOR) continue;
        float distance;
        DistanceVec3(distance, asking.Centre(), other->Centre());
        if (distance < asking.radius + other->radius) expected.push_back(other->owner);
      }
    _array<_class*> actors;
    _array<_node2*> shapes;
    room_graph.CollectLinkedObjects(actors, shapes, &asking);
    EXPECT_EQ(room_test::Items(actors), expected) << "round " << round;
    actors.Free();
    shapes.Free();
  }
}

// The overlap test without the square root agrees with the distance at the edge of the sum.
TEST(Influence, OverlapAgreesWithTheDistanceAtTheEdge) {
  _root_node2 owner(CT_ACTOR, "rv_edge");
  _influence a(&owner, INFLUENCE_ACTOR), b(&owner, INFLUENCE_ACTOR);
  uint32_t seed = 7;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  const float radii[][2] = {{1, 1}, {0.5f, 0.25f}, {0, 0}, {-1, 0.5f}, {1e-20f, 0}, {3e18f, 1}, {NAN, 1}};
  for (const auto& r : radii) {
    a.radius = r[0];
    b.radius = r[1];
    const float sum = r[0] + r[1];
    for (int k = 0; k < 2000; ++k) {
      a.centre = {next() * 10 - 5, next() * 10 - 5, next() * 10 - 5, 1};
      // A direction scaled to a length within a few float steps of the sum.
      _vec3 d = {next() - 0.5f, next() - 0.5f, next() - 0.5f};
      NormalizeVec3(d);
      const float length = std::isfinite(sum) ? std::nextafter(sum, k % 2 ? 1e30f : -1e30f) * (1.0f + (next() - 0.5f) * 4e-7f)
                                              : 1.0f;
      b.centre = {a.centre.x + d.x * length, a.centre.y + d.y * length, a.centre.z + d.z * length, 1};
      float distance;
      DistanceVec3(distance, a.Centre(), b.Centre());
      ASSERT_EQ(InfluencesOverlap(a, b), distance < sum) << r[0] << " " << r[1] << " " << k;
    }
  }
}

TEST_F(Visibility, OverlappingRoomsTakeTheLastAndWarnOnStandardOutput) {
  _room_graph_node* over = Box("rv_over", {8, -1, -1}, {12, 1, 1});
  testing::internal::CaptureStdout();
  EXPECT_EQ(room_graph.RoomAt({9, 0, 0}), over);
  EXPECT_EQ(room_graph.RoomAt({9, 0, 0}), over);
  EXPECT_EQ(room_graph.RoomAt({50, 0, 0}), nullptr);
  EXPECT_EQ(room_graph.RoomNear({10, 0, 0}, 6.0f), over);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "!warning: overlapping rooms: rv_over\n!warning: overlapping rooms: rv_over\n"
            "!warning: overlapping rooms: rv_b\n!warning: overlapping rooms: rv_over\n");

  // Every frame finds the eye in both; the warning comes once.
  Aim(camera, {9, 0, 0}, {1, 0, 0});
  testing::internal::CaptureStdout();
  See(camera);
  See(camera);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!warning: overlapping rooms: rv_over\n");
  EXPECT_EQ(room_graph.camera_room, over);
}

TEST_F(Visibility, SearchesSpreadOverConnectionsBreadthFirst) {
  _room_graph_node* side = Box("rv_side", {0, 5, -5}, {10, 15, 5});
  room_graph.CreateRoomConnection(a, side);
  _node2* near_target = b->AddNode("target_b");
  _node2* far_target = c->AddNode("target_c");
  a->AddNode("target_a");
  EXPECT_EQ(room_graph.SearchNearestNode(a, {1, 0, 0}, "target"), near_target);
  // Never the start room's own nodes, also when a neighbour leads back to it.
  EXPECT_EQ(room_graph.SearchNearestNode(a, {0, 1, 0}, "target"), nullptr);
  EXPECT_EQ(room_graph.SearchNearestNode(a, {-1, 0, 0}, "target"), nullptr);
  EXPECT_EQ(room_graph.SearchNearestNode(b, {1, 0, 0}, "target_c"), far_target);
  const uint32_t before = room_graph.stamp;
  room_graph.SearchNearestNode(a, {1, 0, 0}, "nothing");
  EXPECT_EQ(room_graph.stamp, before + 1);

  _root_node2 guard(CT_ACTOR, "rv_guard"), thief(CT_ACTOR, "rv_thief");
  _influence gi(&guard, INFLUENCE_ACTOR), ti(&thief, INFLUENCE_ACTOR);
  gi.centre = {5, 0, 0, 1};
  ti.centre = {25, 0, 0, 1};
  gi.radius = ti.radius = 0.5f;
  room_graph.LinkInfluence(&gi);
  room_graph.LinkInfluence(&ti);
  // Without a direction the start room comes first, then everything around it.
  EXPECT_EQ(room_graph.SearchNearestActor(a, nullptr, "rv_"), &guard);
  EXPECT_EQ(room_graph.SearchNearestActor(a, nullptr, "thief"), &thief);
  const _vec3 ahead = {1, 0, 0};
  EXPECT_EQ(room_graph.SearchNearestActor(b, &ahead, "rv_"), &thief);
  const _vec3 up = {0, 0, 1};
  EXPECT_EQ(room_graph.SearchNearestActor(b, &up, "nobody"), nullptr);
}

}  // namespace
