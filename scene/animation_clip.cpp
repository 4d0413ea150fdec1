/*
 * Evaluates and stores skeletal animation clips. Key lists become segment records with
 * PrepareAnimationKeys, then balanced time-split trees with BuildKeyTree, and EvaluateKeyTree
 * finds the segment for a time and blends it. Clips are read from and written to streams with one
 * rotation tree and one position tree per bone, with every node checked and charged to the load
 * budget. A registry maps resolved file paths to the clip last read from them, and
 * CreateAnimationClip builds clips directly from key lists.
 */
#include "scene/animation_clip.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/load_budget.h"
#include "core/log.h"
#include "core/stream.h"
#include "scene/material.h"

void QuaternionSlerp(_quat& out, float t, const _quat& a, const _quat& b) {
  // t is clamped, so values outside 0..1 return an end quaternion unchanged.
  if (t <= 0.0f) {
    out = a;
    return;
  }
  if (t >= 1.0f) {
    out = b;
    return;
  }
  _quat to = b;
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A negative dot product means b is on the far side, so the negated b is used to take the
  // shorter arc between the same two rotations.
  if (c < 0.0f) {
    to = {-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  // For nearly equal quaternions (c > 0.9999) the plain linear weights are kept, avoiding division
  // by a sine near 0. For t = 0.5 and c = 0, theta is pi/2 and both weights are sin(pi/4), about
  // 0.707.
  float w0 = 1.0f - t, w1 = t;
  if (c <= 0.9999f) {
    // c can pass 1 by rounding only above the linear branch, so the root stays real.
    const float theta = std::atan2(std::sqrt(1.0f - c * c), c);
    const float s = std::sin(theta);
    w0 = std::sin((1.0f - t) * theta) / s;
    w1 = std::sin(t * theta) / s;
  }
  out = {w0 * a.x + w1 * to.x, w0 * a.y + w1 * to.y, w0 * a.z + w1 * to.z, w0 * a.w + w1 * to.w};
}

// Produces a pure rotation only for a unit quaternion. The translation goes in elements 12-14, and
// elements 3, 7 and 11 are set to 0.
void QuaternionToMatrix(const _quat& q, const _vec3& position, _mat4& out) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  float* m = out.m;
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y - w * z);
  m[2] = 2.0f * (x * z + w * y);
  m[3] = 0.0f;
  m[4] = 2.0f * (x * y + w * z);
  m[5] = 1.0f - 2.0f * (x * x + z * z);
  m[6] = 2.0f * (y * z - w * x);
  m[7] = 0.0f;
  m[8] = 2.0f * (x * z - w * y);
  m[9] = 2.0f * (y * z + w * x);
  m[10] = 1.0f - 2.0f * (x * x + y * y);
  m[11] = 0.0f;
  m[12] = position.x;
  m[13] = position.y;
  m[14] = position.z;
  m[15] = 1.0f;
}

void PrepareAnimationKeys(_key_list& keys) {
  if (keys.empty()) return;
  // Each key stores what is needed to evaluate its segment alone, because tree leaves hold copies
  // of single keys. For times 0 and 0.5, the first key gets dt 0.5 and inverse_dt 2. This must run
  // before BuildKeyTree.
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    _animation_key& key = keys[i];
    const _animation_key& next = keys[i + 1];
    key.dt = next.time - key.time;
    // A key with no time to the next one holds instead of dividing by zero.
    key.inverse_dt = key.dt > 0.0f ? 1.0f / key.dt : 0.0f;
    std::memcpy(key.next_value, next.value, sizeof key.next_value);
    key.in_handle = next.in_handle;
  }
  // The last key's type is overwritten, so the segment after the last key evaluates as an end.
  keys.back().type = KEY_END;
}

// Needs count >= 1, since a leaf copies keys[first]. With 5 keys, half is 2: the lower tree holds
// keys 0-1, and the upper tree holds keys 2-4 and splits at keys[2].time.
std::unique_ptr<_key_tree_node> BuildKeyTree(const _key_list& keys, uint32_t first, uint32_t count) {
  auto node = std::make_unique<_key_tree_node>();
  if (count <= 1) {
    node->leaf = std::make_unique<_animation_key>(keys[first]);
    node->split_time = keys[first].time;
    return node;
  }
  const uint32_t half = count / 2;
  node->split_time = keys[first + half].time;
  node->lower = BuildKeyTree(keys, first, half);
  node->upper = BuildKeyTree(keys, first + half, count - half);
  return node;
}

const _animation_key* FindKey(const _key_tree_node* tree, float t) {
  while (tree && tree->lower) tree = t >= tree->split_time ? tree->upper.get() : tree->lower.get();
  return tree ? tree->leaf.get() : nullptr;
}

float EvaluateKeyTree(float out[4], const _key_tree_node* tree, float t) {
  const _animation_key* k = FindKey(tree, t);
  if (!k) return -1.0f;
  // u is the fraction through the segment, 0 at the key's time and 1 at the next key's. A held key
  // with inverse_dt 0 always gives 0.
  const float u = (t - k->time) * k->inverse_dt;
  const float* a = k->value;
  const float* b = k->next_value;
  // out starts as the key's own value. So an end key returns -1 with out still holding the last
  // value, and unhandled types return it unblended.
  std::memcpy(out, a, 4 * sizeof(float));
  switch (k->type) {
    case KEY_END:
      return -1.0f;
    case KEY_SCALAR_LINEAR:
      out[0] = (1.0f - u) * a[0] + u * b[0];
      break;
    case KEY_VECTOR_LINEAR:
      for (int i = 0; i < 3; ++i) out[i] = (1.0f - u) * a[i] + u * b[i];
      break;
    case KEY_ROTATION: {
      _quat q;
      QuaternionSlerp(q, u, {a[0], a[1], a[2], a[3]}, {b[0], b[1], b[2], b[3]});
      out[0] = q.x;
      out[1] = q.y;
      out[2] = q.z;
      out[3] = q.w;
      break;
    }
    case KEY_SCALAR_BEZIER: {
      const float v = 1.0f - u;
      // A cubic Bezier from this key's value to the next. out_handle is this key's, and in_handle
      // is the next key's, copied in by PrepareAnimationKeys.
      out[0] = v * v * v * a[0] + 3.0f * u * v * v * k->out_handle + 3.0f * u * u * v * k->in_handle +
               u * u * u * b[0];
      break;
    }
    default:
      break;
  }
  return u;
}

namespace {

template <typename T>
bool ReadValue(_stream* stream, T& value) {
  return stream->Read(&value, sizeof value, 1) == 1;
}

bool AllFinite(const float* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The stream layout, in pre-order: split_time, a leaf byte, and then either two child nodes or one
// key record in the field order read below. The depth limit bounds the recursion for nested input.
std::unique_ptr<_key_tree_node> ReadNode(_stream* stream, uint32_t depth, const char*& why) {
  if (depth > kMaxKeyTreeDepth) {
    why = "key tree too deep";
    return nullptr;
  }
  auto node = std::make_unique<_key_tree_node>();
  uint8_t leaf = 0;
  if (!ReadValue(stream, node->split_time) || !ReadValue(stream, leaf)) {
    why = "truncated";
    return nullptr;
  }
  // What the keys make is charged to the load that reads them, node by node, so a clip past
  // the budget stops where it passes it.
  if (!ChargeLoad(_load_cost::geometry_bytes, sizeof(_key_tree_node) + (leaf == 1 ? sizeof(_animation_key) : 0))) {
    why = "past the load's budget";
    return nullptr;
  }
  if (!std::isfinite(node->split_time)) {
    why = "non-finite key time";
    return nullptr;
  }
  if (leaf > 1) {
    why = "bad key tree node";
    return nullptr;
  }
  if (leaf == 0) {
    node->lower = ReadNode(stream, depth + 1, why);
    if (!node->lower) return nullptr;
    node->upper = ReadNode(stream, depth + 1, why);
    if (!node->upper) return nullptr;
    return node;
  }
  auto key = std::make_unique<_animation_key>();
  const bool complete = ReadValue(stream, key->value) && ReadValue(stream, key->type) &&
                        ReadValue(stream, key->inverse_dt) && ReadValue(stream, key->next_value) &&
                        ReadValue(stream, key->in_handle) && ReadValue(stream, key->out_handle) &&
                        ReadValue(stream, key->time) && ReadValue(stream, key->dt);
  if (!complete) {
    why = "truncated";
    return nullptr;
  }
  if (key->type >= kAnimationKeyTypes) {
    why = "key type outside 0-5";
    return nullptr;
  }
  const float scalars[] = {key->inverse_dt, key->in_handle, key->out_handle, key->time, key->dt};
  if (!AllFinite(key->value, 4) || !AllFinite(key->next_value, 4) || !AllFinite(scalars, 5)) {
    why = "non-finite key value";
    return nullptr;
  }
  node->leaf = std::move(key);
  return node;
}

void WriteNode(const _key_tree_node* node, _stream* stream) {
  // A node is written as inner only when it has a lower child, matching the leaf byte that
  // ReadNode expects.
  const uint8_t leaf = node->lower ? 0 : 1;
  stream->Write(&node->split_time, sizeof node->split_time, 1);
  stream->Write(&leaf, 1, 1);
  if (!leaf) {
    WriteNode(node->lower.get(), stream);
    WriteNode(node->upper.get(), stream);
    return;
  }
  // A leaf built without a key still writes a whole record, so the stream stays readable.
  static const _animation_key kEmpty{};
  const _animation_key& k = node->leaf ? *node->leaf : kEmpty;
  stream->Write(k.value, sizeof k.value, 1);
  stream->Write(&k.type, sizeof k.type, 1);
  stream->Write(&k.inverse_dt, sizeof k.inverse_dt, 1);
  stream->Write(k.next_value, sizeof k.next_value, 1);
  stream->Write(&k.in_handle, sizeof k.in_handle, 1);
  stream->Write(&k.out_handle, sizeof k.out_handle, 1);
  stream->Write(&k.time, sizeof k.time, 1);
  stream->Write(&k.dt, sizeof k.dt, 1);
}

// A name of at most kMaxClipNameLength bytes, present in the stream, without NUL.
bool ReadName(_stream* stream, _string& out, const char*& why) {
  uint32_t length = 0;
  if (!ReadValue(stream, length)) {
    why = "truncated";
    return false;
  }
  // The length is checked against the cap and then against the bytes left, before the buffer is
  // allocated. So a large claimed length never allocates.
  if (length > kMaxClipNameLength) {
    why = "name longer than 4096 bytes";
    return false;
  }
  if (length > stream->Size() - stream->Tell()) {
    why = "name past the end";
    return false;
  }
  std::vector<char> bytes(length);
  if (length && stream->Read(bytes.data(), 1, length) != length) {
    why = "name past the end";
    return false;
  }
  if (length && std::memchr(bytes.data(), 0, length)) {
    why = "NUL inside a name";
    return false;
  }
  out.Assign(length ? bytes.data() : "", length);
  return true;
}

const char* StreamLabel(const _stream* stream) {
  return stream->full_path.Empty() ? "(memory)" : stream->full_path.text;
}

}  // namespace

std::unique_ptr<_key_tree_node> ReadKeyTree(_stream* stream, const char** why) {
  const char* reason = nullptr;
  // The root is read at depth 1, the same as each tree in _animation4_clip2::Read.
  auto tree = ReadNode(stream, 1, reason);
  if (why) *why = reason;
  return tree;
}

void WriteKeyTree(const _key_tree_node* tree, _stream* stream) {
  if (tree) WriteNode(tree, stream);
}

// Returns the bytes consumed (4 plus the length), or 0 on failure, with out emptied first. An
// empty string returns 4, so 0 always means failure. Unlike ReadName, there is no length cap and
// no NUL check.
uint32_t ReadStreamString(_stream* stream, _string& out) {
  out.Assign("");
  uint32_t length = 0;
  if (!ReadValue(stream, length)) return 0;
  if (length > stream->Size() - stream->Tell()) return 0;
  std::vector<char> bytes(length);
  if (length && stream->Read(bytes.data(), 1, length) != length) return 0;
  out.Assign(length ? bytes.data() : "", length);
  return 4 + length;
}

namespace {

std::unordered_map<std::string, _animation4_clip2*>& ClipsByFile() {
  // Never destroyed: clips may still be deleted while the program ends.
  static auto* table = new std::unordered_map<std::string, _animation4_clip2*>;
  return *table;
}

}  // namespace

_animation4_clip2::_animation4_clip2(const char* class_name) : _descriptor(CT_ANIMATION_CLIP, class_name) {}

_animation4_clip2::~_animation4_clip2() {
  if (read_from.empty()) return;
  // A file read again after it changed names its newer clip.
  auto it = ClipsByFile().find(read_from);
  if (it != ClipsByFile().end() && it->second == this) ClipsByFile().erase(it);
}

_animation4_clip2* FindClipReadFrom(const char* resolved_path, uint64_t content_hash) {
  // A null path looks up "", which RememberClipReadFrom never stores, so it finds nothing. A
  // stored clip whose hash differs is not returned but stays registered.
  auto it = ClipsByFile().find(resolved_path ? resolved_path : "");
  if (it == ClipsByFile().end() || it->second->read_hash != content_hash) return nullptr;
  return it->second;
}

void RememberClipReadFrom(_animation4_clip2* clip, const char* resolved_path, uint64_t content_hash) {
  // Null clips and empty paths are ignored.
  if (!clip || !resolved_path || !*resolved_path) return;
  clip->read_from = resolved_path;
  clip->read_hash = content_hash;
  // A later clip for the same path replaces the entry. The earlier clip keeps its read_from, and
  // its destructor leaves the new entry alone.
  ClipsByFile()[clip->read_from] = clip;
}

_animation4_clip2* _animation4_clip2::Read(_stream* stream) {
  uint32_t tag = 0;
  // The layout is: tag, class name, source name, bone_count, looped byte, priority, and then for
  // each bone a rotation tree followed by a position tree.
  if (!stream || !stream->is_open || !ReadValue(stream, tag) || tag != CT_ANIMATION_CLIP) return nullptr;

  const char* why = nullptr;
  _string class_name, source_name;
  uint32_t bone_count = 0, priority = 0;
  uint8_t looped = 0;
  std::vector<std::unique_ptr<_key_tree_node>> trees;
  bool ok = ReadName(stream, class_name, why) && ReadName(stream, source_name, why);
  if (ok && !(ReadValue(stream, bone_count) && ReadValue(stream, looped) && ReadValue(stream, priority))) {
    why = "truncated";
    ok = false;
  }
  if (ok && bone_count > kMaxClipBones) {
    why = "more than 256 bones";
    ok = false;
  }
  if (ok && class_name.Empty()) {
    why = "empty clip name";
    ok = false;
  }
  // Reading stops at the first failure. Trees already read are freed with the vector when the clip
  // is refused.
  for (uint32_t i = 0; ok && i < 2 * bone_count; ++i) {
    trees.push_back(ReadNode(stream, 1, why));
    ok = trees.back() != nullptr;
  }
  if (!ok) {
    engine_log("!!!error: animation clip %s refused: %s.\n", StreamLabel(stream), why);
    return nullptr;
  }

  // Skeletons of one kind share clip names: the later clip takes a free indexed name instead of
  // the entry of a clip that is still in use.
  _string registered(class_name);
  // The loop calls MakeIndexedName with n = 1, 2 and so on until no class of that name is found.
  for (int32_t n = 1; !IsInvalid(FindClassByString(registered)); ++n) MakeIndexedName(registered, class_name.text, n);
  auto* clip = new _animation4_clip2(registered.text);
  clip->info.Assign(source_name);
  clip->bone_count = bone_count;
  clip->looped = looped;
  clip->priority = priority;
  for (uint32_t bone = 0; bone < bone_count; ++bone) {
    clip->rotation_trees[bone] = std::move(trees[2 * bone]);
    clip->position_trees[bone] = std::move(trees[2 * bone + 1]);
  }
  // The substring match is case-sensitive. The priority fix runs before the loop check, so a
  // looped death clip ends up not looped.
  if ((std::strstr(class_name.text, "KNOCKDOWN") || std::strstr(class_name.text, "DEATH")) && clip->priority != 2) {
    engine_log("!warning: death animations priority set to 2, %s\n", class_name.text);
    clip->priority = 2;
  }
  if (clip->priority != 0 && clip->looped) {
    engine_log("!!!error: looped animation with non-zero priority never stops, %s\n", class_name.text);
    clip->looped = 0;
  }
  return clip;
}

void _animation4_clip2::Write(_stream* stream) const {
  const uint32_t tag = CT_ANIMATION_CLIP;
  stream->Write(&tag, sizeof tag, 1);
  // The name written is the registered name, so a clip that took an indexed name is read back
  // under that indexed name.
  for (const _string* text : {&name, &info}) {
    const uint32_t length = static_cast<uint32_t>(text->length);
    if (stream->Write(&length, sizeof length, 1) == 1 && length) stream->Write(text->text, 1, length);
  }
  stream->Write(&bone_count, sizeof bone_count, 1);
  stream->Write(&looped, 1, 1);
  stream->Write(&priority, sizeof priority, 1);
  for (uint32_t bone = 0; bone < bone_count && bone < kMaxClipBones; ++bone) {
    WriteKeyTree(rotation_trees[bone].get(), stream);
    WriteKeyTree(position_trees[bone].get(), stream);
  }
}

namespace {

const char* KeyListFault(const _key_list& keys) {
  if (keys.empty()) return "an empty channel";
  // Counts beyond 32 bits are refused because BuildKeyTree takes a 32-bit count.
  if (keys.size() > 0xFFFFFFFFu) return "a channel of too many keys";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!std::isfinite(keys[i].time)) return "a non-finite key time";
    // Equal neighbouring times pass, and PrepareAnimationKeys turns them into a holding key.
    if (i && keys[i].time < keys[i - 1].time) return "key times out of order";
  }
  return nullptr;
}

}  // namespace

_animation4_clip2* CreateAnimationClip(const char* class_name, const char* source_name, uint32_t bone_count,
                                       uint8_t looped, uint32_t priority, std::vector<_key_list>& rotation_keys,
                                       std::vector<_key_list>& position_keys) {
  const char* name = class_name ? class_name : "";
  const char* why = nullptr;
  if (bone_count > kMaxClipBones)
    why = "more than 256 bones";
  else if (rotation_keys.size() < bone_count || position_keys.size() < bone_count)
    why = "a bone without channels";
  else if (!*name)
    why = "empty clip name";
  else if (!IsInvalid(FindClassByName(name)))
    why = "the name is taken";
  for (uint32_t bone = 0; !why && bone < bone_count; ++bone) {
    why = KeyListFault(rotation_keys[bone]);
    if (!why) why = KeyListFault(position_keys[bone]);
  }
  if (why) {
    engine_log("!!!error: animation clip %s not created: %s.\n", name, why);
    return nullptr;
  }

  auto* clip = new _animation4_clip2(name);
  clip->info.Assign(source_name ? source_name : "");
  clip->bone_count = bone_count;
  clip->looped = looped;
  clip->priority = priority;
  for (uint32_t bone = 0; bone < bone_count; ++bone) {
    // The caller's lists are changed in place: each gets its segment fields and a final end key.
    // Lists past bone_count are not touched.
    PrepareAnimationKeys(rotation_keys[bone]);
    PrepareAnimationKeys(position_keys[bone]);
    clip->rotation_trees[bone] =
        BuildKeyTree(rotation_keys[bone], 0, static_cast<uint32_t>(rotation_keys[bone].size()));
    clip->position_trees[bone] =
        BuildKeyTree(position_keys[bone], 0, static_cast<uint32_t>(position_keys[bone].size()));
  }
  return clip;
}

namespace {

bool ContainedPath(_string& out, const char* name, const char* suffix) {
  out.Assign("data://animations/a");
  out.Append(name ? name : "");
  out.Append(suffix);
  if (IsContainedDataPath(out.text, "animation")) return true;
  out.Assign("");
  return false;
}

}  // namespace

bool AnimationClipPath(_string& out, const char* name, uint32_t n) {
  _string suffix;
  suffix.Format("_%u", n);
  return ContainedPath(out, name, suffix.text);
}

bool SkeletalControllerPath(_string& out, const char* name) { return ContainedPath(out, name, "_controller"); }
