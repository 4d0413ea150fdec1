// Skeletal animation clips: per bone a rotation and a position channel, each a list of keys
// searched through a balanced tree of key times, stored in clip streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/maths.h"

class _stream;

// Interpolation from a key to the next one.
enum _animation_key_type : uint32_t {
  KEY_HOLD = 0,
  KEY_END = 1,  // evaluation reports the end with -1
  KEY_SCALAR_LINEAR = 2,
  KEY_VECTOR_LINEAR = 3,
  KEY_ROTATION = 4,  // quaternion slerp
  KEY_SCALAR_BEZIER = 5,
};
constexpr uint32_t kAnimationKeyTypes = 6;

struct _animation_key {
  uint32_t type = KEY_HOLD;
  float time = 0.0f;
  float dt = 0.0f;          // next key's time - time (filled by preparation)
  float inverse_dt = 0.0f;  // 1 / dt, 0 when dt <= 0 (the key then holds)
  float value[4] = {0, 0, 0, 0};       // scalar, vector or quaternion x, y, z, w
  float next_value[4] = {0, 0, 0, 0};  // filled by preparation
  float out_handle = 0.0f;  // Bezier value leaving this key
  float in_handle = 0.0f;   // Bezier value entering the next key (copied from it)
};

// A leaf when lower is null; only leaves hold a key.
struct _key_tree_node {
  float split_time = 0.0f;
  std::unique_ptr<_key_tree_node> lower;
  std::unique_ptr<_key_tree_node> upper;
  std::unique_ptr<_animation_key> leaf;
};

using _key_list = std::vector<_animation_key>;

constexpr uint32_t kMaxClipBones = 256;
// A balanced tree over any 32-bit key count is at most this deep; stored trees are held to it.
constexpr uint32_t kMaxKeyTreeDepth = 32;
constexpr uint32_t kMaxClipNameLength = 4096;

// t <= 0 gives a, t >= 1 gives b; the shorter arc; nearly equal quaternions blend linearly.
void QuaternionSlerp(_quat& out, float t, const _quat& a, const _quat& b);
// The rotation of q with the position as translation (storage order; pairs with
// MatrixToQuaternion).
void QuaternionToMatrix(const _quat& q, const _vec3& position, _mat4& out);

// Fills dt, inverse dt, next value and in handle from each following key; the last key ends.
void PrepareAnimationKeys(_key_list& keys);
// Balanced tree over count keys from first (count >= 1).
std::unique_ptr<_key_tree_node> BuildKeyTree(const _key_list& keys, uint32_t first, uint32_t count);
const _animation_key* FindKey(const _key_tree_node* tree, float t);
// Writes the value at t into out and returns u, or -1 at an end key.
float EvaluateKeyTree(float out[4], const _key_tree_node* tree, float t);

// Reads the stored tree; null (nothing logged) when the bytes are short or not a valid tree
// (key type outside 0-5, a non-finite number, deeper than kMaxKeyTreeDepth), or when its nodes
// pass the budget of the load on this thread (its geometry bytes). why names it.
std::unique_ptr<_key_tree_node> ReadKeyTree(_stream* stream, const char** why = nullptr);
void WriteKeyTree(const _key_tree_node* tree, _stream* stream);

// Reads a uint32 length and that many bytes; returns 4 + length, or 0 when the length or
// the bytes could not be read (out is then left empty).
uint32_t ReadStreamString(_stream* stream, _string& out);

class _animation4_clip2 : public _descriptor {
public:
  uint32_t bone_count = 0;
  uint8_t looped = 0;
  uint32_t priority = 0;  // non-zero clips ramp up and block lower priorities
  std::unique_ptr<_key_tree_node> rotation_trees[kMaxClipBones];
  std::unique_ptr<_key_tree_node> position_trees[kMaxClipBones];

  // The clip file this clip was read from (resolved path) and the hash of its bytes; empty for
  // clips made in memory.
  std::string read_from;
  uint64_t read_hash = 0;

  explicit _animation4_clip2(const char* class_name);
  ~_animation4_clip2() override;

  // The whole stream is checked before the clip is registered: null with one log line when
  // it is not a clip or is broken. Registered under the stored class name, or under the first
  // free "name#n" when another object holds it (other skeletons use the same clip names); the
  // corrections are logged with the stored name.
  static _animation4_clip2* Read(_stream* stream);
  void Write(_stream* stream) const;
};

// Clips read from files, by file: the clip read from that resolved path when the file still
// holds the same bytes (hash), else null. A clip leaves the table when it is deleted.
_animation4_clip2* FindClipReadFrom(const char* resolved_path, uint64_t content_hash);
void RememberClipReadFrom(_animation4_clip2* clip, const char* resolved_path, uint64_t content_hash);

// Prepares every list and builds both trees of every bone. Null with a log line when a
// channel is empty, its key times are not in order, the bone count is over 256 or the name is
// taken.
_animation4_clip2* CreateAnimationClip(const char* class_name, const char* source_name,
                                       uint32_t bone_count, uint8_t looped, uint32_t priority,
                                       std::vector<_key_list>& rotation_keys,
                                       std::vector<_key_list>& position_keys);

// "data://animations/a" + name + "_" + n, and + "_controller". False (logged) when the name
// would take the path out of the data root.
bool AnimationClipPath(_string& out, const char* name, uint32_t n);
bool SkeletalControllerPath(_string& out, const char* name);
