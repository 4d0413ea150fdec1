/*
 * Builds animation clip and skeletal controller files as bytes by writing into an empty _stream,
 * then stores them under DataRoot. ReadMotionCapture loads a file through assimp and turns each
 * animated channel into a bone entry and rotation and position key lists, using BoneEntry and Key.
 * Its results have the shapes WriteControllerFile and WriteClipFile take.
 */
#include "support/skeleton_files.h"

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/stream.h"
#include "support/engine.h"

namespace tamber_test {

_animation_key Key(uint32_t type, float time, std::initializer_list<float> value) {
  _animation_key k;
  k.type = type;
  k.time = time;
  int i = 0;
  // value must hold no more numbers than k.value has room for. Slots past the list are left as
  // _animation_key sets them.
  for (float v : value) k.value[i++] = v;
  return k;
}

std::string ClipFileBytes(const _animation4_clip2& clip) {
  // The stream starts with no buffer. After writing, its data and size hold the bytes, which are
  // copied into the string.
  _stream out(static_cast<const void*>(nullptr), 0);
  clip.Write(&out);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

std::string ControllerFileBytes(const std::vector<_controller_bone_entry>& bones) {
  _stream out(static_cast<const void*>(nullptr), 0);
  WriteControllerEntries(&out, bones);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

void WriteDataFile(const std::string& relative, const std::string& bytes) {
  const std::filesystem::path full = std::filesystem::path(DataRoot()) / relative;
  // Parent directories are made first, so a relative path under a new folder still works.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

bool WriteClipFile(const std::string& name, uint32_t n, const char* class_name, uint32_t bone_count, uint8_t looped,
                   uint32_t priority, std::vector<_key_list> rotations, std::vector<_key_list> positions) {
  _animation4_clip2* clip =
      CreateAnimationClip(class_name, "test table", bone_count, looped, priority, rotations, positions);
  if (!clip) return false;
  // The bytes are copied before the clip is deleted.
  const std::string bytes = ClipFileBytes(*clip);
  delete clip;
  // For example, name "walk" and n 2 give "animations/awalk_2".
  WriteDataFile("animations/a" + name + "_" + std::to_string(n), bytes);
  return true;
}

void WriteControllerFile(const std::string& name, const std::vector<_controller_bone_entry>& bones) {
  WriteDataFile("animations/a" + name + "_controller", ControllerFileBytes(bones));
}

_controller_bone_entry BoneEntry(uint32_t number, const char* name, const char* parent, const _mat4& local,
                                 uint32_t layer) {
  _controller_bone_entry e;
  e.bone_number = number;
  // The bind matrix starts as identity; ReadMotionCapture overwrites it.
  LoadIdentity4x4(e.bind.m);
  e.name.Assign(name);
  e.parent_name.Assign(parent);
  e.local = local;
  e.layer = layer;
  return e;
}

namespace {

_mat4 FromAssimp(const aiMatrix4x4& a) {
  _mat4 m;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) m.m[col * 4 + row] = a[row][col];
  return m;
}

}  // namespace

bool ReadMotionCapture(const char* path, MotionCapture& out, std::string& error) {
  const aiScene* scene = aiImportFile(path, 0);
  if (!scene) {
    error = aiGetErrorString();
    return false;
  }
  if (scene->mNumAnimations < 1) {
    error = "no animation";
    aiReleaseImport(scene);
    return false;
  }
  const aiAnimation* animation = scene->mAnimations[0];
  // Resetting out makes a reused struct start with no bones, keys or frames.
  out = MotionCapture();
  out.fps = animation->mTicksPerSecond;
  std::vector<std::string> names;
  // All names are gathered first, so a parent found later in the channel list can still be
  // matched.
  for (unsigned c = 0; c < animation->mNumChannels; ++c) names.push_back(animation->mChannels[c]->mNodeName.C_Str());
  for (unsigned c = 0; c < animation->mNumChannels; ++c) {
    const aiNodeAnim* channel = animation->mChannels[c];
    const aiNode* node = scene->mRootNode->FindNode(channel->mNodeName);
    std::string parent;
    aiMatrix4x4 rest_global = node ? node->mTransformation : aiMatrix4x4();
    if (node) {
      // Each parent multiplies on the left while walking up, giving root * ... * parent * node.
      for (const aiNode* p = node->mParent; p; p = p->mParent) rest_global = p->mTransformation * rest_global;
      // A parent is named only when the parent node is itself an animated channel; otherwise
      // parent stays empty.
      if (node->mParent)
        for (const std::string& n : names)
          if (n == node->mParent->mName.C_Str()) parent = n;
    }
    _controller_bone_entry e =
        BoneEntry(c, names[c].c_str(), parent.c_str(), node ? FromAssimp(node->mTransformation) : _mat4{},
                  c < 12 ? 0 : 1);
    e.bind = FromAssimp(rest_global.Inverse());
    out.bones.push_back(e);
    _key_list r, p;
    for (unsigned k = 0; k < channel->mNumRotationKeys; ++k) {
      const aiQuatKey& key = channel->mRotationKeys[k];
      // Times become seconds, ticks divided by fps. The quaternion's x, y and z are negated,
      // giving its conjugate.
      r.push_back(Key(KEY_ROTATION, float(key.mTime / out.fps),
                      {-key.mValue.x, -key.mValue.y, -key.mValue.z, key.mValue.w}));
    }
    for (unsigned k = 0; k < channel->mNumPositionKeys; ++k) {
      const aiVectorKey& key = channel->mPositionKeys[k];
      p.push_back(Key(KEY_VECTOR_LINEAR, float(key.mTime / out.fps), {key.mValue.x, key.mValue.y, key.mValue.z}));
    }
    // frames ends as the largest rotation key count of any channel.
    if (channel->mNumRotationKeys > out.frames) out.frames = channel->mNumRotationKeys;
    out.rotations.push_back(std::move(r));
    out.positions.push_back(std::move(p));
  }
  aiReleaseImport(scene);
  return true;
}

}  // namespace tamber_test
