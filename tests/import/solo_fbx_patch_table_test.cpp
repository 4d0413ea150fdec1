// The patch table holds 1,024 records for the life of the process; surfaces past the last
// record are ignored with one log line per file. A process of its own, since it fills the table.
#include <gtest/gtest.h>

#include "import/fbx_import.h"
#include "scene/mesh_import.h"
#include "support/fbx_writer.h"
#include "support/imported_models.h"

namespace {

class FbxPatchTable : public tamber_test::ModelImportTest {};

TEST_F(FbxPatchTable, SurfacesPastTheLastRecordAreIgnored) {
  ASSERT_EQ(imported_patch_count, 0u);
  tamber_test::FbxScene scene;
  for (int64_t i = 0; i < 1000; ++i) {
    tamber_test::FbxModel m;
    m.id = 10 + i;
    m.name = "s" + std::to_string(i);
    m.u_count = m.v_count = 4;
    m.points = tamber_test::FbxGridPoints(4, 4, 1.0);
    scene.models.push_back(m);
  }
  const std::string first = Write("first.fbx", tamber_test::WriteFbx(scene, tamber_test::FbxFormat::binary_7500_zlib));
  const std::string second = Write("second.fbx", tamber_test::WriteFbx(scene, tamber_test::FbxFormat::binary_7400));
  tamber_test::LogCapture log;
  ASSERT_EQ(ImportMeshFile(first.c_str(), ""), 1);
  EXPECT_EQ(imported_patch_count, 1000u);
  EXPECT_FALSE(log.Contains("patch records are taken")) << log.All();
  ASSERT_EQ(ImportMeshFile(second.c_str(), ""), 1);
  EXPECT_EQ(imported_patch_count, kImportedPatchRecords);
  EXPECT_EQ(log.Count("the 1024 patch records are taken, further NURBS surfaces ignored"), 1u) << log.All();
  EXPECT_EQ(imported_patches[kImportedPatchRecords - 1].vertices.size(), 16u);
}

}  // namespace
