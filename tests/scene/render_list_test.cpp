/*
 * Tests the per-frame render lists and the mirrors. A _render_list keeps pointer arrays, with
 * meshes at index 0, and Clear empties them without freeing their storage. ForgetInRenderLists
 * removes an object from every live list, including main_render_list and the list each mirror
 * owns. A _render_list_forget_batch holds such removals back until the outermost batch ends.
 * _mirror::UpdatePlane derives the mirror plane from the source vertices placed by a matrix, and
 * SetupView uses that plane to build a camera that is main_camera reflected about it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "scene/mirror.h"
#include "scene/render_list.h"
#include "support/harness.h"
#include "support/matrices.h"

namespace {

using tamber_test::Identity;
using tamber_test::LogCapture;
using tamber_test::Translation;

// Turns n into the address n * 16, which is aligned and different for each n (7 gives 112), so
// lists can be filled and compared by address.
template <class T>
T* Fake(uintptr_t n) {
  return reinterpret_cast<T*>(n * 16);
}

TEST(RenderList, ClearResetsCountsAndKeepsCapacity) {
  _render_list list;
  // A new list has every array empty with no storage allocated, and sky_id starts at -1.
  for (uint32_t a = 0; a < kRenderListArrays; ++a) {
    EXPECT_EQ(list.Count(a), 0u);
    EXPECT_EQ(list.Capacity(a), 0u);
  }
  EXPECT_EQ(list.sky_id, -1);
  list.sky_id = 3;
  for (uintptr_t i = 1; i <= 25; ++i) list.meshes.Append(Fake<_mesh>(i));
  for (uintptr_t i = 1; i <= 3; ++i) {
    list.lights.Append(Fake<_light2>(i));
    list.actor_lights.Append(Fake<_light2>(i));
    list.actors.Append(Fake<_actor3>(i));
    list.rooms.Append(Fake<_room_graph_node>(i));
    list.portals.Append(Fake<_portal>(i));
    list.mirrors.Append(Fake<_mirror>(i));
    list.opaque_faces.Append(Fake<_bsp_face>(i));
    list.translucent_faces.Append(Fake<_bsp_face>(i));
    list.mirror_faces.Append(Fake<_bsp_face>(i));
  }
  EXPECT_EQ(list.Count(0), 25u);
  EXPECT_EQ(list.Capacity(0), 30u);  // grows by 10
  for (uint32_t a = 1; a < kRenderListArrays; ++a) {
    EXPECT_EQ(list.Count(a), 3u) << a;
    EXPECT_EQ(list.Capacity(a), 10u) << a;
  }
  // An index one past the last array reports a count of 0 instead of failing.
  EXPECT_EQ(list.Count(kRenderListArrays), 0u);

  // The mesh storage pointer is kept so the test can show that later appends reuse it after Clear.
  _mesh** meshes = list.meshes.data;
  list.Clear();
  EXPECT_EQ(list.sky_id, -1);
  for (uint32_t a = 0; a < kRenderListArrays; ++a) EXPECT_EQ(list.Count(a), 0u) << a;
  // Clear resets the counts and sky_id but keeps capacities of 30 and 10.
  EXPECT_EQ(list.Capacity(0), 30u);
  EXPECT_EQ(list.Capacity(8), 10u);
  // The next frame fills the same memory.
  for (uintptr_t i = 1; i <= 30; ++i) list.meshes.Append(Fake<_mesh>(i));
  // Thirty appends fill the kept capacity exactly, so the data has not moved.
  EXPECT_EQ(list.meshes.data, meshes);
  EXPECT_EQ(list.Capacity(0), 30u);
}

TEST(RenderList, ObjectsGoingAwayLeaveEveryLiveList) {
  _render_list a;
  _mirror mirror;  // owns a list of its own
  _mesh* gone = Fake<_mesh>(7);
  // Meshes 5 to 9 go into both lists; mesh 7 is then appended to list a a second time, and once to
  // main_render_list.
  for (uintptr_t i = 5; i <= 9; ++i) {
    a.meshes.Append(Fake<_mesh>(i));
    mirror.render_list->meshes.Append(Fake<_mesh>(i));
  }
  a.meshes.Append(gone);
  main_render_list.meshes.Append(gone);
  a.mirrors.Append(&mirror);
  // One call removes every copy of mesh 7 from a, from the mirror's own list and from
  // main_render_list, and keeps the other entries in their order.
  ForgetInRenderLists(gone);
  const std::vector<_mesh*> expected = {Fake<_mesh>(5), Fake<_mesh>(6), Fake<_mesh>(8), Fake<_mesh>(9)};
  EXPECT_EQ(std::vector<_mesh*>(a.meshes.begin(), a.meshes.end()), expected);
  EXPECT_EQ(std::vector<_mesh*>(mirror.render_list->meshes.begin(), mirror.render_list->meshes.end()), expected);
  EXPECT_EQ(main_render_list.meshes.count, 0u);
  // Forgetting a mesh leaves the mirrors array as it was.
  EXPECT_EQ(a.mirrors.count, 1u);
  {
    // A list that is gone is not visited any more.
    _render_list b;
    b.mirrors.Append(&mirror);
  }
  // Forgetting the mirror itself empties a's mirrors array.
  ForgetInRenderLists(&mirror);
  EXPECT_EQ(a.mirrors.count, 0u);
  // main_render_list is global and outlives this test, so it is cleared here for the tests that
  // follow.
  main_render_list.Clear();
}

TEST(RenderList, ABatchDropsEverythingThatWentInOnePassWhenItEnds) {
  // a holds meshes and b holds actors and opaque faces, all made from the numbers 1 to 6.
  _render_list a, b;
  for (uintptr_t i = 1; i <= 6; ++i) {
    a.meshes.Append(Fake<_mesh>(i));
    b.actors.Append(Fake<_actor3>(i));
    b.opaque_faces.Append(Fake<_bsp_face>(i));
  }
  {
    _render_list_forget_batch outer;
    // Inside a batch, removals are gathered: the first, middle and last positions, one from a
    // nested batch, and one request made twice.
    ForgetInRenderLists(Fake<_mesh>(1));  // first
    {
      _render_list_forget_batch inner;
      ForgetInRenderLists(Fake<_mesh>(4));  // middle
    }
    ForgetInRenderLists(Fake<_mesh>(6));  // last
    ForgetInRenderLists(Fake<_mesh>(6));
    // Until the outermost batch ends the lists stay as they were.
    EXPECT_EQ(a.meshes.count, 6u);
    EXPECT_EQ(b.actors.count, 6u);
  }
  const std::vector<uintptr_t> kept = {2, 3, 5};
  std::vector<_mesh*> meshes;
  std::vector<_actor3*> actors;
  std::vector<_bsp_face*> faces;
  for (uintptr_t i : kept) {
    meshes.push_back(Fake<_mesh>(i));
    actors.push_back(Fake<_actor3>(i));
    faces.push_back(Fake<_bsp_face>(i));
  }
  // b also loses its actors and faces numbered 1, 4 and 6. Fake gives the same address to the same
  // number in every type, so removal matches by address in every array.
  EXPECT_EQ(std::vector<_mesh*>(a.meshes.begin(), a.meshes.end()), meshes);
  EXPECT_EQ(std::vector<_actor3*>(b.actors.begin(), b.actors.end()), actors);
  EXPECT_EQ(std::vector<_bsp_face*>(b.opaque_faces.begin(), b.opaque_faces.end()), faces);
  // After the batch an object leaves at once again; the gathered ones are not dropped twice.
  ForgetInRenderLists(Fake<_mesh>(2));
  // With no batch open, mesh 2 leaves at once, and 3 and 5 remain.
  EXPECT_EQ(a.meshes.count, 2u);
  a.meshes.Append(Fake<_mesh>(1));
  { _render_list_forget_batch empty; }
  // The empty batch has ended without dropping the re-added mesh 1, so the entries of the earlier
  // batch were not kept and applied again.
  EXPECT_EQ(a.meshes.count, 3u);
}

// Only the positions are written, each with w = 1; the other vertex fields are left as Resize made
// them.
_fixed_array<_mesh_vertex> Vertices(std::initializer_list<_vec3> points) {
  _fixed_array<_mesh_vertex> out;
  out.Resize(uint32_t(points.size()));
  uint32_t i = 0;
  for (const _vec3& p : points) {
    out[i].position[0] = p.x;
    out[i].position[1] = p.y;
    out[i].position[2] = p.z;
    out[i].position[3] = 1.0f;
    ++i;
  }
  return out;
}

::testing::AssertionResult PlaneNear(const _plane& p, float a, float b, float c, float d) {
  // Each plane coefficient must lie within 1e-5 of the expected value; on failure the message
  // prints the plane that was found.
  if (std::fabs(p.a - a) > 1e-5f || std::fabs(p.b - b) > 1e-5f || std::fabs(p.c - c) > 1e-5f ||
      std::fabs(p.d - d) > 1e-5f)
    return ::testing::AssertionFailure() << "plane (" << p.a << " " << p.b << " " << p.c << " " << p.d << ")";
  return ::testing::AssertionSuccess();
}

TEST(Mirror, UpdatePlaneFollowsTheMeshAndKeepsTheLastPlaneWhenTheVerticesLineUp) {
  _mirror mirror;
  EXPECT_FALSE(mirror.UpdatePlane(Identity()));  // no source vertices

  _fixed_array<_mesh_vertex> vertices = Vertices({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  mirror.source = &vertices;
  // The unit square in z = 0, moved up by 2, lies in z = 2, so the plane is (0, 0, 1, -2), and z -
  // 2 = 0 holds on it.
  ASSERT_TRUE(mirror.UpdatePlane(Translation(0, 0, 2)));
  EXPECT_TRUE(PlaneNear(mirror.plane, 0, 0, 1, -2));
  // The placed vertices are kept as points, so vertex 2 at (1, 1, 0) becomes (1, 1, 2).
  ASSERT_EQ(mirror.points.count, 4u);
  EXPECT_EQ(mirror.points[2].x, 1.0f);
  EXPECT_EQ(mirror.points[2].z, 2.0f);

  // Turned 90 degrees about x (y goes to z) and moved: the plane is now y = 3.
  _mat4 turned = Translation(0, 3, 0);
  // Column-major entries 5, 6, 9 and 10 hold the rotation: column 1 becomes (0, 0, 1), so y maps
  // to z, and column 2 becomes (0, -1, 0), so z maps to -y.
  turned.m[5] = 0, turned.m[6] = 1, turned.m[9] = -1, turned.m[10] = 0;
  ASSERT_TRUE(mirror.UpdatePlane(turned));
  // The square now lies in y = 3 and its +Z normal has turned to -Y, which gives -y + 3 = 0.
  EXPECT_TRUE(PlaneNear(mirror.plane, 0, -1, 0, 3));

  // The first three in a line: the first point off that line is taken.
  vertices = Vertices({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}});
  ASSERT_TRUE(mirror.UpdatePlane(Translation(0, 0, 5)));
  // Points 0, 1 and 3 span z = 0; moved up by 5 this gives (0, 0, 1, -5).
  EXPECT_TRUE(PlaneNear(mirror.plane, 0, 0, 1, -5));

  // All in a line, or too few: the last plane stays, logged once.
  LogCapture log;
  // All four points lie on the line x = y = z, so no plane can be formed.
  vertices = Vertices({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-3, -3, -3}});
  EXPECT_FALSE(mirror.UpdatePlane(Translation(0, 0, 9)));
  EXPECT_TRUE(PlaneNear(mirror.plane, 0, 0, 1, -5));
  // Three points at the same place, and then only two points, fail in the same way.
  vertices = Vertices({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  EXPECT_FALSE(mirror.UpdatePlane(Identity()));
  vertices = Vertices({{0, 0, 0}, {1, 0, 0}});
  EXPECT_FALSE(mirror.UpdatePlane(Identity()));
  EXPECT_TRUE(PlaneNear(mirror.plane, 0, 0, 1, -5));
  EXPECT_TRUE(mirror.has_plane);
  // The three failures write a single log line between them, and has_plane stays set from the
  // earlier success.
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
}

// Transforms p as a point (w = 1) and drops the resulting w.
_vec3 Apply(const _mat4& m, const _vec3& p) {
  _vec4 out;
  TransformPoint4(p, out, m);
  return {out.x, out.y, out.z};
}

// Takes p through the view and then the projection into clip space, keeping w for the near-plane
// test.
_vec4 Clip(const _camera& camera, const _vec3& p) {
  _vec4 v;
  TransformPoint4(p, v, camera.view);
  _vec4 out;
  TransformVec4(v, out, camera.projection);
  return out;
}

TEST(Mirror, SetupViewReflectsTheMainCameraBelowAFloorMirror) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  ResetGlobalParameters();
  // main_camera is global, so it is saved here and restored at the end of the test.
  const _camera saved = main_camera;
  // Eye 5 above the floor, looking along +x and 30 degrees down.
  _mat4 placement = Identity();
  // Forward (c, 0, -s) runs along +x tilted 30 degrees down, up (s, 0, c) tilts with it, and the
  // eye sits at (1, 2, 5).
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  placement.m[0] = c, placement.m[2] = -s;  // forward
  placement.m[8] = s, placement.m[10] = c;  // up
  placement.m[12] = 1, placement.m[13] = 2, placement.m[14] = 5;
  main_camera.SetMatrix(placement);

  _mirror mirror;
  // A 10 x 10 floor in z = 0, so the mirror plane is z = 0 and the reflection flips z.
  _fixed_array<_mesh_vertex> floor = Vertices({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  mirror.source = &floor;
  ASSERT_TRUE(mirror.UpdatePlane(Identity()));
  // A non-zero first parameter keeps this mirror from writing the zero-parameter warning.
  mirror.parameters[0] = 1.0f;
  LogCapture log;
  ASSERT_TRUE(mirror.SetupView());
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  const _camera& camera = *mirror.camera;

  // The reflected eye sits below the floor.
  EXPECT_NEAR(camera.placement.m[12], 1.0f, 1e-5f);
  // The eye (1, 2, 5) reflected in z = 0 is (1, 2, -5).
  EXPECT_NEAR(camera.placement.m[13], 2.0f, 1e-5f);
  EXPECT_NEAR(camera.placement.m[14], -5.0f, 1e-5f);
  EXPECT_EQ(camera.fov, 90.0f);
  EXPECT_FLOAT_EQ(camera.aspect, float(screen_size.width) / float(screen_size.height));
  EXPECT_FLOAT_EQ(camera.near_plane, 0.01f);
  EXPECT_FLOAT_EQ(camera.far_plane, 100.0f);
  // The mirror view of a point is the main view of its mirror image.
  for (const _vec3& p : {_vec3{6, 1, 1}, _vec3{3, -2, 4}}) {
    // Seeing p through the mirror view must equal seeing its image (x, y, -z) through the main
    // view, so the reflection is built into the view matrix.
    const _vec3 mirrored = Apply(camera.view, p);
    const _vec3 direct = Apply(main_camera.view, _vec3{p.x, p.y, -p.z});
    EXPECT_NEAR(mirrored.x, direct.x, 1e-4f);
    EXPECT_NEAR(mirrored.y, direct.y, 1e-4f);
    EXPECT_NEAR(mirrored.z, direct.z, 1e-4f);
  }
  // The floor is the near plane: what lies above it is kept, what lies below is clipped.
  const _vec4 above = Clip(camera, {6, 2, 0.5f});
  const _vec4 below = Clip(camera, {6, 2, -0.5f});
  // In GL clip space a point passes the near plane when z >= -w. The point 0.5 above the floor
  // passes and the point 0.5 below fails, which puts the near plane on the floor itself.
  EXPECT_GE(above.z, -above.w);
  EXPECT_LT(below.z, -below.w);
  // Matrices loaded and frustum computed.
  _mat4 stack;
  // SetupView also loads the view and projection stacks with exactly the camera's two matrices.
  ASSERT_TRUE(GetMatrix(MATRIX_STACK_VIEW, stack));
  EXPECT_EQ(std::memcmp(stack.m, camera.view.m, sizeof stack.m), 0);
  ASSERT_TRUE(GetMatrix(MATRIX_STACK_PROJECTION, stack));
  EXPECT_EQ(std::memcmp(stack.m, camera.projection.m, sizeof stack.m), 0);
  // A non-zero normal in the first frustum plane shows that the frustum was computed.
  EXPECT_NE(camera.frustum[0].a + camera.frustum[0].b + camera.frustum[0].c, 0.0f);

  // Zero parameters: the warning, once per mirror, and the view is still set up.
  _mirror plain;
  plain.source = &floor;
  // The floor is moved to z = -2, so the reflected eye lands at z = 2 * (-2) - 5 = -9.
  ASSERT_TRUE(plain.UpdatePlane(Translation(0, 0, -2)));
  EXPECT_TRUE(plain.SetupView());
  EXPECT_TRUE(plain.SetupView());
  ASSERT_EQ(log.Lines().size(), 1u) << log.All();
  // The warning prints the plane as a, b, c and d; here the plane is z + 2 = 0.
  EXPECT_EQ(log.Lines()[0], "!warning: mirror( 0 0 1 2) has zero mirror parameters.");
  EXPECT_NEAR(plain.camera->placement.m[14], -9.0f, 1e-5f);

  // Without a plane there is nothing to reflect about.
  _mirror flat;
  // Parameters alone are not enough: this mirror never had UpdatePlane succeed, so SetupView
  // fails.
  flat.parameters[0] = 1.0f;
  EXPECT_FALSE(flat.SetupView());
  main_camera = saved;
}

}  // namespace
