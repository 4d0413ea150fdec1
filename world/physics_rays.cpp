// Ray tests against the physics world, reporting the shape node that was hit.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include "world/physics.h"
#include "world/physics_internal.h"

namespace {

// Closest hit that passes the ignored object's bodies and every ghost.
struct ClosestNotMe : btCollisionWorld::ClosestRayResultCallback {
  // The actor whose bodies the ray passes through, matched against each object's user pointer;
  // null ignores nothing.
  _class* ignore;
  float margin;
  // Object of the closest hit so far, kept beside the base class's record so that ShapeOfHit can
  // find the shape that was struck.
  const btCollisionObject* hit_object = nullptr;
  // Copied from the hit's local shape info; -1 is the value ShapeOfHit reads as "child_index names
  // a compound's child directly".
  int shape_part = 0;
  // Child of a compound, or a triangle of a mesh; -1 when the hit carries no local shape info.
  int child_index = -1;

  ClosestNotMe(const btVector3& from, const btVector3& to, _class* ignored, float ray_margin)
      : ClosestRayResultCallback(from, to), ignore(ignored), margin(ray_margin) {}

  // The base class's group and mask test runs first. Then the ignored actor's objects and every
  // ghost object are dropped, so trigger volumes never stop a ray.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestRayResultCallback::needsCollision(proxy)) return false;
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (ignore && object->getUserPointer() == ignore) return false;
    return btGhostObject::upcast(object) == nullptr;
  }

  // The comparison must come before the base call, because the base call lowers
  // m_closestHitFraction to this hit's fraction. Its return value is passed on so that the library
  // keeps shortening the ray.
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normal_in_world) override {
    if (result.m_hitFraction < m_closestHitFraction) {
      hit_object = result.m_collisionObject;
      shape_part = result.m_localShapeInfo ? result.m_localShapeInfo->m_shapePart : 0;
      child_index = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
    }
    return ClosestRayResultCallback::addSingleResult(result, normal_in_world);
  }
};

// A trimesh child of a compound reports its triangle, not its child index: the child is the
// trimesh the ray meets first.
int FindTrimeshChild(const btCompoundShape* compound, const btCollisionObject* object, const btVector3& from,
                     const btVector3& to) {
  btTransform ray_from, ray_to;
  ray_from.setIdentity();
  ray_from.setOrigin(from);
  ray_to.setIdentity();
  ray_to.setOrigin(to);
  int best = -1;
  // Above every hit fraction, which lies in 0..1, so the first trimesh that is hit always wins.
  btScalar best_fraction = 2;
  for (int i = 0; i < compound->getNumChildShapes(); ++i) {
    const btCollisionShape* child = compound->getChildShape(i);
    if (child->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) continue;
    btCollisionWorld::ClosestRayResultCallback single(from, to);
    // Each trimesh child is tested alone, placed at the object's world transform composed with the
    // child's own transform.
    btCollisionWorld::rayTestSingle(ray_from, ray_to, const_cast<btCollisionObject*>(object), child,
                                    object->getWorldTransform() * compound->getChildTransform(i), single);
    if (single.hasHit() && single.m_closestHitFraction < best_fraction) {
      best_fraction = single.m_closestHitFraction;
      best = i;
    }
  }
  return best;
}

_shape2* ShapeOfHit(const ClosestNotMe& ray, const btVector3& from, const btVector3& to) {
  if (!ray.hit_object) return nullptr;
  const btCollisionShape* shape = ray.hit_object->getCollisionShape();
  if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
    const auto* compound = static_cast<const btCompoundShape*>(shape);
    // When shape_part is -1, child_index is the compound child. Otherwise the hit came from inside
    // a trimesh child and child_index holds a triangle, so the child is found by casting again.
    int child = ray.shape_part == -1 ? ray.child_index : FindTrimeshChild(compound, ray.hit_object, from, to);
    // An index out of range, or -1 when no trimesh child is hit, yields no shape.
    if (child < 0 || child >= compound->getNumChildShapes()) return nullptr;
    shape = compound->getChildShape(child);
  }
  return static_cast<_shape2*>(shape->getUserPointer());
}

}  // namespace

bool PhysicsRayTest(_ray_hit& hit, const _vec3& from, const _vec3& to, int32_t mask, float margin) {
  // Reset before the early return, so a missing world reports fraction 1 and no shape.
  hit.fraction = 1.0f;
  hit.shape = nullptr;
  if (!physics_world) return false;
  // Pending bodies enter the world first so the ray can meet them.
  SettleWorld();
  const btVector3 a(from.x, from.y, from.z), b(to.x, to.y, to.z);
  ClosestNotMe ray(a, b, hit.ignore, margin);
  // The ray belongs to every group, so any object's own mask accepts it and only the mask below
  // filters.
  ray.m_collisionFilterGroup = -1;
  // Actor bodies no force moves have groups of their own; a ray that sees actors sees them.
  if (mask & PHYSICS_GROUP_ACTOR) mask |= PHYSICS_GROUP_STILL | PHYSICS_GROUP_KINEMATIC;
  ray.m_collisionFilterMask = mask;
  physics_world->rayTest(a, b, ray);
  btVector3 point = ray.m_hitPointWorld;
  // The margin is a fraction of the ray's length, taken back from the hit. For a=(0,0,0),
  // b=(10,0,0), fraction 0.5 and margin 0.1, the point is (4,0,0) rather than (5,0,0).
  if (ray.hasHit() && margin != 0.0f) point = a + (b - a) * (ray.m_closestHitFraction - margin);
  hit.point = {point.x(), point.y(), point.z(), 0.0f};
  hit.normal = {ray.m_hitNormalWorld.x(), ray.m_hitNormalWorld.y(), ray.m_hitNormalWorld.z(), 0.0f};
  hit.shape = ShapeOfHit(ray, a, b);
  hit.fraction = ray.m_closestHitFraction;
  return ray.hasHit();
}
