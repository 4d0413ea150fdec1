// Frame tests: a camera at the origin looking along +X, textured quads hung under a root and
// put into the main render list, and pixels read back from the window's back buffer.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/global_parameters.h"
#include "core/glsl_programs.h"
#include "core/matrix_stacks.h"
#include "engine/render.h"
#include "scene/camera.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/render_list.h"
#include "scene/text_queue.h"
#include "support/engine.h"
#include "support/gl_readback.h"

namespace render_test {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
  int r, g, b;
};

inline Rgb ReadBack(int x, int y) {
  uint8_t p[4] = {};
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2]};
}

// The RGBA bytes of the rectangle [x0, x1) x [y0, y1) of the back buffer, bottom row first.
inline std::vector<uint8_t> ReadRect(int x0, int y0, int x1, int y1) {
  std::vector<uint8_t> pixels(size_t(x1 - x0) * size_t(y1 - y0) * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

inline ::testing::AssertionResult Near(const Rgb& actual, const Rgb& expected, int tolerance) {
  auto off = [tolerance](int a, int b) { return a - b > tolerance || b - a > tolerance; };
  if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b))
    return ::testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b
                                         << ") instead of (" << expected.r << ", " << expected.g << ", "
                                         << expected.b << ")";
  return ::testing::AssertionSuccess();
}

// Perspective of 90 degrees (horizontal) at the origin looking along +X, Z up.
inline void LookAlongX(_camera& camera) {
  const _mat4 identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  camera.SetPerspective(90.0f, float(kWidth) / float(kHeight), 0.1f, 100.0f, -1);
  camera.SetOrientationPosition(identity, 0.0f, 0.0f, 0.0f);
  camera.LoadMatrices();
  camera.UpdateFrustum();
}

// A square of half size `half` in the plane x = 0 facing -X, under its own root, placed at
// `position`; its material draws both sides with a solid 1 x 1 texture of the colour.
class Quad {
public:
  Quad(const std::string& name, _vec3 position, float half, Rgb colour, bool join_main_list = true) {
    material = new _gmaterial2((name + "_material").c_str());
    material->uints[0] = 2;
    material->layers[LAYER_COLOR]->texture =
        tamber_test::SolidTexture(uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b));

    descriptor = new _mesh_descriptor((name + "_md").c_str(), material);
    descriptor->vertices.Resize(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      _mesh_vertex& v = descriptor->vertices[i];
      v.position[0] = 0.0f;
      v.position[1] = corners[i][0] * half;
      v.position[2] = corners[i][1] * half;
      v.position[3] = 1.0f;
      v.uv0[0] = (corners[i][0] + 1) * 0.5f;
      v.uv0[1] = (corners[i][1] + 1) * 0.5f;
      v.normal[0] = -1.0f;
      v.tangent[1] = -1.0f;
      v.tangent[3] = 1.0f;
      v.bone_weights[0] = 1.0f;
    }
    descriptor->indices[0].Resize(6);
    const uint16_t order[6] = {0, 2, 1, 2, 3, 1};  // counter-clockwise seen from -X
    for (int i = 0; i < 6; ++i) descriptor->indices[0][i] = order[i];
    descriptor->Upload();

    root = new _root_node2(CT_NODE, (name + "_root").c_str());
    mesh = AddMeshNode(root, "quad", descriptor, material);
    mesh->SetLocalTransform(&position, nullptr);
    LoadIdentity(7);
    root->UpdateTransforms();
    if (join_main_list) main_render_list.meshes.Append(mesh);
  }
  ~Quad() {
    delete root;
    delete descriptor;
    delete material;
  }
  Quad(const Quad&) = delete;
  Quad& operator=(const Quad&) = delete;

  // Three RGBE vertex lightmap texels per vertex, all the same.
  void GiveLightmap(uint8_t mantissa, uint8_t exponent) {
    uint8_t texels[4 * 12];
    for (int i = 0; i < 4 * 12; i += 4) {
      texels[i] = texels[i + 1] = texels[i + 2] = mantissa;
      texels[i + 3] = exponent;
    }
    glGenBuffers(1, &mesh->vertex_lightmap_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, mesh->vertex_lightmap_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof texels, texels, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  _gmaterial2* material = nullptr;
  _mesh_descriptor* descriptor = nullptr;
  _root_node2* root = nullptr;
  _mesh* mesh = nullptr;
};

// Keeps the engine-wide state a frame test changes and puts it back.
class FrameState {
public:
  FrameState() : parameters_(global_parameters), hooks_(render_hooks), summary_(glsl_error_summary) {
    main_render_list.Clear();
    ClearTextQueue();
    // A start-up build warning would be drawn over the top of every frame.
    glsl_error_summary.Assign("");
    float* f = global_parameters.f;
    uint32_t* u = global_parameters.u;
    f[0] = 0.2f;
    f[1] = 0.4f;
    f[2] = 0.6f;
    f[28] = 1.0f;
    f[29] = 1.0f;
    for (int i : {0, 1, 2, 3, 5, 9, 10, 11, 12, 13, 14, 16, 18, 19}) u[i] = 0;
    LookAlongX(main_camera);
  }
  ~FrameState() {
    main_render_list.Clear();
    ClearTextQueue();
    global_parameters = parameters_;
    render_hooks = hooks_;
    glsl_error_summary = summary_;
  }
  FrameState(const FrameState&) = delete;
  FrameState& operator=(const FrameState&) = delete;

private:
  _global_parameters parameters_;
  _render_hooks hooks_;
  _string summary_;
};

// A window of kWidth x kHeight for the suite, and the frame state kept and put back around
// each test.
class FrameTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { tamber_test::Engine().Resize(kWidth, kHeight, kWidth, kHeight); }
  FrameState state_;
};

}  // namespace render_test
