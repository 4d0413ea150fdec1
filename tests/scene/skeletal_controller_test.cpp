/*
 * Tests the skeletal controller: loading controller files that make an actor's bone nodes and read
 * its numbered clips, clips shared by reference count, playing and blending clip players, whole
 * refusal of broken files, the load budget on clip keys, a motion-capture comparison with assimp,
 * and the aim functions that bend named bone chains. Controller and clip files are written by
 * support helpers before each load. The fixture fixes the frame clock's step at 1/60 s and
 * restores the old clock after every test. PlayerRig builds a one-bone controller by hand with
 * five clips so player weights and times can be followed step by step.
 */
#include <gtest/gtest.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/engine_globals.h"
#include "core/load_budget.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "scene/animation_clip.h"
#include "scene/node.h"
#include "scene/skeletal_controller.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/matrices.h"
#include "support/skeleton_files.h"

namespace {

using tamber_test::BoneEntry;
using tamber_test::Key;
using tamber_test::LogCapture;
using tamber_test::Translation;

constexpr float kDt = 1.0f / 60.0f;

// Keeps the frame clock a test changes.
struct ClockState {
  // The copy is taken before the constructor body changes the step, as members are initialised
  // first; the destructor puts it back so later tests see the clock as it was.
  _frame_clock saved = frame_clock;
  explicit ClockState(float step) { frame_clock.step = step; }
  ~ClockState() { frame_clock = saved; }
};

class SkeletalController : public ::testing::Test {
protected:
  // The engine is started once for the suite, before any test's fixture.
  static void SetUpTestSuite() { tamber_test::Engine(); }
  ClockState clock_{kDt};
};

// The importer's files name the bones of its own temporary actor.
std::vector<_controller_bone_entry> ThreeBones() {
  // The hip hangs from "tmp" on layer 0, spine and head on layer 1, which the counts of
  // layer_bones in the first test rely on.
  return {BoneEntry(0, "tmp#hip", "tmp", Translation(0, 0, 1), 0),
          BoneEntry(1, "tmp#spine", "tmp#hip", Translation(0, 0, 0.5f), 1),
          BoneEntry(2, "tmp#head", "tmp#spine", Translation(0, 0, 0.4f), 1)};
}

// Constant pose of n bones: every bone at (x, 0, 0) turned by the quaternion q.
bool WriteConstantClip(const std::string& file, uint32_t n, const char* name, uint32_t bones, float x, _quat q,
                       uint32_t priority = 0, uint8_t looped = 1) {
  // One rotation and one position key at time 0 a bone, so the pose is the same at any time.
  std::vector<_key_list> rotations(bones, _key_list{Key(KEY_ROTATION, 0, {q.x, q.y, q.z, q.w})});
  std::vector<_key_list> positions(bones, _key_list{Key(KEY_VECTOR_LINEAR, 0, {x, 0, 0})});
  return tamber_test::WriteClipFile(file, n, name, bones, looped, priority, rotations, positions);
}

size_t CountDescendants(_node2* root) {
  // The descendants are gathered in a temporary array, counted and the array freed.
  _array<_node2*> all;
  root->CollectDescendants(all, false);
  const size_t n = all.count;
  all.Free();
  return n;
}

TEST_F(SkeletalController, FileLoadedTwiceReusesItsBonesAndSharesItsClips) {
  tamber_test::WriteControllerFile("sc_three", ThreeBones());
  ASSERT_TRUE(WriteConstantClip("sc_three", 0, "sc_three_idle", 3, 0.0f, {0, 0, 0, 1}));
  _root_node2 actor(CT_NODE, "sc_reuse");
  LogCapture log;
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_three"));
  // Clip 0 is there; 1 to 24 are not.
  EXPECT_EQ(log.Count("!!!error: no animation found, data://animations/asc_three_"), 24u) << log.All();
  EXPECT_TRUE(log.Contains("!!!error: no animation found, data://animations/asc_three_24"));
  _node2* first[3];
  const char* names[3] = {"hip", "spine", "head"};
  for (int i = 0; i < 3; ++i) {
    first[i] = AsNode(FindChildClass("sc_reuse", names[i]));
    ASSERT_NE(first[i], nullptr) << names[i];
    EXPECT_EQ(first[i]->bone_number, i);
  }
  EXPECT_EQ(first[1]->parent, first[0]);
  EXPECT_EQ(first[2]->parent, first[1]);
  EXPECT_EQ(first[0]->parent, &actor);
  _animation4_clip2* clip = actor.skeletal_controller->clips[0];
  ASSERT_NE(clip, nullptr);

  log.Clear();
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_three"));
  EXPECT_FALSE(log.Contains("taken")) << log.All();
  EXPECT_FALSE(log.Contains("skipped")) << log.All();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FindChildClass("sc_reuse", names[i]), first[i]) << names[i];
    EXPECT_EQ(first[i]->bone_number, i);
    EXPECT_EQ(actor.skeletal_controller->bone_nodes[uint32_t(i)], first[i]);
  }
  // No second set of bones was added by the second load.
  EXPECT_EQ(CountDescendants(&actor), 4u);
  EXPECT_EQ(actor.skeletal_controller->layer_bones[0].count, 1u);
  EXPECT_EQ(actor.skeletal_controller->layer_bones[1].count, 2u);
  // The clip is the one read the first time, held once.
  EXPECT_EQ(actor.skeletal_controller->clips[0], clip);
  // Loaded twice by the same actor, the clip is still counted once, as the controller's slot
  // already held it.
  EXPECT_EQ(clip->reference_count, 1u);

  // A second actor shares it; the clip goes with the last holder.
  auto* other = new _root_node2(CT_NODE, "sc_reuse_other");
  ASSERT_TRUE(LoadSkeletalControllerFile(other, "sc_three"));
  EXPECT_EQ(other->skeletal_controller->clips[0], clip);
  EXPECT_EQ(clip->reference_count, 2u);
  // A copy of the root shares the clips, and its copied bones take their slots.
  auto* copy = new _root_node2(*other, "sc_reuse_copy");
  copy->FinishClone(other);
  EXPECT_EQ(clip->reference_count, 3u);
  for (int i = 0; i < 3; ++i) {
    _node2* bone = AsNode(FindChildClass("sc_reuse_copy", names[i]));
    ASSERT_NE(bone, nullptr);
    EXPECT_EQ(copy->skeletal_controller->bone_nodes[uint32_t(i)], bone);
  }
  // A bone copied under a root without a controller registers nowhere.
  _root_node2 plain(CT_NODE, "sc_reuse_plain");
  _node2* loose = first[2]->Clone(&plain, &plain);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(plain.skeletal_controller, nullptr);
  // Deleting the copy and the second actor drops their two references, back to 1; the clip stays
  // registered under its name until the last controller goes.
  delete copy;
  delete other;
  EXPECT_EQ(clip->reference_count, 1u);
  EXPECT_EQ(FindClassByName("sc_three_idle"), clip);
  delete actor.skeletal_controller;
  actor.skeletal_controller = nullptr;
  EXPECT_TRUE(IsInvalid(FindClassByName("sc_three_idle")));
}

TEST_F(SkeletalController, BonesTheClipDoesNotAnimateKeepTheirRestPose) {
  const float s = std::sqrt(0.5f);
  _mat4 rest;
  // The arm's rest matrix: a 90 degree turn about Z at (0, 2, 0).
  QuaternionToMatrix({0, 0, s, s}, {0, 2, 0}, rest);
  tamber_test::WriteControllerFile("sc_rest", {BoneEntry(0, "root_bone", "", Translation(0, 0, 1), 0),
                                               BoneEntry(1, "arm", "root_bone", rest, 0)});
  // The clip has keys for one bone only, moving bone 0 to (5, 0, 0) with no turn; bone 1 has no
  // keys.
  ASSERT_TRUE(WriteConstantClip("sc_rest", 0, "sc_rest_one_bone", 1, 5.0f, {0, 0, 0, 1}));
  _root_node2 actor(CT_NODE, "sc_rest_actor");
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_rest"));
  _skeletal_controller& c = *actor.skeletal_controller;
  // Play before Step on each frame keeps the clip asked for.
  for (int frame = 0; frame < 5; ++frame) {
    c.Play(0, 0);
    c.Step(1.0f);
  }
  // The clip's pose replaces the bone's file matrix, a lift of 1 on z, while the arm keeps its
  // rest matrix.
  EXPECT_TRUE(tamber_test::MatricesNear(c.bone_nodes[0]->local, Translation(5, 0, 0)));
  EXPECT_TRUE(tamber_test::MatricesNear(c.bone_nodes[1]->local, rest, 1e-5f));
}

TEST_F(SkeletalController, DeletedBoneLeavesItsController) {
  tamber_test::WriteControllerFile("sc_delete", ThreeBones());
  ASSERT_TRUE(WriteConstantClip("sc_delete", 0, "sc_delete_idle", 3, 1.0f, {0, 0, 0, 1}));
  _root_node2 actor(CT_NODE, "sc_delete_actor");
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_delete"));
  _skeletal_controller& c = *actor.skeletal_controller;
  // The spine takes the head with it.
  delete AsNode(FindChildClass("sc_delete_actor", "spine"));
  EXPECT_NE(c.bone_nodes[0], nullptr);
  EXPECT_EQ(c.bone_nodes[1], nullptr);
  EXPECT_EQ(c.bone_nodes[2], nullptr);
  EXPECT_EQ(c.layer_bones[1].count, 0u);
  EXPECT_EQ(SkeletonBoneSkin(&actor, 1), nullptr);
  EXPECT_EQ(SkeletonBoneSkin(&actor, 0), &c.bone_nodes[0]->skin);
  // Clip 0 is asked for in both layers; the one bone left still takes the clip's x = 1.
  c.Play(0, 0);
  c.Play(0, 1);
  c.Step(1.0f);
  EXPECT_FLOAT_EQ(c.bone_nodes[0]->local.m[12], 1.0f);
}

// One bone; the clips of the table in slots 0 to 4.
class PlayerRig : public SkeletalController {
protected:
  void SetUp() override {
    // The single bone sits in layer 0 at number 0; a null slot is appended first so RegisterNode
    // has slot 0 to fill.
    bone_ = root_.AddNode("b0");
    bone_->bone_layer = 0;
    bone_->bone_number = 0;
    controller_ = new _skeletal_controller;
    controller_->bone_nodes.Append(nullptr);
    ASSERT_TRUE(controller_->RegisterNode(bone_));
    root_.skeletal_controller = controller_;
    struct Row {
      const char* name;
      uint8_t looped;
      uint32_t priority;
      float length;
    } rows[] = {{"pr_walk", 1, 0, 1.0f}, {"pr_run", 1, 0, 1.0f}, {"pr_wave", 0, 1, 0.5f},
                {"pr_hit", 0, 2, 0.5f},  {"pr_hit2", 0, 2, 0.5f}};
    uint32_t slot = 0;
    for (const Row& r : rows) {
      // The rotation channel decides where the clip ends.
      std::vector<_key_list> rotations = {
          {Key(KEY_ROTATION, 0, {0, 0, 0, 1}), Key(KEY_ROTATION, r.length, {0, 0, 0, 1})}};
      // The end key puts the bone at x = slot + 1, so walk moves x from 0 to 1 over its second.
      std::vector<_key_list> positions = {
          {Key(KEY_VECTOR_LINEAR, 0, {0, 0, 0}), Key(KEY_VECTOR_LINEAR, r.length, {float(slot + 1), 0, 0})}};
      _animation4_clip2* clip = CreateAnimationClip(r.name, "", 1, r.looped, r.priority, rotations, positions);
      ASSERT_NE(clip, nullptr);
      controller_->SetClip(slot++, clip);
    }
  }
  uint32_t Players(uint32_t layer = 0) const { return controller_->players[layer].Count(); }
  const _clip_player* Newest() const { return controller_->NewestPlayer(0); }
  // One frame: asks for the slot in layer 0, then steps at the given speed.
  void Frame(uint32_t slot, float speed = 1.0f) {
    controller_->Play(slot, 0);
    controller_->Step(speed);
  }

  _root_node2 root_{CT_NODE, "pr_rig"};
  _node2* bone_ = nullptr;
  _skeletal_controller* controller_ = nullptr;
};

TEST_F(PlayerRig, AskedClipRampsInAndTheOldOneFadesOut) {
  // The asked clip's weight rises over 10 steps: still below 1 at step 9, exactly 1 after step 10.
  for (int frame = 1; frame <= 10; ++frame) {
    Frame(0);
    if (frame == 9) {
      EXPECT_LT(Newest()->weight, 1.0f);
    }
  }
  EXPECT_FLOAT_EQ(Newest()->weight, 1.0f);
  EXPECT_EQ(Players(), 1u);
  // After the switch the run reaches weight 1 at step 10 while the walk still fades; the walk is
  // gone at step 20, leaving one player.
  for (int frame = 1; frame <= 20; ++frame) {
    Frame(1);
    EXPECT_EQ(Players(), frame < 20 ? 2u : 1u) << frame;
    if (frame == 10) {
      EXPECT_FLOAT_EQ(Newest()->weight, 1.0f);
    }
  }
  EXPECT_EQ(Newest()->clip, controller_->clips[1]);
  // With the run flag the clip advances 2.5 times as fast.
  const float before = Newest()->time;
  Frame(1, 2.5f);
  // One step at speed 2.5 moves the clip's time by 2.5 x kDt, about 0.0417 s.
  EXPECT_NEAR(Newest()->time - before, 2.5f * kDt, 1e-6f);
}

TEST_F(PlayerRig, PriorityClipPlaysToItsEndKeepingTheControllerBusy) {
  for (int frame = 0; frame < 10; ++frame) Frame(0);
  // Asked for once only; the later steps never ask for it again.
  controller_->Play(2, 0);
  int busy_frames = 0;
  for (int frame = 0; frame < 60; ++frame) {
    controller_->Step(1.0f);
    if (controller_->busy) {
      ++busy_frames;
      // Busy must hold on every step from the first and then stop for good: a busy step after a
      // quiet one would break the count.
      EXPECT_EQ(busy_frames, frame + 1) << "busy ends once";
      EXPECT_EQ(Newest()->clip, controller_->clips[2]);
    }
  }
  // 0.5 s at 60 frames a second: the end key is met on the 31st evaluation (or, rounding, the
  // 32nd).
  EXPECT_NEAR(busy_frames, 30, 1);
  // Then it faded out like any clip nobody asks for.
  EXPECT_EQ(Players(), 0u);
}

TEST_F(PlayerRig, RampingClipRefusesLowerPriorities) {
  // The hit, priority 2, is still ramping after one step.
  controller_->Play(3, 0);
  controller_->Step(1.0f);
  ASSERT_TRUE(Newest()->ramping);
  controller_->Play(2, 0);  // priority 1 under priority 2
  EXPECT_EQ(Newest()->clip, controller_->clips[3]);
  EXPECT_EQ(Players(), 1u);
  // A clip of the same priority is taken, so both hit players run.
  controller_->Play(4, 0);  // priority 2
  EXPECT_EQ(Newest()->clip, controller_->clips[4]);
  EXPECT_EQ(Players(), 2u);
}

TEST_F(PlayerRig, PlayersBlendIntoTheBoneMatrix) {
  for (int frame = 0; frame < 10; ++frame) Frame(0);
  // The walk stands at x = 1 x t; the run joins at weight 0.1 at its start (x = 0).
  controller_->Play(1, 0);
  controller_->Step(1.0f);
  const float walk_x = 10 * kDt;
  // Ten steps put the walk at t = 10/60 s, x = 0.1667; blended with the run at 0.1 at x = 0, the
  // bone stands at 0.9 x 0.1667 = 0.15, and is marked dirty.
  EXPECT_NEAR(bone_->local.m[12], 0.9f * walk_x, 1e-5f);
  EXPECT_NE(bone_->dirty, 0);
}

TEST_F(PlayerRig, EmptySlotPlaysNothing) {
  LogCapture log;
  // Slot 7 is empty: asked for twice, it logs once; slot 200 and layer 3 between them log one
  // "does not exist" line.
  controller_->Play(7, 0);
  controller_->Play(7, 0);
  controller_->Play(200, 0);
  controller_->Play(0, 3);
  EXPECT_EQ(Players(), 0u);
  EXPECT_EQ(log.Count("no clip in slot 7"), 1u) << log.All();
  EXPECT_EQ(log.Count("does not exist"), 1u) << log.All();
}

TEST_F(SkeletalController, BrokenControllerFilesAreRefusedWhole) {
  tamber_test::WriteControllerFile("sc_good", ThreeBones());
  _root_node2 actor(CT_NODE, "sc_broken_actor");
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_good"));
  const _skeletal_controller* kept = actor.skeletal_controller;

  // Changes a fresh copy of the three good bones, then writes the file's bytes.
  auto with = [](auto change) {
    std::vector<_controller_bone_entry> bones = ThreeBones();
    change(bones);
    return tamber_test::ControllerFileBytes(bones);
  };
  std::string too_many(4, '\0');
  // The first four bytes are the bone count; read little-endian, bytes 1, 1, 0, 0 give 1 + 256 =
  // 257, one more than the 256 the lookup test loads.
  too_many[0] = char(1), too_many[1] = char(1);  // 257
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"257 bones", too_many + tamber_test::ControllerFileBytes(ThreeBones()).substr(4)},
      {"bone number 3 of 3", with([](auto& b) { b[2].bone_number = 3; })},
      {"repeated bone number", with([](auto& b) { b[2].bone_number = 0; })},
      {"layer 3", with([](auto& b) { b[1].layer = 3; })},
      {"NaN bind matrix", with([](auto& b) { b[0].bind.m[5] = std::numeric_limits<float>::quiet_NaN(); })},
      {"infinite local matrix", with([](auto& b) { b[2].local.m[12] = std::numeric_limits<float>::infinity(); })},
      {"empty bone name", with([](auto& b) { b[1].name.Assign(""); })},
      {"NUL in a name", with([](auto& b) { b[1].name.Assign("sp\0ne", 5); })},
      {"name over 4096 bytes", with([](auto& b) { b[1].parent_name.Assign(std::string(4097, 'p').c_str()); })},
      {"repeated bone name", with([](auto& b) { b[2].name.Assign("tmp#hip"); })},
  };
  const std::string good = tamber_test::ControllerFileBytes(ThreeBones());
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Every prefix of the good file, 3 bytes longer each time and starting with the empty one, is a
  // cut file.
  for (size_t n = 0; n < good.size(); n += 3) all.push_back({"cut", good.substr(0, n)});
  const size_t objects = class_registry.size();
  for (const Case& c : all) {
    // The name "sc_broken" reads "animations/asc_broken_controller", as "sc_nowhere" below is
    // looked for as asc_nowhere_controller.
    tamber_test::WriteDataFile("animations/asc_broken_controller", c.bytes);
    LogCapture log;
    EXPECT_FALSE(LoadSkeletalControllerFile(&actor, "sc_broken")) << c.what << " " << c.bytes.size();
    // Exactly one line a refusal, the load keeps the earlier controller, and the registry's size
    // is unchanged: nothing made by a refused file is left behind.
    ASSERT_EQ(log.Lines().size(), 1u) << c.what << ": " << log.All();
    EXPECT_TRUE(log.Contains("!!!error: skeletal controller data://animations/asc_broken_controller refused"))
        << c.what << ": " << log.All();
    EXPECT_EQ(actor.skeletal_controller, kept) << c.what;
    EXPECT_EQ(class_registry.size(), objects) << c.what;
  }

  LogCapture log;
  EXPECT_FALSE(LoadSkeletalControllerFile(&actor, "sc_nowhere"));
  EXPECT_EQ(log.All(), "!warning: skeletal controller (data://animations/asc_nowhere_controller) not found.\n");
  log.Clear();
  // A name climbing out of the data folder is refused with one line.
  EXPECT_FALSE(LoadSkeletalControllerFile(&actor, "x/../../../outside"));
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(actor.skeletal_controller, kept);
}

// A repeated bone name is found by looking each name up once among those before it: 256 long
// names sharing their first 4000 bytes are not compared with one another.
TEST_F(SkeletalController, RepeatedBoneNamesAreFoundByLookup) {
  const std::string prefix(4000, 'b');
  std::vector<_controller_bone_entry> bones;
  for (uint32_t b = 0; b < 256; ++b)
    bones.push_back(BoneEntry(b, (prefix + std::to_string(b)).c_str(), b ? (prefix + std::to_string(b - 1)).c_str() : "",
                              Translation(0, 0, 1), 0));
  for (bool repeated : {false, true}) {
    // In the second pass the last bone's name, after "other#", is bone 7's name, which the reader
    // takes as a repeat.
    if (repeated) bones[255].name.Assign(("other#" + prefix + "7").c_str());
    const std::string bytes = tamber_test::ControllerFileBytes(bones);
    _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    std::vector<_controller_bone_entry> read;
    const char* why = nullptr;
    const uint64_t probes = controller_name_probes;
    EXPECT_EQ(ReadControllerEntries(&in, read, why), !repeated);
    EXPECT_STREQ(why, repeated ? "a repeated bone name" : nullptr);
    // One name probe a bone at most, 256 in all, whether or not a repeat is found.
    EXPECT_LE(controller_name_probes - probes, 256u);
  }
}

TEST_F(SkeletalController, NameHeldByAnotherObjectSkipsThatBone) {
  tamber_test::WriteControllerFile("sc_held", ThreeBones());
  _root_node2 actor(CT_NODE, "sc_held_actor");
  // Another object already holds the name the spine bone would get.
  _root_node2 stranger(CT_NODE, "sc_held_actor#spine");
  LogCapture log;
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_held"));
  EXPECT_EQ(log.Count("bone sc_held_actor#spine skipped"), 1u) << log.All();
  EXPECT_EQ(FindClassByName("sc_held_actor#spine"), &stranger);
  EXPECT_EQ(actor.skeletal_controller->bone_nodes[1], nullptr);
  // The head's parent is not there: it hangs from the actor.
  _node2* head = AsNode(FindChildClass("sc_held_actor", "head"));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->parent, &actor);
}

// A clip file is read as a load: its key trees are charged as they are made, so with the budget
// lowered below what 64 keys make, the clip is refused with the load's line, whether it is read
// alone or as one of a controller's clips (then the line names the controller's load).
TEST_F(SkeletalController, ClipsAreReadUnderTheBudgetOfALoad) {
  _key_list keys;
  for (int k = 0; k < 64; ++k) keys.push_back(Key(KEY_VECTOR_LINEAR, float(k), {float(k), 0, 0}));
  ASSERT_TRUE(tamber_test::WriteClipFile("sc_budget", 0, "sc_budget_walk", 1, 1, 0, {keys}, {keys}));
  tamber_test::WriteControllerFile("sc_budget", {BoneEntry(0, "hip", "", Translation(0, 0, 1), 0)});
  const _load_allowance kept = LoadBudgetRule(_load_cost::geometry_bytes);
  // The cost of 16 key tree nodes and keys, below what the 64 keys written make.
  const uint64_t floor = 16 * (sizeof(_key_tree_node) + sizeof(_animation_key));
  const std::string clip_path = "data://animations/asc_budget_0";
  {
    SetLoadBudgetRule(_load_cost::geometry_bytes, {floor, 0, 1});
    LogCapture log;
    _animation4_clip2* clip = LoadSharedAnimationClip(clip_path.c_str());
    _root_node2 actor(CT_NODE, "sc_budget_actor");
    const bool loaded = LoadSkeletalControllerFile(&actor, "sc_budget");
    // The rule is put back before any check, so an assertion leaving early cannot keep the budget
    // lowered for later tests.
    SetLoadBudgetRule(_load_cost::geometry_bytes, kept);
    EXPECT_EQ(clip, nullptr);
    const std::string past = " makes more than " + std::to_string(floor) + " bytes of vertices, indices and animation keys";
    EXPECT_EQ(log.Count(clip_path + past), 1u) << log.All();
    // Two refusals of the same clip: the lone read and the read done by the controller's load.
    EXPECT_EQ(log.Count("asc_budget_0 refused: past the load's budget"), 2u) << log.All();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(log.Count("data://animations/asc_budget_controller" + past), 1u) << log.All();
    EXPECT_EQ(actor.skeletal_controller->clips[0], nullptr);
  }
  // Under the restored budget the same file loads; no controller holds this clip, so the test
  // deletes it.
  _animation4_clip2* clip = LoadSharedAnimationClip(clip_path.c_str());
  ASSERT_NE(clip, nullptr);
  delete clip;
}

// Motion capture through libassimp: the controller and clip made of it move every bone where
// assimp's own composition of the same keys puts it.
TEST_F(SkeletalController, MotionCaptureSkeletonFollowsItsKeys) {
  tamber_test::MotionCapture mocap;
  std::string error;
  ASSERT_TRUE(tamber_test::ReadMotionCapture("/usr/share/assimp/models/BVH/01_01.bvh", mocap, error)) << error;
  ASSERT_EQ(mocap.bones.size(), 31u);
  tamber_test::WriteControllerFile("sc_mocap", mocap.bones);
  ASSERT_TRUE(tamber_test::WriteClipFile("sc_mocap", 0, "sc_mocap_01_01", 31, 1, 0, mocap.rotations, mocap.positions));
  _root_node2 actor(CT_NODE, "sc_mocap_actor");
  // Loading at a still frame leaves no player behind: the clip starts at the first step below.
  frame_clock.step = 0.0f;
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "sc_mocap"));
  _skeletal_controller& c = *actor.skeletal_controller;
  // Every one of the 31 captured bones is in one of the two layers.
  EXPECT_EQ(c.layer_bones[0].count + c.layer_bones[1].count, 31u);

  const uint32_t frame = 100;
  // The time of frame 100 at the capture's frame rate, used as each step's length.
  const float dt = float(frame / mocap.fps);
  // The pose is taken before the clock moves: the second step shows frame 100.
  for (int i = 0; i < 2; ++i) {
    // The clip is asked for in both layers before each step.
    c.Play(0, 0, dt);
    c.Play(0, 1, dt);
    c.Step(1.0f, dt);
  }
  LoadMatrix(7, actor.global);
  actor.UpdateTransforms();

  const aiScene* scene = aiImportFile("/usr/share/assimp/models/BVH/01_01.bvh", 0);
  ASSERT_NE(scene, nullptr);
  const aiAnimation* animation = scene->mAnimations[0];
  auto channel_of = [animation](const aiNode* node) -> const aiNodeAnim* {
    for (unsigned i = 0; i < animation->mNumChannels; ++i)
      if (animation->mChannels[i]->mNodeName == node->mName) return animation->mChannels[i];
    return nullptr;
  };
  for (unsigned b = 0; b < animation->mNumChannels; ++b) {
    const aiNode* node = scene->mRootNode->FindNode(animation->mChannels[b]->mNodeName);
    ASSERT_NE(node, nullptr);
    aiMatrix4x4 global;
    // Going up from the bone to the root, each animated node's matrix is replaced by its keys at
    // frame 100 (position key 0 when the channel has fewer keys), and local * global puts each
    // parent in front.
    for (const aiNode* n = node; n; n = n->mParent) {
      aiMatrix4x4 local = n->mTransformation;
      if (const aiNodeAnim* ch = channel_of(n)) {
        const aiQuaternion q = ch->mRotationKeys[frame].mValue;
        const aiVector3D p = ch->mPositionKeys[ch->mNumPositionKeys > frame ? frame : 0].mValue;
        local = aiMatrix4x4(aiVector3D(1, 1, 1), q, p);
      }
      global = local * global;
    }
    const _node2* bone = c.bone_nodes[b];
    ASSERT_NE(bone, nullptr);
    // The translation column of assimp's matrix, compared with the bone's m[12] to m[14]; the
    // tolerance is 2e-3, scaled by the value when it is over 1.
    const float expected[3] = {global.a4, global.b4, global.c4};
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(bone->global.m[12 + k], expected[k], 2e-3f * std::fmax(1.0f, std::fabs(expected[k])))
          << animation->mChannels[b]->mNodeName.C_Str() << " axis " << k;
  }
  aiReleaseImport(scene);
}

_vec3 Position(const _node2* n) { return {n->global.m[12], n->global.m[13], n->global.m[14]}; }
float Distance(const _vec3& a, const _vec3& b) {
  float d;
  DistanceVec3(d, a, b);
  return d;
}

// Shoulder at the origin, elbow at x = 1, hand at x = 2, under the names the aim function looks
// up.
TEST(AimChains, ArmBendsTowardTheAimPoint) {
  _root_node2 actor(CT_NODE, "aim_arm");
  const _vec3 one = {1, 0, 0};
  _node2* shoulder = actor.AddNode("rhumerus");
  _node2* elbow = shoulder->AddNode("rradius");
  elbow->SetLocalTransform(&one, nullptr);
  _node2* hand = elbow->AddNode("rhang_tag_bone");
  hand->SetLocalTransform(&one, nullptr);
  // Stack 7 is reset so the transforms computed from it carry nothing an earlier test left there.
  LoadIdentity(7);
  actor.UpdateTransforms();
  const _vec3 aim = {0.3f, 1.2f, 0.5f};
  const float before = Distance(Position(hand), aim);
  LogCapture log;
  AimHumanoidBones(&actor, aim, 3);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  const float after = Distance(Position(hand), aim);
  // The hand must end within 30% of its first distance from the aim point.
  EXPECT_LT(after, 0.3f * before) << before << " -> " << after;
  // Bending only turns the joints: the bones keep their lengths.
  EXPECT_NEAR(Distance(Position(shoulder), Position(elbow)), 1.0f, 1e-4f);
  EXPECT_NEAR(Distance(Position(elbow), Position(hand)), 1.0f, 1e-4f);
  // An aim point on the hand leaves the arm alone.
  const _mat4 held = shoulder->local;
  AimHumanoidBones(&actor, Position(hand), 3);
  EXPECT_TRUE(tamber_test::MatricesNear(shoulder->local, held));
}

// The left chain has its shoulder and elbow but no hand bone; three rounds of all three calls must
// log each missing name once and leave the shoulder as it was.
TEST(AimChains, MissingBoneLeavesTheChainAloneLoggedOnce) {
  _root_node2 actor(CT_NODE, "aim_missing");
  _node2* shoulder = actor.AddNode("lhumerus");
  actor.AddNode("lradius");
  LoadIdentity(7);
  actor.UpdateTransforms();
  const _mat4 held = shoulder->local;
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    AimHumanoidBones(&actor, {0, 5, 0}, 2);
    AimHumanoidBones(&actor, {0, 5, 0}, 0);
    AimWalkerBones(&actor, {0, 5, 0});
  }
  EXPECT_EQ(log.Count("bone lhang_tag_bone not found"), 1u) << log.All();
  EXPECT_EQ(log.Count("bone lower_lumbar not found"), 1u) << log.All();
  EXPECT_EQ(log.Count("bone cervical not found"), 1u) << log.All();
  EXPECT_EQ(log.Count("bone l_gun not found"), 1u) << log.All();
  EXPECT_TRUE(tamber_test::MatricesNear(shoulder->local, held));
}

TEST(AimChains, WalkerPitchesHeadAndGun) {
  _root_node2 walker(CT_NODE, "aim_walker");
  _node2* head = walker.AddNode("cervical");
  _node2* gun = walker.AddNode("l_gun");
  // The aim lies 45 degrees off both bones' axes: each pitches 45 degrees about -x (the head
  // turned before its old matrix, the gun after).
  AimWalkerBones(&walker, {0, -1, 1});
  // The expected matrix is built on stack 6: the identity turned 45 degrees about -x, the same for
  // both bones, which start at the identity.
  _mat4 expected;
  LoadIdentity(6);
  Rotate(6, 45.0f, -1, 0, 0);
  expected = *matrix_stacks[6].current;
  EXPECT_TRUE(tamber_test::MatricesNear(head->local, expected, 1e-5f));
  EXPECT_TRUE(tamber_test::MatricesNear(gun->local, expected, 1e-5f));
}

}  // namespace
