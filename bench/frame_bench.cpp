// One frame (Simulate + Render) at a 1280 x 720 window: the empty scene and 500 textured
// meshes, at two internal sizes, with glow and ambient occlusion off and on. Frames per
// second are reported as items per second.
#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "engine/render.h"
#include "engine/tamber_sdk.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "support/engine.h"

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kMeshCount = 500;

// 500 quads of one 64 x 64 textured material in a 25 x 20 grid 20 units ahead of the
// spectator camera, each its own mesh node (own transform, own draw call).
struct MeshField {
  // One material and one descriptor are shared by every mesh node; the destructor frees only root,
  // descriptor and material, so the nodes in meshes are not deleted one by one.
  _gmaterial2* material;
  _mesh_descriptor* descriptor;
  _root_node2* root;
  std::vector<_mesh*> meshes;

  MeshField() {
    material = new _gmaterial2("bench_field_material");
    std::vector<uint8_t> texels(64 * 64 * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
      const size_t p = i / 4;
      // Checkerboard of 8 x 8 texel squares: for p = 9, x = 9 and y = 0 give 9/8 + 0/8 = 1, which
      // is odd, so that texel gets the 220/140/60 colour.
      const bool check = ((p % 64) / 8 + (p / 64) / 8) % 2 != 0;
      texels[i] = check ? 220 : 60;
      texels[i + 1] = 140;
      texels[i + 2] = check ? 60 : 200;
      texels[i + 3] = 255;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    material->layers[LAYER_COLOR]->texture = texture;

    descriptor = new _mesh_descriptor("bench_field_quad", material);
    descriptor->vertices.Resize(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      _mesh_vertex& v = descriptor->vertices[i];
      // The quad lies in the plane of components 1 and 2 with component 0 left at zero. It is 0.8
      // units on a side and faces -x along its normal.
      v.position[1] = corners[i][0] * 0.4f;
      v.position[2] = corners[i][1] * 0.4f;
      v.position[3] = 1.0f;
      v.uv0[0] = (corners[i][0] + 1) * 0.5f;
      v.uv0[1] = (corners[i][1] + 1) * 0.5f;
      v.normal[0] = -1.0f;
      v.tangent[1] = -1.0f;
    }
    descriptor->indices[0].Resize(6);
    // Two triangles over the corners (-1,-1), (1,-1), (-1,1) and (1,1), sharing the 2-1 edge.
    const uint16_t order[6] = {0, 2, 1, 2, 3, 1};
    for (int i = 0; i < 6; ++i) descriptor->indices[0][i] = order[i];
    descriptor->Upload();

    root = new _root_node2(CT_NODE, "bench_field");
    for (int i = 0; i < kMeshCount; ++i) {
      _mesh* mesh = AddMeshNode(root, std::string("q").append(std::to_string(i)).c_str(), descriptor, material);
      // 25 columns and 20 rows, one unit apart: i = 0 sits at (20, -12, -9.5) and i = 499 at (20,
      // 12, 9.5).
      const _vec3 position = {20.0f, -12.0f + float(i % 25), -9.5f + float(i / 25)};
      mesh->SetLocalTransform(&position, nullptr);
      meshes.push_back(mesh);
    }
    // Runs before UpdateTransforms so the walk over the nodes starts from an identity matrix.
    LoadIdentity(7);
    root->UpdateTransforms();
  }
  ~MeshField() {
    delete root;
    delete descriptor;
    delete material;
  }
};

void BM_Frame(benchmark::State& state) {
  const int meshes = static_cast<int>(state.range(0));
  const int internal_width = static_cast<int>(state.range(1));
  const bool effects = state.range(2) != 0;
  tamberSDK& engine = tamber_test::Engine();
  // Logging is silenced for the whole run and restored on the last line.
  EngineLogFunction saved_log = engine_log;
  engine_log = SilentLog;
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  int saved_width = 0, saved_height = 0;
  if (window) {
    SDL_GetWindowSize(window, &saved_width, &saved_height);
    SDL_SetWindowSize(window, kWindowWidth, kWindowHeight);
  }
  // Internal height keeps the window's aspect: 640 wide gives 640 * 720 / 1280 = 360, and 1280
  // gives 720.
  engine.Resize(kWindowWidth, kWindowHeight, internal_width, internal_width * kWindowHeight / kWindowWidth);
  // This whole copy is restored after the loop, so the effect switches and the three float values
  // do not leak into other benchmarks.
  const _global_parameters saved = global_parameters;
  global_parameters.u[13] = effects ? 2 : 0;
  global_parameters.u[18] = effects ? 1 : 0;
  global_parameters.f[0] = 0.25f;
  global_parameters.f[1] = 0.25f;
  global_parameters.f[2] = 0.27f;

  // With meshes = 0 no field is built, and each frame renders an empty render list.
  MeshField* field = meshes ? new MeshField : nullptr;
  for (auto _ : state) {
    engine.Simulate(1.0f / 60.0f);
    // The list is cleared and refilled each frame after Simulate, so it holds exactly the 500
    // meshes instead of growing.
    main_render_list.Clear();
    if (field)
      for (_mesh* mesh : field->meshes) main_render_list.meshes.Append(mesh);
    engine.Render();
    // The frame counts once the rasteriser has finished it.
    glFinish();
  }
  // One item per frame, so items per second reads as frames per second.
  state.SetItemsProcessed(state.iterations());
  // Reports the statistics left by the last frame rendered.
  state.counters["triangles"] = frame_statistics.triangles;

  // Cleared before the field is deleted, so the render list keeps no pointers to freed meshes.
  main_render_list.Clear();
  delete field;
  global_parameters = saved;
  if (window) SDL_SetWindowSize(window, saved_width, saved_height);
  // With no window the saved sizes stay zero, and 640 x 480 is used instead.
  engine.Resize(saved_width ? saved_width : 640, saved_height ? saved_height : 480, 640, 480);
  engine_log = saved_log;
}
// meshes, internal width, glow and ambient occlusion
BENCHMARK(BM_Frame)
    ->ArgNames({"meshes", "internal", "effects"})
    ->ArgsProduct({{0, kMeshCount}, {640, 1280}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace
