// GLA reader. The skeleton is checked whole before anything is written (every offset and
// count against the file, parents before children, unique names, at most 256 bones); then a
// temporary actor carries the bones while each clip's frames are decoded and turned into the
// poses the engine's skeletal controller plays.
#include "gameplay/gla_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "core/load_budget.h"
#include "core/byte_order.h"
#include "core/class_registry.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "core/rotations.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "gameplay/actor.h"
#include "scene/animation_clip.h"
#include "scene/skeletal_controller.h"

namespace {

// ReadGla reads five 32-bit fields at offsets 76 to 92, so a file shorter than this is refused
// before any of them is read.
constexpr size_t kHeaderSize = 100;
constexpr size_t kNameSize = 64;
// A bone entry holds its name in the first 64 bytes, the parent at 68, a 3x4 matrix from 72 and
// the child count at 168. The count's 4-byte child indices follow, so the next entry starts 172 +
// 4 * children bytes on.
constexpr size_t kBoneEntrySize = 172;  // without child indices
// Seven little-endian 16-bit words, in the layout DecodeCompressedBone reads.
constexpr size_t kPoolEntrySize = 14;
constexpr size_t kCfgLineSize = 512;
constexpr size_t kMaxCfgNameLength = 255;
// Each model table has this many slots, and the slot number r is also the clip number passed to
// AnimationClipPath.
constexpr uint32_t kClipSlots = 24;
// Bones from this number on are animated by the torso layer.
constexpr int32_t kFirstTorsoBone = 12;

// priority goes to the written clip. entry indexes the list ReadAnimationCfg returns, where only
// lines that parsed are counted.
struct _clip_slot {
  uint32_t priority;
  uint32_t entry;
};

// Per model key: priority and "animation.cfg" entry of each clip slot.
constexpr _clip_slot kHumanoidSlots[kClipSlots] = {
    {0, 912}, {0, 1322}, {0, 754}, {0, 503}, {0, 1328}, {0, 757}, {0, 917}, {0, 918},
    {0, 760}, {0, 761},  {1, 218}, {1, 246}, {1, 184},  {0, 198}, {0, 235}, {0, 485},
    {2, 538}, {2, 267},  {0, 395}, {0, 402}, {0, 824},  {0, 199}, {1, 675}, {1, 676}};
constexpr _clip_slot kBruteSlots[kClipSlots] = {
    {0, 30},  {0, 37},  {0, 40},  {0, 41},  {0, 41},  {0, 43},  {0, 37}, {0, 37}, {0, 37}, {0, 37}, {1, 218}, {1, 246},
    {1, 184}, {0, 198}, {0, 235}, {0, 485}, {2, 14},  {2, 16},  {1, 21}, {1, 3},  {0, 824}, {0, 199}, {1, 24}, {1, 26}};
constexpr _clip_slot kWalkerSlots[kClipSlots] = {
    {0, 10},  {0, 5},   {0, 4},   {0, 4},   {0, 6}, {0, 7},  {0, 5},   {0, 5},   {0, 4},  {0, 4},  {1, 218}, {1, 246},
    {1, 184}, {0, 198}, {0, 235}, {0, 485}, {2, 0}, {2, 0},  {1, 10},  {1, 10},  {0, 824}, {0, 199}, {1, 2}, {1, 3}};
// The slot whose clip is slot 6's entry played three times as fast.
constexpr uint32_t kFastSlot = 8;
// Slot kFastSlot's own entry only has to be in range. Its clip then uses slot 6's entry with the
// frame rate tripled, so 20 fps becomes 60.
constexpr uint32_t kFastSource = 6;


// The six characters isspace accepts in the C locale, tested directly.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first match wins, so a path holding both "humanoid" and "walker" gets the humanoid table.
// With no match the result is null and the import writes the skeleton without clips.
const _clip_slot* SlotTable(const char* path) {
  if (std::strstr(path, "humanoid")) return kHumanoidSlots;
  if (std::strstr(path, "mutant_brute") || std::strstr(path, "brute")) return kBruteSlots;
  if (std::strstr(path, "walker")) return kWalkerSlots;
  return nullptr;
}

// A decimal integer as "%d" reads it (leading blanks, a sign, at least one digit); false when
// none is there or it does not fit 32 bits.
bool ReadInteger(const std::string& line, size_t& at, int32_t& out) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    value = value * 10 + (line[at++] - '0');
    // The scan stops once the magnitude passes INT32_MAX + 1, the magnitude of INT32_MIN, so long
    // digit runs cannot overflow the int64. "-2147483648" passes; "2147483648" is refused by the
    // range check below.
    if (value > int64_t(INT32_MAX) + 1) return false;
    ++digits;
  }
  // A sign with no digits fails. at has already moved past the blanks and the sign, but callers
  // stop at the first failure.
  if (!digits) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  out = int32_t(value);
  return true;
}

// Makes "<first data root>/animations" so the files below it can be written.
void EnsureAnimationFolder() {
  const char* root = GetIORoot("data://", 0);
  // The folder text is the root with "animations" appended directly.
  if (!root || !*root) return;
  _string folder(root);
  folder.Append("animations");
  // A folder that already exists counts as made. Any other failure is only logged, and the later
  // writes report their own errors.
  if (::mkdir(folder.text, 0755) != 0 && errno != EEXIST)
    engine_log("!warning: cannot make the folder %s (%s).\n", folder.text, std::strerror(errno));
}

struct _gla_bone {
  std::string name;
  int32_t parent = -1;
  _mat4 base = {};
  _mat4 bind = {};  // inverse of the base pose
};

bool Finite(const _mat4& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

bool FiniteKeys(const std::vector<_key_list>& channels) {
  for (const _key_list& keys : channels)
    for (const _animation_key& k : keys)
      for (float v : k.value)
        if (!std::isfinite(v)) return false;
  return true;
}

// Writes the clip under the entry name even when another object holds that name (a clip
// loaded by an actor): the clip is then made under a free name and written under its own.
bool WriteClip(const char* entry_name, const _string& source, uint32_t bone_count, uint8_t looped, uint32_t priority,
               std::vector<_key_list>& rotations, std::vector<_key_list>& positions, const char* path) {
  _string made_as(entry_name);
  // Tries the entry name, then "name#gla0", "name#gla1" and so on, until FindClassByString finds
  // nothing under it.
  for (uint32_t n = 0; !IsInvalid(FindClassByString(made_as)); ++n) made_as.Format("%s#gla%u", entry_name, n);
  _animation4_clip2* clip =
      CreateAnimationClip(made_as.text, source.text, bone_count, looped, priority, rotations, positions);
  if (!clip) return false;
  _stream out(path, IO_WRITE);
  bool written = out.is_open;
  if (written) {
    // The file carries the configuration name. The object gets back the name it was made under
    // before it is written off and deleted.
    clip->name.Assign(entry_name);
    clip->Write(&out);
    clip->name.Assign(made_as);
    // The write counts only when both the flush and the stream's error report zero.
    written = out.Flush() == 0 && out.Error() == 0;
  }
  if (!written) engine_log("!!!error: cant save animation %s.\n", path);
  delete clip;
  return written;
}

// Everything read from the file, checked.
struct _gla_file {
  std::vector<_gla_bone> bones;
  int32_t frame_count = 0;
  // Points into the caller's buffer, so it is valid only while that data lives: three bytes per
  // bone, frame after frame.
  const uint8_t* frame_indices = nullptr;
  std::vector<_quat> rotations;  // the pool, decoded
  std::vector<_vec3> translations;

  // A 24-bit little-endian index at (frame * bones + bone) * 3. With 20 bones, frame 2 bone 3
  // starts at byte 129, and the bytes 05 01 00 give 261.
  uint32_t PoolIndex(int32_t frame, size_t bone) const {
    const uint8_t* p = frame_indices + (size_t(frame) * bones.size() + bone) * 3;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
};

// False with why set when the file cannot be used.
bool ReadGla(const uint8_t* data, size_t size, float scale, _gla_file& gla, const char*& why) {
  if (size < kHeaderSize) {
    why = "shorter than its header";
    return false;
  }
  const int32_t frame_count = LoadI32LE(data + 76);
  const int32_t frames_at = LoadI32LE(data + 80);
  const int32_t bone_count = LoadI32LE(data + 84);
  const int32_t pool_at = LoadI32LE(data + 88);
  const int32_t skeleton_at = LoadI32LE(data + 92);
  // An entry count past the limit is refused before any bone is read.
  if (bone_count < 1 || uint32_t(bone_count) > kMaxSkeletonBones) {
    why = bone_count < 1 ? "no bones" : "more than 256 bones";
    return false;
  }
  // A negative offset becomes UINT64_MAX, so the first bounds test below rejects it.
  uint64_t at = skeleton_at < 0 ? UINT64_MAX : uint64_t(skeleton_at);
  std::set<std::string> names;
  for (int32_t i = 0; i < bone_count; ++i) {
    // size - at is only reached once at <= size is known, so the subtraction cannot wrap.
    if (at > size || size - at < kBoneEntrySize) {
      why = "the skeleton leaves the file";
      return false;
    }
    const uint8_t* entry = data + at;
    const int32_t children = LoadI32LE(entry + 168);
    // Child indices are skipped, never read. Their bytes only have to fit in the file after the
    // entry.
    if (children < 0 || uint64_t(children) * 4 > size - at - kBoneEntrySize) {
      why = "the skeleton leaves the file";
      return false;
    }
    _gla_bone bone;
    // The name runs to the first NUL within 64 bytes, or takes all 64.
    const void* nul = std::memchr(entry, 0, kNameSize);
    bone.name.assign(reinterpret_cast<const char*>(entry),
                     nul ? size_t(static_cast<const uint8_t*>(nul) - entry) : kNameSize);
    bone.parent = LoadI32LE(entry + 68);
    // Bone nodes are named by what follows the last '#': that part names the bone.
    const std::string part = bone.name.substr(bone.name.rfind('#') == std::string::npos ? 0 : bone.name.rfind('#') + 1);
    if (part.empty()) {
      why = "a bone without a name";
      return false;
    }
    if (!names.insert(part).second) {
      why = "two bones of one name";
      return false;
    }
    // Parents must come earlier in the file. This rules out cycles and guarantees nodes[parent]
    // exists when a child node is made.
    if (bone.parent >= i) {
      why = "a parent that is not an earlier bone";
      return false;
    }
    if (bone.parent < 0) bone.parent = -1;
    // Rows of rotation and translation into column order; the translation scaled.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        const float v = LoadF32LE(entry + 72 + 4 * (4 * r + c));
        const float scaled = c == 3 ? v * scale : v;
        if (!std::isfinite(scaled)) {
          why = "a base pose that is not finite";
          return false;
        }
        // Row r, column c lands at m[c * 4 + r], which is column order, so the scaled translation
        // (c == 3) fills m[12] to m[14].
        bone.base.m[c * 4 + r] = scaled;
      }
    bone.base.m[3] = bone.base.m[7] = bone.base.m[11] = 0.0f;
    bone.base.m[15] = 1.0f;
    // The inverse is taken through matrix stack 6, whose current matrix this replaces.
    LoadMatrix(6, bone.base);
    if (!InvertCurrentMatrix(6, bone.bind) || !Finite(bone.bind)) {
      why = "a base pose that cannot be inverted";
      return false;
    }
    gla.bones.push_back(std::move(bone));
    // Skips the child indices to reach the next entry.
    at += kBoneEntrySize + uint64_t(children) * 4;
  }

  // frames_at must lie inside the file. The min keeps the subtraction from wrapping when it does
  // not. Example: size 1000 with frames at 900, 10 frames and 4 bones needs 120 bytes where only
  // 100 remain, so it fails.
  if (frame_count < 0 || frames_at < 0 ||
      uint64_t(frame_count) * uint64_t(bone_count) * 3 > uint64_t(size) - std::min<uint64_t>(size, uint64_t(frames_at)) ||
      uint64_t(frames_at) > size) {
    why = "the frames leave the file";
    return false;
  }
  gla.frame_count = frame_count;
  gla.frame_indices = data + frames_at;
  // The pool's length is not in the header. It is the largest index any frame uses plus one, so
  // every later PoolIndex lookup is in range.
  uint64_t pool_entries = 0;
  for (int32_t f = 0; f < frame_count; ++f)
    for (int32_t b = 0; b < bone_count; ++b) pool_entries = std::max<uint64_t>(pool_entries, gla.PoolIndex(f, size_t(b)) + 1);
  if (pool_at < 0 || uint64_t(pool_at) > size || pool_entries * kPoolEntrySize > size - uint64_t(pool_at)) {
    why = "the compressed bones leave the file";
    return false;
  }
  gla.rotations.resize(pool_entries);
  gla.translations.resize(pool_entries);
  for (uint64_t i = 0; i < pool_entries; ++i) {
    DecodeCompressedBone(data + pool_at + i * kPoolEntrySize, gla.rotations[i], gla.translations[i]);
    _vec3& t = gla.translations[i];
    // The scale is applied after decoding. A large enough scale makes a coordinate infinite, and
    // the import is then refused.
    t = {t.x * scale, t.y * scale, t.z * scale};
    if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z)) {
      why = "the scale takes positions past the float range";
      return false;
    }
  }
  return true;
}

}  // namespace

void DecodeCompressedBone(const uint8_t entry[14], _quat& rotation, _vec3& translation) {
  float w[7];
  for (int i = 0; i < 7; ++i) w[i] = float(uint32_t(entry[2 * i]) | uint32_t(entry[2 * i + 1]) << 8);
  // Word 0 becomes w and words 1 to 3 become x, y, z. Each component spans -2 to about 2.0001 over
  // the word's 0 to 65535 range.
  rotation = {w[1] / 16383.0f - 2.0f, w[2] / 16383.0f - 2.0f, w[3] / 16383.0f - 2.0f, w[0] / 16383.0f - 2.0f};
  // Each translation component spans -512 to about 511.98.
  translation = {w[4] / 64.0f - 512.0f, w[5] / 64.0f - 512.0f, w[6] / 64.0f - 512.0f};
}

std::vector<_animation_cfg_entry> ReadAnimationCfg(const char* text, size_t size) {
  std::vector<_animation_cfg_entry> entries;
  if (!text) return entries;
  size_t p = 0;
  while (p < size) {
    const std::string line = NextBufferedLine(text, size, p, kCfgLineSize);
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    // Blank lines and names over 255 characters are skipped without a message.
    if (at == start || at - start > kMaxCfgNameLength) continue;
    _animation_cfg_entry e;
    e.name = line.substr(start, at - start);
    // Text after the fourth integer is ignored. A line with fewer integers is dropped, which
    // shifts the indices of later entries.
    if (ReadInteger(line, at, e.first_frame) && ReadInteger(line, at, e.frame_count) &&
        ReadInteger(line, at, e.loop_frames) && ReadInteger(line, at, e.fps))
      entries.push_back(std::move(e));
  }
  return entries;
}

bool ImportGLASkeletonFrom(_stream& stream, const char* path, const char* cfg_text, size_t cfg_size, float scale,
                           uint64_t max_keys) {
  if (!path || !stream.is_open || !stream.data) return false;
  const char* file_name = LastPathPart(path);
  const _clip_slot* slots = SlotTable(path);
  // A missing configuration ends the import before the GLA is parsed, so nothing is written.
  if (!cfg_text) {
    engine_log("!warning: gla (%s): no animation.cfg beside it.\n", path);
    return false;
  }
  const std::vector<_animation_cfg_entry> entries = ReadAnimationCfg(cfg_text, cfg_size);
  if (!std::isfinite(scale)) {
    engine_log("!warning: gla (%s): scale %f is not a number; nothing imported.\n", path, double(scale));
    return false;
  }
  _gla_file gla;
  const char* why = nullptr;
  if (!ReadGla(stream.data, stream.size, scale, gla, why)) {
    engine_log("!warning: gla (%s): %s; nothing imported.\n", path, why);
    return false;
  }
  _string controller_path;
  _string clip_path;
  // Both paths are made before anything is built. If either fails, nothing is written.
  if (!SkeletalControllerPath(controller_path, file_name) || !AnimationClipPath(clip_path, file_name, 0)) return false;
  if (!slots) engine_log("!warning: gla (%s): no model key in the path; the skeleton without clips.\n", path);
  EnsureAnimationFolder();

  const size_t bone_count = gla.bones.size();
  // If no actor can be made under the file's name, an unnamed one is tried.
  _actor3* actor = NewActor(ACTOR_HUMANOID, file_name);
  if (!actor) actor = NewActor(ACTOR_HUMANOID, "");
  if (!actor) {
    engine_log("!warning: gla (%s): no actor could carry the skeleton; nothing imported.\n", path);
    return false;
  }
  std::vector<_node2*> nodes(bone_count);
  for (size_t i = 0; i < bone_count; ++i) {
    const _gla_bone& bone = gla.bones[i];
    _string node_name;
    // Child names of the temporary actor: bare bone names could take other objects' entries.
    MakeChildName(node_name, actor->name.text, bone.name.c_str());
    // Root bones hang directly under the actor. Any other parent was made earlier in this loop.
    _node2* parent = bone.parent < 0 ? static_cast<_node2*>(actor) : nodes[size_t(bone.parent)];
    _node2* node = new _node2(CT_NODE, node_name.text, parent, actor);
    node->local = bone.base;
    node->bind_offset = bone.bind;
    node->bone_number = int32_t(i);
    node->bone_layer = int32_t(i) >= kFirstTorsoBone ? 1 : 0;
    nodes[i] = node;
  }

  _mat4 quarter_turn;
  LoadIdentity(6);
  // A 90 degree turn about z, built on stack 6 and kept for the root bones' poses.
  Rotate(6, 90.0f, 0.0f, 0.0f, 1.0f);
  GetMatrix(6, quarter_turn);
  // Stack 7 is set to identity for the whole clip loop and popped after it.
  PushMatrix(7);
  LoadIdentity(7);

  uint64_t keys_made = 0;
  uint32_t over_budget = 0;
  for (uint32_t r = 0; slots && r < kClipSlots; ++r) {
    uint32_t entry_index = slots[r].entry;
    if (entry_index >= entries.size()) continue;
    if (r == kFastSlot) entry_index = slots[kFastSource].entry;
    if (entry_index >= entries.size()) continue;
    const _animation_cfg_entry& entry = entries[entry_index];
    // Computed in 64 bits so tripling cannot overflow. A result past INT32_MAX is refused.
    const int64_t fps = int64_t(entry.fps) * (r == kFastSlot ? 3 : 1);
    // The frames must lie inside the GLA: first frame 100 with 50 frames needs at least 150 frames
    // in the file.
    if (fps <= 0 || fps > INT32_MAX || entry.first_frame < 0 || entry.frame_count < 1 ||
        int64_t(entry.first_frame) + entry.frame_count > gla.frame_count) {
      engine_log("!warning: gla (%s): clip %u (%s) has frames outside the file or no frame rate; no clip.\n", path,
                 r, entry.name.c_str());
      continue;
    }
    // Slots may all name the same frames, and each writes a file of its own.
    const uint64_t keys = 2 * uint64_t(entry.frame_count) * bone_count;
    // 40 frames of 30 bones make 2400 keys. An over-budget clip is skipped before anything is
    // allocated, and later, smaller clips may still fit.
    if (keys_made + keys > max_keys) {
      ++over_budget;
      continue;
    }
    keys_made += keys;
    std::vector<_key_list> rotations(bone_count), positions(bone_count);
    for (size_t b = 0; b < bone_count; ++b) {
      rotations[b].reserve(size_t(entry.frame_count));
      positions[b].reserve(size_t(entry.frame_count));
    }
    for (int32_t f = 0; f < entry.frame_count; ++f) {
      // Seconds from the clip's start: frame 15 at 30 fps is 0.5.
      const float time = float(f) / float(fps);
      for (size_t b = 0; b < bone_count; ++b) {
        const uint32_t pool = gla.PoolIndex(entry.first_frame + f, b);
        const _quat& q = gla.rotations[pool];
        const _vec3& t = gla.translations[pool];
        _animation_key rotation;
        rotation.type = KEY_ROTATION;
        rotation.time = time;
        rotation.value[0] = -q.x;
        rotation.value[1] = -q.y;
        rotation.value[2] = -q.z;
        rotation.value[3] = q.w;
        _animation_key position;
        position.type = KEY_VECTOR_LINEAR;
        position.time = time;
        position.value[0] = t.x;
        position.value[1] = t.y;
        position.value[2] = t.z;
        const _quat key_rotation = {rotation.value[0], rotation.value[1], rotation.value[2], rotation.value[3]};
        // The raw key, x, y, z negated, with its translation becomes the node's local matrix.
        // UpdateTransforms then gives this frame's world matrices. The key values themselves are
        // replaced further down.
        QuaternionToMatrix(key_rotation, t, nodes[b]->local);
        rotations[b].push_back(rotation);
        positions[b].push_back(position);
      }
      actor->MarkDirty();
      actor->UpdateTransforms();
      for (size_t b = 0; b < bone_count; ++b) {
        // Each world matrix is combined in place with the bone's base pose, and its inverse is
        // kept in global. An inverse that fails falls back to identity.
        MultiplyMatrix4(nodes[b]->world, gla.bones[b].base, nodes[b]->world);
        if (!InvertMatrix4(nodes[b]->world, nodes[b]->global)) LoadIdentity4x4(nodes[b]->global.m);
      }
      // The pose the controller plays: relative to the parent's base-pose space; top bones
      // turn a quarter about z, the hips stand on the actor's origin 1.2 below.
      for (size_t b = 0; b < bone_count; ++b) {
        _mat4 pose;
        const int32_t parent = gla.bones[b].parent;
        if (parent < 0) {
          pose = quarter_turn;
        } else {
          // The parent's global times this bone's world gives the pose relative to the parent.
          MultiplyMatrix4(nodes[size_t(parent)]->global, nodes[b]->world, pose);
          // For children of a root bone, x and y are zeroed and z is lowered by 1.2.
          if (gla.bones[size_t(parent)].parent < 0) {
            pose.m[12] = 0.0f;
            pose.m[13] = 0.0f;
            pose.m[14] -= 1.2f;
          }
        }
        _quat q;
        MatrixToQuaternion(q, pose);
        // The final pose overwrites the values of the keys pushed for this frame. Their time and
        // type stay.
        _animation_key& rotation = rotations[b].back();
        rotation.value[0] = q.x;
        rotation.value[1] = q.y;
        rotation.value[2] = q.z;
        rotation.value[3] = q.w;
        _animation_key& position = positions[b].back();
        position.value[0] = pose.m[12];
        position.value[1] = pose.m[13];
        position.value[2] = pose.m[14];
      }
    }
    // Near-singular poses of the parents could overflow; the clip reader refuses such keys.
    if (!FiniteKeys(rotations) || !FiniteKeys(positions)) {
      engine_log("!warning: gla (%s): clip %u (%s) has poses that are not finite; no clip.\n", path, r,
                 entry.name.c_str());
      continue;
    }
    // Looped when the low byte of loop_frames is zero: 0 and 256 loop, while -1 and 5 do not.
    const uint8_t looped = (entry.loop_frames & 0xFF) == 0 ? 1 : 0;
    _string source;
    source.Format("original name:%s\nnum_frames:%d\nlooped:%d fps:%d\n", entry.name.c_str(), entry.frame_count,
                  looped, int32_t(fps));
    // A path failure skips only this clip.
    if (!AnimationClipPath(clip_path, file_name, r)) continue;
    // The result is not checked. WriteClip logs its own failure and the remaining clips are still
    // written.
    WriteClip(entry.name.c_str(), source, uint32_t(bone_count), looped, slots[r].priority, rotations, positions,
              clip_path.text);
  }
  PopMatrix(7);
  if (over_budget)
    engine_log("!warning: gla (%s): %u clips past %llu animation keys in one import left out.\n", path, over_budget,
               static_cast<unsigned long long>(max_keys));

  _array<_node2*> order;
  actor->CollectDescendants(order, true);
  std::vector<_controller_bone_entry> records;
  for (_node2* node : order) {
    // Only nodes whose bone_number names one of the file's bones become records.
    if (node->bone_number < 0 || size_t(node->bone_number) >= bone_count) continue;
    const _gla_bone& bone = gla.bones[size_t(node->bone_number)];
    _controller_bone_entry e;
    e.bone_number = uint32_t(node->bone_number);
    e.bind = node->bind_offset;
    e.name.Assign(bone.name.c_str());
    // Records carry full bone names. Root bones name the actor as their parent.
    e.parent_name.Assign(bone.parent < 0 ? actor->name.text : gla.bones[size_t(bone.parent)].name.c_str());
    // local holds the last frame decoded at the key loop, from whichever clip ran last, even a
    // clip later refused. With no clip it holds the base pose.
    e.local = node->local;
    e.layer = uint32_t(node->bone_layer);
    records.push_back(std::move(e));
  }
  order.Free();
  // The actor is only a carrier. It is deleted before the controller file is written.
  delete actor;

  _stream out(controller_path.text, IO_WRITE);
  bool written = out.is_open;
  if (written) {
    WriteControllerEntries(&out, records);
    written = out.Flush() == 0 && out.Error() == 0;
  }
  if (!written) engine_log("!!!error: cant save skeletal controller %s.\n", controller_path.text);
  // The result reflects only the controller write. Clip failures were logged on their own.
  return written;
}

bool ImportGLASkeleton(const char* path, float scale) {
  if (!path || !*path) return false;
  // The load scope is held for the whole import.
  const _load_scope load(path);
  _stream gla(path, IO_READ);
  if (!gla.is_open) return false;
  _string cfg_path;
  // The configuration path is the GLA's folder followed by "animation.cfg":
  // "models/walker/walker.gla" gives "models/walker/animation.cfg".
  cfg_path.Assign(path, size_t(LastPathPart(path) - path));
  cfg_path.Append("animation.cfg");
  _stream cfg(cfg_path.text, IO_READ);
  // A configuration that does not open is passed as null, so the import logs it and returns false.
  if (!cfg.is_open || !cfg.data) return ImportGLASkeletonFrom(gla, path, nullptr, 0, scale);
  // Runs with the default key budget, kMaxGlaImportKeys.
  return ImportGLASkeletonFrom(gla, path, cfg.Text(), cfg.size, scale);
}
