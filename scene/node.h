// The scene tree: every placed thing hangs under a root (actor, room) as a tree of _node2.
// Each node keeps its placement as three matrices: local (relative to the parent), world
// (relative to the root) and global (in the scene).
#pragma once

#include <cstdint>

#include "core/class_registry.h"
#include "core/engine_strings.h"
#include "core/intrusive_list.h"
#include "core/maths.h"

class _root_node2;
class _skeletal_controller;
class _stream;

// Tree texts (save lines, descriptions) indent a node by its depth up to this many steps: past
// it every line would carry its whole depth, and a chain's text would grow with its square.
constexpr int32_t kMaxTreeIndent = 32;

class _node2 : public _class {
public:
  _link child_link;  // in the parent's child list
  _link root_link;   // in one per-kind list of the root (meshes, shapes, lights)
  _mat4 local;
  _mat4 world;   // parent world x local; a root keeps identity
  _mat4 global;  // root placement x world; on a root this is the placement itself
  _mat4 bind_offset;
  _mat4 skin;    // global x bind offset, kept for bone nodes only
  int32_t bone_layer = -1;
  int32_t bone_number = -1;
  uint8_t dirty = 0;
  _node2* parent = nullptr;
  _intrusive_list<_node2, &_node2::child_link> children;
  _root_node2* root = nullptr;

  // Registers the name as given (callers build it with MakeChildName) and appends the node
  // to the parent's child list. root null means the parent's root.
  _node2(int32_t type, const char* name, _node2* parent, _root_node2* root);
  // Copies type, local matrix, bind offset and bone slot; children are not copied here.
  _node2(const _node2& source, const char* name, _root_node2* root, _node2* parent);
  // Unlinks from the parent and deletes the whole subtree below.
  ~_node2() override;

  bool Rename(const char* new_name) override;
  // Copies this node and its subtree under new_parent of new_root. Null when the copy's
  // name is taken (nothing is created then). Node kinds return their own class.
  virtual _node2* Clone(_root_node2* new_root, _node2* new_parent);
  // The creation lines of the save script for this kind of node (plain nodes: AddNode).
  virtual void WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                                  const char* parent_variable) const;
  // A child that the node makes and restores itself: save scripts and clones leave it out.
  virtual bool OwnsChild(const _node2*) const { return false; }

  // Creates a plain node under this one; null (nothing created) when the full name is taken.
  _node2* AddNode(const char* name);

  void SetLocalTransform(const _vec3* position, const _vec3* angles);
  // Sets the placement of a root (its global matrix); the owner refreshes.
  void SetPlacement(const _vec3* position, const _vec3* angles);
  void MarkDirty();
  // The caller loads matrix stack 7 with the root's placement and calls this on the root.
  void UpdateTransforms();
  // Registers a bone copy with its root's skeletal controller, then clones the source's
  // children under this copy (the tail of every Clone).
  void FinishClone(const _node2* source);

  void AttachChild(_node2* child);
  void DetachChild(_node2* child);
  void DeleteChildren();
  // Deletes the mesh nodes (not those of voxel meshes) and/or the shape nodes of the subtree,
  // this node included; each subtree is freed once.
  void DeleteMeshesAndShapes(bool meshes, bool shapes);
  bool IsInSubtreeOf(const _node2* ancestor) const;

  // The node after node in a depth-first walk of top's subtree (a node before its children,
  // children in list order), null after the last; enter false skips node's own subtree. depth,
  // when given, follows the steps down and up. The tree's own links are the walk's stack: no
  // depth of tree reaches the call stack.
  static _node2* WalkNext(const _node2* node, const _node2* top, bool enter = true, int32_t* depth = nullptr);
  // The same, leaving out the children a node owns (OwnsChild) with their subtrees.
  static _node2* WalkNextKept(const _node2* node, const _node2* top, bool enter = true, int32_t* depth = nullptr);

  // Depth first, a node before its children, children in list order.
  void CollectDescendants(_array<_node2*>& output, bool plain_only);
  void CollectNodesOfType(_array<_node2*>& output, int32_t node_type);
  void FindNodesByName(_array<_node2*>& output, const char* text);
  // Shape nodes whose trigger flag is set.
  void CollectTriggerShapes(_array<_node2*>& output);
  void CollectPositions(_array<_vec3>& points, _array<uint32_t>& ids) const;
  void CollectParentLines(_array<_vec3>& points) const;
  void DescribeTree(_string& text, int32_t depth) const;

  // Save lines of the node and its subtree.
  void WriteSubtreeScript(_stream* out, int32_t depth) const;
  // For an actor cloned from source: the lines that set the nodes whose local matrices
  // differ from the source's.
  void WriteBoneMatrices(_stream* out, const _root_node2* source) const;

  // The name after its last '#' (the whole name when it has none).
  const char* OwnName() const;
};

using _node_list = _intrusive_list<_node2, &_node2::root_link>;

class _root_node2 : public _node2 {
public:
  // Per-kind lists for the renderer and the physics glue; node kinds join them.
  _node_list shape_lists[2];  // solid, trigger
  _node_list mesh_lists[3];   // plain, mirror, soft body
  _node_list light_list;
  // Owned; drives the bone nodes of the tree (null for roots without a skeleton).
  _skeletal_controller* skeletal_controller = nullptr;
  // The "null_shape" an actor makes for itself; the first real solid shape replaces it.
  _node2* default_shape = nullptr;

  _root_node2(int32_t type, const char* name);
  // Clones the source's skeletal controller; the owner class clones the children
  // (FinishClone), whose bones register with the copy.
  _root_node2(const _root_node2& source, const char* name);
  ~_root_node2() override;

  // A root is copied by its owner only.
  _node2* Clone(_root_node2* new_root, _node2* new_parent) override;

  // What an owner does after a script edited its tree: an actor re-activates, a room
  // recomputes its bounds; other roots nothing.
  virtual void RefreshOwner() {}
  // The same for a script function marked to leave deferred work: an owner whose refresh
  // costs the whole tree may do it once, when the deferred script work is finished.
  virtual void RefreshOwnerLater() { RefreshOwner(); }
  // After the placement was taken from the root's own local matrix (MoveTo, RotateTo).
  virtual void PlacementMoved() { RefreshOwner(); }

  // The first free "<root>#<i><suffix>".
  void GenerateValidNodeName(_string& output, const char* suffix) const;
  // The same from i = next on; next is left at the i given. A caller that names many nodes in a
  // row passes the same next each time, so every number is tried once.
  void GenerateValidNodeName(_string& output, const char* suffix, int32_t& next) const;
};

// Names GenerateValidNodeName has tried, for tests that count the work.
extern uint64_t node_name_probes;
// Rises with every tree root that takes a new name: what keeps objects by their names sees it.
extern uint64_t root_renames;

// Ends every script edit of a tree.
void RefreshNodeOwner(_root_node2* root);
// Ends a script edit by a function that leaves deferred work (RefreshOwnerLater).
void RefreshNodeOwnerLater(_root_node2* root);
// After a script moved a node through its local matrix: an actor or a room copies it into
// its placement; other nodes refresh their root.
void ApplyNodeMove(_node2* node);

// The node behind a registry entry, or null when it is none.
inline _node2* AsNode(_class* object) {
  return object && IsNodeType(object->type) ? dynamic_cast<_node2*>(object) : nullptr;
}
