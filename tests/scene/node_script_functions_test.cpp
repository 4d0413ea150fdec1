/*
 * Tests the script functions that build, walk, move, query, reparent, delete and save scene nodes
 * by running Lua snippets and checking the trees, matrices, owner callbacks and log lines they
 * leave behind. CountingRoot stands in as the owning root and counts the two owner notifications,
 * so each test can tell a local edit, which refreshes the owner, from a move of the root's own
 * placement. Matrices are column-major, with the translation in elements 12 to 14, and MatrixNear
 * compares them with a tolerance. Most tests are tables of cases that reset shared nodes before
 * every call, so one case cannot leak state into the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/class_registry.h"
#include "core/matrix_stacks.h"
#include "core/script_api.h"
#include "core/stream.h"
#include "scene/node.h"
#include "support/engine.h"
#include "support/harness.h"
#include "support/matrices.h"
#include "support/script_calls.h"

namespace {

using tamber_test::Identity;
using tamber_test::LogCapture;
using tamber_test::Lua;
using tamber_test::Matrix;
using tamber_test::RefusedWithLine;
using tamber_test::TempDir;
using tamber_test::Translation;
using tamber_test::WithIds;

// A root that counts what the script functions ask of its owner.
struct CountingRoot : _root_node2 {
  // Number of RefreshOwner calls; tests take a snapshot before a script call and expect it to go
  // up by exactly one on success and to stay the same on refusal.
  int refreshed = 0;
  // Number of PlacementMoved calls; only MoveTo and RotateTo aimed at the root itself raise it.
  int moved = 0;
  CountingRoot(int32_t type_code, const char* name) : _root_node2(type_code, name) {}
  void RefreshOwner() override { ++refreshed; }
  void PlacementMoved() override { ++moved; }
};

// Rotations by hand: Rz90 sends x to y, Ry90 x to -z, Rx90 y to z.
const _mat4 kRz90 = Matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
// The Rx90 product case below writes its matrix out in full.
const _mat4 kRy90 = Matrix({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});

// Overwrites only the translation slots and keeps the rotation, so WithTranslation(kRz90, 10, 0,
// 0) turns 90 degrees about z and puts the origin at (10, 0, 0).
_mat4 WithTranslation(_mat4 m, float x, float y, float z) {
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

::testing::AssertionResult MatrixNear(const _mat4& actual, const _mat4& expected) {
  // A tolerance is needed because rotations built from degrees leave residues near 1e-8 where
  // exact zeros are expected; the failure reports the first index that differs.
  for (int i = 0; i < 16; ++i)
    if (std::fabs(actual.m[i] - expected.m[i]) > 1e-5f)
      return ::testing::AssertionFailure() << "element " << i << ": " << actual.m[i] << " != " << expected.m[i];
  return ::testing::AssertionSuccess();
}

// Full names in sibling-list order, so comparisons also check the order in which nodes were
// inserted.
std::vector<std::string> ChildNames(const _node2* node) {
  std::vector<std::string> names;
  for (const _node2* c = node->children.First(); c; c = node->children.Next(c)) names.push_back(c->name.text);
  return names;
}

// The Lua helper returns each result as text followed by a space, so "1 " means the global exists.
TEST(NodeScriptFunctions, AllRegistered) {
  for (const char* name : {"DeleteNode", "AddNode", "RotateNodeAroundAxis", "SetNodePosition",
                           "SetNodeOrientationFromEuler", "MoveNodeAlongAxis", "GetNodeOwner", "IsNode", "MoveTo",
                           "RotateTo", "SetNodeMatrix", "GetMoveTo", "GetRotateTo", "GetNextNode", "ReparentingNode",
                           "SetNodePositionGlobal", "GenerateValidNodeName"})
    EXPECT_EQ(Lua(std::string("return ") + name + " ~= nil and 1 or 0"), "1 ") << name;
}

// AddNode prefixes the root's name and returns the id of the new node, which equals HashId of the
// full "root#name".
TEST(NodeScriptFunctions, AddNodeWalkOwnerAndName) {
  CountingRoot room(CT_ROOM, "sf_add");
  const std::map<std::string, const _class*> ids = {{"R", &room}};
  {
    LogCapture log;
    EXPECT_EQ(Lua(WithIds("return AddNode('a', {R})", ids)), std::to_string(HashId("sf_add#a")) + " ");
    EXPECT_EQ(room.refreshed, 1);
    // The same full name again: 0 and no log line.
    EXPECT_EQ(Lua(WithIds("return AddNode('x#a', {R})", ids)), "0 ");
    EXPECT_TRUE(log.Lines().empty()) << log.All();
  }
  // Found by full name; it must hang directly under the room, not under another node.
  _node2* a = static_cast<_node2*>(FindClassByName("sf_add#a"));
  ASSERT_EQ(a->parent, &room);
  // A numeric name becomes its decimal text, and a parent given by id nests the node one level
  // deeper.
  Lua(WithIds("AddNode('b', {R}) AddNode(7, {R}) AddNode('a1', SearchClass('sf_add#a'))", ids));
  // a1 went under a, so the room lists only its three direct children, in the order they were
  // added.
  EXPECT_EQ(ChildNames(&room), (std::vector<std::string>{"sf_add#a", "sf_add#b", "sf_add#7"}));
  EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"sf_add#a1"}));

  // Walk the children in creation order, then 0.
  EXPECT_EQ(Lua(WithIds("local s = '' local n = GetNextNode({R}, 0) "
                    "while n ~= 0 do s = s .. GetClassName(n) .. ',' n = GetNextNode({R}, n) end return s",
                    ids)),
            "sf_add#a,sf_add#b,sf_add#7, ");
  // A leaf has no children, so the walk ends at once with 0.
  EXPECT_EQ(Lua("return GetNextNode(SearchClass('sf_add#a1'), 0)"), "0 ");

  // Both a nested node and the root report the root's id as owner.
  EXPECT_EQ(Lua("return GetNodeOwner(SearchClass('sf_add#a1'))"), std::to_string(room.id) + " ");
  EXPECT_EQ(Lua(WithIds("return GetNodeOwner({R})", ids)), std::to_string(room.id) + " ");
  // The generated name is the root's prefix, the first unused number, then the suffix; 0 is free
  // here, which gives "sf_add#0_x".
  EXPECT_EQ(Lua("return GenerateValidNodeName(SearchClass('sf_add#a1'), '_x')"), "sf_add#0_x ");
  Lua(WithIds("AddNode('0', {R})", ids));
  // Once a node named '0' exists, the next free number is 1.
  EXPECT_EQ(Lua(WithIds("return GenerateValidNodeName({R}, '')", ids)), "sf_add#1 ");
}

TEST(NodeScriptFunctions, PlacementEdits) {
  CountingRoot room(CT_ROOM, "sf_place");
  // The parent's placement for the global setter: at (10, 0, 0), turned 90 degrees about z.
  room.global = WithTranslation(kRz90, 10, 0, 0);
  _node2* n = room.AddNode("n");
  _node2* child = n->AddNode("child");
  const std::map<std::string, const _class*> ids = {{"n", n}, {"R", &room}, {"c", child}};
  // Each case runs one call on node and compares node's local with expected, starting from start.
  // MoveNodeAlongAxis adds distance times the node's own axis column, so (1,0,0) + 2·(-1,0,0) =
  // (-1,0,0). RotateNodeAroundAxis multiplies on the right and keeps the translation.
  // SetNodeMatrix takes its 16 numbers in element order.
  struct Case {
    const char* lua;
    _mat4 start;
    _mat4 expected;
    _node2* node;
  } cases[] = {
      {"SetNodePosition({n}, 1, 2, 3)", kRz90, WithTranslation(kRz90, 1, 2, 3), n},
      {"SetNodeMatrix({n}, 1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16)", Identity(),
       Matrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), n},
      {"SetNodeOrientationFromEuler({n}, 0, 0, 90)", Translation(1, 2, 3), WithTranslation(kRz90, 1, 2, 3), n},
      {"SetNodeOrientationFromEuler({n}, 0, 90, 0)", Identity(), kRy90, n},
      // Column y of Rz90 is (-1, 0, 0).
      {"MoveNodeAlongAxis({n}, 1, 2)", WithTranslation(kRz90, 1, 0, 0), WithTranslation(kRz90, -1, 0, 0), n},
      {"MoveNodeAlongAxis({n}, 0, -1.5)", Identity(), Translation(-1.5, 0, 0), n},
      {"RotateNodeAroundAxis({n}, 2, 90)", Translation(1, 0, 0), WithTranslation(kRz90, 1, 0, 0), n},
      // Rz90 x Rx90: columns (0,1,0), (0,0,1), (1,0,0).
      {"RotateNodeAroundAxis({n}, 0, 90)", kRz90, Matrix({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}), n},
      {"RotateNodeAroundAxis({n}, 1, 90)", Identity(), kRy90, n},
      {"MoveTo({n}, 4, 5, 6)", kRz90, WithTranslation(kRz90, 4, 5, 6), n},
      {"RotateTo({n}, 0, 90, 0)", Translation(4, 5, 6), WithTranslation(kRy90, 4, 5, 6), n},
      // (10, 3, 0) back through the placement: Rz-90 of (0, 3, 0).
      {"SetNodePositionGlobal({n}, 10, 3, 0)", Identity(), Translation(3, 0, 0), n},
      // Under n, whose global after the update is the room's placement.
      {"SetNodePositionGlobal({c}, 10, 3, 1)", Identity(), Translation(3, 0, 1), child},
  };
  // SetNodePositionGlobal subtracts the parent's translation and applies the inverse rotation:
  // (10,3,0) - (10,0,0) = (0,3,0), and Rz-90 turns that into (3,0,0).
  for (const Case& c : cases) {
    // n is reset even when the child is the target, so n's global equals the room placement in the
    // child case.
    n->local = Identity();
    c.node->local = c.start;
    // The placement is loaded and transforms are recomputed so every global matches the fresh
    // locals before the call, which the global setter relies on.
    LoadMatrix(7, room.global);
    room.UpdateTransforms();
    const int refreshed = room.refreshed;
    // Cleared so the next check proves that the call itself marked the node.
    c.node->dirty = 0;
    LogCapture log;
    Lua(WithIds(c.lua, ids));
    EXPECT_TRUE(MatrixNear(c.node->local, c.expected)) << c.lua;
    EXPECT_EQ(room.refreshed, refreshed + 1) << c.lua;
    EXPECT_EQ(c.node->dirty, 1) << c.lua;
    EXPECT_TRUE(log.Lines().empty()) << c.lua << log.All();
    // Editing a non-root node must never report the root as moved.
    EXPECT_EQ(room.moved, 0) << c.lua;
    EXPECT_TRUE(MatrixNear(room.global, WithTranslation(kRz90, 10, 0, 0))) << c.lua;
  }
}

// On a root, MoveTo and RotateTo write its global placement and notify through PlacementMoved, not
// RefreshOwner.
TEST(NodeScriptFunctions, MoveToAndRotateToOnARootSetItsPlacement) {
  CountingRoot room(CT_ROOM, "sf_root_move");
  _node2* n = room.AddNode("n");
  const std::map<std::string, const _class*> ids = {{"R", &room}, {"n", n}};
  Lua(WithIds("MoveTo({R}, 1, 2, 3)", ids));
  EXPECT_EQ(room.moved, 1);
  EXPECT_TRUE(MatrixNear(room.global, Translation(1, 2, 3)));
  Lua(WithIds("RotateTo({R}, 0, 0, 90)", ids));
  EXPECT_EQ(room.moved, 2);
  EXPECT_TRUE(MatrixNear(room.global, WithTranslation(kRz90, 1, 2, 3)));
  EXPECT_EQ(room.refreshed, 0);

  // The getters read the placement of a root and the local matrix of other nodes.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(scratch_buffer)) + " ";
  float v[3];
  EXPECT_EQ(Lua(WithIds("return GetMoveTo({R})", ids)), address);
  std::memcpy(v, scratch_buffer, sizeof v);
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[1], 2);
  EXPECT_FLOAT_EQ(v[2], 3);
  // The rotation comes back as Euler angles in degrees, here (0, 0, 90) after RotateTo(0, 0, 90).
  EXPECT_EQ(Lua(WithIds("return GetRotateTo({R})", ids)), address);
  std::memcpy(v, scratch_buffer, sizeof v);
  EXPECT_NEAR(v[0], 0, 1e-4);
  EXPECT_NEAR(v[1], 0, 1e-4);
  EXPECT_NEAR(v[2], 90, 1e-4);

  // On a child node the same calls edit its local matrix instead, and each one refreshes the owner
  // once, giving 2.
  Lua(WithIds("MoveTo({n}, 7, 8, 9) RotateTo({n}, 0, 30, 0)", ids));
  EXPECT_EQ(room.refreshed, 2);
  EXPECT_EQ(Lua(WithIds("return GetMoveTo({n})", ids)), address);
  std::memcpy(v, scratch_buffer, sizeof v);
  EXPECT_FLOAT_EQ(v[0], 7);
  EXPECT_FLOAT_EQ(v[2], 9);
  // The buffer is filled even when the script discards the returned address.
  Lua(WithIds("GetRotateTo({n})", ids));
  std::memcpy(v, scratch_buffer, sizeof v);
  EXPECT_NEAR(v[0], 0, 1e-4);
  EXPECT_NEAR(v[1], 30, 1e-4);
  EXPECT_NEAR(v[2], 0, 1e-4);
}

// IsNode needs a node under an actor root (a room node is refused in MisuseMessages) and matches
// the kind string exactly.
TEST(NodeScriptFunctions, IsNodeKinds) {
  CountingRoot actor(CT_ACTOR, "sf_is");
  _node2* plain = actor.AddNode("plain");
  _node2* bone = actor.AddNode("bone");
  // A bone number makes the node count as 'animated' while it still counts as a plain 'node'.
  bone->bone_number = 3;
  bone->bone_layer = 0;
  // Mesh, shape and light nodes are built with their own type codes; unlike bones they do not
  // answer to 'node' or 'animated'.
  _node2* mesh = new _node2(CT_MESH_NODE, "sf_is#mesh", &actor, nullptr);
  _node2* shape = new _node2(CT_SHAPE_NODE, "sf_is#shape", &actor, nullptr);
  _node2* light = new _node2(CT_LIGHT_NODE, "sf_is#light", &actor, nullptr);
  const std::map<std::string, const _class*> ids = {
      {"p", plain}, {"b", bone}, {"m", mesh}, {"s", shape}, {"l", light}};
  struct Case {
    const char* lua;
    const char* result;
  } cases[] = {
      {"IsNode({p}, 'node')", "1 "},     {"IsNode({p}, 'animated')", "0 "}, {"IsNode({b}, 'animated')", "1 "},
      {"IsNode({b}, 'node')", "1 "},     {"IsNode({m}, 'mesh')", "1 "},     {"IsNode({m}, 'node')", "0 "},
      {"IsNode({s}, 'shape')", "1 "},    {"IsNode({l}, 'light')", "1 "},    {"IsNode({l}, 'shape')", "0 "},
      {"IsNode({p}, 'Node')", "0 "},     {"IsNode({p}, 'node ')", "0 "},    {"IsNode({p}, '')", "0 "},
      {"IsNode({m}, 'animated')", "0 "},
  };
  // The cases also show that matching is case- and space-sensitive and that an empty kind gives 0.
  for (const Case& c : cases) EXPECT_EQ(Lua(WithIds(std::string("return ") + c.lua, ids)), c.result) << c.lua;
}

// The first argument is the new parent and the second is the node to move; its subtree (d under c)
// moves with it.
TEST(NodeScriptFunctions, ReparentingNode) {
  CountingRoot room(CT_ROOM, "sf_rep");
  CountingRoot other(CT_ROOM, "sf_rep_other");
  _node2* a = room.AddNode("a");
  _node2* b = room.AddNode("b");
  _node2* c = a->AddNode("c");
  _node2* d = c->AddNode("d");
  _node2* foreign = other.AddNode("f");
  const std::map<std::string, const _class*> ids = {{"R", &room}, {"a", a}, {"b", b},
                                                    {"c", c},    {"d", d}, {"f", foreign}};
  Lua(WithIds("ReparentingNode({b}, {c})", ids));
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(ChildNames(b), (std::vector<std::string>{"sf_rep#c"}));
  // c was a's only child, so a is left empty.
  EXPECT_TRUE(a->children.First() == nullptr);
  EXPECT_EQ(room.refreshed, 1);
  // Back under the root: appended at the end.
  Lua(WithIds("ReparentingNode({R}, {c})", ids));
  EXPECT_EQ(ChildNames(&room), (std::vector<std::string>{"sf_rep#a", "sf_rep#b", "sf_rep#c"}));
  EXPECT_EQ(room.refreshed, 2);

  // Different roots, or a node without a parent: nothing at all.
  LogCapture log;
  // These are refused without a log line: a parent under another root, a node from another root,
  // and the root itself, which has no parent.
  Lua(WithIds("ReparentingNode({f}, {c}) ReparentingNode({a}, {f}) ReparentingNode({a}, {R})", ids));
  EXPECT_EQ(c->parent, &room);
  EXPECT_EQ(foreign->parent, &other);
  EXPECT_EQ(room.parent, nullptr);
  EXPECT_EQ(room.refreshed, 2);
  EXPECT_EQ(other.refreshed, 0);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

// Deleting a removes b and c with it, and the owner is refreshed once.
TEST(NodeScriptFunctions, DeleteNode) {
  CountingRoot room(CT_ROOM, "sf_del");
  _node2* a = room.AddNode("a");
  a->AddNode("b")->AddNode("c");
  room.AddNode("keep");
  Lua("DeleteNode(SearchClass('sf_del#a'))");
  EXPECT_EQ(room.refreshed, 1);
  EXPECT_EQ(ChildNames(&room), (std::vector<std::string>{"sf_del#keep"}));
  for (const char* gone : {"sf_del#a", "sf_del#b", "sf_del#c"}) EXPECT_TRUE(IsInvalid(FindClassByName(gone)));
  // A node of the deleted subtree is gone with it.
  LogCapture log;
  Lua("DeleteNode(SearchClass('sf_del#c'))");
  ASSERT_EQ(log.Lines().size(), 1u);
  // The stale id is then reported like any argument that is not a node, with no second refresh.
  EXPECT_EQ(log.Lines()[0], "'DeleteNode' : 1 parameter, node class expected instead of 897.\n");
  EXPECT_EQ(room.refreshed, 1);
}

// n's global has a zero y column, so it cannot be inverted and the global position cannot be
// mapped back into the child's frame.
TEST(NodeScriptFunctions, SetNodePositionGlobalUnderACollapsedParent) {
  CountingRoot room(CT_ROOM, "sf_flat");
  _node2* n = room.AddNode("n");
  _node2* child = n->AddNode("child");
  n->global = Matrix({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});  // y squashed to 0
  child->local = Translation(1, 2, 3);
  EXPECT_TRUE(RefusedWithLine(Lua, WithIds("SetNodePositionGlobal({c}, 4, 5, 6)", {{"c", child}}),
                              "'SetNodePositionGlobal' : invalid argument 1.\n"));
  // The refused call leaves the local matrix untouched.
  EXPECT_TRUE(MatrixNear(child->local, Translation(1, 2, 3)));
  EXPECT_EQ(room.refreshed, 0);
}

// Every misuse: nil back, exactly one line, and the tree and matrices unchanged.
TEST(NodeScriptFunctions, MisuseMessages) {
  // material is a class that is not a node, used to check the type-mismatch message.
  CountingRoot room(CT_ROOM, "sf_bad");
  CountingRoot actor(CT_ACTOR, "sf_bad_actor");
  _node2* n = room.AddNode("n");
  _node2* child = n->AddNode("child");
  _node2* actor_node = actor.AddNode("an");
  _class material(CT_GMATERIAL, "sf_bad_material");
  const std::map<std::string, const _class*> ids = {
      {"R", &room}, {"n", n}, {"c", child}, {"A", &actor}, {"an", actor_node}, {"mat", &material}};
  // Fifteen values, so appending one or two more gives 16 or 17 arguments.
  const std::string m15 = "1,0,0,0, 0,1,0,0, 0,0,1,0, 5,5,5";
  // Each case gives a call and the single log line it must produce. Argument counts report how
  // many arguments were received, and positions count from 1. Axis indexes outside 0..2 or given
  // as strings are refused, and so is reparenting a node under its own child or under itself.
  struct Case {
    std::string lua;
    const char* line;
  } cases[] = {
      {"AddNode('a')", "'AddNode' : function does not take 1 arguments,\n"},
      {"AddNode({}, {R})", "'AddNode' : invalid argument 1.\n"},
      {"AddNode('a', 0)", "'AddNode' : 2 parameter, node class expected instead of 897.\n"},
      {"AddNode('a', {mat})", "'AddNode' : 2 parameter, node class expected instead of 258.\n"},
      {"DeleteNode()", "'DeleteNode' : function does not take 0 arguments,\n"},
      {"DeleteNode(0)", "'DeleteNode' : 1 parameter, node class expected instead of 897.\n"},
      {"DeleteNode({R})", "'DeleteNode' : invalid argument 1.\n"},
      {"SetNodePosition({n}, 1, 2)", "'SetNodePosition' : function does not take 3 arguments,\n"},
      {"SetNodePosition(0, 1, 2, 3)", "'SetNodePosition' : 1 parameter, node class expected instead of 897.\n"},
      {"SetNodePosition({n}, 1, 'x', 3)", "'SetNodePosition' : invalid argument 3.\n"},
      {"SetNodePositionGlobal({n}, 1)", "'SetNodePositionGlobal' : function does not take 2 arguments,\n"},
      {"SetNodePositionGlobal({mat}, 1, 2, 3)",
       "'SetNodePositionGlobal' : 1 parameter, node class expected instead of 258.\n"},
      {"SetNodeMatrix({n}, " + m15 + ")", "'SetNodeMatrix' : function does not take 16 arguments,\n"},
      {"SetNodeMatrix(0, " + m15 + ", 1)", "'SetNodeMatrix' : 1 parameter, node class expected instead of 897.\n"},
      {"SetNodeMatrix({n}, " + m15 + ", {})", "'SetNodeMatrix' : invalid argument 17.\n"},
      {"SetNodeOrientationFromEuler({n})", "'SetNodeOrientationFromEuler' : function does not take 1 arguments,\n"},
      {"SetNodeOrientationFromEuler(0, 1, 2, 3)",
       "'SetNodeOrientationFromEuler' : 1 parameter, node class expected instead of 897.\n"},
      {"MoveNodeAlongAxis({n}, 0)", "'MoveNodeAlongAxis' : function does not take 2 arguments,\n"},
      {"MoveNodeAlongAxis(0, 0, 1)", "'MoveNodeAlongAxis' : 1 parameter, node class expected instead of 897.\n"},
      {"MoveNodeAlongAxis({n}, 3, 1)", "'MoveNodeAlongAxis' : invalid argument 2.\n"},
      {"MoveNodeAlongAxis({n}, -1, 1)", "'MoveNodeAlongAxis' : invalid argument 2.\n"},
      {"RotateNodeAroundAxis({n}, 0, 1, 2)", "'RotateNodeAroundAxis' : function does not take 4 arguments,\n"},
      {"RotateNodeAroundAxis(0, 0, 90)", "'RotateNodeAroundAxis' : 1 parameter, node class expected instead of 897.\n"},
      {"RotateNodeAroundAxis({n}, 3, 90)", "'RotateNodeAroundAxis' : invalid argument 2.\n"},
      {"RotateNodeAroundAxis({n}, 'y', 90)", "'RotateNodeAroundAxis' : invalid argument 2.\n"},
      {"MoveTo({n}, 1, 2)", "'MoveTo' : function does not take 3 arguments,\n"},
      {"MoveTo(0, 1, 2, 3)", "'MoveTo' : 1 parameter, node class expected instead of 897.\n"},
      {"RotateTo({n})", "'RotateTo' : function does not take 1 arguments,\n"},
      {"RotateTo(0, 1, 2, 3)", "'RotateTo' : 1 parameter, node class expected instead of 897.\n"},
      {"GetMoveTo()", "'GetMoveTo' : function does not take 0 arguments,\n"},
      {"GetMoveTo(0)", "'GetMoveTo' : 1 parameter, node class expected instead of 897.\n"},
      {"GetRotateTo({n}, 1)", "'GetRotateTo' : function does not take 2 arguments,\n"},
      {"GetRotateTo({mat})", "'GetRotateTo' : 1 parameter, node class expected instead of 258.\n"},
      {"GetNodeOwner({n}, 1)", "'GetNodeOwner' : function does not take 2 arguments,\n"},
      {"GetNodeOwner(0)", "'GetNodeOwner' : 1 parameter, node class expected instead of 897.\n"},
      {"IsNode({an})", "'IsNode' : function does not take 1 arguments,\n"},
      {"IsNode(0, 'node')", "'IsNode' : 1 parameter, node class expected instead of 897.\n"},
      {"IsNode({n}, 'node')", "'IsNode' : 1 parameter, class conflicts with CT_ACTOR.\n"},
      {"IsNode({an}, {})", "'IsNode' : invalid argument 2.\n"},
      {"ReparentingNode({n})", "'ReparentingNode' : function does not take 1 arguments,\n"},
      {"ReparentingNode(0, {c})", "'ReparentingNode' : 1 parameter, node class expected instead of 897.\n"},
      {"ReparentingNode({n}, 0)", "'ReparentingNode' : 2 parameter, node class expected instead of 897.\n"},
      {"ReparentingNode({c}, {n})", "'ReparentingNode' : invalid argument 1.\n"},
      {"ReparentingNode({n}, {n})", "'ReparentingNode' : invalid argument 1.\n"},
      {"GenerateValidNodeName({n})", "'GenerateValidNodeName' : function does not take 1 arguments,\n"},
      {"GenerateValidNodeName(0, 'x')", "'GenerateValidNodeName' : 1 parameter, node class expected instead of 897.\n"},
      {"GenerateValidNodeName({n}, {})", "'GenerateValidNodeName' : invalid argument 2.\n"},
      {"GetNextNode({R})", "'GetNextNode' : function does not take 1 arguments,\n"},
      {"GetNextNode(0, 0)", "'GetNextNode' : 1 parameter, node class expected instead of 897.\n"},
      {"GetNextNode({R}, 12345)", "'GetNextNode' : 2 parameter, node class expected instead of 897.\n"},
  };
  // A start matrix that is not the identity, so a call that reset the local would show up.
  const _mat4 start = WithTranslation(kRz90, 1, 2, 3);
  for (const Case& c : cases) {
    n->local = start;
    child->local = start;
    room.global = actor.global = Identity();
    // Both roots are summed, because the actor's node also takes part in the cases.
    const int refreshed = room.refreshed + actor.refreshed;
    EXPECT_TRUE(RefusedWithLine(Lua, WithIds(c.lua, ids), c.line));
    EXPECT_TRUE(MatrixNear(n->local, start)) << c.lua;
    EXPECT_TRUE(MatrixNear(child->local, start)) << c.lua;
    EXPECT_TRUE(MatrixNear(room.global, Identity())) << c.lua;
    EXPECT_EQ(room.refreshed + actor.refreshed, refreshed) << c.lua;
    EXPECT_EQ(room.moved, 0) << c.lua;
    // The child lists of the room and n show that no misuse added, moved or removed a node.
    EXPECT_EQ(ChildNames(&room), (std::vector<std::string>{"sf_bad#n"})) << c.lua;
    EXPECT_EQ(ChildNames(n), (std::vector<std::string>{"sf_bad#child"})) << c.lua;
  }
}

// Written lines are replayed against a fresh root; they refer to it through id0, which is set to
// the new root's id ahead of the script.
TEST(NodeScriptFunctions, SavedLinesRebuildTheTree) {
  _root_node2 room(CT_ROOM, "sf_save");
  _node2* a = room.AddNode("a");
  a->local = WithTranslation(kRz90, 1, 2.5f, -3);
  // The name contains a quote, a backslash and a newline, so the writer's escaping has to survive
  // being read back by Lua.
  _node2* q = a->AddNode("q\"t\\x\ny");
  q->local = Translation(0.25f, 0, 4);
  q->AddNode("deep")->local = WithTranslation(kRy90, 0, 0, 1);
  room.AddNode("b")->local = Translation(-7, 0.5f, 0);

  TempDir dir;
  {
    // The stream lives in its own block so it is destroyed before the file is read back.
    _stream out(("file://" + dir.Path() + "room.lua").c_str(), IO_WRITE);
    for (const _node2* c = room.children.First(); c; c = room.children.Next(c)) c->WriteSubtreeScript(&out, 1);
  }
  const std::string lines = dir.Read("room.lua");

  _root_node2 rebuilt(CT_ROOM, "sf_load");
  LogCapture log;
  Lua("id0 = " + std::to_string(rebuilt.id) + "\n" + lines);
  EXPECT_TRUE(log.Lines().empty()) << log.All();

  _array<_node2*> expected, actual;
  room.CollectDescendants(expected, false);
  rebuilt.CollectDescendants(actual, false);
  ASSERT_EQ(actual.count, expected.count) << lines;
  for (uint32_t i = 1; i < expected.count; ++i) {
    EXPECT_STREQ(actual[i]->OwnName(), expected[i]->OwnName());
    // Top-level nodes must now hang under the rebuilt root, so their expected parent name is
    // sf_load.
    EXPECT_STREQ(actual[i]->parent->OwnName(), expected[i]->parent == &room ? "sf_load" : expected[i]->parent->OwnName());
    EXPECT_TRUE(MatrixNear(actual[i]->local, expected[i]->local)) << expected[i]->OwnName();
  }
  EXPECT_EQ(FindClassByName("sf_load#q\"t\\x\ny"), actual[2]);
  // The arrays are freed by hand before the test ends.
  expected.Free();
  actual.Free();
}

}  // namespace
