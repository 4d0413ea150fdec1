// Destroying the facade frees the projectiles still in flight: its own process, since the
// facade is made once.
#include <gtest/gtest.h>

#include <memory>

#include "engine/tamber_sdk.h"
#include "gameplay/projectile.h"
#include "support/harness.h"

namespace {

TEST(FacadeShutdown, ProjectilesInFlightAreFreed) {
  ASSERT_TRUE(tamber_test::EnsureDevices());
  auto engine = std::make_unique<tamberSDK>("", nullptr, nullptr);
  for (int i = 0; i < 3; ++i) SpawnProjectile({0, 0, 0}, {1, 0, 0}, nullptr, 0, {1.0f, 0.0f, 1});
  engine->Simulate(0.01f);
  ASSERT_EQ(CountProjectiles(), 3u);
  engine.reset();
  EXPECT_EQ(CountProjectiles(), 0u);
  EXPECT_EQ(projectile_list.First(), nullptr);
}

}  // namespace
