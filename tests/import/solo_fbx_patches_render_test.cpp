// Imported NURBS patches in the frame: a flat surface before the camera changes the pixels it
// covers and no others; a surface wound away from the camera is culled; a mirroring transform
// keeps the side that faced the camera. A process of its own: patch records last for the
// process.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/render_scene.h"
#include "import/fbx_import.h"
#include "scene/mesh_import.h"
#include "support/fbx_writer.h"
#include "support/harness.h"
#include "support/imported_models.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using tamber_test::FbxModel;
using tamber_test::FbxScene;

const render_test::Rgb kClear = {51, 102, 153};

// The camera sits at the origin looking along +X. A 4 x 4 grid in the engine plane x = depth
// over y in [y0, y0 + 2] and z in [-1, 1], written in FBX axes ((x, y, z) of the engine is
// (-x', z', y') of the file). Facing the camera when its u runs along z and v along y.
FbxModel FlatSurface(int64_t id, float depth, float y0, bool facing) {
  FbxModel m;
  m.id = id;
  m.name = "flat" + std::to_string(id);
  m.u_count = m.v_count = 4;
  for (uint32_t v = 0; v < 4; ++v) {
    for (uint32_t u = 0; u < 4; ++u) {
      const double a = -1.0 + 2.0 * u / 3.0, b = -1.0 + 2.0 * v / 3.0;
      const double engine_y = y0 + 1.0 + (facing ? b : a), engine_z = facing ? a : b;
      m.points.insert(m.points.end(), {-double(depth), engine_z, engine_y, 1.0});
    }
  }
  return m;
}

// Changed pixels inside and outside the screen rectangle [x0, x1) x [y0, y1).
std::array<int, 2> Changed(int x0, int y0, int x1, int y1) {
  const std::vector<uint8_t> pixels = render_test::ReadRect(0, 0, kWidth, kHeight);
  std::array<int, 2> counts = {0, 0};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      if (render_test::Near({p[0], p[1], p[2]}, kClear, 2)) continue;
      ++counts[x >= x0 && x < x1 && y >= y0 && y < y1 ? 0 : 1];
    }
  }
  return counts;
}

class PatchFrame : public render_test::FrameTest {
protected:
  void SetUp() override { ASSERT_TRUE(tamber_test::EnsureGlContext()); }
  tamber_test::TempDir dir_;
  std::string Import(const FbxScene& scene, const std::string& name) {
    const std::string path = dir_.Write(name, tamber_test::WriteFbx(scene, tamber_test::FbxFormat::binary_7400));
    return "file://" + path;
  }
};

TEST_F(PatchFrame, AFlatSurfaceChangesThePixelsItCoversAndNoOthers) {
  tamber_test::LogCapture log;
  FbxScene scene;
  // Centred, 3 units ahead: 2 / 6 of the 640 pixels across and 2 / 4.5 of the 480 up.
  scene.models.push_back(FlatSurface(1, 3.0f, -1.0f, true));
  ASSERT_EQ(ImportMeshFile(Import(scene, "facing.fbx").c_str(), ""), 1);
  ASSERT_EQ(imported_patch_count, 1u);
  tamber_test::Engine().Render();
  const int half_x = kWidth / 6, half_y = int(kHeight / 4.5f);
  const int cx = kWidth / 2, cy = kHeight / 2;
  // A pixel's width of slack at the rim, where rasterisation rounds.
  std::array<int, 2> inside = Changed(cx - half_x + 2, cy - half_y + 2, cx + half_x - 2, cy + half_y - 2);
  const std::array<int, 2> around = Changed(cx - half_x - 2, cy - half_y - 2, cx + half_x + 2, cy + half_y + 2);
  EXPECT_GE(inside[0], (2 * half_x - 4) * (2 * half_y - 4));
  EXPECT_EQ(around[1], 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_FALSE(log.Contains("error")) << log.All();

  // Wound away from the camera, to the left: culled.
  FbxScene away;
  away.models.push_back(FlatSurface(2, 3.0f, 1.5f, false));
  ASSERT_EQ(ImportMeshFile(Import(away, "away.fbx").c_str(), ""), 1);
  ASSERT_EQ(imported_patch_count, 2u);
  tamber_test::Engine().Render();
  EXPECT_EQ(Changed(cx - half_x - 2, cy - half_y - 2, cx + half_x + 2, cy + half_y + 2)[1], 0);

  // A facing grid mirrored in the file's y (the engine's z, along the surface): the mirror
  // turns the triangles' winding, the import reverses the columns back, so it still faces the
  // camera (to the right of the first one: the engine's -y is the screen's right).
  FbxScene mirrored;
  FbxModel m = FlatSurface(3, 3.0f, -3.0f, true);
  m.vectors = {{"Lcl Scaling", {1, -1, 1}}};
  mirrored.models.push_back(m);
  ASSERT_EQ(ImportMeshFile(Import(mirrored, "mirrored.fbx").c_str(), ""), 1);
  tamber_test::Engine().Render();
  EXPECT_GT(Changed(cx + half_x + 4, cy - half_y + 2, kWidth, cy + half_y - 2)[0], half_x * half_y);
  EXPECT_FALSE(log.Contains("error")) << log.All();
}

}  // namespace
