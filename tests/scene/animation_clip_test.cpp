/*
 * Checks key-frame evaluation, the quaternion helpers and the clip stream format of skeletal
 * animation clips. Key lists are built with Key, turned into a search tree by Channel the same way
 * a clip does it, and evaluated with EvaluateKeyTree, which fills up to four floats and returns a
 * segment fraction. Clips come from CreateAnimationClip or _animation4_clip2::Read, register under
 * their name in the class registry, and are written back with Write. Hand-built streams from
 * ClipBytes and LeafBytes drive the reader's corrections and refusals. Each read is watched
 * through LogCapture, because a refusal must log exactly one line and leave the registry as it
 * was.
 */
#include <gtest/gtest.h>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/stream.h"
#include "scene/animation_clip.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;

// Fills value from index 0 in list order; components the list leaves out stay as _animation_key
// leaves them.
_animation_key Key(uint32_t type, float time, std::initializer_list<float> value) {
  _animation_key k;
  k.type = type;
  k.time = time;
  int i = 0;
  for (float v : value) k.value[i++] = v;
  return k;
}

// PrepareAnimationKeys must run before BuildKeyTree, and the tree is built over the whole range
// [0, size). The key list and its tree live together in one object.
struct Channel {
  _key_list keys;
  std::unique_ptr<_key_tree_node> tree;
  explicit Channel(_key_list list) : keys(std::move(list)) {
    PrepareAnimationKeys(keys);
    tree = BuildKeyTree(keys, 0, static_cast<uint32_t>(keys.size()));
  }
  // Fills out and returns the segment fraction. In the table it is 0.5 halfway between two keys
  // and -0.5 half a segment before the first key. It is -1 when there is a single key or t is at
  // or past the last key.
  float Eval(float t, float out[4]) const { return EvaluateKeyTree(out, tree.get(), t); }
};

TEST(AnimationKeys, EvaluationTable) {
  struct Case {
    const char* what;
    _key_list keys;
    float t;
    std::vector<float> value;  // expected leading components
    float u;
  };
  // The last field is the expected return. In "scalar linear", keys at times 0 and 4 evaluated at
  // 1 give u = 0.25 and x = 0 + 0.25 x 8 = 2, while y and z keep the first key's 7. In "rotation
  // slerps", the dot product -0.8 flips the second key to (0, 0, 0.6, 0.8), and halfway, (0, 0,
  // 0.3, 0.9) divided by sqrt(0.9) gives (0, 0, 0.316228, 0.948683).
  const Case cases[] = {
      {"single key ends at any time", {Key(KEY_VECTOR_LINEAR, 1, {4, 5, 6})}, 7.0f, {4, 5, 6}, -1.0f},
      {"single key before it", {Key(KEY_VECTOR_LINEAR, 1, {4, 5, 6})}, -3.0f, {4, 5, 6}, -1.0f},
      {"vector linear midway",
       {Key(3, 0, {0, 0, 0}), Key(3, 1, {1, 2, 3}), Key(3, 2, {2, 4, 6})}, 0.5f, {0.5f, 1, 1.5f}, 0.5f},
      {"vector linear past the end",
       {Key(3, 0, {0, 0, 0}), Key(3, 1, {1, 2, 3}), Key(3, 2, {2, 4, 6})}, 2.5f, {2, 4, 6}, -1.0f},
      {"before the first key extrapolates",
       {Key(3, 1, {0, 0, 0}), Key(3, 2, {1, 2, 3})}, 0.5f, {-0.5f, -1, -1.5f}, -0.5f},
      {"hold keeps the value", {Key(KEY_HOLD, 0, {3, 1, 2, 5}), Key(0, 2, {9, 9, 9, 9})}, 1.0f, {3, 1, 2, 5}, 0.5f},
      {"scalar linear touches only x",
       {Key(KEY_SCALAR_LINEAR, 0, {0, 7, 7}), Key(2, 4, {8, 1, 1})}, 1.0f, {2, 7, 7}, 0.25f},
      {"rotation slerps", {Key(KEY_ROTATION, 0, {0, 0, 0, 1}), Key(4, 1, {0, 0, -0.6f, -0.8f})}, 0.5f,
       {0, 0, 0.316228f, 0.948683f}, 0.5f},
      {"rotation at the last key", {Key(KEY_ROTATION, 0, {0, 0, 0, 1}), Key(4, 1, {0, 0, -0.6f, -0.8f})}, 1.0f,
       {0, 0, -0.6f, -0.8f}, -1.0f},
      {"keys at one time hold", {Key(3, 1, {1, 1, 1}), Key(3, 1, {5, 5, 5}), Key(3, 2, {9, 9, 9})}, 0.5f,
       {1, 1, 1}, 0.0f},
  };
  for (const Case& c : cases) {
    Channel channel(c.keys);
    float out[4] = {};
    EXPECT_NEAR(channel.Eval(c.t, out), c.u, 1e-5f) << c.what;
    for (size_t i = 0; i < c.value.size(); ++i) EXPECT_NEAR(out[i], c.value[i], 1e-4f) << c.what << " [" << i << "]";
    // Components beyond the expected ones are checked too, so no case may leave NaN or infinity
    // anywhere in out; out starts zeroed, so untouched components pass.
    for (float v : out) EXPECT_TRUE(std::isfinite(v)) << c.what;
  }
}

TEST(AnimationKeys, BezierUsesBothHandles) {
  _key_list keys = {Key(KEY_SCALAR_BEZIER, 0, {0}), Key(KEY_SCALAR_BEZIER, 1, {8})};
  // Only the first key's out_handle and the second key's in_handle are set, so a midpoint value of
  // 4 shows that both handles take part.
  keys[0].out_handle = 2.0f;
  keys[1].in_handle = 6.0f;
  Channel channel(keys);
  float out[4];
  // The return is the plain time fraction 0.5, while the value follows the cubic curve.
  EXPECT_FLOAT_EQ(channel.Eval(0.5f, out), 0.5f);
  // 0.125 (0 + 3 x 2 + 3 x 6 + 8)
  EXPECT_FLOAT_EQ(out[0], 4.0f);
}

TEST(AnimationKeys, SlerpTakesTheShorterArcAndStaysUnitLength) {
  // Dot product -0.5: the second quaternion is negated, so halfway lies between a and -b.
  const _quat a = {0, 0, 0, 1};
  // b is unit length (0.75 + 0.25 = 1), and its dot product with a is its w, -0.5.
  const _quat b = {0, 0, std::sqrt(0.75f), -0.5f};
  _quat q;
  QuaternionSlerp(q, 0.5f, a, b);
  EXPECT_LT(q.z, 0.0f);
  EXPECT_GT(q.w, 0.0f);
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
  // -b turns 120 degrees about -z (b itself 240): halfway along the shorter arc is 60.
  EXPECT_NEAR(std::atan2(-q.z, q.w) * 2.0f * 180.0f / float(M_PI), 60.0f, 1e-3f);
  // A t outside 0..1 gives the end quaternions exactly: -1 yields a, and 2 yields b as given (w
  // -0.5) rather than the negated -b used for interpolating, so t is clamped to 0..1.
  QuaternionSlerp(q, -1.0f, a, b);
  EXPECT_EQ(q.w, 1.0f);
  QuaternionSlerp(q, 2.0f, a, b);
  EXPECT_EQ(q.w, -0.5f);
}

TEST(AnimationKeys, QuaternionToMatrixPairsWithMatrixToQuaternion) {
  // A quarter turn: the engine's matrix layout puts 2(xy - wz) in m[1].
  const float s = std::sqrt(0.5f);
  _mat4 m;
  // A quarter turn about z with translation (1, 2, 3) gives m[0] = 1 - 2(y² + z²) = 0, m[1] = 2(xy
  // - wz) = -1 and m[4] = +1, and the translation is copied exactly into m[12], m[13] and m[14].
  QuaternionToMatrix({0, 0, s, s}, {1, 2, 3}, m);
  EXPECT_NEAR(m.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(m.m[1], -1.0f, 1e-6f);
  EXPECT_NEAR(m.m[4], 1.0f, 1e-6f);
  EXPECT_NEAR(m.m[10], 1.0f, 1e-6f);
  EXPECT_EQ(m.m[12], 1.0f);
  EXPECT_EQ(m.m[13], 2.0f);
  EXPECT_EQ(m.m[14], 3.0f);
  EXPECT_EQ(m.m[15], 1.0f);
}

// A clip stream with one bone: the given tree bytes twice.
std::string ClipBytes(const std::string& name, uint32_t bones, uint8_t looped, uint32_t priority,
                      const std::string& tree) {
  // Each value is in host byte order. The stream holds a leading word the reader uses to tell a
  // clip stream from other data, the length-prefixed name, the length-prefixed info text "src",
  // the bone count, one looped byte and the priority. After these come the tree bytes, twice per
  // bone.
  std::string s;
  auto u32 = [&s](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  u32(512);
  u32(uint32_t(name.size()));
  s += name;
  u32(3);
  s += "src";
  u32(bones);
  s.push_back(char(looped));
  u32(priority);
  for (uint32_t i = 0; i < 2 * bones; ++i) s += tree;
  return s;
}

// One leaf node holds a float, the flag byte 1 that marks a leaf, the value (value0, 0, 0, 1), the
// key type and nine more floats. The type and value0 parameters let a test plant a bad key type or
// a NaN.
std::string LeafBytes(uint32_t type = KEY_END, float value0 = 1.0f) {
  std::string s;
  auto f32 = [&s](float v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  f32(0.0f);
  s.push_back(1);
  f32(value0);
  f32(0);
  f32(0);
  f32(1);
  s.append(reinterpret_cast<const char*>(&type), 4);
  for (int i = 0; i < 9; ++i) f32(0);  // inverse dt, next value, handles, time, dt
  return s;
}

// Returns what Read gives, nullptr on refusal; the caller deletes a returned clip.
_animation4_clip2* ReadBytes(const std::string& bytes) {
  _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  return _animation4_clip2::Read(&in);
}

// The stream starts with no buffer. After Write, out.data and out.size describe the written bytes,
// and these are copied into the string.
std::string WriteBytes(const _animation4_clip2& clip) {
  _stream out(static_cast<const void*>(nullptr), 0);
  clip.Write(&out);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

TEST(AnimationClip, WrittenClipReadsBackByteIdentical) {
  std::vector<_key_list> rotations = {{Key(4, 0, {0, 0, 0, 1}), Key(4, 0.5f, {0, 0, 0.6f, 0.8f})},
                                      {Key(4, 0, {1, 0, 0, 0})}};
  std::vector<_key_list> positions = {{Key(3, 0, {1, 2, 3})},
                                      {Key(3, 0, {0, 0, 0}), Key(3, 1, {1, 1, 1}), Key(3, 2, {2, 0, 2})}};
  // Bone 0 has two rotation keys and one position key; bone 1 has one rotation key and three
  // position keys. The arguments after the bone count make the clip looped with priority 0.
  // Creation registers the clip under its name.
  _animation4_clip2* clip = CreateAnimationClip("walk_test_clip", "walk.gla", 2, 1, 0, rotations, positions);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(FindClassByName("walk_test_clip"), clip);
  // The bytes are taken before the delete so that the read below finds the name free; a read under
  // a taken name would get an indexed name instead.
  const std::string bytes = WriteBytes(*clip);
  delete clip;
  EXPECT_TRUE(IsInvalid(FindClassByName("walk_test_clip")));

  LogCapture log;
  _animation4_clip2* again = ReadBytes(bytes);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
  EXPECT_EQ(again->type, CT_ANIMATION_CLIP);
  EXPECT_STREQ(again->info.text, "walk.gla");
  EXPECT_EQ(again->bone_count, 2u);
  EXPECT_EQ(again->looped, 1);
  float out[4];
  // Bone 1's position keys at times 1 and 2 run from (1, 1, 1) to (2, 0, 2). So t = 1.5 gives u =
  // 0.5, x 1.5 and y 0.5.
  EXPECT_NEAR(EvaluateKeyTree(out, again->position_trees[1].get(), 1.5f), 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  // Writing the read clip must reproduce the stream byte for byte, so the reader keeps every
  // stored field, looped and priority included.
  EXPECT_EQ(WriteBytes(*again), bytes);
  delete again;
}

TEST(AnimationClip, ReadingAppliesBothCorrections) {
  LogCapture log;
  // A clip named FALL_DEATH that is read with priority 0 comes back with priority 2 and one
  // warning.
  _animation4_clip2* death = ReadBytes(ClipBytes("FALL_DEATH", 1, 0, 0, LeafBytes()));
  ASSERT_NE(death, nullptr);
  EXPECT_EQ(death->priority, 2u);
  EXPECT_TRUE(log.Contains("!warning: death animations priority set to 2, FALL_DEATH")) << log.All();
  delete death;
  log.Clear();
  // A looped clip with priority 1 is read with looped cleared, the priority kept and an error
  // logged.
  _animation4_clip2* looped = ReadBytes(ClipBytes("wave_high", 1, 1, 1, LeafBytes()));
  ASSERT_NE(looped, nullptr);
  EXPECT_EQ(looped->looped, 0);
  EXPECT_EQ(looped->priority, 1u);
  EXPECT_TRUE(log.Contains("!!!error: looped animation with non-zero priority never stops, wave_high")) << log.All();
  delete looped;
}

TEST(AnimationClip, BrokenStreamsRegisterNothing) {
  std::string nan_leaf = LeafBytes(KEY_END, std::numeric_limits<float>::quiet_NaN());
  std::string deep;  // 100,000 inner nodes, never a leaf
  // In LeafBytes's layout, five zero bytes make one node: a float, then a flag byte of 0 instead
  // of a leaf's 1.
  for (int i = 0; i < 100000; ++i) deep += std::string("\0\0\0\0\0", 5);
  std::string nul_name = ClipBytes(std::string("a\0b", 3), 1, 0, 0, LeafBytes());
  std::string long_name = ClipBytes(std::string(4097, 'n'), 1, 0, 0, LeafBytes());
  std::string name_past_end = ClipBytes("short", 1, 0, 0, LeafBytes());
  // Byte 4 is the first byte of the name length. On a little-endian host the length becomes 200,
  // while only 143 bytes follow it.
  name_past_end[4] = char(200);  // the name's length
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"257 bones", ClipBytes("b257", 257, 0, 0, LeafBytes())},
      {"name past the end", name_past_end},
      {"name over 4096 bytes", long_name},
      {"NUL in the name", nul_name},
      {"key type 6", ClipBytes("t6", 1, 0, 0, LeafBytes(6))},
      {"NaN value", ClipBytes("nan", 1, 0, 0, nan_leaf)},
      {"tree nested 100,000 deep", ClipBytes("deep", 1, 0, 0, deep)},
      {"bad leaf flag", ClipBytes("flag", 1, 0, 0, std::string("\0\0\0\0\7", 5))},
      {"empty name", ClipBytes("", 1, 0, 0, LeafBytes())},
  };
  // The registry size is taken once, so every refused case must leave it unchanged and must not
  // keep a partly read clip registered.
  const size_t objects = class_registry.size();
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(ReadBytes(c.bytes), nullptr) << c.what;
    // Exactly one log line is allowed per refusal, whatever the reason.
    EXPECT_EQ(log.Lines().size(), 1u) << c.what << ": " << log.All();
    EXPECT_TRUE(log.Contains("!!!error: animation clip")) << c.what;
    EXPECT_EQ(class_registry.size(), objects) << c.what;
  }
  // Every cut of a good stream is refused with one line, and nothing stays registered.
  const std::string good = ClipBytes("cut_clip", 2, 0, 0, LeafBytes());
  // Every prefix from 4 bytes up to one byte short of the whole stream is refused. Starting at 4
  // keeps the whole leading word, so each cut is taken for a clip and reported rather than passed
  // over.
  for (size_t n = 4; n < good.size(); ++n) {
    LogCapture log;
    EXPECT_EQ(ReadBytes(good.substr(0, n)), nullptr) << n;
    EXPECT_EQ(log.Lines().size(), 1u) << n;
    EXPECT_EQ(class_registry.size(), objects) << n;
  }
  // Not a clip at all: nothing read, nothing logged (the caller reports it).
  LogCapture log;
  EXPECT_EQ(ReadBytes(std::string("\1\2\0\0", 4) + good.substr(4)), nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AnimationClip, RegisteredNameIsNotTakenOver) {
  std::vector<_key_list> keys = {{Key(4, 0, {0, 0, 0, 1})}};
  std::vector<_key_list> positions = {{Key(3, 0, {0, 0, 0})}};
  _animation4_clip2* first = CreateAnimationClip("taken_clip", "", 1, 0, 0, keys, positions);
  ASSERT_NE(first, nullptr);
  const std::string bytes = WriteBytes(*first);
  LogCapture log;
  // A clip read under a taken name (another skeleton's file) takes the first free indexed name.
  _animation4_clip2* second = ReadBytes(bytes);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->name.text, "taken_clip#1");
  _animation4_clip2* third = ReadBytes(bytes);
  ASSERT_NE(third, nullptr);
  EXPECT_STREQ(third->name.text, "taken_clip#2");
  EXPECT_EQ(FindClassByName("taken_clip#1"), second);
  // Creating a clip (rather than reading one) under a taken name is refused outright, and that
  // refusal is the single log line here; the two renaming reads log nothing.
  EXPECT_EQ(CreateAnimationClip("taken_clip", "", 1, 0, 0, keys, positions), nullptr);
  EXPECT_EQ(log.Lines().size(), 1u) << log.All();
  EXPECT_EQ(FindClassByName("taken_clip"), first);
  // Deleting the renamed copies leaves the original's registration in place.
  delete third;
  delete second;
  EXPECT_EQ(FindClassByName("taken_clip"), first);
  delete first;
}

TEST(AnimationClip, CreationRefusesEmptyOrUnorderedChannels) {
  struct Case {
    const char* what;
    std::vector<_key_list> rotations;
  } cases[] = {
      {"empty channel", {{}}},
      {"unordered times", {{Key(4, 1, {0, 0, 0, 1}), Key(4, 0.5f, {0, 0, 0, 1})}}},
      {"non-finite time", {{Key(4, std::numeric_limits<float>::infinity(), {0, 0, 0, 1})}}},
      {"missing bone", {}},
  };
  for (Case& c : cases) {
    // Positions always hold one valid bone, so with a bone count of 1 only the rotations decide.
    // "missing bone" gives no rotation list at all.
    std::vector<_key_list> positions = {{Key(3, 0, {0, 0, 0})}};
    LogCapture log;
    EXPECT_EQ(CreateAnimationClip("refused_clip", "", 1, 0, 0, c.rotations, positions), nullptr) << c.what;
    EXPECT_TRUE(log.Contains("!!!error: animation clip refused_clip not created")) << c.what << log.All();
    // A refused creation leaves the name unregistered.
    EXPECT_TRUE(IsInvalid(FindClassByName("refused_clip"))) << c.what;
  }
}

TEST(AnimationClip, FilePathsStayInTheAnimationsFolder) {
  _string path;
  ASSERT_TRUE(AnimationClipPath(path, "humanoid", 12));
  EXPECT_STREQ(path.text, "data://animations/ahumanoid_12");
  ASSERT_TRUE(SkeletalControllerPath(path, "humanoid"));
  EXPECT_STREQ(path.text, "data://animations/ahumanoid_controller");
  LogCapture log;
  // Names that climb out of the folder with "../" or with backslashes are refused, each with one
  // log line.
  EXPECT_FALSE(AnimationClipPath(path, "x/../../../etc/passwd", 0));
  EXPECT_FALSE(SkeletalControllerPath(path, "a\\..\\..\\b"));
  EXPECT_EQ(log.Lines().size(), 2u) << log.All();
}

TEST(AnimationClip, StringsOfTheStream) {
  // Two length-prefixed strings, 16 bytes in all: length 5 with "hello", then length 9 with only
  // "abc" left.
  std::string bytes("\5\0\0\0hello\x09\0\0\0abc", 16);
  _stream in(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  _string s;
  // The return is the number of bytes consumed: 4 for the length plus 5.
  EXPECT_EQ(ReadStreamString(&in, s), 9u);
  EXPECT_STREQ(s.text, "hello");
  EXPECT_EQ(ReadStreamString(&in, s), 0u);  // 9 bytes promised, 3 present
  EXPECT_TRUE(s.Empty());
}

// A motion-capture clip read by libassimp into key lists (quaternions conjugated into the
// engine's layout) round-trips and evaluates to its keys.
TEST(AnimationClip, MotionCaptureClipOf31Bones) {
  // Flags 0 asks assimp for no post-processing steps.
  const aiScene* scene = aiImportFile("/usr/share/assimp/models/BVH/01_01.bvh", 0);
  ASSERT_NE(scene, nullptr) << aiGetErrorString();
  ASSERT_EQ(scene->mNumAnimations, 1u);
  const aiAnimation* animation = scene->mAnimations[0];
  ASSERT_EQ(animation->mNumChannels, 31u);
  // Key times are in ticks; dividing by ticks per second turns them into seconds for the engine
  // keys.
  const double fps = animation->mTicksPerSecond;
  std::vector<_key_list> rotations, positions;
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    const aiNodeAnim* channel = animation->mChannels[c];
    // Only the Hips channel carries a position for every frame; each other channel holds one
    // position key.
    const bool hips = std::strcmp(channel->mNodeName.C_Str(), "Hips") == 0;
    EXPECT_EQ(channel->mNumRotationKeys, 2752u);
    EXPECT_EQ(channel->mNumPositionKeys, hips ? 2752u : 1u) << channel->mNodeName.C_Str();
    _key_list r, p;
    for (unsigned k = 0; k < channel->mNumRotationKeys; ++k) {
      const aiQuatKey& key = channel->mRotationKeys[k];
      r.push_back(Key(KEY_ROTATION, float(key.mTime / fps), {-key.mValue.x, -key.mValue.y, -key.mValue.z, key.mValue.w}));
    }
    for (unsigned k = 0; k < channel->mNumPositionKeys; ++k) {
      const aiVectorKey& key = channel->mPositionKeys[k];
      p.push_back(Key(KEY_VECTOR_LINEAR, float(key.mTime / fps), {key.mValue.x, key.mValue.y, key.mValue.z}));
    }
    rotations.push_back(std::move(r));
    positions.push_back(std::move(p));
  }
  // The key lists hold copies of every key, so the scene can be released before the clip is built.
  aiReleaseImport(scene);

  _animation4_clip2* clip = CreateAnimationClip("mocap_01_01", "01_01.bvh", 31, 0, 0, rotations, positions);
  ASSERT_NE(clip, nullptr);
  // Write, delete, read and write again: the second stream must equal the first, and the clip read
  // back is the one evaluated below.
  const std::string bytes = WriteBytes(*clip);
  delete clip;
  clip = ReadBytes(bytes);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(WriteBytes(*clip), bytes);

  for (uint32_t bone = 0; bone < 31; ++bone) {
    const _key_list& keys = rotations[bone];
    // Every 97th key is sampled. At a key's own time the tree returns u 0 and exactly that key's
    // value, except at the last key, where it returns -1.
    for (size_t k = 0; k < keys.size(); k += 97) {
      float out[4];
      const float u = EvaluateKeyTree(out, clip->rotation_trees[bone].get(), keys[k].time);
      EXPECT_EQ(u, k + 1 == keys.size() ? -1.0f : 0.0f) << bone << " " << k;
      for (int i = 0; i < 4; ++i) ASSERT_NEAR(out[i], keys[k].value[i], 1e-6f) << bone << " " << k;
    }
    float out[4];
    // 2751 ticks, converted to seconds, is evaluated too and must give -1, the result for t at or
    // past the end.
    EXPECT_EQ(EvaluateKeyTree(out, clip->rotation_trees[bone].get(), float(2751 / fps)), -1.0f);
  }
  delete clip;
}

}  // namespace
