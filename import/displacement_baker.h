// Offline bake of position and normal maps: a high-detail OBJ model drawn into texture space
// so that every texel receives the surface position and normal there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scene/mesh_vertex.h"

class _gmaterial2;

struct _simple_obj_group {
  // (position, normal, texture) index triple -> vertex number.
  std::map<std::tuple<int, int, int>, uint32_t> corners;
  std::vector<_mesh_vertex> vertices;
  std::vector<uint16_t> indices16;  // wraps past 65536 vertices; indices32 stays exact
  std::vector<uint32_t> indices32;
  _gmaterial2* material = nullptr;
};

class _simple_obj_reader {
public:
  _simple_obj_reader() = default;
  ~_simple_obj_reader() = default;

  // Nothing happens when the path does not open.
  void Load(const char* path);
  // 1-based indices; a texture or normal index of 0 means none. The group is that of the
  // current material name.
  void AddFaceVertex(int position, int texture, int normal);
  // The same into a group.
  void AddFaceVertex(_simple_obj_group& group, int position, int texture, int normal);

  std::vector<float> positions;  // 3 per vertex
  std::vector<float> texcoords;  // 2 per coordinate, v stored as 1 - v
  std::vector<float> normals;    // 3 per normal
  std::string material_name = "default";
  std::map<std::string, _simple_obj_group> groups;
  uint8_t skip_tangents = 0;
  float position_scale = 1.0f;
  // Groups found by material name: Load looks a group up once per material line that faces
  // follow, not once per corner (names may be long). Tests hold it to those lines.
  uint64_t group_lookups = 0;
};

class _uv_baker {
public:
  // Draws the model into two float targets with GLSL program 521 (which must be built) and
  // writes prefix + "pos" and prefix + "normal", each as ".raw" and ".png". True when all four
  // files were written. Needs a current OpenGL context with framebuffer objects.
  bool Bake(const char* model, const char* prefix, int width, int height);
  // texels: width x height RGBA floats; alpha 0 marks an empty texel, a covered one holds 1.
  // Each pass k fills empty inner texels from the first neighbour whose alpha is k.
  void Dilate(float* texels, int passes) const;

  float width = 0;
  float height = 0;
  _simple_obj_reader reader;
  unsigned int framebuffer = 0;
  unsigned int position_texture = 0;
  unsigned int normal_texture = 0;
};

// Bakes folder + "hi.obj" into the folder; true when the four files were written.
bool RunDisplacementBake(const char* folder, int width, int height);
