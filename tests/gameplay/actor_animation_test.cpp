// Actors with a skeletal controller: clips chosen by the actions play, priority clips hold
// the actions back and the death waits for its clip, and the spine aims at the aim point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gameplay/actor.h"
#include "scene/skeletal_controller.h"
#include "support/harness.h"
#include "support/matrices.h"
#include "support/skeleton_files.h"
#include "tests/gameplay/actor_test_support.h"

namespace {

using tamber_test::BoneEntry;
using tamber_test::Key;
using tamber_test::Translation;

// A spine of the aim chain of mode 0 up to the eye, and clips in slots 0 (idle), 1 (walk),
// 10 (use, priority 1) and 16, 17 (death, priority 2), each half a second long.
void WriteHumanoidFiles() {
  tamber_test::WriteControllerFile(
      "aa_humanoid", {BoneEntry(0, "lower_lumbar", "", Translation(0, 0, 0.2f), 0),
                      BoneEntry(1, "upper_lumbar", "lower_lumbar", Translation(0, 0, 0.2f), 1),
                      BoneEntry(2, "thoracic", "upper_lumbar", Translation(0, 0, 0.2f), 1),
                      BoneEntry(3, "cervical", "thoracic", Translation(0, 0, 0.2f), 1),
                      BoneEntry(4, "reye", "cervical", Translation(0, 0, 0.1f), 1)});
  struct Row {
    uint32_t slot;
    const char* name;
    uint8_t looped;
    uint32_t priority;
  } rows[] = {{0, "aa_idle", 1, 0}, {1, "aa_walk", 1, 0}, {10, "aa_use", 0, 1}, {16, "aa_DEATH1", 0, 2},
              {17, "aa_DEATH2", 0, 2}};
  for (const Row& r : rows) {
    std::vector<_key_list> rotations(5, {Key(KEY_ROTATION, 0, {0, 0, 0, 1}), Key(KEY_ROTATION, 0.5f, {0, 0, 0, 1})});
    std::vector<_key_list> positions(5, {Key(KEY_VECTOR_LINEAR, 0, {0, 0, 0.2f})});
    ASSERT_TRUE(tamber_test::WriteClipFile("aa_humanoid", r.slot, r.name, 5, r.looped, r.priority, rotations, positions));
  }
}

class ActorAnimation : public actor_test::ActorWorld {
protected:
  _actor3* Animated(const char* name) {
    WriteHumanoidFiles();
    _actor3* a = Humanoid(name, {0, 0, 1.2f});
    EXPECT_TRUE(LoadSkeletalControllerFile(a, "aa_humanoid"));
    return a;
  }
  static const char* Newest(_actor3* a, uint32_t layer) {
    const _clip_player* p = a->skeletal_controller->NewestPlayer(layer);
    return p ? p->clip->name.text : "";
  }
};

TEST_F(ActorAnimation, ChosenClipsPlayAndPriorityClipsHoldTheActionsBack) {
  _actor3* a = Animated("aa_player");
  _node2* spine = AsNode(FindChildClass("aa_player", "thoracic"));
  {
    // Loaded again onto the actor: the same bones, no name taken over.
    tamber_test::LogCapture log;
    ASSERT_TRUE(LoadSkeletalControllerFile(a, "aa_humanoid"));
    EXPECT_EQ(FindChildClass("aa_player", "thoracic"), spine);
    EXPECT_FALSE(log.Contains("taken")) << log.All();
  }
  EXPECT_EQ(tamber_test::Lua("return IsNode(SearchClass('aa_player#thoracic'), 'animated')"), "1 ");
  Frames(3);
  EXPECT_STREQ(Newest(a, 0), "aa_idle");
  EXPECT_STREQ(Newest(a, 1), "aa_idle");
  EXPECT_NE(tamber_test::Lua("return GetClassInformation(SearchClass('aa_player'))").find("current animation:aa_idle"),
            std::string::npos);

  // A use starts the priority clip; walking asked for meanwhile waits until it has played.
  a->pending_actions.torso = ACTOR_ACTION_USE;
  Frames(1);
  EXPECT_STREQ(Newest(a, 0), "aa_use");
  int held = 0;
  for (int frame = 0; frame < 60 && a->skeletal_controller->busy; ++frame) {
    a->pending_actions.leg = ACTOR_ACTION_MOVE;
    a->move_vector = a->Axis(0);
    Frames(1);
    if (a->clips[0] == 10) ++held;
  }
  EXPECT_GE(held, 25);
  EXPECT_FALSE(a->skeletal_controller->busy);
  a->pending_actions.leg = ACTOR_ACTION_MOVE;
  a->move_vector = a->Axis(0);
  Frames(1);
  EXPECT_EQ(a->clips[0], 1u);
  EXPECT_STREQ(Newest(a, 0), "aa_walk");
}

TEST_F(ActorAnimation, DeathWaitsForItsClip) {
  _actor3* a = Animated("aa_dying");
  // Below 75 and 50 first: those thresholds ask for their hit clips (slots 22, 23, empty here).
  a->floats[16] = 40.0f;
  Frames(2);
  a->floats[16] = 0.0f;
  // The dead actor is deleted the frame after it dies: until then its death clip plays.
  int alive = 0;
  for (; alive < 60 && FindClassByName("aa_dying") == a; ++alive) {
    if (alive == 10) {
      EXPECT_TRUE(a->skeletal_controller->busy);
      EXPECT_NE(std::string(Newest(a, 0)).find("DEATH"), std::string::npos);
    }
    Frames(1);
  }
  EXPECT_GE(alive, 30);
  EXPECT_LT(alive, 60);
}

TEST_F(ActorAnimation, SpineAimsTheEyeAtTheAimPoint) {
  _actor3* a = Animated("aa_aimer");
  Frames(2);
  _node2* eye = AsNode(FindChildClass("aa_aimer", "reye"));
  ASSERT_NE(eye, nullptr);
  auto facing = [&]() {
    _vec3 to = {a->aim_point.x - eye->global.m[12], a->aim_point.y - eye->global.m[13],
                a->aim_point.z - eye->global.m[14]};
    NormalizeVec3(to);
    _vec3 axis = {eye->global.m[0], eye->global.m[1], eye->global.m[2]};
    return Dot(axis, to);
  };
  a->aim_point = {a->global.m[12], a->global.m[13] + 10.0f, a->global.m[14] + 2.0f};
  const float before = facing();
  a->skeletal_controller->Play(0, 0);
  a->skeletal_controller->Play(0, 1);
  a->skeletal_controller->Step(1.0f);
  AimHumanoidBones(a, a->aim_point, 0);
  EXPECT_GT(facing(), before + 0.05f) << before;
}

}  // namespace
