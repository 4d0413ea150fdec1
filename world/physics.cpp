// The physics world: created once, stepped once a frame, trigger volumes turned into script
// calls, and static room bodies kept in the world only while something is near them.
#include "world/physics.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Pairs of bodies the broadphase may hold (kMaxBodyPairs): as many as the contact pool keeps.
// Past it a pair is refused before the library makes room or contacts for it, with one line
// until the count is back under half: what bodies a level puts at one spot would otherwise ask
// for their square.

// Pairs an object is in, kept in its first user index by the pair cache's callbacks (-1, the
// library's start, counts as none).
int PairCount(const btBroadphaseProxy* proxy) {
  return static_cast<const btCollisionObject*>(proxy->m_clientObject)->getUserIndex();
}
void CountPair(btBroadphaseProxy* proxy, int change) {
  auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
  object->setUserIndex(std::max(object->getUserIndex(), 0) + change);
}

struct _pair_budget : btOverlapFilterCallback {
  btOverlappingPairCache* cache = nullptr;
  mutable bool refusing = false;

  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
    ++physics_work.pairs_asked;
    if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) || !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
      return false;
    if (cache->getNumOverlappingPairs() < kMaxBodyPairs) return true;
    // An existing pair is asked about again while its boxes still overlap: it stays. Only
    // objects that are in pairs can be in this one; most that ask at the budget are in none.
    if (PairCount(a) > 0 && PairCount(b) > 0 && cache->findPair(a, b)) return true;
    if (!refusing)
      engine_log("!!!error: physics pair refused: %d pairs of bodies touch already, the most a step works out.\n",
                 kMaxBodyPairs);
    refusing = true;
    return false;
  }
} pair_budget;

// The broadphase's pairs, as the library keeps them, with each object's partners beside: an
// object that leaves looks at its own pairs, not at every pair of the world (twice), and takes
// them out in the order the library's walk over all of them would.
class _pair_cache : public btHashedOverlappingPairCache {
public:
  void Added(btBroadphaseProxy* a, btBroadphaseProxy* b) {
    partners_[a].insert(b);
    partners_[b].insert(a);
  }
  void Removed(btBroadphaseProxy* a, btBroadphaseProxy* b) {
    Forget(a, b);
    Forget(b, a);
  }

  void cleanProxyFromPairs(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    std::vector<int> places = PlacesOf(proxy);
    std::sort(places.begin(), places.end());
    for (const int i : places) cleanOverlappingPair(getOverlappingPairArray()[i], dispatcher);
  }

  void removeOverlappingPairsContainingProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override {
    const std::vector<int> found = PlacesOf(proxy);
    std::set<int> places(found.begin(), found.end());
    // Each removal moves the last pair into the freed place, where the walk would look next.
    while (!places.empty()) {
      const int i = *places.begin();
      places.erase(places.begin());
      const int last = getNumOverlappingPairs() - 1;
      const btBroadphasePair& pair = getOverlappingPairArray()[i];
      removeOverlappingPair(pair.m_pProxy0, pair.m_pProxy1, dispatcher);
      if (last != i && places.erase(last)) places.insert(i);
    }
  }

private:
  std::vector<int> PlacesOf(btBroadphaseProxy* proxy) {
    std::vector<int> places;
    const auto found = partners_.find(proxy);
    if (found == partners_.end()) return places;
    const btBroadphasePair* first = &getOverlappingPairArray()[0];
    for (btBroadphaseProxy* other : found->second)
      if (const btBroadphasePair* pair = findPair(proxy, other)) places.push_back(static_cast<int>(pair - first));
    physics_work.leaving_pairs_looked_at += places.size();
    return places;
  }
  void Forget(btBroadphaseProxy* a, btBroadphaseProxy* b) {
    const auto found = partners_.find(a);
    if (found == partners_.end()) return;
    found->second.erase(b);
    if (found->second.empty()) partners_.erase(found);
  }

  std::unordered_map<const btBroadphaseProxy*, std::unordered_set<btBroadphaseProxy*>> partners_;
};

// Ghosts track their overlaps; every pair made is counted, and the pairs of each object.
struct _counting_ghost_pair_callback : btGhostPairCallback {
  _pair_cache* cache = nullptr;
  btBroadphasePair* addOverlappingPair(btBroadphaseProxy* a, btBroadphaseProxy* b) override {
    ++physics_work.pairs_made;
    CountPair(a, 1);
    CountPair(b, 1);
    cache->Added(a, b);
    return btGhostPairCallback::addOverlappingPair(a, b);
  }
  void* removeOverlappingPair(btBroadphaseProxy* a, btBroadphaseProxy* b, btDispatcher* dispatcher) override {
    CountPair(a, -1);
    CountPair(b, -1);
    cache->Removed(a, b);
    return btGhostPairCallback::removeOverlappingPair(a, b, dispatcher);
  }
};

// The world, whose moving bodies know their place in its list of them: a body that leaves is
// taken out there without a search through all the others (the library's own swap with the
// last keeps the list's order as it was).
class _physics_world : public btSoftRigidDynamicsWorld {
public:
  using btSoftRigidDynamicsWorld::btSoftRigidDynamicsWorld;

  void addRigidBody(btRigidBody* body) override {
    const int before = m_nonStaticRigidBodies.size();
    btSoftRigidDynamicsWorld::addRigidBody(body);
    Placed(body, before);
  }
  void addRigidBody(btRigidBody* body, int group, int mask) override {
    const int before = m_nonStaticRigidBodies.size();
    btSoftRigidDynamicsWorld::addRigidBody(body, group, mask);
    Placed(body, before);
  }
  void removeRigidBody(btRigidBody* body) override {
    const int i = body->getUserIndex2();
    const int last = m_nonStaticRigidBodies.size() - 1;
    if (i >= 0 && i <= last && m_nonStaticRigidBodies[i] == body) {
      m_nonStaticRigidBodies.swap(i, last);
      m_nonStaticRigidBodies.pop_back();
      if (i < last) m_nonStaticRigidBodies[i]->setUserIndex2(i);
    } else if (!body->isStaticObject()) {
      m_nonStaticRigidBodies.remove(body);
    }
    body->setUserIndex2(-1);
    btCollisionWorld::removeCollisionObject(body);
  }

  // While the pair budget refuses, a pass brings the objects' boxes up to date in turn until the
  // broadphase has been asked about as many pairs as the budget holds (past one object's own):
  // a crowd past the budget, whose every moving member meets all the others, costs a step what
  // the budget allows. The next pass goes on where this one stopped, so each box still comes up
  // to date within a few steps; under the budget every box comes up to date in every pass.
  void updateAabbs() override {
    const int count = m_collisionObjects.size();
    if (!pair_budget.refusing || count == 0) {
      btSoftRigidDynamicsWorld::updateAabbs();
      return;
    }
    const uint64_t asked = physics_work.pairs_asked;
    int i = next_box_ < count ? next_box_ : 0;
    for (int looked = 0; looked < count; ++looked, i = (i + 1) % count) {
      btCollisionObject* object = m_collisionObjects[i];
      if (!m_forceUpdateAllAabbs && !object->isActive()) continue;
      if (physics_work.pairs_asked - asked >= uint64_t(kMaxBodyPairs)) break;
      updateSingleAabb(object);
    }
    next_box_ = i;
  }

  // The library orders the touching pairs by island with a quicksort that takes the square of
  // their count on some orders, as when every body touches two statics met in two passes over
  // them (the ground plane when made, the floor when landed). Its steps are counted beforehand
  // on the same keys; past a bound of n log n the pairs are put in island order first, which
  // the sort then only walks. Under the bound nothing moves, so what it makes stays the same.
  void solveConstraints(btContactSolverInfo& info) override {
    btDispatcher* dispatcher = getDispatcher();
    const int count = dispatcher->getNumManifolds();
    keys_.clear();
    for (int i = 0; i < count; ++i) {
      const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
      const btCollisionObject* a = m->getBody0();
      const btCollisionObject* b = m->getBody1();
      if ((a->getActivationState() != ISLAND_SLEEPING || b->getActivationState() != ISLAND_SLEEPING) &&
          dispatcher->needsResponse(a, b))
        keys_.push_back(IslandOf(m));
    }
    uint64_t bound = 64;
    for (size_t n = keys_.size(); n > 1; n >>= 1) bound += 4 * keys_.size();
    uint64_t steps = SortSteps(bound);
    if (steps > bound) {
      ++physics_work.island_presorts;
      btPersistentManifold** all = dispatcher->getInternalManifoldPointer();
      std::stable_sort(all, all + count, [](const btPersistentManifold* x, const btPersistentManifold* y) {
        return IslandOf(x) < IslandOf(y);
      });
      for (int i = 0; i < count; ++i) all[i]->m_index1a = i;
      // The keys in the pairs' new order.
      std::sort(keys_.begin(), keys_.end());
      steps = SortSteps(bound);
    }
    physics_work.island_sort_steps += steps;
    btSoftRigidDynamicsWorld::solveConstraints(info);
  }

private:
  int next_box_ = 0;
  std::vector<int> keys_;
  std::vector<std::pair<int, int>> ranges_;

  static int IslandOf(const btPersistentManifold* m) {
    const int tag = m->getBody0()->getIslandTag();
    return tag >= 0 ? tag : m->getBody1()->getIslandTag();
  }

  // The library's quicksort (middle pivot, two scans meeting) on keys_, counting the scan steps
  // up to the bound (past it, bound + 1).
  uint64_t SortSteps(uint64_t bound) {
    uint64_t steps = 0;
    ranges_.clear();
    if (keys_.size() > 1) ranges_.push_back({0, static_cast<int>(keys_.size()) - 1});
    while (!ranges_.empty()) {
      const auto [lo, hi] = ranges_.back();
      ranges_.pop_back();
      int i = lo, j = hi;
      const int x = keys_[(lo + hi) / 2];
      do {
        while (keys_[i] < x) ++i, ++steps;
        while (x < keys_[j]) --j, ++steps;
        if (i <= j) std::swap(keys_[i++], keys_[j--]);
        ++steps;
      } while (i <= j);
      if (steps > bound) return bound + 1;
      if (i < hi) ranges_.push_back({i, hi});
      if (lo < j) ranges_.push_back({lo, j});
    }
    return steps;
  }

  void Placed(btRigidBody* body, int before) {
    body->setUserIndex2(m_nonStaticRigidBodies.size() > before ? before : -1);
  }
};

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
  auto* pairs = new _pair_cache;
  physics.broadphase = new btDbvtBroadphase(pairs);
  // The library is built without a task scheduler: the dispatcher runs on this thread.
  physics.dispatcher = CreateContactDispatcher(physics.configuration);
  physics.solver = new btSequentialImpulseConstraintSolver;
  physics.debug_drawer = CreateDebugDrawer();
  physics.debug_drawer->setDebugMode(0x4001);

  physics_world =
      new _physics_world(physics.dispatcher, physics.broadphase, physics.solver, physics.configuration, nullptr);
  physics_world->setDebugDrawer(physics.debug_drawer);
  physics_world->setGravity(btVector3(0, 0, kPhysicsGravity));
  auto* counting = new _counting_ghost_pair_callback;
  counting->cache = pairs;
  physics.broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(counting);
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
  SettleWorld();
  shape->active = 1;
  active_room_shapes.Append(shape);
  physics_world->addRigidBody(shape->body, PHYSICS_GROUP_STATIC, PHYSICS_MASK_STATIC);
}

void RemoveStaticShapeBody(_shape2* shape) {
  if (!shape) return;
  active_room_shapes.Remove(shape);
  if (shape->active && shape->body && physics_world) {
    SettleWorld();
    physics_world->removeRigidBody(shape->body);
  }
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
  SettleWorld();
  for (_shape2* t = trigger_shapes.First(); t; t = trigger_shapes.Next(t))
    if (t->ghost) t->ghost->setWorldTransform(TransformOf(t->global));

  physics_world->stepSimulation(frame_clock.step, 8, 1.0f / 60.0f);
  physics_world->updateAabbs();
  const int pairs = pair_budget.cache->getNumOverlappingPairs();
  physics_work.body_pairs = static_cast<uint64_t>(pairs);
  if (pairs <= kMaxBodyPairs / 2) pair_budget.refusing = false;
  EndContactStep(physics.dispatcher);

  RunTriggerPass();

  const uint32_t frame = frame_clock.frame;
  for (_shape2* s = active_room_shapes.First(); s;) {
    _shape2* next = active_room_shapes.Next(s);
    if (frame - s->refresh_stamp > kShapeIdleFrames - 1) RemoveStaticShapeBody(s);
    s = next;
  }
}
