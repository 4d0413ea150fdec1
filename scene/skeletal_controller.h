// Skeletal controllers: the clips of a skeleton, its bone nodes by layer, and per layer a
// stack of clip players whose poses are blended by weight into the bones' local matrices.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

class _animation4_clip2;
class _node2;
class _root_node2;
class _skeletal_controller;
class _stream;

constexpr uint32_t kControllerClipSlots = 128;
// Slots read from the clip files of a controller name (0 to 24).
constexpr uint32_t kControllerFileClips = 25;
constexpr uint32_t kControllerLayers = 3;
// Layers the step animates (layer 2 is never stepped).
constexpr uint32_t kSteppedLayers = 2;
constexpr uint32_t kMaxSkeletonBones = 256;

// One playing clip on one layer.
struct _clip_player {
  _link link;
  _animation4_clip2* clip = nullptr;
  const _array<_node2*>* bones = nullptr;     // the layer's bone array
  const _skeletal_controller* owner = nullptr;  // rest pose of bones the clip has no channel for
  float weight = 0.0f;
  float time = 0.0f;
  float start_time = 0.0f;
  uint8_t raised = 0;   // asked for or ramped this step
  uint8_t ramping = 0;  // a priority clip still running
  uint8_t ended = 0;    // the latest evaluation reached the clip's end
  _quat rotations[kMaxSkeletonBones];
  _vec4 positions[kMaxSkeletonBones];

  // Evaluates the pose at time - start time, then moves time on by step; dt is the frame's.
  void Advance(float step, float dt);
};

using _clip_player_list = _intrusive_list<_clip_player, &_clip_player::link>;

class _skeletal_controller {
public:
  _animation4_clip2* clips[kControllerClipSlots] = {};  // a reference held on each
  _array<_node2*> bone_nodes;                            // by bone number; count = bone count
  _array<_node2*> layer_bones[kControllerLayers];        // file order
  _clip_player_list players[kControllerLayers];          // oldest first
  const _root_node2* owner = nullptr;                    // named in log lines
  uint8_t busy = 0;  // a player of non-zero priority ramped during the last step
  _quat rotations[kMaxSkeletonBones];
  _vec4 positions[kMaxSkeletonBones];
  // The pose of the controller file's local matrices, for bones a clip does not animate.
  _quat rest_rotations[kMaxSkeletonBones];
  _vec4 rest_positions[kMaxSkeletonBones];

  _skeletal_controller();
  ~_skeletal_controller();
  _skeletal_controller(const _skeletal_controller&) = delete;
  _skeletal_controller& operator=(const _skeletal_controller&) = delete;

  // Same bone count (entries empty until the cloned bones register), same clips (shared),
  // same rest pose; no players.
  _skeletal_controller* Clone() const;

  // Puts a clip into a slot, taking a reference (and letting go of the old one).
  void SetClip(uint32_t slot, _animation4_clip2* clip);
  // Asks for the slot's clip on a layer this frame (frame step of frame_clock).
  void Play(uint32_t slot, uint32_t layer);
  // Advances the players of layers 0 and 1 by speed x the frame step, blends them and sets the
  // bones' local matrices.
  void Step(float speed);
  // The same two with an explicit frame step.
  void Play(uint32_t slot, uint32_t layer, float dt);
  void Step(float speed, float dt);

  // A bone node (its bone layer and number set) takes its table entry and joins its layer;
  // false when its numbers do not fit this controller.
  bool RegisterNode(_node2* node);
  // A bone node that goes away leaves the table and its layer.
  void ForgetNode(const _node2* node);

  // The newest player of a layer, or null.
  const _clip_player* NewestPlayer(uint32_t layer) const;
};

// The skin matrix of the node in the root's skeleton slot of a bone; null when the root has
// no controller or the slot is empty (the renderer's bone_skin).
const _mat4* SkeletonBoneSkin(const _root_node2* root, uint32_t bone);
// Name of the newest clip of the root's leg layer; "non-animated" without a controller or clip.
const char* CurrentAnimationName(const _root_node2* root);
// Bone count of the root's controller (0 without one).
uint32_t SkeletonBoneCount(const _root_node2* root);

// One bone entry of a controller file.
struct _controller_bone_entry {
  uint32_t bone_number = 0;
  _mat4 bind = {};
  _string name;
  _string parent_name;
  _mat4 local = {};
  uint32_t layer = 0;
};

// Reads and checks a whole controller file; false (why names the fault) when it is broken:
// truncated, more than 256 bones, a bone number not below the count or repeated, a layer
// outside 0-2, a non-finite matrix, an empty, over-long, repeated or NUL-holding bone name.
bool ReadControllerEntries(_stream* stream, std::vector<_controller_bone_entry>& out, const char*& why);
void WriteControllerEntries(_stream* stream, const std::vector<_controller_bone_entry>& entries);
// Bone names ReadControllerEntries has looked up among those before them: tests hold it to the
// bone count.
extern uint64_t controller_name_probes;

// Reads the controller file of the name onto the root (an actor): bone nodes reused or
// created, clips 0 to 24 read (or shared when read from the same file), clip 0 started on
// layers 0 and 1, all as one load. A missing or broken file leaves the old controller. Returns
// whether a controller was loaded.
bool LoadSkeletalControllerFile(_root_node2* actor, const char* name);

// A clip of the named clip file: the clip already read from the same file, when the file is
// unchanged (shared), else the stream read, as a load of its own (or as part of the load it
// runs in). Null when the file holds no valid clip. The caller takes the reference.
_animation4_clip2* LoadSharedAnimationClip(const char* path);
// Drops a reference on a clip; the last one deletes it.
void ReleaseAnimationClip(_animation4_clip2* clip);

// Aim chains over the bone nodes of a root (an actor), looked up by their own names. Both
// start from the root's current pose (stack 7 = the placement, transforms updated) and leave
// the moved bones' transforms updated. A chain with a missing bone does nothing (logged once
// per root and chain).
// Cyclic-coordinate-descent bend toward the aim point: mode 0 spine and head toward the eyes,
// 1 spine toward the right hand, 2 left arm, 3 right arm; at most 2n + 3 joint steps.
void AimHumanoidBones(_root_node2* root, const _vec3& aim, int32_t mode);
// Head ("cervical") nod and gun ("l_gun") pitch toward the aim point.
void AimWalkerBones(_root_node2* root, const _vec3& aim);
