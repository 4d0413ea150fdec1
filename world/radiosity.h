// Lightmap baking: per-vertex light of every room mesh, gathered by rendering a small hemicube
// of the rooms from each vertex (a "lumex") on the GPU and summing it. The first passes feed
// their undirected result back as the light the surfaces send on; the last pass splits each
// vertex's light into three thirds of its hemisphere and writes them as the mesh's three
// vertex lightmap files.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

#include "core/engine_strings.h"
#include "core/maths.h"
#include "scene/mesh_vertex.h"
#include "scene/render_list.h"

class _mesh;
class _mesh_descriptor;
class _light2;
class _room_graph;
struct lua_State;

struct _bake_light {
  _vec3 position;
  float color[3];
  float intensity;
};

// One per mesh descriptor: the descriptor's vertices with those on open edges moved 0.005 into
// their triangles, so that no sample sits exactly on a border.
struct _lumex_source {
  _mesh_descriptor* descriptor = nullptr;
  _fixed_array<_mesh_vertex> samples;

  void BuildSamples();
};

// One per mesh: RGBA results per vertex (directional 0, 1, 2 and undirected) and the GL buffer
// that feeds the undirected result back to the next pass (attribute 7).
struct _lumex_set {
  _lumex_source* source = nullptr;
  _mesh* mesh = nullptr;
  _fixed_array<_vec4> results[4];
  unsigned int buffer = 0;
  uint8_t zero_normal_logged = 0;

  ~_lumex_set();
  void Zero();
  void UploadUndirected();
};

// One atlas cell of the current batch.
struct _lumel_slot {
  uint8_t used;
  uint32_t slot;
  _lumex_set* set;
  uint32_t vertex;
  uint32_t column;
  uint32_t row;
  _vec3 eye;
  _vec3 tangent;
  _vec3 normal;
};

constexpr uint32_t kLumexDirectional = 3;  // index of the undirected result

class _radiosity {
public:
  uint32_t hemicube_size = 64;
  uint32_t batch_side = 64;
  uint32_t passes = 2;
  float normal_offset = 0.01f;
  float colour_emission = 0.0f;
  _room_graph* graph = nullptr;
  std::map<_light2*, _bake_light*> light_map;
  std::map<_mesh*, _lumex_set*> mesh_map;
  _render_list render_list;
  _array<_bake_light*> lights;
  _array<_lumex_source*> sources;
  _array<_lumex_set*> sets;
  _lumel_slot* slots = nullptr;
  uint32_t slot_count = 0;
  uint32_t atlas_size = 0;
  float* read_back = nullptr;
  _vec3 basis[3] = {{1.0f, 0.0f, 0.0f}, {-0.5f, 0.866025403784f, 0.0f}, {-0.5f, -0.866025403784f, 0.0f}};
  unsigned int atlas_texture = 0;
  unsigned int depth_renderbuffer = 0;
  unsigned int framebuffer = 0;
  unsigned int result_buffer = 0;
  uint32_t work_group_size = 0;
  uint8_t compute_available = 0;

  _radiosity() = default;
  _radiosity(const _radiosity&) = delete;
  _radiosity& operator=(const _radiosity&) = delete;
  ~_radiosity();

  // Gathers the room meshes and lights of the graph and bakes them.
  void Collect(_room_graph* room_graph);
  void Reset();
  void Bake();

  // GL objects of one bake; false (logged, nothing kept) when they cannot be made.
  bool InitGL();
  void FreeGL();
  void RenderHemicube(_lumel_slot& slot);
  void DrawScene(const _lumel_slot& slot);
  // The lights whose direction face `face` owns, drawn inside its width x height viewport.
  void DrawLights(const _lumel_slot& slot, uint32_t face, int32_t width, int32_t height);
  void Gather(bool directional);
  bool GatherCompute(bool directional);

private:
  // Forward axes of the five faces of the current hemicube: a light belongs to the face whose
  // axis lies closest to its direction, so one on a seam is counted once.
  _vec3 face_forward_[5] = {};
  // The bake's own GL state, put back after the host's frame callback (which may resize).
  void BindBakeState();
  void ClearAtlas();
  void SetLumelUniforms(const struct _glsl_program& program, const _lumel_slot& slot);
  bool FillSlot(_lumex_set* set, uint32_t vertex);
  _lumex_source* SourceOf(_mesh_descriptor* descriptor);
  void WriteLightmaps(_lumex_set* set);

  float planes_[3][4] = {};
  _array<int32_t> missing_skies_;
  // The source of each descriptor: meshes sharing one find it without a walk of the sources.
  std::unordered_map<const _mesh_descriptor*, _lumex_source*> source_of_;
};

// For tests that count the work: sources compared while looking one up.
extern uint64_t lumex_source_scans;

namespace script {

int BakeLightmaps(lua_State* L);

}  // namespace script
