// Skeleton data for animation tests and benchmarks: clip and controller files written from
// tables into the data root, and motion capture read through libassimp into the engine's
// layout (bones, rest matrices, key lists).
#pragma once

#include <string>
#include <vector>

#include "scene/animation_clip.h"
#include "scene/skeletal_controller.h"

namespace tamber_test {

_animation_key Key(uint32_t type, float time, std::initializer_list<float> value);

// The bytes of a clip stream / a controller file.
std::string ClipFileBytes(const _animation4_clip2& clip);
std::string ControllerFileBytes(const std::vector<_controller_bone_entry>& bones);
// Writes "animations/a<name>_<n>" / "animations/a<name>_controller" under the data root.
void WriteDataFile(const std::string& relative, const std::string& bytes);
// Builds the clip (registered only while it is written), writes it as clip n of the name.
bool WriteClipFile(const std::string& name, uint32_t n, const char* class_name, uint32_t bone_count, uint8_t looped,
                   uint32_t priority, std::vector<_key_list> rotations, std::vector<_key_list> positions);
void WriteControllerFile(const std::string& name, const std::vector<_controller_bone_entry>& bones);

_controller_bone_entry BoneEntry(uint32_t number, const char* name, const char* parent, const _mat4& local,
                                 uint32_t layer);

// A motion-capture file as the engine's skeleton: one bone per animated channel (bone number =
// channel index; layer 0 for the first 12, else 1), parent by the file's hierarchy, rest
// local matrix, bind offset = inverse rest global; the key lists of every channel
// (quaternions in the engine's layout).
struct MotionCapture {
  std::vector<_controller_bone_entry> bones;
  std::vector<_key_list> rotations;
  std::vector<_key_list> positions;
  double fps = 0.0;
  uint32_t frames = 0;
};
bool ReadMotionCapture(const char* path, MotionCapture& out, std::string& error);

}  // namespace tamber_test
