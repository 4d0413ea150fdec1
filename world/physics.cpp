// The physics world: created once, stepped once a frame, trigger volumes turned into script
// calls, and static room bodies kept in the world only while something is near them.
#include "world/physics.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <cstdio>

#include "core/engine_globals.h"
#include "core/global_parameters.h"
#include "core/log.h"
#include "core/script.h"
#include "scene/mesh_node.h"
#include "world/physics_internal.h"

btSoftRigidDynamicsWorld* physics_world = nullptr;
btSoftBodyWorldInfo* soft_body_world_info = nullptr;
_intrusive_list<_shape2, &_shape2::active_link> active_room_shapes;
_intrusive_list<_shape2, &_shape2::trigger_link> trigger_shapes;
_physics_actor_hooks physics_actor_hooks;

namespace {

struct _physics_globals {
  btSoftBodyRigidBodyCollisionConfiguration* configuration = nullptr;
  btBroadphaseInterface* broadphase = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btIDebugDraw* debug_drawer = nullptr;
  btRigidBody* ground = nullptr;
  int32_t thread_count = 1;
  char info[64] = "";
} physics;

// The world lives until the process ends; the cells of its distance field go at exit.
struct _sdf_release {
  ~_sdf_release() {
    if (physics_world) physics_world->getWorldInfo().m_sparsesdf.Reset();
  }
} sdf_release;

// Pairs of bodies the broadphase may hold: as many as the contact pool keeps. Past it a pair is
// refused before the library makes room or contacts for it, with one line until the count is
// back under half: what bodies a level puts at one spot would otherwise ask for their square.
constexpr int kMaxBodyPairs = 32768;

struct _pair_budget : btOverlapFilterCallback {
  btOverlappingPairCache* cache = nullptr;
  mutable bool refusing = false;

  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) || !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
      return false;
    if (cache->getNumOverlappingPairs() < kMaxBodyPairs) return true;
    // An existing pair is asked about again while its boxes still overlap: it stays.
    if (cache->findPair(a, b)) return true;
    if (!refusing)
      engine_log("!!!error: physics pair refused: %d pairs of bodies touch already, the most a step works out.\n",
                 kMaxBodyPairs);
    refusing = true;
    return false;
  }
} pair_budget;

// Records only whether the pair touches.
struct ContactResult : btCollisionWorld::ContactResultCallback {
  bool hit = false;
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    hit = true;
    return 0;
  }
};

void FillHooks() {
  shape_physics_hooks.create_collision_shape = CreateCollisionShape;
  shape_physics_hooks.create_static_body = CreateStaticShapeBody;
  shape_physics_hooks.activate = ActivateShapeCollision;
  shape_physics_hooks.sync = SyncShapePhysics;
  shape_physics_hooks.rebuild = RebuildShapePhysics;
  shape_physics_hooks.destroy = DestroyShapePhysics;
  shape_physics_hooks.update_root = UpdateRootShapePhysics;
  mesh_physics_hooks.create_soft_body = CreateSoftBody;
  mesh_physics_hooks.anchor = AnchorSoftBody;
  mesh_physics_hooks.copy_to_vertices = CopySoftBodyToVertices;
  mesh_physics_hooks.destroy_soft_body = DestroySoftBody;
}

// The touching object must be an actor whose body is not kinematic.
bool CountsAsTouching(_class* object) {
  if (!object || object->type != CT_ACTOR || !physics_actor_hooks.view) return false;
  _actor_physics_view view;
  return physics_actor_hooks.view(object, view) && view.kinematic == 0;
}

void RunTriggerPass() {
  for (_shape2* t = trigger_shapes.First(); t; t = trigger_shapes.Next(t)) {
    btGhostObject* ghost = t->ghost;
    if (!ghost) continue;
    for (int i = 0; i < ghost->getNumOverlappingObjects(); ++i) {
      btCollisionObject* other = ghost->getOverlappingObject(i);
      _class* object = static_cast<_class*>(other->getUserPointer());
      if (!CountsAsTouching(object)) continue;
      ContactResult contact;
      contact.m_collisionFilterGroup = PHYSICS_GROUP_ACTOR;
      contact.m_collisionFilterMask = -1;
      physics_world->contactPairTest(ghost, other, contact);
      if (!contact.hit) continue;
      _script* script = script_actor_hooks.get_script && t->root ? script_actor_hooks.get_script(t->root) : nullptr;
      if (script) {
        TriggerScript(script, object, &t->name);
      } else if (ReportOnce(t, "trigger without script")) {
        engine_log("!!!error: %s trigger without script!", t->root ? t->root->name.text : "");
      }
    }
  }
}

}  // namespace

bool InitPhysics(const _physics_settings& settings) {
  if (physics_world) return true;
  physics.thread_count = settings.thread_count;

  btDefaultCollisionConstructionInfo info;
  info.m_persistentManifoldPool = nullptr;
  info.m_collisionAlgorithmPool = nullptr;
  info.m_defaultMaxPersistentManifoldPoolSize = 32768;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = true;
  physics.configuration = new btSoftBodyRigidBodyCollisionConfiguration(info);
  physics.broadphase = new btDbvtBroadphase(nullptr);
  // The library is built without a task scheduler: the dispatcher runs on this thread.
  physics.dispatcher = new btCollisionDispatcher(physics.configuration);
  physics.solver = new btSequentialImpulseConstraintSolver;
  physics.debug_drawer = CreateDebugDrawer();
  physics.debug_drawer->setDebugMode(0x4001);

  physics_world =
      new btSoftRigidDynamicsWorld(physics.dispatcher, physics.broadphase, physics.solver, physics.configuration, nullptr);
  physics_world->setDebugDrawer(physics.debug_drawer);
  physics_world->setGravity(btVector3(0, 0, kPhysicsGravity));
  physics.broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(new btGhostPairCallback);
  pair_budget.cache = physics.broadphase->getOverlappingPairCache();
  pair_budget.cache->setOverlapFilterCallback(&pair_budget);

  auto* plane = new btStaticPlaneShape(btVector3(0, 0, 1), global_parameters.f[8]);
  auto* ground_motion = new btDefaultMotionState(btTransform::getIdentity());
  physics.ground = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, ground_motion, plane, btVector3(0, 0, 0)));
  physics.ground->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  physics_world->addRigidBody(physics.ground, PHYSICS_GROUP_STATIC, PHYSICS_MASK_STATIC);

  // The world's own record goes to every soft body, so its distance field is collected each step.
  btSoftBodyWorldInfo& sbi = physics_world->getWorldInfo();
  sbi.air_density = 1.2f;
  sbi.water_density = 0;
  sbi.water_offset = 0;
  sbi.water_normal = btVector3(0, 0, 0);
  sbi.m_broadphase = physics.broadphase;
  sbi.m_dispatcher = physics.dispatcher;
  sbi.m_gravity = btVector3(0, 0, kPhysicsGravity);
  sbi.m_sparsesdf.Initialize(2383, 262144);
  sbi.m_sparsesdf.Reset();
  sbi.m_maxDisplacement = 10;
  sbi.air_density = 0.1f;
  soft_body_world_info = &sbi;

  std::snprintf(physics.info, sizeof physics.info, "Bullet %d, threads:%d", btGetVersion(), physics.thread_count);
  FillHooks();
  return true;
}

const char* GetPhysicsInfo() { return physics.info; }

btIDebugDraw* PhysicsDebugDrawer() { return physics.debug_drawer; }

int32_t CountActiveRoomShapes() { return static_cast<int32_t>(active_room_shapes.Count()); }

void ActivateShapeCollision(_shape2* shape) {
  if (!shape || shape->active || !shape->body || !physics_world) return;
  shape->active = 1;
  active_room_shapes.Append(shape);
  physics_world->addRigidBody(shape->body, PHYSICS_GROUP_STATIC, PHYSICS_MASK_STATIC);
}

void RemoveStaticShapeBody(_shape2* shape) {
  if (!shape) return;
  active_room_shapes.Remove(shape);
  if (shape->active && shape->body && physics_world) physics_world->removeRigidBody(shape->body);
  shape->active = 0;
}

void ApplyNearbyShapes(const _array<_node2*>& shapes) {
  for (uint32_t i = 0; i < shapes.count; ++i) {
    _shape2* shape = AsShape(shapes[i]);
    if (!shape) continue;
    shape->refresh_stamp = frame_clock.frame;
    ActivateShapeCollision(shape);
  }
}

bool ShapeWorldBounds(const _shape2* shape, _aabb& box) {
  if (!shape || !shape->body || !shape->body->getCollisionShape()) return false;
  btVector3 low, high;
  shape->body->getCollisionShape()->getAabb(shape->body->getWorldTransform(), low, high);
  box = {low.x(), low.y(), low.z(), 0.0f, high.x(), high.y(), high.z(), 0.0f};
  return true;
}

void StepPhysics() {
  if (!physics_world) return;
  for (_shape2* t = trigger_shapes.First(); t; t = trigger_shapes.Next(t))
    if (t->ghost) t->ghost->setWorldTransform(TransformOf(t->global));

  physics_world->stepSimulation(frame_clock.step, 8, 1.0f / 60.0f);
  physics_world->updateAabbs();
  const int pairs = pair_budget.cache->getNumOverlappingPairs();
  physics_work.body_pairs = static_cast<uint64_t>(pairs);
  if (pairs <= kMaxBodyPairs / 2) pair_budget.refusing = false;

  RunTriggerPass();

  const uint32_t frame = frame_clock.frame;
  for (_shape2* s = active_room_shapes.First(); s;) {
    _shape2* next = active_room_shapes.Next(s);
    if (frame - s->refresh_stamp > kShapeIdleFrames - 1) RemoveStaticShapeBody(s);
    s = next;
  }
}
