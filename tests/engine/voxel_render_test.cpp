// A voxel mesh's chunks in the frame: drawn after the first edit, and drawn again from their
// raw mesh files when the voxel mesh is made anew, before any edit reads the voxels.
#include <gtest/gtest.h>

#include "render_scene.h"
#include "scene/mesh_node.h"
#include "scene/voxel_mesh.h"
#include "support/engine.h"
#include "support/harness.h"
#include "../scene/sky_view.h"
#include "../scene/voxel_support.h"

namespace {

using render_test::kHeight;
using render_test::kWidth;
using render_test::ReadBack;
using render_test::Rgb;

class VoxelFrame : public render_test::FrameTest {
protected:
  // Looking down on the floor from 2 units above.
  void Draw(const _voxel_mesh& mesh) {
    main_camera = sky_test::Aimed({0, 0, -1}, {1, 0, 0});
    main_camera.SetOrientationPosition(main_camera.placement, 0.0f, 0.0f, 2.0f);
    main_camera.LoadMatrices();
    main_camera.UpdateFrustum();
    main_render_list.Clear();
    for (_mesh* chunk : mesh.chunks)
      if (chunk) main_render_list.meshes.Append(chunk);
    tamber_test::Engine().Render();
  }
};

TEST_F(VoxelFrame, ChunksComeBackDrawnBeforeAnyEdit) {
  voxel_test::VoxelRoot r("vxr");
  Draw(*r.mesh);
  const Rgb clear = {51, 102, 153};
  EXPECT_TRUE(render_test::Near(ReadBack(kWidth / 2, kHeight / 2), clear, 1));  // nothing yet

  r.mesh->FirstUse();
  Draw(*r.mesh);
  const Rgb floor = ReadBack(kWidth / 2, kHeight / 2);
  EXPECT_FALSE(render_test::Near(floor, clear, 10));
  const uint32_t triangles = frame_statistics.triangles;
  EXPECT_EQ(triangles, 81u * 12u);  // hidden faces are drawn as empty triangles until Finalise
  EXPECT_TRUE(render_test::Near(ReadBack(5, 5), clear, 1));  // beside the 0.9 wide floor

  r.Recreate();
  ASSERT_NE(r.mesh, nullptr);
  EXPECT_EQ(r.mesh->voxels, nullptr);
  Draw(*r.mesh);
  // Not lit from vertex lightmaps until the first edit refreshes the chunks (outside a room).
  EXPECT_FALSE(render_test::Near(ReadBack(kWidth / 2, kHeight / 2), clear, 10));
  EXPECT_EQ(frame_statistics.triangles, triangles);
  main_render_list.Clear();
}

}  // namespace
