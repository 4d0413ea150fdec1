/*
 * Implements the shape node. Both constructors take a reference on the mesh descriptor, join the
 * root's solid or trigger list according to the trigger flag, and build physics through
 * shape_physics_hooks. The destructor undoes these steps and also drops trigger contacts and
 * reports that refer to the shape. Every hook is tested for null before it is called, so shapes
 * are made without physics objects while no physics world exists. WriteCreationLines writes the
 * Lua lines that recreate a shape and leaves out every value that equals its default. AddShapeNode
 * refuses names already in use and replaces the root's default shape.
 */
#include "scene/shape.h"

#include <strings.h>

#include <cstring>

#include "core/log.h"
#include "core/script.h"
#include "core/stream.h"
#include "core/text_utils.h"
#include "scene/mesh_descriptor.h"

_shape_physics_hooks shape_physics_hooks;

namespace {

// Indexed by _shape_type, so the order must stay sphere, box, capsule, convex, trimesh.
const char* const kShapeTypeNames[] = {"sphere", "box", "capsule", "convex", "trimesh"};

// A name counts as taken whenever FindClassByString resolves it to a valid entry.
bool NameTaken(const _string& name) { return !IsInvalid(FindClassByString(name)); }

void Retain(_descriptor* d) {
  if (d) ++d->reference_count;
}

// The count never goes below zero, and nothing is freed when it reaches zero.
void Release(_descriptor* d) {
  if (d && d->reference_count) --d->reference_count;
}

bool IsActorRoot(const _root_node2* root) { return root && root->type == CT_ACTOR; }

}  // namespace

// For example, ShapeTypeName(2) gives "capsule", while 5 or -1 gives an empty string.
const char* ShapeTypeName(int32_t type) { return type >= 0 && type <= SHAPE_TRIMESH ? kShapeTypeNames[type] : ""; }

_shape2::_shape2(const char* shape_name, _node2* parent_node, _root_node2* root_node, bool is_trigger,
                 _mesh_descriptor* mesh_descriptor, bool create, int32_t type)
    : _node2(CT_SHAPE_NODE, shape_name, parent_node, root_node),
      shape_type(type),
      trigger(is_trigger ? 1 : 0),
      descriptor(mesh_descriptor) {
  Retain(descriptor);
  // trigger must keep its value while the shape is in the list, since LeaveRootList chooses the
  // list by the same flag.
  JoinRootList();
  BuildPhysics(create);
}

_shape2::_shape2(const _shape2& source, const char* shape_name, _root_node2* root_node, _node2* parent_node)
    : _node2(source, shape_name, root_node, parent_node),
      shape_type(source.shape_type),
      trigger(source.trigger),
      descriptor(source.descriptor) {
  std::memcpy(size, source.size, sizeof size);
  std::memcpy(hit_factors, source.hit_factors, sizeof hit_factors);
  std::memcpy(rebound, source.rebound, sizeof rebound);
  Retain(descriptor);
  JoinRootList();
  // Passing false means the copy's physics objects are built but neither attached nor put into the
  // world.
  BuildPhysics(false);
}

_shape2::~_shape2() {
  // The physics objects go first, while the shape is still in its root's list.
  if (shape_physics_hooks.destroy) shape_physics_hooks.destroy(this);
  LeaveRootList();
  // The root must not keep a pointer to a shape that no longer exists.
  if (root && root->default_shape == this) root->default_shape = nullptr;
  // Contacts name the function by this shape's name, which goes away now.
  ForgetTriggerContactsNamed(&name);
  ForgetReports(this);
  Release(descriptor);
  descriptor = nullptr;
}

void _shape2::BuildPhysics(bool create) {
  if (IsActorRoot(root)) {
    // On an actor, both triggers and solids get a collision shape. It is synced only when the hook
    // succeeded and create was asked for.
    if (shape_physics_hooks.create_collision_shape && shape_physics_hooks.create_collision_shape(this) && create)
      SyncPhysics();
    return;
  }
  // A room's trigger reports to no script, so it gets no body at all.
  if (trigger) return;
  // A room's solid shape gets a static body, which enters the world only if create is set and an
  // activate hook exists.
  if (shape_physics_hooks.create_static_body && shape_physics_hooks.create_static_body(this) && create &&
      shape_physics_hooks.activate)
    shape_physics_hooks.activate(this);
}

_node2* _shape2::Clone(_root_node2* new_root, _node2* new_parent) {
  _string copy_name;
  // The copy is named after the new root, or after an empty root name when new_root is null.
  MakeChildName(copy_name, new_root ? new_root->name.text : "", name.text);
  // Returns null without creating anything, just as AddShapeNode does for a taken name.
  if (NameTaken(copy_name)) return nullptr;
  _shape2* copy = new _shape2(*this, copy_name.text, new_root, new_parent);
  copy->FinishClone(this);
  return copy;
}

void _shape2::WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                                 const char* parent_variable) const {
  // The script looks the descriptor up by its name, which is escaped so that it survives inside a
  // Lua string literal.
  if (descriptor) {
    _string descriptor_name;
    EscapeLuaString(descriptor_name, descriptor->name.text);
    StreamPrintf(out, "%smd = SearchClass( \"%s\")\n", indent, descriptor_name.text);
  } else {
    StreamPrintf(out, "%smd = 0\n", indent);
  }
  StreamPrintf(out, trigger ? "%s%s = AddTriggerShape( \"%s\", %s, md)\n" : "%s%s = AddShape( \"%s\", %s, md)\n",
               indent, variable, own_name, parent_variable);
  // These tests match the field initialisers (sphere, size 1, factor 0, rebound 0), so default
  // values produce no lines.
  if (shape_type != SHAPE_SPHERE)
    StreamPrintf(out, "%sSetShapeType( %s, \"%s\")\n", indent, variable, GetTypeName());
  if (size[0] != 1.0f || size[1] != 1.0f || size[2] != 1.0f)
    StreamPrintf(out, "%sSetShapeSize( %s, %g, %g, %g)\n", indent, variable, size[0], size[1], size[2]);
  for (uint32_t k = 0; k < kDamageKinds; ++k)
    if (hit_factors[k] != 0.0f) StreamPrintf(out, "%sSetShapeHitFactor( %s, %u, %g)\n", indent, variable, k, hit_factors[k]);
  // A loaded game keeps its bouncing surfaces.
  for (uint32_t k = 0; k < kDamageKinds; ++k)
    if (rebound[k]) StreamPrintf(out, "%sSetShapeHitRebound( %s, %u, 1)\n", indent, variable, k);
}

bool _shape2::SetType(const char* type_name) {
  if (!type_name) return false;
  for (int32_t t = 0; t <= SHAPE_TRIMESH; ++t) {
    if (strcasecmp(type_name, kShapeTypeNames[t]) != 0) continue;
    // For example, "BOX" matches index 1; if the shape is already a box, the call returns false
    // and nothing is rebuilt.
    if (t == shape_type) return false;
    shape_type = t;
    if (shape_physics_hooks.rebuild) shape_physics_hooks.rebuild(this);
    return true;
  }
  return false;
}

void _shape2::SetSize(float x, float y, float z) {
  const float values[3] = {x, y, z};
  // SetSize(2, -1, 0.5) stores 2 and 0.5 and keeps the old y, because exactly -1 is not above -1.
  for (int i = 0; i < 3; ++i)
    if (values[i] > -1.0f) size[i] = values[i];
  // The physics is rebuilt even when every component was kept.
  if (shape_physics_hooks.rebuild) shape_physics_hooks.rebuild(this);
}

const char* _shape2::GetTypeName() const { return ShapeTypeName(shape_type); }

void _shape2::SetAllHitFactors(float value) {
  for (float& f : hit_factors) f = value;
}

void _shape2::SetHitFactor(uint32_t kind, float value) {
  // Kinds at or beyond kDamageKinds are silently ignored.
  if (kind < kDamageKinds) hit_factors[kind] = value;
}

// rebound holds bytes, so memset writes exactly 0 or 1 into each entry.
void _shape2::SetAllRebounds(bool flag) { std::memset(rebound, flag ? 1 : 0, sizeof rebound); }

void _shape2::SetRebound(uint32_t kind, bool flag) {
  if (kind < kDamageKinds) rebound[kind] = flag ? 1 : 0;
}

void _shape2::SyncPhysics() {
  if (shape_physics_hooks.sync) shape_physics_hooks.sync(this);
}

void _shape2::JoinRootList() {
  if (root) root->shape_lists[trigger ? SHAPE_LIST_TRIGGER : SHAPE_LIST_SOLID].Append(this);
}

void _shape2::LeaveRootList() {
  if (root) root->shape_lists[trigger ? SHAPE_LIST_TRIGGER : SHAPE_LIST_SOLID].Remove(this);
}

_shape2* AddShapeNode(_node2* parent, const char* shape_name, bool trigger, _mesh_descriptor* descriptor, bool create,
                      int32_t type) {
  if (!parent) return nullptr;
  _root_node2* root = parent->root;
  _string full;
  MakeChildName(full, root ? root->name.text : "", shape_name ? shape_name : "");
  if (NameTaken(full)) return nullptr;
  // Only a solid shape replaces the default shape; a trigger leaves it in place.
  if (!trigger && root && root->default_shape) {
    _node2* old = root->default_shape;
    // The root drops the default shape even when it cannot be deleted below.
    root->default_shape = nullptr;
    // The parent may hang below the default shape; it cannot go then.
    if (!parent->IsInSubtreeOf(old)) delete old;
  }
  // When the parent has no root, root is null here, and the name was built with an empty root
  // prefix.
  return new _shape2(full.text, parent, root, trigger, descriptor, create, type);
}

void UpdateRootShapes(_root_node2* root) {
  if (root && shape_physics_hooks.update_root) shape_physics_hooks.update_root(root);
}

void _node2::CollectTriggerShapes(_array<_node2*>& output) {
  // WalkNext bounded by this visits this node and its subtree, and the node itself is checked as
  // well.
  for (_node2* n = this; n; n = WalkNext(n, this)) {
    if (n->type != CT_SHAPE_NODE) continue;
    const _shape2* shape = dynamic_cast<const _shape2*>(n);
    if (shape && shape->trigger) output.Append(n);
  }
}
