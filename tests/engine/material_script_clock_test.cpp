// A model that comes back from its raw mesh and material script gets the same material however
// long the pictures its script names take to decode: the script's clock stands still while the
// engine decodes them.
#include <gtest/gtest.h>

#include <string>

#include "core/script.h"
#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/imported_models.h"

namespace {

using tamber_test::ImportedPieces;
using tamber_test::LogCapture;

// A machine so loaded that every decode takes ten seconds; the script's own work takes none.
uint64_t SlowDecodeClock() { return image_decode_count * 10000000; }

class MaterialScriptClock : public tamber_test::ModelImportTest {};

TEST_F(MaterialScriptClock, SlowPicturesKeepEveryLayer) {
  Write("wall.tga", tamber_test::TinyTga());
  Write("m.mtl", "newmtl m0\nmap_Kd wall.tga\n");
  const std::string model = Write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m0\nf 1 2 3\n");
  // The first import writes the material script: the picture and its normal map.
  ASSERT_EQ(ImportMeshFile(model.c_str(), ""), 1);
  tamber_test::ForgetObjectsUnder(Data(""));

  const double seconds = DataScriptSeconds();
  SetDataScriptSeconds(2);
  SetDataScriptClock(SlowDecodeClock);
  LogCapture log;
  const int result = ImportMeshFile(model.c_str(), "");
  SetDataScriptClock(nullptr);
  SetDataScriptSeconds(seconds);
  ASSERT_EQ(result, 2) << log.All();
  const std::vector<_mesh_descriptor*> pieces = ImportedPieces(model);
  ASSERT_EQ(pieces.size(), 1u);
  const _gmaterial2* material = pieces[0]->material;
  ASSERT_NE(material, nullptr);
  EXPECT_NE(std::string(material->layers[LAYER_COLOR]->file_name.text).find("wall.tga"), std::string::npos);
  EXPECT_NE(std::string(material->layers[LAYER_NORMAL]->file_name.text).find("wall_nrm.png"), std::string::npos);
  EXPECT_FALSE(material->layers[LAYER_NORMAL]->HasDefaultTexture());
  EXPECT_EQ(log.Count("stopped"), 0u) << log.All();
}

}  // namespace
