// The voxel script functions: AddVoxelMesh, selection by a screen point under the main
// camera, growing, deleting and re-materialising voxels from scripts, and every misuse line.
#include <gtest/gtest.h>

#include <string>

#include "core/matrix_stacks.h"
#include "scene/camera.h"
#include "sky_view.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/script_calls.h"
#include "voxel_support.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;

// Side in pixels of the square viewport. PixelOf maps normalised device coordinates onto it and
// Select passes it as the viewport width and height, so a world point at the screen centre (x/w =
// 0) lands on pixel 240 on both axes.
constexpr int kSide = 480;

// Each test gets the root "vxs" with the voxel mesh "v" made through the script function. It also
// gets the global main camera looking straight down. TearDown puts the camera back.
class VoxelScript : public ::testing::Test {
protected:
  void SetUp() override {
    tamber_test::Engine();
    // main_camera is global state shared with other tests, so it is copied here and restored in
    // TearDown.
    saved_camera_ = main_camera;
    // Clears files left by an earlier run before the mesh is made, so the mesh starts with no
    // voxels; the misuse test relies on that when it expects mesh_->voxels to be null.
    voxel_test::RemoveFiles("vxs", "v");
    root_ = new _root_node2(CT_NODE, "vxs");
    const std::string made = Lua("return AddVoxelMesh( 'v', " + std::to_string(root_->id) + ")");
    mesh_ = AsVoxelMesh(FindClassByName("vxs#v"));
    ASSERT_NE(mesh_, nullptr);
    ASSERT_EQ(made, std::to_string(mesh_->id) + " ");
    id_ = std::to_string(mesh_->id);
    // 3 units above the floor looking down, +X up the screen.
    main_camera = sky_test::Aimed({0, 0, -1}, {1, 0, 0});
    main_camera.SetOrientationPosition(main_camera.placement, 0.0f, 0.0f, 3.0f);
    // PixelOf reads view_projection, so the matrices are loaded only after the position has been
    // set.
    main_camera.LoadMatrices();
    main_camera.UpdateFrustum();
  }
  // Deleting the root takes the mesh with it. The chunk descriptors stay registered and must be
  // dropped by hand before the files go.
  void TearDown() override {
    delete root_;
    voxel_test::ForgetChunkDescriptors("vxs", "v");
    voxel_test::RemoveFiles("vxs", "v");
    main_camera = saved_camera_;
  }

  // The window pixel (in the kSide square viewport) that shows a world point.
  static void PixelOf(float x, float y, float z, float& px, float& py) {
    // Perspective divide, then [-1, 1] to [0, kSide]. The y axis is not flipped, which matches the
    // viewport origin of 0, 0 that Select passes.
    _vec4 clip;
    TransformPoint4({x, y, z}, clip, main_camera.view_projection);
    px = (clip.x / clip.w + 1.0f) * 0.5f * kSide;
    py = (clip.y / clip.w + 1.0f) * 0.5f * kSide;
  }

  // Arguments are the mesh id, the point, the viewport origin and size, then the mode. On a miss,
  // mode 0 clears the selection and mode 2 keeps it.
  std::string Select(float px, float py, int mode) {
    return Lua("SelectVoxels( " + id_ + ", " + std::to_string(px) + ", " + std::to_string(py) + ", 0, 0, " +
               std::to_string(kSide) + ", " + std::to_string(kSide) + ", " + std::to_string(mode) + ")");
  }

  _camera saved_camera_;
  _root_node2* root_ = nullptr;
  _voxel_mesh* mesh_ = nullptr;
  std::string id_;
};

TEST_F(VoxelScript, SelectingAtAVoxelsPixelPicksItsTopFaceAndEditsFollowTheSelection) {
  float px, py;
  PixelOf(0.2f, -0.1f, 0.05f, px, py);  // the top of voxel (2, -1, 0)
  LogCapture log;
  Select(px, py, 0);
  ASSERT_NE(mesh_->selection, nullptr);
  ASSERT_EQ(mesh_->selection->size(), 1u);
  const _voxel_face face = *mesh_->selection->begin();
  EXPECT_EQ(face.x, 2);
  EXPECT_EQ(face.y, -1);
  EXPECT_EQ(face.z, 0);
  EXPECT_EQ(face.kind, 4);
  // One selected face gives one quad in the highlight chunk, so 4 vertices.
  EXPECT_EQ(mesh_->ChunkDescriptor(kVoxelHighlightChunk)->vertices.count, 4u);

  // A miss keeps the selection with mode 2 and empties it with mode 0.
  Select(5.0f, 5.0f, 2);
  EXPECT_EQ(mesh_->selection->size(), 1u);
  Select(5.0f, 5.0f, 0);
  EXPECT_TRUE(mesh_->selection->empty());

  Select(px, py, 0);
  // Growing on the selected top face adds the voxel above it. The second call adds at z 2 without
  // a new Select, so the selection has moved to the new top face.
  Lua("AddVoxels( " + id_ + ")");
  ASSERT_NE(mesh_->FindVoxel(2, -1, 1), nullptr);
  Lua("AddVoxels( " + id_ + ")");
  ASSERT_NE(mesh_->FindVoxel(2, -1, 2), nullptr);
  Lua("AssignNewMaterialToVoxels( " + id_ + ", 3)");
  EXPECT_EQ(mesh_->FindVoxel(2, -1, 2)->chunk, 3);
  // Only the chunk for material 3 is checked for a vertex buffer after the voxel moves into it.
  EXPECT_EQ(mesh_->ChunkDescriptor(3)->vertex_buffer != 0, true);
  // The same material again drops the face from the selection.
  Lua("AssignNewMaterialToVoxels( " + id_ + ", 3)");
  EXPECT_TRUE(mesh_->selection->empty());
  Select(px, py, 0);  // now the top of the stack, at z 2
  ASSERT_EQ(mesh_->selection->size(), 1u);
  EXPECT_EQ(mesh_->selection->begin()->z, 2);
  // Deleting the top voxel leaves the one below it in place and clears the selection.
  Lua("DeleteVoxels( " + id_ + ")");
  EXPECT_EQ(mesh_->FindVoxel(2, -1, 2), nullptr);
  EXPECT_NE(mesh_->FindVoxel(2, -1, 1), nullptr);
  EXPECT_TRUE(mesh_->selection->empty());
  // No line was logged anywhere in the sequence, including the misses.
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
}

TEST_F(VoxelScript, AnUnprojectThatFailsLeavesTheSelectionAsTheModeLeftIt) {
  float px, py;
  PixelOf(0.0f, 0.0f, 0.05f, px, py);
  Select(px, py, 0);
  ASSERT_EQ(mesh_->selection->size(), 1u);
  // An empty viewport gives no ray.
  Lua("SelectVoxels( " + id_ + ", 10, 10, 0, 0, 0, 0, 2)");
  EXPECT_EQ(mesh_->selection->size(), 1u);
  Lua("SelectVoxels( " + id_ + ", 10, 10, 0, 0, 0, 0, 0)");
  EXPECT_TRUE(mesh_->selection->empty());
}

TEST_F(VoxelScript, EveryMisuseIsRefusedWithItsLine) {
  const std::string root = std::to_string(root_->id);
  const std::string v = id_;
  struct Case {
    std::string call;
    std::string line;
  };
  // The cases cover argument counts, argument types, a root given where a voxel mesh is needed,
  // and materials out of range. 32 and -1 are refused, while 3 was accepted in the first test.
  const Case cases[] = {
      {"AddVoxelMesh( 'w')", "'AddVoxelMesh' : function does not take 1 arguments,\n"},
      {"AddVoxelMesh( 'w', " + root + ", 1)", "'AddVoxelMesh' : function does not take 3 arguments,\n"},
      {"AddVoxelMesh( nil, " + root + ")", "'AddVoxelMesh' : invalid argument 1.\n"},
      {"AddVoxelMesh( 'w', 0)", "'AddVoxelMesh' : 2 parameter, node class expected instead of 897.\n"},
      {"SelectVoxels( " + v + ", 1, 1, 0, 0, 8, 8)", "'SelectVoxels' : function does not take 7 arguments,\n"},
      {"SelectVoxels( " + root + ", 1, 1, 0, 0, 8, 8, 0)",
       "'SelectVoxels' : 1 parameter, class conflicts with CT_VOXEL_MESH_NODE.\n"},
      {"SelectVoxels( " + v + ", 'x', 1, 0, 0, 8, 8, 0)", "'SelectVoxels' : invalid argument 2.\n"},
      {"SelectVoxels( " + v + ", 1, 1, 0, 0, 8, 8, nil)", "'SelectVoxels' : invalid argument 8.\n"},
      {"AddVoxels()", "'AddVoxels' : function does not take 0 arguments,\n"},
      {"AddVoxels( " + v + ", 1)", "'AddVoxels' : function does not take 2 arguments,\n"},
      {"AddVoxels( 0)", "'AddVoxels' : 1 parameter, class conflicts with CT_VOXEL_MESH_NODE.\n"},
      {"DeleteVoxels()", "'DeleteVoxels' : function does not take 0 arguments,\n"},
      {"DeleteVoxels( " + root + ")", "'DeleteVoxels' : 1 parameter, class conflicts with CT_VOXEL_MESH_NODE.\n"},
      {"AssignNewMaterialToVoxels( " + v + ")", "'AssignNewMaterialToVoxels' : function does not take 1 arguments,\n"},
      {"AssignNewMaterialToVoxels( " + root + ", 1)",
       "'AssignNewMaterialToVoxels' : 1 parameter, class conflicts with CT_VOXEL_MESH_NODE.\n"},
      {"AssignNewMaterialToVoxels( " + v + ", 32)", "'AssignNewMaterialToVoxels' : invalid argument 2.\n"},
      {"AssignNewMaterialToVoxels( " + v + ", -1)", "'AssignNewMaterialToVoxels' : invalid argument 2.\n"},
      {"AssignNewMaterialToVoxels( " + v + ", 'stone')", "'AssignNewMaterialToVoxels' : invalid argument 2.\n"},
  };
  // Streaming the call names which case failed.
  for (const Case& c : cases) EXPECT_TRUE(tamber_test::RefusedWithLine(Lua, c.call, c.line)) << c.call;
  // Nothing was read or made by a refused call.
  EXPECT_EQ(mesh_->voxels, nullptr);
  // 'w' was never registered; the lookup still returns a class, whose type is CT_INVALID.
  EXPECT_EQ(FindClassByName("vxs#w")->type, CT_INVALID);
  // A taken name gives 0 without a line.
  LogCapture log;
  EXPECT_EQ(Lua("return AddVoxelMesh( 'v', " + root + ")"), "0 ");
  EXPECT_EQ(log.Lines().size(), 0u) << log.All();
}

}  // namespace
