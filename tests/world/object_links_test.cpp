// Objects meeting objects: room links, room lookups and near-object gatherings found through
// the grids give what the plain rule over every room and every list gives, in the same order,
// with work that follows what the object touches; a sphere over many BSP clusters is linked
// once, by a node, and still seen and gathered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/stream.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/render_list.h"
#include "scene/shape.h"
#include "scene/sky.h"
#include "support/bsp_writer.h"
#include "world/bsp_level.h"
#include "world/bsp_load.h"
#include "world/room_test_support.h"

namespace {

using room_test::Box;
using room_test::RoomFixture;
using tamber_test::BspDescription;

struct Owned {
  std::unique_ptr<_root_node2> owner;
  std::unique_ptr<_influence> influence;
};

Owned MakeInfluence(const std::string& name, uint32_t kind = INFLUENCE_ACTOR) {
  Owned o;
  o.owner = std::make_unique<_root_node2>(CT_ACTOR, name.c_str());
  o.influence = std::make_unique<_influence>(o.owner.get(), kind);
  return o;
}

void Place(_influence& i, _vec3 p, float r) {
  i.centre = {p.x, p.y, p.z, 1.0f};
  i.radius = r;
  room_graph.LinkInfluence(&i);
}

// A room whose hull is the convex hull of the given points (marker nodes).
_room_graph_node* PointRoom(const char* name, const std::vector<_vec3>& points) {
  _room_graph_node* room = room_graph.CreateRoom(name, 0, 0, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    _node2* corner = room->AddNode(("p" + std::to_string(i)).c_str());
    corner->SetLocalTransform(&points[i], nullptr);
  }
  room->UpdateBounds();
  return room;
}

// The plain rules: every room in list order, every list walked.
std::vector<_room_graph_node*> PlainLinks(const _influence& i) {
  std::vector<_room_graph_node*> out;
  for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
    if (r->hull.planes.Contains(i.Centre(), i.radius)) out.push_back(r);
  return out;
}

std::vector<_room_graph_node*> Links(const _influence& i) {
  std::vector<_room_graph_node*> out;
  for (const _influence_link* l : i.room_links) out.push_back(l->room);
  return out;
}

std::vector<_class*> PlainGathering(const _influence& asking) {
  std::vector<_class*> out;
  std::set<const _influence*> seen;
  for (const _influence_link* own : asking.room_links)
    for (_influence_link* l = own->room->influences.First(); l; l = own->room->influences.Next(l)) {
      const _influence* other = l->influence;
      if (!seen.insert(other).second || other->kind != INFLUENCE_ACTOR) continue;
      float d;
      DistanceVec3(d, asking.Centre(), other->Centre());
      if (d < asking.radius + other->radius) out.push_back(other->owner);
    }
  return out;
}

_room_graph_node* PlainRoomAt(const _vec3& p) {
  _room_graph_node* found = nullptr;
  for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
    if (r->hull.planes.Contains(p, 0.0f)) found = r;
  return found;
}

std::vector<_class*> Gather(_influence& asking) {
  _array<_class*> actors;
  _array<_node2*> shapes;
  room_graph.CollectLinkedObjects(actors, shapes, &asking);
  std::vector<_class*> out(actors.begin(), actors.end());
  actors.Free();
  shapes.Free();
  return out;
}

class ObjectLinks : public RoomFixture {};

// Boxes side by side and overlapping (an actor in two rooms), a turned box, a tetrahedron and a
// thin wedge whose sharp edge reaches far when its planes move out: links, the room at a point
// and gatherings agree with the plain rules through many moves, radii from negative to large.
TEST_F(ObjectLinks, LinksLookupsAndGatheringsAgreeWithThePlainRules) {
  Box("ol_a", {0, -5, -5}, {10, 5, 5});
  Box("ol_b", {8, -5, -5}, {20, 5, 5});  // overlaps a between x = 8 and 10
  Box("ol_c", {20, -5, -5}, {30, 5, 5});
  const float c45 = 0.70710678f;
  std::vector<_vec3> turned;
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? 4.0f : -4.0f, y = (i & 2) ? 4.0f : -4.0f, z = (i & 4) ? 5.0f : -5.0f;
    turned.push_back({15 + c45 * (x - y), 10 + c45 * (x + y), z});
  }
  PointRoom("ol_turned", turned);
  PointRoom("ol_tetra", {{0, 10, -5}, {8, 10, -5}, {4, 18, -5}, {4, 13, 5}});
  // Wedge: a long prism whose cross-section has a 6 degree edge at x = 40.
  PointRoom("ol_wedge", {{30, -1, -5}, {30, 1, -5}, {40, 0, -5}, {30, -1, 5}, {30, 1, 5}, {40, 0, 5}});
  for (_room_graph_node* r = room_graph.rooms.First(); r; r = room_graph.rooms.Next(r))
    ASSERT_GT(r->hull.planes.count, 0u) << r->name.text;

  std::vector<Owned> crowd;
  for (int i = 0; i < 60; ++i) crowd.push_back(MakeInfluence("ol_crowd" + std::to_string(i), i % 9 ? INFLUENCE_ACTOR : INFLUENCE_LIGHT));
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const float radii[] = {-0.5f, 0.0f, 0.3f, 1.0f, 2.5f, 7.0f, 40.0f};
  auto place = [&](_influence& i) {
    const _vec3 p = {-5.0f + float(next(5000)) / 100.0f, -8.0f + float(next(3000)) / 100.0f,
                     -7.0f + float(next(1400)) / 100.0f};
    Place(i, p, radii[next(7)]);
  };
  for (Owned& o : crowd) place(*o.influence);
  for (int round = 0; round < 200; ++round) {
    _influence& moved = *crowd[next(60)].influence;
    if (next(12) == 0) {
      room_graph.UnlinkInfluence(&moved);
      EXPECT_EQ(moved.room_links.count, 0u);
    } else {
      place(moved);
      ASSERT_EQ(Links(moved), PlainLinks(moved)) << "round " << round;
    }
    _influence& asking = *crowd[next(60)].influence;
    EXPECT_EQ(Gather(asking), PlainGathering(asking)) << "round " << round;
    const _vec3 point = {-5.0f + float(next(5000)) / 100.0f, -8.0f + float(next(3000)) / 100.0f, float(next(1000)) / 100.0f - 5.0f};
    EXPECT_EQ(room_graph.RoomAt(point), PlainRoomAt(point)) << "round " << round;
  }
  // Right at the wedge's sharp edge, moved out: linked as the planes say.
  Owned edge = MakeInfluence("ol_edge");
  for (float x : {40.5f, 41.0f, 45.0f, 49.0f, 60.0f}) {
    Place(*edge.influence, {x, 0, 0}, 1.0f);
    EXPECT_EQ(Links(*edge.influence), PlainLinks(*edge.influence)) << x;
  }
}

// An asking actor among its neighbours looks at the same candidates however many actors stand
// elsewhere in its room; links and lookups test the same rooms however many rooms lie away.
TEST_F(ObjectLinks, WorkFollowsWhatTheObjectTouchesNotThePopulation) {
  Box("ol_hall", {-200, -200, -10}, {200, 200, 10});
  std::vector<Owned> near, far;
  for (int i = 0; i < 8; ++i) {
    near.push_back(MakeInfluence("ol_near" + std::to_string(i)));
    Place(*near.back().influence, {float(i % 3) * 1.5f, float(i / 3) * 1.5f, 0}, 1.0f);
  }
  Owned asking = MakeInfluence("ol_asking");
  Place(*asking.influence, {1, 1, 0}, 1.0f);
  auto candidates = [&] {
    const uint64_t before = object_link_work.gather_candidates;
    const std::vector<_class*> found = Gather(*asking.influence);
    EXPECT_EQ(found, PlainGathering(*asking.influence));
    return object_link_work.gather_candidates - before;
  };
  const uint64_t alone = candidates();
  for (int i = 0; i < 2000; ++i) {
    far.push_back(MakeInfluence("ol_far" + std::to_string(i)));
    Place(*far.back().influence, {-190.0f + float(i % 50) * 3.0f, 20.0f + float(i / 50) * 3.0f, 0}, 1.0f);
  }
  EXPECT_EQ(candidates(), alone);
  EXPECT_LE(alone, 12u);

  // 400 more rooms far away: a link and a lookup test only the rooms at hand.
  for (int i = 0; i < 400; ++i) {
    const float x = 300.0f + float(i % 20) * 12.0f, y = float(i / 20) * 12.0f;
    Box(("ol_far_room" + std::to_string(i)).c_str(), {x, y, -5}, {x + 10, y + 10, 5});
  }
  uint64_t before = object_link_work.room_link_tests;
  Place(*asking.influence, {1, 1, 0}, 1.0f);
  EXPECT_LE(object_link_work.room_link_tests - before, 2u);
  EXPECT_EQ(Links(*asking.influence), PlainLinks(*asking.influence));
  before = object_link_work.room_lookup_tests;
  EXPECT_EQ(room_graph.RoomAt({1, 1, 0}), room_graph.rooms.First());
  EXPECT_LE(object_link_work.room_lookup_tests - before, 2u);
  before = object_link_work.shape_room_tests;
  Gather(*asking.influence);
  EXPECT_LE(object_link_work.shape_room_tests - before, 2u);
}

// A search by name in a crowded room looks at the few actors that bear the name, not at the
// crowd, and still finds the room's first match in its list order; a match that comes, goes or
// takes the name is seen at once.
TEST_F(ObjectLinks, SearchesByNameLookAtTheMatchesNotTheCrowd) {
  _room_graph_node* hall = Box("ol_hall", {0, -50, -5}, {100, 50, 5});
  _room_graph_node* side = Box("ol_side", {100, -5, -5}, {110, 5, 5});
  room_graph.CreateRoomConnection(hall, side);
  std::vector<Owned> crowd;
  for (int i = 0; i < 1000; ++i) {
    crowd.push_back(MakeInfluence("ol_crowd" + std::to_string(i)));
    Place(*crowd.back().influence, {1.0f + float(i % 40) * 2.0f, -40.0f + float(i / 40) * 3.0f, 0}, 0.5f);
  }
  Owned station = MakeInfluence("ol_health_side");
  Place(*station.influence, {105, 0, 0}, 0.5f);
  EXPECT_EQ(room_graph.SearchNearestActor(hall, nullptr, "health"), station.owner.get());
  Owned b = MakeInfluence("ol_health_b"), c = MakeInfluence("ol_health_c");
  Place(*b.influence, {50, 45, 0}, 0.5f);
  Place(*c.influence, {60, 45, 0}, 0.5f);
  auto search = [&](uint64_t& steps) {
    const uint64_t before = object_link_work.name_search_steps;
    _class* found = room_graph.SearchNearestActor(hall, nullptr, "health");
    steps = object_link_work.name_search_steps - before;
    return found;
  };
  uint64_t steps = 0;
  EXPECT_EQ(search(steps), b.owner.get());
  // The hall's list order: b was linked first until it moves.
  Place(*b.influence, {51, 45, 0}, 0.5f);
  EXPECT_EQ(search(steps), c.owner.get());
  EXPECT_LE(steps, 4u);
  for (int i = 0; i < 50; ++i) search(steps);
  EXPECT_LE(steps, 4u);
  // A crowd member linked before both takes the name.
  ASSERT_TRUE(crowd[7].owner->Rename("ol_health_7"));
  EXPECT_EQ(search(steps), crowd[7].owner.get());
  crowd[7].influence.reset();
  crowd[7].owner.reset();
  EXPECT_EQ(search(steps), c.owner.get());
  // Every actor matches: the room's own list is walked, and its first link is the answer.
  EXPECT_EQ(room_graph.SearchNearestActor(hall, nullptr, "ol_"), crowd[0].owner.get());
}

// The shapes of a room the sphere reaches outside its hull come after those of its rooms, in
// list order, and only for rooms whose shape box the sphere touches.
TEST_F(ObjectLinks, ShapesOfRoomsTouchedOutsideTheirHullsComeInListOrder) {
  _room_graph_node* upper = Box("ol_upper", {0, 0, 0}, {10, 10, 10});
  _room_graph_node* floor1 = room_graph.CreateRoom("ol_floor1", 0, 0, 0);
  _room_graph_node* floor2 = room_graph.CreateRoom("ol_floor2", 0, 0, 0);
  _room_graph_node* far_floor = room_graph.CreateRoom("ol_far_floor", 0, 0, 0);
  std::vector<_node2*> slabs;
  for (_room_graph_node* room : {floor2, floor1, far_floor}) {
    _shape2* slab = AddShapeNode(room, "slab", false, nullptr, true, SHAPE_BOX);
    ASSERT_NE(slab, nullptr);
    slab->SetSize(20.0f, 20.0f, 0.5f);
    const _vec3 p = {room == far_floor ? 500.0f : 5.0f, 5.0f, -0.5f};
    slab->SetLocalTransform(&p, nullptr);
    room->UpdateBounds();
    slabs.push_back(slab);
  }
  Owned walker = MakeInfluence("ol_walker");
  Place(*walker.influence, {5, 5, 0.5f}, 1.0f);
  ASSERT_EQ(Links(*walker.influence), std::vector<_room_graph_node*>{upper});
  _array<_class*> actors;
  _array<_node2*> shapes;
  room_graph.CollectLinkedObjects(actors, shapes, walker.influence.get());
  // floor1 comes before floor2 in the graph's list.
  EXPECT_EQ(std::vector<_node2*>(shapes.begin(), shapes.end()), (std::vector<_node2*>{slabs[1], slabs[0]}));
  actors.Free();
  shapes.Free();
}

// ---- BSP clusters ----

// side x side leaves over [-64 side, 64 side] squared, each leaf its own cluster, all areas 0,
// every cluster seeing every cluster.
BspDescription GridLevel(int32_t side) {
  BspDescription d;
  d.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  d.shaders = {tamber_test::ShaderRecord("textures/base/floor", kBspShaderContentSolid)};
  const float half = 64.0f * float(side);
  auto at = [&](int32_t i) { return -half + 128.0f * float(i); };
  std::vector<int32_t> x_planes(side), y_planes(side);
  for (int32_t i = 1; i < side; ++i) {
    x_planes[i] = int32_t(d.planes.size());
    d.planes.push_back({{1, 0, 0}, at(i)});
    y_planes[i] = int32_t(d.planes.size());
    d.planes.push_back({{0, 1, 0}, at(i)});
  }
  struct Builder {
    BspDescription& d;
    std::vector<int32_t>& xp;
    std::vector<int32_t>& yp;
    std::function<float(int32_t)> at;
    int32_t Build(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
      const int32_t lo[3] = {int32_t(at(x0)), int32_t(at(y0)), -64}, hi[3] = {int32_t(at(x1)), int32_t(at(y1)), 64};
      if (x1 - x0 == 1 && y1 - y0 == 1) {
        const int32_t leaf = int32_t(d.leaves.size());
        d.leaves.push_back({leaf, 0, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, 0, 0, 0, 0});
        return -1 - leaf;
      }
      const bool split_x = x1 - x0 >= y1 - y0;
      const int32_t middle = split_x ? (x0 + x1) / 2 : (y0 + y1) / 2;
      const int32_t node = int32_t(d.nodes.size());
      d.nodes.push_back({split_x ? xp[middle] : yp[middle], {0, 0}, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}});
      const int32_t front = split_x ? Build(middle, x1, y0, y1) : Build(x0, x1, middle, y1);
      const int32_t back = split_x ? Build(x0, middle, y0, y1) : Build(x0, x1, y0, middle);
      d.nodes[size_t(node)].children[0] = front;
      d.nodes[size_t(node)].children[1] = back;
      return node;
    }
  } builder{d, x_planes, y_planes, at};
  builder.Build(0, side, 0, side);
  d.models = {{{-half, -half, -64}, {half, half, 64}, 0, 0, 0, 0}};
  d.visibility = false;
  d.cluster_count = side * side;
  return d;
}

struct LevelDeleter {
  void operator()(_bsp_level* level) const {
    if (!level) return;
    std::vector<_gmaterial2*> materials(level->materials.begin(), level->materials.end());
    delete level;
    ClearSkies();
    std::sort(materials.begin(), materials.end());
    materials.erase(std::unique(materials.begin(), materials.end()), materials.end());
    for (_gmaterial2* m : materials)
      if (m && FindClassByName(m->name.text) == m) delete m;
  }
};
using LevelPtr = std::unique_ptr<_bsp_level, LevelDeleter>;

LevelPtr BuildGrid(int32_t side) {
  const std::string bytes = tamber_test::WriteIBSP(GridLevel(side));
  _stream stream(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  _ibsp_reader reader(&stream);
  if (!reader.ReadHeaderAndLumps()) return nullptr;
  _bsp_load_options options;
  options.with_gl = false;
  return LevelPtr(BuildBSPLevel(reader, "gen/maps/grid.bsp", "gen/", options));
}

// The plain rule of a BSP gathering: the clusters in link order, each list from its head.
std::vector<_class*> PlainClusterGathering(const _influence& asking) {
  std::vector<_class*> out;
  std::set<const _influence*> seen;
  for (const _bsp_link* own : asking.bsp_links) {
    if (!own->cluster) continue;
    for (_bsp_link* l = own->cluster->influences.First(); l; l = own->cluster->influences.Next(l)) {
      const _influence* other = l->influence;
      if (!seen.insert(other).second || other->kind != INFLUENCE_ACTOR) continue;
      float d;
      DistanceVec3(d, asking.Centre(), other->Centre());
      if (d < asking.radius + other->radius) out.push_back(other->owner);
    }
  }
  return out;
}

std::vector<_class*> GatherIn(_bsp_level& level, _influence& asking) {
  _array<_class*> actors;
  _array<_node2*> shapes;
  level.CollectLinkedObjects(actors, shapes, &asking);
  std::vector<_class*> out(actors.begin(), actors.end());
  actors.Free();
  shapes.Free();
  return out;
}

TEST(ObjectLinksBsp, ClusterGatheringsAgreeWithThePlainRuleAndIgnoreActorsElsewhere) {
  LevelPtr level = BuildGrid(8);
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->clusters.count, 64u);
  std::vector<Owned> crowd;
  for (int i = 0; i < 40; ++i) crowd.push_back(MakeInfluence("olb_crowd" + std::to_string(i)));
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto place = [&](_influence& i) {
    i.centre = {float(next(1000)) - 500.0f, float(next(1000)) - 500.0f, 0.0f, 1.0f};
    i.radius = float(next(120)) + 1.0f;
    level->LinkInfluence(&i);
  };
  for (Owned& o : crowd) place(*o.influence);
  for (int round = 0; round < 300; ++round) {
    place(*crowd[next(40)].influence);
    _influence& asking = *crowd[next(40)].influence;
    ASSERT_LE(asking.bsp_links.count, kMaxBspClusterLinks);
    EXPECT_EQ(GatherIn(*level, asking), PlainClusterGathering(asking)) << "round " << round;
  }
  // 2,000 actors in the far corner cluster do not add to a gathering's work at the other.
  Owned asking = MakeInfluence("olb_asking");
  asking.influence->centre = {-480, -480, 0, 1};
  asking.influence->radius = 4;
  level->LinkInfluence(asking.influence.get());
  for (Owned& o : crowd) level->UnlinkInfluence(o.influence.get());
  uint64_t before = object_link_work.gather_candidates;
  GatherIn(*level, *asking.influence);
  const uint64_t alone = object_link_work.gather_candidates - before;
  std::vector<Owned> far;
  for (int i = 0; i < 2000; ++i) {
    far.push_back(MakeInfluence("olb_far" + std::to_string(i)));
    far.back().influence->centre = {460.0f + float(i % 40) * 0.5f, 460.0f + float(i / 40) * 0.5f, 0, 1};
    far.back().influence->radius = 1;
    level->LinkInfluence(far.back().influence.get());
  }
  before = object_link_work.gather_candidates;
  EXPECT_EQ(GatherIn(*level, *asking.influence), std::vector<_class*>{asking.owner.get()});
  EXPECT_EQ(object_link_work.gather_candidates - before, alone);
  for (Owned& o : far) level->UnlinkInfluence(o.influence.get());
  level->UnlinkInfluence(asking.influence.get());
}

// A sphere over every cluster of a 16 x 16 level is linked once, by the root, after walking no
// more than the clusters a sphere may be linked into; the visibility pass lists it, and
// gatherings find it and it finds them.
TEST(ObjectLinksBsp, ASphereOverManyClustersIsLinkedOnceByANodeAndStillSeenAndGathered) {
  LevelPtr level = BuildGrid(16);
  ASSERT_NE(level, nullptr);
  _light2 lamp("olb_lamp", nullptr, nullptr);
  _influence big(&lamp, INFLUENCE_LIGHT);
  big.centre = {10, 10, 0, 1};
  big.radius = 2000;
  const uint64_t walked = object_link_work.bsp_link_leaves;
  level->LinkInfluence(&big);
  EXPECT_LE(object_link_work.bsp_link_leaves - walked, 40u);
  ASSERT_EQ(big.bsp_links.count, 1u);
  EXPECT_EQ(big.bsp_links[0]->cluster, nullptr);
  EXPECT_EQ(big.bsp_links[0]->node, 0);
  for (_bsp_cluster* c : level->clusters) EXPECT_EQ(c->influences.Count(), 0u);

  _render_list list;
  const _vec3 eye = {-500, -500, 0};
  level->ComputeVisibility(list, nullptr, 0, eye);
  EXPECT_EQ(std::vector<_light2*>(list.actor_lights.begin(), list.actor_lights.end()), std::vector<_light2*>{&lamp});
  // Outside the view planes it is not listed.
  const _plane behind = {1, 0, 0, 3000};  // x <= -3000
  list.Clear();
  level->ComputeVisibility(list, &behind, 1, eye);
  EXPECT_EQ(list.actor_lights.count, 0u);

  // An actor as large, and a small one at its edge: each finds the other.
  Owned wide = MakeInfluence("olb_wide"), small = MakeInfluence("olb_small");
  wide.influence->centre = {0, 0, 0, 1};
  wide.influence->radius = 1500;
  small.influence->centre = {900, 900, 0, 1};
  small.influence->radius = 2;
  level->LinkInfluence(wide.influence.get());
  level->LinkInfluence(small.influence.get());
  ASSERT_EQ(wide.influence->bsp_links.count, 1u);
  ASSERT_EQ(small.influence->bsp_links.count, 1u);
  EXPECT_EQ(GatherIn(*level, *small.influence), (std::vector<_class*>{small.owner.get(), wide.owner.get()}));
  const std::vector<_class*> found = GatherIn(*level, *wide.influence);
  EXPECT_EQ(std::set<_class*>(found.begin(), found.end()), (std::set<_class*>{wide.owner.get(), small.owner.get()}));
  // Re-linked small, it no longer touches many clusters.
  wide.influence->radius = 10;
  level->LinkInfluence(wide.influence.get());
  EXPECT_EQ(wide.influence->bsp_links[0]->node, -1);
  EXPECT_NE(wide.influence->bsp_links[0]->cluster, nullptr);

  // The links outlive the level, held by nothing, and go with the influences.
  big.centre = {0, 0, 0, 1};
  big.radius = 2000;
  level->LinkInfluence(&big);
  level.reset();
  EXPECT_FALSE(big.bsp_links[0]->Held());
  _bsp_level::UnlinkInfluence(&big);
  EXPECT_EQ(big.bsp_links.count, 0u);
}

}  // namespace
