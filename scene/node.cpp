#include "scene/node.h"

#include <cmath>
#include <cstring>

#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/skeletal_controller.h"

namespace {

void Identity(_mat4& m) { LoadIdentity4x4(m.m); }

bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

}  // namespace

_node2::_node2(int32_t type_code, const char* node_name, _node2* parent_node, _root_node2* root_node)
    : _class(type_code, node_name), parent(parent_node), root(root_node) {
  if (!root && parent) root = parent->root;
  Identity(local);
  Identity(world);
  Identity(global);
  Identity(bind_offset);
  Identity(skin);
  if (parent) parent->children.Append(this);
  MarkDirty();
}

_node2::_node2(const _node2& source, const char* node_name, _root_node2* root_node, _node2* parent_node)
    : _class(source.type, node_name), parent(parent_node), root(root_node) {
  if (!root && parent) root = parent->root;
  local = source.local;
  Identity(world);
  Identity(global);
  bind_offset = source.bind_offset;
  Identity(skin);
  bone_layer = source.bone_layer;
  bone_number = source.bone_number;
  dirty = 1;
  if (parent) parent->children.Append(this);
}

_node2::~_node2() {
  // No pose or skin lookup may reach a bone that is gone.
  if (bone_layer >= 0 && root && root != this && root->skeletal_controller)
    root->skeletal_controller->ForgetNode(this);
  if (parent) parent->children.Remove(this);
  DeleteChildren();
}

bool _node2::Rename(const char* new_name) {
  if (!new_name) new_name = "";
  if (root != this) {
    _string full;
    MakeChildName(full, root ? root->name.text : "", new_name);
    return _class::Rename(full.text);
  }
  if (!_class::Rename(new_name)) return false;
  // Descendants keep their own part and take the new root name.
  struct Walk {
    static void Children(_node2* node, const char* root_name) {
      for (_node2* c = node->children.First(); c; c = node->children.Next(c)) {
        _string full;
        MakeChildName(full, root_name, c->name.text);
        c->Rename(full.text);
        Children(c, root_name);
      }
    }
  };
  Walk::Children(this, name.text);
  return true;
}

_node2* _node2::Clone(_root_node2* new_root, _node2* new_parent) {
  _string copy_name;
  MakeChildName(copy_name, new_root ? new_root->name.text : "", name.text);
  // A copy under a taken name would take over the other object's registry entry.
  if (NameTaken(copy_name)) return nullptr;
  _node2* copy = new _node2(*this, copy_name.text, new_root, new_parent);
  copy->FinishClone(this);
  return copy;
}

void _node2::FinishClone(const _node2* source) {
  // A bone copied under a root without a controller stays unregistered.
  if (bone_layer >= 0 && root && root != this && root->skeletal_controller)
    root->skeletal_controller->RegisterNode(this);
  for (_node2* c = source->children.First(); c; c = source->children.Next(c))
    if (!source->OwnsChild(c)) c->Clone(root, this);
}

void _node2::WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                                const char* parent_variable) const {
  StreamPrintf(out, "%s%s = AddNode( \"%s\", %s)\n", indent, variable, own_name, parent_variable);
}

_node2* _node2::AddNode(const char* child_name) {
  _string full;
  MakeChildName(full, root ? root->name.text : "", child_name ? child_name : "");
  if (NameTaken(full)) return nullptr;
  return new _node2(CT_NODE, full.text, this, root);
}

namespace {

void SetTransform(_mat4& m, const _vec3* position, const _vec3* angles) {
  if (position) {
    m.m[12] = position->x;
    m.m[13] = position->y;
    m.m[14] = position->z;
  }
  if (angles) {
    _mat4 r;
    EulerToMatrix(angles->x, angles->y, angles->z, r);
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 3; ++row) m.m[c * 4 + row] = r.m[c * 4 + row];
  }
}

}  // namespace

void _node2::SetLocalTransform(const _vec3* position, const _vec3* angles) {
  SetTransform(local, position, angles);
  MarkDirty();
}

void _node2::SetPlacement(const _vec3* position, const _vec3* angles) { SetTransform(global, position, angles); }

void _node2::MarkDirty() {
  dirty = 1;
  if (root) root->dirty = 1;
  for (_node2* c = children.First(); c; c = children.Next(c)) c->MarkDirty();
}

void _node2::UpdateTransforms() {
  // Every node's global is the placement on stack 7 times its world; nothing is pushed, so
  // the depth of the tree does not matter.
  UpdateSubtree(*matrix_stacks[7].current);
}

void _node2::UpdateSubtree(const _mat4& placement) {
  if (dirty && parent) MultiplyMatrix4(parent->world, local, world);
  MultiplyMatrix4(placement, world, global);
  if (bone_layer >= 0) MultiplyMatrix4(global, bind_offset, skin);
  for (_node2* c = children.First(); c; c = children.Next(c)) c->UpdateSubtree(placement);
}

void _node2::AttachChild(_node2* child) {
  children.Append(child);
  child->parent = this;
  // Its world now hangs off another parent.
  child->MarkDirty();
}

void _node2::DetachChild(_node2* child) {
  children.Remove(child);
  child->parent = nullptr;
}

void _node2::DeleteChildren() {
  while (_node2* c = children.First()) delete c;
}

void _node2::DeleteMeshesAndShapes(bool meshes, bool shapes) {
  const bool mesh = meshes && type == CT_MESH_NODE && !(parent && parent->type == CT_VOXEL_MESH_NODE);
  if (mesh || (shapes && type == CT_SHAPE_NODE)) {
    // Its subtree goes with it, so nothing below is visited (or freed) again.
    delete this;
    return;
  }
  for (_node2* c = children.First(); c;) {
    _node2* next = children.Next(c);
    c->DeleteMeshesAndShapes(meshes, shapes);
    c = next;
  }
}

bool _node2::IsInSubtreeOf(const _node2* ancestor) const {
  for (const _node2* n = this; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

void _node2::CollectDescendants(_array<_node2*>& output, bool plain_only) {
  if (!plain_only || type == CT_NODE) output.Append(this);
  for (_node2* c = children.First(); c; c = children.Next(c)) c->CollectDescendants(output, plain_only);
}

void _node2::CollectNodesOfType(_array<_node2*>& output, int32_t node_type) {
  if (type == node_type) output.Append(this);
  for (_node2* c = children.First(); c; c = children.Next(c)) c->CollectNodesOfType(output, node_type);
}

void _node2::FindNodesByName(_array<_node2*>& output, const char* text) {
  if (std::strstr(name.text, text ? text : "")) {
    output.Append(this);
    return;
  }
  for (_node2* c = children.First(); c; c = children.Next(c)) c->FindNodesByName(output, text);
}

void _node2::CollectPositions(_array<_vec3>& points, _array<uint32_t>& ids) const {
  points.Append(_vec3{global.m[12], global.m[13], global.m[14]});
  ids.Append(id);
  for (const _node2* c = children.First(); c; c = children.Next(c)) c->CollectPositions(points, ids);
}

void _node2::CollectParentLines(_array<_vec3>& points) const {
  if (parent) {
    points.Append(_vec3{parent->global.m[12], parent->global.m[13], parent->global.m[14]});
    points.Append(_vec3{global.m[12], global.m[13], global.m[14]});
  }
  for (const _node2* c = children.First(); c; c = children.Next(c)) c->CollectParentLines(points);
}

void _node2::DescribeTree(_string& text, int32_t depth) const {
  if (depth > 0) {
    text.Append("\n");
    for (int32_t i = 0; i < depth; ++i) text.Append("     ");
  }
  text.Append(name);
  for (const _node2* c = children.First(); c; c = children.Next(c)) c->DescribeTree(text, depth + 1);
}

const char* _node2::OwnName() const {
  const char* hash = std::strrchr(name.text, '#');
  return hash ? hash + 1 : name.text;
}

void _node2::WriteSubtreeScript(_stream* out, int32_t depth) const {
  _string indent;
  for (int32_t i = 0; i < depth; ++i) indent.Append("\t");
  _string variable, parent_variable, own;
  variable.Format("id%d", depth);
  parent_variable.Format("id%d", depth - 1);
  EscapeLuaString(own, OwnName());
  const char* in = indent.text;
  StreamPrintf(out, "%s--begin node \"%s\"\n", in, own.text);
  WriteCreationLines(out, in, variable.text, own.text, parent_variable.text);
  const float* m = local.m;
  StreamPrintf(out,
               "%sSetNodeMatrix( %s, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)\n", in,
               variable.text, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
               m[13], m[14], m[15]);
  StreamPrintf(out, "%s--end node \"%s\"\n", in, own.text);
  for (const _node2* c = children.First(); c; c = children.Next(c))
    if (!OwnsChild(c)) c->WriteSubtreeScript(out, depth + 1);
}

void _node2::WriteBoneMatrices(_stream* out, const _root_node2* source) const {
  if (!source) return;
  for (const _node2* c = children.First(); c; c = children.Next(c)) {
    if (c->bone_number == -1) {
      const char* part = c->OwnName();
      _string source_name(source->name);
      source_name.Append("#");
      source_name.Append(part);
      const _node2* counterpart = AsNode(FindClassByString(source_name));
      if (counterpart && counterpart->root == source) {
        bool differs = false;
        for (int i = 0; i < 16; ++i)
          if (std::fabs(c->local.m[i] - counterpart->local.m[i]) > 0.001f) differs = true;
        if (differs) {
          _string escaped;
          EscapeLuaString(escaped, part);
          const float* m = c->local.m;
          StreamPrintf(out, "n = SearchActorNode( id0, \"%s\")\n", escaped.text);
          StreamPrintf(out,
                       "SetNodeMatrix( n, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)\n",
                       m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
                       m[14], m[15]);
        }
      }
    }
    c->WriteBoneMatrices(out, source);
  }
}

_root_node2::_root_node2(int32_t type_code, const char* root_name) : _node2(type_code, root_name, nullptr, nullptr) {
  root = this;
  dirty = 1;
}

_root_node2::_root_node2(const _root_node2& source, const char* root_name)
    : _node2(source, root_name, nullptr, nullptr) {
  root = this;
  if (source.skeletal_controller) {
    skeletal_controller = source.skeletal_controller->Clone();
    skeletal_controller->owner = this;
  }
}

_root_node2::~_root_node2() {
  // The controller goes first, so the bones below need not leave it one by one.
  delete skeletal_controller;
  skeletal_controller = nullptr;
  // Children leave the per-kind lists while those still exist.
  DeleteChildren();
}

_node2* _root_node2::Clone(_root_node2*, _node2*) { return nullptr; }

uint64_t node_name_probes = 0;

void _root_node2::GenerateValidNodeName(_string& output, const char* suffix) const {
  int32_t next = 0;
  GenerateValidNodeName(output, suffix, next);
}

void _root_node2::GenerateValidNodeName(_string& output, const char* suffix, int32_t& next) const {
  for (int32_t& i = next;; ++i) {
    MakeIndexedName(output, name.text, i);
    output.Append(suffix ? suffix : "");
    ++node_name_probes;
    if (!NameTaken(output)) return;
  }
}

void RefreshNodeOwner(_root_node2* root) {
  if (root) root->RefreshOwner();
}

void ApplyNodeMove(_node2* node) {
  if (!node) return;
  if ((node->type == CT_ACTOR || node->type == CT_ROOM) && node->root == node) {
    node->global = node->local;
    node->root->PlacementMoved();
    return;
  }
  RefreshNodeOwner(node->root);
}
