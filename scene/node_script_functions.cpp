// Script functions that build and edit the scene tree. Every edit of a placement or of the
// tree ends with RefreshNodeOwner, so that actors re-activate and rooms recompute bounds; the
// functions that read nothing a refresh brings up to date leave a room's for later, so a loop
// of them recomputes it once (they are registered as leaving deferred work).
#include "scene/node_script_functions.h"

#include <cstring>

#include "core/matrix_stacks.h"
#include "core/rotations.h"
#include "core/script_api.h"
#include "scene/mesh_descriptor.h"
#include "scene/node.h"
#include "scene/shape.h"

namespace {

// Any scene-tree node, or null after the "node class expected" line.
_node2* NodeArgument(const ScriptArgs& a, int position) {
  // A null result from a.Node means there is no object to check. An object that is not a node is
  // reported with its type code.
  _class* object = a.Node(position);
  if (!object) return nullptr;
  _node2* node = AsNode(object);
  if (!node) ReportScriptMisuse(MISUSE_NODE_EXPECTED, a.Name(), position, static_cast<int>(object->type));
  return node;
}

bool VectorArgument(const ScriptArgs& a, int first, _vec3& out) {
  // Stops at the first float that fails, so out may be partly written; callers then return without
  // using it.
  return a.Float(first, out.x) && a.Float(first + 1, out.y) && a.Float(first + 2, out.z);
}

// Actors and rooms are placed by their placement, other nodes by their local matrix.
const _mat4& MoveMatrix(const _node2* node) {
  // Matches ApplyNodeMove: the getters read the same matrix that MoveTo and RotateTo end up
  // changing.
  return node->type == CT_ACTOR || node->type == CT_ROOM ? node->global : node->local;
}

int PushScratchVector(lua_State* L, const _vec3& v) {
  const float values[3] = {v.x, v.y, v.z};
  // The script gets the address of the shared scratch_buffer, so the next call that fills it
  // replaces these three floats.
  std::memcpy(scratch_buffer, values, sizeof values);
  return PushAddress(L, scratch_buffer);
}

}  // namespace

namespace script {

int AddNode(lua_State* L) {
  ScriptArgs a(L, "AddNode");
  if (!a.Exactly(2)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  _node2* parent = NodeArgument(a, 2);
  if (!parent) return 0;
  _node2* node = parent->AddNode(name);
  // The refresh runs even when the name was taken and id 0 is returned.
  RefreshNodeOwnerLater(parent->root);
  return PushId(L, node ? node->id : 0u);
}

namespace {

int AddShapeOfKind(lua_State* L, const char* function, bool trigger) {
  ScriptArgs a(L, function);
  if (!a.Exactly(3)) return 0;
  const char* name;
  if (!a.Text(1, name)) return 0;
  _node2* parent = NodeArgument(a, 2);
  if (!parent) return 0;
  _mesh_descriptor* descriptor = nullptr;
  // Id 0 means a shape with no mesh descriptor; any other id must name a CT_MESH_DESCRIPTOR.
  if (a.Id(3) != 0) {
    descriptor = a.As<_mesh_descriptor>(3, CT_MESH_DESCRIPTOR, "CT_MESH_DESCRIPTOR");
    if (!descriptor) return 0;
  }
  _shape2* shape = AddShapeNode(parent, name, trigger, descriptor, true);
  RefreshNodeOwnerLater(parent->root);
  return PushId(L, shape ? shape->id : 0u);
}

}  // namespace

int AddShape(lua_State* L) { return AddShapeOfKind(L, "AddShape", false); }

int AddTriggerShape(lua_State* L) { return AddShapeOfKind(L, "AddTriggerShape", true); }

int DeleteNode(lua_State* L) {
  ScriptArgs a(L, "DeleteNode");
  if (!a.Exactly(1)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  // Roots belong to their owners (actors, rooms), which delete them.
  if (node->root == node || !node->root) {
    a.InvalidArgument(1);
    return 0;
  }
  // The root is read before the delete, which frees the node and its whole subtree.
  _root_node2* root = node->root;
  delete node;
  RefreshNodeOwnerLater(root);
  return 0;
}

int SetNodePosition(lua_State* L) {
  ScriptArgs a(L, "SetNodePosition");
  if (!a.Exactly(4)) return 0;
  _node2* node = NodeArgument(a, 1);
  _vec3 p;
  if (!node || !VectorArgument(a, 2, p)) return 0;
  node->SetLocalTransform(&p, nullptr);
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int SetNodePositionGlobal(lua_State* L) {
  ScriptArgs a(L, "SetNodePositionGlobal");
  if (!a.Exactly(4)) return 0;
  _node2* node = NodeArgument(a, 1);
  _vec3 p;
  if (!node || !VectorArgument(a, 2, p)) return 0;
  // The global point is mapped into the parent's frame, which is the frame local is in. This reads
  // parent->global, so the refresh below runs now, not later.
  if (node->parent) {
    _mat4 inverse;
    // A collapsed parent has no point that maps back; leave the node where it is.
    if (!InvertMatrix4(node->parent->global, inverse)) {
      a.InvalidArgument(1);
      return 0;
    }
    TransformPointInPlace(inverse, p);
  }
  node->SetLocalTransform(&p, nullptr);
  RefreshNodeOwner(node->root);
  return 0;
}

int SetNodeMatrix(lua_State* L) {
  ScriptArgs a(L, "SetNodeMatrix");
  // The node plus 16 floats in the order of local.m, with the translation in elements 12 to 14.
  if (!a.Exactly(17)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  _mat4 m;
  for (int i = 0; i < 16; ++i)
    if (!a.Float(2 + i, m.m[i])) return 0;
  node->local = m;
  node->MarkDirty();
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int SetNodeOrientationFromEuler(lua_State* L) {
  ScriptArgs a(L, "SetNodeOrientationFromEuler");
  if (!a.Exactly(4)) return 0;
  _node2* node = NodeArgument(a, 1);
  _vec3 angles;
  if (!node || !VectorArgument(a, 2, angles)) return 0;
  node->SetLocalTransform(nullptr, &angles);
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int MoveNodeAlongAxis(lua_State* L) {
  ScriptArgs a(L, "MoveNodeAlongAxis");
  if (!a.Exactly(3)) return 0;
  _node2* node = NodeArgument(a, 1);
  int32_t axis;
  float distance;
  if (!node || !a.Index(2, 0, 2, axis) || !a.Float(3, distance)) return 0;
  // Column axis of local is the node's own axis. For example, axis 1 with column (0,1,0) and
  // distance 2 adds 2 to the y position.
  const float* column = &node->local.m[axis * 4];
  _vec3 p = {node->local.m[12] + distance * column[0], node->local.m[13] + distance * column[1],
             node->local.m[14] + distance * column[2]};
  node->SetLocalTransform(&p, nullptr);
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int RotateNodeAroundAxis(lua_State* L) {
  ScriptArgs a(L, "RotateNodeAroundAxis");
  if (!a.Exactly(3)) return 0;
  _node2* node = NodeArgument(a, 1);
  int32_t axis;
  float degrees;
  if (!node || !a.Index(2, 0, 2, axis) || !a.Float(3, degrees)) return 0;
  _mat4 rotation;
  EulerToMatrix(axis == 0 ? degrees : 0.0f, axis == 1 ? degrees : 0.0f, axis == 2 ? degrees : 0.0f, rotation);
  // Multiplying on the right turns the node about its own axis, and local's translation column
  // stays the same.
  MultiplyMatrix4(node->local, rotation, node->local);
  node->MarkDirty();
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int MoveTo(lua_State* L) {
  ScriptArgs a(L, "MoveTo");
  if (!a.Exactly(4)) return 0;
  _node2* node = NodeArgument(a, 1);
  _vec3 p;
  if (!node || !VectorArgument(a, 2, p)) return 0;
  node->SetLocalTransform(&p, nullptr);
  // An actor or room root copies local into its placement. Any other node has its root refreshed
  // now, not deferred.
  ApplyNodeMove(node);
  return 0;
}

int RotateTo(lua_State* L) {
  ScriptArgs a(L, "RotateTo");
  if (!a.Exactly(4)) return 0;
  _node2* node = NodeArgument(a, 1);
  _vec3 angles;
  if (!node || !VectorArgument(a, 2, angles)) return 0;
  node->SetLocalTransform(nullptr, &angles);
  ApplyNodeMove(node);
  return 0;
}

int GetMoveTo(lua_State* L) {
  ScriptArgs a(L, "GetMoveTo");
  if (!a.Exactly(1)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  const _mat4& m = MoveMatrix(node);
  return PushScratchVector(L, _vec3{m.m[12], m.m[13], m.m[14]});
}

int GetRotateTo(lua_State* L) {
  ScriptArgs a(L, "GetRotateTo");
  if (!a.Exactly(1)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  _vec3 angles;
  // Reads the same matrix GetMoveTo does, so the angles belong with that position.
  MatrixToEulerDegrees(angles, MoveMatrix(node));
  return PushScratchVector(L, angles);
}

int GetNodeOwner(lua_State* L) {
  ScriptArgs a(L, "GetNodeOwner");
  if (!a.Exactly(1)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  return PushId(L, node->root ? node->root->id : 0u);
}

int IsNode(lua_State* L) {
  ScriptArgs a(L, "IsNode");
  if (!a.Exactly(2)) return 0;
  _node2* node = NodeArgument(a, 1);
  if (!node) return 0;
  // Only nodes under an actor are accepted; any other root is a class conflict.
  if (!node->root || node->root->type != CT_ACTOR) {
    a.ClassConflict(1, "CT_ACTOR");
    return 0;
  }
  const char* kind;
  if (!a.Text(2, kind)) return 0;
  bool is = false;
  // An unknown kind is not an error; it pushes 0. "animated" means a plain node that has a bone
  // number.
  if (std::strcmp(kind, "node") == 0) {
    is = node->type == CT_NODE;
  } else if (std::strcmp(kind, "animated") == 0) {
    is = node->type == CT_NODE && node->bone_number >= 0;
  } else if (std::strcmp(kind, "mesh") == 0) {
    is = node->type == CT_MESH_NODE;
  } else if (std::strcmp(kind, "shape") == 0) {
    is = node->type == CT_SHAPE_NODE;
  } else if (std::strcmp(kind, "light") == 0) {
    is = node->type == CT_LIGHT_NODE;
  }
  return PushInteger(L, is ? 1 : 0);
}

int ReparentingNode(lua_State* L) {
  ScriptArgs a(L, "ReparentingNode");
  if (!a.Exactly(2)) return 0;
  _node2* new_parent = NodeArgument(a, 1);
  if (!new_parent) return 0;
  _node2* node = NodeArgument(a, 2);
  if (!node) return 0;
  // A move to another root, or of a root itself, returns with no report.
  if (new_parent->root != node->root || !node->parent) return 0;
  // Under itself or its own descendant the subtree would hang from nothing.
  if (new_parent->IsInSubtreeOf(node)) {
    a.InvalidArgument(1);
    return 0;
  }
  // It must be detached before it is attached, so it is never in two child lists. AttachChild
  // marks the moved subtree dirty.
  node->parent->DetachChild(node);
  new_parent->AttachChild(node);
  RefreshNodeOwnerLater(node->root);
  return 0;
}

int GenerateValidNodeName(lua_State* L) {
  ScriptArgs a(L, "GenerateValidNodeName");
  if (!a.Exactly(2)) return 0;
  _node2* node = NodeArgument(a, 1);
  const char* suffix;
  if (!node || !a.Text(2, suffix)) return 0;
  if (!node->root) return 0;
  _string name;
  // This overload does not take a counter, so the search for a free number continues from where
  // the last one stopped.
  node->root->GenerateValidNodeName(name, suffix);
  return PushText(L, name.text);
}

int GetNextNode(lua_State* L) {
  ScriptArgs a(L, "GetNextNode");
  if (!a.Exactly(2)) return 0;
  _node2* parent = NodeArgument(a, 1);
  if (!parent) return 0;
  // Id 0 asks for the first child. Passing each returned id back walks the children until 0 comes
  // back.
  if (a.Id(2) == 0) {
    _node2* first = parent->children.First();
    return PushId(L, first ? first->id : 0u);
  }
  _node2* previous = NodeArgument(a, 2);
  if (!previous) return 0;
  // The next sibling is taken from previous's own parent, not from the parent argument.
  _node2* next = previous->parent ? previous->parent->children.Next(previous) : nullptr;
  return PushId(L, next ? next->id : 0u);
}

}  // namespace script
