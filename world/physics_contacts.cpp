// The contact work of a step. An actor body is a compound of its shapes, and most actors have
// one: such a body collides as its one shape, so two of them are one shape pair and not a
// compound pair with a child pair cache of its own. And the touching shape pairs the
// narrowphase works on are held to a budget as the broadphase pairs are: past it new contact
// work is refused, with one line until the count is back under half.
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btEmptyCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <btBulletDynamicsCommon.h>

#include <new>

#include "core/log.h"
#include "world/physics.h"
#include "world/physics_internal.h"

namespace {

struct _contact_budget {
  bool refusing = false;
  btCollisionConfiguration* configuration = nullptr;
} contact_budget;

bool OverContactBudget(const btDispatcher* dispatcher) { return dispatcher->getNumManifolds() >= kMaxContactManifolds; }

void RefuseContact() {
  ++physics_work.contacts_refused;
  if (!contact_budget.refusing)
    engine_log("!!!error: physics contact refused: %d touching shape pairs are worked on already, the most a step "
               "works out.\n",
               kMaxContactManifolds);
  contact_budget.refusing = true;
}

// The compound of one child an object collides as that child, or null.
const btCompoundShape* LoneChildCompound(const btCollisionObjectWrapper* wrap) {
  const btCollisionShape* shape = wrap->getCollisionShape();
  if (shape->getShapeType() != COMPOUND_SHAPE_PROXYTYPE) return nullptr;
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  return compound->getNumChildShapes() == 1 ? compound : nullptr;
}

// The algorithm of every pair with a compound: a compound of one child is replaced by its child
// (at the child's world transform, as the compound's own algorithms place it) and the pair goes
// to the library's algorithm for what is left. That algorithm is made again when a side's shape
// changes (a child added or taken away, a shape rebuilt).
class _lone_child_algorithm : public btCollisionAlgorithm {
public:
  explicit _lone_child_algorithm(const btCollisionAlgorithmConstructionInfo& info) : btCollisionAlgorithm(info) {}
  ~_lone_child_algorithm() override { Drop(); }

  void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                        const btDispatcherInfo& info, btManifoldResult* result) override {
    const btCompoundShape* c0 = LoneChildCompound(body0);
    const btCompoundShape* c1 = LoneChildCompound(body1);
    const btTransform t0 = c0 ? body0->getWorldTransform() * c0->getChildTransform(0) : body0->getWorldTransform();
    const btTransform t1 = c1 ? body1->getWorldTransform() * c1->getChildTransform(0) : body1->getWorldTransform();
    const btCollisionShape* s0 = c0 ? c0->getChildShape(0) : body0->getCollisionShape();
    const btCollisionShape* s1 = c1 ? c1->getChildShape(0) : body1->getCollisionShape();
    btCollisionObjectWrapper child0(body0, s0, body0->getCollisionObject(), t0, -1, 0);
    btCollisionObjectWrapper child1(body1, s1, body1->getCollisionObject(), t1, -1, 0);
    const btCollisionObjectWrapper* w0 = c0 ? &child0 : body0;
    const btCollisionObjectWrapper* w1 = c1 ? &child1 : body1;

    if (inner_ && (s0 != shapes_[0] || s1 != shapes_[1] || s0->getShapeType() != types_[0] ||
                   s1->getShapeType() != types_[1]))
      Drop();
    if (!inner_) {
      if (OverContactBudget(m_dispatcher)) {
        RefuseContact();
        return;
      }
      inner_ = Make(w0, w1);
      shapes_[0] = s0;
      shapes_[1] = s1;
      types_[0] = s0->getShapeType();
      types_[1] = s1->getShapeType();
    }

    const btCollisionObjectWrapper* old0 = result->getBody0Wrap();
    const btCollisionObjectWrapper* old1 = result->getBody1Wrap();
    result->setBody0Wrap(w0);
    result->setBody1Wrap(w1);
    if (c0) result->setShapeIdentifiersA(-1, 0);
    if (c1) result->setShapeIdentifiersB(-1, 0);
    inner_->processCollision(w0, w1, info, result);
    result->setBody0Wrap(old0);
    result->setBody1Wrap(old1);
  }

  btScalar calculateTimeOfImpact(btCollisionObject* body0, btCollisionObject* body1, const btDispatcherInfo& info,
                                 btManifoldResult* result) override {
    return inner_ ? inner_->calculateTimeOfImpact(body0, body1, info, result) : btScalar(1);
  }

  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (inner_) inner_->getAllContactManifolds(manifolds);
  }

private:
  btCollisionAlgorithm* Make(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1) {
    const int type0 = w0->getCollisionShape()->getShapeType();
    const int type1 = w1->getCollisionShape()->getShapeType();
    if (type0 != COMPOUND_SHAPE_PROXYTYPE && type1 != COMPOUND_SHAPE_PROXYTYPE)
      return m_dispatcher->findAlgorithm(w0, w1, nullptr, BT_CONTACT_POINT_ALGORITHMS);
    // A compound of several children keeps the library's compound algorithm.
    btCollisionAlgorithmConstructionInfo info;
    info.m_dispatcher1 = m_dispatcher;
    info.m_manifold = nullptr;
    return contact_budget.configuration->getCollisionAlgorithmCreateFunc(type0, type1)->CreateCollisionAlgorithm(info, w0,
                                                                                                                  w1);
  }

  void Drop() {
    if (!inner_) return;
    inner_->~btCollisionAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(inner_);
    inner_ = nullptr;
  }

  btCollisionAlgorithm* inner_ = nullptr;
  const btCollisionShape* shapes_[2] = {nullptr, nullptr};
  int types_[2] = {0, 0};
};

struct _lone_child_create : btCollisionAlgorithmCreateFunc {
  btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                 const btCollisionObjectWrapper*,
                                                 const btCollisionObjectWrapper*) override {
    void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(_lone_child_algorithm));
    return new (memory) _lone_child_algorithm(info);
  }
} lone_child_create;

// The dispatcher of the world. A pair's own algorithm is asked for by the near callback, which
// leaves a pair past the budget without one (it asks again in the next step); any algorithm
// asked for inside a pair's work (the children of a compound of several) is an empty one past
// the budget, for as long as those children touch.
class _contact_dispatcher : public btCollisionDispatcher {
public:
  explicit _contact_dispatcher(btCollisionConfiguration* configuration) : btCollisionDispatcher(configuration) {
    setNearCallback(NearCallback);
    for (int t = 0; t < MAX_BROADPHASE_COLLISION_TYPES; ++t) {
      // Soft bodies have their own way with compounds.
      if (t == SOFTBODY_SHAPE_PROXYTYPE) continue;
      registerCollisionCreateFunc(COMPOUND_SHAPE_PROXYTYPE, t, &lone_child_create);
      registerCollisionCreateFunc(t, COMPOUND_SHAPE_PROXYTYPE, &lone_child_create);
    }
  }

  btCollisionAlgorithm* findAlgorithm(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                                      btPersistentManifold* shared, ebtDispatcherQueryType type) override {
    if (type == BT_CONTACT_POINT_ALGORITHMS && !asking_for_pair_ && OverContactBudget(this)) {
      RefuseContact();
      btCollisionAlgorithmConstructionInfo info;
      info.m_dispatcher1 = this;
      info.m_manifold = nullptr;
      return new (allocateCollisionAlgorithm(sizeof(btEmptyAlgorithm))) btEmptyAlgorithm(info);
    }
    return btCollisionDispatcher::findAlgorithm(body0, body1, shared, type);
  }

private:
  static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& base, const btDispatcherInfo& info) {
    auto& dispatcher = static_cast<_contact_dispatcher&>(base);
    if (!pair.m_algorithm) {
      auto* a = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
      auto* b = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
      if (!dispatcher.needsCollision(a, b)) return;
      const bool compound = a->getCollisionShape()->getShapeType() == COMPOUND_SHAPE_PROXYTYPE ||
                            b->getCollisionShape()->getShapeType() == COMPOUND_SHAPE_PROXYTYPE;
      // A compound's pair costs nothing until its shapes are worked on, and is budgeted then.
      if (!compound && OverContactBudget(&dispatcher)) {
        RefuseContact();
        return;
      }
      btCollisionObjectWrapper wa(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
      btCollisionObjectWrapper wb(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
      dispatcher.asking_for_pair_ = true;
      pair.m_algorithm = dispatcher.findAlgorithm(&wa, &wb, nullptr, BT_CONTACT_POINT_ALGORITHMS);
      dispatcher.asking_for_pair_ = false;
    }
    defaultNearCallback(pair, dispatcher, info);
  }

  bool asking_for_pair_ = false;
};

}  // namespace

btCollisionDispatcher* CreateContactDispatcher(btCollisionConfiguration* configuration) {
  contact_budget.configuration = configuration;
  return new _contact_dispatcher(configuration);
}

void EndContactStep(const btDispatcher* dispatcher) {
  const int manifolds = dispatcher->getNumManifolds();
  physics_work.contact_manifolds = static_cast<uint64_t>(manifolds);
  if (manifolds <= kMaxContactManifolds / 2) contact_budget.refusing = false;
}
