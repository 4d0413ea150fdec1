// Shapes from real models (Debian's assimp-testmodels): the spider as a convex hull and Wuson
// as a triangle mesh.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/harness.h"
#include "world/physics_test_support.h"

namespace {

namespace fs = std::filesystem;
using physics_test::PhysicsFixture;
using physics_test::TestActor;

// Folder the assimp test models are installed in. Each test first checks that its file is there
// and fails with an install hint if it is not.
const char kModels[] = "/usr/share/assimp/models/OBJ/";

class PhysicsModels : public PhysicsFixture {
protected:
  void TearDown() override {
    PhysicsFixture::TearDown();
    const std::string prefix = "file://" + dir.Path();
    for (int32_t type : {int32_t(CT_MESH_DESCRIPTOR), int32_t(CT_GMATERIAL)}) {
      std::vector<_class*> doomed;
      for (const auto& [id, object] : class_registry)
        if (object->type == type && std::string(object->name.text).rfind(prefix, 0) == 0) doomed.push_back(object);
      // The matches are gathered first and deleted after the registry walk, so the walk never runs
      // over entries that are being deleted.
      for (_class* object : doomed) delete object;
    }
  }
  // The model's first descriptor, imported from a copy in the temporary folder.
  _mesh_descriptor* Import(const char* file) {
    // The copy puts every imported name under the prefix that TearDown matches. Overwriting lets a
    // rerun reuse an existing copy.
    fs::copy_file(std::string(kModels) + file, dir.Path() + file, fs::copy_options::overwrite_existing);
    const std::string path = "file://" + dir.Path() + file;
    EXPECT_EQ(ImportMeshFile(path.c_str(), ""), 1);
    // Entry 0 under the file's path. A result that is not a mesh descriptor becomes null, which
    // each test asserts against.
    _class* c = FindIndexedClass(path.c_str(), 0);
    return c->type == CT_MESH_DESCRIPTOR ? static_cast<_mesh_descriptor*>(c) : nullptr;
  }
  static _aabb Bounds(const _mesh_descriptor* d) {
    // The box starts inverted, with the minimum at FLT_MAX and the maximum at -FLT_MAX, so the
    // first AddPoint sets both corners.
    _aabb box = {FLT_MAX, FLT_MAX, FLT_MAX, 0, -FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    for (const _mesh_vertex& v : d->vertices) box.AddPoint({v.position[0], v.position[1], v.position[2]});
    return box;
  }
  _shape2* RoomShape(const char* name, _mesh_descriptor* d, const char* type) {
    // A fresh room at the origin holds the model shape. UpdateBounds runs after SetType, once the
    // collision shape exists.
    _room_graph_node* room = room_graph.CreateRoom(name, 0, 0, 0);
    _shape2* s = AddShapeNode(room, "shape", false, d, true);
    s->SetType(type);
    room->UpdateBounds();
    return s;
  }
  // Rays at the centre from six directions, from well outside the bounds.
  void HitFromSixDirections(_shape2* shape, const _aabb& box) {
    _vec3 c, e;
    box.GetCenterExtent(c, e);
    const _vec3 directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The start distance is the largest half extent plus 1. For example, extents (2, 0.5, 1) give
    // 3, so every ray starts at least 1 outside the box.
    const float out = std::max(e.x, std::max(e.y, e.z)) + 1;
    for (const _vec3& d : directions) {
      _ray_hit hit;
      const _vec3 from = {c.x + out * d.x, c.y + out * d.y, c.z + out * d.z};
      ASSERT_TRUE(PhysicsRayTest(hit, from, c, RAY_MASK_SIGHT, 0)) << d.x << " " << d.y << " " << d.z;
      EXPECT_EQ(hit.shape, shape);
      // The hit lies on the model's bounds, on the side the ray came from.
      const float along = (hit.point.x - c.x) * d.x + (hit.point.y - c.y) * d.y + (hit.point.z - c.z) * d.z;
      // along is the hit's offset from the centre along the ray's direction. For a ray from +x
      // with e.x = 2, a hit on the face gives along = 2, which passes the bound of 2 + 0.02.
      EXPECT_GT(along, 0.0f);
      EXPECT_LE(along, e.x * std::abs(d.x) + e.y * std::abs(d.y) + e.z * std::abs(d.z) + 0.02f);
    }
  }
  tamber_test::TempDir dir;
};

TEST_F(PhysicsModels, SpiderAsAConvexHull) {
  ASSERT_TRUE(fs::exists(std::string(kModels) + "spider.obj")) << "install assimp-testmodels (tools/deps.sh)";
  _mesh_descriptor* d = Import("spider.obj");
  ASSERT_NE(d, nullptr);
  _shape2* shape = RoomShape("spider_room", d, "convex");
  ASSERT_EQ(shape->collision_shape->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
  HitFromSixDirections(shape, Bounds(d));
}

TEST_F(PhysicsModels, WusonAsATriangleMeshCarriesABox) {
  ASSERT_TRUE(fs::exists(std::string(kModels) + "WusonOBJ.obj")) << "install assimp-testmodels (tools/deps.sh)";
  _mesh_descriptor* d = Import("WusonOBJ.obj");
  ASSERT_NE(d, nullptr);
  _shape2* shape = RoomShape("wuson_room", d, "trimesh");
  ASSERT_EQ(shape->collision_shape->getShapeType(), TRIANGLE_MESH_SHAPE_PROXYTYPE);
  const _aabb box = Bounds(d);
  HitFromSixDirections(shape, box);

  // Dropped onto the top of the head, without turning.
  _vec3 top = {0, 0, -FLT_MAX};
  for (const _mesh_vertex& v : d->vertices)
    if (v.position[2] > top.z) top = {v.position[0], v.position[1], v.position[2]};
  // Starts 0.3 above the highest vertex by z.
  TestActor crate("crate", {top.x, top.y, top.z + 0.3f});
  // Without turning, the box cannot roll off the rounded head.
  crate.fixed_rotation = 1;
  crate.Shape("box", SHAPE_BOX, {0.05f, 0.05f, 0.05f}, {0, 0, 0});
  crate.Spawn();
  _array<_node2*> near;
  near.Append(shape);
  // Room shapes drop out of the world 60 frames after their last ApplyNearbyShapes, so the head is
  // refreshed every frame of these 120 (2 s).
  for (int i = 0; i < 120; ++i) {
    ApplyNearbyShapes(near);
    Step(1);
  }
  near.Free();
  const _vec3 p = crate.BodyPosition();
  // A settled crate rests within 0.1 of the top vertex and is nearly still.
  EXPECT_GT(p.z, top.z - 0.1f);
  EXPECT_LT(p.z, top.z + 0.1f);
  EXPECT_LT(crate.body->getLinearVelocity().length(), 0.5f);
}

}  // namespace
