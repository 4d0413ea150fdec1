/*
 * Draws the physics debug view into a 256-pixel square and reads the pixels back, so a test can
 * check what shows where a world point lands. Draw and Project share the fixture's camera. A test
 * aims the camera, calls Draw, then projects points to find the pixels to look at. A pixel still
 * equal to the clear colour counts as background, and anything else counts as drawn.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/glsl_programs.h"
#include "scene/camera.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/harness.h"
#include "world/physics_test_support.h"
#include "world/room_test_support.h"

namespace {

using physics_test::PhysicsFixture;
using physics_test::TestActor;

constexpr int kSize = 256;

class PhysicsDebug : public PhysicsFixture {
protected:
  // The pixel a world point lands on.
  void Project(const _vec3& p, int& x, int& y) const {
    // The matrix is column-major, so row r of column c is m[4 * c + r]; these sums are rows 0, 1
    // and 3 of the product, giving clip x, y and w.
    const float* m = camera.view_projection.m;
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // Dividing by w gives -1..1, mapped onto 0..kSize, so the centre of the view lands on pixel
    // 128; y grows upward, as the rows of glReadPixels do.
    x = int((cx / cw * 0.5f + 0.5f) * kSize);
    y = int((cy / cw * 0.5f + 0.5f) * kSize);
  }
  std::vector<uint8_t> Draw() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // 0.2, 0.2 and 0.8 read back as the bytes 51, 51 and 204 that the tests take as background.
    glClearColor(0.2f, 0.2f, 0.8f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const _glsl_program* simple = GetGlslProgram(PROGRAM_SIMPLE);
    EXPECT_NE(simple, nullptr);
    // An empty result makes the caller's ASSERT on the pixels stop the test.
    if (!simple) return {};
    glUseProgram(simple->program);
    glUniformMatrix4fv(simple->mvp, 1, GL_FALSE, camera.view_projection.m);
    DrawPhysicsDebug();
    glUseProgram(0);
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    glReadBuffer(GL_BACK);
    // Rows come bottom first, four bytes a pixel, so pixel (x, y) starts at (y * kSize + x) * 4.
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return pixels;
  }
  _camera camera;
};

TEST_F(PhysicsDebug, ShapeOutlinesAndGreenClothTriangles) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  _room_graph_node* room = room_graph.CreateRoom("debug_room", 0, 0, 0);
  _shape2* box = AddShapeNode(room, "box", false, nullptr, true);
  const _vec3 at = {-3, 0, 0};
  box->SetLocalTransform(&at, nullptr);
  box->SetType("box");
  room->UpdateBounds();

  // A flat cloth of two triangles over x 2 to 4 and y -1 to 1 at z 0, beside the box.
  auto cloth = std::make_unique<_mesh_descriptor>("debug_cloth", nullptr);
  cloth->vertices.Resize(4);
  const float corners[4][3] = {{2, -1, 0}, {4, -1, 0}, {2, 1, 0}, {4, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    std::memset(&cloth->vertices[i], 0, sizeof(_mesh_vertex));
    std::memcpy(cloth->vertices[i].position, corners[i], sizeof corners[i]);
  }
  cloth->indices[0].Resize(6);
  const uint16_t triangles[6] = {0, 1, 3, 0, 3, 2};
  std::memcpy(cloth->indices[0].data, triangles, sizeof triangles);
  TestActor owner("debug_owner");
  _mesh* mesh = AddMeshNode(&owner, "cloth", cloth.get(), nullptr);
  mesh->AttachPhysicsBody(nullptr, false);
  owner.spawn_state = SPAWN_STATE_ACTIVE;
  AddActorPhysics(&owner);

  room_test::Aim(camera, {0, 0, 20}, {0, 0, -1}, 60.0f);
  const std::vector<uint8_t> pixels = Draw();
  ASSERT_FALSE(pixels.empty());
  auto at_pixel = [&](int x, int y) { return &pixels[(size_t(y) * kSize + size_t(x)) * 4]; };
  auto is_background = [&](int x, int y) {
    const uint8_t* p = at_pixel(x, y);
    return p[0] == 51 && p[1] == 51 && p[2] == 204;
  };

  // An edge of the box (x = -4, the top face z = 1) is drawn, its middle is not.
  int x, y;
  Project({-4, 0, 1}, x, y);
  bool outline = false;
  // A 5 by 5 window lets a one-pixel line miss the rounded pixel and still be found.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) outline = outline || !is_background(x + dx, y + dy);
  EXPECT_TRUE(outline);
  Project({-3, 0, 1}, x, y);
  EXPECT_TRUE(is_background(x, y));

  // Inside a cloth triangle: the green fill.
  Project({3.5f, -0.4f, 0}, x, y);
  const uint8_t* p = at_pixel(x, y);
  EXPECT_LE(p[0], 5);
  EXPECT_NEAR(p[1], 178, 3);
  EXPECT_LE(p[2], 5);
}

// The lines of many bodies go to GL in one call, and are still drawn.
TEST_F(PhysicsDebug, ManyBodiesInOneCall) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  _room_graph_node* room = room_graph.CreateRoom("debug_many", 0, 0, 0);
  // The room keeps the first pass's boxes, so the second pass draws 8 + 64 = 72 boxes.
  for (const int count : {8, 64}) {
    SCOPED_TRACE(count);
    for (int i = 0; i < count; ++i) {
      const std::string name = "many" + std::to_string(count) + "_" + std::to_string(i);
      _shape2* box = AddShapeNode(room, name.c_str(), false, nullptr, true);
      // Eight a row, 2.5 apart from -9: the first box sits at (-9, -9), and the left edge of its
      // top face is at x -9.5, z 0.5.
      const _vec3 at = {float(i % 8) * 2.5f - 9.0f, float(i / 8) * 2.5f - 9.0f, 0};
      box->SetLocalTransform(&at, nullptr);
      box->SetType("box");
      box->SetSize(0.5f, 0.5f, 0.5f);
    }
    room->UpdateBounds();
    room_test::Aim(camera, {0, 0, 30}, {0, 0, -1}, 60.0f);
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    // A box outline has twelve edges, so there are at least twelve lines for each box.
    EXPECT_GE(physics_work.debug_lines, uint64_t(12 * count));
    EXPECT_LE(physics_work.debug_draw_calls, 1u);
    // The left edge of the first box's top face is drawn.
    int x, y;
    Project({-9.5f, -9.0f, 0.5f}, x, y);
    bool drawn = false;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const uint8_t* p = &pixels[(size_t(y + dy) * kSize + size_t(x + dx)) * 4];
        drawn = drawn || !(p[0] == 51 && p[1] == 51 && p[2] == 204);
      }
    EXPECT_TRUE(drawn);
  }
  // Looking away, given the view: nothing of the boxes is sent.
  room_test::Aim(camera, {0, 0, 30}, {0, 0, 1}, 60.0f);
  // Facing up, away from the boxes at z 0, fewer than twelve lines means not one whole box was
  // sent.
  DrawPhysicsDebug(&camera.view_projection);
  EXPECT_LT(physics_work.debug_lines, 12u);
}

}  // namespace
