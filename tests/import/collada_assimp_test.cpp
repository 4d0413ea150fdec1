// The COLLADA reader and scene converter over Debian's assimp-testmodels: every scene that
// assimp reads gives as many "node" scene nodes as assimp's node count less its root, the
// UTF-16 file is refused, and the nested-animation box gives its skin and its bone track.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/stream.h"
#include "import/collada_reader.h"
#include "import/scene_converter.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tamber_test::LogCapture;
using tamber_test::TempDir;

// Both tests read their COLLADA models from this folder and skip themselves when it or the file
// they need is absent.
const char kCollada[] = "/usr/share/assimp/models/Collada";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts a node and every node below it, so the result includes the node passed in; a root with
// two children, one of which has a child, gives 1 + 1 + 2 = 4.
uint32_t AssimpNodes(const aiNode* n) {
  uint32_t count = 1;
  for (unsigned i = 0; i < n->mNumChildren; ++i) count += AssimpNodes(n->mChildren[i]);
  return count;
}

// Adds up node_flag over a node and all its descendants, so the total counts only the nodes whose
// flag is set.
uint32_t FlaggedNodes(const _scene_node* n) {
  uint32_t count = n->node_flag;
  for (const _scene_node* c : n->children) count += FlaggedNodes(c);
  return count;
}

// Leaves of a key tree in time order.
void Leaves(const _key_tree_node* n, std::vector<const _animation_key*>& out) {
  if (!n) return;
  // A node without a lower child is taken as a leaf; taking the lower subtree before the upper one
  // gives the leaves in time order.
  if (!n->lower) {
    out.push_back(n->leaf.get());
    return;
  }
  Leaves(n->lower.get(), out);
  Leaves(n->upper.get(), out);
}

TEST(ColladaAssimp, SceneNodesMatchAssimp) {
  if (!fs::exists(kCollada)) GTEST_SKIP() << "assimp-testmodels not installed";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCollada)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".dae") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  uint32_t compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    Assimp::Importer importer;
    // Flags 0 ask assimp for no post-processing. A null scene marks a file assimp cannot read, and
    // such files are passed over, except the UTF-16 file checked just below.
    const aiScene* scene = importer.ReadFile(file.string(), 0);
    const std::string bytes = ReadAll(file);
    _stream stream(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    TempDir out;
    LogCapture log;
    _collada2::_reader reader(&stream);
    const bool parsed = reader.Parse();
    // This check comes before the null-scene skip so that the refusal of the UTF-16 file is tested
    // whatever assimp makes of it.
    if (file.filename() == "cube_UTF16LE.dae") {
      EXPECT_FALSE(parsed);
      EXPECT_TRUE(log.Contains("!!!error: could not load")) << log.All();
      continue;
    }
    if (!scene) continue;
    ASSERT_TRUE(parsed) << log.All();
    reader.WriteScene("export_bin/", out.Path().c_str());
    ASSERT_NE(reader.SceneRoot(), nullptr);
    // assimp counts its root node and the converter does not flag one, hence the added 1.
    EXPECT_EQ(FlaggedNodes(reader.SceneRoot()) + 1, AssimpNodes(scene->mRootNode));
    if (file.filename() == "teapot_instancenodes.DAE") {
      EXPECT_EQ(FlaggedNodes(reader.SceneRoot()) + 1, 4u);
    }
    EXPECT_TRUE(out.Exists("export_bin/rooms.txt"));
    ++compared;
  }
  // Equals the number of files that both assimp and the reader accept in the installed package.
  EXPECT_EQ(compared, 23u);
}

TEST(ColladaAssimp, NestedAnimationBox) {
  const fs::path file = fs::path(kCollada) / "box_nested_animation.dae";
  if (!fs::exists(file)) GTEST_SKIP() << "assimp-testmodels not installed";
  const std::string bytes = ReadAll(file);
  _stream stream(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
  TempDir out;
  LogCapture log;
  _collada2::_reader reader(&stream);
  ASSERT_TRUE(reader.Parse());
  reader.WriteScene("export_bin/", out.Path().c_str());
  EXPECT_EQ(log.Count("mesh: data://export_bin/meshes/Cube-mesh."), 1u) << log.All();

  _collada_node* controller = reader.Root()->FindById("Armature_Cube-skin", true);
  ASSERT_NE(controller, nullptr);
  // The skin record is only in converted after WriteScene; dynamic_cast gives null if converted
  // holds some other type.
  auto* skin = dynamic_cast<_skin_record*>(controller->converted);
  ASSERT_NE(skin, nullptr);
  ASSERT_EQ(skin->joints.size(), 1u);
  EXPECT_STREQ(skin->joints[0].name.text, "Bone");
  ASSERT_EQ(skin->vertices.size(), 8u);
  for (const _skin_weights& w : skin->vertices) {
    ASSERT_EQ(w.influences, 1) << log.All();
    EXPECT_FLOAT_EQ(w.weights[0], 1.0f);
    EXPECT_EQ(w.joint_indices[0], 0);
  }

  // The bone track as written, read back.
  _stream track(("file://" + out.Path() + "export_bin/animations/Armature_Bone_position_track").c_str(), IO_READ);
  ASSERT_TRUE(track.is_open);
  std::unique_ptr<_key_tree_node> tree = ReadKeyTree(&track);
  ASSERT_NE(tree, nullptr);
  std::vector<const _animation_key*> keys;
  Leaves(tree.get(), keys);
  // The track is checked through its first key only; the other keys are counted, not compared.
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_NEAR(keys[0]->time, 0.04166662f, 1e-7f);
  EXPECT_NEAR(keys[0]->value[0], 1.0f, 1e-5f);
  EXPECT_NEAR(keys[0]->value[1], -1.0f, 1e-5f);
  EXPECT_NEAR(keys[0]->value[2], 0.0f, 1e-5f);
  EXPECT_TRUE(out.Exists("export_bin/animations/Armature_Bone_orientation_track"));
}

}  // namespace
