#include <gtest/gtest.h>

#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <set>
#include <string>

#include "gameplay/actor.h"
#include "gameplay/actor_test_support.h"
#include "scene/shape.h"
#include "support/harness.h"

namespace {

using tamber_test::Lua;

class ActorBodyEntry : public actor_test::ActorWorld {
protected:
  // Pairs of the broadphase between bodies of the actors named prefix0, prefix1, ...
  static int PairsAmong(const char* prefix, int count) {
    std::set<const btCollisionObject*> bodies;
    for (int i = 0; i < count; ++i)
      if (_actor3* a = AsActor(FindClassByName((prefix + std::to_string(i)).c_str())); a && a->body)
        bodies.insert(a->body);
    btOverlappingPairCache* cache = physics_world->getBroadphase()->getOverlappingPairCache();
    int pairs = 0;
    for (int i = 0; i < cache->getNumOverlappingPairs(); ++i) {
      const btBroadphasePair& pair = cache->getOverlappingPairArray()[i];
      if (bodies.count(static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject)) &&
          bodies.count(static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject)))
        ++pairs;
    }
    return pairs;
  }
};

// Actors made and placed apart in one line, whichever way the line activates them, meet no
// other body of the line on their way in: no pair is made while the line runs, none among them
// after a frame, and each stands, active and in the world, where the line put it.
TEST_F(ActorBodyEntry, BodiesEnterWhereTheLinePutsThem) {
  Lua("entry_src = CreateActor('object', 'entry_src')");
  const struct {
    const char* prefix;
    const char* make;  // makes actor `a` number i, at the spot where CreateActor leaves it
    const char* place;
  } lines[] = {
      {"ep", "a = CreateActor('object', 'ep' .. i)", "SetActorPosition(a, i * 3, 0, 5)"},
      {"ea", "a = CreateActor('object', 'ea' .. i) ActivateSpawn(a)", "SetActorPosition(a, i * 3, 20, 5)"},
      {"ec", "a = CloneActor(entry_src, 'ec' .. i, 0, 0, 0) ActivateSpawn(a)", "SetActorPosition(a, i * 3, 40, 5)"},
      {"em", "a = CreateActor('humanoid', 'em' .. i) ActivateSpawn(a)", "MoveActorAlongAxisGlobal(a, i * 3, -20, 5)"},
  };
  for (const int n : {16, 64}) {
    for (const auto& line : lines) {
      SCOPED_TRACE(std::string(line.prefix) + " x " + std::to_string(n));
      const uint64_t before = physics_work.pairs_made;
      Lua("for i = 0, " + std::to_string(n - 1) + " do " + line.make + " " + line.place + " end");
      EXPECT_EQ(physics_work.pairs_made, before);
      EXPECT_EQ(PairsAmong(line.prefix, n), 0);
      Frames(1);
      EXPECT_EQ(PairsAmong(line.prefix, n), 0);
      for (int i = 0; i < n; ++i) {
        _actor3* a = AsActor(FindClassByName((line.prefix + std::to_string(i)).c_str()));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->spawn_state, uint32_t(SPAWN_ACTIVE));
        ASSERT_TRUE(a->body && a->body->isInWorld());
        EXPECT_NEAR(a->Position().x, i * 3.0f, 0.01f);
        EXPECT_NEAR(a->body->getWorldTransform().getOrigin().x(), i * 3.0f, 0.01f);
      }
      Lua("for i = 0, " + std::to_string(n - 1) + " do DeleteActor(SearchClass('" + line.prefix + "' .. i)) end");
      Frames(2);
    }
  }
}

// A body waiting to enter is there for a ray of the same line, and one that leaves in the same
// line never enters.
TEST_F(ActorBodyEntry, RaysSeeItAndLeavingFirstKeepsItOut) {
  _actor3* a = NewActor(ACTOR_OBJECT, "entry_ray");
  ASSERT_NE(a, nullptr);
  a->global = actor_test::Placement({5, 5, 2});
  a->Activate();
  EXPECT_TRUE(ActorPhysicsQueued(a));
  _ray_hit hit;
  EXPECT_TRUE(PhysicsRayTest(hit, {5, 5, 8}, {5, 5, -8}, RAY_MASK_SIGHT, 0.0f));
  EXPECT_EQ(hit.shape, a->default_shape);
  EXPECT_TRUE(a->body->isInWorld());

  const uint64_t before = physics_work.pairs_made;
  // Outside the room, where no frame wakes it.
  Lua("b = CreateActor('object', 'entry_gone') SetActorPosition(b, 500, 500, 2) DeactivateSpawn(b)");
  _actor3* b = AsActor(FindClassByName("entry_gone"));
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(ActorPhysicsQueued(b));
  Frames(1);
  EXPECT_FALSE(b->body->isInWorld());
  EXPECT_EQ(physics_work.pairs_made, before);
}

// Plates made and placed apart in one line, each with a trigger shape sized after it was made,
// meet nothing on their way in: the broadphase is not even asked about a pair while the line
// runs, as it was for every earlier ghost when each entered at the spot its plate was made. The
// ghosts count as in the world at once; they enter where their plates stand (before the plates'
// next update, for a ray of the same script), and the triggers fire after the next frame as
// before: each ball put into one is counted there, and no plate without a ball counts.
TEST_F(ActorBodyEntry, TriggerGhostsEnterWhereTheLinePutsThem) {
  WriteScript("entry_zone",
              "touches = 0\nfunction init(script, owner) end\n"
              "function zone(dt, other, kind, event) touches = touches + 1 return 1 end\n");
  for (const int n : {16, 64}) {
    SCOPED_TRACE(n);
    const std::string last = std::to_string(n - 1);
    const uint64_t asked = physics_work.pairs_asked;
    Lua("for i = 0, " + last +
        " do local p = CreateActor('object', 'tz' .. i) SetActorui(p, 3, 1) "
        "SetShapeSize(SearchClass('tz' .. i .. '#null_shape'), 0.01, 0.01, 0.01) SetActorScriptName(p, 'entry_zone') "
        "SetShapeSize(AddTriggerShape('zone', p, 0), 1, 1, 1) SetActorPosition(p, i * 4 - 40, 10, -8) "
        "ActivateSpawn(p) end");
    EXPECT_EQ(physics_work.pairs_asked, asked);
    std::vector<_shape2*> zones;
    for (int i = 0; i < n; ++i) {
      _shape2* zone = AsShape(FindClassByName(("tz" + std::to_string(i) + "#zone").c_str()));
      ASSERT_NE(zone, nullptr);
      ASSERT_NE(zone->ghost, nullptr);
      EXPECT_TRUE(zone->ghost_in_world);
      zones.push_back(zone);
    }
    _ray_hit hit;
    PhysicsRayTest(hit, {0, 40, 5}, {0, 40, -5}, RAY_MASK_SIGHT, 0.0f);
    // Each ghost's box meets the ground plane's and its plate's, and the plate's the ground
    // plane's too: no other ghost's.
    EXPECT_EQ(physics_work.pairs_asked, asked + 3u * uint64_t(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_NE(zones[size_t(i)]->ghost->getBroadphaseHandle(), nullptr);
      EXPECT_NEAR(zones[size_t(i)]->ghost->getWorldTransform().getOrigin().x(), i * 4.0f - 40.0f, 1e-4f);
      EXPECT_NEAR(zones[size_t(i)]->ghost->getWorldTransform().getOrigin().z(), -8.0f, 1e-4f);
    }

    Lua("for i = 0, " + last +
        ", 2 do local b = CreateActor('object', 'tb' .. i) "
        "SetShapeSize(SearchClass('tb' .. i .. '#null_shape'), 0.3, 0.3, 0.3) SetActorPosition(b, i * 4 - 40, 10, -7.4) "
        "ActivateSpawn(b) end");
    Frames(1);
    for (int i = 0; i < n; ++i) {
      _actor3* plate = AsActor(FindClassByName(("tz" + std::to_string(i)).c_str()));
      ASSERT_NE(plate, nullptr);
      EXPECT_EQ(ScriptGlobal(plate, "touches"), i % 2 ? "0" : "1") << i;
    }
    Lua("for i = 0, " + last + " do DeleteActor(SearchClass('tz' .. i)) end for i = 0, " + last +
        ", 2 do DeleteActor(SearchClass('tb' .. i)) end");
    Frames(2);
  }
}

}  // namespace
