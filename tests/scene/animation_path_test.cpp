// Camera paths through scene nodes, driven through their script functions.
#include <gtest/gtest.h>

#include <string>

#include "core/class_registry.h"
#include "core/matrix_stacks.h"
#include "scene/animation_path.h"
#include "scene/camera.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"

namespace {

using tamber_test::LogCapture;
using tamber_test::Lua;

// The script functions take a node by this decimal id.
std::string Id(const _class* c) { return std::to_string(c->id); }

// Plain nodes of one root at the given positions, transforms updated.
class PathScene : public ::testing::Test {
protected:
  // Engine() runs once for the whole suite, before any fixture.
  static void SetUpTestSuite() { tamber_test::Engine(); }
  // The camera placement is saved and restored so that binding a path in one test does not move
  // the camera for the next.
  void SetUp() override { saved_ = main_camera.placement; }
  void TearDown() override {
    main_camera.SetMatrix(saved_);
    delete root_;
  }
  _node2* Node(const char* name, _vec3 p) {
    _node2* n = root_->AddNode(name);
    // Only a translation is set; the rotation argument is nullptr.
    n->SetLocalTransform(&p, nullptr);
    LoadIdentity(7);
    // Transforms are updated after each node is added, so the path reads current world positions.
    root_->UpdateTransforms();
    return n;
  }
  // Creates the path through the nodes and places the camera at t.
  std::string Path(const char* name, std::initializer_list<_node2*> nodes) {
    // The script returns p, so the result is the Lua text of the new path's handle: the hash of
    // its name followed by a space.
    std::string lua = std::string("p = CreateAnimationPath('") + name + "')";
    for (_node2* n : nodes) lua += " AddNodeToAnimationPath(p, " + Id(n) + ")";
    lua += " return p";
    return Lua(lua);
  }
  void Bind(const char* name, float t) {
    Lua(std::string("BindAnimationPathToCamera(SearchClass('") + name + "'), " + std::to_string(t) + ")");
  }
  const float* Camera() const { return main_camera.placement.m; }

  // Each test gets a fresh root; nodes under it are named ap_root#<name>, which the misuse test
  // relies on.
  _root_node2* root_ = new _root_node2(CT_NODE, "ap_root");
  _mat4 saved_;
};

TEST_F(PathScene, TwoNodesGiveTheStraightSegment) {
  _node2* a = Node("a", {0, 0, 0});
  _node2* b = Node("b", {10, 0, 0});
  EXPECT_EQ(Path("ap_two", {a, b}), std::to_string(HashId("ap_two")) + " ");
  Bind("ap_two", 0.5f);
  // At the point 0.01 behind t, looking along +x with z up and y to the left.
  EXPECT_NEAR(Camera()[12], 4.9f, 1e-4f);
  EXPECT_NEAR(Camera()[13], 0.0f, 1e-5f);
  EXPECT_NEAR(Camera()[14], 0.0f, 1e-5f);
  const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Camera()[4 * i + k], axes[3 * i + k], 1e-5f) << i << k;
  EXPECT_EQ(Camera()[15], 1.0f);
  Lua("DeleteAnimationPath(SearchClass('ap_two'))");
  // Deleting the path unregisters its name.
  EXPECT_TRUE(IsInvalid(FindClassByName("ap_two")));
}

TEST_F(PathScene, SplineFliesAboveAllButTheLastTwoNodes) {
  _node2* nodes[4] = {Node("s0", {0, 0, 0}), Node("s1", {3, 3, 0}), Node("s2", {6, 0, 0}), Node("s3", {9, 3, 0})};
  Path("ap_spline", {nodes[0], nodes[1], nodes[2], nodes[3]});
  // Knots at t = 0, 1/3, 2/3, 1; the camera stands 0.01 behind t.
  Bind("ap_spline", 1.0f / 3.0f + 0.01f);
  EXPECT_NEAR(Camera()[12], 3.0f, 1e-3f);
  EXPECT_NEAR(Camera()[13], 3.0f, 1e-3f);
  // At s1 (3, 3) the camera stands 0.75 above the node, as the test name says for all but the last
  // two nodes.
  EXPECT_NEAR(Camera()[14], 0.75f, 1e-3f);
  // At t 1.01, less 0.01, the camera reaches the last node, where it flies at the node's height of
  // 0.
  Bind("ap_spline", 1.01f);
  EXPECT_NEAR(Camera()[12], 9.0f, 1e-3f);
  EXPECT_NEAR(Camera()[14], 0.0f, 1e-3f);
  Lua("DeleteAnimationPath(SearchClass('ap_spline'))");
}

TEST_F(PathScene, LaterNodesJoinAndDeletedNodesDropOut) {
  _node2* a = Node("a", {0, 0, 0});
  _node2* b = Node("b", {10, 0, 0});
  _node2* c = Node("c", {10, 10, 0});
  Path("ap_grow", {a, b});
  Bind("ap_grow", 1.01f);
  EXPECT_NEAR(Camera()[12], 10.0f, 1e-4f);
  Lua("AddNodeToAnimationPath(SearchClass('ap_grow'), " + Id(c) + ")");
  Bind("ap_grow", 1.01f);
  // A node added later extends the path: t of 1 now lands on c at (10, 10).
  EXPECT_NEAR(Camera()[12], 10.0f, 1e-3f);
  EXPECT_NEAR(Camera()[13], 10.0f, 1e-3f);
  // b goes away: the path is a, c again once it is rebuilt.
  const uint32_t b_id = b->id;
  delete b;
  _node2* d = Node("d", {20, 10, 0});
  Lua("AddNodeToAnimationPath(SearchClass('ap_grow'), " + Id(d) + ")");
  auto* path = static_cast<_animation_path*>(FindClassByName("ap_grow"));
  _mat4 out = main_camera.placement;
  // Evaluate works from the current node list. The deleted b is skipped, so a, c and d are usable.
  ASSERT_TRUE(path->Evaluate(out, 0.5f));
  EXPECT_EQ(path->usable_nodes, 3u);
  // The id list still holds all four ids, b's included at index 1, so a deleted node drops out of
  // use but not out of the list.
  EXPECT_EQ(path->node_ids.count, 4u);
  EXPECT_EQ(path->node_ids[1], b_id);
  Lua("DeleteAnimationPath(SearchClass('ap_grow'))");
}

TEST_F(PathScene, TooFewNodesOrAVerticalFlightKeepTheCameraAxes) {
  _node2* low = Node("low", {1, 2, 3});
  _node2* high = Node("high", {1, 2, 13});
  const _mat4 before = main_camera.placement;
  Path("ap_one", {low});
  LogCapture log;
  Bind("ap_one", 0.5f);
  Bind("ap_one", 0.7f);
  // Two binds log the too-few-nodes line only once, and the camera is left exactly as it was.
  EXPECT_EQ(log.Count("animation path ap_one has 1 usable nodes"), 1u) << log.All();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(main_camera.placement.m[i], before.m[i]) << i;

  Path("ap_up", {low, high});
  Bind("ap_up", 0.5f);
  // A vertical flight keeps the camera's axes, the first twelve entries, and moves only its
  // position: z = 3 + 0.49 x 10 = 7.9.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(main_camera.placement.m[i], before.m[i]) << i;
  EXPECT_NEAR(Camera()[12], 1.0f, 1e-5f);
  EXPECT_NEAR(Camera()[13], 2.0f, 1e-5f);
  EXPECT_NEAR(Camera()[14], 7.9f, 1e-4f);
  Lua("DeleteAnimationPath(SearchClass('ap_one')) DeleteAnimationPath(SearchClass('ap_up'))");
}

TEST_F(PathScene, MisuseIsReportedAndChangesNothing) {
  _node2* a = Node("a", {0, 0, 0});
  Path("ap_misuse", {a});
  const std::string path = "SearchClass('ap_misuse')";
  struct Case {
    std::string lua;
    const char* line;
  } cases[] = {
      {"AddNodeToAnimationPath(" + path + ", 0)",
       "'AddNodeToAnimationPath' : 2 parameter, node class expected instead of 897.\n"},
      {"DeleteAnimationPath(" + Id(a) + ")", "'DeleteAnimationPath' : 1 parameter, class conflicts with CT_ANIMATION_PATH.\n"},
      {"AddNodeToAnimationPath(" + Id(a) + ", " + Id(a) + ")",
       "'AddNodeToAnimationPath' : 1 parameter, class conflicts with CT_ANIMATION_PATH.\n"},
      {"BindAnimationPathToCamera(" + Id(a) + ", 0)",
       "'BindAnimationPathToCamera' : 1 parameter, class conflicts with CT_ANIMATION_PATH.\n"},
      {"BindAnimationPathToCamera(" + path + ", 'x')", "'BindAnimationPathToCamera' : invalid argument 2.\n"},
      {"CreateAnimationPath('')", "'CreateAnimationPath' : invalid argument 1.\n"},
      {"CreateAnimationPath({})", "'CreateAnimationPath' : invalid argument 1.\n"},
      {"CreateAnimationPath()", "'CreateAnimationPath' : function does not take 0 arguments,\n"},
      {"DeleteAnimationPath(1, 2)", "'DeleteAnimationPath' : function does not take 2 arguments,\n"},
  };
  auto* p = static_cast<_animation_path*>(FindClassByName("ap_misuse"));
  for (const Case& c : cases) {
    LogCapture log;
    Lua(c.lua);
    EXPECT_EQ(log.All(), c.line) << c.lua;
  }
  // None of the misuse added a node.
  EXPECT_EQ(p->node_ids.count, 1u);
  // A taken name gives 0 and leaves its holder alone.
  LogCapture log;
  // ap_root#a is node a's name, so creating a path under it returns 0.
  EXPECT_EQ(Lua("return CreateAnimationPath('ap_root#a')"), "0 ");
  EXPECT_EQ(FindClassByName("ap_root#a"), a);
  EXPECT_EQ(log.Count("is taken"), 1u) << log.All();
  Lua("DeleteAnimationPath(" + path + ")");
}

TEST_F(PathScene, ShutDownDeletesTheRemainingPaths) {
  Lua("CreateAnimationPath('ap_left1') CreateAnimationPath('ap_left2')");
  ASSERT_FALSE(IsInvalid(FindClassByName("ap_left2")));
  // Paths still left at shut-down are all deleted and unregistered.
  DeleteAllAnimationPaths();
  EXPECT_TRUE(IsInvalid(FindClassByName("ap_left1")));
  EXPECT_TRUE(IsInvalid(FindClassByName("ap_left2")));
  EXPECT_EQ(animation_paths.Count(), 0u);
}

}  // namespace
