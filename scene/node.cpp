#include "scene/node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/matrix_stacks.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/skeletal_controller.h"

namespace {

void Identity(_mat4& m) { LoadIdentity4x4(m.m); }

bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

// Nodes whose parent was deleted while an outer deletion runs: that deletion frees them one by
// one, so a chain of any length is freed without one destructor call inside the other.
// Never destroyed: objects that go at exit (the room graph) still delete trees.
std::vector<_node2*>& Orphans() {
  static thread_local std::vector<_node2*>* const list = new std::vector<_node2*>();
  return *list;
}
thread_local bool deleting_subtree = false;

// The source node whose copy is being made inside a clone walk: its FinishClone leaves the
// children to that walk.
thread_local const _node2* clone_walk_source = nullptr;

}  // namespace

_node2* _node2::WalkNext(const _node2* node, const _node2* top, bool enter, int32_t* depth) {
  if (enter) {
    if (_node2* c = node->children.First()) {
      if (depth) ++*depth;
      return c;
    }
  }
  for (const _node2* n = node; n != top && n->parent; n = n->parent) {
    if (_node2* sibling = n->parent->children.Next(n)) return sibling;
    if (depth) --*depth;
  }
  return nullptr;
}

_node2* _node2::WalkNextKept(const _node2* node, const _node2* top, bool enter, int32_t* depth) {
  _node2* next = WalkNext(node, top, enter, depth);
  while (next && next->parent && next->parent->OwnsChild(next)) next = WalkNext(next, top, false, depth);
  return next;
}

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
  ++root_renames;
  // Descendants keep their own part and take the new root name.
  for (_node2* c = WalkNext(this, this); c; c = WalkNext(c, this)) {
    _string full;
    MakeChildName(full, name.text, c->name.text);
    c->Rename(full.text);
  }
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
  if (clone_walk_source == source) return;
  // The subtree is copied in one walk, a copy made under the copy of its source's parent; a
  // child whose copy was refused takes its subtree out of the copy.
  const _node2* const saved = clone_walk_source;
  const _node2* from = source;
  _node2* to = this;
  _node2* c = from->children.First();
  for (;;) {
    while (c && from->OwnsChild(c)) c = from->children.Next(c);
    if (c) {
      clone_walk_source = c;
      _node2* copy = c->Clone(root, to);
      clone_walk_source = saved;
      if (copy && c->children.First()) {
        from = c;
        to = copy;
        c = from->children.First();
      } else {
        c = from->children.Next(c);
      }
      continue;
    }
    if (from == source || !to->parent) break;
    c = from->parent->children.Next(from);
    from = from->parent;
    to = to->parent;
  }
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
  for (_node2* n = this; n; n = WalkNext(n, this)) {
    n->dirty = 1;
    if (n->root) n->root->dirty = 1;
  }
}

void _node2::UpdateTransforms() {
  // Every node's global is the placement on stack 7 times its world; nothing is pushed, so
  // the depth of the tree does not matter. Parents come before their children in the walk.
  const _mat4 placement = *matrix_stacks[7].current;
  for (_node2* n = this; n; n = WalkNext(n, this)) {
    if (n->dirty && n->parent) MultiplyMatrix4(n->parent->world, n->local, n->world);
    MultiplyMatrix4(placement, n->world, n->global);
    if (n->bone_layer >= 0) MultiplyMatrix4(n->global, n->bind_offset, n->skin);
  }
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
  if (!children.First()) return;
  // Each child's destructor runs while its own children still hang below it (a voxel mesh saves
  // its chunks); their turn comes after it, in the order a recursion would take.
  std::vector<_node2*>& orphans = Orphans();
  const size_t base = orphans.size();
  while (_node2* c = children.First()) {
    children.Remove(c);
    c->parent = nullptr;
    orphans.push_back(c);
  }
  std::reverse(orphans.begin() + static_cast<std::ptrdiff_t>(base), orphans.end());
  // Inside an outer deletion the children are its to free; a root frees its own at once, while
  // its per-kind lists exist.
  if (deleting_subtree && root != this) return;
  const bool outer = !deleting_subtree;
  deleting_subtree = true;
  while (orphans.size() > base) {
    _node2* n = orphans.back();
    orphans.pop_back();
    delete n;
  }
  if (outer) deleting_subtree = false;
}

void _node2::DeleteMeshesAndShapes(bool meshes, bool shapes) {
  for (_node2* n = this; n;) {
    const bool mesh = meshes && n->type == CT_MESH_NODE && !(n->parent && n->parent->type == CT_VOXEL_MESH_NODE);
    if (!mesh && !(shapes && n->type == CT_SHAPE_NODE)) {
      n = WalkNext(n, this);
      continue;
    }
    // Its subtree goes with it, so nothing below is visited (or freed) again.
    _node2* next = n == this ? nullptr : WalkNext(n, this, false);
    delete n;
    n = next;
  }
}

bool _node2::IsInSubtreeOf(const _node2* ancestor) const {
  for (const _node2* n = this; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

void _node2::CollectDescendants(_array<_node2*>& output, bool plain_only) {
  for (_node2* n = this; n; n = WalkNext(n, this))
    if (!plain_only || n->type == CT_NODE) output.Append(n);
}

void _node2::CollectNodesOfType(_array<_node2*>& output, int32_t node_type) {
  for (_node2* n = this; n; n = WalkNext(n, this))
    if (n->type == node_type) output.Append(n);
}

void _node2::FindNodesByName(_array<_node2*>& output, const char* text) {
  for (_node2* n = this; n;) {
    const bool found = std::strstr(n->name.text, text ? text : "") != nullptr;
    if (found) output.Append(n);
    n = WalkNext(n, this, !found);
  }
}

void _node2::CollectPositions(_array<_vec3>& points, _array<uint32_t>& ids) const {
  for (const _node2* n = this; n; n = WalkNext(n, this)) {
    points.Append(_vec3{n->global.m[12], n->global.m[13], n->global.m[14]});
    ids.Append(n->id);
  }
}

void _node2::CollectParentLines(_array<_vec3>& points) const {
  for (const _node2* n = this; n; n = WalkNext(n, this)) {
    if (!n->parent) continue;
    points.Append(_vec3{n->parent->global.m[12], n->parent->global.m[13], n->parent->global.m[14]});
    points.Append(_vec3{n->global.m[12], n->global.m[13], n->global.m[14]});
  }
}

void _node2::DescribeTree(_string& text, int32_t depth) const {
  // Gathered in a buffer that grows by doubling, then appended once.
  std::string lines;
  for (const _node2* n = this; n; n = WalkNext(n, this, true, &depth)) {
    if (depth > 0) {
      lines += '\n';
      lines.append(size_t(5) * size_t(std::min(depth, kMaxTreeIndent)), ' ');
    }
    lines.append(n->name.text, size_t(n->name.length));
  }
  text.Append(lines.c_str(), lines.size());
}

const char* _node2::OwnName() const {
  const char* hash = std::strrchr(name.text, '#');
  return hash ? hash + 1 : name.text;
}

void _node2::WriteSubtreeScript(_stream* out, int32_t depth) const {
  _string indent, variable, parent_variable, own;
  for (const _node2* n = this; n; n = WalkNextKept(n, this, true, &depth)) {
    indent.Assign("");
    for (int32_t i = 0; i < std::min(depth, kMaxTreeIndent); ++i) indent.Append("\t");
    variable.Format("id%d", depth);
    parent_variable.Format("id%d", depth - 1);
    EscapeLuaString(own, n->OwnName());
    const char* in = indent.text;
    StreamPrintf(out, "%s--begin node \"%s\"\n", in, own.text);
    n->WriteCreationLines(out, in, variable.text, own.text, parent_variable.text);
    const float* m = n->local.m;
    StreamPrintf(out,
                 "%sSetNodeMatrix( %s, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)\n", in,
                 variable.text, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
                 m[13], m[14], m[15]);
    StreamPrintf(out, "%s--end node \"%s\"\n", in, own.text);
  }
}

void _node2::WriteBoneMatrices(_stream* out, const _root_node2* source) const {
  if (!source) return;
  for (const _node2* c = WalkNext(this, this); c; c = WalkNext(c, this)) {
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
uint64_t root_renames = 0;

// Without a number kept by the caller, the registry keeps where the last name of this kind
// stood: a script naming many nodes one call at a time does not try every taken number again.
void _root_node2::GenerateValidNodeName(_string& output, const char* suffix) const {
  FirstFreeIndexedName(output, name.text, suffix, 0, &node_name_probes);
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

void RefreshNodeOwnerLater(_root_node2* root) {
  if (root) root->RefreshOwnerLater();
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
