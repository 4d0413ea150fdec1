/*
 * Loads a controller file onto an actor's bone nodes, keeps reference-counted clips in slots, and
 * blends per-layer stacks of clip players into the bones' local matrices.
 * LoadSkeletalControllerFile validates the entries with ReadControllerEntries, creates or reuses
 * one node per entry, and registers each node in bone_nodes and its layer array. It records the
 * file's pose as the rest pose, fills the slots with shared clips, then swaps in the new
 * controller. Play adds a player to a layer, or raises the newest one; Step advances every player,
 * fades those not raised since the last step, deletes the faded ones and blends the rest
 * oldest-first. A clip stays at full weight only if it is asked for with Play before each Step.
 */
#include "scene/skeletal_controller.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "core/engine_globals.h"
#include "core/load_budget.h"
#include "core/log.h"
#include "core/rotations.h"
#include "core/stream.h"
#include "scene/animation_clip.h"
#include "scene/node.h"

namespace {

// Bounds the length check and the stack buffer in ReadName; the refusal message spells out the
// same number.
constexpr uint32_t kMaxBoneNameLength = 4096;

// Weight gained per second while a clip is asked for or ramps, and lost while it is not.
constexpr float kRampUpRate = 6.0f;
// With these rates, one Play at dt 0.05 gives weight 0.3, and a player at weight 1 that is no
// longer asked for drops below kMinimumWeight after about a third of a second.
constexpr float kFadeOutRate = 3.0f;
// Step deletes a player whose weight is not above this; the negated comparison there also removes
// NaN weights.
constexpr float kMinimumWeight = 0.0001f;

// A non-finite or negative frame step counts as 0.
float SafeStep(float dt) { return dt > 0.0f && std::isfinite(dt) ? dt : 0.0f; }

// A controller made by Clone has no owner, so its log lines show an empty name.
const char* OwnerName(const _skeletal_controller* controller) {
  return controller->owner ? controller->owner->name.text : "";
}

// Without an owner the rest pose falls back to identity rotation and zero position.
void Rest(_quat& rotation, _vec4& position, const _skeletal_controller* owner, uint32_t bone) {
  if (owner) {
    rotation = owner->rest_rotations[bone];
    position = owner->rest_positions[bone];
  } else {
    rotation = {0, 0, 0, 1};
    position = {0, 0, 0, 0};
  }
}

}  // namespace

// Only the last rotation channel evaluated decides `ended`: it is set when that evaluation
// returned -1 or when no layer bone had a rotation channel. Positions are evaluated but their
// return is ignored.
void _clip_player::Advance(float step, float dt) {
  float kept = -1.0f;
  const float t = time - start_time;
  if (bones && clip) {
    for (const _node2* node : *bones) {
      const uint32_t bone = static_cast<uint32_t>(node->bone_number);
      // Bone numbers come from the nodes; skipping out-of-range ones keeps the 256-entry arrays in
      // bounds.
      if (bone >= kMaxSkeletonBones) continue;
      _quat& rotation = rotations[bone];
      _vec4& position = positions[bone];
      _quat rest_rotation;
      _vec4 rest_position;
      Rest(rest_rotation, rest_position, owner, bone);
      float value[4];
      // A bone the clip has no channel for keeps its rest pose.
      if (bone < clip->bone_count && clip->rotation_trees[bone]) {
        kept = EvaluateKeyTree(value, clip->rotation_trees[bone].get(), t);
        rotation = {value[0], value[1], value[2], value[3]};
      } else {
        rotation = rest_rotation;
      }
      if (bone < clip->bone_count && clip->position_trees[bone]) {
        EvaluateKeyTree(value, clip->position_trees[bone].get(), t);
        position = {value[0], value[1], value[2], value[3]};
      } else {
        position = rest_position;
      }
    }
  }
  // Time moves after evaluation, so with time and start time at 0 the first Advance shows t = 0;
  // at step 0.05 the next one shows t = 0.05.
  time += step;
  ended = kept == -1.0f ? 1 : 0;
  // A looped clip restarts by moving start_time up to the advanced time, so the next evaluation
  // runs at t = 0. A non-looped clip that has ended keeps its time running and is left to fade.
  if (ended && clip && clip->looped) start_time = time;
  ramping = 0;
  // A running priority clip raises itself, so Step does not fade it. It also sets ramping, which
  // makes the controller busy and lets Play turn away clips of lower priority.
  if (clip && clip->priority > 0 && !ended) {
    weight = Clamp(weight + kRampUpRate * dt, 0.0f, 1.0f);
    raised = 1;
    ramping = 1;
  }
}

// Every one of the 256 bones starts at identity rotation and zero position, both as rest pose and
// as current pose.
_skeletal_controller::_skeletal_controller() {
  for (uint32_t i = 0; i < kMaxSkeletonBones; ++i) {
    rest_rotations[i] = rotations[i] = {0, 0, 0, 1};
    rest_positions[i] = positions[i] = {0, 0, 0, 0};
  }
}

// Deletes the players of all three layers, including layer 2, which Step never touches. The nodes
// in the arrays are not deleted; only the arrays are freed and the clip references dropped.
_skeletal_controller::~_skeletal_controller() {
  for (_clip_player_list& list : players) {
    while (_clip_player* p = list.First()) {
      list.Remove(p);
      delete p;
    }
  }
  for (_array<_node2*>& layer : layer_bones) layer.Free();
  bone_nodes.Free();
  for (_animation4_clip2*& clip : clips) {
    ReleaseAnimationClip(clip);
    clip = nullptr;
  }
}

// bone_nodes is filled with nulls up to the same count so that RegisterNode accepts the cloned
// bones' numbers. SetClip takes a reference on each shared clip. owner stays null and layer_bones
// stays empty until the bones register.
_skeletal_controller* _skeletal_controller::Clone() const {
  auto* copy = new _skeletal_controller;
  for (uint32_t i = 0; i < bone_nodes.count; ++i) copy->bone_nodes.Append(nullptr);
  for (uint32_t slot = 0; slot < kControllerClipSlots; ++slot) copy->SetClip(slot, clips[slot]);
  std::memcpy(copy->rest_rotations, rest_rotations, sizeof rest_rotations);
  std::memcpy(copy->rest_positions, rest_positions, sizeof rest_positions);
  std::memcpy(copy->rotations, rotations, sizeof rotations);
  std::memcpy(copy->positions, positions, sizeof positions);
  return copy;
}

void _skeletal_controller::SetClip(uint32_t slot, _animation4_clip2* clip) {
  // An out-of-range slot is ignored without a log line.
  if (slot >= kControllerClipSlots || clips[slot] == clip) return;
  // Taken before the old one is let go, so a clip never drops to zero between.
  if (clip) ++clip->reference_count;
  ReleaseAnimationClip(clips[slot]);
  clips[slot] = clip;
}

const _clip_player* _skeletal_controller::NewestPlayer(uint32_t layer) const {
  if (layer >= kControllerLayers) return nullptr;
  const _clip_player* newest = nullptr;
  // Players are appended at the tail, so the last one in the walk is the newest.
  for (const _clip_player* p = players[layer].First(); p; p = players[layer].Next(p)) newest = p;
  return newest;
}

void _skeletal_controller::Play(uint32_t slot, uint32_t layer) { Play(slot, layer, frame_clock.step); }

void _skeletal_controller::Step(float speed) { Step(speed, frame_clock.step); }

// If the newest player already plays this clip, it gains kRampUpRate*dt (0.1 at dt 1/60, full
// weight after 10 frames) and is marked raised. Only the newest player is compared: an older
// player of the same clip does not stop a new one being appended.
void _skeletal_controller::Play(uint32_t slot, uint32_t layer, float dt) {
  dt = SafeStep(dt);
  if (slot >= kControllerClipSlots || layer >= kControllerLayers) {
    if (ReportOnce(this, "play outside the slots"))
      engine_log("!warning: skeletal controller of %s: clip slot %u on layer %u does not exist.\n", OwnerName(this),
                 slot, layer);
    return;
  }
  _animation4_clip2* clip = clips[slot];
  if (!clip) {
    _string cause;
    cause.Format("empty slot %u", slot);
    if (ReportOnce(this, cause.text))
      engine_log("!warning: skeletal controller of %s has no clip in slot %u; nothing plays.\n", OwnerName(this), slot);
    return;
  }
  _clip_player* newest = const_cast<_clip_player*>(NewestPlayer(layer));
  if (newest && newest->clip == clip) {
    newest->weight = Clamp(newest->weight + kRampUpRate * dt, 0.0f, 1.0f);
    newest->raised = 1;
    return;
  }
  // A ramping clip blocks every clip of lower priority on its layer.
  if (newest && newest->ramping && clip->priority < newest->clip->priority) return;
  auto* player = new _clip_player;
  player->clip = clip;
  player->bones = &layer_bones[layer];
  player->owner = this;
  // A dt of 0 gives weight 0. Play marks the player raised so it is not faded, but Step still
  // deletes it because 0 is not above kMinimumWeight.
  player->weight = Clamp(kRampUpRate * dt, 0.0f, 1.0f);
  player->raised = 1;
  std::memcpy(player->rotations, rest_rotations, sizeof rest_rotations);
  std::memcpy(player->positions, rest_positions, sizeof rest_positions);
  players[layer].Append(player);
}

// Clip time advances by speed times dt, while ramping and fading use dt alone; a non-finite speed
// freezes clip time but players still fade. Only layers below kSteppedLayers are stepped.
void _skeletal_controller::Step(float speed, float dt) {
  dt = SafeStep(dt);
  const float step = std::isfinite(speed) ? speed * dt : 0.0f;
  busy = 0;
  for (uint32_t layer = 0; layer < kSteppedLayers; ++layer) {
    const _array<_node2*>& bones = layer_bones[layer];
    _clip_player_list& list = players[layer];
    bool oldest = true;
    for (_clip_player* p = list.First(); p;) {
      // Players fade out and are deleted on the way: take the next one first.
      _clip_player* next = list.Next(p);
      p->Advance(step, dt);
      if (p->ramping) busy = 1;
      // Advance runs before this test and may already have raised a priority clip. Clearing the
      // flag means the next Step fades the player unless Play raises it again first.
      if (p->raised)
        p->raised = 0;
      else
        p->weight -= kFadeOutRate * dt;
      if (!(p->weight > kMinimumWeight)) {
        list.Remove(p);
        delete p;
        p = next;
        continue;
      }
      for (const _node2* node : bones) {
        const uint32_t bone = static_cast<uint32_t>(node->bone_number);
        if (bone >= kMaxSkeletonBones) continue;
        // The first surviving player overwrites the pose at full strength whatever its own weight,
        // so a single fading player still shows its whole pose.
        if (oldest) {
          rotations[bone] = p->rotations[bone];
          positions[bone] = p->positions[bone];
          continue;
        }
        // Each later player blends over the result by its weight. For example, oldest x = 0 and
        // newer x = 4 at weight 0.25 give x = 1; rotations are blended with QuaternionSlerp.
        const float w = p->weight;
        const _vec4& from = p->positions[bone];
        _vec4& to = positions[bone];
        to.x = w * from.x + (1.0f - w) * to.x;
        to.y = w * from.y + (1.0f - w) * to.y;
        to.z = w * from.z + (1.0f - w) * to.z;
        QuaternionSlerp(rotations[bone], w, rotations[bone], p->rotations[bone]);
      }
      oldest = false;
      p = next;
    }
    // Bones with no surviving player keep the controller's last pose, which is the rest pose at
    // first, and their local matrices are rebuilt anyway.
    for (_node2* node : bones) {
      const uint32_t bone = static_cast<uint32_t>(node->bone_number);
      if (bone >= kMaxSkeletonBones) continue;
      const _vec4& p = positions[bone];
      QuaternionToMatrix(rotations[bone], {p.x, p.y, p.z}, node->local);
      node->MarkDirty();
    }
  }
}

// Refuses a null node, a layer outside 0-2, and a negative bone number or one at or above
// bone_nodes.count. bone_nodes must therefore be sized first, as the loader and Clone do.
// Registering the same node again adds no duplicate to its layer.
bool _skeletal_controller::RegisterNode(_node2* node) {
  if (!node || node->bone_layer < 0 || node->bone_layer >= int32_t(kControllerLayers) || node->bone_number < 0 ||
      uint32_t(node->bone_number) >= bone_nodes.count)
    return false;
  _node2*& entry = bone_nodes[uint32_t(node->bone_number)];
  // The displaced node is taken out of the layer arrays only; its own bone layer and number are
  // left as they are.
  if (entry && entry != node) {
    // The slot passes to the new node; the old one stops being animated through it.
    for (_array<_node2*>& layer : layer_bones) PointerArrayRemove(layer, entry);
  }
  entry = node;
  _array<_node2*>& layer = layer_bones[node->bone_layer];
  for (const _node2* n : layer)
    if (n == node) return true;
  layer.Append(node);
  return true;
}

// Clears every table entry holding the node, not just the one at its bone number, and removes it
// from all three layers.
void _skeletal_controller::ForgetNode(const _node2* node) {
  if (!node) return;
  for (_node2*& entry : bone_nodes)
    if (entry == node) entry = nullptr;
  for (_array<_node2*>& layer : layer_bones) PointerArrayRemove(layer, const_cast<_node2*>(node));
}

// Null for a null root, a root without a controller, a bone at or above the count, or an empty
// slot.
const _mat4* SkeletonBoneSkin(const _root_node2* root, uint32_t bone) {
  const _skeletal_controller* controller = root ? root->skeletal_controller : nullptr;
  if (!controller || bone >= controller->bone_nodes.count) return nullptr;
  const _node2* node = controller->bone_nodes[bone];
  return node ? &node->skin : nullptr;
}

const char* CurrentAnimationName(const _root_node2* root) {
  const _clip_player* newest = root && root->skeletal_controller ? root->skeletal_controller->NewestPlayer(0) : nullptr;
  return newest && newest->clip ? newest->clip->name.text : "non-animated";
}

uint32_t SkeletonBoneCount(const _root_node2* root) {
  return root && root->skeletal_controller ? root->skeletal_controller->bone_nodes.count : 0;
}

namespace {

template <typename T>
bool ReadValue(_stream* stream, T& value) {
  // Raw bytes in host order, read as one item, so a short read fails as a whole.
  return stream->Read(&value, sizeof value, 1) == 1;
}

// Refusing non-finite values keeps the bind matrices, node locals and rest pose taken from the
// file finite.
bool ReadMatrix(_stream* stream, _mat4& m, const char*& why) {
  if (!ReadValue(stream, m.m)) {
    why = "truncated";
    return false;
  }
  for (float v : m.m) {
    if (!std::isfinite(v)) {
      why = "a non-finite matrix";
      return false;
    }
  }
  return true;
}

// A name present in the stream, of at most kMaxBoneNameLength bytes, without NUL.
bool ReadName(_stream* stream, _string& out, const char*& why) {
  // The length is checked against the bytes left in the stream before anything is read, so a short
  // file fails before the read. A zero length is accepted here and yields an empty string.
  uint32_t length = 0;
  if (!ReadValue(stream, length)) {
    why = "truncated";
    return false;
  }
  if (length > kMaxBoneNameLength) {
    why = "a name longer than 4096 bytes";
    return false;
  }
  if (length > stream->Size() - stream->Tell()) {
    why = "truncated";
    return false;
  }
  char bytes[kMaxBoneNameLength];
  if (length && stream->Read(bytes, 1, length) != length) {
    why = "truncated";
    return false;
  }
  if (length && std::memchr(bytes, 0, length)) {
    why = "NUL inside a name";
    return false;
  }
  out.Assign(length ? bytes : "", length);
  return true;
}

// The text after the last '#', or the whole name; for example "hero#lhumerus" gives "lhumerus",
// and "hero#" gives an empty part.
const char* NamePart(const _string& name) {
  const char* hash = std::strrchr(name.text, '#');
  return hash ? hash + 1 : name.text;
}

}  // namespace

uint64_t controller_name_probes = 0;

// File layout per entry, after a uint32 count: bone number, bind matrix, name, parent name, local
// matrix, layer. There are count entries, every number is below count, and none repeats. Bone
// numbers are therefore exactly 0 to count-1 in some order; count 3 means {0, 1, 2}. A count of 0
// is accepted.
bool ReadControllerEntries(_stream* stream, std::vector<_controller_bone_entry>& out, const char*& why) {
  out.clear();
  why = nullptr;
  uint32_t count = 0;
  // A null or closed stream is reported as "truncated".
  if (!stream || !stream->is_open || !ReadValue(stream, count)) {
    why = "truncated";
    return false;
  }
  if (count > kMaxSkeletonBones) {
    why = "more than 256 bones";
    return false;
  }
  bool taken[kMaxSkeletonBones] = {};
  // The set holds views into these entries' strings. That works because `out` is sized once here
  // and never reallocated during the loop.
  out.resize(count);
  // Names become root#part: two entries of one part would be one node. Names may be long: each
  // part is looked up once among those before it, not compared with each.
  std::unordered_set<std::string_view> parts;
  for (uint32_t i = 0; i < count; ++i) {
    _controller_bone_entry& e = out[i];
    if (!ReadValue(stream, e.bone_number)) {
      why = "truncated";
      break;
    }
    if (e.bone_number >= count) {
      why = "a bone number not below the bone count";
      break;
    }
    if (taken[e.bone_number]) {
      why = "a repeated bone number";
      break;
    }
    taken[e.bone_number] = true;
    // These helpers set `why` themselves on failure.
    if (!ReadMatrix(stream, e.bind, why) || !ReadName(stream, e.name, why) || !ReadName(stream, e.parent_name, why) ||
        !ReadMatrix(stream, e.local, why))
      break;
    if (!ReadValue(stream, e.layer)) {
      why = "truncated";
      break;
    }
    if (e.layer >= kControllerLayers) {
      why = "a layer outside 0-2";
      break;
    }
    if (!*NamePart(e.name)) {
      why = "an empty bone name";
      break;
    }
    ++controller_name_probes;
    // Names are compared by their part after the last '#', so "a#x" and "x" collide.
    if (!parts.insert(NamePart(e.name)).second) {
      why = "a repeated bone name";
      break;
    }
  }
  // Every break leaves `why` set, and a failed read returns no partial entries.
  if (why) {
    out.clear();
    return false;
  }
  return true;
}

// Writes the layout ReadControllerEntries reads, without checking write results. Entries that
// break the reader's rules, such as a name over 4096 bytes, are written but refused on reading.
void WriteControllerEntries(_stream* stream, const std::vector<_controller_bone_entry>& entries) {
  const uint32_t count = static_cast<uint32_t>(entries.size());
  stream->Write(&count, sizeof count, 1);
  for (const _controller_bone_entry& e : entries) {
    stream->Write(&e.bone_number, sizeof e.bone_number, 1);
    stream->Write(e.bind.m, sizeof e.bind.m, 1);
    for (const _string* text : {&e.name, &e.parent_name}) {
      const uint32_t length = static_cast<uint32_t>(text->length);
      stream->Write(&length, sizeof length, 1);
      if (length) stream->Write(text->text, 1, length);
    }
    stream->Write(e.local.m, sizeof e.local.m, 1);
    stream->Write(&e.layer, sizeof e.layer, 1);
  }
}

_animation4_clip2* LoadSharedAnimationClip(const char* path) {
  // Joins the load of the controller that names the clip, if any.
  const _load_scope load(path);
  _stream in(path, IO_READ);
  if (!in.is_open) return nullptr;
  // Only a clip read from this very file is shared (another actor's, or a clone's): other
  // skeletons' clips carry the same names with keys of their own.
  const uint64_t hash = HashName(in.Text(), in.Size());
  if (_animation4_clip2* loaded = FindClipReadFrom(in.full_path.text, hash)) return loaded;
  _animation4_clip2* clip = _animation4_clip2::Read(&in);
  RememberClipReadFrom(clip, in.full_path.text, hash);
  return clip;
}

// Also deletes a clip whose count is already 0, so a clip that was never referenced is deleted on
// its first release.
void ReleaseAnimationClip(_animation4_clip2* clip) {
  if (!clip) return;
  if (clip->reference_count) --clip->reference_count;
  if (clip->reference_count == 0) delete clip;
}

namespace {

// The node the stored parent name stands for: the root's node of that name, else the root.
_node2* ResolveParent(_root_node2* actor, const _string& parent_name) {
  // An empty name, a name nobody holds, or a node under another root all resolve to the actor
  // itself.
  if (parent_name.Empty()) return actor;
  _string full;
  MakeChildName(full, actor->name.text, parent_name.text);
  _node2* parent = AsNode(FindClassByString(full));
  return parent && parent->root == actor ? parent : actor;
}

// The bone number is below the entry count, and so below 256, as ReadControllerEntries checked.
// Setting the current pose too makes the pose before any Step equal the file's.
void SetRest(_skeletal_controller& controller, uint32_t bone, const _mat4& local) {
  _quat q;
  MatrixToQuaternion(q, local);
  controller.rest_rotations[bone] = controller.rotations[bone] = q;
  controller.rest_positions[bone] = controller.positions[bone] = {local.m[12], local.m[13], local.m[14], 0.0f};
}

}  // namespace

// Old bones lose their numbers before the new ones are given, so nodes the new file does not name
// stop being bones. The new controller is installed before the old one is deleted.
bool LoadSkeletalControllerFile(_root_node2* actor, const char* name) {
  if (!actor) return false;
  _string path;
  if (!SkeletalControllerPath(path, name)) return false;
  // One load: the controller file and its clips.
  const _load_scope load(path.text);
  _stream in(path.text, IO_READ);
  if (!in.is_open) {
    engine_log("!warning: skeletal controller (%s) not found.", path.text);
    return false;
  }
  std::vector<_controller_bone_entry> entries;
  const char* why = nullptr;
  if (!ReadControllerEntries(&in, entries, why)) {
    engine_log("!!!error: skeletal controller %s refused: %s.\n", path.text, why);
    return false;
  }

  auto* controller = new _skeletal_controller;
  controller->owner = actor;
  // Sized to the entry count before any RegisterNode, whose bound check depends on it.
  for (size_t i = 0; i < entries.size(); ++i) controller->bone_nodes.Append(nullptr);
  _skeletal_controller* old = actor->skeletal_controller;
  // Nodes of the old skeleton stop being bones; those the new file names are taken again below.
  if (old) {
    for (_node2* node : old->bone_nodes) {
      if (!node) continue;
      node->bone_layer = -1;
      node->bone_number = -1;
    }
  }

  for (const _controller_bone_entry& e : entries) {
    _node2* parent = ResolveParent(actor, e.parent_name);
    _string full;
    MakeChildName(full, actor->name.text, e.name.text);
    _class* existing = FindClassByString(full);
    _node2* node = nullptr;
    if (IsInvalid(existing)) {
      node = new _node2(CT_NODE, full.text, parent, actor);
    } else {
      _node2* found = AsNode(existing);
      // Loading a file again reuses the bones it made; any other holder of the name keeps it.
      if (found && found->type == CT_NODE && found->root == actor && found->parent == parent && found != actor) {
        node = found;
      } else {
        engine_log("!warning: skeletal controller %s: bone %s skipped, the name is held by another object.\n",
                   path.text, full.text);
        // A skipped entry leaves its table slot null and its rest pose at identity.
        continue;
      }
    }
    node->local = e.local;
    node->bind_offset = e.bind;
    node->bone_layer = static_cast<int32_t>(e.layer);
    node->bone_number = static_cast<int32_t>(e.bone_number);
    // Cannot fail here, since ReadControllerEntries already bounded the layer and the number.
    controller->RegisterNode(node);
    SetRest(*controller, e.bone_number, e.local);
    node->MarkDirty();
  }

  for (uint32_t n = 0; n < kControllerFileClips; ++n) {
    _string clip_path;
    // A slot whose path cannot be built is skipped without a log line.
    if (!AnimationClipPath(clip_path, name, n)) continue;
    _animation4_clip2* clip = LoadSharedAnimationClip(clip_path.text);
    if (!clip) {
      engine_log("!!!error: no animation found, %s", clip_path.text);
      continue;
    }
    controller->SetClip(n, clip);
  }

  // The old clips are let go only now, so that those the new file names are shared.
  actor->skeletal_controller = controller;
  delete old;
  if (controller->clips[0]) {
    // Both layers start clip 0, and Step(1.0f) applies it at once, so the first frame after a load
    // is already animated.
    controller->Play(0, 0);
    controller->Play(0, 1);
    controller->Step(1.0f);
  }
  return true;
}
