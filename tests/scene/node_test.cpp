/*
 * Tests the scene node tree: naming under a root, parent and root links, registry lookups,
 * transform propagation, dirty marking, renaming, cloning, deletion, tree queries and script
 * output. Each test builds a _root_node2, adds children with AddNode or by constructing a _node2
 * with a parent, then checks names through FindClassByName and the shape of the tree through the
 * child-walking helpers. Transform checks need the root's global loaded on matrix stack 7 before
 * UpdateTransforms runs, which is why Update exists. Script output goes through a _stream into a
 * temporary directory and is compared as text once the stream's scope has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "scene/node.h"
#include "support/harness.h"
#include "support/matrices.h"

namespace {

using tamber_test::Identity;
using tamber_test::Matrix;
using tamber_test::TempDir;

// Compares all 16 elements to within 1e-5 and tags each failure with the label and the element
// index.
void ExpectMatrixNear(const _mat4& actual, const _mat4& expected, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

// A name counts as registered when the registry lookup gives a valid result; the tests use this to
// confirm that deletion and renaming drop the old names.
bool Registered(const char* name) { return !IsInvalid(FindClassByName(name)); }

// Lists only direct children, in list order, which is the order they were added.
std::vector<std::string> ChildNames(const _node2* node) {
  std::vector<std::string> names;
  for (const _node2* c = node->children.First(); c; c = node->children.Next(c)) names.push_back(c->name.text);
  return names;
}

// With false, CollectDescendants includes the node itself and then its subtree in depth-first
// preorder, for example ren_r, ren_r#a, ren_r#d, ren_r#b#c.
std::vector<std::string> SubtreeNames(_node2* node) {
  _array<_node2*> all;
  node->CollectDescendants(all, false);
  std::vector<std::string> names;
  for (_node2* n : all) names.push_back(n->name.text);
  // The names are copied out before the array is freed, because the _array is released by hand.
  all.Free();
  return names;
}

// Loads the root's placement on stack 7 and updates, as the owners do.
void Update(_root_node2& root) {
  LoadMatrix(7, root.global);
  root.UpdateTransforms();
}

// Depth sets the leading tab count and the id numbering of the script. The inner block ends the
// stream's lifetime before Read opens the same file.
std::string Save(const std::vector<const _node2*>& nodes, int depth) {
  TempDir dir;
  {
    _stream out(("file://" + dir.Path() + "out.lua").c_str(), IO_WRITE);
    for (const _node2* n : nodes) n->WriteSubtreeScript(&out, depth);
  }
  return dir.Read("out.lua");
}

TEST(SceneTree, AddNodeBuildsChildNamesUnderTheRoot) {
  _root_node2 root(CT_ROOM, "tree_r");
  // Any prefix up to '#' is replaced by the root's name, so "x#a" becomes "tree_r#a" and a later
  // plain "a" maps to the same full name.
  _node2* a = root.AddNode("x#a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name.text, "tree_r#a");
  EXPECT_EQ(root.AddNode("a"), nullptr);  // same full name
  _node2* b = a->AddNode("b");
  _node2* c = a->AddNode("c");
  ASSERT_TRUE(b && c);
  // Created under the node it was called on, named after the root.
  EXPECT_STREQ(b->name.text, "tree_r#b");
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(b->root, &root);
  EXPECT_EQ(a->parent, &root);
  EXPECT_EQ(root.root, &root);
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"tree_r#b", "tree_r#c"}));
  EXPECT_EQ(FindClassByName("tree_r#c"), c);
  EXPECT_EQ(b->type, CT_NODE);
  // A new node starts out as no bone (both fields -1), dirty, and with an identity local matrix.
  EXPECT_EQ(b->bone_layer, -1);
  EXPECT_EQ(b->bone_number, -1);
  EXPECT_EQ(b->dirty, 1);
  ExpectMatrixNear(b->local, Identity(), "new local");
}

TEST(SceneTree, GenerateValidNodeName) {
  _root_node2 root(CT_ROOM, "gen_r");
  _string name;
  // Numbers are tried from 0 with the suffix appended; "gen_r#0_x" stays free even after "gen_r#0"
  // exists, because the suffix makes it a different name.
  root.GenerateValidNodeName(name, "_x");
  EXPECT_STREQ(name.text, "gen_r#0_x");
  std::unique_ptr<_node2> zero(root.AddNode("0"));
  root.GenerateValidNodeName(name, "");
  EXPECT_STREQ(name.text, "gen_r#1");
  root.GenerateValidNodeName(name, "_x");
  EXPECT_STREQ(name.text, "gen_r#0_x");

  // Naming many nodes in a row from a number kept by the caller tries two numbers a name: the
  // one given last (taken since) and the next.
  std::vector<std::unique_ptr<_node2>> made;
  // With the counter starting at 0, the first call tries 0 (taken by "0") and then 1. Each later
  // call tries the number it gave last, which AddNode has since taken, and then the next one. That
  // adds up to 100 names, 200 probes, and a counter of 100.
  int32_t next = 0;
  // node_name_probes is a global counter, so only the difference across the loop is checked.
  const uint64_t probes = node_name_probes;
  for (int i = 0; i < 100; ++i) {
    root.GenerateValidNodeName(name, "", next);
    made.emplace_back(root.AddNode(name.text));
  }
  EXPECT_STREQ(name.text, "gen_r#100");
  EXPECT_EQ(next, 100);
  EXPECT_EQ(node_name_probes - probes, 200u);
}

TEST(SceneTree, UpdateTransformsGivesWorldAndGlobalProducts) {
  _root_node2 root(CT_ROOM, "mat_r");
  const _vec3 root_at{10, 0, 0}, quarter_z{0, 0, 90};
  root.SetPlacement(&root_at, &quarter_z);
  _node2* a = root.AddNode("a");
  _node2* b = a->AddNode("b");
  _node2* c = b->AddNode("c");
  const _vec3 a_at{1, 0, 0}, b_at{0, 2, 0};
  a->SetLocalTransform(&a_at, &quarter_z);
  b->SetLocalTransform(&b_at, nullptr);
  // A bone layer of 0 makes c a skinned node, so its skin matrix is computed; the bind offset adds
  // a z translation of 5.
  c->bone_layer = 0;
  c->bind_offset.m[14] = 5;
  // Stack 7 is saved here and restored at the end so later tests see it unchanged.
  const _mat4 before = *matrix_stacks[7].current;
  LoadMatrix(7, root.global);
  root.UpdateTransforms();

  // Worked by hand: Rz90 sends x to y and y to -x.
  const _mat4 rz90 = Matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  _mat4 expect = rz90;
  expect.m[12] = 1;
  ExpectMatrixNear(a->world, expect, "a world");
  // b's world is a's world times b's local: (1,0,0) + Rz90(0,2,0) = (1,0,0) + (-2,0,0) = (-1,0,0).
  // c has an identity local, so its world equals b's.
  expect.m[12] = -1;  // (1,0,0) + Rz90 (0,2,0)
  ExpectMatrixNear(b->world, expect, "b world");
  ExpectMatrixNear(c->world, expect, "c world");
  // Root: identity world, global = placement.
  ExpectMatrixNear(root.world, Identity(), "root world");
  _mat4 placement = rz90;
  placement.m[12] = 10;
  ExpectMatrixNear(root.global, placement, "root global");
  // Globals: placement x world (rotation Rz180).
  const _mat4 rz180 = Matrix({-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  expect = rz180;
  // Placement times world: Rz90 sends a's (1,0,0) to (0,1,0), and adding the root's (10,0,0) gives
  // (10,1,0). For b, (-1,0,0) gives (10,-1,0).
  expect.m[12] = 10, expect.m[13] = 1;
  ExpectMatrixNear(a->global, expect, "a global");
  expect.m[12] = 10, expect.m[13] = -1;
  ExpectMatrixNear(b->global, expect, "b global");
  // Bone: skin = global x bind offset.
  expect.m[14] = 5;
  ExpectMatrixNear(c->skin, expect, "c skin");
  // Same results as the plain products of the helpers.
  _mat4 product;
  MultiplyMatrix4(a->world, b->local, product);
  ExpectMatrixNear(b->world, product, "b world product");
  MultiplyMatrix4(root.global, b->world, product);
  ExpectMatrixNear(b->global, product, "b global product");
  // The caller's stack is left as it was loaded.
  ExpectMatrixNear(*matrix_stacks[7].current, root.global, "stack 7");
  LoadMatrix(7, before);
}

TEST(SceneTree, MovedChildFollowsPlacementAfterUpdate) {
  _root_node2 root(CT_ROOM, "move_r");
  const _vec3 at{10, 0, 0};
  root.SetPlacement(&at, nullptr);
  _node2* child = root.AddNode("c");
  const _vec3 p{1, 2, 3};
  child->SetLocalTransform(&p, nullptr);
  Update(root);
  // The root has no rotation, so the child's global is just (10,0,0) + (1,2,3) = (11,2,3).
  EXPECT_FLOAT_EQ(child->global.m[12], 11);
  EXPECT_FLOAT_EQ(child->global.m[13], 2);
  EXPECT_FLOAT_EQ(child->global.m[14], 3);
  // Angles replace only the rotation; the translation stays.
  const _vec3 angles{0, 90, 0};
  // Null position keeps the translation. Ry90 sends x to -z, so m[2], the z part of the first
  // column, becomes -1.
  child->SetLocalTransform(nullptr, &angles);
  EXPECT_FLOAT_EQ(child->local.m[12], 1);
  EXPECT_NEAR(child->local.m[2], -1, 1e-6);
  // A skinless node's skin matrix is not kept.
  ExpectMatrixNear(child->skin, Identity(), "skin of a plain node");
}

TEST(SceneTree, MarkDirtyReachesRootAndDescendants) {
  _root_node2 root(CT_ROOM, "dirty_r");
  _node2* a = root.AddNode("a");
  _node2* b = a->AddNode("b");
  _node2* side = root.AddNode("side");
  root.dirty = a->dirty = b->dirty = side->dirty = 0;
  // Marking a reaches its descendant b and its ancestors up to the root; the sibling branch side
  // keeps 0.
  a->MarkDirty();
  EXPECT_EQ(root.dirty, 1);
  EXPECT_EQ(a->dirty, 1);
  EXPECT_EQ(b->dirty, 1);
  EXPECT_EQ(side->dirty, 0);
}

TEST(SceneTree, RenameRootRenamesTheHierarchy) {
  auto root = std::make_unique<_root_node2>(CT_ROOM, "ren_r");
  _node2* a = root->AddNode("a");
  // Constructed directly, the node keeps its name exactly as given, including the inner '#', which
  // AddNode would have reduced.
  _node2* bc = new _node2(CT_NODE, "ren_r#b#c", root.get(), nullptr);
  _node2* d = a->AddNode("d");
  _class taken(CT_GMATERIAL, "ren_taken");

  // A taken target leaves every name as it was.
  EXPECT_FALSE(root->Rename("ren_taken"));
  EXPECT_EQ(SubtreeNames(root.get()), (std::vector<std::string>{"ren_r", "ren_r#a", "ren_r#d", "ren_r#b#c"}));

  ASSERT_TRUE(root->Rename("ren_s"));
  // Each name keeps only its part after the last '#' under the new prefix, so "ren_r#b#c" becomes
  // "ren_s#c".
  EXPECT_EQ(SubtreeNames(root.get()), (std::vector<std::string>{"ren_s", "ren_s#a", "ren_s#d", "ren_s#c"}));
  EXPECT_EQ(FindClassByName("ren_s"), root.get());
  EXPECT_EQ(FindClassByName("ren_s#a"), a);
  EXPECT_EQ(FindClassByName("ren_s#c"), bc);
  EXPECT_EQ(FindClassByName("ren_s#d"), d);
  for (const char* old : {"ren_r", "ren_r#a", "ren_r#b#c", "ren_r#d"}) EXPECT_FALSE(Registered(old)) << old;

  // Any other node: the new name under the root's prefix.
  EXPECT_TRUE(d->Rename("x#e"));
  EXPECT_STREQ(d->name.text, "ren_s#e");
  EXPECT_FALSE(d->Rename("a"));
  EXPECT_STREQ(d->name.text, "ren_s#e");
}

TEST(SceneTree, CloneCopiesSubtreeUnderNewRoot) {
  _root_node2 source(CT_ACTOR, "clone_src");
  _node2* a = source.AddNode("a");
  _node2* a1 = a->AddNode("a1");
  _node2* a2 = a->AddNode("a2");
  a2->AddNode("a2x");
  const _vec3 at{1, 2, 3}, angles{0, 0, 90};
  a->SetLocalTransform(&at, &angles);
  a->bone_layer = 1;
  a->bone_number = 4;
  a->bind_offset.m[13] = 7;
  const _vec3 a1_at{0, 1, 0};
  a1->SetLocalTransform(&a1_at, nullptr);
  Update(source);

  _root_node2 target(CT_ACTOR, "clone_dst");
  const _vec3 placed{100, 0, 0};
  target.SetPlacement(&placed, nullptr);
  target.dirty = 0;
  // The copy gets re-prefixed names and copies of local, bind offset and bone fields. World and
  // global start as identity, and each copied node is dirty until the next update.
  _node2* copy = a->Clone(&target, &target);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(SubtreeNames(&target),
            (std::vector<std::string>{"clone_dst", "clone_dst#a", "clone_dst#a1", "clone_dst#a2", "clone_dst#a2x"}));
  EXPECT_EQ(copy->parent, &target);
  EXPECT_EQ(copy->root, &target);
  _node2* copy_a1 = copy->children.First();
  EXPECT_EQ(copy_a1->root, &target);
  EXPECT_EQ(copy_a1->parent, copy);
  EXPECT_EQ(copy->bone_layer, 1);
  EXPECT_EQ(copy->bone_number, 4);
  ExpectMatrixNear(copy->local, a->local, "local");
  ExpectMatrixNear(copy->bind_offset, a->bind_offset, "bind offset");
  ExpectMatrixNear(copy->world, Identity(), "fresh world");
  ExpectMatrixNear(copy->global, Identity(), "fresh global");
  EXPECT_EQ(copy->dirty, 1);
  EXPECT_EQ(copy_a1->dirty, 1);
  // The source is untouched.
  EXPECT_EQ(SubtreeNames(&source).size(), 5u);

  Update(target);
  // Equal locals give equal worlds; the only difference in the global is the target's placement
  // translation of 100 in x.
  ExpectMatrixNear(copy_a1->world, a1->world, "clone world");
  _mat4 expect = a1->world;
  expect.m[12] += 100;
  ExpectMatrixNear(copy_a1->global, expect, "clone global");
  _mat4 skin;
  MultiplyMatrix4(copy->global, copy->bind_offset, skin);
  ExpectMatrixNear(copy->skin, skin, "clone skin");

  // A copy under a taken name is refused whole, and a taken child name skips that child.
  EXPECT_EQ(a->Clone(&target, &target), nullptr);
  _root_node2 third(CT_ACTOR, "clone_third");
  std::unique_ptr<_node2> taken(third.AddNode("a2"));
  ASSERT_NE(a->Clone(&third, &third), nullptr);
  // third already holds a2, so the copy adds a and a1 but skips a2 together with its child a2x.
  // The existing a2 stays first in order.
  EXPECT_EQ(SubtreeNames(&third), (std::vector<std::string>{"clone_third", "clone_third#a2", "clone_third#a",
                                                            "clone_third#a1"}));
  // Roots are copied by their owners.
  EXPECT_EQ(source.Clone(&target, &target), nullptr);
}

TEST(SceneTree, RootCloneThenFinishCloneCopiesChildren) {
  _root_node2 source(CT_ACTOR, "rclone_src");
  source.AddNode("a")->AddNode("b");
  const _vec3 at{5, 0, 0};
  source.SetPlacement(&at, nullptr);
  // The copy constructor takes the type but not the placement, and makes the copy its own root.
  // Children are only copied by the FinishClone call that follows it.
  _root_node2 copy(source, "rclone_dst");
  EXPECT_EQ(copy.type, CT_ACTOR);
  EXPECT_EQ(copy.root, &copy);
  EXPECT_EQ(copy.parent, nullptr);
  ExpectMatrixNear(copy.global, Identity(), "placement is the owner's");
  copy.FinishClone(&source);
  EXPECT_EQ(SubtreeNames(&copy), (std::vector<std::string>{"rclone_dst", "rclone_dst#a", "rclone_dst#b"}));
}

TEST(SceneTree, DeletingNestedSubtreesUnregistersEveryNode) {
  auto root = std::make_unique<_root_node2>(CT_ROOM, "del_r");
  _node2* a = root->AddNode("a");
  a->AddNode("b")->AddNode("c");
  a->AddNode("d");
  root->AddNode("e");
  // Deleting a node removes it from its parent's list and unregisters it and every node below it;
  // resetting the root unregisters the rest.
  delete a;
  EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"del_r#e"}));
  for (const char* gone : {"del_r#a", "del_r#b", "del_r#c", "del_r#d"}) EXPECT_FALSE(Registered(gone)) << gone;
  root.reset();
  EXPECT_FALSE(Registered("del_r"));
  EXPECT_FALSE(Registered("del_r#e"));
}

TEST(SceneTree, DeleteMeshesAndShapesFreesEachSubtreeOnce) {
  struct Case {
    bool meshes, shapes;
    std::vector<std::string> left;
  } cases[] = {
      {true, false, {"dms", "dms#p", "dms#s2", "dms#v", "dms#vm"}},
      {false, true, {"dms", "dms#m1", "dms#m2", "dms#p", "dms#v", "dms#vm"}},
      {true, true, {"dms", "dms#p", "dms#v", "dms#vm"}},
      {false, false, {"dms", "dms#m1", "dms#m2", "dms#s1", "dms#p", "dms#s2", "dms#m3", "dms#v", "dms#vm"}},
  };
  for (const Case& c : cases) {
    _root_node2 root(CT_ACTOR, "dms");
    // Meshes inside meshes and shapes go with their ancestor; meshes of voxel meshes stay.
    _node2* m1 = new _node2(CT_MESH_NODE, "dms#m1", &root, nullptr);
    new _node2(CT_MESH_NODE, "dms#m2", m1, nullptr);
    new _node2(CT_SHAPE_NODE, "dms#s1", m1, nullptr);
    _node2* p = root.AddNode("p");
    _node2* s2 = new _node2(CT_SHAPE_NODE, "dms#s2", p, nullptr);
    new _node2(CT_MESH_NODE, "dms#m3", s2, nullptr);
    _node2* v = new _node2(CT_VOXEL_MESH_NODE, "dms#v", &root, nullptr);
    new _node2(CT_MESH_NODE, "dms#vm", v, nullptr);
    // The flags pick which kinds go. With meshes only, m1 goes with m2 and s1 under it, and m3
    // goes from under s2, while s2 stays. The voxel mesh's child vm is kept in every case.
    root.DeleteMeshesAndShapes(c.meshes, c.shapes);
    EXPECT_EQ(SubtreeNames(&root), c.left) << c.meshes << c.shapes;
    for (const char* name : {"dms#m1", "dms#m2", "dms#s1", "dms#s2", "dms#m3"}) {
      // For each of the five mesh and shape names, registry membership must match the expected
      // survivors exactly.
      bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(Registered(name), kept) << name;
    }
  }
}

TEST(SceneTree, AttachAndDetachChild) {
  _root_node2 root(CT_ROOM, "att_r");
  _node2* a = root.AddNode("a");
  _node2* b = root.AddNode("b");
  _node2* c = a->AddNode("c");
  // Detaching clears the parent link and empties a's child list; attaching sets the new parent and
  // marks the node dirty.
  a->DetachChild(c);
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_TRUE(a->children.First() == nullptr);
  c->dirty = 0;
  b->AttachChild(c);
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(c->dirty, 1);
  EXPECT_EQ(ChildNames(b), (std::vector<std::string>{"att_r#c"}));
  EXPECT_TRUE(c->IsInSubtreeOf(&root));
  // A node counts as being in its own subtree.
  EXPECT_TRUE(c->IsInSubtreeOf(c));
  EXPECT_FALSE(c->IsInSubtreeOf(a));
  // DeleteChildren unregisters each child and leaves the list empty.
  b->DeleteChildren();
  EXPECT_FALSE(Registered("att_r#c"));
  EXPECT_TRUE(b->children.First() == nullptr);
}

TEST(SceneTree, Queries) {
  _root_node2 root(CT_ACTOR, "q_r");
  const _vec3 at{1, 0, 0};
  root.SetPlacement(&at, nullptr);
  _node2* arm = root.AddNode("arm");
  _node2* hand = arm->AddNode("hand");
  _node2* mesh = new _node2(CT_MESH_NODE, "q_r#arm_mesh", arm, nullptr);
  _node2* leg = root.AddNode("leg");
  const _vec3 two_up{0, 2, 0};
  hand->SetLocalTransform(&two_up, nullptr);
  Update(root);

  auto names = [](_array<_node2*>& found) {
    std::vector<std::string> out;
    for (_node2* n : found) out.push_back(n->OwnName());
    found.Free();
    return out;
  };
  _array<_node2*> found;
  // With true, this tree yields only arm, hand and leg, leaving out both the root and the mesh
  // node.
  root.CollectDescendants(found, true);
  EXPECT_EQ(names(found), (std::vector<std::string>{"arm", "hand", "leg"}));
  root.CollectNodesOfType(found, CT_MESH_NODE);
  EXPECT_EQ(names(found), (std::vector<std::string>{"arm_mesh"}));
  // No descent below a match.
  root.FindNodesByName(found, "arm");
  EXPECT_EQ(names(found), (std::vector<std::string>{"arm"}));
  root.FindNodesByName(found, "_mesh");
  EXPECT_EQ(names(found), (std::vector<std::string>{"arm_mesh"}));

  _array<_vec3> points;
  _array<uint32_t> ids;
  // Entries run in preorder: root, arm, hand, arm_mesh, leg. Hand's position is the root's (1,0,0)
  // plus hand's local (0,2,0), giving x 1 and y 2.
  root.CollectPositions(points, ids);
  ASSERT_EQ(points.count, 5u);
  ASSERT_EQ(ids.count, 5u);
  EXPECT_EQ(ids[2], hand->id);
  EXPECT_FLOAT_EQ(points[2].x, 1);
  EXPECT_FLOAT_EQ(points[2].y, 2);
  EXPECT_EQ(ids[4], leg->id);
  points.Free();
  ids.Free();

  root.CollectParentLines(points);
  ASSERT_EQ(points.count, 8u);  // a pair for each of the four nodes with a parent
  EXPECT_FLOAT_EQ(points[2].y, 0);  // arm, then hand
  // The second point of the pair is hand's global y of 2, which comes from its local offset.
  EXPECT_FLOAT_EQ(points[3].y, 2);
  points.Free();

  _string text;
  root.DescribeTree(text, 0);
  // Full names are used, indented five spaces per level below the node, with no newline after the
  // last line.
  EXPECT_STREQ(text.text, "q_r\n     q_r#arm\n          q_r#hand\n          q_r#arm_mesh\n     q_r#leg");
  (void)mesh;
}

TEST(SceneTree, WriteSubtreeScriptLines) {
  _root_node2 root(CT_ROOM, "sv_r");
  _node2* a = root.AddNode("a");
  a->local.m[12] = 1, a->local.m[13] = 2.5f, a->local.m[14] = -3;
  // The name holds a quote, a backslash and a newline, and the script must escape all three.
  _node2* q = a->AddNode("q\"t\\x\ny");
  q->local = Matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});
  _node2* b = root.AddNode("b");
  b->local.m[0] = 0.1f;
  // At depth 1 each top node is id1 under id0 and its children are id2 one tab deeper. Only the
  // node's own name is written, the matrix is written in column order, and numbers print shortest,
  // as in 2.5 and 0.1.
  EXPECT_EQ(Save({a, b}, 1),
            "\t--begin node \"a\"\n"
            "\tid1 = AddNode( \"a\", id0)\n"
            "\tSetNodeMatrix( id1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2.5, -3, 1)\n"
            "\t--end node \"a\"\n"
            "\t\t--begin node \"q\\\"t\\\\x\\ny\"\n"
            "\t\tid2 = AddNode( \"q\\\"t\\\\x\\ny\", id1)\n"
            "\t\tSetNodeMatrix( id2, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1)\n"
            "\t\t--end node \"q\\\"t\\\\x\\ny\"\n"
            "\t--begin node \"b\"\n"
            "\tid1 = AddNode( \"b\", id0)\n"
            "\tSetNodeMatrix( id1, 0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)\n"
            "\t--end node \"b\"\n");
}

TEST(SceneTree, WriteBoneMatricesOnlyForChangedNonBoneNodes) {
  _root_node2 source(CT_ACTOR, "wb_src");
  _node2* a = source.AddNode("a");
  a->AddNode("b");
  _node2* bone = source.AddNode("bone");
  // A set bone number marks this node as a bone, which WriteBoneMatrices leaves out.
  bone->bone_number = 2;
  source.AddNode("q\"");

  _root_node2 clone(source, "wb_dst");
  clone.FinishClone(&source);
  auto find = [](const char* name) { return static_cast<_node2*>(FindClassByName(name)); };
  find("wb_dst#a")->local.m[12] = 0.5f;       // moved: written
  find("wb_dst#b")->local.m[0] += 0.0005f;    // within 0.001: not written
  find("wb_dst#bone")->local.m[12] = 9;       // left to the animation
  find("wb_dst#q\"")->local.m[13] = -2;       // written, name escaped
  find("wb_dst#a")->AddNode("extra")->local.m[12] = 3;  // no counterpart

  TempDir dir;
  {
    _stream out(("file://" + dir.Path() + "bones.lua").c_str(), IO_WRITE);
    // Clone nodes are matched to source nodes by own name. A line pair is written only when the
    // local matrix differs by more than 0.001 and the node is no bone and has a counterpart.
    clone.WriteBoneMatrices(&out, &source);
  }
  EXPECT_EQ(dir.Read("bones.lua"),
            "n = SearchActorNode( id0, \"a\")\n"
            "SetNodeMatrix( n, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1)\n"
            "n = SearchActorNode( id0, \"q\\\"\")\n"
            "SetNodeMatrix( n, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1)\n");
}

TEST(SceneTree, RefreshAndApplyNodeMove) {
  // Overrides the two owner hooks so the test can count how often each one is called.
  struct Counting : _root_node2 {
    int refreshed = 0, moved = 0;
    Counting(int32_t type_code, const char* n) : _root_node2(type_code, n) {}
    void RefreshOwner() override { ++refreshed; }
    void PlacementMoved() override { ++moved; }
  };
  Counting room(CT_ROOM, "apply_r");
  _node2* child = room.AddNode("c");
  const _vec3 at{3, 4, 5};
  child->SetLocalTransform(&at, nullptr);
  // A child's move refreshes the owner once and leaves the placement and PlacementMoved alone.
  ApplyNodeMove(child);
  EXPECT_EQ(room.refreshed, 1);
  EXPECT_EQ(room.moved, 0);
  ExpectMatrixNear(room.global, Identity(), "child moves leave the placement");
  room.SetLocalTransform(&at, nullptr);
  // Moving the root itself copies its local translation into the placement and calls
  // PlacementMoved without refreshing.
  ApplyNodeMove(&room);
  EXPECT_EQ(room.moved, 1);
  EXPECT_FLOAT_EQ(room.global.m[13], 4);
  RefreshNodeOwner(&room);
  EXPECT_EQ(room.refreshed, 2);
  // A null node must be accepted here.
  RefreshNodeOwner(nullptr);
}

}  // namespace
