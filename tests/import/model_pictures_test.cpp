// Pictures of imported models: materials that name one picture file decode it once per load
// and make its normal map once, and all of them show the same two textures; the same holds
// when the model comes back from its raw mesh files and material scripts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scene/image.h"
#include "scene/material.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_import.h"
#include "support/imported_models.h"

namespace {

using tamber_test::ImportedPieces;
using tamber_test::LogCapture;

// One triangle per material; material i names picture i % pictures.size().
std::vector<std::pair<std::string, std::string>> Obj(int materials, const std::vector<std::string>& pictures) {
  std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", mtl;
  for (int i = 0; i < materials; ++i) {
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + pictures[size_t(i) % pictures.size()] + "\n";
  }
  return {{"m.obj", obj}, {"m.mtl", mtl}};
}

std::vector<std::pair<std::string, std::string>> Ase(int materials, const std::string& picture) {
  std::string text = "*MATERIAL_LIST {\n*MATERIAL_COUNT " + std::to_string(materials) + "\n";
  for (int i = 0; i < materials; ++i)
    text += "*MATERIAL " + std::to_string(i) + " {\n*MATERIAL_NAME m" + std::to_string(i) +
            "\n*MAP_DIFFUSE {\n*BITMAP \"" + picture + "\"\n}\n}\n";
  text += "}\n";
  for (int i = 0; i < materials; ++i)
    text += "*GEOMOBJECT {\n*MESH_NUMVERTEX 3 *MESH_NUMFACES 1 *MESH_VERTEX 0 0 0 0 *MESH_VERTEX 1 1 0 0 "
            "*MESH_VERTEX 2 0 1 0 *MESH_FACE 0: A: 0 B: 1 C: 2\n*MATERIAL_REF " +
            std::to_string(i) + "\n}\n";
  return {{"m.ase", text}};
}

class ModelPictures : public tamber_test::ModelImportTest {};

TEST_F(ModelPictures, APictureIsDecodedOncePerLoad) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // the model first
    size_t materials;
    size_t pictures;
  };
  const Case cases[] = {
      {"obj, three materials naming one picture", Obj(3, {"wall.tga"}), 3, 1},
      {"obj, eight materials naming two pictures", Obj(8, {"wall.tga", "floor.tga"}), 8, 2},
      {"ase, three materials naming one picture", Ase(3, "wall.tga"), 3, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(n++) + "/";
    for (const char* picture : {"wall.tga", "floor.tga"}) Write(folder + picture, tamber_test::TinyTga());
    for (const auto& [name, text] : c.files) Write(folder + name, text);
    const std::string model = Data(folder + c.files[0].first);
    // Once from the model, once more from its raw mesh files and material scripts, which name
    // the pictures and their normal maps.
    for (const int result : {1, 2}) {
      SCOPED_TRACE(result == 1 ? "imported" : "from its files");
      if (result == 2) tamber_test::ForgetObjectsUnder(Data(folder));
      LogCapture log;
      const uint64_t decodes = image_decode_count;
      ASSERT_EQ(ImportMeshFile(model.c_str(), ""), result) << log.All();
      // A picture, and then its normal map (made from the same decode, or read from its file).
      EXPECT_EQ(image_decode_count - decodes, (result == 1 ? 1 : 2) * c.pictures);
      std::set<const _gmaterial2*> materials;
      std::set<unsigned int> colours, normals;
      for (const _mesh_descriptor* d : ImportedPieces(model)) {
        materials.insert(d->material);
        colours.insert(d->material->layers[LAYER_COLOR]->texture);
        normals.insert(d->material->layers[LAYER_NORMAL]->texture);
        EXPECT_NE(std::string(d->material->layers[LAYER_NORMAL]->file_name.text).find("_nrm.png"), std::string::npos);
      }
      EXPECT_EQ(materials.size(), c.materials);
      EXPECT_EQ(colours.size(), c.pictures);
      EXPECT_EQ(normals.size(), c.pictures);
      EXPECT_FALSE(log.Contains("!warning")) << log.All();
    }
  }
}

}  // namespace
