// Actors in the frame: the visibility pass lists them with their meshes, the information text
// counts them, items near the camera get labels, the steered actor's lost health shows as a
// red frame, and the engine-wide script functions describe and follow actors.
#include <GL/glew.h>

#include <array>

#include "engine/render.h"
#include "gameplay/actor_test_support.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "scene/mesh_node.h"
#include "scene/text_queue.h"

namespace {

using actor_test::ActorWorld;
using actor_test::Placement;

constexpr int kWidth = 640, kHeight = 480;

class ActorFrame : public ActorWorld {
protected:
  static void SetUpTestSuite() { tamber_test::Engine().Resize(kWidth, kHeight, kWidth, kHeight); }
  // An object with the gomba mesh at p.
  _actor3* Gomba(const char* name, _vec3 p) {
    _actor3* a = NewActor(ACTOR_OBJECT, name);
    EXPECT_GT(ImportMeshFile("data://objs/gomba1/gomba1.obj", ""), 0);
    auto* descriptor = dynamic_cast<_mesh_descriptor*>(FindClassByName("data://objs/gomba1/gomba1.obj#0"));
    EXPECT_NE(descriptor, nullptr);
    if (descriptor) AddMeshNode(a, "body", descriptor, nullptr);
    a->global = Placement(p);
    a->ForceSyncPhysicsBody();
    a->UpdateInfluence();
    return a;
  }
  static uint8_t Red(int x, int y) { return Pixel(x, y)[0]; }
  static std::array<uint8_t, 4> Pixel(int x, int y) {
    std::array<uint8_t, 4> p{};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
};

TEST_F(ActorFrame, VisibleActorsAreListedWithTheirMeshesAndCounted) {
  _actor3* seen = Gomba("af_seen", {0, 0, 2});
  Gomba("af_hidden", {-40, 0, 2});  // behind the spectator
  Frames(1);
  ASSERT_EQ(main_render_list.actors.count, 1u);
  EXPECT_EQ(main_render_list.actors[0], seen);
  EXPECT_EQ(seen->last_visible_frame, frame_clock.frame);
  bool mesh_listed = false;
  for (_mesh* m : main_render_list.meshes) mesh_listed = mesh_listed || m->root == seen;
  EXPECT_TRUE(mesh_listed);
  seen->Activate();
  char text[8192];
  FormatInformationText(text, sizeof text);
  EXPECT_NE(std::string(text).find("Visible actors=1\n<green>Active actors=1\n<white>Actors=2\n"), std::string::npos)
      << text;
}

TEST_F(ActorFrame, ItemsNearTheCameraGetLabels) {
  _actor3* near_item = Gomba("af_ammo", {-16, 0, 4});
  _actor3* far_item = Gomba("af_far_ammo", {10, 0, 4});
  near_item->uints[5] = far_item->uints[5] = 1;
  Frames(1);
  ASSERT_EQ(main_render_list.actors.count, 2u);
  ClearTextQueue();
  DrawActorLabels(main_camera);
  // Pickable items count as three times nearer: 4 away gives 1.33, 30 away 10.
  ASSERT_EQ(text_queue_count, 1u);
  EXPECT_EQ(std::string(text_queue[0].text.text), "^^^af_ammo^^^");
  // 32 pixels right of the screen centre (the item is on the view axis).
  EXPECT_NEAR(text_queue[0].x, kWidth / 2 + 32, 1.0f);
  EXPECT_NEAR(text_queue[0].y, kHeight / 2 - 32, 1.0f);
  ClearTextQueue();
}

TEST_F(ActorFrame, LostHealthShowsARedFrame) {
  _actor3* a = Humanoid("af_hurt", {0, 0, 1.2f});
  SetUserControlledActorObject(a);
  Frames(1);
  engine_->Render();
  const auto before = Pixel(2, kHeight / 2);
  a->floats[16] = a->last_health - 0.5f;
  engine_->Render();
  const auto edge = Pixel(2, kHeight / 2);
  const auto centre_left = Pixel(kWidth / 4, kHeight / 2);
  EXPECT_GT(int(edge[0]) - int(edge[1]), 60) << int(edge[0]) << " " << int(edge[1]);
  EXPECT_LT(int(before[0]) - int(before[1]), 10);
  EXPECT_LT(int(centre_left[0]) - int(centre_left[1]), 10);
}

TEST_F(ActorFrame, ScriptFunctionsDescribeAndFollowActors) {
  _actor3* a = Humanoid("af_described", {3, 4, 1.2f});
  a->SetScriptName("af_described");
  const std::string id = std::to_string(a->id);
  EXPECT_EQ(tamber_test::Lua("return GetClassInformation(" + id + ")"),
            "name:af_described\ntype:1\nscript name:af_described\nradius:1\ncurrent animation:non-animated\n ");
  SetActorInFocusObject(a);
  const std::string position = tamber_test::Lua("return GetCamPos()");
  EXPECT_EQ(position.substr(0, 9), "1.200000 ") << position;  // the last result comes first
  // Snapping moves the actor and its body to the grid.
  a->global.m[12] = 3.9f;
  tamber_test::Lua("SnapToGrid(" + id + ")");
  EXPECT_EQ(a->global.m[12], 4.0f);
  EXPECT_EQ(a->spawn_state, SPAWN_ACTIVE);
}

}  // namespace
