// Skinned drawing: a bar of two bones drawn through its actor's skeletal controller.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/engine_globals.h"
#include "core/matrix_stacks.h"
#include "engine/render_scene.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "scene/skeletal_controller.h"
#include "support/gl_readback.h"
#include "support/harness.h"
#include "support/matrices.h"
#include "support/skeleton_files.h"

namespace {

using render_test::Near;
using render_test::ReadBack;
using render_test::Rgb;
using tamber_test::BoneEntry;
using tamber_test::Engine;
using tamber_test::Key;
using tamber_test::LogCapture;

// The colour read where the bar is not drawn, in 0 to 255 a channel; kWhite is the bar's own
// colour under full white ambient light.
const Rgb kClear = {51, 102, 153};
const Rgb kWhite = {255, 255, 255};
// One step of a 60 frames a second clock.
constexpr float kDt = 1.0f / 60.0f;

class Skinning : public render_test::FrameTest {
protected:
  void SetUp() override {
    // A full white ambient cube lights the white bar the same from every side, so drawn pixels
    // read as white whatever its normals.
    render_hooks.root_lighting = [](const _root_node2*, _root_lighting& out) {
      DefaultRootLighting(out);
      for (_vec4& face : out.ambient_cube) face = {1.0f, 1.0f, 1.0f, 1.0f};
    };
  }
};

// Window pixel of a world point seen by the main camera.
void Pixel(const _vec3& p, int& x, int& y) {
  _vec4 clip;
  TransformPoint4(p, clip, main_camera.view_projection);
  // The clip-space point is divided by w, then mapped from -1..1 to 0..width; for example x/w = 0
  // gives column kWidth / 2.
  x = int((clip.x / clip.w + 1.0f) * 0.5f * render_test::kWidth);
  y = int((clip.y / clip.w + 1.0f) * 0.5f * render_test::kHeight);
}

Rgb At(const _vec3& p) {
  int x, y;
  Pixel(p, x, y);
  return ReadBack(x, y);
}

// A white bar in the plane x = 0 from y = -1.5 to 1.5: the half below y = 0 follows palette
// entry 0, the half above entry 1.
struct Bar {
  // Eight vertices make two quads, one a half, each moved by one bone only.
  Bar() {
    material = new _gmaterial2("skin_bar_material");
    material->uints[0] = 2;
    material->layers[LAYER_COLOR]->texture = tamber_test::SolidTexture(255, 255, 255);
    descriptor = new _mesh_descriptor("skin_bar_md", material);
    descriptor->vertices.Resize(8);
    const float ys[2][2] = {{-1.5f, 0.0f}, {0.0f, 1.5f}};
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 4; ++i) {
        _mesh_vertex& v = descriptor->vertices[uint32_t(half * 4 + i)];
        // Bit 0 of i picks the lower or upper y of the half, bit 1 picks z = -0.3 or 0.3, so each
        // half is 1.5 high and 0.6 wide.
        v.position[1] = ys[half][i & 1];
        v.position[2] = (i & 2) ? 0.3f : -0.3f;
        v.position[3] = 1.0f;
        v.normal[0] = -1.0f;
        v.tangent[1] = -1.0f;
        v.tangent[3] = 1.0f;
        // Full weight on one bone: the lower half's vertices follow palette entry 0, the upper
        // half's entry 1.
        v.bone_weights[0] = 1.0f;
        v.bone_indices[0] = uint8_t(half);
      }
    descriptor->indices[0].Resize(12);
    // Two triangles a half, drawn from the vertices laid out above.
    const uint16_t order[12] = {0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5};
    for (uint32_t i = 0; i < 12; ++i) descriptor->indices[0][i] = order[i];
    descriptor->bone_palette.Resize(2);
    descriptor->bone_palette[0] = 0;
    descriptor->bone_palette[1] = 1;
    // Upload comes after every vertex, index and palette entry is set.
    descriptor->Upload();
  }
  ~Bar() {
    delete descriptor;
    delete material;
  }
  _gmaterial2* material;
  _mesh_descriptor* descriptor;
};

TEST_F(Skinning, ClipTurningTheTipMovesItsHalf) {
  const float s = std::sqrt(0.5f);
  tamber_test::WriteControllerFile("skin_bar2", {BoneEntry(0, "base", "", tamber_test::Identity(), 0),
                                                  BoneEntry(1, "tip", "base", tamber_test::Identity(), 0)});
  std::vector<_key_list> rest_rotations(2, _key_list{Key(KEY_ROTATION, 0, {0, 0, 0, 1})});
  std::vector<_key_list> positions(2, _key_list{Key(KEY_VECTOR_LINEAR, 0, {0, 0, 0})});
  ASSERT_TRUE(tamber_test::WriteClipFile("skin_bar2", 0, "skin_bar_rest", 2, 1, 0, rest_rotations, positions));
  // The tip's only key turns it 90 degrees about Z, as (0, 0, s, s) with s = sqrt(0.5); the base's
  // key is the identity.
  std::vector<_key_list> turn = {{Key(KEY_ROTATION, 0, {0, 0, 0, 1})}, {Key(KEY_ROTATION, 0, {0, 0, s, s})}};
  ASSERT_TRUE(tamber_test::WriteClipFile("skin_bar2", 1, "skin_bar_turn", 2, 1, 0, turn, positions));

  Bar bar;
  _root_node2 actor(CT_NODE, "skin_bar_actor");
  // The actor stands at x = 3, so the bar lies in the plane x = 3, where both sample points are.
  actor.global = tamber_test::Translation(3, 0, 0);
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "skin_bar2"));
  _mesh* mesh = AddMeshNode(&actor, "bar", bar.descriptor, bar.material);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->skinned, 1);
  LoadMatrix(7, actor.global);
  actor.UpdateTransforms();
  main_render_list.meshes.Append(mesh);

  const _vec3 near_half = {3, -0.75f, 0}, far_half = {3, 0.75f, 0};
  Engine().Render();
  EXPECT_TRUE(Near(At(near_half), kWhite, 2)) << "rest pose";
  EXPECT_TRUE(Near(At(far_half), kWhite, 2)) << "rest pose";

  _skeletal_controller& c = *actor.skeletal_controller;
  // The clip is asked for on every step, as a clip nobody asks for fades out; 25 steps let it ramp
  // fully in.
  for (int frame = 0; frame < 25; ++frame) {
    c.Play(1, 0, kDt);
    c.Step(1.0f, kDt);
  }
  LoadMatrix(7, actor.global);
  actor.UpdateTransforms();
  Engine().Render();
  EXPECT_TRUE(Near(At(near_half), kWhite, 2)) << "the base stays";
  EXPECT_TRUE(Near(At(far_half), kClear, 2)) << "the tip turned edge-on to the camera";
}

// A skeleton of one bone cannot drive the mesh's palette entry 1, so the mesh is refused both
// before any controller is loaded and after this one is, and its name is left invalid.
TEST_F(Skinning, SkeletonWithTooFewBonesRefusesTheMesh) {
  tamber_test::WriteControllerFile("skin_bar1", {BoneEntry(0, "base", "", tamber_test::Identity(), 0)});
  Bar bar;
  _root_node2 actor(CT_NODE, "skin_bar_one");
  LogCapture log;
  EXPECT_EQ(AddMeshNode(&actor, "bar", bar.descriptor, bar.material), nullptr) << "no controller";
  ASSERT_TRUE(LoadSkeletalControllerFile(&actor, "skin_bar1"));
  log.Clear();
  EXPECT_EQ(AddMeshNode(&actor, "bar", bar.descriptor, bar.material), nullptr);
  EXPECT_EQ(log.All(), "!!!error: skin_bar_md is not skinning-compatible with skin_bar_one.\n");
  EXPECT_TRUE(IsInvalid(FindClassByName("skin_bar_one#bar")));
}

}  // namespace
