// A chain of nodes far deeper than a call stack holds one frame per node for: every walk of the
// tree goes over it and gives what it gives on a shallow tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/class_registry.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "scene/node.h"
#include "support/harness.h"

namespace {

// Deeper than an 8 MB stack takes, one small frame per node.
constexpr int kDepth = 300000;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The line of text that holds what, without its newline.
std::string LineWith(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
  const size_t end = text.find('\n', at);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(DeepSceneTree, EveryWalkGoesOverAChainDeeperThanTheStack) {
  _node2* tip = nullptr;
  _node2* first = nullptr;
  auto root = std::make_unique<_root_node2>(CT_ROOM, "deep_r");
  {
    _node2* parent = root.get();
    const _vec3 step = {1.0f, 0.0f, 0.0f};
    for (int i = 1; i <= kDepth; ++i) {
      parent = parent->AddNode(("n" + std::to_string(i)).c_str());
      ASSERT_NE(parent, nullptr);
      parent->SetLocalTransform(&step, nullptr);
      if (i == 1) first = parent;
    }
    tip = parent;
  }

  // Placement (0, 5, 0); each node one step along x from its parent.
  root->global.m[13] = 5.0f;
  LoadMatrix(7, root->global);
  root->UpdateTransforms();
  EXPECT_EQ(tip->global.m[12], float(kDepth));
  EXPECT_EQ(tip->global.m[13], 5.0f);
  EXPECT_EQ(tip->world.m[12], float(kDepth));

  for (_node2* n = root.get(); n; n = _node2::WalkNext(n, root.get())) n->dirty = 0;
  first->MarkDirty();
  EXPECT_EQ(tip->dirty, 1);
  EXPECT_EQ(root->dirty, 1);

  _array<_node2*> found;
  root->CollectDescendants(found, false);
  ASSERT_EQ(found.count, uint32_t(kDepth + 1));
  EXPECT_EQ(found[0], root.get());
  EXPECT_EQ(found[kDepth], tip);
  found.Clear();
  root->CollectDescendants(found, true);
  EXPECT_EQ(found.count, uint32_t(kDepth));
  found.Clear();
  root->CollectNodesOfType(found, CT_NODE);
  EXPECT_EQ(found.count, uint32_t(kDepth));
  found.Clear();
  root->CollectTriggerShapes(found);
  EXPECT_EQ(found.count, 0u);
  // Below a match the walk stops: "n2999" is found, "n29990".."n29999" under it are not.
  found.Clear();
  root->FindNodesByName(found, "n2999");
  ASSERT_EQ(found.count, 1u);
  EXPECT_STREQ(found[0]->name.text, "deep_r#n2999");
  found.Clear();
  root->FindNodesByName(found, std::to_string(kDepth).c_str());
  ASSERT_EQ(found.count, 1u);
  EXPECT_EQ(found[0], tip);
  found.Free();

  _array<_vec3> points;
  _array<uint32_t> ids;
  root->CollectPositions(points, ids);
  ASSERT_EQ(points.count, uint32_t(kDepth + 1));
  EXPECT_EQ(points[kDepth].x, float(kDepth));
  EXPECT_EQ(ids[kDepth], tip->id);
  points.Clear();
  root->CollectParentLines(points);
  ASSERT_EQ(points.count, uint32_t(2 * kDepth));
  EXPECT_EQ(points[2 * kDepth - 2].x, float(kDepth - 1));
  EXPECT_EQ(points[2 * kDepth - 1].x, float(kDepth));
  points.Free();
  ids.Free();

  // Texts indent by depth up to a fixed width, so their size follows the node count.
  _string description;
  root->DescribeTree(description, 0);
  const std::string text = description.text;
  EXPECT_EQ(CountOf(text, "\n"), size_t(kDepth));
  EXPECT_EQ(LineWith(text, "deep_r#n3\n"), std::string(15, ' ') + "deep_r#n3");
  EXPECT_EQ(LineWith(text, "deep_r#n40\n"), std::string(5 * kMaxTreeIndent, ' ') + "deep_r#n40");
  const std::string last = "deep_r#n" + std::to_string(kDepth);
  EXPECT_EQ(text.substr(text.size() - last.size()), last);

  {
    tamber_test::TempDir dir;
    {
      _stream out(("file://" + dir.Path() + "deep.lua").c_str(), IO_WRITE);
      first->WriteSubtreeScript(&out, 1);
    }
    const std::string saved = dir.Read("deep.lua");
    EXPECT_EQ(CountOf(saved, "AddNode("), size_t(kDepth));
    EXPECT_EQ(LineWith(saved, "\"n2\", id1"), "\t\tid2 = AddNode( \"n2\", id1)");
    EXPECT_EQ(LineWith(saved, "\"n300000\", id299999"),
              std::string(kMaxTreeIndent, '\t') + "id300000 = AddNode( \"n300000\", id299999)");
    EXPECT_EQ(CountOf(saved, "SetNodeMatrix( id300000, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1)"), 1u);
  }

  // A clone copies the whole chain under the copy of each parent, then goes with its subtree.
  _root_node2 copies(CT_ROOM, "deep_c");
  _node2* copy = first->Clone(&copies, &copies);
  ASSERT_NE(copy, nullptr);
  _node2* copy_tip = copy;
  int copy_depth = 1;
  while (_node2* c = copy_tip->children.First()) {
    ASSERT_LE(c->children.Count(), 1u);
    copy_tip = c;
    ++copy_depth;
  }
  EXPECT_EQ(copy_depth, kDepth);
  EXPECT_STREQ(copy_tip->name.text, ("deep_c#n" + std::to_string(kDepth)).c_str());
  EXPECT_EQ(copy_tip->local.m[12], 1.0f);
  EXPECT_TRUE(copy_tip->IsInSubtreeOf(copy));
  delete copy;
  EXPECT_EQ(copies.children.Count(), 0u);
  EXPECT_TRUE(IsInvalid(FindClassByName(("deep_c#n" + std::to_string(kDepth)).c_str())));

  ASSERT_TRUE(root->Rename("deep_s"));
  EXPECT_STREQ(tip->name.text, ("deep_s#n" + std::to_string(kDepth)).c_str());
  EXPECT_EQ(tip, FindClassByName(("deep_s#n" + std::to_string(kDepth)).c_str()));

  root->DeleteMeshesAndShapes(true, true);
  EXPECT_EQ(tip->IsInSubtreeOf(root.get()), true);

  // The destructor frees the whole chain and every name with it.
  root.reset();
  EXPECT_TRUE(IsInvalid(FindClassByName(("deep_s#n" + std::to_string(kDepth)).c_str())));
  EXPECT_TRUE(IsInvalid(FindClassByName("deep_s#n1")));
}

TEST(DeepSceneTree, DeletingASubtreeFreesItInTheOrderOfItsTree) {
  // Each node's destructor runs while its children still hang below it, parents before
  // children and children in list order, as a recursive deletion would.
  struct Recorded : _node2 {
    std::string* log;
    Recorded(const char* n, _node2* parent, std::string* l) : _node2(CT_NODE, n, parent, nullptr), log(l) {}
    ~Recorded() override {
      *log += OwnName();
      *log += children.First() ? "+" : ".";
    }
  };
  std::string log;
  _root_node2 root(CT_ROOM, "del_r");
  auto* a = new Recorded("del_r#a", &root, &log);
  auto* b = new Recorded("del_r#b", a, &log);
  new Recorded("del_r#c", b, &log);
  new Recorded("del_r#d", a, &log);
  new Recorded("del_r#e", &root, &log);
  delete a;
  EXPECT_EQ(log, "a+b+c.d.");
  EXPECT_EQ(root.children.Count(), 1u);
  log.clear();
  root.DeleteChildren();
  EXPECT_EQ(log, "e.");
  EXPECT_EQ(root.children.Count(), 0u);
}

}  // namespace
