// GLA skeletons: compressed bones, "animation.cfg", the controller file and the clips a
// humanoid skeleton writes (the pose rule, slot 8 as slot 6 three times as fast), loading them
// onto an actor, the script function and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "gameplay/actor.h"
#include "gameplay/gla_import.h"
#include "scene/animation_clip.h"
#include "scene/skeletal_controller.h"
#include "support/ghoul_writer.h"
#include "support/imported_models.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::CfgEntries;
using tamber_test::GlaChain;
using tamber_test::GlaModel;
using tamber_test::LogCapture;
using tamber_test::WriteGla;

constexpr double kPi = 3.14159265358979;

class GlaImport : public tamber_test::ModelImportTest {
protected:
  void TearDown() override {
    const fs::path animations = tamber_test::DataRoot() + "animations";
    if (fs::exists(animations))
      for (const auto& entry : fs::directory_iterator(animations))
        if (entry.path().filename().string().rfind("a" + folder_, 0) == 0) fs::remove(entry.path());
    ModelImportTest::TearDown();
  }
  // A file name of this test, so the written animations are its own.
  std::string Name(const std::string& tail) const { return folder_ + tail; }
  bool Written(const std::string& file_name, const std::string& suffix) const {
    return fs::exists(tamber_test::DataRoot() + "animations/a" + file_name + suffix);
  }
  _animation4_clip2* ReadClip(const std::string& file_name, uint32_t n) const {
    _string path;
    if (!AnimationClipPath(path, file_name.c_str(), n)) return nullptr;
    _stream in(path.text, IO_READ);
    return in.is_open ? _animation4_clip2::Read(&in) : nullptr;
  }
};

TEST(GlaBones, CompressedBonesDecode) {
  const uint8_t identity[14] = {0xFF, 0x3F, 0xFE, 0x7F, 0xFE, 0x7F, 0xFE, 0x7F, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
  _quat q;
  _vec3 t;
  DecodeCompressedBone(identity, q, t);
  EXPECT_FLOAT_EQ(q.x, 0.0f);
  EXPECT_FLOAT_EQ(q.y, 0.0f);
  EXPECT_FLOAT_EQ(q.z, 0.0f);
  EXPECT_FLOAT_EQ(q.w, -1.0f);
  EXPECT_FLOAT_EQ(t.x, 0.0f);
  EXPECT_FLOAT_EQ(t.z, 0.0f);
  // The writer's packing comes back within a word's step.
  tamber_test::GlaPose pose;
  pose.rotation = {0.5f, -0.5f, 0.5f, 0.5f};
  pose.translation = {-3.25f, 100.5f, 7.0f};
  const auto words = tamber_test::CompressGlaPose(pose);
  uint8_t bytes[14];
  for (int i = 0; i < 7; ++i) {
    bytes[2 * i] = uint8_t(words[i] & 0xFF);
    bytes[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  DecodeCompressedBone(bytes, q, t);
  EXPECT_NEAR(q.x, 0.5f, 1e-4f);
  EXPECT_NEAR(q.y, -0.5f, 1e-4f);
  EXPECT_NEAR(q.w, 0.5f, 1e-4f);
  EXPECT_FLOAT_EQ(t.x, -3.25f);
  EXPECT_FLOAT_EQ(t.y, 100.5f);
}

TEST(GlaConfig, LinesOfANameAndFourNumbers) {
  const std::string text = "// comment line\nBOTH_WALK1\t10 20 0 20\r\nshort 1 2 3\nBOTH_DEATH1 -5 +3 12fps 30\n"
                           "TORSO_X 1 2 3 4 trailing\nBIG 1 2 3 99999999999\n" + std::string(300, 'n') + " 1 2 3 4\n";
  const auto entries = ReadAnimationCfg(text.data(), text.size());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "BOTH_WALK1");
  EXPECT_EQ(entries[0].first_frame, 10);
  EXPECT_EQ(entries[0].frame_count, 20);
  EXPECT_EQ(entries[0].fps, 20);
  EXPECT_EQ(entries[1].name, "TORSO_X");
  EXPECT_EQ(entries[1].loop_frames, 3);
}

// A humanoid chain of 14 bones over 8 frames; "animation.cfg" of 1,329 entries in which
// slot 6's entry (917) runs frames 2 to 5 at 20 frames per second.
struct Humanoid {
  GlaModel gla = GlaChain(14, 8);
  std::vector<tamber_test::CfgEntry> cfg = CfgEntries(1329, 8);
  Humanoid() { cfg[917] = {"BOTH_RUN1", 2, 4, 0, 20}; }
};

TEST_F(GlaImport, AHumanoidWritesItsControllerAndClips) {
  Humanoid h;
  const std::string file = Name("_humanoid.gla");
  const std::string path = Write("humanoid/" + file, WriteGla(h.gla).bytes);
  Write("humanoid/animation.cfg", tamber_test::AnimationCfg(h.cfg));
  EXPECT_EQ(tamber_test::Lua("ImportSkeletalController('" + path + "', 2)"), "");
  for (uint32_t n = 0; n < 24; ++n) EXPECT_TRUE(Written(file, "_" + std::to_string(n))) << n;
  EXPECT_FALSE(Written(file, "_24"));

  // Controller: chain order, layers from bone 12 on, bind = inverse base pose (bone i stands
  // 8 x 2 units above its parent), parent names (the top bone's is the importer's own).
  _string controller_path;
  ASSERT_TRUE(SkeletalControllerPath(controller_path, file.c_str()));
  std::vector<_controller_bone_entry> bones;
  {
    _stream in(controller_path.text, IO_READ);
    const char* why = "";
    ASSERT_TRUE(ReadControllerEntries(&in, bones, why)) << why;
  }
  ASSERT_EQ(bones.size(), 14u);
  for (uint32_t i = 0; i < 14; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bones[i].bone_number, i);
    EXPECT_STREQ(bones[i].name.text, ("b" + std::to_string(i)).c_str());
    EXPECT_EQ(bones[i].layer, i >= 12 ? 1u : 0u);
    EXPECT_FLOAT_EQ(bones[i].bind.m[14], i ? -16.0f : 0.0f);
    if (i) {
      EXPECT_STREQ(bones[i].parent_name.text, ("b" + std::to_string(i - 1)).c_str());
    }
    // The last clip written (slot 23, entry 676) plays frame 676 mod 8 = 4: 0.5 x 4 x 2 up.
    EXPECT_NEAR(bones[i].local.m[14], 4.0f, 1e-4f);
  }
  EXPECT_STREQ(bones[0].parent_name.text, file.c_str());

  // Slot 6 and slot 8: the same keys, slot 8's at a third of the times.
  _animation4_clip2* run = ReadClip(file, 6);
  ASSERT_NE(run, nullptr);
  EXPECT_STREQ(run->name.text, "BOTH_RUN1");
  EXPECT_STREQ(run->info.text, "original name:BOTH_RUN1\nnum_frames:4\nlooped:1 fps:20\n");
  EXPECT_EQ(run->bone_count, 14u);
  EXPECT_EQ(run->looped, 1);
  std::vector<std::array<float, 4>> slow;
  for (uint32_t bone = 0; bone < 14; ++bone)
    for (int k = 0; k < 4; ++k) {
      float r[4], p[4];
      EvaluateKeyTree(r, run->rotation_trees[bone].get(), float(k) / 20.0f);
      EvaluateKeyTree(p, run->position_trees[bone].get(), float(k) / 20.0f);
      slow.push_back({r[0], r[1], r[2], r[3]});
      slow.push_back({p[0], p[1], p[2], 0});
      // Pose rule: the top bone turns a quarter about z and stays at the origin; its child
      // stands on the actor's origin, 1.2 lower; the next keeps its own rise.
      const float turn = float(std::sin((2 + k + bone) * 5.0 * kPi / 360.0));
      if (bone == 0) {
        EXPECT_NEAR(std::fabs(r[2]), std::sqrt(0.5f), 1e-3f);
        EXPECT_NEAR(std::fabs(r[3]), std::sqrt(0.5f), 1e-3f);
        EXPECT_NEAR(p[2], 0.0f, 1e-4f);
      } else {
        EXPECT_NEAR(std::fabs(r[2]), turn, 1e-3f) << bone << " " << k;
        EXPECT_NEAR(p[0], 0.0f, 1e-3f);
        EXPECT_NEAR(p[1], 0.0f, 1e-3f);
        EXPECT_NEAR(p[2], bone == 1 ? 16.0f + float(2 + k) - 1.2f : float(2 + k), 1e-3f) << bone << " " << k;
      }
    }
  delete run;
  _animation4_clip2* fast = ReadClip(file, 8);
  ASSERT_NE(fast, nullptr);
  EXPECT_STREQ(fast->name.text, "BOTH_RUN1");
  EXPECT_STREQ(fast->info.text, "original name:BOTH_RUN1\nnum_frames:4\nlooped:1 fps:60\n");
  size_t i = 0;
  for (uint32_t bone = 0; bone < 14; ++bone)
    for (int k = 0; k < 4; ++k) {
      float r[4], p[4];
      EvaluateKeyTree(r, fast->rotation_trees[bone].get(), float(k) / 60.0f);
      EvaluateKeyTree(p, fast->position_trees[bone].get(), float(k) / 60.0f);
      for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(r[c], slow[i][c]);
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], slow[i + 1][c]);
      i += 2;
    }
  delete fast;

  // An actor takes the controller: 14 bones, slots 6 and 8 two clips, slot 24 empty.
  _actor3* actor = NewActor(ACTOR_HUMANOID, Name("_actor").c_str());
  ASSERT_NE(actor, nullptr);
  {
    LogCapture log;
    ASSERT_TRUE(LoadSkeletalControllerFile(actor, file.c_str()));
    EXPECT_EQ(log.Count("!!!error: no animation found"), 1u) << log.All();
  }
  const _skeletal_controller& controller = *actor->skeletal_controller;
  EXPECT_EQ(controller.bone_nodes.count, 14u);
  ASSERT_NE(controller.clips[6], nullptr);
  ASSERT_NE(controller.clips[8], nullptr);
  EXPECT_NE(controller.clips[6], controller.clips[8]);
  // One stored name, two files: the later clip is registered under a free indexed name.
  EXPECT_STREQ(controller.clips[6]->name.text, "BOTH_RUN1");
  EXPECT_STREQ(controller.clips[8]->name.text, "BOTH_RUN1#1");
  EXPECT_STREQ(controller.clips[8]->info.text, "original name:BOTH_RUN1\nnum_frames:4\nlooped:1 fps:60\n");
  EXPECT_EQ(controller.clips[24], nullptr);
  delete actor;
  // The temporary actor and its bones are gone.
  EXPECT_TRUE(IsInvalid(FindClassByName(file.c_str())));
}

// The chain of GlaChain with other keys: frame f turns bone i by (f + i) x 15 degrees about z
// and moves it up by 1.5 x f units.
GlaModel OtherKeys(uint32_t bone_count, uint32_t frame_count) {
  GlaModel model = GlaChain(bone_count, frame_count);
  for (uint32_t f = 0; f < frame_count; ++f)
    for (uint32_t i = 0; i < bone_count; ++i) {
      const double half = double(f + i) * 15.0 * kPi / 360.0;
      tamber_test::GlaPose pose;
      pose.rotation = {0.0f, 0.0f, float(std::sin(half)), float(std::cos(half))};
      pose.translation = {0.0f, 0.0f, 1.5f * float(f)};
      model.pool[model.frames[f][i]] = tamber_test::CompressGlaPose(pose);
    }
  return model;
}

// The bone's local matrix as the clip poses it at time 0.
_mat4 PoseAtStart(const _animation4_clip2& clip, uint32_t bone) {
  float r[4], p[4];
  EvaluateKeyTree(r, clip.rotation_trees[bone].get(), 0.0f);
  EvaluateKeyTree(p, clip.position_trees[bone].get(), 0.0f);
  _mat4 m;
  QuaternionToMatrix({r[0], r[1], r[2], r[3]}, {p[0], p[1], p[2]}, m);
  return m;
}

::testing::AssertionResult SameMatrix(const _mat4& a, const _mat4& b) {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(a.m[i] - b.m[i]) > 1e-5f)
      return ::testing::AssertionFailure() << "element " << i << ": " << a.m[i] << " instead of " << b.m[i];
  return ::testing::AssertionSuccess();
}

// Every humanoid skeleton uses the same clip names: each controller must play its own files.
TEST_F(GlaImport, TwoSkeletonsOfOneSetOfClipNamesEachPlayTheirOwnKeys) {
  // The slots of non-zero priority (10, 11, 12, 16, 17, 22, 23): not looped in the first file,
  // looped in the second, whose clips are therefore corrected when read.
  const uint32_t priority_entries[] = {218, 246, 184, 538, 267, 675, 676};
  std::vector<tamber_test::CfgEntry> cfg_a = CfgEntries(1329, 8), cfg_b = CfgEntries(1329, 8);
  for (uint32_t e : priority_entries) cfg_a[e].loop = 1;
  const std::string file_a = Name("_a.gla"), file_b = Name("_b.gla");
  const std::string path_a = Write("humanoid_a/" + file_a, WriteGla(GlaChain(14, 8)).bytes);
  const std::string path_b = Write("humanoid_b/" + file_b, WriteGla(OtherKeys(14, 8)).bytes);
  Write("humanoid_a/animation.cfg", tamber_test::AnimationCfg(cfg_a));
  Write("humanoid_b/animation.cfg", tamber_test::AnimationCfg(cfg_b));
  {
    LogCapture quiet;
    ASSERT_TRUE(ImportGLASkeleton(path_a.c_str(), 2.0f));
    ASSERT_TRUE(ImportGLASkeleton(path_b.c_str(), 2.0f));
  }
  _animation4_clip2* stored_a = ReadClip(file_a, 0);
  _animation4_clip2* stored_b = ReadClip(file_b, 0);
  ASSERT_TRUE(stored_a && stored_b);
  EXPECT_STREQ(stored_a->name.text, "ANIM_0912");
  EXPECT_STREQ(stored_b->name.text, "ANIM_0912#1");

  _actor3* actor_a = NewActor(ACTOR_HUMANOID, Name("_actor_a").c_str());
  _actor3* actor_b = NewActor(ACTOR_HUMANOID, Name("_actor_b").c_str());
  _actor3* actor_c = NewActor(ACTOR_HUMANOID, Name("_actor_c").c_str());
  ASSERT_TRUE(actor_a && actor_b && actor_c);
  const std::string looped_line = "!!!error: looped animation with non-zero priority never stops, ";
  {
    LogCapture log;
    ASSERT_TRUE(LoadSkeletalControllerFile(actor_a, file_a.c_str()));
    EXPECT_EQ(log.Count(looped_line), 0u) << log.All();
    EXPECT_EQ(log.Count("taken"), 0u) << log.All();
  }
  {
    LogCapture log;
    ASSERT_TRUE(LoadSkeletalControllerFile(actor_b, file_b.c_str()));
    EXPECT_EQ(log.Count(looped_line), 7u) << log.All();
    EXPECT_EQ(log.Count(looped_line + "ANIM_0218\n"), 1u) << log.All();
    EXPECT_EQ(log.Count("taken"), 0u) << log.All();
  }
  const _skeletal_controller& a = *actor_a->skeletal_controller;
  const _skeletal_controller& b = *actor_b->skeletal_controller;
  for (uint32_t slot = 0; slot < 24; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(a.clips[slot] && b.clips[slot]);
    EXPECT_NE(a.clips[slot], b.clips[slot]);
  }
  // Slot 10: looped in the second file only, and read there as not looped.
  EXPECT_NE(std::string(b.clips[10]->info.text).find("looped:1"), std::string::npos) << b.clips[10]->info.text;
  EXPECT_NE(std::string(a.clips[10]->info.text).find("looped:0"), std::string::npos) << a.clips[10]->info.text;
  EXPECT_EQ(b.clips[10]->looped, 0);
  EXPECT_EQ(b.clips[10]->priority, 1u);

  // Each actor's bones stand as its own file's first clip poses them, and the two differ.
  for (uint32_t bone : {3u, 7u, 13u}) {
    SCOPED_TRACE(bone);
    const std::string bone_name = "b" + std::to_string(bone);
    _node2* node_a = AsNode(FindChildClass(actor_a->name.text, bone_name.c_str()));
    _node2* node_b = AsNode(FindChildClass(actor_b->name.text, bone_name.c_str()));
    ASSERT_TRUE(node_a && node_b);
    EXPECT_TRUE(SameMatrix(node_a->local, PoseAtStart(*stored_a, bone)));
    EXPECT_TRUE(SameMatrix(node_b->local, PoseAtStart(*stored_b, bone)));
    EXPECT_FALSE(SameMatrix(node_a->local, node_b->local));
  }

  // A third actor of the first file shares that file's clips.
  ASSERT_TRUE(LoadSkeletalControllerFile(actor_c, file_a.c_str()));
  for (uint32_t slot = 0; slot < 24; ++slot) EXPECT_EQ(actor_c->skeletal_controller->clips[slot], a.clips[slot]);
  // The first file imported again with the second one's keys: a new actor reads the new
  // clips; the first actor keeps its own.
  _animation4_clip2* before = a.clips[0];
  {
    LogCapture quiet;
    Write("humanoid_a/" + file_a, WriteGla(OtherKeys(14, 8)).bytes);
    ASSERT_TRUE(ImportGLASkeleton(path_a.c_str(), 2.0f));
    ASSERT_TRUE(LoadSkeletalControllerFile(actor_c, file_a.c_str()));
  }
  EXPECT_NE(actor_c->skeletal_controller->clips[0], before);
  EXPECT_EQ(a.clips[0], before);
  _node2* node_c = AsNode(FindChildClass(actor_c->name.text, "b7"));
  ASSERT_NE(node_c, nullptr);
  EXPECT_TRUE(SameMatrix(node_c->local, PoseAtStart(*stored_b, 7)));

  delete stored_a;
  delete stored_b;
  delete actor_c;
  delete actor_b;
  delete actor_a;
}

TEST_F(GlaImport, SlotsWithoutUsableEntriesMakeNoClip) {
  struct Case {
    const char* key;
    uint32_t entries;
    int32_t fps;  // of every entry
    std::vector<uint32_t> clips;
  };
  const Case cases[] = {
      // Slot 8's own entry (4) exists, slot 6's (5) does not.
      {"walker", 5, 10, {2, 3, 9, 16, 17, 22, 23}},
      // Humanoid: slot 8's own entry (760) exists, slot 6's (917) does not.
      {"humanoid", 800, 10, {2, 3, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23}},
      {"brute", 50, 0, {}},
      {"no_key", 2000, 10, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string file = Name(std::to_string(n++) + ".gla");
    const std::string path = Write(std::string(c.key) + "/" + file, WriteGla(GlaChain(3, 4)).bytes);
    auto cfg = CfgEntries(c.entries, 4);
    for (auto& e : cfg) e.fps = c.fps;
    Write(std::string(c.key) + "/animation.cfg", tamber_test::AnimationCfg(cfg));
    LogCapture log;
    EXPECT_TRUE(ImportGLASkeleton(path.c_str(), 1.0f));
    std::vector<uint32_t> clips;
    for (uint32_t slot = 0; slot < 25; ++slot)
      if (Written(file, "_" + std::to_string(slot))) clips.push_back(slot);
    EXPECT_EQ(clips, c.clips);
    EXPECT_TRUE(Written(file, "_controller"));
    if (c.fps == 0) {
      EXPECT_TRUE(log.Contains("no frame rate; no clip")) << log.All();
    }
    if (std::string(c.key) == "no_key") {
      EXPECT_TRUE(log.Contains("no model key")) << log.All();
    }
  }
}

TEST_F(GlaImport, ClipFramesOutsideTheFileMakeNoClip) {
  auto cfg = CfgEntries(11, 4);
  cfg[10] = {"BEYOND", 2, 3, 0, 10};  // walker slot 0: frames 2 to 4 of 4
  cfg[5] = {"NEGATIVE", -1, 2, 0, 10};  // slots 1, 6 and 7
  cfg[7] = {"NONE", 0, 0, 0, 10};       // slot 5
  const std::string file = Name(".gla");
  const std::string path = Write("walker/" + file, WriteGla(GlaChain(2, 4)).bytes);
  Write("walker/animation.cfg", tamber_test::AnimationCfg(cfg));
  ASSERT_TRUE(ImportGLASkeleton(path.c_str(), 1.0f));
  // Slot 8 plays slot 6's entry.
  for (uint32_t slot : {0u, 1u, 5u, 6u, 7u, 8u}) EXPECT_FALSE(Written(file, "_" + std::to_string(slot))) << slot;
  for (uint32_t slot : {2u, 3u, 4u, 9u}) EXPECT_TRUE(Written(file, "_" + std::to_string(slot))) << slot;
}

// Every slot may name the same run of frames, each writing a clip of its own: the clips of one
// import hold at most so many keys together, and those past that are left out with one line.
TEST_F(GlaImport, SlotsNamingTheSameFramesShareOneBudgetOfKeys) {
  auto cfg = CfgEntries(825, 40);
  for (auto& e : cfg) e = {e.name, 0, 40, 0, 10};  // 2 bones: 160 keys
  cfg[4].count = 1;                                // walker slots 2, 3 and 9: 4 keys
  const std::string cfg_text = tamber_test::AnimationCfg(cfg);
  const std::string bytes = WriteGla(GlaChain(2, 40)).bytes;
  const std::string file = Name(".gla");
  const std::string path = Data("walker/" + file);
  _stream gla(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  LogCapture log;
  ASSERT_TRUE(ImportGLASkeletonFrom(gla, path.c_str(), cfg_text.data(), cfg_text.size(), 1.0f, 500));
  std::vector<uint32_t> clips;
  for (uint32_t slot = 0; slot < 24; ++slot)
    if (Written(file, "_" + std::to_string(slot))) clips.push_back(slot);
  EXPECT_EQ(clips, (std::vector<uint32_t>{0, 1, 2, 3, 4, 9}));
  EXPECT_EQ(log.Count(file + "): 18 clips past 500 animation keys in one import left out."), 1u) << log.All();
  EXPECT_TRUE(Written(file, "_controller"));

  // The import's own budget: a clip of more keys than that is left out before it is made.
  GlaModel model = GlaChain(1, 1);
  model.frames.assign(kMaxGlaImportKeys / 2 + 1, model.frames[0]);
  cfg[4] = {"LONG", 0, int32_t(model.frames.size()), 0, 10};
  Write("walker/animation.cfg", tamber_test::AnimationCfg(cfg));
  const std::string long_file = Name("_long.gla");
  log.Clear();
  ASSERT_TRUE(ImportGLASkeleton(Write("walker/" + long_file, WriteGla(model).bytes).c_str(), 1.0f));
  for (uint32_t slot : {2u, 3u, 9u}) EXPECT_FALSE(Written(long_file, "_" + std::to_string(slot))) << slot;
  EXPECT_TRUE(Written(long_file, "_0"));
  EXPECT_EQ(log.Count(long_file + "): 3 clips past 1048576 animation keys in one import left out."), 1u) << log.All();
}

struct BrokenGla {
  const char* name;
  std::string bytes;
  const char* log;
};

TEST_F(GlaImport, BrokenSkeletonsWriteNothing) {
  const tamber_test::GlaLayout good = WriteGla(GlaChain(4, 3));
  auto patched = [&](size_t at, int32_t value) {
    std::string bytes = good.bytes;
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  auto changed = [](void (*change)(GlaModel&)) {
    GlaModel model = GlaChain(4, 3);
    change(model);
    return WriteGla(model).bytes;
  };
  const BrokenGla cases[] = {
      {"shorter than the header", good.bytes.substr(0, 90), "shorter than its header"},
      {"no bones", patched(tamber_test::kGlaBoneCountAt, 0), "no bones"},
      {"257 bones", changed([](GlaModel& m) { m = GlaChain(257, 1); }), "more than 256 bones"},
      {"skeleton past the end", patched(tamber_test::kGlaSkeletonOffsetAt, 1 << 30), "the skeleton leaves the file"},
      {"child count past the file", patched(good.skeleton + 168, 1 << 28), "the skeleton leaves the file"},
      {"frames past the end", patched(tamber_test::kGlaFramesOffsetAt, 1 << 30), "the frames leave the file"},
      {"negative frame count", patched(tamber_test::kGlaFrameCountAt, -1), "the frames leave the file"},
      {"pool index past the pool", changed([](GlaModel& m) { m.frames[1][2] = 70000; }),
       "the compressed bones leave the file"},
      {"pool past the end", patched(tamber_test::kGlaPoolOffsetAt, int32_t(good.bytes.size()) - 20),
       "the compressed bones leave the file"},
      {"two bones of one name", changed([](GlaModel& m) { m.bones[3].name = "b1"; }), "two bones of one name"},
      {"a parent after its child", changed([](GlaModel& m) { m.bones[1].parent = 2; }), "not an earlier bone"},
      {"a parent of its own", changed([](GlaModel& m) { m.bones[2].parent = 2; }), "not an earlier bone"},
      {"a bone without a name", changed([](GlaModel& m) { m.bones[0].name = ""; }), "a bone without a name"},
      // Bone nodes are named by the part after the last '#'.
      {"a name ending in '#'", changed([](GlaModel& m) { m.bones[2].name = "arm#"; }), "a bone without a name"},
      {"one name after '#'", changed([](GlaModel& m) { m.bones[2].name = "left#b3"; }), "two bones of one name"},
      {"a base pose not finite",
       changed([](GlaModel& m) { m.bones[1].base[0][3] = std::numeric_limits<float>::infinity(); }), "not finite"},
  };
  const std::string cfg = tamber_test::AnimationCfg(CfgEntries(1329, 3));
  Write("humanoid/animation.cfg", cfg);
  int n = 0;
  for (const BrokenGla& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Name(std::to_string(n++) + ".gla");
    const std::string path = Write("humanoid/" + file, c.bytes);
    LogCapture log;
    EXPECT_FALSE(ImportGLASkeleton(path.c_str(), 1.0f));
    EXPECT_TRUE(log.Contains(c.log)) << log.All();
    EXPECT_FALSE(Written(file, "_controller"));
    EXPECT_FALSE(Written(file, "_0"));
  }
  // No "animation.cfg" beside the file, no file at all, a scale that is no number.
  const std::string lone = Write("alone/humanoid.gla", good.bytes);
  EXPECT_FALSE(ImportGLASkeleton(lone.c_str(), 1.0f));
  EXPECT_FALSE(ImportGLASkeleton(Data("humanoid/absent.gla").c_str(), 1.0f));
  const std::string fine = Write("humanoid/" + Name("ok.gla"), good.bytes);
  EXPECT_FALSE(ImportGLASkeleton(fine.c_str(), std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(Written(Name("ok.gla"), "_controller"));
  EXPECT_TRUE(ImportGLASkeleton(fine.c_str(), 1.0f));
  EXPECT_TRUE(Written(Name("ok.gla"), "_controller"));
}

TEST_F(GlaImport, ScriptFunctionChoosesByExtension) {
  const std::string file = Name("X.GLA");
  Write("humanoid/animation.cfg", tamber_test::AnimationCfg(CfgEntries(1329, 3)));
  const std::string path = Write("humanoid/" + file, WriteGla(GlaChain(2, 3)).bytes);
  const std::string gto = Write("humanoid/" + Name(".gto"), WriteGla(GlaChain(2, 3)).bytes);
  struct Case {
    std::string lua;
    const char* log;
  };
  const Case cases[] = {
      {"ImportSkeletalController('" + path + "')", "'ImportSkeletalController' : function does not take 1 arguments,"},
      {"ImportSkeletalController({}, 1)", "'ImportSkeletalController' : invalid argument 1."},
      {"ImportSkeletalController('no_dot', 1)", "'ImportSkeletalController' : invalid argument 1."},
      {"ImportSkeletalController('" + path + "', 'big')", "'ImportSkeletalController' : invalid argument 2."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(tamber_test::Lua(c.lua), "");
    EXPECT_TRUE(log.Contains(c.log)) << c.lua << "\n" << log.All();
  }
  EXPECT_FALSE(Written(file, "_controller"));
  tamber_test::Lua("ImportSkeletalController('" + gto + "', 1)");
  EXPECT_FALSE(Written(Name(".gto"), "_controller"));
  tamber_test::Lua("ImportSkeletalController('" + path + "', 1)");
  EXPECT_TRUE(Written(file, "_controller"));
}

}  // namespace
