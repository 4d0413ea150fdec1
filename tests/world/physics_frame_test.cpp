// The physics world in the frame loop: Simulate steps it before the scripts, Render draws its
// debug view under u[1], the information text reports it.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lua5.2/lua.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "engine/render.h"
#include "engine/render_scene.h"
#include "engine/simulate.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "support/engine.h"
#include "world/physics_test_support.h"

namespace {

using physics_test::PhysicsFixture;
using physics_test::TestActor;
using render_test::kHeight;
using render_test::kWidth;
using tamber_test::Engine;

// Each test gets the engine at kWidth by kHeight, a fresh frame state, the same global parameters
// and an identity spectator placement, and its rooms are deleted afterwards.
class PhysicsFrame : public PhysicsFixture {
protected:
  // Runs once before the first test, so every frame renders at the size that Project maps to.
  static void SetUpTestSuite() { Engine().Resize(kWidth, kHeight, kWidth, kHeight); }
  void SetUp() override {
    PhysicsFixture::SetUp();
    frame_ = std::make_unique<render_test::FrameState>();
    float* f = global_parameters.f;
    // These are set before every test, so no earlier test's settings carry over into the frame.
    f[20] = f[21] = f[22] = f[23] = 0.0f;
    f[24] = 90.0f;
    f[25] = 0.1f;
    f[26] = 1000.0f;
    global_parameters.u[6] = 0;
    global_parameters.u[17] = 0;
    const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    SetSpectatorPlacement(identity, 0.0f);
  }
  void TearDown() override {
    room_graph.DeleteAllRooms();
    frame_.reset();
    PhysicsFixture::TearDown();
  }
  // The window pixel of a world point in the last frame's view.
  static void Project(const _vec3& p, int& x, int& y) {
    // main_camera holds the last rendered frame's view, so a test must render before it projects.
    const float* m = main_camera.view_projection.m;
    const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    x = int((cx / cw * 0.5f + 0.5f) * kWidth);
    y = int((cy / cw * 0.5f + 0.5f) * kHeight);
  }
  std::unique_ptr<render_test::FrameState> frame_;
};

TEST_F(PhysicsFrame, SimulateStepsTheWorldBeforeTheTriggerCalls) {
  TestActor owner("frame_x");
  owner.kinematic = 1;
  // touch appends its last argument and a comma to events on every call, recording the order of
  // the calls.
  owner.script = new _script("frame_x_script", &owner);
  owner.script->source.Assign("events = '' function init(id) end function touch(dt, o, k, e) events = events .. e .. ',' end");
  owner.script->Load();
  // The base sphere sits 50 below, and the radius-1 sphere at the origin, passed true, is the one
  // the ball goes through.
  owner.Shape("base", SHAPE_SPHERE, {0.1f, 0.1f, 0.1f}, {0, 0, -50});
  owner.Shape("touch", SHAPE_SPHERE, {1, 1, 1}, {0, 0, 0}, true);
  owner.Spawn();
  TestActor ball("frame_ball", {0, 0, 2});
  ball.Shape("s", SHAPE_SPHERE, {0.2f, 0.2f, 0.2f}, {0, 0, 0});
  ball.Spawn();
  // In sixty steps of 1/60 s the ball, starting at z 2, must pass through the sphere spanning z -1
  // to 1 and end below it.
  for (int i = 0; i < 60; ++i) Engine().Simulate(1.0f / 60.0f);
  EXPECT_LT(ball.BodyPosition().z, -2.0f);
  lua_getglobal(owner.script->lua, "events");
  const std::string events = lua_tostring(owner.script->lua, -1);
  lua_pop(owner.script->lua, 1);
  std::string expected = "1,";
  while (expected.size() + 3 < events.size()) expected += "0,";
  EXPECT_EQ(events, expected + "-1,");
}

TEST_F(PhysicsFrame, InformationTextReportsTheWorld) {
  _room_graph_node* room = room_graph.CreateRoom("frame_info", 0, 0, 0);
  AddShapeNode(room, "a", false, nullptr, true);
  AddShapeNode(room, "b", false, nullptr, true);
  char text[4096];
  FormatInformationText(text, sizeof text);
  // The newlines on both sides make each report stand as a whole line of the text.
  EXPECT_NE(std::string(text).find(std::string("\nPhysics=") + GetPhysicsInfo() + "\n"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("\n<green>Active room shapes=" + std::to_string(CountActiveRoomShapes()) + "\n"),
            std::string::npos)
      << text;
  EXPECT_GE(CountActiveRoomShapes(), 2);
}

TEST_F(PhysicsFrame, DebugViewShowsShapesAndCloth) {
  _room_graph_node* room = room_graph.CreateRoom("frame_debug", 0, 0, 0);
  _shape2* box = AddShapeNode(room, "box", false, nullptr, true);
  const _vec3 at = {5, 0, 0};
  box->SetLocalTransform(&at, nullptr);
  box->SetType("box");
  room->UpdateBounds();

  auto cloth = std::make_unique<_mesh_descriptor>("frame_cloth", nullptr);
  cloth->vertices.Resize(4);
  // A cloth quad in the plane x 5, from y -3 to -2 and z -0.5 to 0.5, beside the box.
  const float corners[4][3] = {{5, -3, -0.5f}, {5, -2, -0.5f}, {5, -3, 0.5f}, {5, -2, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    std::memset(&cloth->vertices[i], 0, sizeof(_mesh_vertex));
    std::memcpy(cloth->vertices[i].position, corners[i], sizeof corners[i]);
  }
  cloth->indices[0].Resize(6);
  const uint16_t triangles[6] = {0, 1, 3, 0, 3, 2};
  std::memcpy(cloth->indices[0].data, triangles, sizeof triangles);
  TestActor owner("frame_cloth_owner");
  _mesh* mesh = AddMeshNode(&owner, "cloth", cloth.get(), nullptr);
  mesh->AttachPhysicsBody(nullptr, false);
  owner.spawn_state = SPAWN_STATE_ACTIVE;
  AddActorPhysics(&owner);

  // Sets the debug switch u[1], stamps the box with the current frame, then simulates with zero
  // time and renders.
  auto frame = [&](uint32_t debug) {
    global_parameters.u[1] = debug;
    box->refresh_stamp = frame_clock.frame;
    Engine().Simulate(0.0f);
    Engine().Render();
  };
  int x, y;
  frame(0);
  Project({4, 1, 0}, x, y);
  // The corner pixel stands for the background; with u[1] at 0, the box edge at x 4, y 1 must
  // match it exactly.
  const render_test::Rgb background = render_test::ReadBack(2, 2);
  EXPECT_TRUE(render_test::Near(render_test::ReadBack(x, y), background, 0));

  // The view is unchanged, so the previous x and y still point at that edge.
  frame(1);
  bool outline = false;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) outline = outline || !render_test::Near(render_test::ReadBack(x + dx, y + dy), background, 0);
  EXPECT_TRUE(outline);
  Project({4, 0, 0}, x, y);
  EXPECT_TRUE(render_test::Near(render_test::ReadBack(x, y), background, 0));
  Project({5, -2.6f, 0.2f}, x, y);
  // This point is inside the quad and off its diagonal, where the cloth's green fill must show.
  EXPECT_TRUE(render_test::Near(render_test::ReadBack(x, y), {0, 178, 0}, 3));
}

}  // namespace
