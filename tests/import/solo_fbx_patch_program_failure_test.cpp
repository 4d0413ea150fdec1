// A tessellation program that does not build is reported once, not every frame, and the frame
// goes on without the patches. A process of its own: it breaks the program's source in its
// data root before the first frame that draws patches.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/render_scene.h"
#include "import/fbx_import.h"
#include "scene/mesh_import.h"
#include "support/fbx_writer.h"
#include "support/harness.h"

namespace {

class PatchProgram : public render_test::FrameTest {};

TEST_F(PatchProgram, AFailedBuildIsReportedOnce) {
  ASSERT_TRUE(tamber_test::EnsureGlContext());
  std::ofstream(tamber_test::DataRoot() + "glsl_shaders/bezier_tess.shader") << "#ifdef vertex_main\nnot glsl\n#endif\n";
  tamber_test::FbxScene scene;
  tamber_test::FbxModel m;
  m.id = 1;
  m.name = "sheet";
  m.u_count = m.v_count = 4;
  for (uint32_t v = 0; v < 4; ++v)
    for (uint32_t u = 0; u < 4; ++u) m.points.insert(m.points.end(), {-3.0, -1.0 + u * 2.0 / 3.0, -1.0 + v * 2.0 / 3.0, 1.0});
  scene.models.push_back(m);
  tamber_test::TempDir dir;
  const std::string file = "file://" + dir.Write("sheet.fbx", tamber_test::WriteFbx(scene, tamber_test::FbxFormat::ascii_7400));
  ASSERT_EQ(ImportMeshFile(file.c_str(), ""), 1);
  ASSERT_EQ(imported_patch_count, 1u);
  tamber_test::LogCapture log;
  for (int frame = 0; frame < 3; ++frame) tamber_test::Engine().Render();
  EXPECT_EQ(log.Count("cannot be built, imported patches are not drawn"), 1u) << log.All();
  EXPECT_TRUE(render_test::Near(render_test::ReadBack(render_test::kWidth / 2, render_test::kHeight / 2), {51, 102, 153}, 1));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
