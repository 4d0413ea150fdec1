// Collision shapes and bodies of shape nodes and actors, and the wall colliders of box rooms.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <unordered_map>
#include <vector>

#include "core/engine_globals.h"
#include "core/log.h"
#include "core/matrix_stacks.h"
#include "scene/mesh_descriptor.h"
#include "scene/mesh_node.h"
#include "world/physics.h"
#include "world/physics_internal.h"
#include "world/room_graph.h"

_physics_work_counts physics_work;

namespace {

constexpr float kHullMargin = 0.01f;
constexpr float kTrimeshMargin = 0.01f;
// Triangles this small would spoil the bounding-volume tree.
constexpr float kMinTriangleArea = 0.00001f;
constexpr float kHullPointTolerance = 0.8f;

bool ActorView(_class* actor, _actor_physics_view& view) {
  return actor && actor->type == CT_ACTOR && physics_actor_hooks.view && physics_actor_hooks.view(actor, view);
}

btRigidBody* ActorBody(_class* actor) {
  _actor_physics_view view;
  return ActorView(actor, view) && view.body ? *view.body : nullptr;
}

bool OwnedByActor(const _shape2* shape) { return shape->root && shape->root->type == CT_ACTOR; }

btCollisionShape* MakeTrimesh(_shape2* shape) {
  const _mesh_descriptor* d = shape->descriptor;
  auto* mesh = new btTriangleMesh(true, true);
  const _fixed_array<uint16_t>& indices = d->indices[0];
  const uint32_t n = d->vertices.count;
  for (uint32_t i = 0; i + 2 < indices.count; i += 3) {
    const uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    if (a >= n || b >= n || c >= n) continue;
    const float* pa = d->vertices[a].position;
    const float* pb = d->vertices[b].position;
    const float* pc = d->vertices[c].position;
    float perimeter;
    if (TriangleArea({pa[0], pa[1], pa[2]}, {pb[0], pb[1], pb[2]}, {pc[0], pc[1], pc[2]}, perimeter) <= kMinTriangleArea)
      continue;
    mesh->addTriangle(btVector3(pa[0], pa[1], pa[2]), btVector3(pb[0], pb[1], pb[2]), btVector3(pc[0], pc[1], pc[2]));
  }
  if (mesh->getNumTriangles() == 0) {
    delete mesh;
    engine_log("!!!error: %s - shape type is trimesh without triangles!\n", shape->name.text);
    return nullptr;
  }
  auto* trimesh = new btBvhTriangleMeshShape(mesh, true);
  trimesh->setMargin(kTrimeshMargin);
  return trimesh;
}

btCollisionShape* MakeHull(_shape2* shape) {
  _mesh_descriptor* d = shape->descriptor;
  if (d->hull_points.count == 0) d->BuildHullPoints(kHullPointTolerance);
  if (d->hull_points.count == 0) {
    engine_log("!!!error: %s - shape type is convex without points!\n", shape->name.text);
    return nullptr;
  }
  auto* hull = new btConvexHullShape(&d->hull_points.data[0].x, static_cast<int>(d->hull_points.count), sizeof(_vec4));
  hull->setMargin(kHullMargin);
  return hull;
}

// An actor body's compound. Each child's collision shape knows its index (its second user
// index), so a shape is found, moved or taken out without a walk over the children; the local
// box is found again once, when next asked for, however many children left or moved since.
// An actor of thousands of shapes (a door of many brushes) would otherwise pay their square
// when it is made, moves or goes.
class _actor_compound : public btCompoundShape {
public:
  _actor_compound() : btCompoundShape(true) {}

  void Add(const btTransform& transform, btCollisionShape* child) {
    child->setUserIndex2(getNumChildShapes());
    addChildShape(transform, child);
  }
  // The child's index, or -1 when it is no child.
  int IndexOf(const btCollisionShape* child) const {
    ++physics_work.compound_children_looked_at;
    const int i = child->getUserIndex2();
    return i >= 0 && i < getNumChildShapes() && getChildShape(i) == child ? i : -1;
  }
  void Remove(btCollisionShape* child) {
    const int i = IndexOf(child);
    if (i >= 0) {
      // The last child takes its place.
      removeChildShapeByIndex(i);
      if (i < getNumChildShapes()) getChildShape(i)->setUserIndex2(i);
    }
    child->setUserIndex2(-1);
    stale_ = true;
  }
  void Move(int i, const btTransform& transform) {
    updateChildTransform(i, transform, false);
    stale_ = true;
  }
  void recalculateLocalAabb() override {
    ++physics_work.compound_box_rebuilds;
    btCompoundShape::recalculateLocalAabb();
  }
  void getAabb(const btTransform& transform, btVector3& low, btVector3& high) const override {
    if (stale_) {
      const_cast<_actor_compound*>(this)->recalculateLocalAabb();
      stale_ = false;
    }
    btCompoundShape::getAabb(transform, low, high);
  }

private:
  mutable bool stale_ = false;
};

void DeleteShapeObjects(_shape2* shape) {
  delete shape->ghost;
  shape->ghost = nullptr;
  DeleteCollisionShape(shape->collision_shape);
  shape->collision_shape = nullptr;
}

void DeleteStaticBody(_shape2* shape) {
  if (shape->active) RemoveStaticShapeBody(shape);
  if (shape->body) {
    delete shape->body->getMotionState();
    delete shape->body;
    shape->body = nullptr;
  }
  DeleteCollisionShape(shape->collision_shape);
  shape->collision_shape = nullptr;
}

// ---- the way in ----
// What an actor brings waits to enter the world until the next step, ray test, drawing or other
// change of it, taking the actor's placement then: a crowd made and placed in one script line
// would otherwise meet itself at the spot each member was made. Bodies wait in activation
// order; trigger ghosts and soft bodies ("parts") in the order they came, and they enter first,
// as they did when they entered at once. A waiting object's third user index is its place in
// its queue + 1 (0 when not waiting); one that leaves first leaves a hole.
struct _waiting_part {
  btCollisionObject* object;  // null: left
  _shape2* shape;             // a ghost's shape, or null for a soft body
};
std::vector<_root_node2*> queued_actors;
std::vector<_waiting_part> waiting_parts;
size_t waiting_holes = 0;
bool settling = false;

bool IsQueued(const btCollisionObject* object) { return object && object->getUserIndex3() > 0; }

// The parts' queue without its holes, once they are most of it: one shape edited again and
// again in a line leaves a hole each time.
void CompactParts() {
  if (waiting_holes < 64 || waiting_holes * 2 < waiting_parts.size()) return;
  size_t kept = 0;
  for (const _waiting_part& part : waiting_parts) {
    if (!part.object) continue;
    part.object->setUserIndex3(static_cast<int>(kept + 1));
    waiting_parts[kept++] = part;
  }
  waiting_parts.resize(kept);
  waiting_holes = 0;
}

void QueuePart(btCollisionObject* object, _shape2* shape) {
  waiting_parts.push_back({object, shape});
  object->setUserIndex3(static_cast<int>(waiting_parts.size()));
}

void Unqueue(btCollisionObject* object) {
  if (!IsQueued(object)) return;
  const size_t place = static_cast<size_t>(object->getUserIndex3() - 1);
  object->setUserIndex3(0);
  if (object->getInternalType() == btCollisionObject::CO_RIGID_BODY) {
    if (place < queued_actors.size()) queued_actors[place] = nullptr;
    return;
  }
  if (place < waiting_parts.size() && waiting_parts[place].object == object) {
    waiting_parts[place].object = nullptr;
    ++waiting_holes;
    CompactParts();
  }
}

// A node's world (relative to its root) as the root's next transform update makes it: that
// update may not have run since the node was made or moved. Worlds found are kept in known for
// the other shapes of the same pass.
const _mat4& CurrentWorld(const _node2* node, std::unordered_map<const _node2*, _mat4>& known) {
  std::vector<const _node2*> chain;
  const _mat4* above = nullptr;
  for (const _node2* n = node;; n = n->parent) {
    const auto found = known.find(n);
    if (found != known.end()) {
      above = &found->second;
      break;
    }
    if (!n->dirty || !n->parent) {
      above = &n->world;
      break;
    }
    chain.push_back(n);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    _mat4 world;
    MultiplyMatrix4(*above, (*it)->local, world);
    above = &(known[*it] = world);
  }
  return *above;
}

void EnterGhost(_shape2* shape, const btTransform& transform) {
  shape->ghost->setWorldTransform(transform);
  physics_world->addCollisionObject(shape->ghost, PHYSICS_GROUP_TRIGGER, PHYSICS_MASK_TRIGGER);
}

// A ghost belongs to the world (and to trigger_shapes, in that order) from here on, while its
// way in may wait.
void AddGhost(_shape2* shape, bool at_once) {
  if (!shape->ghost || shape->ghost_in_world || !physics_world) return;
  if (at_once)
    EnterGhost(shape, TransformOf(shape->global));
  else
    QueuePart(shape->ghost, shape);
  shape->ghost_in_world = 1;
  trigger_shapes.Append(shape);
}

void RemoveGhost(_shape2* shape) {
  trigger_shapes.Remove(shape);
  if (shape->ghost && shape->ghost_in_world && physics_world) {
    if (IsQueued(shape->ghost)) {
      Unqueue(shape->ghost);
    } else {
      SettleWorld();
      physics_world->removeCollisionObject(shape->ghost);
    }
  }
  shape->ghost_in_world = 0;
}

// Soft bodies keep their nodes where their anchoring put them.
void AddSoftBody(btSoftBody* body, bool at_once) {
  if (!body || body->getBroadphaseHandle() || IsQueued(body)) return;
  if (at_once)
    physics_world->addSoftBody(body, PHYSICS_GROUP_SOFT, PHYSICS_MASK_SOFT);
  else
    QueuePart(body, nullptr);
}

bool IsSkeletalKind(uint32_t kind) {
  return kind == ACTOR_KIND_HUMANOID || kind == ACTOR_KIND_BRUTE || kind == ACTOR_KIND_WALKER;
}

void SetBodyFlags(btRigidBody* body, const _actor_physics_view& view) {
  if (view.gravity) {
    body->setFlags(body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    body->setGravity(btVector3(0, 0, kPhysicsGravity));
  } else {
    // Kept when the body enters the world, which would give it the world's gravity.
    body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body->setGravity(btVector3(0, 0, 0));
  }
  body->setAngularFactor(view.fixed_rotation ? btVector3(0, 0, 0) : btVector3(1, 1, 1));
  if (view.kinematic) {
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    body->setActivationState(DISABLE_DEACTIVATION);
  } else {
    body->setCollisionFlags(body->getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    body->setActivationState(ACTIVE_TAG);
  }
}

// A body in the world whose state changed group leaves and comes back in its new one, so its
// pairs are the ones the new group makes.
void RefileBody(btRigidBody* body, const _actor_physics_view& view) {
  btBroadphaseProxy* proxy = body->getBroadphaseHandle();
  if (!proxy || !physics_world) return;
  int32_t group, mask;
  PhysicsBodyGroup(body, view, group, mask);
  if (proxy->m_collisionFilterGroup == group && proxy->m_collisionFilterMask == mask) return;
  SettleWorld();
  physics_world->removeRigidBody(body);
  physics_world->addRigidBody(body, group, mask);
}

void EnterBody(btRigidBody* body, const _actor_physics_view& view) {
  if (!body || body->isInWorld()) return;
  int32_t group, mask;
  PhysicsBodyGroup(body, view, group, mask);
  physics_world->addRigidBody(body, group, mask);
  body->activate(true);
}

btSoftBody* SoftBodyOf(_node2* node) {
  _mesh* mesh = AsMesh(node);
  return mesh && mesh->physics_body ? mesh->physics_body->soft_body : nullptr;
}

// The trigger ghosts and soft bodies of an actor, in the world now or on their way.
void AddActorParts(_root_node2* actor, bool at_once) {
  _node_list& triggers = actor->shape_lists[SHAPE_LIST_TRIGGER];
  for (_node2* n = triggers.First(); n; n = triggers.Next(n))
    if (_shape2* shape = AsShape(n)) AddGhost(shape, at_once);
  _node_list& soft = actor->mesh_lists[MESH_LIST_SOFT_BODY];
  for (_node2* n = soft.First(); n; n = soft.Next(n)) AddSoftBody(SoftBodyOf(n), at_once);
}

void EnterParts() {
  std::unordered_map<const _node2*, _mat4> worlds;
  for (const _waiting_part& part : waiting_parts) {
    if (!part.object) continue;
    part.object->setUserIndex3(0);
    if (!part.shape) {
      physics_world->addSoftBody(static_cast<btSoftBody*>(part.object), PHYSICS_GROUP_SOFT, PHYSICS_MASK_SOFT);
      continue;
    }
    _shape2* shape = part.shape;
    _mat4 global = shape->global;
    if (shape->root) MultiplyMatrix4(shape->root->global, CurrentWorld(shape, worlds), global);
    EnterGhost(shape, TransformOf(global));
  }
  waiting_parts.clear();
  waiting_holes = 0;
}

}  // namespace

void SettleWorld() {
  if ((queued_actors.empty() && waiting_parts.empty()) || settling || !physics_world) return;
  settling = true;
  EnterParts();
  for (size_t i = 0; i < queued_actors.size(); ++i) {
    _root_node2* actor = queued_actors[i];
    if (!actor) continue;
    queued_actors[i] = nullptr;
    _actor_physics_view view;
    if (!ActorView(actor, view) || !view.body || !*view.body) continue;
    (*view.body)->setUserIndex3(0);
    EnterBody(*view.body, view);
  }
  queued_actors.clear();
  settling = false;
}

void QueueActorPhysics(_root_node2* actor) {
  _actor_physics_view view;
  if (!physics_world || !ActorView(actor, view)) return;
  btRigidBody* body = view.body ? *view.body : nullptr;
  if (body && !body->isInWorld() && !IsQueued(body)) {
    const btTransform t = TransformOf(actor->global);
    body->setWorldTransform(t);
    if (body->getMotionState()) body->getMotionState()->setWorldTransform(t);
    queued_actors.push_back(actor);
    body->setUserIndex3(static_cast<int>(queued_actors.size()));
  }
  AddActorParts(actor, false);
}

bool ActorPhysicsQueued(const _root_node2* actor) {
  return IsQueued(ActorBody(const_cast<_root_node2*>(actor)));
}

void PhysicsBodyGroup(const btRigidBody* body, const _actor_physics_view& view, int32_t& group, int32_t& mask) {
  if (!body->isStaticOrKinematicObject()) {
    group = PHYSICS_GROUP_ACTOR;
    mask = PHYSICS_MASK_ACTOR;
  } else if (view.kinematic) {
    group = PHYSICS_GROUP_KINEMATIC;
    mask = PHYSICS_MASK_KINEMATIC;
  } else {
    group = PHYSICS_GROUP_STILL;
    mask = PHYSICS_MASK_STILL;
  }
}

void DeleteCollisionShape(btCollisionShape* shape) {
  if (!shape) return;
  if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
    auto* trimesh = static_cast<btBvhTriangleMeshShape*>(shape);
    btStridingMeshInterface* mesh = trimesh->getMeshInterface();
    delete trimesh;
    delete mesh;
    return;
  }
  delete shape;
}

bool CreateCollisionShape(_shape2* shape) {
  if (!shape) return false;
  btCollisionShape* made = nullptr;
  const float* s = shape->size;
  switch (shape->shape_type) {
    case SHAPE_SPHERE: break;
    case SHAPE_BOX: made = new btBoxShape(btVector3(s[0], s[1], s[2])); break;
    case SHAPE_CAPSULE: made = new btCapsuleShapeZ(s[0], s[2]); break;
    case SHAPE_CONVEX:
      if (!shape->descriptor)
        engine_log("!!!error: %s - shape type is convex, but no mesh provided!\n", shape->name.text);
      else
        made = MakeHull(shape);
      break;
    case SHAPE_TRIMESH:
      if (!shape->descriptor)
        engine_log("!!!error: %s - shape type is trimesh, but no mesh provided!\n", shape->name.text);
      else
        made = MakeTrimesh(shape);
      break;
    default: return false;
  }
  if (!made) made = new btSphereShape(s[0]);
  made->setUserPointer(shape);
  shape->collision_shape = made;
  if (shape->trigger) {
    shape->ghost = new btGhostObject;
    shape->ghost->setCollisionShape(made);
    shape->ghost->setCollisionFlags(shape->ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    shape->ghost->setWorldTransform(TransformOf(shape->global));
  }
  return true;
}

bool CreateStaticShapeBody(_shape2* shape) {
  if (!shape) return false;
  const btTransform transform = TransformOf(shape->global);
  if (!CreateCollisionShape(shape)) return false;
  auto* motion = new btDefaultMotionState(transform);
  shape->body =
      new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, motion, shape->collision_shape, btVector3(0, 0, 0)));
  shape->body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  // A room's box of shapes grows with a shape rebuilt between its updates (a new size or type).
  if (auto* room = shape->root && shape->root->type == CT_ROOM ? dynamic_cast<_room_graph_node*>(shape->root) : nullptr) {
    _aabb box;
    if (ShapeWorldBounds(shape, box)) room->shape_bounds.Merge(box);
  }
  return true;
}

void DestroyShapePhysics(_shape2* shape) {
  if (!shape) return;
  if (OwnedByActor(shape)) {
    RemoveShapeGhost(shape);
    DeleteShapeObjects(shape);
    return;
  }
  DeleteStaticBody(shape);
}

void RebuildShapePhysics(_shape2* shape) {
  if (!shape) return;
  if (OwnedByActor(shape)) {
    RemoveShapeGhost(shape);
    DeleteShapeObjects(shape);
    if (CreateCollisionShape(shape)) SyncShapePhysics(shape);
    return;
  }
  // A room's trigger has no body to rebuild.
  if (shape->trigger) return;
  DeleteStaticBody(shape);
  CreateStaticShapeBody(shape);
  shape->refresh_stamp = frame_clock.frame;
  ActivateShapeCollision(shape);
}

void RemoveShapeGhost(_shape2* shape) {
  if (!shape) return;
  if (!shape->ghost) {
    btRigidBody* body = ActorBody(shape->root);
    if (body && shape->collision_shape) {
      static_cast<_actor_compound*>(body->getCollisionShape())->Remove(shape->collision_shape);
      body->activate(true);
    }
    return;
  }
  // Wherever the actor is in its life: a ghost left in the world would outlive its shape.
  RemoveGhost(shape);
}

void SyncShapePhysics(_shape2* shape) {
  if (!shape || !OwnedByActor(shape) || !shape->collision_shape) return;
  _actor_physics_view view;
  if (!ActorView(shape->root, view)) return;
  if (!shape->ghost) {
    btRigidBody* body = view.body ? *view.body : nullptr;
    if (!body) return;
    auto* compound = static_cast<_actor_compound*>(body->getCollisionShape());
    if (compound->IndexOf(shape->collision_shape) < 0) compound->Add(TransformOf(shape->world), shape->collision_shape);
    body->activate(true);
    return;
  }
  // Where the actor stands when the world next changes: a shape made or rebuilt in a line
  // that goes on to place the actor.
  if (view.spawn_state == SPAWN_STATE_ACTIVE) AddGhost(shape, false);
}

void UpdateRootShapePhysics(_root_node2* root) {
  if (!root) return;
  _node_list& solids = root->shape_lists[SHAPE_LIST_SOLID];
  if (root->type == CT_ACTOR) {
    btRigidBody* body = ActorBody(root);
    if (!body) return;
    auto* compound = static_cast<_actor_compound*>(body->getCollisionShape());
    for (_node2* n = solids.First(); n; n = solids.Next(n)) {
      _shape2* shape = AsShape(n);
      if (!shape || shape->ghost || !shape->collision_shape) continue;
      const int i = compound->IndexOf(shape->collision_shape);
      if (i >= 0) compound->Move(i, TransformOf(shape->world));
    }
    body->activate(true);
    return;
  }
  for (_node2* n = solids.First(); n; n = solids.Next(n)) {
    _shape2* shape = AsShape(n);
    if (!shape || !shape->body) continue;
    const btTransform t = TransformOf(shape->global);
    shape->body->setWorldTransform(t);
    if (shape->body->getMotionState()) shape->body->getMotionState()->setWorldTransform(t);
    if (shape->active && physics_world) {
      SettleWorld();
      physics_world->updateSingleAabb(shape->body);
    }
  }
}

_shape2* AddCubeShapeFace(_root_node2* room, const _aabb& box, int32_t face, int32_t number) {
  if (!room || face < 0 || face > 5) return nullptr;
  _vec3 c, e;
  box.GetCenterExtent(c, e);
  const float t = 0.1f;
  _vec3 offset = {0, 0, 0};
  _vec3 half = e;
  const float sign = (face & 1) ? -1.0f : 1.0f;
  switch (face / 2) {
    case 0: offset.x = sign * (e.x + t); half.x = t; break;
    case 1: offset.y = sign * (e.y + t); half.y = t; break;
    default: offset.z = sign * (e.z + t); half.z = t; break;
  }
  _string name;
  name.Format("cubeshape%d_%d", face, number);
  _shape2* shape = AddShapeNode(room, name.text, false, nullptr, true);
  if (!shape) {
    engine_log("!!!error: AddCubeShapeFace failed with %s.\n", name.text);
    return nullptr;
  }
  const _vec3 position = {c.x + offset.x, c.y + offset.y, c.z + offset.z};
  shape->SetLocalTransform(&position, nullptr);
  shape->shape_type = SHAPE_BOX;
  shape->size[0] = half.x;
  shape->size[1] = half.y;
  shape->size[2] = half.z;
  // Placed now, so the wall stands where it belongs before the room's next update.
  shape->world = shape->local;
  MultiplyMatrix4(room->global, shape->world, shape->global);
  RebuildShapePhysics(shape);
  return shape;
}

// ---- actors ----

bool CreateActorBody(_root_node2* actor) {
  _actor_physics_view view;
  if (!physics_world || !ActorView(actor, view) || !view.body) return false;
  DeleteActorBody(actor);
  auto* compound = new _actor_compound;
  _node_list& solids = actor->shape_lists[SHAPE_LIST_SOLID];
  for (_node2* n = solids.First(); n; n = solids.Next(n)) {
    _shape2* shape = AsShape(n);
    if (shape && shape->collision_shape && !shape->ghost) compound->Add(TransformOf(shape->world), shape->collision_shape);
  }
  float mass = view.mass;
  if (view.kind == ACTOR_KIND_HUMANOID) mass = 1.0f;
  if (view.kinematic) mass = 0.0f;
  btVector3 inertia(0, 0, 0);
  // An empty compound has no extent to take inertia from.
  if (mass != 0.0f && compound->getNumChildShapes() > 0) compound->calculateLocalInertia(mass, inertia);
  auto* motion = new btDefaultMotionState(TransformOf(actor->global));
  auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(mass, motion, compound, inertia));
  body->setUserPointer(actor);
  *view.body = body;
  if (IsSkeletalKind(view.kind)) {
    body->setActivationState(DISABLE_DEACTIVATION);
    body->setAngularFactor(btVector3(0, 0, 0));
    body->setFriction(0);
  } else {
    SetBodyFlags(body, view);
  }
  _node_list& soft = actor->mesh_lists[MESH_LIST_SOFT_BODY];
  for (_node2* n = soft.First(); n; n = soft.Next(n)) {
    _mesh* mesh = AsMesh(n);
    if (!mesh) continue;
    AnchorSoftBody(mesh);
    mesh->SyncSoftBody();
  }
  return true;
}

void ApplyBodyFlags(_root_node2* actor) {
  _actor_physics_view view;
  if (!ActorView(actor, view) || !view.body || !*view.body) return;
  SetBodyFlags(*view.body, view);
  RefileBody(*view.body, view);
}

void RefreshBodyFlags(_root_node2* actor) {
  _actor_physics_view view;
  if (!ActorView(actor, view) || !view.body || !*view.body) return;
  if (!IsSkeletalKind(view.kind)) SetBodyFlags(*view.body, view);
  // The kinematic parameter decides whether triggers see a body no force moves.
  RefileBody(*view.body, view);
}

void RemoveActorBody(_root_node2* actor) {
  btRigidBody* body = ActorBody(actor);
  if (!body) return;
  Unqueue(body);
  if (body->isInWorld() && physics_world) {
    SettleWorld();
    physics_world->removeRigidBody(body);
  }
  body->setGravity(btVector3(0, 0, kPhysicsGravity));
}

void DeleteActorBody(_root_node2* actor) {
  _actor_physics_view view;
  if (!ActorView(actor, view) || !view.body || !*view.body) return;
  btRigidBody* body = *view.body;
  Unqueue(body);
  *view.body = nullptr;
  // Soft bodies pinned to it would pull at freed memory in the next step.
  _node_list& soft = actor->mesh_lists[MESH_LIST_SOFT_BODY];
  for (_node2* n = soft.First(); n; n = soft.Next(n)) {
    _mesh* mesh = AsMesh(n);
    btSoftBody* sb = mesh && mesh->physics_body ? mesh->physics_body->soft_body : nullptr;
    if (!sb) continue;
    for (int i = sb->m_anchors.size() - 1; i >= 0; --i) {
      if (sb->m_anchors[i].m_body != body) continue;
      sb->m_anchors[i].m_node->m_battach = 0;
      sb->m_anchors.swap(i, sb->m_anchors.size() - 1);
      sb->m_anchors.pop_back();
    }
    sb->m_collisionDisabledObjects.remove(body);
  }
  if (body->isInWorld() && physics_world) {
    SettleWorld();
    physics_world->removeRigidBody(body);
  }
  delete body->getMotionState();
  delete body->getCollisionShape();
  delete body;
}

void AddActorPhysics(_root_node2* actor) {
  _actor_physics_view view;
  if (!physics_world || !ActorView(actor, view)) return;
  btRigidBody* body = view.body ? *view.body : nullptr;
  Unqueue(body);
  SettleWorld();
  EnterBody(body, view);
  AddActorParts(actor, true);
}

void RemoveActorPhysics(_root_node2* actor) {
  if (!physics_world || !actor) return;
  btRigidBody* body = ActorBody(actor);
  Unqueue(body);
  if (body && body->isInWorld()) {
    SettleWorld();
    physics_world->removeRigidBody(body);
  }
  _node_list& triggers = actor->shape_lists[SHAPE_LIST_TRIGGER];
  for (_node2* n = triggers.First(); n; n = triggers.Next(n))
    if (_shape2* shape = AsShape(n)) RemoveGhost(shape);
  _node_list& soft = actor->mesh_lists[MESH_LIST_SOFT_BODY];
  for (_node2* n = soft.First(); n; n = soft.Next(n)) RemoveSoftBodyFromWorld(SoftBodyOf(n));
}

void RemoveSoftBodyFromWorld(btSoftBody* body) {
  if (!body) return;
  if (IsQueued(body)) {
    Unqueue(body);
  } else if (body->getBroadphaseHandle() && physics_world) {
    SettleWorld();
    physics_world->removeSoftBody(body);
  }
}
