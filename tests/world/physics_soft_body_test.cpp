#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/harness.h"
#include "world/physics_soft_body.h"
#include "world/physics_test_support.h"

namespace {

using physics_test::PhysicsFixture;
using physics_test::TestActor;
using tamber_test::LogCapture;

// A cloth of columns x rows vertices spacing apart in the xy plane; the row y = 0 is marked
// as anchors when pinned.
std::unique_ptr<_mesh_descriptor> Cloth(const char* name, int columns, int rows, float spacing, bool pinned) {
  auto d = std::make_unique<_mesh_descriptor>(name, nullptr);
  d->vertices.Resize(uint32_t(columns * rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      _mesh_vertex& v = d->vertices[uint32_t(r * columns + c)];
      std::memset(&v, 0, sizeof v);
      v.position[0] = c * spacing;
      v.position[1] = r * spacing;
      v.position[3] = 1;
      v.normal[2] = 1;
      if (pinned && r == 0) v.bone_indices[0] = 1;
    }
  d->indices[0].Resize(uint32_t((columns - 1) * (rows - 1) * 6));
  uint32_t k = 0;
  for (int r = 0; r + 1 < rows; ++r)
    for (int c = 0; c + 1 < columns; ++c) {
      const uint16_t a = uint16_t(r * columns + c), b = uint16_t(a + 1), e = uint16_t(a + columns), f = uint16_t(e + 1);
      for (uint16_t i : {a, b, f, a, f, e}) d->indices[0][k++] = i;
    }
  return d;
}

struct Topology {
  std::vector<int> links, faces;
  int nodes;
};

Topology TopologyOf(btSoftBody* body) {
  Topology t;
  t.nodes = body->m_nodes.size();
  auto index = [&](const btSoftBody::Node* n) { return int(n - &body->m_nodes[0]); };
  for (int i = 0; i < body->m_links.size(); ++i)
    for (int k = 0; k < 2; ++k) t.links.push_back(index(body->m_links[i].m_n[k]));
  for (int i = 0; i < body->m_faces.size(); ++i)
    for (int k = 0; k < 3; ++k) t.faces.push_back(index(body->m_faces[i].m_n[k]));
  return t;
}

class SoftBodies : public PhysicsFixture {};

TEST_F(SoftBodies, BuilderMatchesTheLibrarysOnSmallMeshes) {
  struct Mesh {
    std::vector<float> positions;
    std::vector<int> triangles;
  };
  std::vector<Mesh> meshes;
  {
    auto cloth = Cloth("cmp_cloth", 5, 4, 1.0f, false);
    Mesh m;
    for (const _mesh_vertex& v : cloth->vertices) m.positions.insert(m.positions.end(), v.position, v.position + 3);
    for (uint16_t i : cloth->indices[0]) m.triangles.push_back(i);
    meshes.push_back(m);
  }
  // Shared and repeated corners, a degenerate triangle and an unused last vertex.
  meshes.push_back({{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 2}, {0, 1, 2, 2, 1, 3, 3, 3, 0, 1, 0, 3}});
  for (const Mesh& m : meshes) {
    btSoftBody* ours = BuildTriMeshSoftBody(*soft_body_world_info, m.positions.data(), m.triangles.data(),
                                            int(m.triangles.size() / 3));
    btSoftBody* theirs = btSoftBodyHelpers::CreateFromTriMesh(*soft_body_world_info, m.positions.data(),
                                                              m.triangles.data(), int(m.triangles.size() / 3), true);
    const Topology a = TopologyOf(ours), b = TopologyOf(theirs);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.links, b.links);
    EXPECT_EQ(a.faces, b.faces);
    delete ours;
    delete theirs;
  }
}

TEST_F(SoftBodies, SeamLinksJoinNearPositionsOfTheIndexList) {
  // Vertex 3 lies on vertex 1 (a seam), vertex 0 is named twice.
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1.05f, 0, 0, 2, 0, 0};
  const int indices[] = {0, 1, 2, 3, 4, 0};
  btSoftBody* body = BuildTriMeshSoftBody(*soft_body_world_info, positions, indices, 2);
  const int before = body->m_links.size();
  AppendSeamLinks(body, positions, indices, 6);
  std::vector<int> added;
  for (int i = before; i < body->m_links.size(); ++i)
    for (int k = 0; k < 2; ++k) added.push_back(int(body->m_links[i].m_n[k] - &body->m_nodes[0]));
  // Pairs (i, j) of list positions in order: (0, 5) vertex 0 with itself, (1, 3) the seam.
  EXPECT_EQ(added, (std::vector<int>{0, 0, 1, 3}));
  delete body;
}

TEST_F(SoftBodies, AnAnchoredClothHangs) {
  auto cloth = Cloth("hang_cloth", 32, 32, 0.2f, true);
  TestActor owner("hanger", {1, 2, 10});
  owner.kinematic = 1;
  owner.Shape("hook", SHAPE_SPHERE, {0.05f, 0.05f, 0.05f}, {0, 0, 0});
  owner.Spawn();
  _mesh* mesh = AddMeshNode(&owner, "cloth", cloth.get(), nullptr);
  ASSERT_NE(mesh, nullptr);
  mesh->AttachPhysicsBody(nullptr, true);
  ASSERT_NE(mesh->physics_body, nullptr);
  btSoftBody* body = mesh->physics_body->soft_body;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->m_anchors.size(), 32);
  EXPECT_EQ(owner.mesh_lists[MESH_LIST_SOFT_BODY].First(), mesh);
  EXPECT_STREQ(mesh->descriptor->name.text, "hanger#cloth#softbody");
  EXPECT_NE(mesh->descriptor, cloth.get());
  EXPECT_EQ(mesh->skinned, 1);
  AddActorPhysics(&owner);
  ASSERT_NE(body->getBroadphaseHandle(), nullptr);

  Step(90);
  mesh->SyncSoftBody();
  const _fixed_array<_mesh_vertex>& v = mesh->descriptor->vertices;
  // The library's anchors are springs (hardness 0.7, one solver pass): the pinned row sags
  // under the cloth's weight but stays at its hooks, while the free edge falls far below.
  for (int c = 0; c < 32; ++c) {
    EXPECT_NEAR(v[uint32_t(c)].position[0], 1 + c * 0.2f, 0.5f) << c;
    EXPECT_NEAR(v[uint32_t(c)].position[1], 2, 0.5f) << c;
    EXPECT_NEAR(v[uint32_t(c)].position[2], 10, 1.0f) << c;
  }
  const _mesh_vertex& corner = v[32 * 32 - 1];
  EXPECT_LT(corner.position[2], 10 - 4.0f);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(corner.position[k]));

  // Without the owner's body the cloth falls free.
  DeleteActorBody(&owner);
  EXPECT_EQ(body->m_anchors.size(), 0);
  Step(2);

  // A dying mesh takes its soft body out of the world.
  const int soft_bodies = physics_world->getSoftBodyArray().size();
  const _mesh_descriptor* copy = mesh->descriptor;
  delete mesh;
  EXPECT_EQ(physics_world->getSoftBodyArray().size(), soft_bodies - 1);
  EXPECT_EQ(FindClassByAddress(reinterpret_cast<uintptr_t>(copy)), nullptr);
  EXPECT_NE(FindClassByAddress(reinterpret_cast<uintptr_t>(cloth.get())), nullptr);

  // Another soft-body mesh under the same root: the lists hold just it.
  _mesh* again = AddMeshNode(&owner, "cloth2", cloth.get(), nullptr);
  again->AttachPhysicsBody(nullptr, false);
  EXPECT_EQ(owner.mesh_lists[MESH_LIST_SOFT_BODY].Count(), 1u);
  EXPECT_EQ(owner.mesh_lists[MESH_LIST_SOFT_BODY].First(), again);
  EXPECT_EQ(owner.mesh_lists[MESH_LIST_PLAIN].Count(), 0u);
  // A clone carries a soft body of its own, not anchored.
  TestActor twin("hanger_twin");
  auto* clone = static_cast<_mesh*>(again->Clone(&twin, &twin));
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone->physics_body, nullptr);
  EXPECT_NE(clone->physics_body->soft_body, nullptr);
  EXPECT_NE(clone->physics_body->soft_body, again->physics_body->soft_body);
  EXPECT_EQ(clone->physics_body->source, cloth.get());
  EXPECT_EQ(clone->physics_body->soft_body->m_anchors.size(), 0);
}

// Each soft body is drawn through a vertex copy under a name of its own: two keep their own
// registry entries (no name is taken), and one that goes leaves the other's and gives back its
// copy's hold on the material.
TEST_F(SoftBodies, EachCopyKeepsItsOwnEntryAndGivesBackItsMaterial) {
  auto cloth = Cloth("pair_cloth", 4, 4, 0.2f, false);
  TestActor owner("pair_owner");
  _mesh* first = AddMeshNode(&owner, "first", cloth.get(), nullptr);
  _mesh* second = AddMeshNode(&owner, "second", cloth.get(), nullptr);
  _gmaterial2* material = first->material;
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(second->material, material);
  const uint32_t uses = material->reference_count;
  LogCapture log;
  first->AttachPhysicsBody(nullptr, false);
  second->AttachPhysicsBody(nullptr, false);
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  _mesh_descriptor* a = first->descriptor;
  _mesh_descriptor* b = second->descriptor;
  EXPECT_STREQ(a->name.text, "pair_owner#first#softbody");
  EXPECT_STREQ(b->name.text, "pair_owner#second#softbody");
  EXPECT_NE(a->id, b->id);
  for (_mesh_descriptor* copy : {a, b}) {
    EXPECT_EQ(FindClassByName(copy->name.text), copy);
    EXPECT_EQ(FindClass(copy->id), copy);
  }
  EXPECT_EQ(material->reference_count, uses + 2);

  const std::string gone = a->name.text;
  delete first;
  EXPECT_TRUE(IsInvalid(FindClassByName(gone.c_str())));
  EXPECT_EQ(FindClassByName(b->name.text), b);
  EXPECT_EQ(FindClass(b->id), b);
  // The mesh's own hold and its copy's.
  EXPECT_EQ(material->reference_count, uses);
  delete second;
  EXPECT_EQ(material->reference_count, uses - 2);
}

// An activated actor's trigger ghost and soft body wait for the world's next change, counted in
// the world meanwhile (the ghost in trigger_shapes), and enter then; a shape or mesh that goes
// before leaves nothing waiting behind it.
TEST_F(SoftBodies, PartsOnTheirWayInEnterWithTheNextStepOrLeaveNothingBehind) {
  auto cloth = Cloth("waiting_cloth", 4, 4, 0.2f, true);
  for (const bool stays : {true, false}) {
    SCOPED_TRACE(stays);
    TestActor owner("waiting_owner", {3, 0, 5});
    owner.kinematic = 1;
    owner.Shape("hook", SHAPE_SPHERE, {0.05f, 0.05f, 0.05f}, {0, 0, 0});
    _shape2* zone = owner.Shape("zone", SHAPE_SPHERE, {1, 1, 1}, {0, 0, 2}, true);
    _mesh* mesh = AddMeshNode(&owner, "cloth", cloth.get(), nullptr);
    mesh->AttachPhysicsBody(nullptr, false);
    btSoftBody* soft = mesh->physics_body->soft_body;
    ASSERT_NE(soft, nullptr);
    CreateActorBody(&owner);
    owner.spawn_state = SPAWN_STATE_ACTIVE;
    const int objects = physics_world->getNumCollisionObjects();
    QueueActorPhysics(&owner);
    EXPECT_TRUE(zone->ghost_in_world);
    EXPECT_EQ(trigger_shapes.Count(), 1u);
    EXPECT_EQ(zone->ghost->getBroadphaseHandle(), nullptr);
    EXPECT_EQ(soft->getBroadphaseHandle(), nullptr);
    EXPECT_EQ(physics_world->getNumCollisionObjects(), objects);
    if (!stays) {
      delete zone;
      delete mesh;
      EXPECT_EQ(trigger_shapes.Count(), 0u);
    }
    Step(1);
    // The body, and the ghost and soft body when they stayed.
    EXPECT_EQ(physics_world->getNumCollisionObjects(), objects + (stays ? 3 : 1));
    if (stays) {
      EXPECT_NE(soft->getBroadphaseHandle(), nullptr);
      ASSERT_NE(zone->ghost->getBroadphaseHandle(), nullptr);
      EXPECT_NEAR(zone->ghost->getWorldTransform().getOrigin().z(), 7.0f, 1e-4f);
    }
  }
  EXPECT_EQ(trigger_shapes.Count(), 0u);
}

TEST_F(SoftBodies, AFiftyThousandVertexClothBuilds) {
  auto cloth = Cloth("big_cloth", 250, 200, 0.2f, false);
  TestActor owner("big_owner");
  _mesh* mesh = AddMeshNode(&owner, "cloth", cloth.get(), nullptr);
  mesh->AttachPhysicsBody(nullptr, false);
  ASSERT_NE(mesh->physics_body->soft_body, nullptr);
  EXPECT_EQ(mesh->physics_body->soft_body->m_nodes.size(), 50000);
  EXPECT_EQ(mesh->physics_body->soft_body->m_faces.size(), 249 * 199 * 2);
}

TEST_F(SoftBodies, RefusedBodies) {
  auto empty = Cloth("no_triangles", 2, 1, 1.0f, false);
  TestActor owner("refusals");
  _mesh* mesh = AddMeshNode(&owner, "empty", empty.get(), nullptr);
  {
    LogCapture log;
    mesh->AttachPhysicsBody(nullptr, true);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "!!!error: refusals#empty - soft body without triangles!\n");
    EXPECT_EQ(mesh->physics_body->soft_body, nullptr);
  }
  auto cloth = Cloth("room_cloth", 3, 3, 1.0f, false);
  _room_graph_node* room = room_graph.CreateRoom("clothroom", 0, 0, 0);
  _mesh* in_room = AddMeshNode(room, "cloth", cloth.get(), nullptr);
  LogCapture log;
  in_room->AttachPhysicsBody(nullptr, false);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "!!!error: room (clothroom) not allowed to contain soft body.\n");
  EXPECT_EQ(in_room->physics_body, nullptr);
  delete in_room;
}

}  // namespace
