// Editor picking and drags in the window: id colours read back as objects, the edit plane
// under the mouse, move and rotate drags applied to nodes, and the refusals.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/class_registry.h"
#include "core/global_parameters.h"
#include "core/matrix_stacks.h"
#include "engine/picking.h"
#include "gameplay/actor.h"
#include "render_scene.h"
#include "scene/bitmap_font.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_vertex.h"
#include "scene/material.h"
#include "support/engine.h"
#include "support/harness.h"
#include "world/room_graph.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using tamber_test::Engine;
using tamber_test::LogCapture;

// Id turns an object's id into the handle the Engine picking and editing calls take, and AsId
// turns a pick result back into a number to compare with ids.
void* Id(const _class* c) { return reinterpret_cast<void*>(uintptr_t(c->id)); }
uintptr_t AsId(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Window pixel of a world point under the main camera (rounded to the nearest pixel).
void PixelOf(const _vec3& p, int pos[6]) {
  _vec4 clip;
  TransformPoint4(p, clip, main_camera.view_projection);
  // Dividing by w gives device coordinates in [-1, 1], which *0.5+0.5 maps to [0, 1]; scaling and
  // subtracting 0.5 gives the pixel-centre index. For an even width, x = 0 becomes kWidth/2 − 0.5,
  // which lround takes up to kWidth/2.
  pos[0] = int(std::lround((clip.x / clip.w * 0.5f + 0.5f) * kWidth - 0.5f));
  pos[1] = int(std::lround((clip.y / clip.w * 0.5f + 0.5f) * kHeight - 0.5f));
  // The other four entries are 0, 0, kWidth and kHeight, the layout every rect array in this file
  // uses.
  pos[2] = pos[3] = 0;
  pos[4] = kWidth;
  pos[5] = kHeight;
}

void ClearWindow() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  // A zero colour reads back as id 0, so any pixel left empty picks nothing.
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Camera 10 units above the origin looking straight down (+Y of the world stays to the left).
void LookDown() {
  const _mat4 down = {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}};
  main_camera.SetPerspective(90.0f, float(kWidth) / float(kHeight), 0.1f, 100.0f, -1);
  // The position (0, 0, 10) is passed apart from the orientation; LoadMatrices and UpdateFrustum
  // then refresh the matrices that PixelOf and picking read.
  main_camera.SetOrientationPosition(down, 0.0f, 0.0f, 10.0f);
  main_camera.LoadMatrices();
  main_camera.UpdateFrustum();
}

class Picking : public render_test::FrameTest {
protected:
  void SetUp() override {
    // drag_state is reset so a touch left over from another test can't start a drag here.
    drag_state = _drag_state();
    ClearWindow();
  }
  void TearDown() override { room_graph.DeleteAllRooms(); }
};

TEST_F(Picking, RoomPointsPickTheirIdsAndEmptyPixelsGiveZero) {
  _room_graph_node* a = room_graph.CreateRoom("pick_a", 5.0f, 0.0f, 0.0f);
  _room_graph_node* b = room_graph.CreateRoom("pick_b", 5.0f, 2.0f, 1.0f);
  ASSERT_TRUE(a && b);
  Engine().RenderEditOverlay("rooms", nullptr, true);
  int pos[6];
  PixelOf(a->Position(), pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), a->id);
  PixelOf(b->Position(), pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), b->id);
  const uint8_t* rgba = static_cast<const uint8_t*>(Engine().PickFromScreen(pos, "rgba"));
  ASSERT_NE(rgba, nullptr);
  // The id's four bytes in memory order are the pixel's red, green, blue and alpha.
  EXPECT_EQ(std::memcmp(rgba, &b->id, 4), 0);
  pos[0] = 10;
  pos[1] = 10;
  // Pixel (10, 10) is still cleared to zero, so the pick gives id 0.
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), 0u);
  // The overlay leaves the state it lists.
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  GLfloat width = 0;
  glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, 1.0f);
}

TEST_F(Picking, ConnectionLinesAndARoomHierarchyCarryTheirIds) {
  _room_graph_node* a = room_graph.CreateRoom("line_a", 6.0f, -2.0f, 0.0f);
  _room_graph_node* b = room_graph.CreateRoom("line_b", 6.0f, 2.0f, 0.0f);
  _room_graph_edge* connection = room_graph.CreateRoomConnection(a, b);
  ASSERT_TRUE(connection);
  Engine().RenderEditOverlay("room_connections", nullptr, true);
  int pos[6];
  // The rooms sit at y = -2 and y = 2 on x = 6, so (6, 0.5, 0) lies on the line between them.
  PixelOf({6.0f, 0.5f, 0.0f}, pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), connection->id);

  ClearWindow();
  _node2* child = a->AddNode("child");
  ASSERT_TRUE(child);
  const _vec3 p = {0.0f, 0.0f, 1.5f};
  child->SetLocalTransform(&p, nullptr);
  // Bounds and transforms are refreshed first; the child at local (0, 0, 1.5) in the room at (6,
  // -2, 0) is then drawn at (6, -2, 1.5).
  a->UpdateBounds();
  LoadMatrix(7, a->global);
  a->UpdateTransforms();
  // With the room's handle and an empty kind, only that room's hierarchy is drawn.
  Engine().RenderEditOverlay("", Id(a), true);
  PixelOf({6.0f, -2.0f, 1.5f}, pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), child->id);
  PixelOf(b->Position(), pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), 0u) << "only the room's own hierarchy is drawn";
}

TEST_F(Picking, VisibleActorsPickTheirIds) {
  // The translation is (5, -1, 0); the actor is added to the render list because the "actors"
  // overlay draws that list.
  const _mat4 placement = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -1, 0, 1}};
  _actor3* actor = new _actor3(ACTOR_HUMANOID, "pick_actor", &placement, 0.5f);
  main_render_list.actors.Append(actor);
  Engine().RenderEditOverlay("actors", nullptr, true);
  int pos[6];
  PixelOf({5.0f, -1.0f, 0.0f}, pos);
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), actor->id);
  // The list is cleared before the actor is deleted, so it never holds a deleted pointer.
  main_render_list.Clear();
  delete actor;
}

TEST_F(Picking, PositionOverTheBackgroundIsOnTheEditPlane) {
  // The edit plane's height: both pick kinds over the background return the point with z = -1.5 on
  // the ray through the pixel, and projecting it back gives pixel (200, 100) within 0.01.
  global_parameters.f[34] = -1.5f;
  int pos[6] = {200, 100, 0, 0, kWidth, kHeight};
  for (const char* what : {"position", "position_on_plane"}) {
    const float* p = static_cast<const float*>(Engine().PickFromScreen(pos, what));
    ASSERT_NE(p, nullptr) << what;
    EXPECT_NEAR(p[2], -1.5f, 1e-4f) << what;
    // The point lies on the ray through the pixel.
    _vec4 clip;
    TransformPoint4(_vec3{p[0], p[1], p[2]}, clip, main_camera.view_projection);
    EXPECT_NEAR((clip.x / clip.w * 0.5f + 0.5f) * kWidth, 200.0f, 1e-2f);
    EXPECT_NEAR((clip.y / clip.w * 0.5f + 0.5f) * kHeight, 100.0f, 1e-2f);
  }
  // Above the horizon the ray never meets the plane: no point, not a stale one.
  pos[1] = 400;
  EXPECT_EQ(Engine().PickFromScreen(pos, "position"), nullptr);
}

TEST_F(Picking, MeshPickNamesTheMeshDrawnAtThePixel) {
  render_test::Quad quad("pick_quad", {5.0f, 0.0f, 0.0f}, 1.0f, {255, 0, 0});
  int pos[6] = {kWidth / 2, kHeight / 2, 0, 0, kWidth, kHeight};
  // The quad at (5, 0, 0) covers the window centre; x = 5 falls outside it and gives 0.
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "mesh")), quad.mesh->id);
  pos[0] = 5;
  EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "mesh")), 0u);
  // The mesh pick leaves culling and blending off.
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Picking, RefusalsChangeNothing) {
  _gmaterial2 material("pick_material");
  LogCapture log;
  int outside[6] = {kWidth + 5, 10, 0, 0, kWidth, kHeight};
  EXPECT_EQ(AsId(Engine().PickFromScreen(outside, "class")), 0u);
  EXPECT_EQ(Engine().PickFromScreen(outside, "position"), nullptr);
  int pos[6] = {10, 10, 0, 0, kWidth, kHeight};
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // "colour" is an unknown key: two calls return null but log a single line.
  EXPECT_EQ(Engine().PickFromScreen(pos, "colour"), nullptr);
  EXPECT_EQ(Engine().PickFromScreen(pos, "colour"), nullptr);
  EXPECT_EQ(log.Count("colour"), 1u) << log.All();
  const uint8_t* rgba = static_cast<const uint8_t*>(Engine().PickFromScreen(pos, "rgba"));
  // The green clear is still in the frame, so the unknown key drew nothing.
  EXPECT_EQ(rgba[1], 255) << "an unknown key leaves the frame alone";

  Engine().Render3DTool(Id(&material), "frame", true, false);
  EXPECT_TRUE(log.Contains("!warning: Render3DTool doesn't support gmaterial\n"));
  // A material can't be touched, so no drag starts and the mode stays -1.
  Engine().TouchEditor(pos, Id(&material), 0, false, false);
  EXPECT_EQ(drag_state.mode, -1);
  // The mode is set by hand so ApplyDragEditor gets as far as its per-type handling, which logs
  // "not implemented" for a material.
  drag_state.mode = 0;
  Engine().ApplyDragEditor(Id(&material));
  EXPECT_TRUE(log.Contains("!warning: not implemented in ApplyDragEditor"));

  // An RGB-only target has no alpha for the id's fourth byte.
  GLuint fbo = 0, colour = 0, depth = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &colour);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  // An RGB8 target has no alpha, and an id needs four bytes, so the pick returns null and logs an
  // error.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, 16, 16);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 16, 16);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  int small[6] = {2, 2, 0, 0, 16, 16};
  EXPECT_EQ(Engine().PickFromScreen(small, "class"), nullptr);
  EXPECT_TRUE(log.Contains("!!!error: PickFromScreen requires 8 bit alpha channel!"));
  // The default framebuffer is bound again before the objects are deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colour);
  glDeleteRenderbuffers(1, &depth);
}

TEST_F(Picking, GizmoFrameIsDrawnInTheAxisColours) {
  _room_graph_node* room = room_graph.CreateRoom("gizmo_room", 5.0f, 0.0f, 0.0f);
  ASSERT_TRUE(room);
  Engine().Render3DTool(Id(room), "frame", true, false);
  int pos[6];
  // A point up the frame's z axis reads blue 254 with red 0 and alpha 2, and a point along y reads
  // green 254; the depth function is left at GL_LESS.
  PixelOf({5.0f, 0.0f, 0.7f}, pos);
  const uint8_t* rgba = static_cast<const uint8_t*>(Engine().PickFromScreen(pos, "rgba"));
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[2], 254);
  EXPECT_EQ(rgba[3], 2);
  PixelOf({5.0f, 0.7f, 0.0f}, pos);
  rgba = static_cast<const uint8_t*>(Engine().PickFromScreen(pos, "rgba"));
  EXPECT_EQ(rgba[1], 254);
  GLint function = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &function);
  EXPECT_EQ(function, GL_LESS);
}

float Degrees(float radians) { return radians * 180.0f / 3.14159265f; }

TEST_F(Picking, DragsMoveAndTurnANode) {
  LookDown();
  global_parameters.f[34] = 0.0f;
  struct Case {
    const char* what;
    int mode;
    _vec3 touch, drop;           // world points under the mouse
    _vec3 expected_move;         // of the node's position
    float tolerance;
    float expected_turn;         // about the world z axis, degrees
  };
  // Mode 0 moves in the plane: touching (1, 1) and dropping at (3, -2) moves by (2, -3). Mode 1
  // keeps only the x part of a drop at (2, 1). Mode 3 must leave the node untouched, and mode 6
  // turns a touch at (5, 0) with a drop at (0, 5) into +90 degrees about z.
  const Case cases[] = {
      {"mouse back where it started", 0, {1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {0, 0, 0}, 0.0f, 0.0f},
      {"move in the plane", 0, {1.0f, 1.0f, 0.0f}, {3.0f, -2.0f, 0.0f}, {2.0f, -3.0f, 0.0f}, 0.02f, 0.0f},
      {"move along axis 0", 1, {0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 0.03f, 0.0f},
      {"axis pointing at the camera", 3, {0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f}, {0, 0, 0}, 0.0f, 0.0f},
      {"quarter turn about axis 2", 6, {5.0f, 0.0f, 0.0f}, {0.0f, 5.0f, 0.0f}, {0, 0, 0}, 0.0f, 90.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearWindow();
    room_graph.DeleteAllRooms();
    _room_graph_node* room = room_graph.CreateRoom("drag_room", 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(room);
    _node2* node = room->AddNode("dragged");
    ASSERT_TRUE(node);
    LoadMatrix(7, room->global);
    room->UpdateTransforms();
    const _mat4 before = node->global;
    int pos[6];
    PixelOf(c.touch, pos);
    Engine().TouchEditor(pos, Id(node), c.mode, false, false);
    ASSERT_EQ(drag_state.mode, c.mode);
    PixelOf(c.drop, pos);
    Engine().DragEditor(pos);
    Engine().ApplyDragEditor(Id(node));
    // No case may leave NaN or infinity in the matrix, degenerate ones included.
    for (float v : node->global.m) ASSERT_TRUE(std::isfinite(v));
    // The cases with zero tolerance and zero turn expect the matrix bit for bit as before.
    if (c.tolerance == 0.0f && c.expected_turn == 0.0f) {
      EXPECT_EQ(std::memcmp(&before, &node->global, sizeof before), 0);
      continue;
    }
    EXPECT_NEAR(node->global.m[12], c.expected_move.x, c.tolerance + 1e-4f);
    EXPECT_NEAR(node->global.m[13], c.expected_move.y, c.tolerance + 1e-4f);
    EXPECT_NEAR(node->global.m[14], c.expected_move.z, c.tolerance + 1e-4f);
    // atan2(m[1], m[0]) is the angle of the node's x axis in the xy plane: after a quarter turn
    // m[0] = 0 and m[1] = 1, which gives 90.
    const float turn = Degrees(std::atan2(node->global.m[1], node->global.m[0]));
    EXPECT_NEAR(turn, c.expected_turn, 0.5f);
    // The local matrix follows: rebuilding the tree keeps the node where the drag put it.
    const _mat4 dragged = node->global;
    // Rebuilding from the room must reproduce the dragged matrix, which shows the drag wrote the
    // local matrix and not only the global one.
    LoadMatrix(7, room->global);
    room->UpdateTransforms();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(node->global.m[i], dragged.m[i], 1e-5f);
  }
  // A second drag step applies only the change since the first.
  ClearWindow();
  room_graph.DeleteAllRooms();
  _room_graph_node* room = room_graph.CreateRoom("step_room", 0.0f, 0.0f, 0.0f);
  int pos[6];
  PixelOf({0.0f, 0.0f, 0.0f}, pos);
  Engine().TouchEditor(pos, Id(room), 0, false, false);
  PixelOf({1.0f, 0.0f, 0.0f}, pos);
  Engine().DragEditor(pos);
  Engine().ApplyDragEditor(Id(room));
  PixelOf({2.0f, 0.0f, 0.0f}, pos);
  Engine().DragEditor(pos);
  Engine().ApplyDragEditor(Id(room));
  // The drags go 0→1 and then 1→2, with an apply after each; ending at 2 rather than 3 shows each
  // apply adds only the change since the previous one.
  EXPECT_NEAR(room->Position().x, 2.0f, 0.03f);
  EXPECT_NEAR(room->Position().y, 0.0f, 0.03f);
}

// Light probes pick, show a gizmo and move with a drag, which queues them for a new capture;
// an environment probe picks but does not move.
TEST_F(Picking, ProbesPickAndOnlyLightProbesMove) {
  LookDown();
  global_parameters.f[34] = 0.0f;
  _lightprobe* light = room_graph.CreateLightprobe();
  room_graph.SetLightprobePosition(light, 1.0f, 1.0f, 0.0f);
  _envprobe* env = room_graph.CreateEnvprobe("pick_env");
  ASSERT_TRUE(env);
  room_graph.SetEnvprobePosition(env, -2.0f, 1.0f, 0.0f);
  struct Overlay {
    const char* what;
    const _probe* shown;
    const _probe* hidden;
  };
  // Each probe overlay draws only its own kind of probe; the other kind's pixel picks 0.
  for (const Overlay& o : {Overlay{"lightprobes", light, env}, Overlay{"envprobes", env, light}}) {
    ClearWindow();
    Engine().RenderEditOverlay(o.what, nullptr, true);
    int pos[6];
    PixelOf(o.shown->Position(), pos);
    EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), o.shown->id) << o.what;
    PixelOf(o.hidden->Position(), pos);
    EXPECT_EQ(AsId(Engine().PickFromScreen(pos, "class")), 0u) << o.what;
  }

  LogCapture log;
  ClearWindow();
  Engine().Render3DTool(Id(light), "frame", true, false);
  int pos[6];
  PixelOf({1.5f, 1.0f, 0.0f}, pos);  // half way along the red x axis of the frame
  const render_test::Rgb red = render_test::ReadBack(pos[0], pos[1]);
  EXPECT_EQ(red.r, 254);
  EXPECT_EQ(red.g, 0);

  ClearWindow();
  PixelOf({1.0f, 1.0f, 0.0f}, pos);
  Engine().TouchEditor(pos, Id(light), 0, false, false);
  ASSERT_EQ(drag_state.mode, 0);
  PixelOf({3.0f, -1.0f, 0.0f}, pos);
  Engine().DragEditor(pos);
  // The light probe moves from (1, 1, 0) to the drop point (3, -1, 0), keeps z = 0, and is queued
  // with 1.
  Engine().ApplyDragEditor(Id(light));
  EXPECT_NEAR(light->position.x, 3.0f, 0.02f);
  EXPECT_NEAR(light->position.y, -1.0f, 0.02f);
  EXPECT_NEAR(light->position.z, 0.0f, 1e-4f);
  EXPECT_EQ(light->queued, 1) << "moved, it is captured again";

  ClearWindow();
  PixelOf({-2.0f, 1.0f, 0.0f}, pos);
  Engine().TouchEditor(pos, Id(env), 0, false, false);
  PixelOf({0.0f, 0.0f, 0.0f}, pos);
  Engine().DragEditor(pos);
  // An environment probe logs "not implemented" once and keeps its position.
  Engine().ApplyDragEditor(Id(env));
  EXPECT_EQ(log.Count("!warning: not implemented in ApplyDragEditor"), 1u) << log.All();
  EXPECT_EQ(env->position.x, -2.0f);
  EXPECT_EQ(env->position.y, 1.0f);
  // Drawing the light probe's frame logged no "doesn't support" warning.
  EXPECT_FALSE(log.Contains("doesn't support")) << log.All();
  room_graph.DeleteLightprobe(light);
  room_graph.DeleteEnvprobe(env);
}

TEST_F(Picking, DragsBeforeAnyTouchDoNothing) {
  _room_graph_node* room = room_graph.CreateRoom("untouched_room", 1.0f, 2.0f, 3.0f);
  int pos[6] = {300, 200, 0, 0, kWidth, kHeight};
  Engine().DragEditor(pos);
  // The fixture reset drag_state, so without a touch neither drag call moves the room.
  Engine().ApplyDragEditor(Id(room));
  EXPECT_EQ(room->Position().x, 1.0f);
  EXPECT_EQ(room->Position().y, 2.0f);
  EXPECT_EQ(room->Position().z, 3.0f);
}

TEST_F(Picking, OverlaySquareTakesTheClearColour) {
  int rect[6] = {100, 100, 0, 0, kWidth, kHeight};
  // The square takes the clear colour (51, 102, 153) within 2; with size 20, the pixel 20 to the
  // right is already black, and the scissor test is left off.
  Engine().RenderOverlayX(rect, 20);
  const render_test::Rgb inside = render_test::ReadBack(100, 100);
  EXPECT_TRUE(render_test::Near(inside, {51, 102, 153}, 2));
  EXPECT_TRUE(render_test::Near(render_test::ReadBack(120, 100), {0, 0, 0}, 0));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

}  // namespace

namespace {

TEST(PlaneRays, ParallelRaysAndZeroVectorsGiveNoResult) {
  _vec3 out = {7.0f, 7.0f, 7.0f};
  // The plane z = 2: (0, 0, 1)·p − 2 = 0.
  const _vec4 ground = {0.0f, 0.0f, 1.0f, -2.0f};
  // A ray parallel to the plane returns false and leaves out unchanged.
  EXPECT_FALSE(RayPlaneIntersect(out, {0, 0, 5}, {1, 0, 0}, ground));
  EXPECT_EQ(out.x, 7.0f);
  EXPECT_TRUE(RayPlaneIntersect(out, {1, 1, 5}, {0, 0, 1}, ground)) << "a line meets the plane either way";
  EXPECT_EQ(out.z, 2.0f);
  // The mouse ray only counts forward: from z = 5 heading +z the plane lies behind it, and heading
  // −z it is hit.
  EXPECT_FALSE(MouseRayHitsPlane(out, {1, 1, 5}, {0, 0, 1}, ground)) << "behind the mouse ray";
  EXPECT_TRUE(MouseRayHitsPlane(out, {1, 1, 5}, {0, 0, -2}, ground));
  float zero[2] = {0.0f, 0.0f}, v[2] = {3.0f, 4.0f};
  // A zero vector returns false and stays zero; (3, 4) becomes (0.6, 0.8).
  EXPECT_FALSE(Normalize2D(zero));
  EXPECT_EQ(zero[0], 0.0f);
  ASSERT_TRUE(Normalize2D(v));
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
}

class CursorText : public render_test::FrameTest {};

// Lit pixels of the window rectangle.
int CountLit(int x0, int y0, int x1, int y1) {
  const std::vector<uint8_t> pixels = render_test::ReadRect(x0, y0, x1, y1);
  int lit = 0;
  // Four bytes per pixel; a pixel is lit when its RGB sum is above zero, and alpha is ignored.
  for (size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
  return lit;
}

TEST_F(CursorText, TheEditPlanePointIsWrittenBesideTheMouseOnlyWhenTheRayMeetsIt) {
  LoadFont("verdana12.fnt");
  ASSERT_NE(FindFont("verdana12.fnt"), nullptr);
  global_parameters.f[34] = -1.0f;
  ClearWindow();
  int above[6] = {320, 400, 0, 0, kWidth, kHeight};
  Engine().RenderCursorPos(above, "verdana12.fnt");
  // Row 400 lies above the horizon, where the ray misses the plane at z = -1, so no text is
  // written.
  EXPECT_EQ(CountLit(0, 0, kWidth, kHeight), 0);
  int below[6] = {320, 100, 0, 0, kWidth, kHeight};
  Engine().RenderCursorPos(below, "verdana12.fnt");
  // Top-down, 12 pixels right of and below the point: in GL rows, below row 100.
  EXPECT_GT(CountLit(332, 0, kWidth, 88), 0) << CountLit(0, 0, kWidth, kHeight);
  EXPECT_EQ(CountLit(0, 101, kWidth, kHeight), 0);
}

}  // namespace

namespace {

class RoomMeshView : public render_test::FrameTest {};

// The room's generated meshes "data://meshes/<room>#<n>" are drawn at the room's position.
TEST_F(RoomMeshView, GeneratedMeshesOfARoomAreDrawnAtItsPosition) {
  _room_graph_node* room = room_graph.CreateRoom("rtm_room", 5.0f, 0.0f, 0.0f);
  ASSERT_TRUE(room);
  // The name follows the room's generated-mesh pattern, so RenderRoomToMesh finds it through the
  // room.
  _mesh_descriptor* descriptor = new _mesh_descriptor("data://meshes/rtm_room#0", nullptr);
  descriptor->vertices.Resize(4);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    _mesh_vertex& v = descriptor->vertices[i];
    v = _mesh_vertex();
    v.position[1] = corners[i][0];
    v.position[2] = corners[i][1];
    // Positions have four components with w at index 3; the square spans [-1, 1] in the second and
    // third components and faces −x.
    v.position[3] = 1.0f;
    v.normal[0] = -1.0f;
  }
  descriptor->indices[0].Resize(6);
  // Two triangles, (0, 2, 1) and (2, 3, 1), cover the square.
  const uint16_t order[6] = {0, 2, 1, 2, 3, 1};
  for (int i = 0; i < 6; ++i) descriptor->indices[0][i] = order[i];
  // Uploaded before drawing, so the render has buffers to draw.
  descriptor->Upload();
  ClearWindow();
  Engine().RenderRoomToMesh(Id(room));
  // The square at the room's position lights the window centre and leaves the corner dark; depth
  // test and culling are left off.
  EXPECT_GT(CountLit(kWidth / 2 - 5, kHeight / 2 - 5, kWidth / 2 + 5, kHeight / 2 + 5), 0);
  EXPECT_EQ(CountLit(0, 0, 20, 20), 0);
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  // Actors and non-scene objects draw nothing.
  ClearWindow();
  // A mesh descriptor is not a room, so nothing is drawn.
  Engine().RenderRoomToMesh(Id(descriptor));
  EXPECT_EQ(CountLit(0, 0, kWidth, kHeight), 0);
  delete descriptor;
  room_graph.DeleteAllRooms();
}

}  // namespace
