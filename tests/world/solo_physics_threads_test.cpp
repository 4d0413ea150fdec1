/*
 * Checks that a second physics init keeps the first call's thread count in the reported info
 * string.
 */
#include <gtest/gtest.h>

#include <string>

#include "world/physics.h"

TEST(PhysicsThreads, TheThreadCountIsKeptAndShown) {
  ASSERT_TRUE(InitPhysics({4, 3, 3, false}));
  EXPECT_EQ(std::string(GetPhysicsInfo()), "Bullet 324, threads:4");
  // The world is made once.
  ASSERT_TRUE(InitPhysics({1, 3, 3, false}));
  // Still four threads, not the one just asked for.
  EXPECT_EQ(std::string(GetPhysicsInfo()), "Bullet 324, threads:4");
}
