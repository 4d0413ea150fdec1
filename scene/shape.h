// Collision and trigger shapes: a scene-tree node that gives its root a collision volume.
// A solid shape collides (part of an actor's compound body, or a static body of a room); a
// trigger shape only reports contacts to its root's script. Per damage kind a shape carries a
// hit factor and a rebound flag. The physics objects are made by the physics glue (world/),
// which this node reaches through shape_physics_hooks.
#pragma once

#include <cstdint>

#include "scene/node.h"

class _mesh_descriptor;
class btCollisionShape;
class btGhostObject;
class btRigidBody;

enum _shape_type : int32_t {
  SHAPE_SPHERE = 0,
  SHAPE_BOX = 1,
  SHAPE_CAPSULE = 2,
  SHAPE_CONVEX = 3,
  SHAPE_TRIMESH = 4,
};

constexpr uint32_t kDamageKinds = 128;

// Indices of _root_node2::shape_lists.
enum _shape_list_kind : int32_t {
  SHAPE_LIST_SOLID = 0,
  SHAPE_LIST_TRIGGER = 1,
};

class _shape2 : public _node2 {
public:
  _link trigger_link;  // in the physics glue's trigger_shapes while the ghost is in the world
  _link active_link;   // in the physics glue's active_room_shapes while the static body is
  uint8_t active = 0;  // the static body is in the world
  int32_t shape_type = SHAPE_SPHERE;
  float size[3] = {1.0f, 1.0f, 1.0f};
  uint8_t trigger = 0;
  float hit_factors[kDamageKinds] = {};
  uint8_t rebound[kDamageKinds] = {};
  // Physics glue's objects and bookkeeping.
  btCollisionShape* collision_shape = nullptr;
  btGhostObject* ghost = nullptr;  // trigger shapes of actors
  btRigidBody* body = nullptr;     // static body of a room shape
  uint32_t refresh_stamp = 0;      // frame of the latest refresh near an active actor
  uint32_t query_stamp = 0;
  uint8_t ghost_in_world = 0;
  _mesh_descriptor* descriptor = nullptr;  // reference held; convex and trimesh geometry

  // A shape named as given under parent (root null: the parent's root); joins the root's
  // solid or trigger list. create: an actor's shape is attached to its body, a room's static
  // body goes into the world.
  _shape2(const char* name, _node2* parent, _root_node2* root, bool trigger, _mesh_descriptor* descriptor,
          bool create, int32_t type = SHAPE_SPHERE);
  // The copy of Clone: type, trigger flag, descriptor, size, hit factors and rebound flags;
  // the physics objects are built but neither attached nor put into the world.
  _shape2(const _shape2& source, const char* name, _root_node2* root, _node2* parent);
  ~_shape2() override;

  _node2* Clone(_root_node2* new_root, _node2* new_parent) override;
  void WriteCreationLines(_stream* out, const char* indent, const char* variable, const char* own_name,
                          const char* parent_variable) const override;

  // Case-insensitive type name; an unknown name or the current type changes nothing.
  // Returns whether the type changed (and the physics was rebuilt).
  bool SetType(const char* type_name);
  // Components above -1 are stored, the others kept; then the physics is rebuilt.
  void SetSize(float x, float y, float z);
  const char* GetTypeName() const;
  void SetAllHitFactors(float value);
  void SetHitFactor(uint32_t kind, float value);
  void SetAllRebounds(bool flag);
  void SetRebound(uint32_t kind, bool flag);
  // Attaches an actor's shape: a solid one to the actor's compound body, a trigger's ghost to
  // the world while the actor is active.
  void SyncPhysics();

private:
  void JoinRootList();
  void LeaveRootList();
  void BuildPhysics(bool create);
};

// Type name of a type number; "" for numbers outside 0-4.
const char* ShapeTypeName(int32_t type);

// What the physics glue does for shapes; all stay null until the physics world exists, and
// shapes are then made without physics objects.
struct _shape_physics_hooks {
  // Collision shape (and ghost of a trigger) of an actor's shape.
  bool (*create_collision_shape)(_shape2* shape) = nullptr;
  // Static body of a room's shape (not yet in the world).
  bool (*create_static_body)(_shape2* shape) = nullptr;
  // Puts a room shape's static body into the world.
  void (*activate)(_shape2* shape) = nullptr;
  void (*sync)(_shape2* shape) = nullptr;
  void (*rebuild)(_shape2* shape) = nullptr;
  void (*destroy)(_shape2* shape) = nullptr;
  // After a root's transform update: every solid shape's collision object follows its node.
  void (*update_root)(_root_node2* root) = nullptr;
};
extern _shape_physics_hooks shape_physics_hooks;

// _root_node2::AddShape: a shape named MakeChildName(root name, name) under parent; null
// (nothing created) when the name is taken. A solid shape first deletes the root's default
// shape.
_shape2* AddShapeNode(_node2* parent, const char* name, bool trigger, _mesh_descriptor* descriptor, bool create,
                      int32_t type = SHAPE_SPHERE);

// The shape part of _root_node2::Update, after the root's transforms were updated.
void UpdateRootShapes(_root_node2* root);

// The shape behind a registry entry, or null when it is none.
inline _shape2* AsShape(_class* object) {
  return object && object->type == CT_SHAPE_NODE ? dynamic_cast<_shape2*>(object) : nullptr;
}
